// Files dropped on a window from the desktop's file manager. Kept out of
// windows.h: only the code that takes drops includes it.
#pragma once

#include "windows.h"

DECLARE_HANDLE(HDROP);

// wParam: the HDROP of the dropped files; the receiver ends it with
// DragFinish.
#define WM_DROPFILES 0x0233

// DragAcceptFiles sets or clears WS_EX_ACCEPTFILES on hwnd; while a window of
// a top-level window accepts files, the display backend takes drops of files
// from the desktop's file manager on that top-level window. A drop goes to
// the window under the drop point or, when it does not accept files, to its
// nearest ancestor that does, as WM_DROPFILES (posted) with an HDROP: a
// GlobalAlloc'ed DROPFILES block with the paths (wide, each NUL-terminated,
// the list ended by an empty string). Only local files are handed on.
typedef struct _DROPFILES {
  DWORD pFiles;  // offset of the path list from the start of the block
  POINT pt;      // drop point, client coordinates of the receiving window
  BOOL fNC;      // the point is in the non-client area
  BOOL fWide;    // the paths are wide characters
} DROPFILES, *LPDROPFILES;

void DragAcceptFiles(HWND hwnd, BOOL fAccept);
// iFile 0xFFFFFFFF: the number of paths. Else the length of path iFile
// without the NUL when lpszFile is NULL, or copies it (truncated to cch - 1
// characters, NUL-terminated) and returns the characters copied; 0 for a bad
// index or handle.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
// The drop point (client coordinates); TRUE when it is in the client area.
BOOL DragQueryPoint(HDROP hDrop, POINT* ppt);
void DragFinish(HDROP hDrop);
