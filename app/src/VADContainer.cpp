/*
 * Builds and runs the converter panel. InitLayout creates the controls, and OnMessage routes their
 * commands to the two choosers, the conversion and the open-result handler. A conversion copies
 * both fields into members, marks a job as running and posts DoTransferTask to the worker thread.
 * The worker converts, posts DealTransferResult back to the UI thread, then clears the running
 * flag and signals m_hJobDone, which WaitForJob reads. The buttons stay disabled from the click
 * until the result is dealt with.
 */
#include "VADContainer.h"

#include <sys/stat.h>

#include <cwchar>
#include <memory>

#include "AppLog.h"
#include "DirScanDlg.h"
#include "FileSelectDlg.h"
#include "VADWnd.h"
#include "report/ReportMgr.h"
#include "windows.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/TxtWinHost.h"
#include "zevirure/VButton.h"
#include "zevirure/VImage.h"
#include "zevirure/VProgressBar.h"
#include "zevirure/VRichEdit.h"
#include "zevirure/VStatic.h"
#include "zvbase/ZVCommon.h"

using zevirure::CVButton;
using zevirure::CVImage;
using zevirure::CVProgressBar;
using zevirure::CVRichEdit;
using zevirure::CVStatic;

namespace {

constexpr wchar_t kLogFile[] = L"VADContainer.cpp";
constexpr DWORD kFieldColor = 0xFF8F8F8F;
// A field holds what its 260-character buffers can carry.
constexpr size_t kMaxFieldChars = MAX_PATH - 1;

ZVReportMgr::CReportManager* Reporter() { return ZVReportMgr::CReportManager::GetInstance(); }

bool IsDirectory(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  // A missing path is neither a folder nor a file, so both checks return false for it.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CVMainContainer::CVMainContainer(CMainWnd* pMainWnd) : CVirSkinMainContainer(pMainWnd), m_pMainWnd(pMainWnd) {
  // Manual-reset event created signalled, so with no job a wait returns at once;
  // OnTransferBtnClick resets it and the job's end sets it again.
  m_hJobDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CVMainContainer::~CVMainContainer() {
  if (m_hJobDone) CloseHandle(m_hJobDone);
}

// Gives the desktop folder without a trailing '/', or an empty string when it cannot be found or
// is not an existing folder.
std::wstring CVMainContainer::DefaultWordFolder() {
  WCHAR szPath[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, szPath))) return std::wstring();
  std::wstring strFolder = szPath;
  // The separator added and taken off again: only an existing folder counts.
  if (strFolder.empty() || strFolder.back() != L'/') strFolder += L'/';
  if (!IsDirectory(strFolder)) return std::wstring();
  // For "/home/u/Desktop" the check runs on "/home/u/Desktop/" and "/home/u/Desktop" is returned;
  // a lone "/" keeps its separator.
  if (strFolder.size() > 1) strFolder.pop_back();
  return strFolder;
}

void CVMainContainer::InitLayout() {
  // Stored atomically with release ordering for readers on other threads.
  m_hMainWnd.store(m_pMainWnd ? m_pMainWnd->GetHWnd() : nullptr, std::memory_order_release);

  CVStatic* pTitle = new CVStatic(L"RIVuVORE");
  pTitle->Create(this, 40, 55, 150, 30);
  pTitle->SetConfig(L"Title", TRUE);

  CVStatic* pSubTitle = new CVStatic(L"轻便格式转换器");
  pSubTitle->Create(this, 40, 90, 100, 16);
  pSubTitle->SetConfig(L"Sub_Title", TRUE);

  zevirure::CSkinMgr* pSkin = zevirure::CSkinMgr::GetInstance();
  m_pProgress = new CVProgressBar();
  m_pProgress->Create(this, 0, 130, 600, 3);
  m_pProgress->SetBackImage(pSkin->LoadImage(L"progressbarback.png", 1));
  m_pProgress->SetForeImage(pSkin->LoadImage(L"progressbarforg.png", 1));
  m_pProgress->SetPos(0);
  m_pProgress->SetVisible(FALSE);

  CVStatic* pPdfPrompt = new CVStatic(L"请选择需要转化的pdf文件：");
  pPdfPrompt->Create(this, 125, 166, 160, 16);
  pPdfPrompt->SetConfig(L"static", TRUE);

  CVImage* pPdfFrame = new CVImage();
  pPdfFrame->Create(this, 125, 193, 250, 24);
  pPdfFrame->SetImage(L"RectangleBorder.png");
  pPdfFrame->SetDrawMode(16);

  // These control ids are what WM_COMMAND carries in wParam to OnMessage.
  m_pPdfEdit = new CVRichEdit(L"", IDC_PDF_EDIT);
  m_pPdfEdit->SetConfig();
  m_pPdfEdit->SetReadOnly();
  m_pPdfEdit->SetTextColor(kFieldColor);
  m_pPdfEdit->Create(this, 125, 194, 250, 22);

  m_pPdfBrowse = new CVButton(L"选择...", IDC_PDF_BROWSE);
  m_pPdfBrowse->Create(this, 395, 195, 70, 22);
  m_pPdfBrowse->SetConfig(L"scan_btn");

  CVStatic* pWordPrompt = new CVStatic(L"请选择保存word文件的路径：");
  pWordPrompt->Create(this, 125, 246, 200, 25);
  pWordPrompt->SetConfig(L"static", TRUE);

  CVImage* pWordFrame = new CVImage();
  pWordFrame->Create(this, 125, 273, 250, 24);
  pWordFrame->SetImage(L"RectangleBorder.png");
  pWordFrame->SetDrawMode(16);

  // The Word field starts at the desktop folder, or empty when there is none.
  m_pWordEdit = new CVRichEdit(DefaultWordFolder().c_str(), IDC_WORD_EDIT);
  m_pWordEdit->SetConfig();
  m_pWordEdit->SetReadOnly();
  m_pWordEdit->SetTextColor(kFieldColor);
  m_pWordEdit->Create(this, 125, 274, 250, 22);

  m_pWordBrowse = new CVButton(L"选择...", IDC_WORD_BROWSE);
  m_pWordBrowse->Create(this, 395, 275, 70, 22);
  m_pWordBrowse->SetConfig(L"scan_btn");

  m_pTransfer = new CVButton(L"转换", IDC_TRANSFER);
  m_pTransfer->Create(this, 255, 340, 90, 30);
  m_pTransfer->SetConfig(L"transfer_btn");
  m_pTransfer->SetImage(pSkin->LoadImage(L"transferBtnBorder.png", 4));
  m_pTransfer->SetTextOffset(POINT{0, -1});

  m_pStatus = new CVStatic(L"");
  m_pStatus->Create(this, 150, 400, 300, 30);
  m_pStatus->SetConfig(L"static", FALSE);
  // Centres the status text horizontally, clearing the right and vertical-centre flags from the
  // control's current format.
  m_pStatus->SetFormat((m_pStatus->GetFormat() | DT_CENTER) & ~(DT_RIGHT | DT_VCENTER));

  m_pSuccessMark = new CVImage();
  m_pSuccessMark->Create(this, 252, 398, 18, 18);
  m_pSuccessMark->SetImage(L"SuccessIcon.png");
  m_pSuccessMark->SetDrawMode(16);
  m_pSuccessMark->SetVisible(FALSE);

  m_pResultLink = new CVButton(L"", IDC_OPEN_RESULT);
  m_pResultLink->Create(this, 100, 426, 400, 18);
  m_pResultLink->SetTextAlign(1);
  m_pResultLink->SetConfig(L"scan_btn_hover");
  m_pResultLink->SetVisible(FALSE);
}

// Notifications reaching the panel go through OnMessage, which handles commands itself and passes
// every other message to the base class.
LRESULT CVMainContainer::SendNotify(UINT uMsg, WPARAM wParam, LPARAM lParam) { return OnMessage(uMsg, wParam, lParam); }

LRESULT CVMainContainer::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_COMMAND) return CVirSkinMainContainer::SendNotify(uMsg, wParam, lParam);
  // Commands are matched on the whole wParam, which carries the control id given at creation.
  switch (wParam) {
    case IDC_PDF_BROWSE:
      OnBrowsePdf();
      APP_LOG(L"CVMainContainer::OnMessage", L"浏览pdf按钮点击");
      break;
    case IDC_WORD_BROWSE:
      OnBrowseWord();
      APP_LOG(L"CVMainContainer::OnMessage", L"浏览word按钮点击");
      break;
    case IDC_TRANSFER:
      APP_LOG(L"CVMainContainer::OnMessage", L"开始转换pdf");
      OnTransferBtnClick();
      break;
    case IDC_OPEN_RESULT:
      OnOpenResult();
      break;
    default:
      break;
  }
  return 0;
}

std::wstring CVMainContainer::ReadField(CVRichEdit* pEdit) const {
  WCHAR szText[MAX_PATH] = {};
  // A missing control gives an empty string.
  if (pEdit) pEdit->GetText(szText, MAX_PATH);
  return szText;
}

void CVMainContainer::SetFieldText(CVRichEdit* pEdit, const std::wstring& strText) {
  if (!pEdit) return;
  pEdit->SetText(strText.c_str());
  zevirure::CTxtWinHost* pHost = pEdit->GetHost();
  // The text is set on the control and, when present, directly on its text services, then the
  // control is refreshed.
  if (pHost && pHost->GetTextServices()) pHost->GetTextServices()->TxSetText(strText.c_str());
  pEdit->RefreshText();
}

void CVMainContainer::ResetResult() {
  if (m_pSuccessMark) m_pSuccessMark->SetVisible(FALSE);
  if (m_pResultLink) m_pResultLink->SetVisible(FALSE);
  if (m_pProgress) m_pProgress->SetPos(0);
}

void CVMainContainer::OnBrowsePdf() {
  Reporter()->ReportEvent("", 2004, 1);
  // The chooser opens at the field's current value.
  std::wstring strStart = ReadField(m_pPdfEdit);
  CFileSelectDlg dlg;
  if (dlg.DoModal(strStart.c_str())) {
    SetFieldText(m_pPdfEdit, dlg.GetResult());
    // The field's text is laid out again for its new length.
    if (m_pPdfEdit) m_pPdfEdit->OnSize();
  }
  // The previous result is hidden whether or not a file was chosen. The status is set whenever the
  // field holds a path, even after a cancel.
  ResetResult();
  if (!ReadField(m_pPdfEdit).empty()) SetStatusText(L"已设置需要转换的pdf");
}

void CVMainContainer::OnBrowseWord() {
  Reporter()->ReportEvent("", 2005, 1);
  std::wstring strStart = ReadField(m_pWordEdit);
  CDirScanDlg dlg;
  // The browser is owned by the panel's main window, and the field changes only when a folder was
  // chosen.
  if (dlg.DoModal(GetMainWnd(), strStart.c_str())) SetFieldText(m_pWordEdit, dlg.GetResult());
  ResetResult();
  if (!ReadField(m_pWordEdit).empty()) SetStatusText(L"已设置word的保存路径");
}

BOOL CVMainContainer::SetPdfFile(const std::wstring& strPath) {
  // Refused while a conversion runs; the caller gets FALSE and the field keeps its text.
  if (IsJobRunning()) return FALSE;
  // A path of 259 characters is accepted and one of 260 is refused, since a 260-character buffer
  // needs one character for the terminator.
  if (strPath.size() > kMaxFieldChars) {
    SetStatusText(L"错误：文件路径格式错误。");
    return FALSE;
  }
  SetFieldText(m_pPdfEdit, strPath);
  if (m_pPdfEdit) m_pPdfEdit->OnSize();
  ResetResult();
  SetStatusText(L"已设置需要转换的pdf");
  return TRUE;
}

void CVMainContainer::EnableButtons(BOOL bEnable) {
  for (CVButton* p : {m_pPdfBrowse, m_pWordBrowse, m_pTransfer})
    if (p) p->SetEnabled(bEnable);
}

void CVMainContainer::OnTransferBtnClick() {
  Reporter()->ReportEvent("", 2001, 0);
  if (m_pProgress) {
    m_pProgress->SetPos(0);
    m_pProgress->SetVisible(TRUE);
  }
  if (m_pSuccessMark) m_pSuccessMark->SetVisible(FALSE);
  if (m_pResultLink) m_pResultLink->SetVisible(FALSE);
  EnableButtons(FALSE);
  // Tick count at the click; DealTransferResult turns it into elapsed seconds.
  m_dwStartTime = GetTickCount();
  // Both fields are copied into members before posting, so the worker reads these copies and never
  // the controls.
  m_strJobPdf = ReadField(m_pPdfEdit);
  m_strJobFolder = ReadField(m_pWordEdit);
  // The flag is set and the event reset before posting, so a WaitForJob right after the click
  // already sees the job.
  m_bJobRunning.store(true, std::memory_order_release);
  ResetEvent(m_hJobDone);
  BOOL bPosted = ZVPostTask(zvbase::kThreadWorker,
                            zvbase::Location{"CVMainContainer::OnTransferBtnClick", "VADContainer.cpp", __LINE__},
                            m_factory.NewRunnableMethod(&CVMainContainer::DoTransferTask));
  if (!bPosted) {
    // Without a worker no job runs and none will report back: end this one
    // as a failure at once instead of leaving the buttons disabled.
    m_bJobRunning.store(false, std::memory_order_release);
    SetEvent(m_hJobDone);
    // Runs with a default-constructed result, which re-enables the buttons and hides the progress
    // bar like any other end.
    DealTransferResult(PDF2WORDRESULT{});
  }
}

void CVMainContainer::DoTransferTask() {
  const wchar_t* kFunction = L"CVMainContainer::DoTransferTask";
  APP_LOG(kFunction, L"开始异步转换任务");
  APP_LOG(kFunction, L"pdf路径：%s  word保存路径：%s", m_strJobPdf.c_str(), m_strJobFolder.c_str());
  {
    // The conversion object is given this panel and is destroyed at the end of the block, before
    // the job is marked done.
    std::unique_ptr<CHttplibUtils> pJob = std::make_unique<CHttplibUtils>(this);
    PDF2WORDRESULT result = pJob->StartTransger(m_strJobPdf, m_strJobFolder);
    // Posts the outcome to the UI thread, where DealTransferResult runs with this result.
    ZVPostTask(zvbase::kThreadUI, zvbase::Location{"CVMainContainer::DoTransferTask", "VADContainer.cpp", __LINE__},
               m_factory.NewRunnableMethod(&CVMainContainer::DealTransferResult, result));
    Sleep(500);
    APP_LOG(kFunction, L"结束异步转换任务");
  }
  // The flag is cleared and the event set last, so WaitForJob returns only once the worker no
  // longer touches the panel's members.
  m_bJobRunning.store(false, std::memory_order_release);
  SetEvent(m_hJobDone);
}

void CVMainContainer::DealTransferResult(PDF2WORDRESULT result) {
  const wchar_t* kFunction = L"CVMainContainer::DealTransferResult";
  // m_dwStartTime is reused for the elapsed seconds: 12,345 ms since the click gives 12. Unsigned
  // subtraction keeps the count right across a wrap of the tick count.
  m_dwStartTime = (GetTickCount() - m_dwStartTime) / 1000;
  Reporter()->ReportEvent("", 2006, static_cast<int>(m_dwStartTime));
  APP_LOG(kFunction, L"转换结果：%d  花费时间：%d s", result.success, static_cast<int>(m_dwStartTime));
  std::wstring strFolder = ReadField(m_pWordEdit);
  // Only a success value of 1 shows the mark and link; any other value just ends the job in the
  // interface.
  if (result.success == 1) {
    if (m_pSuccessMark) m_pSuccessMark->SetVisible(TRUE);
    // The link names result.text when the conversion gave one, otherwise the current Word folder.
    m_strResultPath = result.text.empty() ? strFolder : result.text;
    APP_LOG(kFunction, L"word路径 %s", m_strResultPath.c_str());
    std::wstring strLink = L"打开：" + m_strResultPath;
    if (m_pResultLink) {
      m_pResultLink->SetText(strLink.c_str());
      m_pResultLink->SetToolTip(strLink.c_str());
      m_pResultLink->SetVisible(TRUE);
    }
    Reporter()->ReportConvert("success", 1);
  }
  EnableButtons(TRUE);
  if (m_pProgress) m_pProgress->SetVisible(FALSE);
  Sleep(500);
}

void CVMainContainer::OnOpenResult() {
  APP_LOG(L"CVMainContainer::OnMessage", L"打开doc文件");
  Reporter()->ReportEvent("", 2003, 1);
  std::wstring strPath = m_strResultPath;
  // Opens the result file while it exists as a regular file, otherwise the Word folder. Before any
  // conversion m_strResultPath is empty, fails the check, and the folder opens.
  if (!IsRegularFile(strPath)) strPath = ReadField(m_pWordEdit);
  ShellExecuteW(nullptr, L"open", strPath.c_str(), nullptr, nullptr, SW_SHOW);
}

void CVMainContainer::SetProgress(int nPos) {
  if (m_pProgress) m_pProgress->SetPos(nPos);
}

BOOL CVMainContainer::WaitForJob(DWORD dwTimeoutMs) {
  // Returns TRUE without waiting when no job runs; otherwise TRUE only if the job ends within
  // dwTimeoutMs.
  if (!IsJobRunning()) return TRUE;
  return WaitForSingleObject(m_hJobDone, dwTimeoutMs) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CVMainContainer::SetStatusText(LPCWSTR pszText) {
  // A null text clears the status line.
  if (m_pStatus) m_pStatus->SetText(pszText ? pszText : L"");
}

// Maps a control id to its button, giving nullptr for any other id.
CVButton* CVMainContainer::GetButtonForTesting(UINT uID) const {
  switch (uID) {
    case IDC_PDF_BROWSE:
      return m_pPdfBrowse;
    case IDC_WORD_BROWSE:
      return m_pWordBrowse;
    case IDC_TRANSFER:
      return m_pTransfer;
    case IDC_OPEN_RESULT:
      return m_pResultLink;
    default:
      return nullptr;
  }
}
