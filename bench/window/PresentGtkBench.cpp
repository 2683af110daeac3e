// Presenting a 600 x 460 surface on the gtk backend until the X server has
// drawn it (the backend's copy into its cairo surface, GTK's draw of the
// window, XSync), against a plain XPutImage of the same pixels into the same
// window measured in the same run. Needs an X display (bench/window/run.sh
// starts Xvfb). Compare the rows for the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "win/internal/backend.h"
#include "win/internal/gtktest.h"
#include "windows.h"

namespace {

constexpr int kW = 600, kH = 460;

struct Scene {
  HWND hwnd = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0xFF336699u);
  bool ok = false;
  Scene() {
    if (std::string(P2WGetDisplayBackend()->Name()) != "gtk") return;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"P2WPresentBench";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, L"P2WPresentBench", L"present", WS_POPUP | WS_VISIBLE, 10, 10, kW, kH, nullptr, nullptr,
                           nullptr, nullptr);
    MSG m;
    for (int i = 0; i < 50; ++i) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    ok = P2WGtkDrawCountForTesting(hwnd) >= 0;
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_GtkPresent(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no gtk backend (needs an X display)");
    return;
  }
  RECT all = {0, 0, kW, kH};
  for (auto _ : state) {
    s.pixels[0] ^= 0x00FFFFFFu;
    int before = P2WGtkDrawCountForTesting(s.hwnd);
    P2WGetDisplayBackend()->Present(s.hwnd, reinterpret_cast<const BYTE*>(s.pixels.data()), kW, kH, kW * 4, all);
    if (!P2WGtkWaitDrawnForTesting(s.hwnd, before, 2000, nullptr)) {
      state.SkipWithError("the window was not drawn");
      break;
    }
  }
}
BENCHMARK(BM_GtkPresent)->Unit(benchmark::kMicrosecond);

void BM_ReferenceXPutImage(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("no gtk backend (needs an X display)");
    return;
  }
  for (auto _ : state) {
    s.pixels[0] ^= 0x00FFFFFFu;
    if (!P2WGtkPutImageForTesting(s.hwnd, reinterpret_cast<const BYTE*>(s.pixels.data()), kW, kH, kW * 4)) {
      state.SkipWithError("XPutImage failed");
      break;
    }
  }
}
BENCHMARK(BM_ReferenceXPutImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
