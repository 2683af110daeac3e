// Request records. A request is built, adjusted and used once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vapora_oxa {

class BaseReq {
 public:
  // Timeouts are copied from OxaSysConfig here.
  BaseReq();
  virtual ~BaseReq() = default;

  // Sets a header, replacing an earlier value of the same name.
  void AddHeader(const std::string& strName, const std::string& strValue);
  // The value, or "" when the header is absent.
  std::string GetHeader(const std::string& strName) const;
  void AddParam(const std::string& strName, const std::string& strValue);

  const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
  const std::map<std::string, std::string>& GetParams() const { return m_params; }
  const std::string& GetPath() const { return m_strPath; }
  const std::string& GetMethod() const { return m_strMethod; }
  const std::string& GetBody() const { return m_strBody; }
  uint64_t GetConnTimeoutInms() const { return m_nConnTimeoutInms; }
  uint64_t GetRecvTimeoutInms() const { return m_nRecvTimeoutInms; }
  bool IsHttps() const { return m_bHttps; }

  void SetPath(const std::string& strPath) { m_strPath = strPath; }
  void SetMethod(const std::string& strMethod) { m_strMethod = strMethod; }
  void SetBody(const std::string& strBody) { m_strBody = strBody; }
  void SetConnTimeoutInms(uint64_t nMs) { m_nConnTimeoutInms = nMs; }
  void SetRecvTimeoutInms(uint64_t nMs) { m_nRecvTimeoutInms = nMs; }
  void SetHttps(bool bHttps) { m_bHttps = bHttps; }

 private:
  std::map<std::string, std::string> m_headers;
  std::map<std::string, std::string> m_params;
  std::string m_strPath;
  std::string m_strMethod;
  std::string m_strBody;
  uint64_t m_nConnTimeoutInms;
  uint64_t m_nRecvTimeoutInms;
  bool m_bHttps = false;
};

}  // namespace vapora_oxa
