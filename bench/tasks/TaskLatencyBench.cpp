// Post-to-run latency of a task on thread 2 (the worker) and thread 0 (a UI
// thread in a GetMessageW loop), against a plain condition-variable hand-off
// to a waiting thread, measured in the same run. Each iteration posts one
// task and waits until it has run; the latency is the time from the post call
// to the start of Run. Prints the medians and the ratios at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "zvbase/ZVCommon.h"

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, double> g_medians;  // microseconds

// Completion signal shared by the three variants: the runner stores the
// start time of the run and wakes the poster.
struct Done {
  std::mutex lock;
  std::condition_variable cv;
  bool ran = false;
  Clock::time_point at;
  void Signal() {
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(lock);
    at = now;
    ran = true;
    cv.notify_one();
  }
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [this] { return ran; });
    ran = false;
    return at;
  }
};

class SignalTask : public zvbase::Task {
 public:
  explicit SignalTask(Done* p) : m_p(p) {}
  void Run() override { m_p->Signal(); }

 private:
  Done* m_p;
};

void Report(benchmark::State& state, const std::string& name, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  state.counters["median_us"] = median;
  state.counters["p90_us"] = samples[samples.size() * 9 / 10];
  g_medians[name] = median;
}

// The UI thread: set up the framework there and run a plain message loop.
class UiThread {
 public:
  UiThread() {
    m_thread = std::thread([this] {
      bool ok = SetupAsyncFramework();
      m_tid = GetCurrentThreadId();
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_ready = true;
        m_ok = ok;
      }
      m_cv.notify_all();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      FinalizeAsyncFramework();
    });
    std::unique_lock<std::mutex> l(m_lock);
    m_cv.wait(l, [this] { return m_ready; });
  }
  ~UiThread() {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    m_thread.join();
  }
  bool ok() const { return m_ok; }

 private:
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_ready = false;
  bool m_ok = false;
  DWORD m_tid = 0;
};

UiThread* g_ui = nullptr;

void BM_PostToThread(benchmark::State& state, DWORD target, const char* name) {
  if (!g_ui || !g_ui->ok()) {
    state.SkipWithError("common library not available");
    return;
  }
  Done done;
  std::vector<double> samples;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!ZVPostTask(target, ZV_FROM_HERE("bench"), new SignalTask(&done))) {
      state.SkipWithError("post failed");
      break;
    }
    Clock::time_point ran = done.Wait();
    samples.push_back(std::chrono::duration<double, std::micro>(ran - start).count());
  }
  Report(state, name, samples);
}

void BM_Worker(benchmark::State& state) { BM_PostToThread(state, 2, "thread 2"); }
void BM_Ui(benchmark::State& state) { BM_PostToThread(state, 0, "thread 0"); }

// Reference: the least a cross-thread hand-off costs with a mutex and a
// condition variable.
void BM_ConditionVariable(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable cv;
  bool pending = false;
  bool stop = false;
  Done done;
  std::thread runner([&] {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      cv.wait(l, [&] { return pending || stop; });
      if (stop) break;
      pending = false;
      done.Signal();
    }
  });
  std::vector<double> samples;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    {
      std::lock_guard<std::mutex> g(lock);
      pending = true;
    }
    cv.notify_one();
    Clock::time_point ran = done.Wait();
    samples.push_back(std::chrono::duration<double, std::micro>(ran - start).count());
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  cv.notify_one();
  runner.join();
  Report(state, "condition variable", samples);
}

BENCHMARK(BM_ConditionVariable)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_Worker)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_Ui)->Iterations(20000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  UiThread ui;
  g_ui = &ui;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_ui = nullptr;
  auto ref = g_medians.find("condition variable");
  if (ref != g_medians.end() && ref->second > 0) {
    std::printf("\npost-to-run latency, medians (target: at most 2x the reference)\n");
    std::printf("  %-20s %8.2f us\n", "condition variable", ref->second);
    for (const char* name : {"thread 2", "thread 0"}) {
      auto it = g_medians.find(name);
      if (it == g_medians.end()) continue;
      std::printf("  %-20s %8.2f us  ratio %.2fx\n", name, it->second, it->second / ref->second);
    }
  }
  return 0;
}
