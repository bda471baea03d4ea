/*
 * Builds the two datagrams the client sends, a query (optionally naming one MAC) and an
 * acknowledgement, and decodes device answers into a DRMDeviceInfo. After the five-byte header,
 * items are a tag byte, a length byte and that many value bytes, and a container item holds
 * sub-items of the same shape. DecodeAnswer rejects the whole datagram on any malformed top-level
 * item, while DecodeContainer only stops reading its container. An answer is accepted only when a
 * container supplied a nonzero HTTP port.
 */
#include "discovery/drm_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace drm {
namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Zeroes all room bytes, then copies at most room - 1, so the text always ends in NUL; with room
// 41 a 60-byte value keeps its first 40 bytes.
void CopyText(char* dst, size_t room, const uint8_t* src, size_t len) {
  size_t n = std::min(len, room - 1);
  std::memset(dst, 0, room);
  std::memcpy(dst, src, n);
}

// Parses a container's sub-items. Anything odd ends the container quietly:
// the rest of the datagram is still read.
void DecodeContainer(const uint8_t* p, size_t size, DRMDeviceInfo& out) {
  size_t pos = 0;
  // Two header bytes of a sub-item must remain; the length check below then keeps the value inside
  // the container.
  while (size - pos >= 2) {
    uint8_t sub = p[pos];
    uint8_t len = p[pos + 1];
    const uint8_t* value = p + pos + 2;
    if (len > size - pos - 2) return;
    switch (sub) {
      case kSubHttpPort:
        if (len != 2) return;
        out.http_port = Le16(value);
        break;
      case kSubSecondPort:
        if (len != 2) return;
        out.second_port = Le16(value);
        break;
      case kSubShortText:
        if (len > 5) return;
        CopyText(out.short_text, sizeof out.short_text, value, len);
        break;
      case kSubProduct:
        if (len > 40) return;
        CopyText(out.product, sizeof out.product, value, len);
        break;
      case kSubFlags:
        if (len != 4) return;
        out.flags = Le32(value);
        break;
      default:
        return;
    }
    pos += 2u + len;
  }
}

}  // namespace

std::vector<uint8_t> BuildQuery(uint32_t transaction, const uint8_t* mac_or_null) {
  // Transaction 0x01020304 puts 04 03 02 01 in bytes 1..4; with a MAC, byte 5 is the MAC tag, byte
  // 6 the length 6 and bytes 7..12 the MAC, 13 bytes in all.
  std::vector<uint8_t> q(mac_or_null != nullptr ? kHeaderSize + 8 : kHeaderSize);
  q[0] = kTypeQuery;
  PutLe32(&q[1], transaction);
  if (mac_or_null != nullptr) {
    q[5] = kTagMac;
    q[6] = 6;
    std::memcpy(&q[7], mac_or_null, 6);
  }
  return q;
}

std::array<uint8_t, kHeaderSize> BuildAck(uint32_t transaction) {
  std::array<uint8_t, kHeaderSize> a{};
  a[0] = kTypeAck;
  PutLe32(&a[1], transaction);
  return a;
}

bool DecodeAnswer(const uint8_t* data, size_t size, DRMDeviceInfo& out) {
  // Zeroing first makes items the answer lacks read as empty text and zero numbers, and leaves no
  // partial data behind a rejected datagram.
  std::memset(&out, 0, sizeof out);
  if (data == nullptr || size < kHeaderSize) return false;
  // The type and transaction number are not checked: devices use their own.
  size_t pos = kHeaderSize;
  // An item is read only while its two header bytes and at least one more byte remain; anything
  // left over is caught by the pos != size check.
  while (size - pos > 2) {
    uint8_t tag = data[pos];
    uint8_t len = data[pos + 1];
    const uint8_t* value = data + pos + 2;
    // A length that runs past the datagram rejects it instead of truncating the value.
    if (len > size - pos - 2) return false;
    switch (tag) {
      case kTagModel:
        if (len == 0) return false;
        // 41 bytes of room keep at most 40 characters plus NUL in the 44-byte model field.
        CopyText(out.model, 41, value, len);
        break;
      case kTagMac:
        if (len != 6) return false;
        std::memcpy(out.mac, value, 6);
        break;
      case kTagAddress: {
        if (len != 4) return false;
        in_addr addr{};
        std::memcpy(&addr.s_addr, value, 4);
        std::memset(out.ip, 0, sizeof out.ip);
        inet_ntop(AF_INET, &addr, out.ip, sizeof out.ip);
        break;
      }
      case kTagContainer:
        if (len == 0) return false;
        DecodeContainer(value, len, out);
        break;
      case kTagValue:
        if (len != 4) return false;
        (void)Le32(value);  // read, never delivered
        break;
      default:
        return false;
    }
    pos += 2u + len;
  }
  if (pos != size) return false;  // one or two stray bytes
  // The HTTP port comes only from a container sub-item, so a well-formed answer without one is
  // still rejected.
  return out.http_port != 0;
}

bool ParseMacText(const char* text, uint8_t mac[6]) {
  // Only digits and upper-case A-F pass: "00A0FF123456" parses, while "00a0ff123456" and
  // "00:A0:FF:12:34:56" fail; mac is written only after all six bytes parsed.
  if (text == nullptr || std::strlen(text) != 12) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(mac, bytes, 6);
  return true;
}

}  // namespace drm
