/*
 * Decodes the report client's spool bytes into Packet structs and prints them as text. CReader is
 * a forward-only cursor over one buffer. Each read checks the bytes left before it moves, so a
 * short buffer fails instead of reading past the end. DecodeSpool walks packets one after another
 * and cuts out the common and event slices. DecodeCommonData and DecodeEventData then read those
 * slices with their own cursors, and each must use up its slice exactly. FormatPacket only reads
 * already decoded packets.
 */
#include "ReportDecoder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace reportdump {

namespace {

class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : m_p(data), m_size(size) {}
  bool U16(uint16_t& v) { return Uint(2, v); }
  bool U32(uint32_t& v) { return Uint(4, v); }
  bool U64(uint64_t& v) { return Uint(8, v); }
  bool String(std::string& s) {
    uint16_t n = 0;
    // n counts the text plus its closing zero byte, so n == 0 is rejected and the stored text
    // leaves that byte out; for example n = 4 over "abc\0" yields "abc" and moves the cursor 6
    // bytes.
    if (!U16(n) || n == 0 || m_size - m_pos < n || m_p[m_pos + n - 1] != 0) return false;
    s.assign(reinterpret_cast<const char*>(m_p + m_pos), n - 1);
    m_pos += n;
    return true;
  }
  bool Bytes(size_t n, const uint8_t*& p) {
    if (m_size - m_pos < n) return false;
    p = m_p + m_pos;
    m_pos += n;
    return true;
  }
  bool AtEnd() const { return m_pos == m_size; }
  size_t Pos() const { return m_pos; }

 private:
  template <class T>
  bool Uint(size_t n, T& v) {
    // Writing the test as m_size - m_pos keeps a huge n from overflowing m_pos + n; it cannot
    // underflow, because m_pos only moves after a check and so never passes m_size.
    if (m_size - m_pos < n) return false;
    uint64_t x = 0;
    // Big-endian: the bytes 01 02 read as U16 give 0x0102.
    for (size_t i = 0; i < n; ++i) x = x << 8 | m_p[m_pos + i];
    v = static_cast<T>(x);
    m_pos += n;
    return true;
  }
  const uint8_t* m_p;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace

bool DecodeCommonData(const uint8_t* data, size_t size, CommonData& c, std::string& error) {
  CReader r(data, size);
  bool ok = r.String(c.machineId) && r.U64(c.clientVersion) && r.U32(c.supplyId) && r.U64(c.account) &&
            r.U16(c.osMajor) && r.U16(c.osMinor) && r.U16(c.osBuild) && r.U16(c.servicePackMajor) &&
            r.U16(c.processorArch) && r.U16(c.systemLanguage) && r.U64(c.browserVersion) && r.U64(c.processMemory) &&
            r.U64(c.productNumber) && r.String(c.networkId);
  if (!ok) {
    // Pos() points at the start of the field that failed, because a failed read leaves the cursor
    // unmoved.
    error = "common data: truncated or malformed at byte " + std::to_string(r.Pos());
    return false;
  }
  if (!r.AtEnd()) {
    error = "common data: trailing bytes";
    return false;
  }
  return true;
}

bool DecodeEventData(const uint8_t* data, size_t size, EventData& e, std::string& error) {
  CReader r(data, size);
  if (!(r.String(e.text) && r.U16(e.event) && r.U16(e.result) && r.U32(e.trailer))) {
    error = "event data: truncated or malformed at byte " + std::to_string(r.Pos());
    return false;
  }
  if (!r.AtEnd()) {
    error = "event data: trailing bytes";
    return false;
  }
  return true;
}

bool DecodeSpool(const uint8_t* data, size_t size, std::vector<Packet>& out, std::string& error) {
  CReader r(data, size);
  // An empty buffer decodes to zero packets and returns true.
  while (!r.AtEnd()) {
    size_t start = r.Pos();
    const uint8_t* magic = nullptr;
    uint32_t headerLen = 0, commonLen = 0, eventLen = 0;
    Packet p;
    const uint8_t* common = nullptr;
    const uint8_t* event = nullptr;
    if (!r.Bytes(4, magic) || memcmp(magic, "ZVRP", 4) != 0) {
      error = "packet at byte " + std::to_string(start) + ": bad marker";
      return false;
    }
    // 18 is the byte sum of the header fields: 4 + 2 + 2 + 4 + 4 + 2.
    if (!r.U32(headerLen) || headerLen != 18 || !r.U32(p.header.magic) || !r.U16(p.header.version) ||
        !r.U16(p.header.reportNumber) || !r.U32(p.header.reserved1) || !r.U32(p.header.reserved2) ||
        !r.U16(p.header.reserved3) || !r.U32(commonLen) || !r.Bytes(commonLen, common) || !r.U32(eventLen) ||
        !r.Bytes(eventLen, event)) {
      error = "packet at byte " + std::to_string(start) + ": truncated";
      return false;
    }
    std::string why;
    // The offset inside why is relative to the common or event slice, not to the spool.
    if (!DecodeCommonData(common, commonLen, p.common, why) || !DecodeEventData(event, eventLen, p.event, why)) {
      error = "packet at byte " + std::to_string(start) + ": " + why;
      return false;
    }
    // out is never cleared, so packets decoded before a failing packet stay appended when false is
    // returned.
    out.push_back(std::move(p));
  }
  return true;
}

bool DecodeSpoolFile(const std::string& path, std::vector<Packet>& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  // The whole file is read into memory before decoding starts.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return DecodeSpool(bytes.data(), bytes.size(), out, error);
}

std::string VersionText(uint64_t v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(v >> 48 & 0xFFFF),
           static_cast<unsigned>(v >> 32 & 0xFFFF), static_cast<unsigned>(v >> 16 & 0xFFFF),
           static_cast<unsigned>(v & 0xFFFF));
  return buf;
}

std::string FormatPacket(const Packet& p) {
  std::ostringstream s;
  const CommonData& c = p.common;
  // Only systemLanguage is printed in hex; std::dec switches the stream back for the later fields.
  s << "report " << p.header.reportNumber << " (header " << p.header.magic << " v" << p.header.version << ")\n"
    << "  event " << p.event.event << " result " << p.event.result << " text \"" << p.event.text << "\"\n"
    << "  machine " << c.machineId << " client " << VersionText(c.clientVersion) << " supply " << c.supplyId
    << " account " << c.account << " product " << c.productNumber << "\n"
    << "  os " << c.osMajor << "." << c.osMinor << "." << c.osBuild << " sp " << c.servicePackMajor << " arch "
    << c.processorArch << " language 0x" << std::hex << c.systemLanguage << std::dec << " browser "
    << VersionText(c.browserVersion) << " memory " << c.processMemory << " network \"" << c.networkId << "\"\n";
  return s.str();
}

}  // namespace reportdump
