// Clock shared by the kernel's Sleep and the message core's timers and waits.
// Internal to the platform layer: product code uses GetTickCount and Sleep.
#pragma once

#include <condition_variable>
#include <mutex>

#include "win/wintypes.h"

// Current clock time in milliseconds (the value GetTickCount64 returns).
ULONGLONG P2WClockNow();
// TRUE while the manual test clock is in use.
bool P2WClockIsManual();

// Called (outside every clock lock) after each advance of the manual clock and
// after a switch between real and manual time. The callback must not block and
// must stay valid until removed. Returns an id for P2WClockRemoveListener.
typedef void (*P2WClockListener)(void* context);
int P2WClockAddListener(P2WClockListener listener, void* context);
void P2WClockRemoveListener(int id);

// Registers a condition variable that the clock notifies whenever the manual
// clock advances. Used by P2WClockWaitUntil; the registration must be removed
// before the condition variable is destroyed.
void P2WClockRegisterWaiter(std::condition_variable* cv);
void P2WClockUnregisterWaiter(std::condition_variable* cv);

// Waits on `cv` (with `lock` held on entry and exit) until `pred()` is true or
// the clock reaches `deadlineTick` (INFINITE-like ULLONG_MAX waits for ever).
// Real clock: an ordinary timed wait. Manual clock: the deadline is measured
// in manual time, so the wait ends only once a test advanced the clock far
// enough. Returns pred()'s value at the end.
template <class Pred>
bool P2WClockWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, ULONGLONG deadlineTick,
                       Pred pred) {
  struct Registration {
    std::condition_variable* cv;
    explicit Registration(std::condition_variable* c) : cv(c) { P2WClockRegisterWaiter(cv); }
    ~Registration() { P2WClockUnregisterWaiter(cv); }
  } reg(&cv);
  for (;;) {
    if (pred()) return true;
    ULONGLONG now = P2WClockNow();
    if (now >= deadlineTick) return pred();
    if (P2WClockIsManual()) {
      // Advances notify the registered cv; the short real-time slice closes the
      // window between reading the clock and starting to wait.
      cv.wait_for(lock, std::chrono::milliseconds(2));
    } else {
      ULONGLONG left = deadlineTick - now;
      if (left > 50) left = 50;  // re-check in case the clock turned manual meanwhile
      cv.wait_for(lock, std::chrono::milliseconds(left));
    }
  }
}
