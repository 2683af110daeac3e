/*
 * Implements the main window that hosts the converter panel. Its message map sends create,
 * destroy, progress, hand-over and drop messages to handlers that reach the panel through a
 * checked cast of the root container and skip their panel work when that cast fails. The job's
 * progress arrives as WM_TRANSFER_PROGRESS with the position in wParam. Files from a second start
 * are queued under a mutex from any thread and drained on the UI thread by WM_APP_HANDOVER.
 * Dropped files are filtered down to the first existing PDF.
 */
#include "VADWnd.h"

#include "AppLog.h"
#include "VADContainer.h"
#include "conversion/CHttplibUtils.h"
#include "win/shellapi.h"
#include "windows.h"

namespace {
constexpr wchar_t kLogFile[] = L"VADWnd.cpp";

// An existing regular file whose name ends in ".pdf" (any case).
bool IsPdfFile(const std::wstring& strPath) {
  static const wchar_t kExt[] = L".pdf";
  // A name must have at least one character before the extension: ".pdf" alone (size 4) is
  // refused, "a.pdf" (size 5) goes on.
  if (strPath.size() <= 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    wchar_t c = strPath[strPath.size() - 4 + i];
    // Only ASCII capitals are folded, so "X.PDF" matches ".pdf".
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != kExt[i]) return false;
  }
  // Also refuses missing paths and folders whose names end in ".pdf".
  DWORD dwAttr = GetFileAttributesW(strPath.c_str());
  return dwAttr != INVALID_FILE_ATTRIBUTES && !(dwAttr & FILE_ATTRIBUTE_DIRECTORY);
}
constexpr int kBigIconResource = 202;
constexpr int kSmallIconResource = 129;
}  // namespace

const miniwnd::MessageMap* CMainWnd::GetThisMessageMap() {
  static const miniwnd::MessageMapEntry kEntries[] = {
      {WM_CREATE, 0, miniwnd::MsgHandler(&CMainWnd::OnCreate)},
      {WM_DESTROY, 0, miniwnd::MsgHandler(&CMainWnd::OnDestroy)},
      {WM_TRANSFER_PROGRESS, 0, miniwnd::MsgHandler(&CMainWnd::OnTransferProgress)},
      {WM_APP_HANDOVER, 0, miniwnd::MsgHandler(&CMainWnd::OnHandOver)},
      {WM_DROPFILES, 0, miniwnd::MsgHandler(&CMainWnd::OnDropFiles)},
      {0, 0, nullptr},
  };
  // Names the base window's map as the parent of these entries.
  static const miniwnd::MessageMap kMap = {&CVirSkinMainWnd::GetThisMessageMap, kEntries};
  return &kMap;
}

const miniwnd::MessageMap* CMainWnd::GetMessageMap() const { return GetThisMessageMap(); }

zevirure::CVContainer* CMainWnd::CreateRootContainer() { return new CVMainContainer(this); }

LRESULT CMainWnd::OnCreate(WPARAM wParam, LPARAM lParam) {
  // A failed base create returns -1 at once, so no icons are set and files are not accepted.
  if (CVirSkinMainWnd::OnMainCreate(wParam, lParam) == -1) return -1;
  HINSTANCE hInstance = GetModuleHandleW(nullptr);
  HICON hBig = static_cast<HICON>(
      LoadImageW(hInstance, MAKEINTRESOURCEW(kBigIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  HICON hSmall = static_cast<HICON>(
      LoadImageW(hInstance, MAKEINTRESOURCEW(kSmallIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hBig));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hSmall));
  CenterWindow(m_hWnd);
  DragAcceptFiles(m_hWnd, TRUE);
  return 0;
}

LRESULT CMainWnd::OnDestroy(WPARAM, LPARAM) {
  PostQuitMessage(0);
  return 0;
}

LRESULT CMainWnd::OnTransferProgress(WPARAM wParam, LPARAM) {
  CVMainContainer* pPanel = GetMainContainer();
  if (pPanel) pPanel->SetProgress(static_cast<int>(wParam));
  return 0;
}

CVMainContainer* CMainWnd::GetMainContainer() {
  CVMainContainer* pPanel = dynamic_cast<CVMainContainer*>(GetRoot());
  if (!pPanel) APP_LOG(L"CMainWnd::GetMainContainer", L"获取窗口的MainContainer失败");
  return pPanel;
}

BOOL CMainWnd::InitContainer() {
  CVMainContainer* pPanel = GetMainContainer();
  if (!pPanel) return FALSE;
  pPanel->InitLayout();
  pPanel->SetVisible(TRUE);
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->Trace(kLogFile, __LINE__, L"CMainWnd::InitContainer", L"Show Container");
  BringToFront();
  UpdateWindow(m_hWnd);
  return TRUE;
}

void CMainWnd::BringToFront() {
  // Going topmost and then back to not-topmost raises the window above the others without pinning
  // it there.
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(m_hWnd);
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
}

void CMainWnd::QueueHandOver(const std::wstring& strFile) {
  {
    std::lock_guard<std::mutex> guard(m_handOverLock);
    m_handOvers.push_back(strFile);
  }
  // The post is made after the lock is released. Each queued file posts once, so a later message
  // may find the queue already drained and only bring the window to the front.
  PostMessageW(m_hWnd, WM_APP_HANDOVER, 0, 0);
}

LRESULT CMainWnd::OnHandOver(WPARAM, LPARAM) {
  std::deque<std::wstring> files;
  {
    std::lock_guard<std::mutex> guard(m_handOverLock);
    // Swapping empties the shared queue, so the panel is called without holding the lock. A file
    // queued meanwhile lands in the emptied queue and posts a fresh message.
    files.swap(m_handOvers);
  }
  CVMainContainer* pPanel = GetMainContainer();
  for (const std::wstring& strFile : files)
    if (pPanel && !strFile.empty()) pPanel->SetPdfFile(strFile);
  BringToFront();
  return 0;
}

LRESULT CMainWnd::OnDropFiles(WPARAM wParam, LPARAM) {
  HDROP hDrop = reinterpret_cast<HDROP>(wParam);
  std::wstring strPdf;
  // Index 0xFFFFFFFF asks for the number of dropped files.
  UINT nFiles = DragQueryFileW(hDrop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < nFiles && strPdf.empty(); ++i) {
    UINT nChars = DragQueryFileW(hDrop, i, nullptr, 0);
    // The returned length excludes the terminator, so the buffer gets one extra character. The
    // resize to the copied length then drops it.
    std::wstring strPath(nChars + 1, L'\0');
    strPath.resize(DragQueryFileW(hDrop, i, strPath.data(), nChars + 1));
    if (IsPdfFile(strPath)) strPdf = strPath;
  }
  // The drop handle is released before the early return below, so every path frees it.
  DragFinish(hDrop);
  APP_LOG(L"CMainWnd::OnDropFiles", strPdf.empty() ? L"拖入的文件不是pdf" : L"拖入pdf文件");
  CVMainContainer* pPanel = GetMainContainer();
  // While a job runs the panel keeps its fields and the job's status text.
  if (!pPanel || pPanel->IsJobRunning()) return 0;
  if (strPdf.empty())
    pPanel->SetStatusText(L"错误：请选择pdf文件。");
  else
    pPanel->SetPdfFile(strPdf);
  return 0;
}
