// Task framework: the common library's threads, tasks bound to objects and
// their revocation, the settings object and the suite queries.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "common/TestRoot.h"
#include "logging/Logger.h"
#include "logging/LoggerForTesting.h"
#include "windows.h"
#include "zvbase/ZVCommon.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Tests make their own scratch folders under this root with mkdtemp.
const fs::path g_root = p2wtest::MakeTestRoot("tasks");

using p2wtest::W;

// Runs the calling thread's messages until done() or about 10 s pass.
bool PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // With no handles this waits at most 10 ms or until a message arrives, so done() is rechecked
    // often without spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// A task from a function, counting destructions.
std::atomic<int> g_deleted{0};
// g_deleted lets tests check that the framework deletes each task it is handed, whether the task
// ran, was refused or was dropped.
class FnTask : public zvbase::Task {
 public:
  explicit FnTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
  ~FnTask() override { ++g_deleted; }
  void Run() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

// The task is handed over as owned; the tests count on the framework deleting it even when a post
// fails.
zvbase::Task* Fn(std::function<void()> fn) { return new FnTask(std::move(fn)); }

// A task that does nothing and is not counted.
class Noop : public zvbase::Task {
 public:
  // Used by the finalisation probe so that its posts leave g_deleted untouched.
  void Run() override {}
};

const zvbase::Location kHere = ZV_FROM_HERE("TasksTest");

// A one-shot gate a task can block on.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_lock);
    // Setting the flag under the lock before notifying means a Wait that starts after Open returns
    // at once.
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m_lock);
    m_cv.wait(l, [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_open = false;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null path makes the loader search its default places again, undoing any path a loader test
    // set.
    zvbase::ResetZVCommonForTesting(nullptr);
    ASSERT_TRUE(SetupAsyncFramework());
  }
  void TearDown() override { FinalizeAsyncFramework(); }
};

TEST(ZVCommonLoaderTest, MissingLibraryOrExportsMakeWrappersReturnNothing) {
  // Trace-level logging into a folder of our own, to see the loader's messages.
  // A fresh folder each time: a library file still mapped must never be rewritten.
  fs::create_directories(g_root);
  // mkdtemp fills the X's in place, so the template must sit in a writable buffer.
  std::string tmpl = (g_root / "loader-XXXXXX").string();
  fs::path sinkDir = mkdtemp(tmpl.data());
  fs::path logDir = sinkDir / "log";
  // The logging library is copied beside its ini so ResetLoggerForTesting loads both from this
  // folder.
  fs::copy_file(fs::path(P2W_BIN_DIR) / "ZVLogEx.so", sinkDir / "ZVLogEx.so");
  std::ofstream(sinkDir / "ZVLogEx.ini") << "LogLevel=TRACE\nSavePath=" << logDir.string() << "\n";
  ResetLoggerForTesting(W(sinkDir).c_str());
  struct Case {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"no library", W(g_root / "nowhere" / "ZVCommon.dll")},
      {"library without the exports", W(fs::path(P2W_BIN_DIR) / "ZVLogEx.so")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case points the loader at a path it cannot use: one missing, one a real library without
    // the exports.
    zvbase::ResetZVCommonForTesting(c.path.c_str());
    g_deleted = 0;
    EXPECT_FALSE(SetupAsyncFramework());
    EXPECT_FALSE(ZVPostTask(2, kHere, Fn([] {})));
    EXPECT_FALSE(PostConcurrentTask(5, kHere, Fn([] {})));
    EXPECT_EQ(g_deleted, 2) << "an unposted task is deleted, not leaked";
    // Seeded with a non-null value so the check below proves that a failed call clears the out
    // pointer.
    zvbase::IZVMessageLoop* loop = reinterpret_cast<zvbase::IZVMessageLoop*>(1);
    EXPECT_FALSE(GetMessageLoop(&loop, 2));
    EXPECT_EQ(loop, nullptr);
    wchar_t buf[MAX_PATH] = {};
    EXPECT_FALSE(ZVGetInstallDir(buf, MAX_PATH));
    EXPECT_FALSE(ZVGetLumadexVersionString(buf, MAX_PATH));
    // The file exists, yet the check fails because the checking function itself cannot be loaded.
    EXPECT_FALSE(ZVSafeCheckPe(W(fs::path(P2W_BIN_DIR) / "ZVCommon.so").c_str(), MAX_PATH));
    EXPECT_EQ(ZVCreateCommonConfig(), nullptr);
    ZVDestroyCommonConfig(nullptr);
    EXPECT_FALSE(ZVIsOrvellVersion());
    EXPECT_FALSE(ZVGetDebugMode());
    EXPECT_EQ(ZVEnumLoginZY(nullptr), 0);
    SECURITY_ATTRIBUTES sa{};
    EXPECT_FALSE(ZVGetAllAccessSecurityAttributesEx(&sa, FALSE));
    char id[33] = {};
    EXPECT_FALSE(ZVGetTdMacIDA(id, sizeof(id)));
    EXPECT_FALSE(ZVGetImMacID3A(id, sizeof(id)));
    EXPECT_FALSE(FinalizeAsyncFramework());
  }
  // Restores the default library and logger for the tests that follow.
  zvbase::ResetZVCommonForTesting(nullptr);
  ResetLoggerForTesting(nullptr);

  // The log is named after the test executable's file name, read through /proc/self/exe.
  std::ifstream log(logDir / (fs::read_symlink("/proc/self/exe").filename().string() + ".log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Load ZVCommon.dll failed, path=" + (g_root / "nowhere" / "ZVCommon.dll").string()),
            std::string::npos)
      << text;
  // Three of the missing exports are looked for by name in the log.
  for (const char* name : {"SetupAsyncFramework", "ZVPostTask", "ZVGetImMacID3A"}) {
    EXPECT_NE(text.find(std::string("Get function \"") + name + "\" address failed."), std::string::npos) << name;
  }
}

TEST(ZVCommonLoaderTest, FindsTheLibraryBesideTheExecutable) {
  zvbase::ResetZVCommonForTesting(nullptr);
  EXPECT_NE(zvbase::GetZVCommonModule(), nullptr);
  wchar_t buf[MAX_PATH] = {};
  ASSERT_TRUE(ZVGetInstallDir(buf, MAX_PATH)) << "without a registered suite: the library's folder";
  // With no registered install folder, the library's own folder is reported. canonical resolves
  // links so the two paths compare equal.
  EXPECT_EQ(fs::path(std::string(buf, buf + wcslen(buf))), fs::canonical(P2W_BIN_DIR));
}

// The library is loaded only from the executable's folder or the registered
// install folder, and only when neither the folder nor the file can be
// written by other users; never from a parent folder.
TEST(ZVCommonLoaderTest, LoadsOnlyFromTrustedFoldersTheDesignNames) {
  fs::create_directories(g_root);
  std::string tmpl = (g_root / "search-XXXXXX").string();
  const fs::path base = mkdtemp(tmpl.data());
  struct Case {
    const char* name;
    const char* exeDir;      // relative to base
    const char* installDir;  // relative to base, "" for none
    const char* libDir;      // where the library is copied
    // 0777 and 0757 both carry the others-write bit, which alone must make the folder unusable.
    fs::perms dirMode;       // of libDir
    // 0666 lets others write the file.
    fs::perms fileMode;
    bool found;
  } cases[] = {
      {"beside the executable", "a", "", "a", fs::perms(0755), fs::perms(0755), true},
      {"in the registered install folder", "b", "b-install", "b-install", fs::perms(0755), fs::perms(0755), true},
      {"only in a parent folder", "c/app", "", "c", fs::perms(0755), fs::perms(0755), false},
      {"folder writable by others", "d", "", "d", fs::perms(0777), fs::perms(0755), false},
      {"install folder writable by others", "e", "e-install", "e-install", fs::perms(0757), fs::perms(0755), false},
      {"file writable by others", "f", "", "f", fs::perms(0755), fs::perms(0666), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(base / c.exeDir);
    fs::create_directories(base / c.libDir);
    // Each case has its own libDir, so copy_file never meets an existing file.
    fs::copy_file(fs::path(P2W_BIN_DIR) / "ZVCommon.so", base / c.libDir / "ZVCommon.so");
    fs::permissions(base / c.libDir / "ZVCommon.so", c.fileMode);
    fs::permissions(base / c.libDir, c.dirMode);
    HKEY hKey = nullptr;
    // The registered install folder lives in this machine-wide key. A case without one deletes the
    // value, so an earlier case's folder cannot be found instead.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    if (*c.installDir) {
      std::wstring value = W(base / c.installDir);
      RegSetValueExW(hKey, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(hKey, L"InstallDir");
    }
    RegCloseKey(hKey);
    // Sets the folder the loader treats as the executable's, so the search runs again from there.
    zvbase::ResetZVCommonSearchForTesting(W(base / c.exeDir).c_str());
    HMODULE h = zvbase::GetZVCommonModule();
    EXPECT_EQ(h != nullptr, c.found);
    if (h) {
      char path[PATH_MAX] = {};
      wchar_t wide[MAX_PATH] = {};
      ASSERT_GT(GetModuleFileNameW(h, wide, MAX_PATH), 0u);
      // Copies wide to narrow element by element, which keeps ASCII paths as they are.
      for (size_t i = 0; wide[i]; ++i) path[i] = static_cast<char>(wide[i]);
      EXPECT_EQ(fs::path(path), base / c.libDir / "ZVCommon.so");
    }
  }
  HKEY hKey = nullptr;
  // Removes the install folder left by the last registered case, so later tests see no registered
  // suite.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
    RegDeleteValueW(hKey, L"InstallDir");
    RegCloseKey(hKey);
  }
  zvbase::ResetZVCommonForTesting(nullptr);
}

TEST(ZVCommonLoaderTest, FindsARunningSuiteProcessByNameIgnoringCase) {
  fs::create_directories(g_root);
  std::string tmpl = (g_root / "suite-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  // A copy of sleep under an upper-case name. The search lists mixed-case names, so the match must
  // ignore case.
  fs::copy_file("/bin/sleep", dir / "LUMADEXTRAY.EXE", fs::copy_options::overwrite_existing);
  std::string exe = (dir / "LUMADEXTRAY.EXE").string();
  // The argument 30 keeps the process alive well past the polling below.
  char* argv[] = {exe.data(), const_cast<char*>("30"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  std::wstring found;
  // The new process may not be visible at once, so there are up to 200 tries 10 ms apart, about
  // two seconds.
  for (int i = 0; i < 200 && found.empty(); ++i) {
    found = zvbase::FindRunningProcessDir({L"Lumadex.exe", L"LumadexTray.exe", L"LumadexRtp.exe"});
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(found, W(dir));
  EXPECT_TRUE(zvbase::FindRunningProcessDir({L"NoSuchSuite.exe"}).empty());
  // The child is killed and reaped so no zombie stays behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// ---- threads and order ------------------------------------------------------------

TEST_F(FrameworkTest, PostingKeepsOrderPerPostingThread) {
  struct Case {
    const char* name;
    DWORD target;
  } cases[] = {{"UI thread 0", 0}, {"worker thread 2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kPosters = 3;
    constexpr int kTasks = 200;
    std::mutex lock;
    std::vector<std::pair<int, int>> ran;
    std::vector<DWORD> runThreads;
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    // Three threads each post 200 numbered tasks to one target. Only the order within one poster
    // is promised, so the check below tracks a next-expected index per poster.
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kTasks; ++i) {
          ASSERT_TRUE(ZVPostTask(c.target, kHere, Fn([&, p, i] {
                                   std::lock_guard<std::mutex> g(lock);
                                   ran.emplace_back(p, i);
                                   runThreads.push_back(GetCurrentThreadId());
                                   ++done;
                                 })));
        }
      });
    }
    for (std::thread& t : posters) t.join();
    // Thread-0 tasks run only while this thread pumps messages, so the wait must pump rather than
    // sleep.
    ASSERT_TRUE(PumpUntil([&] { return done == kPosters * kTasks; }));
    std::vector<int> next(kPosters, 0);
    for (auto [p, i] : ran) {
      ASSERT_EQ(i, next[p]) << "poster " << p;
      next[p] = i + 1;
    }
    // Thread 0 is the thread that called SetupAsyncFramework; thread 2 is one dedicated thread
    // other than this one.
    for (DWORD tid : runThreads) {
      if (c.target == 0) {
        ASSERT_EQ(tid, GetCurrentThreadId()) << "thread 0 tasks run on the set-up thread";
      } else {
        ASSERT_EQ(tid, runThreads.front()) << "thread 2 is one thread";
        ASSERT_NE(tid, GetCurrentThreadId());
      }
    }
  }
}

TEST_F(FrameworkTest, UiTasksRunInsideAPlainMessageLoop) {
  DWORD uiThread = GetCurrentThreadId();
  DWORD ranOn = 0;
  std::string postedFrom;
  // The post comes from another thread. The task runs only once this thread enters an ordinary
  // GetMessage loop, and its PostQuitMessage(7) ends that loop.
  std::thread([&] {
    class Probe : public zvbase::Task {
     public:
      Probe(DWORD* pRanOn, std::string* pFrom) : m_pRanOn(pRanOn), m_pFrom(pFrom) {}
      // GetPostedFunction gives the name the task was posted with through ZV_FROM_HERE.
      void Run() override {
        *m_pRanOn = GetCurrentThreadId();
        *m_pFrom = GetPostedFunction();
        PostQuitMessage(7);
      }
      DWORD* m_pRanOn;
      std::string* m_pFrom;
    };
    ZVPostTask(0, ZV_FROM_HERE("Poster::Post"), new Probe(&ranOn, &postedFrom));
  }).join();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(postedFrom, "Poster::Post");
}

TEST_F(FrameworkTest, ConcurrentPoolRunsEveryTask) {
  std::atomic<int> ran{0};
  // Id 5 is the concurrent pool; all 50 tasks must run whichever pool threads take them.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostConcurrentTask(5, kHere, Fn([&] { ++ran; })));
  EXPECT_TRUE(PumpUntil([&] { return ran == 50; }));
  // Id 7 names no task thread.
  EXPECT_FALSE(ZVPostTask(7, kHere, Fn([] {}))) << "unknown thread id";
}

TEST_F(FrameworkTest, MessageLoopHandlePostsAndIsCounted) {
  zvbase::IZVMessageLoop* loop = nullptr;
  // The handle starts with one reference; AddRef makes two, and two Releases bring it back to
  // zero.
  ASSERT_TRUE(GetMessageLoop(&loop, 2));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->GetThreadId(), 2u);
  EXPECT_EQ(loop->AddRef(), 2);
  std::atomic<bool> ran{false};
  EXPECT_TRUE(loop->PostTask(kHere, Fn([&] { ran = true; })));
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
  EXPECT_EQ(loop->Release(), 1);
  EXPECT_EQ(loop->Release(), 0);  // the last release destroys it (slot 7)
}

TEST_F(FrameworkTest, FinalizeDeletesTasksThatNeverRan) {
  Gate gate;
  std::atomic<bool> blocked{false};
  // Blocks thread 2 so that everything posted to it afterwards stays queued.
  ASSERT_TRUE(ZVPostTask(2, kHere, Fn([&] {
                           blocked = true;
                           gate.Wait();
                         })));
  ASSERT_TRUE(PumpUntil([&] { return blocked.load(); }));
  g_deleted = 0;
  std::atomic<int> ran{0};
  constexpr int kEach = 10;
  // Ten tasks each go to thread 2, held by the blocked task, and to thread 0, held because this
  // thread does not pump before finalising.
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(ZVPostTask(2, kHere, Fn([&] { ++ran; })));
    ASSERT_TRUE(ZVPostTask(0, kHere, Fn([&] { ++ran; })));
  }
  // The gate opens once finalisation has taken the threads away (a post to
  // the pool then fails), so none of the queued tasks can run any more.
  std::thread opener([&] {
    while (PostConcurrentTask(5, kHere, new Noop)) std::this_thread::yield();
    // Reached only once a pool post fails. Noop tasks are not counted, so the deletions below are
    // the 10 + 10 queued tasks plus the blocking one, 21 in all.
    gate.Open();
  });
  EXPECT_TRUE(FinalizeAsyncFramework());
  opener.join();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(g_deleted, 2 * kEach + 1) << "queued tasks and the blocking one are all deleted";
  EXPECT_FALSE(ZVPostTask(2, kHere, Fn([] {}))) << "no thread after finalisation";
  // Messages left for the destroyed window are harmless.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Dispatching the wake-up messages left behind must not run any of the deleted tasks.
  EXPECT_EQ(ran, 0);
}

// A loop that removes wake-up messages without dispatching them (a modal
// loop filtering its messages) strands no task: one wake-up runs every task
// pending at that moment.
TEST_F(FrameworkTest, OneWakeUpRunsEveryPendingUiTask) {
  std::vector<int> ran;
  // Three posts may leave one or more wake-up messages. All are taken off the queue and only the
  // first is dispatched.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZVPostTask(0, kHere, Fn([&ran, i] { ran.push_back(i); })));
  std::vector<MSG> removed;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) removed.push_back(msg);
  ASSERT_FALSE(removed.empty());
  DispatchMessageW(&removed.front());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// Finalisation while a worker task runs past the time finalisation waits for
// it, with other threads posting to every task thread all along: finalisation
// returns once the limit has passed on the layer's clock, posts made after
// it fail and delete their task, and nothing is used after it was freed.
TEST_F(FrameworkTest, FinalizeWithATaskPastItsLimitAndPostsDuringIt) {
  Gate gate;
  std::atomic<bool> blocked{false};
  ASSERT_TRUE(ZVPostTask(2, kHere, Fn([&] {
                           blocked = true;
                           gate.Wait();
                         })));
  ASSERT_TRUE(PumpUntil([&] { return blocked.load(); }));
  g_deleted = 0;
  std::atomic<int> created{0};
  std::atomic<bool> finalized{false};
  std::atomic<int> started{0};
  std::atomic<int> refusedAfter{0};
  std::vector<std::thread> posters;
  // One poster each for thread 0, thread 2 and the pool. Each keeps posting until it has read
  // finalized before a post, so that last post surely comes after FinalizeAsyncFramework returned
  // and must fail.
  for (DWORD target : {0u, 2u, 5u}) {
    posters.emplace_back([&, target] {
      bool first = true;
      for (;;) {
        bool after = finalized.load();
        // Counted before posting, so created includes every task made, posted or refused; each one
        // must be deleted in the end.
        ++created;
        BOOL posted = target == 5 ? PostConcurrentTask(5, kHere, Fn([] {})) : ZVPostTask(target, kHere, Fn([] {}));
        if (first) {
          ++started;
          first = false;
        }
        if (after) {
          if (!posted) ++refusedAfter;
          return;
        }
      }
    });
  }
  while (started < 3) std::this_thread::yield();
  // The layer's clock is driven by hand, 250 ms per loop, so the finalisation wait limit passes
  // however long the blocked task runs.
  P2WUseManualClockForTesting(TRUE);
  std::thread clock([&] {
    while (!finalized) {
      std::this_thread::yield();
      P2WAdvanceClockForTesting(250);
    }
  });
  EXPECT_TRUE(FinalizeAsyncFramework());
  finalized = true;
  clock.join();
  for (std::thread& t : posters) t.join();
  P2WUseManualClockForTesting(FALSE);
  // Each poster makes exactly one post after finalisation, and all three must fail.
  EXPECT_EQ(refusedAfter, 3) << "every post after finalisation fails";
  gate.Open();  // the abandoned task ends and is deleted by its thread
  // The target is created tasks plus the blocking one. Refused tasks are deleted by the failed
  // post, queued ones by finalisation, and the abandoned one by its own thread once the gate
  // opens.
  EXPECT_TRUE(PumpUntil([&] { return g_deleted == created + 1; })) << g_deleted << " of " << created + 1;
  EXPECT_FALSE(FinalizeAsyncFramework()) << "nothing left to finalise";
  // Setting up again leaves a running framework for TearDown to finalise.
  ASSERT_TRUE(SetupAsyncFramework()) << "the framework can start again";
}

// ---- tasks bound to objects -----------------------------------------------------------

std::atomic<int> g_calls{0};
std::atomic<bool> g_blockStarted{false};
std::atomic<bool> g_blockFinished{false};

// Tasks made through m_factory are bound to this object. Destroying the object destroys the
// factory, which revokes queued tasks and, as the tests below show, waits for one already running.
class COwner {
 public:
  explicit COwner(Gate* pGate = nullptr) : m_pGate(pGate) {}
  void Count() { ++g_calls; }
  void Add(int n) { g_calls += n; }
  // Touches only globals once blocked: the object may be gone when it wakes.
  void Block() {
    // The gate pointer is read before blocking because the object may be deleted while the task
    // waits.
    Gate* gate = m_pGate;
    g_blockStarted = true;
    gate->Wait();
    g_blockFinished = true;
  }
  // Lets a bound task destroy its own factory from inside its run.
  void DeleteSelf() { delete this; }
  zvbase::CancelableTask* Make(void (COwner::*m)()) { return m_factory.NewRunnableMethod(m); }
  // The argument is bound into the task when it is made.
  zvbase::CancelableTask* MakeAdd(int n) { return m_factory.NewRunnableMethod(&COwner::Add, n); }

 private:
  Gate* m_pGate;
  zvbase::ScopedRunnableMethodFactory<COwner> m_factory{this};
};

TEST_F(FrameworkTest, RevokedTasksNeverCallTheirObject) {
  struct Case {
    const char* name;
    DWORD target;
  } cases[] = {{"UI thread", 0}, {"worker", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<bool> blocked{false};
    // Only thread 2 needs holding: thread-0 tasks cannot run before this thread pumps, which it
    // does only after the delete.
    if (c.target == 2) {
      // Hold the worker so the owner's tasks are still queued when it dies.
      ZVPostTask(2, kHere, Fn([&] {
                   blocked = true;
                   gate.Wait();
                 }));
      ASSERT_TRUE(PumpUntil([&] { return blocked.load(); }));
    }
    g_calls = 0;
    g_deleted = 0;
    auto* owner = new COwner;
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(ZVPostTask(c.target, kHere, owner->Make(&COwner::Count)));
      ASSERT_TRUE(ZVPostTask(c.target, kHere, owner->MakeAdd(100)));
    }
    // Deleting the owner before any of its ten tasks has run must turn all of them into no-ops.
    delete owner;
    gate.Open();
    std::atomic<bool> drained{false};
    // Tasks from one poster to one thread run in order, so once this marker has run, every earlier
    // task has had its turn.
    ZVPostTask(c.target, kHere, Fn([&] { drained = true; }));
    ASSERT_TRUE(PumpUntil([&] { return drained.load(); }));
    EXPECT_EQ(g_calls, 0);
  }
}

TEST_F(FrameworkTest, TasksRunWhileTheOwnerLivesAndCancelStopsOne) {
  g_calls = 0;
  COwner owner;
  zvbase::CancelableTask* cancelled = owner.MakeAdd(1000);
  // Cancelled before posting: the post still succeeds, but the task must not add 1000.
  cancelled->Cancel();
  ASSERT_TRUE(ZVPostTask(0, kHere, owner.Make(&COwner::Count)));
  ASSERT_TRUE(ZVPostTask(2, kHere, owner.MakeAdd(10)));
  ASSERT_TRUE(ZVPostTask(2, kHere, cancelled));
  // 1 from Count plus 10 from Add makes 11.
  EXPECT_TRUE(PumpUntil([&] { return g_calls == 11; }));
  std::atomic<bool> drained{false};
  // This marker runs after the cancelled task on thread 2, so the count is rechecked only once
  // that task has had its chance.
  ZVPostTask(2, kHere, Fn([&] { drained = true; }));
  ASSERT_TRUE(PumpUntil([&] { return drained.load(); }));
  EXPECT_EQ(g_calls, 11);
}

TEST_F(FrameworkTest, DestroyingTheFactoryWaitsForARunningTask) {
  Gate gate;
  g_blockStarted = false;
  g_blockFinished = false;
  auto* owner = new COwner(&gate);
  ASSERT_TRUE(ZVPostTask(2, kHere, owner->Make(&COwner::Block)));
  ASSERT_TRUE(PumpUntil([&] { return g_blockStarted.load(); }));
  // A thread-0 task can run only inside the destruction's wait (this thread
  // pumps nowhere else); it tells the opener that the wait has begun.
  std::atomic<bool> waiting{false};
  ASSERT_TRUE(ZVPostTask(0, kHere, Fn([&] { waiting = true; })));
  std::thread opener([&] {
    while (!waiting) std::this_thread::yield();
    gate.Open();
  });
  // Returns only after Block has finished, because the factory waits for its running task.
  delete owner;
  EXPECT_TRUE(g_blockFinished.load()) << "the factory waited for the running task";
  opener.join();
}

// The running task needs the UI thread: the destroying UI thread must keep
// running thread-0 tasks while it waits, or both would wait forever.
TEST_F(FrameworkTest, WaitingFactoryKeepsRunningUiTasks) {
  Gate gate;
  g_blockStarted = false;
  g_blockFinished = false;
  auto* owner = new COwner(&gate);
  ASSERT_TRUE(ZVPostTask(2, kHere, owner->Make(&COwner::Block)));
  ASSERT_TRUE(PumpUntil([&] { return g_blockStarted.load(); }));
  DWORD uiThread = GetCurrentThreadId();
  std::atomic<DWORD> openedOn{0};
  // Opens the gate from a task on thread 0, posted by another thread; it can
  // run only while the destruction waits.
  std::thread([&] {
    ZVPostTask(0, kHere, Fn([&] {
                 openedOn = GetCurrentThreadId();
                 gate.Open();
               }));
  }).join();
  // Opening the gate needs a thread-0 task, and only this thread runs those; the wait inside
  // delete must dispatch it or it never returns.
  delete owner;
  EXPECT_TRUE(g_blockFinished.load());
  EXPECT_EQ(openedOn.load(), uiThread);
}

TEST_F(FrameworkTest, AnObjectMayDestroyItselfFromItsOwnTask) {
  auto* owner = new COwner;
  // DeleteSelf destroys the factory from inside the very task it would wait for. The marker shows
  // the thread went on running tasks afterwards.
  ASSERT_TRUE(ZVPostTask(0, kHere, owner->Make(&COwner::DeleteSelf)));
  std::atomic<bool> drained{false};
  ZVPostTask(0, kHere, Fn([&] { drained = true; }));
  EXPECT_TRUE(PumpUntil([&] { return drained.load(); }));
}

TEST_F(FrameworkTest, FactoryGivesUpTenSecondsAfterAQuitMessage) {
  Gate gate;
  g_blockStarted = false;
  g_blockFinished = false;
  auto* owner = new COwner(&gate);
  ASSERT_TRUE(ZVPostTask(2, kHere, owner->Make(&COwner::Block)));
  ASSERT_TRUE(PumpUntil([&] { return g_blockStarted.load(); }));
  // With the manual clock, 500 ms every 20 ms of real time reaches ten seconds after 20 steps,
  // about 0.4 s.
  P2WUseManualClockForTesting(TRUE);
  // A pending quit message is what lets the factory stop waiting.
  PostQuitMessage(3);
  std::atomic<bool> destroyed{false};
  std::thread clock([&] {
    while (!destroyed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      P2WAdvanceClockForTesting(500);
    }
  });
  delete owner;
  destroyed = true;
  clock.join();
  P2WUseManualClockForTesting(FALSE);
  EXPECT_FALSE(g_blockFinished.load()) << "gave up while the task still runs";
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit message is kept";
  EXPECT_EQ(msg.wParam, 3u);
  // Opening the gate now lets the abandoned task finish, and the marker proves it ran to the end.
  gate.Open();
  std::atomic<bool> drained{false};
  ZVPostTask(2, kHere, Fn([&] { drained = true; }));
  ASSERT_TRUE(PumpUntil([&] { return drained.load(); }));
  EXPECT_TRUE(g_blockFinished.load());
}

// ---- settings and suite queries -------------------------------------------------------------

TEST_F(FrameworkTest, SettingsObjectReadsRegistryValues) {
  HKEY hKey = nullptr;
  // Values go under the current user's settings key, which the settings object reads.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Korvane\\Lumadex\\Settings", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
  DWORD adapt = 0;
  // 8000 is 0x1F40, which appears little-endian as 40 1F 00 00 in the expected bytes.
  DWORD count = 8000;
  const BYTE switches[3] = {0x12, 0x34, 0x56};
  ASSERT_EQ(RegSetValueExW(hKey, L"defSoftMgrAdaptDpi", 0, REG_DWORD, reinterpret_cast<BYTE*>(&adapt), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(hKey, L"ZVCfgRPTCNT", 0, REG_DWORD, reinterpret_cast<BYTE*>(&count), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(hKey, L"ZVCfgRPTSwitches", 0, REG_BINARY, switches, 3), ERROR_SUCCESS);
  RegCloseKey(hKey);

  zvbase::IZVCommonConfig* config = ZVCreateCommonConfig();
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(config->IsValid());
  struct Case {
    const char* name;
    const wchar_t* value;
    DWORD cbBuffer;
    BOOL ok;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"4-byte value", L"defSoftMgrAdaptDpi", 4, TRUE, REG_DWORD, {0, 0, 0, 0}},
      {"count", L"ZVCfgRPTCNT", 4, TRUE, REG_DWORD, {0x40, 0x1F, 0, 0}},
      {"blob into a larger buffer", L"ZVCfgRPTSwitches", 8, TRUE, REG_BINARY, {0x12, 0x34, 0x56, 0xFF, 0xFF}},
      {"blob into a smaller buffer", L"ZVCfgRPTSwitches", 2, FALSE, 0, {}},
      {"missing value", L"NoSuchSetting", 4, FALSE, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pre-filled with 0xFF to show how many bytes were written: the three-byte blob in an 8-byte
    // buffer leaves bytes 3 and 4 at 0xFF.
    std::vector<BYTE> buffer(8, 0xFF);
    DWORD type = 0;
    EXPECT_EQ(config->ReadValue(c.value, buffer.data(), c.cbBuffer, &type), c.ok);
    // A failed read is not expected to set the type or the buffer.
    if (!c.ok) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin()));
    EXPECT_TRUE(config->ReadValue(c.value, buffer.data(), c.cbBuffer, nullptr)) << "the type is optional";
  }
  DWORD written = 42;
  DWORD readBack = 0;
  // A 4-byte DWORD 42 is written, and reading it back must give the same number.
  EXPECT_TRUE(config->WriteValue(L"ZVTestValue", &written, 4, REG_DWORD));
  EXPECT_TRUE(config->ReadValue(L"ZVTestValue", &readBack, 4, nullptr));
  EXPECT_EQ(readBack, 42u);
  ZVDestroyCommonConfig(config);
}

TEST_F(FrameworkTest, SafeCheckAcceptsOnlyPrivateElfFiles) {
  fs::create_directories(g_root);
  std::string tmpl = (g_root / "pe-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  // Copies the built library under a new name and gives it the requested mode.
  auto copy = [&](const char* name, mode_t mode) {
    fs::path p = dir / name;
    fs::copy_file(fs::path(P2W_BIN_DIR) / "ZVCommon.so", p, fs::copy_options::overwrite_existing);
    chmod(p.c_str(), mode);
    return p;
  };
  std::ofstream(dir / "text.so") << "not an ELF file, just text\n";
  chmod((dir / "text.so").c_str(), 0644);
  fs::create_directories(dir / "folder.so");
  // The built library itself passes unless the build's umask left it group- or
  // world-writable.
  fs::path built = fs::path(P2W_BIN_DIR) / "ZVCommon.so";
  struct stat st {};
  ASSERT_EQ(stat(built.c_str(), &st), 0);
  // The build's umask decides whether the built file is group- or world-writable, so its expected
  // result is read from its mode.
  const BOOL builtTrusted = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  struct Case {
    const char* name;
    fs::path path;
    BOOL trusted;
  } cases[] = {
      {"bin/ZVCommon.so", built, builtTrusted},
      {"shared object 0755", copy("good.so", 0755), TRUE},
      {"read-only shared object", copy("ro.so", 0500), TRUE},
      {"executable", fs::read_symlink("/proc/self/exe"), TRUE},
      {"world-writable copy", copy("world.so", 0757), FALSE},
      {"group-writable copy", copy("group.so", 0775), FALSE},
      {"text file", dir / "text.so", FALSE},
      {"directory", dir / "folder.so", FALSE},
      {"missing file", dir / "none.so", FALSE},
  };
  // Passing needs a regular ELF file that neither group nor others can write. 0757 and 0775 fail
  // while 0755 and 0500 pass; text, a folder named .so and a missing path all fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZVSafeCheckPe(W(c.path).c_str(), MAX_PATH), c.trusted);
  }
  EXPECT_FALSE(ZVSafeCheckPe(nullptr, MAX_PATH));
}

TEST_F(FrameworkTest, SuiteQueriesGiveTheLeastTheirCallersNeed) {
  SECURITY_ATTRIBUTES sa{};
  // The inherit flag passed in must come back in the structure, with nLength set.
  ASSERT_TRUE(ZVGetAllAccessSecurityAttributesEx(&sa, TRUE));
  EXPECT_EQ(sa.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(sa.bInheritHandle, TRUE);
  EXPECT_EQ(ZVEnumLoginZY(nullptr), 0);
  EXPECT_FALSE(ZVGetDebugMode());
  EXPECT_FALSE(ZVIsOrvellVersion());
  wchar_t version[MAX_PATH] = {};
  EXPECT_FALSE(ZVGetLumadexVersionString(version, MAX_PATH)) << "no registered suite version";

  HKEY hKey = nullptr;
  // Registering version and debug values turns on both queries; they are deleted again so later
  // tests see neither.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Korvane\\Lumadex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, nullptr),
            ERROR_SUCCESS);
  const std::wstring v = L"15.1.20399.201";
  DWORD one = 1;
  RegSetValueExW(hKey, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(hKey, L"DebugMode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  EXPECT_TRUE(ZVGetLumadexVersionString(version, MAX_PATH));
  EXPECT_EQ(std::wstring(version), v);
  EXPECT_TRUE(ZVGetDebugMode());
  RegDeleteValueW(hKey, L"Version");
  RegDeleteValueW(hKey, L"DebugMode");
  RegCloseKey(hKey);

  // The IDs come from a machine-id file; without one, both queries fail.
  bool haveMachineId = fs::exists("/etc/machine-id") || fs::exists("/var/lib/dbus/machine-id");
  char td[33] = {}, td2[33] = {}, im[33] = {};
  EXPECT_EQ(ZVGetTdMacIDA(td, sizeof(td)), haveMachineId ? TRUE : FALSE);
  EXPECT_EQ(ZVGetImMacID3A(im, sizeof(im)), haveMachineId ? TRUE : FALSE);
  if (haveMachineId) {
    EXPECT_EQ(strlen(td), 32u);
    // 32 lowercase hexadecimal characters fill the 33-byte buffer with its terminator.
    EXPECT_EQ(strspn(td, "0123456789abcdef"), 32u);
    ZVGetTdMacIDA(td2, sizeof(td2));
    EXPECT_STREQ(td, td2) << "stable";
    // The two ID queries must give different values.
    EXPECT_STRNE(td, im);
  }
  char small[16];
  // Sixteen bytes cannot hold 32 characters and a terminator, so the call fails.
  EXPECT_FALSE(ZVGetImMacID3A(small, sizeof(small)));
}

}  // namespace
