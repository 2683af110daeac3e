/*
 * Checks the converters between the narrow form, UTF-8, wide and UTF-16 strings. Each sample must
 * survive every direction unchanged. Malformed input must turn into U+FFFD rather than fail.
 */
#include <gtest/gtest.h>

#include "strings/StringUtils.h"

using namespace ZVStringUtils;

TEST(StringConversions, RoundTrips) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
    // A character outside the basic plane takes a surrogate pair, so 'a' plus the emoji is 3
    // UTF-16 units against 2 wide characters.
    size_t utf16Units;
  } cases[] = {
      {"empty", "", L"", 0},
      {"ascii", "report.pdf", L"report.pdf", 10},
      {"chinese", "转换失败", L"\u8f6c\u6362\u5931\u8d25", 4},
      {"outside the BMP", "a\xF0\x9F\x98\x80", std::wstring(L"a") + wchar_t(0x1F600), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsiToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToAnsi(c.wide), c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
    std::u16string u16 = WideToUtf16(c.wide);
    EXPECT_EQ(u16.size(), c.utf16Units);
    EXPECT_EQ(Utf16ToWide(u16), c.wide);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), u16);
    EXPECT_EQ(Utf16ToUtf8(u16), c.utf8);
  }
  EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(WideToAnsi(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(StringConversions, InvalidInputBecomesReplacementCharacter) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"stray continuation", "a\x80z", L"a\xFFFDz"},
      {"truncated sequence", "a\xE8\xBD", L"a\xFFFD"},
      {"overlong", "\xC0\xAF", L"\xFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\xFFFD"},
  };
  // Each bad sequence becomes one U+FFFD however many bytes it spans, and the good bytes around it
  // are kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
  std::u16string lone = {u'a', char16_t(0xD800)};
  EXPECT_EQ(Utf16ToWide(lone), L"a\xFFFD");
  // 0x110000 lies past the last code point; EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}
