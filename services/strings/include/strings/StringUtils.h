// Code-page conversions of the suite services. Wide strings are wchar_t
// (UTF-32 here); this platform's ANSI code page is UTF-8, so the ANSI and
// UTF-8 conversions give the same bytes. UTF-16 (char16_t) forms exist for
// data whose bytes must be UTF-16, such as records shared with the suite.
// Invalid input sequences become U+FFFD; nothing throws.
#pragma once

#include <string>

#include "win/wintypes.h"

namespace ZVStringUtils {

// Through the ANSI code page (MultiByteToWideChar / WideCharToMultiByte, CP_ACP).
std::wstring AnsiToWide(const std::string& str);
std::string WideToAnsi(const std::wstring& str);
std::wstring AnsiToWide(LPCSTR psz);  // null gives ""
std::string WideToAnsi(LPCWSTR psz);

// UTF-8 <-> wide.
std::wstring Utf8ToWide(const std::string& str);
std::string WideToUtf8(const std::wstring& str);

// UTF-16 <-> wide / UTF-8 (surrogate pairs joined and split).
std::u16string WideToUtf16(const std::wstring& str);
std::wstring Utf16ToWide(const std::u16string& str);
std::u16string Utf8ToUtf16(const std::string& str);
std::string Utf16ToUtf8(const std::u16string& str);

}  // namespace ZVStringUtils
