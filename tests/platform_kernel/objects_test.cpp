/*
 * Exercises the kernel objects from win/kernel.h on a POSIX host: auto- and manual-reset events,
 * thread-owned recursive mutexes, and named mutexes shared between processes. The NamedMutexes
 * fixture points XDG_RUNTIME_DIR at a fresh temporary folder, so lock files land there and forked
 * helpers inherit the setting. Cross-process checks fork and exec p2w_mutex_child. In probe mode
 * its exit status says whether the name already exists. In hold mode it writes "ready" to a pipe
 * once it owns the mutex. Several tests depend on CreateMutexW setting GetLastError even when it
 * succeeds.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "win/kernel.h"

namespace {

// An auto-reset event lets one wait through and then clears itself. A manual-reset event stays
// signalled until ResetEvent. A timeout of 0 polls without blocking.
TEST(Events, AutoAndManualReset) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manualEv = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(autoEv, nullptr);
  ASSERT_NE(manualEv, nullptr);
  // The auto event was created unsignalled (third argument FALSE), so a zero-timeout poll must
  // time out.
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEv));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // consumed by the first wait

  EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(ResetEvent(manualEv));
  // A short nonzero timeout confirms that ResetEvent really cleared the state.
  EXPECT_EQ(WaitForSingleObject(manualEv, 10), WAIT_TIMEOUT);

  // The event is set from another thread to show that an INFINITE wait wakes across threads. The
  // join keeps the lambda's reference to autoEv valid.
  std::thread t([&] { SetEvent(autoEv); });
  EXPECT_EQ(WaitForSingleObject(autoEv, INFINITE), WAIT_OBJECT_0);
  t.join();
  EXPECT_TRUE(CloseHandle(autoEv));
  EXPECT_TRUE(CloseHandle(manualEv));
}

// Each call on a handle that no create call returned must report its own failure value and must
// not crash.
TEST(Events, BadHandlesFailClearly) {
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xDEAD0));
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"SetEvent", SetEvent(bogus) == FALSE},
      {"ResetEvent", ResetEvent(bogus) == FALSE},
      {"WaitForSingleObject", WaitForSingleObject(bogus, 0) == WAIT_FAILED},
      {"ReleaseMutex", ReleaseMutex(bogus) == FALSE},
      {"CloseHandle", CloseHandle(bogus) == FALSE},
  };
  // All the calls ran, in order, while the array was being built. The loop only reports each
  // result under its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.ok);
  }
  // CloseHandle was the last call made while building the array, so this is the error it left
  // behind.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(ev));
  // Closing the same handle value a second time counts as a bad handle.
  EXPECT_FALSE(CloseHandle(ev));  // closed handles are gone
}

// Initial ownership is TRUE, so the creating thread already holds one level before the first wait.
TEST(Mutexes, UnnamedMutexIsRecursiveAndOwnedByThread) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  // The wait adds a second level, so two ReleaseMutex calls are needed before the mutex is free.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
  std::atomic<DWORD> other{0};
  std::atomic<BOOL> otherRelease{TRUE};
  // Another thread can neither take an owned mutex within 20 ms nor release it. Atomics carry its
  // results back to the test thread.
  std::thread([&] {
    other = WaitForSingleObject(m, 20);
    otherRelease = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease.load());
  // Two releases undo the initial ownership and the recursive wait. A third has nothing left to
  // release and fails with ERROR_NOT_OWNER.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // Once the mutex is fully released, another thread takes it at once.
  std::thread([&] {
    other = WaitForSingleObject(m, 1000);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

// Named mutexes of these tests keep their lock files in a private runtime
// directory (children inherit it), removed afterwards.
class NamedMutexes : public ::testing::Test {
 protected:
  // Remembers whether XDG_RUNTIME_DIR was set at all, so TearDown can restore either state
  // exactly. mkdtemp fills in the XXXXXX in place and creates the folder.
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    char tmpl[] = "/tmp/p2w-mutex-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // The environment is restored before the folder is deleted, so no later test sees a path to a
  // removed folder.
  void TearDown() override {
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, saved_;
  bool hadOld_ = false;
};

// Appending the pid keeps names apart across concurrent test runs. The backslash after Global
// appears as %5C in the lock file name.
std::wstring UniqueName(const char* tag) {
  std::string s = std::string("Global\\p2w-test-") + tag + "-" + std::to_string(getpid());
  return std::wstring(s.begin(), s.end());
}

// Each wide character is truncated to one char, which is correct only for ASCII names such as
// those from UniqueName.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string ChildPath() { return std::string(P2W_BIN_DIR) + "/p2w_mutex_child"; }

// Runs the helper with `mode` and returns its exit status.
int RunProbe(const std::wstring& name) {
  // The child execs the helper in probe mode. _exit(127) runs only if exec fails, and it skips the
  // parent's gtest state and atexit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    std::string path = ChildPath();
    std::string n = Narrow(name);
    execl(path.c_str(), path.c_str(), "probe", n.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A helper killed by a signal yields -1, so a crash can never pass for exit code 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NamedMutexes, ReportExistenceInProcessAndAcross) {
  const std::wstring name = UniqueName("exists");
  // A name left over from an earlier run would make every existence check below meaningless.
  EXPECT_EQ(RunProbe(name), 0) << "the name must be free before the test";
  HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  // The first create must report ERROR_SUCCESS explicitly, because GetLastError is the only way to
  // tell a new mutex from an existing one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The probe runs in another process, so this shows existence is visible across processes.
  EXPECT_EQ(RunProbe(name), 1);

  // Both handles name one mutex: ownership through one blocks the other thread.
  ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> r{0};
  // The wait through `second` times out because the main thread already owns the mutex through
  // `first`.
  std::thread([&] { r = WaitForSingleObject(second, 10); }).join();
  EXPECT_EQ(r.load(), WAIT_TIMEOUT);
  // The release through the other handle succeeds because ownership belongs to the thread, not to
  // the handle.
  EXPECT_TRUE(ReleaseMutex(second));  // same thread, same mutex

  EXPECT_TRUE(CloseHandle(first));
  // The name stays alive as long as any handle in any process refers to it.
  EXPECT_EQ(RunProbe(name), 1);  // still open through `second`
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(RunProbe(name), 0);

  // After the last close the name is free again, so a new create reports ERROR_SUCCESS.
  HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
  // The lock folder must sit under the fixture's runtime folder, not anywhere else.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/pdf2word-mutex"));  // the files went where they should
}

// A mutex whose owner dies from SIGKILL must become abandoned and takeable, not stay locked.
TEST_F(NamedMutexes, MutexOfKilledChildCanBeTakenAgain) {
  const std::wstring name = UniqueName("killed");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  // The child's stdout becomes the pipe's write end, so the parent can read "ready". The child
  // closes its read end.
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::string path = ChildPath();
    std::string n = Narrow(name);
    execl(path.c_str(), path.c_str(), "hold", n.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 if the child dies before writing, instead
  // of hanging.
  close(fds[1]);
  char buf[16] = {};
  // This blocks until the helper owns the mutex, so the ownership checks below do not race its
  // startup.
  ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
  close(fds[0]);
  EXPECT_STREQ(buf, "ready\n");

  // Initial ownership is requested, but the mutex already exists and the child holds it, so this
  // thread does not become owner.
  HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);  // the child owns it (initial owner ignored)

  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  // WAIT_ABANDONED also hands ownership to this thread, which is why ReleaseMutex follows.
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(h));
  // After a normal release the abandoned state is gone, and the next wait returns WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // released cleanly this time
  EXPECT_TRUE(ReleaseMutex(h));
  EXPECT_TRUE(CloseHandle(h));
}

// Starts the helper holding `name`; returns its pid once it owns the mutex.
pid_t StartHolder(const std::wstring& name) {
  // The handshake returns -1 in three cases: pipe failure, exec failure (the child exits without
  // writing, so read returns 0), or any output other than exactly "ready\n".
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::string path = ChildPath();
    std::string n = Narrow(name);
    execl(path.c_str(), path.c_str(), "hold", n.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[16] = {};
  bool ready = read(fds[0], buf, sizeof buf - 1) > 0 && std::string(buf) == "ready\n";
  close(fds[0]);
  return ready ? pid : -1;
}

// The single-instance start after a crash: the killed holder's name is free
// again, so the next start sees no ERROR_ALREADY_EXISTS and gets the mutex.
TEST_F(NamedMutexes, KilledHolderLetsTheNextStartThrough) {
  const std::wstring name = UniqueName("restart");
  pid_t pid = StartHolder(name);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(RunProbe(name), 1) << "while the holder lives, a second start sees the name";
  kill(pid, SIGKILL);
  // The child is reaped before probing, so its process is certainly gone.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(RunProbe(name), 0) << "ERROR_ALREADY_EXISTS is cleared by the holder's death";
  // Presetting the error proves that CreateMutexW writes ERROR_SUCCESS itself and does not leave a
  // stale value.
  SetLastError(ERROR_ALREADY_EXISTS);
  HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ReleaseMutex(h));
  EXPECT_TRUE(CloseHandle(h));
}

// Lock files live in a folder of the user's alone; a folder that is a link,
// or open to others, is refused, and a lock file that is a link to one of the
// user's files is never opened through (the file is not written).
TEST_F(NamedMutexes, UnsafeLockFoldersAndLinkedFilesAreRefused) {
  // victim.txt stands for one of the user's files, which no case may ever write.
  const std::string lockDir = dir_ + "/pdf2word-mutex";
  const std::string victim = dir_ + "/victim.txt";
  // Each case prepares one unsafe layout before the create. The function receives the lock folder,
  // the victim path and the encoded lock file name.
  struct Case {
    const char* name;
    void (*prepare)(const std::string& lockDir, const std::string& victim, const std::string& mutexFile);
  } cases[] = {
      {"folder is a symbolic link",
       [](const std::string& d, const std::string& v, const std::string&) {
         // The lock folder path is replaced by a symlink to a real folder the user owns.
         std::filesystem::create_directory(v + ".dir");
         std::filesystem::create_directory_symlink(v + ".dir", d);
       }},
      {"folder open to others",
       [](const std::string& d, const std::string&, const std::string&) {
         std::filesystem::create_directory(d);
         // A world-writable mode must make the folder unacceptable even though it is a real
         // folder.
         chmod(d.c_str(), 0777);
       }},
      {"owner file links to the user's file",
       [](const std::string& d, const std::string& v, const std::string& f) {
         std::filesystem::create_directory(d);
         chmod(d.c_str(), 0700);
         // The folder itself is private, but the mutex's ".owner" file is a symlink to the victim,
         // so opening it for writing would overwrite the victim.
         std::filesystem::create_symlink(v, d + "/" + f + ".owner");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts clean: no lock folder, no link target, and the victim rewritten with known
    // content.
    std::filesystem::remove_all(lockDir);
    std::filesystem::remove_all(victim + ".dir");
    std::ofstream(victim) << "precious";
    const std::wstring name = UniqueName("unsafe");
    std::string file = Narrow(name);
    // The lock file name is the mutex name with its backslash written as %5C. For example,
    // Global\p2w-test-unsafe-42 becomes Global%5Cp2w-test-unsafe-42.
    file.replace(file.find('\\'), 1, "%5C");
    c.prepare(lockDir, victim, file);
    // The error is cleared first, so a nonzero GetLastError afterwards comes from this create.
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    if (h) CloseHandle(h);
    std::ifstream in(victim);
    // The victim still reads "precious", so no case wrote through a link.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious");
  }
}

TEST_F(NamedMutexes, WithoutARuntimeFolderLockFilesGoToAPrivateTmpFolder) {
  // With no runtime folder, the fallback is a per-user folder under /tmp named after the effective
  // uid. TearDown still restores the variable afterwards.
  unsetenv("XDG_RUNTIME_DIR");
  const std::wstring name = UniqueName("tmp");
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  struct stat st;
  const std::string folder = "/tmp/pdf2word-mutex-" + std::to_string(geteuid());
  // lstat does not follow links, so a symlink standing in for the folder would fail S_ISDIR.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared, so the file-type bits do not matter. Only the owner may
  // read, write or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  CloseHandle(h);
}

// 400 characters after the prefix is over the length limit, so the call fails instead of
// truncating the name.
TEST_F(NamedMutexes, OverlongNameIsRefused) {
  std::wstring name = L"Global\\" + std::wstring(400, L'x');
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
