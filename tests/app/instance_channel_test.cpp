/*
 * Exercises CInstanceChannel, the Unix-domain socket through which a second start passes a file
 * path to a copy that is already running. Each case points XDG_RUNTIME_DIR at a fresh temporary
 * folder, so the socket sits at <runtime>/pdf2word/handover and no case sees another's socket. A
 * listening channel hands each accepted path to the Recorder handler, which appends it to m_files
 * under m_lock. The lock is needed because HandOver blocks the test thread while the path is
 * delivered, so the handler must run on another thread. RawRequest writes bytes to the socket
 * directly, which lets the cases probe the wire format and the refusals.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/InstanceChannel.h"

namespace {

// Every case gets a runtime folder of its own.
class InstanceChannelTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700. setenv with
  // overwrite 1 replaces any value that an earlier case or the environment left, and GetSocketPath
  // reads this value on each call.
  void SetUp() override {
    char tmpl[] = "/tmp/p2w-handover-XXXXXX";
    m_dir = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
  }
  // The error_code overload keeps a failed removal, such as a leftover socket, from throwing out
  // of TearDown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // The lambda captures this, so any channel using it must be stopped or destroyed before the
  // fixture; each test declares its channel inside the test body, which ensures that.
  CInstanceChannel::Handler Recorder() {
    return [this](const std::wstring& file) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_files.push_back(file);
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it while the handler keeps
  // appending.
  std::vector<std::wstring> Files() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_files;
  }

  // Sends raw bytes as a client and returns what came back.
  static std::string RawRequest(const std::string& bytes) {
    // The "<no connection>" result differs from the empty reply of a refused request, so a missing
    // listener cannot pass as a refusal.
    std::string path = CInstanceChannel::GetSocketPath();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return "<no connection>";
    }
    // send may write only part of the buffer, so the loop resumes at the offset done. MSG_NOSIGNAL
    // turns a peer that has already closed into an error return instead of a SIGPIPE that would
    // kill the test process.
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Half-closing the write side marks the end of the request for the server. The read loop then
    // collects everything until the server closes, so a refusal reads back as an empty string.
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    return answer;
  }

  std::string m_dir;
  std::mutex m_lock;
  std::vector<std::wstring> m_files;
};

TEST_F(InstanceChannelTest, HandsFilesToTheRunningCopy) {
  CInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(Recorder()));
  EXPECT_EQ(CInstanceChannel::GetSocketPath(), m_dir + "/pdf2word/handover");
  struct Case {
    const char* name;
    std::wstring file;
  } cases[] = {
      {"plain path", L"/tmp/a.pdf"},
      {"spaces and CJK", L"/home/用户/桌面/报告 1.pdf"},
      {"no file: only come forward", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HandOver is expected to return true only once the copy has taken the path, which is why the
    // handler's record is checked right away. The empty path is still delivered, as an empty
    // string.
    EXPECT_TRUE(CInstanceChannel::HandOver(c.file, 2000));
    ASSERT_FALSE(Files().empty());
    EXPECT_EQ(Files().back(), c.file);
  }
  // One record per hand-over: three cases, three entries, none doubled.
  EXPECT_EQ(Files().size(), 3u);
}

TEST_F(InstanceChannelTest, NobodyListeningFailsWithinTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  // No socket file exists here, so the 300 ms limit is the only thing that ends the call.
  EXPECT_FALSE(CInstanceChannel::HandOver(L"/tmp/a.pdf", 300));
  // Bounded: it gives up, it does not wait for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(InstanceChannelTest, ReachesACopyThatStartsListeningLate) {
  // HandOver starts before anyone listens; its 5000 ms limit covers the 300 ms delay, so it must
  // keep retrying rather than fail on the first refused connect.
  auto handed = std::async(std::launch::async, [] { return CInstanceChannel::HandOver(L"/tmp/late.pdf", 5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(Recorder()));
  EXPECT_TRUE(handed.get());
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(Files()[0], L"/tmp/late.pdf");
}

TEST_F(InstanceChannelTest, ReplacesTheSocketOfACopyThatDied) {
  // A socket file nobody listens on, as a killed copy leaves it.
  std::string path = CInstanceChannel::GetSocketPath();
  ASSERT_FALSE(path.empty());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket file, and closing without listen leaves a file on which every connect
  // is refused. Listen must replace that file rather than fail on it.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  EXPECT_FALSE(CInstanceChannel::HandOver(L"/tmp/a.pdf", 200));

  CInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(Recorder()));
  EXPECT_TRUE(CInstanceChannel::HandOver(L"/tmp/b.pdf", 2000));
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"/tmp/b.pdf"});
}

TEST_F(InstanceChannelTest, RefusesWhatIsNotAFileOfOurs) {
  CInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(Recorder()));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no tag", "/tmp/a.pdf"},
      {"wrong tag", "P2W-EXEC\n/tmp/a.pdf"},
      {"relative path", "P2W-OPEN\na.pdf"},
      {"two lines", "P2W-OPEN\n/tmp/a.pdf\n/tmp/b.pdf"},
      {"NUL inside", std::string("P2W-OPEN\n/tmp/a\0.pdf", 21)},
      {"too long", "P2W-OPEN\n/" + std::string(CInstanceChannel::kMaxRequest, 'a')},
      {"invalid UTF-8", "P2W-OPEN\n/tmp/\xff\xfe.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal closes the connection without writing anything, so the reply is empty.
    EXPECT_EQ(RawRequest(c.bytes), "");
  }
  EXPECT_TRUE(Files().empty());
  // Still serving after all of that.
  EXPECT_EQ(RawRequest("P2W-OPEN\n/tmp/ok.pdf"), "OK\n");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"/tmp/ok.pdf"});
}

TEST_F(InstanceChannelTest, StopsWithAnIdleClientConnectedAndRemovesTheSocket) {
  CInstanceChannel channel;
  ASSERT_TRUE(channel.Listen(Recorder()));
  std::string path = CInstanceChannel::GetSocketPath();
  // A client that connects and never sends anything.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  // Stop must not wait on the idle client's request, which never arrives. The limit of 5 s bounds
  // that.
  channel.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(fd);
  struct stat st {};
  // lstat fails once Stop has unlinked the socket file, which is what lets a later start listen
  // again.
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "socket file left behind";
  EXPECT_FALSE(CInstanceChannel::HandOver(L"/tmp/a.pdf", 200));
  channel.Stop();  // twice is harmless
}

TEST_F(InstanceChannelTest, ASharedFolderIsNotUsed) {
  std::string dir = m_dir + "/pdf2word";
  // The explicit chmod sets 0755 exactly, whatever the umask took away from mkdir.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // A pdf2word folder that other users can read and enter turns hand-over off: the path is empty,
  // and both Listen and HandOver fail.
  EXPECT_EQ(CInstanceChannel::GetSocketPath(), "");
  CInstanceChannel channel;
  EXPECT_FALSE(channel.Listen(Recorder()));
  EXPECT_FALSE(CInstanceChannel::HandOver(L"/tmp/a.pdf", 200));
}

TEST_F(InstanceChannelTest, TooLongARuntimeFolderTurnsHandOverOff) {
  // The fixed prefix (24 characters), a slash, 120 letters and "/pdf2word/handover" add up to 163
  // bytes. That exceeds the 108-byte sun_path of Linux, so the path cannot be bound; the 0700 mode
  // leaves length as the only cause.
  std::string deep = m_dir + "/" + std::string(120, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_EQ(CInstanceChannel::GetSocketPath(), "");
  CInstanceChannel channel;
  EXPECT_FALSE(channel.Listen(Recorder()));
}

}  // namespace
