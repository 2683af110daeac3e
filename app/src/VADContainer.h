// The converter panel: the whole client area of the main window.
//
// Two read-only path fields with a chooser button each, the convert button,
// a thin progress bar, a status line and, after a success, a mark and a link
// that opens the Word file. The convert button starts a conversion job on
// task thread 2; the panel is the job's owner (status texts arrive on the UI
// thread, progress as WM_TRANSFER_PROGRESS to the main window).
//
// Threads: the UI thread, except DoTransferTask (task thread 2) and
// GetMainWnd (any thread). Lifetime: owned by the main window's manager as
// its root. While a job runs the worker uses this object; the owner must not
// delete it before IsJobRunning() turns false (see WaitForJob).
#pragma once

#include <atomic>
#include <string>

#include "conversion/CHttplibUtils.h"
#include "conversion/TransferOwner.h"
#include "zevirure/VirSkinMainContainer.h"
#include "zvbase/ScopedRunnableMethodFactory.h"

namespace zevirure {
class CVStatic;
class CVImage;
class CVProgressBar;
class CVRichEdit;
class CVButton;
}  // namespace zevirure

class CMainWnd;

// Control ids of the panel.
enum : UINT {
  IDC_PDF_EDIT = 1001,
  IDC_WORD_EDIT = 1002,
  IDC_PDF_BROWSE = 1003,
  IDC_WORD_BROWSE = 1004,
  IDC_TRANSFER = 1005,
  IDC_OPEN_RESULT = 1006,
};

class CVMainContainer : public CVirSkinMainContainer, public ITransferOwner {
 public:
  explicit CVMainContainer(CMainWnd* pMainWnd);
  ~CVMainContainer() override;

  // Creates the controls of the layout (unscaled positions).
  void InitLayout();

  // Commands of the panel's buttons (WM_COMMAND with the id in wParam).
  LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void OnBrowsePdf();
  void OnBrowseWord();
  void OnTransferBtnClick();
  void OnOpenResult();

  // Puts a file into the PDF field as the chooser does (mark, link and bar
  // reset; status text). Refused with a status text while a job runs or
  // when the path does not fit the field. Returns whether it was taken.
  BOOL SetPdfFile(const std::wstring& strPath);

  // Worker thread (task thread 2): the job's body.
  void DoTransferTask();
  // UI thread: the job's outcome.
  void DealTransferResult(PDF2WORDRESULT result);

  // Progress (WM_TRANSFER_PROGRESS of the main window).
  void SetProgress(int nPos);

  // Exit: whether a job is in flight, and a bounded wait for it to end.
  BOOL IsJobRunning() const { return m_bJobRunning.load(std::memory_order_acquire); }
  BOOL WaitForJob(DWORD dwTimeoutMs);

  // ITransferOwner:
  void SetStatusText(LPCWSTR pszText) override;
  HWND GetMainWnd() override { return m_hMainWnd.load(std::memory_order_acquire); }

  // CVWndBase:
  LRESULT SendNotify(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Read-back for tests of the panel.
  zevirure::CVRichEdit* GetPdfEditForTesting() const { return m_pPdfEdit; }
  zevirure::CVRichEdit* GetWordEditForTesting() const { return m_pWordEdit; }
  zevirure::CVStatic* GetStatusForTesting() const { return m_pStatus; }
  zevirure::CVProgressBar* GetProgressForTesting() const { return m_pProgress; }
  zevirure::CVImage* GetSuccessMarkForTesting() const { return m_pSuccessMark; }
  zevirure::CVButton* GetResultLinkForTesting() const { return m_pResultLink; }
  zevirure::CVButton* GetButtonForTesting(UINT uID) const;
  const std::wstring& GetResultPathForTesting() const { return m_strResultPath; }

 private:
  static std::wstring DefaultWordFolder();
  std::wstring ReadField(zevirure::CVRichEdit* pEdit) const;
  void SetFieldText(zevirure::CVRichEdit* pEdit, const std::wstring& strText);
  void ResetResult();
  void EnableButtons(BOOL bEnable);

  CMainWnd* m_pMainWnd;
  std::atomic<HWND> m_hMainWnd{nullptr};
  zevirure::CVRichEdit* m_pPdfEdit = nullptr;
  zevirure::CVButton* m_pPdfBrowse = nullptr;
  zevirure::CVRichEdit* m_pWordEdit = nullptr;
  zevirure::CVButton* m_pWordBrowse = nullptr;
  zevirure::CVStatic* m_pStatus = nullptr;
  zevirure::CVButton* m_pTransfer = nullptr;
  zevirure::CVProgressBar* m_pProgress = nullptr;
  zevirure::CVImage* m_pSuccessMark = nullptr;
  zevirure::CVButton* m_pResultLink = nullptr;
  DWORD m_dwStartTime = 0;
  std::wstring m_strResultPath;
  // The job's inputs, taken on the UI thread when convert is pressed and read
  // by the worker once (the fields are UI objects and take no locks).
  std::wstring m_strJobPdf;
  std::wstring m_strJobFolder;
  std::atomic<bool> m_bJobRunning{false};
  HANDLE m_hJobDone = nullptr;  // manual reset; signalled while no job runs
  // Last member: destroyed first, so queued tasks of the panel do nothing.
  zvbase::ScopedRunnableMethodFactory<CVMainContainer> m_factory{this};
};
