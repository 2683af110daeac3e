// Off-screen 32-bit surfaces of the framework.
#pragma once

#include "win/gdi.h"

namespace zevirure {

// A top-down 32-bit DIB section of w x h pixels; *ppBits receives its
// pixels. Null on failure.
inline HBITMAP CreateTopDownDib(int w, int h, void** ppBits) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = w;
  bmi.bmiHeader.biHeight = -h;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  bmi.bmiHeader.biSizeImage = static_cast<DWORD>(w) * h * 4;
  return CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, ppBits, nullptr, 0);
}

}  // namespace zevirure
