// Finding and loading the common library, and the wrappers of its exports.
#include "zvbase/ZVCommon.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "logging/Logger.h"
#include "logging/SuiteInstallDir.h"
#include "windows.h"

namespace zvbase {

namespace {

// The name follows the platform convention. SharedObjectPath turns the .dll suffix into .so before
// any file is checked.
constexpr wchar_t kLibraryName[] = L"ZVCommon.dll";
// This caps the number of numeric /proc entries that FindRunningProcessDir examines.
constexpr size_t kMaxProcesses = 1000;

// Guard word of the library handle: 0 not loaded, 1 loading (others yield),
// 2 looked for and missing, else the handle.
constexpr uintptr_t kNone = 0;
constexpr uintptr_t kLoading = 1;
constexpr uintptr_t kMissing = 2;
std::atomic<uintptr_t> g_module{kNone};

// This lock guards only the four override fields below; g_module and g_exports are atomics used
// without it.
std::mutex g_overrideLock;
bool g_bOverride = false;
std::wstring g_overridePath;
bool g_bExeDirOverride = false;
std::wstring g_exeDirOverride;

// Each value indexes both kExportNames and g_exports, so the order here must match kExportNames
// entry for entry. kExportCount sizes both arrays.
enum ExportId {
  kSetupAsyncFramework,
  kFinalizeAsyncFramework,
  kZVPostTask,
  kPostConcurrentTask,
  kGetMessageLoop,
  kZVGetInstallDir,
  kZVGetLumadexVersionString,
  kZVSafeCheckPe,
  kZVCreateCommonConfig,
  kZVDestroyCommonConfig,
  kZVIsOrvellVersion,
  kZVGetDebugMode,
  kZVEnumLoginZY,
  kZVGetAllAccessSecurityAttributesEx,
  kZVGetTdMacIDA,
  kZVGetImMacID3A,
  kExportCount
};

const char* const kExportNames[kExportCount] = {
    "SetupAsyncFramework",
    "FinalizeAsyncFramework",
    "ZVPostTask",
    "PostConcurrentTask",
    "GetMessageLoop",
    "ZVGetInstallDir",
    "ZVGetLumadexVersionString",
    "ZVSafeCheckPe",
    "ZVCreateCommonConfig",
    "ZVDestroyCommonConfig",
    "ZVIsOrvellVersion",
    "ZVGetDebugMode",
    "ZVEnumLoginZY",
    "ZVGetAllAccessSecurityAttributesEx",
    "ZVGetTdMacIDA",
    "ZVGetImMacID3A",
};

// Cached exports: null not looked up yet, kNoExport looked up and missing.
void* const kNoExport = reinterpret_cast<void*>(1);
// As namespace-scope statics, the slots are zero-initialized, so each starts as not looked up.
std::atomic<void*> g_exports[kExportCount];

// Passing -1 makes n include the terminator, which the final resize drops. An embedded null ends
// the conversion early.
std::string Narrow(const std::wstring& w) {
  std::string out;
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(n);
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

std::wstring Widen(const std::string& s) {
  std::wstring out;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(n);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  out.resize(n - 1);
  return out;
}

// Examples: "/opt/app/bin/x" gives "/opt/app/bin", "/x" gives "/", and a name without a slash
// gives an empty string.
std::wstring DirName(const std::wstring& path) {
  size_t pos = path.find_last_of(L'/');
  if (pos == std::wstring::npos) return std::wstring();
  return pos == 0 ? std::wstring(L"/") : path.substr(0, pos);
}

// A trailing slash is not doubled, so "/" joined with a name gives "/ZVCommon.dll".
std::wstring Join(const std::wstring& dir, const wchar_t* name) {
  if (!dir.empty() && dir.back() == L'/') return dir + name;
  return dir + L"/" + name;
}

// The file a "X.dll" path stands for on this platform.
std::string SharedObjectPath(const std::wstring& dllPath) {
  // Example: "/opt/app/ZVCommon.dll" becomes "/opt/app/ZVCommon.so". The suffix match ignores
  // case, and any other suffix is kept.
  std::string path = Narrow(dllPath);
  if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0)
    path.replace(path.size() - 4, 4, ".so");
  return path;
}

// Whether a folder or file may hold code we load: owned by root or by us, and
// writable by nobody else (group write only for our own group).
bool TrustedEntry(const struct stat& st) {
  // The owner must be root or the process's effective user.
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  if (st.st_mode & S_IWOTH) return false;
  // A group-writable entry passes only when its group is the process's effective group.
  if ((st.st_mode & S_IWGRP) && st.st_gid != getegid()) return false;
  return true;
}

// The library file in `dir`, when both the folder and the file are trusted.
bool TrustedLibraryIn(const std::wstring& dir, std::wstring& found) {
  // An empty dir is what a failed lookup returns. Without this check, Join would produce
  // "/ZVCommon.dll" and the root folder would be searched.
  if (dir.empty()) return false;
  std::wstring dll = Join(dir, kLibraryName);
  std::string path = SharedObjectPath(dll);
  struct stat st;
  // The folder is checked before the file. stat follows symbolic links, so the checks apply to
  // what the links point at.
  if (stat(Narrow(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !TrustedEntry(st)) return false;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedEntry(st)) return false;
  // found keeps the .dll spelling, and that is the name later given to LoadLibraryW.
  found = dll;
  return true;
}

std::wstring ExecutableDir() {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    // A test override wins even when it is empty.
    if (g_bExeDirOverride) return g_exeDirOverride;
  }
  wchar_t buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // An n of MAX_PATH means the path may have been cut off, so it is treated as unknown.
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return DirName(std::wstring(buf, n));
}

void TraceLoadFailure(const std::wstring& path) {
  // The level is checked first so that no message is formatted when tracing is off.
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->TraceA(L"ZVCommon.cpp", __LINE__, L"zvbase::GetZVCommonModule", "Load ZVCommon.dll failed, path=%S",
                        path.c_str());
}

HMODULE SearchAndLoad() {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    // A test override skips the trust checks and the search, and an empty override path means the
    // library is missing.
    if (g_bOverride) {
      if (g_overridePath.empty()) return nullptr;
      HMODULE h = LoadLibraryW(g_overridePath.c_str());
      if (!h) TraceLoadFailure(g_overridePath);
      return h;
    }
  }
  // Only the places the design names, and only folders nobody else can
  // write to: the executable's folder, the registered install folder, the
  // folder of a running suite process. Never a parent folder or the loader's
  // search path, where another user could have planted a library.
  std::wstring found;
  // Places are tried in order: executable folder, registered install folder, running process
  // folder. Short-circuit evaluation stops at the first trusted hit.
  if (!TrustedLibraryIn(ExecutableDir(), found) && !TrustedLibraryIn(ZVRegistryInstallDir(), found))
    TrustedLibraryIn(FindRunningProcessDir({L"Lumadex.exe", L"LumadexTray.exe", L"LumadexRtp.exe"}), found);
  // found stays empty only when all three places fail.
  if (found.empty()) {
    TraceLoadFailure(kLibraryName);
    return nullptr;
  }
  HMODULE h = LoadLibraryW(found.c_str());
  if (!h) TraceLoadFailure(found);
  return h;
}

template <class F>
F Resolve(ExportId id) {
  // A cached address or kNoExport returns without touching the module or the loader.
  void* p = g_exports[id].load(std::memory_order_acquire);
  if (!p) {
    // Two threads may both reach this point for the same export; each looks it up and stores its
    // own result.
    HMODULE h = GetZVCommonModule();
    // A missing module is also cached as kNoExport, so later calls do not retry until a test reset
    // clears the cache.
    p = h ? reinterpret_cast<void*>(GetProcAddress(h, kExportNames[id])) : nullptr;
    if (!p) {
      if (h && GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
        GetLogger()->TraceA(L"ZVCommon.cpp", __LINE__, L"zvbase::GetZVCommonProc",
                            "Get function \"%s\" address failed.", kExportNames[id]);
      p = kNoExport;
    }
    g_exports[id].store(p, std::memory_order_release);
  }
  // kNoExport is a marker, not a callable address, so callers see it as null.
  return p == kNoExport ? nullptr : reinterpret_cast<F>(p);
}

// Hands a task to a posting export; without the export the task is deleted here.
template <class F>
BOOL PostThrough(ExportId id, DWORD dwThreadId, const Location& location, Task* pTask) {
  // With a null task there is nothing to hand over or delete.
  if (!pTask) return FALSE;
  auto f = Resolve<F>(id);
  if (!f) {
    // This keeps the header's ownership rule: the task is deleted even when no export can take it.
    delete pTask;
    return FALSE;
  }
  return f(dwThreadId, &location, pTask);
}

}  // namespace

HMODULE GetZVCommonModule() {
  for (;;) {
    // The loop re-reads the state until it sees a final state or wins the right to load.
    uintptr_t state = g_module.load(std::memory_order_acquire);
    if (state == kMissing) return nullptr;
    if (state > kMissing) return reinterpret_cast<HMODULE>(state);
    if (state == kLoading) {
      // Another thread is searching; this one yields and re-reads rather than blocking on a lock.
      Sleep(0);
      continue;
    }
    uintptr_t expected = kNone;
    // Only the thread that swaps kNone for kLoading searches. A thread that loses the swap
    // re-reads the state.
    if (!g_module.compare_exchange_strong(expected, kLoading, std::memory_order_acq_rel)) continue;
    // The last error is saved and restored so that searching and loading leave the caller's value
    // unchanged.
    DWORD dwLastError = GetLastError();
    HMODULE h = SearchAndLoad();
    // A failure is cached as kMissing, so the search runs only once until a test reset.
    g_module.store(h ? reinterpret_cast<uintptr_t>(h) : kMissing, std::memory_order_release);
    SetLastError(dwLastError);
    return h;
  }
}

std::wstring FindRunningProcessDir(const std::vector<std::wstring>& names) {
  DIR* proc = opendir("/proc");
  if (!proc) return std::wstring();
  std::wstring result;
  size_t seen = 0;
  while (dirent* entry = readdir(proc)) {
    const char* p = entry->d_name;
    // Only all-digit names are process ids; entries such as "self" are skipped.
    if (*p < '0' || *p > '9' || strspn(p, "0123456789") != strlen(p)) continue;
    // seen counts only process entries, so the 1001st process stops the scan.
    if (++seen > kMaxProcesses) break;
    std::string link = std::string("/proc/") + p + "/exe";
    char target[PATH_MAX];
    // One byte is left for the terminator, which readlink does not write. Links that cannot be
    // read, such as those of other users' processes or processes that have exited, are skipped.
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    std::string exe(target);
    // The kernel appends " (deleted)" to the link when the executable file has been removed.
    // Stripping it lets the name still match.
    const char kDeleted[] = " (deleted)";
    if (exe.size() > sizeof(kDeleted) - 1 &&
        exe.compare(exe.size() - (sizeof(kDeleted) - 1), std::string::npos, kDeleted) == 0)
      exe.resize(exe.size() - (sizeof(kDeleted) - 1));
    size_t slash = exe.find_last_of('/');
    std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
    for (const std::wstring& name : names) {
      // The names are compared to the base name only, ignoring case.
      if (strcasecmp(base.c_str(), Narrow(name).c_str()) == 0) {
        // The result is the executable's folder, without the trailing slash.
        result = Widen(slash == std::string::npos ? std::string() : exe.substr(0, slash));
        break;
      }
    }
    // The scan stops at the first match in /proc directory order.
    if (!result.empty()) break;
  }
  closedir(proc);
  return result;
}

void ResetZVCommonSearchForTesting(LPCWSTR pszExeDir) {
  // The full reset runs first, because it clears the folder override this function then sets.
  ResetZVCommonForTesting(nullptr);
  std::lock_guard<std::mutex> guard(g_overrideLock);
  g_bExeDirOverride = pszExeDir != nullptr;
  g_exeDirOverride = pszExeDir ? pszExeDir : L"";
}

void ResetZVCommonForTesting(LPCWSTR pszPath) {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    // A null pszPath restores the normal search, while an empty string is stored and means the
    // library is missing.
    g_bOverride = pszPath != nullptr;
    g_overridePath = pszPath ? pszPath : L"";
    g_bExeDirOverride = false;
    g_exeDirOverride.clear();
  }
  // The old library stays mapped: its threads may still be running.
  for (auto& e : g_exports) e.store(nullptr, std::memory_order_release);
  // The next GetZVCommonModule call searches and loads again.
  g_module.store(kNone, std::memory_order_release);
}

}  // namespace zvbase

using namespace zvbase;

// Each wrapper below resolves its export on first use and returns FALSE, 0 or null while the
// export is missing.
BOOL SetupAsyncFramework() {
  auto f = Resolve<PFN_SetupAsyncFramework>(kSetupAsyncFramework);
  return f ? f() : FALSE;
}

BOOL FinalizeAsyncFramework() {
  auto f = Resolve<PFN_FinalizeAsyncFramework>(kFinalizeAsyncFramework);
  return f ? f() : FALSE;
}

BOOL ZVPostTask(DWORD dwThreadId, const Location& location, Task* pTask) {
  return PostThrough<PFN_ZVPostTask>(kZVPostTask, dwThreadId, location, pTask);
}

BOOL PostConcurrentTask(DWORD dwThreadId, const Location& location, Task* pTask) {
  return PostThrough<PFN_PostConcurrentTask>(kPostConcurrentTask, dwThreadId, location, pTask);
}

BOOL GetMessageLoop(IZVMessageLoop** ppLoop, DWORD dwThreadId) {
  if (!ppLoop) return FALSE;
  *ppLoop = nullptr;
  auto f = Resolve<PFN_GetMessageLoop>(kGetMessageLoop);
  return f ? f(ppLoop, dwThreadId) : FALSE;
}

BOOL ZVGetInstallDir(LPWSTR pszBuffer, DWORD cchBuffer) {
  auto f = Resolve<PFN_ZVGetInstallDir>(kZVGetInstallDir);
  return f ? f(pszBuffer, cchBuffer) : FALSE;
}

BOOL ZVGetLumadexVersionString(LPWSTR pszBuffer, DWORD cchBuffer) {
  auto f = Resolve<PFN_ZVGetLumadexVersionString>(kZVGetLumadexVersionString);
  return f ? f(pszBuffer, cchBuffer) : FALSE;
}

BOOL ZVSafeCheckPe(LPCWSTR pszPath, DWORD cchPath) {
  auto f = Resolve<PFN_ZVSafeCheckPe>(kZVSafeCheckPe);
  return f ? f(pszPath, cchPath) : FALSE;
}

IZVCommonConfig* ZVCreateCommonConfig() {
  auto f = Resolve<PFN_ZVCreateCommonConfig>(kZVCreateCommonConfig);
  return f ? f() : nullptr;
}

void ZVDestroyCommonConfig(IZVCommonConfig* pConfig) {
  // A null config returns before anything is resolved.
  if (!pConfig) return;
  auto f = Resolve<PFN_ZVDestroyCommonConfig>(kZVDestroyCommonConfig);
  if (f) f(pConfig);
}

BOOL ZVIsOrvellVersion() {
  auto f = Resolve<PFN_ZVIsOrvellVersion>(kZVIsOrvellVersion);
  return f ? f() : FALSE;
}

BOOL ZVGetDebugMode() {
  auto f = Resolve<PFN_ZVGetDebugMode>(kZVGetDebugMode);
  return f ? f() : FALSE;
}

// A missing export gives a count of 0.
int ZVEnumLoginZY(void* pList) {
  auto f = Resolve<PFN_ZVEnumLoginZY>(kZVEnumLoginZY);
  return f ? f(pList) : 0;
}

BOOL ZVGetAllAccessSecurityAttributesEx(LPSECURITY_ATTRIBUTES pAttributes, BOOL bInherit) {
  auto f = Resolve<PFN_ZVGetAllAccessSecurityAttributesEx>(kZVGetAllAccessSecurityAttributesEx);
  return f ? f(pAttributes, bInherit) : FALSE;
}

BOOL ZVGetTdMacIDA(LPSTR pszBuffer, DWORD cchBuffer) {
  auto f = Resolve<PFN_ZVGetTdMacIDA>(kZVGetTdMacIDA);
  return f ? f(pszBuffer, cchBuffer) : FALSE;
}

BOOL ZVGetImMacID3A(LPSTR pszBuffer, DWORD cchBuffer) {
  auto f = Resolve<PFN_ZVGetImMacID3A>(kZVGetImMacID3A);
  return f ? f(pszBuffer, cchBuffer) : FALSE;
}
