// The skin pictures the build renders beside the programs, for tests and
// benchmarks that draw the application's skin.
#pragma once

#include <string>

#include "win/kernel.h"

namespace p2wtest {

// "<folder of the running program>/images/".
inline std::wstring ImagesDir() {
  WCHAR path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L'/') + 1) + L"images/";
}

}  // namespace p2wtest
