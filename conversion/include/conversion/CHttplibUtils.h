// The conversion job: one CHttplibUtils per job, built and used on the
// worker thread (task thread 2) that runs the job, and destroyed there.
//
// StartTransger checks config.json, uploads the PDF to object storage, asks
// the conversion service to convert it, polls every 3 s until it is done and
// downloads the Word file. Progress milestones go to the owner's main window
// as posted WM_TRANSFER_PROGRESS; between milestones timer 1234 of that
// window (OnTimerProgress, on the UI thread) creeps the value forward. Status
// texts go to the owner as tasks of this object's factory on task thread 0;
// destroying the object revokes those that have not run.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "conversion/TransferOwner.h"
#include "win/wintypes.h"
#include "zvbase/ScopedRunnableMethodFactory.h"

namespace vapora_oxa {
class OxaAPI;
}

#define WM_TRANSFER_PROGRESS (0x0400 + 1)  // WM_USER + 1; wParam = percentage, lParam = 0
#define TRANSFER_PROGRESS_TIMER_ID 1234

// Result of a job: success 1 with the Word file's path, or 0 with "".
struct PDF2WORDRESULT {
  int success = 0;
  std::wstring text;
};

// Result of one conversion-service call.
struct SERVICERESULT {
  int code = 0;           // 0 failed, 1 done, 2 running, 3 service error, 4 unparsable
  LPCWSTR message = L"";  // status text for the user (a string constant)
};

class CHttplibUtils {
 public:
  // pOwner may be null (texts then only reach the log). Loads "config.json"
  // from the working directory and builds the storage client.
  explicit CHttplibUtils(ITransferOwner* pOwner);
  ~CHttplibUtils();
  CHttplibUtils(const CHttplibUtils&) = delete;
  CHttplibUtils& operator=(const CHttplibUtils&) = delete;

  // Runs the whole job on the calling thread and blocks until it ends.
  [[nodiscard]] PDF2WORDRESULT StartTransger(const std::wstring& strPdfPath, const std::wstring& strWordFolder);

  // Upload step: success with objectUrl set, or failure; pszText receives
  // the status text either way.
  [[nodiscard]] int UploadFileToOxa(const std::wstring& strPdfPath, std::string& strObjectUrl, LPCWSTR* pszText);
  // Request, polling and download.
  [[nodiscard]] PDF2WORDRESULT DoTransferTask(const std::string& strObjectUrl, const std::wstring& strWordPath);

  // The conversion service protocol.
  [[nodiscard]] SERVICERESULT DoTransferRequest(const std::string& strObjectUrl, std::string& strTaskId);
  [[nodiscard]] SERVICERESULT QueryTransferResult(const std::string& strTaskId, std::string& strDownloadUrl);
  [[nodiscard]] static SERVICERESULT ParseJson(const std::string& strBody, std::string& strDownloadUrl);
  [[nodiscard]] bool DownloadWord(const std::string& strDownloadUrl, const std::wstring& strWordPath);

  // Status texts: SetLogText posts AsyncUpdateLog to the UI thread.
  void SetLogText(LPCWSTR pszText);
  void AsyncUpdateLog(LPCWSTR pszText);

  // Timer procedure of the progress estimate (UI thread).
  static void CALLBACK OnTimerProgress(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);

  // Helpers.
  [[nodiscard]] static bool CheckConfigMd5();
  static std::wstring GetFileStem(const std::wstring& strPdfPath);
  static std::wstring MakeWordPath(const std::wstring& strPdfPath, const std::wstring& strWordFolder);
  // 16 characters of URL-safe Base64 (no padding) of 12 random bytes from
  // the system's random source, followed by ".pdf".
  static std::string MakeObjectKey();

  // ---- ForTesting entry points: never called from product code ----------
  // Folder whose config.json the integrity check reads instead of the
  // executable's (empty: the executable's folder again).
  static void SetConfigDirForTesting(const std::wstring& strDir);
  void SetServiceUrlForTesting(const std::string& strUrl) { m_strBaseUrl = strUrl; }
  // Uploads over http instead of the deployment's https (for plain test
  // servers); true restores the deployment's choice.
  static void SetStorageHttpsForTesting(bool bHttps);
  static int GetCurrentProgressForTesting();
  static int GetThresholdForTesting();
  static void SetProgressForTesting(int nCurrent, int nThreshold);
  // Receives every statistics text of event 2002 sent by the job (null: none).
  static void SetReportHookForTesting(void (*pfnHook)(const std::string& strText));
  // The key used by the last upload of this process.
  static std::string GetLastObjectKeyForTesting();

 private:
  void PostProgress(int nValue);
  void StartProgressTimer(int nStart, int nThreshold, UINT uPeriod);
  void StopProgressTimer();

  ITransferOwner* m_pOwner;
  DWORD m_dwStartTime = 0;
  std::string m_strBaseUrl;
  std::unique_ptr<vapora_oxa::OxaAPI> m_pOxaApi;
  // Last member: destroyed first, so status texts still queued do nothing.
  zvbase::ScopedRunnableMethodFactory<CHttplibUtils> m_factory{this};
};
