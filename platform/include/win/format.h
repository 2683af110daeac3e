// The layer's printf-style formatter with Windows semantics. Never pass these
// formats to the C library's printf family.
//
// In a wide format %s is a wide string and %S (or %hs) a narrow one; in a
// narrow format %s is narrow and %S (or %ls) wide. %ls is always wide, %hs
// always narrow. %d %i %u %x %X %o %c %p, %I64d %I64u %I64x, %lld, %ld (32-bit
// here, as on Windows), flags "-+ 0#", widths, precisions and '*' are honoured;
// %% is a percent sign. A null string argument prints "(null)". A null format
// gives an empty result. Narrow strings are UTF-8.
#pragma once

#include <cstdarg>
#include <string>

#include "win/wintypes.h"

std::wstring P2WVFormatW(const wchar_t* format, va_list args);
std::string P2WVFormatA(const char* format, va_list args);
std::wstring P2WFormatW(const wchar_t* format, ...);
std::string P2WFormatA(const char* format, ...);

// Win32-style wrappers over the formatter. Return the characters written
// (without the terminator) or -1 when the buffer is too small (the buffer then
// holds the truncated, terminated text).
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);  // 1024-char limit as documented
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int _vsnwprintf_s(LPWSTR buffer, size_t sizeInWords, size_t count, LPCWSTR format, va_list args);
int _snwprintf_s(LPWSTR buffer, size_t sizeInWords, size_t count, LPCWSTR format, ...);
int _vsnprintf_s(LPSTR buffer, size_t sizeInBytes, size_t count, LPCSTR format, va_list args);
int _snprintf_s(LPSTR buffer, size_t sizeInBytes, size_t count, LPCSTR format, ...);
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
