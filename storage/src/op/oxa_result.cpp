#include "oxa/oxa_result.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "oxa/oxa_log.h"

namespace vapora_oxa {

namespace {

constexpr const char* kSource = "oxa_result";
constexpr const char* kFunc = "ParseFromHttpResponse";
constexpr int kLineXmlError = 42;
constexpr int kLineUnknownField = 73;
// Bodies in log lines are cut to this many bytes.
constexpr size_t kLoggedBodyBytes = 512;

std::string LoggedBody(const std::string& strBody) {
  if (strBody.size() <= kLoggedBodyBytes) {
    return strBody;
  }
  return strBody.substr(0, kLoggedBodyBytes) + "...(" + std::to_string(strBody.size()) + " bytes)";
}
// rapidxml descends into nested elements by recursion, so a body of deeply
// nested tags (a broken or hostile proxy's answer) would overflow the stack.
// Every element starts with a '<': a body with at most this many is safe to
// parse on any thread. A service error body has about a dozen.
constexpr size_t kMaxXmlTags = 4096;

}  // namespace

bool OxaResult::ParseFromHttpResponse(const std::map<std::string, std::string>& headers, const std::string& strBody) {
  auto it = headers.find("x-oxa-request-id");
  if (it != headers.end()) {
    m_strRequestId = it->second;
  }
  it = headers.find("x-oxa-trace-id");
  if (it != headers.end()) {
    m_strTraceId = it->second;
  }

  std::vector<char> buffer(strBody.begin(), strBody.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> doc;
  bool bParsed = false;
  if (static_cast<size_t>(std::count(strBody.begin(), strBody.end(), '<')) <= kMaxXmlTags) {
    try {
      doc.parse<0>(buffer.data());
      bParsed = true;
    } catch (const std::exception&) {
      // rapidxml::parse_error, or no memory for the node pool.
    }
  }
  if (!bParsed) {
    OXA_LOG(OXA_LOG_INFO, kSource, kFunc, kLineXmlError, "Parse string to xml doc error, xml_body=%s\n",
            LoggedBody(strBody).c_str());
  }

  rapidxml::xml_node<>* pRoot = bParsed ? doc.first_node("Error") : nullptr;
  if (pRoot == nullptr) {
    m_strErrorMsg = strBody;
    return false;
  }
  for (rapidxml::xml_node<>* pNode = pRoot->first_node(); pNode != nullptr; pNode = pNode->next_sibling()) {
    if (pNode->type() != rapidxml::node_element) {
      continue;
    }
    const std::string strName(pNode->name(), pNode->name_size());
    const std::string strValue(pNode->value(), pNode->value_size());
    if (strName == "Code") {
      m_strErrorCode = strValue;
    } else if (strName == "Message") {
      m_strErrorMsg = strValue;
    } else if (strName == "Resource") {
      m_strResourceAddr = strValue;
    } else if (strName == "RequestId") {
      m_strRequestId = strValue;
    } else if (strName == "TraceId") {
      m_strTraceId = strValue;
    } else if (strName == "ServerTime") {
      m_strServerTime = strValue;
    } else {
      OXA_LOG(OXA_LOG_WARN, kSource, kFunc, kLineUnknownField, "Unknown field, field_name=%s, xml_body=%s\n",
              strName.c_str(), LoggedBody(strBody).c_str());
    }
  }
  return true;
}

std::string OxaResult::DebugString() const {
  return std::string("succ=") + (m_bSucc ? "true" : "false") + ", http_status=" + std::to_string(m_nHttpStatus) +
         ", error_info=" + m_strErrorInfo + ", error_code=" + m_strErrorCode + ", error_msg=" + m_strErrorMsg +
         ", resource_addr=" + m_strResourceAddr + ", request_id=" + m_strRequestId + ", trace_id=" + m_strTraceId +
         ", server_time=" + m_strServerTime;
}

}  // namespace vapora_oxa
