// pdf2word started twice on the headless backend: the second start hands its
// file over, exits 0 and leaves the first window running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/p2w-instance-XXXXXX";
    m_dir = mkdtemp(tmpl);
    fs::create_directories(m_dir / "run");
    fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(m_dir / "home" / "Desktop");
    m_env = {"HOME=" + (m_dir / "home").string(), "XDG_RUNTIME_DIR=" + (m_dir / "run").string(),
             "XDG_CONFIG_HOME=" + (m_dir / "config").string(), "XDG_STATE_HOME=" + (m_dir / "state").string(),
             "P2W_REGISTRY_DIR=" + (m_dir / "registry").string()};
    // No display unless a case names one.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) m_env.push_back(std::string(keep) + "=" + v);
  }
  void TearDown() override {
    for (pid_t pid : m_started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    std::string program = std::string(P2W_BIN_DIR) + "/pdf2word";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string errFile = (m_dir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Relative file names are resolved against the folder of the start.
    std::string cwd = m_dir.string();
    std::string old = fs::current_path().string();
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    EXPECT_EQ(chdir(old.c_str()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> env = m_env;
    env.push_back("P2W_BACKEND=headless");
    return Spawn(args, env);
  }

  // Exit status of pid, or -1 when it is still running after timeout.
  static int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }

  fs::path m_dir;
  std::vector<std::string> m_env;
  std::vector<pid_t> m_started;
};

TEST_F(InstanceTest, SecondStartHandsOverAndExitsZero) {
  pid_t first = Spawn({});
  m_started.push_back(first);
  // The running copy listens once its window is up.
  fs::path socket = m_dir / "run" / "pdf2word" / "handover";
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(socket)) << "the first copy did not come up";

  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"with a file", {"report.pdf"}},
      {"without a file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t second = Spawn(c.args);
    EXPECT_EQ(WaitExit(second, std::chrono::seconds(20)), 0);
    EXPECT_EQ(WaitExit(first, std::chrono::milliseconds(0)), -1) << "the first copy must keep running";
  }
}

TEST_F(InstanceTest, WithoutARunningCopyToReachASecondStartStillExitsZero) {
  // The mutex is held by a copy that never listens (hand-over off: a shared
  // runtime folder for the socket).
  pid_t first = Spawn({});
  m_started.push_back(first);
  fs::path socket = m_dir / "run" / "pdf2word" / "handover";
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(socket));
  fs::remove(socket);
  pid_t second = Spawn({"x.pdf"});
  EXPECT_EQ(WaitExit(second, std::chrono::seconds(20)), 0);
  EXPECT_EQ(WaitExit(first, std::chrono::milliseconds(0)), -1);
}

// Mend: without a display the window used to live in memory only, a process
// nobody sees or can close. The start now fails with a message and leaves
// nothing that would stop the next start.
TEST_F(InstanceTest, AStartWithoutADisplayFailsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"no display set", {}},
      {"a display that cannot be opened", {"P2W_BACKEND=gtk", "DISPLAY=:9999"}},
  };
  fs::path socket = m_dir / "run" / "pdf2word" / "handover";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = m_env;
    env.insert(env.end(), c.env.begin(), c.env.end());
    pid_t pid = Spawn({"report.pdf"}, env);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(20)), 1);
    std::ifstream err(m_dir / "stderr.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("pdf2word: no display to show the window on"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(socket));
  }
  // The next start is not taken for a second copy.
  pid_t pid = Spawn({});
  m_started.push_back(pid);
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(socket)) << "a start after the failed ones did not come up";
}

}  // namespace
