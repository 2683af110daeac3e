/*
 * Builds a request signature. The signed subset of headers and all params are lower-cased, sorted
 * and joined, then SHA-1 hashed into a string to sign. That string is HMAC-SHA1 signed with a key
 * that is itself derived from the secret and the validity window.
 */
#include "oxa/auth.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <Poco/DigestEngine.h>
#include <Poco/HMACEngine.h>
#include <Poco/SHA1Engine.h>

#include "oxa/codec_util.h"
#include "oxa/oxa_config.h"

namespace vapora_oxa {

namespace {

using StringMap = std::map<std::string, std::string>;

std::string ToLower(std::string str) {
  std::transform(str.begin(), str.end(), str.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return str;
}

// The fixed names match in any case, but the x-oxa prefix test uses the name as given, so
// "X-Oxa-Meta" is not signed.
bool IsSignedHeader(const std::string& strName) {
  static const char* const kNames[] = {
      "host",           "content-type",      "content-md5", "content-disposition", "content-encoding",
      "content-length", "transfer-encoding", "range"};
  const std::string strLower = ToLower(strName);
  for (const char* psz : kNames) {
    if (strLower == psz) {
      return true;
    }
  }
  return strName.rfind("x-oxa", 0) == 0;
}

// Transforms the map's entries, orders them by transformed key (a later
// duplicate replaces an earlier one) and joins keys with ";" and pairs with "&".
void BuildListPair(const StringMap& in, bool bEncodeKey, bool bEncodeValue, bool bLowerValue, std::string* pKeyList,
                   std::string* pPairList) {
  StringMap sorted;
  for (const auto& [strKey, strValue] : in) {
    // Encoding runs before lower-casing, so a key's %2F escape ends up as %2f, while a value keeps
    // upper-case hex unless bLowerValue is set.
    std::string k = bEncodeKey ? UrlEncode(strKey) : strKey;
    std::string v = bEncodeValue ? UrlEncode(strValue) : strValue;
    k = ToLower(k);
    if (bLowerValue) {
      v = ToLower(v);
    }
    sorted[k] = v;
  }
  pKeyList->clear();
  pPairList->clear();
  for (const auto& [k, v] : sorted) {
    if (!pKeyList->empty()) {
      *pKeyList += ";";
      *pPairList += "&";
    }
    *pKeyList += k;
    *pPairList += k + "=" + v;
  }
}

std::string Sha1Hex(const std::string& strData) {
  Poco::SHA1Engine engine;
  engine.update(strData);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string HmacSha1Hex(const std::string& strKey, const std::string& strData) {
  Poco::HMACEngine<Poco::SHA1Engine> engine(strKey);
  engine.update(strData);
  return ToLower(Poco::DigestEngine::digestToHex(engine.digest()));
}

}  // namespace

std::string Auth::Sign(const std::string& strSecretId, const std::string& strSecretKey, const std::string& strMethod,
                       const std::string& strPath, const StringMap& headers, const StringMap& params) {
  // The window starts at now plus the clock offset; a negative offset wraps through the unsigned
  // addition and so subtracts. For example, now 1000, delta -10 and expiry 3600 give "990;4590".
  uint64_t nStart = static_cast<uint64_t>(std::time(nullptr));
  const int64_t nDelta = OxaSysConfig::GetTimestampDelta();
  if (nDelta != 0) {
    nStart += static_cast<uint64_t>(nDelta);
  }
  const uint64_t nEnd = nStart + OxaSysConfig::GetAuthExpiredTime();
  return Sign(strSecretId, strSecretKey, strMethod, strPath, headers, params, nStart, nEnd);
}

std::string Auth::Sign(const std::string& strSecretId, const std::string& strSecretKey, const std::string& strMethod,
                       const std::string& strPath, const StringMap& headers, const StringMap& params,
                       uint64_t nStartTime, uint64_t nEndTime) {
  // Missing credentials give an empty signature, not an error.
  if (strSecretId.empty() || strSecretKey.empty()) {
    return "";
  }
  const std::string strKeyTime = std::to_string(nStartTime) + ";" + std::to_string(nEndTime);

  StringMap signedHeaders;
  for (const auto& [strName, strValue] : headers) {
    if (IsSignedHeader(strName)) {
      signedHeaders[strName] = strValue;
    }
  }
  std::string strHeaderList, strHeaderPairs, strParamList, strParamPairs;
  // Header values are URL-encoded but header keys are not; params have both keys and values
  // encoded.
  BuildListPair(signedHeaders, false, true, false, &strHeaderList, &strHeaderPairs);
  BuildListPair(params, true, true, false, &strParamList, &strParamPairs);

  // An empty path is signed as "/".
  const std::string strPathToSign = strPath.empty() ? "/" : strPath;
  const std::string strFormat =
      ToLower(strMethod) + "\n" + strPathToSign + "\n" + strParamPairs + "\n" + strHeaderPairs + "\n";
  const std::string strStringToSign = "sha1\n" + strKeyTime + "\n" + Sha1Hex(strFormat) + "\n";
  // There are two HMAC rounds: the secret keys an HMAC of the key time, and that lower-case hex
  // string keys the HMAC of the string to sign.
  const std::string strSignKey = HmacSha1Hex(strSecretKey, strKeyTime);
  const std::string strSignature = HmacSha1Hex(strSignKey, strStringToSign);

  return "q-sign-algorithm=sha1&q-ak=" + strSecretId + "&q-sign-time=" + strKeyTime + "&q-key-time=" + strKeyTime +
         "&q-header-list=" + strHeaderList + "&q-url-param-list=" + strParamList + "&q-signature=" + strSignature;
}

}  // namespace vapora_oxa
