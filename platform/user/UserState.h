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

}  // namespace p2wuser
