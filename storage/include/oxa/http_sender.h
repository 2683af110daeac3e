// One HTTP or HTTPS exchange of the storage client. Each call makes and
// releases its own session; nothing is shared between calls. Blocks the
// calling thread from connect to the end of the response.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace vapora_oxa {

class HttpSender {
 public:
  // Sends strMethod to strUrl with the params, headers and body stream
  // (from its current position to its end, streamed in fixed chunks).
  // Returns the HTTP status, or -1 with strErrMsg set on any failure
  // (network, timeout, body size change, body MD5 mismatch). Never throws.
  static int SendRequest(const std::string& strMethod, const std::string& strUrl,
                         const std::map<std::string, std::string>& reqParams,
                         const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                         uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                         std::map<std::string, std::string>* pRespHeaders, std::ostream& osRespBody,
                         std::string* pErrMsg, bool bCheckMd5 = false);

  // The same with the response body collected into a string; an answer of
  // more than 4 MiB is a failure (-1).
  static int SendRequest(const std::string& strMethod, const std::string& strUrl,
                         const std::map<std::string, std::string>& reqParams,
                         const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                         uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                         std::map<std::string, std::string>* pRespHeaders, std::string* pRespBody, std::string* pErrMsg,
                         bool bCheckMd5 = false);

 private:
  // The exchange; a response body of more than nMaxBody bytes is a failure.
  static int SendRequestBounded(const std::string& strMethod, const std::string& strUrl,
                                const std::map<std::string, std::string>& reqParams,
                                const std::map<std::string, std::string>& reqHeaders, std::istream& isReqBody,
                                uint64_t nConnTimeoutInms, uint64_t nRecvTimeoutInms,
                                std::map<std::string, std::string>* pRespHeaders, std::ostream& osRespBody,
                                uint64_t nMaxBody, std::string* pErrMsg, bool bCheckMd5);
};

}  // namespace vapora_oxa
