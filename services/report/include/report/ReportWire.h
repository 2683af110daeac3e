// Wire encoding of report records: big-endian integers; a string is a 16-bit
// length (text bytes + 1), the text and a terminating zero byte. Records are
// built in a 65,536-byte buffer; an item is written only when at least one
// byte of the buffer stays free after it, otherwise it is left out and the
// next item is tried.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win/wintypes.h"

namespace ZVReportMgr {

constexpr size_t kWireBufferSize = 65536;

class CWireWriter {
 public:
  // Each returns whether the item was written.
  bool WriteU16(WORD v);
  bool WriteU32(DWORD v);
  bool WriteU64(UINT64 v);
  bool WriteString(const std::string& str);

  const BYTE* Data() const { return m_buffer.data(); }
  size_t Size() const { return m_buffer.size(); }
  const std::vector<BYTE>& Bytes() const { return m_buffer; }

 private:
  bool Fits(size_t n) const { return m_buffer.size() + n < kWireBufferSize; }
  std::vector<BYTE> m_buffer;
};

// "a.b.c.d" (all four parts) -> a << 48 | b << 32 | c << 16 | d, each part
// cut to 16 bits; anything else gives 0.
UINT64 ParseVersion64(const char* pszVersion);
UINT64 ParseVersion64(const wchar_t* pszVersion);

// The common data block, fields 1 to 14 in wire order.
class CCommonData {
 public:
  std::string strMachineId;      // 1: 32 lowercase hex digits
  UINT64 ullClientVersion = 0;   // 2
  DWORD dwSupplyId = 0;          // 3
  UINT64 ullAccount = 0;         // 4
  WORD wOsMajor = 0;             // 5
  WORD wOsMinor = 0;             // 6
  WORD wOsBuild = 0;             // 7
  WORD wServicePackMajor = 0;    // 8
  WORD wProcessorArch = 0;       // 9
  WORD wSystemLanguage = 0;      // 10
  UINT64 ullBrowserVersion = 0;  // 11
  UINT64 ullProcessMemory = 0;   // 12
  UINT64 ullProductNumber = 0;   // 13
  std::string strNetworkId;      // 14

  void Serialize(CWireWriter& writer) const;
};

// Event record: text, event number, result, the constant 2001.
void SerializeEvent(CWireWriter& writer, const std::string& strText, WORD wEvent, WORD wResult);
constexpr DWORD kEventRecordTrailer = 2001;

}  // namespace ZVReportMgr
