// Operations share one configuration; BaseOp provides the signed upload action.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "oxa/base_req.h"
#include "oxa/base_resp.h"
#include "oxa/oxa_config.h"
#include "oxa/oxa_result.h"

namespace vapora_oxa {

using SharedConfig = std::shared_ptr<OxaConfig>;

class BaseOp {
 public:
  explicit BaseOp(SharedConfig pConfig) : m_pConfig(std::move(pConfig)) {}
  virtual ~BaseOp() = default;

  const SharedConfig& GetConfig() const { return m_pConfig; }

  // Signs and sends one request whose body is isBody; fills pResp on a
  // 2xx answer and the result's error fields otherwise. Never throws.
  OxaResult UploadAction(const std::string& strHost, const std::string& strPath, const BaseReq& req,
                         const std::map<std::string, std::string>& additionalHeaders,
                         const std::map<std::string, std::string>& additionalParams, std::istream& isBody,
                         BaseResp* pResp);

 protected:
  SharedConfig m_pConfig;
};

}  // namespace vapora_oxa
