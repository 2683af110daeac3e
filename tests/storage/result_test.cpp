// Response records, OxaResult's error parsing, request records and the log.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "oxa/object_op.h"
#include "oxa/object_req.h"
#include "oxa/object_resp.h"
#include "oxa/oxa_config.h"
#include "oxa/oxa_log.h"
#include "oxa/oxa_result.h"
#include "storage_test_util.h"

using namespace vapora_oxa;
using storage_test::LogCapture;

namespace {

// The error body fills all six fields. Its RequestId and TraceId differ from the ones in the test
// headers, so a test can tell which source won.
const char* const kErrorBody =
    "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n<Code>AccessDenied</Code>\n"
    "<Message>Access Denied.</Message>\n<Resource>b.host/k</Resource>\n"
    "<RequestId>body-req</RequestId>\n<TraceId>body-trace</TraceId>\n"
    "<ServerTime>2026-01-01T00:00:00Z</ServerTime>\n</Error>\n";

// Concatenates n copies of str; the tests use it to build deeply nested XML.
std::string Repeat(const std::string& str, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += str;
  }
  return out;
}

// ParseFromHttpResponse returns true only for a body that parses as XML whose root is Error, and a
// leading comment is allowed. Otherwise the whole raw body becomes the message, the code stays
// empty, and the ids come from the x-oxa-request-id and x-oxa-trace-id headers. Ids in an Error
// body override the header ids. On nesting: 200000 levels are refused, 2040 levels inside Error
// parse with an "a" unknown-field warning, and 4095 unclosed levels fail as a parse error rather
// than crashing.
TEST(OxaResultParse, Bodies) {
  const std::map<std::string, std::string> headers = {{"x-oxa-request-id", "hdr-req"}, {"x-oxa-trace-id", "hdr-trace"}};
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    const char* code;
    std::string message;
    const char* requestId;
    const char* traceId;
    const char* logNeedle;  // a log line expected, or nullptr for none
  } cases[] = {
      {"403 error body, body ids replace the header's", kErrorBody, true, "AccessDenied", "Access Denied.", "body-req",
       "body-trace", nullptr},
      {"HTML from a proxy", "<html><body>502 Bad Gateway</body>", false, "", "<html><body>502 Bad Gateway</body>",
       "hdr-req", "hdr-trace",
       "[INFO] oxa_result:ParseFromHttpResponse(42) Parse string to xml doc error, xml_body=<html>"},
      {"plain text", "oops", false, "", "oops", "hdr-req", "hdr-trace", nullptr},
      {"root is not Error", "<Result><Code>X</Code></Result>", false, "", "<Result><Code>X</Code></Result>", "hdr-req",
       "hdr-trace", nullptr},
      {"empty body", "", false, "", "", "hdr-req", "hdr-trace", nullptr},
      {"unknown field is logged and skipped", "<Error><Code>C</Code><Extra>e</Extra><Message>M</Message></Error>", true,
       "C", "M", "hdr-req", "hdr-trace",
       "[WARN] oxa_result:ParseFromHttpResponse(73) Unknown field, field_name=Extra, xml_body=<Error>"},
      {"Error after a comment", "<!-- c --><Error><Code>C</Code></Error>", true, "C", "", "hdr-req", "hdr-trace",
       nullptr},
      // The parser recurses per level: a hostile nesting must not blow the stack.
      {"deep nesting is not parsed", Repeat("<a>", 200000), false, "", Repeat("<a>", 200000), "hdr-req", "hdr-trace",
       "[INFO] oxa_result:ParseFromHttpResponse(42) Parse string to xml doc error, xml_body=<a><a>"},
      {"nested body within the tag limit is parsed",
       "<Error><Code>C</Code>" + Repeat("<a>", 2040) + Repeat("</a>", 2040) + "</Error>", true, "C", "", "hdr-req",
       "hdr-trace", "[WARN] oxa_result:ParseFromHttpResponse(73) Unknown field, field_name=a, xml_body=<Error>"},
      {"deepest nesting allowed, unclosed", "<Error>" + Repeat("<a>", 4095), false, "", "<Error>" + Repeat("<a>", 4095),
       "hdr-req", "hdr-trace",
       "[INFO] oxa_result:ParseFromHttpResponse(42) Parse string to xml doc error, xml_body=<Error><a>"},
  };
  // A new LogCapture per case makes Matching count only this case's lines, so exactly one expected
  // line is required.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    OxaResult result;
    EXPECT_EQ(result.ParseFromHttpResponse(headers, c.body), c.ok);
    EXPECT_EQ(result.GetErrorCode(), c.code);
    EXPECT_EQ(result.GetErrorMsg(), c.message);
    EXPECT_EQ(result.GetRequestId(), c.requestId);
    EXPECT_EQ(result.GetTraceId(), c.traceId);
    if (c.logNeedle != nullptr) {
      EXPECT_EQ(log.Matching(c.logNeedle).size(), 1u);
    }
  }
  // With no headers, the body alone fills the resource and server time. Parsing an error body does
  // not mark success or set an HTTP status, which stays -1.
  OxaResult full;
  ASSERT_TRUE(full.ParseFromHttpResponse({}, kErrorBody));
  EXPECT_EQ(full.GetResourceAddr(), "b.host/k");
  EXPECT_EQ(full.GetServerTime(), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(full.IsSucc());
  EXPECT_EQ(full.GetHttpStatus(), -1);
}

// A well-formed body whose root is not Error returns false silently, unlike unparsable HTML, which
// logs a parse error.
TEST(OxaResultParse, RootNotErrorWritesNoLog) {
  LogCapture log;
  OxaResult result;
  EXPECT_FALSE(result.ParseFromHttpResponse({}, "<Result/>"));
  EXPECT_TRUE(log.Lines().empty());
}

// One leading and one trailing quote are stripped independently, so "\"\"abc\"\"" keeps one pair.
// "ETag" wins over "Etag", and header names match case-sensitively. Content-Length is read as 64
// bits, and a non-numeric value yields 0. GetHeaders returns the map exactly as passed in.
TEST(BaseRespParse, HeadersAndEtag) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    const char* etag;
    uint64_t length;
  } cases[] = {
      {"quoted ETag", {{"ETag", "\"abc\""}}, "abc", 0},
      {"leading quote only", {{"ETag", "\"abc"}}, "abc", 0},
      {"trailing quote only", {{"ETag", "abc\""}}, "abc", 0},
      {"one pair removed", {{"ETag", "\"\"abc\"\""}}, "\"abc\"", 0},
      {"Etag used when ETag absent", {{"Etag", "\"e\""}}, "e", 0},
      {"ETag preferred", {{"Etag", "lower"}, {"ETag", "upper"}}, "upper", 0},
      {"a lone quote", {{"ETag", "\""}}, "", 0},
      {"content length", {{"Content-Length", "12345678901"}}, "", 12345678901ULL},
      {"bad content length", {{"Content-Length", "12x"}}, "", 0},
      {"names match with case", {{"etag", "x"}, {"content-length", "5"}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutObjectByFileResp resp;
    resp.ParseFromHeaders(c.headers);
    EXPECT_EQ(resp.GetEtag(), c.etag);
    EXPECT_EQ(resp.GetContentLength(), c.length);
    EXPECT_EQ(resp.GetHeaders(), c.headers);
  }
  // Each standard response header is copied into its own field.
  PutObjectByFileResp resp;
  resp.ParseFromHeaders({{"Content-Type", "t"},
                         {"x-oxa-hash-crc64ecma", "crc"},
                         {"Connection", "close"},
                         {"Date", "d"},
                         {"Server", "s"},
                         {"x-oxa-request-id", "r"},
                         {"x-oxa-trace-id", "tr"}});
  EXPECT_EQ(resp.GetContentType(), "t");
  EXPECT_EQ(resp.GetXOxaHashCrc64Ecma(), "crc");
  EXPECT_EQ(resp.GetConnection(), "close");
  EXPECT_EQ(resp.GetDate(), "d");
  EXPECT_EQ(resp.GetServer(), "s");
  EXPECT_EQ(resp.GetXOxaRequestId(), "r");
  EXPECT_EQ(resp.GetXOxaTraceId(), "tr");
  // Absent headers leave earlier values alone.
  resp.ParseFromHeaders({});
  EXPECT_EQ(resp.GetXOxaRequestId(), "r");
  // DebugString returns the stored body, and this response type accepts any XML string.
  resp.SetBody("body");
  EXPECT_EQ(resp.DebugString(), "body");
  EXPECT_TRUE(resp.ParseFromXmlString("<anything/>"));
}

// The request copies the connect and receive timeouts from OxaSysConfig when it is constructed, so
// they are set before any request is built. One leading slash is dropped from the object name, and
// the path is "/" plus that name, so "//k" keeps "/k" and "//k". An empty local path becomes "./"
// plus the object name.
TEST(Requests, Records) {
  OxaSysConfig::ResetForTesting();
  OxaSysConfig::SetConnTimeoutInms(111);
  OxaSysConfig::SetRecvTimeoutInms(222);
  struct Case {
    const char* name;
    const char* object;
    const char* local;
    const char* objectName;
    const char* path;
    const char* localPath;
  } cases[] = {
      {"plain", "k.pdf", "/tmp/a.pdf", "k.pdf", "/k.pdf", "/tmp/a.pdf"},
      {"one leading slash dropped", "/k.pdf", "x", "k.pdf", "/k.pdf", "x"},
      {"only one slash dropped", "//k", "x", "/k", "//k", "x"},
      {"empty local path", "d/k.pdf", "", "d/k.pdf", "/d/k.pdf", "./d/k.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutObjectByFileReq req("b-1", c.object, c.local);
    EXPECT_EQ(req.GetBucketName(), "b-1");
    EXPECT_EQ(req.GetObjectName(), c.objectName);
    EXPECT_EQ(req.GetPath(), c.path);
    EXPECT_EQ(req.GetLocalFilePath(), c.localPath);
    EXPECT_EQ(req.GetMethod(), "PUT");
    EXPECT_EQ(req.GetConnTimeoutInms(), 111u);
    EXPECT_EQ(req.GetRecvTimeoutInms(), 222u);
    EXPECT_FALSE(req.IsHttps());
    EXPECT_TRUE(req.ShouldComputeContentMd5());
    EXPECT_EQ(req.GetHeader("User-Agent"), "oxa-cpp-sdk-v5.5.0");
  }
  // A header never added reads back as empty. Adding the same name twice keeps the later value.
  PutObjectByFileReq req("b", "k", "l");
  EXPECT_EQ(req.GetHeader("x-oxa-storage-class"), "");
  req.AddHeader("x-oxa-storage-class", "STANDARD");
  req.AddHeader("x-oxa-storage-class", "STANDARD_IA");
  EXPECT_EQ(req.GetHeader("x-oxa-storage-class"), "STANDARD_IA");
  OxaSysConfig::ResetForTesting();
}

// On stdout, a line prints when its level is at or below the configured level, and only output
// type 1 writes there. Stdout lines omit the source name. Level 5 prints as "[CRIT]" with no space
// before the source, and it passes only at levels above 4.
TEST(OxaLog, LevelsOutputTypesAndCallback) {
  const std::string strAll = "[ERR] :F(1) e 7\n[WARN] :F(2) w\n[INFO] :F(3) i\n[DBG] :F(4) d\n";
  struct Case {
    const char* name;
    int level;
    int outType;
    std::string expected;
  } cases[] = {
      {"level 0 prints nothing", 0, 1, ""},
      {"level 2: errors and warnings", 2, 1, "[ERR] :F(1) e 7\n[WARN] :F(2) w\n"},
      {"level 4: everything", 4, 1, strAll},
      {"level 9 shows the unknown level tag", 9, 1, strAll + "[CRIT]:F(5) c\n"},
      {"system log type writes nothing", 4, 2, ""},
      {"other type writes nothing", 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OxaSysConfig::ResetForTesting();
    OxaSysConfig::SetLogLevel(c.level);
    OxaSysConfig::SetLogOutType(c.outType);
    LogCapture log;
    ::testing::internal::CaptureStdout();
    OXA_LOG(OXA_LOG_ERR, "src", "F", 1, "e %d\n", 7);
    OXA_LOG(OXA_LOG_WARN, "src", "F", 2, "w\n");
    OXA_LOG(OXA_LOG_INFO, "src", "F", 3, "i\n");
    OXA_LOG(OXA_LOG_DBG, "src", "F", 4, "d\n");
    OXA_LOG(5, "src", "F", 5, "c\n");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
    // The callback hears every line, whatever the level and output type,
    // with the source name in place of the tag.
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[ERR\\] src:F\\(1\\) e 7\n")))
        << lines[0];
    // The first 20 characters are the timestamp and its following space, as matched by the regex
    // above.
    EXPECT_EQ(lines[4].substr(20), "[CRIT]src:F(5) c\n");
  }
  // The callback's line is cut at 1024 bytes.
  OxaSysConfig::ResetForTesting();
  // Level 0 prints nothing to stdout but still reaches the callback, which lets the long line be
  // examined alone.
  OxaSysConfig::SetLogLevel(0);
  LogCapture log;
  const std::string strLong(5000, 'x');
  OXA_LOG(OXA_LOG_ERR, "http_sender", "SendRequest", 272, "Net Exception:%s\n", strLong.c_str());
  ASSERT_EQ(log.Lines().size(), 1u);
  const std::string strLine = log.Lines()[0];
  EXPECT_EQ(strLine.substr(19, 40), " [ERR] http_sender:SendRequest(272) Net ");
  // The length is 20 for the timestamp and space, 6 for "[ERR] ", and 1023 for the cut text that
  // follows, far less than the 5000 'x' supplied.
  EXPECT_EQ(strLine.size(), 20u + 6u + 1023u);
  OxaSysConfig::ResetForTesting();
}

}  // namespace

namespace {

// ComputeStreamMd5 hashes from the stream's current position to its end and then puts the position
// back, so the remaining bytes can still be read. The sizes straddle the 8192-byte chunk boundary,
// and the pattern (i * 131) & 0xFF gives varying byte values. The hex result is compared with an
// independent MD5 of the same bytes, and the raw digest must be 16 bytes long.
TEST(Md5Pass, DigestAndStreamPosition) {
  struct Case {
    const char* name;
    size_t size;
    size_t start;
  } cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 0},
      {"exactly one chunk", 8192, 0},
      {"one chunk and a byte", 8193, 0},
      {"from the middle", 20000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string strData(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) {
      strData[i] = static_cast<char>((i * 131) & 0xFF);
    }
    std::istringstream is(strData);
    is.seekg(static_cast<std::streamoff>(c.start));
    std::string strDigest, strHex;
    ASSERT_TRUE(vapora_oxa::ObjectOp::ComputeStreamMd5(is, &strDigest, &strHex));
    EXPECT_EQ(strHex, storage_test::Md5Hex(strData.substr(c.start)));
    EXPECT_EQ(strDigest.size(), 16u);
    EXPECT_EQ(static_cast<size_t>(is.tellg()), c.start) << "stream back where it was";
    std::string strRest((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strRest, strData.substr(c.start));
  }
}

}  // namespace
