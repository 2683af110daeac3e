// Binary interface between the report manager and the report client library
// "dr.dll" (dr.so): the packet header, the client object and the exports.
// Both sides compile this header; change it only together.
#pragma once

#include "win/wintypes.h"

namespace ZVReportMgr {

#pragma pack(push, 1)
// Handed to the client as a structure (18 bytes, host byte order).
struct ReportPacketHeader {
  DWORD dwMagic;       // 55388
  WORD wVersion;       // 1
  WORD wReportNumber;  // 6987
  DWORD dwReserved1;   // 0
  DWORD dwReserved2;   // 0
  WORD wReserved3;     // 0
};
#pragma pack(pop)
static_assert(sizeof(ReportPacketHeader) == 18, "the packet header is 18 bytes");

constexpr DWORD kReportHeaderMagic = 55388;
constexpr int kReportPort = 36688;

// One client per packet: created, given the header, the common data and the
// event data, sent, released. Slots in order. The client copies what it is
// given; pointers need to stay valid only during the call.
class IReportClient {
 public:
  virtual void SetHeader(const ReportPacketHeader* pHeader) = 0;    // 0
  virtual void SetCommonData(const BYTE* pData, DWORD cbData) = 0;  // 1
  virtual void SetEventData(const BYTE* pData, DWORD cbData) = 0;   // 2
  virtual int Send() = 0;                                           // 3: nonzero when sent

 protected:
  ~IReportClient() = default;
};

}  // namespace ZVReportMgr

// Exports of dr.so, looked up by these names; all five are required.
extern "C" {
typedef int (*PFN_DrInit)(int nFlag);  // "Init", called with 1
typedef ZVReportMgr::IReportClient* (*PFN_DrCreateIReportClient)(const char* pszHost, int nPort, int nFlag);
typedef void (*PFN_DrReleaseIReportClient)(ZVReportMgr::IReportClient* pClient);
typedef int (*PFN_DrGetGuid)(BYTE* pGuid16);  // nonzero on success
typedef int (*PFN_DrUnInit)(int nTimeoutMs);  // "UnInit", called with 10000
}

// Spool file written by dr.so: a sequence of packets, each
//   "ZVRP", then three length-prefixed parts (32-bit big-endian length):
//   the header (its six fields big-endian, 18 bytes), the common data, the
//   event data.
#define ZV_REPORT_SPOOL_MAGIC "ZVRP"
