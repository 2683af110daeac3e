// Code-page conversions: the ANSI code page is UTF-8 and wide strings are
// UTF-32, so both directions are UTF-8 <-> UTF-32 with the Win32 size rules.
#include <string>

#include "win/internal/utf.h"
#include "win/kernel.h"

namespace {

// Every accepted code page is converted as UTF-8; any other one fails with
// ERROR_INVALID_PARAMETER.
bool SupportedCodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8 || cp == CP_OEMCP || cp == 3 /*CP_THREAD_ACP*/; }

// Decodes one UTF-8 sequence at s[i..n). Returns the code point, or -1 for an
// invalid sequence (then `len` is the number of bytes to skip).
long DecodeOne(const unsigned char* s, size_t n, size_t i, size_t& len) {
  unsigned char b = s[i];
  len = 1;
  if (b < 0x80) return b;
  int extra;
  long c;
  long min;
  // Stray continuation bytes, 0xC0, 0xC1, and 0xF5 and above all reach the else branch and are
  // rejected with len 1.
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    c = b & 0x1F;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    c = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    c = b & 0x07;
    min = 0x10000;
  } else {
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    // A truncated or broken sequence skips only the bytes before the bad one, which is then
    // decoded afresh: E2 82 41 gives one invalid result with len 2, then 'A'.
    if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
      len = static_cast<size_t>(k);
      return -1;
    }
    c = (c << 6) | (s[i + k] & 0x3F);
  }
  len = static_cast<size_t>(extra + 1);
  // Overlong forms, values above U+10FFFF and surrogates are rejected after the whole sequence is
  // consumed; E0 80 80 decodes to 0, which is below min 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return c;
}

// Expects a value no greater than U+10FFFF and outside the surrogates; both callers replace other
// values first. U+20AC becomes E2 82 AC.
void EncodeOne(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!SupportedCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating NUL is counted and converted too, so "ab" gives 3; with an explicit
  // length, no terminator is added.
  size_t n = cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::wstring out;
  out.reserve(n);
  // The whole input is converted into a temporary first, so a buffer that is too small is left
  // unwritten.
  for (size_t i = 0; i < n;) {
    size_t len;
    long c = DecodeOne(s, n, i, len);
    if (c < 0) {
      if (dwFlags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = 0xFFFD;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  // A cchWideChar of 0 asks only for the required count.
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<wchar_t>::copy(lpWideCharStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!SupportedCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // CP_UTF8 takes no default character (as on Windows); the ANSI code page
  // uses it (or '?') for characters that cannot be encoded.
  const bool utf8 = CodePage == CP_UTF8;
  if (utf8 && (lpDefaultChar || lpUsedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
  size_t n =
      cchWideChar == -1 ? std::char_traits<wchar_t>::length(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Going through uint32_t turns a negative wchar_t into a large value, which then counts as
    // invalid.
    unsigned long c = static_cast<unsigned long>(static_cast<uint32_t>(lpWideCharStr[i]));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      if (dwFlags & WC_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      if (!utf8) {
        // The whole default string is appended for each bad character, and a NULL default gives
        // '?'. UTF-8 output instead gets U+FFFD, the three bytes EF BF BD.
        out += lpDefaultChar && *lpDefaultChar ? lpDefaultChar : "?";
        if (lpUsedDefaultChar) *lpUsedDefaultChar = TRUE;
        continue;
      }
      c = 0xFFFD;
    }
    EncodeOne(out, c);
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::char_traits<char>::copy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

// Encodes like WideCharToMultiByte with CP_UTF8 and no flags, but cannot fail: invalid values
// become U+FFFD. n counts characters, and a terminator is encoded only if it is included.
std::string P2WUtf8FromWide(const wchar_t* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned long c = static_cast<unsigned long>(static_cast<uint32_t>(s[i]));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    EncodeOne(out, c);
  }
  return out;
}

// Never fails: each invalid sequence becomes one U+FFFD, advancing by DecodeOne's skip length.
std::wstring P2WWideFromUtf8(const char* s, size_t n) {
  std::wstring out;
  out.reserve(n);
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n;) {
    size_t len;
    long c = DecodeOne(u, n, i, len);
    out += static_cast<wchar_t>(c < 0 ? 0xFFFD : c);
    i += len;
  }
  return out;
}
