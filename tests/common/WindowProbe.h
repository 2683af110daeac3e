// Pixel probes of on-screen windows for tests on the headless backend: read a
// window's composed pixels, compare chosen points, and on the first bad one
// write the whole window to a PNG named after the test and the case.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/internal/headless.h"

namespace p2wtest {

struct WindowProbe {
  const char* what;
  POINT ptClient;  // client coordinates of the probed window
  uint32_t bgra;   // expected 0xAARRGGBB value (B G R A in memory)
  int tolerance;   // per channel
};

inline bool NearPixel(uint32_t a, uint32_t b, int tol) {
  for (int sh = 0; sh < 32; sh += 8) {
    int d = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
    if (d > tol || d < -tol) return false;
  }
  return true;
}

inline std::string DumpWindowPng(HWND hwnd, const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/p2w-window-" + name + ".png";
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!P2WHeadlessWritePng(root ? root : hwnd, path)) return "(could not write " + path + ")";
  return path;
}

// name: test name and case name, so that one failure never overwrites another's picture.
inline ::testing::AssertionResult CheckWindowPixels(HWND hwnd, const WindowProbe* probes, size_t n,
                                                    const std::string& name) {
  for (size_t i = 0; i < n; ++i) {
    const WindowProbe& p = probes[i];
    uint32_t got = 0xDEADBEEF;
    if (!P2WHeadlessPixelAt(hwnd, p.ptClient, &got) || !NearPixel(got, p.bgra, p.tolerance)) {
      char buf[256];
      std::snprintf(buf, sizeof buf, "%s at (%d, %d): got 0x%08X, want 0x%08X (+-%d); window written to ", p.what,
                    static_cast<int>(p.ptClient.x), static_cast<int>(p.ptClient.y), got, p.bgra, p.tolerance);
      return ::testing::AssertionFailure() << buf << DumpWindowPng(hwnd, name);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace p2wtest
