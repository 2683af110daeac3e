// What a conversion job needs from whoever started it: the converter panel,
// pdf2word-cli and the tests each implement this.
#pragma once

#include "win/wintypes.h"

class ITransferOwner {
 public:
  // Shows a status text (a string constant of the program, valid for the
  // whole process). Called on the UI thread (task thread 0) only.
  virtual void SetStatusText(LPCWSTR pszText) = 0;
  // The main window: it receives WM_TRANSFER_PROGRESS and owns the progress
  // timer 1234, so the estimate runs on the UI thread. May be called from any
  // thread; the window must outlive the job.
  virtual HWND GetMainWnd() = 0;
  // A diagnostic line for whoever wants more than the status texts (why the
  // service could not be reached, for one). It is in the log already. Called
  // on the job's thread; the default ignores it.
  virtual void OnDiagnostic(const char* pszText) { (void)pszText; }

 protected:
  ~ITransferOwner() = default;
};
