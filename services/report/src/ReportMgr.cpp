/*
 * Runs statistics reporting for the process. Init finds and loads dr.so, resolves its five
 * exports, reads the client version and supply ID, and loads the switch bitmap. Report builds the
 * common data block on first use and sends each event as one packet through a fresh client. Uninit
 * counts down uses and resets the state on the last one. Whether a packet goes out is decided by
 * IsSwitchOn, which checks the local bitmap, then the refused list, then the suite's shared-memory
 * switches.
 */
#include "report/ReportMgr.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logging/Logger.h"
#include "registry/InstallLocation.h"
#include "registry/SoftConfigFile.h"
#include "registry/ZVRegistryHandle.h"
#include "report/RefusedReports.h"
#include "report/ReportClient.h"
#include "report/ReportWire.h"
#include "strings/StringUtils.h"
#include "win/locale.h"
#include "zvbase/ZVCommon.h"

#ifndef P2W_REPORT_HOST
// With no host given at build time, the client receives an empty host name.
#define P2W_REPORT_HOST ""
#endif

namespace ZVReportMgr {

namespace {

constexpr const char* kDrFileName = "dr.so";  // "dr.dll" on the suite's home platform
constexpr const char* kDefaultClientVersion = "15.1.20399.201";
constexpr const char* kSharedLockName = "/ZVRptLock_{CDC77D91-64F3-4da5-B528-1C9654053FC3}";
constexpr const char* kSharedMapName = "/ZVRpt_{3FE2B4B6-CD41-4a41-A833-9FCE045A8826}";
// Bit 0 of the switch bitmap stands for report 5000, so report 6987 is bit 1987, which is byte
// 248, bit 3.
constexpr int kSwitchBase = 5000;
// Used when no switches are configured: 640 bytes, all set, cover reports 5000 to 10119.
constexpr size_t kDefaultSwitchBytes = 640;
// Switch counts beyond this are not believed (8 Mbit of switches).
constexpr DWORD kMaxSwitchCount = 8u * 1024 * 1024;
constexpr DWORD kLoginInfoSize = 1112;
constexpr DWORD kLoginAccountOffset = 600;

// Holds a critical section from construction to the end of the scope.
class CLock {
 public:
  explicit CLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  ~CLock() { LeaveCriticalSection(m_cs); }

 private:
  CRITICAL_SECTION* m_cs;
};

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path is converted to wide text and passed zero-terminated in a MAX_PATH buffer. Empty or
// overlong paths fail before ZVSafeCheckPe is called.
bool PassesSafeCheck(const std::string& path) {
  std::wstring wide = ZVStringUtils::AnsiToWide(path);
  if (wide.empty() || wide.size() >= MAX_PATH) return false;
  WCHAR buf[MAX_PATH] = {};
  wmemcpy(buf, wide.c_str(), wide.size());
  return ZVSafeCheckPe(buf, MAX_PATH) != FALSE;
}

bool IsUsable(const std::string& path) { return IsRegularFile(path) && PassesSafeCheck(path); }

std::string ExeDirWithSlash() {
  WCHAR buf[MAX_PATH];
  if (!ZVRegisterUtils::GetExeDirectory(buf, MAX_PATH, TRUE)) return std::string();
  return ZVStringUtils::WideToAnsi(buf);
}

std::string InstallDir() {
  WCHAR buf[MAX_PATH] = {};
  // A non-empty directory from ZVGetInstallDir wins; otherwise the suite's registry value is read.
  // An empty string means neither is known.
  if (ZVGetInstallDir(buf, MAX_PATH) && buf[0]) return ZVStringUtils::WideToAnsi(buf);
  if (ZVRegisterUtils::GetSuiteInstallDir(buf, MAX_PATH)) return ZVStringUtils::WideToAnsi(buf);
  return std::string();
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Private memory of this process in bytes (resident anonymous + swapped):
// what the system counts as committed to this process alone.
UINT64 ProcessMemory() {
  // Sums the RssAnon and VmSwap lines: 1200 kB plus 300 kB gives 1,536,000 bytes. When neither
  // line is present the result is 0.
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  UINT64 kb = 0;
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (sscanf(line, "RssAnon: %llu kB", &v) == 1 || sscanf(line, "VmSwap: %llu kB", &v) == 1) {
      kb += v;
      found = true;
    }
  }
  fclose(f);
  return found ? kb * 1024 : 0;
}

// The account number: decimal digits of the UTF-16 text at byte 600 of the
// login record.
UINT64 AccountFromLoginInfo(const BYTE* rec, DWORD cb) {
  UINT64 v = 0;
  // Characters are read as 16-bit little-endian pairs until a non-digit or the end of the record:
  // '4', '2' and then 0 give 42. A number that would overflow 64 bits gives 0.
  for (DWORD i = kLoginAccountOffset; i + 1 < cb; i += 2) {
    unsigned c = rec[i] | (rec[i + 1] << 8);
    if (c < '0' || c > '9') break;
    if (v > (ULLONG_MAX - 9) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The running kernel's release "X.Y..." as X * 100 + Y (6.1 gives 601): the
// build number of a system that the layer reports as version 10.0.
bool KernelReleaseBuild(WORD& wBuild) {
  struct utsname u;
  if (uname(&u) != 0) return false;
  unsigned major = 0, minor = 0;
  // Release "5.15.0" gives 515. A release that does not start with two numbers, or whose major is
  // above 655 or minor above 99, leaves wBuild unchanged.
  if (sscanf(u.release, "%u.%u", &major, &minor) != 2 || major > 655 || minor > 99) return false;
  wBuild = static_cast<WORD>(major * 100 + minor);
  return true;
}

// Whether the manager is part of the executable rather than of a shared
// library: the object holding this function is the one holding the program's
// entry point. (Comparing paths would fail for a program started by a relative
// path once it has changed its working directory.)
bool IsThisModuleTheExecutable() {
  // The two are the same object when dladdr reports the same load base for this function and for
  // the entry point from the auxiliary vector.
  void* entry = reinterpret_cast<void*>(getauxval(AT_ENTRY));
  Dl_info self{}, exe{};
  return entry && dladdr(reinterpret_cast<void*>(&IsThisModuleTheExecutable), &self) && dladdr(entry, &exe) &&
         self.dli_fbase && self.dli_fbase == exe.dli_fbase;
}

}  // namespace

// Holds the library handle and its five exports; an instance reaches m_pDr only when every pointer
// was found.
struct CReportManager::DrApi {
  HMODULE hModule = nullptr;
  PFN_DrInit pfnInit = nullptr;
  PFN_DrCreateIReportClient pfnCreate = nullptr;
  PFN_DrReleaseIReportClient pfnRelease = nullptr;
  PFN_DrGetGuid pfnGetGuid = nullptr;
  PFN_DrUnInit pfnUnInit = nullptr;
};

CReportManager* CReportManager::GetInstance() {
  // Function-local static initialisation creates the manager once, even when several threads make
  // the first call. It is never deleted, so its destructor does not run.
  static CReportManager* s_pInstance = new CReportManager();
  return s_pInstance;
}

CReportManager::CReportManager()
    : m_strLockName(kSharedLockName), m_strMapName(kSharedMapName), m_strHost(P2W_REPORT_HOST) {
  InitializeCriticalSection(&m_cs);
}

CReportManager::~CReportManager() {
  {
    CLock lock(&m_cs);
    m_bClosed = TRUE;
    // Unload frees the library without calling its UnInit export; only Uninit calls that export.
    Unload();
    delete m_pCommonData;
    m_pCommonData = nullptr;
  }
  DeleteCriticalSection(&m_cs);
}

void CReportManager::Unload() {
  if (m_pDr) {
    FreeLibrary(m_pDr->hModule);
    delete m_pDr;
    m_pDr = nullptr;
  }
  m_bInitialized = FALSE;
}

int CReportManager::Init(LPCSTR pszDrPath) {
  if (m_bClosed) return 0;
  CLock lock(&m_cs);
  // Checked again under the lock, because a close can happen while this call waits for the lock.
  if (m_bClosed) return 0;
  // A repeat call only counts one more use; the library and settings are kept.
  if (m_bInitialized) {
    ++m_nUseCount;
    return 1;
  }
  // A library kept loaded by an earlier shutdown is let go before loading anew.
  if (m_pDr) Unload();
  std::string path;
  // A given path is used only if it is usable, and no search follows it. Without a given path, the
  // executable's directory is tried before the install directory.
  if (pszDrPath && *pszDrPath) {
    if (IsUsable(pszDrPath)) path = pszDrPath;
  } else {
    std::string exeDir = ExeDirWithSlash();
    if (!exeDir.empty() && IsUsable(exeDir + kDrFileName)) {
      path = exeDir + kDrFileName;
    } else {
      std::string dir = InstallDir();
      if (!dir.empty() && IsUsable(WithSlash(dir) + kDrFileName)) path = WithSlash(dir) + kDrFileName;
    }
  }
  // When no library gets loaded, the version, supply ID and switches are still read and a use is
  // still counted, so even a call that returns 0 needs its Uninit.
  if (!path.empty()) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (h) {
      DrApi api;
      api.hModule = h;
      api.pfnInit = P2WFromFarProc<PFN_DrInit>(GetProcAddress(h, "Init"));
      api.pfnCreate = P2WFromFarProc<PFN_DrCreateIReportClient>(GetProcAddress(h, "CreateIReportClient"));
      api.pfnRelease = P2WFromFarProc<PFN_DrReleaseIReportClient>(GetProcAddress(h, "ReleaseIReportClient"));
      api.pfnGetGuid = P2WFromFarProc<PFN_DrGetGuid>(GetProcAddress(h, "GetGuid"));
      api.pfnUnInit = P2WFromFarProc<PFN_DrUnInit>(GetProcAddress(h, "UnInit"));
      // All five exports are required; a library missing any of them is freed and left unused.
      if (api.pfnInit && api.pfnCreate && api.pfnRelease && api.pfnGetGuid && api.pfnUnInit) {
        api.pfnInit(1);
        m_pDr = new DrApi(api);
        m_bInitialized = TRUE;
      } else {
        FreeLibrary(h);
      }
    }
  }
  ReadVersionAndSupply();
  LoadSwitches();
  ++m_nUseCount;
  return m_bInitialized ? 1 : 0;
}

void CReportManager::ReadVersionAndSupply() {
  WCHAR buf[MAX_PATH] = {};
  // The text is terminated at the end of the buffer before parsing. Without a version string, the
  // built-in default is parsed instead.
  if (ZVGetLumadexVersionString(buf, MAX_PATH)) {
    buf[MAX_PATH - 1] = 0;
    m_ullClientVersion = ParseVersion64(buf);
  } else {
    m_ullClientVersion = ParseVersion64(kDefaultClientVersion);
  }
  m_dwSupplyId = ZVRegisterUtils::GetSupplyID();
}

void CReportManager::LoadSwitches() {
  m_switches.clear();
  // In debug mode the configuration is skipped and the default all-on bitmap is used.
  if (!ZVGetDebugMode()) {
    ZVRegisterUtils::CSoftConfigFile config;
    DWORD count = 0;
    // ZVCfgRPTCNT is a number of switches, rounded up to whole bytes: 20 switches give 3 bytes. If
    // the bitmap read fails, the default applies.
    if (config.Read(L"ZVCfgRPTCNT", &count, sizeof count, nullptr) && count > 0 && count <= kMaxSwitchCount) {
      std::vector<BYTE> bits((count - 1) / 8 + 1, 0xFF);
      if (config.Read(L"ZVCfgRPTSwitches", bits.data(), static_cast<DWORD>(bits.size()), nullptr))
        m_switches.swap(bits);
    }
  }
  if (m_switches.empty()) m_switches.assign(kDefaultSwitchBytes, 0xFF);
}

BOOL CReportManager::IsReportAllowed(int nReportNumber) {
  if (m_bClosed) return FALSE;
  CLock lock(&m_cs);
  return IsSwitchOn(nReportNumber);
}

// Checks run in order: a number below 5000 or past the end of the bitmap is refused, then the
// refused list is checked, then the local bit, then the shared switches. For example, 5006 stops
// at the refused list.
BOOL CReportManager::IsSwitchOn(int r) {
  int bit = r - kSwitchBase;
  if (bit < 0) return FALSE;
  size_t byte = static_cast<size_t>(bit) / 8;
  if (byte >= m_switches.size()) return FALSE;
  if (IsRefusedReportNumber(r)) return FALSE;
  if (!(m_switches[byte] & (1u << (bit % 8)))) return FALSE;
  return IsSharedSwitchOn(r);
}

BOOL CReportManager::IsSharedSwitchOn(int r) {
  SECURITY_ATTRIBUTES sa{};
  // Any failure to reach the shared switches allows the report.
  if (!ZVGetAllAccessSecurityAttributesEx(&sa, FALSE)) return TRUE;
  // The suite publishes the size of its switch block in the lock object. A
  // missing object reads as size 0, as a newly created one would, so it is
  // not created here (it would outlive the process).
  int fd = shm_open(m_strLockName.c_str(), O_RDONLY, 0);
  if (fd < 0) return TRUE;
  DWORD size = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(DWORD))) {
    void* p = mmap(nullptr, sizeof(DWORD), PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      // The size is read with an atomic acquire load, up to ten times while it is still 0.
      for (int i = 0; i < 10 && size == 0; ++i) size = __atomic_load_n(static_cast<DWORD*>(p), __ATOMIC_ACQUIRE);
      munmap(p, sizeof(DWORD));
    }
  }
  close(fd);
  if (size == 0) return TRUE;
  fd = shm_open(m_strMapName.c_str(), O_RDONLY, 0);
  if (fd < 0) return TRUE;
  BOOL allowed = TRUE;
  // The map must be at least the published size. Report 6987 needs byte 248, so a block of 248
  // bytes or fewer leaves it allowed.
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(size)) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      size_t bit = static_cast<size_t>(r - kSwitchBase);
      if (bit / 8 < size) allowed = (static_cast<const BYTE*>(p)[bit / 8] & (1u << (bit % 8))) ? TRUE : FALSE;
      munmap(p, size);
    }
  }
  close(fd);
  return allowed;
}

BOOL CReportManager::InitCommonData() {
  if (!m_bInitialized || !m_pDr) return FALSE;
  ZVRegisterUtils::CSoftConfigFile config;
  // The account is read only while it is still 0.
  if (m_ullAccount == 0) {
    std::vector<BYTE> rec(kLoginInfoSize, 0);
    if (config.Read(L"ZYLoginInfo", rec.data(), kLoginInfoSize, nullptr))
      m_ullAccount = AccountFromLoginInfo(rec.data(), kLoginInfoSize);
  }
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->TraceA(L"ZVReportMgr.cpp", 136, L"ZVReportMgr::CReportManager::InitCommonData",
                        "InitCommonData, LogonedZY=%I64d", static_cast<INT64>(m_ullAccount));

  CCommonData* pData = new CCommonData();
  BYTE guid[16] = {};
  // A failed GetGuid gives 16 zero bytes. Each byte becomes two lowercase hex digits, 0xA3 giving
  // "a3", so the ID always has 32 digits.
  if (!m_pDr->pfnGetGuid(guid)) memset(guid, 0, sizeof guid);
  static const char kHex[] = "0123456789abcdef";
  for (BYTE b : guid) {
    pData->strMachineId += kHex[b >> 4];
    pData->strMachineId += kHex[b & 15];
  }
  pData->ullClientVersion = m_ullClientVersion;
  pData->dwSupplyId = m_dwSupplyId;
  pData->ullAccount = m_ullAccount;
  pData->ullProductNumber = m_wProductNumber;
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->TraceA(L"ZVReportMgr.cpp", 145, L"ZVReportMgr::CReportManager::InitCommonData",
                        "InitCommonData, Guid=%s,ProductID=%d, ClientVersion=%I64d", pData->strMachineId.c_str(),
                        static_cast<int>(m_wProductNumber), static_cast<INT64>(m_ullClientVersion));

  FillSysInfo(pData);

  WCHAR szVersion[MAX_PATH] = {};
  ZVRegisterUtils::CZVRegistryHandle ie;
  // When present, the browser version string under the machine key becomes field 11; otherwise
  // that field stays 0.
  if (ie.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_QUERY_VALUE) == ERROR_SUCCESS) {
    ULONG cch = MAX_PATH;
    if (ie.QueryStringValue(L"Version", szVersion, &cch) == ERROR_SUCCESS) {
      szVersion[MAX_PATH - 1] = 0;
      pData->ullBrowserVersion = ParseVersion64(szVersion);
    }
  }
  char szNetId[33] = {};
  // The network ID is cut to 32 characters.
  if (ZVGetImMacID3A(szNetId, sizeof szNetId)) {
    szNetId[32] = 0;
    pData->strNetworkId = szNetId;
  }
  delete m_pCommonData;
  m_pCommonData = pData;
  return TRUE;
}

void CReportManager::FillSysInfo(CCommonData* pData) {
  typedef NTSTATUS (*PFN_RtlGetVersion)(PRTL_OSVERSIONINFOW);
  typedef void (*PFN_GetNativeSystemInfo)(LPSYSTEM_INFO);
  OSVERSIONINFOEXW vi{};
  HMODULE hNtdll = GetModuleHandleW(L"ntdll");
  auto pfnRtlGetVersion = hNtdll ? P2WFromFarProc<PFN_RtlGetVersion>(GetProcAddress(hNtdll, "RtlGetVersion")) : nullptr;
  vi.dwOSVersionInfoSize = sizeof vi;
  // RtlGetVersion is tried first. If it fails, GetVersionExW is tried with the extended structure,
  // then with the plain one, and the fields are all zeros if both fail.
  if (!pfnRtlGetVersion || pfnRtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&vi)) != STATUS_SUCCESS) {
    if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
      GetLogger()->TraceA(L"ZVReportMgr.cpp", 205, L"ZVReportMgr::CReportManager::FillSysInfo",
                          "Failed to call RtlGetVersion(), err=%d, RtlGetVersion=%p", static_cast<int>(GetLastError()),
                          reinterpret_cast<void*>(pfnRtlGetVersion));
    memset(&vi, 0, sizeof vi);
    vi.dwOSVersionInfoSize = sizeof vi;
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&vi))) {
      memset(&vi, 0, sizeof vi);
      vi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
      if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&vi))) memset(&vi, 0, sizeof vi);
    }
  }
  pData->wOsMajor = static_cast<WORD>(vi.dwMajorVersion);
  pData->wOsMinor = static_cast<WORD>(vi.dwMinorVersion);
  // Only the low 16 bits of the build fit the field.
  pData->wOsBuild = static_cast<WORD>(vi.dwBuildNumber & 0xFFFF);
  // The size still equals that of the extended structure only when an extended query succeeded, so
  // the plain fallback reports service pack 0.
  pData->wServicePackMajor = vi.dwOSVersionInfoSize == sizeof vi ? vi.wServicePackMajor : 0;
  // Major and minor stay the layer's; the build tells which kernel runs.
  KernelReleaseBuild(pData->wOsBuild);
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->TraceA(L"ZVReportMgr.cpp", 229, L"ZVReportMgr::CReportManager::FillSysInfo",
                        "Windows version: %d.%d.%d (sp %d)", static_cast<int>(pData->wOsMajor),
                        static_cast<int>(pData->wOsMinor), static_cast<int>(pData->wOsBuild),
                        static_cast<int>(pData->wServicePackMajor));

  SYSTEM_INFO si{};
  HMODULE hKernel = GetModuleHandleW(L"kernel32");
  auto pfnNative =
      hKernel ? P2WFromFarProc<PFN_GetNativeSystemInfo>(GetProcAddress(hKernel, "GetNativeSystemInfo")) : nullptr;
  // The native call, when exported, gives the machine's architecture rather than the one the
  // process runs as.
  if (pfnNative)
    pfnNative(&si);
  else
    GetSystemInfo(&si);
  pData->wProcessorArch = si.wProcessorArchitecture;
  pData->wSystemLanguage = GetSystemDefaultLangID();
}

int CReportManager::ReportStart(LPCSTR pszText, int nResult) {
  return ReportEvent(pszText, REPORT_EVENT_STARTUP, nResult);
}

int CReportManager::ReportConvert(LPCSTR pszText, int nResult) {
  return ReportEvent(pszText, REPORT_EVENT_CONVERT, nResult);
}

int CReportManager::ReportEvent(LPCSTR pszText, int nEvent, int nResult) {
  if (m_bClosed) return 0;
  ReportEventData event;
  event.strText = pszText ? pszText : "";
  // Event and result are cut to 16 bits: a result of 70000 becomes 4464, and -1 becomes 65535.
  event.wEvent = static_cast<WORD>(nEvent);
  event.wResult = static_cast<WORD>(nResult);
  return Report(event);
}

int CReportManager::Report(const ReportEventData& event) {
  if (m_bClosed) return 0;
  CLock lock(&m_cs);
  if (m_bClosed) return 0;
  // The common block is built on the first report. A failed build leaves the flag FALSE and is
  // retried on the next report.
  if (!m_bCommonDataReady) m_bCommonDataReady = InitCommonData();
  // The gate is the packet's report number 6987, which is the same for every event, not the event
  // number.
  if (!m_bCommonDataReady || !m_bInitialized || !m_pDr || !IsSwitchOn(kReportNumber) || !m_pCommonData) return 0;

  // Process memory is refreshed for each packet; the rest of the block stays as first built.
  m_pCommonData->ullProcessMemory = ProcessMemory();
  IReportClient* pClient = m_pDr->pfnCreate(m_strHost.c_str(), kReportPort, 1);
  if (!pClient) return 0;
  // Value-initialisation leaves the reserved header fields at 0.
  ReportPacketHeader header{};
  header.dwMagic = kReportHeaderMagic;
  header.wVersion = 1;
  header.wReportNumber = kReportNumber;
  pClient->SetHeader(&header);
  CWireWriter common;
  m_pCommonData->Serialize(common);
  pClient->SetCommonData(common.Data(), static_cast<DWORD>(common.Size()));
  CWireWriter data;
  SerializeEvent(data, event.strText, event.wEvent, event.wResult);
  pClient->SetEventData(data.Data(), static_cast<DWORD>(data.Size()));
  int sent = pClient->Send();
  // The client is released whether or not Send succeeded.
  m_pDr->pfnRelease(pClient);
  return sent ? 1 : 0;
}

int CReportManager::Uninit() {
  if (m_bClosed) return 0;
  CLock lock(&m_cs);
  if (m_bClosed) return 0;
  // The count never goes below 0, and the call returns 1 even when no use was counted.
  if (m_nUseCount > 0) --m_nUseCount;
  if (m_nUseCount == 0) {
    // The library is unloaded only when the manager is part of the executable; otherwise m_pDr
    // stays loaded and the next Init lets it go. Everything else is reset, so a later Init reads
    // the settings and builds the common block afresh.
    if (m_bInitialized && m_pDr && IsThisModuleTheExecutable()) {
      m_pDr->pfnUnInit(10000);
      Unload();
    }
    m_bInitialized = FALSE;
    delete m_pCommonData;
    m_pCommonData = nullptr;
    m_switches.clear();
    m_ullClientVersion = 0;
    m_ullAccount = 0;
    m_dwSupplyId = 0;
    m_bCommonDataReady = FALSE;
  }
  return 1;
}

void CReportManager::SetSharedSwitchNamesForTesting(const std::string& strLockName, const std::string& strMapName) {
  CLock lock(&m_cs);
  m_strLockName = strLockName;
  m_strMapName = strMapName;
}

void CReportManager::SetHostForTesting(const std::string& strHost) {
  CLock lock(&m_cs);
  m_strHost = strHost;
}

BOOL CReportManager::IsInExecutableForTesting() { return IsThisModuleTheExecutable() ? TRUE : FALSE; }

// Returns a copy taken under the lock.
std::vector<BYTE> CReportManager::GetSwitchesForTesting() {
  CLock lock(&m_cs);
  return m_switches;
}

int CReportManager::GetUseCountForTesting() {
  CLock lock(&m_cs);
  return m_nUseCount;
}

}  // namespace ZVReportMgr

namespace SoftMgrMisc {

int InitReporter() {
  // Only the file's existence is tested here; Init then applies the full check. The candidate is
  // never empty, so Init uses it alone without its own search. Without an install directory, the
  // executable's directory is named again.
  std::string candidate = ZVReportMgr::ExeDirWithSlash() + ZVReportMgr::kDrFileName;
  if (!ZVReportMgr::IsRegularFile(candidate)) {
    WCHAR buf[MAX_PATH] = {};
    std::string dir;
    if (ZVGetInstallDir(buf, MAX_PATH) && buf[0])
      dir = ZVStringUtils::WideToAnsi(buf);
    else
      dir = ZVReportMgr::ExeDirWithSlash();
    candidate = ZVReportMgr::WithSlash(dir) + ZVReportMgr::kDrFileName;
  }
  if (GetLogger()->IsEnabled(LOG_LEVEL_TRACE))
    GetLogger()->Trace(L"SoftMgrMisc.cpp", __LINE__, L"SoftMgrMisc::InitReporter", L"InitReporter strDRPath=%s",
                       ZVStringUtils::AnsiToWide(candidate).c_str());
  return ZVReportMgr::CReportManager::GetInstance()->Init(candidate.c_str());
}

}  // namespace SoftMgrMisc
