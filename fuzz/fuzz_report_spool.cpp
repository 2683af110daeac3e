// The report spool decoder with arbitrary file contents: it must refuse or
// decode, never read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReportDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<reportdump::Packet> packets;
  std::string error;
  if (reportdump::DecodeSpool(data, size, packets, error))
    for (const reportdump::Packet& p : packets) (void)reportdump::FormatPacket(p);
  return 0;
}
