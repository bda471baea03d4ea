#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_responses.h"

// An ONVIF device as the device-access operations see it: read whole on
// connect into a local model that answers the parameter reads, with the set
// of settings the device has. Not thread-safe, like the client.
namespace devaccess::onvif {

// What a device can take; a front end refuses the rest by name.
enum OnvifSetting : uint32_t {
  kOnvifHostname = 1u << 0,
  kOnvifNetwork = 1u << 1,  // DHCP or a fixed address and prefix
  kOnvifGateway = 1u << 2,
  kOnvifDns = 1u << 3,
  kOnvifNtp = 1u << 4,
  kOnvifTime = 1u << 5,
  kOnvifUsers = 1u << 6,
  kOnvifStreams = 1u << 7,
};

// The name a front end shows for one setting ("hostname", "ntp", ...).
const char* OnvifSettingName(OnvifSetting setting);

struct OnvifStream {
  std::string profile, encoding, uri;
  int width = 0, height = 0;
};

struct OnvifDeviceModel {
  DeviceInformation info;
  Hostname hostname;
  NetworkInterface network;  // the first interface with IPv4 enabled, else the first
  std::vector<std::string> gateways;
  DnsInformation dns;
  NtpInformation ntp;
  SystemDateAndTime time;
  int64_t clock_offset_s = 0;  // the device's clock minus the PC's
  std::vector<User> users;
  std::vector<OnvifStream> streams;
  uint32_t settings = 0;  // OnvifSetting bits

  bool Has(OnvifSetting s) const { return (settings & s) != 0; }
  bool ntp_on() const { return time.type == "NTP"; }
};

// Connects and reads everything. A read the device does not support
// (ter:ActionNotSupported) leaves its setting out of the model's set; any
// other failure ends the read with its status.
int32_t ReadOnvifDevice(OnvifClient& client, OnvifDeviceModel& out);

// "255.255.255.0" of 24; "" outside 0..32.
std::string NetmaskOfPrefix(int prefix_length);

}  // namespace devaccess::onvif
