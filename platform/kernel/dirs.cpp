// mkdir -p for the layer's own folders (registry store, log folder).
#include "win/internal/dirs.h"

#include <sys/stat.h>

#include <cerrno>

bool P2WMakeDirs(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}
