// Configuration loading, process-wide settings, URL rules and encoders.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "oxa/codec_util.h"
#include "oxa/oxa_api.h"
#include "oxa/oxa_config.h"
#include "storage_test_util.h"

using namespace vapora_oxa;
using storage_test::TempDir;
using storage_test::WriteFile;

namespace {

// Fixture that resets the process-wide OxaSysConfig before and after every test, because loading a
// file writes those static settings and would otherwise leak into later tests. m_dir gives each
// test its own temporary directory for config files.
class ConfigTest : public ::testing::Test {
 protected:
  // The reset runs in SetUp as well, so a test starts from defaults even if a test outside this
  // fixture changed OxaSysConfig and did not reset it.
  void SetUp() override { OxaSysConfig::ResetForTesting(); }
  void TearDown() override { OxaSysConfig::ResetForTesting(); }

  // Loads strJson from a file; returns the configuration, stderr and stdout.
  OxaConfig Load(const std::string& strJson, std::string* pErr, std::string* pOut = nullptr) {
    // Every call writes to the same config.json, so a second Load in one test replaces the file
    // the first one used.
    const std::string strPath = m_dir.File("config.json");
    WriteFile(strPath, strJson);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The constructor parses the file at once. It reports problems on stderr and dumps the
    // resulting settings on stdout, so both streams are captured around it.
    OxaConfig config(strPath);
    // Flush before collecting stdout, so that printf output still buffered from the constructor
    // lands in the capture and not on the console afterwards.
    std::fflush(stdout);
    const std::string strOut = ::testing::internal::GetCapturedStdout();
    *pErr = ::testing::internal::GetCapturedStderr();
    // Stdout is always captured and drained; pOut only decides whether the caller sees it.
    if (pOut != nullptr) {
      *pOut = strOut;
    }
    return config;
  }

  TempDir m_dir;
};

// A default-constructed OxaConfig reads no file, so IsParsed is false and the credentials are
// empty. The static settings show the values that ResetForTesting restores. For example, the
// upload part size is 10485760 (10 × 1024 × 1024), the copy part size is twice that, and the
// download slice is 4194304 (4 × 1024 × 1024).
TEST_F(ConfigTest, DefaultsOfEverySetting) {
  OxaConfig config;
  EXPECT_EQ(config.GetAppId(), 0u);
  EXPECT_EQ(config.GetSecretId(), "");
  EXPECT_EQ(config.GetSecretKey(), "");
  EXPECT_EQ(config.GetRegion(), "");
  EXPECT_EQ(config.GetTmpToken(), "");
  EXPECT_FALSE(config.IsParsed());
  EXPECT_EQ(OxaSysConfig::GetUploadPartSize(), 10485760u);
  EXPECT_EQ(OxaSysConfig::GetUploadCopyPartSize(), 20971520u);
  EXPECT_EQ(OxaSysConfig::GetAuthExpiredTime(), 3600u);
  EXPECT_EQ(OxaSysConfig::GetConnTimeoutInms(), 5000u);
  EXPECT_EQ(OxaSysConfig::GetRecvTimeoutInms(), 5000u);
  EXPECT_EQ(OxaSysConfig::GetUploadThreadPoolSize(), 5u);
  EXPECT_EQ(OxaSysConfig::GetAsynThreadPoolSize(), 2u);
  EXPECT_EQ(OxaSysConfig::GetLogOutType(), 1);
  EXPECT_EQ(OxaSysConfig::GetLogLevel(), 4);
  EXPECT_EQ(OxaSysConfig::GetDownThreadPoolSize(), 10u);
  EXPECT_EQ(OxaSysConfig::GetDownSliceSize(), 4194304u);
  EXPECT_FALSE(OxaSysConfig::IsCheckMd5());
  EXPECT_FALSE(OxaSysConfig::IsDomainSameToHost());
  EXPECT_EQ(OxaSysConfig::GetDestDomain(), "");
  EXPECT_FALSE(OxaSysConfig::IsUseIntranet());
  EXPECT_EQ(OxaSysConfig::GetIntranetAddr(), "");
  EXPECT_FALSE(OxaSysConfig::GetKeepAlive());
  EXPECT_EQ(OxaSysConfig::GetKeepIdle(), 20);
  EXPECT_EQ(OxaSysConfig::GetKeepIntvl(), 5);
  EXPECT_EQ(OxaSysConfig::GetLogCallback(), nullptr);
  EXPECT_EQ(OxaSysConfig::GetTimestampDelta(), 0);
}

// One file sets every supported key and adds an unknown key holding an array. The unknown key must
// be ignored without any stderr output, and the load still counts as parsed.
TEST_F(ConfigTest, FullFileLoadsEveryKeyAndDumpsSettings) {
  std::string strErr, strOut;
  OxaConfig config = Load(R"({"AppID": 1250000000, "SecretId": "sid", "SecretKey": "skey",
        "Region": "ap-x", "SignExpiredTime": 60, "ConnectTimeoutInms": 1234,
        "ReceiveTimeoutInms": 4321, "UploadPartSize": 99, "UploadThreadPoolSize": 7,
        "AsynThreadPoolSize": 3, "LogoutType": 2, "LogLevel": 1, "DownloadThreadPoolSize": 4,
        "DownloadSliceSize": 8192, "IsCheckMd5": true, "DestDomain": "127.0.0.1:1",
        "IsDomainSameToHost": true, "IsUseIntranet": true, "IntranetAddr": "10.0.0.1",
        "Unknown": [1, 2]})",
                          &strErr, &strOut);
  EXPECT_TRUE(config.IsParsed());
  EXPECT_EQ(strErr, "");
  EXPECT_EQ(config.GetAppId(), 1250000000u);
  EXPECT_EQ(config.GetSecretId(), "sid");
  EXPECT_EQ(config.GetSecretKey(), "skey");
  EXPECT_EQ(config.GetRegion(), "ap-x");
  EXPECT_TRUE(OxaSysConfig::IsCheckMd5());
  // The stdout dump lists the settings in a fixed order. upload_copy_part_size, keepalive,
  // keepidle and keepintvl are not in the file, so they show their defaults, for example 20971520
  // and 20.
  EXPECT_EQ(strOut,
            "upload_part_size:99\n"
            "upload_copy_part_size:20971520\n"
            "sign_expire_in_s:60\n"
            "conn_timeout_in_ms:1234\n"
            "recv_timeout_in_ms:4321\n"
            "threadpool_size:7\n"
            "asyn_threadpool_size:3\n"
            "log_outtype:2\n"
            "log_level:1\n"
            "down_thread_pool_size:4\n"
            "down_slice_size:8192\n"
            "is_domain_same_to_host:1\n"
            "dest_domain:127.0.0.1:1\n"
            "is_use_intranet:1\n"
            "intranet_addr:10.0.0.1\n"
            "keepalive:0\n"
            "keepidle:20\n"
            "keepintvl:5\n");
}

// Each case resets the settings, loads its JSON, then reads one value back through its getter. The
// clamps shown are: upload pool to [1, 100], download pool to [1, 10], download slice to [4096,
// 20971520], and async pool at least 1. Worked values: 4294967299 is 2^32 + 3, whose low 32 bits
// give 3, which is inside the range. LogLevel 4294967298 gives 2. A pool of -1 read as unsigned is
// huge, so it clamps to 100, not 1.
TEST_F(ConfigTest, KeysAndClamps) {
  struct Case {
    const char* name;
    const char* json;
    std::function<uint64_t()> get;
    uint64_t expected;
  } cases[] = {
      {"SecretId after AccessKey wins", R"({"AccessKey":"a","SecretId":"b"})", [] { return 0; }, 0},
      {"upload pool 0 -> 1", R"({"UploadThreadPoolSize":0})", [] { return OxaSysConfig::GetUploadThreadPoolSize(); },
       1},
      {"upload pool 250 -> 100", R"({"UploadThreadPoolSize":250})",
       [] { return OxaSysConfig::GetUploadThreadPoolSize(); }, 100},
      {"upload pool 100 stays", R"({"UploadThreadPoolSize":100})",
       [] { return OxaSysConfig::GetUploadThreadPoolSize(); }, 100},
      {"download pool 0 -> 1", R"({"DownloadThreadPoolSize":0})", [] { return OxaSysConfig::GetDownThreadPoolSize(); },
       1},
      {"download pool 11 -> 10", R"({"DownloadThreadPoolSize":11})",
       [] { return OxaSysConfig::GetDownThreadPoolSize(); }, 10},
      {"slice 100 -> 4096", R"({"DownloadSliceSize":100})", [] { return OxaSysConfig::GetDownSliceSize(); }, 4096},
      {"slice above max -> max", R"({"DownloadSliceSize":20971521})", [] { return OxaSysConfig::GetDownSliceSize(); },
       20971520},
      {"slice in range stays", R"({"DownloadSliceSize":5000})", [] { return OxaSysConfig::GetDownSliceSize(); }, 5000},
      {"async pool 0 -> 1", R"({"AsynThreadPoolSize":0})", [] { return OxaSysConfig::GetAsynThreadPoolSize(); }, 1},
      // The 32-bit settings take the low 32 bits of the 64-bit value read.
      {"upload pool low 32 bits (2^32+3)", R"({"UploadThreadPoolSize":4294967299})",
       [] { return OxaSysConfig::GetUploadThreadPoolSize(); }, 3},
      {"upload pool -1 compares unsigned", R"({"UploadThreadPoolSize":-1})",
       [] { return OxaSysConfig::GetUploadThreadPoolSize(); }, 100},
      {"log level low bits", R"({"LogLevel":4294967298})",
       [] { return static_cast<uint64_t>(OxaSysConfig::GetLogLevel()); }, 2},
      {"sign expiry full 64 bits", R"({"SignExpiredTime":5000000000})",
       [] { return OxaSysConfig::GetAuthExpiredTime(); }, 5000000000ULL},
  };
  // The reset inside the loop is needed because the fixture only resets once per test, not once
  // per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OxaSysConfig::ResetForTesting();
    std::string strErr;
    OxaConfig config = Load(c.json, &strErr);
    EXPECT_TRUE(config.IsParsed());
    EXPECT_EQ(c.get(), c.expected);
    // Only the case whose name starts with "SecretId" checks the id. Its getter returns a constant
    // 0, so the real check is here: with AccessKey and then SecretId in the file, SecretId's value
    // "b" is kept.
    if (std::string(c.name).rfind("SecretId", 0) == 0) {
      EXPECT_EQ(config.GetSecretId(), "b");
    }
  }
  std::string strErr;
  // With AccessKey alone, its value becomes the secret id.
  EXPECT_EQ(Load(R"({"AccessKey":"only"})", &strErr).GetSecretId(), "only");
}

// Each wrong-typed value writes one stderr line and leaves its setting at the default, yet
// IsParsed stays true. A file missing SecretId or SecretKey gets a warning. That warning comes
// after any type error, so a non-string SecretId yields both lines in that order.
TEST_F(ConfigTest, WrongTypesReportAndKeepTheValue) {
  struct Case {
    const char* name;
    const char* json;
    const char* stderrText;
  } cases[] = {
      {"string for integer", R"({"SecretId":"i","SecretKey":"k","SignExpiredTime":"60"})",
       "failed to parse config file, SignExpiredTime should be unsigned interger\n"},
      {"float for integer", R"({"SecretId":"i","SecretKey":"k","ConnectTimeoutInms":1.5})",
       "failed to parse config file, ConnectTimeoutInms should be unsigned interger\n"},
      {"bool for integer", R"({"SecretId":"i","SecretKey":"k","AppID":true})",
       "failed to parse config file, AppID should be unsigned interger\n"},
      {"integer for boolean", R"({"SecretId":"i","SecretKey":"k","IsCheckMd5":1})",
       "failed to parse config file, IsCheckMd5 should be boolean\n"},
      {"number for string", R"({"SecretId":"i","SecretKey":"k","DestDomain":5})",
       "failed to parse config file, DestDomain\n"},
      {"object for string key", R"({"SecretId":"i","SecretKey":"k","Region":{}})",
       "failed to parse config file, Region\n"},
      {"missing credentials", R"({"Region":"r"})", "warnning, access_key or serete_key not exists\n"},
      {"non-string secret id then warning", R"({"SecretId":1,"SecretKey":"k"})",
       "failed to parse config file, SecretId\nwarnning, access_key or serete_key not exists\n"},
  };
  // Every case checks the same set of defaults, so a bad value for one key shows that no key
  // picked up a stray value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OxaSysConfig::ResetForTesting();
    std::string strErr;
    OxaConfig config = Load(c.json, &strErr);
    EXPECT_TRUE(config.IsParsed());
    EXPECT_EQ(strErr, c.stderrText);
    EXPECT_EQ(OxaSysConfig::GetAuthExpiredTime(), 3600u);
    EXPECT_EQ(OxaSysConfig::GetConnTimeoutInms(), 5000u);
    EXPECT_EQ(config.GetAppId(), 0u);
    EXPECT_FALSE(OxaSysConfig::IsCheckMd5());
    EXPECT_EQ(OxaSysConfig::GetDestDomain(), "");
  }
}

// Files that fail to load leave IsParsed false, print no settings dump on stdout and leave the
// defaults in place. Only the top-level array case pins the full message including the path; the
// others check a prefix.
TEST_F(ConfigTest, FilesThatDoNotLoad) {
  const std::string strMissing = m_dir.File("absent.json");
  struct Case {
    const char* name;
    const char* json;  // nullptr: the file is not there
    std::string stderrPrefix;
  } cases[] = {
      {"top-level array", "[1, 2]", "failed to parse config file " + m_dir.File("config.json") + "\n"},
      {"top-level number", "5", "failed to parse config file"},
      {"top-level string", "\"x\"", "failed to parse config file"},
      {"not JSON", "{\"AppID\": ", "failed to parse config file, "},
      {"empty file", "", "failed to parse config file, "},
      {"nested too deep", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OxaSysConfig::ResetForTesting();
    std::string strErr, strOut;
    // A nullptr case becomes 100000 '[' characters, nesting deep enough that the parser must
    // refuse it. Its empty prefix matches any stderr, so that case checks only that the load fails
    // and returns.
    std::string strJson = c.json != nullptr ? c.json : std::string(100000, '[');
    OxaConfig config = Load(strJson, &strErr, &strOut);
    EXPECT_FALSE(config.IsParsed());
    // rfind with position 0 returns 0 only when strErr starts with the prefix, so this is a
    // starts-with test.
    EXPECT_EQ(strErr.rfind(c.stderrPrefix, 0), 0u) << strErr;
    EXPECT_EQ(strOut, "");
    EXPECT_EQ(OxaSysConfig::GetAuthExpiredTime(), 3600u);
  }
  ::testing::internal::CaptureStderr();
  // A path that cannot be opened gives its own "failed to open" message rather than a parse error.
  OxaConfig missing(strMissing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to open config file " + strMissing + "\n");
  EXPECT_FALSE(missing.IsParsed());
}

// The config shipped with the app must parse and point the destination domain at the local test
// server. Its output is captured only to keep the console quiet.
TEST_F(ConfigTest, ShippedConfigLoads) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  OxaConfig config(P2W_SOURCE_DIR "/app/assets/config.json");
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(config.IsParsed());
  EXPECT_EQ(OxaSysConfig::GetDestDomain(), "127.0.0.1:18080");
}

// The copy constructor carries all four credential fields set through the setters.
TEST_F(ConfigTest, CopiesAndSetters) {
  OxaConfig config;
  config.SetSecretId("id");
  config.SetSecretKey("key");
  config.SetRegion("ap-guangzhou");
  config.SetTmpToken("tok");
  OxaConfig copy(config);
  EXPECT_EQ(copy.GetSecretId(), "id");
  EXPECT_EQ(copy.GetSecretKey(), "key");
  EXPECT_EQ(copy.GetRegion(), "ap-guangzhou");
  EXPECT_EQ(copy.GetTmpToken(), "tok");
}

// The expected hosts are built as bucket + optional "-appId" + "." + region text + suffix.
// "-appId" is appended unless appId is 0 or the bucket already ends with exactly "-appId". So
// "b-125x" with appId 25 becomes "b-125x-25", and "B-7" with 7 is kept. The cases also pin which
// regions get "oxa." in front: ap-guangzhou and OXA.x gain it, oxa.ap-x keeps its single prefix,
// and sg, cn-south-2 and cn-east are used as given.
TEST(UrlRules, GetHost) {
  const std::string s = GetOxaDomainSuffix();
  // The suffix must start with a dot, because the expected hosts join region and suffix without
  // adding one.
  ASSERT_EQ(s[0], '.');
  struct Case {
    const char* name;
    uint64_t appId;
    const char* region;
    const char* bucket;
    std::string expected;
  } cases[] = {
      {"app id 0", 0, "ap-guangzhou", "b-1", "b-1.oxa.ap-guangzhou" + s},
      {"app id appended, oxa. region kept", 125, "oxa.ap-x", "b", "b-125.oxa.ap-x" + s},
      {"suffix already there, plain region", 125, "sg", "b-125", "b-125.sg" + s},
      {"plain regions", 0, "cn-south-2", "b", "b.cn-south-2" + s},
      {"region prefix is case-sensitive", 0, "OXA.x", "b", "b.oxa.OXA.x" + s},
      {"suffix match is case-sensitive", 7, "cn-east", "B-7", "B-7.cn-east" + s},
      {"partial suffix is not the suffix", 25, "cn-east", "b-125x", "b-125x-25.cn-east" + s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetHost(c.appId, c.region, c.bucket), c.expected);
  }
}

// GetRealUrl picks http or https from its flag and percent-encodes the path while keeping '/'. A
// missing leading slash is added, so "" becomes "/". A DestDomain replaces the host. The intranet
// address replaces it in turn, but only once both the flag and an address are set.
TEST(UrlRules, GetRealUrlAndObjectUrl) {
  OxaSysConfig::ResetForTesting();
  EXPECT_EQ(GetRealUrl("h", "a b/c", false), "http://h/a%20b/c");
  EXPECT_EQ(GetRealUrl("h", "", true), "https://h/");
  EXPECT_EQ(GetRealUrl("h", "/x+y", true), "https://h/x%2By");
  OxaSysConfig::SetDestDomain("127.0.0.1:18080");
  EXPECT_EQ(GetRealUrl("h", "/k.pdf", false), "http://127.0.0.1:18080/k.pdf");
  OxaSysConfig::SetIsUseIntranet(true);
  EXPECT_EQ(GetRealUrl("h", "/k.pdf", false), "http://127.0.0.1:18080/k.pdf") << "no intranet address";
  OxaSysConfig::SetIntranetAddr("10.1.1.1");
  EXPECT_EQ(GetRealUrl("h", "/k.pdf", false), "http://10.1.1.1/k.pdf");

  // GetObjectUrl defaults to https and the config's region, and returns the key without encoding.
  // The optional arguments switch to http and override the region; "sg" given here appears as
  // "oxa.sg" in the host.
  OxaSysConfig::ResetForTesting();
  OxaConfig config;
  config.SetRegion("ap-guangzhou");
  OxaAPI api(config);
  EXPECT_EQ(api.GetObjectUrl("b-1", "a b.pdf"),
            std::string("https://b-1.oxa.ap-guangzhou") + GetOxaDomainSuffix() + "/a b.pdf");
  EXPECT_EQ(api.GetObjectUrl("b-1", "k", false, "sg"), std::string("http://b-1.oxa.sg") + GetOxaDomainSuffix() + "/k");
  OxaSysConfig::SetDestDomain("127.0.0.1:18080");
  // A DestDomain replaces the whole host while the default https scheme stays.
  EXPECT_EQ(api.GetObjectUrl("b-1", "k.pdf"), "https://127.0.0.1:18080/k.pdf");
  // This test is outside the fixture, so it restores the defaults itself.
  OxaSysConfig::ResetForTesting();
}

// The count is read before the threads start, so instances made by other tests do not matter. The
// count must rise by exactly 8 when eight threads construct OxaAPI at the same time, which shows
// no increment is lost.
TEST(Facade, ConcurrentConstructionCountsEveryInstance) {
  const int nBefore = OxaAPI::GetInstanceCountForTesting();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      OxaConfig config;
      OxaAPI api(config);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(OxaAPI::GetInstanceCountForTesting(), nBefore + 8);
}

// UrlEncode encodes '/' while EncodeKey keeps it. Both keep A–Z, a–z, 0–9, '-', '_', '.' and '~',
// write other bytes as uppercase %XX and treat bytes as unsigned, so 0xFF gives %FF. The NUL case
// builds its input with an explicit length so the zero byte is part of the string and gets encoded
// as %00.
TEST(UrlRules, Encoders) {
  struct Case {
    const char* name;
    std::string in;
    const char* url;
    const char* key;
  } cases[] = {
      {"slash, space, tilde", "a/b c~", "a%2Fb%20c~", "a/b%20c~"},
      {"unreserved kept", "AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"reserved encoded uppercase", "+=&?%#", "%2B%3D%26%3F%25%23", "%2B%3D%26%3F%25%23"},
      {"high bytes", "\xE4\xB8\xAD\xFF", "%E4%B8%AD%FF", "%E4%B8%AD%FF"},
      {"NUL byte", std::string("a\0b", 3), "a%00b", "a%00b"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UrlEncode(c.in), c.url);
    EXPECT_EQ(EncodeKey(c.in), c.key);
  }
}

}  // namespace
