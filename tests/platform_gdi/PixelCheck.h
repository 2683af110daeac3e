// Pixel probes for drawing tests: compare chosen pixels of a bitmap, stop at
// the first bad one, write the whole image to a PNG and name it in the message.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/gdi.h"
#include "win/gdiplus.h"

namespace p2wtest {

struct Probe {
  const char* what;
  int x;
  int y;
  uint32_t bgra;  // expected pixel as a 0xAARRGGBB value (B G R A in memory)
  int tolerance;  // per channel
};

inline uint32_t PixelAt(HBITMAP hbm, int x, int y) {
  BYTE* top = nullptr;
  int step = 0, w = 0, h = 0;
  if (!P2WGetBitmapPixels(hbm, &top, &step, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEF;
  return *reinterpret_cast<const uint32_t*>(top + static_cast<ptrdiff_t>(y) * step + x * 4);
}

// The picture is named after the test, the check and a running number within
// the test ("p2w-pixels-Suite.Test-name-2.png"), so a second failure (another
// case of a table, another test) never overwrites the first picture.
inline std::string DumpPng(HBITMAP hbm, const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string test = "unknown";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  static std::string s_lastTest;
  static int s_count = 0;
  s_count = test == s_lastTest ? s_count + 1 : 1;
  s_lastTest = test;
  std::string file = test + "-" + name + "-" + std::to_string(s_count);
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/p2w-pixels-" + file + ".png";
  if (!gdip::SaveBitmapPng(hbm, path.c_str())) return "(could not write " + path + ")";
  return path;
}

inline bool Near(uint32_t a, uint32_t b, int tol) {
  for (int sh = 0; sh < 32; sh += 8) {
    int d = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
    if (d > tol || d < -tol) return false;
  }
  return true;
}

inline ::testing::AssertionResult CheckPixels(HBITMAP hbm, const Probe* probes, size_t n, const std::string& name) {
  for (size_t i = 0; i < n; ++i) {
    const Probe& p = probes[i];
    uint32_t got = PixelAt(hbm, p.x, p.y);
    if (!Near(got, p.bgra, p.tolerance)) {
      char buf[256];
      std::snprintf(buf, sizeof buf, "%s at (%d, %d): got 0x%08X, want 0x%08X (+-%d); image written to ", p.what, p.x,
                    p.y, got, p.bgra, p.tolerance);
      return ::testing::AssertionFailure() << buf << DumpPng(hbm, name);
    }
  }
  return ::testing::AssertionSuccess();
}

template <size_t N>
::testing::AssertionResult CheckPixels(HBITMAP hbm, const Probe (&probes)[N], const std::string& name) {
  return CheckPixels(hbm, probes, N, name);
}

// A memory DC with a fresh 32-bit DIB section selected; everything freed on destruction.
class Surface {
 public:
  Surface(int w, int h, bool topDown = true, uint32_t fill = 0) : m_w(w), m_h(h) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = topDown ? -h : h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    m_hbm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_bits), nullptr, 0);
    m_hdc = CreateCompatibleDC(nullptr);
    m_old = SelectObject(m_hdc, m_hbm);
    Fill(fill);
  }
  ~Surface() {
    SelectObject(m_hdc, m_old);
    DeleteDC(m_hdc);
    DeleteObject(m_hbm);
  }
  void Fill(uint32_t v) {
    for (int i = 0; i < m_w * m_h; ++i) m_bits[i] = v;
  }
  HDC dc() const { return m_hdc; }
  HBITMAP bmp() const { return m_hbm; }
  uint32_t At(int x, int y) const { return PixelAt(m_hbm, x, y); }
  uint32_t* bits() const { return m_bits; }
  int w() const { return m_w; }
  int h() const { return m_h; }

 private:
  int m_w, m_h;
  HBITMAP m_hbm = nullptr;
  HDC m_hdc = nullptr;
  HGDIOBJ m_old = nullptr;
  uint32_t* m_bits = nullptr;
};

// Bounding box of pixels for which pred(pixel) holds; empty when none.
template <class Pred>
RECT BoundsOf(const Surface& s, Pred pred, int* pCount = nullptr) {
  RECT r{s.w(), s.h(), -1, -1};
  int count = 0;
  for (int y = 0; y < s.h(); ++y)
    for (int x = 0; x < s.w(); ++x)
      if (pred(s.At(x, y))) {
        ++count;
        if (x < r.left) r.left = x;
        if (y < r.top) r.top = y;
        if (x + 1 > r.right) r.right = x + 1;
        if (y + 1 > r.bottom) r.bottom = y + 1;
      }
  if (pCount) *pCount = count;
  if (count == 0) r = RECT{0, 0, 0, 0};
  return r;
}

}  // namespace p2wtest
