// The shell and common-dialog calls of the system: the file and folder
// choosers, the desktop folder and opening a file with the desktop's default
// application.
//
// Choosers are modal: the owner window is disabled while one is up, and the
// calling thread keeps running its messages, tasks and timers in a modal loop
// of the layer until the user (or, on the headless backend, the test script)
// answers. Call them on a thread with a message queue (the UI thread).
#pragma once

#include <cstddef>

#include "win/com.h"
#include "win/winui.h"

// ---- GetOpenFileNameW ------------------------------------------------------------------
typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;
// The size of the structure before pvReserved (the older layout).
#define OPENFILENAME_SIZE_VERSION_400W offsetof(OPENFILENAMEW, pvReserved)

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_ENABLESIZING 0x00800000
#define OFN_DONTADDTORECENT 0x02000000

#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define CDERR_GENERALCODES 0x0000
#define FNERR_BUFFERTOOSMALL 0x3003
#define FNERR_INVALIDFILENAME 0x3002

// lpstrFilter: pairs of NUL-terminated strings (label, patterns separated by
// ';'), ended by an empty string; patterns match case-insensitively
// ("*.PDF" takes "a.pdf"). nFilterIndex is 1-based. lStructSize must be
// sizeof(OPENFILENAMEW) or OPENFILENAME_SIZE_VERSION_400W. The chosen path is
// written to lpstrFile (nMaxFile characters with the NUL, the old 260 limit
// when the caller allows more); FALSE on cancel (CommDlgExtendedError 0) or
// when it does not fit (FNERR_BUFFERTOOSMALL, the needed size in the first
// two characters). With OFN_FILEMUSTEXIST an answer that is not an existing
// file is refused.
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
DWORD CommDlgExtendedError();

// ---- folders ------------------------------------------------------------------------
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;

typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct _browseinfoW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOW, *LPBROWSEINFOW;

#define BIF_RETURNONLYFSDIRS 0x00000001
#define BIF_DONTGOBELOWDOMAIN 0x00000002
#define BIF_STATUSTEXT 0x00000004
#define BIF_EDITBOX 0x00000010
#define BIF_VALIDATE 0x00000020
#define BIF_NEWDIALOGSTYLE 0x00000040
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)

#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
#define BFFM_ENABLEOK (WM_USER + 101)
#define BFFM_SETSELECTIONA (WM_USER + 102)
#define BFFM_SETSELECTIONW (WM_USER + 103)
#define BFFM_SETSTATUSTEXTW (WM_USER + 104)
#define BFFM_SETOKTEXT (WM_USER + 105)

// Shows the folder chooser. The dialog is a window of the layer: lpfn gets
// BFFM_INITIALIZED with its handle before it is shown, and may then send it
// BFFM_SETSELECTIONW (wParam TRUE, lParam the path) to choose the start
// folder, SetWindowTextW for the caption and WM_SETICON for the icon; the
// chooser shows them. Returns an item list of the chosen folder (free it with
// the IMalloc of SHGetMalloc, or CoTaskMemFree), or NULL when cancelled;
// pszDisplayName (MAX_PATH characters) gets the folder's name.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi);
// The item list's path into pszPath (MAX_PATH characters); FALSE (and an
// empty string) when it does not fit or the list is not a file-system path.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);

struct IMalloc : IUnknown {
  virtual void* STDMETHODCALLTYPE Alloc(SIZE_T cb) = 0;
  virtual void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) = 0;
  virtual void STDMETHODCALLTYPE Free(void* pv) = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void* pv) = 0;
  virtual int STDMETHODCALLTYPE DidAlloc(void* pv) = 0;
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};
typedef IMalloc* LPMALLOC;
// The process's task allocator (a static object: AddRef/Release count nothing).
HRESULT SHGetMalloc(IMalloc** ppMalloc);
void* CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(void* pv);

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// CSIDL_DESKTOPDIRECTORY / CSIDL_DESKTOP: the XDG desktop directory
// (user-dirs.dirs, else $HOME/Desktop); CSIDL_PERSONAL: the XDG documents
// directory; CSIDL_APPDATA: $XDG_CONFIG_HOME; CSIDL_LOCAL_APPDATA:
// $XDG_DATA_HOME. pszPath holds MAX_PATH characters; the path has no trailing
// '/'. E_INVALIDARG for other ids, E_FAIL when the path does not fit.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// ---- ShellExecuteW --------------------------------------------------------------------
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
// lpOperation "open" (or NULL) on an existing file, folder or a URL hands it
// to the desktop's default application (the display backend: xdg-open,
// detached; the headless backend records the request). Returns a value
// greater than 32 on success, else SE_ERR_FNF for a path that does not exist
// and SE_ERR_NOASSOC for other verbs.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
