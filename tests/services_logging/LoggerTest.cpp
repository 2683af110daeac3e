// The logger: library search, fault containment and the sink's file output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TestRoot.h"
#include "logging/Logger.h"
#include "logging/LoggerForTesting.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own registry and state folders.
const fs::path g_root = p2wtest::MakeTestRoot("logging");

using p2wtest::W;

// The counter is shared by every name, so each call makes a new folder even when a name repeats:
// NewDir("log") then NewDir("record") gives "log-1" then "record-2".
fs::path NewDir(const std::string& name) {
  static int counter = 0;
  fs::path dir = g_root / (name + "-" + std::to_string(++counter));
  fs::create_directories(dir);
  return dir;
}

// A folder holding a copy of the given build of ZVLogEx.so ("" = none,
// "real" = bin/ZVLogEx.so, else a test sink variant).
fs::path DirWithSink(const std::string& variant) {
  // The no-library case gets a folder named "empty-N", because an empty variant would otherwise
  // leave only "-N" as the name.
  fs::path dir = NewDir(variant.empty() ? "empty" : variant);
  if (variant == "real") {
    fs::copy_file(fs::path(P2W_BIN_DIR) / "ZVLogEx.so", dir / "ZVLogEx.so");
  } else if (!variant.empty()) {
    fs::copy_file(fs::path(P2W_BIN_DIR) / "test_sinks" / variant / "ZVLogEx.so", dir / "ZVLogEx.so");
  }
  return dir;
}

// Stores the raw 8-byte INT64 in host byte order and truncates whatever was there, which is the
// layout ReadStamp reads back.
void WriteStamp(const fs::path& dir, INT64 value) {
  std::ofstream f(dir / "LastException.dat", std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Gives -1 when the file is missing, is a directory, or holds fewer than 8 bytes, because a short
// or failed read leaves the stream false.
INT64 ReadStamp(const fs::path& dir) {
  INT64 value = -1;
  std::ifstream f(dir / "LastException.dat", std::ios::binary);
  f.read(reinterpret_cast<char*>(&value), sizeof(value));
  return f ? value : -1;
}

// A missing file yields an empty vector, so callers can check the line count without first
// checking that the file exists.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream f(file);
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The sink names its log file after the running executable, so the expected file names are built
// from /proc/self/exe.
std::string ProgramName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Sets HKEY_LOCAL_MACHINE "SOFTWARE\Korvane\Lumadex" "InstallDir", or
// removes it for an empty path.
void SetInstallDir(const fs::path& dir) {
  // A failing ASSERT here returns only from this helper, not from the calling test, so callers go
  // on even if the registry write failed.
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, nullptr),
            ERROR_SUCCESS);
  if (dir.empty()) {
    RegDeleteValueW(hKey, L"InstallDir");
  } else {
    // The stored size counts the terminating NUL, so a two-character path such as "/a" is written
    // as 3 * sizeof(wchar_t) bytes.
    std::wstring value = W(dir);
    ASSERT_EQ(RegSetValueExW(hKey, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  RegCloseKey(hKey);
}

class LoggerTest : public ::testing::Test {
 protected:
  // Both resets run after every test, so no test inherits the manual clock or a logger that
  // another test loaded.
  void TearDown() override {
    P2WUseManualClockForTesting(FALSE);
    ResetLoggerForTesting(nullptr);
  }
};

// Each case is one way loading can fail, and each must still give a non-null logger whose calls
// all return 0.
TEST_F(LoggerTest, MissingLibraryOrExportTurnsLoggingOff) {
  struct Case {
    const char* name;
    const char* variant;
  } cases[] = {
      {"no library", ""},
      {"no GetZVLogEx export", "noexport"},
      {"GetZVLogEx returns null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLoggerForTesting(W(DirWithSink(c.variant)).c_str());
    // 1234 marks the thread's last error so the check after GetLogger can tell whether the library
    // search overwrote it.
    SetLastError(1234);
    Logger* logger = GetLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(GetLastError(), 1234u) << "GetLogger must keep the caller's last error";
    EXPECT_EQ(logger->IsEnabled(LOG_LEVEL_INFO), 0);
    EXPECT_EQ(logger->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"x %d", 1), 0);
    EXPECT_EQ(logger->WriteA(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", "x %s", "y"), 0);
    EXPECT_EQ(logger->Trace(L"F.cpp", 1, L"F", L"x"), 0);
    EXPECT_EQ(logger->TraceA(L"F.cpp", 1, L"F", "x"), 0);
  }
}

TEST_F(LoggerTest, FallsBackToTheRegisteredInstallDir) {
  // The library sits only in the registered folder, and the folder handed to ResetLoggerForTesting
  // holds none, so a working logger proves the registry fallback was taken.
  fs::path installDir = DirWithSink("real");
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, nullptr),
            ERROR_SUCCESS);
  std::wstring value = W(installDir);
  ASSERT_EQ(RegSetValueExW(hKey, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ResetLoggerForTesting(W(DirWithSink("")).c_str());
  EXPECT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), 1);
  EXPECT_EQ(std::wstring(GetLoggerDirectoryForTesting()), value);
  // The value is removed so later tests cannot find a library through the registry by accident.
  RegDeleteValueW(hKey, L"InstallDir");
  RegCloseKey(hKey);
}

// Init gets the suite's object name and the folder the library was found in.
TEST_F(LoggerTest, InitGetsTheObjectNameAndTheLibraryFolder) {
  // Each case leaves exactly one place to find the library: the beside-executable case clears
  // InstallDir, and the registry case searches an empty folder.
  struct Case {
    const char* name;
    bool besideExecutable;
  } cases[] = {
      {"library beside the executable", true},
      {"library in the registered install directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path sinkDir = DirWithSink("record");
    SetInstallDir(c.besideExecutable ? fs::path() : sinkDir);
    ResetLoggerForTesting(W(c.besideExecutable ? sinkDir : DirWithSink("")).c_str());
    ASSERT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), 1);
    std::vector<std::string> init = ReadLines(sinkDir / "init.txt");
    // The recording sink appends two lines per Init call, so exactly two lines means Init ran once
    // however the library was found.
    ASSERT_EQ(init.size(), 2u) << "Init is called once";
    EXPECT_EQ(init[0], "Global\\ZYMaster{A70D9820-8CAC-4a7d-BE89-93C635017BBC}");
    EXPECT_EQ(init[1], sinkDir.string());
  }
  SetInstallDir(fs::path());
}

// The first GetLogger calls of several threads at once create one logger:
// the library's Init runs once and every thread gets the same instance.
TEST_F(LoggerTest, ConcurrentFirstCallsCreateOneLogger) {
  // InstallDir is cleared, so the sink folder passed to ResetLoggerForTesting is the only place
  // the library can come from.
  fs::path sinkDir = DirWithSink("record");
  SetInstallDir(fs::path());
  ResetLoggerForTesting(W(sinkDir).c_str());
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Logger* got[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Every thread checks in and then spins on go, so all first GetLogger calls start together
      // once the main thread sees all eight ready.
      ++ready;
      while (!go) std::this_thread::yield();
      SetLastError(1000 + i);
      got[i] = GetLogger();
      // A changed last error nulls the result, which then fails the later comparison with the
      // shared instance, so one check covers both rules.
      if (GetLastError() != static_cast<DWORD>(1000 + i)) got[i] = nullptr;  // the last error is kept
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], GetLogger());
  }
  EXPECT_EQ(ReadLines(sinkDir / "init.txt").size(), 2u) << "Init is called once";
}

// The fault guard's handlers are installed once: handlers that others install
// later stay in place however many lines are logged, and a fault outside the
// log library still reaches the handler that was there before.
TEST_F(LoggerTest, FaultGuardIsInstalledOnceAndLeavesLaterHandlersAlone) {
  // The first record is logged before our SIGFPE handler goes in, so whatever the guard installs
  // is already in place when ours is set.
  fs::path sinkDir = DirWithSink("record");
  SetInstallDir(fs::path());
  ResetLoggerForTesting(W(sinkDir).c_str());
  ASSERT_EQ(GetLogger()->TraceA(L"F.cpp", 1, L"F", "first"), 1);
  struct sigaction mine, previous, now;
  memset(&mine, 0, sizeof mine);
  // A lambda with no captures converts to the plain function pointer that sa_handler needs.
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGFPE, &mine, &previous), 0);
  for (int i = 0; i < 10; ++i) GetLogger()->TraceA(L"F.cpp", 1, L"F", "line %d", i);
  // Putting the saved handler back returns the one in force in now, which must still be ours after
  // ten more records.
  ASSERT_EQ(sigaction(SIGFPE, &previous, &now), 0);
  EXPECT_EQ(now.sa_handler, mine.sa_handler) << "logging put its own handler back over ours";

  // A fault on a thread outside any sink call goes on to the previous handler.
  pid_t pid = fork();
  // The child logs once so the guard is active, then raises SIGBUS outside any sink call; it
  // reaches _exit(0) only if the signal was swallowed.
  if (pid == 0) {
    GetLogger()->TraceA(L"F.cpp", 1, L"F", "in the child");
    raise(SIGBUS);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << "the fault was not swallowed";
}

// A folder whose length + 13 reaches 260 is not searched.
TEST_F(LoggerTest, FolderTooLongForTheLibraryPathIsSkipped) {
  // InstallDir is cleared so only the long folder can supply the library; the worked limit is 246
  // + 13 = 259, which is searched, and 247 + 13 = 260, which is not.
  SetInstallDir(fs::path());
  struct Case {
    const char* name;
    size_t length;
    int enabled;
  } cases[] = {
      {"246 characters", 246, 1},
      {"247 characters", 247, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prefix = NewDir("len").string() + "/";
    ASSERT_LT(prefix.size(), c.length);
    // The prefix from NewDir is padded with 'd' up to the exact target length, so the folder
    // name's length is under the test's control.
    fs::path dir = prefix + std::string(c.length - prefix.size(), 'd');
    fs::create_directories(dir);
    fs::copy_file(fs::path(P2W_BIN_DIR) / "test_sinks" / "record" / "ZVLogEx.so", dir / "ZVLogEx.so");
    // The wide length is checked because that is the length the 260-character rule is applied to.
    ASSERT_EQ(W(dir).size(), c.length);
    ResetLoggerForTesting(W(dir).c_str());
    EXPECT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), c.enabled);
  }
}

// A fault inside the sink is swallowed when one was let through less than
// 43200 s ago, or when LastException.dat cannot be opened.
TEST_F(LoggerTest, FaultInSinkIsSwallowed) {
  // The current time is read once, so every stamp is written as now minus the case's age, e.g.
  // 43100 s old in the just-under case.
  const INT64 now = _time64(nullptr);
  struct Case {
    const char* name;
    const char* variant;
    INT64 stampAge;  // -1: LastException.dat is a directory
  } cases[] = {
      {"exception, recent stamp", "throw", 10},     {"exception, just under the interval", "throw", 43100},
      {"segv, recent stamp", "segv", 10},           {"segv, stamp unopenable", "segv", -1},
      {"exception, stamp unopenable", "throw", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = DirWithSink(c.variant);
    if (c.stampAge < 0) {
      // A directory with the stamp's name makes LastException.dat impossible to open as a file.
      fs::create_directory(dir / "LastException.dat");
    } else {
      WriteStamp(dir, now - c.stampAge);
    }
    ResetLoggerForTesting(W(dir).c_str());
    ASSERT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), 1);
    EXPECT_FALSE(IsLoggerFaultedForTesting());
    // The fault is contained: Write returns 0 instead of throwing or crashing, and the logger is
    // then flagged as faulted.
    EXPECT_EQ(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom"), 0);
    EXPECT_TRUE(IsLoggerFaultedForTesting());
    // Logging stays off afterwards.
    EXPECT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), 0);
    EXPECT_EQ(GetLogger()->TraceA(L"F.cpp", 1, L"F", "again"), 0);
    if (c.stampAge >= 0) {
      // A swallowed fault leaves the stored time as it was, so the 43200 s window still counts
      // from the earlier fault.
      EXPECT_EQ(ReadStamp(dir), now - c.stampAge) << "a swallowed fault keeps the stamp";
    }
  }
}

// Otherwise the fault is let through once and the time is stored.
TEST_F(LoggerTest, ExceptionIsLetThroughAfterTheInterval) {
  // Negative stamps are markers: -2 writes no file and -3 writes the 3 bytes "abc", shorter than
  // an 8-byte stamp, and both must be treated as having no usable time.
  struct Case {
    const char* name;
    INT64 stamp;  // -2: no file
  } cases[] = {
      {"no LastException.dat", -2},
      {"stamp older than 43200 s", _time64(nullptr) - 43300},
      {"short file", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = DirWithSink("throw");
    if (c.stamp == -3) {
      std::ofstream(dir / "LastException.dat") << "abc";
    } else if (c.stamp != -2) {
      WriteStamp(dir, c.stamp);
    }
    ResetLoggerForTesting(W(dir).c_str());
    // The time stored during Write must fall between the readings taken just before and just after
    // the call.
    INT64 before = _time64(nullptr);
    EXPECT_ANY_THROW(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom"));
    INT64 after = _time64(nullptr);
    EXPECT_FALSE(IsLoggerFaultedForTesting());
    INT64 stamp = ReadStamp(dir);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The stored time now swallows the next fault.
    EXPECT_EQ(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom"), 0);
    EXPECT_TRUE(IsLoggerFaultedForTesting());
  }
}

// The edge of the 43200 s rule, on the manual clock: a fault is let through
// only when more than 43200 s have passed since the stored time.
TEST_F(LoggerTest, FaultIsLetThroughOnlyAfterMoreThan43200Seconds) {
  // The manual clock is switched on before now is read, because the let-through case expects the
  // stored time to equal now exactly; e.g. age 43200 gives a gap of exactly 43200 s, which is not
  // more than 43200, so that fault is swallowed.
  P2WUseManualClockForTesting(TRUE);
  const INT64 now = _time64(nullptr);
  struct Case {
    const char* name;
    INT64 age;
    bool letThrough;
  } cases[] = {
      {"43199 s ago", 43199, false},
      {"exactly 43200 s ago", 43200, false},
      {"43201 s ago", 43201, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = DirWithSink("throw");
    WriteStamp(dir, now - c.age);
    ResetLoggerForTesting(W(dir).c_str());
    if (c.letThrough) {
      EXPECT_ANY_THROW(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom"));
    } else {
      EXPECT_EQ(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom"), 0);
    }
    EXPECT_EQ(IsLoggerFaultedForTesting(), c.letThrough ? FALSE : TRUE);
    EXPECT_EQ(ReadStamp(dir), c.letThrough ? now : now - c.age);
  }
}

TEST_F(LoggerTest, SignalIsLetThroughAfterTheInterval) {
  fs::path dir = DirWithSink("segv");
  WriteStamp(dir, _time64(nullptr) - 43300);
  INT64 before = _time64(nullptr);
  // The lambda runs in the EXPECT_DEATH child, which resets the logger itself and turns off core
  // files so the expected crash leaves no core dump.
  auto crash = [&dir] {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    ResetLoggerForTesting(W(dir).c_str());
    GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 1, L"F", L"boom");
    // These lines run only if the fault did not kill the child, and a clean exit fails
    // EXPECT_DEATH.
    fprintf(stderr, "survived\n");
    _exit(0);
  };
  EXPECT_DEATH(crash(), "");
  // The stamp file is on disk, so the parent can read the time the child stored before it died.
  EXPECT_GE(ReadStamp(dir), before) << "the child stores the time before it dies";
}

// ---- the real sink ------------------------------------------------------------

fs::path DirWithConfiguredSink(const std::string& ini) {
  // The configuration file is written beside the real library, in the folder that is then passed
  // to ResetLoggerForTesting.
  fs::path dir = DirWithSink("real");
  std::ofstream(dir / "ZVLogEx.ini") << ini;
  return dir;
}

TEST_F(LoggerTest, SinkFiltersLevelsAndWritesWholeRecords) {
  fs::path logDir = NewDir("log");
  fs::path dir = DirWithConfiguredSink("[Log]\nLogLevel=WARN\nSavePath=" + logDir.string() + "\n");
  ResetLoggerForTesting(W(dir).c_str());
  Logger* logger = GetLogger();

  struct LevelCase {
    int level;
    int enabled;
  } levels[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 0}};
  for (const LevelCase& c : levels) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(logger->IsEnabled(c.level), c.enabled);
  }

  // The filtered INFO record still returns 1 but writes nothing, which is why the file holds four
  // lines: WARN, ERROR and the two null-format records.
  EXPECT_EQ(logger->Write(0, LOG_LEVEL_INFO, 0, L"Hidden.cpp", 7, L"C::Hidden", L"not shown"), 1);
  EXPECT_EQ(logger->Write(0, LOG_LEVEL_WARN, 0, L"ResPackFile.cpp", 42, L"zevirure::CResPackFile::GetFileData",
                          L"wide %s %d %S", L"文本", 17, "narrow"),
            1);
  // 1 << 40 prints as 1099511627776, and the embedded newline must come out as a space so the
  // record stays on one line.
  EXPECT_EQ(logger->WriteA(0, LOG_LEVEL_ERROR, 0, L"A.cpp", 9, L"A::B", "narrow %s %S %I64d\nsecond", "x", L"w",
                           static_cast<INT64>(1) << 40),
            1);

  // Null formats give a record with an empty message.
  EXPECT_EQ(logger->Write(0, LOG_LEVEL_WARN, 0, L"N.cpp", 5, L"N::W", nullptr), 1);
  EXPECT_EQ(logger->WriteA(0, LOG_LEVEL_WARN, 0, L"N.cpp", 6, L"N::A", nullptr), 1);

  std::vector<std::string> lines = ReadLines(logDir / (ProgramName() + ".log"));
  ASSERT_EQ(lines.size(), 4u);
  // The module field is the program name cut to at most 31 characters.
  const std::string module = ProgramName().substr(0, 31);
  std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
  EXPECT_NE(lines[0].find("WARN "), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find(" " + module + " ResPackFile.cpp(42) zevirure::CResPackFile::GetFileData: wide 文本 17 narrow"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("ERROR"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("A.cpp(9) A::B: narrow x w 1099511627776 second"), std::string::npos) << lines[1];
  for (size_t i : {2u, 3u}) {
    // A null format leaves nothing after the function name, so each such line ends in ": ".
    EXPECT_TRUE(std::regex_search(lines[i], std::regex(R"( N\.cpp\([56]\) N::[WA]: $)"))) << lines[i];
  }
}

TEST_F(LoggerTest, SinkDefaultsToTheStateFolder) {
  // With no configuration file the sink enables INFO but not TRACE and writes under the state
  // folder inside the test root.
  fs::path dir = DirWithSink("real");
  ResetLoggerForTesting(W(dir).c_str());
  EXPECT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_INFO), 1);
  EXPECT_EQ(GetLogger()->IsEnabled(LOG_LEVEL_TRACE), 0);
  EXPECT_EQ(GetLogger()->Write(0, LOG_LEVEL_INFO, 0, L"F.cpp", 3, L"F", L"default %d", 5), 1);
  std::vector<std::string> lines = ReadLines(g_root / "state" / "pdf2word" / "log" / (ProgramName() + ".log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("F.cpp(3) F: default 5"), std::string::npos) << lines.back();
}

TEST_F(LoggerTest, ConcurrentRecordsStayWholeLines) {
  fs::path logDir = NewDir("log");
  // The configuration has no section header and gives the level as the number 4; 64M keeps 1200
  // records of about 250 bytes in one file with no rotation.
  fs::path dir = DirWithConfiguredSink("LogLevel=4\nSavePath=" + logDir.string() + "\nFileSize=64M\n");
  ResetLoggerForTesting(W(dir).c_str());
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  const std::string padding(200, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kRecords; ++i) {
        if (GetLogger()->IsEnabled(LOG_LEVEL_INFO))
          GetLogger()->WriteA(0, LOG_LEVEL_INFO, 0, L"T.cpp", 1, L"T", "rec t%d n%d %s end", t, i, padding.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::vector<std::string> lines = ReadLines(logDir / (ProgramName() + ".log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  std::regex whole(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} INFO .* T\.cpp\(1\) T: rec t(\d) n(\d+) p{200} end$)");
  // Missing map entries start at 0, so each thread's first record must be n0 and every later one
  // must follow it by exactly one.
  std::map<int, int> next;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    int t = std::stoi(m[1]);
    int n = std::stoi(m[2]);
    EXPECT_EQ(n, next[t]) << "records of one thread stay in order";
    next[t] = n + 1;
  }
}

TEST_F(LoggerTest, SinkRotatesKeepingThreeFiles) {
  fs::path logDir = NewDir("log");
  // With 2K files, 200 records of about 80 bytes each force several rotations.
  fs::path dir = DirWithConfiguredSink("SavePath=" + logDir.string() + "\nFileSize=2K\n");
  ResetLoggerForTesting(W(dir).c_str());
  for (int i = 0; i < 200; ++i) GetLogger()->WriteA(0, LOG_LEVEL_INFO, 0, L"R.cpp", 1, L"R", "rotation record %03d", i);
  const std::string base = ProgramName() + ".log";
  // Rotation keeps the current file plus .1 to .3, each at most 2048 bytes, and drops anything
  // older, so .4 never exists.
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(logDir / (base + suffix)));
    EXPECT_LE(fs::file_size(logDir / (base + suffix)), 2048u);
  }
  EXPECT_FALSE(fs::exists(logDir / (base + ".4")));
  std::vector<std::string> last = ReadLines(logDir / base);
  ASSERT_FALSE(last.empty());
  // The newest record lands in the unsuffixed file.
  EXPECT_NE(last.back().find("rotation record 199"), std::string::npos);
}

}  // namespace
