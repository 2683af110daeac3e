// Authorization values of the storage service's HMAC-SHA1 signature scheme.
// Stateless and reentrant.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vapora_oxa {

class Auth {
 public:
  // Signs with the window [now + clock offset, that + sign expiry].
  // Returns "" when the secret id or the secret key is empty.
  static std::string Sign(const std::string& strSecretId, const std::string& strSecretKey, const std::string& strMethod,
                          const std::string& strPath, const std::map<std::string, std::string>& headers,
                          const std::map<std::string, std::string>& params);

  // The same with an explicit window (seconds since 1970-01-01 UTC).
  static std::string Sign(const std::string& strSecretId, const std::string& strSecretKey, const std::string& strMethod,
                          const std::string& strPath, const std::map<std::string, std::string>& headers,
                          const std::map<std::string, std::string>& params, uint64_t nStartTime, uint64_t nEndTime);
};

}  // namespace vapora_oxa
