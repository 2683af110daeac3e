/*
 * Tests the wire-format pieces on their own: CWireWriter's big-endian items and length-prefixed
 * strings under its buffer limit, SerializeEvent, ParseVersion64 for narrow and wide text, the
 * sorted refused-number list, and the spool decoder's rejection of malformed input. The last test
 * checks the virtual-slot order of IReportClient that dr.so's client object is called through,
 * plus the 18-byte header size.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ReportDecoder.h"
#include "report/RefusedReports.h"
#include "report/ReportClient.h"
#include "report/ReportWire.h"

using namespace ZVReportMgr;

TEST(ReportWire, BigEndianItemsAndStrings) {
  CWireWriter w;
  ASSERT_TRUE(w.WriteU16(0x1234));
  ASSERT_TRUE(w.WriteU32(0x01020304));
  ASSERT_TRUE(w.WriteU64(0x0A0B0C0D0E0F1011ULL));
  ASSERT_TRUE(w.WriteString("abc"));
  // The string "abc" becomes 00 04 'a' 'b' 'c' 00: the length counts the terminating zero.
  std::vector<BYTE> expected = {0x12, 0x34, 1,    2,    3,    4,    0x0A, 0x0B, 0x0C, 0x0D,
                                0x0E, 0x0F, 0x10, 0x11, 0x00, 0x04, 'a',  'b',  'c',  0};
  EXPECT_EQ(w.Bytes(), expected);

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"empty", ""}, {"short", "success"}, {"chinese", "转换失败"}, {"long", std::string(1000, 'x')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWireWriter s;
    ASSERT_TRUE(s.WriteString(c.text));
    // Two length bytes, n text bytes and one zero byte.
    EXPECT_EQ(s.Size(), c.text.size() + 3) << "an n-byte string takes n + 3 bytes";
    EXPECT_EQ((s.Data()[0] << 8 | s.Data()[1]), static_cast<int>(c.text.size() + 1));
    EXPECT_EQ(s.Data()[s.Size() - 1], 0);
  }
}

TEST(ReportWire, BufferRuleLeavesOutWhatDoesNotFit) {
  CWireWriter w;
  // 65,530 bytes written: a 6-byte item would leave no byte free.
  ASSERT_TRUE(w.WriteString(std::string(65527, 'x')));
  ASSERT_EQ(w.Size(), 65530u);
  // 65530 + 4 = 65534, leaving 2 bytes of the 65536-byte buffer free.
  EXPECT_TRUE(w.WriteU32(1)) << "two bytes stay free after it";
  // Two more bytes would reach 65536 exactly, and a write must leave at least one byte free, so it
  // is refused and the size stays 65534.
  EXPECT_FALSE(w.WriteU16(2)) << "would fill the buffer to the last byte";
  EXPECT_FALSE(w.WriteString("")) << "3 bytes";
  EXPECT_EQ(w.Size(), 65534u);

  // A too long event text is left out; the rest of the record still goes.
  CWireWriter e;
  // The text cannot fit, so only the 8 bytes of the remaining fields are written.
  SerializeEvent(e, std::string(70000, 'y'), 2002, 0);
  EXPECT_EQ(e.Size(), 8u);
  CWireWriter ok;
  SerializeEvent(ok, "verify md5 fail", 2002, 0);
  reportdump::EventData ev;
  std::string error;
  ASSERT_TRUE(reportdump::DecodeEventData(ok.Data(), ok.Size(), ev, error)) << error;
  EXPECT_EQ(ev.text, "verify md5 fail");
  EXPECT_EQ(ev.event, 2002);
  EXPECT_EQ(ev.result, 0);
  EXPECT_EQ(ev.trailer, 2001u);
}

TEST(ReportWire, VersionEncoding) {
  struct Case {
    const char* name;
    const char* text;
    UINT64 expected;
  } cases[] = {
      {"default client version", "15.1.20399.201", 4222130282496201ULL},
      {"same as hex", "15.1.20399.201", 0x000F00014FAF00C9ULL},
      {"three parts", "15.1.20399", 0},
      {"parts cut to 16 bits", "70000.1.2.3", (70000ULL & 0xFFFF) << 48 | 1ULL << 32 | 2ULL << 16 | 3},
      {"browser style", "11.0.19041.1", 11ULL << 48 | 19041ULL << 16 | 1},
      {"letters", "a.b.c.d", 0},
      {"empty", "", 0},
      {"trailing text after four parts", "1.2.3.4 beta", 1ULL << 48 | 2ULL << 32 | 3ULL << 16 | 4},
  };
  // For example, 15.1.20399.201 packs as 0x000F, 0x0001, 0x4FAF (20399) and 0x00C9 (201). Fewer
  // than four numeric parts gives 0, each part is cut to its low 16 bits, and text after the
  // fourth part is ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseVersion64(c.text), c.expected);
    std::wstring wide(c.text, c.text + strlen(c.text));
    EXPECT_EQ(ParseVersion64(wide.c_str()), c.expected);
  }
  // A null string parses to 0 rather than failing.
  EXPECT_EQ(ParseVersion64(static_cast<const char*>(nullptr)), 0u);
  // VersionText turns the packed value back into dotted text.
  EXPECT_EQ(reportdump::VersionText(4222130282496201ULL), "15.1.20399.201");
}

TEST(ReportWire, RefusedNumbers) {
  const WORD* list = GetRefusedReportNumbers();
  // The list must be strictly ascending and lie within 5006 to 6207.
  for (size_t i = 0; i < kRefusedReportCount; ++i) {
    ASSERT_GE(list[i], 5006);
    ASSERT_LE(list[i], 6207);
    if (i) {
      ASSERT_LT(list[i - 1], list[i]) << "sorted, no duplicates";
    }
  }
  struct Case {
    int number;
    bool refused;
  } cases[] = {{5005, false}, {5006, true},  {5450, true},  {5451, false}, {6206, false},
               {6207, true},  {6987, false}, {2002, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(IsRefusedReportNumber(c.number), c.refused);
  }
}

TEST(ReportDecoder, RejectsMalformedSpools) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bad marker", {'X', 'V', 'R', 'P', 0, 0, 0, 18}},
      {"truncated header", {'Z', 'V', 'R', 'P', 0, 0, 0, 18, 1}},
      {"wrong header length", {'Z', 'V', 'R', 'P', 0, 0, 0, 17}},
  };
  // A spool record starts with the marker "ZVRP" and a 4-byte big-endian length that must be 18,
  // the header size checked below. A shorter length or bytes cut off after it are errors that come
  // with a message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<reportdump::Packet> packets;
    std::string error;
    EXPECT_FALSE(reportdump::DecodeSpool(c.bytes.data(), c.bytes.size(), packets, error));
    EXPECT_FALSE(error.empty());
  }
  std::vector<reportdump::Packet> packets;
  std::string error;
  // An empty buffer is valid, even as a null pointer, and yields no packets.
  EXPECT_TRUE(reportdump::DecodeSpool(nullptr, 0, packets, error)) << "an empty spool has no packets";
  reportdump::EventData ev;
  // The declared length 2 covers 'a' and 'b', and no zero byte ends the string, so the record is
  // rejected.
  const uint8_t noTerminator[] = {0, 2, 'a', 'b', 0, 1, 0, 0, 0, 0, 7, 0xD1};
  EXPECT_FALSE(reportdump::DecodeEventData(noTerminator, sizeof noTerminator, ev, error));
}

// The client object of dr.so is used by slot: 0 header, 1 common data,
// 2 event data, 3 send. (This platform's C++ ABI stores 1 + the byte offset
// into the vtable in a pointer to a virtual member function.)
TEST(ReportClientInterface, SlotsInOrder) {
  // The lambda reads the raw pointer-to-member pair: slot = (ptr − 1) / pointer size. With 8-byte
  // pointers, slot 3 is stored as 1 + 24 = 25, and (25 − 1) / 8 = 3.
  auto slot = [](auto m) {
    struct {
      std::ptrdiff_t ptr, adj;
    } raw;
    // The copy is only meaningful if the pointer-to-member is exactly two pointer-sized words.
    static_assert(sizeof raw == sizeof m);
    std::memcpy(&raw, &m, sizeof raw);
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
  };
  EXPECT_EQ(slot(&IReportClient::SetHeader), 0);
  EXPECT_EQ(slot(&IReportClient::SetCommonData), 1);
  EXPECT_EQ(slot(&IReportClient::SetEventData), 2);
  EXPECT_EQ(slot(&IReportClient::Send), 3);
  EXPECT_EQ(sizeof(ReportPacketHeader), 18u);
}
