// The control tree of a 600 x 460 skinned main window of the panel's size
// (background nine-grid, caption, close button, three skinned buttons)
// repainted in full through its host, and an injected click on the headless
// backend until the pressed button's pixels can be read back, each against a
// memcpy of the same frame measured in the same run. Compare the rows for the
// ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/Images.h"
#include "win/internal/headless.h"
#include "win/kernel.h"
#include "win/winui.h"
#include "zevirure/PanelTree.h"  // tests/zevirure

namespace {

using p2wtest::ImagesDir;

struct Host {
  p2wtest::PanelWnd wnd;
  zevirure::CCanvas canvas{nullptr};
  bool ok = false;
  Host() {
    p2wtest::RegisterPanelSkin(ImagesDir());
    RECT rc{0, 0, 600, 460};
    ok = wnd.Create(0, L"PDF转换器", WS_POPUP, 600, 460, nullptr) && canvas.Resize(&rc);
    if (ok) wnd.DrawContent(&canvas, &rc);  // the first paint builds the bitmaps
  }
};

Host& TheHost() {
  static Host* s = new Host();
  return *s;
}

void BM_ControlTreeFullRepaint(benchmark::State& state) {
  Host& h = TheHost();
  if (!h.ok) {
    state.SkipWithError("window or skin images missing");
    return;
  }
  RECT rc{0, 0, 600, 460};
  for (auto _ : state) {
    h.wnd.DrawContent(&h.canvas, &rc);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlTreeFullRepaint)->Unit(benchmark::kMillisecond);

// A press and a release on the convert button, each run until the window is
// repainted, then one pixel of the button read back.
void BM_InjectedClickToPixels(benchmark::State& state) {
  if (!P2WHeadlessEnsure()) {
    state.SkipWithError("the headless backend is not the process's backend");
    return;
  }
  Host& h = TheHost();
  if (!h.ok) {
    state.SkipWithError("window or skin images missing");
    return;
  }
  HWND hwnd = h.wnd.GetHWnd();
  ShowWindow(hwnd, SW_SHOW);
  P2WHeadlessRunUntilIdle();
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  POINT at{wr.left + 300, wr.top + 355};
  P2WHeadlessMouseMove(at);
  P2WHeadlessRunUntilIdle();
  uint32_t px = 0;
  for (auto _ : state) {
    P2WHeadlessMouseButton(at, 1, true);
    P2WHeadlessRunUntilIdle();
    P2WHeadlessMouseButton(at, 1, false);
    P2WHeadlessRunUntilIdle();
    P2WHeadlessPixelAt(hwnd, POINT{300, 342}, &px);
    benchmark::DoNotOptimize(px);
  }
  state.counters["clicks"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InjectedClickToPixels)->Unit(benchmark::kMillisecond);

void BM_ControlTreeFrameMemcpy(benchmark::State& state) {
  const size_t bytes = 600 * 460 * 4;
  std::vector<unsigned char> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ControlTreeFrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
