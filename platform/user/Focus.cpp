// Focus, activation, capture (state of each thread) and the key state.
#include <atomic>

#include "UserState.h"

namespace p2wuser {

namespace {

// Shared by all threads, unlike focus, activation and capture, which live in each thread's queue.
// Indexes are virtual-key codes 0..255.
std::atomic<uint8_t> g_keyState[256];  // bit 0x80 down, bit 0x01 toggled

// Result of OwnWindow. When ok is false, the reason is already in the last error. root is the
// outermost ancestor, or null when that ancestor is message-only.
struct OwnWindowInfo {
  bool ok = false;
  bool topLevel = false;
  HWND root = nullptr;
};

// Checks that hwnd is a live window of the calling thread.
OwnWindowInfo OwnWindow(HWND hwnd) {
  OwnWindowInfo info;
  // State().mu is held for the whole parent walk so no window in the chain can be removed midway.
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hwnd);
  if (!w) return info;
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return info;
  }
  info.ok = true;
  info.topLevel = !w->parent && !w->messageOnly;
  auto r = w;
  while (r->parent) r = FindWindowLocked(r->parent);
  info.root = (!r->messageOnly) ? r->hwnd : nullptr;
  return info;
}

// True when ancestor is h itself or any window above it; false when h is not a live window. The
// caller holds State().mu.
bool IsSelfOrDescendantLocked(HWND h, HWND ancestor) {
  for (auto w = FindWindowLocked(h); w; w = w->parent ? FindWindowLocked(w->parent) : nullptr)
    if (w->hwnd == ancestor) return true;
  return false;
}

// WM_ACTIVATEAPP to every visible or hidden top-level window of the thread.
void BroadcastActivateApp(bool bActive, DWORD threadId) {
  // Targets are gathered under the lock and messaged after it is released, because handlers run by
  // SendMessageW may call back into code that locks State().mu.
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> g(State().mu);
    for (HWND h : State().topLevel) {
      auto w = FindWindowLocked(h);
      if (w && w->threadId == threadId) targets.push_back(h);
    }
  }
  // Rechecked per target, since an earlier WM_ACTIVATEAPP handler may have destroyed a later one.
  for (HWND h : targets)
    if (IsWindow(h)) SendMessageW(h, WM_ACTIVATEAPP, bActive ? TRUE : FALSE, 0);
}

}  // namespace

void ReleaseCaptureIfWithin(HWND hwnd) {
  auto q = CurrentQueue();
  bool within = false;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::lock_guard<std::mutex> gq(q->mu);
    // Lock order is State().mu before the queue's mu, the same order used throughout this file.
    within = q->capture && IsSelfOrDescendantLocked(q->capture, hwnd);
  }
  // Called after both locks are released, since ReleaseCapture sends WM_CAPTURECHANGED and calls
  // observers.
  if (within) ReleaseCapture();
}

void DeactivateForDestroy(HWND hwnd) {
  auto q = CurrentQueue();
  bool activeWithin = false;
  bool focusWithin = false;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::lock_guard<std::mutex> gq(q->mu);
    activeWithin = q->active && IsSelfOrDescendantLocked(q->active, hwnd);
  }
  // As when the window is hidden: activation moves on, focus is taken away.
  if (activeWithin) ActivateNextAfter(hwnd);
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::lock_guard<std::mutex> gq(q->mu);
    // Focus is read only after activation has moved, so the check sees whatever the activation
    // step left.
    focusWithin = q->focus && IsSelfOrDescendantLocked(q->focus, hwnd);
  }
  if (focusWithin) SetFocus(nullptr);
}

// Unlike DeactivateForDestroy, this only clears state and sends no messages. Focus anywhere inside
// hwnd is dropped, but activation and foreground are cleared only when they are hwnd itself.
void ForgetFocusWithin(HWND hwnd) {
  auto q = CurrentQueue();
  bool focusWithin = false;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::lock_guard<std::mutex> gq(q->mu);
    focusWithin = q->focus && IsSelfOrDescendantLocked(q->focus, hwnd);
    wasActive = q->active == hwnd;
    if (focusWithin) q->focus = nullptr;
    if (wasActive) q->active = nullptr;
    if (State().foreground == hwnd) State().foreground = nullptr;
  }
}

void UpdateKeyStateFromMessage(const MSG& msg) {
  int vk = -1;
  bool down = false;
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Only the low byte of wParam names the key, so 0x141 is treated as 0x41.
      vk = static_cast<int>(msg.wParam & 0xFF);
      down = true;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      vk = static_cast<int>(msg.wParam & 0xFF);
      break;
    case WM_LBUTTONDOWN:
      vk = VK_LBUTTON;
      down = true;
      break;
    case WM_LBUTTONUP:
      vk = VK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
      vk = VK_RBUTTON;
      down = true;
      break;
    case WM_RBUTTONUP:
      vk = VK_RBUTTON;
      break;
    case WM_MBUTTONDOWN:
      vk = VK_MBUTTON;
      down = true;
      break;
    case WM_MBUTTONUP:
      vk = VK_MBUTTON;
      break;
    default:
      return;
  }
  // The specific key is recorded first; the switch below then mirrors a left or right modifier
  // onto the generic one.
  P2WSetKeyState(vk, down);
  // Left/right variants also move the generic modifier key.
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      P2WSetKeyState(VK_SHIFT, down);
      break;
    case VK_LCONTROL:
    case VK_RCONTROL:
      P2WSetKeyState(VK_CONTROL, down);
      break;
    case VK_LMENU:
    case VK_RMENU:
      P2WSetKeyState(VK_MENU, down);
      break;
    default:
      break;
  }
}

}  // namespace p2wuser

using namespace p2wuser;

// Bit 0x80 is replaced by bDown, while bit 0x01 flips only on an up-to-down change, so auto-repeat
// does not toggle. Trace from 0x00: down gives 0x81, up 0x01, down 0x80, up 0x00.
void P2WSetKeyState(int vk, bool bDown) {
  if (vk < 0 || vk > 255) return;
  uint8_t old = g_keyState[vk].load();
  uint8_t nv = static_cast<uint8_t>(bDown ? 0x80 : 0);
  bool wasDown = (old & 0x80) != 0;
  uint8_t toggled = old & 1;
  if (bDown && !wasDown) toggled ^= 1;
  g_keyState[vk].store(static_cast<uint8_t>(nv | toggled));
}

SHORT GetKeyState(int nVirtKey) {
  if (nVirtKey < 0 || nVirtKey > 255) return 0;
  uint8_t s = g_keyState[nVirtKey].load();
  // The down bit sets all high bits so the SHORT is negative: 0x81 gives 0xFF81, 0x01 gives 1, and
  // 0x00 gives 0.
  return static_cast<SHORT>(((s & 0x80) ? 0xFF80 : 0) | (s & 1));
}

SHORT GetAsyncKeyState(int vKey) {
  if (vKey < 0 || vKey > 255) return 0;
  // Reports only the down bit, taken from the same table that retrieved messages update, not from
  // live hardware.
  return static_cast<SHORT>((g_keyState[vKey].load() & 0x80) ? 0x8000 : 0);
}

HWND GetFocus() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  return q->focus;
}

HWND GetActiveWindow() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  return q->active;
}

HWND GetCapture() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  return q->capture;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(State().mu);
  HWND f = State().foreground;
  // A stored handle whose window is gone reads back as null; the field itself is not cleared here.
  return FindWindowLocked(f) ? f : nullptr;
}

HWND SetActiveWindow(HWND hWnd) {
  auto q = CurrentQueue();
  if (hWnd) {
    OwnWindowInfo info = OwnWindow(hWnd);
    if (!info.ok) return nullptr;
    if (!info.topLevel) hWnd = info.root;  // a child activates its top-level window
    // Fails when the top-level ancestor is message-only.
    if (!hWnd) return nullptr;
  }
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->active;
    // Unchanged activation returns at once, with no hook call and no messages.
    if (old == hWnd) return old;
  }
  // A nonzero answer from a CBT hook vetoes the change, leaving activation as it was.
  if (hWnd && CallHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(hWnd), 0, nullptr)) return nullptr;
  {
    std::lock_guard<std::mutex> g(State().mu);
    std::lock_guard<std::mutex> gq(q->mu);
    q->active = hWnd;
    // Foreground follows activation but is not cleared when activation goes to null.
    if (hWnd) State().foreground = hWnd;
  }
  if (old && IsWindow(old)) {
    // The old window is told first, and each WM_ACTIVATE carries the other window in lParam.
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(hWnd));
  }
  // The application (this thread) gains or loses activation: every top-level
  // window of the thread hears it, including popups that are never active.
  if (!old != !hWnd) BroadcastActivateApp(hWnd != nullptr, q->threadId);
  if (hWnd && IsWindow(hWnd)) {
    NotifyActivated(hWnd);
    SendMessageW(hWnd, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(hWnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hWnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
  } else if (!hWnd) {
    SetFocus(nullptr);
  }
  // The previous window is returned only if it survived the messages above.
  return (old && IsWindow(old)) ? old : nullptr;
}

BOOL SetForegroundWindow(HWND hWnd) {
  std::shared_ptr<CWindow> w = LookupWindow(hWnd);
  if (!w) return FALSE;
  // Another thread's window only becomes the recorded foreground; no messages are sent and that
  // thread's queue is untouched. TRUE is returned whenever the window exists, even if a hook
  // vetoed activation.
  if (w->threadId == GetCurrentThreadId()) {
    SetActiveWindow(hWnd);
  } else {
    std::lock_guard<std::mutex> g(State().mu);
    State().foreground = hWnd;
  }
  return TRUE;
}

HWND SetFocus(HWND hWnd) {
  auto q = CurrentQueue();
  if (hWnd) {
    OwnWindowInfo info = OwnWindow(hWnd);
    if (!info.ok) return nullptr;
    HWND old;
    {
      std::lock_guard<std::mutex> g(q->mu);
      old = q->focus;
    }
    // The hook sees both the proposed and the current focus; a veto returns null without any
    // change.
    if (CallHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(hWnd), reinterpret_cast<LPARAM>(old), nullptr))
      return nullptr;
    if (info.root && GetActiveWindow() != info.root) SetActiveWindow(info.root);
    // Activating the root sends messages whose handlers may destroy hWnd, so it is checked again.
    if (!IsWindow(hWnd)) return nullptr;
  }
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->focus;
    if (old == hWnd) return old;
    // Focus is stored before WM_KILLFOCUS is sent, so the losing window already sees the new value
    // through GetFocus.
    q->focus = hWnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  bool stillOurs;
  {
    std::lock_guard<std::mutex> g(q->mu);
    // If the WM_KILLFOCUS handler moved focus elsewhere, hWnd gets no WM_SETFOCUS.
    stillOurs = q->focus == hWnd;
  }
  if (hWnd && stillOurs && IsWindow(hWnd)) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return (old && IsWindow(old)) ? old : nullptr;
}

HWND SetCapture(HWND hWnd) {
  auto q = CurrentQueue();
  // A null hWnd skips the ownership check and simply clears capture, with the same notifications.
  if (hWnd && !OwnWindow(hWnd).ok) return nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->capture;
    if (old == hWnd) return old;
    q->capture = hWnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
  for (P2WWindowObserver* o : Observers()) o->OnCaptureChanged(hWnd);
  // Unlike SetFocus, this returns the old handle even if that window has been destroyed.
  return old;
}

BOOL ReleaseCapture() {
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->capture;
    q->capture = nullptr;
  }
  if (old) {
    if (IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    for (P2WWindowObserver* o : Observers()) o->OnCaptureChanged(nullptr);
  }
  // Always TRUE; messages and observers run only when something had been captured.
  return TRUE;
}
