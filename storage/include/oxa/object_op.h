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
};

}  // namespace vapora_oxa
