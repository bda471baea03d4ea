// Firmware files come from wherever the user downloaded them.
#include <cstring>

#include "upgrade/firmware_info.h"
#include "upgrade/upgrade_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  upgrade::FirmwareFileInfo info;
  int32_t rc = upgrade::ParseFirmwareFileInfo({data, size}, info);
  if (rc != upgrade::kUpgradeOk && rc != upgrade::kUpgradeInvalid && rc != upgrade::kUpgradeBadData &&
      rc != upgrade::kUpgradeNotFound)
    __builtin_trap();
  // Every text field comes out terminated inside its room.
  for (const auto& text : info.texts)
    if (strnlen(text, sizeof text) >= sizeof text) __builtin_trap();
  if (info.kind > 3 || info.old_format > 1 || info.header_flag > 1) __builtin_trap();
  return 0;
}
