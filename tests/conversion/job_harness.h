// Shared harness of the conversion job tests: the test thread is task thread
// 0 with a hidden main window; the job runs on a worker thread; the clock is
// the layer's manual test clock, advanced only while the worker sleeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "conversion/CHttplibUtils.h"
#include "windows.h"
#include "zvbase/ZVCommon.h"

// Calls of the layer's Sleep so far (sleep_counter.cpp).
extern std::atomic<unsigned> g_p2wSleepCalls;

namespace p2wtest {

namespace fs = std::filesystem;

struct StatusText {
  std::wstring text;
  DWORD tick;
};

// Statistics texts of event 2002, collected through the job's test hook.
inline std::mutex& ReportLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& Reports() {
  static std::vector<std::string> v;
  return v;
}
inline void CollectReport(const std::string& text) {
  std::lock_guard<std::mutex> guard(ReportLock());
  Reports().push_back(text);
}

// The owner of the job in tests: records status texts (with the clock's tick
// when they ran) and progress values posted to its window.
class CTestOwner : public ITransferOwner {
 public:
  CTestOwner() {
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &CTestOwner::WndProc;
      wc.lpszClassName = L"P2WTestMainWnd";
      RegisterClassExW(&wc);
      registered = true;
    }
    m_hWnd = CreateWindowExW(0, L"P2WTestMainWnd", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CTestOwner() { DestroyWindow(m_hWnd); }

  void SetStatusText(LPCWSTR pszText) override {
    EXPECT_EQ(m_dwUiThread, GetCurrentThreadId()) << "status text off the UI thread";
    texts.push_back({pszText, GetTickCount()});
  }
  HWND GetMainWnd() override { return m_hWnd; }

  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> out;
    for (auto& t : texts) out.push_back(t.text);
    return out;
  }
  // Milestones seen, in order: the posted values that the estimate cannot
  // produce on its own, with repeats of the same value merged.
  std::vector<int> Milestones() const {
    std::vector<int> out;
    for (int v : progress) {
      if (v != 0 && v != 5 && v != 25 && v != 35 && v != 80 && v != 100) continue;
      if (out.empty() || out.back() != v) out.push_back(v);
    }
    return out;
  }

  std::vector<StatusText> texts;
  std::vector<int> progress;

 private:
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TRANSFER_PROGRESS) {
      auto* self = reinterpret_cast<CTestOwner*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
      if (self) self->progress.push_back(static_cast<int>(wParam));
      return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }

  HWND m_hWnd;
  DWORD m_dwUiThread = GetCurrentThreadId();
};

inline void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs fn on a worker thread while the test thread pumps its messages. The
// manual clock moves only while the worker is parked in Sleep: the test
// thread then moves it to the end of the shortest sleep the job can be in
// (500, 3000 or 5000 ms from where it parked; 3000 once it has polled) and
// waits for the worker to wake; a worker still parked is in a longer sleep. onIdle runs at every park
// (it may change the server's script).
// pStage, when given, is a handshake with the worker: once it reads 1 the
// test thread pumps its queue and sets 2.
template <class Result>
Result RunOnWorker(const std::function<Result()>& fn, const std::function<void()>& onIdle = nullptr,
                   std::atomic<int>* pStage = nullptr) {
  std::atomic<bool> done{false};
  Result result{};
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  unsigned sleepCalls = 0;
  DWORD shortestSleep = 0;
  auto waitForWake = [&](std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done || P2WSleepersForTesting() == 0 || g_p2wSleepCalls != sleepCalls) return true;
      std::this_thread::yield();
    }
    return false;
  };
  while (!done) {
    PumpMessages();
    if (pStage && *pStage == 1) {
      PumpMessages();
      *pStage = 2;
    }
    if (P2WSleepersForTesting() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    PumpMessages();
    if (onIdle) onIdle();
    sleepCalls = g_p2wSleepCalls;
    DWORD parked = GetTickCount();
    bool woke = false;
    for (DWORD d : {500u, 3000u, 5000u}) {
      // Once polling, the job sleeps 3 s at a time until it ends.
      if (d < shortestSleep) continue;
      // Step in 100 ms slices so that the progress timers tick on the way.
      while (GetTickCount() - parked < d) {
        P2WAdvanceClockForTesting(100);
        PumpMessages();
      }
      if (waitForWake(std::chrono::milliseconds(d == 5000u ? 20000 : 300))) {
        woke = true;
        if (d == 3000u) shortestSleep = 3000u;
        break;
      }
    }
    if (!woke) {
      ADD_FAILURE() << "worker parked for more than 5 s of test clock";
      break;
    }
  }
  worker.join();
  PumpMessages();
  return result;
}

// The job as the converter panel runs it on the worker: StartTransger, then
// a pause so that the texts already posted get shown, then the job goes. The
// panel pauses 500 ms; here the worker waits until the test thread has
// pumped its queue, which keeps the test clock out of it.
inline PDF2WORDRESULT RunTransfer(ITransferOwner* pOwner, const std::string& strServiceUrl, const std::wstring& strPdf,
                                  const std::wstring& strFolder, const std::function<void()>& onIdle = nullptr) {
  std::atomic<int> stage{0};  // 1: job ended, texts to show; 2: shown
  auto idle = [&] {
    if (onIdle) onIdle();
  };
  PDF2WORDRESULT r = RunOnWorker<PDF2WORDRESULT>(
      [&] {
        CHttplibUtils job(pOwner);
        job.SetServiceUrlForTesting(strServiceUrl);
        PDF2WORDRESULT result = job.StartTransger(strPdf, strFolder);
        stage = 1;
        while (stage != 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return result;
      },
      idle, &stage);
  return r;
}

// Task threads and the manual clock for the whole test program.
class CJobEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    P2WUseManualClockForTesting(TRUE);
    ASSERT_TRUE(SetupAsyncFramework()) << "ZVCommon.so must be beside the test";
    CHttplibUtils::SetReportHookForTesting(&CollectReport);
    // The scripted servers here speak plain HTTP.
    CHttplibUtils::SetStorageHttpsForTesting(false);
  }
  void TearDown() override {
    CHttplibUtils::SetReportHookForTesting(nullptr);
    CHttplibUtils::SetStorageHttpsForTesting(true);
    FinalizeAsyncFramework();
  }
};

// A temporary working directory holding a config.json whose storage domain
// is the given address, as the job reads it from the working directory; the
// integrity check reads the shipped file beside the test programs.
class CWorkDir {
 public:
  CWorkDir(const std::string& name, const std::string& storageHostPort) {
    m_old = fs::current_path();
    m_dir = fs::temp_directory_path() / ("p2w_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "out");
    WriteFile(m_dir / "config.json", "{\"DestDomain\": \"" + storageHostPort + "\"}");
    WriteFile(m_dir / "report.pdf", "%PDF-1.4\n% a small test document\n");
    fs::current_path(m_dir);
    CHttplibUtils::SetConfigDirForTesting(std::wstring(L"" P2W_BIN_DIR));
  }
  ~CWorkDir() {
    fs::current_path(m_old);
    CHttplibUtils::SetConfigDirForTesting(L"");
    fs::remove_all(m_dir);
  }
  fs::path Dir() const { return m_dir; }
  std::wstring PdfPath() const { return (m_dir / "report.pdf").wstring(); }
  std::wstring OutDir() const { return (m_dir / "out").wstring(); }

 private:
  fs::path m_old;
  fs::path m_dir;
};

}  // namespace p2wtest
