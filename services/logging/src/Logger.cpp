// The process's logger: finds the log library, forwards records to it and
// contains faults inside it.
//
// On this platform a fault inside the sink is a C++ exception or a
// synchronous signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL). Our handlers for those
// signals are installed once, when the first sink call is made, and stay; a
// thread-local jump buffer marks a thread as inside a sink call. A fault on a
// thread that is not inside one goes to the handler that was there before us.
#include "logging/Logger.h"
#include "logging/SuiteInstallDir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "logging/IZVLogEx.h"
#include "logging/LoggerForTesting.h"
#include "windows.h"

namespace {

constexpr wchar_t kLibraryName[] = L"ZVLogEx.dll";
constexpr wchar_t kObjectName[] = L"Global\\ZYMaster{A70D9820-8CAC-4a7d-BE89-93C635017BBC}";
constexpr char kFaultFile[] = "LastException.dat";
constexpr INT64 kFaultPassInterval = 43200;  // seconds: let one fault through per half day
constexpr int kDebuggerPassCount = 6;

struct LoggerState {
  std::atomic<IZVLogEx*> sink{nullptr};
  std::atomic<bool> faulted{false};
  wchar_t module[32] = {};
  wchar_t directory[MAX_PATH] = {};
  HMODULE library = nullptr;
};

Logger g_logger;
LoggerState g_st;
// 0 none, 1 in creation (others yield), else the instance.
std::atomic<uintptr_t> g_state{0};
std::atomic<int> g_debuggerFaults{0};

std::mutex g_overrideLock;
bool g_bExeDirOverride = false;
std::wstring g_exeDirOverride;

std::string Narrow(const wchar_t* w) {
  std::string out;
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(n);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

void CopyW(wchar_t* dst, size_t cap, const std::wstring& src) {
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  wmemcpy(dst, src.data(), n);
  dst[n] = L'\0';
}

// ---- fault containment ------------------------------------------------------

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

thread_local sigjmp_buf* t_jump = nullptr;
thread_local volatile sig_atomic_t t_signal = 0;

std::once_flag g_handlersOnce;
struct sigaction g_previous[kSignalCount];

int SignalIndex(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kFaultSignals[i] == sig) return i;
  return -1;
}

void FaultHandler(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = t_jump) {
    t_jump = nullptr;
    t_signal = sig;
    siglongjmp(*jump, 1);
  }
  // A fault outside any sink call: hand it to whoever handled it before us.
  int i = SignalIndex(sig);
  const struct sigaction& prev = g_previous[i < 0 ? 0 : i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs the fault handlers, once per process. Handlers installed by others
// afterwards are theirs to chain; we never put ours back over them.
void InstallFaultHandlers() {
  std::call_once(g_handlersOnce, [] {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = &FaultHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &sa, &g_previous[i]);
  });
}

// Whether a fault inside the sink is let through (ends the process, so that
// crash reporting sees it) instead of being swallowed.
bool ShouldPassFaultOn() {
  if (IsDebuggerPresent()) return g_debuggerFaults.fetch_add(1) < kDebuggerPassCount;
  std::string path = Narrow(g_st.directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kFaultFile;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  INT64 last = 0;
  if (pread(fd, &last, sizeof(last), 0) != static_cast<ssize_t>(sizeof(last))) last = 0;
  INT64 now = _time64(nullptr);
  bool pass = now - last > kFaultPassInterval;
  if (pass) {
    if (pwrite(fd, &now, sizeof(now), 0) == static_cast<ssize_t>(sizeof(now))) fsync(fd);
  }
  close(fd);
  return pass;
}

void RaiseWithDefaultAction(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  raise(sig);
}

// Runs call(sink) under the guard. Returns its result, or 0 after a swallowed
// fault (the logger is then off). A C++ exception that is let through is
// handed back in *pPassOn for the caller to rethrow once its own state is
// clean; a signal that is let through ends the process here.
template <class Call>
int GuardedSinkCall(IZVLogEx* sink, Call call, std::exception_ptr* pPassOn) {
  sigjmp_buf jump;
  sigjmp_buf* const outer = t_jump;
  InstallFaultHandlers();
  if (sigsetjmp(jump, 1) != 0) {
    t_jump = outer;
    int sig = t_signal;
    if (ShouldPassFaultOn()) RaiseWithDefaultAction(sig);
    g_st.faulted.store(true, std::memory_order_release);
    return 0;
  }
  t_jump = &jump;
  int result = 0;
  std::exception_ptr caught;
  try {
    result = call(sink);
  } catch (...) {
    caught = std::current_exception();
  }
  t_jump = outer;
  if (caught) {
    if (ShouldPassFaultOn()) {
      *pPassOn = caught;
    } else {
      g_st.faulted.store(true, std::memory_order_release);
    }
    return 0;
  }
  return result;
}

IZVLogEx* ActiveSink() {
  if (g_st.faulted.load(std::memory_order_acquire)) return nullptr;
  return g_st.sink.load(std::memory_order_acquire);
}

// ---- creation -----------------------------------------------------------------

std::wstring ExecutableDirectory() {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    if (g_bExeDirOverride) return g_exeDirOverride;
  }
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  std::wstring s(path, n);
  size_t slash = s.find_last_of(L'/');
  return slash == std::wstring::npos ? std::wstring() : s.substr(0, slash);
}

std::wstring ModuleName() {
  Dl_info info{};
  std::string file;
  if (dladdr(reinterpret_cast<void*>(&ExecutableDirectory), &info) && info.dli_fname) file = info.dli_fname;
  if (file.empty()) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) file.assign(buf, n);
  }
  size_t slash = file.find_last_of('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  std::wstring wide;
  int n = MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, nullptr, 0);
  if (n > 0) {
    wide.resize(n);
    MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, &wide[0], n);
    wide.resize(n - 1);
  }
  return wide;
}

bool TryLoadSink(const std::wstring& dir) {
  if (dir.empty() || dir.size() + 13 >= MAX_PATH) return false;
  std::wstring path = dir;
  if (path.back() != L'/') path += L'/';
  path += kLibraryName;
  HMODULE h = LoadLibraryW(path.c_str());
  if (!h) return false;
  auto get = reinterpret_cast<PFN_GetZVLogEx>(reinterpret_cast<void*>(GetProcAddress(h, "GetZVLogEx")));
  IZVLogEx* sink = get ? get() : nullptr;
  if (!sink) {
    FreeLibrary(h);
    return false;
  }
  g_st.library = h;
  g_st.sink.store(sink, std::memory_order_release);
  return true;
}

void CreateLogger() {
  CopyW(g_st.module, 32, ModuleName());
  std::wstring dir = ExecutableDirectory();
  if (!TryLoadSink(dir)) {
    dir = ZVRegistryInstallDir();
    TryLoadSink(dir);
  }
  CopyW(g_st.directory, MAX_PATH, dir);
  if (IZVLogEx* sink = ActiveSink()) {
    std::exception_ptr passOn;
    GuardedSinkCall(
        sink, [](IZVLogEx* s) { return s->Init(kObjectName, g_st.directory); }, &passOn);
    if (passOn) std::rethrow_exception(passOn);
  }
}

int Forward(int level, LPCWSTR file, int line, LPCWSTR function, LPCWSTR formatW, LPCSTR formatA, va_list* args) {
  IZVLogEx* sink = ActiveSink();
  if (!sink) return 0;
  DWORD dwLastError = GetLastError();
  LogRecord record{};
  record.cbSize = sizeof(LogRecord);
  record.dwLevel = static_cast<DWORD>(level);
  record.pszModule = g_st.module;
  record.pszFile = file;
  record.dwLine = static_cast<DWORD>(line);
  record.pszFunction = function;
  record.pszFormatW = formatW;
  record.pszFormatA = formatA;
  record.pArgs = args;
  std::exception_ptr passOn;
  int result = GuardedSinkCall(
      sink,
      [&record](IZVLogEx* s) {
        s->Write(&record);
        return 1;
      },
      &passOn);
  SetLastError(dwLastError);
  if (passOn) std::rethrow_exception(passOn);
  return result;
}

// va_end must run before a let-through exception leaves the variadic function.
struct VaEnd {
  va_list* p;
  ~VaEnd() { va_end(*p); }
};

}  // namespace

Logger* GetLogger() {
  DWORD dwLastError = GetLastError();
  for (;;) {
    uintptr_t state = g_state.load(std::memory_order_acquire);
    if (state > 1) break;
    if (state == 1) {
      Sleep(0);
      continue;
    }
    uintptr_t expected = 0;
    if (!g_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    try {
      CreateLogger();
    } catch (...) {
      g_state.store(reinterpret_cast<uintptr_t>(&g_logger), std::memory_order_release);
      throw;
    }
    g_state.store(reinterpret_cast<uintptr_t>(&g_logger), std::memory_order_release);
    break;
  }
  SetLastError(dwLastError);
  return &g_logger;
}

int Logger::IsEnabled(int level) {
  IZVLogEx* sink = ActiveSink();
  if (!sink) return 0;
  DWORD dwLastError = GetLastError();
  std::exception_ptr passOn;
  int result = GuardedSinkCall(
      sink, [level](IZVLogEx* s) { return s->IsLevelEnabled(level) ? 1 : 0; }, &passOn);
  SetLastError(dwLastError);
  if (passOn) std::rethrow_exception(passOn);
  return result;
}

int Logger::Write(int, int level, int, LPCWSTR file, int line, LPCWSTR function, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  VaEnd end{&args};
  return Forward(level, file, line, function, format, nullptr, &args);
}

int Logger::WriteA(int, int level, int, LPCWSTR file, int line, LPCWSTR function, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  VaEnd end{&args};
  return Forward(level, file, line, function, nullptr, format, &args);
}

int Logger::Trace(LPCWSTR file, int line, LPCWSTR function, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  VaEnd end{&args};
  return Forward(LOG_LEVEL_TRACE, file, line, function, format, nullptr, &args);
}

int Logger::TraceA(LPCWSTR file, int line, LPCWSTR function, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  VaEnd end{&args};
  return Forward(LOG_LEVEL_TRACE, file, line, function, nullptr, format, &args);
}

void ResetLoggerForTesting(LPCWSTR pszExeDir) {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_bExeDirOverride = pszExeDir != nullptr;
    g_exeDirOverride = pszExeDir ? pszExeDir : L"";
  }
  // The old library stays mapped: a faulted sink may hold locks of its own.
  g_st.sink.store(nullptr, std::memory_order_release);
  g_st.faulted.store(false, std::memory_order_release);
  g_st.library = nullptr;
  g_st.directory[0] = L'\0';
  g_debuggerFaults.store(0);
  g_state.store(0, std::memory_order_release);
}

BOOL IsLoggerFaultedForTesting() { return g_st.faulted.load() ? TRUE : FALSE; }

const wchar_t* GetLoggerDirectoryForTesting() { return g_st.directory; }

std::wstring ZVRegistryInstallDir() {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
    return std::wstring();
  wchar_t buf[MAX_PATH] = {};
  DWORD cb = sizeof(buf) - sizeof(wchar_t);
  DWORD type = 0;
  LONG r = RegQueryValueExW(hKey, L"InstallDir", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
  RegCloseKey(hKey);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  return std::wstring(buf, wcsnlen(buf, MAX_PATH));
}
