// Helpers shared by the window/message tests: a recording window class and
// unique class names (classes live for the whole test process).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "win/user.h"

namespace usertest {

struct Event {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Messages seen by RecordingProc, in order, from any thread.
class CRecorder {
 public:
  void Add(const Event& e) {
    std::lock_guard<std::mutex> g(m_mu);
    m_events.push_back(e);
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> g(m_mu);
    std::vector<Event> r;
    r.swap(m_events);
    return r;
  }
  // Only the listed messages, as "name:MSG" pairs, for readable comparisons.
  std::vector<std::pair<HWND, UINT>> Filtered(const std::vector<UINT>& interesting) {
    std::vector<std::pair<HWND, UINT>> r;
    for (const Event& e : Take())
      for (UINT m : interesting)
        if (e.msg == m) r.push_back({e.hwnd, e.msg});
    return r;
  }

 private:
  std::mutex m_mu;
  std::vector<Event> m_events;
};

inline CRecorder& Recorder() {
  static CRecorder r;
  return r;
}

inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Recorder().Add({h, m, w, l});
  return DefWindowProcW(h, m, w, l);
}

inline std::wstring UniqueName(const wchar_t* base) {
  static std::atomic<int> n{0};
  return std::wstring(base) + L"_" + std::to_wstring(++n);
}

// Registers a class with the given procedure under a fresh name.
inline std::wstring RegisterTestClass(WNDPROC proc = RecordingProc, int cbWndExtra = 0) {
  std::wstring name = UniqueName(L"P2WTest");
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = cbWndExtra;
  wc.lpszClassName = name.c_str();
  EXPECT_NE(0, RegisterClassExW(&wc));
  return name;
}

inline HWND MakeWindow(const std::wstring& cls, HWND parent = nullptr, DWORD style = 0, const wchar_t* title = L"") {
  return CreateWindowExW(0, cls.c_str(), title, style, 10, 20, 300, 200, parent, nullptr, nullptr, nullptr);
}

// Pulls and dispatches everything queued right now.
inline int Pump() {
  MSG msg;
  int n = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

}  // namespace usertest
