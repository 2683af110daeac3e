// Turns the report client's spool file back into packets: each packet is
// "ZVRP" and three parts with a 32-bit big-endian length (the 18-byte header,
// the common data, the event data), all numbers big-endian, strings as a
// 16-bit length (text + 1), the text and a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reportdump {

struct PacketHeader {
  uint32_t magic = 0;
  uint16_t version = 0;
  uint16_t reportNumber = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint16_t reserved3 = 0;
};

struct CommonData {
  std::string machineId;
  uint64_t clientVersion = 0;
  uint32_t supplyId = 0;
  uint64_t account = 0;
  uint16_t osMajor = 0, osMinor = 0, osBuild = 0, servicePackMajor = 0;
  uint16_t processorArch = 0;
  uint16_t systemLanguage = 0;
  uint64_t browserVersion = 0;
  uint64_t processMemory = 0;
  uint64_t productNumber = 0;
  std::string networkId;
};

struct EventData {
  std::string text;
  uint16_t event = 0;
  uint16_t result = 0;
  uint32_t trailer = 0;  // 2001
};

struct Packet {
  PacketHeader header;
  CommonData common;
  EventData event;
};

// Each returns false (with a reason) for malformed or truncated input.
bool DecodeCommonData(const uint8_t* data, size_t size, CommonData& out, std::string& error);
bool DecodeEventData(const uint8_t* data, size_t size, EventData& out, std::string& error);
bool DecodeSpool(const uint8_t* data, size_t size, std::vector<Packet>& out, std::string& error);
bool DecodeSpoolFile(const std::string& path, std::vector<Packet>& out, std::string& error);

// "a.b.c.d" of a 64-bit version.
std::string VersionText(uint64_t v);
// One readable block per packet.
std::string FormatPacket(const Packet& packet);

}  // namespace reportdump
