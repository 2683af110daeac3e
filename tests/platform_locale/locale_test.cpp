/*
 * Checks the locale layer's Windows-style locale, number, currency, date/time, time-zone and
 * size-string formatting against expected strings. The LocaleTest fixture sets LC_ALL before each
 * test and removes it afterwards. Cases switch locales mid-test through Use, so formatting depends
 * on LC_ALL at the moment of each call. Failure cases check the returned 0 together with
 * GetLastError.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "windows.h"

namespace {

class LocaleTest : public ::testing::Test {
 protected:
  // Each test starts from en_US.UTF-8, so earlier cases cannot leak their locale into later ones.
  void SetUp() override { Use("en_US.UTF-8"); }
  void TearDown() override { unsetenv("LC_ALL"); }
  static void Use(const char* name) { setenv("LC_ALL", name, 1); }
};

TEST_F(LocaleTest, UserLocaleFollowsEnvironment) {
  struct Case {
    const char* name;
    const char* env;
    LCID lcid;
  } cases[] = {
      {"us", "en_US.UTF-8", 0x0409}, {"china", "zh_CN.UTF-8", 0x0804}, {"germany", "de_DE.UTF-8", 0x0407},
      {"posix", "C", 0x0409},        {"language only", "zh", 0x0804},  {"unknown", "xx_YY.UTF-8", 0x0409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.env);
    // The locale "C" and unknown names give the same LCID as "us", and a bare language code
    // matches its country. All three getters agree, with LANGID being the LCID's low 16 bits.
    EXPECT_EQ(GetUserDefaultLCID(), c.lcid);
    EXPECT_EQ(GetUserDefaultLangID(), static_cast<LANGID>(c.lcid));
    EXPECT_EQ(GetSystemDefaultLangID(), static_cast<LANGID>(c.lcid));
  }
}

TEST_F(LocaleTest, NumberFormat) {
  char de[] = ",", th[] = ".";
  // The separators and grouping here are digit count 1, no leading zero, grouping 32, "," as the
  // decimal, "." for thousands, and negative order 3. Taking -1234567.04 to 1 decimal gives
  // 1234567.0, and grouping it 3 then 2 gives 12.34.567,0 with the minus trailing.
  NUMBERFMTA custom = {1, 0, 32, de, th, 3};
  struct Case {
    const char* name;
    const char* env;
    const char* value;
    const NUMBERFMTA* fmt;
    const char* expected;  // null: must fail
  } cases[] = {
      {"grouping and default decimals", "en_US", "1234567", nullptr, "1,234,567.00"},
      {"rounds half up", "en_US", "0.125", nullptr, "0.13"},
      {"carry into integer", "en_US", "999.999", nullptr, "1,000.00"},
      {"negative", "en_US", "-42.5", nullptr, "-42.50"},
      {"german separators", "de_DE", "1234.5", nullptr, "1.234,50"},
      {"custom 3 then 2 grouping, trailing minus, no leading zero", "en_US", "-1234567.04", &custom, "12.34.567,0-"},
      {"custom leading zero off", "en_US", "0.25", &custom, ",3"},
      {"not a number", "en_US", "12a", nullptr, nullptr},
      {"empty", "en_US", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.env);
    char out[64] = {};
    int n = GetNumberFormatA(LOCALE_USER_DEFAULT, 0, c.value, c.fmt, out, sizeof out);
    // A null expected means the input is not a plain decimal string. The call must return 0 and
    // set ERROR_INVALID_PARAMETER.
    if (!c.expected) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      continue;
    }
    EXPECT_STREQ(out, c.expected);
    // The returned count includes the terminator, and a null/0 size query must return the same
    // number.
    EXPECT_EQ(n, static_cast<int>(strlen(c.expected)) + 1);
    EXPECT_EQ(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, c.value, c.fmt, nullptr, 0), n) << "size query";
  }
  char small[4];
  // "123,456.00" needs 11 bytes, far more than 4.
  EXPECT_EQ(GetNumberFormatA(LOCALE_USER_DEFAULT, 0, "123456", nullptr, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(LocaleTest, CurrencyFormat) {
  struct Case {
    const char* name;
    const char* env;
    const char* value;
    const char* expected;
  } cases[] = {
      {"us", "en_US", "1234.5", "$1,234.50"},
      {"us negative in parentheses", "en_US", "-3", "($3.00)"},
      {"china", "zh_CN", "1234.5", "¥1,234.50"},
      {"china negative", "zh_CN", "-1234.5", "¥-1,234.50"},
      {"germany symbol after", "de_DE", "1234.5", "1.234,50 €"},
      {"germany negative", "de_DE", "-0.004", "0,00 €"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.env);
    char out[64] = {};
    ASSERT_GT(GetCurrencyFormatA(LOCALE_USER_DEFAULT, 0, c.value, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST_F(LocaleTest, DateAndTimeFormat) {
  // wDayOfWeek is 0 here, yet the long date reads Tuesday. The weekday is therefore taken from the
  // date, not from the field.
  SYSTEMTIME st = {2024, 3, 0, 5, 14, 7, 9, 0};  // Tuesday 5 March 2024 14:07:09
  struct Case {
    const char* name;
    const char* env;
    bool date;
    DWORD flags;
    const char* picture;
    const char* expected;
  } cases[] = {
      {"us short", "en_US", true, DATE_SHORTDATE, nullptr, "3/5/2024"},
      {"us long", "en_US", true, DATE_LONGDATE, nullptr, "Tuesday, March 5, 2024"},
      {"china short", "zh_CN", true, DATE_SHORTDATE, nullptr, "2024/3/5"},
      {"china long", "zh_CN", true, DATE_LONGDATE, nullptr, "2024年3月5日"},
      {"picture", "en_US", true, 0, "ddd dd MMM yy 'o''clock'", "Tue 05 Mar 24 o'clock"},
      {"us time", "en_US", false, 0, nullptr, "2:07:09 PM"},
      {"us time without seconds", "en_US", false, TIME_NOSECONDS, nullptr, "2:07 PM"},
      {"china time", "zh_CN", false, 0, nullptr, "14:07:09"},
      {"time picture", "en_US", false, 0, "HH'h'mm", "14h07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.env);
    char out[64] = {};
    int n = c.date ? GetDateFormatA(LOCALE_USER_DEFAULT, c.flags, &st, c.picture, out, sizeof out)
                   : GetTimeFormatA(LOCALE_USER_DEFAULT, c.flags, &st, c.picture, out, sizeof out);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(out, c.expected);
  }
  SYSTEMTIME bad = st;
  bad.wMonth = 13;
  char out[64];
  // A month of 13 makes formatting fail.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &bad, nullptr, out, sizeof out), 0);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, "d", out, sizeof out), 0)
      << "a picture with a date flag is refused";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(LocaleTest, UtcToLocal) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // In POSIX TZ syntax, "CST-8" is 8 hours ahead of UTC. tzset makes the C library re-read TZ.
  setenv("TZ", "CST-8", 1);
  tzset();
  // 20:30 on 31 December 2023 plus 8 hours crosses into 04:30 on 1 January 2024. Milliseconds
  // carry over, and the weekday is computed as Monday.
  SYSTEMTIME utc = {2023, 12, 0, 31, 20, 30, 0, 5};
  SYSTEMTIME local = {};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(local.wYear, 2024);
  EXPECT_EQ(local.wMonth, 1);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 4);
  EXPECT_EQ(local.wMinute, 30);
  EXPECT_EQ(local.wMilliseconds, 5);
  EXPECT_EQ(local.wDayOfWeek, 1);  // Monday

  FILETIME ft = {0, 0}, lft = {0, 0};
  ULONGLONG v = 133485606000000000ULL;  // some instant; local is 8 h later
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
  ULONGLONG lv = (static_cast<ULONGLONG>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
  // FILETIME counts 100 ns units, so 8 hours is 8 × 3600 × 10^7.
  EXPECT_EQ(lv - v, 8ULL * 3600 * 10000000ULL);

  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(LocaleTest, ByteAndKBSizes) {
  // Byte sizes below 1024 are printed in bytes. Larger ones keep three significant digits,
  // truncated rather than rounded: 1340/1024 = 1.308 gives "1.30", and 23506/1024 = 22.955 gives
  // "22.9". KB sizes round up, so 532 gives 1 KB and 3000000/1024 = 2929.7 gives 2,930.
  struct Case {
    const char* name;
    LONGLONG value;
    const char* bytes;
    const char* kb;
  } cases[] = {
      {"zero", 0, "0 bytes", "0 KB"},
      {"bytes", 532, "532 bytes", "1 KB"},
      {"1340", 1340, "1.30 KB", "2 KB"},
      {"23506", 23506, "22.9 KB", "23 KB"},
      {"one KB exactly", 1024, "1.00 KB", "1 KB"},
      {"2400016", 2400016, "2.28 MB", "2,344 KB"},
      {"2400000000", 2400000000LL, "2.23 GB", "2,343,750 KB"},
      {"3000000", 3000000, "2.86 MB", "2,930 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char a[64];
    wchar_t w[64];
    EXPECT_STREQ(StrFormatByteSize64A(c.value, a, sizeof a), c.bytes);
    EXPECT_STREQ(StrFormatKBSizeA(c.value, a, sizeof a), c.kb);
    ASSERT_NE(StrFormatByteSizeW(c.value, w, 64), nullptr);
    EXPECT_EQ(std::wstring(w).size(), strlen(c.bytes));
  }
  char a[64];
  EXPECT_STREQ(StrFormatByteSizeA(532, a, sizeof a), "532 bytes");
  char tiny[5];
  // Five bytes leave room for four characters plus the terminator, so the output is truncated.
  EXPECT_STREQ(StrFormatByteSizeA(532, tiny, sizeof tiny), "532 ") << "cut at the buffer";
  // A zero-size buffer returns null.
  EXPECT_EQ(StrFormatByteSizeA(1, a, 0), nullptr);
}

TEST_F(LocaleTest, TimeInterval) {
  struct Case {
    const char* name;
    DWORD ms;
    int digits;
    const char* expected;
  } cases[] = {
      {"34 s, 3 digits", 34000, 3, " 34 sec"},       {"34 s, 2 digits", 34000, 2, " 34 sec"},
      {"34 s, 1 digit", 34000, 1, " 30 sec"},        {"74 s, 3 digits", 74000, 3, " 1 min 14 sec"},
      {"74 s, 2 digits", 74000, 2, " 1 min 10 sec"}, {"74 s, 1 digit", 74000, 1, " 1 min"},
      {"hours", 3723000, 6, " 1 hr 2 min 3 sec"},    {"hours cut", 3723000, 3, " 1 hr 2 min"},
      {"milliseconds drop", 999, 6, " 0 sec"},       {"digits clamp", 74000, 9, " 1 min 14 sec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char a[64];
    wchar_t w[64];
    // The return value is the length without the terminator.
    EXPECT_EQ(StrFromTimeIntervalA(a, sizeof a, c.ms, c.digits), static_cast<int>(strlen(c.expected)));
    EXPECT_STREQ(a, c.expected);
    EXPECT_EQ(StrFromTimeIntervalW(w, 64, c.ms, c.digits), static_cast<int>(strlen(c.expected)));
  }
}

}  // namespace
