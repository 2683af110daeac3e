// Shared state of the window manager and the message queues. Private to
// platform/user.
//
// Locking: CUserState::mu guards classes, atoms, windows, the z-order lists,
// hooks, observers and the thread table. Each CThreadQueue::mu guards that
// queue's contents. Order: CUserState::mu before any queue mutex, never the
// other way round. No lock is held while a window procedure, hook, timer
// procedure or observer runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win/internal/wndmgr.h"
#include "win/user.h"
#include "win/winui.h"

namespace p2wuser {

struct CWndClass {
  ATOM atom = 0;
  std::wstring name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HICON hIconSm = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  LPCWSTR menuNameRaw = nullptr;  // integer resource ids are kept as given
  std::wstring menuName;
  std::vector<BYTE> extra;
  int windowCount = 0;
  bool unregistered = false;
};

struct CThreadQueue;

struct CWindow {
  CWindow() = default;
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;
  ~CWindow();  // frees the regions and the system menu (Paint.cpp)
  HWND hwnd = nullptr;
  std::shared_ptr<CWndClass> cls;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE hInstance = nullptr;
  HWND parent = nullptr;  // child windows only
  HWND owner = nullptr;   // top-level windows only
  bool messageOnly = false;
  std::vector<HWND> children;  // z-order, top first
  RECT rect = {0, 0, 0, 0};    // parent client coordinates (screen for top-level)
  RECT restoreRect = {0, 0, 0, 0};
  std::wstring text;
  HICON iconSmall = nullptr;
  HICON iconBig = nullptr;
  std::vector<BYTE> extra;
  DWORD threadId = 0;
  std::shared_ptr<CThreadQueue> queue;
  // Painting (guarded by CUserState::mu): the update region in client
  // coordinates (null until first invalidated), whether it wants erasing, and
  // the window region set by SetWindowRgn (window coordinates, owned).
  HRGN updateRgn = nullptr;
  bool erasePending = false;
  bool internalPaint = false;
  HRGN windowRgn = nullptr;
  HMENU sysMenu = nullptr;  // GetSystemMenu's handle, made on first use
  bool created = false;     // WM_CREATE returned successfully
  bool destroying = false;  // DestroyWindow started (WM_DESTROY sent or about to be)
  bool dead = false;        // handle invalid
};

struct CSentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<CThreadQueue> sender;  // null for SendNotifyMessageW
  // Guarded by sender->mu.
  bool done = false;
  bool failed = false;
  LRESULT result = 0;
};

struct CTimer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  ULONGLONG due = 0;
  bool ready = false;  // one WM_TIMER is pending
};

struct CThreadQueue {
  DWORD threadId = 0;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<std::shared_ptr<CSentMessage>> sent;
  std::vector<CTimer> timers;
  bool quit = false;
  int quitCode = 0;
  DWORD changedBits = 0;  // QS_* that arrived since the thread last looked
  bool paintHint = false;
  unsigned long long generation = 0;  // bumped on every arrival; waiters compare
  bool alive = true;
  bool hasPump = false;
  P2WThreadPump pump = {nullptr, nullptr, nullptr};
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  HWND caretOwner = nullptr;  // null: no caret
  HBITMAP caretBitmap = nullptr;
  RECT caretRect = {0, 0, 0, 0};
  int caretHideCount = 0;
  // Owner thread only.
  std::vector<CSentMessage*> receiving;  // null entries: same-thread calls
  LONG lastMsgTime = 0;
  int postedStreak = 0;  // posted messages retrieved in a row (fairness)
  POINT lastMsgPos = {0, 0};
};

struct CHook {
  int type = 0;
  HOOKPROC proc = nullptr;
  DWORD threadId = 0;  // 0: every thread
  unsigned long long serial = 0;
};

struct CHotKey {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  int id = 0;
  UINT modifiers = 0;  // without MOD_NOREPEAT
  UINT vk = 0;
};

struct CUserState {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<CWindow>> windows;
  std::vector<HWND> topLevel;     // z-order, top first
  std::vector<HWND> messageOnly;  // creation order, newest first
  uintptr_t nextHandle = 0x10020;
  std::vector<std::shared_ptr<CWndClass>> classes;
  std::unordered_map<std::wstring, ATOM> atomsByName;  // lower-case key
  std::vector<std::wstring> atomNames;                 // index = atom - 0xC000
  std::unordered_map<DWORD, std::shared_ptr<CThreadQueue>> queues;
  std::vector<CHook> hooks;
  std::vector<CHotKey> hotKeys;
  unsigned long long nextHookSerial = 1;
  UINT_PTR nextThreadTimerId = 0x7000;
  std::vector<P2WWindowObserver*> observers;
  HWND foreground = nullptr;
};

CUserState& State();

// The calling thread's queue, created on first use.
std::shared_ptr<CThreadQueue> CurrentQueue();
// Live window (not yet past WM_NCDESTROY) or null. Caller holds State().mu.
std::shared_ptr<CWindow> FindWindowLocked(HWND hwnd);
// The same, with ERROR_INVALID_WINDOW_HANDLE set when there is none.
std::shared_ptr<CWindow> FindWindowOrFailLocked(HWND hwnd);
// Live window or null with ERROR_INVALID_WINDOW_HANDLE set.
std::shared_ptr<CWindow> LookupWindow(HWND hwnd);

std::wstring ToLowerKey(const std::wstring& s);
// Atom table shared by classes and registered messages. Caller holds State().mu.
ATOM AddAtomLocked(const std::wstring& name);
bool AtomNameLocked(ATOM atom, std::wstring* name);

// Calls the window's current procedure (0 when the window is gone).
LRESULT CallWindowNow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the chain of hooks of one type for the calling thread; 0 when none.
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam, bool* pAny);
// Snapshot of the observers, to call outside the lock.
std::vector<P2WWindowObserver*> Observers();

// Wakes a queue after something arrived. Caller holds q.mu.
void SignalLocked(CThreadQueue& q, DWORD bits);
// Removes everything queued for a window that is going away (posted and input
// messages, timers, sends not yet taken) and clears focus/capture/active.
void PurgeWindowFromQueue(CThreadQueue& q, HWND hwnd);
// Key state updates from retrieved input.
void UpdateKeyStateFromMessage(const MSG& msg);

// ---- shared between the files of this module ----
// WndClass.cpp
bool ClassNameFromParamLocked(LPCWSTR lpClassName, std::wstring* name);
std::shared_ptr<CWndClass> FindClassLocked(const std::wstring& name, HINSTANCE hInstance, bool exact);
// MessageQueue.cpp
LRESULT SendFromCore(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sets the pointer position GetCursorPos and new messages report.
void SetCursorPosition(POINT ptScreen);
POINT CursorPosition();
// Focus.cpp
void ReleaseCaptureIfWithin(HWND hwnd);
void ForgetFocusWithin(HWND hwnd);
void DeactivateForDestroy(HWND hwnd);
// WindowPos.cpp
void ActivateNextAfter(HWND gone);
// Window.cpp
std::vector<HWND>* SiblingListLocked(CWindow& w);
// Exports.cpp
void EnsureUser32Exports();
// Paint.cpp: default WM_PAINT / WM_ERASEBKGND handling.
void DefaultPaint(HWND hwnd);
LRESULT DefaultEraseBackground(HWND hwnd, HDC hdc);
// Paint.cpp: a resized window is painted again in full.
void InvalidateAfterResize(HWND hwnd);
// Re-presents part of a root window (expose); FALSE when it has no surface.
bool PresentFromSurface(HWND root, const RECT& rc);
// Display.cpp: the display backend side of the window manager.
// Tells the backend about a top-level window's topmost and min/max state
// when they differ from what it was last told.
void SyncNativeState(HWND hwnd);
// Tells the backend that the thread's active window changed (not while the
// change came from the backend itself).
void NotifyActivated(HWND hwnd);
// Starts a move or resize drag of the top-level window through the backend.
void StartMoveResizeDrag(HWND hwnd, int hitTest);
// The window's icon changed (WM_SETICON of a top-level window).
void NotifyIconChanged(HWND hwnd, bool bBig, HICON hIcon);
// The cursor shown over the thread's windows (SetCursor).
void NotifyCursorChanged(HCURSOR hCursor);
// Gives the backend's event source a turn if the calling thread has a pump
// (no-op inside another turn). Called between retrieved messages.
void PollBackendEvents();
// Tracks the pointer for TrackMouseEvent.
bool TrackMouse(TRACKMOUSEEVENT* pTrack);
// Posts WM_MOUSEHOVER when the tracked pointer rested long enough.
void CheckHoverDue();

// The character a keyboard layout gave a key-down travels in lParam's upper
// half (unused by Win32 on a 64-bit platform): a mark bit and the code point.
constexpr LPARAM kKeyCharMark = static_cast<LPARAM>(1) << 62;
inline LPARAM P2WKeyCharBits(wchar_t ch) {
  return kKeyCharMark | (static_cast<LPARAM>(static_cast<uint32_t>(ch) & 0x1FFFFF) << 32);
}
inline bool P2WKeyCharFromLParam(LPARAM lp, wchar_t* ch) {
  if (!(lp & kKeyCharMark)) return false;
  *ch = static_cast<wchar_t>((lp >> 32) & 0x1FFFFF);
  return true;
}
// UiMisc.cpp: drops a window's system menu.
void ForgetSystemMenu(HMENU hMenu);
// Imm.cpp: the text an IME commit is delivering on this thread.
void SetImeResultForThread(const std::wstring* text);

}  // namespace p2wuser
