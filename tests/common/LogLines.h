// Looking for a program's log lines in tests.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

namespace p2wtest {

// Whether one line of `log` holds every one of `parts`.
inline bool HasLogLine(const std::string& log, std::initializer_list<const char*> parts) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    bool all = true;
    for (const char* p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace p2wtest
