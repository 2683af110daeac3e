/*
 * Pins down the narrow and wide placeholder formatters under an en-US UTF-8 locale and a UTC+8
 * zone. Most tests pass a table of cases to RunCases. RunCases runs each format through both
 * formatters and expects the same text from each, or -1 from both. The cases cover placeholder
 * indices and braces, alignment, and the integer, double, string and time specs. The last two
 * tests drive the buffer form directly. One records each size a custom allocator is asked for. The
 * other checks that, without an allocator, output is cut to the caller's buffer and still
 * terminated.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "strings/FormatString.h"
#include "strings/StringUtils.h"

using namespace ZVStringUtils;

namespace {

// Every test formats in the en-US user locale and a fixed time zone.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LC_ALL overrides every other locale variable, so digit grouping, currency and date names
    // come out in en-US form whatever the machine sets.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // POSIX offsets are inverted, so CST-8 is eight hours ahead of UTC; the UTC-to-local cases add
    // eight hours. tzset makes the C library read the new value.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  // Only LC_ALL is removed; TZ stays set for the rest of the process.
  void TearDown() override { unsetenv("LC_ALL"); }
};

// Fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
// milliseconds. The day of week is left at 0, yet the long date names the right weekday, so the
// formatter works it out from the date itself.
const SYSTEMTIME kTime = {2024, 3, 0, 5, 14, 7, 9, 0};  // Tuesday 5 March 2024 14:07:09

struct Case {
  const char* name;
  const char* format;
  std::vector<CFormatArg> args;
  // Only its sign is checked. On success the length compared is expected.size(), so the byte count
  // that matters is always that of expected.
  int expectedLength;  // -1: the call fails
  std::string expected;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty, so a case passes only if the formatter replaces the string's content
    // rather than appending to it.
    std::string out = "junk";
    int n = CFormatStringOutA::Format(out, c.format, c.args.data(), static_cast<int>(c.args.size()));
    EXPECT_EQ(n, c.expectedLength < 0 ? -1 : static_cast<int>(c.expected.size()));
    if (c.expectedLength >= 0) {
      EXPECT_EQ(out, c.expected);
      // The returned count is in bytes and must match what was stored.
      EXPECT_EQ(out.size(), static_cast<size_t>(n));
    }
    // The wide formatter gives the same text.
    std::wstring wout;
    // The wide result's length is not compared, since one wide character here can stand for up to
    // three bytes; only the text is.
    int wn =
        CFormatStringOutW::Format(wout, Utf8ToWide(c.format).c_str(), c.args.data(), static_cast<int>(c.args.size()));
    if (c.expectedLength < 0) {
      EXPECT_EQ(wn, -1) << "wide";
    } else {
      EXPECT_EQ(wout, Utf8ToWide(c.expected)) << "wide";
    }
  }
}

TEST_F(FormatTest, PlaceholdersBracesAndFailures) {
  // An index past the argument count, a negative or non-numeric index, and a placeholder with no
  // arguments each fail the whole call. An unclosed '{' only stops the output, and the call
  // succeeds with what came before. In '错误：404' each CJK character and the full-width colon take
  // three UTF-8 bytes, so the length is 9 + 3 = 12.
  RunCases({
      {"wide string then text", "{0}.pdf", {CFormatArg(L"report")}, 10, "report.pdf"},
      {"narrow string", "[{0}]", {CFormatArg("转换")}, 8, "[转换]"},
      {"two placeholders reordered", "{1}-{0}-{1}", {CFormatArg(1), CFormatArg(2)}, 5, "2-1-2"},
      {"index past the arguments fails", "{1}", {CFormatArg(L"x")}, -1, ""},
      {"negative index fails", "{-1}", {CFormatArg(1)}, -1, ""},
      {"non-numeric index fails", "{a}", {CFormatArg(1)}, -1, ""},
      {"no arguments fails", "x{0}", {}, -1, ""},
      {"escaped braces", "{{0}}", {}, 3, "{0}"},
      {"lone closing brace dropped", "a}b", {}, 2, "ab"},
      {"open brace without close ends output", "ab{0", {CFormatArg(1)}, 2, "ab"},
      {"multibyte text copied whole", "错误：{0}", {CFormatArg(404)}, 12, "错误：404"},
      {"error text of the conversion job",
       "upload pdf error: err_code：{0}  err_info：{1}",
       {CFormatArg(-1), CFormatArg("timeout")},
       52,
       "upload pdf error: err_code：-1  err_info：timeout"},
      {"empty format", "", {}, 0, ""},
  });
}

TEST_F(FormatTest, Alignment) {
  // A positive width pads on the left and a negative one on the right. 'd0' and 'X0' pad with
  // zeros, so 255 at width 6 gives 0000FF. '*1' takes the width from argument 1, and its sign
  // picks the side just as a literal's would. Text wider than the width is never cut, and widths
  // above 255 still pad: 299 spaces before '1'.
  RunCases({
      {"right aligned", "{0,5}", {CFormatArg(42)}, 5, "   42"},
      {"left aligned", "{0,-5}", {CFormatArg(42)}, 5, "42   "},
      {"zero padded", "{0,5:d0}", {CFormatArg(42)}, 5, "00042"},
      {"zero padded hex", "{0,6:X0}", {CFormatArg(255u)}, 6, "0000FF"},
      {"wider text than alignment", "{0,2}", {CFormatArg("abcdef")}, 6, "abcdef"},
      {"string right", "{0,6}|", {CFormatArg("ab")}, 7, "    ab|"},
      {"string left", "{0,-6}|", {CFormatArg(L"ab")}, 7, "ab    |"},
      {"alignment from argument", "{0,*1}", {CFormatArg(42), CFormatArg(6)}, 6, "    42"},
      {"negative alignment from argument", "{0,*1}|", {CFormatArg(42), CFormatArg(-4)}, 5, "42  |"},
      {"alignment argument out of range", "{0,*5}", {CFormatArg(42)}, -1, ""},
      {"beyond 255 pads after conversion", "{0,300}", {CFormatArg(1)}, 300, std::string(299, ' ') + "1"},
      {"double padded", "{0,8:f2}", {CFormatArg(3.14159)}, 8, "    3.14"},
  });
}

TEST_F(FormatTest, IntegerKindsAndSpecs) {
  // Kinds 1 to 4 come from int, unsigned, long long and unsigned long long arguments. 'u' and 'd'
  // reinterpret 32-bit values, so -1 shows as 4294967295 and 4294967295u as -1. 'c' with 0x141
  // gives 'A' (0x41), the low byte. 'f' scales by 1024 and cuts rather than rounds: 1340 / 1024 ≈
  // 1.309 shows as 1.30 KB. 'k' rounds, so 3000000 / 1024 ≈ 2929.7 shows as 2,930 KB. 't' takes
  // milliseconds: 74000 is 1 min 14 sec.
  RunCases({
      {"kind 1 default", "{0}", {CFormatArg(-5)}, 2, "-5"},
      {"kind 2 default", "{0}", {CFormatArg(4000000000u)}, 10, "4000000000"},
      {"kind 3 default", "{0}", {CFormatArg(-9000000000LL)}, 11, "-9000000000"},
      {"kind 4 default", "{0}", {CFormatArg(18446744073709551615ULL)}, 20, "18446744073709551615"},
      {"signed as unsigned", "{0:u}", {CFormatArg(-1)}, 10, "4294967295"},
      {"unsigned as signed", "{0:d}", {CFormatArg(4294967295u)}, 2, "-1"},
      {"64-bit hex", "{0:x}", {CFormatArg(0x123456789abLL)}, 11, "123456789ab"},
      {"upper hex", "{0:X}", {CFormatArg(255)}, 2, "FF"},
      {"forced sign", "{0:d+}", {CFormatArg(5)}, 2, "+5"},
      {"forced sign negative", "{0:d+}", {CFormatArg(-5)}, 2, "-5"},
      {"spec cut at @", "{0:x@ignored text}", {CFormatArg(255)}, 2, "ff"},
      {"character", "{0:c}", {CFormatArg(0x141)}, 1, "A"},
      {"byte size", "{0:f}", {CFormatArg(1340)}, 7, "1.30 KB"},
      {"byte size 64-bit", "{0:f}", {CFormatArg(2400000000LL)}, 7, "2.23 GB"},
      {"KB size", "{0:k}", {CFormatArg(3000000u)}, 8, "2,930 KB"},
      {"grouped", "{0:n}", {CFormatArg(1234567)}, 9, "1,234,567"},
      {"grouped negative", "{0:n}", {CFormatArg(-1234LL)}, 6, "-1,234"},
      {"interval default digits", "{0:t}", {CFormatArg(74000)}, 13, " 1 min 14 sec"},
      {"interval 2 digits", "{0:t2}", {CFormatArg(74000u)}, 13, " 1 min 10 sec"},
      {"unknown letter falls back", "{0:q}", {CFormatArg(7)}, 1, "7"},
  });
}

// 1e300 is not exactly representable, so its %f digits are taken from the C library rather than
// written out. The formatter must keep the first 255 of its 308 characters.
std::string LongNumber() {
  char buf[400];
  snprintf(buf, sizeof buf, "%f", 1e300);
  return std::string(buf, 255);
}

TEST_F(FormatTest, DoubleSpecs) {
  // With no spec a double prints like %f with six decimals. A '*n' precision takes argument n, and
  // a missing argument fails the call. '$' adds the locale's currency sign and two decimals, and
  // wraps negatives in parentheses. 'n' groups thousands with two decimals by default, so 1234.56
  // with 'n1' rounds to 1,234.6.
  RunCases({
      {"default f", "{0}", {CFormatArg(3.5)}, 8, "3.500000"},
      {"f with precision", "{0:f2}", {CFormatArg(3.14159)}, 4, "3.14"},
      {"precision from argument", "{0:f*1}", {CFormatArg(3.14159), CFormatArg(3)}, 5, "3.142"},
      {"precision argument out of range", "{0:f*4}", {CFormatArg(3.14159)}, -1, ""},
      {"e", "{0:e3}", {CFormatArg(12345.678)}, 9, "1.235e+04"},
      {"E", "{0:E1}", {CFormatArg(0.5)}, 7, "5.0E-01"},
      {"g", "{0:g}", {CFormatArg(0.0001)}, 6, "0.0001"},
      {"G", "{0:G}", {CFormatArg(1e-10)}, 5, "1E-10"},
      {"currency", "{0:$}", {CFormatArg(1234.5)}, 9, "$1,234.50"},
      {"currency negative", "{0:$}", {CFormatArg(-2.0)}, 7, "($2.00)"},
      {"locale number", "{0:n}", {CFormatArg(1234.5)}, 8, "1,234.50"},
      {"locale number with decimals", "{0:n1}", {CFormatArg(1234.56)}, 7, "1,234.6"},
      {"long number cut at 255", "{0:f}", {CFormatArg(1e300)}, 255, LongNumber()},
  });
}

TEST_F(FormatTest, StringAndTimeSpecs) {
  // A number after ':' picks the code page used to convert a wide string, and '*1' takes it from
  // an argument. Null strings and a null time print nothing. A time alone prints the short date.
  // 'l' reads the time as UTC and moves it to local time, so 14:07:09 plus eight hours shows as
  // 10:07:09 PM. 'f' goes through local file time and gives the same hour in the 'HH:mm' picture.
  RunCases({
      {"wide string converted with UTF-8 page", "{0:65001}", {CFormatArg(L"\u62a5\u544a")}, 6, "报告"},
      {"code page from argument", "{0:*1}", {CFormatArg(L"ab"), CFormatArg(0)}, 2, "ab"},
      {"null narrow string", "[{0}]", {CFormatArg(static_cast<const char*>(nullptr))}, 2, "[]"},
      {"null wide string", "[{0}]", {CFormatArg(static_cast<const wchar_t*>(nullptr))}, 2, "[]"},
      {"short date by default", "{0}", {CFormatArg(&kTime)}, 8, "3/5/2024"},
      {"long date", "{0:D}", {CFormatArg(&kTime)}, 22, "Tuesday, March 5, 2024"},
      {"time", "{0:T}", {CFormatArg(&kTime)}, 10, "2:07:09 PM"},
      {"time without seconds", "{0:t}", {CFormatArg(&kTime)}, 7, "2:07 PM"},
      {"date picture", "{0:dyyyy-MM-dd}", {CFormatArg(&kTime)}, 10, "2024-03-05"},
      {"UTC to local", "{0:Tl}", {CFormatArg(&kTime)}, 10, "10:07:09 PM"},
      {"through local file time with picture", "{0:TfHH:mm}", {CFormatArg(&kTime)}, 5, "22:07"},
      {"null time gives nothing", "[{0}]", {CFormatArg(static_cast<const SYSTEMTIME*>(nullptr))}, 2, "[]"},
  });
  // 20:30 UTC plus eight hours passes midnight, so the local day, month and year all roll over.
  SYSTEMTIME late = {2023, 12, 0, 31, 20, 30, 0, 0};
  RunCases({{"local date crosses midnight", "{0:dlyyyy-MM-dd}", {CFormatArg(&late)}, 10, "2024-01-01"}});
}

TEST_F(FormatTest, WideFormatterSpecifics) {
  std::wstring out;
  CFormatArg narrow("报告");
  // A narrow argument in the wide formatter is read as UTF-8: two CJK characters plus '.pdf' make
  // 6 wide characters.
  EXPECT_EQ(CFormatStringOutW::Format(out, L"{0}.pdf", &narrow, 1), 6);
  EXPECT_EQ(out, L"\u62a5\u544a.pdf");
  CFormatArg byte(0xE9);
  // 'c' with 0xE9 gives that single wide character.
  EXPECT_EQ(CFormatStringOutW::Format(out, L"{0:c}", &byte, 1), 1);
  EXPECT_EQ(out, std::wstring(1, wchar_t(0xE9)));
  // Format is the form that returns a string; a failed call yields empty text instead of -1.
  EXPECT_EQ(Format(L"{0,4}", {CFormatArg(7)}), L"   7");
  EXPECT_EQ(Format("{0} + {1}", {CFormatArg(1), CFormatArg(2u)}), "1 + 2");
  EXPECT_EQ(Format("{3}", {CFormatArg(1)}), "") << "a failed call gives an empty text";
}

// Records every "make room" request.
class CRecordingAllocator : public CFormatStringAllocator {
 public:
  // failAt is the zero-based number of the request to refuse; -1 never refuses.
  explicit CRecordingAllocator(int failAt = -1) : m_failAt(failAt) {}
  // The check comes before recording, so sizes holds only granted requests. std::string::resize
  // keeps the bytes already written, so the output survives each move to a new buffer.
  bool MakeRoom(char** ppBuffer, size_t nSize) override {
    if (static_cast<int>(sizes.size()) == m_failAt) return false;
    sizes.push_back(nSize);
    str.resize(nSize);
    *ppBuffer = str.data();
    return true;
  }
  std::vector<size_t> sizes;
  std::string str;

 private:
  int m_failAt;
};

TEST_F(FormatTest, AllocatorProtocol) {
  struct AllocCase {
    const char* name;
    const char* format;
    std::vector<CFormatArg> args;
    std::vector<size_t> sizes;
    std::string expected;
  } cases[] = {
      // Single characters ask for the current size + 4; a piece for the
      // length + the piece + 4.
      {"characters and a piece", "ab{0}c", {CFormatArg("xyz")}, {4, 9}, "abxyzc"},
      {"alignment wider than the piece", "{0,10}", {CFormatArg("xy")}, {14}, "        xy"},
      {"characters grow by four", "abcdefghij", {}, {4, 8, 12}, "abcdefghij"},
      {"a multibyte character is one character", "转转", {}, {4, 8}, "转转"},
  };
  // Trace of 'ab{0}c' with 'xyz': 'a' at size 0 asks for 0 + 4 = 4, the piece at length 2 asks for
  // 2 + 3 + 4 = 9, and 'c' then fits. A ten-wide aligned piece asks for 0 + 10 + 4 = 14. The six
  // bytes of two CJK characters need only two requests, 4 and 8.
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingAllocator alloc;
    // A null starting buffer of size 0 forces the first write to ask the allocator.
    int n = CFormatStringOutA::Format(nullptr, 0, &alloc, c.format, c.args.data(), static_cast<int>(c.args.size()));
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    EXPECT_EQ(alloc.sizes, c.sizes);
    // STREQ on c_str() stops at the first NUL, so it checks the terminator the formatter wrote
    // inside the granted buffer.
    EXPECT_STREQ(alloc.str.c_str(), c.expected.c_str()) << "terminated output";
  }
  // A refused request fails the call, first or later.
  for (int failAt : {0, 1}) {
    // Refusing request 0 fails on 'a' and refusing request 1 fails on the piece.
    SCOPED_TRACE(failAt);
    CRecordingAllocator alloc(failAt);
    CFormatArg arg("xyz");
    EXPECT_EQ(CFormatStringOutA::Format(nullptr, 0, &alloc, "ab{0}c", &arg, 1), -1);
  }
  // A starting buffer is used before anything is asked.
  char start[32];
  CRecordingAllocator alloc;
  CFormatArg arg(42);
  // 'n=42' and its terminator fit in 32 bytes, so no request is made.
  EXPECT_EQ(CFormatStringOutA::Format(start, sizeof start, &alloc, "n={0}", &arg, 1), 4);
  EXPECT_TRUE(alloc.sizes.empty());
  EXPECT_STREQ(start, "n=42");
}

TEST_F(FormatTest, WithoutAllocatorOutputIsCut) {
  struct CutCase {
    const char* name;
    const char* format;
    // Counts the terminator, so a size of 6 holds five characters.
    size_t bufferSize;
    int expectedLength;
    const char* expected;
  } cases[] = {
      {"literal cut", "abcdefgh", 6, 5, "abcde"},
      {"piece cut", "ab{0}", 6, 5, "abxyz"},
      {"fits exactly", "abcde", 6, 5, "abcde"},
      {"no partial multibyte character", "ab转", 5, 2, "ab"},
      {"nothing after the cut", "abcdef{0}", 4, 3, "abc"},
  };
  // The returned length is what was kept, not what the whole format would need. 'ab转' in 5 bytes
  // stops at 'ab', since 2 + 3 bytes plus a terminator would need 6. In 'abcdef{0}' the cut comes
  // before the placeholder is reached.
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[16];
    // Filling with 'Z' lets the last check spot a write one byte past the buffer.
    memset(buf, 'Z', sizeof buf);
    CFormatArg arg("xyzuvw");
    EXPECT_EQ(CFormatStringOutA::Format(buf, c.bufferSize, nullptr, c.format, &arg, 1), c.expectedLength);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.bufferSize], 'Z') << "wrote past the buffer";
  }
  wchar_t wbuf[4];
  CFormatArg arg(123456);
  // Wide sizes count characters: four hold '123' and the terminator.
  EXPECT_EQ(CFormatStringOutW::Format(wbuf, 4, nullptr, L"{0}", &arg, 1), 3);
  EXPECT_STREQ(wbuf, L"123");
}

}  // namespace
