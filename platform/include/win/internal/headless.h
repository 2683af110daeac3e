// Test API of the headless display backend (P2W_BACKEND=headless, the default
// without a display). Windows live in memory; tests drive them with raw input
// at screen points, run the UI thread's loop until idle on the manual clock,
// read back what any top-level window shows, answer the file choosers from a
// script and see what ShellExecuteW was asked to open.
//
// Call these on the UI thread (the thread that made the first top-level
// window), except where noted. Each returns false / does nothing when the
// process's backend is not the headless one.
#pragma once

#include <string>
#include <vector>

#include "win/internal/backend.h"

// Makes the headless backend the process's backend if none was made yet (as
// P2W_BACKEND=headless would) and returns whether it is the backend.
bool P2WHeadlessEnsure();

// ---- input: queued as the backend's raw events, cooked by the window manager
// when the loop runs. Buttons: 1 left, 2 right, 3 middle.
void P2WHeadlessMouseMove(POINT ptScreen, DWORD modifiers = 0);
void P2WHeadlessMouseButton(POINT ptScreen, int button, bool bDown, DWORD modifiers = 0);
// Down then up at the same point.
void P2WHeadlessClick(POINT ptScreen, int button = 1, DWORD modifiers = 0);
void P2WHeadlessWheel(POINT ptScreen, int delta, DWORD modifiers = 0);
// A key as a layout gives it: vk and the character it types (0: none).
void P2WHeadlessKey(UINT vk, wchar_t ch, bool bDown, DWORD modifiers = 0);
// Press and release of each character of text (vk from the character).
void P2WHeadlessType(const std::wstring& text);
void P2WHeadlessImeCommit(const std::wstring& text);
// The application gains (hwnd) or loses (NULL) the desktop's focus.
void P2WHeadlessFocus(HWND hwnd, bool bGained);
void P2WHeadlessCloseRequest(HWND hwnd);
// The desktop's file manager drops paths at ptScreen; reaches the window
// manager only when the top-level window there accepts files (false
// otherwise: no window, or it does not accept).
bool P2WHeadlessDropFiles(POINT ptScreen, const std::vector<std::wstring>& paths);
// The desktop moved or resized the window (a window manager drag), or
// minimised, maximised or restored it (SIZE_MINIMIZED, SIZE_MAXIMIZED,
// SIZE_RESTORED).
void P2WHeadlessDesktopMove(HWND hwnd, const RECT& rcScreen);
void P2WHeadlessDesktopState(HWND hwnd, int sizeType);

// ---- the loop
// Runs the calling thread's messages (raw input, posted, sent, paint, timers)
// until nothing is left; then, when the manual clock is on and a timer of the
// thread (or a scripted chooser answer) falls due within maxAdvanceMs of
// manual time, advances the clock to it and goes on. Returns the number of
// messages dispatched. With the real clock it only runs what is pending.
int P2WHeadlessRunUntilIdle(DWORD maxAdvanceMs = 0);
// While on, a thread wait of the UI thread that would block on the manual
// clock advances it to the next due timer instead (so a modal loop such as a
// chooser's keeps its timers firing). Off by default.
void P2WHeadlessSetAutoAdvance(bool bOn);

// ---- pixels
// The window's composed pixels as the screen would show them: premultiplied
// B G R A, top row first (non-layered windows opaque). False when the window
// is not a shown top-level window.
bool P2WHeadlessReadPixels(HWND hwnd, std::vector<uint32_t>* pPixels, int* pWidth, int* pHeight);
// One pixel at client coordinates of any window (its top-level's pixels).
bool P2WHeadlessPixelAt(HWND hwnd, POINT ptClient, uint32_t* pBgra);
bool P2WHeadlessWritePng(HWND hwnd, const std::string& path);
// Number of Present calls the backend received for hwnd.
int P2WHeadlessPresentCount(HWND hwnd);

// ---- what the backend was told
struct P2WHeadlessWindowState {
  bool exists = false;
  bool shown = false;
  bool topmost = false;
  bool layered = false;
  bool noActivate = false;
  int state = SW_RESTORE;  // SW_MINIMIZE, SW_MAXIMIZE or SW_RESTORE
  RECT rcWindow = {0, 0, 0, 0};
  std::wstring title;
  int iconWidth = 0;  // big icon, 0 when none
  UINT cursor = 0;    // IDC_* number last set over it
  bool shaped = false;
  int moveDrags = 0;  // BeginMoveResizeDrag with HTCAPTION
  int resizeDrags = 0;
  int lastDragHitTest = 0;
};
P2WHeadlessWindowState P2WHeadlessGetWindowState(HWND hwnd);
// The screen the backend reports (default 1280 x 800, work area without a
// 32-pixel panel at the bottom, 96 dpi). Any thread.
void P2WHeadlessSetScreen(const RECT& rcMonitor, const RECT& rcWork, int dpi);

// ---- shell
struct P2WHeadlessChooserAnswer {
  bool ok = true;     // false: the user cancels
  std::wstring path;  // the chosen file or folder
  DWORD delayMs = 0;  // manual-clock time before the answer comes
};
// Answers of the next choosers, in order (a chooser with no scripted answer
// is cancelled at once). Any thread.
void P2WHeadlessScriptChooser(const P2WHeadlessChooserAnswer& answer);
// The requests the choosers were opened with, oldest first.
std::vector<P2WChooserRequest> P2WHeadlessChooserRequests();
// What OpenWithDefaultApp (ShellExecuteW "open") was asked, oldest first.
std::vector<std::wstring> P2WHeadlessOpenedTargets();
// Clears scripted answers, recorded requests and targets. Any thread.
void P2WHeadlessResetRecords();
// The desktop's clipboard text as the headless backend holds it. Any thread.
std::wstring P2WHeadlessClipboardText();
void P2WHeadlessSetClipboardText(const std::wstring& text);
