// The layer's printf-style formatter with Windows meaning of the conversions.
// One template serves wide and narrow formats; only single floating-point
// numbers go through snprintf, with a format built here.
#include "win/format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "win/internal/utf.h"
#include "win/kernel.h"

namespace {

// Formats printf-style strings for wide and narrow output, then copies the result into callers'
// buffers the way wsprintf and the _s functions do. VFormat scans the format once. For each
// conversion it parses flags, width, precision and size into a Spec, reads the argument from its
// own copy of the va_list, and passes it to EmitInteger, EmitFloat or the character and string
// code, which mostly finish through EmitPadded. FromNarrow and FromWide cross between UTF-8 and
// wchar_t when the argument's width differs from the output's. CopyOut and SecureOut decide
// truncation and return values for the public entry points.
template <class C>
struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  // -1 means the format had no '.'; a bare '.' gives 0, which for integers drops the digit of a
  // zero value.
  int precision = -1;
};

template <class C>
void Pad(std::basic_string<C>& out, int n, C ch) {
  if (n > 0) out.append(static_cast<size_t>(n), ch);
}

// Appends `body` (already converted to C) honouring width and '-'.
template <class C>
void EmitPadded(std::basic_string<C>& out, const Spec<C>& sp, const std::basic_string<C>& body) {
  // A negative count appends nothing, so a body wider than the field is never cut. Example: width
  // 5 and body "42" give 3 spaces, so "   42", or "42   " with '-'.
  int padCount = sp.width - static_cast<int>(body.size());
  if (!sp.left) Pad(out, padCount, static_cast<C>(' '));
  out += body;
  if (sp.left) Pad(out, padCount, static_cast<C>(' '));
}

template <class C>
std::basic_string<C> Widen(const std::string& ascii) {
  // Each byte becomes one C unit unchanged, which suits the ASCII signs, digits and prefixes built
  // in this file.
  return std::basic_string<C>(ascii.begin(), ascii.end());
}

// Narrow string argument printed into C output, precision counts source bytes
// (kept on character boundaries).
template <class C>
std::basic_string<C> FromNarrow(const char* s, int precision);

template <>
std::basic_string<char> FromNarrow<char>(const char* s, int precision) {
  size_t n = std::strlen(s);
  if (precision >= 0 && static_cast<size_t>(precision) < n) {
    n = static_cast<size_t>(precision);
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(s, n);
}

template <>
std::basic_string<wchar_t> FromNarrow<wchar_t>(const char* s, int precision) {
  // The whole string is converted first, so for wide output precision counts wide units rather
  // than source bytes.
  std::wstring w = P2WWideFromUtf8(s, std::strlen(s));
  if (precision >= 0 && static_cast<size_t>(precision) < w.size()) w.resize(static_cast<size_t>(precision));
  return w;
}

template <class C>
std::basic_string<C> FromWide(const wchar_t* s, int precision);

template <>
std::basic_string<wchar_t> FromWide<wchar_t>(const wchar_t* s, int precision) {
  size_t n = std::wcslen(s);
  if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
  return std::wstring(s, n);
}

template <>
std::basic_string<char> FromWide<char>(const wchar_t* s, int precision) {
  size_t n = std::wcslen(s);
  if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
  // Only the first n wide units are converted, so precision counts wide units, not the UTF-8 bytes
  // produced.
  return P2WUtf8FromWide(s, n);
}

// Integer conversion: d i u o x X with Windows/C flag rules.
template <class C>
void EmitInteger(std::basic_string<C>& out, const Spec<C>& sp, char conv, bool negative, unsigned long long magnitude) {
  const char* digitsLower = "0123456789abcdef";
  const char* digitsUpper = "0123456789ABCDEF";
  unsigned base = 10;
  const char* digits = digitsLower;
  if (conv == 'o') base = 8;
  if (conv == 'x') base = 16;
  if (conv == 'X') {
    base = 16;
    digits = digitsUpper;
  }
  // Large enough for every digit of a 64-bit value in octal, the smallest base here, which needs
  // 22.
  char buf[72];
  int n = 0;
  unsigned long long v = magnitude;
  // Digits come out least significant first and are reversed below; a zero magnitude produces none
  // here.
  while (v) {
    buf[n++] = digits[v % base];
    v /= base;
  }
  std::string num;
  for (int i = n - 1; i >= 0; --i) num += buf[i];
  if (sp.precision >= 0) {
    // As in C, a zero value with precision 0 prints no digits. Otherwise precision pads with
    // leading zeros, so %.5d of 42 gives "00042".
    if (sp.precision == 0 && magnitude == 0) num.clear();
    if (static_cast<int>(num.size()) < sp.precision) num.insert(0, static_cast<size_t>(sp.precision) - num.size(), '0');
  } else if (num.empty()) {
    num = "0";
  }
  std::string prefix;
  bool isSigned = conv == 'd' || conv == 'i';
  // Signs apply only to d and i; '+' and ' ' have no effect on unsigned conversions.
  if (isSigned) {
    if (negative)
      prefix = "-";
    else if (sp.plus)
      prefix = "+";
    else if (sp.space)
      prefix = " ";
  }
  if (sp.alt && magnitude != 0) {
    if (conv == 'x') prefix += "0x";
    if (conv == 'X') prefix += "0X";
  }
  // '#' with o forces a leading 0: 8 gives "010", and a zero cleared by precision 0 gives "0".
  if (sp.alt && conv == 'o' && (num.empty() || num[0] != '0')) num.insert(0, "0");
  int total = static_cast<int>(prefix.size() + num.size());
  // The '0' flag is ignored with '-' or any precision. Zeros go between prefix and digits, so
  // %#08x of 255 gives "0x" plus "0000ff", exactly 8 wide.
  if (sp.zero && !sp.left && sp.precision < 0 && total < sp.width) {
    num.insert(0, static_cast<size_t>(sp.width - total), '0');
  }
  EmitPadded(out, sp, Widen<C>(prefix + num));
}

template <class C>
void EmitFloat(std::basic_string<C>& out, const Spec<C>& sp, char conv, double value) {
  // A format of our own making for exactly one number.
  char fmt[32];
  int k = 0;
  fmt[k++] = '%';
  if (sp.left) fmt[k++] = '-';
  if (sp.plus) fmt[k++] = '+';
  if (sp.space) fmt[k++] = ' ';
  if (sp.zero) fmt[k++] = '0';
  if (sp.alt) fmt[k++] = '#';
  // Width and precision go in as '*' arguments, so the clamped values below are used. fmt never
  // exceeds 11 chars with its terminator.
  fmt[k++] = '*';
  fmt[k++] = '.';
  fmt[k++] = '*';
  fmt[k++] = conv;
  fmt[k] = 0;
  // No precision means 6 decimals, the C default. Both clamps bound the length snprintf can
  // produce for one number.
  int precision = sp.precision < 0 ? 6 : sp.precision;
  if (precision > 400) precision = 400;
  int width = sp.width > 4096 ? 4096 : sp.width;
  char stackBuf[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // snprintf returns the full length needed even when the stack buffer is too small. That length
  // decides whether a second call into a string sized for it is made. A negative result leaves
  // this conversion empty.
  int need = std::snprintf(stackBuf, sizeof stackBuf, fmt, width, precision, value);
  if (need < 0) return;
  std::string s;
  if (static_cast<size_t>(need) < sizeof stackBuf) {
    s.assign(stackBuf, static_cast<size_t>(need));
  } else {
    // One extra byte for the terminator snprintf writes, removed by the resize after it.
    s.resize(static_cast<size_t>(need) + 1);
    std::snprintf(s.data(), s.size(), fmt, width, precision, value);
    s.resize(static_cast<size_t>(need));
  }
#pragma GCC diagnostic pop
  out += Widen<C>(s);
}

// The length modifier read from the format. For integers it picks the argument type, and sizes
// with no case of their own read an int or unsigned. For c and s it feeds IsWideArg.
enum class Size { Default, Char, Short, Long, LongLong, Int64, Int32, Ptr, Wide, Narrow };

// Whether a %c / %s argument is wide: h and hh say narrow, l and w say wide;
// otherwise the lower-case conversion takes the format's own width and the
// upper-case one the other.
bool IsWideArg(Size size, bool lowerCase, bool wideFormat) {
  if (size == Size::Short || size == Size::Char) return false;
  if (size == Size::Long || size == Size::Wide) return true;
  return lowerCase == wideFormat;
}

template <class C>
std::basic_string<C> VFormat(const C* format, va_list argsIn) {
  std::basic_string<C> out;
  if (!format) return out;
  va_list args;
  // Every va_arg below reads this copy, which is ended before returning.
  va_copy(args, argsIn);
  constexpr bool kWide = sizeof(C) == sizeof(wchar_t);
  const C* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // Kept so an unknown conversion can be copied out as written, from the '%' on.
    const C* start = p;
    ++p;
    if (*p == '%') {
      out += static_cast<C>('%');
      ++p;
      continue;
    }
    Spec<C> sp;
    for (;; ++p) {
      if (*p == '-')
        sp.left = true;
      else if (*p == '+')
        sp.plus = true;
      else if (*p == ' ')
        sp.space = true;
      else if (*p == '0')
        sp.zero = true;
      else if (*p == '#')
        sp.alt = true;
      else
        break;
    }
    if (*p == '*') {
      // A negative '*' width means left alignment with the absolute value. INT32_MIN has no
      // positive int counterpart, so INT32_MAX is used before the 100000 cap.
      int w = va_arg(args, int);
      if (w < 0) {
        sp.left = true;
        w = w == INT32_MIN ? INT32_MAX : -w;
      }
      sp.width = w > 100000 ? 100000 : w;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        // Accumulation stops once the value reaches 100000, so a long run of digits cannot
        // overflow int.
        if (sp.width < 100000) sp.width = sp.width * 10 + (*p - '0');
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      sp.precision = 0;
      if (*p == '*') {
        int pr = va_arg(args, int);
        // A negative '*' precision counts as no precision at all.
        sp.precision = pr < 0 ? -1 : (pr > 100000 ? 100000 : pr);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (sp.precision < 100000) sp.precision = sp.precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    Size size = Size::Default;
    if (*p == 'h') {
      ++p;
      size = Size::Short;
      if (*p == 'h') {
        ++p;
        size = Size::Char;
      }
    } else if (*p == 'l') {
      ++p;
      size = Size::Long;
      if (*p == 'l') {
        ++p;
        size = Size::LongLong;
      }
    } else if (*p == 'w') {
      ++p;
      size = Size::Wide;
    } else if (*p == 'L') {
      ++p;
      size = Size::LongLong;
    } else if (*p == 'I') {
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        size = Size::Int64;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        size = Size::Int32;
      } else {
        ++p;
        size = Size::Ptr;
      }
    } else if (*p == 'z' || *p == 't' || *p == 'j') {
      size = *p == 'j' ? Size::Int64 : Size::Ptr;
      ++p;
    }
    C conv = *p;
    if (!conv) break;  // a conversion cut off by the end of the format: dropped
    ++p;
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        switch (size) {
          case Size::LongLong:
          case Size::Int64:
            v = va_arg(args, long long);
            break;
          case Size::Ptr:
            v = static_cast<long long>(va_arg(args, intptr_t));
            break;
          case Size::Short:
            // Short and char arguments arrive promoted to int and are narrowed back, so 65535 with
            // %hd prints -1.
            v = static_cast<short>(va_arg(args, int));
            break;
          case Size::Char:
            v = static_cast<signed char>(va_arg(args, int));
            break;
          default:
            v = va_arg(args, int);
            break;  // %ld is 32-bit, as LONG is
        }
        // The negation is done in unsigned arithmetic, so the most negative long long gives
        // magnitude 2^63 without signed overflow.
        unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        EmitInteger(out, sp, static_cast<char>(conv), v < 0, mag);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        switch (size) {
          case Size::LongLong:
          case Size::Int64:
            v = va_arg(args, unsigned long long);
            break;
          case Size::Ptr:
            v = static_cast<unsigned long long>(va_arg(args, uintptr_t));
            break;
          case Size::Short:
            v = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Size::Char:
            v = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          default:
            // Also taken for l, so %lu and %lx read 32-bit unsigned values.
            v = va_arg(args, unsigned);
            break;
        }
        EmitInteger(out, sp, static_cast<char>(conv), false, v);
        break;
      }
      case 'p': {
        void* ptr = va_arg(args, void*);
        Spec<C> ps;
        ps.width = sp.width;
        ps.left = sp.left;
        // Pointers print as upper-case hex with twice the pointer's byte size in digits, 16 on a
        // 64-bit build. Only width and '-' carry over from the format.
        ps.precision = static_cast<int>(sizeof(void*) * 2);
        EmitInteger(out, ps, 'X', false, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ptr)));
        break;
      }
      case 'c':
      case 'C': {
        // Wide character unless the format's own width says narrow.
        bool wideArg = IsWideArg(size, conv == 'c', kWide);
        int v = va_arg(args, int);
        std::basic_string<C> body;
        if (wideArg) {
          wchar_t w[2] = {static_cast<wchar_t>(v), 0};
          body = FromWide<C>(w, -1);
        } else {
          char n[2] = {static_cast<char>(v), 0};
          if constexpr (kWide)
            body.assign(1, static_cast<C>(static_cast<unsigned char>(n[0])));
          else
            body.assign(1, static_cast<C>(n[0]));
        }
        // A zero character still emits one NUL unit, so it fills one column of the field width.
        if (v == 0) body.assign(1, static_cast<C>(0));
        EmitPadded(out, sp, body);
        break;
      }
      case 's':
      case 'S': {
        bool wideArg = IsWideArg(size, conv == 's', kWide);
        const void* ptr = va_arg(args, const void*);
        std::basic_string<C> body;
        if (!ptr) {
          // A null pointer prints "(null)", cut by precision like any other string.
          body = FromNarrow<C>("(null)", sp.precision);
        } else if (wideArg) {
          body = FromWide<C>(static_cast<const wchar_t*>(ptr), sp.precision);
        } else {
          body = FromNarrow<C>(static_cast<const char*>(ptr), sp.precision);
        }
        EmitPadded(out, sp, body);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        // Float arguments are promoted to double in variadic calls.
        double v = va_arg(args, double);
        EmitFloat(out, sp, static_cast<char>(conv), v);
        break;
      }
      case 'n':
        // Writing through %n is refused (as the Windows runtime does by
        // default); the argument is consumed so later ones stay aligned.
        (void)va_arg(args, void*);
        break;
      default:
        // Unknown conversion: copied as written.
        out.append(start, p);
        break;
    }
  }
  va_end(args);
  return out;
}

// Copies `text` into `buffer` (capacity `cap` including the terminator).
// Returns the length, or -1 when truncated.
template <class C>
int CopyOut(C* buffer, size_t cap, const std::basic_string<C>& text) {
  if (!buffer || cap == 0) return -1;
  // Example with cap 4: "abc" is copied whole and returns 3; "abcd" leaves "abc" and returns -1.
  if (text.size() < cap) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
  }
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cap - 1), buffer);
  buffer[cap - 1] = 0;
  return -1;
}

template <class C>
int SecureOut(C* buffer, size_t size, size_t count, const std::basic_string<C>& text) {
  if (!buffer || size == 0) return -1;
  if (count == _TRUNCATE) return CopyOut(buffer, size, text);
  if (text.size() <= count && text.size() < size) return CopyOut(buffer, size, text);
  // The count is shorter than the text but fits the buffer, so exactly count units are copied and
  // terminated. For example, size 10, count 3 and "hello" give "hel".
  if (text.size() > count && count < size) {
    CopyOut(buffer, count + 1, text);
    return -1;
  }
  buffer[0] = 0;  // would not fit at all: the secure functions leave an empty string
  return -1;
}

// The wsprintf functions get no buffer size, so output is cut at 1023 units plus a terminator. The
// caller's buffer must hold that many whenever the output can reach it.
const size_t kWsprintfLimit = 1024;

}  // namespace

// Returns the whole formatted string, with no length limit or truncation.
std::wstring P2WVFormatW(const wchar_t* format, va_list args) { return VFormat<wchar_t>(format, args); }

std::string P2WVFormatA(const char* format, va_list args) { return VFormat<char>(format, args); }

std::wstring P2WFormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = VFormat<wchar_t>(format, args);
  va_end(args);
  return s;
}

std::string P2WFormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat<char>(format, args);
  va_end(args);
  return s;
}

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  return CopyOut(buffer, kWsprintfLimit, VFormat<wchar_t>(format, args));
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int r = wvsprintfW(buffer, format, args);
  va_end(args);
  return r;
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  return CopyOut(buffer, kWsprintfLimit, VFormat<char>(format, args));
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int r = wvsprintfA(buffer, format, args);
  va_end(args);
  return r;
}

int _vsnwprintf_s(LPWSTR buffer, size_t sizeInWords, size_t count, LPCWSTR format, va_list args) {
  return SecureOut(buffer, sizeInWords, count, VFormat<wchar_t>(format, args));
}

int _snwprintf_s(LPWSTR buffer, size_t sizeInWords, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vsnwprintf_s(buffer, sizeInWords, count, format, args);
  va_end(args);
  return r;
}

int _vsnprintf_s(LPSTR buffer, size_t sizeInBytes, size_t count, LPCSTR format, va_list args) {
  return SecureOut(buffer, sizeInBytes, count, VFormat<char>(format, args));
}

int _snprintf_s(LPSTR buffer, size_t sizeInBytes, size_t count, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vsnprintf_s(buffer, sizeInBytes, count, format, args);
  va_end(args);
  return r;
}
