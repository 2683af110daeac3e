// The storage client's configuration loader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "oxa/oxa_config.h"

namespace {

// Discards all output: overflow hands the character back instead of EOF, so every write through
// this buffer counts as successful while nothing reaches the terminal.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  static NullBuffer s_null;
  // The lambda runs once per process, on the first input, and points cout and cerr at the
  // discarding buffer for every later run as well.
  static bool s_bQuiet = [] {
    std::cout.rdbuf(&s_null);
    std::cerr.rdbuf(&s_null);
    return true;
  }();
  (void)s_bQuiet;
  std::istringstream is(std::string(reinterpret_cast<const char*>(pData), nSize));
  vapora_oxa::OxaConfig config;
  config.InitConfFromStream(is, "fuzz.json");
  (void)vapora_oxa::GetHost(config.GetAppId(), config.GetRegion(), "bucket-1250000000");
  (void)vapora_oxa::GetRealUrl("h", config.GetRegion(), false);
  vapora_oxa::OxaSysConfig::ResetForTesting();
  return 0;
}
