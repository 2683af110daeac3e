// ZVLogEx.so: the log sink behind "GetZVLogEx".
//
// One line per record, appended with a single write(2) under a lock to
// "<program>.log" in the log folder; when the file would grow past FileSize
// it is rotated (.1, .2, .3 kept). Settings come from "ZVLogEx.ini" beside
// this library:
//   LogLevel=INFO        number 0-6 or a level name; records above it are dropped
//   SavePath=/some/dir   default $XDG_STATE_HOME/pdf2word/log (~/.local/state/...)
//   FileSize=8M          bytes, K or M suffix allowed; default 8 MiB
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "logging/IZVLogEx.h"
#include "win/format.h"
#include "win/internal/dirs.h"
#include "win/internal/utf.h"

namespace {

// Position i holds the name of level i, so ParseLevel and FormatLine both depend on this order and
// on kMaxLevel being the last index.
const char* const kLevelNames[] = {"DISABLE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};
constexpr int kMaxLevel = 6;
constexpr int kDefaultLevel = LOG_LEVEL_INFO;
// 8 << 20 is 8,388,608 bytes.
constexpr unsigned long long kDefaultFileSize = 8ull << 20;
// Rotation keeps .1 to .3, and the rename of .2 onto .3 replaces whatever .3 held.
constexpr int kRotatedFiles = 3;

void AppendUtf8(std::string& out, const wchar_t* s) { out += P2WUtf8FromWide(s); }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A string that is wholly a number counts only when it is 0 to 6, so "7" or "-1" gives the
// fallback without trying names. Anything else is matched case-insensitively against the names, so
// "warn" gives 3, and "3x" matches neither and gives the fallback.
int ParseLevel(const std::string& v, int fallback) {
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  if (end && *end == '\0') return n >= 0 && n <= kMaxLevel ? static_cast<int>(n) : fallback;
  for (int i = 0; i <= kMaxLevel; ++i)
    if (strcasecmp(v.c_str(), kLevelNames[i]) == 0) return i;
  return fallback;
}

// Trace: "8M" parses 8, the suffix "M" shifts by 20 and gives 8,388,608, and "512 kb" gives
// 524,288. A value with no leading digits, an unknown suffix or a result of zero returns the
// fallback, so the limit is never 0.
unsigned long long ParseSize(const std::string& v, unsigned long long fallback) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = strtoull(v.c_str(), &end, 10);
  if (errno || end == v.c_str()) return fallback;
  std::string suffix = Trim(end);
  if (suffix.empty() || strcasecmp(suffix.c_str(), "B") == 0) {
  } else if (strcasecmp(suffix.c_str(), "K") == 0 || strcasecmp(suffix.c_str(), "KB") == 0) {
    n <<= 10;
  } else if (strcasecmp(suffix.c_str(), "M") == 0 || strcasecmp(suffix.c_str(), "MB") == 0) {
    n <<= 20;
  } else {
    return fallback;
  }
  return n > 0 ? n : fallback;
}

// dladdr on a function of this file reports the shared object that contains it, so the ini is
// looked up beside the library rather than beside the program. A bare file name gives ".".
std::string LibraryDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryDir), &info) || !info.dli_fname) return std::string();
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// XDG_STATE_HOME is used only when it is absolute. The fallbacks are home and then a per-user temp
// folder. An empty result makes MakeDirs fail, so no file is opened.
std::string DefaultLogDir() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    std::string home = P2WHomeDir();
    if (!home.empty()) {
      base = home + "/.local/state";
    } else {
      // No home at all: a folder of this user's alone under /tmp, never a shared one.
      base = P2WPrivateTempDir();
      if (base.empty()) return std::string();
      base += "/state";
    }
  }
  return base + "/pdf2word/log";
}

std::string ProgramName() {
  char buf[4096];
  // readlink does not NUL-terminate, so the string is built from the returned length n. When /proc
  // cannot be read the name is "pdf2word".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "pdf2word";
  std::string path(buf, n);
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Succeeds only when the path exists as a directory afterwards; an empty path fails at once.
bool MakeDirs(const std::string& dir) {
  if (dir.empty() || !P2WMakeDirs(dir)) return false;
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CZVLogEx final : public IZVLogEx {
 public:
  // IZVLogEx:
  LONG AddRef() override { return 1; }
  LONG Release() override { return 1; }
  DWORD GetVersion() override { return 1; }
  // Both arguments are ignored. Each call rereads the ini and reopens the file, and the result
  // only says whether the log file is open.
  BOOL Init(LPCWSTR, LPCWSTR) override {
    std::lock_guard<std::mutex> guard(m_lock);
    Configure();
    return m_fd >= 0;
  }
  BOOL Uninit() override {
    std::lock_guard<std::mutex> guard(m_lock);
    CloseFile();
    // With the flag cleared, the next GetLevel, SetLevel, IsLevelEnabled or Write reads the ini
    // again.
    m_bConfigured = false;
    return TRUE;
  }
  int GetLevel() override {
    EnsureConfigured();
    return m_nLevel.load();
  }
  BOOL SetLevel(int nLevel) override {
    if (nLevel < 0 || nLevel > kMaxLevel) return FALSE;
    EnsureConfigured();
    m_nLevel.store(nLevel);
    return TRUE;
  }
  BOOL IsLevelEnabled(int nLevel) override {
    EnsureConfigured();
    // Level 0 is never enabled. With the configured level at 4, levels 1 to 4 pass and 5 and 6 are
    // dropped.
    return nLevel >= 1 && nLevel <= m_nLevel.load() ? TRUE : FALSE;
  }
  BOOL Write(const LogRecord* pRecord) override {
    // The cbSize check rejects callers whose record struct is smaller than this one. Formatting
    // happens before the lock is taken, so the lock covers only file work.
    if (!pRecord || pRecord->cbSize < sizeof(LogRecord)) return FALSE;
    if (!IsLevelEnabled(static_cast<int>(pRecord->dwLevel))) return FALSE;
    std::string line = FormatLine(*pRecord);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0) OpenFile();
    if (m_fd < 0) return FALSE;
    // Rotation needs a non-empty file, so a line longer than m_nMaxSize goes into a fresh file
    // instead of rotating again and again. Example: with a limit of 8,388,608, a size of 8,388,000
    // and a 700-byte line, the file rotates first.
    if (m_nSize > 0 && m_nSize + line.size() > m_nMaxSize) Rotate();
    if (m_fd < 0) return FALSE;
    // A partial write still adds its bytes to m_nSize but returns FALSE.
    ssize_t n = ::write(m_fd, line.data(), line.size());
    if (n > 0) m_nSize += static_cast<unsigned long long>(n);
    return n == static_cast<ssize_t>(line.size()) ? TRUE : FALSE;
  }

 private:
  // The lock-free check is the fast path. The second check under the lock lets concurrent first
  // callers configure only once.
  void EnsureConfigured() {
    if (m_bConfigured.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bConfigured.load()) Configure();
  }

  // Caller holds m_lock.
  void Configure() {
    // Defaults hold unless a key overrides them. A repeated key's last value wins, and an invalid
    // LogLevel or FileSize keeps the value already set. A missing ini leaves every default.
    int level = kDefaultLevel;
    std::string dir = DefaultLogDir();
    unsigned long long size = kDefaultFileSize;
    std::ifstream ini(LibraryDir() + "/ZVLogEx.ini");
    std::string raw;
    while (std::getline(ini, raw)) {
      std::string line = Trim(raw);
      if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Trim(line.substr(0, eq));
      std::string value = Trim(line.substr(eq + 1));
      if (strcasecmp(key.c_str(), "LogLevel") == 0) {
        level = ParseLevel(value, level);
      } else if (strcasecmp(key.c_str(), "SavePath") == 0 && !value.empty()) {
        dir = value;
      } else if (strcasecmp(key.c_str(), "FileSize") == 0) {
        size = ParseSize(value, size);
      }
    }
    // Closing before m_path changes ensures the descriptor for the old path is released.
    CloseFile();
    m_nLevel.store(level);
    m_dir = dir;
    m_nMaxSize = size;
    m_path = m_dir + "/" + ProgramName() + ".log";
    m_bConfigured.store(true, std::memory_order_release);
    OpenFile();
  }

  void OpenFile() {
    // On failure m_fd stays -1, so every later Write tries to open again. The size comes from
    // fstat, so an existing file's bytes count toward rotation.
    if (!MakeDirs(m_dir)) return;
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st;
    m_nSize = (m_fd >= 0 && fstat(m_fd, &st) == 0) ? static_cast<unsigned long long>(st.st_size) : 0;
  }

  void CloseFile() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_nSize = 0;
  }

  void Rotate() {
    CloseFile();
    // Renames run from oldest to newest (.2 to .3, .1 to .2, then current to .1), so nothing is
    // overwritten before it has moved. A missing file makes its rename fail, and that failure is
    // ignored.
    for (int i = kRotatedFiles - 1; i >= 1; --i)
      rename((m_path + "." + std::to_string(i)).c_str(), (m_path + "." + std::to_string(i + 1)).c_str());
    rename(m_path.c_str(), (m_path + ".1").c_str());
    OpenFile();
  }

  static std::string FormatLine(const LogRecord& r) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char head[96];
    int level = static_cast<int>(r.dwLevel);
    // Layout: date, time with milliseconds, level name padded to 5 (or "?" when out of range),
    // kernel thread id in brackets, then module, file(line), function and message.
    snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03ld %-5s [%ld] ", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000,
             level >= 0 && level <= kMaxLevel ? kLevelNames[level] : "?", static_cast<long>(syscall(SYS_gettid)));
    std::string line = head;
    AppendUtf8(line, r.pszModule);
    line += ' ';
    AppendUtf8(line, r.pszFile);
    line += '(' + std::to_string(r.dwLine) + ") ";
    AppendUtf8(line, r.pszFunction);
    line += ": ";
    std::string message;
    // A wide format takes precedence over a narrow one. va_copy leaves the caller's va_list
    // unconsumed.
    if (r.pszFormatW) {
      if (r.pArgs) {
        va_list args;
        va_copy(args, *r.pArgs);
        AppendUtf8(message, P2WVFormatW(r.pszFormatW, args).c_str());
        va_end(args);
      } else {
        AppendUtf8(message, r.pszFormatW);
      }
    } else if (r.pszFormatA) {
      if (r.pArgs) {
        va_list args;
        va_copy(args, *r.pArgs);
        message = P2WVFormatA(r.pszFormatA, args);
        va_end(args);
      } else {
        message = r.pszFormatA;
      }
    }
    // One record, one line.
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    line += message;
    line += '\n';
    return line;
  }

  // m_lock guards the file fields and Configure. m_nLevel is atomic so level checks can run
  // without the lock.
  std::mutex m_lock;
  std::atomic<bool> m_bConfigured{false};
  std::atomic<int> m_nLevel{kDefaultLevel};
  std::string m_dir;
  std::string m_path;
  unsigned long long m_nMaxSize = kDefaultFileSize;
  unsigned long long m_nSize = 0;
  int m_fd = -1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IZVLogEx* GetZVLogEx() {
  // Created on the first call through a thread-safe static initialisation and never freed.
  static CZVLogEx* s_sink = new CZVLogEx;  // lives as long as the library
  return s_sink;
}
