// Stand-ins for the layer's shell, icon and painting calls that the layer
// does not offer yet (same declarations as the layer will have). They keep
// the application building and its state tests running on plain in-memory
// windows: the choosers cancel, nothing is opened, no icon is loaded. This
// file goes away, with every line of it, when the layer provides the calls.
#pragma once

#include <cstdlib>
#include <cwchar>
#include <string>

#include "windows.h"

#define P2W_APP_PENDING static inline

#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x0000
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define BIF_RETURNONLYFSDIRS 0x00000001
#define BFFM_INITIALIZED 1
#define BFFM_SETSELECTIONW (WM_USER + 103)
#ifndef ICON_SMALL
#define ICON_SMALL 0
#define ICON_BIG 1
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif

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

typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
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

struct IMalloc {
  virtual void Free(void* pv) = 0;
  virtual ULONG Release() = 0;
};

P2W_APP_PENDING BOOL GetOpenFileNameW(LPOPENFILENAMEW) { return FALSE; }
P2W_APP_PENDING PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW) { return nullptr; }
P2W_APP_PENDING BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE, LPWSTR pszPath) {
  if (pszPath) pszPath[0] = L'\0';
  return FALSE;
}
P2W_APP_PENDING HRESULT SHGetMalloc(IMalloc** ppMalloc) {
  struct CNoMalloc : IMalloc {
    void Free(void*) override {}
    ULONG Release() override { return 1; }
  };
  static CNoMalloc s_malloc;
  *ppMalloc = &s_malloc;
  return S_OK;
}
// The XDG desktop folder ($HOME/Desktop; user-dirs.dirs is not read here).
P2W_APP_PENDING HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  if (csidl != CSIDL_DESKTOPDIRECTORY || !pszPath) return E_INVALIDARG;
  const char* home = getenv("HOME");
  std::string path = std::string(home ? home : "") + "/Desktop";
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, pszPath, MAX_PATH);
  return n > 0 ? S_OK : E_FAIL;
}
P2W_APP_PENDING HINSTANCE ShellExecuteW(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT) {
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}
P2W_APP_PENDING HANDLE LoadImageW(HINSTANCE, LPCWSTR, UINT, int, int, UINT) { return nullptr; }
P2W_APP_PENDING BOOL UpdateWindow(HWND) { return TRUE; }
