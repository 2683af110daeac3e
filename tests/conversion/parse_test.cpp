// Pure parts of the conversion client: the status answer parser, stems and
// Word paths, object keys, the integrity check and the progress estimate.
#include <gtest/gtest.h>

#include <set>

#include "job_harness.h"

using namespace p2wtest;

namespace {

// Drives CHttplibUtils::ParseJson with one table of status answers and checks four things for
// each: the returned code, its message, what happens to the url out-parameter, and which report
// lines were recorded. By the table, code 4 means the body did not parse. Code 3 is a service
// error or a wrongly typed value. Code 2 means still running, or finished without a usable
// document map. Code 1 brings a download URL, and 0 is an unknown or missing state.
TEST(ParseJsonTest, Table) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    const wchar_t* message;
    // Null means ParseJson must not write the out-parameter at all. For code 1 even an empty
    // string is expected, as in "url missing", so success always writes it.
    const char* url;     // expected download URL (code 1), else untouched
    // The single statistics line expected in Reports(). Null means nothing may be reported, as in
    // the "running" and "finish, done" cases.
    const char* report;  // statistics text, or null for none
  } cases[] = {
      {"not json", "<html>busy</html>", 4, L"解析失败，请重试！", nullptr, nullptr},
      {"empty body", "", 4, L"解析失败，请重试！", nullptr, nullptr},
      {"truncated", "{\"code\":\"SUCCESS\"", 4, L"解析失败，请重试！", nullptr, nullptr},
      // The parser refuses nesting past its depth limit by throwing.
      {"nested past the parser's limit", std::string(100000, '['), 4, L"解析失败，请重试！", nullptr, nullptr},
      // The parser's defaults stop after the first value.
      {"trailing text ignored", "{\"code\":\"SUCCESS\"} x", 0, L"未知错误", nullptr, nullptr},
      {"code missing", "{}", 3, L"解析错误，请重试！", nullptr, "Parse Json, Error_code: "},
      {"code other text", "{\"code\":\"TASK_NOT_FOUND\"}", 3, L"解析错误，请重试！", nullptr,
       "Parse Json, Error_code: TASK_NOT_FOUND"},
      {"code numeric 0", "{\"code\":0,\"data\":{\"state\":\"FINISH\"}}", 3, L"解析错误，请重试！", nullptr,
       "Parse Json, Error_code: 0"},
      {"code boolean", "{\"code\":true}", 3, L"解析错误，请重试！", nullptr, "Parse Json, Error_code: true"},
      {"code lower case", "{\"code\":\"success\"}", 3, L"解析错误，请重试！", nullptr,
       "Parse Json, Error_code: success"},
      {"running", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"RUNNING\"}}", 2, L"解析中，请等待...", nullptr, nullptr},
      {"waiting", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"WAITING\"}}", 2, L"解析中，请等待...", nullptr, nullptr},
      {"comments", "// status\n{\"code\":\"SUCCESS\", /* task */ \"data\":{\"state\":\"RUNNING\"}}", 2,
       L"解析中，请等待...", nullptr, nullptr},
      {"finish, map missing", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\"}}", 2, L"解析中，请等待...",
       nullptr, nullptr},
      {"finish, map null", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":null}}", 2,
       L"解析中，请等待...", nullptr, nullptr},
      {"finish, map empty", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{}}}", 2,
       L"解析中，请等待...", nullptr, nullptr},
      {"finish, done",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a.pdf\":{\"state\":10000,\"url\":"
       "\"https://h/files/t/a.doc\"}}}}",
       1, L"转换成功，开始下载Word", "https://h/files/t/a.doc", nullptr},
      {"finish, several documents: first name decides",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"b\":{\"state\":10000,\"url\":\"B\"},"
       "\"a\":{\"state\":10000,\"url\":\"A\"},\"c\":{\"state\":1}}}}",
       1, L"转换成功，开始下载Word", "A", nullptr},
      {"finish, first document failed",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":20001,\"url\":\"\"},"
       "\"b\":{\"state\":10000,\"url\":\"B\"}}}}",
       3, L"解析失败，请重试！", nullptr, "Parse Json, State_code: 20001"},
      {"finish, document state as double 10000.0",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":10000.0,\"url\":\"U\"}}}"
       "}",
       1, L"转换成功，开始下载Word", "U", nullptr},
      {"finish, empty url",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":10000,\"url\":\"\"}}}}",
       1, L"转换成功，开始下载Word", "", nullptr},
      {"finish, url missing",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":10000}}}}", 1,
       L"转换成功，开始下载Word", "", nullptr},
      {"unknown state", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"PAUSED\"}}", 0, L"未知错误", nullptr, nullptr},
      {"state missing", "{\"code\":\"SUCCESS\",\"data\":{}}", 0, L"未知错误", nullptr, nullptr},
      {"data missing", "{\"code\":\"SUCCESS\"}", 0, L"未知错误", nullptr, nullptr},
      {"state numeric", "{\"code\":\"SUCCESS\",\"data\":{\"state\":3}}", 0, L"未知错误", nullptr, nullptr},
      // Values of other types than the protocol's count as service errors.
      {"root array", "[1,2]", 3, L"解析错误，请重试！", nullptr, "Parse Json, Type_error: root"},
      {"root string", "\"SUCCESS\"", 3, L"解析错误，请重试！", nullptr, "Parse Json, Type_error: root"},
      {"code object", "{\"code\":{\"x\":1}}", 3, L"解析错误，请重试！", nullptr, "Parse Json, Type_error: code"},
      {"data array", "{\"code\":\"SUCCESS\",\"data\":[]}", 3, L"解析错误，请重试！", nullptr,
       "Parse Json, Type_error: data"},
      {"state array", "{\"code\":\"SUCCESS\",\"data\":{\"state\":[\"FINISH\"]}}", 3, L"解析错误，请重试！", nullptr,
       "Parse Json, Type_error: data/state"},
      {"map array", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":[1]}}", 3,
       L"解析错误，请重试！", nullptr, "Parse Json, Type_error: data/docStateMap"},
      {"entry not object", "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":5}}}", 3,
       L"解析错误，请重试！", nullptr, "Parse Json, Type_error: data/docStateMap/entry"},
      {"document state string",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":\"10000\"}}}}", 3,
       L"解析错误，请重试！", nullptr, "Parse Json, Type_error: data/docStateMap/entry/state"},
      {"url object",
       "{\"code\":\"SUCCESS\",\"data\":{\"state\":\"FINISH\",\"docStateMap\":{\"a\":{\"state\":10000,\"url\":{}}}}}", 3,
       L"解析错误，请重试！", nullptr, "Parse Json, Type_error: data/docStateMap/entry/url"},
  };
  // Each case runs in isolation from the others: fresh reports and a fresh url.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Reports are cleared before the call so that a line left by an earlier case cannot satisfy
      // this case's expectation. This uses the same mutex that guards the read below.
      std::lock_guard<std::mutex> guard(ReportLock());
      Reports().clear();
    }
    // Seeding with "untouched" lets the check below tell "never written" apart from "written as
    // empty".
    std::string url = "untouched";
    SERVICERESULT r = CHttplibUtils::ParseJson(c.body, url);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(std::wstring(c.message), std::wstring(r.message));
    EXPECT_EQ(c.url ? c.url : "untouched", url);
    // The guard is held to the end of the iteration, so Reports() is compared under the lock that
    // protects it.
    std::lock_guard<std::mutex> guard(ReportLock());
    if (c.report) {
      EXPECT_EQ(std::vector<std::string>{c.report}, Reports());
    } else {
      EXPECT_TRUE(Reports().empty());
    }
  }
}

// Cases show how the Word path is derived. The folder is joined with "/" unless it is empty or
// already ends in one. The extension is replaced whatever its case or kind, so "Scan.PDF" gives
// "Scan.doc". A name with no extension simply gains ".doc", and ".pdfrc" becomes ".pdfrc.doc"
// while ".pdf" becomes ".doc".
TEST(WordPathTest, StemsAndPaths) {
  struct Case {
    const char* name;
    std::wstring pdf;
    std::wstring folder;
    std::wstring word;
  } cases[] = {
      {"folder without separator", L"/home/u/docs/report.pdf", L"/home/u/out", L"/home/u/out/report.doc"},
      {"folder with separator", L"/home/u/docs/report.pdf", L"/home/u/out/", L"/home/u/out/report.doc"},
      {"empty folder", L"/home/u/docs/report.pdf", L"", L"report.doc"},
      {"root folder", L"/report.pdf", L"/", L"/report.doc"},
      {"dots inside the name", L"/d/a.b.c.pdf", L"/o", L"/o/a.b.c.doc"},
      {"Chinese name", L"/d/年度报告.pdf", L"/o", L"/o/年度报告.doc"},
      {"upper-case extension", L"/d/Scan.PDF", L"/o", L"/o/Scan.doc"},
      {"other extension", L"/d/notes.txt", L"/o", L"/o/notes.doc"},
      {"no extension", L"/d/plain", L"/o", L"/o/plain.doc"},
      {"only a leading dot", L"/d/.pdfrc", L"/o", L"/o/.pdfrc.doc"},
      {"name is just .pdf", L"/d/.pdf", L"/o", L"/o/.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.word, CHttplibUtils::MakeWordPath(c.pdf, c.folder));
  }
}

// For these inputs, a bare name, a path with none of the characters . p d f, a folder path and an
// empty string, GetFileStem does not take the stem from the path. The checks only bound it to one
// to six decimal digits.
TEST(WordPathTest, StemIsRandomNumberWithoutSeparatorOrMarkers) {
  struct Case {
    const char* name;
    std::wstring pdf;
  } cases[] = {
      {"no separator", L"report.pdf"}, {"none of . p d f", L"/x/y/zz"}, {"folder only", L"/x/docs/"}, {"empty", L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring stem = CHttplibUtils::GetFileStem(c.pdf);
    // Asserting first keeps the digit check below from passing vacuously on an empty stem.
    ASSERT_FALSE(stem.empty());
    EXPECT_LE(stem.size(), 6u);
    EXPECT_EQ(std::wstring::npos, stem.find_first_not_of(L"0123456789"));
  }
}

// Each of 200 keys must be exactly 20 characters: 16 from letters, digits, "-" and "_", then
// ".pdf".
TEST(ObjectKeyTest, ShapeAndRandomness) {
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    std::string key = CHttplibUtils::MakeObjectKey();
    ASSERT_EQ(20u, key.size()) << key;
    EXPECT_EQ(".pdf", key.substr(16));
    EXPECT_EQ(std::string::npos,
              key.substr(0, 16).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"))
        << key;
    keys.insert(key);
  }
  // All 200 keys must differ, so a single repeat within the loop fails the test.
  EXPECT_EQ(200u, keys.size());
  // The key's 16 characters go to the debugger output.
  std::string key = CHttplibUtils::MakeObjectKey();
  // The last debugger line must contain the 16 key characters of the newest key. An older line
  // would not match, because that key was made after the loop.
  std::vector<std::string> lines = P2WDebugOutputForTesting();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines.back().find(key.substr(0, 16)));
}

// CheckConfigMd5 is run against config.json in an overridden folder. Only a byte-identical copy of
// the shipped file passes; a missing file, a directory, one appended byte or an empty file all
// fail.
TEST(ConfigMd5Test, ShippedFilePassesOthersFail) {
  fs::path dir = fs::temp_directory_path() / ("p2w_md5_" + std::to_string(getpid()));
  // Removes anything left by an earlier run that had the same process id.
  fs::remove_all(dir);
  std::string shipped = ReadFile(fs::path(P2W_BIN_DIR) / "config.json");
  // An empty shipped file would make the "shipped bytes" and "empty" cases identical, so the test
  // stops here instead.
  ASSERT_FALSE(shipped.empty());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool intact;
  } cases[] = {
      {"shipped bytes", [&](const fs::path& d) { WriteFile(d / "config.json", shipped); }, true},
      {"missing", [](const fs::path&) {}, false},
      {"directory", [](const fs::path& d) { fs::create_directories(d / "config.json"); }, false},
      {"one byte more", [&](const fs::path& d) { WriteFile(d / "config.json", shipped + " "); }, false},
      {"empty", [](const fs::path& d) { WriteFile(d / "config.json", ""); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty folder, so a file or directory made by the previous case
    // cannot decide this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make(dir);
    CHttplibUtils::SetConfigDirForTesting(dir.wstring());
    EXPECT_EQ(c.intact, CHttplibUtils::CheckConfigMd5());
  }
  // An empty override restores the default lookup before the final check. The temporary folder is
  // deleted afterwards.
  CHttplibUtils::SetConfigDirForTesting(L"");
  // Without the override the check reads config.json beside the executable.
  EXPECT_TRUE(CHttplibUtils::CheckConfigMd5());
  fs::remove_all(dir);
}

// The estimate stops below the ceiling and kills its own timer there.
TEST(ProgressEstimateTest, NeverPostsTheCeilingByItself) {
  CTestOwner owner;
  // OnTimerProgress is bound to this window, whose posted progress values the owner records.
  HWND hWnd = owner.GetMainWnd();
  struct Case {
    const char* name;
    int start;
    int threshold;
  } cases[] = {{"upload", 5, 25}, {"polling", 35, 80}, {"download", 80, 100}, {"one below", 79, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner.progress.clear();
    // Sets the value the estimate starts from and the ceiling it must stay below.
    CHttplibUtils::SetProgressForTesting(c.start, c.threshold);
    // Uses TRANSFER_PROGRESS_TIMER_ID so that the KillTimer check at the end refers to the same
    // timer.
    ASSERT_TRUE(SetTimer(hWnd, TRANSFER_PROGRESS_TIMER_ID, 500, &CHttplibUtils::OnTimerProgress));
    // Ticks in different seconds draw different steps; 200 s is plenty to
    // reach the ceiling.
    for (int i = 0; i < 400; ++i) {
      // The test clock moves 500 ms per pass and the pump delivers the due timer message. 400
      // passes give 200 s of simulated time.
      P2WAdvanceClockForTesting(500);
      PumpMessages();
    }
    // With a gap of four or less, as in 79 to 80 where only 79 lies below the ceiling and it is
    // already the start, nothing new need be posted. Only wider gaps must show progress.
    if (c.threshold - c.start > 4) {
      EXPECT_FALSE(owner.progress.empty());
    }
    // Posted values must never go back below the start or a previous value, and must never reach
    // the ceiling.
    int last = c.start;
    for (int v : owner.progress) {
      EXPECT_GE(v, last);
      EXPECT_LT(v, c.threshold);
      last = v;
    }
    // The internal value is checked too, not only what was posted.
    EXPECT_LT(CHttplibUtils::GetCurrentProgressForTesting(), c.threshold);
    // The timer is gone: further time posts nothing.
    size_t n = owner.progress.size();
    // Ten more seconds of clock and pumping. Any live timer would post again here.
    for (int i = 0; i < 10; ++i) {
      P2WAdvanceClockForTesting(1000);
      PumpMessages();
    }
    EXPECT_EQ(n, owner.progress.size());
    // KillTimer returns false when the timer no longer exists, which shows the callback removed it
    // itself on reaching its limit.
    EXPECT_FALSE(KillTimer(hWnd, TRANSFER_PROGRESS_TIMER_ID));
  }
}

}  // namespace
