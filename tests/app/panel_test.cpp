// The application on the headless backend: start-up and shutdown, the main
// window, the converter panel and the choosers, driven by injected input and
// scripted chooser answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "VADApp.h"
#include "VADContainer.h"
#include "VADWnd.h"
#include "common/TestRoot.h"
#include "windows.h"
#include "win/internal/headless.h"
#include "zevirure/DpiHelper.h"
#include "zevirure/SkinMgr.h"
#include "zevirure/VButton.h"
#include "zevirure/VImage.h"
#include "zevirure/VProgressBar.h"
#include "zevirure/VRichEdit.h"
#include "zevirure/VStatic.h"

namespace fs = std::filesystem;
using p2wtest::W;

namespace {

const fs::path kRoot = p2wtest::MakeTestRoot("app-panel");

std::wstring FieldText(zevirure::CVRichEdit* pEdit) {
  WCHAR sz[MAX_PATH] = {};
  pEdit->GetText(sz, MAX_PATH);
  return sz;
}

void SetAdaptSetting(DWORD dwValue) {
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Korvane\\Lumadex\\Settings", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(hKey, L"defSoftMgrAdaptDpi", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
  RegCloseKey(hKey);
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(P2WHeadlessEnsure());
    P2WHeadlessResetRecords();
    m_dir = kRoot / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_dir / "Desktop");
    fs::create_directories(m_dir / "config");
    fs::create_directories(m_dir / "run");
    fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    zevirure::CDPIHelper::GetInstance()->ResetForTesting();
    SetAdaptSetting(1);
  }
  void TearDown() override {
    if (m_pApp) {
      if (m_pApp->m_pMainWnd) DestroyWindow(m_pApp->m_pMainWnd->GetHWnd());
      P2WHeadlessRunUntilIdle();
      m_pApp->ExitInstance();
      m_pApp.reset();
    }
    zevirure::CSkinMgr::DestroyInstanceForTesting();
  }

  void Start(const std::wstring& strFile = L"") {
    m_pApp = std::make_unique<CPTWApp>();
    m_pApp->SetStartFile(strFile);
    ASSERT_TRUE(m_pApp->InitInstance());
    P2WHeadlessRunUntilIdle();
    m_hWnd = m_pApp->m_pMainWnd->GetHWnd();
    m_pPanel = m_pApp->m_pMainWnd->GetMainContainer();
    ASSERT_NE(m_pPanel, nullptr);
  }

  // Clicks the middle of a control (panel coordinates are client coordinates).
  void ClickControl(zevirure::CVWndBase* pControl) {
    RECT rc = pControl->GetRect();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ClientToScreen(m_hWnd, &pt);
    P2WHeadlessClick(pt);
    P2WHeadlessRunUntilIdle();
  }

  fs::path m_dir;
  std::unique_ptr<CPTWApp> m_pApp;
  HWND m_hWnd = nullptr;
  CVMainContainer* m_pPanel = nullptr;
};

TEST_F(AppTest, WindowSizeFollowsTheDpiSetting) {
  struct Case {
    const char* name;
    int dpi;
    DWORD adapt;
    int width, height;
  } cases[] = {
      {"96 dpi", 96, 1, 600, 460},
      {"150 %", 144, 1, 900, 690},
      {"150 % with scaling off", 144, 0, 600, 460},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2WHeadlessSetScreen(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1048}, c.dpi);
    zevirure::CDPIHelper::GetInstance()->ResetForTesting();
    SetAdaptSetting(c.adapt);
    Start();
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.right - rc.left, c.width);
    EXPECT_EQ(rc.bottom - rc.top, c.height);
    // Centred on the work area.
    EXPECT_EQ(rc.left, (1920 - c.width) / 2);
    TearDown();
  }
  P2WHeadlessSetScreen(RECT{0, 0, 1280, 800}, RECT{0, 0, 1280, 768}, 96);
}

TEST_F(AppTest, IdlePanelAndWindowStyle) {
  Start();
  P2WHeadlessWindowState state = P2WHeadlessGetWindowState(m_hWnd);
  EXPECT_TRUE(state.shown);
  EXPECT_EQ(state.title, L"PDF转换器");
  EXPECT_EQ(state.iconWidth, 32);
  LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "no resize border";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "no maximise button";
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"");
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), W(m_dir / "Desktop"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"");
  EXPECT_FALSE(m_pPanel->GetProgressForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  for (UINT id : {IDC_PDF_BROWSE, IDC_WORD_BROWSE, IDC_TRANSFER})
    EXPECT_TRUE(m_pPanel->GetButtonForTesting(id)->IsEnabled());
}

TEST_F(AppTest, FreeAreasDragTheWindowAndNoEdgeResizesIt) {
  Start();
  RECT rc{};
  GetWindowRect(m_hWnd, &rc);
  struct Case {
    const char* name;
    POINT ptClient;
    LRESULT expected;
  } cases[] = {
      {"title area", {300, 20}, HTCAPTION},           {"beside the fields", {60, 300}, HTCAPTION},
      {"bottom-right corner", {599, 459}, HTCAPTION}, {"left edge", {0, 200}, HTCAPTION},
      {"convert button", {300, 355}, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LRESULT r = SendMessageW(m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(rc.left + c.ptClient.x, rc.top + c.ptClient.y));
    EXPECT_EQ(r, c.expected);
  }
}

TEST_F(AppTest, CancelledChooserStillResetsMarkLinkAndBar) {
  Start(W(m_dir / "a.pdf"));
  m_pPanel->GetSuccessMarkForTesting()->SetVisible(TRUE);
  m_pPanel->GetResultLinkForTesting()->SetVisible(TRUE);
  m_pPanel->SetProgress(60);
  m_pPanel->SetStatusText(L"下载完成");
  // No scripted answer: the chooser is cancelled.
  ClickControl(m_pPanel->GetButtonForTesting(IDC_PDF_BROWSE));
  EXPECT_FALSE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  EXPECT_EQ(m_pPanel->GetProgressForTesting()->GetPos(), 0);
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), W(m_dir / "a.pdf")) << "a cancel keeps the field";
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
}

TEST_F(AppTest, ChoosersFillTheFieldsFromTheirStartingPlace) {
  Start();
  std::ofstream(m_dir / "Report.PDF") << "%PDF-1.4\n";
  P2WHeadlessScriptChooser({true, W(m_dir / "Report.PDF"), 0});
  ClickControl(m_pPanel->GetButtonForTesting(IDC_PDF_BROWSE));
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), W(m_dir / "Report.PDF"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");

  P2WHeadlessScriptChooser({true, L"/", 0});
  ClickControl(m_pPanel->GetButtonForTesting(IDC_WORD_BROWSE));
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), L"/");
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置word的保存路径");

  // Opened again at the root, the folder chooser starts at "/".
  ClickControl(m_pPanel->GetButtonForTesting(IDC_WORD_BROWSE));
  std::vector<P2WChooserRequest> requests = P2WHeadlessChooserRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].folder);
  EXPECT_EQ(requests[0].title, L"浏览文件夹");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].first, L"*.pdf");
  EXPECT_EQ(requests[0].filters[0].second, L"*.PDF");
  EXPECT_TRUE(requests[1].folder);
  EXPECT_EQ(requests[1].owner, m_hWnd);
  EXPECT_EQ(requests[1].initialDir, W(m_dir / "Desktop"));
  EXPECT_EQ(requests[2].initialDir, L"/");
}

TEST_F(AppTest, SuccessShowsTheLinkAndTheLinkOpensTheFileOrItsFolder) {
  Start();
  fs::path doc = m_dir / "Desktop" / "Report.doc";
  std::ofstream(doc) << "doc";
  m_pPanel->DealTransferResult(PDF2WORDRESULT{1, W(doc)});
  EXPECT_TRUE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_TRUE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  EXPECT_EQ(m_pPanel->GetResultLinkForTesting()->GetText(), L"打开：" + W(doc));
  EXPECT_FALSE(m_pPanel->GetProgressForTesting()->IsVisible());

  ClickControl(m_pPanel->GetResultLinkForTesting());
  fs::remove(doc);
  ClickControl(m_pPanel->GetResultLinkForTesting());
  std::vector<std::wstring> opened = P2WHeadlessOpenedTargets();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], W(doc));
  EXPECT_EQ(opened[1], W(m_dir / "Desktop")) << "a deleted result opens the folder";
}

TEST_F(AppTest, StatusKeepsTheChoiceUntilTheJobsFirstText) {
  Start(W(m_dir / "missing.pdf"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
  m_pPanel->OnTransferBtnClick();
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
  EXPECT_TRUE(m_pPanel->GetProgressForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetButtonForTesting(IDC_TRANSFER)->IsEnabled());
  // The upload of a file that does not exist fails; the job's text replaces
  // the choice and the buttons come back.
  ASSERT_TRUE(m_pPanel->WaitForJob(60000));
  P2WHeadlessRunUntilIdle();
  EXPECT_NE(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
  EXPECT_TRUE(m_pPanel->GetButtonForTesting(IDC_TRANSFER)->IsEnabled());
  EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
}

TEST_F(AppTest, ASecondStartHandsItsFileToTheWindow) {
  Start();
  std::thread second([] { EXPECT_TRUE(CInstanceChannel::HandOver(L"/tmp/handed.pdf", 5000)); });
  for (int i = 0; i < 200 && FieldText(m_pPanel->GetPdfEditForTesting()).empty(); ++i) {
    Sleep(10);
    P2WHeadlessRunUntilIdle();
  }
  second.join();
  P2WHeadlessRunUntilIdle();
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"/tmp/handed.pdf");
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
}

// Mend: the exit used to wait for a job that never ends. A FIFO as the PDF
// blocks the job's upload for as long as nobody writes to it.
TEST(AppExitDeathTest, ClosingDuringAConversionEndsTheProcessWithinSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = kRoot / "exit";
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(mkfifo((dir / "stuck.pdf").c_str(), 0600), 0);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        P2WHeadlessEnsure();
        CPTWApp app;
        app.SetStartFile(W(dir / "stuck.pdf"));
        if (!app.InitInstance()) _exit(3);
        CVMainContainer* pPanel = app.m_pMainWnd->GetMainContainer();
        pPanel->OnTransferBtnClick();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!pPanel->IsJobRunning()) _exit(4);
        DestroyWindow(app.m_pMainWnd->GetHWnd());
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        app.ExitInstance();
        _exit(app.IsWorkerLeftBehind() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
