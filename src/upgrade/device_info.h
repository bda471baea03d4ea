#pragma once

#include <cstdint>
#include <string_view>

// What the upgrade learns about a device before it starts, and the parsers
// of the three places it is read from. The parsers see text sent by the
// device and never trust it: values are cut to their fields, numbers are
// range-checked.
struct DeviceUpgradeInfo {
  char firmware_version[20];  // cut to 19 characters
  uint32_t reset_flag;        // 1 when the device keeps no reset address
  uint32_t ftp_port;          // 1 to 65535
  char serial_number[64];     // cut to 63 characters; may be empty
};

namespace upgrade {

// The two getparam.cgi forms: the current names with values in single
// quotes, and the older names ("name = value" lines; quotes are taken off
// when present).
enum class GetparamForm { kCurrent, kOlder };

// The query of one form, "?" included.
const char* GetparamQuery(GetparamForm form);

// true when the reply holds the version, a one-character reset value and a
// valid FTP port; the serial number may be missing. info is cleared first.
bool ParseGetparamDeviceInfo(std::string_view reply, GetparamForm form, DeviceUpgradeInfo& info);

// The configuration file: a value is the line after its key line. The first
// key set whose three keys are present and valid wins.
bool ParseConfigDeviceInfo(std::string_view config, DeviceUpgradeInfo& info);

}  // namespace upgrade
