// Binary interface of the log library ZVLogEx.so: the export "GetZVLogEx"
// (no arguments) returns the library's sink, whose slots are called in this
// order. The sink lives as long as the library is loaded and takes concurrent
// calls from any thread.
#pragma once

#include "logging/Logger.h"

class IZVLogEx {
 public:
  virtual LONG AddRef() = 0;                                           // 0
  virtual LONG Release() = 0;                                          // 1
  virtual DWORD GetVersion() = 0;                                      // 2
  virtual BOOL Init(LPCWSTR pszObjectName, LPCWSTR pszDirectory) = 0;  // 3
  virtual BOOL Uninit() = 0;                                           // 4
  virtual int GetLevel() = 0;                                          // 5
  virtual BOOL SetLevel(int nLevel) = 0;                               // 6
  virtual BOOL IsLevelEnabled(int nLevel) = 0;                         // 7
  virtual BOOL Write(const LogRecord* pRecord) = 0;                    // 8

 protected:
  ~IZVLogEx() = default;
};

extern "C" typedef IZVLogEx* (*PFN_GetZVLogEx)();
