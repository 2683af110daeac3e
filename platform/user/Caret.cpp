// The caret of each thread, hot keys and mouse settings: state only; the
// display side draws the caret and reports hot keys.
#include <algorithm>
#include <atomic>

#include "UserState.h"

namespace p2wuser {
namespace {

// Double-click interval in milliseconds, atomic so any thread can read or set it without a lock;
// SetDoubleClickTime turns zero back into 500.
std::atomic<UINT> g_doubleClickMs{500};

// Every caller runs this after releasing the queue lock, so observers never run while q->mu is
// held.
void NotifyCaret(HWND owner) {
  for (P2WWindowObserver* o : Observers()) o->OnCaretChanged(owner);
}

// Succeeds only when h exists and was created by the calling thread; a window of another thread
// fails with ERROR_ACCESS_DENIED.
bool OwnWindowOfThread(HWND h) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(h);
  if (!w) return false;
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Changes the hide count of the thread's caret when hWnd (if given) owns it.
BOOL ChangeCaretHideCount(HWND hWnd, int delta) {
  auto q = CurrentQueue();
  HWND owner;
  {
    std::lock_guard<std::mutex> g(q->mu);
    owner = q->caretOwner;
    // A null hWnd matches whatever window owns the caret; fails when the thread has no caret or
    // hWnd is some other window.
    if (!owner || (hWnd && hWnd != owner)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The count never drops below zero: after CreateCaret (count 1), ShowCaret gives 0 and shows
    // it, a second ShowCaret leaves 0 and notifies nobody, and one HideCaret gives 1 again.
    if (delta < 0 && q->caretHideCount == 0) return TRUE;  // already shown
    q->caretHideCount += delta;
  }
  NotifyCaret(owner);
  return TRUE;
}

}  // namespace
}  // namespace p2wuser

using namespace p2wuser;

BOOL CreateCaret(HWND hWnd, HBITMAP hBitmap, int nWidth, int nHeight) {
  if (!OwnWindowOfThread(hWnd)) return FALSE;
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->caretOwner;
    // A replacing caret keeps the old one's position; with no caret before, including after
    // DestroyCaret, it starts at 0,0.
    POINT pos = old ? POINT{q->caretRect.left, q->caretRect.top} : POINT{0, 0};
    q->caretOwner = hWnd;
    q->caretBitmap = hBitmap;
    // Sizes below 1 become 1, so nWidth 0 gives a caret one pixel wide.
    q->caretRect = {pos.x, pos.y, pos.x + std::max(nWidth, 1), pos.y + std::max(nHeight, 1)};
    // A new caret starts hidden and needs one ShowCaret to appear.
    q->caretHideCount = 1;
  }
  // The window losing its caret is told first; no second notice is sent when the same window
  // recreates it.
  if (old && old != hWnd) NotifyCaret(old);
  NotifyCaret(hWnd);
  return TRUE;
}

// Only the owner is cleared; bitmap, rect and hide count stay until the next CreateCaret
// overwrites them.
BOOL DestroyCaret() {
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> g(q->mu);
    old = q->caretOwner;
    q->caretOwner = nullptr;
  }
  if (!old) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  NotifyCaret(old);
  return TRUE;
}

BOOL ShowCaret(HWND hWnd) { return ChangeCaretHideCount(hWnd, -1); }

BOOL HideCaret(HWND hWnd) { return ChangeCaretHideCount(hWnd, +1); }

BOOL SetCaretPos(int X, int Y) {
  auto q = CurrentQueue();
  HWND owner;
  {
    std::lock_guard<std::mutex> g(q->mu);
    owner = q->caretOwner;
    if (!owner) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    RECT& r = q->caretRect;
    // Moves the top-left corner and keeps the width and height set by CreateCaret.
    r = {X, Y, X + (r.right - r.left), Y + (r.bottom - r.top)};
  }
  NotifyCaret(owner);
  return TRUE;
}

BOOL GetCaretPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  if (!q->caretOwner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *lpPoint = {q->caretRect.left, q->caretRect.top};
  return TRUE;
}

// State().mu is held only while the queue pointer is copied, then only the queue's own lock, so
// the two locks are never held together. Returns FALSE without an error code when the thread has
// no queue or no caret.
BOOL P2WGetCaretInfo(DWORD dwThreadId, HWND* phwnd, RECT* prc, BOOL* pbVisible) {
  std::shared_ptr<CThreadQueue> q;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto it = State().queues.find(dwThreadId);
    if (it == State().queues.end()) return FALSE;
    q = it->second;
  }
  std::lock_guard<std::mutex> g(q->mu);
  if (!q->caretOwner) return FALSE;
  if (phwnd) *phwnd = q->caretOwner;
  if (prc) *prc = q->caretRect;
  if (pbVisible) *pbVisible = q->caretHideCount == 0;
  return TRUE;
}

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
  CurrentQueue();
  if (hWnd && !OwnWindowOfThread(hWnd)) return FALSE;
  // MOD_NOREPEAT is dropped before storing and comparing, so a combination with or without it
  // counts as the same key.
  UINT mods = fsModifiers & ~static_cast<UINT>(MOD_NOREPEAT);
  std::lock_guard<std::mutex> g(State().mu);
  auto& keys = State().hotKeys;
  for (const CHotKey& k : keys) {
    // Rejected when any thread already owns this modifier and key pair, or when this thread reuses
    // an hwnd and id pair.
    if ((k.modifiers == mods && k.vk == vk) || (k.hwnd == hWnd && k.id == id && k.threadId == GetCurrentThreadId())) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  keys.push_back(CHotKey{hWnd, GetCurrentThreadId(), id, mods, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id) {
  CurrentQueue();
  std::lock_guard<std::mutex> g(State().mu);
  auto& keys = State().hotKeys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const CHotKey& k) {
    // With a window, any thread's entry for that hwnd and id matches; with a null hWnd, only this
    // thread's thread-level entry does.
    return k.hwnd == hWnd && k.id == id && (hWnd || k.threadId == GetCurrentThreadId());
  });
  if (it == keys.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  keys.erase(it);
  return TRUE;
}

BOOL P2WPostHotKey(UINT fsModifiers, UINT vk) {
  CHotKey hit;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto& keys = State().hotKeys;
    auto it = std::find_if(keys.begin(), keys.end(),
                           [&](const CHotKey& k) { return k.modifiers == fsModifiers && k.vk == vk; });
    if (it == keys.end()) return FALSE;
    // Copied so the lock is released before posting.
    hit = *it;
  }
  // Modifiers go in the low word and the virtual key in the high word.
  LPARAM l = MAKELPARAM(fsModifiers, vk);
  // A key bound to a window posts to that window; a key registered with no window posts to the
  // thread that registered it.
  if (hit.hwnd) return PostMessageW(hit.hwnd, WM_HOTKEY, static_cast<WPARAM>(hit.id), l);
  return PostThreadMessageW(hit.threadId, WM_HOTKEY, static_cast<WPARAM>(hit.id), l);
}

UINT GetDoubleClickTime() { return g_doubleClickMs.load(); }

BOOL SetDoubleClickTime(UINT uInterval) {
  g_doubleClickMs.store(uInterval ? uInterval : 500);
  return TRUE;
}
