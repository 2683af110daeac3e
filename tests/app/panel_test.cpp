// The application in-process: start-up and shutdown, the main window, the
// converter panel and its states. Commands reach the panel as its buttons
// send them (WM_COMMAND with the id in wParam, through SendNotify).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Pump.h"
#include "VADApp.h"
#include "VADContainer.h"
#include "VADWnd.h"
#include "common/TestRoot.h"
#include "win/internal/headless.h"
#include "windows.h"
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

// One root per test program; SetUp gives each test a subfolder named after the test.
const fs::path kRoot = p2wtest::MakeTestRoot("app-panel");

// The buffer is zeroed, so an empty field reads back as L"". Text of MAX_PATH characters or more
// comes back cut to MAX_PATH - 1.
std::wstring FieldText(zevirure::CVRichEdit* pEdit) {
  WCHAR sz[MAX_PATH] = {};
  pEdit->GetText(sz, MAX_PATH);
  return sz;
}

// Posted messages and queued UI-thread tasks only take effect once this runs, so checks that
// follow a post or a start call it first.
void Pump() { p2wtest::PumpPending(); }

// An ASSERT inside a void helper only returns from the helper. The calling test keeps running but
// is already marked failed.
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
  // Resetting the records makes the chooser requests and opened targets counted by a test only its
  // own. The runtime folder is made owner-only (owner_all with replace) so the hand-over channel
  // accepts it. P2W_DPI is unset so that only the DPI test picks a DPI, and the adapt setting goes
  // back to 1.
  void SetUp() override {
    // Choosers answered from a script, ShellExecuteW recorded.
    ASSERT_TRUE(P2WHeadlessEnsure());
    P2WHeadlessResetRecords();
    m_dir = kRoot / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_dir / "Desktop");
    fs::create_directories(m_dir / "run");
    fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    unsetenv("P2W_DPI");
    SetAdaptSetting(1);
  }
  // Stop returns at once when no app exists, so a test that has already called Stop is not torn
  // down twice.
  void TearDown() override { Stop(); }

  void Start(const std::wstring& strFile = L"") {
    // The DPI helper is reset before every app, so a Start inside a loop reads the P2W_DPI of its
    // own case.
    zevirure::CDPIHelper::GetInstance()->ResetForTesting();
    m_pApp = std::make_unique<CPTWApp>();
    // The start file is set before InitInstance, as a command-line argument would be.
    m_pApp->SetStartFile(strFile);
    ASSERT_TRUE(m_pApp->InitInstance());
    // The pump lets start-up work posted during InitInstance finish before the window and panel
    // are read.
    Pump();
    m_hWnd = m_pApp->m_pMainWnd->GetHWnd();
    m_pPanel = m_pApp->m_pMainWnd->GetMainContainer();
    ASSERT_NE(m_pPanel, nullptr);
  }
  // Order matters: the window is destroyed and its messages pumped before ExitInstance, and the
  // skin singleton is dropped last so the next Start loads its records afresh.
  void Stop() {
    if (!m_pApp) return;
    if (m_pApp->m_pMainWnd && IsWindow(m_pApp->m_pMainWnd->GetHWnd())) DestroyWindow(m_pApp->m_pMainWnd->GetHWnd());
    Pump();
    m_pApp->ExitInstance();
    m_pApp.reset();
    zevirure::CSkinMgr::DestroyInstanceForTesting();
  }
  void Command(UINT uID) { m_pPanel->SendNotify(WM_COMMAND, uID, 0); }

  fs::path m_dir;
  std::unique_ptr<CPTWApp> m_pApp;
  HWND m_hWnd = nullptr;
  // Owned by the main window; it dangles after Stop.
  CVMainContainer* m_pPanel = nullptr;
};

// At 144 dpi the scale is 144 / 96 = 1.5, so 600 x 460 becomes 900 x 690. With the adapt setting 0
// the DPI is ignored and the 96-dpi size stays.
TEST_F(AppTest, WindowSizeFollowsTheDpiSetting) {
  struct Case {
    const char* name;
    const char* dpi;
    DWORD adapt;
    int width, height;
  } cases[] = {
      {"96 dpi", "96", 1, 600, 460},
      {"150 %", "144", 1, 900, 690},
      {"150 % with defSoftMgrAdaptDpi 0", "144", 0, 600, 460},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("P2W_DPI", c.dpi, 1);
    SetAdaptSetting(c.adapt);
    Start();
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.right - rc.left, c.width);
    EXPECT_EQ(rc.bottom - rc.top, c.height);
    Stop();
  }
}

TEST_F(AppTest, IdlePanelAndWindowStyle) {
  Start();
  WCHAR szTitle[64] = {};
  GetWindowTextW(m_hWnd, szTitle, 64);
  EXPECT_STREQ(szTitle, L"PDF转换器");
  LONG style = GetWindowLongW(m_hWnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "no resize border";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "no maximise button";
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"");
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), W(m_dir / "Desktop"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"");
  EXPECT_FALSE(m_pPanel->GetProgressForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  for (UINT id : {IDC_PDF_BROWSE, IDC_WORD_BROWSE, IDC_TRANSFER})
    EXPECT_TRUE(m_pPanel->GetButtonForTesting(id)->IsEnabled()) << id;
}

TEST_F(AppTest, WithoutADesktopFolderTheFolderFieldStartsEmpty) {
  fs::remove_all(m_dir / "Desktop");
  Start();
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), L"");
}

// WM_NCHITTEST takes screen coordinates, hence the window origin is added to each client offset.
// Every free point answers HTCAPTION, including the left edge and the last pixel of the 600 x 460
// window, so no edge resizes it. Only a control such as the convert button answers HTCLIENT.
TEST_F(AppTest, FreeAreasDragTheWindowAndNoEdgeResizesIt) {
  Start();
  RECT rc{};
  GetWindowRect(m_hWnd, &rc);
  struct Case {
    const char* name;
    POINT ptClient;
    LRESULT expected;
  } cases[] = {
      {"title area", {300, 20}, HTCAPTION},        {"on the title label", {60, 70}, HTCAPTION},
      {"beside the fields", {60, 300}, HTCAPTION}, {"bottom-right corner", {599, 459}, HTCAPTION},
      {"left edge", {0, 200}, HTCAPTION},          {"convert button", {300, 355}, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LRESULT r = SendMessageW(m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(rc.left + c.ptClient.x, rc.top + c.ptClient.y));
    EXPECT_EQ(r, c.expected);
  }
}

TEST_F(AppTest, CancelledChooserStillResetsMarkLinkAndBar) {
  // Starting with a file gives the PDF field text, which is what makes a cancelled PDF chooser set
  // that field's status.
  Start(W(m_dir / "a.pdf"));
  struct Case {
    const char* name;
    UINT uCommand;
    const wchar_t* status;
  } cases[] = {
      {"PDF chooser", IDC_PDF_BROWSE, L"已设置需要转换的pdf"},
      {"folder chooser", IDC_WORD_BROWSE, L"已设置word的保存路径"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_pPanel->GetSuccessMarkForTesting()->SetVisible(TRUE);
    m_pPanel->GetResultLinkForTesting()->SetVisible(TRUE);
    m_pPanel->SetProgress(60);
    m_pPanel->SetStatusText(L"下载完成");
    // No answer is scripted, so the headless chooser reports a cancel.
    Command(c.uCommand);  // no answer: the chooser is cancelled
    EXPECT_FALSE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
    EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
    EXPECT_EQ(m_pPanel->GetProgressForTesting()->GetPos(), 0);
    EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), c.status) << "the field still holds text";
  }
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), W(m_dir / "a.pdf")) << "a cancel keeps the field";
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), W(m_dir / "Desktop"));
}

TEST_F(AppTest, ProgressMessagesMoveTheBarWithinItsRange) {
  Start();
  struct Case {
    const char* name;
    WPARAM value;
    int expected;
  } cases[] = {{"milestone", 25, 25}, {"done", 100, 100}, {"past the end", 150, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is posted, not sent, so the bar only moves after the pump.
    PostMessageW(m_hWnd, WM_TRANSFER_PROGRESS, c.value, 0);
    Pump();
    EXPECT_EQ(m_pPanel->GetProgressForTesting()->GetPos(), c.expected);
  }
}

TEST_F(AppTest, SuccessShowsTheMarkAndTheFullPathLink) {
  Start();
  fs::path doc = m_dir / "Desktop" / "Report.doc";
  std::ofstream(doc) << "doc";
  // The job started here fails on the empty PDF field. Waiting for it keeps its texts from
  // arriving after the result applied below.
  m_pPanel->OnTransferBtnClick();
  ASSERT_TRUE(m_pPanel->WaitForJob(60000));  // the empty PDF field fails the job
  Pump();
  m_pPanel->DealTransferResult(PDF2WORDRESULT{1, W(doc)});
  EXPECT_TRUE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_TRUE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  EXPECT_EQ(m_pPanel->GetResultLinkForTesting()->GetText(), L"打开：" + W(doc));
  EXPECT_EQ(m_pPanel->GetResultPathForTesting(), W(doc));
  EXPECT_FALSE(m_pPanel->GetProgressForTesting()->IsVisible());
  for (UINT id : {IDC_PDF_BROWSE, IDC_WORD_BROWSE, IDC_TRANSFER})
    EXPECT_TRUE(m_pPanel->GetButtonForTesting(id)->IsEnabled()) << id;
  // A success without a path names the folder.
  m_pPanel->DealTransferResult(PDF2WORDRESULT{1, L""});
  EXPECT_EQ(m_pPanel->GetResultLinkForTesting()->GetText(), L"打开：" + W(m_dir / "Desktop"));
}

TEST_F(AppTest, StatusKeepsTheChoiceUntilTheJobsFirstText) {
  // A PDF that cannot be uploaded: a file that does not exist, or a FIFO
  // (which must fail the same way rather than wait for a writer for good).
  ASSERT_EQ(mkfifo((m_dir / "pipe.pdf").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path pdf;
  } cases[] = {
      {"missing file", m_dir / "missing.pdf"},
      {"FIFO", m_dir / "pipe.pdf"},
  };
  std::wstring strMissingText;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(W(c.pdf));
    EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
    Command(IDC_TRANSFER);
    EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
    EXPECT_TRUE(m_pPanel->GetProgressForTesting()->IsVisible());
    for (UINT id : {IDC_PDF_BROWSE, IDC_WORD_BROWSE, IDC_TRANSFER})
      EXPECT_FALSE(m_pPanel->GetButtonForTesting(id)->IsEnabled()) << id;
    // The upload fails: the job's text replaces the choice and the buttons
    // come back. The UI thread keeps running its tasks meanwhile (the job's
    // texts are revoked once the job is gone).
    for (int i = 0; i < 6000 && m_pPanel->IsJobRunning(); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool bEnded = !m_pPanel->IsJobRunning();
    if (!bEnded) {
      // A job stuck opening the FIFO: a writer that goes at once frees it.
      int fd = open(c.pdf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      m_pPanel->WaitForJob(60000);
    }
    ASSERT_TRUE(bEnded) << "the job ended by itself";
    Pump();
    const std::wstring strText = m_pPanel->GetStatusForTesting()->GetText();
    EXPECT_NE(strText, L"已设置需要转换的pdf");
    EXPECT_NE(strText, L"");
    // The first case records the missing-file text; the FIFO case must then show exactly the same
    // text.
    if (strMissingText.empty())
      strMissingText = strText;
    else
      EXPECT_EQ(strText, strMissingText) << "fails as a missing file does";
    EXPECT_TRUE(m_pPanel->GetButtonForTesting(IDC_TRANSFER)->IsEnabled());
    EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
    EXPECT_FALSE(m_pPanel->GetProgressForTesting()->IsVisible());
    Stop();
  }
}

TEST_F(AppTest, FilesFromTheCommandLineAndASecondStartFillThePdfField) {
  Start(L"/tmp/from-the-command-line.pdf");
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"/tmp/from-the-command-line.pdf");
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");

  // This thread plays the second start. The loop below pumps because the handed path only reaches
  // the field through the UI thread.
  std::thread second([] { EXPECT_TRUE(CInstanceChannel::HandOver(L"/tmp/handed over.pdf", 5000)); });
  for (int i = 0; i < 500 && FieldText(m_pPanel->GetPdfEditForTesting()) != L"/tmp/handed over.pdf"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Pump();
  }
  second.join();
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"/tmp/handed over.pdf");

  // Too long for the field: refused with a status text.
  EXPECT_FALSE(m_pPanel->SetPdfFile(L"/" + std::wstring(300, L'a') + L".pdf"));
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), L"/tmp/handed over.pdf");
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"错误：文件路径格式错误。");
}

TEST_F(AppTest, ChoosersStartFromTheirFieldsAndFillThem) {
  Start();
  std::ofstream(m_dir / "Report.PDF") << "%PDF-1.4\n";
  // Each scripted answer is used by the next chooser that opens.
  P2WHeadlessScriptChooser({true, W(m_dir / "Report.PDF"), 0});
  Command(IDC_PDF_BROWSE);
  EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), W(m_dir / "Report.PDF"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置需要转换的pdf");
  fs::create_directories(m_dir / "out");
  P2WHeadlessScriptChooser({true, W(m_dir / "out"), 0});
  Command(IDC_WORD_BROWSE);
  EXPECT_EQ(FieldText(m_pPanel->GetWordEditForTesting()), W(m_dir / "out"));
  EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), L"已设置word的保存路径");

  std::vector<P2WChooserRequest> requests = P2WHeadlessChooserRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].folder);
  EXPECT_EQ(requests[0].title, L"浏览文件夹");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].second, L"*.PDF");
  EXPECT_TRUE(requests[1].folder);
  EXPECT_EQ(requests[1].owner, m_hWnd);
  // The folder chooser was asked while the field still held the Desktop path, before the answer
  // "out" filled it.
  EXPECT_EQ(requests[1].initialDir, W(m_dir / "Desktop")) << "the folder field's text, normalised";
}

TEST_F(AppTest, DroppedPdfFillsThePdfFieldAndOtherFilesAreRefused) {
  Start(W(m_dir / "first.pdf"));
  std::ofstream(m_dir / "Dropped.Pdf") << "%PDF-1.4\n";
  std::ofstream(m_dir / "notes.txt") << "text";
  fs::create_directories(m_dir / "folder.pdf");
  RECT rc;
  GetWindowRect(m_hWnd, &rc);
  POINT pt = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    std::wstring field;  // the PDF field afterwards
    const wchar_t* status;
  } cases[] = {
      {"a text file", {W(m_dir / "notes.txt")}, W(m_dir / "first.pdf"), L"错误：请选择pdf文件。"},
      {"a folder named like a PDF", {W(m_dir / "folder.pdf")}, W(m_dir / "first.pdf"), L"错误：请选择pdf文件。"},
      {"a missing PDF", {W(m_dir / "gone.pdf")}, W(m_dir / "first.pdf"), L"错误：请选择pdf文件。"},
      {"a PDF after a text file",
       {W(m_dir / "notes.txt"), W(m_dir / "Dropped.Pdf")},
       W(m_dir / "Dropped.Pdf"),
       L"已设置需要转换的pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the status and showing the mark and link before each drop shows what that single
    // drop changes.
    m_pPanel->SetStatusText(L"下载完成");
    m_pPanel->GetSuccessMarkForTesting()->SetVisible(TRUE);
    m_pPanel->GetResultLinkForTesting()->SetVisible(TRUE);
    // Returns whether any window took the drop; the deferred handling then runs through
    // RunUntilIdle and the pump.
    ASSERT_TRUE(P2WHeadlessDropFiles(pt, c.paths)) << "the main window takes drops";
    P2WHeadlessRunUntilIdle();
    Pump();
    EXPECT_EQ(FieldText(m_pPanel->GetPdfEditForTesting()), c.field);
    EXPECT_EQ(m_pPanel->GetStatusForTesting()->GetText(), c.status);
  }
  // The PDF was taken as the chooser takes one: mark and link hidden.
  EXPECT_FALSE(m_pPanel->GetSuccessMarkForTesting()->IsVisible());
  EXPECT_FALSE(m_pPanel->GetResultLinkForTesting()->IsVisible());
  // Outside the window nothing takes the drop.
  EXPECT_FALSE(P2WHeadlessDropFiles(POINT{rc.right + 50, rc.bottom + 50}, {W(m_dir / "Dropped.Pdf")}));
}

TEST_F(AppTest, TheLinkOpensTheDocumentOrItsFolderWhenTheDocumentIsGone) {
  Start();
  fs::path doc = m_dir / "Desktop" / "Report.doc";
  std::ofstream(doc) << "doc";
  m_pPanel->DealTransferResult(PDF2WORDRESULT{1, W(doc)});
  // The first open hits the existing document. After it is removed, the same command opens the
  // Desktop folder that held it.
  Command(IDC_OPEN_RESULT);
  fs::remove(doc);
  Command(IDC_OPEN_RESULT);
  std::vector<std::wstring> opened = P2WHeadlessOpenedTargets();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], W(doc));
  EXPECT_EQ(opened[1], W(m_dir / "Desktop"));
}

TEST_F(AppTest, ExitTearsDownWhatStartUpBuilt) {
  Start();
  ASSERT_NE(zevirure::CSkinMgr::GetInstance()->GetConfigText(L"link_text"), nullptr);
  // Start-up loads the skin records, among them four image frames for the convert button.
  EXPECT_EQ(zevirure::CSkinMgr::GetInstance()->GetConfigButton(L"transfer_btn")->imageFrames, 4);
  HWND hWnd = m_hWnd;
  Stop();
  EXPECT_FALSE(IsWindow(hWnd));
  EXPECT_EQ(zevirure::CSkinMgr::GetInstance()->GetConfigText(L"link_text"), nullptr) << "records freed";
  EXPECT_FALSE(fs::exists(m_dir / "run" / "pdf2word" / "handover")) << "hand-over socket removed";
}

// Mend: the exit used to wait for a job that never ends. A PDF of 64 GiB
// (sparse: it takes no room on the disk) holds the job in the upload's digest
// pass far longer than the test runs.
TEST(AppExitDeathTest, ClosingDuringAConversionEndsTheProcessWithinSeconds) {
  // With the threadsafe style the child runs the test again in a fresh process, which avoids
  // forking a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fs::path dir = kRoot / "exit";
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "Desktop");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  { std::ofstream(dir / "stuck.pdf") << "%PDF-1.4\n"; }
  // 64 << 30 = 68,719,476,736 bytes. resize_file makes the file sparse, so it takes no room on the
  // disk.
  fs::resize_file(dir / "stuck.pdf", std::uintmax_t{64} << 30);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  // The child's exit code says where it stopped: 3 if start-up failed, 4 if no job was running
  // after 500 ms, 5 if the worker was not left behind, and 0 on success. GetMessageW returns 0 on
  // WM_QUIT, which ends the loop.
  EXPECT_EXIT(
      {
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
  // The 15 s bound covers the whole death test, including the child's start-up and its exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  fs::remove(dir / "stuck.pdf");
}

}  // namespace
