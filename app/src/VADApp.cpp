/*
 * Brings the program up and down. InitInstance takes the single-instance mutex; when the mutex
 * exists it hands the start file to the running copy and ends. It ends with a message when there
 * is no display. Otherwise it sets up DPI scaling, skin data, the task threads, the reporter, icon
 * resources and the main window, then listens for hand-overs from later starts. ExitInstance stops
 * the channel first. If a conversion does not end within its wait, it keeps the main window and
 * task threads alive.
 */
#include "VADApp.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "AppLog.h"
#include "VADContainer.h"
#include "VADWnd.h"
#include "app/CommandLine.h"
#include "report/ReportMgr.h"
#include "win/internal/backend.h"
#include "windows.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"
#include "zvbase/ZVCommon.h"

namespace {

// Source name written into each APP_LOG record of this file.
constexpr wchar_t kLogFile[] = L"VADApp.cpp";
// Name passed to CreateMutexW; every start must use the same name for the second-start check to
// work.
constexpr wchar_t kMutexName[] =
    L"Global\\com.korvane.nexabrinode.dedirurur.single.mutex"
    L"Nexabrinode";
// How long a second start tries to reach the running copy.
constexpr DWORD kHandOverTimeoutMs = 3000;
// How long the exit waits for a conversion still running.
constexpr DWORD kExitJobWaitMs = 2000;

// Window style of the main window: popup without resize border or maximise
// button.
constexpr DWORD kMainWndStyle = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

// The single application object; its destructor closes the mutex handle when destructors run at
// process end.
CPTWApp theApp;

CPTWApp::~CPTWApp() {
  if (m_hSingleInstanceMutex) CloseHandle(m_hSingleInstanceMutex);
}

// Registers fonts, text styles, the edit field, buttons and the window look with the skin manager.
// Text records are added before the edit and buttons, which look them up by name through
// GetConfigText.
void CPTWApp::RegisterSkinData() {
  using namespace zevirure;
  CSkinMgr* pSkin = CSkinMgr::GetInstance();
  pSkin->SetResourceMode(RES_MODE_FILE);
  WCHAR szModule[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
  std::wstring strDir(szModule, n);
  // The images folder sits beside the executable: for the module path "/opt/p/pdf2word", strDir
  // becomes "/opt/p/" and images load from "/opt/p/images/". A failed GetModuleFileNameW gives n
  // of 0 and an empty string. With no '/', npos plus one wraps to 0 and the directory is empty.
  strDir = strDir.substr(0, strDir.find_last_of(L'/') + 1);
  pSkin->SetImageBaseDir((strDir + L"images/").c_str());

  struct Font {
    const wchar_t* name;
    int faceFlag;
    int size;
    BOOL bold;
  } const kFonts[] = {
      {L"normal_font", 0, 12, FALSE}, {L"normal_font_14", 0, 14, FALSE}, {L"normal_font_11", 0, 10, FALSE},
      {L"bold_font", 0, 13, TRUE},    {L"title_font", 1, 24, FALSE},     {L"sub_title_font", 0, 13, FALSE},
      {L"big_font", 0, 16, TRUE},
  };
  // Fonts come first, since each text record names one of them.
  for (const Font& f : kFonts) pSkin->AddFont(f.name, f.faceFlag, f.size, f.bold);

  struct Text {
    const wchar_t* name;
    DWORD normal, hover, disabled;
    const wchar_t* font;
  } const kTexts[] = {
      {L"default", 0xFF383838, 0xFF383838, 0xFFB9B9B9, L"normal_font"},
      {L"transfer_text", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFB9B9B9, L"normal_font_14"},
      {L"link_text", 0xFF388DDF, 0xFF5DA9F2, 0xFF95C3ED, L"normal_font_14"},
      {L"Title", 0xFF000F7A, 0xFF000F7A, 0xFFB9B9B9, L"title_font"},
      {L"Sub_Title", 0xFF000F7A, 0xFF000F7A, 0xFFB9B9B9, L"sub_title_font"},
      {L"static", 0xFF181818, 0xFF181818, 0xFFB9B9B9, L"normal_font"},
      {L"scan_text", 0xFF8F8F8F, 0xFF8F8F8F, 0xFFB9B9B9, L"normal_font"},
      {L"scan_text_hover", 0xFF2049EE, 0xFF2049EE, 0xFFB9B9B9, L"normal_font"},
      {L"scan_bnt_text", 0xFF000000, 0xFF2049EE, 0xFFB9B9B9, L"normal_font_11"},
  };
  for (const Text& t : kTexts) {
    TextConfig rec;
    rec.normalColor = t.normal;
    rec.hoverColor = t.hover;
    rec.disabledColor = t.disabled;
    rec.fontName = t.font;
    pSkin->AddConfigText(t.name, rec);
  }

  EditConfig edit;
  edit.text = pSkin->GetConfigText(L"scan_text");
  edit.fieldImageName = L"Rectangle001.png";
  pSkin->AddConfigEdit(L"scanEdit", edit);

  struct Button {
    const wchar_t* name;
    const wchar_t* text;
    const wchar_t* image;
    int frames, handCursor, pressShift;
  } const kButtons[] = {
      {L"scan_btn", L"scan_bnt_text", L"scanBtnBorder.png", 4, 0, 1},
      {L"scan_btn_hover", L"scan_text_hover", L"", 0, 0, 1},
      {L"transfer_btn", L"transfer_text", L"transferBtnBorder.png", 4, 0, 1},
      {L"link", L"link_text", L"", 0, 1, 0},
  };
  for (const Button& b : kButtons) {
    ButtonConfig rec;
    rec.text = pSkin->GetConfigText(b.text);
    rec.imageName = b.image;
    rec.imageFrames = b.frames;
    rec.handCursor = b.handCursor;
    rec.pressShift = b.pressShift;
    pSkin->AddConfigButton(b.name, rec);
  }

  WindowConfig wnd;
  wnd.titleFont = L"normal_font";
  wnd.activeTitleColor = ZVIsOrvellVersion() ? 0xFF2E2E2E : 0xFF222222;
  wnd.inactiveTitleColor = 0xFF222222;
  wnd.background = L"p2wbg.png";
  wnd.backgroundMargins = RECT{2, 2, 2, 2};
  wnd.border = RECT{1, 1, 1, 1};
  wnd.captionMargins = RECT{0, 35, 0, 0};
  wnd.iconOffset = POINT{15, 9};
  wnd.buttonsRight = 0;
  wnd.buttonsTop = 0;
  wnd.iconGap = 4;
  wnd.hideCaption = 0;
  wnd.closeImage = L"Close.png";
  pSkin->AddConfigWindow(L"vAd window", wnd);
}

BOOL CPTWApp::InitInstance() {
  const wchar_t* kFunction = L"CPTWApp::InitInstance";
  APP_LOG(kFunction, L"软件开始初始化");
  if (m_pMainWnd) {
    APP_LOG(kFunction, L"m_pMainWnd对象已存在");
    return FALSE;
  }
  // The handle is kept for the whole run, since holding it makes later starts see
  // ERROR_ALREADY_EXISTS. GetLastError is read right after CreateMutexW, which sets that code even
  // though it returns a handle to the existing mutex.
  m_hSingleInstanceMutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    APP_LOG(kFunction, L"软件已存在，无需重复启动");
    // The running copy takes the file and comes to the front; when it cannot
    // be reached this start still ends silently.
    (void)CInstanceChannel::HandOver(m_strStartFile, kHandOverTimeoutMs);
    // m_bStartFailed stays FALSE, so this end is not treated as a failed start.
    return FALSE;
  }
  // Without a display the window would live in memory only, unseen and
  // never closed: say so and end instead.
  if (P2WWindowsHaveNoDisplay()) {
    APP_LOG(kFunction, L"没有可用的显示器，软件无法启动");
    std::fprintf(stderr,
                 "pdf2word: no display to show the window on (DISPLAY is not set or cannot be opened); "
                 "pdf2word-cli converts without one\n");
    m_bStartFailed = TRUE;
    return FALSE;
  }

  zevirure::CDPIHelper* pDpi = zevirure::CDPIHelper::GetInstance();
  // DPI awareness is declared before any window exists, and the UI thread id recorded is that of
  // the thread running InitInstance. The scale is detected before the window size below is scaled.
  pDpi->DeclareDpiAware();
  pDpi->SetAdapt(zevirure::CDPIHelper::ReadAdaptDpiSetting() ? TRUE : FALSE);
  pDpi->SetUIThreadId(GetCurrentThreadId());
  if (pDpi->GetAwareness()) pDpi->DetectAndSetScale();

  // Init comes before RegisterSkinData, which fills the manager with records.
  zevirure::CSkinMgr::GetInstance()->Init();
  RegisterSkinData();

  // Both results are kept, and ExitInstance finalises a framework or reporter only when its value
  // is non-zero.
  m_nAsyncFramework = SetupAsyncFramework();
  m_nReporter = SoftMgrMisc::InitReporter();

  // The program's icon resources, rendered by the build beside it.
  static const P2WIconResource kIcons[] = {{202, L"images/pdf2word_32.png"}, {129, L"images/pdf2word_32.png"}};
  // Registered before the main window is created. Id 129 is also the icon resource the folder
  // chooser loads for its dialog.
  P2WRegisterIconResources(kIcons, sizeof kIcons / sizeof kIcons[0]);
  m_pMainWnd = new CMainWnd();
  // The 600 by 460 size goes through ScaleValue, so the window follows the scale detected above; a
  // failure in either Create or InitContainer fails the start.
  if (!m_pMainWnd->Create(0, L"PDF转换器", kMainWndStyle, pDpi->ScaleValue(600), pDpi->ScaleValue(460), nullptr) ||
      !m_pMainWnd->InitContainer()) {
    APP_LOG(kFunction, L"主窗口创建失败");
    std::fprintf(stderr, "pdf2word: the main window could not be created\n");
    m_bStartFailed = TRUE;
    return FALSE;
  }
  // The start file goes into the PDF field once the container exists; SetPdfFile refuses an
  // over-long path and shows an error status instead.
  if (!m_strStartFile.empty()) {
    CVMainContainer* pPanel = m_pMainWnd->GetMainContainer();
    if (pPanel) pPanel->SetPdfFile(m_strStartFile);
  }
  // The lambda captures only the window pointer and runs on the channel thread, so QueueHandOver
  // must carry the file over to the UI thread.
  CMainWnd* pWnd = m_pMainWnd;
  (void)m_channel.Listen([pWnd](const std::wstring& strFile) { pWnd->QueueHandOver(strFile); });

  ZVReportMgr::CReportManager::GetInstance()->ReportStart("success", 1);
  APP_LOG(kFunction, L"软件初始化成功");
  return TRUE;
}

int CPTWApp::ExitInstance() {
  const wchar_t* kFunction = L"CPTWApp::ExitInstance";
  // No more hand-overs to a window that is going away.
  m_channel.Stop();
  if (m_pMainWnd) {
    CVMainContainer* pPanel = m_pMainWnd->GetMainContainer();
    // WaitForJob returns TRUE at once when no conversion runs.
    if (pPanel && !pPanel->WaitForJob(kExitJobWaitMs)) {
      // The worker still uses the panel: keep it (and the task threads) and
      // let the process end around it. The Word file is written only by an
      // atomic rename, so nothing half-written is left.
      APP_LOG(kFunction, L"conversion still running at exit; the worker is left behind");
      m_bWorkerLeftBehind = TRUE;
    } else {
      delete m_pMainWnd;
    }
    // Cleared in both branches, so nothing later uses a window that was deleted or deliberately
    // kept.
    m_pMainWnd = nullptr;
  }
  // The task threads are kept when the worker is left behind, since the running conversion still
  // uses them.
  if (m_nAsyncFramework && !m_bWorkerLeftBehind) {
    FinalizeAsyncFramework();
    m_nAsyncFramework = 0;
  }
  if (m_nReporter) {
    ZVReportMgr::CReportManager::GetInstance()->Uninit();
    m_nReporter = 0;
  }
  // Skin records are freed last, after the window that used them is deleted or kept.
  zevirure::CSkinMgr::GetInstance()->FreeAllConfig();
  APP_LOG(kFunction, L"软件退出");
  return 0;
}
