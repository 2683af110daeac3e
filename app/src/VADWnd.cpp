#include "VADWnd.h"

#include "AppLog.h"
#include "VADContainer.h"
#include "conversion/CHttplibUtils.h"
#include "windows.h"

namespace {
constexpr wchar_t kLogFile[] = L"VADWnd.cpp";
constexpr int kBigIconResource = 202;
constexpr int kSmallIconResource = 129;
}  // namespace

const miniwnd::MessageMap* CMainWnd::GetThisMessageMap() {
  static const miniwnd::MessageMapEntry kEntries[] = {
      {WM_CREATE, 0, miniwnd::MsgHandler(&CMainWnd::OnCreate)},
      {WM_DESTROY, 0, miniwnd::MsgHandler(&CMainWnd::OnDestroy)},
      {WM_TRANSFER_PROGRESS, 0, miniwnd::MsgHandler(&CMainWnd::OnTransferProgress)},
      {WM_APP_HANDOVER, 0, miniwnd::MsgHandler(&CMainWnd::OnHandOver)},
      {0, 0, nullptr},
  };
  static const miniwnd::MessageMap kMap = {&CVirSkinMainWnd::GetThisMessageMap, kEntries};
  return &kMap;
}

const miniwnd::MessageMap* CMainWnd::GetMessageMap() const { return GetThisMessageMap(); }

zevirure::CVContainer* CMainWnd::CreateRootContainer() { return new CVMainContainer(this); }

LRESULT CMainWnd::OnCreate(WPARAM wParam, LPARAM lParam) {
  if (CVirSkinMainWnd::OnMainCreate(wParam, lParam) == -1) return -1;
  HINSTANCE hInstance = GetModuleHandleW(nullptr);
  HICON hBig = static_cast<HICON>(
      LoadImageW(hInstance, MAKEINTRESOURCEW(kBigIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  HICON hSmall = static_cast<HICON>(
      LoadImageW(hInstance, MAKEINTRESOURCEW(kSmallIconResource), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hBig));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hSmall));
  CenterWindow(m_hWnd);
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
  PostMessageW(m_hWnd, WM_APP_HANDOVER, 0, 0);
}

LRESULT CMainWnd::OnHandOver(WPARAM, LPARAM) {
  std::deque<std::wstring> files;
  {
    std::lock_guard<std::mutex> guard(m_handOverLock);
    files.swap(m_handOvers);
  }
  CVMainContainer* pPanel = GetMainContainer();
  for (const std::wstring& strFile : files)
    if (pPanel && !strFile.empty()) pPanel->SetPdfFile(strFile);
  BringToFront();
  return 0;
}
