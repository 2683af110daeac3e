// Running the calling thread's window messages in tests.
#pragma once

#include <chrono>

#include "windows.h"

namespace p2wtest {

// Dispatches the messages already queued (at most 1000, so that a message
// that posts itself again cannot hold the test).
inline void PumpPending() {
  MSG msg;
  for (int guard = 0; guard < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++guard) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs the thread's messages for `ms` of real time (a real display's events
// come in their own time).
inline void Pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

// Pumps until cond() holds or `ms` pass; returns cond().
template <class Cond>
bool PumpUntil(Cond cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond() && std::chrono::steady_clock::now() < end) Pump(20);
  return cond();
}

}  // namespace p2wtest
