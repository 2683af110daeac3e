/*
 * Sends one HTTP or HTTPS request through a Poco client session and returns the status, headers
 * and body. SendRequestBounded does the work. It builds the target from the URL's path and the
 * encoded parameters, sizes the body by seeking the caller's stream, and writes the head and then
 * the body. It then reads the response, optionally checking the body's MD5 against a plain ETag.
 * The two SendRequest overloads differ only in where the body lands and which size cap they pass.
 * Every failure is caught, logged and turned into -1, with a message in pErrMsg when one is given,
 * and SIGPIPE stays blocked for the whole exchange.
 */
#include "oxa/http_sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "oxa/codec_util.h"
#include "oxa/oxa_log.h"

namespace vapora_oxa {

namespace {

// Source and function names stamped on every log record here; records from SendRequestBounded also
// carry SendRequest as their function.
constexpr const char* kSource = "http_sender";
constexpr const char* kFunc = "SendRequest";
// Response bodies are copied in chunks of this size.
constexpr size_t kChunkSize = 8192;
// Request bodies go out in chunks of this fixed size: memory stays constant
// whatever the file's size, and the size was chosen by bench/storage (larger
// chunks mean fewer reads and socket writes, and fuller TLS records).
constexpr size_t kSendChunkSize = 64 * 1024;
// No rate record is logged for transfers of this many bytes or fewer, nor for any measured at 0
// ms.
constexpr uint64_t kRateLogThreshold = 120400;
// An answer collected into a string (a service answer, an XML error body)
// beyond this size is a failure, not unbounded memory.
constexpr uint64_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Lines shown in the sender's log records.
constexpr int kLineRequest = 177;
constexpr int kLineSendRate = 191;
constexpr int kLineCheckMd5 = 216;
constexpr int kLineMd5Fail = 242;
constexpr int kLineRecvRate = 255;
constexpr int kLineRespHeader = 265;
constexpr int kLineOver = 269;
constexpr int kLineNetException = 272;
constexpr int kLineTimeout = 276;
constexpr int kLineException = 280;

// A peer that closes its end while the body is still going out must not kill
// the process with SIGPIPE: the signal is blocked on this thread for the
// exchange and a pending one is consumed before the mask is restored.
class ScopedSigpipeBlock {
 public:
  // The pending state is read before blocking, so the destructor can tell a SIGPIPE raised during
  // the exchange from one that was already waiting.
  ScopedSigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    m_bPendingBefore = IsPending();
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
  }
  ~ScopedSigpipeBlock() {
    // Only a SIGPIPE that became pending while blocked is drained; with a zero timeout
    // sigtimedwait returns at once when none is left, so the loop cannot hang.
    if (!m_bPendingBefore && IsPending()) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      struct timespec zero = {0, 0};
      while (sigtimedwait(&set, nullptr, &zero) > 0) {}
    }
    // The mask is restored after draining, so the consumed signal is not delivered as the mask
    // opens.
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  static bool IsPending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t m_old;
  bool m_bPendingBefore = false;
};

// Whole milliseconds, truncated: 1999999 ns gives 1.
uint64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return static_cast<uint64_t>(ns) / 1000000;
}

// The limits are unsigned milliseconds from the configuration; one too
// large for a microsecond span (the file may say -1) becomes the largest span
// instead of overflowing.
Poco::Timespan MsToTimespan(uint64_t nMs) {
  // Poco::Timespan counts microseconds, hence the factor 1000 in both the cap and the conversion.
  constexpr uint64_t kMaxMs = static_cast<uint64_t>(std::numeric_limits<Poco::Timespan::TimeDiff>::max()) / 1000;
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(std::min(nMs, kMaxMs)) * 1000);
}

// Megabytes of 2^20 bytes per second: 10485760 bytes in 2000 ms gives 10 / 2 = 5.00. Callers skip
// nMs of 0, which would divide by zero.
float RateMBps(uint64_t nBytes, uint64_t nMs) {
  return static_cast<float>(nBytes) / 1024.0f / 1024.0f / (static_cast<float>(nMs) / 1000.0f);
}

// Only getPath is read, so any query written in strUrl itself is dropped. std::map yields the
// parameters sorted by key, and an empty value goes out as the bare key: {"acl":"", "max":"5"}
// gives "?acl&max=5".
std::string BuildTarget(const Poco::URI& uri, const std::map<std::string, std::string>& params) {
  std::string strPath = uri.getPath();
  if (strPath.empty()) {
    strPath = "/";
  }
  std::string strQuery;
  for (const auto& [strKey, strValue] : params) {
    strQuery += UrlEncode(strKey);
    if (!strValue.empty()) {
      strQuery += '=';
      strQuery += UrlEncode(strValue);
    }
    strQuery += "&";
  }
  std::string strTarget = EncodeKey(strPath);
  if (!strQuery.empty()) {
    // Removes the '&' left after the last pair.
    strQuery.pop_back();
    strTarget += '?';
    strTarget += strQuery;
  }
  return strTarget;
}

// Streams exactly nLength bytes of isBody after the request head. The last
// chunk goes out only after the stream is seen to end there, so a file that
// grew or shrank since its length was taken never reaches the server as a
// complete body. Chunks go straight to the session's socket: its buffered
// request stream would cut every 8192-byte chunk into two 4096-byte sends.
uint64_t SendBody(std::istream& isBody, std::ostream& osRequest, uint64_t nLength,
                  Poco::Net::HTTPClientSession& session) {
  // The head must be fully written, and the stream's state checked, before body bytes bypass that
  // stream through the raw socket; a recorded network exception is rethrown so it reaches the
  // NetException handler.
  osRequest.flush();
  if (!osRequest.good()) {
    if (session.networkException() != nullptr) {
      session.networkException()->rethrow();
    }
    throw std::runtime_error("failed to send the request head");
  }
  Poco::Net::StreamSocket& socket = session.socket();
  // One buffer of at most 64 KiB that is never zero-sized: a 100-byte body gets 100 bytes, a 1 MiB
  // body gets 64 KiB.
  std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(kSendChunkSize, std::max<uint64_t>(nLength, 1))));
  char* buffer = chunk.data();
  uint64_t nSent = 0;
  while (nSent < nLength) {
    const uint64_t nWant = std::min<uint64_t>(chunk.size(), nLength - nSent);
    isBody.read(buffer, static_cast<std::streamsize>(nWant));
    const uint64_t nGot = static_cast<uint64_t>(isBody.gcount());
    if (nGot != nWant) {
      // Aborting drops the connection, so the server never receives the announced length in full.
      session.abort();
      throw std::runtime_error("request body ended after " + std::to_string(nSent + nGot) + " of " +
                               std::to_string(nLength) + " bytes; the local file changed during the upload");
    }
    if (nSent + nGot == nLength && isBody.peek() != std::char_traits<char>::eof()) {
      session.abort();
      throw std::runtime_error("request body is longer than its " + std::to_string(nLength) +
                               " bytes; the local file changed during the upload");
    }
    size_t nOffset = 0;
    while (nOffset < nGot) {
      // sendBytes may accept fewer bytes than offered; the inner loop sends the rest until the
      // whole chunk is written.
      const int n = socket.sendBytes(buffer + nOffset, static_cast<int>(nGot - nOffset));
      if (n <= 0) {
        // Thrown as NetException so the caller reports it with the other network failures.
        throw Poco::Net::NetException("connection closed while sending the request body");
      }
      nOffset += static_cast<size_t>(n);
    }
    nSent += nGot;
  }
  // The loop never runs for an empty body, so the check for extra bytes is repeated here.
  if (nLength == 0 && isBody.peek() != std::char_traits<char>::eof()) {
    session.abort();
    throw std::runtime_error("request body is longer than its 0 bytes; the local file changed during the upload");
  }
  return nSent;
}

// Copies is to os in 8192-byte chunks; returns the byte count. More than
// nMax bytes end the exchange.
uint64_t CopyChunks(std::istream& is, std::ostream& os, uint64_t nMax = UINT64_MAX) {
  char buffer[kChunkSize];
  uint64_t nCount = 0;
  // The last read usually stops at end of stream with a partial count; that chunk is still written
  // before the failed stream state ends the loop.
  while (is) {
    is.read(buffer, sizeof(buffer));
    const std::streamsize n = is.gcount();
    if (n <= 0) {
      break;
    }
    nCount += static_cast<uint64_t>(n);
    // The cap is checked before writing, so the chunk that crosses it never reaches os; earlier
    // chunks already have.
    if (nCount > nMax) {
      throw std::length_error("response body is larger than " + std::to_string(nMax) + " bytes");
    }
    os.write(buffer, n);
  }
  return nCount;
}

// "Authorization" and any security-token header ("x-oxa-security-token").
bool IsSecretHeader(const std::string& strName) {
  static const char kToken[] = "security-token";
  const size_t nToken = sizeof(kToken) - 1;
  // Case-insensitive: "authorization" matches, as does any name ending in security-token, whatever
  // its prefix.
  return strcasecmp(strName.c_str(), "Authorization") == 0 ||
         (strName.size() >= nToken && strcasecmp(strName.c_str() + strName.size() - nToken, kToken) == 0);
}

// The request head as logged: credentials and session tokens are replaced,
// so a log never holds a replayable signature.
std::string RedactedHead(const Poco::Net::HTTPRequest& req) {
  // The headers go into a new request rather than being edited, so the request actually sent keeps
  // its real values.
  Poco::Net::HTTPRequest copy(req.getMethod(), req.getURI(), req.getVersion());
  for (const auto& [strName, strValue] : req) {
    copy.add(strName, IsSecretHeader(strName) ? std::string("<redacted>") : strValue);
  }
  std::ostringstream oss;
  copy.write(oss);
  return oss.str();
}

}  // namespace

int HttpSender::SendRequest(const std::string& strMethod, const std::string& strUrl,
                            const std::map<std::string, std::string>& reqParams,
                            const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                            uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                            std::map<std::string, std::string>* pRespHeaders, std::ostream& osRespBody,
                            std::string* pErrMsg, bool bCheckMd5) {
  // No cap: the response body streams to the caller's stream whatever its size.
  return SendRequestBounded(strMethod, strUrl, reqParams, reqHeaders, isReqBody, nConnTimeoutInms, nRecvTimeoutInms,
                            pRespHeaders, osRespBody, UINT64_MAX, pErrMsg, bCheckMd5);
}

int HttpSender::SendRequestBounded(const std::string& strMethod, const std::string& strUrl,
                                   const std::map<std::string, std::string>& reqParams,
                                   const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                                   uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                                   std::map<std::string, std::string>* pRespHeaders, std::ostream& osRespBody,
                                   uint64_t nMaxBody, std::string* pErrMsg, bool bCheckMd5) {
  // Declared first, so it is destroyed last and the signal stays blocked through the session's
  // teardown on every path.
  ScopedSigpipeBlock sigpipeBlock;
  std::unique_ptr<Poco::Net::HTTPClientSession> pSession;
  int nRet = -1;
  try {
    Poco::URI uri(strUrl);
    // The scheme alone selects TLS; Poco::URI supplies the scheme's default port when the URL
    // gives none.
    if (strncasecmp(strUrl.c_str(), "https", 5) == 0) {
      Poco::Net::Context::Ptr pContext =
          new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_RELAXED, 9,
                                 true, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
      pSession = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), pContext);
    } else {
      pSession = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
    }
    // This limit also applies while the head and body are sent; the receive limit replaces it only
    // once the body is out.
    pSession->setTimeout(MsToTimespan(nConnTimeoutInms));

    Poco::Net::HTTPRequest req(strMethod, BuildTarget(uri, reqParams), Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [strName, strValue] : reqHeaders) {
      // Copying through c_str() cuts a value at its first NUL byte.
      req.add(strName, std::string(strValue.c_str()));
    }

    // The length is what remains from the current read position to the end: position 100 in a
    // 1000-byte stream gives Content-Length 900. A stream that cannot seek reports -1 and is
    // refused.
    const std::streampos posStart = isReqBody.tellg();
    isReqBody.seekg(0, std::ios::end);
    const std::streampos posEnd = isReqBody.tellg();
    isReqBody.seekg(posStart);
    if (posStart < 0 || posEnd < posStart || !isReqBody.good()) {
      throw std::runtime_error("request body is not a seekable stream");
    }
    const uint64_t nLength = static_cast<uint64_t>(posEnd - posStart);
    req.setContentLength64(static_cast<Poco::Int64>(nLength));

    OXA_LOG(OXA_LOG_DBG, kSource, kFunc, kLineRequest, "request=[%s]\n", RedactedHead(req).c_str());

    auto tStart = std::chrono::steady_clock::now();
    std::ostream& osReq = pSession->sendRequest(req);
    const uint64_t nSent = SendBody(isReqBody, osReq, nLength, *pSession);
    uint64_t nMs = ElapsedMs(tStart);
    if (nMs != 0 && nSent > kRateLogThreshold) {
      OXA_LOG(OXA_LOG_DBG, kSource, kFunc, kLineSendRate, "send_size:%u, time_consumed:%u ms, rate:%0.2f MB/s\n",
              static_cast<unsigned>(nSent), static_cast<unsigned>(nMs), static_cast<double>(RateMBps(nSent, nMs)));
    }

    // Set only now, so a slow upload is not bound by the receive limit, while waiting for the
    // status line and body is.
    pSession->socket().setReceiveTimeout(MsToTimespan(nRecvTimeoutInms));
    Poco::Net::HTTPResponse resp;
    std::istream& isResp = pSession->receiveResponse(resp);
    // Any status is returned as is; only an MD5 mismatch or an exception turns the result into -1.
    nRet = resp.getStatus();

    std::map<std::string, std::string> respHeaders;
    for (const auto& field : resp) {
      // emplace keeps the first value of a repeated header name.
      respHeaders.emplace(field.first, field.second);
    }
    // The map is case-sensitive, so the spelling "Etag" is moved to "ETag" for callers and for the
    // lookup below; other spellings stay as sent.
    auto itLower = respHeaders.find("Etag");
    if (itLower != respHeaders.end()) {
      respHeaders["ETag"] = itLower->second;
      respHeaders.erase("Etag");
    }
    std::string strEtag;
    auto itEtag = respHeaders.find("ETag");
    if (itEtag != respHeaders.end()) {
      strEtag = itEtag->second;
      // Each quote is stripped on its own: "\"abc\"" becomes abc, and a lone leading quote is
      // removed too.
      if (!strEtag.empty() && strEtag.front() == '"') {
        strEtag.erase(0, 1);
      }
      if (!strEtag.empty() && strEtag.back() == '"') {
        strEtag.pop_back();
      }
    }

    tStart = std::chrono::steady_clock::now();
    uint64_t nRecv = 0;
    // Only a 32-character ETag without '-' is compared with the body's digest; any other ETag
    // leaves the body unchecked.
    if (bCheckMd5 && strEtag.size() == 32 && strEtag.find('-') == std::string::npos) {
      OXA_LOG(OXA_LOG_DBG, kSource, kFunc, kLineCheckMd5, "Check Response Md5\n");
      std::stringstream ssBody;
      // The whole body is buffered, still capped by nMaxBody, because it must be hashed before any
      // of it reaches the caller.
      nRecv = CopyChunks(isResp, ssBody, nMaxBody);
      Poco::MD5Engine md5;
      Poco::DigestOutputStream dos(md5);
      CopyChunks(ssBody, dos);
      dos.close();
      // Hashing read the buffer to its end and set eof; clearing and rewinding lets the same bytes
      // be copied out again.
      ssBody.clear();
      ssBody.seekg(0);
      const std::string strMd5 = Poco::DigestEngine::digestToHex(md5.digest());
      if (strMd5 != strEtag) {
        const std::string strErr =
            "Md5 of response body is not equal to the etag in the header. Body Md5= " + strMd5 + ", etag=" + strEtag;
        if (pErrMsg != nullptr) {
          *pErrMsg = strErr;
        }
        OXA_LOG(OXA_LOG_ERR, kSource, kFunc, kLineMd5Fail, "Check Md5 fail, %s\n", strErr.c_str());
        nRet = -1;
      }
      // The body is delivered even after a mismatch, with -1 as the result.
      CopyChunks(ssBody, osRespBody);
    } else {
      nRecv = CopyChunks(isResp, osRespBody, nMaxBody);
    }
    nMs = ElapsedMs(tStart);
    if (nMs != 0 && nRecv > kRateLogThreshold) {
      OXA_LOG(OXA_LOG_DBG, kSource, kFunc, kLineRecvRate, "recv_size:%u, time_consumed:%u ms, rate:%0.2f MB/s\n",
              static_cast<unsigned>(nRecv), static_cast<unsigned>(nMs), static_cast<double>(RateMBps(nRecv, nMs)));
    }

    std::string strHeaderText = "response header :\n";
    for (const auto& [strName, strValue] : respHeaders) {
      strHeaderText += strName + ": " + strValue + "\n";
    }
    OXA_LOG(OXA_LOG_DBG, kSource, kFunc, kLineRespHeader, "%s\n", strHeaderText.c_str());
    OXA_LOG(OXA_LOG_INFO, kSource, kFunc, kLineOver, "Send request over, status=%d, reason=%s\n",
            static_cast<int>(resp.getStatus()), resp.getReason().c_str());
    if (pRespHeaders != nullptr) {
      *pRespHeaders = std::move(respHeaders);
    }
    pSession.reset();
    return nRet;
  } catch (const Poco::Net::NetException& e) {
    // Handlers run from most to least specific; std::exception also covers other Poco exceptions
    // and the runtime_error and length_error thrown above.
    OXA_LOG(OXA_LOG_ERR, kSource, kFunc, kLineNetException, "Net Exception:%s\n", e.displayText().c_str());
    if (pErrMsg != nullptr) {
      *pErrMsg = "Net Exception:" + e.displayText();
    }
  } catch (const Poco::TimeoutException& e) {
    OXA_LOG(OXA_LOG_ERR, kSource, kFunc, kLineTimeout, "TimeoutException:%s\n", e.displayText().c_str());
    if (pErrMsg != nullptr) {
      *pErrMsg = "TimeoutException:" + e.displayText();
    }
  } catch (const std::exception& e) {
    // errno is saved before logging can change it.
    const int nErrno = errno;
    OXA_LOG(OXA_LOG_ERR, kSource, kFunc, kLineException, "Exception:%s, errno=%d\n", e.what(), nErrno);
    if (pErrMsg != nullptr) {
      *pErrMsg = std::string("Exception:") + e.what();
    }
  } catch (...) {
    const int nErrno = errno;
    OXA_LOG(OXA_LOG_ERR, kSource, kFunc, kLineException, "Exception:%s, errno=%d\n", "unknown exception", nErrno);
    if (pErrMsg != nullptr) {
      *pErrMsg = "Exception:unknown exception";
    }
  }
  // Closing the session after a failure must not throw out of this function; the result is -1
  // either way.
  try {
    pSession.reset();
  } catch (...) {}
  return -1;
}

int HttpSender::SendRequest(const std::string& strMethod, const std::string& strUrl,
                            const std::map<std::string, std::string>& reqParams,
                            const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                            uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                            std::map<std::string, std::string>* pRespHeaders, std::string* pRespBody,
                            std::string* pErrMsg, bool bCheckMd5) {
  // The answer is collected in memory and capped at kMaxAnswerBytes; after a failure pRespBody
  // still receives whatever arrived before the error.
  std::ostringstream oss;
  const int nRet = SendRequestBounded(strMethod, strUrl, reqParams, reqHeaders, isReqBody, nConnTimeoutInms,
                                      nRecvTimeoutInms, pRespHeaders, oss, kMaxAnswerBytes, pErrMsg, bCheckMd5);
  if (pRespBody != nullptr) {
    *pRespBody = oss.str();
  }
  return nRet;
}

}  // namespace vapora_oxa
