// The application object: brings the program up (single instance, DPI, skin
// data, task threads, reporter, main window) and down again.
//
// One global instance, used on the UI thread (the thread that entered the
// process) only.
#pragma once

#include <string>

#include "app/InstanceChannel.h"
#include "win/wintypes.h"

class CMainWnd;

class CPTWApp {
 public:
  CPTWApp() = default;
  ~CPTWApp();
  CPTWApp(const CPTWApp&) = delete;
  CPTWApp& operator=(const CPTWApp&) = delete;

  // The file given on the command line (absolute), put into the PDF field
  // at start-up or handed to a copy already running. Call before InitInstance.
  void SetStartFile(const std::wstring& strFile) { m_strStartFile = strFile; }

  BOOL InitInstance();
  int ExitInstance();

  // TRUE after ExitInstance left a conversion running on the worker (it did
  // not end within the exit's wait): the process must end at once, without
  // running destructors under the worker's feet.
  BOOL IsWorkerLeftBehind() const { return m_bWorkerLeftBehind; }
  // TRUE when InitInstance failed for another reason than a copy already
  // running (which is a normal, silent end): the process ends with status 1.
  BOOL IsStartFailed() const { return m_bStartFailed; }

  CMainWnd* m_pMainWnd = nullptr;

 private:
  void RegisterSkinData();

  HANDLE m_hSingleInstanceMutex = nullptr;
  int m_nAsyncFramework = 0;
  int m_nReporter = 0;
  BOOL m_bWorkerLeftBehind = FALSE;
  BOOL m_bStartFailed = FALSE;
  std::wstring m_strStartFile;
  CInstanceChannel m_channel;
};

extern CPTWApp theApp;
