/*
 * Helpers of the firmware format: they map start values to kinds, read fixed-width integers byte
 * by byte, and scramble or unscramble header texts.
 */
#include "upgrade/firmware_format.h"

#include "common/site.h"

namespace upgrade {

int KindOfStartValue(uint32_t start) {
  // Three start values share kind 3. Any other value gives -1, which callers read as the old
  // format.
  switch (start) {
    case kStartKind0:
      return 0;
    case kStartKind1:
      return 1;
    case kStartKind2:
      return 2;
    case kStartKind3a:
    case kStartKind3b:
    case kStartKind3c:
      return 3;
    default:
      return -1;
  }
}

// Building the value byte by byte reads unaligned data and gives the same result on any host byte
// order.
uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

std::string ScrambleHeaderText(std::string_view plain) {
  std::string out(plain);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) + i + site::kFirmwareTextOffset);
  return out;
}

std::string UnscrambleHeaderText(std::string_view stored) {
  std::string out(stored);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) - i - site::kFirmwareTextOffset);
  return out;
}

}  // namespace upgrade
