/*
 * Implements the one upload path shared by operations. It merges the request's headers and params
 * with the extra ones, adds the token and Host, and signs that set with Auth. It then sends the
 * request through HttpSender and turns the status and body into an OxaResult.
 */
#include "oxa/base_op.h"

#include "oxa/auth.h"
#include "oxa/http_sender.h"

namespace vapora_oxa {

OxaResult BaseOp::UploadAction(const std::string& strHost, const std::string& strPath, const BaseReq& req,
                               const std::map<std::string, std::string>& additionalHeaders,
                               const std::map<std::string, std::string>& additionalParams, std::istream& isBody,
                               BaseResp* pResp) {
  OxaResult result;
  try {
    std::map<std::string, std::string> headers = req.GetHeaders();
    // insert keeps existing keys, so on a duplicate name the request's own header or param wins
    // over the additional one.
    headers.insert(additionalHeaders.begin(), additionalHeaders.end());
    std::map<std::string, std::string> params = req.GetParams();
    params.insert(additionalParams.begin(), additionalParams.end());

    // Token and Host are set before signing because Sign reads these headers; adding them after
    // Sign would leave them unsigned.
    const std::string strToken = m_pConfig->GetTmpToken();
    if (!strToken.empty()) {
      headers["x-oxa-security-token"] = strToken;
    }
    headers["Host"] = OxaSysConfig::IsDomainSameToHost() ? OxaSysConfig::GetDestDomain() : strHost;

    const std::string strAuth = Auth::Sign(m_pConfig->GetSecretId(), m_pConfig->GetSecretKey(), req.GetMethod(),
                                           req.GetPath(), headers, params);
    // Sign returns "" when the secret id or key is empty.
    if (strAuth.empty()) {
      result.SetErrorInfo("Generate auth str fail, check your access_key/secret_key.");
      return result;
    }
    headers["Authorization"] = strAuth;

    const std::string strUrl = GetRealUrl(strHost, strPath, req.IsHttps());
    std::map<std::string, std::string> respHeaders;
    std::string strRespBody;
    std::string strErr;
    // The string overload fails with -1 on a body above 4 MiB.
    const int nStatus =
        HttpSender::SendRequest(req.GetMethod(), strUrl, params, headers, isBody, req.GetConnTimeoutInms(),
                                req.GetRecvTimeoutInms(), &respHeaders, &strRespBody, &strErr, false);
    if (nStatus == -1) {
      result.SetErrorInfo(strErr);
      return result;
    }
    result.SetHttpStatus(nStatus);
    if (nStatus >= 200 && nStatus <= 299) {
      result.SetSucc();
      if (pResp != nullptr) {
        // The XML body is parsed before the headers.
        pResp->ParseFromXmlString(strRespBody);
        pResp->ParseFromHeaders(respHeaders);
        pResp->SetBody(strRespBody);
        result.SetRequestId(pResp->GetXOxaRequestId());
      }
    } else if (!result.ParseFromHttpResponse(respHeaders, strRespBody)) {
      result.SetErrorInfo(strRespBody);
    }
  } catch (const std::exception& e) {
    // The catches keep the never-throws promise.
    result.SetFail();
    result.SetErrorInfo(std::string("Exception:") + e.what());
  } catch (...) {
    result.SetFail();
    result.SetErrorInfo("Exception:unknown exception");
  }
  return result;
}

}  // namespace vapora_oxa
