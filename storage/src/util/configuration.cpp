// OxaConfig loading, the process-wide settings and the URL rules.
#include <cstdio>
#include <fstream>
#include <iostream>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "oxa/codec_util.h"
#include "oxa/oxa_config.h"

namespace vapora_oxa {

namespace {

// Process-wide settings shared by every OxaConfig and client; these defaults are what
// ResetForTesting restores. The OxaSysConfig getters and setters take no lock.
struct SysSettings {
  uint64_t nUploadPartSize = 10485760;
  uint64_t nUploadCopyPartSize = 20971520;
  // Seconds a signature stays valid, added to its start time in Auth::Sign.
  uint64_t nAuthExpiredTime = 3600;
  uint64_t nConnTimeoutInms = 5000;
  uint64_t nRecvTimeoutInms = 5000;
  unsigned nUploadThreadPoolSize = 5;
  unsigned nAsynThreadPoolSize = 2;
  int nLogOutType = 1;
  int nLogLevel = 4;
  unsigned nDownThreadPoolSize = 10;
  unsigned nDownSliceSize = 4194304;
  bool bCheckMd5 = false;
  bool bDomainSameToHost = false;
  std::string strDestDomain;
  bool bUseIntranet = false;
  std::string strIntranetAddr;
  bool bKeepAlive = false;
  int64_t nKeepIdle = 20;
  int64_t nKeepIntvl = 5;
  OxaLogCallback pLogCallback = nullptr;
  // Seconds added to the wall clock when a signature's start time is chosen; may be negative.
  int64_t nTimestampDelta = 0;
};

// A function-local static is initialised once on first use, even from several threads, and is
// already there for callers running during static initialisation in other files.
SysSettings& Settings() {
  static SysSettings s_settings;
  return s_settings;
}

// Reads an integer key as a 64-bit value (negative values keep their two's
// complement bits). Returns false for an absent key; a wrong type reports.
bool ReadInteger(const Poco::JSON::Object& obj, const char* pszKey, uint64_t* pValue) {
  // *pValue is written only on success, so on false the caller's variable keeps its previous
  // value.
  if (!obj.has(pszKey)) {
    return false;
  }
  const Poco::Dynamic::Var& var = obj.get(pszKey);
  // Booleans are excluded, so true or false in the file is reported as a wrong type rather than
  // read as a number.
  if (var.isInteger() && !var.isBoolean()) {
    try {
      if (var.isSigned()) {
        *pValue = static_cast<uint64_t>(var.convert<Poco::Int64>());
      } else {
        *pValue = var.convert<Poco::UInt64>();
      }
      return true;
    } catch (const Poco::Exception&) {
      // Falls through to the wrong-type report.
    }
  }
  std::cerr << "failed to parse config file, " << pszKey << " should be unsigned interger" << std::endl;
  return false;
}

// Only a JSON true or false is accepted; 0, 1 or "true" are reported and ignored.
bool ReadBool(const Poco::JSON::Object& obj, const char* pszKey, bool* pValue) {
  if (!obj.has(pszKey)) {
    return false;
  }
  const Poco::Dynamic::Var& var = obj.get(pszKey);
  if (var.isBoolean()) {
    *pValue = var.extract<bool>();
    return true;
  }
  std::cerr << "failed to parse config file, " << pszKey << " should be boolean" << std::endl;
  return false;
}

// Only a JSON string is accepted; a number is reported and leaves *pValue unchanged.
bool ReadString(const Poco::JSON::Object& obj, const char* pszKey, std::string* pValue) {
  if (!obj.has(pszKey)) {
    return false;
  }
  const Poco::Dynamic::Var& var = obj.get(pszKey);
  if (var.isString()) {
    *pValue = var.extract<std::string>();
    return true;
  }
  std::cerr << "failed to parse config file, " << pszKey << std::endl;
  return false;
}

// GetHost uses a region in this list, or one already starting with "oxa.", as is; any other gets
// "oxa." put in front, so "cn-east" stays and "ap-x" becomes "oxa.ap-x".
bool IsPlainRegion(const std::string& strRegion) {
  static const char* const kPlain[] = {"cn-east", "cn-north", "cn-south", "cn-southwest", "cn-south-2", "sg"};
  for (const char* psz : kPlain) {
    if (strRegion == psz) {
      return true;
    }
  }
  return strRegion.rfind("oxa.", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- OxaConfig

OxaConfig::OxaConfig() = default;

// Every failing path in InitConf returns before any field is set, so a failed load leaves a
// default config with m_bParsed false instead of throwing.
OxaConfig::OxaConfig(const std::string& strPath) { m_bParsed = InitConf(strPath); }

// Copying goes through operator=, so both objects' locks are held while fields move; the new
// object's own mutex is default-constructed, not copied.
OxaConfig::OxaConfig(const OxaConfig& other) { *this = other; }

OxaConfig& OxaConfig::operator=(const OxaConfig& other) {
  if (this == &other) {
    return *this;
  }
  // scoped_lock takes both mutexes with deadlock avoidance, so a = b and b = a on two threads
  // cannot block each other.
  std::scoped_lock lock(m_lock, other.m_lock);
  m_nAppId = other.m_nAppId;
  m_strSecretId = other.m_strSecretId;
  m_strSecretKey = other.m_strSecretKey;
  m_strRegion = other.m_strRegion;
  m_strTmpToken = other.m_strTmpToken;
  m_bParsed = other.m_bParsed;
  return *this;
}

// Getters return copies under the lock, so a concurrent setter cannot change a string while it is
// read.
std::string OxaConfig::GetSecretId() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strSecretId;
}

std::string OxaConfig::GetSecretKey() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strSecretKey;
}

std::string OxaConfig::GetTmpToken() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strTmpToken;
}

void OxaConfig::SetSecretId(const std::string& strSecretId) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strSecretId = strSecretId;
}

void OxaConfig::SetSecretKey(const std::string& strSecretKey) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strSecretKey = strSecretKey;
}

void OxaConfig::SetTmpToken(const std::string& strToken) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_strTmpToken = strToken;
}

bool OxaConfig::InitConf(const std::string& strPath) {
  std::ifstream is(strPath, std::ios::in | std::ios::binary);
  if (!is.is_open()) {
    std::cerr << "failed to open config file " << strPath << std::endl;
    return false;
  }
  return InitConfFromStream(is, strPath);
}

// Failures before the root is known to be an object return false with nothing changed; after that,
// missing or mistyped keys are skipped and the load still succeeds.
bool OxaConfig::InitConfFromStream(std::istream& is, const std::string& strPath) {
  Poco::Dynamic::Var root;
  try {
    Poco::JSON::Parser parser;
    root = parser.parse(is);
  } catch (const Poco::JSON::JSONException& e) {
    std::cerr << "failed to parse config file, " << e.message() << std::endl;
    return false;
  } catch (const Poco::Exception& e) {
    // Not only the JSON exception: anything the parser throws is a
    // malformed file, never an exception out of the client.
    std::cerr << "failed to parse config file, " << e.message() << std::endl;
    return false;
  } catch (const std::exception& e) {
    std::cerr << "failed to parse config file, " << e.what() << std::endl;
    return false;
  }

  Poco::JSON::Object::Ptr pObj;
  try {
    // A root that is an array or a scalar leaves pObj null and fails the load.
    if (root.type() == typeid(Poco::JSON::Object::Ptr)) {
      pObj = root.extract<Poco::JSON::Object::Ptr>();
    }
  } catch (const Poco::Exception&) {
    pObj = nullptr;
  }
  if (pObj.isNull()) {
    std::cerr << "failed to parse config file " << strPath << std::endl;
    return false;
  }
  const Poco::JSON::Object& obj = *pObj;

  uint64_t nValue = 0;
  bool bValue = false;
  std::string strValue;

  // Keys are case-sensitive, and an absent key keeps the current value, which for process-wide
  // settings may come from an earlier load.
  if (ReadInteger(obj, "AppID", &nValue)) {
    m_nAppId = nValue;
  }
  // AccessKey is read first and SecretId second, so a file with both uses SecretId.
  if (ReadString(obj, "AccessKey", &strValue)) {
    SetSecretId(strValue);
  }
  if (ReadString(obj, "SecretId", &strValue)) {
    SetSecretId(strValue);
  }
  if (ReadString(obj, "SecretKey", &strValue)) {
    SetSecretKey(strValue);
  }
  // This is only a warning: a config without credentials still loads, and Auth::Sign then returns
  // an empty signature.
  if (GetSecretId().empty() || GetSecretKey().empty()) {
    std::cerr << "warnning, access_key or serete_key not exists" << std::endl;
  }
  if (ReadString(obj, "Region", &strValue)) {
    m_strRegion = strValue;
  }
  // From here on, values go to the process-wide settings, so loading a second config changes them
  // for every later reader in the process.
  if (ReadInteger(obj, "SignExpiredTime", &nValue)) {
    OxaSysConfig::SetAuthExpiredTime(nValue);
  }
  if (ReadInteger(obj, "ConnectTimeoutInms", &nValue)) {
    OxaSysConfig::SetConnTimeoutInms(nValue);
  }
  if (ReadInteger(obj, "ReceiveTimeoutInms", &nValue)) {
    OxaSysConfig::SetRecvTimeoutInms(nValue);
  }
  if (ReadInteger(obj, "UploadPartSize", &nValue)) {
    OxaSysConfig::SetUploadPartSize(nValue);
  }
  if (ReadInteger(obj, "UploadThreadPoolSize", &nValue)) {
    // The setter clamps to 1..100, so 0 becomes 1 and 500 becomes 100; the cast first keeps only
    // the low 32 bits.
    OxaSysConfig::SetUploadThreadPoolSize(static_cast<unsigned>(nValue));
  }
  if (ReadInteger(obj, "AsynThreadPoolSize", &nValue)) {
    OxaSysConfig::SetAsynThreadPoolSize(static_cast<unsigned>(nValue));
  }
  if (ReadInteger(obj, "LogoutType", &nValue)) {
    // Negative values survive the two casts: -1, read as 18446744073709551615, narrows to uint32
    // 4294967295 and then to int -1.
    OxaSysConfig::SetLogOutType(static_cast<int>(static_cast<uint32_t>(nValue)));
  }
  if (ReadInteger(obj, "LogLevel", &nValue)) {
    OxaSysConfig::SetLogLevel(static_cast<int>(static_cast<uint32_t>(nValue)));
  }
  if (ReadInteger(obj, "DownloadThreadPoolSize", &nValue)) {
    OxaSysConfig::SetDownThreadPoolSize(static_cast<unsigned>(nValue));
  }
  if (ReadInteger(obj, "DownloadSliceSize", &nValue)) {
    OxaSysConfig::SetDownSliceSize(static_cast<unsigned>(nValue));
  }
  if (ReadBool(obj, "IsCheckMd5", &bValue)) {
    OxaSysConfig::SetCheckMd5(bValue);
  }
  if (ReadString(obj, "DestDomain", &strValue)) {
    OxaSysConfig::SetDestDomain(strValue);
  }
  if (ReadBool(obj, "IsDomainSameToHost", &bValue)) {
    OxaSysConfig::SetDomainSameToHost(bValue);
  }
  if (ReadBool(obj, "IsUseIntranet", &bValue)) {
    OxaSysConfig::SetIsUseIntranet(bValue);
  }
  if (ReadString(obj, "IntranetAddr", &strValue)) {
    OxaSysConfig::SetIntranetAddr(strValue);
  }

  // Prints the resulting process-wide settings to stdout after each successful load.
  OxaSysConfig::PrintValue();
  return true;
}

// ------------------------------------------------------------- OxaSysConfig

uint64_t OxaSysConfig::GetUploadPartSize() { return Settings().nUploadPartSize; }
uint64_t OxaSysConfig::GetUploadCopyPartSize() { return Settings().nUploadCopyPartSize; }
uint64_t OxaSysConfig::GetAuthExpiredTime() { return Settings().nAuthExpiredTime; }
uint64_t OxaSysConfig::GetConnTimeoutInms() { return Settings().nConnTimeoutInms; }
uint64_t OxaSysConfig::GetRecvTimeoutInms() { return Settings().nRecvTimeoutInms; }
unsigned OxaSysConfig::GetUploadThreadPoolSize() { return Settings().nUploadThreadPoolSize; }
unsigned OxaSysConfig::GetAsynThreadPoolSize() { return Settings().nAsynThreadPoolSize; }
int OxaSysConfig::GetLogOutType() { return Settings().nLogOutType; }
int OxaSysConfig::GetLogLevel() { return Settings().nLogLevel; }
unsigned OxaSysConfig::GetDownThreadPoolSize() { return Settings().nDownThreadPoolSize; }
unsigned OxaSysConfig::GetDownSliceSize() { return Settings().nDownSliceSize; }
bool OxaSysConfig::IsCheckMd5() { return Settings().bCheckMd5; }
bool OxaSysConfig::IsDomainSameToHost() { return Settings().bDomainSameToHost; }
std::string OxaSysConfig::GetDestDomain() { return Settings().strDestDomain; }
bool OxaSysConfig::IsUseIntranet() { return Settings().bUseIntranet; }
std::string OxaSysConfig::GetIntranetAddr() { return Settings().strIntranetAddr; }
bool OxaSysConfig::GetKeepAlive() { return Settings().bKeepAlive; }
int64_t OxaSysConfig::GetKeepIdle() { return Settings().nKeepIdle; }
int64_t OxaSysConfig::GetKeepIntvl() { return Settings().nKeepIntvl; }
OxaLogCallback OxaSysConfig::GetLogCallback() { return Settings().pLogCallback; }
int64_t OxaSysConfig::GetTimestampDelta() { return Settings().nTimestampDelta; }

// These setters store any value as given, including zero timeouts or expiry; only the pool and
// slice setters below clamp.
void OxaSysConfig::SetUploadPartSize(uint64_t nSize) { Settings().nUploadPartSize = nSize; }
void OxaSysConfig::SetAuthExpiredTime(uint64_t nSeconds) { Settings().nAuthExpiredTime = nSeconds; }
void OxaSysConfig::SetConnTimeoutInms(uint64_t nMs) { Settings().nConnTimeoutInms = nMs; }
void OxaSysConfig::SetRecvTimeoutInms(uint64_t nMs) { Settings().nRecvTimeoutInms = nMs; }

void OxaSysConfig::SetUploadThreadPoolSize(unsigned nSize) {
  if (nSize == 0) {
    nSize = 1;
  } else if (nSize > 100) {
    nSize = 100;
  }
  Settings().nUploadThreadPoolSize = nSize;
}

// Only zero is corrected, to 1; unlike the upload and download pools there is no upper bound.
void OxaSysConfig::SetAsynThreadPoolSize(unsigned nSize) { Settings().nAsynThreadPoolSize = nSize == 0 ? 1 : nSize; }

void OxaSysConfig::SetLogOutType(int nType) { Settings().nLogOutType = nType; }
void OxaSysConfig::SetLogLevel(int nLevel) { Settings().nLogLevel = nLevel; }

// Clamped to 1..10: 0 gives 1 and 32 gives 10.
void OxaSysConfig::SetDownThreadPoolSize(unsigned nSize) {
  if (nSize == 0) {
    nSize = 1;
  } else if (nSize > 10) {
    nSize = 10;
  }
  Settings().nDownThreadPoolSize = nSize;
}

// Clamped to 4096..20971520 bytes: 100 gives 4096 and 50000000 gives 20971520.
void OxaSysConfig::SetDownSliceSize(unsigned nSize) {
  if (nSize < 4096) {
    nSize = 4096;
  } else if (nSize > 20971520) {
    nSize = 20971520;
  }
  Settings().nDownSliceSize = nSize;
}

void OxaSysConfig::SetCheckMd5(bool bCheck) { Settings().bCheckMd5 = bCheck; }
void OxaSysConfig::SetDomainSameToHost(bool bSame) { Settings().bDomainSameToHost = bSame; }
void OxaSysConfig::SetDestDomain(const std::string& strDomain) { Settings().strDestDomain = strDomain; }
void OxaSysConfig::SetIsUseIntranet(bool bUse) { Settings().bUseIntranet = bUse; }
void OxaSysConfig::SetIntranetAddr(const std::string& strAddr) { Settings().strIntranetAddr = strAddr; }
void OxaSysConfig::SetLogCallback(OxaLogCallback pCallback) { Settings().pLogCallback = pCallback; }
void OxaSysConfig::SetTimestampDelta(int64_t nSeconds) { Settings().nTimestampDelta = nSeconds; }

// The MD5 flag, log callback and timestamp delta are left out of the dump.
void OxaSysConfig::PrintValue() {
  const SysSettings& s = Settings();
  std::cout << "upload_part_size:" << s.nUploadPartSize << "\n"
            << "upload_copy_part_size:" << s.nUploadCopyPartSize << "\n"
            << "sign_expire_in_s:" << s.nAuthExpiredTime << "\n"
            << "conn_timeout_in_ms:" << s.nConnTimeoutInms << "\n"
            << "recv_timeout_in_ms:" << s.nRecvTimeoutInms << "\n"
            << "threadpool_size:" << s.nUploadThreadPoolSize << "\n"
            << "asyn_threadpool_size:" << s.nAsynThreadPoolSize << "\n"
            << "log_outtype:" << s.nLogOutType << "\n"
            << "log_level:" << s.nLogLevel << "\n"
            << "down_thread_pool_size:" << s.nDownThreadPoolSize << "\n"
            << "down_slice_size:" << s.nDownSliceSize << "\n"
            << "is_domain_same_to_host:" << (s.bDomainSameToHost ? 1 : 0) << "\n"
            << "dest_domain:" << s.strDestDomain << "\n"
            << "is_use_intranet:" << (s.bUseIntranet ? 1 : 0) << "\n"
            << "intranet_addr:" << s.strIntranetAddr << "\n"
            << "keepalive:" << (s.bKeepAlive ? 1 : 0) << "\n"
            << "keepidle:" << s.nKeepIdle << "\n"
            << "keepintvl:" << s.nKeepIntvl << std::endl;
}

// Assigns a fresh default SysSettings, which also clears the log callback and the timestamp delta.
void OxaSysConfig::ResetForTesting() { Settings() = SysSettings(); }

// ---------------------------------------------------------------- URL rules

const char* GetOxaDomainSuffix() { return P2W_OXA_DOMAIN_SUFFIX; }

// Appends "-appid" to the bucket unless the app id is zero or the bucket already ends with it: app
// 125, bucket "b" and region "ap-x" give "b-125.oxa.ap-x" plus the suffix, while bucket "b-125" is
// left as is.
std::string GetHost(uint64_t nAppId, const std::string& strRegion, const std::string& strBucket) {
  std::string strEffRegion = IsPlainRegion(strRegion) ? std::string() : std::string("oxa.");
  strEffRegion += strRegion;
  std::string strAppSuffix = "-";
  strAppSuffix += std::to_string(nAppId);
  // The size check keeps compare's start position from underflowing for names shorter than the
  // suffix.
  const bool bHasSuffix =
      strBucket.size() >= strAppSuffix.size() &&
      strBucket.compare(strBucket.size() - strAppSuffix.size(), strAppSuffix.size(), strAppSuffix) == 0;
  if (nAppId != 0 && !bHasSuffix) {
    return strBucket + strAppSuffix + "." + strEffRegion + GetOxaDomainSuffix();
  }
  return strBucket + "." + strEffRegion + GetOxaDomainSuffix();
}

// The path gets a leading "/" if it lacks one and is encoded with slashes kept; the host is picked
// in order: the intranet address, then the destination domain, then strHost.
std::string GetRealUrl(const std::string& strHost, const std::string& strPath, bool bHttps) {
  const std::string strScheme = bHttps ? "https://" : "http://";
  std::string strFullPath = strPath;
  if (strFullPath.empty() || strFullPath[0] != '/') {
    strFullPath.insert(strFullPath.begin(), '/');
  }
  const std::string strIntranet = OxaSysConfig::GetIntranetAddr();
  // The intranet address counts only when IsUseIntranet is true; enabling it with an empty address
  // falls through to the later choices.
  if (OxaSysConfig::IsUseIntranet() && !strIntranet.empty()) {
    return strScheme + strIntranet + EncodeKey(strFullPath);
  }
  const std::string strDest = OxaSysConfig::GetDestDomain();
  if (!strDest.empty()) {
    return strScheme + strDest + EncodeKey(strFullPath);
  }
  return strScheme + strHost + EncodeKey(strFullPath);
}

}  // namespace vapora_oxa
