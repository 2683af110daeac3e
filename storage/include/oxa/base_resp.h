// Response records: what the client keeps of an answer's common headers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vapora_oxa {

class BaseResp {
 public:
  virtual ~BaseResp() = default;

  // One "key = value" line per header, then the body.
  virtual std::string DebugString() const;
  // Keeps a copy of the map and fills each field whose header is present.
  virtual void ParseFromHeaders(const std::map<std::string, std::string>& headers);
  // Parses a body meant for this response type; the base does nothing.
  virtual bool ParseFromXmlString(const std::string& strBody);

  const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
  const std::string& GetBody() const { return m_strBody; }
  uint64_t GetContentLength() const { return m_nContentLength; }
  const std::string& GetContentType() const { return m_strContentType; }
  const std::string& GetEtag() const { return m_strEtag; }
  const std::string& GetXOxaHashCrc64Ecma() const { return m_strCrc64; }
  const std::string& GetConnection() const { return m_strConnection; }
  const std::string& GetDate() const { return m_strDate; }
  const std::string& GetServer() const { return m_strServer; }
  const std::string& GetXOxaRequestId() const { return m_strRequestId; }
  const std::string& GetXOxaTraceId() const { return m_strTraceId; }

  void SetBody(const std::string& strBody) { m_strBody = strBody; }

 private:
  std::map<std::string, std::string> m_headers;
  std::string m_strBody;
  uint64_t m_nContentLength = 0;
  std::string m_strContentType;
  std::string m_strEtag;
  std::string m_strCrc64;
  std::string m_strConnection;
  std::string m_strDate;
  std::string m_strServer;
  std::string m_strRequestId;
  std::string m_strTraceId;
};

// Removes one leading and one trailing double quote where present.
std::string StripEtagQuotes(const std::string& strEtag);

}  // namespace vapora_oxa
