// Statistics reporting. The process-wide report manager collects a block of
// machine and product data once and sends each usage event as one packet
// through the report client library "dr.dll" (dr.so here), loaded at run time.
// Reporting never blocks or fails the caller's work: every failure (library
// missing or rejected, switch off, send failed) just returns 0.
//
// Any thread may report; sends are synchronous on the calling thread and
// serialised by the manager's re-entrant lock.
//
// Typical use:
//   SoftMgrMisc::InitReporter();                                   // start-up
//   ZVReportMgr::CReportManager::GetInstance()->ReportStart("success", 1);      // 1001
//   ZVReportMgr::CReportManager::GetInstance()->ReportEvent("", 2004, 1);       // panel action
//   ZVReportMgr::CReportManager::GetInstance()->ReportConvert("verify md5 fail", 0);  // 2002
//   ZVReportMgr::CReportManager::GetInstance()->Uninit();          // shutdown, only if InitReporter returned nonzero
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/kernel.h"
#include "win/wintypes.h"

namespace ZVReportMgr {

// Event numbers the program sends.
enum : int {
  REPORT_EVENT_STARTUP = 1001,         // start-up finished: "success", 1
  REPORT_EVENT_TRANSFER_CLICK = 2001,  // transfer button pressed: "", 0
  REPORT_EVENT_CONVERT = 2002,         // conversion outcome: "success", 1 / error text, 0
  REPORT_EVENT_OPEN_RESULT = 2003,     // result link opened: "", 1
  REPORT_EVENT_CHOOSE_PDF = 2004,      // PDF chooser: "", 1
  REPORT_EVENT_CHOOSE_FOLDER = 2005,   // folder chooser: "", 1
  REPORT_EVENT_ELAPSED = 2006,         // conversion finished: "", elapsed seconds
};

// Report number under which every event packet goes out (packet header).
constexpr WORD kReportNumber = 6987;

// One event record: text (narrow, ANSI = UTF-8), event number, result.
struct ReportEventData {
  std::string strText;
  WORD wEvent = 0;
  WORD wResult = 0;
};

class CCommonData;  // report/ReportWire.h

class CReportManager {
 public:
  // The process-wide manager: created on first use, never destroyed.
  static CReportManager* GetInstance();

  // Separate managers exist only for tests; product code uses GetInstance().
  CReportManager();
  ~CReportManager();  // sets the closed flag, unloads the library
  CReportManager(const CReportManager&) = delete;
  CReportManager& operator=(const CReportManager&) = delete;

  // Loads the report library. pszDrPath: candidate path (narrow) or null/empty
  // to search beside the executable, then in the install directory. Each
  // successful call counts one use; returns nonzero when initialised.
  int Init(LPCSTR pszDrPath);
  // Drops one use; the last one unloads the library and frees the common data.
  int Uninit();

  // Event 1001 / 2002 / any number. Return nonzero when the packet was sent.
  int ReportStart(LPCSTR pszText, int nResult);
  int ReportConvert(LPCSTR pszText, int nResult);
  int ReportEvent(LPCSTR pszText, int nEvent, int nResult);
  int Report(const ReportEventData& event);

  // Whether report number r may be sent (switch bitmap, refused list,
  // switches shared by the suite).
  BOOL IsReportAllowed(int nReportNumber);

  BOOL IsInitialized() const { return m_bInitialized; }

  // ---- ForTesting entry points: never called from product code ----------
  // Shared-memory names used for the suite's switches (defaults are the
  // suite's names); lets a test use private names.
  void SetSharedSwitchNamesForTesting(const std::string& strLockName, const std::string& strMapName);
  // Host handed to the report client (default: the build's P2W_REPORT_HOST).
  void SetHostForTesting(const std::string& strHost);
  // Current switch bitmap (copy).
  std::vector<BYTE> GetSwitchesForTesting();
  int GetUseCountForTesting();
  // Whether shutdown treats the manager as part of the executable.
  static BOOL IsInExecutableForTesting();
  void SetClosedForTesting() { m_bClosed = TRUE; }

 private:
  struct DrApi;
  BOOL InitCommonData();
  void FillSysInfo(CCommonData* pData);
  void LoadSwitches();
  void ReadVersionAndSupply();
  BOOL IsSwitchOn(int nReportNumber);
  BOOL IsSharedSwitchOn(int nReportNumber);
  void Unload();

  volatile BOOL m_bClosed = FALSE;
  BOOL m_bInitialized = FALSE;
  int m_nUseCount = 0;
  CCommonData* m_pCommonData = nullptr;
  UINT64 m_ullClientVersion = 0;
  UINT64 m_ullAccount = 0;
  DWORD m_dwSupplyId = 0;
  WORD m_wProductNumber = 0;
  std::vector<BYTE> m_switches;
  BOOL m_bCommonDataReady = FALSE;
  CRITICAL_SECTION m_cs;  // re-entrant
  DrApi* m_pDr = nullptr;
  std::string m_strLockName;
  std::string m_strMapName;
  std::string m_strHost;
};

}  // namespace ZVReportMgr

namespace SoftMgrMisc {
// Start-up: finds dr.dll beside the executable (else in the suite's install
// directory) and initialises the process-wide manager. Nonzero when ready.
int InitReporter();
}  // namespace SoftMgrMisc
