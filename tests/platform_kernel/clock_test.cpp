/*
 * Checks the kernel layer's clocks, critical sections, interlocked calls, thread ids and
 * per-thread last error. The ManualClock fixture switches the clock to manual mode before each of
 * its tests and back afterwards, so tick counts, _time64, Sleep and P2WClockWaitUntil move only
 * when P2WAdvanceClockForTesting is called; real pauses in between only show that nothing moved on
 * its own. Blocking tests start a thread, wait until it is really blocked, then advance just short
 * of its deadline and then onto it. The remaining tests run on the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win/internal/clock.h"
#include "win/kernel.h"

namespace {

class ManualClock : public ::testing::Test {
 protected:
  void SetUp() override { P2WUseManualClockForTesting(TRUE); }
  void TearDown() override { P2WUseManualClockForTesting(FALSE); }

  // Spins until n threads sit in Sleep; advancing earlier would let Sleep measure its deadline
  // from the already advanced clock, and the thread would never wake.
  static void WaitForSleepers(int n) {
    while (P2WSleepersForTesting() < n) std::this_thread::yield();
  }
};

TEST_F(ManualClock, TickCountStandsStillUntilAdvanced) {
  ULONGLONG t0 = GetTickCount64();
  INT64 s0 = _time64(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetTickCount64(), t0);
  P2WAdvanceClockForTesting(2500);
  EXPECT_EQ(GetTickCount64(), t0 + 2500);
  INT64 s1 = _time64(nullptr);
  // 2500 ms crosses two or three second boundaries depending on where the start fell inside its
  // second, for example 0.6 s in gives 3.
  EXPECT_GE(s1 - s0, 2);
  EXPECT_LE(s1 - s0, 3);
}

TEST_F(ManualClock, TickCountWrapsAt32Bits) {
  ULONGLONG t0 = GetTickCount64();
  // Moves the low 32 bits to 0xFFFFFFF6, ten below the wrap; 25 more lands on 15 while the 64-bit
  // count keeps growing.
  DWORD toEdge = static_cast<DWORD>(0x100000000ull - (t0 & 0xFFFFFFFFull) - 10);
  P2WAdvanceClockForTesting(toEdge);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF6u);
  DWORD before = GetTickCount();
  P2WAdvanceClockForTesting(25);
  DWORD after = GetTickCount();
  EXPECT_EQ(after, 15u);
  EXPECT_EQ(static_cast<DWORD>(after - before), 25u);  // unsigned difference survives the wrap
  EXPECT_EQ(GetTickCount64(), t0 + toEdge + 25);
}

TEST_F(ManualClock, SleepBlocksUntilClockAdvanced) {
  std::atomic<bool> woke{false};
  std::thread t([&] {
    Sleep(60000);
    woke = true;
  });
  WaitForSleepers(1);
  // One millisecond short of the deadline, followed by a real pause that gives a wrongly woken
  // thread time to show up.
  P2WAdvanceClockForTesting(59999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(P2WSleepersForTesting(), 1);
  P2WAdvanceClockForTesting(1);
  t.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(P2WSleepersForTesting(), 0);
}

TEST_F(ManualClock, ClockWaitUntilEndsAtManualDeadline) {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  std::atomic<bool> started{false};
  std::thread t([&] {
    std::unique_lock<std::mutex> lock(m);
    started = true;
    // The predicate never holds, so only the manual deadline can end the wait and the call must
    // return false.
    bool r = P2WClockWaitUntil(lock, cv, P2WClockNow() + 1000, [] { return false; });
    result = r ? 1 : 0;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  P2WAdvanceClockForTesting(1000);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(ManualClock, ListenersHearAdvances) {
  int calls = 0;
  int id = P2WClockAddListener([](void* c) { ++*static_cast<int*>(c); }, &calls);
  P2WAdvanceClockForTesting(5);
  P2WAdvanceClockForTesting(5);
  // The listener is removed before the third advance, so only two calls count.
  P2WClockRemoveListener(id);
  P2WAdvanceClockForTesting(5);
  EXPECT_EQ(calls, 2);
}

TEST(RealClock, SystemTimeIsConsistent) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  INT64 now = _time64(nullptr);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LE(st.wDayOfWeek, 6);
  INT64 daySecs = st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  INT64 diff = (now % 86400) - daySecs;
  // The clock can tick a second between the two calls (1), and at midnight the day's seconds can
  // drop from 86399 to 0 (-86399).
  EXPECT_TRUE(diff == 0 || diff == 1 || diff == -86399) << diff;
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Turns the 100-nanosecond FILETIME count into Unix seconds; read after _time64, it may be at
  // most one second ahead.
  INT64 secs = static_cast<INT64>((v - 116444736000000000ull) / 10000000ull);
  EXPECT_LE(secs - now, 1);
  EXPECT_GE(secs - now, 0);
}

TEST(Threads, CriticalSectionIsRecursiveAndInterlockedIsAtomic) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owner may enter again; after one leave it still holds the section, so another thread's try
  // must fail.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  std::atomic<int> otherGot{-1};
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherGot.load(), FALSE);
  LeaveCriticalSection(&cs);

  volatile LONG counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        InterlockedIncrement(&counter);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 40000);
  // Each interlocked call returns the old value: 40000 matches and becomes 5, comparand 1 misses
  // and leaves 5, adding 3 gives 8, and the exchange returns 8 and leaves 0.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 40000), 40000);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 1), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&counter, 3), 5);
  EXPECT_EQ(InterlockedExchange(&counter, 0), 8);
  DeleteCriticalSection(&cs);

  DWORD main = GetCurrentThreadId();
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(main, other);
  EXPECT_EQ(main, GetCurrentThreadId());
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(Errors, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  std::thread([] {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetLastError(ERROR_INVALID_HANDLE);
  }).join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
