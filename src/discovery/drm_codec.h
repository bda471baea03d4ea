#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "discovery/drm_types.h"

// Datagram codec of the discovery protocol. Integers are little-endian except
// the IPv4 address, which is in network order.
namespace drm {

constexpr uint16_t kDevicePort = 10000;
constexpr size_t kHeaderSize = 5;
constexpr size_t kMaxAnswerSize = 150;
constexpr uint8_t kTypeQuery = 1;
constexpr uint8_t kTypeAck = 3;

enum Tag : uint8_t {
  kTagModel = 1,
  kTagMac = 2,
  kTagAddress = 3,
  kTagContainer = 4,
  kTagValue = 5,
};

enum SubTag : uint8_t {
  kSubHttpPort = 6,
  kSubSecondPort = 7,
  kSubShortText = 8,
  kSubProduct = 9,
  kSubFlags = 16,
};

// 5 bytes for a search of all devices, 13 with the MAC item.
std::vector<uint8_t> BuildQuery(uint32_t transaction, const uint8_t* mac_or_null);
std::array<uint8_t, kHeaderSize> BuildAck(uint32_t transaction);

// Decodes an answer into a zeroed record; false when the datagram is rejected.
bool DecodeAnswer(const uint8_t* data, size_t size, DRMDeviceInfo& out);

// 12 hexadecimal digits, upper case, no separators -> 6 bytes.
bool ParseMacText(const char* text, uint8_t mac[6]);

}  // namespace drm
