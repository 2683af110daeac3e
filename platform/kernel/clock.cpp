// Real and manual clocks behind GetTickCount, Sleep, _time64 and the message
// core's timers.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win/internal/clock.h"
#include "win/kernel.h"

namespace {

// Guarded by mutex. manualTick and manualEpochMs advance together, so tick time and wall time stay
// in step while the clock is manual.
struct ClockState {
  std::mutex mutex;
  std::condition_variable advanced;  // Sleep waits here
  bool manual = false;
  ULONGLONG manualTick = 0;    // milliseconds, GetTickCount64 scale
  LONGLONG manualEpochMs = 0;  // milliseconds since 1970
  // Counts threads blocked in a manual-mode Sleep; P2WSleepersForTesting reads it.
  int sleepers = 0;
  // The clock does not own these condition variables. Each mode switch and each advance calls
  // notify_all on every stored pointer, so one must be unregistered before it is destroyed.
  std::vector<std::condition_variable*> waiters;
  struct Listener {
    int id;
    P2WClockListener fn;
    void* context;
  };
  std::vector<Listener> listeners;
  int nextListenerId = 1;
};

ClockState& State() {
  static ClockState* s = new ClockState;  // never destroyed: used from exiting threads
  return *s;
}

// Mirrors ClockState::manual so that real-time callers never lock; readers that see true still
// recheck manual under the lock, since it may have been switched off in between.
std::atomic<bool> g_manual{false};

// CLOCK_MONOTONIC, so wall-clock changes do not move GetTickCount; nanoseconds are truncated to
// whole milliseconds.
ULONGLONG RealTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

LONGLONG RealEpochMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LONGLONG NowEpochMs() {
  if (g_manual.load(std::memory_order_acquire)) {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.manual) return s.manualEpochMs;
  }
  return RealEpochMs();
}

// Listeners run from a copy and after the lock is released, so a listener may call P2WClockNow or
// add and remove listeners without deadlocking on the non-recursive mutex.
void NotifyListeners() {
  ClockState& s = State();
  std::vector<ClockState::Listener> copy;
  {
    std::lock_guard<std::mutex> g(s.mutex);
    copy = s.listeners;
  }
  for (const auto& l : copy) l.fn(l.context);
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void CivilFromDays(LONGLONG z, int& y, unsigned& m, unsigned& d) {
  // Worked case: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so d = 1, m = 1 and y
  // = 1969 + 1 = 1970.
  z += 719468;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const LONGLONG yy = static_cast<LONGLONG>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

void FillSystemTime(LONGLONG epochMs, LONGLONG offsetSeconds, LPSYSTEMTIME st) {
  LONGLONG ms = epochMs + offsetSeconds * 1000;
  // Floor division moves times before 1970 to the previous day: ms = -1 gives days = -1 and rest =
  // 86399999, which is 1969-12-31 23:59:59.999.
  LONGLONG days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  LONGLONG rest = ms - days * 86400000;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // The +7 keeps the remainder non-negative for days before 1970: days = -1 gives 3, with Sunday
  // as 0.
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rest / 3600000);
  st->wMinute = static_cast<WORD>(rest / 60000 % 60);
  st->wSecond = static_cast<WORD>(rest / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rest % 1000);
}

}  // namespace

ULONGLONG P2WClockNow() {
  if (g_manual.load(std::memory_order_acquire)) {
    ClockState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.manual) return s.manualTick;
  }
  return RealTick();
}

bool P2WClockIsManual() { return g_manual.load(std::memory_order_acquire); }

int P2WClockAddListener(P2WClockListener listener, void* context) {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  // Ids start at 1 and only grow, so 0 is never issued; registering the same function twice gives
  // two ids and two calls per notification.
  int id = s.nextListenerId++;
  s.listeners.push_back({id, listener, context});
  return id;
}

void P2WClockRemoveListener(int id) {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.listeners.erase(std::remove_if(s.listeners.begin(), s.listeners.end(),
                                   [id](const ClockState::Listener& l) { return l.id == id; }),
                    s.listeners.end());
}

void P2WClockRegisterWaiter(std::condition_variable* cv) {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  s.waiters.push_back(cv);
}

// Removes only the first matching entry and ignores an unknown pointer.
void P2WClockUnregisterWaiter(std::condition_variable* cv) {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  auto it = std::find(s.waiters.begin(), s.waiters.end(), cv);
  if (it != s.waiters.end()) s.waiters.erase(it);
}

// Keeps the low 32 bits, so the value wraps to 0 every 4294967296 ms.
DWORD GetTickCount() { return static_cast<DWORD>(P2WClockNow()); }

ULONGLONG GetTickCount64() { return P2WClockNow(); }

void Sleep(DWORD dwMilliseconds) {
  ClockState& s = State();
  // While the clock is manual, Sleep waits for advances instead of real time. At manualTick 1000,
  // Sleep(50) returns once advances reach 1050. If the clock is switched off at 1030, the
  // remaining 20 ms are slept in real time. INFINITE waits until the switch.
  if (dwMilliseconds != 0 && g_manual.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.manual) {
      const bool forever = dwMilliseconds == INFINITE;
      const ULONGLONG deadline = s.manualTick + dwMilliseconds;
      ++s.sleepers;
      s.advanced.wait(lock, [&] { return !s.manual || (!forever && s.manualTick >= deadline); });
      --s.sleepers;
      if (!forever && s.manualTick >= deadline) return;
      // Switched back to real time: sleep the part not yet covered.
      if (!forever) dwMilliseconds = static_cast<DWORD>(deadline - s.manualTick);
    }
  }
  // Zero only yields the rest of the time slice.
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

INT64 _time64(INT64* pTime) {
  LONGLONG ms = NowEpochMs();
  // Rounds toward negative infinity: -1500 ms gives -2 seconds.
  INT64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  if (pTime) *pTime = secs;
  return secs;
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  FillSystemTime(NowEpochMs(), 0, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  LONGLONG ms = NowEpochMs();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local;
  long offset = 0;
  // tm_gmtoff is the local offset east of UTC in seconds; if localtime_r fails, the result stays
  // UTC.
  if (localtime_r(&secs, &local)) offset = local.tm_gmtoff;
  FillSystemTime(ms, offset, lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpFileTime) {
  if (!lpFileTime) return;
  // 100-ns intervals since 1601-01-01.
  const ULONGLONG kEpochDiff = 116444736000000000ull;
  // Multiplying by 10000 turns milliseconds into 100-ns units before the 1601 offset is added.
  ULONGLONG ft = kEpochDiff + static_cast<ULONGLONG>(NowEpochMs()) * 10000u;
  lpFileTime->dwLowDateTime = static_cast<DWORD>(ft);
  lpFileTime->dwHighDateTime = static_cast<DWORD>(ft >> 32);
}

void P2WUseManualClockForTesting(BOOL bManual) {
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> g(s.mutex);
    bool want = bManual != FALSE;
    // Asking for the mode already set returns before any notification.
    if (want == s.manual) return;
    if (want) {
      // Manual time starts from the current real values, so switching it on causes no jump.
      s.manualTick = RealTick();
      s.manualEpochMs = RealEpochMs();
    }
    s.manual = want;
    g_manual.store(want, std::memory_order_release);
    s.advanced.notify_all();
    for (auto* cv : s.waiters) cv->notify_all();
  }
  NotifyListeners();
}

void P2WAdvanceClockForTesting(DWORD dwMilliseconds) {
  ClockState& s = State();
  {
    std::lock_guard<std::mutex> g(s.mutex);
    // While the real clock is in use, this does nothing and notifies no one.
    if (!s.manual) return;
    s.manualTick += dwMilliseconds;
    s.manualEpochMs += dwMilliseconds;
    s.advanced.notify_all();
    for (auto* cv : s.waiters) cv->notify_all();
  }
  NotifyListeners();
}

int P2WSleepersForTesting() {
  ClockState& s = State();
  std::lock_guard<std::mutex> g(s.mutex);
  return s.sleepers;
}
