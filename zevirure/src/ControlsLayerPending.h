// Stand-ins for the window layer's clipboard format, menu flags, I-beam
// cursor, system colours and input-method calls that the edit box and the
// menus use and the layer does not offer yet. This file goes away, with every
// line of it, when the layer provides the real calls.
#pragma once

#include "WindowLayerPending.h"
#include "win/gdi.h"
#include "win/user.h"

#define CF_UNICODETEXT 13
#define MF_CHECKED 0x0008
#define MF_SEPARATOR 0x0800
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define CFS_POINT 0x0002

typedef struct tagCOMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
} COMPOSITIONFORM, *LPCOMPOSITIONFORM;

P2W_ZV_PENDING DWORD GetSysColor(int) { return 0; }
P2W_ZV_PENDING HIMC ImmGetContext(HWND) { return nullptr; }
P2W_ZV_PENDING BOOL ImmReleaseContext(HWND, HIMC) { return TRUE; }
P2W_ZV_PENDING BOOL ImmSetCompositionWindow(HIMC, LPCOMPOSITIONFORM) { return FALSE; }
P2W_ZV_PENDING HIMC ImmAssociateContext(HWND, HIMC) { return nullptr; }
