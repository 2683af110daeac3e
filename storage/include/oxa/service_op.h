#pragma once

#include "oxa/base_op.h"

namespace vapora_oxa {

// Service-level operations; the program needs none yet.
class ServiceOp : public BaseOp {
 public:
  explicit ServiceOp(SharedConfig pConfig) : BaseOp(std::move(pConfig)) {}
  ~ServiceOp() override = default;
};

}  // namespace vapora_oxa
