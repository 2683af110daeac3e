/*
 * Implements the composite formatter. FormatImpl walks the format, copying literal characters and
 * handing each placeholder body to Placeholder, which parses index, alignment and spec.
 * Placeholder turns the argument into UTF-8 text through the integer, double, time or string
 * converters, then converts that text to the output width. COutput collects the result in the
 * caller's buffer, either growing it through the allocator or, without one, marking the output cut
 * so later writes are dropped while parsing goes on. The string overloads run FormatImpl with no
 * buffer and a string-backed allocator, then trim the string to the returned length.
 */
#include "strings/FormatString.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "strings/StringUtils.h"
#include "win/kernel.h"
#include "win/locale.h"

namespace ZVStringUtils {

namespace {

// A converted number, date or time is at most this long.
constexpr size_t kMaxConverted = 255;
// Alignments are kept to a sane size so a format cannot ask for gigabytes.
constexpr long long kMaxAlignment = 65536;

// A continuation or invalid lead byte counts as one, so a walk over the text always advances.
size_t Utf8SeqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Cuts a UTF-8 text to at most n bytes without splitting a sequence.
void CutUtf8(std::string& s, size_t n) {
  // The loop steps back while s[n] is a continuation byte, so the cut lands before that sequence's
  // lead byte; cutting "aé" (three bytes) to 2 keeps "a".
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

// Turns converted UTF-8 text into the output width: unchanged for char, decoded for wchar_t.
template <class C>
std::basic_string<C> FromUtf8(const std::string& s);
template <>
std::string FromUtf8<char>(const std::string& s) {
  return s;
}
template <>
std::wstring FromUtf8<wchar_t>(const std::string& s) {
  return Utf8ToWide(s);
}

// Reads an argument as a signed 64-bit count for "*k" references. Unsigned values above INT64_MAX
// saturate, NaN gives 0, and doubles beyond ±9e18 clamp to ±9e18 but are otherwise truncated
// toward zero. Strings and times give 0.
long long ArgAsInt(const CFormatArg& a) {
  switch (a.nKind) {
    case FORMAT_ARG_INT32:
      return a.i32;
    case FORMAT_ARG_UINT32:
      return a.u32;
    case FORMAT_ARG_INT64:
      return a.i64;
    case FORMAT_ARG_UINT64:
      return a.u64 > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : static_cast<long long>(a.u64);
    case FORMAT_ARG_DOUBLE:
      if (!(a.dbl == a.dbl)) return 0;
      if (a.dbl > 9e18) return 9000000000000000000LL;
      if (a.dbl < -9e18) return -9000000000000000000LL;
      return static_cast<long long>(a.dbl);
    default:
      return 0;
  }
}

// Parses decimal digits at s[i]; false when there are none.
bool ParseDigits(const std::string& s, size_t& i, long long& v) {
  size_t start = i;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Accumulation stops past 10^11 so a long digit run cannot overflow, while the loop still
    // consumes all its digits.
    if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return i > start;
}

// A number or "*k" at spec[i]; false for a bad argument reference.
bool ParseCount(const std::string& spec, size_t& i, const CFormatArg* args, int nArgs, long long& v, bool& present) {
  present = false;
  // "*k" takes the count from argument k, and a k naming no argument fails the whole call; plain
  // text without digits just leaves the count absent.
  if (i < spec.size() && spec[i] == '*') {
    ++i;
    long long k;
    if (!ParseDigits(spec, i, k) || k >= nArgs) return false;
    v = ArgAsInt(args[k]);
    present = true;
    return true;
  }
  present = ParseDigits(spec, i, v);
  return true;
}

std::string LocaleInfo(DWORD type) {
  char buf[64];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf) <= 0) return std::string();
  return buf;
}

// NUMBERFMTA of the user locale with the given decimals.
std::string LocaleNumber(const std::string& value, UINT digits) {
  std::string dec = LocaleInfo(LOCALE_SDECIMAL), thou = LocaleInfo(LOCALE_STHOUSAND);
  std::string grouping = LocaleInfo(LOCALE_SGROUPING);
  // Joining the nonzero digits of LOCALE_SGROUPING gives the NUMBERFMTA Grouping value: "3;0"
  // gives 3 and "3;2;0" gives 32.
  UINT g = 0;
  for (char c : grouping)
    if (c >= '1' && c <= '9') g = g * 10 + static_cast<UINT>(c - '0');
  NUMBERFMTA f;
  f.NumDigits = digits;
  f.LeadingZero = 1;
  f.Grouping = g;
  f.lpDecimalSep = dec.data();
  f.lpThousandSep = thou.data();
  // The user's negative-number pattern; an unreadable value parses as 0.
  f.NegativeOrder = static_cast<UINT>(atoi(LocaleInfo(LOCALE_INEGNUMBER).c_str()));
  char out[kMaxConverted + 64];
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, value.c_str(), &f, out, sizeof out) <= 0) return std::string();
  return out;
}

// Output is bounded by the 512-byte buffer, so longer text is truncated; an encoding error gives
// an empty string.
std::string Printf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return buf;
}

// ---- conversions, all giving UTF-8 -------------------------------------------

bool ConvertInteger(const CFormatArg& a, const std::string& spec, long long& align, const CFormatArg*, int,
                    std::string& out) {
  // The union is read by width: 64-bit kinds through i64/u64, 32-bit kinds through i32/u32, which
  // the 32-bit constructors set after zeroing all eight bytes.
  bool is64 = a.nKind == FORMAT_ARG_INT64 || a.nKind == FORMAT_ARG_UINT64;
  bool isSigned = a.nKind == FORMAT_ARG_INT32 || a.nKind == FORMAT_ARG_INT64;
  long long sv = is64 ? a.i64 : static_cast<long long>(a.i32);
  unsigned long long uv = is64 ? a.u64 : static_cast<unsigned long long>(a.u32);
  long long value = isSigned ? sv : static_cast<long long>(uv);
  // Without a spec, signed kinds use d and unsigned kinds use u; an unknown letter falls back the
  // same way after the switch.
  char letter = spec.empty() ? (isSigned ? 'd' : 'u') : spec[0];
  switch (letter) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      break;
    case 'c':
      out = std::string(1, static_cast<char>(uv & 0xFF));
      return true;
    case 'f': {
      char buf[kMaxConverted + 1];
      out = StrFormatByteSize64A(isSigned ? sv : static_cast<LONGLONG>(uv), buf, sizeof buf) ? buf : "";
      return true;
    }
    case 'k': {
      char buf[kMaxConverted + 1];
      out = StrFormatKBSizeA(isSigned ? sv : static_cast<LONGLONG>(uv), buf, sizeof buf) ? buf : "";
      return true;
    }
    case 'n':
      out = LocaleNumber(isSigned ? std::to_string(sv) : std::to_string(uv), 0);
      return true;
    case 't': {
      // t takes 1-6 significant digits from the character after the letter, else 6; the value is
      // taken as milliseconds truncated to 32 bits.
      int digits = spec.size() > 1 && spec[1] >= '1' && spec[1] <= '6' ? spec[1] - '0' : 6;
      char buf[kMaxConverted + 1];
      out = StrFromTimeIntervalA(buf, sizeof buf, static_cast<DWORD>(value), digits) > 0 ? buf : "";
      return true;
    }
    default:
      letter = isSigned ? 'd' : 'u';
      break;
  }
  bool plus = false, zero = false;
  // Flags after the letter may be any mix of + and 0, as in "d+0".
  for (size_t i = 1; i < spec.size() && (spec[i] == '+' || spec[i] == '0'); ++i) (spec[i] == '+' ? plus : zero) = true;
  int width = 0;
  // A positive alignment up to 255 becomes the printf field width and is zeroed so PutPiece does
  // not pad again. With the 0 flag, value 42, spec "d0" and alignment 5 give "00042". Larger or
  // negative alignments are left for PutPiece's space padding.
  if (align > 0 && align <= 255) {
    width = static_cast<int>(align);
    align = 0;  // used up as the field width
  }
  std::string fmt = "%";
  if (plus) fmt += '+';
  if (zero && width) fmt += '0';
  if (width) fmt += std::to_string(width);
  if (letter == 'd') {
    fmt += "lld";
    // A 32-bit unsigned argument shown with d is reread as signed, so 0xFFFFFFFF prints -1;
    // likewise a signed 32-bit -1 shown with x prints ffffffff.
    out = Printf(fmt.c_str(), is64 ? sv : static_cast<long long>(static_cast<int32_t>(a.u32)));
  } else {
    fmt += "ll";
    fmt += letter;
    out = Printf(fmt.c_str(), is64 ? uv : static_cast<unsigned long long>(a.u32));
  }
  return true;
}

bool ConvertDouble(const CFormatArg& a, const std::string& spec, const CFormatArg* args, int nArgs, std::string& out) {
  // No spec or an unknown letter means f; i starts after the letter, where an optional digit count
  // or "*k" may follow.
  char letter = spec.empty() ? 'f' : spec[0];
  double v = a.dbl;
  size_t i = 1;
  long long count = 0;
  bool present = false;
  switch (letter) {
    case '$': {
      char buf[kMaxConverted + 64];
      // $ and n print the value with ten decimals and leave rounding and decoration to the locale
      // functions.
      std::string text = Printf("%.10f", v);
      out = GetCurrencyFormatA(LOCALE_USER_DEFAULT, 0, text.c_str(), nullptr, buf, sizeof buf) > 0 ? buf : "";
      return true;
    }
    case 'n': {
      if (!ParseCount(spec, i, args, nArgs, count, present)) return false;
      std::string text = Printf("%.10f", v);
      if (present) {
        // An explicit count is clamped to 0-9 decimals; without one the locale's own number format
        // applies.
        out = LocaleNumber(text, static_cast<UINT>(count < 0 ? 0 : (count > 9 ? 9 : count)));
      } else {
        char buf[kMaxConverted + 64];
        out = GetNumberFormatA(LOCALE_USER_DEFAULT, 0, text.c_str(), nullptr, buf, sizeof buf) > 0 ? buf : "";
      }
      return true;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
      break;
    default:
      letter = 'f';
      break;
  }
  if (!ParseCount(spec, i, args, nArgs, count, present)) return false;
  std::string fmt = "%";
  // The precision is clamped to 0-100, and without one printf's default of six applies; 2.5 with
  // spec "e3" gives "2.500e+00".
  if (present) fmt += "." + std::to_string(count < 0 ? 0 : (count > 100 ? 100 : count));
  fmt += letter;
  out = Printf(fmt.c_str(), v);
  return true;
}

// timegm treats the fields as UTC; the result counts 100-ns ticks since 1601, with
// 116444736000000000 being the ticks from 1601 to 1970.
void SystemTimeToFileTimeInternal(const SYSTEMTIME& st, FILETIME& ft) {
  struct tm t = {};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  long long v = (static_cast<long long>(timegm(&t)) * 1000 + st.wMilliseconds) * 10000 + 116444736000000000LL;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(v) >> 32);
}

bool FileTimeToSystemTimeInternal(const FILETIME& ft, SYSTEMTIME& st) {
  long long v = static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  v -= 116444736000000000LL;
  long long ms = v / 10000;
  time_t secs = static_cast<time_t>(ms / 1000);
  // ms/1000 truncates toward zero, so a time before 1970 with a fractional second needs one second
  // less; ms -1 gives second -1 and, below, 999 milliseconds.
  if (ms % 1000 < 0) --secs;
  struct tm t;
  if (!gmtime_r(&secs, &t)) return false;
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  st.wSecond = static_cast<WORD>(t.tm_sec);
  st.wMilliseconds = static_cast<WORD>(((ms % 1000) + 1000) % 1000);
  return true;
}

void ConvertTime(const CFormatArg& a, const std::string& spec, std::string& out) {
  out.clear();
  if (!a.pTime) return;
  SYSTEMTIME st = *a.pTime;
  size_t i = 0;
  char form = 'd';
  // The spec is a form letter (default d), then l or f for the conversion to local time, then an
  // optional picture; any failed step leaves the output empty.
  if (i < spec.size() && strchr("DdTt", spec[i])) form = spec[i++];
  if (i < spec.size() && spec[i] == 'l') {
    ++i;
    SYSTEMTIME local;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return;
    st = local;
  } else if (i < spec.size() && spec[i] == 'f') {
    ++i;
    // The f path accepts only plausible dates from 1601 on, the start of the file-time range.
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wDay > 31 || st.wYear < 1601) return;
    FILETIME ft, local;
    SystemTimeToFileTimeInternal(st, ft);
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTimeInternal(local, st)) return;
  }
  std::string picture = spec.substr(i);
  const char* pic = picture.empty() ? nullptr : picture.c_str();
  bool date = form == 'D' || form == 'd';
  DWORD flags = 0;
  // Flags are passed only without a picture; T then uses the locale's default time format, which
  // includes seconds.
  if (!pic) flags = form == 'D' ? DATE_LONGDATE : form == 'd' ? DATE_SHORTDATE : form == 't' ? TIME_NOSECONDS : 0;
  // The first call returns the size needed including the terminator, and the second fills the
  // buffer; the terminator is dropped before the 255-byte cut.
  int n = date ? GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, pic, nullptr, 0)
               : GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &st, pic, nullptr, 0);
  if (n <= 0) return;
  std::string buf(static_cast<size_t>(n), '\0');
  n = date ? GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, pic, buf.data(), n)
           : GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &st, pic, buf.data(), n);
  if (n <= 0) return;
  buf.resize(static_cast<size_t>(n - 1));
  CutUtf8(buf, kMaxConverted);
  out = buf;
}

UINT CodePageOf(const std::string& spec, const CFormatArg* args, int nArgs, bool& ok) {
  size_t i = 0;
  long long cp = 0;
  bool present = false;
  ok = ParseCount(spec, i, args, nArgs, cp, present);
  // Without a number or "*k" the code page is CP_ACP; ok is false only for a bad "*k" reference.
  return present ? static_cast<UINT>(cp) : CP_ACP;
}

// Measures, then fills, with an explicit length so no terminator is converted; null, empty or
// unconvertible input gives an empty string.
std::string WideToCodePage(const wchar_t* p, UINT cp) {
  if (!p || !*p) return std::string();
  int len = static_cast<int>(wcslen(p));
  int n = WideCharToMultiByte(cp, 0, p, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(cp, 0, p, len, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::wstring CodePageToWide(const char* p, UINT cp) {
  if (!p || !*p) return std::wstring();
  int len = static_cast<int>(strlen(p));
  int n = MultiByteToWideChar(cp, 0, p, len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(cp, 0, p, len, out.data(), n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// ---- output -----------------------------------------------------------------

template <class C>
class COutput {
 public:
  // A zero size or null buffer counts as no buffer, so the first write must go through the
  // allocator or be cut.
  COutput(C* pBuffer, size_t nSize, CFormatStringAllocatorT<C>* pAllocator)
      : m_pBuf(nSize ? pBuffer : nullptr), m_nSize(pBuffer ? nSize : 0), m_pAlloc(pAllocator) {}

  // One copied character of n code units.
  bool PutChar(const C* p, size_t n) {
    // Grows four units at a time until the character plus a terminator fit. Without an allocator
    // the output is marked cut and the call still succeeds, so formatting finishes with what fit.
    while (m_nLen + n + 1 > m_nSize) {
      if (!m_pAlloc) return Cut();
      size_t want = m_nSize + 4;
      if (!m_pAlloc->MakeRoom(&m_pBuf, want) || !m_pBuf) return false;
      m_nSize = want;
    }
    // Once cut, later characters are dropped even where they would fit, so the kept output never
    // has gaps.
    if (m_bCut) return true;
    memcpy(m_pBuf + m_nLen, p, n * sizeof(C));
    m_nLen += n;
    return true;
  }

  // A converted piece with its alignment.
  bool PutPiece(const std::basic_string<C>& piece, long long align) {
    // The piece takes max(length, |align|) units: "ab" with align 5 gives "   ab", and with -5
    // gives "ab   ".
    size_t width = static_cast<size_t>(align < 0 ? -align : align);
    size_t total = piece.size() > width ? piece.size() : width;
    // One allocation sized for the whole padded piece plus terminator; without an allocator Append
    // cuts at the buffer end instead.
    if (m_nLen + total + 1 > m_nSize && m_pAlloc && !m_bCut) {
      size_t want = m_nLen + total + 4;
      if (!m_pAlloc->MakeRoom(&m_pBuf, want) || !m_pBuf) return false;
      m_nSize = want;
    }
    size_t pad = total - piece.size();
    if (align > 0) Append(C(' '), pad);
    Append(piece);
    if (align < 0) Append(C(' '), pad);
    return true;
  }

  int Finish() {
    // Every write keeps one unit spare, so index m_nLen lies inside the buffer; the returned
    // length excludes the terminator.
    if (m_pBuf && m_nSize) m_pBuf[m_nLen] = 0;
    return static_cast<int>(m_nLen);
  }

 private:
  bool Cut() {
    m_bCut = true;
    return true;
  }
  void Append(C c, size_t n) {
    for (size_t i = 0; i < n && !m_bCut; ++i) {
      if (m_nLen + 2 > m_nSize) {
        m_bCut = true;
        break;
      }
      m_pBuf[m_nLen++] = c;
    }
  }
  void Append(const std::basic_string<C>& s) {
    if (m_bCut) return;
    size_t n = s.size();
    if (m_nLen + n + 1 > m_nSize) {
      // Copies only what fits before the terminator slot; for UTF-8 the end steps back over
      // continuation bytes so no sequence is split.
      n = m_nSize > m_nLen + 1 ? m_nSize - m_nLen - 1 : 0;
      if constexpr (sizeof(C) == 1) {
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
      }
      m_bCut = true;
    }
    memcpy(m_pBuf + m_nLen, s.data(), n * sizeof(C));
    m_nLen += n;
  }

  C* m_pBuf;
  size_t m_nSize;
  size_t m_nLen = 0;
  bool m_bCut = false;
  CFormatStringAllocatorT<C>* m_pAlloc;
};

std::string SpecToUtf8(const char* b, const char* e) { return std::string(b, e); }
std::string SpecToUtf8(const wchar_t* b, const wchar_t* e) { return WideToUtf8(std::wstring(b, e)); }

// Formats one placeholder body [b, e). False fails the whole call.
template <class C>
bool Placeholder(COutput<C>& out, const C* b, const C* e, const CFormatArg* args, int nArgs) {
  // The body is parsed as UTF-8 for both widths. The index must be unsigned digits naming an
  // existing argument, or the call fails.
  std::string body = SpecToUtf8(b, e);
  size_t i = 0;
  bool negative = i < body.size() && body[i] == '-';
  if (negative) ++i;
  long long index;
  if (!ParseDigits(body, i, index) || negative || index >= nArgs) return false;
  long long align = 0;
  if (i < body.size() && body[i] == ',') {
    ++i;
    if (i < body.size() && body[i] == '*') {
      ++i;
      long long k;
      if (!ParseDigits(body, i, k) || k >= nArgs) return false;
      align = ArgAsInt(args[k]);
    } else {
      bool neg = i < body.size() && body[i] == '-';
      if (neg) ++i;
      long long v = 0;
      // An alignment without digits, as in "{0,}", is 0; both forms are then clamped to ±65536.
      ParseDigits(body, i, v);
      align = neg ? -v : v;
    }
    if (align > kMaxAlignment) align = kMaxAlignment;
    if (align < -kMaxAlignment) align = -kMaxAlignment;
  }
  std::string spec;
  // The spec is everything after the first colon past the alignment, up to an optional @; other
  // text before the colon is ignored.
  size_t colon = body.find(':', i);
  if (colon != std::string::npos) {
    spec = body.substr(colon + 1);
    size_t at = spec.find('@');
    if (at != std::string::npos) spec.resize(at);
  }
  const CFormatArg& a = args[index];
  std::basic_string<C> piece;
  std::string text;
  switch (a.nKind) {
    case FORMAT_ARG_INT32:
    case FORMAT_ARG_UINT32:
    case FORMAT_ARG_INT64:
    case FORMAT_ARG_UINT64:
      if (!ConvertInteger(a, spec, align, args, nArgs, text)) return false;
      // The c result is one raw byte, widened as a single code unit rather than decoded as UTF-8.
      if (!spec.empty() && spec[0] == 'c') {
        piece.assign(1, static_cast<C>(static_cast<unsigned char>(text[0])));
      } else {
        CutUtf8(text, kMaxConverted);
        piece = FromUtf8<C>(text);
      }
      break;
    case FORMAT_ARG_DOUBLE:
      if (!ConvertDouble(a, spec, args, nArgs, text)) return false;
      CutUtf8(text, kMaxConverted);
      piece = FromUtf8<C>(text);
      break;
    case FORMAT_ARG_STRINGA:
      // A same-width string is copied as is, and null gives nothing; the other width is converted
      // with the spec's code page.
      if constexpr (sizeof(C) == 1) {
        if (a.pszA) piece = a.pszA;
      } else {
        bool ok;
        UINT cp = CodePageOf(spec, args, nArgs, ok);
        if (!ok) return false;
        piece = CodePageToWide(a.pszA, cp);
      }
      break;
    case FORMAT_ARG_STRINGW:
      if constexpr (sizeof(C) == 1) {
        bool ok;
        UINT cp = CodePageOf(spec, args, nArgs, ok);
        if (!ok) return false;
        piece = WideToCodePage(a.pszW, cp);
      } else {
        if (a.pszW) piece = a.pszW;
      }
      break;
    case FORMAT_ARG_SYSTEMTIME:
      // ConvertTime has already cut the text to 255 bytes.
      ConvertTime(a, spec, text);
      piece = FromUtf8<C>(text);
      break;
    default:
      return false;
  }
  return out.PutPiece(piece, align);
}

// Shortened when a terminator falls inside the sequence, so the walk never steps past the end of
// the format.
size_t CharLen(const char* p) {
  size_t n = Utf8SeqLen(static_cast<unsigned char>(*p));
  size_t k = 1;
  while (k < n && p[k] != 0) ++k;
  return k;
}
size_t CharLen(const wchar_t*) { return 1; }

template <class C>
int FormatImpl(C* pBuffer, size_t nSize, CFormatStringAllocatorT<C>* pAlloc, const C* fmt, const CFormatArg* args,
               int nArgs) {
  if (nArgs < 0 || (nArgs > 0 && !args)) return -1;
  COutput<C> out(pBuffer, nSize, pAlloc);
  // A null format formats as empty text and returns 0.
  static const C kEmpty[1] = {C(0)};
  const C* p = fmt ? fmt : kEmpty;
  static const C kOpen[1] = {C('{')};
  static const C kClose[1] = {C('}')};
  while (*p) {
    if (*p == C('{')) {
      if (p[1] == C('{')) {
        if (!out.PutChar(kOpen, 1)) return -1;
        p += 2;
        continue;
      }
      const C* close = p + 1;
      while (*close && *close != C('}')) ++close;
      if (!*close) break;  // a "{" without a later "}" ends the output
      // The body runs to the first }, so a spec cannot contain one; "{0,5:x}" shows argument 0 in
      // hex in a 5-wide field.
      if (!Placeholder(out, p + 1, close, args, nArgs)) return -1;
      p = close + 1;
      continue;
    }
    if (*p == C('}')) {
      if (p[1] == C('}')) {
        if (!out.PutChar(kClose, 1)) return -1;
        p += 2;
      } else {
        ++p;  // a lone "}" is dropped
      }
      continue;
    }
    // Literal text is copied a whole UTF-8 character at a time, so a cut never splits one.
    size_t n = CharLen(p);
    if (!out.PutChar(p, n)) return -1;
    p += n;
  }
  return out.Finish();
}

// Formats into a string that ends up holding exactly the output (empty on failure).
template <class C>
int FormatToString(std::basic_string<C>& strOut, const C* pszFormat, const CFormatArg* pArgs, int nArgs) {
  // The string serves as the buffer: the allocator resizes it as output grows, and the final
  // resize drops the spare characters or empties it on failure.
  strOut.clear();
  CStdStringAllocatorT<C> alloc(strOut);
  int n = FormatImpl<C>(nullptr, 0, &alloc, pszFormat, pArgs, nArgs);
  strOut.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return n;
}

template <class C>
std::basic_string<C> FormatList(const C* pszFormat, std::initializer_list<CFormatArg> args) {
  std::basic_string<C> out;
  (void)FormatToString(out, pszFormat, args.begin(), static_cast<int>(args.size()));
  return out;
}

}  // namespace

int CFormatStringOutA::Format(char* pBuffer, size_t nBufferSize, CFormatStringAllocator* pAllocator,
                              const char* pszFormat, const CFormatArg* pArgs, int nArgs) {
  return FormatImpl<char>(pBuffer, nBufferSize, pAllocator, pszFormat, pArgs, nArgs);
}

int CFormatStringOutA::Format(std::string& strOut, const char* pszFormat, const CFormatArg* pArgs, int nArgs) {
  return FormatToString(strOut, pszFormat, pArgs, nArgs);
}

int CFormatStringOutW::Format(wchar_t* pBuffer, size_t nBufferSize, CFormatStringAllocatorW* pAllocator,
                              const wchar_t* pszFormat, const CFormatArg* pArgs, int nArgs) {
  return FormatImpl<wchar_t>(pBuffer, nBufferSize, pAllocator, pszFormat, pArgs, nArgs);
}

int CFormatStringOutW::Format(std::wstring& strOut, const wchar_t* pszFormat, const CFormatArg* pArgs, int nArgs) {
  return FormatToString(strOut, pszFormat, pArgs, nArgs);
}

std::string Format(const char* pszFormat, std::initializer_list<CFormatArg> args) {
  return FormatList(pszFormat, args);
}

std::wstring Format(const wchar_t* pszFormat, std::initializer_list<CFormatArg> args) {
  return FormatList(pszFormat, args);
}

}  // namespace ZVStringUtils
