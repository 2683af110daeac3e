// One full 600 x 460 frame of the application's skin through the GDI renderer
// (background nine-grid, caption icon and close button, three buttons, two
// fields with their frames, progress bar, seven labels), against a memcpy of
// the same frame measured in the same run. Reports frames per second; compare
// the two rows for the ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Images.h"
#include "win/kernel.h"
#include "zevirure/SkinFrame.h"  // tests/zevirure

namespace {

using p2wtest::ImagesDir;

struct Scene {
  p2wtest::SkinFrame frame;
  zevirure::CCanvas canvas{nullptr};
  bool ok = false;
  Scene() {
    RECT rc{0, 0, 600, 460};
    ok = canvas.Resize(&rc) && frame.Setup(ImagesDir());
    if (ok) frame.Draw(zevirure::CDrawRenderGdi::GetInstance(), &canvas);  // first draw builds the bitmaps
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_SkinFrameGdi(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.ok) {
    state.SkipWithError("skin images not found beside the benchmark");
    return;
  }
  int progress = 0;
  for (auto _ : state) {
    s.frame.Draw(zevirure::CDrawRenderGdi::GetInstance(), &s.canvas, progress);
    progress = (progress + 1) % 101;
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkinFrameGdi)->Unit(benchmark::kMillisecond);

void BM_SkinFrameMemcpy(benchmark::State& state) {
  const size_t bytes = 600 * 460 * 4;
  std::vector<unsigned char> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkinFrameMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
