#pragma once

#include "oxa/base_op.h"
#include "oxa/object_req.h"
#include "oxa/object_resp.h"

namespace vapora_oxa {

class ObjectOp : public BaseOp {
 public:
  explicit ObjectOp(SharedConfig pConfig) : BaseOp(std::move(pConfig)) {}
  ~ObjectOp() override = default;

  // Uploads the request's local file with one PUT, with a computed
  // Content-MD5 unless the caller supplied one, and checks the answer's
  // ETag against it. Never throws; every failure is in the result.
  OxaResult PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* pResp);

  // The digest pass of an upload: reads is from its position to its end in
  // 8192-byte chunks and seeks it back. Gives the 16 digest bytes and 32
  // lowercase hex digits; false on a read error.
  static bool ComputeStreamMd5(std::istream& is, std::string* pDigest, std::string* pHex);
};

}  // namespace vapora_oxa
