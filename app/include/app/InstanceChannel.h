// Hand-over between two starts of pdf2word.
//
// Only one copy of the program runs (the single-instance mutex). The running
// copy listens on a Unix socket in the user's runtime folder; a second start
// that finds the mutex taken connects to it, hands over the file it was given
// (or nothing, which only brings the window forward) and exits. The socket
// folder is private to the user (mode 0700, checked) and the listener accepts
// only peers of its own user id.
//
// Wire format, one request per connection: "P2W-OPEN\n" followed by the file
// as UTF-8 (an absolute path, or nothing), at most kMaxRequest bytes, ended
// by the client shutting down its side; the answer is "OK\n".
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "win/wintypes.h"

class CInstanceChannel {
 public:
  // Receives a handed-over file (empty: only come to the front). Called on
  // the channel's own thread, never on the UI thread: post to the window.
  using Handler = std::function<void(const std::wstring& strFile)>;

  static constexpr size_t kMaxRequest = 8192;

  CInstanceChannel() = default;
  ~CInstanceChannel() { Stop(); }
  CInstanceChannel(const CInstanceChannel&) = delete;
  CInstanceChannel& operator=(const CInstanceChannel&) = delete;

  // The socket: $XDG_RUNTIME_DIR/pdf2word/handover, or
  // /tmp/pdf2word-<uid>/handover without a runtime folder. Empty when the
  // folder cannot be made private or the path is too long for a socket.
  static std::string GetSocketPath();

  // Starts listening (the caller holds the single-instance mutex, so a socket
  // file already there was left by a copy that died and is replaced).
  // False when listening fails; the program then runs without hand-over.
  [[nodiscard]] bool Listen(Handler handler);
  // Stops listening and joins the channel's thread; a handler call in
  // progress finishes first. Safe to call twice.
  void Stop();

  // Second start: hands strFile over to the running copy. Connecting is
  // retried until dwTimeoutMs has passed, so a copy still starting up is
  // reached. True when the running copy answered "OK".
  [[nodiscard]] static bool HandOver(const std::wstring& strFile, DWORD dwTimeoutMs);

 private:
  void Serve();
  void ServeOne(int fd);

  int m_nListenFd = -1;
  int m_nWakeFds[2] = {-1, -1};
  std::string m_strPath;
  unsigned long m_nSocketIno = 0;  // of the socket file made by Listen
  Handler m_handler;
  std::thread m_thread;
};
