/*
 * Converts text between UTF-8, UTF-16, wide strings and the system ANSI code page. The ANSI pairs
 * call the platform converters twice: once to measure and once to fill. The Unicode pairs walk the
 * input one code point at a time through four private helpers, a decoder and an encoder for each
 * encoding. Ill-formed sequences and out-of-range values come out as U+FFFD rather than failing.
 * Wide strings are taken to hold one code point per wchar_t.
 */
#include "strings/StringUtils.h"

#include "win/kernel.h"

namespace ZVStringUtils {

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes give U+FFFD.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  // The post-increment consumes the lead byte before any check, so the caller's loop always
  // advances, even on invalid input.
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra;
  char32_t cp;
  // The lead byte's high bits give the count of continuation bytes, and its low bits start the
  // code point. For example, 0xE2 matches 1110xxxx, giving extra = 2 and cp = 0x2.
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    // Stray continuation bytes (10xxxxxx) and lead bytes from 0xF8 up end here, having consumed
    // only the one byte.
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // A missing or non-continuation byte ends the sequence without being consumed, so the next
    // call decodes it as a character of its own.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    // Example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC.
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 80 gives 0, below kMin[1] = 0x80), values past U+10FFFF and
  // surrogate code points. The bytes already consumed are not rewound.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Out-of-range values and surrogates are replaced by U+FFFD first, so every appended sequence is 1
// to 4 well-formed bytes.
void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Values above U+FFFF become a surrogate pair. For U+1F600, cp - 0x10000 = 0xF600, giving high
// 0xD800 | 0x3D = 0xD83D and low 0xDC00 | 0x200 = 0xDE00.
void EncodeUtf16(char32_t cp, std::u16string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

// A high surrogate followed by a low one combines into one code point. A lone surrogate of either
// kind gives U+FFFD, and after a lone high surrogate the next unit is left for the next call.
char32_t DecodeUtf16(const std::u16string& s, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return 0xFFFD;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

}  // namespace

// The first call passes a null buffer to get the size, and the second fills a buffer of exactly
// that size. Explicit lengths are passed, so no terminator is counted or written. Any failure
// yields an empty string.
std::wstring AnsiToWide(const std::string& str) {
  if (str.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), out.data(), n);
  // If the second call fails, the result is empty rather than a buffer of zeros.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string WideToAnsi(const std::wstring& str) {
  if (str.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_ACP, 0, str.data(), static_cast<int>(str.size()), out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A null pointer gives an empty string instead of constructing a std::string from null.
std::wstring AnsiToWide(LPCSTR psz) { return psz ? AnsiToWide(std::string(psz)) : std::wstring(); }
std::string WideToAnsi(LPCWSTR psz) { return psz ? WideToAnsi(std::wstring(psz)) : std::string(); }

std::wstring Utf8ToWide(const std::string& str) {
  std::wstring out;
  out.reserve(str.size());
  // DecodeUtf8 advances i by 1 to 4 bytes. Each byte yields at most one character, so the byte
  // count reserved is an upper bound.
  for (size_t i = 0; i < str.size();) out += static_cast<wchar_t>(DecodeUtf8(str, i));
  return out;
}

std::string WideToUtf8(const std::wstring& str) {
  std::string out;
  // The reserve is only a starting size: non-ASCII characters take 2 to 4 bytes each.
  out.reserve(str.size());
  for (wchar_t c : str) EncodeUtf8(static_cast<char32_t>(c), out);
  return out;
}

std::u16string WideToUtf16(const std::wstring& str) {
  std::u16string out;
  out.reserve(str.size());
  for (wchar_t c : str) EncodeUtf16(static_cast<char32_t>(c), out);
  return out;
}

std::wstring Utf16ToWide(const std::u16string& str) {
  std::wstring out;
  out.reserve(str.size());
  for (size_t i = 0; i < str.size();) out += static_cast<wchar_t>(DecodeUtf16(str, i));
  return out;
}

// Code points go straight from decoder to encoder, with no intermediate wide string.
std::u16string Utf8ToUtf16(const std::string& str) {
  std::u16string out;
  out.reserve(str.size());
  for (size_t i = 0; i < str.size();) EncodeUtf16(DecodeUtf8(str, i), out);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& str) {
  std::string out;
  out.reserve(str.size());
  for (size_t i = 0; i < str.size();) EncodeUtf8(DecodeUtf16(str, i), out);
  return out;
}

}  // namespace ZVStringUtils
