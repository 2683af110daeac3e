// Binary interface between the program and the common library ZVCommon.so:
// the objects it hands out and the signatures of its exports. Both sides
// compile this header; change it only together.
#pragma once

#include "win/wintypes.h"
#include "zvbase/Task.h"

namespace zvbase {

// A counted handle on one task thread (GetMessageLoop). Slots in order.
class IZVMessageLoop {
 public:
  virtual BOOL PostTask(const Location& location, Task* pTask) = 0;  // 0: library owns pTask
  virtual DWORD GetThreadId() = 0;                                   // 1: logical id (0, 2, 5)
  virtual LONG AddRef() = 0;                                         // 2
  virtual LONG Release() = 0;                                        // 3: last release calls slot 7
  virtual BOOL IsRunning() = 0;                                      // 4
  virtual void Reserved5() = 0;                                      // 5
  virtual void Reserved6() = 0;                                      // 6
  virtual void Destroy() = 0;                                        // 7

 protected:
  ~IZVMessageLoop() = default;
};

// Suite settings (ZVCreateCommonConfig / ZVDestroyCommonConfig). Values live
// under HKEY_CURRENT_USER "Software\Korvane\Lumadex\Settings".
class IZVCommonConfig {
 public:
  virtual BOOL IsValid() = 0;      // 0
  virtual BOOL Reload() = 0;       // 1
  virtual DWORD GetVersion() = 0;  // 2
  // 3: copies the named value into buffer (at most cbBuffer bytes; a value
  // larger than the buffer fails) and stores its REG_* type in *pdwType when
  // pdwType is not null. Nonzero on success.
  virtual BOOL ReadValue(LPCWSTR pszName, LPVOID pBuffer, DWORD cbBuffer, LPDWORD pdwType) = 0;
  // 4: stores a value of the given REG_* type. Nonzero on success.
  virtual BOOL WriteValue(LPCWSTR pszName, LPCVOID pData, DWORD cbData, DWORD dwType) = 0;

 protected:
  ~IZVCommonConfig() = default;
};

}  // namespace zvbase

// Signatures of the exports, looked up by these names.
extern "C" {
typedef BOOL (*PFN_SetupAsyncFramework)();
typedef BOOL (*PFN_FinalizeAsyncFramework)();
typedef BOOL (*PFN_ZVPostTask)(DWORD dwThreadId, const zvbase::Location* pLocation, zvbase::Task* pTask);
typedef BOOL (*PFN_PostConcurrentTask)(DWORD dwThreadId, const zvbase::Location* pLocation, zvbase::Task* pTask);
typedef BOOL (*PFN_GetMessageLoop)(zvbase::IZVMessageLoop** ppLoop, DWORD dwThreadId);
typedef BOOL (*PFN_ZVGetInstallDir)(LPWSTR pszBuffer, DWORD cchBuffer);
typedef BOOL (*PFN_ZVGetLumadexVersionString)(LPWSTR pszBuffer, DWORD cchBuffer);
typedef BOOL (*PFN_ZVSafeCheckPe)(LPCWSTR pszPath, DWORD cchPath);
typedef zvbase::IZVCommonConfig* (*PFN_ZVCreateCommonConfig)();
typedef void (*PFN_ZVDestroyCommonConfig)(zvbase::IZVCommonConfig* pConfig);
typedef BOOL (*PFN_ZVIsOrvellVersion)();
typedef BOOL (*PFN_ZVGetDebugMode)();
typedef int (*PFN_ZVEnumLoginZY)(void* pList);
typedef BOOL (*PFN_ZVGetAllAccessSecurityAttributesEx)(LPSECURITY_ATTRIBUTES pAttributes, BOOL bInherit);
typedef BOOL (*PFN_ZVGetTdMacIDA)(LPSTR pszBuffer, DWORD cchBuffer);
typedef BOOL (*PFN_ZVGetImMacID3A)(LPSTR pszBuffer, DWORD cchBuffer);
}
