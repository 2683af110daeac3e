// Version, system information, environment, file attributes and debugger output.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "win/internal/utf.h"
#include "win/kernel.h"

namespace {

// FillVersion and RtlGetNtVersionNumbers report these fixed numbers whatever the host system is.
const DWORD kMajor = 10, kMinor = 0, kBuild = 19045;

// Zeroes exactly as many bytes as the caller declared and then restores the size field that the
// memset wiped. Only the extended size gets a product type, so the plain structure is never
// written past its end; callers check the size with ValidVersionSize first.
void FillVersion(PRTL_OSVERSIONINFOW info) {
  DWORD size = info->dwOSVersionInfoSize;
  if (size == sizeof(OSVERSIONINFOEXW)) {
    std::memset(info, 0, sizeof(OSVERSIONINFOEXW));
    reinterpret_cast<OSVERSIONINFOEXW*>(info)->wProductType = VER_NT_WORKSTATION;
  } else {
    std::memset(info, 0, sizeof(OSVERSIONINFOW));
  }
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
}

// Accepts only the two exact structure sizes; null or any other size fails.
bool ValidVersionSize(PRTL_OSVERSIONINFOW info) {
  return info &&
         (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOW) || info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW));
}

// Holds the most recent lines passed to OutputDebugStringA, at most 64, which the testing
// accessors read.
struct DebugLog {
  std::mutex m;
  std::deque<std::string> lines;
};

DebugLog& Debug() {
  // Allocated once and never freed, so it stays valid even while other static objects are being
  // destroyed.
  static DebugLog* d = new DebugLog;
  return *d;
}

// Output by the size protocol of GetEnvironmentVariableW and friends:
// returns the length copied, or the size needed (with terminator) if too small.
DWORD CopyOrNeed(const std::wstring& value, LPWSTR buffer, DWORD nSize) {
  // Example: value "abc" with nSize 3 returns 4 and copies nothing; with nSize 4 it copies "abc"
  // plus the terminator and returns 3. A null buffer always gets the needed size.
  if (!buffer || value.size() >= nSize) return static_cast<DWORD>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(value.size());
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!ValidVersionSize(lpVersionInformation)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  FillVersion(lpVersionInformation);
  return TRUE;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  // Unlike GetVersionExW, failure is reported only through the status and the last error is left
  // alone.
  if (!ValidVersionSize(lpVersionInformation)) return STATUS_INVALID_PARAMETER;
  FillVersion(lpVersionInformation);
  return STATUS_SUCCESS;
}

void RtlGetNtVersionNumbers(LPDWORD pMajor, LPDWORD pMinor, LPDWORD pBuild) {
  if (pMajor) *pMajor = kMajor;
  if (pMinor) *pMinor = kMinor;
  // The build is reported with its top four bits set, unlike the plain build number from
  // RtlGetVersion.
  if (pBuild) *pBuild = kBuild | 0xF0000000u;
}

// Reports FALSE for any handle; only a null output pointer fails.
BOOL IsWow64Process(HANDLE, PBOOL Wow64Process) {
  if (!Wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = FALSE;
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
#if defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#endif
  // sysconf returns -1 on failure, so non-positive results fall back to 4096.
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = 65536;
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, so at least one processor is
  // reported.
  info->dwNumberOfProcessors = n ? n : 1;
  // One bit per processor, e.g. 8 processors give 0xFF; from 64 up all bits are set, because
  // shifting a 64-bit one by 64 is undefined.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << info->dwNumberOfProcessors) - 1);
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetSystemInfo(lpSystemInfo); }

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The name is converted to UTF-8 for the lookup and the value back to UTF-16, so the returned
  // length counts UTF-16 units.
  const char* v = getenv(P2WUtf8FromWide(lpName).c_str());
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOrNeed(P2WWideFromUtf8(v), lpBuffer, nSize);
}

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zero-filled and gethostname limited to 255 bytes, so the name stays terminated even when
  // truncated.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  char* dot = std::strchr(host, '.');
  // Keeps only the part before the first dot, e.g. "host.local" becomes "host".
  if (dot) *dot = 0;
  std::wstring w = P2WWideFromUtf8(host);
  // On failure the needed size includes the terminator; on success the count excludes it.
  if (!lpBuffer || w.size() >= *nSize) {
    *nSize = static_cast<DWORD>(w.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(lpBuffer, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  *nSize = static_cast<DWORD>(w.size());
  return TRUE;
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  struct passwd pw, *result = nullptr;
  char buf[4096];
  // Looks up the real user id; if that fails the USER variable is used, and with neither the name
  // is empty.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result)
    name = pw.pw_name;
  else if (const char* u = getenv("USER"))
    name = u;
  std::wstring w = P2WWideFromUtf8(name);
  if (!lpBuffer || w.size() >= *pcbBuffer) {
    *pcbBuffer = static_cast<DWORD>(w.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpBuffer, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  *pcbBuffer = static_cast<DWORD>(w.size() + 1);  // the user name count includes the terminator
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(lpFileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  // stat follows symbolic links, so a link reports its target's attributes.
  if (stat(lpFileName, &st) != 0) {
    int err = errno;
    // Any other errno falls back to ERROR_FILE_NOT_FOUND.
    SetLastError(err == ENOENT         ? ERROR_FILE_NOT_FOUND
                 : err == ENOTDIR      ? ERROR_PATH_NOT_FOUND
                 : err == EACCES       ? ERROR_ACCESS_DENIED
                 : err == ENAMETOOLONG ? ERROR_FILENAME_EXCED_RANGE
                                       : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is set only when write access is denied with EACCES; other failures such as a
  // read-only file system leave it clear.
  if (access(lpFileName, W_OK) != 0 && errno == EACCES) attrs |= FILE_ATTRIBUTE_READONLY;
  const char* base = std::strrchr(lpFileName, '/');
  base = base ? base + 1 : lpFileName;
  // Dot-files count as hidden, but "." and ".." do not; a path ending in "/" has an empty base and
  // is never hidden.
  if (base[0] == '.' && base[1] != 0 && std::strcmp(base, "..") != 0) attrs |= FILE_ATTRIBUTE_HIDDEN;
  // A file with no other attribute reports FILE_ATTRIBUTE_NORMAL, never 0.
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesA(P2WUtf8FromWide(lpFileName).c_str());
}

void OutputDebugStringA(LPCSTR lpOutputString) {
  std::string text = lpOutputString ? lpOutputString : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  DebugLog& d = Debug();
  {
    std::lock_guard<std::mutex> g(d.m);
    d.lines.push_back(text);
    while (d.lines.size() > 64) d.lines.pop_front();
  }
  // Echoes to stderr only when P2W_DEBUG_OUTPUT is set and non-empty; the line is recorded either
  // way.
  const char* env = getenv("P2W_DEBUG_OUTPUT");
  if (env && *env) {
    std::string line = "[debug] " + text + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
  }
}

void OutputDebugStringW(LPCWSTR lpOutputString) { OutputDebugStringA(P2WUtf8FromWide(lpOutputString).c_str()); }

std::vector<std::string> P2WDebugOutputForTesting() {
  DebugLog& d = Debug();
  std::lock_guard<std::mutex> g(d.m);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // logging.
  return std::vector<std::string>(d.lines.begin(), d.lines.end());
}

void P2WClearDebugOutputForTesting() {
  DebugLog& d = Debug();
  std::lock_guard<std::mutex> g(d.m);
  d.lines.clear();
}

BOOL IsDebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Linux reports the tracing process id on this line, with 0 meaning none; a missing file or
    // line yields FALSE.
    if (line.compare(0, 10, "TracerPid:") == 0) {
      long pid = std::strtol(line.c_str() + 10, nullptr, 10);
      return pid != 0 ? TRUE : FALSE;
    }
  }
  return FALSE;
}
