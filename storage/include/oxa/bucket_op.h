#pragma once

#include "oxa/base_op.h"

namespace vapora_oxa {

// Bucket operations; the program needs none yet.
class BucketOp : public BaseOp {
 public:
  explicit BucketOp(SharedConfig pConfig) : BaseOp(std::move(pConfig)) {}
  ~BucketOp() override = default;
};

}  // namespace vapora_oxa
