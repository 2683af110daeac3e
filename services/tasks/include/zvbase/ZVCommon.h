// The program's side of the common library "ZVCommon.dll" (ZVCommon.so):
// finds and loads it once, resolves each export by name on first use and
// caches it. A missing library or export makes its wrapper return 0, FALSE or
// null; nothing here ends the process. All functions may be called from any
// thread unless noted.
#pragma once

#include <string>
#include <vector>

#include "win/wintypes.h"
#include "zvbase/ScopedRunnableMethodFactory.h"
#include "zvbase/Task.h"
#include "zvbase/ZVCommonApi.h"

// Start-up, on the UI thread: the calling thread becomes task thread 0. Its
// tasks run inside its message loop (GetMessageW/DispatchMessageW).
BOOL SetupAsyncFramework();
// Shutdown, on the UI thread, only if set-up ran: stops the threads and
// deletes tasks that never ran.
BOOL FinalizeAsyncFramework();
// Hands pTask to thread dwThreadId (0 UI, 2 worker, 5 pool). The library owns
// the task from here, also on failure (the task is deleted unrun then, even
// when the library is missing).
BOOL ZVPostTask(DWORD dwThreadId, const zvbase::Location& location, zvbase::Task* pTask);
BOOL PostConcurrentTask(DWORD dwThreadId, const zvbase::Location& location, zvbase::Task* pTask);
// A counted handle on a task thread; release it with (*ppLoop)->Release().
BOOL GetMessageLoop(zvbase::IZVMessageLoop** ppLoop, DWORD dwThreadId);
BOOL ZVGetInstallDir(LPWSTR pszBuffer, DWORD cchBuffer);
BOOL ZVGetLumadexVersionString(LPWSTR pszBuffer, DWORD cchBuffer);
// Nonzero if the file is a trusted executable or shared object.
BOOL ZVSafeCheckPe(LPCWSTR pszPath, DWORD cchPath);
zvbase::IZVCommonConfig* ZVCreateCommonConfig();
void ZVDestroyCommonConfig(zvbase::IZVCommonConfig* pConfig);
BOOL ZVIsOrvellVersion();
BOOL ZVGetDebugMode();
int ZVEnumLoginZY(void* pList);
BOOL ZVGetAllAccessSecurityAttributesEx(LPSECURITY_ATTRIBUTES pAttributes, BOOL bInherit);
BOOL ZVGetTdMacIDA(LPSTR pszBuffer, DWORD cchBuffer);
BOOL ZVGetImMacID3A(LPSTR pszBuffer, DWORD cchBuffer);

namespace zvbase {

// The library's handle, loading it on first call; null when it is missing.
HMODULE GetZVCommonModule();

// Directory of the first running process whose executable name matches one
// of pNames (case-insensitive), looking at the first 1000 processes; empty
// when none. Used by the library search.
std::wstring FindRunningProcessDir(const std::vector<std::wstring>& names);

// ForTesting: forgets the loaded library and cached exports; the next call
// loads from pszPath when given (a missing file leaves the library missing),
// else searches again. Never called from product code.
void ResetZVCommonForTesting(LPCWSTR pszPath);
// ForTesting: forgets the loaded library and searches again on the next call,
// taking pszExeDir as the executable's folder.
void ResetZVCommonSearchForTesting(LPCWSTR pszExeDir);

}  // namespace zvbase
