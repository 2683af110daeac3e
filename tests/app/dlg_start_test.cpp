/*
 * Table-driven checks that NormalizeDlgStart drops a single trailing separator, keeps a lone root
 * and returns empty for null or empty input. Input is cut to 258 characters before the separator
 * rule applies, so a separator landing at the cut is dropped too.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/DlgStart.h"

namespace {

TEST(DlgStart, NormalisesLikeBothChoosers) {
  // k258Slash is 259 characters; cutting to 258 removes the slash and leaves all 258 'b's.
  const std::wstring k300(300, L'a');
  const std::wstring k258(258, L'a');
  const std::wstring k258Slash = std::wstring(258, L'b') + L"/";
  struct Case {
    const char* name;
    const wchar_t* start;
    std::wstring expected;
  } cases[] = {
      {"null", nullptr, L""},
      {"empty", L"", L""},
      {"root keeps its separator", L"/", L"/"},
      {"trailing separator dropped", L"/home/user/work/", L"/home/user/work"},
      {"no trailing separator", L"/home/user/work", L"/home/user/work"},
      {"only one separator dropped", L"/home/user//", L"/home/user/"},
      {"doubled root", L"//", L"/"},
      {"relative name", L"docs/", L"docs"},
      {"wide characters", L"/home/用户/桌面/", L"/home/用户/桌面"},
      {"300 characters cut to 258", k300.c_str(), k258},
      {"cut before the trailing separator counts", k258Slash.c_str(), std::wstring(258, L'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR buffer[kDlgPathChars];
    // Pre-filling with 'x' makes a missing terminator or leftover content show up in the compared
    // string.
    wmemset(buffer, L'x', kDlgPathChars);
    NormalizeDlgStart(c.start, buffer);
    EXPECT_EQ(std::wstring(buffer), c.expected);
  }
}

TEST(DlgStart, SeparatorAtTheCutIsDropped) {
  // 257 characters and a separator fit exactly; the separator goes.
  std::wstring start = L"/" + std::wstring(256, L'c') + L"/tail";
  // This buffer is not pre-filled, so the result depends on NormalizeDlgStart writing its own
  // terminator.
  WCHAR buffer[kDlgPathChars];
  NormalizeDlgStart(start.c_str(), buffer);
  EXPECT_EQ(std::wstring(buffer), L"/" + std::wstring(256, L'c'));
}

}  // namespace
