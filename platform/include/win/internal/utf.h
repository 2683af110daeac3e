// UTF-8 <-> wide (UTF-32) conversions shared by the platform layer. Invalid
// input becomes U+FFFD; never fails. Product code outside the layer uses
// MultiByteToWideChar / WideCharToMultiByte.
#pragma once

#include <cstddef>
#include <string>

std::string P2WUtf8FromWide(const wchar_t* s, size_t n);
std::wstring P2WWideFromUtf8(const char* s, size_t n);

inline std::string P2WUtf8FromWide(const std::wstring& s) { return P2WUtf8FromWide(s.data(), s.size()); }
inline std::wstring P2WWideFromUtf8(const std::string& s) { return P2WWideFromUtf8(s.data(), s.size()); }
// Null-safe forms for terminated strings.
inline std::string P2WUtf8FromWide(const wchar_t* s) {
  return s ? P2WUtf8FromWide(s, std::char_traits<wchar_t>::length(s)) : std::string();
}
inline std::wstring P2WWideFromUtf8(const char* s) {
  return s ? P2WWideFromUtf8(s, std::char_traits<char>::length(s)) : std::wstring();
}
