// Upload response records; they add nothing to BaseResp.
#pragma once

#include "oxa/base_resp.h"

namespace vapora_oxa {

class PutObjectResp : public virtual BaseResp {
 public:
  ~PutObjectResp() override = default;
};

class PutObjectByFileResp : public PutObjectResp {
 public:
  ~PutObjectByFileResp() override = default;
};

}  // namespace vapora_oxa
