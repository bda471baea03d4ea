#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace upgrade {

// The header of a firmware file. texts[0] is the firmware version; the
// other fields hold further header texts (tags 2 to 8; in packages not the
// name tags 6 and 7) that nothing uses.
struct FirmwareFileInfo {
  char texts[8][32];
  uint32_t old_format;   // 1: no known start value
  uint32_t header_flag;  // 1: a tag 0x8003 record carried the marker value
  uint32_t kind;         // 0 to 3
};
static_assert(sizeof(FirmwareFileInfo) == 268);

// Returns 0, kUpgradeInvalid (null argument, unrecognised file),
// kUpgradeNoMemory (cannot open), kUpgradeBadData (bad checksum) or
// kUpgradeNotFound (old format without a version).
// Note: It may be called from any thread; it only reads the file.
int32_t ReadFirmwareFileInfo(const char* path, FirmwareFileInfo* info);

// The same over bytes already in memory; info is cleared first.
int32_t ParseFirmwareFileInfo(std::span<const uint8_t> file, FirmwareFileInfo& info);

}  // namespace upgrade
