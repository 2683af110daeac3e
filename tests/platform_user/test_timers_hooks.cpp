// Timers on the manual test clock, and the WH_GETMESSAGE hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "UserTestUtil.h"
#include "win/kernel.h"
#include "win/user.h"

using namespace usertest;

namespace {

// Each test runs on the manual clock from an emptied queue. TearDown restores the real clock even
// when a test fails.
class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    P2WUseManualClockForTesting(TRUE);
    Pump();
  }
  void TearDown() override { P2WUseManualClockForTesting(FALSE); }

  // WM_TIMER messages now waiting for `h` (taken out of the queue).
  static std::vector<WPARAM> TakeTimers(HWND h) {
    // Only WM_TIMER messages for h are taken, so other queued messages stay.
    std::vector<WPARAM> ids;
    MSG msg;
    while (PeekMessageW(&msg, h, WM_TIMER, WM_TIMER, PM_REMOVE)) ids.push_back(msg.wParam);
    return ids;
  }
};

TEST_F(Timers, FiresAfterItsPeriodOncePerPendingTick) {
  HWND h = MakeWindow(RegisterTestClass());
  ASSERT_TRUE(h);
  EXPECT_EQ(42u, SetTimer(h, 42, 100, nullptr));
  EXPECT_TRUE(TakeTimers(h).empty());
  // At 99 of 100 ms nothing fires; the next 1 ms completes the period.
  P2WAdvanceClockForTesting(99);
  EXPECT_TRUE(TakeTimers(h).empty());
  P2WAdvanceClockForTesting(1);
  EXPECT_EQ(std::vector<WPARAM>{42}, TakeTimers(h));
  EXPECT_TRUE(TakeTimers(h).empty()) << "one tick, one message";
  P2WAdvanceClockForTesting(10000);  // many periods missed: still a single WM_TIMER
  // However many periods pass without retrieval, the tick is delivered as one message.
  EXPECT_EQ(std::vector<WPARAM>{42}, TakeTimers(h));
  P2WAdvanceClockForTesting(100);
  EXPECT_EQ(std::vector<WPARAM>{42}, TakeTimers(h));
  DestroyWindow(h);
}

TEST_F(Timers, TimerIsLowPriorityBehindPostedMessages) {
  HWND h = MakeWindow(RegisterTestClass());
  SetTimer(h, 1, 50, nullptr);
  P2WAdvanceClockForTesting(50);
  // The tick was already due before this post, yet the post is still delivered first.
  PostMessageW(h, WM_APP, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_APP), msg.message);
  ASSERT_TRUE(PeekMessageW(&msg, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
  DestroyWindow(h);
}

TEST_F(Timers, ReplaceAndKill) {
  HWND h = MakeWindow(RegisterTestClass());
  SetTimer(h, 7, 100, nullptr);
  P2WAdvanceClockForTesting(60);
  SetTimer(h, 7, 100, nullptr);  // same window and id: replaced, period starts over
  // The replacement at 60 restarted the period, so after another 60 ms only 60 of 100 have passed.
  // At 40 more the tick arrives.
  P2WAdvanceClockForTesting(60);
  EXPECT_TRUE(TakeTimers(h).empty());
  P2WAdvanceClockForTesting(40);
  EXPECT_EQ(std::vector<WPARAM>{7}, TakeTimers(h));

  SetTimer(h, 8, 30, nullptr);
  // Timer 8 (30 ms) and timer 7 (100 ms) both complete a period in this advance.
  P2WAdvanceClockForTesting(100);  // both pending
  EXPECT_TRUE(KillTimer(h, 7));    // removes its pending tick too
  EXPECT_EQ(std::vector<WPARAM>{8}, TakeTimers(h));
  EXPECT_TRUE(KillTimer(h, 8));
  P2WAdvanceClockForTesting(1000);
  EXPECT_TRUE(TakeTimers(h).empty());
  SetLastError(0);
  // A timer that was already killed cannot be killed again.
  EXPECT_FALSE(KillTimer(h, 8));
  DestroyWindow(h);
}

std::vector<std::pair<HWND, UINT_PTR>> g_procCalls;

void CALLBACK RecordTimerProc(HWND h, UINT msg, UINT_PTR id, DWORD) {
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg);
  g_procCalls.push_back({h, id});
}

TEST_F(Timers, TimerProcIsCalledByDispatchInsteadOfTheWindow) {
  HWND h = MakeWindow(RegisterTestClass());
  g_procCalls.clear();
  SetTimer(h, 1234, 600, RecordTimerProc);
  P2WAdvanceClockForTesting(600);
  Recorder().Take();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, h, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A timer with a procedure carries that procedure's address in lParam.
  EXPECT_EQ(reinterpret_cast<LPARAM>(&RecordTimerProc), msg.lParam);
  DispatchMessageW(&msg);
  ASSERT_EQ(1u, g_procCalls.size());
  EXPECT_EQ(h, g_procCalls[0].first);
  EXPECT_EQ(1234u, g_procCalls[0].second);
  // The recording window procedure received no WM_TIMER, so dispatch went only to the timer
  // procedure.
  for (const Event& e : Recorder().Take()) EXPECT_NE(static_cast<UINT>(WM_TIMER), e.msg);
  // A message whose timer is gone does not call the procedure any more.
  KillTimer(h, 1234);
  // The same saved message is dispatched again after KillTimer, and the procedure is not called.
  DispatchMessageW(&msg);
  EXPECT_EQ(1u, g_procCalls.size());
  DestroyWindow(h);
}

TEST_F(Timers, ThreadTimersGetTheirOwnIds) {
  // Passing id 0 with no window makes SetTimer choose a nonzero id, and each timer gets a
  // different one.
  UINT_PTR a = SetTimer(nullptr, 0, 100, nullptr);
  UINT_PTR b = SetTimer(nullptr, 0, 200, nullptr);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, SetTimer(nullptr, a, 100, nullptr)) << "an existing id is kept";
  P2WAdvanceClockForTesting(100);
  MSG msg;
  // The -1 filter selects messages without a window; thread timer ticks carry a null hwnd.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(a, msg.wParam);
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
}

TEST_F(Timers, AnotherThreadStartsAndStopsAWindowTimer) {
  HWND h = MakeWindow(RegisterTestClass());
  std::thread([&] { EXPECT_EQ(1234u, SetTimer(h, 1234, 500, RecordTimerProc)); }).join();
  P2WAdvanceClockForTesting(500);
  MSG msg;
  // PM_NOREMOVE leaves the tick queued so the later check can show that KillTimer removed it.
  ASSERT_TRUE(PeekMessageW(&msg, h, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(reinterpret_cast<LPARAM>(&RecordTimerProc), msg.lParam);
  std::thread([&] { EXPECT_TRUE(KillTimer(h, 1234)); }).join();
  EXPECT_FALSE(PeekMessageW(&msg, h, WM_TIMER, WM_TIMER, PM_REMOVE)) << "the pending tick went with the timer";
  DestroyWindow(h);
}

TEST_F(Timers, DestroyingTheWindowStopsItsTimers) {
  HWND h = MakeWindow(RegisterTestClass());
  SetTimer(h, 1, 10, nullptr);
  P2WAdvanceClockForTesting(10);
  DestroyWindow(h);
  MSG msg;
  // The tick was pending when the window was destroyed, and it is gone from the whole queue.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// A window of a worker thread, its timer set from another thread (as a job
// thread starts the progress timer of the main window): WM_TIMER arrives on
// the worker, which is blocked in GetMessageW while the test advances time.
std::atomic<DWORD> g_timerThread{0};
std::atomic<UINT_PTR> g_timerId{0};

LRESULT CALLBACK TimerThreadProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER) {
    g_timerThread = GetCurrentThreadId();
    g_timerId = w;
    // The quit ends the worker's GetMessageW loop once the first tick has been handled.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(Timers, FireOnTheOwningThreadWhileItWaits) {
  std::wstring cls = RegisterTestClass(TimerThreadProc);
  std::mutex mu;
  std::condition_variable cv;
  HWND h = nullptr;
  DWORD workerId = 0;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    HWND w = MakeWindow(cls);
    {
      std::lock_guard<std::mutex> g(mu);
      h = w;
      workerId = GetCurrentThreadId();
    }
    cv.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(w);
    finished = true;
  });
  {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return h != nullptr; });
  }
  g_timerThread = 0;
  // The timer is set from the main thread on the worker's window, while the worker sits blocked in
  // GetMessageW.
  ASSERT_EQ(1234u, SetTimer(h, 1234, 500, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The clock has not moved, so after 20 ms of real time the timer must not have fired.
  EXPECT_FALSE(finished.load()) << "fired before the clock moved";
  P2WAdvanceClockForTesting(500);
  // The wait polls for up to 10 s of real time for the worker to handle the tick and exit.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(finished.load());
  worker.join();
  // The tick ran on the worker, which owns the window, not on the thread that set the timer.
  EXPECT_EQ(workerId, g_timerThread.load());
  EXPECT_EQ(1234u, g_timerId.load());
}

// ---- WH_GETMESSAGE ------------------------------------------------------------------------

std::vector<std::string> g_hookLog;
HHOOK g_first = nullptr;
HHOOK g_second = nullptr;

LRESULT CALLBACK FirstHook(int code, WPARAM w, LPARAM l) {
  auto* msg = reinterpret_cast<MSG*>(l);
  // For WH_GETMESSAGE, w tells whether the message is being removed, so the log records the
  // message offset from WM_APP together with that flag.
  g_hookLog.push_back("first:" + std::to_string(msg->message - WM_APP) + ":" + std::to_string(w));
  if (msg->message == WM_APP + 1) msg->wParam = 99;  // hooks may change the message
  return CallNextHookEx(g_first, code, w, l);
}

LRESULT CALLBACK SecondHook(int code, WPARAM w, LPARAM l) {
  auto* msg = reinterpret_cast<MSG*>(l);
  g_hookLog.push_back("second:" + std::to_string(msg->message - WM_APP) + ":" + std::to_string(w));
  return CallNextHookEx(g_second, code, w, l);
}

TEST(Hooks, GetMessageHooksSeeAndChangeMessagesNewestFirst) {
  Pump();
  g_hookLog.clear();
  g_first = SetWindowsHookExW(WH_GETMESSAGE, FirstHook, nullptr, GetCurrentThreadId());
  g_second = SetWindowsHookExW(WH_GETMESSAGE, SecondHook, nullptr, GetCurrentThreadId());
  ASSERT_TRUE(g_first && g_second);
  PostMessageW(nullptr, WM_APP + 1, 1, 0);
  MSG msg;
  // The PM_NOREMOVE peek runs the hooks with w = 0, and the GetMessageW that follows runs them
  // again with w = 1. The hook installed last runs first, which gives the logged order.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  // The 99 that FirstHook wrote during removal is what GetMessageW returns.
  EXPECT_EQ(99u, msg.wParam);
  EXPECT_EQ((std::vector<std::string>{"second:1:0", "first:1:0", "second:1:1", "first:1:1"}), g_hookLog);

  EXPECT_TRUE(UnhookWindowsHookEx(g_second));
  EXPECT_TRUE(UnhookWindowsHookEx(g_first));
  SetLastError(0);
  // A handle that has already been unhooked fails with ERROR_INVALID_HOOK_HANDLE.
  EXPECT_FALSE(UnhookWindowsHookEx(g_first));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE), GetLastError());
  g_hookLog.clear();
  PostMessageW(nullptr, WM_APP + 1, 1, 0);
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  // With both hooks gone the message keeps its posted wParam of 1.
  EXPECT_EQ(1u, msg.wParam);
  EXPECT_TRUE(g_hookLog.empty());
}

TEST(Hooks, HooksOfOtherThreadsAreNotCalled) {
  Pump();
  g_hookLog.clear();
  std::thread other([] {
    // The hook is installed for the other thread itself, not for the main thread.
    g_first = SetWindowsHookExW(WH_GETMESSAGE, FirstHook, nullptr, 0 + GetCurrentThreadId());
    ASSERT_TRUE(g_first);
  });
  other.join();  // the hook went away with its thread
  PostMessageW(nullptr, WM_APP + 2, 0, 0);
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  // Only a hook of the other thread was ever installed, so retrieving on the main thread logs
  // nothing.
  EXPECT_TRUE(g_hookLog.empty());
  SetLastError(0);
  // 99 is not an accepted hook type, so ERROR_INVALID_HOOK_FILTER is set.
  EXPECT_EQ(nullptr, SetWindowsHookExW(99, FirstHook, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HOOK_FILTER), GetLastError());
  // A valid type with a null procedure fails with ERROR_INVALID_FILTER_PROC.
  EXPECT_EQ(nullptr, SetWindowsHookExW(WH_CBT, nullptr, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FILTER_PROC), GetLastError());
}

}  // namespace
