// The on-screen half of user32: painting, layered windows and window
// regions, mouse tracking and the cursor, icons, system metrics and colours,
// monitors, the system menu, the clipboard and the rectangle helpers.
//
// Threads: painting calls (BeginPaint, EndPaint, GetDC, ReleaseDC,
// UpdateWindow, UpdateLayeredWindow*) are for the window's own thread;
// InvalidateRect, ValidateRect, GetUpdateRect and RedrawWindow without
// RDW_UPDATENOW may come from any thread and wake the window's thread.
// Top-level windows are shown by the display backend that P2W_BACKEND names
// ("gtk" or "headless"; gtk when DISPLAY or WAYLAND_DISPLAY is set), chosen
// once when the first window is shown; no set-up call is needed.
#pragma once

#include "win/gdi.h"
#include "win/user.h"

// ---- painting ------------------------------------------------------------------------
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800

// Every window has an update region in its client coordinates (a rectangle
// list); invalidations merge into it until the window's WM_PAINT handler
// validates it (BeginPaint/EndPaint, ValidateRect). WM_PAINT is generated when
// the thread's queue holds nothing else, for the windows of the thread with a
// non-empty region, parents before children. Invalidating a window also
// invalidates the overlapped part of its visible children (as without
// WS_CLIPCHILDREN painting order would overwrite them). Layered windows get
// WM_PAINT too.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);  // lpRect NULL: the client area
BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);  // lpRect NULL: all
// Bounding box of the update region (empty when none); TRUE when not empty.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);
// Sends WM_PAINT at once when the update region is not empty.
BOOL UpdateWindow(HWND hWnd);
// The DC draws into the top-level window's surface at the window's client
// origin, clipped to the update region and the window's visible part, and
// presents what was painted when EndPaint is called. rcPaint is the region's
// bounding box. The region is validated by BeginPaint.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// A DC on the window's client area in its top-level surface (hWnd NULL: a
// screen DC). Each must be released with ReleaseDC; what was drawn is
// presented then.
HDC GetDC(HWND hWnd);
HDC GetWindowDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HWND WindowFromDC(HDC hDC);

// ---- layered windows and regions ----------------------------------------------------------
#define ULW_COLORKEY 0x00000001
#define ULW_ALPHA 0x00000002
#define ULW_OPAQUE 0x00000004
#define ULW_EX_NORESIZE 0x00000008
#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002

typedef struct tagUPDATELAYEREDWINDOWINFO {
  DWORD cbSize;
  HDC hdcDst;
  const POINT* pptDst;
  const SIZE* psize;
  HDC hdcSrc;
  const POINT* pptSrc;
  COLORREF crKey;
  const BLENDFUNCTION* pblend;
  DWORD dwFlags;
  const RECT* prcDirty;
} UPDATELAYEREDWINDOWINFO, *PUPDATELAYEREDWINDOWINFO;

// For WS_EX_LAYERED top-level windows: copies the source DC's premultiplied
// pixels (from pptSrc, psize large) into the window's surface and presents
// them; pptDst/psize move and resize the window first. With ULW_ALPHA the
// pixels keep their alpha (scaled by SourceConstantAlpha); without it, or with
// ULW_OPAQUE, they are opaque. prcDirty (Indirect) limits the copy and the
// presentation to that rectangle of the window. FALSE with
// ERROR_INVALID_PARAMETER for a window that is not layered or a bad size.
// Both are also found by name in "user32.dll".
BOOL UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF crKey,
                         BLENDFUNCTION* pblend, DWORD dwFlags);
BOOL UpdateLayeredWindowIndirect(HWND hWnd, const UPDATELAYEREDWINDOWINFO* pULWInfo);
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags);

// The window takes ownership of hRgn (window coordinates; NULL removes the
// region). Input outside the region passes to what lies below; the backend
// shapes the native window by it. Returns non-zero on success.
int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);
// Copies the window's region into hRgn: SIMPLEREGION / COMPLEXREGION, or
// ERROR when the window has none.
int GetWindowRgn(HWND hWnd, HRGN hRgn);

// ---- mouse tracking and the cursor -------------------------------------------------------
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF

typedef struct tagTRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;

// TME_LEAVE: WM_MOUSELEAVE is posted once when the pointer leaves the
// window's client area (or the window under it changes); TME_HOVER:
// WM_MOUSEHOVER after the pointer rests dwHoverTime ms (HOVER_DEFAULT: 400).
// Both end after firing; the window must ask again.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);
BOOL GetCursorPos(LPPOINT lpPoint);
BOOL SetCursorPos(int X, int Y);

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)
#define IDC_HELP MAKEINTRESOURCEW(32651)

// Shared system cursors (hInstance NULL and an IDC_* id); NULL otherwise.
// They are never destroyed.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// The cursor shown while the pointer is over the calling thread's windows;
// returns the previous one. DefWindowProcW's WM_SETCURSOR sets the class
// cursor for HTCLIENT and the sizing arrows for the border codes.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
int ShowCursor(BOOL bShow);
// The IDC_* number of a system cursor (32512 ...), 0 for anything else.
// Internal to the layer and its backends.
UINT P2WSystemCursorId(HCURSOR hCursor);

// ---- icons ----------------------------------------------------------------------------
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

// The program's icon resources: resource id -> PNG file (relative to the
// executable's directory, or absolute), rendered by the build. The table is
// process-wide; the program registers it once before loading icons. Entries
// with the same id replace earlier ones.
struct P2WIconResource {
  WORD id;
  const wchar_t* pngPath;
};
void P2WRegisterIconResources(const P2WIconResource* pEntries, size_t count);

// IMAGE_ICON of a registered resource id (MAKEINTRESOURCEW), or of a PNG file
// with LR_LOADFROMFILE; cx/cy 0 with LR_DEFAULTSIZE (or 0 alone) keep the
// picture's size, otherwise it is scaled. The caller destroys the icon with
// DestroyIcon unless LR_SHARED. NULL with ERROR_RESOURCE_NAME_NOT_FOUND for an
// unknown id; other types give ERROR_INVALID_PARAMETER.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

// ---- system metrics, parameters and colours ----------------------------------------------
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME 7
#define SM_CYFIXEDFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME 32
#define SM_CYSIZEFRAME 33
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
// Screen sizes come from the display backend's monitor; 0 for unknown indices.
int GetSystemMetrics(int nIndex);

#define SPI_GETWORKAREA 0x0030
#define SPI_GETMOUSEHOVERWIDTH 0x0062
#define SPI_GETMOUSEHOVERHEIGHT 0x0064
#define SPI_GETMOUSEHOVERTIME 0x0066
// SPI_GETWORKAREA (a RECT: the monitor minus panels) and the hover settings
// (a UINT); others fail with ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30
#define COLOR_3DFACE COLOR_BTNFACE
// The classic light scheme; 0 for unknown indices.
DWORD GetSysColor(int nIndex);
// A stock brush of that colour (never deleted); NULL for unknown indices.
HBRUSH GetSysColorBrush(int nIndex);

// ---- monitors -------------------------------------------------------------------------
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;
// One monitor: the display backend's screen.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi);

// ---- system menu ----------------------------------------------------------------------
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_STRING 0x00000000L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
// The window's system menu: restore, move, size, minimise, maximise, a
// separator and close, each enabled by the matching style (close greyed by
// CS_NOCLOSE). bRevert TRUE returns NULL. The handle lives with the window.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// MF_* state of an item of a system menu, (UINT)-1 when there is no such item.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
// TRUE for a handle GetSystemMenu returned.
BOOL P2WIsSystemMenu(HMENU hMenu);

// ---- clipboard --------------------------------------------------------------------------
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_OEMTEXT 7
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#define CF_LOCALE 16
#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif
// One clipboard for the process, shared with the desktop through the display
// backend. OpenClipboard fails while another window or thread holds it.
// SetClipboardData takes ownership of a GlobalAlloc'ed block (CF_UNICODETEXT:
// a NUL-terminated wchar_t string, 4-byte characters here); GetClipboardData
// returns a block owned by the clipboard, valid until the clipboard is closed.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();

// ---- rectangles and arithmetic ------------------------------------------------------------
BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
BOOL SetRectEmpty(LPRECT lprc);
BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc);
BOOL InflateRect(LPRECT lprc, int dx, int dy);
BOOL OffsetRect(LPRECT lprc, int dx, int dy);
BOOL IsRectEmpty(const RECT* lprc);
BOOL PtInRect(const RECT* lprc, POINT pt);
BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
BOOL SubtractRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
