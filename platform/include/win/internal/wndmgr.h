// Hooks of the window manager for the other parts of the platform layer (the
// display backends, painting, input). Internal to the layer: product code
// uses the Win32 calls of win/user.h.
#pragma once

#include "win/user.h"

// Told about window life and geometry so a display backend can mirror
// top-level windows, and painting can drop per-window state. Each call comes
// after the change, on the thread that made it (the window's own thread,
// unless another thread moved or showed it, or destroyed its parent), with no
// lock of the window manager held, so the observer may call back into
// win/user.h. Child windows are reported too; P2WIsTopLevelWindow tells them
// apart.
class P2WWindowObserver {
 public:
  virtual ~P2WWindowObserver() = default;
  // After a successful creation (WM_CREATE returned), before any show.
  virtual void OnWindowCreated(HWND /*hwnd*/) {}
  // Visibility of the window's own WS_VISIBLE bit changed.
  virtual void OnWindowShown(HWND /*hwnd*/, bool /*bShown*/) {}
  // Position or size changed; rcWindow as GetWindowRect returns it.
  virtual void OnWindowMoved(HWND /*hwnd*/, const RECT& /*rcWindow*/) {}
  virtual void OnWindowTextChanged(HWND /*hwnd*/) {}
  // The thread's capture window changed (NULL: released).
  virtual void OnCaptureChanged(HWND /*hwndNew*/) {}
  // The thread's caret was created, moved, shown, hidden or destroyed.
  virtual void OnCaretChanged(HWND /*hwndOwner*/) {}
  // After WM_NCDESTROY, while the handle is still valid for queries.
  virtual void OnWindowDestroyed(HWND /*hwnd*/) {}
};

// The observer list is process-wide. The pointer must stay valid until removed.
void P2WAddWindowObserver(P2WWindowObserver* pObserver);
void P2WRemoveWindowObserver(P2WWindowObserver* pObserver);

// TRUE for a live window that has no parent and is not message-only.
BOOL P2WIsTopLevelWindow(HWND hwnd);

// WM_PAINT source. The queue of a thread asks it, when no posted message,
// input or quit is pending, for a window of that thread that needs painting;
// a non-null answer is delivered as WM_PAINT (never removed from the queue:
// the window stays dirty until its WM_PAINT handler validates it). Called with
// no lock of the window manager held, on the pulling thread.
typedef HWND (*P2WPaintSource)(DWORD dwThreadId);
void P2WSetPaintSource(P2WPaintSource source);
// Wakes the thread's message wait after its windows became dirty (QS_PAINT).
void P2WWakeThreadForPaint(DWORD dwThreadId);

// An event loop that must keep running while a thread waits for messages
// (the display backend's, on the UI thread). Once installed for a thread,
// GetMessageW, WaitMessage and MsgWaitForMultipleObjects on that thread call
// wait(ctx, ms) instead of sleeping: it runs the loop's pending events and
// returns after at most ms milliseconds (INFINITE: until woken or an event
// came), and may be called again at once. wake(ctx) is called from any thread,
// with a queue lock held, whenever something arrives for the thread: it must
// not block or call this layer, and a wake that comes before the next wait
// must make that wait return promptly.
struct P2WThreadPump {
  void (*wait)(void* ctx, DWORD dwMilliseconds);
  void (*wake)(void* ctx);
  void* ctx;
};
// For the calling thread; null removes it. The pump must stay valid until removed.
void P2WSetThreadPump(const P2WThreadPump* pPump);

// Input from a display backend: queued behind posted messages (as Win32
// input is), counted as QS_KEY / QS_MOUSEBUTTON / QS_MOUSEMOVE. Key messages
// update GetKeyState when the message is taken from the queue; mouse messages
// update the position GetMessagePos reports. FALSE for an invalid window.
BOOL P2WPostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT ptScreen);
// Sets the key state directly (tests, and backends that learn of modifier
// changes without a key message). bDown sets the high bit; a press toggles.
void P2WSetKeyState(int vk, bool bDown);

// The caret of a thread: FALSE when it has none. *prc is in the owner's
// client coordinates; *pbVisible is TRUE when its hide count is 0.
BOOL P2WGetCaretInfo(DWORD dwThreadId, HWND* phwnd, RECT* prc, BOOL* pbVisible);

// Called by the display backend for a key combination it intercepted: posts
// WM_HOTKEY to whoever registered it. FALSE when nothing is registered.
// fsModifiers is a MOD_* mask without MOD_NOREPEAT.
BOOL P2WPostHotKey(UINT fsModifiers, UINT vk);

// GetTickCount64 time at which the thread's next timer falls due (a timer
// already due counts as now); ULLONG_MAX when it has none. Any thread.
ULONGLONG P2WNextTimerDueTick(DWORD dwThreadId);
