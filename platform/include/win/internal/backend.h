// The display backend: one interface down (what the window manager needs
// from a display) and one delegate up (what a display reports). Internal to
// the platform layer: product code uses win/user.h and win/winui.h.
//
// One backend serves the process, chosen once by P2W_BACKEND ("gtk" or
// "headless"; default gtk when DISPLAY or WAYLAND_DISPLAY is set, else
// headless) when the first top-level window is created or a backend service
// (clipboard, chooser, screen size) is first needed. The thread that makes
// that first call is the UI thread: every method below is called on it, with
// no lock of the window manager held, and every delegate call comes on it from
// inside the thread's message wait (GetMessageW, PeekMessageW, WaitMessage,
// MsgWaitForMultipleObjects) -- never from inside another backend method,
// unless that method says so.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/winui.h"

// Modifier bits of raw events.
#define P2W_MOD_SHIFT 0x0001
#define P2W_MOD_CONTROL 0x0002
#define P2W_MOD_ALT 0x0004

struct P2WRawMouseEvent {
  enum Kind { kMove, kDown, kUp, kWheel, kHWheel, kLeave };
  Kind kind = kMove;
  int button = 0;           // kDown/kUp: 1 left, 2 right, 3 middle, 4 and 5 the x buttons
  POINT ptScreen = {0, 0};  // screen coordinates
  DWORD modifiers = 0;      // P2W_MOD_* held
  int wheelDelta = 0;       // kWheel/kHWheel: multiples of WHEEL_DELTA, positive away from the user / right
  DWORD time = 0;           // GetTickCount time of the event
};

struct P2WRawKeyEvent {
  bool down = true;
  UINT vk = 0;  // VK_* code (letters and digits as their upper-case ASCII)
  UINT scanCode = 0;
  wchar_t ch = 0;       // the character the keyboard layout gives for this press (0: none)
  DWORD modifiers = 0;  // P2W_MOD_* held, including this key when it is a modifier
  bool repeat = false;  // auto-repeat of a held key
  DWORD time = 0;
};

// What a backend reports. Implemented by the window manager; every method runs
// on the UI thread and may send messages, run window procedures and destroy
// windows, so a backend must not touch a window's state after calling it
// without checking IsWindow.
class P2WBackendDelegate {
 public:
  virtual ~P2WBackendDelegate() = default;
  virtual void OnRawMouse(const P2WRawMouseEvent& ev) = 0;
  virtual void OnRawKey(const P2WRawKeyEvent& ev) = 0;
  // Text committed by the desktop's input method for the focus window.
  virtual void OnImeCommit(const std::wstring& text) = 0;
  // Part of a native window must be drawn again (client coordinates).
  virtual void OnExpose(HWND hwnd, const RECT& rc) = 0;
  // The native window was moved or resized from outside (window manager,
  // move/resize drag); rcScreen is the new window rectangle.
  virtual void OnConfigure(HWND hwnd, const RECT& rcScreen) = 0;
  // SIZE_MINIMIZED, SIZE_MAXIMIZED or SIZE_RESTORED reached from outside.
  virtual void OnStateChanged(HWND hwnd, int sizeType) = 0;
  virtual void OnCloseRequest(HWND hwnd) = 0;
  // The application gained or lost the keyboard focus of the desktop;
  // hwnd is the native window that gained it (NULL when lost).
  virtual void OnFocus(HWND hwnd, bool bGained) = 0;
  // A pointer grab ended without the program asking (another client took it).
  virtual void OnLostGrab() = 0;
  // Files were dropped on the native window hwnd at ptScreen (local paths).
  virtual void OnDropFiles(HWND hwnd, POINT ptScreen, const std::vector<std::wstring>& paths) = 0;
};

// What the window manager asks of a top-level native window when it is made.
struct P2WNativeWindowInfo {
  RECT rcWindow = {0, 0, 0, 0};
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND owner = nullptr;
  bool popup = false;       // WS_POPUP: no taskbar entry, placed exactly
  bool noActivate = false;  // WS_EX_NOACTIVATE or a tooltip: never takes the focus
  bool layered = false;     // WS_EX_LAYERED: pixels carry alpha
  bool topmost = false;
};

// Request of a file or folder chooser.
struct P2WChooserRequest {
  bool folder = false;
  HWND owner = nullptr;
  std::wstring title;
  std::wstring initialDir;   // may be empty
  std::wstring initialFile;  // name proposed in the file field (may be empty)
  // (label, patterns) pairs; patterns separated by ';' ("*.pdf;*.PDF").
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  int filterIndex = 0;   // 0-based
  HICON icon = nullptr;  // the dialog's icon, when the caller set one
};
// Called once on the UI thread from the thread's message wait (or from inside
// StartChooser when the answer is already known): ok FALSE when cancelled.
typedef std::function<void(bool ok, const std::wstring& path)> P2WChooserDone;

class P2WDisplayBackend {
 public:
  virtual ~P2WDisplayBackend() = default;
  virtual const char* Name() const = 0;
  // Installs the delegate (never null; set once before any window is made).
  virtual void SetDelegate(P2WBackendDelegate* pDelegate) = 0;

  // ---- native windows (top-level windows of the layer) ----
  virtual void CreateNativeWindow(HWND hwnd, const P2WNativeWindowInfo& info) = 0;
  // Must not call the delegate.
  virtual void DestroyNativeWindow(HWND hwnd) = 0;
  virtual void ShowNativeWindow(HWND hwnd, bool bShow, bool bActivate) = 0;
  virtual void MoveNativeWindow(HWND hwnd, const RECT& rcScreen) = 0;
  virtual void SetNativeTitle(HWND hwnd, const std::wstring& title) = 0;
  // Straight BGRA pixels of the icon (empty: none).
  virtual void SetNativeIcon(HWND hwnd, bool bBig, const std::vector<uint32_t>& bgra, int width, int height) = 0;
  virtual void SetNativeTopmost(HWND hwnd, bool bTopmost) = 0;
  // SW_MINIMIZE, SW_MAXIMIZE or SW_RESTORE.
  virtual void SetNativeState(HWND hwnd, int nCmdShow) = 0;
  virtual void ActivateNativeWindow(HWND hwnd) = 0;
  // The window's composed pixels: premultiplied B G R A rows of the whole
  // window (alpha meaningful only for layered windows); rcDirty is the part
  // that changed. The pixels stay valid only during the call.
  virtual void Present(HWND hwnd, const BYTE* pBits, int width, int height, int stride, const RECT& rcDirty) = 0;
  // The window region (window coordinates); null: none.
  virtual void SetNativeShape(HWND hwnd, const std::vector<RECT>* pRects) = 0;

  // ---- pointer ----
  // IDC_* number (32512 ...) of the cursor to show over hwnd.
  virtual void SetCursorShape(HWND hwnd, UINT idcId) = 0;
  // Grabs (hwnd) or releases (NULL) the pointer for SetCapture.
  virtual void SetPointerGrab(HWND hwnd) = 0;
  // Starts a move (hitTest HTCAPTION) or resize (HTLEFT ... HTBOTTOMRIGHT)
  // drag of the native window with the pressed button; the result comes back
  // through OnConfigure. The button-up that ends it is reported as usual.
  virtual void BeginMoveResizeDrag(HWND hwnd, int hitTest, POINT ptScreen, int button) = 0;

  // ---- screen ----
  virtual void GetScreen(RECT* prcMonitor, RECT* prcWork, int* pDpi) = 0;

  // ---- clipboard and input method ----
  virtual bool SetClipboardText(const std::wstring& text) = 0;
  virtual bool GetClipboardText(std::wstring* pText) = 0;
  // The input method's focus (NULL: none) and where its window goes (screen).
  virtual void SetImeFocus(HWND hwnd) = 0;
  virtual void SetImeCursorRect(HWND hwnd, const RECT& rcScreen) = 0;

  // ---- shell ----
  virtual void StartChooser(const P2WChooserRequest& request, P2WChooserDone done) = 0;
  // Whether the native window takes drops of files (DragAcceptFiles).
  virtual void SetNativeAcceptFiles(HWND hwnd, bool bAccept) = 0;
  // Hands a path or URL to the desktop's default application.
  virtual bool OpenWithDefaultApp(const std::wstring& target) = 0;

  // ---- the UI thread's wait ----
  // Called on the UI thread once after creation: the backend installs its
  // thread pump (win/internal/wndmgr.h) so that its events flow while the
  // thread waits for messages.
  virtual void AttachToUiThread() = 0;
};

// The process's backend, made on first call (see the top of this file); never
// null. The first caller's thread becomes the UI thread.
P2WDisplayBackend* P2WGetDisplayBackend();
// The backend if one was made, else null (never makes one).
P2WDisplayBackend* P2WPeekDisplayBackend();
// True when top-level windows would live in memory only although the
// headless backend was not asked for (P2W_BACKEND=headless): no display is
// set, or it cannot be opened. Makes the backend.
bool P2WWindowsHaveNoDisplay();
// The delegate the window manager installs in the backend.
P2WBackendDelegate* P2WGetBackendDelegate();
// Thread id of the UI thread (0 before the backend exists).
DWORD P2WUiThreadId();

// The top-level window's composed surface (premultiplied BGRA, whole window)
// as the window manager keeps it; FALSE when the window has none yet.
// UI thread only; the pointer stays valid until the window is resized or
// destroyed.
BOOL P2WGetWindowSurface(HWND hwnd, const BYTE** ppBits, int* pWidth, int* pHeight, int* pStride);
