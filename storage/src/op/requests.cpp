/*
 * Request constructors and setters: each request starts with the process-wide timeouts and a
 * User-Agent header, an object request drops one leading slash from its key and builds its path
 * from it, and a file upload without a local path uses one under the working directory.
 */
#include "oxa/base_req.h"
#include "oxa/object_req.h"
#include "oxa/oxa_config.h"

namespace vapora_oxa {

BaseReq::BaseReq()
    : m_nConnTimeoutInms(OxaSysConfig::GetConnTimeoutInms()), m_nRecvTimeoutInms(OxaSysConfig::GetRecvTimeoutInms()) {
  m_headers["User-Agent"] = "oxa-cpp-sdk-v5.5.0";
}

void BaseReq::AddHeader(const std::string& strName, const std::string& strValue) { m_headers[strName] = strValue; }

std::string BaseReq::GetHeader(const std::string& strName) const {
  auto it = m_headers.find(strName);
  return it == m_headers.end() ? std::string() : it->second;
}

void BaseReq::AddParam(const std::string& strName, const std::string& strValue) { m_params[strName] = strValue; }

// Only one slash is dropped, so "//a" keeps "/a" as the key and gets the path "//a".
ObjectReq::ObjectReq(const std::string& strBucket, const std::string& strObject)
    : m_strBucket(strBucket), m_strObject(!strObject.empty() && strObject[0] == '/' ? strObject.substr(1) : strObject) {
  SetPath("/" + m_strObject);
}

PutObjectReq::PutObjectReq(const std::string& strBucket, const std::string& strObject)
    : ObjectReq(strBucket, strObject) {
  SetMethod("PUT");
}

// The fallback uses the key as passed, before slash stripping, so an empty path with key "/a.txt"
// gives ".//a.txt".
PutObjectByFileReq::PutObjectByFileReq(const std::string& strBucket, const std::string& strObject,
                                       const std::string& strLocalPath)
    : PutObjectReq(strBucket, strObject), m_strLocalPath(strLocalPath.empty() ? "./" + strObject : strLocalPath) {}

}  // namespace vapora_oxa
