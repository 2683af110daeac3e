/*
 * Shows the open-file dialog once, starting in the normalised start folder and writing the chosen
 * path into m_szResult, which callers read through GetResult after TRUE.
 */
#include "FileSelectDlg.h"

#include "windows.h"

CFileSelectDlg::~CFileSelectDlg() {
  if (m_hBigIcon) DestroyIcon(m_hBigIcon);
  m_hBigIcon = nullptr;
  if (m_hSmallIcon) DestroyIcon(m_hSmallIcon);
  m_hSmallIcon = nullptr;
}

BOOL CFileSelectDlg::DoModal(LPCWSTR pszStart) {
  // One filter: description "*.pdf", pattern "*.PDF" (matched without case).
  static const WCHAR kFilter[] = L"*.pdf\0*.PDF\0";
  NormalizeDlgStart(pszStart, m_szStart);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetForegroundWindow();
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = m_szResult;
  // The dialog may write up to kDlgPathChars characters, terminator included, the size of the
  // result buffer.
  ofn.nMaxFile = kDlgPathChars;
  ofn.lpstrTitle = L"浏览文件夹";
  ofn.lpstrInitialDir = m_szStart;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  return GetOpenFileNameW(&ofn) ? TRUE : FALSE;
}
