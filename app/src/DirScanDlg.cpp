/*
 * Runs the shell folder browser once. DoModal fills the browse parameters with this object as
 * callback data. BrowseCallback preselects the start folder and sets icons and caption when the
 * dialog initialises. The chosen item list becomes a path in m_szResult and is freed through the
 * shell allocator. The icons loaded in the callback belong to the object and are destroyed with
 * it.
 */
#include "DirScanDlg.h"

#include "windows.h"

namespace {
constexpr int kIconResource = 129;
}

CDirScanDlg::~CDirScanDlg() {
  if (m_hBigIcon) DestroyIcon(m_hBigIcon);
  m_hBigIcon = nullptr;
  if (m_hSmallIcon) DestroyIcon(m_hSmallIcon);
  m_hSmallIcon = nullptr;
}

BOOL CDirScanDlg::DoModal(HWND hOwner, LPCWSTR pszStart) {
  IMalloc* pMalloc = nullptr;
  if (FAILED(SHGetMalloc(&pMalloc)) || !pMalloc) return FALSE;
  BROWSEINFOW bi = {};
  bi.hwndOwner = hOwner;
  bi.pidlRoot = nullptr;
  // The browser writes the chosen item's display name here first; on success SHGetPathFromIDListW
  // overwrites it with the full path.
  bi.pszDisplayName = m_szResult;
  bi.lpszTitle = L"浏览文件夹";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.lpfn = &CDirScanDlg::BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(this);
  NormalizeDlgStart(pszStart, m_szStart);
  LPITEMIDLIST pidl = SHBrowseForFolderW(&bi);
  if (!pidl) {
    pMalloc->Release();
    return FALSE;
  }
  BOOL bOk = SHGetPathFromIDListW(pidl, m_szResult);
  pMalloc->Free(pidl);
  pMalloc->Release();
  return bOk;
}

int CALLBACK CDirScanDlg::BrowseCallback(HWND hDlg, UINT uMsg, LPARAM /*lParam*/, LPARAM lpData) {
  CDirScanDlg* pThis = reinterpret_cast<CDirScanDlg*>(lpData);
  // Only the initialisation message with a non-empty start does anything, so an empty start keeps
  // the browser's own selection, caption and icon.
  if (uMsg != BFFM_INITIALIZED || !pThis || !pThis->m_szStart[0]) return 0;
  SendMessageW(hDlg, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(pThis->m_szStart));
  HINSTANCE hInstance = GetModuleHandleW(nullptr);
  if (!pThis->m_hBigIcon) {
    pThis->m_hBigIcon =
        static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    SendMessageW(hDlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(pThis->m_hBigIcon));
  }
  if (!pThis->m_hSmallIcon) {
    pThis->m_hSmallIcon =
        static_cast<HICON>(LoadImageW(hInstance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    SendMessageW(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(pThis->m_hSmallIcon));
  }
  SendMessageW(hDlg, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"浏览计算机"));
  return 0;
}
