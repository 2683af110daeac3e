// Stand-ins for the window layer's painting, input, cursor, metric and common
// control calls that the layer does not offer yet. They keep the framework
// building and its state tests running on plain in-memory windows; this file
// goes away, with every line of it, when the layer provides the real calls.
#pragma once

#include <algorithm>

#include "win/gdi.h"
#include "win/user.h"

// static inline gives each translation unit that includes this header its own internal copy, so
// these definitions never collide at link time.
#define P2W_ZV_PENDING static inline

// ---- constants -------------------------------------------------------------------------
#define COLOR_WINDOW 5
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define SPI_GETWORKAREA 0x0030
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define MF_BYCOMMAND 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define TME_LEAVE 0x00000002
#define ICC_WIN95_CLASSES 0x000000FF
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTF_SUBCLASS 0x0010
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_NEWTOOLRECTW (WM_USER + 52)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)
#define TOOLTIPS_CLASSW L"tooltips_class32"
// This is the only update flag PaintLayered passes, selecting blending by the BLENDFUNCTION it
// supplies.
#define ULW_ALPHA 0x00000002

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagTRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

typedef struct tagTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
} TOOLINFOW, *LPTOOLINFOW;

// The field order matches what PaintLayered fills in. The fields it leaves unset, pptDst and
// crKey, stay null and zero from value initialization.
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

// ---- calls -------------------------------------------------------------------------------
P2W_ZV_PENDING BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) { return IsWindow(hWnd); }
// Like the InvalidateRect above, this only reports whether hWnd is a window; nothing is queued or
// painted.
P2W_ZV_PENDING BOOL UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }
// Returns a null DC and a zeroed PAINTSTRUCT, so a non-layered OnPaint gets an empty clip, and
// PaintNormal skips both the child exclusion and Present.
P2W_ZV_PENDING HDC BeginPaint(HWND, LPPAINTSTRUCT ps) {
  *ps = PAINTSTRUCT{};
  return nullptr;
}
P2W_ZV_PENDING BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }
P2W_ZV_PENDING BOOL UpdateLayeredWindow(HWND, HDC, const POINT*, const SIZE*, HDC, const POINT*, COLORREF,
                                        const BLENDFUNCTION*, DWORD) {
  return TRUE;
}
// The cursor always reads as the screen origin, so OnGetInfo kind 2 hit-tests that point converted
// to client coordinates.
P2W_ZV_PENDING BOOL GetCursorPos(LPPOINT pt) {
  *pt = POINT{0, 0};
  return TRUE;
}
P2W_ZV_PENDING HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return nullptr; }
P2W_ZV_PENDING HCURSOR SetCursor(HCURSOR) { return nullptr; }
P2W_ZV_PENDING BOOL TrackMouseEvent(LPTRACKMOUSEEVENT) { return TRUE; }
P2W_ZV_PENDING BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
// 16 for either small-icon metric, 0 for every other index.
P2W_ZV_PENDING int GetSystemMetrics(int nIndex) { return nIndex == SM_CXSMICON || nIndex == SM_CYSMICON ? 16 : 0; }
// Ignores the action and always writes a fixed RECT, so pv must point at a RECT whatever is asked.
P2W_ZV_PENDING BOOL SystemParametersInfoW(UINT, UINT, PVOID pv, UINT) {
  *static_cast<RECT*>(pv) = RECT{0, 0, 1280, 800};
  return TRUE;
}
P2W_ZV_PENDING HMENU GetSystemMenu(HWND, BOOL) { return nullptr; }
// -1 has every bit set, so any test of MF_GRAYED or MF_DISABLED on the result reads as set.
P2W_ZV_PENDING UINT GetMenuState(HMENU, UINT, UINT) { return static_cast<UINT>(-1); }
P2W_ZV_PENDING int SetWindowRgn(HWND, HRGN hRgn, BOOL) {
  // The region passed in is deleted, matching the rule that a region handed to SetWindowRgn
  // belongs to the system afterwards.
  if (hRgn) DeleteObject(hRgn);
  return 1;
}
// Callers receive a null DC and must not draw through it; ReleaseDC reports success for any input.
P2W_ZV_PENDING HDC GetDC(HWND) { return nullptr; }
P2W_ZV_PENDING int ReleaseDC(HWND, HDC) { return 1; }
