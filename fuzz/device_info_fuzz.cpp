// The device's getparam replies, its configuration file and its FTP
// listings decide what the upgrade sends where.
#include <cstring>
#include <string_view>

#include "upgrade/device_info.h"
#include "upgrade/ftp_listing.h"

namespace {

// Both texts must end with a NUL inside their arrays. A successful parse must give a port from 1
// to 65535 and a reset flag of 0 or 1; a failed one must leave the port at 0 and the firmware
// version empty.
void CheckInfo(bool ok, const DeviceUpgradeInfo& info) {
  if (strnlen(info.firmware_version, sizeof info.firmware_version) == sizeof info.firmware_version) __builtin_trap();
  if (strnlen(info.serial_number, sizeof info.serial_number) == sizeof info.serial_number) __builtin_trap();
  if (ok && (info.ftp_port == 0 || info.ftp_port > 65535 || info.reset_flag > 1)) __builtin_trap();
  if (!ok && (info.ftp_port != 0 || info.firmware_version[0] != '\0')) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DeviceUpgradeInfo info;
  // The same info is reused across both getparam forms and the configuration parse, so a failing
  // parse must clear what an earlier one left.
  for (auto form : {upgrade::GetparamForm::kCurrent, upgrade::GetparamForm::kOlder})
    CheckInfo(upgrade::ParseGetparamDeviceInfo(text, form, info), info);
  CheckInfo(upgrade::ParseConfigDeviceInfo(text, info), info);
  for (const auto& entry : upgrade::ParseFtpListing(text)) {
    if (entry.name.empty() || entry.name == "." || entry.name == "..") __builtin_trap();
    // The explicit length 4 puts NUL into the set next to slash, CR and LF.
    if (entry.name.find_first_of(std::string_view("/\r\n\0", 4)) != std::string::npos) __builtin_trap();
  }
  return 0;
}
