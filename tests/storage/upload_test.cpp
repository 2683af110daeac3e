// PutObject end to end against localcloud on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "oxa/http_sender.h"
#include "oxa/oxa_api.h"
#include "storage_test_util.h"

using namespace vapora_oxa;
using storage_test::LocalCloud;
using storage_test::LogCapture;
using storage_test::ReadFile;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

// The bucket name comes from the build, so the Host lines and stored paths built from kBucket
// agree with what LocalCloud::ObjectPath expects.
const std::string kBucket = P2W_TEST_BUCKET;

// Deterministic pseudo-random content: the same n and nSeed always give the same bytes, so a
// failing case can be rerun with identical data.
std::string RandomBytes(size_t n, unsigned nSeed) {
  std::mt19937 gen(nSeed);
  std::string str(n, '\0');
  for (char& c : str) {
    // Only the low byte of each 32-bit draw is kept, giving values 0 to 255 and including NUL
    // bytes, which exercises binary-safe handling.
    c = static_cast<char>(gen() & 0xFF);
  }
  return str;
}

// Bundles the call's OxaResult with the filled response so Put can hand both back by value.
struct Upload {
  OxaResult result;
  PutObjectByFileResp resp;
};

// Each test calls Start itself, so it can choose localcloud's extra arguments; the fixture owns
// the server, the client config and a folder of local files.
class UploadTest : public ::testing::Test {
 protected:
  // Starts localcloud with extraArgs and points the client at it.
  void Start(const std::vector<std::string>& extraArgs = {}) {
    // Assigning a new LocalCloud destroys any earlier one held by the fixture.
    m_pCloud = std::make_unique<LocalCloud>(extraArgs);
    ASSERT_TRUE(m_pCloud->Started()) << m_pCloud->StartError();
    // The process-wide settings are cleared first, so log level and destination set just after are
    // the only ones in force, whatever an earlier test left.
    OxaSysConfig::ResetForTesting();
    OxaSysConfig::SetLogLevel(0);
    // The destination domain decides where the connection goes; the Host header can still name the
    // bucket's domain, as the Host checks in the tests show.
    OxaSysConfig::SetDestDomain("127.0.0.1:" + std::to_string(m_pCloud->Port()));
    m_config.SetSecretId(P2W_TEST_SECRET_ID);
    m_config.SetSecretKey(P2W_TEST_SECRET_KEY);
    m_config.SetRegion("ap-guangzhou");
  }
  // Clears the process-wide settings again (timeouts, callbacks, destination) so they do not carry
  // into the next test.
  void TearDown() override { OxaSysConfig::ResetForTesting(); }

  // Builds a fresh OxaAPI from m_config on every call, so credential or token changes made between
  // calls take effect at once.
  Upload Put(const std::string& strKey, const std::string& strLocal,
             const std::map<std::string, std::string>& headers = {}, bool bHttps = false) {
    OxaAPI api(m_config);
    PutObjectByFileReq req(kBucket, strKey, strLocal);
    // Every upload through Put carries this storage class; caller headers are added after it.
    req.AddHeader("x-oxa-storage-class", "STANDARD_IA");
    for (const auto& [k, v] : headers) {
      req.AddHeader(k, v);
    }
    req.SetHttps(bHttps);
    Upload up;
    // PutObject fills resp and returns the outcome; both are kept in the Upload.
    up.result = api.PutObject(req, &up.resp);
    return up;
  }

  // Reusing a name overwrites the earlier file, so loops can keep one local file name for every
  // case.
  std::string LocalFile(const std::string& strName, const std::string& strContent) {
    const std::string strPath = m_files.File(strName);
    WriteFile(strPath, strContent);
    return strPath;
  }

  std::unique_ptr<LocalCloud> m_pCloud;
  OxaConfig m_config;
  TempDir m_files;
};

// Each case uploads one file and checks the result, the stored bytes and the logged request head.
TEST_F(UploadTest, StoresFilesAndChecksTheirDigest) {
  Start();
  struct Case {
    const char* name;
    std::string key;
    std::string content;
    std::string storedAs;
  } cases[] = {
      {"binary file of several chunks", "doc.pdf", RandomBytes(300000, 1), "doc.pdf"},
      {"empty file", "empty.pdf", "", "empty.pdf"},
      {"one leading slash dropped", "/slash.pdf", "abc", "slash.pdf"},
      {"key with folders and spaces", "a b/c+d.pdf", "xyz", "a b/c+d.pdf"},
      {"non-ASCII key", "报告 2024.pdf", "中文内容", "报告 2024.pdf"},
  };
  // A fresh LogCapture per case means only this case's lines are searched, so exactly one PUT head
  // is expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Upload up = Put(c.key, LocalFile("f.bin", c.content));
    ASSERT_TRUE(up.result.IsSucc()) << up.result.DebugString();
    EXPECT_EQ(up.result.GetHttpStatus(), 200);
    EXPECT_FALSE(up.result.GetRequestId().empty());
    EXPECT_EQ(up.result.GetRequestId(), up.resp.GetXOxaRequestId());
    EXPECT_FALSE(up.resp.GetXOxaTraceId().empty());
    // The ETag the client returns is the hex MD5 of the content, for the empty file too.
    EXPECT_EQ(up.resp.GetEtag(), storage_test::Md5Hex(c.content));
    // Reads the object straight from localcloud's data folder; storedAs shows how the key was
    // mapped, such as the dropped leading slash.
    EXPECT_EQ(ReadFile(m_pCloud->ObjectPath(c.storedAs)), c.content);
    // What went on the wire: the digest in Base64 and the whole length.
    const auto head = log.Matching("request=[PUT ");
    ASSERT_EQ(head.size(), 1u);
    // The same digest is sent in Base64 form in Content-MD5, while the ETag carries it in hex.
    EXPECT_NE(head[0].find("Content-MD5: " + storage_test::Md5Base64(c.content) + "\r\n"), std::string::npos)
        << head[0];
    EXPECT_NE(head[0].find("Content-Length: " + std::to_string(c.content.size()) + "\r\n"), std::string::npos);
    // The Host names the bucket, the region and the domain suffix even though the connection goes
    // to 127.0.0.1.
    EXPECT_NE(head[0].find("Host: " + kBucket + ".oxa.ap-guangzhou" + GetOxaDomainSuffix() + "\r\n"),
              std::string::npos);
    // The signature is in no log line: it could be replayed.
    EXPECT_NE(head[0].find("Authorization: <redacted>\r\n"), std::string::npos) << head[0];
    // No fragment of the signature value may appear anywhere in the logged head.
    EXPECT_EQ(head[0].find("q-signature"), std::string::npos) << head[0];
  }
  // Pins the helper's output for empty input to a fixed value, so Md5Base64 is checked against
  // something other than itself.
  EXPECT_EQ(storage_test::Md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

// Covers the temporary token header and the setting that makes Host equal the destination domain.
TEST_F(UploadTest, TokenAndHostSettings) {
  Start();
  const std::string strDest = "127.0.0.1:" + std::to_string(m_pCloud->Port());
  struct Case {
    const char* name;
    std::string token;
    bool domainSameToHost;
    std::string hostLine;
  } cases[] = {
      // localcloud refuses a token that is not signed.
      {"temporary token is sent and signed", "tok-123", false,
       "Host: " + kBucket + ".oxa.ap-guangzhou" + GetOxaDomainSuffix() + "\r\n"},
      {"Host is the destination domain", "", true, "Host: " + strDest + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are applied for one case and undone right after Put, before any ASSERT can
    // leave the test with them still set.
    m_config.SetTmpToken(c.token);
    OxaSysConfig::SetDomainSameToHost(c.domainSameToHost);
    LogCapture log;
    // The content is the case name, so the read-back at the shared key shows which case's upload
    // was stored.
    const Upload up = Put("variant.pdf", LocalFile("v", c.name));
    OxaSysConfig::SetDomainSameToHost(false);
    m_config.SetTmpToken("");
    EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
    EXPECT_EQ(ReadFile(m_pCloud->ObjectPath("variant.pdf")), c.name);
    const auto head = log.Matching("request=[PUT ");
    ASSERT_EQ(head.size(), 1u);
    EXPECT_NE(head[0].find(c.hostLine), std::string::npos) << head[0];
    EXPECT_NE(head[0].find("Authorization: <redacted>\r\n"), std::string::npos) << head[0];
    if (!c.token.empty()) {
      // The token is sent, and redacted in the log like the signature.
      EXPECT_NE(head[0].find("x-oxa-security-token: <redacted>\r\n"), std::string::npos) << head[0];
      // The raw token value appears nowhere in the logged head.
      EXPECT_EQ(head[0].find(c.token), std::string::npos) << head[0];
    }
  }
}

// Local file errors and empty credentials must fail inside the client, before any connection is
// made.
TEST_F(UploadTest, NothingIsSentForLocalOrCredentialFailures) {
  Start();
  // The name ends in .pdf but is a directory, so only opening it as a file can tell it apart.
  const std::string strDirPath = m_files.Path() + "/a-folder.pdf";
  std::filesystem::create_directory(strDirPath);
  const std::string strMissing = m_files.File("missing.pdf");
  struct Case {
    const char* name;
    std::string local;
    std::string secretId;
    std::string secretKey;
    std::string errorInfo;
  } cases[] = {
      {"missing local file", strMissing, P2W_TEST_SECRET_ID, P2W_TEST_SECRET_KEY,
       "Open local file fail, local file=" + strMissing},
      {"path names a directory", strDirPath, P2W_TEST_SECRET_ID, P2W_TEST_SECRET_KEY,
       "Open local file fail, local file=" + strDirPath},
      {"empty secret key", LocalFile("ok.pdf", "x"), P2W_TEST_SECRET_ID, "",
       "Generate auth str fail, check your access_key/secret_key."},
      {"empty secret id", LocalFile("ok.pdf", "x"), "", P2W_TEST_SECRET_KEY,
       "Generate auth str fail, check your access_key/secret_key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The credentials are set per case; the later cases replace what the earlier ones left.
    m_config.SetSecretId(c.secretId);
    m_config.SetSecretKey(c.secretKey);
    LogCapture log;
    const Upload up = Put("k.pdf", c.local);
    EXPECT_FALSE(up.result.IsSucc());
    // A status of -1 marks a failure with no HTTP response at all.
    EXPECT_EQ(up.result.GetHttpStatus(), -1);
    EXPECT_EQ(up.result.GetErrorInfo(), c.errorInfo);
    // No request line was logged, so no request was built or sent.
    EXPECT_TRUE(log.Matching("request=[").empty()) << "nothing sent";
    // The server never received an object under this key.
    EXPECT_FALSE(std::filesystem::exists(m_pCloud->ObjectPath("k.pdf")));
  }
}

// Opening a FIFO for reading blocks until a writer appears, so the upload has to refuse it without
// that open.
TEST_F(UploadTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  // A FIFO named as the PDF: a plain open would wait for a writer for good.
  Start();
  const std::string strFifo = m_files.File("named-pipe.pdf");
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  LogCapture log;
  // The upload runs on a worker thread and reports through a promise, so the main thread can stop
  // waiting after 20 s.
  std::promise<Upload> done;
  std::future<Upload> upload = done.get_future();
  std::thread worker([&] { done.set_value(Put("k.pdf", strFifo)); });
  const bool bReturned = upload.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!bReturned) {
    // Free the blocked open so the test ends: a writer that goes at once.
    const int fd = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  // Joined before any ASSERT, because the worker captures this scope's locals by reference.
  worker.join();
  ASSERT_TRUE(bReturned) << "the upload waited on the FIFO";
  const Upload up = upload.get();
  EXPECT_FALSE(up.result.IsSucc());
  EXPECT_EQ(up.result.GetHttpStatus(), -1);
  EXPECT_EQ(up.result.GetErrorInfo(), "Open local file fail, local file=" + strFifo);
  EXPECT_TRUE(log.Matching("request=[").empty()) << "nothing sent";
  EXPECT_FALSE(std::filesystem::exists(m_pCloud->ObjectPath("k.pdf")));
}

// --max-object 1000 makes the 5000-byte body too large; the other cases break the signature, the
// digest, the key or the signing time.
TEST_F(UploadTest, ServiceRefusalsAreParsed) {
  Start({"--max-object", "1000"});
  const std::string strFile = LocalFile("doc.pdf", "the document");
  // clockDelta shifts the timestamp the client signs with, backwards for the expired window and
  // forwards for the far-ahead one; the NUL case builds its key with an explicit length so the NUL
  // stays in the string.
  struct Case {
    const char* name;
    std::string key;
    std::string local;
    std::map<std::string, std::string> headers;
    std::string secretKey;
    int status;
    const char* code;
    int64_t clockDelta = 0;
  } cases[] = {
      {"bad signature", "k.pdf", strFile, {}, "wrong-key-0123456789ABCDEFGHIJKL", 403, "SignatureDoesNotMatch"},
      {"bad digest",
       "k.pdf",
       strFile,
       {{"Content-MD5", storage_test::Md5Base64("other")}},
       P2W_TEST_SECRET_KEY,
       400,
       "BadDigest"},
      {"object name with ..", "../escape.pdf", strFile, {}, P2W_TEST_SECRET_KEY, 400, "InvalidObjectName"},
      {"object name with inner ..", "a/../../escape.pdf", strFile, {}, P2W_TEST_SECRET_KEY, 400, "InvalidObjectName"},
      {"absolute object name", "//tmp/escape.pdf", strFile, {}, P2W_TEST_SECRET_KEY, 400, "InvalidObjectName"},
      {"NUL in the object name",
       std::string("a\0b.pdf", 7),
       strFile,
       {},
       P2W_TEST_SECRET_KEY,
       400,
       "InvalidObjectName"},
      {"body over the size limit",
       "big.pdf",
       LocalFile("big.pdf", std::string(5000, 'b')),
       {},
       P2W_TEST_SECRET_KEY,
       400,
       "EntityTooLarge"},
      {"signature window over", "k.pdf", strFile, {}, P2W_TEST_SECRET_KEY, 403, "AccessDenied", -7200},
      {"signature window far ahead", "k.pdf", strFile, {}, P2W_TEST_SECRET_KEY, 403, "AccessDenied", 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_config.SetSecretKey(c.secretKey);
    // The shift is undone right after Put, so it never reaches the next case or the final upload.
    OxaSysConfig::SetTimestampDelta(c.clockDelta);
    const Upload up = Put(c.key, c.local, c.headers);
    OxaSysConfig::SetTimestampDelta(0);
    EXPECT_FALSE(up.result.IsSucc());
    EXPECT_EQ(up.result.GetHttpStatus(), c.status) << up.result.DebugString();
    EXPECT_EQ(up.result.GetErrorCode(), c.code);
    EXPECT_FALSE(up.result.GetErrorMsg().empty());
    // When the error body is parsed into code and message, the error info field stays empty.
    EXPECT_EQ(up.result.GetErrorInfo(), "") << "a parsed error body leaves the error info alone";
    // The request id comes from localcloud's response, whose ids begin with lc-.
    EXPECT_TRUE(up.result.GetRequestId().rfind("lc-", 0) == 0) << up.result.GetRequestId();
    EXPECT_FALSE(up.result.GetTraceId().empty());
    EXPECT_FALSE(up.result.GetServerTime().empty());
  }
  // Nothing escaped the data folder, nothing was stored, and the server
  // still serves.
  EXPECT_FALSE(std::filesystem::exists(m_pCloud->DataDir() + "/data/escape.pdf"));
  EXPECT_FALSE(std::filesystem::exists(m_pCloud->DataDir() + "/escape.pdf"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape.pdf"));
  EXPECT_FALSE(std::filesystem::exists(m_pCloud->ObjectPath("k.pdf")));
  // With the right key back, the same upload succeeds, showing the refusals left the server
  // running and k.pdf was not stored before.
  m_config.SetSecretKey(P2W_TEST_SECRET_KEY);
  const Upload ok = Put("k.pdf", strFile);
  EXPECT_TRUE(ok.result.IsSucc()) << ok.result.DebugString();
  EXPECT_EQ(ReadFile(m_pCloud->ObjectPath("k.pdf")), "the document");
}

// Raw bytes go over a socket, bypassing the client, to reach request shapes the client never
// builds.
TEST_F(UploadTest, MalformedRequestsAreRefusedAndServingGoesOn) {
  Start();
  const std::string strBucketHost = "Host: " + kBucket + ".oxa.ap-guangzhou" + GetOxaDomainSuffix() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"not HTTP", "garbage\r\n\r\n"},
      {"bad Content-Length", "PUT /k HTTP/1.1\r\n" + strBucketHost + "Content-Length: abc\r\n\r\n"},
      {"no Host, no signature", "PUT /k HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"},
      {"bad percent escape", "GET /%zz HTTP/1.1\r\n" + strBucketHost + "\r\n"},
      {"unknown method", "DELETE /k HTTP/1.1\r\n" + strBucketHost + "\r\n"},
      {"bad bucket label", "PUT /k HTTP/1.1\r\nHost: Bad_Bucket.oxa.x" + std::string(GetOxaDomainSuffix()) +
                               "\r\nContent-Length: 0\r\n\r\n"},
      {"broken chunked body", "PUT /k HTTP/1.1\r\n" + strBucketHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"forged signature", "PUT /k HTTP/1.1\r\n" + strBucketHost +
                               "Authorization: q-sign-algorithm=sha1&q-ak=" P2W_TEST_SECRET_ID
                               "&q-sign-time=1;9999999999"
                               "&q-key-time=1;9999999999&q-header-list=host&q-url-param-list=&q-signature=00\r\n"
                               "Content-Length: 1\r\n\r\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection, so a server that closes after a bad request does not
    // affect the next one.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", m_pCloud->Port()));
    // A 2 s receive timeout bounds each case if the server neither answers nor closes.
    socket.setReceiveTimeout(Poco::Timespan(2, 0));
    socket.sendBytes(c.request.data(), static_cast<int>(c.request.size()));
    char buffer[512] = {0};
    int n = 0;
    try {
      n = socket.receiveBytes(buffer, sizeof(buffer) - 1);
    } catch (const Poco::Exception&) {
      n = 0;  // a reset connection is also a refusal
    }
    // A read of zero or less, or an exception, gives an empty answer.
    const std::string strAnswer(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // A refusal is either a closed connection or a status line starting with 4 or 5, matched at
    // the very start of the reply.
    EXPECT_TRUE(strAnswer.empty() || std::regex_search(strAnswer, std::regex("^HTTP/1\\.[01] [45][0-9][0-9] ")))
        << strAnswer;
  }
  // None of the PUT requests for /k stored an object.
  EXPECT_FALSE(std::filesystem::exists(m_pCloud->ObjectPath("k")));
  // A normal upload after all the malformed requests still succeeds.
  const Upload up = Put("after.pdf", LocalFile("f", "still serving"));
  EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
}

// With wrong-etag the server returns an ETag that is not the body's MD5; a caller-supplied
// Content-MD5 is sent unchanged and the client does not compare the ETag, so the upload succeeds.
TEST_F(UploadTest, CallerSuppliedContentMd5IsSentAndNotChecked) {
  Start({"--fault", "wrong-etag"});
  const std::string strContent = "caller digest";
  LogCapture log;
  const Upload up = Put("k.pdf", LocalFile("f", strContent), {{"Content-MD5", storage_test::Md5Base64(strContent)}});
  EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
  EXPECT_NE(up.resp.GetEtag(), storage_test::Md5Hex(strContent));
  const auto head = log.Matching("request=[PUT ");
  ASSERT_EQ(head.size(), 1u);
  EXPECT_NE(head[0].find("Content-MD5: " + storage_test::Md5Base64(strContent) + "\r\n"), std::string::npos);
}

// Without a caller digest the client compares the ETag and fails the upload even though the server
// answered 200.
TEST_F(UploadTest, WrongEtagFailsTheUpload) {
  Start({"--fault", "wrong-etag"});
  const std::string strContent = "etag check";
  LogCapture log;
  const Upload up = Put("k.pdf", LocalFile("f", strContent));
  EXPECT_FALSE(up.result.IsSucc());
  EXPECT_EQ(up.result.GetHttpStatus(), 200);
  EXPECT_EQ(up.result.GetErrorInfo(), "Response etag is not correct, Please try again.");
  const auto lines = log.Matching("[ERR] object_op:PutObject(");
  ASSERT_EQ(lines.size(), 1u);
  // The error line names the expected MD5, the returned ETag and the request id, in this exact
  // wording and order.
  EXPECT_NE(lines[0].find(") Response etag is not correct, Please try again. Expect md5 is " +
                          storage_test::Md5Hex(strContent) + ",but return etag is " + up.resp.GetEtag() +
                          ". RequestId=" + up.resp.GetXOxaRequestId() + "\n"),
            std::string::npos)
      << lines[0];
}

// With lower-etag the server sends the header name in lowercase; the client still reads it and
// files it under ETag only.
TEST_F(UploadTest, LowercaseEtagHeaderIsRead) {
  Start({"--fault", "lower-etag"});
  const std::string strContent = "lower etag";
  const Upload up = Put("k.pdf", LocalFile("f", strContent));
  EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
  EXPECT_EQ(up.resp.GetEtag(), storage_test::Md5Hex(strContent));
  EXPECT_EQ(up.resp.GetHeaders().count("ETag"), 1u);
  EXPECT_EQ(up.resp.GetHeaders().count("Etag"), 0u);
}

// The server returns a 31-character ETag; one whose length differs from a hex MD5 is not compared,
// so the upload succeeds.
TEST_F(UploadTest, EtagOfAnotherLengthIsNotCompared) {
  Start({"--fault", "short-etag"});
  const Upload up = Put("k.pdf", LocalFile("f", "short etag"));
  EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
  EXPECT_EQ(up.resp.GetEtag().size(), 31u);
}

TEST_F(UploadTest, StoredObjectsAreServed) {
  Start();
  const std::string strContent = RandomBytes(200000, 3);
  // The object is 200000 bytes so the download spans several reads.
  ASSERT_TRUE(Put("dir/served.pdf", LocalFile("f", strContent)).result.IsSucc());
  struct Case {
    const char* name;
    std::string path;
    int status;
    bool checkMd5;
  } cases[] = {
      {"stored object, body MD5 checked against the ETag", "/dir/served.pdf", 200, true},
      {"missing object", "/dir/none.pdf", 404, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream isEmpty;
    std::map<std::string, std::string> headers;
    std::string strBody, strErr;
    // The last argument asks HttpSender to check the body's MD5 against the ETag, which is done
    // only for the stored-object case.
    const int nStatus = HttpSender::SendRequest("GET", "http://127.0.0.1:" + std::to_string(m_pCloud->Port()) + c.path,
                                                {}, {}, isEmpty, 2000, 2000, &headers, &strBody, &strErr, c.checkMd5);
    EXPECT_EQ(nStatus, c.status) << strErr;
    if (c.status == 200) {
      EXPECT_EQ(strBody, strContent);
      // The ETag header is the hex MD5 in double quotes; the client's GetEtag returns the bare
      // hex, as the other tests show.
      EXPECT_EQ(headers.at("ETag"), "\"" + storage_test::Md5Hex(strContent) + "\"");
    } else {
      OxaResult result;
      // The 404 body is a storage error document that OxaResult parses into the NoSuchKey code.
      EXPECT_TRUE(result.ParseFromHttpResponse(headers, strBody));
      EXPECT_EQ(result.GetErrorCode(), "NoSuchKey");
    }
  }
}

// A 502 with an HTML body has no error code to parse, so the body goes into both error info and
// error message.
TEST_F(UploadTest, GatewayErrorWithHtmlBody) {
  Start({"--fault", "502"});
  const Upload up = Put("k.pdf", LocalFile("f", "x"));
  EXPECT_FALSE(up.result.IsSucc());
  EXPECT_EQ(up.result.GetHttpStatus(), 502);
  EXPECT_NE(up.result.GetErrorInfo().find("<h1>502 Bad Gateway</h1>"), std::string::npos);
  EXPECT_EQ(up.result.GetErrorMsg(), up.result.GetErrorInfo());
  EXPECT_EQ(up.result.GetErrorCode(), "");
  // The request id is still taken from the response header, since the body carries none.
  EXPECT_TRUE(up.result.GetRequestId().rfind("lc-", 0) == 0) << "from the header";
}

TEST_F(UploadTest, SlowServerTimesOut) {
  // localcloud would answer after 30 s and the connection's own limit is
  // 20 s: an upload that fails within 10 s (ample on a busy machine) was
  // ended by its 300 ms receive timeout.
  Start({"--fault", "slow", "--slow-ms", "30000"});
  // The 20 s connection limit is set above the 10 s bound checked below, so only the 300 ms
  // receive timeout can end the upload in time.
  OxaSysConfig::SetConnTimeoutInms(20000);
  OxaSysConfig::SetRecvTimeoutInms(300);
  const auto tStart = std::chrono::steady_clock::now();
  const Upload up = Put("k.pdf", LocalFile("f", "slow"));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
  EXPECT_FALSE(up.result.IsSucc());
  EXPECT_EQ(up.result.GetHttpStatus(), -1);
  // The error info starts with the exception's kind, here a timeout.
  EXPECT_EQ(up.result.GetErrorInfo().rfind("TimeoutException:", 0), 0u) << up.result.GetErrorInfo();
  EXPECT_LT(ms, 10000);
}

// With drop the server closes the connection, which shows up as a network exception and no HTTP
// status.
TEST_F(UploadTest, DroppedConnection) {
  Start({"--fault", "drop"});
  const Upload up = Put("k.pdf", LocalFile("f", "dropped"));
  EXPECT_FALSE(up.result.IsSucc());
  EXPECT_EQ(up.result.GetHttpStatus(), -1);
  EXPECT_EQ(up.result.GetErrorInfo().rfind("Net Exception:", 0), 0u) << up.result.GetErrorInfo();
}

// Changes the file between the digest pass and the body, from the log
// callback that runs right after the request head is built.
std::string g_strChangePath;
// Chooses append or truncate for the callback, which as a plain function can only see globals.
bool g_bGrow = false;
// Runs for every log line; only the request line acts, and only while a path is set, so other
// lines and other tests are unaffected.
void ChangeFileOnRequestLog(const std::string& strLine) {
  if (strLine.find("request=[") == std::string::npos || g_strChangePath.empty()) {
    return;
  }
  if (g_bGrow) {
    // Appends 10 bytes, so the body read finds more data than the 200000 bytes already declared.
    FILE* f = std::fopen(g_strChangePath.c_str(), "ab");
    std::fwrite("more bytes", 1, 10, f);
    std::fclose(f);
  } else {
    // Cuts the file to 1000 bytes, so the body read ends short of the declared length.
    ASSERT_EQ(truncate(g_strChangePath.c_str(), 1000), 0);
  }
}

TEST_F(UploadTest, FileChangingSizeDuringUploadFails) {
  Start();
  struct Case {
    const char* name;
    bool grow;
    const char* errorNeedle;
  } cases[] = {
      {"file grows", true, "longer than its 200000 bytes"},
      {"file shrinks", false, "ended after 1000 of 200000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh 200000-byte file, undoing what the previous case did to it.
    g_strChangePath = LocalFile("changing.pdf", RandomBytes(200000, 7));
    g_bGrow = c.grow;
    // The callback is set only around this one Put and cleared before the expectations.
    OxaSysConfig::SetLogCallback(&ChangeFileOnRequestLog);
    const Upload up = Put("changing.pdf", g_strChangePath);
    OxaSysConfig::SetLogCallback(nullptr);
    g_strChangePath.clear();
    EXPECT_FALSE(up.result.IsSucc());
    EXPECT_EQ(up.result.GetHttpStatus(), -1);
    // Both changes abort the send with an exception, and the message names the byte counts, like
    // the two needles.
    EXPECT_EQ(up.result.GetErrorInfo().rfind("Exception:", 0), 0u) << up.result.GetErrorInfo();
    EXPECT_NE(up.result.GetErrorInfo().find(c.errorNeedle), std::string::npos) << up.result.GetErrorInfo();
    // A body that did not match its declared length left no stored object.
    EXPECT_FALSE(std::filesystem::exists(m_pCloud->ObjectPath("changing.pdf")));
  }
  // The server still serves after the aborted bodies.
  EXPECT_TRUE(Put("after.pdf", LocalFile("after", "fine")).result.IsSucc());
}

// Eight threads upload at once, two to each of four keys, to check that concurrent writes never
// mix.
TEST_F(UploadTest, ConcurrentUploadsKeepObjectsWhole) {
  Start();
  constexpr int kThreads = 8;
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  for (int i = 0; i < kThreads; ++i) {
    // Sizes differ by 1000 bytes per thread and seeds differ too, so every thread's content is
    // distinct.
    contents.push_back(RandomBytes(150000 + static_cast<size_t>(i) * 1000, 100 + static_cast<unsigned>(i)));
    paths.push_back(LocalFile("c" + std::to_string(i), contents.back()));
  }
  std::vector<Upload> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Two writers per key.
    threads.emplace_back([&, i] {
      // Each thread builds its own OxaAPI; m_config is only read while the threads run.
      OxaAPI api(m_config);
      // Thread i and thread i+4 share the key same-(i%4).
      PutObjectByFileReq req(kBucket, "same-" + std::to_string(i % 4) + ".pdf", paths[static_cast<size_t>(i)]);
      results[static_cast<size_t>(i)].result = api.PutObject(req, &results[static_cast<size_t>(i)].resp);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[static_cast<size_t>(i)].result.IsSucc())
        << results[static_cast<size_t>(i)].result.DebugString();
  }
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::string strStored = ReadFile(m_pCloud->ObjectPath("same-" + std::to_string(k) + ".pdf"));
    // Each stored object equals one writer's content exactly, never a blend of the two.
    EXPECT_TRUE(strStored == contents[static_cast<size_t>(k)] || strStored == contents[static_cast<size_t>(k + 4)]);
  }
  // Once all uploads finish, no temporary file remains in localcloud's incoming folder.
  EXPECT_TRUE(std::filesystem::is_empty(m_pCloud->DataDir() + "/data/.incoming")) << "no temporary left";
}

// This test does not call Start: loading the shipped config sets the process-wide destination,
// which is checked before it is changed.
TEST_F(UploadTest, ShippedConfigUploads) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Standard output and error are captured around the load only to keep its printing out of the
  // test output.
  OxaConfig shipped(P2W_SOURCE_DIR "/app/assets/config.json");
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shipped.IsParsed());
  ASSERT_EQ(OxaSysConfig::GetDestDomain(), "127.0.0.1:18080");
  // The program's own adjustments, then the test's port in place of 18080.
  m_pCloud = std::make_unique<LocalCloud>();
  ASSERT_TRUE(m_pCloud->Started());
  OxaSysConfig::SetDestDomain("127.0.0.1:" + std::to_string(m_pCloud->Port()));
  OxaSysConfig::SetLogLevel(0);
  shipped.SetSecretId(P2W_TEST_SECRET_ID);
  shipped.SetSecretKey(P2W_TEST_SECRET_KEY);
  shipped.SetRegion("ap-guangzhou");
  OxaAPI api(shipped);
  PutObjectByFileReq req(kBucket, "shipped.pdf", LocalFile("s", "%PDF-1.4 shipped"));
  req.AddHeader("x-oxa-storage-class", "STANDARD_IA");
  PutObjectByFileResp resp;
  const OxaResult result = api.PutObject(req, &resp);
  EXPECT_TRUE(result.IsSucc()) << result.DebugString();
  EXPECT_EQ(ReadFile(m_pCloud->ObjectPath("shipped.pdf")), "%PDF-1.4 shipped");
  // The object URL uses https, the destination domain and the bare key, with no bucket in the
  // host.
  EXPECT_EQ(api.GetObjectUrl(kBucket, "shipped.pdf"),
            "https://127.0.0.1:" + std::to_string(m_pCloud->Port()) + "/shipped.pdf");
}

TEST_F(UploadTest, HttpsWithTestCa) {
  TempDir caDir;
  storage_test::TestCa ca;
  std::string strErr;
  ASSERT_TRUE(storage_test::MakeTestCa(caDir.Path(), &ca, &strErr)) << strErr;
  // localcloud serves TLS with the server certificate made by the openssl tool for 127.0.0.1.
  Start({"--storage-tls-cert", ca.strServerCert, "--storage-tls-key", ca.strServerKey});
  const char* pszOld = std::getenv("SSL_CERT_FILE");
  // The old value is copied, because a later setenv can leave the pointer from getenv invalid.
  const std::string strOld = pszOld != nullptr ? pszOld : "";
  // The client trusts the test CA through this variable for the first upload.
  setenv("SSL_CERT_FILE", ca.strCaCert.c_str(), 1);
  const std::string strContent = RandomBytes(50000, 9);
  const Upload up = Put("tls.pdf", LocalFile("t", strContent), {}, true);
  EXPECT_TRUE(up.result.IsSucc()) << up.result.DebugString();
  EXPECT_EQ(ReadFile(m_pCloud->ObjectPath("tls.pdf")), strContent);

  // A file that does not exist leaves no trusted authority, so the handshake fails as a network
  // exception.
  setenv("SSL_CERT_FILE", "/nonexistent-ca.pem", 1);
  const Upload untrusted = Put("tls2.pdf", LocalFile("t", strContent), {}, true);
  EXPECT_FALSE(untrusted.result.IsSucc());
  EXPECT_EQ(untrusted.result.GetErrorInfo().rfind("Net Exception:", 0), 0u) << untrusted.result.GetErrorInfo();
  // Restores the variable as it was before the test, or removes it if it was unset.
  if (pszOld != nullptr) {
    setenv("SSL_CERT_FILE", strOld.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
