/*
 * Reads a device's firmware version, reset flag, FTP port and, in one form, serial number into a
 * DeviceUpgradeInfo. The source is either a getparam reply of name=value lines or a configuration
 * text where each value follows a "<key>" line. GetparamQuery names, in the current or older
 * naming, the parameters that ParseGetparamDeviceInfo then looks for. Both parsers zero info first
 * and again on failure, so a false return leaves no partial fields. Texts are copied into fixed
 * char arrays with truncation.
 */
#include "upgrade/device_info.h"

#include <cstring>
#include <string>

namespace upgrade {
namespace {

// Parameter names, in the same order as the query string GetparamQuery gives for the same form.
struct Names {
  const char* version;
  const char* reset;
  const char* ftp_port;
  const char* serial;
};

constexpr Names kCurrentNames{"system_info_firmwareversion", "network_resetip", "network_ftp_port",
                              "system_info_serialnumber"};
constexpr Names kOlderNames{"system_firmwareversion", "network_resetip", "network_localftpport",
                            "system_serialnumber"};

// Copies at most N-1 bytes and always terminates, so with N of 4, "1.2.3" becomes "1.2".
template <size_t N>
void StoreText(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// A trailing '\r' is dropped so that CR LF replies compare like LF ones.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of `name` on a "name=value" or "name = value" line, quotes off.
bool FindValue(std::string_view reply, std::string_view name, std::string_view& value) {
  while (!reply.empty()) {
    size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != name) continue;
    value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    return true;
  }
  return false;
}

// At most five digits keeps the value under 100000, so it cannot overflow; 1 to 65535 is then
// required. "08080" gives 8080, while "0", "65536" and " 21" fail.
bool ParsePort(std::string_view text, uint32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = value;
  return true;
}

// The reset flag from a one-character reset value.
bool ParseResetIp(std::string_view text, uint32_t& flag) {
  if (text.size() != 1) return false;
  flag = text[0] == '0' ? 1 : 0;
  return true;
}

// A prefix match in two capitalisations only: "No" sets 1 and "Yes" sets 0, while "no" or "yes"
// are refused.
bool ParseInstallEnabled(std::string_view text, uint32_t& flag) {
  if (text.starts_with("NO") || text.starts_with("No")) {
    flag = 1;
    return true;
  }
  if (text.starts_with("YES") || text.starts_with("Yes")) {
    flag = 0;
    return true;
  }
  return false;
}

// The text between the CR LF that ends the key line and the next CR LF.
bool ConfigValue(std::string_view config, std::string_view key, std::string_view& value) {
  size_t at = config.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = config.substr(at + key.size());
  size_t end = rest.find("\r\n");
  if (end == std::string_view::npos) return false;
  value = rest.substr(0, end);
  return true;
}

}  // namespace

const char* GetparamQuery(GetparamForm form) {
  return form == GetparamForm::kCurrent
             ? "?system_info_firmwareversion&network_resetip&network_ftp_port&system_info_serialnumber"
             : "?system_firmwareversion&network_resetip&network_localftpport&system_serialnumber";
}

// The version, reset and FTP port values are required. The serial number is optional and stays
// empty when absent.
bool ParseGetparamDeviceInfo(std::string_view reply, GetparamForm form, DeviceUpgradeInfo& info) {
  std::memset(&info, 0, sizeof info);
  const Names& names = form == GetparamForm::kCurrent ? kCurrentNames : kOlderNames;
  std::string_view version, reset, port, serial;
  if (!FindValue(reply, names.version, version) || !FindValue(reply, names.reset, reset) ||
      !FindValue(reply, names.ftp_port, port))
    return false;
  // Zeroed again because ParseResetIp may already have written reset_flag before the port fails.
  if (!ParseResetIp(reset, info.reset_flag) || !ParsePort(port, info.ftp_port)) {
    std::memset(&info, 0, sizeof info);
    return false;
  }
  StoreText(info.firmware_version, version);
  if (FindValue(reply, names.serial, serial)) StoreText(info.serial_number, serial);
  return true;
}

bool ParseConfigDeviceInfo(std::string_view config, DeviceUpgradeInfo& info) {
  struct KeySet {
    const char* version;
    const char* reset;
    const char* port;
    bool install_enabled;
  };
  // The sets are tried in order. The last two differ only in the port key, and both read an
  // install-enabled value in place of a reset value.
  static constexpr KeySet kSets[] = {
      {"<firmwareversion>\r\n", "<resetip>\r\n", "<localftpport>\r\n", false},
      {"<software version>\r\n", "<install enabled>\r\n", "<ftp port>\r\n", true},
      {"<software version>\r\n", "<install enabled>\r\n", "<local ftp port>\r\n", true},
  };
  for (const KeySet& set : kSets) {
    // Cleared on each attempt, so a reset flag written by a set that then fails does not carry
    // over. No serial number is read in this form.
    std::memset(&info, 0, sizeof info);
    std::string_view version, reset, port;
    if (!ConfigValue(config, set.version, version) || !ConfigValue(config, set.reset, reset) ||
        !ConfigValue(config, set.port, port))
      continue;
    bool reset_ok = set.install_enabled ? ParseInstallEnabled(reset, info.reset_flag)
                                        : ParseResetIp(reset, info.reset_flag);
    if (!reset_ok || !ParsePort(port, info.ftp_port)) continue;
    StoreText(info.firmware_version, version);
    return true;
  }
  std::memset(&info, 0, sizeof info);
  return false;
}

}  // namespace upgrade
