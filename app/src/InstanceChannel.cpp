/*
 * Implements both ends of the hand-over socket. Listen binds the socket in a private folder and
 * starts a thread running Serve, which waits on the listening socket and on a wake pipe. Each
 * accepted connection goes through ServeOne, which checks the peer's user id, reads and validates
 * the whole request, and calls the handler before answering. Stop writes a byte to the pipe to end
 * Serve, joins the thread and removes the socket file only if its inode is still the one Listen
 * made. HandOver is the client side and retries connecting until its deadline.
 */
#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "windows.h"

namespace {

constexpr char kRequestTag[] = "P2W-OPEN\n";
constexpr char kAnswer[] = "OK\n";
// How long one request may take to arrive once connected.
constexpr int kRequestTimeoutMs = 2000;
// Pause between connection attempts in HandOver; a 1000 ms timeout allows about 20 attempts.
constexpr int kRetryStepMs = 50;

// Converts in two passes, measure then fill; an empty or unconvertible text gives an empty string.
std::string ToUtf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Makes dir (mode 0700) if needed and checks that it is a real folder of
// this user that nobody else may enter.
bool PrivateFolder(const std::string& dir) {
  // The result of mkdir is ignored because an existing folder is fine and lstat decides. lstat
  // does not follow a symbolic link placed at dir, so such a link fails the S_ISDIR check.
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un* pAddr) {
  memset(pAddr, 0, sizeof *pAddr);
  pAddr->sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, so a path of sizeof(sun_path) bytes or more is
  // refused; the zeroed struct supplies the terminator.
  if (path.empty() || path.size() >= sizeof pAddr->sun_path) return false;
  memcpy(pAddr->sun_path, path.c_str(), path.size());
  return true;
}

long long NowMs() {
  using namespace std::chrono;
  // Uses the steady clock, so deadlines do not move when the wall clock is changed.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFd(int fd, short events, long long deadline) {
  for (;;) {
    long long left = deadline - NowMs();
    // The remaining time is recomputed on each turn, so a poll interrupted by a signal resumes
    // with only what is left.
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    // A positive result also covers error or hang-up on fd; the following send or recv then
    // reports it.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& data, long long deadline) {
  size_t done = 0;
  while (done < data.size()) {
    if (!WaitFd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer shuts down its side; false past limit or deadline.
bool ReadAll(int fd, std::string* pData, size_t limit, long long deadline) {
  char buffer[1024];
  for (;;) {
    if (!WaitFd(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A zero read is the peer's shutdown, the only end marker a request has.
    if (n == 0) return true;
    pData->append(buffer, static_cast<size_t>(n));
    // The limit is checked after appending, so a request of exactly limit bytes is accepted and
    // anything longer is refused.
    if (pData->size() > limit) return false;
  }
}

}  // namespace

std::string CInstanceChannel::GetSocketPath() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, or with it empty, the folder goes under /tmp with the user id in its
  // name, so each user gets a folder of their own.
  std::string dir =
      runtime && *runtime ? std::string(runtime) + "/pdf2word" : "/tmp/pdf2word-" + std::to_string(getuid());
  if (!PrivateFolder(dir)) return std::string();
  std::string path = dir + "/handover";
  sockaddr_un addr;
  // Refuses a path that does not fit sockaddr_un, so Listen and HandOver never use a truncated
  // name.
  return MakeAddress(path, &addr) ? path : std::string();
}

bool CInstanceChannel::Listen(Handler handler) {
  // A second Listen while already listening, or an empty handler, is refused.
  if (m_nListenFd >= 0 || !handler) return false;
  std::string path = GetSocketPath();
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left by a dead copy would make bind fail; the caller holds the mutex, so
  // removing it is expected.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
      pipe2(m_nWakeFds, O_CLOEXEC) != 0) {
    close(fd);
    m_nWakeFds[0] = m_nWakeFds[1] = -1;
    return false;
  }
  struct stat st {};
  // The inode identifies this socket file; Stop compares against it before unlinking.
  m_nSocketIno = lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  m_nListenFd = fd;
  m_strPath = path;
  m_handler = std::move(handler);
  // The thread starts only after every member that Serve and ServeOne read has been set.
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void CInstanceChannel::Stop() {
  if (m_nListenFd < 0) return;
  char c = 1;
  // Any byte on the wake pipe makes Serve return. A handler call in progress is not interrupted,
  // so join waits for it to finish.
  ssize_t ignored = write(m_nWakeFds[1], &c, 1);
  (void)ignored;
  if (m_thread.joinable()) m_thread.join();
  // Remove the socket only if it is still ours: a later copy may have
  // replaced it after this one gave up the mutex.
  struct stat st {};
  if (lstat(m_strPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_nSocketIno)
    unlink(m_strPath.c_str());
  close(m_nListenFd);
  close(m_nWakeFds[0]);
  close(m_nWakeFds[1]);
  // Resetting to -1 makes a second Stop, including the one in the destructor, return at once.
  m_nListenFd = m_nWakeFds[0] = m_nWakeFds[1] = -1;
  m_handler = nullptr;
}

void CInstanceChannel::Serve() {
  for (;;) {
    pollfd p[2] = {{m_nListenFd, POLLIN, 0}, {m_nWakeFds[0], POLLIN, 0}};
    // Waits with no timeout: only a connection, the wake pipe or an error ends the wait.
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake pipe is checked before the listening socket, so a pending connection is not served
    // once Stop has written.
    if (r < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop goes back to waiting.
    if (fd < 0) continue;
    ServeOne(fd);
    close(fd);
  }
}

void CInstanceChannel::ServeOne(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the connecting process's credentials; a peer of another user is dropped
  // without an answer.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
  // One deadline covers the whole request, not each read.
  long long deadline = NowMs() + kRequestTimeoutMs;
  std::string request;
  if (!ReadAll(fd, &request, kMaxRequest, deadline)) return;
  const size_t nTag = sizeof kRequestTag - 1;
  // A request shorter than the tag compares unequal and is refused.
  if (request.compare(0, nTag, kRequestTag) != 0) return;
  std::string file = request.substr(nTag);
  // A file is absolute and one line; anything else is not ours to open.
  if (!file.empty() && (file[0] != '/' || file.find('\0') != std::string::npos || file.find('\n') != std::string::npos))
    return;
  // Bytes that are not UTF-8 would come back as replacement characters,
  // naming another file.
  std::wstring strFile = FromUtf8(file);
  if (ToUtf8(strFile) != file) return;
  // The handler runs before the answer is sent, so a client that gets "OK" knows its file was
  // passed on.
  m_handler(strFile);
  SendAll(fd, kAnswer, NowMs() + kRequestTimeoutMs);
}

bool CInstanceChannel::HandOver(const std::wstring& strFile, DWORD dwTimeoutMs) {
  std::string path = GetSocketPath();
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return false;
  // The size is checked here too, so an over-long path fails at once instead of being refused by
  // the server.
  std::string request = kRequestTag + ToUtf8(strFile);
  if (request.size() > kMaxRequest) return false;
  const long long deadline = NowMs() + dwTimeoutMs;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string answer;
      // Shutting the write side ends the request for the server's ReadAll; an answer over 64 bytes
      // is refused.
      bool ok = SendAll(fd, request, deadline) && shutdown(fd, SHUT_WR) == 0 && ReadAll(fd, &answer, 64, deadline) &&
                answer == kAnswer;
      close(fd);
      return ok;
    }
    close(fd);
    // Not listening yet (a copy starting up) or gone: try again until the
    // deadline.
    if (NowMs() + kRetryStepMs >= deadline) return false;
    usleep(kRetryStepMs * 1000);
  }
}
