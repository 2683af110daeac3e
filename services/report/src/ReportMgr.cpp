#include "report/ReportMgr.h"

namespace ZVReportMgr {

CReportManager* CReportManager::GetInstance() {
  static CReportManager* s_pInstance = new CReportManager();
  return s_pInstance;
}

CReportManager::CReportManager() = default;
CReportManager::~CReportManager() { m_bClosed = TRUE; }
int CReportManager::Init(LPCSTR) { return 0; }
int CReportManager::Uninit() { return 0; }
int CReportManager::ReportStart(LPCSTR pszText, int nResult) { return ReportEvent(pszText, REPORT_EVENT_STARTUP, nResult); }
int CReportManager::ReportConvert(LPCSTR pszText, int nResult) { return ReportEvent(pszText, REPORT_EVENT_CONVERT, nResult); }
int CReportManager::ReportEvent(LPCSTR pszText, int nEvent, int nResult) {
  ReportEventData event;
  event.strText = pszText ? pszText : "";
  event.wEvent = static_cast<WORD>(nEvent);
  event.wResult = static_cast<WORD>(nResult);
  return Report(event);
}
int CReportManager::Report(const ReportEventData&) { return 0; }
BOOL CReportManager::IsReportAllowed(int) { return FALSE; }
void CReportManager::SetSharedSwitchNamesForTesting(const std::string&, const std::string&) {}
std::vector<BYTE> CReportManager::GetSwitchesForTesting() { return m_switches; }
int CReportManager::GetUseCountForTesting() { return m_nUseCount; }

}  // namespace ZVReportMgr

namespace SoftMgrMisc {
int InitReporter() { return 0; }
}  // namespace SoftMgrMisc
