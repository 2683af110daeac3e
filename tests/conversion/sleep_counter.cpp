// The test programs link with --wrap for the layer's Sleep, so the harness
// can tell a worker that woke and went back to sleep from one that never
// woke: every call is counted, then the layer's Sleep runs as usual.
#include <atomic>

#include "win/wintypes.h"

std::atomic<unsigned> g_p2wSleepCalls{0};

extern "C" void __real__Z5Sleepj(DWORD dwMilliseconds);

extern "C" void __wrap__Z5Sleepj(DWORD dwMilliseconds) {
  g_p2wSleepCalls.fetch_add(1);
  __real__Z5Sleepj(dwMilliseconds);
}
