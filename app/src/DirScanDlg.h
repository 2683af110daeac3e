// The folder chooser for the Word file: the shell's folder browser.
//
// Created on the stack by the converter panel for one press of its chooser
// button, run once on the UI thread and destroyed.
#pragma once

#include "app/DlgStart.h"
#include "win/wintypes.h"

class CDirScanDlg {
 public:
  CDirScanDlg() = default;
  virtual ~CDirScanDlg();
  CDirScanDlg(const CDirScanDlg&) = delete;
  CDirScanDlg& operator=(const CDirScanDlg&) = delete;

  // Shows the browser owned by hOwner, opened at pszStart when that is not
  // empty (the dialog then also gets the caption "浏览计算机" and the
  // program's icon). TRUE when a file-system folder was chosen; its full path
  // is then in GetResult().
  BOOL DoModal(HWND hOwner, LPCWSTR pszStart);

  LPCWSTR GetResult() const { return m_szResult; }
  LPCWSTR GetStart() const { return m_szStart; }

 private:
  static int CALLBACK BrowseCallback(HWND hDlg, UINT uMsg, LPARAM lParam, LPARAM lpData);

  HICON m_hBigIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  WCHAR m_szResult[kDlgPathChars] = {};
  WCHAR m_szStart[kDlgPathChars] = {};
};
