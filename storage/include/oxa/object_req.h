// Object requests: a bucket and an object name on top of BaseReq.
#pragma once

#include "oxa/base_req.h"

namespace vapora_oxa {

class ObjectReq : public BaseReq {
 public:
  // One leading "/" of strObject is dropped; the path is "/" + object name.
  ObjectReq(const std::string& strBucket, const std::string& strObject);
  ~ObjectReq() override = default;

  const std::string& GetBucketName() const { return m_strBucket; }
  const std::string& GetObjectName() const { return m_strObject; }

 private:
  std::string m_strBucket;
  std::string m_strObject;
};

class PutObjectReq : public ObjectReq {
 public:
  PutObjectReq(const std::string& strBucket, const std::string& strObject);
  ~PutObjectReq() override = default;
};

class PutObjectByFileReq : public PutObjectReq {
 public:
  // An empty local path becomes "./" + strObject.
  PutObjectByFileReq(const std::string& strBucket, const std::string& strObject, const std::string& strLocalPath);
  ~PutObjectByFileReq() override = default;

  const std::string& GetLocalFilePath() const { return m_strLocalPath; }
  bool ShouldComputeContentMd5() const { return m_bComputeContentMd5; }

 private:
  std::string m_strLocalPath;
  bool m_bComputeContentMd5 = true;
};

}  // namespace vapora_oxa
