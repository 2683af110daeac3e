// Kernel part of the Win32 subset: errors, time, threads, synchronisation,
// named objects, modules, files, code pages and debugger output.
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include "win/wintypes.h"

// ---- errors ---------------------------------------------------------------
DWORD GetLastError();          // per thread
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
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpAttr, BOOL bInitialOwner, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);
BOOL CloseHandle(HANDLE hObject);

// ---- modules ----------------------------------------------------------------
// "X.dll" loads "X.so"; a bare name is searched in the executable's directory,
// then the dynamic loader's path. The layer's system modules ("user32",
// "kernel32", "ntdll", "Shcore", "msimg32", "comctl32", with or without
// ".dll") resolve to the layer itself, and GetProcAddress finds their exports.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
BOOL FreeLibrary(HMODULE hLibModule);
typedef intptr_t (*FARPROC)();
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
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// ---- debugger -----------------------------------------------------------------
// Writes to stderr prefixed "[debug] " when P2W_DEBUG_OUTPUT is set; the last
// 64 lines are kept for tests (P2WDebugOutputForTesting).
void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
BOOL IsDebuggerPresent();
