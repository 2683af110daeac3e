// Windows as in-memory objects: creation, destruction, window data, text,
// the window tree and default processing.
#include <algorithm>
#include <cwctype>

#include "UserState.h"
#include "win/imm.h"

namespace p2wuser {

// Keeps each window as a CWindow in State().windows, keyed by a handle that grows by 4 per window,
// and links it into its parent's children, the top-level z-order or the message-only list.
// Creation registers the window first, then runs the WH_CBT hook, WM_NCCREATE, WM_CREATE, WM_SIZE
// and WM_MOVE, tells observers and shows it. Destruction sends WM_DESTROY from the window down
// through its children, then WM_NCDESTROY from the leaves up, before the handle dies. Each step
// holds State().mu only briefly and looks the window up again afterwards, since any procedure,
// hook or observer it calls may destroy or change the window. The rest handles window data, text,
// tree links and DefWindowProcW.
LRESULT CallWindowNow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// The list holding the window among its siblings (null when its parent is gone).
// Caller holds State().mu.
std::vector<HWND>* SiblingListLocked(CWindow& w) {
  CUserState& s = State();
  // A child's list is its parent's children; if the parent is no longer found the result is null,
  // so callers check before erasing.
  if (w.parent) {
    auto p = FindWindowLocked(w.parent);
    return p ? &p->children : nullptr;
  }
  return w.messageOnly ? &s.messageOnly : &s.topLevel;
}

namespace {

void RemoveFromList(std::vector<HWND>& v, HWND h) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); }

// Marks the window dead and drops it from the table. Caller holds State().mu
// and a reference to the window.
void DropFromTableLocked(CWindow& w) {
  // Marked dead before the erase, so any CWindow still held elsewhere reads as gone; the class
  // count drops so the class sees one fewer window.
  w.dead = true;
  w.cls->windowCount--;
  State().windows.erase(reinterpret_cast<uintptr_t>(w.hwnd));
}

// Inserts a top-level window at the top of its band (topmost windows above the rest).
void InsertTopLevelLocked(CWindow& w) {
  CUserState& s = State();
  auto& v = s.topLevel;
  size_t pos = 0;
  // With topLevel = [T1 topmost, T2 topmost, N1], a topmost window goes in at 0 and a plain one at
  // 2, just above N1. A handle that no longer resolves ends the scan.
  if (!(w.exStyle & WS_EX_TOPMOST)) {
    while (pos < v.size()) {
      auto o = FindWindowLocked(v[pos]);
      if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
      ++pos;
    }
  }
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), w.hwnd);
}

// WM_DESTROY to the window, then to its descendants, parents first.
void SendDestroyMessages(HWND h) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(h);
    if (!w) return;
    // Marked before the send so a nested destroy of this window, or the child loop of an outer
    // call, does not send WM_DESTROY twice.
    w->destroying = true;
  }
  SendFromCore(h, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(h);
    if (!w) return;
    // Children are read only after WM_DESTROY, because its handler may add or destroy children.
    children = w->children;
  }
  for (HWND c : children) {
    bool fresh = false;
    {
      std::lock_guard<std::mutex> g(State().mu);
      auto cw = FindWindowLocked(c);
      // Children already marked have had their WM_DESTROY and are skipped.
      fresh = cw && !cw->destroying;
    }
    if (fresh) SendDestroyMessages(c);
  }
}

// WM_NCDESTROY to the descendants, then the window; the handle dies last.
void FreeWindowTree(HWND h) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(h);
    if (!w) return;
    children = w->children;
  }
  for (HWND c : children) {
    bool needDestroy = false;
    {
      std::lock_guard<std::mutex> g(State().mu);
      auto cw = FindWindowLocked(c);
      if (!cw) continue;
      needDestroy = !cw->destroying;  // created while its parent was being destroyed
    }
    // The child still gets WM_DESTROY before its own WM_NCDESTROY, keeping the per-window order.
    if (needDestroy) SendDestroyMessages(c);
    FreeWindowTree(c);
  }
  SendFromCore(h, WM_NCDESTROY, 0, 0);
  // Observers hear of the destruction after WM_NCDESTROY, while the handle is still valid.
  for (P2WWindowObserver* o : Observers()) o->OnWindowDestroyed(h);
  std::shared_ptr<CThreadQueue> q;
  {
    CUserState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    auto w = FindWindowLocked(h);
    if (!w) return;
    // Children that appeared during WM_NCDESTROY go with their parent, silently.
    for (HWND c : w->children) {
      auto cw = FindWindowLocked(c);
      if (cw) DropFromTableLocked(*cw);
    }
    // Unlinked from its siblings before the table entry goes, because SiblingListLocked must find
    // the parent.
    auto* sib = SiblingListLocked(*w);
    if (sib) RemoveFromList(*sib, h);
    s.hotKeys.erase(std::remove_if(s.hotKeys.begin(), s.hotKeys.end(), [h](const CHotKey& k) { return k.hwnd == h; }),
                    s.hotKeys.end());
    // Owned windows of other threads lose their owner.
    for (auto& [k, o] : s.windows)
      if (o->owner == h) o->owner = nullptr;
    if (s.foreground == h) s.foreground = nullptr;
    q = w->queue;
    DropFromTableLocked(*w);
  }
  // Queued messages, timers and waiting sends are purged outside State().mu, since the purge takes
  // the queue mutex and then the senders' mutexes.
  if (q) PurgeWindowFromQueue(*q, h);
}

void DestroyHalfMadeWindow(HWND h, bool sendDestroy) {
  // sendDestroy is false when WM_NCCREATE failed, so such a window gets WM_NCDESTROY alone; after
  // a WM_CREATE of -1 it gets both.
  if (sendDestroy) SendDestroyMessages(h);
  FreeWindowTree(h);
}

}  // namespace

// Default rectangle for CW_USEDEFAULT top-level windows.
constexpr int kDefaultX = 0;
constexpr int kDefaultY = 0;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

}  // namespace p2wuser

using namespace p2wuser;

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  // The window belongs to the calling thread, whose queue is registered here if this is its first
  // call.
  auto q = CurrentQueue();
  CUserState& s = State();
  HWND hwnd = nullptr;
  bool visible = (dwStyle & WS_VISIBLE) != 0;
  {
    std::lock_guard<std::mutex> g(s.mu);
    std::wstring className;
    std::shared_ptr<CWndClass> cls;
    if (ClassNameFromParamLocked(lpClassName, &className)) cls = FindClassLocked(className, hInstance, false);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto w = std::make_shared<CWindow>();
    // HWND_MESSAGE puts the window in the message-only list. A parent plus WS_CHILD makes a child,
    // and a parent without WS_CHILD becomes the owner.
    if (hWndParent == HWND_MESSAGE) {
      w->messageOnly = true;
    } else if (hWndParent) {
      auto p = FindWindowOrFailLocked(hWndParent);
      // An invalid parent fails with ERROR_INVALID_WINDOW_HANDLE already set.
      if (!p) return nullptr;
      if (dwStyle & WS_CHILD) {
        w->parent = hWndParent;
      } else {
        // The owner of a top-level window is always a top-level window.
        while (p->parent) p = FindWindowLocked(p->parent);
        w->owner = p->hwnd;
      }
    } else if ((dwStyle & WS_CHILD)) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    bool topLevel = !w->parent && !w->messageOnly;
    // CW_USEDEFAULT in X also replaces Y, and in nWidth also replaces nHeight. Top-level windows
    // get 0,0 and 640x480; children and message-only windows get zeros.
    if (X == CW_USEDEFAULT) {
      X = topLevel ? kDefaultX : 0;
      Y = topLevel ? kDefaultY : 0;
    }
    if (nWidth == CW_USEDEFAULT) {
      nWidth = topLevel ? kDefaultWidth : 0;
      nHeight = topLevel ? kDefaultHeight : 0;
    }
    // Handles start at 0x10020 and step by 4 (0x10020, 0x10024, ...), and none is ever handed out
    // twice.
    hwnd = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    w->hwnd = hwnd;
    w->cls = cls;
    w->proc = cls->proc;
    // WS_VISIBLE is held back and applied through ShowWindow only after the creation messages
    // succeed.
    w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = dwExStyle;
    // For a child, hMenu carries the control id; other windows get id 0.
    w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    w->hInstance = hInstance;
    // Negative sizes are clamped to 0, so a width of -5 gives right equal to left.
    w->rect = {X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    w->restoreRect = w->rect;
    // The extra bytes are zero-filled, sized by the class's cbWndExtra.
    w->extra.assign(static_cast<size_t>(cls->cbWndExtra), 0);
    w->threadId = q->threadId;
    w->queue = q;
    cls->windowCount++;
    // The window is in the table and its sibling list before any hook or message runs, so handlers
    // can already look it up.
    s.windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
    if (w->parent)
      FindWindowLocked(w->parent)->children.push_back(hwnd);
    else if (w->messageOnly)
      s.messageOnly.insert(s.messageOnly.begin(), hwnd);
    else
      InsertTopLevelLocked(*w);
  }

  CREATESTRUCTW cs = {};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cy = nHeight;
  cs.cx = nWidth;
  cs.y = Y;
  cs.x = X;
  // The style passed on still includes WS_VISIBLE, and the coordinates are the ones after
  // CW_USEDEFAULT substitution.
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;

  CBT_CREATEWNDW cbt = {&cs, HWND_TOP};
  // A nonzero hook result vetoes creation.
  if (CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt), nullptr)) {
    // Vetoed before the window saw any message: it vanishes without one.
    std::shared_ptr<CThreadQueue> wq;
    {
      std::lock_guard<std::mutex> g(s.mu);
      auto w = FindWindowLocked(hwnd);
      if (w) {
        auto* sib = SiblingListLocked(*w);
        if (sib) RemoveFromList(*sib, hwnd);
        wq = w->queue;
        DropFromTableLocked(*w);
      }
    }
    if (wq) PurgeWindowFromQueue(*wq, hwnd);
    return nullptr;
  }
  {
    // The hook may have adjusted the creation parameters.
    std::lock_guard<std::mutex> g(s.mu);
    auto w = FindWindowLocked(hwnd);
    if (!w) return nullptr;
    // Values re-read from cs, so a hook that edited position, size or style takes effect.
    w->rect = {cs.x, cs.y, cs.x + std::max(cs.cx, 0), cs.y + std::max(cs.cy, 0)};
    w->restoreRect = w->rect;
    visible = (static_cast<DWORD>(cs.style) & WS_VISIBLE) != 0;
    w->style = static_cast<DWORD>(cs.style) & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = cs.dwExStyle;
  }

  // A zero from WM_NCCREATE fails creation without WM_DESTROY.
  if (!SendFromCore(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyHalfMadeWindow(hwnd, false);
    return nullptr;
  }
  // WM_NCCREATE's handler may already have destroyed the window.
  if (!IsWindow(hwnd)) return nullptr;
  // Only -1 from WM_CREATE counts as failure; other values go on.
  if (SendFromCore(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyHalfMadeWindow(hwnd, true);
    return nullptr;
  }
  RECT rc;
  {
    std::lock_guard<std::mutex> g(s.mu);
    auto w = FindWindowLocked(hwnd);
    if (!w || w->destroying) return nullptr;  // destroyed from its own WM_CREATE
    w->created = true;
    rc = w->rect;
  }
  // MAKELPARAM keeps only the low 16 bits of each value.
  SendFromCore(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right - rc.left, rc.bottom - rc.top));
  SendFromCore(hwnd, WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
  if (!IsWindow(hwnd)) return nullptr;
  for (P2WWindowObserver* o : Observers()) o->OnWindowCreated(hwnd);
  if (visible) ShowWindow(hwnd, SW_SHOW);
  // The handlers run by ShowWindow may destroy the window, in which case null is returned.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hWnd) {
  CurrentQueue();
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    // Only the owning thread may destroy a window; others get ERROR_ACCESS_DENIED.
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A window already being destroyed reports success without running the sequence again.
    if (w->destroying) return TRUE;
  }
  // A vetoing CBT hook returns FALSE and leaves the window untouched.
  if (CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hWnd), 0, nullptr)) return FALSE;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(hWnd);
    if (!w) return TRUE;
    if (w->destroying) return TRUE;
    w->destroying = true;  // a DestroyWindow from a handler below is a no-op
    // Only owned windows of the same thread are destroyed with it; owned windows of other threads
    // just lose their owner in FreeWindowTree.
    for (auto& [k, o] : State().windows)
      if (!o->dead && o->owner == hWnd && o->threadId == w->threadId) owned.push_back(o->hwnd);
  }
  // Each owned window runs its whole destruction before this window gets any message.
  for (HWND o : owned) DestroyWindow(o);

  bool wasVisible = false;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(hWnd);
    // The visible bit is cleared directly, with observers told it was hidden; no show messages are
    // sent.
    if (w && (w->style & WS_VISIBLE)) {
      wasVisible = true;
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
  }
  if (wasVisible)
    for (P2WWindowObserver* o : Observers()) o->OnWindowShown(hWnd, false);
  // Capture, activation and focus are released before WM_DESTROY, so handlers see a window that no
  // longer holds them.
  ReleaseCaptureIfWithin(hWnd);
  DeactivateForDestroy(hWnd);
  ForgetFocusWithin(hWnd);  // whatever the handlers above did

  // SendDestroyMessages skips windows already marked; this one was marked above.
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(hWnd);
    if (w) w->destroying = false;
  }
  SendDestroyMessages(hWnd);
  FreeWindowTree(hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  return FindWindowLocked(hWnd) != nullptr;
}

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hWnd);
  // Only the parent chain is walked; owners do not count, and a window is not its own child.
  while (w && w->parent) {
    if (w->parent == hWndParent) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

// ---- window data -------------------------------------------------------------------

namespace {

// Reads the T at byte `index` of a window's extra bytes and, given
// `newValue`, replaces it. False when it does not fit there.
template <class T>
bool SwapExtra(std::vector<BYTE>& extra, int index, T* old, const T* newValue = nullptr) {
  // The value must fit inside the extra bytes: with 8 bytes, a LONG fits at index 4 (4+4=8) but
  // not at 5, and a LONG_PTR only at 0.
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > extra.size()) return false;
  std::copy_n(extra.data() + index, sizeof(T), reinterpret_cast<BYTE*>(old));
  if (newValue) std::copy_n(reinterpret_cast<const BYTE*>(newValue), sizeof(T), extra.data() + index);
  return true;
}

// GetWindowLongW / SetWindowLongW on the extra bytes.
LONG ExtraLong(HWND hWnd, int index, const LONG* newValue) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return 0;
  LONG old = 0;
  if (!SwapExtra(w->extra, index, &old, newValue)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return old;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->hInstance);
    case GWLP_HWNDPARENT:
      // A child reports its parent and any other window its owner.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      // Going through LONG sign-extends, so a style with bit 31 set reads back negative.
      return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
      return w->userData;
    default: {
      LONG_PTR v = 0;
      // Other indexes read a LONG_PTR from the extra bytes.
      if (SwapExtra(w->extra, nIndex, &v)) return v;
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
  }
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
  DWORD visibleChange = 0;  // 1 shown, 2 hidden
  LONG_PTR old = 0;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return 0;
    switch (nIndex) {
      case GWLP_WNDPROC:
        // The procedure may be replaced only from the owning thread and never with null.
        if (w->threadId != GetCurrentThreadId()) {
          SetLastError(ERROR_ACCESS_DENIED);
          return 0;
        }
        if (!v) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(v);
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->hInstance);
        w->hInstance = reinterpret_cast<HINSTANCE>(v);
        break;
      case GWLP_HWNDPARENT:
        // A child keeps its parent: nothing changes and the parent is returned.
        if (w->parent) return reinterpret_cast<LONG_PTR>(w->parent);
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(v);
        break;
      case GWLP_ID:
        old = w->id;
        w->id = v;
        break;
      case GWL_STYLE: {
        old = static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        DWORD ns = static_cast<DWORD>(v);
        // A flip of WS_VISIBLE is only noted here; observers are told after the lock is released,
        // and no show messages are sent.
        if ((ns ^ w->style) & WS_VISIBLE) visibleChange = (ns & WS_VISIBLE) ? 1 : 2;
        w->style = ns;
        break;
      }
      case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
        w->exStyle = static_cast<DWORD>(v);
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = v;
        break;
      default:
        // On success SwapExtra has put the old bytes in old and written v in their place.
        if (SwapExtra(w->extra, nIndex, &old, &v)) break;
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
  }
  if (visibleChange)
    for (P2WWindowObserver* o : Observers()) o->OnWindowShown(hWnd, visibleChange == 1);
  return old;
}

LONG GetWindowLongW(HWND hWnd, int nIndex) {
  // Non-negative indexes read a 4-byte LONG from the extra bytes; negative ones go through the
  // pointer-sized version and are truncated to 32 bits.
  if (nIndex >= 0) return ExtraLong(hWnd, nIndex, nullptr);
  return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  if (nIndex >= 0) return ExtraLong(hWnd, nIndex, &dwNewLong);
  // Style words are 32-bit: keep them unsigned so the high bits are not sign-extended.
  LONG_PTR v = (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(dwNewLong))
                                                              : static_cast<LONG_PTR>(dwNewLong);
  // 0x80000000 as a LONG becomes 0x0000000080000000 rather than 0xFFFFFFFF80000000 before it is
  // stored.
  return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, v));
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null procedure yields 0 without calling anything.
  if (!lpPrevWndFunc) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

// ---- text ---------------------------------------------------------------------------------

namespace {

bool OwnThreadWindow(HWND h) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(h);
  return w && w->threadId == GetCurrentThreadId();
}

std::wstring StoredText(HWND h, bool* ok) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(h);
  *ok = w != nullptr;
  return w ? w->text : std::wstring();
}

int CopyText(const std::wstring& text, LPWSTR buf, int n) {
  if (!buf || n <= 0) return 0;
  // With n = 5 and text "window", 4 characters "wind" are copied and terminated, and 4 is
  // returned; n = 1 writes only the terminator and returns 0.
  size_t c = std::min(text.size(), static_cast<size_t>(n - 1));
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(c), buf);
  buf[c] = L'\0';
  return static_cast<int>(c);
}

void StoreText(HWND h, LPCWSTR text) {
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(h);
    if (!w) return;
    // Null text is stored as an empty string.
    w->text = text ? text : L"";
  }
  for (P2WWindowObserver* o : Observers()) o->OnWindowTextChanged(h);
}

}  // namespace

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  // The buffer is emptied first, so every failure leaves an empty string behind.
  if (lpString && nMaxCount > 0) lpString[0] = L'\0';
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!lpString || nMaxCount <= 0) return 0;
  // On the owning thread WM_GETTEXT is sent, so a procedure that handles it can supply its own
  // text.
  if (OwnThreadWindow(hWnd))
    return static_cast<int>(
        SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
  // Another thread's window: its stored text, without disturbing that thread.
  bool ok;
  std::wstring t = StoredText(hWnd, &ok);
  return CopyText(t, lpString, nMaxCount);
}

int GetWindowTextLengthW(HWND hWnd) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Same split as GetWindowTextW: the message on the owning thread, the stored length otherwise.
  if (OwnThreadWindow(hWnd)) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
  bool ok;
  return static_cast<int>(StoredText(hWnd, &ok).size());
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Always through WM_SETTEXT, even for another thread's window; any nonzero result is success.
  return static_cast<BOOL>(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0);
}

// ---- the tree ---------------------------------------------------------------------------

HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return nullptr;
  // A child reports its parent and a popup its owner; an overlapped window reports null even when
  // it has an owner.
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  auto w = FindWindowOrFailLocked(hWndChild);
  if (!w) return nullptr;
  bool toMessage = hWndNewParent == HWND_MESSAGE;
  std::shared_ptr<CWindow> np;
  if (hWndNewParent && !toMessage) {
    np = FindWindowLocked(hWndNewParent);
    if (!np) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Walking up from the new parent must never reach the child: making A a child of its
    // grandchild C walks C, B, A and fails.
    for (auto a = np; a; a = a->parent ? FindWindowLocked(a->parent) : nullptr) {
      if (a->hwnd == hWndChild) {  // would make a cycle
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
  }
  // Win32 reports the desktop window as the old parent of a top-level window.
  HWND old = w->parent ? w->parent : GetDesktopWindow();
  auto* sib = SiblingListLocked(*w);
  if (sib) RemoveFromList(*sib, hWndChild);
  // A null new parent makes the window top-level at the top of its z-order band; its style is not
  // changed.
  w->parent = np ? np->hwnd : nullptr;
  w->messageOnly = toMessage;
  if (np)
    np->children.push_back(hWndChild);
  else if (toMessage)
    s.messageOnly.insert(s.messageOnly.begin(), hWndChild);
  else
    InsertTopLevelLocked(*w);
  return old;
}

HWND GetDesktopWindow() {
  // A fixed pseudo-handle: never a window of the table, only a tree root.
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hwnd);
  if (!w) return nullptr;
  switch (gaFlags) {
    case GA_PARENT:
      if (w->parent) return w->parent;
      return w->messageOnly ? nullptr : GetDesktopWindow();
    case GA_ROOT:
      while (w->parent) w = FindWindowLocked(w->parent);
      return w->hwnd;
    case GA_ROOTOWNER:
      // Climbs parents to the root, then follows that root's owner, repeating until a root has no
      // live owner.
      for (;;) {
        while (w->parent) w = FindWindowLocked(w->parent);
        auto o = w->owner ? FindWindowLocked(w->owner) : nullptr;
        if (!o) return w->hwnd;
        w = o;
      }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return nullptr;
  const std::vector<HWND>* sib = SiblingListLocked(*w);
  switch (uCmd) {
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER:
      return w->owner;
    case GW_HWNDFIRST:
      return sib && !sib->empty() ? sib->front() : nullptr;
    case GW_HWNDLAST:
      return sib && !sib->empty() ? sib->back() : nullptr;
    // Lists are top first, so the next window is the one below in z-order, and null at either end.
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      if (!sib) return nullptr;
      auto it = std::find(sib->begin(), sib->end(), hWnd);
      if (it == sib->end()) return nullptr;
      if (uCmd == GW_HWNDNEXT) return (it + 1 == sib->end()) ? nullptr : *(it + 1);
      return it == sib->begin() ? nullptr : *(it - 1);
    }
    case GW_ENABLEDPOPUP:
      // The first visible, enabled top-level window this window owns, in z-order.
      for (HWND h : State().topLevel) {
        auto o = FindWindowLocked(h);
        if (o && o->owner == hWnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return h;
      }
      return nullptr;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

namespace {

bool TextMatches(const std::wstring& have, LPCWSTR want) {
  if (!want) return true;
  // A null pattern matches any text, and the comparison ignores case.
  return ToLowerKey(have) == ToLowerKey(want);
}

}  // namespace

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  CUserState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  const std::vector<HWND>* list = nullptr;
  // A null parent or the desktop searches top-level windows, and HWND_MESSAGE searches
  // message-only windows.
  if (!hWndParent || hWndParent == GetDesktopWindow()) {
    list = &s.topLevel;
  } else if (hWndParent == HWND_MESSAGE) {
    list = &s.messageOnly;
  } else {
    auto p = FindWindowOrFailLocked(hWndParent);
    if (!p) return nullptr;
    list = &p->children;
  }
  std::wstring className;
  bool anyClass = !lpszClass;
  // A class name that cannot be resolved ends the search with null.
  if (!anyClass && !ClassNameFromParamLocked(lpszClass, &className)) return nullptr;
  auto it = list->begin();
  if (hWndChildAfter) {
    it = std::find(list->begin(), list->end(), hWndChildAfter);
    // A hWndChildAfter that is not in the list gives null; otherwise the search starts just past
    // it.
    if (it == list->end()) return nullptr;
    ++it;
  }
  for (; it != list->end(); ++it) {
    auto w = FindWindowLocked(*it);
    if (!w) continue;
    if (!anyClass && ToLowerKey(w->cls->name) != ToLowerKey(className)) continue;
    if (!TextMatches(w->text, lpszWindow)) continue;
    return w->hwnd;
  }
  // A plain miss leaves ERROR_SUCCESS, unlike the failures above.
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

namespace {

void CollectDescendantsLocked(HWND h, std::vector<HWND>* out) {
  auto w = FindWindowLocked(h);
  if (!w) return;
  // Depth first, each child followed by its subtree: A with children [B, C], where B has [D],
  // yields B, D, C.
  for (HWND c : w->children) {
    out->push_back(c);
    CollectDescendantsLocked(c, out);
  }
}

BOOL EnumList(const std::vector<HWND>& list, WNDENUMPROC fn, LPARAM lParam) {
  for (HWND h : list) {
    // Windows destroyed by an earlier callback are skipped, and a FALSE from the callback stops
    // the walk and returns FALSE.
    if (!IsWindow(h)) continue;
    if (!fn(h, lParam)) return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> g(State().mu);
    // A snapshot, so callbacks run with no lock and may create or destroy windows.
    list = State().topLevel;
  }
  return EnumList(list, lpEnumFunc, lParam);
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> g(State().mu);
    // A null parent enumerates every top-level window together with its descendants.
    if (!hWndParent) {
      for (HWND t : State().topLevel) {
        list.push_back(t);
        CollectDescendantsLocked(t, &list);
      }
    } else {
      CollectDescendantsLocked(hWndParent, &list);
    }
  }
  return EnumList(list, lpEnumFunc, lParam);
}

BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
  if (!lpfn) return FALSE;
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> g(State().mu);
    // Only top-level windows are listed, and a thread with none gets FALSE.
    for (HWND t : State().topLevel) {
      auto w = FindWindowLocked(t);
      if (w && w->threadId == dwThreadId) list.push_back(t);
    }
  }
  if (list.empty()) return FALSE;
  return EnumList(list, lpfn, lParam);
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowOrFailLocked(hWnd);
  if (!w) return 0;
  // Every window lives in this process, so the current process id is reported.
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return w->threadId;
}

BOOL P2WIsTopLevelWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hwnd);
  return w && !w->parent && !w->messageOnly;
}

// ---- default processing -------------------------------------------------------------------

namespace {

// WM_SETCURSOR of DefWindowProcW once no parent took it: the class cursor
// over the client area, the sizing arrows over the edges, the arrow elsewhere.
LRESULT DefaultSetCursor(HWND hWnd, int hit) {
  LPCWSTR id = IDC_ARROW;
  switch (hit) {
    case HTCLIENT: {
      HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hWnd, GCLP_HCURSOR));
      // With no class cursor, FALSE is returned and the cursor is left as it is.
      if (!c) return FALSE;
      SetCursor(c);
      return TRUE;
    }
    case HTLEFT:
    case HTRIGHT:
      id = IDC_SIZEWE;
      break;
    case HTTOP:
    case HTBOTTOM:
      id = IDC_SIZENS;
      break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      id = IDC_SIZENWSE;
      break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      id = IDC_SIZENESW;
      break;
    case HTERROR:
    case HTNOWHERE:
      return FALSE;
    default:
      break;
  }
  SetCursor(LoadCursorW(nullptr, id));
  return TRUE;
}

}  // namespace

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // Only a real string title is stored; an integer resource name is ignored.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) StoreText(hWnd, cs->lpszName);
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before matching.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageW(hWnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hWnd, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hWnd, SW_MAXIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hWnd, SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is the context code (Alt held), so Alt+F4 asks the root window to close.
      if (wParam == VK_F4 && (lParam & (1L << 29))) {
        HWND root = GetAncestor(hWnd, GA_ROOT);
        SendMessageW(root ? root : hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SETTEXT:
      StoreText(hWnd, reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_GETTEXT: {
      bool ok;
      std::wstring t = StoredText(hWnd, &ok);
      return CopyText(t, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH: {
      bool ok;
      return static_cast<LRESULT>(StoredText(hWnd, &ok).size());
    }
    case WM_SETICON:
    case WM_GETICON: {
      HICON old;
      {
        std::lock_guard<std::mutex> g(State().mu);
        auto w = FindWindowLocked(hWnd);
        if (!w) return 0;
        // ICON_BIG picks the big slot and any other wParam the small one; the old icon is
        // returned.
        HICON* slot = (wParam == ICON_BIG) ? &w->iconBig : &w->iconSmall;
        old = *slot;
        if (Msg == WM_SETICON) *slot = reinterpret_cast<HICON>(lParam);
      }
      // The backend is told after the lock is released.
      if (Msg == WM_SETICON) NotifyIconChanged(hWnd, wParam == ICON_BIG, reinterpret_cast<HICON>(lParam));
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_PAINT:
      DefaultPaint(hWnd);
      return 0;
    case WM_ERASEBKGND:
      return DefaultEraseBackground(hWnd, reinterpret_cast<HDC>(wParam));
    case WM_NCLBUTTONDOWN:
      // The caption moves the window and the edges size it, through the backend.
      if (wParam == HTCAPTION || (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT))
        StartMoveResizeDrag(hWnd, static_cast<int>(wParam));
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) {
        HWND root = GetAncestor(hWnd, GA_ROOT);
        LONG style = GetWindowLongW(root, GWL_STYLE);
        // A caption double-click toggles maximize only when the root has a maximize box.
        if (style & WS_MAXIMIZEBOX)
          SendMessageW(root, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      }
      return 0;
    case WM_IME_COMPOSITION:
      // A commit nobody handled is typed as characters.
      if (lParam & GCS_RESULTSTR) {
        HIMC imc = ImmGetContext(hWnd);
        LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
        if (bytes > 0) {
          // The length comes back in bytes: 6 bytes make 3 characters, each sent as WM_IME_CHAR
          // and then turned into WM_CHAR.
          std::wstring text(static_cast<size_t>(bytes) / sizeof(wchar_t), L'\0');
          ImmGetCompositionStringW(imc, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
          for (wchar_t ch : text) SendMessageW(hWnd, WM_IME_CHAR, static_cast<WPARAM>(ch), 1);
        }
        ImmReleaseContext(hWnd, imc);
      }
      return 0;
    case WM_IME_CHAR:
      SendMessageW(hWnd, WM_CHAR, wParam, lParam);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      RECT rc;
      if (!GetClientRect(hWnd, &rc)) return 0;
      if (!(wp->flags & SWP_NOMOVE)) {
        POINT pt = {0, 0};
        {
          std::lock_guard<std::mutex> g(State().mu);
          auto w = FindWindowLocked(hWnd);
          if (w) pt = {w->rect.left, w->rect.top};
        }
        // WM_MOVE carries the window rectangle's top-left, in parent client coordinates for a
        // child and screen coordinates for a top-level window.
        SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(pt.x, pt.y));
      }
      if (!(wp->flags & SWP_NOSIZE)) {
        WPARAM kind = IsIconic(hWnd) ? SIZE_MINIMIZED : (IsZoomed(hWnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
        // The client rectangle starts at 0,0, so right and bottom are the client width and height.
        SendMessageW(hWnd, WM_SIZE, kind, MAKELPARAM(rc.right, rc.bottom));
      }
      return 0;
    }
    case WM_ACTIVATE:
      // Activation gives the window focus unless it is minimized.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hWnd)) SetFocus(hWnd);
      return 0;
    case WM_MOUSEACTIVATE:
    case WM_SETCURSOR: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> g(State().mu);
        auto w = FindWindowLocked(hWnd);
        if (w && (w->style & WS_CHILD)) parent = w->parent;
      }
      if (parent) {
        // A child lets its parent answer first, and any nonzero reply is used.
        LRESULT r = SendMessageW(parent, Msg, wParam, lParam);
        if (r) return r;
      }
      if (Msg == WM_MOUSEACTIVATE) return MA_ACTIVATE;
      // The hit-test code is read as a signed short so that HTERROR (-2) stays negative.
      return DefaultSetCursor(hWnd, static_cast<short>(LOWORD(lParam)));
    }
    case WM_NCACTIVATE:
      return TRUE;
    case WM_NCHITTEST: {
      // No non-client area: inside the window is its client area.
      RECT rc;
      if (!GetWindowRect(hWnd, &rc)) return HTNOWHERE;
      // The coordinates are signed shorts so that points left of or above the origin stay
      // negative.
      POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      return PtInRect(&rc, pt) ? HTCLIENT : HTNOWHERE;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return 0;
  }
}
