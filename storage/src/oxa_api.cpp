/*
 * The client front end copies the config into one shared instance that its object, bucket and
 * service operations all use. The first construction in the process registers the HTTP and HTTPS
 * stream factories and starts SSL, under a global lock.
 */
#include "oxa/oxa_api.h"

#include <mutex>

#include <Poco/Net/HTTPSStreamFactory.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/SSLManager.h>

namespace vapora_oxa {

namespace {

std::mutex g_initLock;
int g_nInstanceCount = 0;

}  // namespace

OxaAPI::OxaAPI(const OxaConfig& config)
    : m_pConfig(std::make_shared<OxaConfig>(config)),
      m_objectOp(m_pConfig),
      m_bucketOp(m_pConfig),
      m_serviceOp(m_pConfig) {
  std::lock_guard<std::mutex> lock(g_initLock);
  // The destructor leaves the counter alone, so registration runs only at the first construction;
  // GetInstanceCountForTesting reads the counter under the same lock.
  if (g_nInstanceCount++ == 0) {
    try {
      Poco::Net::HTTPStreamFactory::registerFactory();
      Poco::Net::HTTPSStreamFactory::registerFactory();
      Poco::Net::initializeSSL();
    } catch (...) {
      // A failed registration only disables the stream factories; each
      // request builds its own session and reports its own failure.
    }
  }
}

OxaAPI::~OxaAPI() = default;

OxaResult OxaAPI::PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* pResp) {
  return m_objectOp.PutObject(req, pResp);
}

std::string OxaAPI::GetObjectUrl(const std::string& strBucket, const std::string& strObject, bool bHttps,
                                 const std::string& strRegion) const {
  std::string strUrl = bHttps ? "https://" : "http://";
  // A configured destination domain replaces the whole host; otherwise the host is the bucket,
  // ".oxa.", the region (the config's when none is given) and the suffix.
  const std::string strDest = OxaSysConfig::GetDestDomain();
  if (!strDest.empty()) {
    strUrl += strDest;
  } else {
    strUrl += strBucket + ".oxa." + (strRegion.empty() ? m_pConfig->GetRegion() : strRegion) + GetOxaDomainSuffix();
  }
  return strUrl + "/" + strObject;
}

int OxaAPI::GetInstanceCountForTesting() {
  std::lock_guard<std::mutex> lock(g_initLock);
  return g_nInstanceCount;
}

}  // namespace vapora_oxa
