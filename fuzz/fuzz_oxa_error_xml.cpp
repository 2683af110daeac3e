// The storage client's parser of service error bodies on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "oxa/oxa_config.h"
#include "oxa/oxa_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  vapora_oxa::OxaSysConfig::SetLogLevel(0);
  const std::string strBody(reinterpret_cast<const char*>(pData), nSize);
  vapora_oxa::OxaResult result;
  const bool bOk = result.ParseFromHttpResponse({{"x-oxa-request-id", "r"}}, strBody);
  if (!bOk && result.GetErrorMsg() != strBody) {
    __builtin_trap();
  }
  return 0;
}
