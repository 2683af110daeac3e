// pdf2word-cli: the conversion job from a terminal.
//
//   pdf2word-cli [-o DIR] [-j N] [--timeout SEC] [-v] FILE.pdf...
//
// The front end checks the inputs and the output folder before anything is
// sent, then converts each file in a process of its own (CliWorker.h), up to
// N at once, and shows what those processes report: status texts, progress
// and the result on standard error, the Word paths on standard output in
// input order.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CliWorker.h"
#include "conversion/CHttplibUtils.h"
#include "strings/StringUtils.h"
#include "windows.h"

// posix_spawn is given this process's own environment, so each worker sees any SSL_CERT_FILE or
// SSL_CERT_DIR that main has made absolute with setenv before the batch starts.
extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "Usage: pdf2word-cli [-o DIR] [-j N] [--timeout SEC] [-v] FILE.pdf...\n"
    "Converts each PDF file into a Word document (.doc) through the conversion\n"
    "service.\n"
    "\n"
    "  -o DIR         folder for the Word files, created when missing (default:\n"
    "                 the desktop folder, else the current folder)\n"
    "  -j N           convert up to N files at once (default 1)\n"
    "  --timeout SEC  give up on a file whose conversion has not finished after\n"
    "                 SEC seconds (default: no limit)\n"
    "  -v, --verbose  also show the storage client's own log lines\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "The Word file is named after the PDF file with the extension .doc and is\n"
    "written into DIR; an existing file of that name is replaced. Two inputs\n"
    "that would give the same Word file are refused.\n"
    "\n"
    "Word paths are printed on standard output, one per line, in the order of\n"
    "the inputs; status texts, progress and the result of each file go to\n"
    "standard error, and the details to the log. Exit status: 0 when every\n"
    "file was converted, 1 when any failed, 2 for usage errors.\n"
    "\n"
    "The storage and conversion services of this build must be running; on\n"
    "one machine that is localcloud (scripts/run starts it). Their\n"
    "certificates must be trusted: SSL_CERT_FILE names the CA file to trust.\n";

// Settings from the command line, shared read-only by main, CBatch and the worker process.
struct CliOptions {
  std::vector<std::string> files;
  std::string strFolder;
  // Tells a folder given with -o apart from the default; the worker refuses to run without one.
  bool bFolderGiven = false;
  int nJobs = 1;
  int nTimeoutSec = 0;  // 0: no limit
  bool bVerbose = false;
  // Set by --worker, which StartFile adds to every child's arguments. The child then skips the
  // folder and input checks and runs WorkerMain instead.
  bool bWorker = false;  // internal: this process runs one job
};

// The XDG desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.
std::string DesktopFolder() {
  // With HOME unset, strHome is empty, and the function returns empty unless the config file names
  // a folder. main then falls back to the current folder.
  const char* home = getenv("HOME");
  std::string strHome = home ? home : "";
  const char* configHome = getenv("XDG_CONFIG_HOME");
  std::string strConfig = configHome && *configHome ? configHome : strHome + "/.config";
  std::ifstream in(strConfig + "/user-dirs.dirs");
  std::string line;
  // Only the first XDG_DESKTOP_DIR line counts. Other lines, comments included, are skipped by the
  // prefix test.
  while (std::getline(in, line)) {
    const std::string kKey = "XDG_DESKTOP_DIR=";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    // Surrounding quotes are stripped and a leading $HOME is replaced. For example,
    // "$HOME/Desktop" with HOME=/home/u becomes /home/u/Desktop. Other variables are left as
    // written.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = strHome + value.substr(5);
    return value;
  }
  return strHome.empty() ? std::string() : strHome + "/Desktop";
}

bool ParseCount(const std::string& strText, int nMin, int nMax, int* pValue) {
  // A limit of nine digits keeps atoi within int range, since 999999999 is below 2^31-1. A sign,
  // spaces or any other character make the text invalid.
  if (strText.empty() || strText.size() > 9) return false;
  for (char c : strText)
    if (c < '0' || c > '9') return false;
  int n = std::atoi(strText.c_str());
  if (n < nMin || n > nMax) return false;
  *pValue = n;
  return true;
}

// Returns -1 when the arguments are fine, else the exit status to end with.
int ParseArgs(int argc, char** argv, CliOptions* pOptions) {
  // Options are read until "--" or the end. After "--", every argument is taken as a file, even
  // one starting with a dash.
  CliOptions& o = *pOptions;
  bool bOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto Value = [&](std::string* pValue) {
      // An empty next argument counts as missing, so "-o ''" is refused rather than taken as an
      // empty folder.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
      *pValue = argv[++i];
      return true;
    };
    std::string strValue;
    // --help and --version return 0 at once, even when files or other options follow.
    if (bOptions && arg == "--") {
      bOptions = false;
    } else if (bOptions && (arg == "--help" || arg == "-h")) {
      fputs(kUsage, stdout);
      return 0;
    } else if (bOptions && arg == "--version") {
      printf("pdf2word-cli %s\n", P2W_VERSION);
      return 0;
    } else if (bOptions && (arg == "-v" || arg == "--verbose")) {
      o.bVerbose = true;
    } else if (bOptions && arg == "--worker") {
      o.bWorker = true;
    } else if (bOptions && arg == "-o") {
      if (!Value(&o.strFolder)) {
        fprintf(stderr, "pdf2word-cli: -o needs a folder\n%s", kUsage);
        return 2;
      }
      o.bFolderGiven = true;
    } else if (bOptions && arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
      o.strFolder = arg.substr(2);
      o.bFolderGiven = true;
    } else if (bOptions && (arg == "-j" || (arg.size() > 2 && arg.compare(0, 2, "-j") == 0))) {
      if (arg.size() > 2) strValue = arg.substr(2);
      if ((arg.size() == 2 && !Value(&strValue)) || !ParseCount(strValue, 1, 64, &o.nJobs)) {
        fprintf(stderr, "pdf2word-cli: -j needs a number of files from 1 to 64\n%s", kUsage);
        return 2;
      }
    } else if (bOptions && arg == "--timeout") {
      // The upper limit of 86400 * 7 seconds is one week.
      if (!Value(&strValue) || !ParseCount(strValue, 1, 86400 * 7, &o.nTimeoutSec)) {
        fprintf(stderr, "pdf2word-cli: --timeout needs a number of seconds\n%s", kUsage);
        return 2;
      }
    } else if (bOptions && arg.size() > 1 && arg[0] == '-') {
      fprintf(stderr, "pdf2word-cli: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      o.files.push_back(arg);
    }
  }
  // Returning -1 means "go on". Every early return gives 0 (help, version) or 2 (usage error).
  if (o.files.empty()) {
    fprintf(stderr, "pdf2word-cli: no PDF file given\n%s", kUsage);
    return 2;
  }
  return -1;
}

// Why strPath cannot be converted, or empty when it can. Nothing is read from
// a file that is not a regular file, so a FIFO never blocks.
std::string CheckInput(const std::string& strPath) {
  struct stat st {};
  // stat follows symbolic links, so a link to a PDF is accepted and a broken link reports "no such
  // file".
  if (stat(strPath.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return std::string("cannot be read (") + strerror(errno) + ")";
  }
  if (S_ISDIR(st.st_mode)) return "is a folder, not a PDF file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // O_NONBLOCK is added so the open cannot hang even if the file is replaced by a FIFO after the
  // stat check.
  int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read (") + strerror(errno) + ")";
  char head[5] = {};
  ssize_t n;
  do {
    // pread at offset 0 reads the first five bytes without moving the file offset, retrying when a
    // signal interrupts it.
    n = pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int nError = errno;
  close(fd);
  if (n < 0) return std::string("cannot be read (") + strerror(nError) + ")";
  // A file shorter than five bytes is rejected along with one whose header differs.
  if (n < 5 || memcmp(head, "%PDF-", 5) != 0) return "is not a PDF file (it does not start with %PDF-)";
  return std::string();
}

std::string ToUtf8(const std::wstring& text) { return ZVStringUtils::WideToUtf8(text); }
std::wstring FromUtf8(const std::string& text) { return ZVStringUtils::Utf8ToWide(text); }

// Status lines and progress on standard error: a redrawn bar on a terminal,
// "progress N%" lines otherwise. Only the front end writes to standard error,
// one whole line at a time.
class CConsoleView {
 public:
  // Checked once: the mode stays fixed for the whole run, even if standard error is redirected
  // later.
  CConsoleView() : m_bTerminal(isatty(STDERR_FILENO)) {}

  bool IsTerminal() const { return m_bTerminal; }

  // The bar is erased first, so the text starts at column 0, and is then redrawn below it. This
  // keeps one bar at the bottom of the terminal.
  void Line(const std::string& text) {
    ClearBar();
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
    DrawBar();
  }
  // Terminal only: the bar, with a note after the percentage.
  void Bar(int nPercent, const std::string& strNote) {
    if (!m_bTerminal) return;
    // Out-of-range values are clamped, so a report of 120 draws a full bar. The redraw is skipped
    // when neither value nor note changed and the bar is still on screen.
    nPercent = nPercent < 0 ? 0 : nPercent > 100 ? 100 : nPercent;
    if (nPercent == m_nPercent && strNote == m_strNote && m_bBarShown) return;
    m_nPercent = nPercent;
    m_strNote = strNote;
    DrawBar();
  }
  // Setting m_nPercent to -1 makes DrawBar do nothing, so later Line calls no longer bring the bar
  // back.
  void HideBar() {
    ClearBar();
    m_nPercent = -1;
  }

 private:
  void DrawBar() {
    if (!m_bTerminal || m_nPercent < 0) return;
    const int kWidth = 40;
    // For example, 37% fills 37 * 40 / 100 = 14 of 40 cells, since integer division rounds down.
    int filled = m_nPercent * kWidth / 100;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '-');
    // "\r\033[K" moves to the line start and erases to its end, so each draw overwrites the
    // previous bar in place.
    fprintf(stderr, "\r\033[K[%s] %3d%%%s", bar.c_str(), m_nPercent, m_strNote.c_str());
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
  int m_nPercent = -1;
  std::string m_strNote;
};

// Runs the files' jobs in worker processes, up to N at once.
class CBatch {
 public:
  // One input: its checks, its worker process and everything that worker reported.
  struct File {
    std::string strName;  // as given on the command line
    std::string strPath;  // absolute
    // Non-empty when CheckInput refused the file. Run marks such a file FAILED before any worker
    // starts.
    std::string strRejected;
    enum State { WAITING, RUNNING, DONE, FAILED } state = WAITING;
    pid_t pid = 0;
    // The read end of the report pipe while RUNNING, and -1 after Reap or KillOverdue closes it.
    int nFd = -1;
    // Holds a report line until its newline arrives, since one read can end mid-line.
    std::string strBuffer;
    // The last "T" text, which Reap gives as the failure reason after an "F" report.
    std::string strLastText;
    std::string strWordPath;
    int nProgress = 0;
    bool bReported = false;  // the worker said "D" or "F"
    std::chrono::steady_clock::time_point started;
  };

  CBatch(const CliOptions& options, std::string strExe, std::string strFolder)
      : m_options(options), m_strExe(std::move(strExe)), m_strFolder(std::move(strFolder)) {}

  void Add(File file) { m_files.push_back(std::move(file)); }

  // Returns the exit status: 0 when every file was converted.
  int Run() {
    for (File& f : m_files) {
      if (!f.strRejected.empty()) {
        f.state = File::FAILED;
        m_view.Line("pdf2word-cli: " + f.strName + ": " + f.strRejected);
      }
    }
    size_t nNext = 0;
    for (;;) {
      // nNext walks the list once. Rejected files use up a step without starting anything, so at
      // most nJobs workers ever run at once.
      while (Running() < static_cast<size_t>(m_options.nJobs) && nNext < m_files.size()) {
        File& f = m_files[nNext++];
        if (f.state == File::WAITING) StartFile(&f);
      }
      PrintPathsInOrder();
      // The loop ends only when no worker runs and every file has been handled. PrintPathsInOrder
      // runs first, so the last paths are printed before the loop exits.
      if (Running() == 0 && nNext >= m_files.size()) break;
      WaitForReports();
      KillOverdue();
      ShowProgress();
    }
    m_view.HideBar();
    for (const File& f : m_files)
      if (f.state != File::DONE) return 1;
    return 0;
  }

 private:
  size_t Running() const {
    size_t n = 0;
    for (const File& f : m_files) n += f.state == File::RUNNING;
    return n;
  }

  // The file name is prefixed only with -j above 1, where lines of several workers interleave.
  std::string Prefix(const File& f) const { return m_options.nJobs > 1 ? f.strName + ": " : std::string(); }

  void StartFile(File* pFile) {
    m_view.Line("pdf2word-cli: " + pFile->strName);
    int fds[2];
    // O_CLOEXEC keeps this pipe out of later workers. If another child inherited a write end, this
    // worker's EOF would not arrive when it ends.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      Finish(pFile, false, std::string("cannot start a worker process (") + strerror(errno) + ")");
      return;
    }
    std::vector<std::string> args = {m_strExe, "--worker"};
    if (m_options.bVerbose) args.push_back("-v");
    // The path is absolute, and "--" still keeps the worker's parser from reading it as an option.
    args.insert(args.end(), {"-o", m_strFolder, "--", pFile->strPath});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null as standard input and output and inherits standard error. Its
    // reports travel only on kReportFd, made from the pipe's write end.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, m_strExe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once the worker, the only remaining
    // holder, ends.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      Finish(pFile, false, std::string("cannot start a worker process (") + strerror(rc) + ")");
      return;
    }
    pFile->pid = pid;
    pFile->nFd = fds[0];
    pFile->state = File::RUNNING;
    pFile->started = std::chrono::steady_clock::now();
    // Without a terminal there is no bar, so a single job starts its text trail at 0%.
    if (!m_view.IsTerminal() && m_options.nJobs == 1) m_view.Line("progress 0%");
  }

  void WaitForReports() {
    std::vector<pollfd> fds;
    std::vector<File*> owners;
    int nTimeoutMs = -1;
    const auto now = std::chrono::steady_clock::now();
    for (File& f : m_files) {
      if (f.state != File::RUNNING) continue;
      fds.push_back(pollfd{f.nFd, POLLIN, 0});
      owners.push_back(&f);
      if (m_options.nTimeoutSec > 0) {
        // Time left until this file's deadline, rounded down to whole milliseconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        f.started + std::chrono::seconds(m_options.nTimeoutSec) - now)
                        .count();
        // One millisecond is added so poll wakes just after the deadline, not just before it. For
        // example, 1499.6 ms left gives 1499 + 1 = 1500. A passed deadline gives 0, so poll
        // returns at once and KillOverdue can act.
        int nLeft = left < 0 ? 0 : static_cast<int>(left) + 1;
        // The earliest deadline wins. With no --timeout, nTimeoutMs stays -1 and poll waits until
        // some worker writes or closes.
        nTimeoutMs = nTimeoutMs < 0 ? nLeft : std::min(nTimeoutMs, nLeft);
      }
    }
    if (fds.empty()) return;
    int n = poll(fds.data(), fds.size(), nTimeoutMs);
    // A timeout or an interrupted poll returns to Run, which checks deadlines and calls again.
    if (n <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      File* pFile = owners[i];
      char buffer[4096];
      // Each ready descriptor gets one read per round. POLLHUP also lands here, and the read then
      // returns 0 and leads to Reap.
      ssize_t got = read(pFile->nFd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        pFile->strBuffer.append(buffer, static_cast<size_t>(got));
        size_t nEnd;
        while ((nEnd = pFile->strBuffer.find('\n')) != std::string::npos) {
          std::string strLine = pFile->strBuffer.substr(0, nEnd);
          pFile->strBuffer.erase(0, nEnd + 1);
          OnReport(pFile, strLine);
        }
      } else {
        Reap(pFile);
      }
    }
  }

  void OnReport(File* pFile, const std::string& strLine) {
    if (strLine.empty()) return;
    const char cKind = strLine[0];
    // The text starts after the kind letter and its space. A bare "F" has none.
    const std::string strText = strLine.size() > 2 ? strLine.substr(2) : std::string();
    switch (cKind) {
      case 'T':
        pFile->strLastText = strText;
        m_view.Line(Prefix(*pFile) + strText);
        break;
      case 'V':
        m_view.Line(Prefix(*pFile) + strText);
        break;
      case 'P': {
        int nValue = std::atoi(strText.c_str());
        // Only changes count. Without a terminal each new value becomes a line; on a terminal
        // ShowProgress reads nProgress for the bar.
        if (nValue == pFile->nProgress) break;
        pFile->nProgress = nValue;
        if (!m_view.IsTerminal()) m_view.Line(Prefix(*pFile) + "progress " + std::to_string(nValue) + "%");
        break;
      }
      case 'D':
        pFile->strWordPath = strText;
        pFile->bReported = true;
        break;
      case 'F':
        pFile->bReported = true;
        break;
      default:
        break;
    }
  }

  // The worker closed its end: it has ended or is about to.
  void Reap(File* pFile) {
    close(pFile->nFd);
    pFile->nFd = -1;
    int status = 0;
    // This blocks, but the worker has already closed its end. The wait also reaps the child so it
    // does not stay a zombie.
    while (waitpid(pFile->pid, &status, 0) < 0 && errno == EINTR) {}
    pFile->pid = 0;
    // Success needs a "D" with a path and exit status 0. Any of these alone is not enough.
    const bool bOk = pFile->bReported && !pFile->strWordPath.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (bOk) {
      Finish(pFile, true, std::string());
    } else if (pFile->bReported) {
      // "F", or "D" followed by a non-zero exit, fails with the job's own last status text.
      Finish(pFile, false, pFile->strLastText.empty() ? "(no status)" : pFile->strLastText);
    } else {
      // No "D" or "F" at all means the worker died or exited early. Its wait status is then all
      // there is to report.
      std::string strWhy = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                               : "exit status " + std::to_string(WEXITSTATUS(status));
      Finish(pFile, false, "the conversion process ended unexpectedly (" + strWhy + ")");
    }
  }

  void KillOverdue() {
    if (m_options.nTimeoutSec <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    for (File& f : m_files) {
      if (f.state != File::RUNNING || now < f.started + std::chrono::seconds(m_options.nTimeoutSec)) continue;
      // SIGKILL cannot be caught, so the following waitpid returns promptly and reaps the child.
      kill(f.pid, SIGKILL);
      while (waitpid(f.pid, nullptr, 0) < 0 && errno == EINTR) {}
      f.pid = 0;
      close(f.nFd);
      f.nFd = -1;
      Finish(
          &f, false,
          "gave up: the conversion had not finished after " + std::to_string(m_options.nTimeoutSec) + " s (--timeout)");
    }
  }

  void Finish(File* pFile, bool bOk, const std::string& strWhy) {
    pFile->state = bOk ? File::DONE : File::FAILED;
    if (bOk) {
      m_view.Line("pdf2word-cli: " + pFile->strName + ": done: " + pFile->strWordPath);
    } else {
      m_view.Line("pdf2word-cli: " + pFile->strName + ": failed: " + strWhy);
    }
  }

  // Word paths come out in the order of the inputs, each once the files
  // before it have ended.
  void PrintPathsInOrder() {
    // m_nPrinted moves only forward, so each path is printed once. If inputs A and B run and B
    // ends first, B's path waits until A has ended.
    while (m_nPrinted < m_files.size()) {
      const File& f = m_files[m_nPrinted];
      // A failed file prints nothing but no longer holds back the files after it.
      if (f.state == File::WAITING || f.state == File::RUNNING) break;
      if (f.state == File::DONE) {
        fprintf(stdout, "%s\n", f.strWordPath.c_str());
        fflush(stdout);
      }
      ++m_nPrinted;
    }
  }

  void ShowProgress() {
    if (!m_view.IsTerminal()) return;
    size_t nCount = 0, nEnded = 0;
    int nSum = 0;
    for (const File& f : m_files) {
      // Rejected files are left out of both the count and the average.
      if (!f.strRejected.empty()) continue;
      ++nCount;
      if (f.state == File::DONE || f.state == File::FAILED) {
        ++nEnded;
        // An ended file, failed or done, counts as 100%. For example, one done, one running at 40
        // and one waiting average (100 + 40 + 0) / 3 = 46, with the note "1/3 files".
        nSum += 100;
      } else if (f.state == File::RUNNING) {
        nSum += f.nProgress;
      }
    }
    if (nCount == 0) return;
    std::string strNote;
    if (nCount > 1) strNote = "  " + std::to_string(nEnded) + "/" + std::to_string(nCount) + " files";
    m_view.Bar(nSum / static_cast<int>(nCount), strNote);
  }

  // The descriptor number StartFile gives the report pipe in the child; WorkerMain reports on 3 to
  // match.
  static constexpr int kReportFd = 3;

  const CliOptions& m_options;
  std::string m_strExe;
  std::string m_strFolder;
  std::vector<File> m_files;
  size_t m_nPrinted = 0;
  CConsoleView m_view;
};

std::string ExecutablePath() {
  wchar_t szModule[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
  // Only the n characters written are kept, so no trailing zeros from the buffer end up in the
  // path.
  return ToUtf8(std::wstring(szModule, n));
}

// The worker process: one job, reporting on descriptor 3.
int WorkerMain(const CliOptions& options) {
  // Only StartFile's argument list is expected here: exactly one file, and -o.
  if (options.files.size() != 1 || !options.bFolderGiven) return 2;
  // As a desktop shortcut would start the program: config.json is opened
  // relative to the working directory.
  std::string strExeDir = fs::path(ExecutablePath()).parent_path().string();
  // A failed change of folder ends the worker with status 1 before the job starts. The front end
  // then reports "exit status 1" for that file.
  if (chdir(strExeDir.c_str()) != 0) return 1;
  return RunCliWorker(options.files[0], options.strFolder, 3, options.bVerbose);
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  int nStatus = ParseArgs(argc, argv, &options);
  // Zero or a positive status ends the program: help, version or a usage error.
  if (nStatus >= 0) return nStatus;
  // A worker skips the checks below; its front end has already made them.
  if (options.bWorker) return WorkerMain(options);

  std::error_code ec;
  if (!options.bFolderGiven) {
    // The desktop folder, as the converter panel offers it; without one, the
    // folder the command was started in.
    options.strFolder = DesktopFolder();
    // A desktop folder that is named but missing also falls back to the current folder.
    if (options.strFolder.empty() || !fs::is_directory(options.strFolder, ec))
      options.strFolder = fs::current_path(ec).string();
  }
  std::string strFolderAbs = fs::absolute(options.strFolder, ec).lexically_normal().string();
  // A trailing slash left by normalizing, as in "/tmp/out/", is dropped, but "/" itself is kept.
  if (strFolderAbs.size() > 1 && strFolderAbs.back() == '/') strFolderAbs.pop_back();
  if (!fs::is_directory(strFolderAbs, ec)) {
    fs::create_directories(strFolderAbs, ec);
    // create_directories may succeed yet leave a non-folder, for example when the path names an
    // existing file, hence the second check.
    if (ec || !fs::is_directory(strFolderAbs)) {
      fprintf(stderr, "pdf2word-cli: cannot create the output folder %s (%s)\n", options.strFolder.c_str(),
              ec ? ec.message().c_str() : "not a folder");
      return 2;
    }
  }
  // Creating files needs both write and search permission on the folder.
  if (access(strFolderAbs.c_str(), W_OK | X_OK) != 0) {
    fprintf(stderr, "pdf2word-cli: cannot write into the output folder %s (%s)\n", options.strFolder.c_str(),
            strerror(errno));
    return 2;
  }

  // The worker processes start in the program's folder: a relative
  // certificate path must still name the same file there.
  for (const char* pszName : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* pszValue = getenv(pszName);
    // Workers change to the program's folder, so a relative certificate path is made absolute
    // first.
    if (pszValue && *pszValue && pszValue[0] != '/') setenv(pszName, fs::absolute(pszValue, ec).c_str(), 1);
  }

  CBatch batch(options, ExecutablePath(), strFolderAbs);
  // Two inputs giving the same Word path would overwrite each other. The check runs on all inputs
  // before any is checked or converted, and a clash ends the run with status 2.
  std::map<std::wstring, std::string> wordPaths;  // Word path -> the input that gives it
  std::vector<CBatch::File> files;
  for (const std::string& strName : options.files) {
    CBatch::File file;
    file.strName = strName;
    file.strPath = fs::absolute(strName, ec).lexically_normal().string();
    std::wstring strWord = CHttplibUtils::MakeWordPath(FromUtf8(file.strPath), FromUtf8(strFolderAbs));
    auto [it, bNew] = wordPaths.emplace(strWord, strName);
    if (!bNew) {
      fprintf(stderr, "pdf2word-cli: %s and %s would both be written to %s; convert them in separate runs\n",
              it->second.c_str(), strName.c_str(), ToUtf8(strWord).c_str());
      return 2;
    }
    files.push_back(std::move(file));
  }
  for (CBatch::File& file : files) {
    // A refused input still enters the batch, so its reason is printed and counted in the exit
    // status.
    file.strRejected = CheckInput(file.strPath);
    batch.Add(std::move(file));
  }
  return batch.Run();
}
