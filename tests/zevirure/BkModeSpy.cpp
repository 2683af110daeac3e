// Records the background modes set on device contexts, so a test can tell what
// a renderer did to the canvas DC during a call. The test program is linked
// with --wrap for the layer's SetBkMode; every call still reaches the layer.
#include <utility>
#include <vector>

#include "win/gdi.h"

std::vector<std::pair<HDC, int>>& BkModeCalls() {
  static std::vector<std::pair<HDC, int>> calls;
  return calls;
}

extern "C" int __real__Z9SetBkModeP5HDC__i(HDC hdc, int mode);

extern "C" int __wrap__Z9SetBkModeP5HDC__i(HDC hdc, int mode) {
  BkModeCalls().emplace_back(hdc, mode);
  return __real__Z9SetBkModeP5HDC__i(hdc, mode);
}
