// HttpSender against a real HTTP(S) server on 127.0.0.1 inside the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <Poco/MD5Engine.h>
#include <Poco/DigestEngine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include "oxa/http_sender.h"
#include "oxa/oxa_config.h"
#include "storage_test_util.h"

using namespace vapora_oxa;
using storage_test::LogCapture;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the server answers and what it saw last.
struct Script {
  // Cast straight to Poco's HTTPStatus, so any integer is sent as given.
  int status = 200;
  // Added one by one with resp.add, so a name may repeat; the repeated-name case relies on this.
  Headers headers;
  std::string body;
  // The handler waits this long before answering, checking every 10 ms, and stops waiting as soon
  // as the server is stopping.
  int delayMs = 0;
};

// Snapshot of the most recent request. Each handler replaces it whole under the owner's lock.
struct Seen {
  std::string method;
  std::string uri;
  // emplace keeps the first value when a header name repeats.
  std::map<std::string, std::string> headers;
  // Counts every byte read, including the last short read.
  uint64_t bodySize = 0;
  std::string bodyHead;  // first bytes of the body
};

// Poco HTTPServer on an ephemeral loopback port, plain or TLS. Each request is answered from the
// current Script and recorded as Seen. The test thread and the handler threads share state only
// through m_lock and m_bStopping.
class TestServer {
 public:
  // A non-null context makes the listener a SecureServerSocket, so the same handlers serve HTTPS.
  // The backlog is 16 either way.
  explicit TestServer(Poco::Net::Context::Ptr pContext = nullptr) {
    // Port 0 lets the OS pick a free port, and Port() reads it back from the bound socket.
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    if (pContext) {
      m_pSocket = std::make_unique<Poco::Net::SecureServerSocket>(address, 16, pContext);
    } else {
      m_pSocket = std::make_unique<Poco::Net::ServerSocket>(address, 16);
    }
    // The server owns the factory and params. The factory holds a raw pointer to this object, so
    // the server must be stopped before the members go away.
    m_pServer =
        std::make_unique<Poco::Net::HTTPServer>(new Factory(this), m_pool, *m_pSocket, new Poco::Net::HTTPServerParams);
    m_pServer->start();
  }
  // Waits for handlers still running (a delayed answer gives up at once).
  ~TestServer() {
    // Set before stopAll so that a handler in its delay loop answers at once instead of holding up
    // the shutdown.
    m_bStopping = true;
    m_pServer->stopAll(true);
    // No handler thread may still touch m_lock, m_seen or m_script once the destructor returns.
    m_pool.joinAll();
  }

  uint16_t Port() const { return m_pSocket->address().port(); }
  // Always builds an http URL, even for a TLS server, so the TLS test writes its own scheme.
  std::string Url(const std::string& strPath = "/") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + strPath;
  }
  // Used from the next request on, because a handler copies the script only after reading the
  // body.
  void SetScript(const Script& script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = script;
  }
  // Returns a copy taken under the lock, so new requests can arrive while the caller reads it.
  Seen LastSeen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(TestServer* pOwner) : m_pOwner(pOwner) {}
    // Reads the whole body before taking the lock, so the record is complete and the client can
    // finish sending. It then records Seen, copies Script, waits and answers.
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
      Seen seen;
      seen.method = req.getMethod();
      seen.uri = req.getURI();
      for (const auto& field : req) {
        seen.headers.emplace(field.first, field.second);
      }
      std::istream& is = req.stream();
      char buffer[65536];
      // The final read that hits the end of the stream is short and sets failbit, but its gcount
      // bytes are still counted before the loop exits.
      while (is) {
        is.read(buffer, sizeof(buffer));
        if (seen.bodyHead.size() < 64) {
          seen.bodyHead.append(buffer, std::min<size_t>(64, static_cast<size_t>(is.gcount())));
        }
        seen.bodySize += static_cast<uint64_t>(is.gcount());
      }
      Script script;
      {
        std::lock_guard<std::mutex> lock(m_pOwner->m_lock);
        m_pOwner->m_seen = seen;
        script = m_pOwner->m_script;
      }
      // With delayMs of 0, tEnd is already reached and the wait loop never runs.
      const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(script.delayMs);
      while (!m_pOwner->m_bStopping && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Poco also fills in the standard reason phrase, which the log test expects as "Not Found"
      // for 404.
      resp.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(script.status));
      for (const auto& [k, v] : script.headers) {
        resp.add(k, v);
      }
      // sendBuffer sets Content-Length to the body size; an empty body gives a length of 0.
      resp.sendBuffer(script.body.data(), script.body.size());
    }

   private:
    TestServer* m_pOwner;
  };
  // Creates a new Handler for every request, and Poco deletes it after the request.
  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(TestServer* pOwner) : m_pOwner(pOwner) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(m_pOwner);
    }

   private:
    TestServer* m_pOwner;
  };

  // Guards m_script and m_seen.
  std::mutex m_lock;
  // Atomic because handler threads read it without taking m_lock.
  std::atomic<bool> m_bStopping{false};
  // Declared before the socket and the server, so it outlives both. It runs at least 2 and at most
  // 16 threads.
  Poco::ThreadPool m_pool{2, 16};
  Script m_script;
  Seen m_seen;
  std::unique_ptr<Poco::Net::ServerSocket> m_pSocket;
  std::unique_ptr<Poco::Net::HTTPServer> m_pServer;
};

// Outcome of one SendRequest call. The tests expect status -1 and a filled error on transport
// failure.
struct Exchange {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;
};

// Always sends a PUT. Send takes the receive timeout before the connection timeout, the opposite
// of SendRequest, and the call below swaps them back.
Exchange Send(const std::string& strUrl, const std::map<std::string, std::string>& params,
              const std::map<std::string, std::string>& headers, const std::string& strBody, bool bCheckMd5 = false,
              uint64_t nRecvTimeoutMs = 5000, uint64_t nConnTimeoutMs = 2000) {
  Exchange ex;
  std::istringstream is(strBody);
  ex.status = HttpSender::SendRequest("PUT", strUrl, params, headers, is, nConnTimeoutMs, nRecvTimeoutMs, &ex.headers,
                                      &ex.body, &ex.error, bCheckMd5);
  return ex;
}

class SenderTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The HTTPS case in Failures needs it.
  static void SetUpTestSuite() { Poco::Net::initializeSSL(); }
  void SetUp() override {
    // Stops timeouts, log settings and callbacks from an earlier test leaking into this one.
    OxaSysConfig::ResetForTesting();
    OxaSysConfig::SetLogLevel(0);  // the log callback still hears every line
  }
  void TearDown() override { OxaSysConfig::ResetForTesting(); }
  // Built before SetUp, so every test gets a fresh server on a new port.
  TestServer m_server;
};

// Params are emitted in std::map key order, with keys and values percent-encoded. For example,
// {b:"", a:"x y", c/d:"e&f"} becomes "a=x%20y&b&c%2Fd=e%26f". '+' in the path is escaped too.
TEST_F(SenderTest, RequestTarget) {
  struct Case {
    const char* name;
    std::string path;
    std::map<std::string, std::string> params;
    const char* target;
  } cases[] = {
      {"no params, no question mark", "/k.pdf", {}, "/k.pdf"},
      {"empty path becomes slash", "", {}, "/"},
      {"path re-encoded", "/a%20b/c+d", {}, "/a%20b/c%2Bd"},
      {"params in map order, empty value has no '='",
       "/k",
       {{"b", ""}, {"a", "x y"}, {"c/d", "e&f"}},
       "/k?a=x%20y&b&c%2Fd=e%26f"},
      {"single empty param", "/k", {{"uploads", ""}}, "/k?uploads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The non-empty body "x" keeps each exchange an ordinary PUT with content.
    const Exchange ex = Send(m_server.Url(c.path), c.params, {}, "x");
    EXPECT_EQ(ex.status, 200) << ex.error;
    EXPECT_EQ(m_server.LastSeen().uri, c.target);
  }
}

// The stream is positioned at offset 4 before sending. Only the 12 remaining bytes are sent, and
// Content-Length counts just those.
TEST_F(SenderTest, HeadersBodyAndLength) {
  const std::string strBody = "0123456789abcdef";
  // The std::string(…, 7) form keeps the embedded NUL, which a plain literal would lose.
  const std::map<std::string, std::string> headers = {
      {"x-oxa-meta", std::string("abc\0def", 7)}, {"Host", "bucket.example"}, {"User-Agent", "ua"}};
  std::istringstream is(strBody);
  is.seekg(4);
  std::map<std::string, std::string> respHeaders;
  std::string strRespBody, strErr;
  const int nStatus = HttpSender::SendRequest("PUT", m_server.Url("/k"), {}, headers, is, 2000, 2000, &respHeaders,
                                              &strRespBody, &strErr, false);
  ASSERT_EQ(nStatus, 200) << strErr;
  const Seen seen = m_server.LastSeen();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.headers.at("x-oxa-meta"), "abc") << "value cut at its NUL byte";
  EXPECT_EQ(seen.headers.at("Host"), "bucket.example");
  EXPECT_EQ(seen.headers.at("Content-Length"), "12");
  EXPECT_EQ(seen.bodySize, 12u);
  EXPECT_EQ(seen.bodyHead, strBody.substr(4));
}

// Checks that the response header map is normalised as the sender fills it.
TEST_F(SenderTest, ResponseHeadersAndEtagName) {
  struct Case {
    const char* name;
    Headers headers;
    std::map<std::string, std::string> expected;  // subset of the map
    bool hasLowerEtag;
  } cases[] = {
      {"Etag renamed to ETag", {{"Etag", "\"e1\""}}, {{"ETag", "\"e1\""}}, false},
      {"ETag kept", {{"ETag", "\"e2\""}}, {{"ETag", "\"e2\""}}, false},
      {"first of repeated names stays", {{"X-Rep", "one"}, {"X-Rep", "two"}}, {{"X-Rep", "one"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.headers = c.headers;
    m_server.SetScript(script);
    const Exchange ex = Send(m_server.Url("/k"), {}, {}, "");
    ASSERT_EQ(ex.status, 200) << ex.error;
    for (const auto& [k, v] : c.expected) {
      ASSERT_TRUE(ex.headers.count(k)) << k;
      EXPECT_EQ(ex.headers.at(k), v);
    }
    // Whatever spelling the server used, no key "Etag" remains in the caller's map.
    EXPECT_EQ(ex.headers.count("Etag"), 0u);
  }
}

// The check compares the 32 characters inside the ETag quotes with the lowercase hex MD5 of the
// body, case-sensitively. A mismatch gives -1, but the body is still delivered.
TEST_F(SenderTest, BodyMd5Check) {
  const std::string strBody = "the body of the answer";
  // Poco's digestToHex yields lowercase hex, which is why the uppercase case mismatches.
  const std::string strMd5 = storage_test::Md5Hex(strBody);
  struct Case {
    const char* name;
    bool check;
    std::string etag;
    int expectedStatus;
    bool checked;
  } cases[] = {
      {"matching digest", true, "\"" + strMd5 + "\"", 200, true},
      {"mismatch fails", true, "\"0123456789abcdef0123456789abcdef\"", -1, true},
      {"uppercase digest differs with case", true, "\"" + Poco::toUpper(strMd5) + "\"", -1, true},
      {"multipart ETag not checked", true, "\"0123456789abcdef0123456789abcd-2\"", 200, false},
      {"length other than 32 not checked", true, "\"abc\"", 200, false},
      {"no ETag not checked", true, "", 200, false},
      {"check off", false, "\"0123456789abcdef0123456789abcdef\"", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.body = strBody;
    if (!c.etag.empty()) {
      script.headers = {{"ETag", c.etag}};
    }
    m_server.SetScript(script);
    LogCapture log;
    const Exchange ex = Send(m_server.Url("/k"), {}, {}, "", c.check);
    EXPECT_EQ(ex.status, c.expectedStatus);
    EXPECT_EQ(ex.body, strBody) << "the body reaches the caller either way";
    // The check announces itself once in the log whenever it runs, and never when it is skipped.
    EXPECT_EQ(log.Matching("http_sender:SendRequest(216) Check Response Md5").size(), c.checked ? 1u : 0u);
    if (c.expectedStatus == -1) {
      // Skips the opening quote, leaving the 32 characters the sender compared.
      const std::string strEtag = c.etag.substr(1, 32);
      EXPECT_EQ(ex.error, "Md5 of response body is not equal to the etag in the header. Body Md5= " + strMd5 +
                              ", etag=" + strEtag);
      EXPECT_EQ(log.Matching("[ERR] http_sender:SendRequest(242) Check Md5 fail, Md5 of response").size(), 1u);
    }
  }
}

// A rate line as the callback hears it: its size, the time taken and the rate
// in MiB per second derived from them.
void ExpectRateLine(const std::string& strLine, const char* pszDir, int nLine, size_t nSize) {
  std::smatch m;
  // The line is a 19-character timestamp of digits, colons, spaces and dashes, the [DBG] tag, then
  // the size, the whole milliseconds and a rate with two decimals, ending in a newline.
  const std::regex re(std::string("[0-9: -]{19} \\[DBG\\] http_sender:SendRequest\\(") + std::to_string(nLine) +
                      "\\) " + pszDir + "_size:([0-9]+), time_consumed:([0-9]+) ms, rate:([0-9]+\\.[0-9]{2}) MB/s\n");
  ASSERT_TRUE(std::regex_match(strLine, m, re)) << strLine;
  EXPECT_EQ(m[1].str(), std::to_string(nSize));
  const double dMs = std::stod(m[2].str());
  ASSERT_GT(dMs, 0.0);
  // Rebuilds the rate from the printed numbers. For example, 16 MiB over 2000 ms gives 16 / 2 =
  // 8.00 MB/s.
  const double dExpected = static_cast<double>(nSize) / 1024.0 / 1024.0 / (dMs / 1000.0);
  // Two-decimal rounding can be off by 0.005. The rest of the margin absorbs floating-point
  // differences.
  EXPECT_NEAR(std::stod(m[3].str()), dExpected, 0.006 + dExpected * 1e-5) << strLine;
}

// The case named for the threshold logs nothing at 120400 bytes, while 16 MiB sent and 3 MiB
// received each give one line.
TEST_F(SenderTest, RateLinesOnlyAboveThreshold) {
  struct Case {
    const char* name;
    size_t sendSize;
    size_t recvSize;
    bool sendLine;
    bool recvLine;
  } cases[] = {
      {"at the threshold: no lines", 120400, 120400, false, false},
      // Below the 4 MiB bound of an answer collected into a string.
      {"well above: both lines", 16 << 20, 3 << 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    // 3 MiB stays below the 4 MiB bound of an answer collected into a string.
    script.body.assign(c.recvSize, 'r');
    m_server.SetScript(script);
    LogCapture log;
    const Exchange ex = Send(m_server.Url("/k"), {}, {}, std::string(c.sendSize, 's'));
    ASSERT_EQ(ex.status, 200) << ex.error;
    const auto send = log.Matching("http_sender:SendRequest(191) send_size:");
    const auto recv = log.Matching("http_sender:SendRequest(255) recv_size:");
    EXPECT_EQ(send.size(), c.sendLine ? 1u : 0u);
    EXPECT_EQ(recv.size(), c.recvLine ? 1u : 0u);
    // The emptiness guard means a missing line fails only the count check above, never an
    // out-of-range index.
    if (c.sendLine && !send.empty()) {
      ExpectRateLine(send[0], "send", 191, c.sendSize);
    }
    if (c.recvLine && !recv.empty()) {
      ExpectRateLine(recv[0], "recv", 255, c.recvSize);
    }
  }
}

// A 404 comes back as its status with an empty error. The request line, the response headers and
// the closing summary are each logged once.
TEST_F(SenderTest, LogLinesOfAnExchange) {
  Script script;
  script.status = 404;
  script.headers = {{"x-oxa-request-id", "rid"}};
  m_server.SetScript(script);
  LogCapture log;
  const Exchange ex = Send(m_server.Url("/k"), {}, {{"Host", "h"}}, "abc");
  EXPECT_EQ(ex.status, 404) << "an HTTP error is a status, not a failure";
  EXPECT_EQ(ex.error, "");
  ASSERT_EQ(log.Matching("[DBG] http_sender:SendRequest(177) request=[PUT /k HTTP/1.1\r\n").size(), 1u);
  const auto head = log.Matching("[DBG] http_sender:SendRequest(265) response header :\n");
  ASSERT_EQ(head.size(), 1u);
  // The header dump lists each header as "name: value" on its own line.
  EXPECT_NE(head[0].find("x-oxa-request-id: rid\n"), std::string::npos) << head[0];
  EXPECT_EQ(
      log.Matching("[INFO] http_sender:SendRequest(269) Send request over, status=404, reason=Not Found\n").size(), 1u);
}

TEST_F(SenderTest, Failures) {
  // A port nobody listens on: bind one, note it, close it.
  uint16_t nClosedPort = 0;
  {
    // The probe closes at the end of this scope, leaving a port that was free moments ago and now
    // has no listener.
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    nClosedPort = probe.address().port();
  }
  // The server would answer after 30 s and the connection's own limit is
  // 20 s, so an exchange that gives up within 10 s (ample on a busy machine)
  // was ended by its 200 ms receive timeout.
  // A plain server that answers whatever arrives with a plain HTTP error at
  // once and closes, so a TLS handshake against it fails straight away
  // (the scripted server may be busy with the slow case's connection).
  Poco::Net::ServerSocket plain(Poco::Net::SocketAddress("127.0.0.1", 0), 4);
  std::thread plainServer([&plain] {
    try {
      // Waits up to 20 s for one connection and serves only one; only the HTTPS case connects
      // here.
      if (!plain.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ)) return;
      Poco::Net::StreamSocket peer = plain.acceptConnection();
      // Answers without reading anything, so a client expecting a TLS handshake gets plain text.
      static const char kAnswer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      peer.sendBytes(kAnswer, sizeof(kAnswer) - 1);
      peer.shutdownSend();
      peer.close();
    } catch (const Poco::Exception&) {}
  });
  Script slow;
  slow.delayMs = 30000;
  // Well under both the 20 s connection limit and the 30 s delay, so only the 200 ms receive
  // timeout can end that case in time.
  constexpr long long kLimitMs = 10000;
  struct Case {
    const char* name;
    std::string url;
    uint64_t connTimeout;
    uint64_t recvTimeout;
    const char* errorPrefix;
    int line;
  } cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(nClosedPort) + "/k", 2000, 2000,
       "Net Exception:", 272},
      {"receive timeout", m_server.Url("/k"), 20000, 200, "TimeoutException:", 276},
      {"HTTPS by scheme, any case, to a plain server: TLS handshake fails",
       "HTTPS://127.0.0.1:" + std::to_string(plain.address().port()) + "/k", 2000, 2000, "Net Exception:", 272},
      {"unparsable URL", "http://[::1/k", 2000, 2000, "Exception:", 280},
  };
  // Set once for all cases, but only the receive-timeout case reaches m_server.
  m_server.SetScript(slow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto tStart = std::chrono::steady_clock::now();
    const Exchange ex = Send(c.url, {}, {}, "body", false, c.recvTimeout, c.connTimeout);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_EQ(ex.status, -1);
    // rfind with position 0 tests only for a prefix.
    EXPECT_EQ(ex.error.rfind(c.errorPrefix, 0), 0u) << ex.error;
    EXPECT_GT(ex.error.size(), std::strlen(c.errorPrefix)) << "the library's text follows";
    EXPECT_LT(ms, kLimitMs) << "given up by the timeout, not by the server's answer";
    // One error line, at the handler's line, with the error text (the
    // last handler adds errno).
    const auto lines = log.Matching("[ERR] http_sender:SendRequest(");
    ASSERT_EQ(lines.size(), 1u);
    const std::string strHead = "[ERR] http_sender:SendRequest(" + std::to_string(c.line) + ") " + ex.error;
    // Drops the 19-character timestamp and the space after it.
    const std::string strLine = lines[0].substr(20);
    // The generic exception case carries an ", errno=N" suffix after the error text; every other
    // case's line is exactly the tag and the error.
    if (c.line == 280) {
      ASSERT_EQ(strLine.rfind(strHead, 0), 0u) << strLine;
      EXPECT_TRUE(std::regex_match(strLine.substr(strHead.size()), std::regex(", errno=-?[0-9]+\n"))) << strLine;
    } else {
      EXPECT_EQ(strLine, strHead + "\n");
    }
  }
  // The thread ends after its one connection, or after 20 s if none came.
  plainServer.join();
}

// An answer collected into a string is bounded: one byte over 4 MiB is a
// failure of the exchange, not memory without limit.
TEST_F(SenderTest, AnswersBeyondTheBoundFail) {
  struct Case {
    const char* name;
    size_t size;
    int status;
  } cases[] = {
      {"exactly the bound", 4u << 20, 200},
      {"one byte over", (4u << 20) + 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    // 4u << 20 is 4194304 bytes, the number quoted in the error text.
    script.body.assign(c.size, 'a');
    m_server.SetScript(script);
    const Exchange ex = Send(m_server.Url("/k"), {}, {}, "x");
    EXPECT_EQ(ex.status, c.status) << ex.error;
    if (c.status == -1) {
      EXPECT_NE(ex.error.find("larger than 4194304 bytes"), std::string::npos) << ex.error;
    } else {
      EXPECT_EQ(ex.body.size(), c.size);
    }
  }
}

// A server that reads the head and a little of the body, then closes the
// connection (with a reset) while a large body is still going out: the
// exchange fails with the transport's text and the process lives on, with
// no SIGPIPE left pending.
TEST_F(SenderTest, ServerClosingDuringALargeBody) {
  Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
  const uint16_t nPort = listener.address().port();
  // Reads at least 256 KiB of the request, or until the peer stops, then closes while the client
  // is still sending.
  std::thread closer([&listener] {
    Poco::Net::StreamSocket peer = listener.acceptConnection();
    char buffer[65536];
    size_t nRead = 0;
    while (nRead < 256 * 1024) {
      const int n = peer.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      nRead += static_cast<size_t>(n);
    }
    // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
    peer.setLinger(true, 0);
    peer.close();
  });
  const Exchange ex =
      Send("http://127.0.0.1:" + std::to_string(nPort) + "/k", {}, {}, std::string(64u << 20, 'b'), false, 5000);
  closer.join();
  EXPECT_EQ(ex.status, -1);
  EXPECT_FALSE(ex.error.empty());
  // An unblocked SIGPIPE would have ended the process by default. This checks that none is left
  // pending either.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(SenderTest, HugeTimeoutsMeanNoPracticalLimit) {
  // The settings are unsigned milliseconds from the configuration file: a
  // value too large for the library's microsecond spans, -1 included, must
  // neither overflow nor fail the exchange.
  struct Case {
    const char* name;
    uint64_t ms;
  } cases[] = {
      {"2^62 ms", uint64_t{1} << 62},
      {"all bits set (-1 in the file)", ~uint64_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the connection and the receive timeout get the huge value.
    const Exchange ex = Send(m_server.Url("/k"), {}, {}, "x", false, c.ms, c.ms);
    EXPECT_EQ(ex.status, 200) << ex.error;
  }
}

// Standalone test, so it initializes SSL and sets the log level itself.
TEST(SenderTls, HttpsWithTrustedTestCa) {
  Poco::Net::initializeSSL();
  OxaSysConfig::SetLogLevel(0);
  storage_test::TempDir dir;
  storage_test::TestCa ca;
  std::string strErr;
  ASSERT_TRUE(storage_test::MakeTestCa(dir.Path(), &ca, &strErr)) << strErr;
  // VERIFY_NONE on the server side means it asks the client for no certificate.
  Poco::Net::Context::Ptr pServerContext = new Poco::Net::Context(
      Poco::Net::Context::SERVER_USE, ca.strServerKey, ca.strServerCert, "", Poco::Net::Context::VERIFY_NONE);
  TestServer server(pServerContext);
  const std::string strPort = std::to_string(server.Port());
  // Saved so the variable can be put back exactly as it was, set or unset.
  const char* pszOld = std::getenv("SSL_CERT_FILE");
  const std::string strOld = pszOld != nullptr ? pszOld : "";

  // The test relies on the sender's TLS verification reading trusted CAs from SSL_CERT_FILE.
  setenv("SSL_CERT_FILE", ca.strCaCert.c_str(), 1);
  // The scheme is matched without regard to case.
  for (const char* pszScheme : {"https://", "HTTPS://", "HttpS://"}) {
    SCOPED_TRACE(pszScheme);
    const Exchange ex = Send(pszScheme + std::string("127.0.0.1:") + strPort + "/k", {}, {}, "tls body");
    EXPECT_EQ(ex.status, 200) << ex.error;
    EXPECT_EQ(server.LastSeen().bodyHead, "tls body");
  }
  // Verification stays on: a certificate from an unknown CA is refused.
  setenv("SSL_CERT_FILE", (dir.Path() + "/server.ext").c_str(), 1);
  const Exchange ex = Send("https://127.0.0.1:" + strPort + "/k", {}, {}, "x");
  EXPECT_EQ(ex.status, -1);
  EXPECT_EQ(ex.error.rfind("Net Exception:", 0), 0u) << ex.error;
  // Restores the environment for later tests in the same process.
  if (pszOld != nullptr) {
    setenv("SSL_CERT_FILE", strOld.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
