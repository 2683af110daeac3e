// pdf2word-cli: the conversion job from a terminal.
//
//   pdf2word-cli [-o DIR] FILE.pdf...
//
// The main thread is task thread 0: it runs the message loop, owns a hidden
// window that plays the main window (progress messages, timer 1234) and shows
// status texts. Each file is converted by the same job as in the desktop
// program, on task thread 2, one after another. Word paths go to stdout, one
// per line; status texts and progress go to stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion/CHttplibUtils.h"
#include "report/ReportMgr.h"
#include "strings/StringUtils.h"
#include "windows.h"
#include "zvbase/ZVCommon.h"

namespace fs = std::filesystem;

namespace {

// Standard output as the command started with: only Word paths go there.
// Everything else that writes to fd 1 (the storage client's settings dump and
// tagged lines) is sent to standard error instead.
FILE* g_pPaths = stdout;

const char kUsage[] =
    "Usage: pdf2word-cli [-o DIR] FILE.pdf...\n"
    "Converts each PDF file into a Word document (.doc) through the conversion\n"
    "service, one after another.\n"
    "\n"
    "  -o DIR      folder for the Word files (default: the desktop folder)\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Word paths are printed on standard output, one per line; status texts and\n"
    "progress go to standard error. Exit status: 0 when every file was\n"
    "converted, 1 when any failed, 2 for usage errors.\n";

std::string ToUtf8(const std::wstring& text) { return ZVStringUtils::WideToUtf8(text); }
std::wstring FromUtf8(const std::string& text) { return ZVStringUtils::Utf8ToWide(text); }

// The XDG desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.
std::string DesktopFolder() {
  const char* home = getenv("HOME");
  std::string strHome = home ? home : "";
  const char* configHome = getenv("XDG_CONFIG_HOME");
  std::string strConfig = configHome && *configHome ? configHome : strHome + "/.config";
  std::ifstream in(strConfig + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string kKey = "XDG_DESKTOP_DIR=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = strHome + value.substr(5);
    return value;
  }
  return strHome.empty() ? std::string() : strHome + "/Desktop";
}

// Progress and status texts on stderr: a redrawn bar on a terminal, plain
// lines otherwise.
class CConsoleView {
 public:
  CConsoleView() : m_bTerminal(isatty(STDERR_FILENO)) {}

  void Line(const std::string& text) {
    ClearBar();
    fprintf(stderr, "%s\n", text.c_str());
    DrawBar();
  }
  void Progress(int nValue) {
    if (nValue < 0) nValue = 0;
    if (nValue > 100) nValue = 100;
    if (nValue == m_nProgress) return;
    m_nProgress = nValue;
    if (m_bTerminal) {
      DrawBar();
    } else {
      fprintf(stderr, "progress %d%%\n", nValue);
    }
  }
  void EndFile() {
    ClearBar();
    m_nProgress = -1;
  }

 private:
  void DrawBar() {
    if (!m_bTerminal || m_nProgress < 0) return;
    const int kWidth = 40;
    int filled = m_nProgress * kWidth / 100;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '-');
    fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), m_nProgress);
    fflush(stderr);
    m_bBarShown = true;
  }
  void ClearBar() {
    if (m_bTerminal && m_bBarShown) {
      fprintf(stderr, "\r\033[K");
      m_bBarShown = false;
    }
  }

  bool m_bTerminal;
  bool m_bBarShown = false;
  int m_nProgress = -1;
};

class CCliApp;

// Runs one job on the worker thread, as the converter panel does.
class CCliApp : public ITransferOwner {
 public:
  CCliApp(std::vector<std::wstring> files, std::wstring strFolder)
      : m_files(std::move(files)), m_strFolder(std::move(strFolder)) {}

  bool CreateMainWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CCliApp::WndProc;
    wc.lpszClassName = L"Pdf2WordCliMain";
    if (!RegisterClassExW(&wc)) return false;
    m_hWnd =
        CreateWindowExW(0, L"Pdf2WordCliMain", L"pdf2word-cli", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!m_hWnd) return false;
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  // Starts the next file, or ends the loop when all are done. UI thread.
  void StartNext() {
    if (m_nNext >= m_files.size()) {
      PostQuitMessage(m_nFailed ? 1 : 0);
      return;
    }
    const std::wstring& file = m_files[m_nNext++];
    m_strLastText.clear();
    m_view.Line("pdf2word-cli: " + ToUtf8(file));
    m_view.Progress(0);
    if (!ZVPostTask(zvbase::kThreadWorker, ZV_FROM_HERE("CCliApp::StartNext"),
                    m_factory.NewRunnableMethod(&CCliApp::DoTransferTask, file))) {
      m_view.Line("pdf2word-cli: cannot start the worker thread (ZVCommon missing?)");
      ++m_nFailed;
      PostQuitMessage(1);
    }
  }

  // Worker thread: the job, then the result to the UI thread.
  void DoTransferTask(std::wstring strPdfPath) {
    auto pJob = std::make_unique<CHttplibUtils>(this);
    PDF2WORDRESULT result = pJob->StartTransger(strPdfPath, m_strFolder);
    ZVPostTask(zvbase::kThreadUI, ZV_FROM_HERE("CCliApp::DoTransferTask"),
               m_factory.NewRunnableMethod(&CCliApp::DealTransferResult, result));
    // Lets status texts already posted be shown before the job goes.
    Sleep(500);
    pJob.reset();
  }

  // UI thread.
  void DealTransferResult(PDF2WORDRESULT result) {
    m_view.EndFile();
    if (result.success == 1) {
      fprintf(g_pPaths, "%s\n", ToUtf8(result.text).c_str());
      fflush(g_pPaths);
    } else {
      ++m_nFailed;
      m_view.Line("pdf2word-cli: failed: " + (m_strLastText.empty() ? std::string("(no status)") : m_strLastText));
    }
    StartNext();
  }

  // ITransferOwner:
  void SetStatusText(LPCWSTR pszText) override {
    m_strLastText = ToUtf8(pszText ? pszText : L"");
    m_view.Line(m_strLastText);
  }
  HWND GetMainWnd() override { return m_hWnd; }

  int Failed() const { return static_cast<int>(m_nFailed); }
  void DestroyMainWindow() {
    if (m_hWnd) DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }

 private:
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TRANSFER_PROGRESS) {
      auto* pApp = reinterpret_cast<CCliApp*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
      if (pApp) pApp->m_view.Progress(static_cast<int>(wParam));
      return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }

  std::vector<std::wstring> m_files;
  std::wstring m_strFolder;
  size_t m_nNext = 0;
  size_t m_nFailed = 0;
  HWND m_hWnd = nullptr;
  std::string m_strLastText;
  CConsoleView m_view;
  zvbase::ScopedRunnableMethodFactory<CCliApp> m_factory{this};
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string strFolder;
  bool bFolderGiven = false;
  bool bOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (bOptions && arg == "--") {
      bOptions = false;
    } else if (bOptions && (arg == "--help" || arg == "-h")) {
      fputs(kUsage, stdout);
      return 0;
    } else if (bOptions && arg == "--version") {
      printf("pdf2word-cli %s\n", P2W_VERSION);
      return 0;
    } else if (bOptions && arg == "-o") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        fprintf(stderr, "pdf2word-cli: -o needs a folder\n%s", kUsage);
        return 2;
      }
      strFolder = argv[++i];
      bFolderGiven = true;
    } else if (bOptions && arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      strFolder = arg.substr(2);
      bFolderGiven = true;
    } else if (bOptions && arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "pdf2word-cli: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "pdf2word-cli: no PDF file given\n%s", kUsage);
    return 2;
  }

  // Paths become absolute before the working directory changes.
  std::error_code ec;
  std::vector<std::wstring> absolute;
  for (const std::string& f : files) absolute.push_back(FromUtf8(fs::absolute(f, ec).lexically_normal().string()));
  if (!bFolderGiven) {
    // The desktop folder, as the converter panel offers it; without one, the
    // folder the command was started in.
    strFolder = DesktopFolder();
    if (strFolder.empty() || !fs::is_directory(strFolder, ec)) strFolder = fs::current_path(ec).string();
  }
  std::string strFolderAbs = fs::absolute(strFolder, ec).lexically_normal().string();
  if (strFolderAbs.size() > 1 && strFolderAbs.back() == '/') strFolderAbs.pop_back();
  if (!fs::is_directory(strFolderAbs, ec)) {
    fprintf(stderr, "pdf2word-cli: not a folder: %s\n", strFolder.c_str());
    return 2;
  }

  // As a desktop shortcut would start the program: config.json is opened
  // relative to the working directory.
  wchar_t szModule[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
  std::string strExeDir = fs::path(ToUtf8(std::wstring(szModule, n))).parent_path().string();
  if (chdir(strExeDir.c_str()) != 0) {
    fprintf(stderr, "pdf2word-cli: cannot enter %s\n", strExeDir.c_str());
    return 1;
  }

  fflush(stdout);
  int nPathsFd = dup(STDOUT_FILENO);
  if (nPathsFd >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
    FILE* pPaths = fdopen(nPathsFd, "w");
    if (pPaths) g_pPaths = pPaths;
  }

  if (!SetupAsyncFramework()) {
    fprintf(stderr, "pdf2word-cli: cannot start the task threads (ZVCommon missing?)\n");
    return 1;
  }
  // The job's statistics events go through the reporter, as in the window.
  const int nReporter = SoftMgrMisc::InitReporter();
  int nExit = 1;
  {
    CCliApp app(absolute, FromUtf8(strFolderAbs));
    if (app.CreateMainWindow()) {
      app.StartNext();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      nExit = app.Failed() ? 1 : 0;
      app.DestroyMainWindow();
    } else {
      fprintf(stderr, "pdf2word-cli: cannot create the main window\n");
    }
  }
  FinalizeAsyncFramework();
  if (nReporter) ZVReportMgr::CReportManager::GetInstance()->Uninit();
  return nExit;
}
