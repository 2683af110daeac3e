/*
 * Copies response headers into a BaseResp's fields: the ETag is stripped of its quotes and
 * Content-Length is parsed strictly, while the XML body parser accepts any body.
 */
#include <charconv>

#include "oxa/base_resp.h"

namespace vapora_oxa {

// At most one quote is removed from each end, independently, so "\"abc\"" gives abc and a lone
// quote gives an empty string.
std::string StripEtagQuotes(const std::string& strEtag) {
  std::string str = strEtag;
  if (!str.empty() && str.front() == '"') {
    str.erase(0, 1);
  }
  if (!str.empty() && str.back() == '"') {
    str.pop_back();
  }
  return str;
}

std::string BaseResp::DebugString() const {
  std::string str;
  for (const auto& [strName, strValue] : m_headers) {
    str += strName + " = " + strValue + "\n";
  }
  return str + m_strBody;
}

void BaseResp::ParseFromHeaders(const std::map<std::string, std::string>& headers) {
  m_headers = headers;
  auto Take = [&headers](const char* pszName, std::string* pField) {
    auto it = headers.find(pszName);
    if (it != headers.end()) {
      *pField = it->second;
    }
  };
  // A Content-Length that is not wholly decimal digits or overflows 64 bits sets zero, as "12a" or
  // "-1" do; an absent header leaves the field as it was.
  auto it = headers.find("Content-Length");
  if (it != headers.end()) {
    uint64_t nValue = 0;
    const std::string& str = it->second;
    auto res = std::from_chars(str.data(), str.data() + str.size(), nValue);
    m_nContentLength = (res.ec == std::errc() && res.ptr == str.data() + str.size()) ? nValue : 0;
  }
  Take("Content-Type", &m_strContentType);
  // Lookup is case-sensitive, so only these two spellings of the tag are found.
  it = headers.find("ETag");
  if (it == headers.end()) {
    it = headers.find("Etag");
  }
  if (it != headers.end()) {
    m_strEtag = StripEtagQuotes(it->second);
  }
  Take("x-oxa-hash-crc64ecma", &m_strCrc64);
  Take("Connection", &m_strConnection);
  Take("Date", &m_strDate);
  Take("Server", &m_strServer);
  Take("x-oxa-request-id", &m_strRequestId);
  Take("x-oxa-trace-id", &m_strTraceId);
}

bool BaseResp::ParseFromXmlString(const std::string& /*strBody*/) { return true; }

}  // namespace vapora_oxa
