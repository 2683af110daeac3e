#include "CliWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "conversion/CHttplibUtils.h"
#include "logging/Logger.h"
#include "report/ReportMgr.h"
#include "strings/StringUtils.h"
#include "windows.h"
#include "zvbase/ZVCommon.h"

namespace {

std::string ToUtf8(const std::wstring& text) { return ZVStringUtils::WideToUtf8(text); }
std::wstring FromUtf8(const std::string& text) { return ZVStringUtils::Utf8ToWide(text); }

// One report line, written whole. Any thread.
void Report(int nFd, char cKind, const std::string& strText) {
  std::string line(1, cKind);
  if (!strText.empty()) {
    line += ' ';
    for (char c : strText) line += (c == '\n' || c == '\r') ? ' ' : c;
  }
  line += '\n';
  const char* p = line.data();
  size_t nLeft = line.size();
  while (nLeft > 0) {
    ssize_t n = write(nFd, p, nLeft);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the front end went away; the job carries on
    p += n;
    nLeft -= static_cast<size_t>(n);
  }
}

// The storage client writes its settings dump and its tagged lines to
// standard output and its key warning to standard error. Here both are a pipe
// whose lines go to the application log, and with -v to the front end too.
class CStdoutToLog {
 public:
  CStdoutToLog(int nReportFd, bool bVerbose) : m_nReportFd(nReportFd), m_bVerbose(bVerbose) {}
  ~CStdoutToLog() { Stop(); }

  bool Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    if (dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    close(fds[1]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    m_nReadFd = fds[0];
    m_reader = std::thread([this] { Pump(); });
    return true;
  }

  // Closes standard output and error and waits until every line has been
  // passed on.
  void Stop() {
    if (!m_reader.joinable()) return;
    fflush(stdout);
    fflush(stderr);
    int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nNull >= 0) {
      dup2(nNull, STDOUT_FILENO);
      dup2(nNull, STDERR_FILENO);
      close(nNull);
    }
    m_reader.join();
    close(m_nReadFd);
  }

 private:
  void Pump() {
    std::string strPending;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(m_nReadFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      strPending.append(buffer, static_cast<size_t>(n));
      size_t nEnd;
      while ((nEnd = strPending.find('\n')) != std::string::npos) {
        Pass(strPending.substr(0, nEnd));
        strPending.erase(0, nEnd + 1);
      }
    }
    if (!strPending.empty()) Pass(strPending);
  }

  void Pass(const std::string& strLine) {
    if (GetLogger()->IsEnabled(LOG_LEVEL_INFO))
      GetLogger()->WriteA(0, LOG_LEVEL_INFO, 0, L"CliWorker.cpp", __LINE__, L"CStdoutToLog::Pass", "%s",
                          strLine.c_str());
    if (m_bVerbose) Report(m_nReportFd, 'V', strLine);
  }

  int m_nReportFd;
  bool m_bVerbose;
  int m_nReadFd = -1;
  std::thread m_reader;
};

// Runs the job on the worker thread, as the converter panel does, and shows
// its status texts and progress through the report.
class CCliJob : public ITransferOwner {
 public:
  CCliJob(std::wstring strPdfPath, std::wstring strFolder, int nReportFd, bool bVerbose)
      : m_strPdfPath(std::move(strPdfPath)),
        m_strFolder(std::move(strFolder)),
        m_nReportFd(nReportFd),
        m_bVerbose(bVerbose) {}

  bool CreateMainWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CCliJob::WndProc;
    wc.lpszClassName = L"Pdf2WordCliMain";
    if (!RegisterClassExW(&wc)) return false;
    m_hWnd =
        CreateWindowExW(0, L"Pdf2WordCliMain", L"pdf2word-cli", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!m_hWnd) return false;
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }
  void DestroyMainWindow() {
    if (m_hWnd) DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }

  // UI thread.
  bool Start() {
    return ZVPostTask(zvbase::kThreadWorker, ZV_FROM_HERE("CCliJob::Start"),
                      m_factory.NewRunnableMethod(&CCliJob::DoTransferTask));
  }

  // Worker thread: the job, then the result to the UI thread.
  void DoTransferTask() {
    auto pJob = std::make_unique<CHttplibUtils>(this);
    PDF2WORDRESULT result = pJob->StartTransger(m_strPdfPath, m_strFolder);
    ZVPostTask(zvbase::kThreadUI, ZV_FROM_HERE("CCliJob::DoTransferTask"),
               m_factory.NewRunnableMethod(&CCliJob::DealTransferResult, result));
    // Lets status texts already posted be shown before the job goes.
    Sleep(500);
    pJob.reset();
  }

  // UI thread.
  void DealTransferResult(PDF2WORDRESULT result) {
    m_bSucceeded = result.success == 1;
    if (m_bSucceeded) {
      Report(m_nReportFd, 'D', ToUtf8(result.text));
    } else {
      Report(m_nReportFd, 'F', std::string());
    }
    PostQuitMessage(m_bSucceeded ? 0 : 1);
  }

  // ITransferOwner:
  void SetStatusText(LPCWSTR pszText) override { Report(m_nReportFd, 'T', ToUtf8(pszText ? pszText : L"")); }
  HWND GetMainWnd() override { return m_hWnd; }
  void OnDiagnostic(const char* pszText) override {
    if (m_bVerbose && pszText) Report(m_nReportFd, 'V', pszText);
  }

  bool Succeeded() const { return m_bSucceeded; }

 private:
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_TRANSFER_PROGRESS) {
      auto* pJob = reinterpret_cast<CCliJob*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
      if (pJob) Report(pJob->m_nReportFd, 'P', std::to_string(static_cast<int>(wParam)));
      return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }

  std::wstring m_strPdfPath;
  std::wstring m_strFolder;
  int m_nReportFd;
  bool m_bVerbose;
  HWND m_hWnd = nullptr;
  bool m_bSucceeded = false;
  // Last member: pending tasks bound to this object go before it does.
  zvbase::ScopedRunnableMethodFactory<CCliJob> m_factory{this};
};

}  // namespace

int RunCliWorker(const std::string& strPdfPath, const std::string& strFolder, int nReportFd, bool bVerbose) {
  CStdoutToLog stdoutToLog(nReportFd, bVerbose);
  stdoutToLog.Start();
  if (!SetupAsyncFramework()) {
    Report(nReportFd, 'T', "cannot start the task threads (ZVCommon missing?)");
    Report(nReportFd, 'F', std::string());
    return 1;
  }
  // The job's statistics events go through the reporter, as in the window.
  const int nReporter = SoftMgrMisc::InitReporter();
  int nExit = 1;
  {
    CCliJob job(FromUtf8(strPdfPath), FromUtf8(strFolder), nReportFd, bVerbose);
    if (job.CreateMainWindow() && job.Start()) {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      nExit = job.Succeeded() ? 0 : 1;
    } else {
      Report(nReportFd, 'T', "cannot start the conversion (ZVCommon missing?)");
      Report(nReportFd, 'F', std::string());
    }
    job.DestroyMainWindow();
  }
  FinalizeAsyncFramework();
  if (nReporter) ZVReportMgr::CReportManager::GetInstance()->Uninit();
  stdoutToLog.Stop();
  return nExit;
}
