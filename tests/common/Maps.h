// What the test process has mapped: for checks that a library is (or is not
// yet) loaded.
#pragma once

#include <fstream>
#include <string>

namespace p2wtest {

// The first file mapped into this process whose path contains `fragment`
// ("/librsvg-2.so"); empty when there is none.
inline std::string MappedFile(const std::string& fragment) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(fragment, slash) != std::string::npos) return line.substr(slash);
  }
  return {};
}

}  // namespace p2wtest
