/*
 * Table-driven checks of the printf-style formatters in both widths and of the fixed-buffer
 * wrappers built on them. Each case is formatted while its table is built, and the loop then
 * compares got with want under the case's name, so a mismatch reports which case failed. In the
 * wide formatter %s is wide and %S narrow, in the narrow one the reverse, while %ls and %hs keep
 * their width in both; null strings print as (null) and a null format gives an empty string.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "win/format.h"
#include "win/kernel.h"

namespace {

struct WideCase {
  const char* name;
  std::wstring got;
  std::wstring want;
};

struct NarrowCase {
  const char* name;
  std::string got;
  std::string want;
};

TEST(Formatter, WideFormats) {
  // A typed null, so the variadic call passes a wide-string pointer to %s.
  const wchar_t* nullWide = nullptr;
  // Worked cases: "%*.*s" with 6 and 3 keeps "abc" and pads three spaces on the left; a star width
  // of -4 left-justifies in 4; "%05d" of -42 puts the sign before the zeros; %u of -1 gives 2^32 -
  // 1; %p prints 16 upper-case zero-padded hex digits.
  WideCase cases[] = {
      {"%s is wide", P2WFormatW(L"[%s]", L"abc"), L"[abc]"},
      {"%S is narrow", P2WFormatW(L"[%S]", "abc"), L"[abc]"},
      {"%hs is narrow", P2WFormatW(L"[%hs]", "x\xC3\xA9y"), L"[x\u00E9y]"},
      {"%ls is wide", P2WFormatW(L"[%ls]", L"\u4E2D\u6587"), L"[\u4E2D\u6587]"},
      {"null string", P2WFormatW(L"[%s]", nullWide), L"[(null)]"},
      {"null narrow", P2WFormatW(L"[%S]", static_cast<const char*>(nullptr)), L"[(null)]"},
      {"string width", P2WFormatW(L"[%5s]", L"ab"), L"[   ab]"},
      {"string left", P2WFormatW(L"[%-5s]", L"ab"), L"[ab   ]"},
      {"string precision", P2WFormatW(L"[%.2s]", L"abcdef"), L"[ab]"},
      {"star width and precision", P2WFormatW(L"[%*.*s]", 6, 3, L"abcdef"), L"[   abc]"},
      {"negative star width", P2WFormatW(L"[%*d]", -4, 7), L"[7   ]"},
      {"%d", P2WFormatW(L"%d", -42), L"-42"},
      {"%i", P2WFormatW(L"%i", 42), L"42"},
      {"%u of -1", P2WFormatW(L"%u", -1), L"4294967295"},
      {"%x", P2WFormatW(L"%x", 0xBEEFu), L"beef"},
      {"%X", P2WFormatW(L"%X", 0xBEEFu), L"BEEF"},
      {"%#x", P2WFormatW(L"%#x", 255u), L"0xff"},
      {"%08X", P2WFormatW(L"%08X", 0xABCu), L"00000ABC"},
      {"zero pad negative", P2WFormatW(L"%05d", -42), L"-0042"},
      {"left wins over zero", P2WFormatW(L"[%-05d]", 42), L"[42   ]"},
      {"plus", P2WFormatW(L"%+d", 5), L"+5"},
      {"space", P2WFormatW(L"% d", 5), L" 5"},
      {"int precision", P2WFormatW(L"%.4d", 7), L"0007"},
      {"precision zero of zero", P2WFormatW(L"[%.0d]", 0), L"[]"},
      {"%ld is 32-bit", P2WFormatW(L"%ld", static_cast<LONG>(-3)), L"-3"},
      {"%I64d", P2WFormatW(L"%I64d", static_cast<INT64>(-9000000000LL)), L"-9000000000"},
      {"%I64u", P2WFormatW(L"%I64u", static_cast<UINT64>(18446744073709551615ULL)), L"18446744073709551615"},
      {"%I64x", P2WFormatW(L"%I64x", static_cast<UINT64>(0x123456789ULL)), L"123456789"},
      {"%lld", P2WFormatW(L"%lld", static_cast<long long>(LLONG_MIN)), L"-9223372036854775808"},
      {"INT_MIN", P2WFormatW(L"%d", INT_MIN), L"-2147483648"},
      {"%p", P2WFormatW(L"%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234ABCD))), L"000000001234ABCD"},
      {"%%", P2WFormatW(L"100%% %d%%", 5), L"100% 5%"},
      {"%c wide", P2WFormatW(L"%c", L'\u4E2D'), L"\u4E2D"},
      {"%C narrow", P2WFormatW(L"%C", 'q'), L"q"},
      {"%f", P2WFormatW(L"%.2f", 3.14159), L"3.14"},
      {"%8.3f", P2WFormatW(L"[%8.3f]", -2.5), L"[  -2.500]"},
      {"mixed", P2WFormatW(L"%s=%d (%S) %I64u", L"k", 1, "n", static_cast<UINT64>(2)), L"k=1 (n) 2"},
      {"unknown conversion copied", P2WFormatW(L"a%yb"), L"a%yb"},
      {"trailing percent dropped", P2WFormatW(L"ab%"), L"ab"},
      {"null format", P2WFormatW(nullptr), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Formatter, NarrowFormats) {
  // Narrow output is UTF-8: %S converts wide text to it, and "%.2s" counts bytes but drops the
  // multi-byte character after "a" rather than split it; "%hd" of 70000 keeps the low 16 bits,
  // 70000 - 65536 = 4464.
  NarrowCase cases[] = {
      {"%s is narrow", P2WFormatA("[%s]", "abc"), "[abc]"},
      {"%S is wide", P2WFormatA("[%S]", L"\u4E2D"), "[\xE4\xB8\xAD]"},
      {"%ls is wide", P2WFormatA("[%ls]", L"ab"), "[ab]"},
      {"%hs is narrow", P2WFormatA("[%hs]", "ab"), "[ab]"},
      {"null string", P2WFormatA("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
      {"null wide", P2WFormatA("[%S]", static_cast<const wchar_t*>(nullptr)), "[(null)]"},
      {"precision keeps UTF-8 whole", P2WFormatA("[%.2s]", "a\xE4\xB8\xAD"), "[a]"},
      {"width", P2WFormatA("[%4d]", 12), "[  12]"},
      {"%-6x|", P2WFormatA("[%-6x]", 0xabu), "[ab    ]"},
      {"%I64d", P2WFormatA("%I64d", static_cast<INT64>(1) << 40), "1099511627776"},
      {"%I64u", P2WFormatA("%I64u", static_cast<UINT64>(5)), "5"},
      {"%%", P2WFormatA("%d%%", 50), "50%"},
      {"%p", P2WFormatA("%p", nullptr), "0000000000000000"},
      {"%c", P2WFormatA("%c%c", 'o', 'k'), "ok"},
      {"%o", P2WFormatA("%#o", 8u), "010"},
      {"%hd", P2WFormatA("%hd", 70000), "4464"},
      {"%zu", P2WFormatA("%zu", static_cast<size_t>(123)), "123"},
      {"%e", P2WFormatA("%.1e", 12345.0), "1.2e+04"},
      {"null format", P2WFormatA(nullptr), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Formatter, BufferWrappers) {
  wchar_t w[8];
  // Seven digits plus the terminator fill the 8 slots exactly, so the full length 7 comes back.
  EXPECT_EQ(_snwprintf_s(w, 8, _TRUNCATE, L"%d", 1234567), 7);
  EXPECT_STREQ(w, L"1234567");
  // Nine digits do not fit: _TRUNCATE keeps the first seven, terminates and returns -1.
  EXPECT_EQ(_snwprintf_s(w, 8, _TRUNCATE, L"%d", 123456789), -1);
  EXPECT_STREQ(w, L"1234567");
  // A count of 3 limits the copy to "abc" although the buffer is larger, and the result still
  // counts as truncated.
  EXPECT_EQ(_snwprintf_s(w, 8, 3, L"%s", L"abcdef"), -1);
  EXPECT_STREQ(w, L"abc");
  // A count above the buffer size with text that does not fit leaves an empty string rather than a
  // cut one.
  EXPECT_EQ(_snwprintf_s(w, 8, 20, L"%s", L"abcdefghijk"), -1);
  EXPECT_STREQ(w, L"");

  char a[6];
  EXPECT_EQ(_snprintf_s(a, sizeof a, _TRUNCATE, "%s", "hello!"), -1);
  EXPECT_STREQ(a, "hello");
  EXPECT_EQ(_snprintf_s(a, sizeof a, _TRUNCATE, "%d", 42), 2);
  EXPECT_STREQ(a, "42");

  wchar_t big[1100];
  std::wstring longText(1500, L'x');
  // Output stops at 1023 characters plus the terminator even though big holds 1100, and the call
  // returns -1.
  EXPECT_EQ(wsprintfW(big, L"%s", longText.c_str()), -1);
  EXPECT_EQ(std::wcslen(big), 1023u);
  EXPECT_EQ(wsprintfW(big, L"%s-%d", L"a", 1), 3);
  EXPECT_STREQ(big, L"a-1");
  char nb[32];
  EXPECT_EQ(wsprintfA(nb, "%S/%s", L"w", "n"), 3);
  EXPECT_STREQ(nb, "w/n");
}

}  // namespace
