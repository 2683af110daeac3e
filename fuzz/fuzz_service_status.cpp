// The conversion service's status answer (CHttplibUtils::ParseJson): any
// bytes give one of the five result codes and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conversion/CHttplibUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string url;
  SERVICERESULT r = CHttplibUtils::ParseJson(body, url);
  if (r.code < 0 || r.code > 4 || r.message == nullptr) abort();
  if (r.code != 1 && !url.empty()) abort();
  return 0;
}
