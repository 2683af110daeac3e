// reportdump SPOOLFILE: prints the statistics packets spooled by dr.so.
#include <cstdio>

#include "ReportDecoder.h"

// Prints every packet DecodeSpoolFile returned, even when decoding failed, then exits 1 with its
// error or 0 after the packet count; wrong usage exits 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: reportdump SPOOLFILE\n");
    return 2;
  }
  std::vector<reportdump::Packet> packets;
  std::string error;
  bool ok = reportdump::DecodeSpoolFile(argv[1], packets, error);
  for (const reportdump::Packet& p : packets) fputs(reportdump::FormatPacket(p).c_str(), stdout);
  if (!ok) {
    fprintf(stderr, "reportdump: %s\n", error.c_str());
    return 1;
  }
  printf("%zu packet(s)\n", packets.size());
  return 0;
}
