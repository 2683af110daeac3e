// The user's locale and the formatting functions built on it. Locale data
// comes from a small built-in table keyed by the language of LC_ALL / LANG,
// so results do not depend on which glibc locales a machine has installed.
#include "win/locale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "win/kernel.h"

namespace {

// One row per supported locale. GetLocaleInfoA hands out its strings, and the number, currency,
// date and time formatters take their defaults from it.
struct LocaleData {
  LCID lcid;
  const char* tag;  // language_TERRITORY prefix matched against the locale name
  const char* decimal;
  const char* thousand;
  // Group sizes as decimal digits, read by Group: 3 means groups of three, 32 three then repeating
  // twos. groupingText is what LOCALE_SGROUPING returns.
  UINT grouping;  // NUMBERFMT form
  const char* groupingText;
  // Default NegativeOrder for GetNumberFormatA, 0 to 4.
  UINT negNumber;
  const char* currency;
  UINT currDigits;
  // Default PositiveOrder (0 to 3) and NegativeOrder (0 to 15) for GetCurrencyFormatA.
  UINT posCurr;
  UINT negCurr;
  // Pictures in the letter syntax that ExpandPicture understands.
  const char* shortDate;
  const char* longDate;
  const char* timeFormat;
  const char* am;
  const char* pm;
  // Month arrays hold 12 entries, January first, indexed by wMonth - 1.
  const char* const* months;
  const char* const* abMonths;
  const char* const* days;  // Sunday first
  const char* const* abDays;
};

const char* const kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kEnAbMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kEnDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kEnAbDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kZhMonths[] = {"一月", "二月", "三月", "四月", "五月",   "六月",
                                 "七月", "八月", "九月", "十月", "十一月", "十二月"};
const char* const kZhAbMonths[] = {"1月", "2月", "3月", "4月",  "5月",  "6月",
                                   "7月", "8月", "9月", "10月", "11月", "12月"};
const char* const kZhDays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
const char* const kZhAbDays[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
const char* const kDeMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                 "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const kDeAbMonths[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char* const kDeDays[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
const char* const kDeAbDays[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// The first entry is the fallback for unknown locale names and for LOCALE_INVARIANT.
const LocaleData kLocales[] = {
    {0x0409,
     "en_US",
     ".",
     ",",
     3,
     "3;0",
     1,
     "$",
     2,
     0,
     0,
     "M/d/yyyy",
     "dddd, MMMM d, yyyy",
     "h:mm:ss tt",
     "AM",
     "PM",
     kEnMonths,
     kEnAbMonths,
     kEnDays,
     kEnAbDays},
    {0x0804,
     "zh_CN",
     ".",
     ",",
     3,
     "3;0",
     1,
     "¥",
     2,
     0,
     2,
     "yyyy/M/d",
     "yyyy'年'M'月'd'日'",
     "H:mm:ss",
     "上午",
     "下午",
     kZhMonths,
     kZhAbMonths,
     kZhDays,
     kZhAbDays},
    {0x0809,       "en_GB",        ".",        ",",  3,    "3;0",     1,           "£",     2,        0, 1,
     "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss", "AM", "PM", kEnMonths, kEnAbMonths, kEnDays, kEnAbDays},
    {0x0407,
     "de_DE",
     ",",
     ".",
     3,
     "3;0",
     1,
     "€",
     2,
     3,
     8,
     "dd.MM.yyyy",
     "dddd, d. MMMM yyyy",
     "HH:mm:ss",
     "",
     "",
     kDeMonths,
     kDeAbMonths,
     kDeDays,
     kDeAbDays},
};

// LC_ALL wins over LANG, and an empty value counts as unset. Example: "de_AT.UTF-8" matches no
// full tag, then its language "de" picks de_DE; "C" or an unknown language falls back to the first
// entry.
const LocaleData& UserLocale() {
  const char* name = getenv("LC_ALL");
  if (!name || !*name) name = getenv("LANG");
  if (name && *name) {
    for (const LocaleData& d : kLocales)
      if (strncmp(name, d.tag, 5) == 0) return d;
    // Language alone ("zh", "de") picks the first table entry of it.
    for (const LocaleData& d : kLocales)
      if (strncmp(name, d.tag, 2) == 0 && (name[2] == 0 || name[2] == '_' || name[2] == '.')) return d;
  }
  return kLocales[0];
}

const LocaleData* FindLocale(LCID lcid) {
  // 0 and both defaults follow the environment on every call.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == 0) return &UserLocale();
  if (lcid == LOCALE_INVARIANT) return &kLocales[0];
  for (const LocaleData& d : kLocales)
    if (d.lcid == (lcid & 0xFFFF)) return &d;
  return nullptr;
}

// Copies a result into the caller's buffer with the Get*Format conventions.
int CopyOut(const std::string& s, LPSTR out, int cch) {
  // Counts include the terminator. cch 0 is a size query that returns the count without touching
  // out; a short buffer gets nothing written.
  int needed = static_cast<int>(s.size()) + 1;
  if (cch == 0) return needed;
  if (!out || cch < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cch < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, s.c_str(), needed);
  return needed;
}

// Sets the error and returns 0, the failure value of every formatter here.
int Fail(DWORD err) {
  SetLastError(err);
  return 0;
}

std::wstring Widen(const std::string& s) {
  // The first call measures and the second converts; a failed measurement yields an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Truncates silently to cch - 1 characters and always terminates; returns null only for a missing
// or zero-size buffer.
LPWSTR CopyW(const std::string& s, LPWSTR buf, UINT cch) {
  if (!buf || cch == 0) return nullptr;
  std::wstring w = Widen(s);
  size_t n = w.size() < cch - 1 ? w.size() : cch - 1;
  wmemcpy(buf, w.data(), n);
  buf[n] = 0;
  return buf;
}

LPSTR CopyA(const std::string& s, LPSTR buf, UINT cch) {
  if (!buf || cch == 0) return nullptr;
  // Never split a UTF-8 sequence when cutting.
  size_t n = s.size() < cch - 1 ? s.size() : cch - 1;
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // Example: "ab" followed by a two-byte character with cch 4: n starts at 3, lands on a
  // continuation byte and backs up to 2, giving "ab".
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return buf;
}

// ---- numbers ----------------------------------------------------------------

struct Decimal {
  // Digits are kept as text, so a value of any length rounds exactly without floating point.
  bool negative = false;
  std::string intPart;  // no leading zeros except a lone "0"
  // Digits after the point, with trailing zeros kept as given.
  std::string fracPart;
};

// Accepts only an optional leading '-', digits and at most one '.'; no '+', spaces or exponent.
// "", "-" and "." fail, while ".5" and "5." are accepted.
bool ParseDecimal(LPCSTR p, Decimal& d) {
  if (!p) return false;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  while (*p >= '0' && *p <= '9') d.intPart += *p++;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') d.fracPart += *p++;
  }
  if (*p != 0 || (d.intPart.empty() && d.fracPart.empty())) return false;
  size_t nz = d.intPart.find_first_not_of('0');
  // Missing or all-zero integer digits become a lone "0", and "007" becomes "7".
  d.intPart = nz == std::string::npos ? "0" : d.intPart.substr(nz);
  return true;
}

// Rounds half up to `digits` decimals.
void RoundDecimal(Decimal& d, UINT digits) {
  // Too few digits are padded with zeros: "5" at 2 digits becomes "50".
  if (d.fracPart.size() <= digits) {
    d.fracPart.append(digits - d.fracPart.size(), '0');
    return;
  }
  // Example: 9.995 at 2 digits: the dropped '5' rounds up, the carry turns "999" into "1000",
  // giving 10.00.
  bool up = d.fracPart[digits] >= '5';
  d.fracPart.resize(digits);
  if (!up) return;
  // The carry runs through the joined digits so it can cross the point and add a new leading
  // digit.
  std::string all = d.intPart + d.fracPart;
  int i = static_cast<int>(all.size()) - 1;
  while (i >= 0 && all[i] == '9') all[i--] = '0';
  if (i >= 0)
    ++all[i];
  else
    all.insert(all.begin(), '1');
  d.intPart = all.substr(0, all.size() - digits);
  d.fracPart = all.substr(all.size() - digits);
}

std::string Group(const std::string& digits, UINT grouping, const char* sep) {
  // grouping 3 -> sizes {3 repeating}; 32 -> {3, 2 repeating}; 0 -> none.
  if (grouping == 0) return digits;
  // Each digit of grouping is one group size, counted from the right; the last size repeats and a
  // 0 takes all remaining digits. Example: "1234567" with 3 gives "1,234,567", with 32
  // "12,34,567", with 30 "1234,567".
  std::string g = std::to_string(grouping);
  std::string out;
  size_t pos = digits.size();
  size_t gi = 0;
  std::string rev;
  while (pos > 0) {
    size_t size = static_cast<size_t>(g[gi] - '0');
    if (size == 0) size = pos;
    size_t take = size < pos ? size : pos;
    std::string chunk = digits.substr(pos - take, take);
    // The first chunk taken is the rightmost one; each later chunk is prefixed with the separator.
    out = pos == digits.size() ? chunk : chunk + sep + out;
    pos -= take;
    if (gi + 1 < g.size()) ++gi;
  }
  return out;
}

std::string FormatNumber(Decimal d, UINT digits, UINT leadingZero, UINT grouping, const char* dec, const char* thou,
                         std::string* pNegSign) {
  // d is a copy, so rounding leaves the caller's value unchanged.
  RoundDecimal(d, digits);
  std::string s;
  // With LeadingZero 0 a zero integer part is dropped, e.g. 0.5 gives ".50"; with no decimals the
  // "0" stays.
  if (d.intPart == "0" && !leadingZero && digits > 0)
    s = "";
  else
    s = Group(d.intPart, grouping, thou);
  if (digits > 0) s += dec + d.fracPart;
  // A value that rounds to zero loses its sign, e.g. -0.001 at 2 digits gives "0.00" with no
  // minus.
  bool zero = d.intPart == "0" && d.fracPart.find_first_not_of('0') == std::string::npos;
  if (pNegSign) *pNegSign = (d.negative && !zero) ? "-" : "";
  return s;
}

// ---- dates and times --------------------------------------------------------

bool ValidDate(const SYSTEMTIME& st) {
  // February allows 29 here and is cut to 28 below for non-leap years.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wYear < 1601 || st.wYear > 30827) return false;
  int max = kDays[st.wMonth - 1];
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  if (st.wMonth == 2 && !leap) max = 28;
  return st.wDay <= max;
}

bool ValidTime(const SYSTEMTIME& st) {
  // A second of 60 is rejected.
  return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Returns 0 for Sunday to 6 for Saturday, matching the Sunday-first day arrays. Example:
// 2024-01-01: y becomes 2023, 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, a Monday.
int DayOfWeek(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

// Zero-padded to width, e.g. Num(5, 2) gives "05"; wider values are not cut.
std::string Num(int v, int width) {
  char b[16];
  snprintf(b, sizeof b, "%0*d", width, v);
  return b;
}

// Expands a picture; `date` selects the date or the time letters.
std::string ExpandPicture(const std::string& pic, const SYSTEMTIME& st, const LocaleData& L, bool date,
                          DWORD timeFlags) {
  std::string out;
  size_t i = 0;
  while (i < pic.size()) {
    char c = pic[i];
    // Quoted text is copied literally and a doubled quote inside it gives one quote, so
    // "'o''clock'" yields "o'clock"; an unclosed quote runs to the end.
    if (c == '\'') {
      ++i;
      while (i < pic.size()) {
        if (pic[i] == '\'') {
          if (i + 1 < pic.size() && pic[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += pic[i++];
      }
      continue;
    }
    // n is the length of the run of one letter, which picks the form: d, dd, ddd and dddd give 1,
    // 01, Mon and Monday.
    size_t n = 1;
    while (i + n < pic.size() && pic[i + n] == c) ++n;
    bool handled = true;
    // Day names come from DayOfWeek, so the caller's wDayOfWeek is ignored.
    if (date && c == 'd') {
      if (n == 1)
        out += std::to_string(st.wDay);
      else if (n == 2)
        out += Num(st.wDay, 2);
      else if (n == 3)
        out += L.abDays[DayOfWeek(st.wYear, st.wMonth, st.wDay)];
      else
        out += L.days[DayOfWeek(st.wYear, st.wMonth, st.wDay)];
    } else if (date && c == 'M') {
      if (n == 1)
        out += std::to_string(st.wMonth);
      else if (n == 2)
        out += Num(st.wMonth, 2);
      else if (n == 3)
        out += L.abMonths[st.wMonth - 1];
      else
        out += L.months[st.wMonth - 1];
    } else if (date && c == 'y') {
      // y and yy give the last two digits (2024 gives 24); a longer run gives the full year.
      if (n == 1)
        out += std::to_string(st.wYear % 100);
      else if (n == 2)
        out += Num(st.wYear % 100, 2);
      else
        out += std::to_string(st.wYear);
    } else if (date && c == 'g') {
      // Any run of g gives "A.D." once.
      out += "A.D.";
    } else if (!date && (c == 'h' || c == 'H')) {
      int h = st.wHour;
      // h is a 12-hour clock unless TIME_FORCE24HOURFORMAT is set, so hour 0 shows as 12 and 13 as
      // 1; H is always 24-hour.
      if (c == 'h' && !(timeFlags & TIME_FORCE24HOURFORMAT)) {
        h %= 12;
        if (h == 0) h = 12;
      }
      // Runs of three or more still give two digits.
      out += n == 1 ? std::to_string(h) : Num(h, 2);
    } else if (!date && c == 'm') {
      out += n == 1 ? std::to_string(st.wMinute) : Num(st.wMinute, 2);
    } else if (!date && c == 's') {
      out += n == 1 ? std::to_string(st.wSecond) : Num(st.wSecond, 2);
    } else if (!date && c == 't') {
      if (!(timeFlags & TIME_NOTIMEMARKER)) {
        std::string m = st.wHour < 12 ? L.am : L.pm;
        // A single t gives the first byte of the marker, e.g. "A" for "AM".
        out += n == 1 ? m.substr(0, 1) : m;
      }
    } else {
      handled = false;
    }
    // Letters of the other kind and any other character are copied unchanged, the whole run at
    // once, so "hh" in a date picture stays "hh".
    if (!handled) {
      out.append(n, c);
    }
    i += n;
  }
  return out;
}

// Removes the seconds (and the separator before them) from a time picture.
std::string DropSeconds(const std::string& pic) {
  // Example: "h:mm:ss tt" loses ":ss" and becomes "h:mm tt"; the walk back stops after the last m,
  // h or H so the separator goes with the seconds. Only the first run of s is removed.
  size_t s = pic.find('s');
  if (s == std::string::npos) return pic;
  size_t e = s;
  while (e < pic.size() && pic[e] == 's') ++e;
  size_t b = s;
  while (b > 0 && pic[b - 1] != 'm' && pic[b - 1] != 'h' && pic[b - 1] != 'H') --b;
  return pic.substr(0, b) + pic.substr(e);
}

LONGLONG FileTimeToUnix100ns(const FILETIME& ft) {
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The result is in 100-nanosecond units since 1970, negative for earlier times.
  return static_cast<LONGLONG>(v) - 116444736000000000LL;
}

long LocalOffsetSeconds(time_t t) {
  struct tm lt;
  // tzset rereads TZ so changes to the environment take effect.
  tzset();
  if (!localtime_r(&t, &lt)) return 0;
  // tm_gmtoff is seconds east of UTC, including any daylight saving in force at t; conversion
  // failure gives 0.
  return lt.tm_gmtoff;
}

}  // namespace

// User and system defaults are the same, both taken from the environment.
LCID GetUserDefaultLCID() { return UserLocale().lcid; }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(UserLocale().lcid & 0xFFFF); }
LCID GetSystemDefaultLCID() { return UserLocale().lcid; }
LANGID GetSystemDefaultLangID() { return GetUserDefaultLangID(); }

int GetLocaleInfoA(LCID Locale, DWORD LCType, LPSTR lpLCData, int cchData) {
  const LocaleData* L = FindLocale(Locale);
  if (!L) return Fail(ERROR_INVALID_PARAMETER);
  std::string v;
  // LOCALE_NOUSEROVERRIDE is accepted and ignored.
  switch (LCType & ~LOCALE_NOUSEROVERRIDE) {
    case LOCALE_SDECIMAL:
      v = L->decimal;
      break;
    case LOCALE_STHOUSAND:
      v = L->thousand;
      break;
    case LOCALE_SGROUPING:
      v = L->groupingText;
      break;
    // Fixed for every locale rather than taken from the table.
    case LOCALE_IDIGITS:
      v = "2";
      break;
    case LOCALE_ILZERO:
      v = "1";
      break;
    case LOCALE_INEGNUMBER:
      v = std::to_string(L->negNumber);
      break;
    case LOCALE_SCURRENCY:
      v = L->currency;
      break;
    case LOCALE_ICURRDIGITS:
      v = std::to_string(L->currDigits);
      break;
    case LOCALE_ICURRENCY:
      v = std::to_string(L->posCurr);
      break;
    case LOCALE_INEGCURR:
      v = std::to_string(L->negCurr);
      break;
    case LOCALE_SSHORTDATE:
      v = L->shortDate;
      break;
    case LOCALE_SLONGDATE:
      v = L->longDate;
      break;
    case LOCALE_STIMEFORMAT:
      v = L->timeFormat;
      break;
    case LOCALE_S1159:
      v = L->am;
      break;
    case LOCALE_S2359:
      v = L->pm;
      break;
    default:
      return Fail(ERROR_INVALID_FLAGS);
  }
  // Example: LOCALE_SDECIMAL for de_DE with cchData 0 returns 2, the size of "," plus the
  // terminator.
  return CopyOut(v, lpLCData, cchData);
}

int GetNumberFormatA(LCID Locale, DWORD dwFlags, LPCSTR lpValue, const NUMBERFMTA* lpFormat, LPSTR lpNumberStr,
                     int cchNumber) {
  const LocaleData* L = FindLocale(Locale);
  if (!L) return Fail(ERROR_INVALID_PARAMETER);
  // An explicit format together with LOCALE_NOUSEROVERRIDE is rejected.
  if (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE)) return Fail(ERROR_INVALID_FLAGS);
  Decimal d;
  if (!ParseDecimal(lpValue, d)) return Fail(ERROR_INVALID_PARAMETER);
  // Defaults are 2 decimals and a leading zero, with grouping, separators and negative order from
  // the locale.
  NUMBERFMTA f = {2, 1, L->grouping, const_cast<LPSTR>(L->decimal), const_cast<LPSTR>(L->thousand), L->negNumber};
  if (lpFormat) {
    f = *lpFormat;
    // A caller's format is checked for null separators and out-of-range fields before use.
    if (!f.lpDecimalSep || !f.lpThousandSep || f.NegativeOrder > 4 || f.NumDigits > 9)
      return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string neg;
  std::string s = FormatNumber(d, f.NumDigits, f.LeadingZero, f.Grouping, f.lpDecimalSep, f.lpThousandSep, &neg);
  // neg is empty for positive values and for ones that round to zero. Example: en_US "-1234.5"
  // gives "1,234.50", and order 1 makes it "-1,234.50".
  if (!neg.empty()) {
    switch (f.NegativeOrder) {
      case 0:
        s = "(" + s + ")";
        break;
      case 1:
        s = "-" + s;
        break;
      case 2:
        s = "- " + s;
        break;
      case 3:
        s = s + "-";
        break;
      default:
        s = s + " -";
        break;
    }
  }
  return CopyOut(s, lpNumberStr, cchNumber);
}

int GetCurrencyFormatA(LCID Locale, DWORD dwFlags, LPCSTR lpValue, const CURRENCYFMTA* lpFormat, LPSTR lpCurrencyStr,
                       int cchCurrency) {
  const LocaleData* L = FindLocale(Locale);
  if (!L) return Fail(ERROR_INVALID_PARAMETER);
  if (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE)) return Fail(ERROR_INVALID_FLAGS);
  Decimal d;
  if (!ParseDecimal(lpValue, d)) return Fail(ERROR_INVALID_PARAMETER);
  // Defaults come from the locale's currency digits, separators, orders and symbol, with a leading
  // zero.
  CURRENCYFMTA f = {L->currDigits,
                    1,
                    L->grouping,
                    const_cast<LPSTR>(L->decimal),
                    const_cast<LPSTR>(L->thousand),
                    L->negCurr,
                    L->posCurr,
                    const_cast<LPSTR>(L->currency)};
  if (lpFormat) {
    f = *lpFormat;
    if (!f.lpDecimalSep || !f.lpThousandSep || !f.lpCurrencySymbol || f.NegativeOrder > 15 || f.PositiveOrder > 3 ||
        f.NumDigits > 9)
      return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string neg;
  // n is the unsigned amount; the order below places the symbol and the sign around it.
  std::string n = FormatNumber(d, f.NumDigits, f.LeadingZero, f.Grouping, f.lpDecimalSep, f.lpThousandSep, &neg);
  std::string c = f.lpCurrencySymbol;
  std::string s;
  if (neg.empty()) {
    switch (f.PositiveOrder) {
      case 0:
        s = c + n;
        break;
      case 1:
        s = n + c;
        break;
      case 2:
        s = c + " " + n;
        break;
      default:
        s = n + " " + c;
        break;
    }
  } else {
    // Example: de_DE "-1234.5" gives n "1.234,50" and order 8 "-1.234,50 €"; en_US order 0 gives
    // "($1,234.50)".
    switch (f.NegativeOrder) {
      case 0:
        s = "(" + c + n + ")";
        break;
      case 1:
        s = "-" + c + n;
        break;
      case 2:
        s = c + "-" + n;
        break;
      case 3:
        s = c + n + "-";
        break;
      case 4:
        s = "(" + n + c + ")";
        break;
      case 5:
        s = "-" + n + c;
        break;
      case 6:
        s = n + "-" + c;
        break;
      case 7:
        s = n + c + "-";
        break;
      case 8:
        s = "-" + n + " " + c;
        break;
      case 9:
        s = "-" + c + " " + n;
        break;
      case 10:
        s = n + " " + c + "-";
        break;
      case 11:
        s = c + " " + n + "-";
        break;
      case 12:
        s = c + " -" + n;
        break;
      case 13:
        s = n + "- " + c;
        break;
      case 14:
        s = "(" + c + " " + n + ")";
        break;
      default:
        s = "(" + n + " " + c + ")";
        break;
    }
  }
  return CopyOut(s, lpCurrencyStr, cchCurrency);
}

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
  const LocaleData* L = FindLocale(Locale);
  if (!L) return Fail(ERROR_INVALID_PARAMETER);
  DWORD kind = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE);
  // Short and long date together, or either one with an explicit picture, are rejected.
  if (kind == (DATE_SHORTDATE | DATE_LONGDATE) || (lpFormat && kind)) return Fail(ERROR_INVALID_FLAGS);
  SYSTEMTIME st;
  if (lpDate)
    st = *lpDate;
  else
    GetLocalTime(&st);
  // Only valid dates are expanded, which keeps the month and day-of-week indices in range.
  if (!ValidDate(st)) return Fail(ERROR_INVALID_PARAMETER);
  // Example: en_US long date for 2024-01-01 gives "Monday, January 1, 2024".
  std::string pic = lpFormat ? lpFormat : (kind == DATE_LONGDATE ? L->longDate : L->shortDate);
  return CopyOut(ExpandPicture(pic, st, *L, true, 0), lpDateStr, cchDate);
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime) {
  const LocaleData* L = FindLocale(Locale);
  if (!L) return Fail(ERROR_INVALID_PARAMETER);
  if (lpFormat && (dwFlags & LOCALE_NOUSEROVERRIDE)) return Fail(ERROR_INVALID_FLAGS);
  SYSTEMTIME st;
  if (lpTime)
    st = *lpTime;
  else
    GetLocalTime(&st);
  if (!ValidTime(st)) return Fail(ERROR_INVALID_PARAMETER);
  std::string pic = lpFormat ? lpFormat : L->timeFormat;
  // TIME_NOMINUTESORSECONDS removes the seconds first and then the minutes by the same walk back
  // to the hour, so "h:mm:ss tt" becomes "h tt".
  if (dwFlags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) pic = DropSeconds(pic);
  if (dwFlags & TIME_NOMINUTESORSECONDS) {
    size_t m = pic.find('m');
    if (m != std::string::npos) {
      size_t e = m;
      while (e < pic.size() && pic[e] == 'm') ++e;
      size_t b = m;
      while (b > 0 && pic[b - 1] != 'h' && pic[b - 1] != 'H') --b;
      pic = pic.substr(0, b) + pic.substr(e);
    }
  }
  if (dwFlags & TIME_NOTIMEMARKER) {
    // The marker goes with the spaces before it, so "h:mm:ss tt" becomes "h:mm:ss".
    size_t t = pic.find('t');
    if (t != std::string::npos) {
      size_t e = t;
      while (e < pic.size() && pic[e] == 't') ++e;
      size_t b = t;
      while (b > 0 && pic[b - 1] == ' ') --b;
      pic = pic.substr(0, b) + pic.substr(e);
    }
  }
  // dwFlags also reaches ExpandPicture for TIME_FORCE24HOURFORMAT and TIME_NOTIMEMARKER.
  return CopyOut(ExpandPicture(pic, st, *L, false, dwFlags), lpTimeStr, cchTime);
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime) {
  if (!lpUniversalTime || !lpLocalTime || !ValidDate(*lpUniversalTime) || !ValidTime(*lpUniversalTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The fields are read as UTC through timegm; the input's wDayOfWeek is not used.
  struct tm u = {};
  u.tm_year = lpUniversalTime->wYear - 1900;
  u.tm_mon = lpUniversalTime->wMonth - 1;
  u.tm_mday = lpUniversalTime->wDay;
  u.tm_hour = lpUniversalTime->wHour;
  u.tm_min = lpUniversalTime->wMinute;
  u.tm_sec = lpUniversalTime->wSecond;
  time_t t = timegm(&u);
  // Bias is the minutes added to local time to get UTC, so a bias of -480 gives +28800 seconds,
  // eight hours ahead. Without a zone the host's offset at that instant applies.
  long offset = lpTimeZone ? -60L * lpTimeZone->Bias : LocalOffsetSeconds(t);
  time_t lt = t + offset;
  struct tm r;
  if (!gmtime_r(&lt, &r)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpLocalTime->wYear = static_cast<WORD>(r.tm_year + 1900);
  lpLocalTime->wMonth = static_cast<WORD>(r.tm_mon + 1);
  lpLocalTime->wDay = static_cast<WORD>(r.tm_mday);
  lpLocalTime->wDayOfWeek = static_cast<WORD>(r.tm_wday);
  lpLocalTime->wHour = static_cast<WORD>(r.tm_hour);
  lpLocalTime->wMinute = static_cast<WORD>(r.tm_min);
  lpLocalTime->wSecond = static_cast<WORD>(r.tm_sec);
  // Milliseconds pass through unchanged, since the offset is whole seconds.
  lpLocalTime->wMilliseconds = lpUniversalTime->wMilliseconds;
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG unix100 = FileTimeToUnix100ns(*lpFileTime);
  // The offset is looked up at the file time's own instant, to whole seconds.
  time_t t = static_cast<time_t>(unix100 / 10000000LL);
  ULONGLONG v = (static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
  // A negative offset wraps in unsigned arithmetic, which still subtracts correctly modulo 2^64;
  // UTC-5 subtracts 180,000,000,000 units.
  v += static_cast<ULONGLONG>(static_cast<LONGLONG>(LocalOffsetSeconds(t)) * 10000000LL);
  lpLocalFileTime->dwLowDateTime = static_cast<DWORD>(v);
  lpLocalFileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return TRUE;
}

namespace {

std::string ByteSizeText(LONGLONG qdw) {
  const LocaleData& L = UserLocale();
  bool neg = qdw < 0;
  // The magnitude is taken in unsigned arithmetic so the most negative value does not overflow.
  ULONGLONG v = neg ? 0ULL - static_cast<ULONGLONG>(qdw) : static_cast<ULONGLONG>(qdw);
  std::string sign = neg ? "-" : "";
  // Below 1024 the exact count is shown, e.g. "1023 bytes".
  if (v < 1024) return sign + std::to_string(v) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  // Value in the unit, as an exact fraction whole + rem / div.
  ULONGLONG div = 1024;
  // Moves up a unit while the value would show four digits, stopping at EB. Example: 1,024,000
  // bytes is 1000 KB, so it becomes 0.97 MB.
  while (unit < 5 && v / div >= 1000) {
    div <<= 10;
    ++unit;
  }
  ULONGLONG whole = v / div;
  ULONGLONG rem = v % div;
  // Three significant digits in all: 1.50 KB, 15.5 KB, 155 KB.
  int decimals = whole < 10 ? 2 : (whole < 100 ? 1 : 0);
  std::string s = std::to_string(whole);
  if (decimals > 0) {
    s += L.decimal;
    for (int i = 0; i < decimals; ++i) {
      // Next decimal digit of rem / div, truncated; done in long double-free integer steps.
      unsigned __int128 r = static_cast<unsigned __int128>(rem) * 10;
      // Digits are truncated, not rounded: 1536 bytes gives whole 1, rem 512, then digits 5 and 0,
      // so "1.50 KB".
      s += static_cast<char>('0' + static_cast<int>(r / div));
      rem = static_cast<ULONGLONG>(r % div);
    }
  }
  // The decimal separator comes from the user locale; the unit names are the same for all.
  return sign + s + " " + kUnits[unit];
}

std::string KBSizeText(LONGLONG qdw) {
  const LocaleData& L = UserLocale();
  // Negative sizes count as 0, and any remainder rounds up to a whole KB: 1025 bytes gives 2 KB,
  // and 1,500,000 gives "1,465 KB".
  ULONGLONG v = qdw < 0 ? 0 : static_cast<ULONGLONG>(qdw);
  ULONGLONG kb = v / 1024 + (v % 1024 ? 1 : 0);
  return Group(std::to_string(kb), L.grouping, L.thousand) + " KB";
}

std::string TimeIntervalText(DWORD ms, int digits) {
  // digits is clamped to 1 to 6, and milliseconds are dropped.
  if (digits < 1) digits = 1;
  if (digits > 6) digits = 6;
  DWORD s = ms / 1000;
  DWORD h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  // The significant digits run over h, then two-digit minutes and seconds.
  std::string all;
  int hLen = 0, mLen = 0;
  if (h > 0) {
    all = std::to_string(h) + Num(static_cast<int>(m), 2) + Num(static_cast<int>(sec), 2);
    hLen = static_cast<int>(std::to_string(h).size());
    mLen = 2;
  } else if (m > 0) {
    all = std::to_string(m) + Num(static_cast<int>(sec), 2);
    mLen = static_cast<int>(std::to_string(m).size());
  } else {
    all = std::to_string(sec);
  }
  // Digits past the requested count become 0. Example: 3,725,000 ms is 1 h 2 min 5 s, "10205"; 3
  // digits give "10200", so the text is " 1 hr 2 min".
  for (size_t i = static_cast<size_t>(digits); i < all.size(); ++i) all[i] = '0';
  size_t pos = 0;
  // The parts are read back from the zeroed digits by their recorded widths.
  if (hLen) {
    h = static_cast<DWORD>(std::stoul(all.substr(0, hLen)));
    pos = hLen;
  }
  if (mLen) {
    m = static_cast<DWORD>(std::stoul(all.substr(pos, mLen)));
    pos += mLen;
  }
  sec = static_cast<DWORD>(std::stoul(all.substr(pos)));
  std::string out;
  if (h) out += " " + std::to_string(h) + " hr";
  if (m) out += " " + std::to_string(m) + " min";
  // Zero parts are skipped, but a result with none gets " 0 sec"; every part starts with a space.
  if (sec || out.empty()) out += " " + std::to_string(sec) + " sec";
  return out;
}

}  // namespace

// The DWORD size widens to LONGLONG, so it is never negative.
LPSTR StrFormatByteSizeA(DWORD dw, LPSTR pszBuf, UINT cchBuf) { return CopyA(ByteSizeText(dw), pszBuf, cchBuf); }
LPSTR StrFormatByteSize64A(LONGLONG qdw, LPSTR pszBuf, UINT cchBuf) { return CopyA(ByteSizeText(qdw), pszBuf, cchBuf); }
LPWSTR StrFormatByteSizeW(LONGLONG qdw, LPWSTR pszBuf, UINT cchBuf) { return CopyW(ByteSizeText(qdw), pszBuf, cchBuf); }
LPSTR StrFormatKBSizeA(LONGLONG qdw, LPSTR pszBuf, UINT cchBuf) { return CopyA(KBSizeText(qdw), pszBuf, cchBuf); }
LPWSTR StrFormatKBSizeW(LONGLONG qdw, LPWSTR pszBuf, UINT cchBuf) { return CopyW(KBSizeText(qdw), pszBuf, cchBuf); }
int StrFromTimeIntervalA(LPSTR pszOut, UINT cchMax, DWORD dwTimeMS, int digits) {
  std::string s = TimeIntervalText(dwTimeMS, digits);
  // Returns the length actually written, which is shorter than the full text when cchMax cuts it,
  // and 0 for a missing or empty buffer.
  if (!CopyA(s, pszOut, cchMax)) return 0;
  return static_cast<int>(strlen(pszOut));
}
int StrFromTimeIntervalW(LPWSTR pszOut, UINT cchMax, DWORD dwTimeMS, int digits) {
  std::string s = TimeIntervalText(dwTimeMS, digits);
  if (!CopyW(s, pszOut, cchMax)) return 0;
  // The count is in UTF-16 units.
  return static_cast<int>(wcslen(pszOut));
}
