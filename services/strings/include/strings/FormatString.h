// The composite formatter: "{index[,alignment][:spec]}" placeholders filled
// from a list of typed arguments, in narrow (UTF-8) and wide forms.
//
//   "{{" -> "{", "}}" -> "}", a lone "}" is dropped, a "{" without a later
//   "}" ends the output. alignment: decimal or "*k" (from argument k);
//   positive pads on the left, negative on the right. The spec ends at "}"
//   or "@" (text after "@" is ignored).
//   Integers: d u x X (d+ forces the sign; a "0" after the letter pads with
//   zeros to the alignment), c, f (byte size), k (KB size), n (locale
//   grouping), t[1-6] (time interval of milliseconds).
//   Doubles: $ (locale currency), e f g E G [digits | *k], n[digits].
//   Strings: copied; the other width is converted with the code page in the
//   spec (number or *k, default 0 = ANSI).
//   SYSTEMTIME*: D d T t, then "l" (UTC to local) or "f" (through a local
//   file time), then an optional date/time picture.
//
// Results: the output length, or -1 for a bad index or a failed "make room".
// Without an allocator the output is cut at the end of the caller's buffer.
// Not thread-bound; the formatter keeps no state between calls.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "win/wintypes.h"

namespace ZVStringUtils {

enum FormatArgKind : int {
  FORMAT_ARG_INT32 = 1,
  FORMAT_ARG_UINT32 = 2,
  FORMAT_ARG_INT64 = 3,
  FORMAT_ARG_UINT64 = 4,
  FORMAT_ARG_DOUBLE = 5,
  FORMAT_ARG_STRINGA = 6,
  FORMAT_ARG_STRINGW = 7,
  FORMAT_ARG_SYSTEMTIME = 8,
};

// One argument: a value and its kind. String and time pointers must stay
// valid for the duration of the formatting call.
struct CFormatArg {
  int nKind = FORMAT_ARG_INT32;
  union {
    int32_t i32;
    uint32_t u32;
    INT64 i64;
    UINT64 u64;
    double dbl;
    const char* pszA;
    const wchar_t* pszW;
    const SYSTEMTIME* pTime;
  };

  CFormatArg() : i64(0) {}
  CFormatArg(int v) : nKind(FORMAT_ARG_INT32), i64(0) { i32 = v; }
  CFormatArg(unsigned v) : nKind(FORMAT_ARG_UINT32), u64(0) { u32 = v; }
  CFormatArg(long v) : nKind(FORMAT_ARG_INT64), i64(v) {}
  CFormatArg(unsigned long v) : nKind(FORMAT_ARG_UINT64), u64(v) {}
  CFormatArg(long long v) : nKind(FORMAT_ARG_INT64), i64(v) {}
  CFormatArg(unsigned long long v) : nKind(FORMAT_ARG_UINT64), u64(v) {}
  CFormatArg(double v) : nKind(FORMAT_ARG_DOUBLE), dbl(v) {}
  CFormatArg(const char* v) : nKind(FORMAT_ARG_STRINGA), pszA(v) {}
  CFormatArg(const std::string& v) : nKind(FORMAT_ARG_STRINGA), pszA(v.c_str()) {}
  CFormatArg(const wchar_t* v) : nKind(FORMAT_ARG_STRINGW), pszW(v) {}
  CFormatArg(const std::wstring& v) : nKind(FORMAT_ARG_STRINGW), pszW(v.c_str()) {}
  CFormatArg(const SYSTEMTIME* v) : nKind(FORMAT_ARG_SYSTEMTIME), pTime(v) {}
};

// Output allocator: "make room" resizes the output to nSize characters
// (terminator included), stores the buffer in *ppBuffer and returns true;
// false fails the formatting call. The text written so far must be kept.
template <class CharT>
class CFormatStringAllocatorT {
 public:
  virtual ~CFormatStringAllocatorT() = default;
  virtual bool MakeRoom(CharT** ppBuffer, size_t nSize) = 0;
};
using CFormatStringAllocator = CFormatStringAllocatorT<char>;
using CFormatStringAllocatorW = CFormatStringAllocatorT<wchar_t>;

// Output into a std::string / std::wstring (which may hold extra characters
// after the output until the caller trims it to the returned length).
template <class CharT>
class CStdStringAllocatorT : public CFormatStringAllocatorT<CharT> {
 public:
  explicit CStdStringAllocatorT(std::basic_string<CharT>& str) : m_str(str) {}
  bool MakeRoom(CharT** ppBuffer, size_t nSize) override {
    m_str.resize(nSize);
    *ppBuffer = m_str.data();
    return true;
  }

 private:
  std::basic_string<CharT>& m_str;
};
using CStdStringAllocator = CStdStringAllocatorT<char>;
using CStdWStringAllocator = CStdStringAllocatorT<wchar_t>;

class CFormatStringOutA {
 public:
  // pBuffer/nBufferSize: the starting buffer (may be null/0 with an allocator).
  [[nodiscard]] static int Format(char* pBuffer, size_t nBufferSize, CFormatStringAllocator* pAllocator,
                                  const char* pszFormat, const CFormatArg* pArgs, int nArgs);
  // Into a string; returns the length or -1 (the string is then empty).
  [[nodiscard]] static int Format(std::string& strOut, const char* pszFormat, const CFormatArg* pArgs, int nArgs);
};

class CFormatStringOutW {
 public:
  [[nodiscard]] static int Format(wchar_t* pBuffer, size_t nBufferSize, CFormatStringAllocatorW* pAllocator,
                                  const wchar_t* pszFormat, const CFormatArg* pArgs, int nArgs);
  [[nodiscard]] static int Format(std::wstring& strOut, const wchar_t* pszFormat, const CFormatArg* pArgs, int nArgs);
};

// Convenience: Format("{0}.pdf", {strName}). A failed call gives "".
std::string Format(const char* pszFormat, std::initializer_list<CFormatArg> args);
std::wstring Format(const wchar_t* pszFormat, std::initializer_list<CFormatArg> args);

}  // namespace ZVStringUtils
