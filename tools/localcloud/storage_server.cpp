/*
 * Serves a small object-storage endpoint over HTTP or HTTPS on 127.0.0.1. CStorageServer::Start
 * binds the socket, opens the access log and runs a Poco HTTPServer whose factory builds one
 * StorageHandler per request. The handler maps the Host header to a bucket and the decoded path to
 * a key, and keeps objects as files under <data>/<bucket>/<key>. A GET returns a file with its MD5
 * as ETag. A PUT goes through a head check, is streamed into a temporary file in .incoming, has
 * its digest checked, passes the optional fault switches and is renamed into place. The request
 * counter, the access log and the stop flag are globals shared by all handler threads.
 */
#include "storage_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/ThreadPool.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

namespace fs = std::filesystem;

namespace {

// Buffer size for every body or file transfer in this file: 64 KiB.
constexpr size_t kIoChunk = 64 * 1024;
// A refused request's body is read and dropped up to this size so that the
// client gets to read the answer; beyond it the connection is closed.
constexpr uint64_t kMaxDrain = 64ULL * 1024 * 1024;
// Tolerated clock difference before the start of a signature's window.
constexpr int64_t kClockSkewSec = 900;
// A request head (and the TLS handshake before it) must arrive within this
// time, so idle or stalled clients do not hold a thread for long; a body may
// pause longer between packets.
constexpr int kHeadTimeoutSec = 5;
// Set on the socket in Put, and only after a PUT's head has passed CheckPutHead.
constexpr int kBodyTimeoutSec = 60;
// Connections served at once. Each waits on its own thread, so an idle
// client never delays another one: the accept loop only hands connections on.
constexpr int kMaxConnections = 256;
// Connections waiting for the accept loop; a burst beyond it would be left to
// the clients' SYN retries.
constexpr int kListenBacklog = 512;

// Shared by all handler threads; each request takes the next value for its id.
std::atomic<uint64_t> g_nRequestCounter{0};

// --access-log: one line per request, "<method> <target> <status>".
std::mutex g_accessLogLock;
// Opened in Start and closed in Stop. It is null when --access-log is not given, and LogAccess
// then writes nothing.
FILE* g_pAccessLog = nullptr;

// The mutex keeps lines from concurrent handlers apart and keeps Stop from closing the file
// mid-write. Each line is flushed at once.
void LogAccess(const std::string& strLine) {
  std::lock_guard<std::mutex> guard(g_accessLogLock);
  if (g_pAccessLog != nullptr) {
    std::fprintf(g_pAccessLog, "%s\n", strLine.c_str());
    std::fflush(g_pAccessLog);
  }
}
// Set when the server stops, so that a "slow" answer still waiting gives up.
std::atomic<bool> g_bStopping{false};

// The id and key used by CheckSignature come from build-time macros; one static instance is built
// on first use.
struct SigningKeys {
  std::string strSecretId = P2W_SECRET_ID;
  std::string strSecretKey = P2W_SECRET_KEY;
};

std::string ToLower(std::string str) {
  std::transform(str.begin(), str.end(), str.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return str;
}

// Lowercase hex, two digits per byte with the high nibble first: byte 0xA5 gives "a5".
std::string Hex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string str;
  for (size_t i = 0; i < n; ++i) {
    str += kHex[p[i] >> 4];
    str += kHex[p[i] & 15];
  }
  return str;
}

// Keeps letters, digits and -_.~ and writes every other byte as %XX in uppercase hex, for example
// a space as %20 and '/' as %2F. Used to build the canonical text that is signed.
std::string PercentEncode(const std::string& strText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string strOut;
  for (unsigned char c : strText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      strOut += static_cast<char>(c);
    } else {
      strOut += '%';
      strOut += kHex[c >> 4];
      strOut += kHex[c & 15];
    }
  }
  return strOut;
}

std::string Sha1Hex(const std::string& str) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(str.data(), str.size(), md, &n, EVP_sha1(), nullptr);
  return Hex(md, n);
}

// HMAC-SHA1 of strData under strKey, returned as 40 hex characters. CheckSignature feeds one such
// hex result back in as the key of the next HMAC.
std::string HmacSha1Hex(const std::string& strKey, const std::string& strData) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), strKey.data(), static_cast<int>(strKey.size()),
       reinterpret_cast<const unsigned char*>(strData.data()), strData.size(), md, &n);
  return Hex(md, n);
}

// EVP_EncodeBlock writes 4 characters for each started group of 3 input bytes, plus a terminating
// NUL, hence the extra byte. A 16-byte MD5 gives 24 characters. The returned length excludes the
// NUL.
std::string Base64(const unsigned char* p, size_t n) {
  std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
  const int nLen = EVP_EncodeBlock(out.data(), p, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(nLen));
}

// Escapes the five XML special characters; a NUL byte becomes the two characters \0.
std::string XmlEscape(const std::string& str) {
  std::string out;
  for (char c : str) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Empty when there is no Host header; BucketFromHost then falls back to the default bucket.
std::string HostOf(const Poco::Net::HTTPServerRequest& req) {
  return req.has("Host") ? req.get("Host") : std::string();
}

// UTC time in ISO 8601 form, with seconds and a trailing Z, for the ServerTime of error bodies.
std::string NowText() {
  char sz[64];
  std::time_t now = std::time(nullptr);
  std::tm tmUtc{};
  gmtime_r(&now, &tmUtc);
  std::strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &tmUtc);
  return sz;
}

// Splits "name=value" items at '&' and each item at its first '='. Items without '=' are dropped,
// and a repeated name keeps its last value. For example, "a=1&b=x=y" gives a="1" and b="x=y". The
// <= bound lets a final empty item be read.
std::map<std::string, std::string> SplitAuthorization(const std::string& strAuth) {
  std::map<std::string, std::string> fields;
  size_t nPos = 0;
  while (nPos <= strAuth.size()) {
    size_t nAmp = strAuth.find('&', nPos);
    if (nAmp == std::string::npos) {
      nAmp = strAuth.size();
    }
    const std::string strItem = strAuth.substr(nPos, nAmp - nPos);
    const size_t nEq = strItem.find('=');
    if (nEq != std::string::npos) {
      fields[strItem.substr(0, nEq)] = strItem.substr(nEq + 1);
    }
    nPos = nAmp + 1;
  }
  return fields;
}

// Always yields at least one part and keeps empty parts: "a;b" gives {a,b}, "a;" gives {a,""} and
// "" gives {""}.
std::vector<std::string> Split(const std::string& str, char cSep) {
  std::vector<std::string> parts;
  size_t nPos = 0;
  while (true) {
    const size_t n = str.find(cSep, nPos);
    parts.push_back(str.substr(nPos, n == std::string::npos ? std::string::npos : n - nPos));
    if (n == std::string::npos) {
      break;
    }
    nPos = n + 1;
  }
  return parts;
}

// At most 19 digits keeps the value below 10^19, which fits uint64_t, so stoull cannot overflow or
// throw. Signs and spaces are refused.
bool ParseU64(const std::string& str, uint64_t* pValue) {
  if (str.empty() || str.size() > 19 ||
      !std::all_of(str.begin(), str.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  *pValue = std::stoull(str);
  return true;
}

// A new handler is made per request, so the member strings hold that request's state only;
// m_options is the handler's own copy of the options.
class StorageHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit StorageHandler(const LocalCloudOptions& options) : m_options(options) {}

  // Ids have the form lc-<pid as 8 hex digits>-<counter as at least 6 digits>. For example, pid
  // 0x1a2b and request 7 give lc-00001a2b-000007.
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
    const uint64_t nId = ++g_nRequestCounter;
    char szId[64];
    std::snprintf(szId, sizeof(szId), "lc-%08x-%06llu", static_cast<unsigned>(getpid()),
                  static_cast<unsigned long long>(nId));
    m_strRequestId = szId;
    m_strTraceId = "trace-" + m_strRequestId;
    // An exception becomes a 500 only if no answer has gone out; otherwise the response is left as
    // it is.
    try {
      Handle(req, resp);
    } catch (const std::exception& e) {
      if (!resp.sent()) {
        Error(req, resp, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "InternalError", e.what());
      }
    }
    // The status column is "-" when nothing was sent, as after a client that left mid-body or the
    // drop fault.
    LogAccess(req.getMethod() + " " + req.getURI() + " " +
              (resp.sent() ? std::to_string(static_cast<int>(resp.getStatus())) : std::string("-")));
  }

 private:
  void Handle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
    const std::string& strMethod = req.getMethod();
    // Only GET and PUT are served; anything else is refused after its body is drained.
    if (strMethod != "PUT" && strMethod != "GET") {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "MethodNotAllowed",
             "The specified method is not allowed against this resource.");
      return;
    }
    // The raw target: the path is percent-decoded here, the query kept.
    const std::string& strTarget = req.getURI();
    // The query stays encoded, because the signature check decodes each parameter itself; the path
    // is decoded once here.
    const size_t nQuery = strTarget.find('?');
    m_strRawQuery = nQuery == std::string::npos ? "" : strTarget.substr(nQuery + 1);
    std::string strPath;
    try {
      Poco::URI::decode(strTarget.substr(0, nQuery), strPath);
    } catch (const Poco::Exception&) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "InvalidURI", "Couldn't parse the specified URI.");
      return;
    }
    m_strPath = strPath;
    std::string strHost = HostOf(req);
    // The bucket comes from the Host header and the key is the path without its leading '/'. Both
    // are validated before any file is touched.
    m_strBucket = CStorageServer::BucketFromHost(strHost);
    m_strKey = !strPath.empty() && strPath[0] == '/' ? strPath.substr(1) : strPath;
    if (m_strBucket.empty()) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "InvalidBucketName",
             "The specified bucket is not valid.");
      return;
    }
    // The key becomes a file path below the bucket folder, so IsSafeObjectKey must keep it inside
    // that folder.
    if (strPath.empty() || strPath[0] != '/' || !CStorageServer::IsSafeObjectKey(m_strKey)) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "InvalidObjectName",
             "The object name would leave the bucket or is empty.");
      return;
    }
    if (strMethod == "GET") {
      Get(req, resp);
    } else {
      Put(req, resp);
    }
  }

  void Get(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
    const std::string strFile = CStorageServer::ObjectFilePath(m_options.dataDir, m_strBucket, m_strKey);
    // A failed open, a failed fstat or a non-regular file all answer 404, so a key that names a
    // folder is not served.
    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) {
        close(fd);
      }
      Error(req, resp, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "NoSuchKey", "The specified key does not exist.");
      return;
    }
    std::vector<char> buffer(kIoChunk);
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr);
    ssize_t n = 0;
    off_t nOffset = 0;
    // First pass: the whole file is hashed to give the ETag before the head is sent. The declared
    // length is what this pass read, not st_size.
    while ((n = pread(fd, buffer.data(), buffer.size(), nOffset)) > 0) {
      EVP_DigestUpdate(pCtx, buffer.data(), static_cast<size_t>(n));
      nOffset += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int nMd = 0;
    EVP_DigestFinal_ex(pCtx, md, &nMd);
    EVP_MD_CTX_free(pCtx);

    CommonHeaders(resp);
    resp.set("ETag", "\"" + Hex(md, nMd) + "\"");
    resp.setContentType("application/octet-stream");
    resp.setContentLength64(nOffset);
    std::ostream& os = resp.send();
    off_t nSent = 0;
    // The second pass streams at most nOffset bytes from the start, so bytes appended after the
    // first pass are not sent. A failed stream write ends it.
    while (nSent < nOffset && (n = pread(fd, buffer.data(), buffer.size(), nSent)) > 0) {
      os.write(buffer.data(), n);
      if (!os) {
        break;
      }
      nSent += n;
    }
    close(fd);
  }

  // A PUT: the head is checked, the body streamed into a temporary file
  // with its digest, then the object is put in place and answered.
  void Put(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
    uint64_t nLength = 0;
    if (!CheckPutHead(req, resp, &nLength)) {
      return;
    }
    // The head has arrived within the short head time-out; a body may take
    // longer between its packets.
    static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket().setReceiveTimeout(Poco::Timespan(kBodyTimeoutSec, 0));

    const fs::path incoming = fs::path(m_options.dataDir) / ".incoming";
    std::error_code ec;
    fs::create_directories(incoming, ec);
    std::string strTemp = (incoming / "put-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place and opens a new file. A failed create_directories above
    // also surfaces here.
    const int fd = mkstemp(strTemp.data());
    if (fd < 0) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "InternalError",
             "cannot create a temporary file");
      return;
    }
    // From here every return deletes the temporary file, unless StoreObject has renamed it into
    // place.
    TempFile temp{strTemp};
    const ReceivedBody body = ReceiveBody(req.stream(), fd);
    close(fd);

    // The rest of the oversized body is not read, so the connection is closed after the answer.
    if (body.bTooLarge) {
      Error(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "EntityTooLarge",
            "Your proposed upload exceeds the maximum allowed object size.");
      resp.setKeepAlive(false);
      return;
    }
    // Only with a Content-Length can a short body be told from a complete one; a chunked body ends
    // where the stream ends.
    if (req.hasContentLength() && body.nReceived != nLength) {
      // The client went away mid-body: nothing to answer, nothing stored.
      return;
    }
    if (body.bWriteFailed) {
      Error(req, resp, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "InternalError", "cannot write the object");
      return;
    }
    // The header is compared, exactly as received, with the Base64 of the 16-byte digest: 24
    // characters ending in "==".
    if (req.has("Content-MD5") && req.get("Content-MD5") != Base64(body.md5, sizeof body.md5)) {
      Error(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "BadDigest",
            "The Content-MD5 you specified did not match what was received.");
      return;
    }
    // The fault switches act only on an upload that passed every check above.
    if (AnswerWithFault(req, resp)) {
      return;
    }
    StoreObject(req, resp, &temp, Hex(body.md5, sizeof body.md5));
  }

  // Signature, Content-Length and size limit. False when it answered.
  bool CheckPutHead(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp, uint64_t* pLength) {
    std::string strAuthError;
    // The signature is checked before the body is read; a refusal drains the body first.
    if (!CheckSignature(req, &strAuthError)) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
             strAuthError == "expired" ? "AccessDenied" : "SignatureDoesNotMatch",
             strAuthError == "expired" ? "Request has expired"
                                       : "The Signature you specified is invalid: " + strAuthError);
      return false;
    }
    const bool bHasLength = req.hasContentLength();
    Poco::Int64 nDeclared = 0;
    // A negative length is refused here. The connection is then closed, because the body length is
    // unknown.
    if (bHasLength && (!Poco::NumberParser::tryParse64(req.get("Content-Length"), nDeclared) || nDeclared < 0)) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "InvalidArgument",
             "Content-Length is not a number.");
      resp.setKeepAlive(false);
      return false;
    }
    *pLength = static_cast<uint64_t>(nDeclared);
    // A chunked body without Content-Length is accepted. *pLength stays 0, and the size limit is
    // enforced while streaming in ReceiveBody.
    if (!bHasLength && !req.getChunkedTransferEncoding()) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_LENGTH_REQUIRED, "MissingContentLength",
             "You must provide the Content-Length HTTP header.");
      return false;
    }
    // A declared size over the limit is refused before the body is read; Refuse drains it only up
    // to kMaxDrain.
    if (*pLength > m_options.maxObject) {
      Refuse(req, resp, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "EntityTooLarge",
             "Your proposed upload exceeds the maximum allowed object size.");
      return false;
    }
    return true;
  }

  // The destructor deletes the file unless bKeep is set, so early returns in Put leave nothing in
  // .incoming.
  struct TempFile {
    std::string strPath;
    bool bKeep = false;
    ~TempFile() {
      if (!bKeep) {
        unlink(strPath.c_str());
      }
    }
  };

  // The result of ReceiveBody: the bytes read, the over-limit and write-failure flags, and the MD5
  // of the bytes taken in.
  struct ReceivedBody {
    uint64_t nReceived = 0;
    bool bTooLarge = false;
    bool bWriteFailed = false;
    unsigned char md5[16] = {};
  };

  // Streams the body into fd, with its MD5, in fixed chunks: memory stays
  // the same whatever the object's size.
  ReceivedBody ReceiveBody(std::istream& is, int fd) {
    ReceivedBody body;
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr);
    std::vector<char> buffer(kIoChunk);
    // The chunk that crosses maxObject is neither hashed nor written; reading stops there.
    while (is) {
      is.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize n = is.gcount();
      if (n <= 0) {
        break;
      }
      body.nReceived += static_cast<uint64_t>(n);
      if (body.nReceived > m_options.maxObject) {
        body.bTooLarge = true;
        break;
      }
      EVP_DigestUpdate(pCtx, buffer.data(), static_cast<size_t>(n));
      const char* p = buffer.data();
      size_t nLeft = static_cast<size_t>(n);
      // Short writes are resumed and EINTR is retried. After a write failure the outer loop keeps
      // reading and hashing but writes nothing more, so the body is still consumed before the 500
      // is sent.
      while (nLeft > 0 && !body.bWriteFailed) {
        const ssize_t w = write(fd, p, nLeft);
        if (w < 0 && errno == EINTR) {
          continue;
        }
        if (w <= 0) {
          body.bWriteFailed = true;
          break;
        }
        p += w;
        nLeft -= static_cast<size_t>(w);
      }
    }
    unsigned int nMd = 0;
    // The digest is finished even after an early exit. Put uses it only after the size, length and
    // write checks have passed.
    EVP_DigestFinal_ex(pCtx, body.md5, &nMd);
    EVP_MD_CTX_free(pCtx);
    return body;
  }

  // The fault switches that act on a complete, correct upload. True when
  // the fault has answered (or dropped) the request.
  bool AnswerWithFault(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
    const std::string& strFault = m_options.storageFault;
    // "slow" waits slowMs in 10 ms steps, gives up when the server stops, and then returns false,
    // so the object is still stored.
    if (strFault == "slow") {
      const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.slowMs);
      while (!g_bStopping && std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (strFault == "drop") {
      auto& impl = static_cast<Poco::Net::HTTPServerRequestImpl&>(req);
      resp.setKeepAlive(false);
      impl.socket().shutdown();
      return true;
    } else if (strFault == "502") {
      // "502" answers an HTML gateway error that carries only the request id header, and stores
      // nothing.
      resp.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY);
      resp.set("x-oxa-request-id", m_strRequestId);
      resp.setContentType("text/html");
      const std::string strBody =
          "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
          "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n";
      resp.sendBuffer(strBody.data(), strBody.size());
      return true;
    }
    return false;
  }

  // Renames the received body into place and answers with its ETag.
  void StoreObject(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp, TempFile* pTemp,
                   std::string strEtag) {
    std::error_code ec;
    // rename() replaces an existing object of the same key in one step. It fails, answered with
    // 409, when the target is a folder or a parent folder cannot be made, for example key "a/b"
    // after an object "a".
    const fs::path target = CStorageServer::ObjectFilePath(m_options.dataDir, m_strBucket, m_strKey);
    fs::create_directories(target.parent_path(), ec);
    if (std::rename(pTemp->strPath.c_str(), target.c_str()) != 0) {
      Error(req, resp, Poco::Net::HTTPResponse::HTTP_CONFLICT, "InvalidObjectName",
            "The object cannot be stored under this name.");
      return;
    }
    // From here the file belongs to the bucket, and TempFile leaves it in place.
    pTemp->bKeep = true;

    const std::string& strFault = m_options.storageFault;
    // The ETag faults change only the answer; the stored file is unchanged. wrong-etag reverses
    // the 32 hex digits and sets the first to '0' or '1', short-etag keeps 31 of them, and
    // lower-etag sends the header as "Etag".
    if (strFault == "wrong-etag") {
      std::reverse(strEtag.begin(), strEtag.end());
      strEtag[0] = strEtag[0] == '0' ? '1' : '0';
    } else if (strFault == "short-etag") {
      strEtag.resize(31);
    }
    CommonHeaders(resp);
    resp.set(strFault == "lower-etag" ? "Etag" : "ETag", "\"" + strEtag + "\"");
    resp.setContentLength(0);
    resp.send();
  }

  // Recomputes the Authorization value from the request. On failure
  // *pWhy says why ("expired" for a window that does not hold now).
  bool CheckSignature(Poco::Net::HTTPServerRequest& req, std::string* pWhy) {
    // The checks run in order: algorithm, secret id, time window, signed headers, parameter list,
    // then signature. The first failure sets *pWhy.
    if (!req.has("Authorization")) {
      *pWhy = "no Authorization header";
      return false;
    }
    auto fields = SplitAuthorization(req.get("Authorization"));
    static const SigningKeys keys;
    // operator[] yields an empty value for a missing field, and that fails the comparison.
    if (fields["q-sign-algorithm"] != "sha1") {
      *pWhy = "unknown algorithm";
      return false;
    }
    if (fields["q-ak"] != keys.strSecretId) {
      *pWhy = "unknown secret id";
      return false;
    }
    const std::string strKeyTime = fields["q-key-time"];
    // Both times must be the same "start;end" text, the window in Unix seconds.
    if (fields["q-sign-time"] != strKeyTime) {
      *pWhy = "sign time and key time differ";
      return false;
    }
    const auto times = Split(strKeyTime, ';');
    uint64_t nStart = 0, nEnd = 0;
    if (times.size() != 2 || !ParseU64(times[0], &nStart) || !ParseU64(times[1], &nEnd) || nEnd < nStart) {
      *pWhy = "bad key time";
      return false;
    }
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    // The start may lie up to kClockSkewSec ahead of now. With now 2500, "1000;2000" has ended and
    // "3500;4000" starts after 3400, so both are "expired"; "3000;4000" passes.
    if (static_cast<int64_t>(nStart) > nNow + kClockSkewSec || static_cast<int64_t>(nEnd) < nNow) {
      *pWhy = "expired";
      return false;
    }

    // Signed headers: every name of the list, with its value as received.
    std::map<std::string, std::string> headerPairs;
    const std::string strHeaderList = fields["q-header-list"];
    if (!strHeaderList.empty()) {
      // Each name must be lowercase and present on the request; its value is percent-encoded as
      // received.
      for (const std::string& strName : Split(strHeaderList, ';')) {
        if (strName.empty() || strName != ToLower(strName) || !req.has(strName)) {
          *pWhy = "signed header missing: " + strName;
          return false;
        }
        headerPairs[strName] = PercentEncode(req.get(strName));
      }
    }
    // host must always be signed. content-md5 and x-oxa-security-token must be signed when the
    // request carries them.
    if (headerPairs.count("host") == 0 || (req.has("Content-MD5") && headerPairs.count("content-md5") == 0) ||
        (req.has("x-oxa-security-token") && headerPairs.count("x-oxa-security-token") == 0)) {
      *pWhy = "host, content-md5 and x-oxa-security-token must be signed";
      return false;
    }
    // Query parameters: all of them are signed.
    std::map<std::string, std::string> paramPairs;
    if (!m_strRawQuery.empty()) {
      // Each parameter is decoded, then re-encoded, and its key is lowercased after encoding. An
      // item without '=' gets an empty value, and a repeated key keeps its last value. A bad
      // escape throws, and handleRequest turns that into a 500.
      for (const std::string& strItem : Split(m_strRawQuery, '&')) {
        const size_t nEq = strItem.find('=');
        std::string strKey, strValue;
        Poco::URI::decode(strItem.substr(0, nEq), strKey);
        if (nEq != std::string::npos) {
          Poco::URI::decode(strItem.substr(nEq + 1), strValue);
        }
        paramPairs[ToLower(PercentEncode(strKey))] = PercentEncode(strValue);
      }
    }
    // Joins a map, in key order, into "k1=v1&k2=v2" and writes "k1;k2" to *pList. An empty map
    // gives two empty strings.
    auto Join = [](const std::map<std::string, std::string>& m, std::string* pList) {
      std::string strPairs;
      pList->clear();
      for (const auto& [k, v] : m) {
        if (!pList->empty()) {
          *pList += ";";
          strPairs += "&";
        }
        *pList += k;
        strPairs += k + "=" + v;
      }
      return strPairs;
    };
    std::string strComputedHeaderList, strParamList;
    const std::string strHeaderPairs = Join(headerPairs, &strComputedHeaderList);
    const std::string strParamPairs = Join(paramPairs, &strParamList);
    // The lists built here are sorted and hold each key once. The client's lists must therefore
    // name the same keys in ascending order, each once.
    if (strComputedHeaderList != strHeaderList || strParamList != fields["q-url-param-list"]) {
      *pWhy = "header or parameter list does not match the request";
      return false;
    }
    // The signed text is the lowercase method, the decoded path, the parameter pairs and the
    // header pairs, each followed by a newline.
    const std::string strFormat =
        ToLower(req.getMethod()) + "\n" + m_strPath + "\n" + strParamPairs + "\n" + strHeaderPairs + "\n";
    const std::string strToSign = "sha1\n" + strKeyTime + "\n" + Sha1Hex(strFormat) + "\n";
    // The signing key is itself a hex HMAC of the key time, and that 40-character hex text keys
    // the final HMAC.
    const std::string strSignKey = HmacSha1Hex(keys.strSecretKey, strKeyTime);
    const std::string strExpected = HmacSha1Hex(strSignKey, strToSign);
    const std::string& strGiven = fields["q-signature"];
    // CRYPTO_memcmp takes the same time wherever the strings differ. The size check comes first
    // because it needs equal lengths.
    if (strGiven.size() != strExpected.size() ||
        CRYPTO_memcmp(strGiven.data(), strExpected.data(), strExpected.size()) != 0) {
      *pWhy = "signature mismatch";
      return false;
    }
    return true;
  }

  // Added to GET, PUT and error answers; the 502 fault sets only the request id.
  void CommonHeaders(Poco::Net::HTTPServerResponse& resp) {
    resp.set("Server", "localcloud");
    resp.set("x-oxa-request-id", m_strRequestId);
    resp.set("x-oxa-trace-id", m_strTraceId);
  }

  // Answers an error after reading and dropping the request's body, so the
  // client, still sending, gets to read the answer.
  void Refuse(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp,
              Poco::Net::HTTPResponse::HTTPStatus status, const std::string& strCode, const std::string& strMessage) {
    uint64_t nDrained = 0;
    bool bComplete = true;
    // Only PUT and POST bodies are drained; any body sent with another method is left unread.
    if (req.getMethod() == "PUT" || req.getMethod() == "POST") {
      Poco::Int64 nDeclared = 0;
      // A declared length that does not parse, is negative or exceeds kMaxDrain is not read at
      // all; the connection is marked to close instead. For example, a 100 MiB Content-Length is
      // answered without reading the body.
      if (req.hasContentLength() && (!Poco::NumberParser::tryParse64(req.get("Content-Length"), nDeclared) ||
                                     static_cast<uint64_t>(nDeclared) > kMaxDrain)) {
        bComplete = false;
      } else {
        std::istream& is = req.stream();
        std::vector<char> buffer(kIoChunk);
        // Without a declared length, the loop reads until the end or just past kMaxDrain; more
        // than kMaxDrain bytes also closes the connection.
        while (is && nDrained <= kMaxDrain) {
          is.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          if (is.gcount() <= 0) {
            break;
          }
          nDrained += static_cast<uint64_t>(is.gcount());
        }
        bComplete = nDrained <= kMaxDrain;
      }
    }
    if (!bComplete) {
      resp.setKeepAlive(false);
    }
    Error(req, resp, status, strCode, strMessage);
  }

  void Error(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp,
             Poco::Net::HTTPResponse::HTTPStatus status, const std::string& strCode, const std::string& strMessage) {
    // Resource is the Host value followed by the decoded path. RequestId and TraceId are not
    // escaped, as they are built from digits and fixed text.
    const std::string strBody =
        "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
        "\t<Code>" +
        XmlEscape(strCode) +
        "</Code>\n"
        "\t<Message>" +
        XmlEscape(strMessage) +
        "</Message>\n"
        "\t<Resource>" +
        XmlEscape(HostOf(req) + m_strPath) +
        "</Resource>\n"
        "\t<RequestId>" +
        m_strRequestId +
        "</RequestId>\n"
        "\t<TraceId>" +
        m_strTraceId +
        "</TraceId>\n"
        "\t<ServerTime>" +
        NowText() +
        "</ServerTime>\n"
        "</Error>\n";
    resp.setStatusAndReason(status);
    CommonHeaders(resp);
    resp.setContentType("application/xml");
    resp.sendBuffer(strBody.data(), strBody.size());
  }

  const LocalCloudOptions m_options;
  std::string m_strRequestId;
  std::string m_strTraceId;
  // m_strRawQuery is the undecoded query and m_strPath the decoded path; m_strKey is that path
  // without its leading '/'. All three are set in Handle.
  std::string m_strRawQuery;
  std::string m_strPath;
  std::string m_strBucket;
  std::string m_strKey;
};

class StorageHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit StorageHandlerFactory(const LocalCloudOptions& options) : m_options(options) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new StorageHandler(m_options);
  }

 private:
  // A reference to the CStorageServer's options; each handler copies them when it is created. Stop
  // joins all handlers before those options can go away.
  const LocalCloudOptions& m_options;
};

}  // namespace

CStorageServer::CStorageServer(const LocalCloudOptions& options) : m_options(options) {}

CStorageServer::~CStorageServer() { Stop(); }

// Returns false with the reason in *pError on any failure, including Poco and standard exceptions
// thrown while setting up.
bool CStorageServer::Start(std::string* pError) {
  try {
    std::error_code ec;
    // A failure to create the folder is caught by the is_directory test that follows.
    fs::create_directories(m_options.dataDir, ec);
    if (!fs::is_directory(m_options.dataDir)) {
      *pError = "cannot create the data folder " + m_options.dataDir;
      return false;
    }
    // Only the loopback address is bound. Port 0 lets the system choose, and the chosen port is
    // read back into m_nPort.
    const Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(m_options.storagePort));
    std::unique_ptr<Poco::Net::ServerSocket> pSocket;
    if (!m_options.storageTlsCert.empty()) {
      // With a certificate the socket speaks TLS; clients are not asked for certificates
      // (VERIFY_NONE).
      Poco::Net::Context::Ptr pContext =
          new Poco::Net::Context(Poco::Net::Context::SERVER_USE, m_options.storageTlsKey, m_options.storageTlsCert, "",
                                 Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
      pSocket = std::make_unique<Poco::Net::SecureServerSocket>(pContext);
    } else {
      pSocket = std::make_unique<Poco::Net::ServerSocket>();
    }
    // Not the library's default of sharing the port (SO_REUSEPORT): a second
    // localcloud on the same port would silently take part of the uploads.
    pSocket->bind(address, true, false);
    pSocket->listen(kListenBacklog);
    m_nPort = pSocket->address().port();
    if (!m_options.accessLog.empty()) {
      std::lock_guard<std::mutex> guard(g_accessLogLock);
      // Opened in append mode, so lines from earlier runs are kept.
      g_pAccessLog = std::fopen(m_options.accessLog.c_str(), "a");
      if (g_pAccessLog == nullptr) {
        *pError = "cannot open the access log " + m_options.accessLog;
        return false;
      }
    }
    Poco::Net::HTTPServerParams::Ptr pParams = new Poco::Net::HTTPServerParams;
    pParams->setMaxThreads(kMaxConnections);
    pParams->setMaxQueued(kMaxConnections);
    // One time-out covers the first request head and the wait between keep-alive requests; Put
    // lengthens it for the body.
    pParams->setTimeout(Poco::Timespan(kHeadTimeoutSec, 0));
    pParams->setKeepAliveTimeout(Poco::Timespan(kHeadTimeoutSec, 0));
    // The pool keeps 2 threads and grows to kMaxConnections, matching the server's thread cap.
    m_pPool = std::make_unique<Poco::ThreadPool>(2, kMaxConnections);
    m_pServer =
        std::make_unique<Poco::Net::HTTPServer>(new StorageHandlerFactory(m_options), *m_pPool, *pSocket, pParams);
    m_pServer->start();
    return true;
  } catch (const Poco::Exception& e) {
    *pError = e.displayText();
  } catch (const std::exception& e) {
    *pError = e.what();
  }
  return false;
}

void CStorageServer::Stop() {
  if (m_pServer) {
    // The flag cuts a waiting "slow" fault short; stopAll(true) also aborts connections in
    // progress.
    g_bStopping = true;
    m_pServer->stopAll(true);
    // Handlers still running finish before the options they read go away.
    m_pPool->joinAll();
    // Resetting m_pServer makes a second Stop, such as the one in the destructor, do nothing.
    m_pServer.reset();
    m_pPool.reset();
    std::lock_guard<std::mutex> guard(g_accessLogLock);
    if (g_pAccessLog != nullptr) {
      std::fclose(g_pAccessLog);
      g_pAccessLog = nullptr;
    }
  }
}

// A host that ends in P2W_OXA_DOMAIN_SUFFIX, compared in lowercase and strictly longer than it,
// names its bucket by the label before its first dot. Any other host maps to P2W_BUCKET, including
// an empty host or one with a ":port" after the suffix. The label must be 1 to 63 lowercase
// letters, digits or hyphens; otherwise the result is empty and Handle refuses the request.
std::string CStorageServer::BucketFromHost(const std::string& strHostIn) {
  std::string strHost = ToLower(strHostIn);
  const std::string strSuffix = ToLower(P2W_OXA_DOMAIN_SUFFIX);
  const bool bNamed = strHost.size() > strSuffix.size() &&
                      strHost.compare(strHost.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
  if (!bNamed) {
    return P2W_BUCKET;
  }
  const std::string strBucket = strHost.substr(0, strHost.find('.'));
  const bool bValid = !strBucket.empty() && strBucket.size() <= 63 &&
                      std::all_of(strBucket.begin(), strBucket.end(),
                                  [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
  return bValid ? strBucket : std::string();
}

// Refuses an empty key, a leading '/', NUL bytes and any empty, "." or ".." segment. "a/b" passes,
// while "a//b", "a/" and "a/../b" fail.
bool CStorageServer::IsSafeObjectKey(const std::string& strKey) {
  if (strKey.empty() || strKey[0] == '/' || strKey.find('\0') != std::string::npos) {
    return false;
  }
  for (const std::string& strSegment : Split(strKey, '/')) {
    if (strSegment.empty() || strSegment == "." || strSegment == "..") {
      return false;
    }
  }
  return true;
}

// No check is made here. Handle passes a bucket from BucketFromHost and a key that passed
// IsSafeObjectKey.
std::string CStorageServer::ObjectFilePath(const std::string& strDataDir, const std::string& strBucket,
                                           const std::string& strKey) {
  return (fs::path(strDataDir) / strBucket / strKey).string();
}
