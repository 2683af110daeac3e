// Configuration of the object-storage client.
//
// OxaConfig is the account identity of one client (app id, credentials,
// region, temporary token), loaded from a JSON file and then adjusted by the
// caller before the facade is built. OxaSysConfig holds the process-wide
// settings (timeouts, signature lifetime, logging, domain overrides); loading
// any configuration file overwrites them for the whole process. They carry no
// lock: they are written while a file is loaded, before any request runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

namespace vapora_oxa {

// Receives one formatted log line (see oxa_log.h).
using OxaLogCallback = void (*)(const std::string& strLine);

class OxaConfig {
 public:
  // Sets every field to its default and loads the file at strPath. Never
  // throws; a missing or malformed file leaves IsParsed() false and writes
  // its reason to standard error.
  explicit OxaConfig(const std::string& strPath);
  OxaConfig();
  OxaConfig(const OxaConfig& other);
  OxaConfig& operator=(const OxaConfig& other);

  uint64_t GetAppId() const { return m_nAppId; }
  std::string GetRegion() const { return m_strRegion; }
  // Copies taken under the configuration's lock.
  std::string GetSecretId() const;
  std::string GetSecretKey() const;
  std::string GetTmpToken() const;
  bool IsParsed() const { return m_bParsed; }

  void SetAppId(uint64_t nAppId) { m_nAppId = nAppId; }
  void SetSecretId(const std::string& strSecretId);
  void SetSecretKey(const std::string& strSecretKey);
  void SetRegion(const std::string& strRegion) { m_strRegion = strRegion; }
  void SetTmpToken(const std::string& strToken);

  // Loads strPath into this configuration and the process-wide settings.
  // Returns false (and reports on standard error) when the file cannot be
  // opened, is not JSON, or is not a JSON object.
  bool InitConf(const std::string& strPath);
  // The same from an open stream; strPath only names it in messages.
  bool InitConfFromStream(std::istream& is, const std::string& strPath);

 private:
  mutable std::mutex m_lock;
  uint64_t m_nAppId = 0;
  std::string m_strSecretId;
  std::string m_strSecretKey;
  std::string m_strRegion;
  std::string m_strTmpToken;
  bool m_bParsed = false;
};

class OxaSysConfig {
 public:
  static uint64_t GetUploadPartSize();
  static uint64_t GetUploadCopyPartSize();
  static uint64_t GetAuthExpiredTime();
  static uint64_t GetConnTimeoutInms();
  static uint64_t GetRecvTimeoutInms();
  static unsigned GetUploadThreadPoolSize();
  static unsigned GetAsynThreadPoolSize();
  static int GetLogOutType();
  static int GetLogLevel();
  static unsigned GetDownThreadPoolSize();
  static unsigned GetDownSliceSize();
  static bool IsCheckMd5();
  static bool IsDomainSameToHost();
  static std::string GetDestDomain();
  static bool IsUseIntranet();
  static std::string GetIntranetAddr();
  static bool GetKeepAlive();
  static int64_t GetKeepIdle();
  static int64_t GetKeepIntvl();
  static OxaLogCallback GetLogCallback();
  static int64_t GetTimestampDelta();

  static void SetUploadPartSize(uint64_t nSize);
  static void SetAuthExpiredTime(uint64_t nSeconds);
  static void SetConnTimeoutInms(uint64_t nMs);
  static void SetRecvTimeoutInms(uint64_t nMs);
  static void SetUploadThreadPoolSize(unsigned nSize);  // 0 -> 1, above 100 -> 100
  static void SetAsynThreadPoolSize(unsigned nSize);    // 0 -> 1
  static void SetLogOutType(int nType);
  static void SetLogLevel(int nLevel);
  static void SetDownThreadPoolSize(unsigned nSize);  // 0 -> 1, above 10 -> 10
  static void SetDownSliceSize(unsigned nSize);       // clamped to [4096, 20971520]
  static void SetCheckMd5(bool bCheck);
  static void SetDomainSameToHost(bool bSame);
  static void SetDestDomain(const std::string& strDomain);
  static void SetIsUseIntranet(bool bUse);
  static void SetIntranetAddr(const std::string& strAddr);
  static void SetLogCallback(OxaLogCallback pCallback);
  static void SetTimestampDelta(int64_t nSeconds);

  // Writes the settings dump, one "label:value" line per setting, to stdout.
  static void PrintValue();

  // Puts every setting back to its built-in default.
  static void ResetForTesting();
};

// The object-storage service's domain suffix of this build (begins with ".").
const char* GetOxaDomainSuffix();

// Host name of a bucket: bucket[-appid].<effective region><domain suffix>.
std::string GetHost(uint64_t nAppId, const std::string& strRegion, const std::string& strBucket);

// URL a request is sent to: the intranet address, else the destination
// domain, else the host, followed by the encoded path.
std::string GetRealUrl(const std::string& strHost, const std::string& strPath, bool bHttps);

}  // namespace vapora_oxa
