#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

// The answers of the Device Management and Media reads the client uses, each
// read from the operation's response element (SoapReply::response). A reader
// returns kOnvifOk, or kOnvifBadResponse when an element it needs is missing;
// optional elements are left empty.
namespace devaccess::onvif {

struct SystemDateAndTime {
  std::string type;        // "Manual" or "NTP"
  bool daylight_savings = false;
  std::string time_zone;   // POSIX TZ as the device gives it
  bool has_utc = false;
  int64_t utc_seconds = 0; // seconds since the epoch of UTCDateTime
};

struct DeviceInformation {
  std::string manufacturer, model, firmware, serial, hardware;
};

struct Service {
  std::string ns, xaddr;
  int major = 0, minor = 0;
};

struct Capabilities {
  std::string device_xaddr, media_xaddr;
};

struct Hostname {
  bool from_dhcp = false;
  std::string name;
};

struct NetworkInterface {
  std::string token, name, hw_address;
  bool enabled = false;
  int mtu = 0;
  bool ipv4_enabled = false;
  bool dhcp = false;
  std::string address;  // the manual address, else the one from DHCP
  int prefix_length = 0;
};

struct DnsInformation {
  bool from_dhcp = false;
  std::vector<std::string> search_domains;
  std::vector<std::string> servers;  // manual, else from DHCP; IPv4 and IPv6 as given
};

struct NtpInformation {
  bool from_dhcp = false;
  std::vector<std::string> servers;  // addresses or DNS names
};

struct User {
  std::string username, level;
};

struct Profile {
  std::string token, name, encoding;
  int width = 0, height = 0;
};

struct FirmwareUpload {
  std::string upload_uri;
  int64_t upload_delay_s = 0;        // to wait before the POST
  int64_t expected_down_time_s = 0;  // after the POST, till the device answers again
  int http_status = 0;               // the POST's answer, 0 when none came
};

// An xs:duration as devices write it ("PT30S", "P1DT2H", "PT1.5S" rounded
// up); false for anything else.
bool ParseDuration(std::string_view text, int64_t& seconds);

int32_t ReadSystemDateAndTime(pugi::xml_node response, SystemDateAndTime& out);
int32_t ReadDeviceInformation(pugi::xml_node response, DeviceInformation& out);
int32_t ReadServices(pugi::xml_node response, std::vector<Service>& out);
int32_t ReadCapabilities(pugi::xml_node response, Capabilities& out);
int32_t ReadHostname(pugi::xml_node response, Hostname& out);
int32_t ReadNetworkInterfaces(pugi::xml_node response, std::vector<NetworkInterface>& out);
int32_t ReadNetworkDefaultGateway(pugi::xml_node response, std::vector<std::string>& out);
int32_t ReadDns(pugi::xml_node response, DnsInformation& out);
int32_t ReadNtp(pugi::xml_node response, NtpInformation& out);
int32_t ReadUsers(pugi::xml_node response, std::vector<User>& out);
int32_t ReadProfiles(pugi::xml_node response, std::vector<Profile>& out);
int32_t ReadStreamUri(pugi::xml_node response, std::string& uri);
// SetNetworkInterfacesResponse's RebootNeeded (false when left out).
int32_t ReadRebootNeeded(pugi::xml_node response, bool& reboot_needed);
int32_t ReadStartFirmwareUpgrade(pugi::xml_node response, FirmwareUpload& out);

}  // namespace devaccess::onvif
