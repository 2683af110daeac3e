// Signing against vectors computed independently (make_sign_vectors.py).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "oxa/auth.h"
#include "oxa/oxa_config.h"

using namespace vapora_oxa;

namespace {

using StringMap = std::map<std::string, std::string>;

// Extracts every JSON value as a string; Poco throws if a value is not a string.
StringMap ToMap(const Poco::JSON::Object::Ptr& pObj) {
  StringMap m;
  for (const auto& [k, v] : *pObj) {
    m[k] = v.extract<std::string>();
  }
  return m;
}

// Finds name=value at the start of the &-separated string or right after an &. It returns
// "<absent>" so a missing field fails a comparison instead of matching an empty value.
std::string Field(const std::string& strAuth, const std::string& strName) {
  std::smatch match;
  std::regex re("(^|&)" + strName + "=([^&]*)");
  return std::regex_search(strAuth, match, re) ? match[2].str() : "<absent>";
}

TEST(Sign, MatchesIndependentVectors) {
  // P2W_FIXTURES_DIR is a string literal that joins with the relative path at compile time.
  std::ifstream is(P2W_FIXTURES_DIR "/storage/sign_vectors.json");
  ASSERT_TRUE(is.is_open());
  Poco::JSON::Parser parser;
  Poco::JSON::Array::Ptr pCases = parser.parse(is).extract<Poco::JSON::Array::Ptr>();
  // Guards against an empty or truncated fixture passing without checking anything.
  ASSERT_GE(pCases->size(), 8u);
  for (size_t i = 0; i < pCases->size(); ++i) {
    Poco::JSON::Object::Ptr c = pCases->getObject(static_cast<unsigned>(i));
    SCOPED_TRACE(c->getValue<std::string>("name"));
    // Start and end come from each vector, so the result does not depend on the clock.
    const std::string strAuth =
        Auth::Sign(c->getValue<std::string>("secret_id"), c->getValue<std::string>("secret_key"),
                   c->getValue<std::string>("method"), c->getValue<std::string>("path"), ToMap(c->getObject("headers")),
                   ToMap(c->getObject("params")), c->getValue<uint64_t>("start"), c->getValue<uint64_t>("end"));
    EXPECT_EQ(strAuth, c->getValue<std::string>("authorization"));
  }
}

// Either credential empty gives an empty string. The last call uses the default time window.
TEST(Sign, EmptyCredentialsGiveNothing) {
  const StringMap headers = {{"Host", "h"}};
  EXPECT_EQ(Auth::Sign("id", "", "PUT", "/k", headers, {}, 1, 2), "");
  EXPECT_EQ(Auth::Sign("", "key", "PUT", "/k", headers, {}, 1, 2), "");
  EXPECT_EQ(Auth::Sign("", "", "PUT", "/k", headers, {}), "");
}

TEST(Sign, Shape) {
  // "Host" and "host" both become host, and "User-Agent" and "X-oxa-a" are left out of the signed
  // list.
  const StringMap headers = {{"Host", "h"}, {"host", "h2"}, {"X-oxa-a", "1"}, {"x-oxa-b", "2"}, {"User-Agent", "ua"}};
  const std::string strAuth = Auth::Sign("id", "key", "PUT", "/k", headers, {}, 10, 20);
  EXPECT_EQ(Field(strAuth, "q-header-list"), "host;x-oxa-b");
  // With no params, the param list is present but empty.
  EXPECT_NE(strAuth.find("&q-url-param-list=&q-signature="), std::string::npos) << strAuth;
  const std::string strSig = Field(strAuth, "q-signature");
  // The signature is 40 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(strSig, std::regex("[0-9a-f]{40}"))) << strSig;
}

// The window starts at the current time plus the configured delta and lasts the configured expiry,
// and q-sign-time equals q-key-time.
TEST(Sign, KeyTimeUsesClockOffsetAndExpiry) {
  OxaSysConfig::ResetForTesting();
  struct Case {
    const char* name;
    int64_t delta;
    uint64_t expiry;
  } cases[] = {
      {"defaults", 0, 3600},
      {"clock ahead", 7200, 60},
      {"clock behind", -300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OxaSysConfig::SetTimestampDelta(c.delta);
    OxaSysConfig::SetAuthExpiredTime(c.expiry);
    // Reading the clock before and after the call bounds the start time even if the second ticks
    // over.
    const int64_t nBefore = static_cast<int64_t>(std::time(nullptr));
    const std::string strAuth = Auth::Sign("id", "key", "PUT", "/k", {{"Host", "h"}}, {});
    const int64_t nAfter = static_cast<int64_t>(std::time(nullptr));
    const std::string strKeyTime = Field(strAuth, "q-key-time");
    EXPECT_EQ(Field(strAuth, "q-sign-time"), strKeyTime);
    std::smatch m;
    // Both numbers are positive and have no leading zeros, even when the delta is negative.
    ASSERT_TRUE(std::regex_match(strKeyTime, m, std::regex("([1-9][0-9]*);([1-9][0-9]*)"))) << strKeyTime;
    const int64_t nStart = std::stoll(m[1].str());
    const int64_t nEnd = std::stoll(m[2].str());
    EXPECT_GE(nStart, nBefore + c.delta);
    EXPECT_LE(nStart, nAfter + c.delta);
    EXPECT_EQ(nEnd - nStart, static_cast<int64_t>(c.expiry));
    // The same window signed explicitly gives the same value.
    EXPECT_EQ(strAuth, Auth::Sign("id", "key", "PUT", "/k", {{"Host", "h"}}, {}, static_cast<uint64_t>(nStart),
                                  static_cast<uint64_t>(nEnd)));
  }
  // Puts the delta and expiry back so later tests see the defaults.
  OxaSysConfig::ResetForTesting();
}

}  // namespace
