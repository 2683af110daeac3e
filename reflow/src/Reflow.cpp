/*
 * Turns a PDF into a word-processor file. AnalyzePdf reads the pages and builds a Document.
 * ConvertPdf writes that Document as FODT and, for .odt, .doc or .docx, hands the FODT to
 * LibreOffice in a temporary folder beside the target. RunChild is the shared way to run a child
 * process: it starts the child in its own process group with output going to a log, polls until it
 * exits, and kills the whole group on timeout, on cancellation and at the end. ConvertIsolated
 * runs a separate conversion tool through RunChild, passing it the memory limit as arguments.
 */
#include "reflow/Reflow.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "reflow/Layout.h"
#include "reflow/OdtWriter.h"

extern char** environ;

namespace fs = std::filesystem;

namespace reflow {

namespace {

// Lowercases byte by byte, so output extensions match in any case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives the last non-empty line of a log for error messages, or an empty string if the file cannot
// be read.
std::string LastLine(const std::string& strPath) {
  std::ifstream in(strPath);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

}  // namespace

bool AnalyzePdf(const std::string& strIn, const ReadOptions& options, Document* pDoc, std::string* pError) {
  std::vector<PageInput> pages;
  if (!ReadPdf(strIn, options, &pages, pError)) return false;
  *pDoc = AnalyzeDocument(pages);
  return true;
}

ChildResult RunChild(const std::vector<std::string>& args, const std::string& strLog, int nSeconds,
                     const std::atomic<bool>* pCancel, const std::function<void(int)>& onStarted) {
  ChildResult result;
  // With no arguments, the default result returns with bStarted false.
  if (args.empty()) return result;
  // posix_spawnp wants mutable char pointers, so argv points into this copy, which must outlive
  // the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null; stdout truncates the log, or goes to /dev/null without one; stderr is
  // duplicated from stdout, so both land in the same file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, strLog.empty() ? "/dev/null" : strLog.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The child starts with an empty signal mask and default handling of these signals, whatever the
  // parent blocked or ignored.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child lead a new group whose id equals its pid, so kill(-pid) reaches it and
  // anything it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.bStarted = true;
  if (onStarted) onStarted(pid);
  // The limit is at least one second, even for zero or negative nSeconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, nSeconds));
  int status = 0;
  bool bKilled = false;
  for (;;) {
    // WNOHANG returns 0 while the child runs, and only errors other than EINTR end the loop early;
    // after a kill, polling continues every 20 ms until the child is reaped.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (!bKilled && std::chrono::steady_clock::now() >= deadline) {
      result.bTimedOut = true;
      kill(-pid, SIGKILL);
      bKilled = true;
    }
    if (!bKilled && pCancel && pCancel->load()) {
      result.bCancelled = true;
      kill(-pid, SIGKILL);
      bKilled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Helpers that outlived the main process go too.
  kill(-pid, SIGKILL);
  if (WIFEXITED(status)) result.nExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.nSignal = WTERMSIG(status);
  return result;
}

bool ConvertIsolated(const std::string& strTool, const std::string& strIn, const std::string& strOut,
                     const ConvertOptions& options, const IsolationLimits& limits, const std::string& strLog,
                     std::string* pError, const std::atomic<bool>* pCancel, const std::function<void(int)>& onStarted) {
  std::vector<std::string> args = {strTool, "--max-memory-mb", std::to_string(limits.nMemoryMb), "--soffice",
                                   options.strSoffice};
  if (!options.strProfileDir.empty()) {
    args.push_back("--profile");
    args.push_back(options.strProfileDir);
  }
  if (!options.read.bOcr) args.push_back("--no-ocr");
  args.push_back("--");
  args.push_back(strIn);
  args.push_back(strOut);
  ChildResult r = RunChild(args, strLog, limits.nSeconds, pCancel, onStarted);
  // A clean exit is not enough: the output must also be a non-empty regular file.
  if (r.Ok()) {
    std::error_code ec;
    if (fs::is_regular_file(strOut, ec) && fs::file_size(strOut, ec) > 0) return true;
    *pError = "the engine wrote no output";
    return false;
  }
  // Causes are checked in this order; the signal and exit-code messages quote the log's last line.
  if (!r.bStarted)
    *pError = "cannot start " + strTool;
  else if (r.bTimedOut)
    *pError = "time limit of " + std::to_string(limits.nSeconds) + " s reached";
  else if (r.bCancelled)
    *pError = "cancelled";
  else if (r.nSignal)
    *pError = "the engine ended by signal " + std::to_string(r.nSignal) + " (" + LastLine(strLog) + ")";
  else
    *pError = "exit code " + std::to_string(r.nExitCode) + ": " + LastLine(strLog);
  return false;
}

void LimitMemory(int nMemoryMb) {
#if defined(__SANITIZE_ADDRESS__)
  (void)nMemoryMb;
#else
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0) return;
  // For example, 2048 gives 2147483648 bytes; 0 or less raises the soft limit to the hard one, and
  // the result never exceeds the hard limit.
  rlim_t want = nMemoryMb > 0 ? static_cast<rlim_t>(nMemoryMb) * 1024 * 1024 : lim.rlim_max;
  if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max) want = lim.rlim_max;
  lim.rlim_cur = want;
  setrlimit(RLIMIT_AS, &lim);
#endif
}

bool ConvertPdf(const std::string& strIn, const std::string& strOut, const ConvertOptions& options,
                std::string* pError) {
  // Only .fodt is written directly, with no LibreOffice step.
  std::string ext = Lower(fs::path(strOut).extension().string());
  std::string filter;
  if (ext == ".odt")
    filter = "odt:writer8";
  else if (ext == ".doc")
    filter = "doc:MS Word 97";
  else if (ext == ".docx")
    filter = "docx:MS Word 2007 XML";
  else if (ext != ".fodt") {
    *pError = "unknown output type \"" + ext + "\" (.fodt, .odt, .doc or .docx)";
    return false;
  }
  Document doc;
  if (!AnalyzePdf(strIn, options.read, &doc, pError)) return false;
  if (filter.empty()) return WriteFodt(doc, strOut, pError);

  // LibreOffice names its output after the input: a private folder beside
  // the target holds both, and the result is renamed over the target.
  std::error_code ec;
  fs::path target = fs::absolute(strOut, ec);
  // mkdtemp fills in XXXXXX in place, so afterwards tmpl names the created folder.
  std::string tmpl = (target.parent_path() / ".pdfreflow-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    *pError = "cannot create a folder beside " + strOut;
    return false;
  }
  fs::path work = tmpl;
  // The FODT takes the target's stem, so LibreOffice's output is that stem plus ext in the out
  // folder.
  fs::path fodt = work / (target.stem().string() + ".fodt");
  bool ok = WriteFodt(doc, fodt.string(), pError);
  if (ok) {
    // LibreOffice is not outside input's parser here: it runs without the
    // analysis's memory limit.
    LimitMemory(0);
    // Without a profile folder, LibreOffice gets a fresh one inside the work folder, which is
    // removed with it.
    fs::path profile = options.strProfileDir.empty() ? work / "profile" : fs::absolute(options.strProfileDir, ec);
    std::vector<std::string> args = {options.strSoffice,
                                     "--headless",
                                     "--invisible",
                                     "--nologo",
                                     "--norestore",
                                     "--nolockcheck",
                                     "-env:UserInstallation=file://" + profile.string(),
                                     "--convert-to",
                                     filter,
                                     "--outdir",
                                     (work / "out").string(),
                                     fodt.string()};
    ChildResult r = RunChild(args, (work / "soffice.log").string(), options.nSofficeSeconds);
    fs::path produced = work / "out" / (target.stem().string() + ext);
    if (!r.Ok()) {
      *pError = r.bTimedOut ? "LibreOffice did not finish in time"
                            : "LibreOffice failed: " + LastLine((work / "soffice.log").string());
      ok = false;
    } else if (!fs::is_regular_file(produced, ec) || fs::file_size(produced, ec) == 0) {
      *pError = "LibreOffice wrote no " + ext + " file: " + LastLine((work / "soffice.log").string());
      ok = false;
    } else {
      // The work folder sits in the target's folder, so the rename stays within one filesystem and
      // replaces any existing target.
      fs::rename(produced, target, ec);
      if (ec) {
        *pError = "cannot move the result to " + strOut + ": " + ec.message();
        ok = false;
      }
    }
  }
  // The work folder and everything in it are removed whatever the outcome, and removal errors are
  // ignored.
  fs::remove_all(work, ec);
  return ok;
}

}  // namespace reflow
