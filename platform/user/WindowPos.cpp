// Geometry, z-order, visibility and enabled state of windows.
#include <algorithm>

#include "UserState.h"

namespace p2wuser {

namespace {

// Screen position of the window's top-left corner. Caller holds State().mu.
POINT ScreenOriginLocked(const CWindow& w) {
  // Each window's rect is relative to its parent, so every ancestor the loop can resolve adds its
  // own left/top. For example, rect.left 10 under a parent at 100, which sits under a top-level
  // window at 50, gives x 160. The walk ends at the first parent handle that no longer resolves.
  POINT pt = {w.rect.left, w.rect.top};
  for (auto p = w.parent ? FindWindowLocked(w.parent) : nullptr; p;
       p = p->parent ? FindWindowLocked(p->parent) : nullptr) {
    pt.x += p->rect.left;
    pt.y += p->rect.top;
  }
  return pt;
}

RECT ScreenRectLocked(const CWindow& w) {
  POINT o = ScreenOriginLocked(w);
  // Only the corner moves into screen coordinates; width and height are copied from the window's
  // own rect.
  return {o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
}

bool ContainsPt(const RECT& r, POINT pt) {
  // The test is half-open: the right and bottom edges lie outside. A rect {0, 0, 10, 10} contains
  // x 9 but not x 10.
  return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
}

// Inside the window's rectangle and, when it has one, its window region.
bool HitsWindowLocked(const CWindow& w, POINT screenPt) {
  RECT r = ScreenRectLocked(w);
  if (!ContainsPt(r, screenPt)) return false;
  // The region is tested in window-relative coordinates, so the screen point is shifted by the
  // rectangle's top-left first.
  return !w.windowRgn || PtInRegion(w.windowRgn, screenPt.x - r.left, screenPt.y - r.top);
}

void ApplyZOrderLocked(CWindow& w, HWND after) {
  // A window without a sibling list keeps its order and topmost bit untouched.
  auto* sib = SiblingListLocked(w);
  if (!sib) return;
  // Only top-level, non-message-only windows gain or lose WS_EX_TOPMOST. For child windows,
  // HWND_TOPMOST and HWND_NOTOPMOST just behave like HWND_TOP.
  bool topLevel = !w.parent && !w.messageOnly;
  if (after == HWND_TOPMOST && topLevel) w.exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST && topLevel) w.exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  // This check runs before the window is removed from the list. A concrete insert-after handle
  // must be another member of the same list; the window itself or a foreign handle makes the call
  // a no-op.
  if (after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST && after != HWND_NOTOPMOST &&
      (after == w.hwnd || std::find(sib->begin(), sib->end(), after) == sib->end()))
    return;  // not a sibling: leave the order alone
  // The window is taken out first so that the positions computed below count only the other
  // siblings.
  sib->erase(std::remove(sib->begin(), sib->end(), w.hwnd), sib->end());
  auto isTopmost = [](HWND h) {
    auto o = FindWindowLocked(h);
    return o && (o->exStyle & WS_EX_TOPMOST);
  };
  size_t pos = 0;
  // Index 0 is the front of the list, since HWND_TOP inserts there and HWND_BOTTOM appends.
  if (after == HWND_BOTTOM) {
    pos = sib->size();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    // A non-topmost top-level window goes just below the leading run of topmost windows. With [T1,
    // T2, A], where T1 and T2 are topmost, pos becomes 2. Topmost windows and children go to index
    // 0. HWND_NOTOPMOST has already cleared the bit, so it also lands below that run.
    if (topLevel && !(w.exStyle & WS_EX_TOPMOST))
      while (pos < sib->size() && isTopmost((*sib)[pos])) ++pos;
  } else {
    // The position is just after `after`, whose presence was confirmed before the erase.
    pos = static_cast<size_t>(std::find(sib->begin(), sib->end(), after) - sib->begin()) + 1;
  }
  sib->insert(sib->begin() + static_cast<std::ptrdiff_t>(pos), w.hwnd);
}

HWND ChildFromPointLocked(const CWindow& w, POINT screenPt) {
  // Visible children are searched in list order and the first hit wins. A hit on a disabled child
  // ends the search at the parent, and when no child is hit the parent itself is the answer.
  for (HWND c : w.children) {
    auto cw = FindWindowLocked(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    if (!HitsWindowLocked(*cw, screenPt)) continue;
    if (cw->style & WS_DISABLED) return w.hwnd;
    return ChildFromPointLocked(*cw, screenPt);
  }
  return w.hwnd;
}

// The window of a call that fills `out`: null, with the last error set, when
// either is missing. Caller holds State().mu.
std::shared_ptr<CWindow> WindowForOutputLocked(HWND hWnd, const void* out) {
  auto w = FindWindowLocked(hWnd);
  if (!w || !out) {
    // The error code tells the two failures apart: an unknown window versus a null output pointer.
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// Moves a point by the window's screen origin times `sign` (+1 client to
// screen, -1 screen to client).
BOOL OffsetByOrigin(HWND hWnd, LPPOINT lpPoint, LONG sign) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = WindowForOutputLocked(hWnd, lpPoint);
  if (!w) return FALSE;
  POINT o = ScreenOriginLocked(*w);
  // For example, with origin (160, 40), client point (5, 5) becomes screen point (165, 45); a sign
  // of -1 reverses this.
  lpPoint->x += sign * o.x;
  lpPoint->y += sign * o.y;
  return TRUE;
}

// Screen origin of a window for MapWindowPoints: (0, 0) for null or the
// desktop. False, with the last error set, for an unknown window.
bool MapOriginLocked(HWND h, POINT& origin) {
  // The origin is reset before any return, so a failed lookup leaves it at (0, 0).
  origin = {0, 0};
  if (!h || h == GetDesktopWindow()) return true;
  auto w = FindWindowOrFailLocked(h);
  if (!w) return false;
  origin = ScreenOriginLocked(*w);
  return true;
}

bool IsActivatingShow(int cmd) {
  // SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE and SW_MINIMIZE fall to the default and never
  // activate.
  switch (cmd) {
    case SW_SHOWNORMAL:
    case SW_SHOW:
    case SW_SHOWMAXIMIZED:
    case SW_SHOWMINIMIZED:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Activates the next visible top-level window of the thread after `gone`.
void ActivateNextAfter(HWND gone) {
  HWND next = nullptr;
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(State().mu);
    // State().topLevel is scanned in order, taking the first visible, enabled, non-minimised,
    // activatable window of the calling thread. If none qualifies, next stays null and activation
    // is cleared.
    for (HWND h : State().topLevel) {
      auto w = FindWindowLocked(h);
      if (!w || h == gone || w->threadId != tid) continue;
      if ((w->style & WS_VISIBLE) && !(w->style & (WS_DISABLED | WS_MINIMIZE)) && !(w->exStyle & WS_EX_NOACTIVATE)) {
        next = h;
        break;
      }
    }
  }
  // This call runs after the lock is released, like every SendMessageW in this file. Code it
  // triggers may call back into these functions, which lock the non-recursive State().mu.
  SetActiveWindow(next);
}

}  // namespace p2wuser

using namespace p2wuser;

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = WindowForOutputLocked(hWnd, lpRect);
  if (!w) return FALSE;
  *lpRect = ScreenRectLocked(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = WindowForOutputLocked(hWnd, lpRect);
  if (!w) return FALSE;
  *lpRect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) { return OffsetByOrigin(hWnd, lpPoint, 1); }

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) { return OffsetByOrigin(hWnd, lpPoint, -1); }

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  std::lock_guard<std::mutex> g(State().mu);
  POINT from, to;
  // If either window is unknown the result is 0, with the last error set by MapOriginLocked.
  if (!MapOriginLocked(hWndFrom, from) || !MapOriginLocked(hWndTo, to)) return 0;
  // For example, a from-origin of (100, 50) and a to-origin of (30, 20) give dx 70 and dy 30.
  LONG dx = from.x - to.x, dy = from.y - to.y;
  // A null lpPoints still yields the offsets as the return value.
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  // The error is cleared so a caller can tell a genuine zero offset from a failure, which also
  // returns 0.
  SetLastError(ERROR_SUCCESS);
  // dx goes in the low word and dy in the high word, each cut to 16 bits.
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND WindowFromPoint(POINT pt) {
  std::lock_guard<std::mutex> g(State().mu);
  // The first hit in list order wins. Disabled top-level windows are skipped entirely, unlike
  // disabled children, which stop the search at their parent.
  for (HWND h : State().topLevel) {
    auto w = FindWindowLocked(h);
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) continue;
    if (!HitsWindowLocked(*w, pt)) continue;
    return ChildFromPointLocked(*w, pt);
  }
  return nullptr;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  WINDOWPOS wp = {};
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    wp.hwnd = hWnd;
    wp.hwndInsertAfter = hWndInsertAfter;
    // Under SWP_NOMOVE or SWP_NOSIZE the current values are filled in, so the WM_WINDOWPOSCHANGING
    // handler sees complete geometry.
    wp.x = (uFlags & SWP_NOMOVE) ? w->rect.left : X;
    wp.y = (uFlags & SWP_NOMOVE) ? w->rect.top : Y;
    wp.cx = (uFlags & SWP_NOSIZE) ? w->rect.right - w->rect.left : cx;
    wp.cy = (uFlags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : cy;
    wp.flags = uFlags;
  }
  // The handler may rewrite wp; the second phase reads position, size, flags and insert-after only
  // from wp.
  if (!(uFlags & SWP_NOSENDCHANGING)) SendMessageW(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));

  bool moved = false, sized = false, shown = false, hidden = false, topLevel = false, ownThread = false;
  RECT screen = {};
  {
    std::lock_guard<std::mutex> g(State().mu);
    // The window is looked up again because it may have been destroyed while the message ran.
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    // This phase follows the handler-edited flags, but the activation, redraw and changing-message
    // choices below use the caller's uFlags.
    UINT f = wp.flags;
    RECT nr = w->rect;
    if (!(f & SWP_NOMOVE)) {
      // A move keeps the current size, which SWP_NOSIZE then leaves as is.
      nr.right = wp.x + (nr.right - nr.left);
      nr.bottom = wp.y + (nr.bottom - nr.top);
      nr.left = wp.x;
      nr.top = wp.y;
    }
    if (!(f & SWP_NOSIZE)) {
      // Negative sizes are clamped to zero width or height.
      nr.right = nr.left + std::max(wp.cx, 0);
      nr.bottom = nr.top + std::max(wp.cy, 0);
    }
    moved = nr.left != w->rect.left || nr.top != w->rect.top;
    sized = (nr.right - nr.left) != (w->rect.right - w->rect.left) ||
            (nr.bottom - nr.top) != (w->rect.bottom - w->rect.top);
    w->rect = nr;
    // restoreRect tracks only the normal state, so a move while maximised or minimised does not
    // overwrite it.
    if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->restoreRect = nr;
    if (!(f & SWP_NOZORDER)) ApplyZOrderLocked(*w, wp.hwndInsertAfter);
    if ((f & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((f & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      hidden = true;
    }
    // These flags make WM_WINDOWPOSCHANGED report only what actually changed.
    if (!moved) wp.flags |= SWP_NOMOVE;
    if (!sized) wp.flags |= SWP_NOSIZE;
    topLevel = !w->parent && !w->messageOnly;
    ownThread = w->threadId == GetCurrentThreadId();
    screen = ScreenRectLocked(*w);
  }
  // A window that appears does so at its new place: the display hears of the
  // move before the show. Shown first at the old place, a native window
  // could cover the pointer for a moment, and the window under the pointer
  // would hear that the pointer left it.
  const bool movedFirst = shown && (moved || sized);
  if (movedFirst)
    for (P2WWindowObserver* o : Observers()) o->OnWindowMoved(hWnd, screen);
  if (shown || hidden)
    for (P2WWindowObserver* o : Observers()) o->OnWindowShown(hWnd, shown);
  if (topLevel && ownThread && !(uFlags & SWP_NOACTIVATE) && !hidden && IsWindowVisible(hWnd)) SetActiveWindow(hWnd);
  // When the active window is hidden, activation passes to another window of the thread.
  if (hidden && topLevel && ownThread && GetActiveWindow() == hWnd) ActivateNextAfter(hWnd);
  SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  if ((moved || sized) && !movedFirst)
    for (P2WWindowObserver* o : Observers()) o->OnWindowMoved(hWnd, screen);
  // Only a size change triggers invalidation; a pure move does not.
  if (sized && !(uFlags & SWP_NOREDRAW)) InvalidateAfterResize(hWnd);
  if (topLevel) SyncNativeState(hWnd);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  // MoveWindow never changes z-order or activation. bRepaint FALSE maps to SWP_NOREDRAW.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW));
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, flags);
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  bool wasVisible, topLevel, ownThread, noActivate;
  DWORD style;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent && !w->messageOnly;
    ownThread = w->threadId == GetCurrentThreadId();
    noActivate = (w->exStyle & WS_EX_NOACTIVATE) != 0;
    style = w->style;
  }
  if (nCmdShow == SW_HIDE) {
    // The return value is the previous visibility, so hiding an already hidden window returns
    // FALSE and sends nothing.
    if (!wasVisible) return FALSE;
    SendMessageW(hWnd, WM_SHOWWINDOW, FALSE, 0);
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
  }

  // Minimised / maximised / restored state.
  DWORD want = style & (WS_MINIMIZE | WS_MAXIMIZE);
  // Commands not listed keep the current state, so SW_SHOW on a maximised window leaves it
  // maximised.
  switch (nCmdShow) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      want = WS_MINIMIZE;
      break;
    case SW_SHOWMAXIMIZED:
      want = WS_MAXIMIZE;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      want = 0;
      break;
    default:
      break;
  }
  bool stateChange = want != (style & (WS_MINIMIZE | WS_MAXIMIZE));
  RECT target = {};
  RECT before = {};
  if (stateChange) {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowLocked(hWnd);
    if (!w) return FALSE;
    before = w->rect;
    // The normal rectangle is saved only while leaving the normal state, so going from minimised
    // to maximised keeps the older one.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->restoreRect = w->rect;
    w->style = (w->style & ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE)) | want;
    // Maximising keeps the rectangle: the display backend (or the window's
    // WM_WINDOWPOSCHANGING handler) decides the maximised size.
    target = (want == 0) ? w->restoreRect : w->rect;
  }

  if (!wasVisible) SendMessageW(hWnd, WM_SHOWWINDOW, TRUE, 0);
  bool activate = topLevel && ownThread && !noActivate && IsActivatingShow(nCmdShow);
  // SWP_NOACTIVATE is set because activation is handled explicitly afterwards, from the snapshot
  // taken under the lock.
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;
  if (stateChange) {
    SetWindowPos(hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top, flags);
    // WM_WINDOWPOSCHANGED reported a size change itself; otherwise the new
    // state still needs its WM_SIZE.
    bool sameSize = (before.right - before.left) == (target.right - target.left) &&
                    (before.bottom - before.top) == (target.bottom - target.top);
    RECT rc;
    // Maximising keeps the rect, so sameSize holds there and WM_SIZE is sent with SIZE_MAXIMIZED
    // and the client size.
    if (sameSize && GetClientRect(hWnd, &rc)) {
      WPARAM kind = want == WS_MINIMIZE ? SIZE_MINIMIZED : (want == WS_MAXIMIZE ? SIZE_MAXIMIZED : SIZE_RESTORED);
      SendMessageW(hWnd, WM_SIZE, kind, MAKELPARAM(rc.right, rc.bottom));
    }
  } else if (!wasVisible) {
    // An already visible window with no state change gets no SetWindowPos call at all.
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE);
  }
  // Minimising never activates the window. Minimising the active window hands activation on
  // instead.
  if (activate && want != WS_MINIMIZE) {
    SetActiveWindow(hWnd);
  } else if (topLevel && ownThread && want == WS_MINIMIZE && GetActiveWindow() == hWnd) {
    ActivateNextAfter(hWnd);
  }
  if (topLevel) SyncNativeState(hWnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  // A window counts as visible only if it and every ancestor that resolves carry WS_VISIBLE.
  for (auto w = FindWindowLocked(hWnd); w; w = w->parent ? FindWindowLocked(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  // An unknown handle skips the loop and gets FALSE here.
  return FindWindowLocked(hWnd) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hWnd);
  // && binds tighter than ?:, so this reads as (w && maximised) ? TRUE : FALSE.
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hWnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled, ownThread;
  {
    std::lock_guard<std::mutex> g(State().mu);
    auto w = FindWindowOrFailLocked(hWnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    ownThread = w->threadId == GetCurrentThreadId();
    // When nothing changes, the previous state is returned without WM_ENABLE. For example,
    // enabling an enabled window returns FALSE.
    if (wasDisabled == !bEnable) return wasDisabled;
    if (bEnable)
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      w->style |= WS_DISABLED;
  }
  if (!bEnable && ownThread) {
    HWND f = GetFocus();
    // Disabling clears the focus if it sits in the window or any of its descendants.
    if (f && (f == hWnd || IsChild(hWnd, f))) SetFocus(nullptr);
  }
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  // The result is nonzero exactly when the window was disabled before the call.
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}
