// The process's logger. All diagnostics go through the log library
// "ZVLogEx.dll" (ZVLogEx.so here), found beside the executable or in the
// suite's install directory. A missing library, or a fault inside it, turns
// logging off and never ends the process.
//
// Any thread may log. Call sites ask first whether the level is enabled:
//   if (GetLogger()->IsEnabled(4)) GetLogger()->Write(0, 4, 0, L"File.cpp", __LINE__, L"Class::Func", L"fmt %s", arg);
// Formats follow the layer's printf rules (win/format.h).
#pragma once

#include <cstdarg>

#include "win/wintypes.h"

enum LogLevel : int {
  LOG_LEVEL_DISABLE = 0,
  LOG_LEVEL_FATAL = 1,
  LOG_LEVEL_ERROR = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_INFO = 4,
  LOG_LEVEL_TRACE = 5,
  LOG_LEVEL_DEBUG = 6,
};

// Record handed to the sink. Eleven fields; pointers stay valid only for the
// duration of the sink call.
struct LogRecord {
  DWORD cbSize;       // sizeof(LogRecord)
  DWORD dwReserved1;  // 0
  DWORD dwLevel;
  DWORD dwReserved2;  // 0
  LPCWSTR pszModule;  // file name of the module holding the logger
  LPCWSTR pszFile;    // source file without directory, "ResPackFile.cpp"
  DWORD dwLine;
  LPCWSTR pszFunction;  // qualified name, "zevirure::CResPackFile::GetFileData"
  LPCWSTR pszFormatW;   // wide format, or null
  LPCSTR pszFormatA;    // narrow format, or null
  va_list* pArgs;       // arguments of the format
};

class Logger {
 public:
  // 1 when the sink says the level is enabled; 0 without a sink or after a fault.
  int IsEnabled(int level);
  // Each returns 1 when the record reached the sink, else 0.
  int Write(int reserved1, int level, int reserved2, LPCWSTR file, int line, LPCWSTR function, LPCWSTR format, ...);
  int WriteA(int reserved1, int level, int reserved2, LPCWSTR file, int line, LPCWSTR function, LPCSTR format, ...);
  int Trace(LPCWSTR file, int line, LPCWSTR function, LPCWSTR format, ...);
  int TraceA(LPCWSTR file, int line, LPCWSTR function, LPCSTR format, ...);
};

// Created on first use, never destroyed. Keeps the caller's last-error value.
Logger* GetLogger();
