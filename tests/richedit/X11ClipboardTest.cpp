// The engine's cut, copy and paste through the real X clipboard (gtk backend
// under Xvfb): what the box cuts another program reads, and what another
// program offers the box pastes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "WindowHost.h"
#include "win/internal/utf.h"

extern char** environ;

using p2wtest::Engine;
using p2wtest::WindowHost;

namespace {

// Runs the window layer's messages until the future is ready (at most 10 s),
// so that the program can answer the other program's clipboard requests.
template <class T>
bool PumpUntil(std::future<T>& f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return true;
}

std::string ReadClipboardWithXclip() {
  std::string out;
  FILE* p = popen("xclip -selection clipboard -o 2>/dev/null", "r");
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// xclip owning the clipboard with the text until it is stopped.
class XclipOwner {
 public:
  explicit XclipOwner(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char a0[] = "xclip", a1[] = "-selection", a2[] = "clipboard", a3[] = "-i", a4[] = "-quiet";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    if (posix_spawnp(&m_pid, "xclip", &fa, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    ssize_t written = write(fds[1], text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) m_writeFailed = true;
    close(fds[1]);
  }
  ~XclipOwner() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool Started() const { return m_pid > 0 && !m_writeFailed; }

 private:
  pid_t m_pid = -1;
  bool m_writeFailed = false;
};

}  // namespace

TEST(RichEditX11, CutCopyAndPasteRoundTripThroughTheXClipboard) {
  ASSERT_NE(nullptr, getenv("DISPLAY")) << "runs under xvfb-run";
  WindowHost host;
  Engine e(host);
  host.engine = e.ts;
  struct Detach {
    WindowHost& h;
    ~Detach() { h.engine = nullptr; }
  } detach{host};
  e->OnTxInPlaceActivate(&host.client);
  ShowWindow(host.hwnd, SW_SHOW);
  SetFocus(host.hwnd);
  e->TxSetText(L"剪贴板 clipboard");

  // Cut: another program reads what the box cut.
  e.Select(0, -1);
  e.Send(WM_CUT);
  EXPECT_EQ(L"", e.Text());
  auto read = std::async(std::launch::async, ReadClipboardWithXclip);
  ASSERT_TRUE(PumpUntil(read)) << "xclip got no answer";
  EXPECT_EQ("剪贴板 clipboard", read.get());

  // Paste back what was cut, twice.
  e.Send(WM_PASTE);
  e.Send(WM_PASTE);
  EXPECT_EQ(L"剪贴板 clipboard剪贴板 clipboard", e.Text());

  // Copy a part.
  e.Select(0, 3);
  e.Send(WM_COPY);
  auto part = std::async(std::launch::async, ReadClipboardWithXclip);
  ASSERT_TRUE(PumpUntil(part));
  EXPECT_EQ("剪贴板", part.get());

  // Another program owns the clipboard: its text is pasted (one line of it).
  {
    XclipOwner owner("来自 xclip\nsecond line");
    ASSERT_TRUE(owner.Started());
    // Wait until xclip has taken the clipboard over from the box.
    bool taken = false;
    for (int i = 0; i < 200 && !taken; ++i) {
      auto probe = std::async(std::launch::async, ReadClipboardWithXclip);
      PumpUntil(probe);
      taken = probe.get().rfind("来自", 0) == 0;
      if (!taken) Sleep(20);
    }
    ASSERT_TRUE(taken);
    EXPECT_TRUE(e.Send(EM_CANPASTE, CF_UNICODETEXT));
    e.Select(0, -1);
    e.Send(WM_PASTE);
    EXPECT_EQ(L"来自 xclip", e.Text());
  }
}
