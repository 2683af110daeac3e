// mkdir -p for the layer's own folders (registry store, log folder), and the
// check of folders that must be the user's alone.
#include "win/internal/dirs.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Creates the layer's folders with mode 0700 and checks that a folder belongs to the effective
// user alone. P2WMakeDirs calls mkdir on each slash-ended prefix in turn, so "/a/b" tries "/a"
// then "/a/b", with EEXIST counting as success. P2WPrivateDir creates one level and then inspects
// it. The temp and home helpers only produce candidate paths.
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

bool P2WPrivateDir(const std::string& dir) {
  if (dir.empty()) return false;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path fails the S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::string P2WPrivateTempDir() {
  std::string dir = "/tmp/pdf2word-" + std::to_string(geteuid());
  return P2WPrivateDir(dir) ? dir : std::string();
}

std::string P2WHomeDir() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return std::string();
}
