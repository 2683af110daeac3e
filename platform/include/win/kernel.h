// Kernel part of the Win32 subset: errors, time, threads, synchronisation,
// named objects, modules, files, code pages and debugger output.
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include "win/wintypes.h"

typedef BOOL* PBOOL;

// ---- errors ---------------------------------------------------------------
DWORD GetLastError();  // per thread
void SetLastError(DWORD dwErrCode);

// ---- time -----------------------------------------------------------------
// Milliseconds since an arbitrary start, 32-bit, wraps after ~49.7 days.
// Follows the test clock while it is manual (see below).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Blocks the calling thread. With the manual test clock it waits until the
// clock has been advanced by dwMilliseconds (Sleep(0) only yields).
void Sleep(DWORD dwMilliseconds);
// Seconds since 1970 (the C library's _time64); follows the manual clock.
INT64 _time64(INT64* pTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);

// Test clock. Once switched to manual, GetTickCount, _time64, Sleep and the
// timers of the message core see only the time advanced by the test.
// ForTesting entry points: never called from product code.
void P2WUseManualClockForTesting(BOOL bManual);
void P2WAdvanceClockForTesting(DWORD dwMilliseconds);
// Number of threads currently blocked in Sleep on the manual clock, so a test
// can wait until a worker is parked before it advances time.
int P2WSleepersForTesting();

// ---- threads ----------------------------------------------------------------
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();

// ---- synchronisation --------------------------------------------------------
typedef struct _CRITICAL_SECTION {
  void* impl;  // recursive mutex, owned by the section
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

LONG InterlockedIncrement(LONG volatile* p);
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG v);
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v);
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand);
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v);

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpAttr, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Events and mutexes; timeouts count real milliseconds.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Named mutex: "Global\" and "Local\" prefixes accepted. A second creation of
// the same name (in any process) succeeds with ERROR_ALREADY_EXISTS as last error.
// The kernel releases it when the holding process dies.
// A mutex whose holding process died is handed to the next waiter with
// WAIT_ABANDONED. Names longer than MAX_PATH fail with ERROR_FILENAME_EXCED_RANGE.
// Lock files live in $XDG_RUNTIME_DIR/pdf2word-mutex (or /tmp/pdf2word-mutex-<uid>).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpAttr, BOOL bInitialOwner, LPCWSTR lpName);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
#define ERROR_NOT_OWNER 288L
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);

// ---- modules ----------------------------------------------------------------
// "X.dll" loads "X.so"; a bare name is searched in the executable's directory,
// then the dynamic loader's path. The layer's system modules ("user32",
// "kernel32", "ntdll", "Shcore", "msimg32", "comctl32", with or without
// ".dll") resolve to the layer itself, and GetProcAddress finds their exports.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100u
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u
// Failure: null with ERROR_MOD_NOT_FOUND. The flags are accepted and ignored.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Null name: the executable. Otherwise a system module or a library already
// loaded (by the same name rules); null with ERROR_MOD_NOT_FOUND if not loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
BOOL FreeLibrary(HMODULE hLibModule);
typedef intptr_t (*FARPROC)();
// Casts any function pointer to FARPROC (and back with P2WFromFarProc) without
// tripping -Wcast-function-type: the round trip through void(*)() is exempt.
template <class F>
inline FARPROC P2WToFarProc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}
template <class F>
inline F P2WFromFarProc(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}
// Null with ERROR_PROC_NOT_FOUND when the export is missing (ordinals are not
// supported and are always missing).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// hModule null: the executable (from /proc/self/exe). Returns characters copied.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// Registers a table of functions as a system module of the layer (used by the
// layer's own parts, e.g. user32 and msimg32, to publish their exports by name).
struct P2WExport {
  const char* name;
  FARPROC proc;
};
void P2WRegisterSystemExports(const wchar_t* moduleName, const P2WExport* exports, size_t count);

// ---- version and system -----------------------------------------------------
// The layer reports Windows 10.0 (build 19045) on x64, running natively.
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;
typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1u
typedef LONG NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
// dwOSVersionInfoSize must be the size of one of the two structures, else
// FALSE with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
// The build number carries 0xF0000000 in its high bits, as the original does.
void RtlGetNtVersionNumbers(LPDWORD pMajor, LPDWORD pMinor, LPDWORD pBuild);
// Always FALSE in *Wow64Process: the process is native.
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_AMD64 9
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);

// Environment: size protocol of Win32 (0 + ERROR_ENVVAR_NOT_FOUND when unset;
// the needed size including the terminator when nSize is too small).
#define ERROR_ENVVAR_NOT_FOUND 203L
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
// Host name and login name; on a short buffer FALSE with ERROR_BUFFER_OVERFLOW
// (computer) / ERROR_INSUFFICIENT_BUFFER (user) and *nSize the needed size.
#define ERROR_BUFFER_OVERFLOW 111L
#define MAX_COMPUTERNAME_LENGTH 15
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);

// ---- files ------------------------------------------------------------------
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);

// ---- code pages -------------------------------------------------------------
// CP_ACP and CP_UTF8 are both UTF-8 on this platform; wide is UTF-32.
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x08u
#define WC_ERR_INVALID_CHARS 0x80u
#define ERROR_NO_UNICODE_TRANSLATION 1113L
// Both: cch -1 means a terminated input and the count includes the
// terminator; an output size of 0 returns the size needed; too small an output
// gives 0 with ERROR_INSUFFICIENT_BUFFER; invalid input is replaced by U+FFFD
// (narrowing with CP_ACP: by lpDefaultChar or '?', reported through
// lpUsedDefaultChar) unless the ERR_INVALID_CHARS flag asks for 0 with
// ERROR_NO_UNICODE_TRANSLATION. CP_UTF8 requires both default-character
// arguments to be null. Other code pages: 0 with ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---- debugger -----------------------------------------------------------------
// Writes to stderr prefixed "[debug] " when P2W_DEBUG_OUTPUT is set; the last
// 64 lines are kept for tests (P2WDebugOutputForTesting).
void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
BOOL IsDebuggerPresent();
// Test helpers: the kept lines (oldest first, without the prefix) and a reset.
#include <string>
#include <vector>
std::vector<std::string> P2WDebugOutputForTesting();
void P2WClearDebugOutputForTesting();

// ---- arithmetic and global memory -----------------------------------------------------
// nNumber * nNumerator / nDenominator with a 64-bit intermediate, rounded half
// away from zero; -1 when nDenominator is 0 or the result does not fit an int.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// A block of memory behind a handle (the clipboard's currency). Any thread.
// GlobalLock counts locks and returns the block's address; GlobalFree returns
// NULL on success and the handle itself when it is not a live block.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);
