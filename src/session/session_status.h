#pragma once

#include <cstdint>

// Status codes of the device session (0x80006001 to 0x80006019).
namespace session {

constexpr int32_t Code(uint32_t value) { return static_cast<int32_t>(value); }

inline constexpr int32_t kNoMemory = Code(0x80006001);
inline constexpr int32_t kUserGaveUp = Code(0x80006003);
inline constexpr int32_t kUnknownBoolean = Code(0x80006008);
inline constexpr int32_t kUnknownModel = Code(0x80006009);
inline constexpr int32_t kNoWireless = Code(0x8000600A);
// PPPoE account test results 1 to 4.
inline constexpr int32_t kPppoeTest1 = Code(0x8000600C);
// DDNS update status "01", "02", "03", other, page missing.
inline constexpr int32_t kDdnsStatus1 = Code(0x80006010);
inline constexpr int32_t kDdnsStatusMissing = Code(0x80006014);
// Port forwarding status "01", "02", "03", other, page missing.
inline constexpr int32_t kPortForwardStatus1 = Code(0x80006015);
inline constexpr int32_t kPortForwardStatusMissing = Code(0x80006019);

}  // namespace session
