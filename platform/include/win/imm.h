// The input-method calls the text host makes. Composition happens in the
// desktop's input method (through the display backend); what reaches the
// program is the committed text, delivered to the focus window as
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION with GCS_RESULTSTR (the text
// readable with ImmGetCompositionStringW while the message is handled) and
// WM_IME_ENDCOMPOSITION. DefWindowProcW turns an unhandled result into one
// WM_IME_CHAR per character, and WM_IME_CHAR into WM_CHAR; no key message of
// the commit also yields a character, so nothing is typed twice.
#pragma once

#include "win/winui.h"

#define GCS_COMPREADSTR 0x0001
#define GCS_COMPSTR 0x0008
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTSTR 0x0800
#define CFS_DEFAULT 0x0000
#define CFS_RECT 0x0001
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020
#define CFS_CANDIDATEPOS 0x0040
#define CFS_EXCLUDE 0x0080
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)
#define NI_COMPOSITIONSTR 0x0015
#define CPS_COMPLETE 0x0001
#define CPS_CANCEL 0x0004

typedef struct tagCOMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
} COMPOSITIONFORM, *LPCOMPOSITIONFORM;

typedef struct tagCANDIDATEFORM {
  DWORD dwIndex;
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
} CANDIDATEFORM, *LPCANDIDATEFORM;

// The window's input context (one per window, made on first use; NULL for a
// window of another thread). Release it with ImmReleaseContext.
HIMC ImmGetContext(HWND hWnd);
BOOL ImmReleaseContext(HWND hWnd, HIMC hIMC);
// GCS_RESULTSTR: the text being committed (bytes, 4 per character here);
// GCS_COMPSTR: the preedit text, always empty because composition is drawn by
// the desktop's input method. dwBufLen 0 asks for the size in bytes.
LONG ImmGetCompositionStringW(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen);
// Where the input method should place its window (client coordinates of the
// context's window); passed to the display backend.
BOOL ImmSetCompositionWindow(HIMC hIMC, LPCOMPOSITIONFORM lpCompForm);
BOOL ImmSetCandidateWindow(HIMC hIMC, LPCANDIDATEFORM lpCandidate);
BOOL ImmNotifyIME(HIMC hIMC, DWORD dwAction, DWORD dwIndex, DWORD dwValue);
HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC);
BOOL ImmGetOpenStatus(HIMC hIMC);
BOOL ImmSetOpenStatus(HIMC hIMC, BOOL fOpen);
