// Waits that sleep until something happens (no polling), and the posted
// queue's quota.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "win/kernel.h"
#include "win/user.h"

namespace {

// Voluntary context switches of a thread of this process: each wake-up of a
// blocked thread counts one.
long WakeUps(pid_t tid) {
  // Reads the thread's status file under /proc and returns -1 if the file can't be opened or has
  // no such line, so callers must not take -1 as a count.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// Runs `wait` on a thread, lets it settle, and counts its wake-ups over an
// idle stretch; `release` must end the wait.
template <class Wait, class Release>
long IdleWakeUps(Wait wait, Release release, int idleMs) {
  // A tid of 0 means the worker has not started yet; the main thread spins on it because WakeUps
  // needs the worker's kernel thread id, not a std::thread id.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    wait();
    done = true;
  });
  while (!tid.load()) std::this_thread::yield();
  // The baseline is taken only after this pause so that the switches made while the worker starts
  // up and enters the wait are not counted as idle wake-ups.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reach the wait
  long before = WakeUps(tid);
  std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
  long after = WakeUps(tid);
  // Checked before release, because a wait that returned by itself during the idle stretch means
  // the thread was not asleep at all.
  EXPECT_FALSE(done.load()) << "the wait ended on its own";
  release(tid);
  t.join();
  // A thread that truly sleeps gives 0 here; a polling loop gives roughly one per poll interval
  // over idleMs.
  return after - before;
}

TEST(Waits, AnIdleThreadSleepsUntilArrivalSignalOrItsTimer) {
  struct Case {
    const char* name;
    bool withHandle;
  } cases[] = {{"GetMessageW with a timer due in a minute", false},
               {"MsgWaitForMultipleObjects on an event and the queue", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> threadId{0};
    DWORD result = 0;
    MSG got = {};
    long wakes = IdleWakeUps(
        [&] {
          threadId = GetCurrentThreadId();
          // The timer is due after 60000 ms, far beyond the 400 ms idle stretch, so a wait that
          // sleeps until the timer's due time shows no wake-ups, while one that polls for timers
          // does.
          UINT_PTR timer = SetTimer(nullptr, 0, 60000, nullptr);
          if (c.withHandle) {
            result = MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT);
          } else {
            GetMessageW(&got, nullptr, 0, 0);
          }
          KillTimer(nullptr, timer);
        },
        [&](pid_t) {
          if (c.withHandle)
            SetEvent(ev);
          else
            PostThreadMessageW(threadId, WM_APP, 0, 0);
        },
        400);
    // One wake-up is tolerated for scheduler noise; anything more points to periodic polling.
    EXPECT_LE(wakes, 1) << "wake-ups while idle for 400 ms";
    RecordProperty(c.withHandle ? "msgwait_idle_wakeups_400ms" : "getmessage_idle_wakeups_400ms",
                   static_cast<int>(wakes));
    if (c.withHandle)
      EXPECT_EQ(WAIT_OBJECT_0, result) << "the signal ended the wait";
    else
      EXPECT_EQ(static_cast<UINT>(WM_APP), got.message);
    CloseHandle(ev);
  }
}

TEST(Waits, TheManualClockWakesATimerWaitWithoutPolling) {
  // With the manual clock, the 1000 ms timer set below comes due only when
  // P2WAdvanceClockForTesting moves time forward, so the 300 ms of real idle time must pass with
  // no wake-up and no WM_TIMER.
  P2WUseManualClockForTesting(TRUE);
  std::atomic<UINT> got{0};
  long wakes = IdleWakeUps(
      [&] {
        SetTimer(nullptr, 0, 1000, nullptr);
        MSG m;
        GetMessageW(&m, nullptr, 0, 0);
        got = m.message;
      },
      [&](pid_t) { P2WAdvanceClockForTesting(1000); }, 300);
  EXPECT_LE(wakes, 1);
  EXPECT_EQ(static_cast<UINT>(WM_TIMER), got.load());
  // EXPECT failures don't stop the test, so the real clock is always restored here for the tests
  // that follow.
  P2WUseManualClockForTesting(FALSE);
}

TEST(Waits, PostedQueueStopsAtTenThousandMessages) {
  MSG m;
  // Drains whatever earlier tests left in this thread's queue, so the quota count starts from
  // zero.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, i, 0)) << i;
  SetLastError(0);
  // A null window posts to the calling thread's queue, so PostMessageW hits the same 10000-message
  // quota as PostThreadMessageW.
  EXPECT_FALSE(PostMessageW(nullptr, WM_APP, 10000, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA), GetLastError());
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 10000, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA), GetLastError());
  // Input and quit are not posted messages: they still get through.
  PostQuitMessage(3);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(0u, m.wParam) << "oldest first";
  // Removing the message with wParam 0 frees one slot, so posting to a queue holding 9999 messages
  // succeeds.
  EXPECT_TRUE(PostMessageW(nullptr, WM_APP, 10000, 0)) << "room again after one was taken";
  int n = 0;
  bool quit = false;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) quit = true;
    ++n;
  }
  // 9999 left after the first removal, plus the one posted at the line above, makes 10000, and
  // WM_QUIT makes 10001.
  EXPECT_EQ(10001, n);
  EXPECT_TRUE(quit);
}

}  // namespace
