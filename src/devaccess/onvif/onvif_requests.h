#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The content of the Device Management writes (the operation element's
// children, in the order the device's schema lists them). Pure, for tests;
// text is escaped here.
namespace devaccess::onvif {

// "<" and "&" (and quotes) as entities.
std::string XmlEscape(std::string_view text);

std::string SetHostnameBody(std::string_view name);

struct InterfaceSettings {
  std::string token;
  bool dhcp = false;
  std::string address;  // with !dhcp
  int prefix_length = 0;
};
std::string SetNetworkInterfacesBody(const InterfaceSettings& s);

std::string SetNetworkDefaultGatewayBody(const std::vector<std::string>& ipv4);

// servers: IPv4 addresses (DNS), or addresses and DNS names (NTP).
std::string SetDnsBody(bool from_dhcp, const std::vector<std::string>& servers);
std::string SetNtpBody(bool from_dhcp, const std::vector<std::string>& servers);

// Manual sets the clock to utc_seconds; NTP leaves it to the servers.
struct DateTimeSettings {
  bool ntp = false;
  bool daylight_savings = false;
  std::string time_zone;  // POSIX TZ; empty keeps the device's
  int64_t utc_seconds = 0;
};
std::string SetSystemDateAndTimeBody(const DateTimeSettings& s);

std::string SetUserBody(std::string_view username, std::string_view password, std::string_view level);

// "Soft" or "Hard".
std::string SetSystemFactoryDefaultBody(std::string_view kind);

}  // namespace devaccess::onvif
