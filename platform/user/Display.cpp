// The display backend side of the window manager: top-level windows of the UI
// thread are mirrored as native windows, and what the backend reports (raw
// input, exposes, configure, close, focus, lost grabs) is cooked here, once
// for every backend, into the messages Win32 delivers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "UserState.h"
#include "win/internal/backend.h"
#include "win/imm.h"
#include "win/shellapi.h"
#include "win/internal/check.h"

namespace p2wuser {

namespace {

// Last topmost flag and show command known for a native window; SyncState forwards only
// differences from these.
struct CNativeState {
  bool topmost = false;
  int state = SW_RESTORE;
};

// Touched on the UI thread only.
std::unordered_map<HWND, CNativeState>& Natives() {
  // Never deleted, so the map stays usable during static destruction.
  static auto* m = new std::unordered_map<HWND, CNativeState>;
  return *m;
}

// Timer id set on the tracked window while a hover is pending.
constexpr UINT_PTR kHoverTimerId = 0x4F7E;

// A counter rather than a flag, so nested guards work; move, capture, activation and state changes
// made under it are not echoed back to the backend.
thread_local int t_fromBackend = 0;  // >0 while applying a change the backend reported
struct FromBackend {
  FromBackend() { ++t_fromBackend; }
  ~FromBackend() { --t_fromBackend; }
};

// False while no UI thread exists, which shows as a thread id of 0.
bool OnUiThread() { return P2WUiThreadId() != 0 && GetCurrentThreadId() == P2WUiThreadId(); }

// Only top-level windows that OnWindowCreated recorded on the UI thread count as native.
bool IsNative(HWND hwnd) { return OnUiThread() && Natives().count(hwnd) != 0; }

// ---- input state of the UI thread ----
struct CClickMemory {
  HWND hwnd = nullptr;
  UINT msg = 0;  // the button-down message of the last click
  DWORD time = 0;
  POINT pt = {0, 0};
  // Set when the recorded press was itself a double click, so a third quick press is a plain press
  // again: down, double click, down.
  bool wasDouble = false;
};

struct CInputState {
  // MK_ bits from ButtonBit, updated on every backend press and release.
  DWORD buttons = 0;  // MK_LBUTTON ... held
  DWORD modifiers = 0;
  CClickMemory last;
  HWND trackLeave = nullptr;  // TrackMouseEvent(TME_LEAVE) window
  bool trackNonClient = false;
  HWND hoverWindow = nullptr;  // TME_HOVER window, its time and the rest point
  DWORD hoverTime = 0;
  ULONGLONG hoverSince = 0;
  POINT hoverPt = {0, 0};
  // Last window found under the pointer; hover checks and cursor shape changes rely on it.
  HWND lastUnder = nullptr;
};
CInputState& Input() {
  static auto* s = new CInputState;
  return *s;
}

// Backend buttons are 1 left, 2 right, 3 middle, 4 and 5 the X buttons; any other number gives 0
// and changes no state.
DWORD ButtonBit(int button) {
  switch (button) {
    case 1:
      return MK_LBUTTON;
    case 2:
      return MK_RBUTTON;
    case 3:
      return MK_MBUTTON;
    case 4:
      return MK_XBUTTON1;
    case 5:
      return MK_XBUTTON2;
    default:
      return 0;
  }
}

int ButtonVk(int button) {
  static const int vks[] = {0, VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
  // Same numbering as ButtonBit; slot 0 is unused.
  return (button >= 1 && button <= 5) ? vks[button] : 0;
}

// Client message of a button, indexed [button][0 down, 1 up, 2 double].
UINT ClientButtonMsg(int button, int kind) {
  static const UINT msgs[4][3] = {{0, 0, 0},
                                  {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                  {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                  {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
  // Buttons 1 to 3 use the table; every other number, including 0, falls through to the X-button
  // messages.
  if (button >= 1 && button <= 3) return msgs[button][kind];
  static const UINT x[3] = {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK};
  return x[kind];
}

// Non-client button messages keep the order and spacing of the client ones, so one offset maps
// each, e.g. WM_LBUTTONDBLCLK to WM_NCLBUTTONDBLCLK.
UINT NonClientFromClient(UINT msg) { return msg - (WM_LBUTTONDOWN - WM_NCLBUTTONDOWN); }

// Held buttons plus Shift and Control; Alt has no MK_ bit.
DWORD MkState(const CInputState& in) {
  DWORD mk = in.buttons;
  if (in.modifiers & P2W_MOD_SHIFT) mk |= MK_SHIFT;
  if (in.modifiers & P2W_MOD_CONTROL) mk |= MK_CONTROL;
  return mk;
}

// Keeps GetKeyState of a modifier in step with what the backend reports.
void SyncModifier(int vk, bool down) {
  // Writes only when bit 0x8000 of the stored state disagrees with the backend.
  if (((GetKeyState(vk) & 0x8000) != 0) != down) P2WSetKeyState(vk, down);
}

void SyncModifiers(DWORD modifiers) {
  SyncModifier(VK_SHIFT, (modifiers & P2W_MOD_SHIFT) != 0);
  SyncModifier(VK_CONTROL, (modifiers & P2W_MOD_CONTROL) != 0);
  SyncModifier(VK_MENU, (modifiers & P2W_MOD_ALT) != 0);
}

// Each coordinate keeps its low 16 bits; a negative screen coordinate stays recoverable when the
// word is read back as a signed short.
LPARAM PointParam(POINT pt) { return MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)); }

void PostLeave(HWND hwnd, bool nonClient) {
  // A window destroyed since tracking began gets nothing.
  if (hwnd && IsWindow(hwnd)) {
    POINT pt = CursorPosition();
    P2WPostInputMessage(hwnd, nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0, pt);
  }
}

// Ends leave tracking when the pointer is no longer over the tracked window's
// (client or non-client) area.
void CheckLeave(CInputState& in, HWND under, int hit) {
  if (!in.trackLeave) return;
  // Client tracking stays inside only on HTCLIENT; non-client tracking only on any other hit.
  // Tracking the client area and moving onto the caption posts WM_MOUSELEAVE.
  bool inside = under == in.trackLeave && ((hit == HTCLIENT) != in.trackNonClient);
  if (!inside) {
    HWND h = in.trackLeave;
    bool nc = in.trackNonClient;
    // Cleared before posting: one leave per TrackMouseEvent call.
    in.trackLeave = nullptr;
    PostLeave(h, nc);
  }
}

HWND UiCapture() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  return q->capture;
}

HWND UiFocus() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  // Keyboard input goes to the focus window, or to the active window when nothing has focus.
  return q->focus ? q->focus : q->active;
}

HWND RootOf(HWND hwnd) { return GetAncestor(hwnd, GA_ROOT); }

// The window's own text, read without sending WM_GETTEXT.
std::wstring StoredTitle(HWND hwnd) {
  // Read from stored window data under State().mu; sending WM_GETTEXT would run the window
  // procedure.
  std::lock_guard<std::mutex> g(State().mu);
  auto w = FindWindowLocked(hwnd);
  return w ? w->text : std::wstring();
}

void SendSetCursor(HWND hwnd, int hit, UINT mouseMsg) {
  if (!IsWindow(hwnd)) return;
  // The hit code travels as a signed short so negative codes survive; the mouse message fills the
  // high word.
  SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
               MAKELPARAM(static_cast<WORD>(static_cast<short>(hit)), static_cast<WORD>(mouseMsg)));
}

void CheckHover(CInputState& in, HWND under, POINT pt, ULONGLONG now) {
  if (!in.hoverWindow) return;
  if (under != in.hoverWindow) return;
  int dx = std::abs(pt.x - in.hoverPt.x), dy = std::abs(pt.y - in.hoverPt.y);
  // A move of more than 2 pixels on either axis restarts the rest period at the new point: from
  // (100,100), (103,100) restarts it and (102,101) does not.
  if (dx > 2 || dy > 2) {
    in.hoverPt = pt;
    in.hoverSince = now;
  }
}

// One object serves both directions: as observer it mirrors window changes to the backend, and as
// delegate it turns backend events into window messages.
class CDisplayCore : public P2WWindowObserver, public P2WBackendDelegate {
 public:
  // P2WWindowObserver:
  void OnWindowCreated(HWND hwnd) override {
    // Child windows are drawn inside their root and never get a native window.
    if (!P2WIsTopLevelWindow(hwnd)) return;
    P2WDisplayBackend* b = P2WGetDisplayBackend();
    if (!OnUiThread()) return;  // only the UI thread's windows reach the display
    P2WNativeWindowInfo info;
    WCHAR cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    GetWindowRect(hwnd, &info.rcWindow);
    info.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    info.exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    info.owner = GetWindow(hwnd, GW_OWNER);
    info.popup = (info.style & WS_POPUP) != 0;
    // Tooltip windows never take activation; the class name is compared after ToLowerKey.
    info.noActivate = (info.exStyle & WS_EX_NOACTIVATE) != 0 || ToLowerKey(cls) == L"tooltips_class32";
    info.layered = (info.exStyle & WS_EX_LAYERED) != 0;
    info.topmost = (info.exStyle & WS_EX_TOPMOST) != 0;
    CNativeState st;
    st.topmost = info.topmost;
    // Recorded before the backend call, so IsNative already holds for this window during
    // CreateNativeWindow.
    Natives()[hwnd] = st;
    b->CreateNativeWindow(hwnd, info);
    std::wstring title = StoredTitle(hwnd);
    if (!title.empty()) b->SetNativeTitle(hwnd, title);
    if (info.exStyle & WS_EX_ACCEPTFILES) b->SetNativeAcceptFiles(hwnd, true);
  }
  void OnWindowShown(HWND hwnd, bool bShown) override {
    // A window that appears is painted; one that goes uncovers its parent.
    if (bShown) {
      InvalidateRect(hwnd, nullptr, TRUE);
    } else if (HWND parent = GetAncestor(hwnd, GA_PARENT); parent && IsChild(parent, hwnd)) {
      InvalidateRect(parent, nullptr, TRUE);
    }
    // The repaint above applies to every window; only native ones are shown or hidden by the
    // backend.
    if (!IsNative(hwnd)) return;
    P2WGetDisplayBackend()->ShowNativeWindow(hwnd, bShown, false);
  }
  void OnWindowMoved(HWND hwnd, const RECT& rcWindow) override {
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
      // The parent repaints, and with it the child at its new place.
      if (HWND parent = GetAncestor(hwnd, GA_PARENT)) InvalidateRect(parent, nullptr, TRUE);
      return;
    }
    // Moves that OnConfigure applies from the backend run under FromBackend and are not sent back.
    if (!IsNative(hwnd) || t_fromBackend) return;
    P2WGetDisplayBackend()->MoveNativeWindow(hwnd, rcWindow);
  }
  void OnWindowTextChanged(HWND hwnd) override {
    if (!IsNative(hwnd)) return;
    P2WGetDisplayBackend()->SetNativeTitle(hwnd, StoredTitle(hwnd));
  }
  void OnCaptureChanged(HWND hwndNew) override {
    if (!OnUiThread() || t_fromBackend) return;
    // The grab goes to the root of the capturing window; releasing capture releases the grab.
    if (P2WDisplayBackend* b = P2WPeekDisplayBackend()) b->SetPointerGrab(hwndNew ? RootOf(hwndNew) : nullptr);
  }
  void OnWindowDestroyed(HWND hwnd) override {
    // Drops every reference the input state holds to the window, so no later leave, hover or
    // double click targets a dead handle.
    CInputState& in = Input();
    if (OnUiThread()) {
      if (in.trackLeave == hwnd) in.trackLeave = nullptr;
      if (in.hoverWindow == hwnd) in.hoverWindow = nullptr;
      if (in.last.hwnd == hwnd) in.last = CClickMemory();
      if (in.lastUnder == hwnd) in.lastUnder = nullptr;
    }
    if (!IsNative(hwnd)) return;
    Natives().erase(hwnd);
    P2WGetDisplayBackend()->DestroyNativeWindow(hwnd);
  }

  // P2WBackendDelegate:
  void OnRawMouse(const P2WRawMouseEvent& ev) override {
    P2W_DCHECK(OnUiThread());
    CInputState& in = Input();
    in.modifiers = ev.modifiers;
    // Cursor position and key state are updated before any message is posted, so GetCursorPos and
    // GetKeyState agree with the message being handled.
    SetCursorPosition(ev.ptScreen);
    SyncModifiers(ev.modifiers);
    if (ev.kind == P2WRawMouseEvent::kDown) in.buttons |= ButtonBit(ev.button);
    if (ev.kind == P2WRawMouseEvent::kUp) in.buttons &= ~ButtonBit(ev.button);
    if (ev.kind == P2WRawMouseEvent::kDown || ev.kind == P2WRawMouseEvent::kUp)
      P2WSetKeyState(ButtonVk(ev.button), ev.kind == P2WRawMouseEvent::kDown);

    if (ev.kind == P2WRawMouseEvent::kLeave) {
      // While a window has capture, leaving the native windows does not end its leave tracking.
      if (!UiCapture()) {
        CheckLeave(in, nullptr, HTNOWHERE);
        in.lastUnder = nullptr;
      }
      return;
    }
    if (ev.kind == P2WRawMouseEvent::kWheel || ev.kind == P2WRawMouseEvent::kHWheel) {
      // Wheel messages go to the keyboard target, or to the window under the pointer when there is
      // none; lParam stays in screen coordinates and the signed delta fills the high word of
      // wParam.
      HWND target = UiFocus();
      if (!target) target = WindowFromPoint(ev.ptScreen);
      if (!target) return;
      WPARAM wp = MAKEWPARAM(static_cast<WORD>(MkState(in)), static_cast<WORD>(static_cast<short>(ev.wheelDelta)));
      P2WPostInputMessage(target, ev.kind == P2WRawMouseEvent::kWheel ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL, wp,
                          PointParam(ev.ptScreen), ev.ptScreen);
      return;
    }

    HWND capture = UiCapture();
    // The capturing window gets every mouse event as client input, with no hit test.
    HWND target = capture ? capture : WindowFromPoint(ev.ptScreen);
    if (!target) {
      // Over a disabled window or nothing of ours.
      CheckLeave(in, nullptr, HTNOWHERE);
      in.lastUnder = nullptr;
      return;
    }
    int hit = HTCLIENT;
    if (!capture) {
      hit = static_cast<int>(SendMessageW(target, WM_NCHITTEST, 0, PointParam(ev.ptScreen)));
      // The window procedure may destroy the target while handling a sent message, so the handle
      // is checked after each send.
      if (!IsWindow(target)) return;
    }
    in.lastUnder = target;
    const bool client = hit == HTCLIENT;
    POINT ptClient = ev.ptScreen;
    ScreenToClient(target, &ptClient);

    if (ev.kind == P2WRawMouseEvent::kMove) {
      CheckLeave(in, target, hit);
      CheckHover(in, target, ev.ptScreen, GetTickCount64());
      if (!capture) SendSetCursor(target, hit, WM_MOUSEMOVE);
      if (!IsWindow(target)) return;
      if (client)
        P2WPostInputMessage(target, WM_MOUSEMOVE, MkState(in), PointParam(ptClient), ev.ptScreen);
      else
        P2WPostInputMessage(target, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), PointParam(ev.ptScreen), ev.ptScreen);
      return;
    }

    const bool down = ev.kind == P2WRawMouseEvent::kDown;
    UINT msg = ClientButtonMsg(ev.button, down ? 0 : 1);
    if (down) {
      CheckLeave(in, target, hit);
      if (in.hoverWindow) in.hoverWindow = nullptr;  // a click ends hover tracking
      HWND root = RootOf(target);
      // A press inside a root that is not active first sends WM_MOUSEACTIVATE: the ACTIVATE
      // results activate the root, and the EAT results drop the press before the cursor is set or
      // the click remembered.
      if (!capture && root && root != GetActiveWindow()) {
        LRESULT ma = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                  MAKELPARAM(static_cast<WORD>(static_cast<short>(hit)), static_cast<WORD>(msg)));
        if (!IsWindow(target)) return;
        if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) SetActiveWindow(root);
        if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT) return;
        if (!IsWindow(target)) return;
      }
      if (!capture) SendSetCursor(target, hit, msg);
      if (!IsWindow(target)) return;
      // A second press of the same button on the same window, soon and close
      // enough, is a double click when the class asks for them.
      bool dbl = false;
      // A zero backend timestamp falls back to the tick count.
      DWORD now = ev.time ? ev.time : GetTickCount();
      // Unsigned subtraction keeps the interval right across tick wraparound; the distance
      // allowance is half the double-click metric on each side, so a metric of 4 allows 2 pixels.
      if (in.last.hwnd == target && in.last.msg == msg && !in.last.wasDouble &&
          now - in.last.time <= GetDoubleClickTime() &&
          std::abs(ev.ptScreen.x - in.last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
          std::abs(ev.ptScreen.y - in.last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 &&
          (GetClassLongW(target, GCL_STYLE) & CS_DBLCLKS))
        dbl = true;
      // Stored with the press message even when it became a double click, so the next press
      // compares against the same button.
      in.last = {target, msg, now, ev.ptScreen, dbl};
      if (dbl) msg = ClientButtonMsg(ev.button, 2);
    }
    WPARAM wp = MkState(in);
    // For X-button messages the high word of wParam names the button: 1 for button 4, 2 for button
    // 5.
    if (msg >= WM_XBUTTONDOWN && msg <= WM_XBUTTONDBLCLK)
      wp = MAKEWPARAM(static_cast<WORD>(wp), static_cast<WORD>(ev.button == 4 ? 1 : 2));
    if (client) {
      P2WPostInputMessage(target, msg, wp, PointParam(ptClient), ev.ptScreen);
    } else {
      WPARAM ncw = static_cast<WPARAM>(hit);
      // X-button messages come last among client button messages, so this test catches only them;
      // the non-client form keeps the X-button number beside the hit code.
      if (msg >= WM_XBUTTONDOWN) ncw = MAKEWPARAM(static_cast<WORD>(hit), HIWORD(wp));
      P2WPostInputMessage(target, NonClientFromClient(msg), ncw, PointParam(ev.ptScreen), ev.ptScreen);
    }
  }

  void OnRawKey(const P2WRawKeyEvent& ev) override {
    P2W_DCHECK(OnUiThread());
    Input().modifiers = ev.modifiers;
    // A modifier's own key message updates its state when retrieved.
    if (ev.vk != VK_SHIFT && ev.vk != VK_CONTROL && ev.vk != VK_MENU) SyncModifiers(ev.modifiers);
    HWND target = UiFocus();
    if (!target) return;
    const bool alt = (ev.modifiers & P2W_MOD_ALT) != 0;
    const bool ctrl = (ev.modifiers & P2W_MOD_CONTROL) != 0;
    // Alt without Control, F10, or the Alt key itself make system key messages; Alt together with
    // Control stays an ordinary key.
    const bool sys = (alt && !ctrl) || ev.vk == VK_F10 || (ev.vk == VK_MENU);
    UINT msg = ev.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1, scan code in bits 16 to 23, bit 29 when Alt is held, bit 30 on repeats and
    // releases, bit 31 on releases; an Alt key release therefore sets bits 29, 30 and 31.
    LPARAM lp = 1 | (static_cast<LPARAM>(ev.scanCode & 0xFF) << 16);
    if (alt) lp |= 1L << 29;
    if (ev.repeat || !ev.down) lp |= 1L << 30;
    if (!ev.down) lp |= 1L << 31;
    // The layout's character travels with the key-down in the upper half of
    // lParam (unused on this 64-bit platform), so TranslateMessage types
    // exactly what the layout gave, once.
    if (ev.down) lp |= P2WKeyCharBits(ev.ch);
    P2WPostInputMessage(target, msg, ev.vk, lp, CursorPosition());
  }

  void OnImeCommit(const std::wstring& text) override {
    HWND target = UiFocus();
    if (!target || text.empty()) return;
    // The result text is held for this thread only while the three messages are sent, then
    // cleared; the composition message carries only its first character.
    SetImeResultForThread(&text);
    SendMessageW(target, WM_IME_STARTCOMPOSITION, 0, 0);
    if (IsWindow(target)) SendMessageW(target, WM_IME_COMPOSITION, text[0], GCS_RESULTSTR);
    if (IsWindow(target)) SendMessageW(target, WM_IME_ENDCOMPOSITION, 0, 0);
    SetImeResultForThread(nullptr);
  }

  void OnExpose(HWND hwnd, const RECT& rc) override {
    if (!IsWindow(hwnd)) return;
    // Invalidated for a repaint only when presenting from the window's surface fails.
    if (!PresentFromSurface(hwnd, rc)) InvalidateRect(hwnd, &rc, TRUE);
  }

  void OnConfigure(HWND hwnd, const RECT& rc) override {
    if (!IsWindow(hwnd)) return;
    RECT cur;
    GetWindowRect(hwnd, &cur);
    // An unchanged rectangle is ignored, so a configure echoing our own move ends here.
    if (EqualRect(&cur, &rc)) return;
    FromBackend guard;
    SetWindowPos(hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void OnStateChanged(HWND hwnd, int sizeType) override {
    if (!IsWindow(hwnd)) return;
    FromBackend guard;
    // Stored before ShowWindow, so SyncState finds no difference and sends nothing back.
    int cmd = sizeType == SIZE_MINIMIZED ? SW_MINIMIZE : (sizeType == SIZE_MAXIMIZED ? SW_MAXIMIZE : SW_RESTORE);
    if (IsNative(hwnd)) Natives()[hwnd].state = cmd;
    bool already = (sizeType == SIZE_MINIMIZED && IsIconic(hwnd)) || (sizeType == SIZE_MAXIMIZED && IsZoomed(hwnd)) ||
                   (sizeType == SIZE_RESTORED && !IsIconic(hwnd) && !IsZoomed(hwnd));
    // A minimize from the backend must not activate the window, hence the no-activate form.
    if (!already) ShowWindow(hwnd, cmd == SW_MINIMIZE ? SW_SHOWMINNOACTIVE : cmd);
  }

  void OnCloseRequest(HWND hwnd) override {
    // Goes through WM_SYSCOMMAND like a click on the close button; a disabled window, such as the
    // owner of a modal dialog, ignores the request.
    if (IsWindow(hwnd) && IsWindowEnabled(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void OnFocus(HWND hwnd, bool bGained) override {
    FromBackend guard;
    if (bGained) {
      // Windows with WS_EX_NOACTIVATE never become active through backend focus; losing focus
      // clears the active window.
      if (hwnd && IsWindow(hwnd) && !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
        SetActiveWindow(hwnd);
      }
    } else if (GetActiveWindow()) {
      SetActiveWindow(nullptr);
    }
  }

  void OnLostGrab() override {
    FromBackend guard;
    // OnCaptureChanged sees the guard and does not call SetPointerGrab back.
    if (UiCapture()) ReleaseCapture();
  }

  void OnDropFiles(HWND hwnd, POINT ptScreen, const std::vector<std::wstring>& paths) override {
    P2W_DCHECK(OnUiThread());
    // A disabled window (a modal chooser is up) takes no drops, like clicks.
    if (paths.empty() || !IsWindow(hwnd) || !IsWindowEnabled(hwnd)) return;
    HWND target = WindowFromPoint(ptScreen);
    // The window under the point counts only when it is in hwnd's tree; from there the search
    // climbs to the first WS_EX_ACCEPTFILES window and stops after hwnd.
    if (!target || GetAncestor(target, GA_ROOT) != hwnd) target = hwnd;
    while (target && !(GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
      target = target == hwnd ? nullptr : GetAncestor(target, GA_PARENT);
    }
    if (!target) return;
    // Header, then each path with its terminator, then one final terminator that GMEM_ZEROINIT
    // supplies; paths "a" and "bc" give 1 + 2 + 3 = 6 characters.
    size_t chars = 1;
    for (const std::wstring& p : paths) chars += p.size() + 1;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(WCHAR));
    if (!h) return;
    BYTE* block = static_cast<BYTE*>(GlobalLock(h));
    DROPFILES head = {};
    head.pFiles = sizeof(DROPFILES);
    head.pt = ptScreen;
    ScreenToClient(target, &head.pt);
    RECT rcClient;
    GetClientRect(target, &rcClient);
    // fNC is set when the drop point falls outside the target's client area.
    head.fNC = PtInRect(&rcClient, head.pt) ? FALSE : TRUE;
    head.fWide = TRUE;
    std::memcpy(block, &head, sizeof(head));
    size_t at = sizeof(DROPFILES);
    for (const std::wstring& p : paths) {
      std::memcpy(block + at, p.c_str(), (p.size() + 1) * sizeof(WCHAR));
      at += (p.size() + 1) * sizeof(WCHAR);
    }
    GlobalUnlock(h);
    // Once posted, the receiver owns the block; it is freed here only when posting fails.
    if (!PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0)) GlobalFree(h);
  }

  // Topmost changes are always forwarded; a show-state change is recorded but not forwarded while
  // a backend change is being applied.
  void SyncState(HWND hwnd) {
    if (!IsNative(hwnd)) return;
    CNativeState& st = Natives()[hwnd];
    bool topmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    P2WDisplayBackend* b = P2WGetDisplayBackend();
    if (topmost != st.topmost) {
      st.topmost = topmost;
      b->SetNativeTopmost(hwnd, topmost);
    }
    int state = IsIconic(hwnd) ? SW_MINIMIZE : (IsZoomed(hwnd) ? SW_MAXIMIZE : SW_RESTORE);
    if (state != st.state) {
      st.state = state;
      if (!t_fromBackend) b->SetNativeState(hwnd, state);
    }
  }

  bool Track(TRACKMOUSEEVENT* t) {
    CInputState& in = Input();
    // When both leave and hover are tracked, the reported hwndTrack is the hover window.
    if (t->dwFlags & TME_QUERY) {
      TRACKMOUSEEVENT r = {};
      r.cbSize = sizeof(r);
      if (in.trackLeave) {
        r.dwFlags |= TME_LEAVE | (in.trackNonClient ? TME_NONCLIENT : 0);
        r.hwndTrack = in.trackLeave;
      }
      if (in.hoverWindow) {
        r.dwFlags |= TME_HOVER;
        r.hwndTrack = in.hoverWindow;
        r.dwHoverTime = in.hoverTime;
      }
      *t = r;
      return true;
    }
    if (!IsWindow(t->hwndTrack)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    const bool nc = (t->dwFlags & TME_NONCLIENT) != 0;
    if (t->dwFlags & TME_CANCEL) {
      // Cancels only when the named window is the one being tracked.
      if ((t->dwFlags & TME_LEAVE) && in.trackLeave == t->hwndTrack) in.trackLeave = nullptr;
      if ((t->dwFlags & TME_HOVER) && in.hoverWindow == t->hwndTrack) in.hoverWindow = nullptr;
      return true;
    }
    if (t->dwFlags & TME_LEAVE) {
      // Asked while the pointer is already elsewhere: the leave comes at once.
      POINT pt = CursorPosition();
      // With capture, the capturing window counts as the one under the pointer.
      HWND under = UiCapture() ? UiCapture() : WindowFromPoint(pt);
      if (under != t->hwndTrack) {
        PostLeave(t->hwndTrack, nc);
      } else {
        in.trackLeave = t->hwndTrack;
        in.trackNonClient = nc;
      }
    }
    if (t->dwFlags & TME_HOVER) {
      in.hoverWindow = t->hwndTrack;
      // HOVER_DEFAULT means 400 ms; other values are raised to at least USER_TIMER_MINIMUM.
      in.hoverTime = t->dwHoverTime == HOVER_DEFAULT ? 400 : std::max<DWORD>(t->dwHoverTime, USER_TIMER_MINIMUM);
      in.hoverSince = GetTickCount64();
      in.hoverPt = CursorPosition();
      // Checked again each hover time until it fires or is given up.
      SetTimer(t->hwndTrack, kHoverTimerId, in.hoverTime, &HoverTimer);
    }
    return true;
  }

  static void CALLBACK HoverTimer(HWND hwnd, UINT, UINT_PTR, DWORD) {
    CheckHoverDue();
    // Once hover tracking for this window has fired, been cancelled or moved to another window,
    // its timer is killed.
    if (Input().hoverWindow != hwnd) KillTimer(hwnd, kHoverTimerId);
  }
};

CDisplayCore& Core() {
  // Created once and registered as window observer on first use.
  static auto* c = [] {
    auto* core = new CDisplayCore;
    P2WAddWindowObserver(core);
    return core;
  }();
  return *c;
}

struct CoreInstaller {
  // Runs during static initialization, so the observer is registered without waiting for a first
  // call.
  CoreInstaller() { Core(); }
} g_installCore;

}  // namespace

void NotifyActivated(HWND hwnd) {
  // Activations that came from the backend are not sent back to it.
  if (t_fromBackend || !hwnd || !IsNative(hwnd)) return;
  P2WGetDisplayBackend()->ActivateNativeWindow(hwnd);
}

void StartMoveResizeDrag(HWND hwnd, int hitTest) {
  HWND root = RootOf(hwnd);
  if (!root || !IsNative(root)) return;
  // Right button held without the left gives 2; every other case gives 1.
  int button = (Input().buttons & MK_RBUTTON) && !(Input().buttons & MK_LBUTTON) ? 2 : 1;
  P2WGetDisplayBackend()->BeginMoveResizeDrag(root, hitTest, CursorPosition(), button);
}

void NotifyIconChanged(HWND hwnd, bool bBig, HICON hIcon) {
  if (!IsNative(hwnd)) return;
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ICONINFO ii = {};
  // An icon without a color bitmap sends no pixels and a size of 0 by 0.
  if (hIcon && GetIconInfo(hIcon, &ii) && ii.hbmColor) {
    BYTE* top = nullptr;
    int step = 0;
    if (P2WGetBitmapPixels(ii.hbmColor, &top, &step, &w, &h)) {
      px.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(top + static_cast<ptrdiff_t>(y) * step);
        for (int x = 0; x < w; ++x) {
          // Premultiplied to straight alpha.
          uint32_t p = row[x];
          uint32_t a = p >> 24;
          // Alpha 0 and 255 pass unchanged; alpha 128 with blue 64 becomes 64 * 255 / 128 = 127,
          // clamped at 255.
          if (a && a < 255) {
            uint32_t b = (p & 0xFF) * 255 / a, g = ((p >> 8) & 0xFF) * 255 / a, r = ((p >> 16) & 0xFF) * 255 / a;
            p = (a << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
          }
          px[static_cast<size_t>(y) * w + x] = p;
        }
      }
    }
  }
  // GetIconInfo hands back bitmaps the caller must delete.
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  P2WGetDisplayBackend()->SetNativeIcon(hwnd, bBig, px, w, h);
}

void NotifyCursorChanged(HCURSOR hCursor) {
  if (!OnUiThread()) return;
  HWND under = Input().lastUnder;
  // The shape goes to the root of the last window under the pointer, or of the capture window when
  // none is known.
  if (!under) under = UiCapture();
  HWND root = under ? RootOf(under) : nullptr;
  if (!root || !IsNative(root)) return;
  P2WGetDisplayBackend()->SetCursorShape(root, hCursor ? P2WSystemCursorId(hCursor) : 0);
}

void SyncNativeState(HWND hwnd) {
  if (OnUiThread()) Core().SyncState(hwnd);
}

bool TrackMouse(TRACKMOUSEEVENT* pTrack) {
  if (!OnUiThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return Core().Track(pTrack);
}

// The hover check runs when the UI thread's queue is idle (from the pump):
// WM_MOUSEHOVER once the pointer rested long enough.
void CheckHoverDue() {
  if (!OnUiThread()) return;
  CInputState& in = Input();
  if (!in.hoverWindow || in.lastUnder != in.hoverWindow) return;
  // Nothing is posted until the pointer has rested for the hover time since the last restart.
  if (GetTickCount64() - in.hoverSince < in.hoverTime) return;
  HWND h = in.hoverWindow;
  // Cleared before posting: one WM_MOUSEHOVER per TrackMouseEvent call.
  in.hoverWindow = nullptr;
  POINT pt = in.hoverPt;
  ScreenToClient(h, &pt);
  P2WPostInputMessage(h, WM_MOUSEHOVER, MkState(in), PointParam(pt), in.hoverPt);
}

}  // namespace p2wuser

P2WBackendDelegate* P2WGetBackendDelegate() { return &p2wuser::Core(); }

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack) {
  // A null pointer or a short cbSize fails with ERROR_INVALID_PARAMETER before any tracking state
  // is touched.
  if (!lpEventTrack || lpEventTrack->cbSize < sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return p2wuser::TrackMouse(lpEventTrack) ? TRUE : FALSE;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpPoint = p2wuser::CursorPosition();
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  p2wuser::SetCursorPosition({X, Y});
  return TRUE;
}
