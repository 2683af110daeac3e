// Runs a test's HTTP(S) server (handlers already set) on 127.0.0.1 with a
// port chosen by the system, on a thread of its own, until destroyed.
// Include after <httplib.h>; the target links cpp-httplib.
#pragma once

#include <thread>

namespace p2wtest {

class LoopbackServer {
 public:
  explicit LoopbackServer(httplib::Server& server) : m_server(server) {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~LoopbackServer() {
    m_server.stop();
    m_thread.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return m_port; }

 private:
  httplib::Server& m_server;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace p2wtest
