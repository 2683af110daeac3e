/*
 * Encodes report records as big-endian bytes. Integers are written most significant byte first,
 * and strings as a two-byte length, the bytes and a zero. Each write adds nothing when Fits
 * rejects its size. Version strings of four dotted decimal parts are packed into one 64-bit value,
 * and the common data and event records are written field by field in a fixed order that is their
 * byte layout.
 */
#include "report/ReportWire.h"

#include <cstdio>
#include <cwchar>

namespace ZVReportMgr {

bool CWireWriter::WriteU16(WORD v) {
  if (!Fits(2)) return false;
  m_buffer.push_back(static_cast<BYTE>(v >> 8));
  m_buffer.push_back(static_cast<BYTE>(v));
  return true;
}

bool CWireWriter::WriteU32(DWORD v) {
  if (!Fits(4)) return false;
  for (int shift = 24; shift >= 0; shift -= 8) m_buffer.push_back(static_cast<BYTE>(v >> shift));
  return true;
}

bool CWireWriter::WriteU64(UINT64 v) {
  if (!Fits(8)) return false;
  for (int shift = 56; shift >= 0; shift -= 8) m_buffer.push_back(static_cast<BYTE>(v >> shift));
  return true;
}

bool CWireWriter::WriteString(const std::string& str) {
  size_t n = str.size() + 1;  // with the terminating zero
  // The prefix counts the terminator, so the longest accepted string is 0xFFFE bytes; anything
  // longer, or a write that does not fit, adds nothing.
  if (n > 0xFFFF || !Fits(2 + n)) return false;
  m_buffer.push_back(static_cast<BYTE>(n >> 8));
  m_buffer.push_back(static_cast<BYTE>(n));
  m_buffer.insert(m_buffer.end(), str.begin(), str.end());
  m_buffer.push_back(0);
  return true;
}

namespace {

template <class C>
UINT64 ParseVersionImpl(const C* p) {
  if (!p) return 0;
  UINT64 parts[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != C('.')) return 0;
      ++p;
    }
    if (*p < C('0') || *p > C('9')) return 0;
    unsigned long long v = 0;
    while (*p >= C('0') && *p <= C('9')) {
      v = v * 10 + static_cast<unsigned>(*p - C('0'));
      if (v > 0xFFFFFFFFULL) v = 0xFFFFFFFFULL;  // as %u would hold it
      ++p;
    }
    parts[i] = v & 0xFFFF;
  }
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

}  // namespace

UINT64 ParseVersion64(const char* pszVersion) { return ParseVersionImpl(pszVersion); }
UINT64 ParseVersion64(const wchar_t* pszVersion) { return ParseVersionImpl(pszVersion); }

// The order of these writes is the record layout; reordering or inserting a write changes every
// later byte.
void CCommonData::Serialize(CWireWriter& w) const {
  w.WriteString(strMachineId);
  w.WriteU64(ullClientVersion);
  w.WriteU32(dwSupplyId);
  w.WriteU64(ullAccount);
  w.WriteU16(wOsMajor);
  w.WriteU16(wOsMinor);
  w.WriteU16(wOsBuild);
  w.WriteU16(wServicePackMajor);
  w.WriteU16(wProcessorArch);
  w.WriteU16(wSystemLanguage);
  w.WriteU64(ullBrowserVersion);
  w.WriteU64(ullProcessMemory);
  w.WriteU64(ullProductNumber);
  w.WriteString(strNetworkId);
}

void SerializeEvent(CWireWriter& w, const std::string& strText, WORD wEvent, WORD wResult) {
  w.WriteString(strText);
  w.WriteU16(wEvent);
  w.WriteU16(wResult);
  w.WriteU32(kEventRecordTrailer);
}

}  // namespace ZVReportMgr
