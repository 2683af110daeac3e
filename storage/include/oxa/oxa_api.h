// The storage client's facade: everything a caller needs to upload a file.
//
// OxaAPI keeps its own shared copy of the configuration it was built from.
// The first construction in the process initialises the networking library's
// HTTP/HTTPS factories and TLS layer under a process-wide mutex; nothing
// undoes it. Calls block the calling thread; the facade holds no lock.
#pragma once

#include <string>

#include "oxa/bucket_op.h"
#include "oxa/object_op.h"
#include "oxa/object_req.h"
#include "oxa/object_resp.h"
#include "oxa/oxa_config.h"
#include "oxa/oxa_result.h"
#include "oxa/service_op.h"

namespace vapora_oxa {

class OxaAPI {
 public:
  explicit OxaAPI(const OxaConfig& config);
  ~OxaAPI();
  OxaAPI(const OxaAPI&) = delete;
  OxaAPI& operator=(const OxaAPI&) = delete;

  OxaResult PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* pResp);

  // Public URL of an object: scheme, the destination domain or
  // bucket.oxa.<region><suffix>, "/", the object name unencoded. An empty
  // region means the configuration's.
  std::string GetObjectUrl(const std::string& strBucket, const std::string& strObject, bool bHttps = true,
                           const std::string& strRegion = "") const;

  // Number of facades built so far in this process.
  static int GetInstanceCountForTesting();

 private:
  SharedConfig m_pConfig;
  ObjectOp m_objectOp;
  BucketOp m_bucketOp;
  ServiceOp m_serviceOp;
};

}  // namespace vapora_oxa
