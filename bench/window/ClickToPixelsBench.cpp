// An injected click on a 600 x 460 window of the headless backend until its
// repainted pixels can be read back (raw input cooked into WM_LBUTTONDOWN, the
// handler invalidates, WM_PAINT fills the window, the surface is presented),
// against the reference measured in the same run: the same fill into a DIB
// of that size plus one copy of its pixels. Compare the rows for the ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "win/internal/headless.h"
#include "windows.h"

namespace {

constexpr int kW = 600, kH = 460;
COLORREF g_color = RGB(10, 20, 30);

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN) {
    g_color = g_color == RGB(10, 20, 30) ? RGB(200, 100, 50) : RGB(10, 20, 30);
    InvalidateRect(h, nullptr, FALSE);
    return 0;
  }
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH br = CreateSolidBrush(g_color);
    FillRect(dc, &ps.rcPaint, br);
    DeleteObject(br);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

void BM_InjectedClickToRepaintedPixels(benchmark::State& state) {
  if (!P2WHeadlessEnsure()) {
    state.SkipWithError("not the headless backend");
    return;
  }
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = L"P2WClickBench";
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, L"P2WClickBench", L"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr, nullptr,
                           nullptr);
  P2WHeadlessRunUntilIdle();
  for (auto _ : state) {
    P2WHeadlessClick({300, 200});
    P2WHeadlessRunUntilIdle();
    uint32_t px = 0;
    const uint32_t want = (static_cast<uint32_t>(GetRValue(g_color)) << 16) |
                          (static_cast<uint32_t>(GetGValue(g_color)) << 8) | GetBValue(g_color);
    if (!P2WHeadlessPixelAt(h, {599, 459}, &px) || (px & 0xFFFFFFu) != want) {
      state.SkipWithError("the click did not repaint the window");
      break;
    }
    benchmark::DoNotOptimize(px);
  }
  DestroyWindow(h);
}
BENCHMARK(BM_InjectedClickToRepaintedPixels)->Unit(benchmark::kMicrosecond);

void BM_ReferenceFillAndCopy(benchmark::State& state) {
  BITMAPINFO bmi = {};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = kW;
  bmi.bmiHeader.biHeight = -kH;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  std::vector<uint32_t> shown(static_cast<size_t>(kW) * kH);
  RECT rc = {0, 0, kW, kH};
  COLORREF c = RGB(10, 20, 30);
  for (auto _ : state) {
    c = c == RGB(10, 20, 30) ? RGB(200, 100, 50) : RGB(10, 20, 30);
    HBRUSH br = CreateSolidBrush(c);
    FillRect(dc, &rc, br);
    DeleteObject(br);
    std::memcpy(shown.data(), bits, shown.size() * 4);
    benchmark::DoNotOptimize(shown.data());
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}
BENCHMARK(BM_ReferenceFillAndCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
