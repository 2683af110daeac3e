// Outcome of one storage operation. A fresh result is a failure with status
// -1; on an HTTP error the service's XML "Error" body fills the error fields.
#pragma once

#include <map>
#include <string>

namespace vapora_oxa {

class OxaResult {
 public:
  bool IsSucc() const { return m_bSucc; }
  int GetHttpStatus() const { return m_nHttpStatus; }
  const std::string& GetErrorInfo() const { return m_strErrorInfo; }
  const std::string& GetErrorCode() const { return m_strErrorCode; }
  const std::string& GetErrorMsg() const { return m_strErrorMsg; }
  const std::string& GetResourceAddr() const { return m_strResourceAddr; }
  const std::string& GetRequestId() const { return m_strRequestId; }
  const std::string& GetTraceId() const { return m_strTraceId; }
  const std::string& GetServerTime() const { return m_strServerTime; }

  void SetSucc() { m_bSucc = true; }
  void SetFail() { m_bSucc = false; }
  void SetHttpStatus(int nStatus) { m_nHttpStatus = nStatus; }
  void SetErrorInfo(const std::string& str) { m_strErrorInfo = str; }
  void SetErrorCode(const std::string& str) { m_strErrorCode = str; }
  void SetErrorMsg(const std::string& str) { m_strErrorMsg = str; }
  void SetResourceAddr(const std::string& str) { m_strResourceAddr = str; }
  void SetRequestId(const std::string& str) { m_strRequestId = str; }
  void SetTraceId(const std::string& str) { m_strTraceId = str; }
  void SetServerTime(const std::string& str) { m_strServerTime = str; }

  // Takes the request and trace ids from the headers, then the fields of an
  // XML "Error" body. Returns false, with the whole body as the error
  // message, when the body is not XML or has no top-level "Error".
  bool ParseFromHttpResponse(const std::map<std::string, std::string>& headers, const std::string& strBody);

  std::string DebugString() const;

 private:
  bool m_bSucc = false;
  int m_nHttpStatus = -1;
  std::string m_strErrorInfo;
  std::string m_strErrorCode;
  std::string m_strErrorMsg;
  std::string m_strResourceAddr;
  std::string m_strRequestId;
  std::string m_strTraceId;
  std::string m_strServerTime;
};

}  // namespace vapora_oxa
