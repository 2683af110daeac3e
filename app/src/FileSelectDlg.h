// The PDF chooser: the open-file dialog with one "*.pdf" filter.
//
// Created on the stack by the converter panel for one press of its chooser
// button, run once on the UI thread and destroyed.
#pragma once

#include "app/DlgStart.h"
#include "win/wintypes.h"

class CFileSelectDlg {
 public:
  CFileSelectDlg() = default;
  virtual ~CFileSelectDlg();
  CFileSelectDlg(const CFileSelectDlg&) = delete;
  CFileSelectDlg& operator=(const CFileSelectDlg&) = delete;

  // Shows the dialog (modal, owned by the foreground window), starting in
  // pszStart (null or empty: the system's choice). TRUE when a file that
  // exists was chosen; its full path is then in GetResult().
  BOOL DoModal(LPCWSTR pszStart);

  LPCWSTR GetResult() const { return m_szResult; }
  LPCWSTR GetStart() const { return m_szStart; }

 private:
  HICON m_hBigIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  WCHAR m_szResult[kDlgPathChars] = {};
  WCHAR m_szStart[kDlgPathChars] = {};
};
