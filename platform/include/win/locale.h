// Locale part of the Win32 subset: the user's locale (from LC_ALL, else LANG),
// number, currency, date and time formatting, UTC-to-local conversion, and the
// size and time-interval helpers of the shell's string library.
//
// Locale identifiers follow the Win32 values (0x0409 en-US, 0x0804 zh-CN...).
// A C/POSIX or unknown locale counts as en-US. Narrow strings are UTF-8.
// All functions may be called from any thread.
#pragma once

#include "win/wintypes.h"

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_NOUSEROVERRIDE 0x80000000u

// GetLocaleInfoA types (those the callers use).
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_SGROUPING 0x00000010u
#define LOCALE_IDIGITS 0x00000011u
#define LOCALE_ILZERO 0x00000012u
#define LOCALE_SCURRENCY 0x00000014u
#define LOCALE_ICURRDIGITS 0x00000019u
#define LOCALE_ICURRENCY 0x0000001Bu
#define LOCALE_INEGCURR 0x0000001Cu
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_SLONGDATE 0x00000020u
#define LOCALE_S1159 0x00000028u
#define LOCALE_S2359 0x00000029u
#define LOCALE_STIMEFORMAT 0x00001003u
#define LOCALE_INEGNUMBER 0x00001010u

// GetDateFormatA / GetTimeFormatA flags.
#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

typedef struct _numberfmtA {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;  // 3 = groups of three; 32 = three, then twos; 0 = none
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;  // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
} NUMBERFMTA;

typedef struct _currencyfmtA {
  UINT NumDigits;
  UINT LeadingZero;
  UINT Grouping;
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;  // 0..15 as documented
  UINT PositiveOrder;  // 0 "$1.1", 1 "1.1$", 2 "$ 1.1", 3 "1.1 $"
  LPSTR lpCurrencySymbol;
} CURRENCYFMTA;

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();
LANGID GetSystemDefaultLangID();

// The Get*Format functions return the characters written including the
// terminator, or with cch 0 the size needed; 0 on failure (last error
// ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_FLAGS).
int GetLocaleInfoA(LCID Locale, DWORD LCType, LPSTR lpLCData, int cchData);
// lpValue: optional '-', digits, optional '.' and digits. Rounded half up.
int GetNumberFormatA(LCID Locale, DWORD dwFlags, LPCSTR lpValue, const NUMBERFMTA* lpFormat, LPSTR lpNumberStr,
                     int cchNumber);
int GetCurrencyFormatA(LCID Locale, DWORD dwFlags, LPCSTR lpValue, const CURRENCYFMTA* lpFormat, LPSTR lpCurrencyStr,
                       int cchCurrency);
// lpSystemTime null means now (local). With a picture the short/long flag must be 0.
// Pictures: d dd ddd dddd M MM MMM MMMM y yy yyyy g gg, 'quoted text'.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate);
// Pictures: h hh H HH m mm s ss t tt, 'quoted text'.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);

// lpTimeZone null: the current time zone (TZ / the system's). Given one, its
// Bias (minutes, UTC = local + bias) is applied without daylight rules.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone, const SYSTEMTIME* lpUniversalTime,
                                     LPSYSTEMTIME lpLocalTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);

// "532 bytes", "1.30 KB", "22.9 KB", "2.28 MB", "2.23 GB": three significant
// digits, truncated, units KB MB GB TB PB EB (1024 steps). Null when cchBuf is 0.
LPSTR StrFormatByteSizeA(DWORD dw, LPSTR pszBuf, UINT cchBuf);
LPSTR StrFormatByteSize64A(LONGLONG qdw, LPSTR pszBuf, UINT cchBuf);
LPWSTR StrFormatByteSizeW(LONGLONG qdw, LPWSTR pszBuf, UINT cchBuf);
// Kilobytes rounded up, grouped by the user locale: 3000000 -> "2,930 KB".
LPSTR StrFormatKBSizeA(LONGLONG qdw, LPSTR pszBuf, UINT cchBuf);
LPWSTR StrFormatKBSizeW(LONGLONG qdw, LPWSTR pszBuf, UINT cchBuf);
// Leading-space form with digits significant digits (1 to 6), truncated:
// (34000, 3) " 34 sec", (74000, 2) " 1 min 10 sec", (74000, 1) " 1 min".
// Returns the characters written (without terminator).
int StrFromTimeIntervalA(LPSTR pszOut, UINT cchMax, DWORD dwTimeMS, int digits);
int StrFromTimeIntervalW(LPWSTR pszOut, UINT cchMax, DWORD dwTimeMS, int digits);
