/*
 * Reads a whole device through an OnvifClient into an OnvifDeviceModel, setting one OnvifSetting
 * bit for each part the device answered. Connect and GetDeviceInformation must succeed. Every
 * later read treats ActionNotSupported as "setting absent", while any other failure ends the read.
 * The file also maps setting bits to display names and turns an IPv4 prefix length into a dotted
 * netmask.
 */
#include "devaccess/onvif/onvif_device.h"

#include "devaccess/onvif/onvif_status.h"

namespace devaccess::onvif {
namespace {

// kOnvifOk when read, kOnvifActionNotSupported when the device has no such
// operation (the setting is then left out), else the failure.
int32_t Optional(int32_t status, uint32_t& settings, OnvifSetting setting) {
  // For example, ActionNotSupported leaves the bit clear but returns kOnvifOk, so the read goes
  // on.
  if (status == kOnvifOk) settings |= setting;
  return status == kOnvifActionNotSupported ? kOnvifOk : status;
}

}  // namespace

const char* OnvifSettingName(OnvifSetting setting) {
  switch (setting) {
    case kOnvifHostname: return "hostname";
    case kOnvifNetwork: return "network";
    case kOnvifGateway: return "gateway";
    case kOnvifDns: return "dns";
    case kOnvifNtp: return "ntp";
    case kOnvifTime: return "time";
    case kOnvifUsers: return "users";
    case kOnvifStreams: return "streams";
  }
  return "?";
}

std::string NetmaskOfPrefix(int prefix_length) {
  if (prefix_length < 0 || prefix_length > 32) return {};
  const uint32_t mask = prefix_length == 0 ? 0 : ~uint32_t{0} << (32 - prefix_length);
  return std::to_string(mask >> 24) + "." + std::to_string(mask >> 16 & 255) + "." + std::to_string(mask >> 8 & 255) +
         "." + std::to_string(mask & 255);
}

int32_t ReadOnvifDevice(OnvifClient& client, OnvifDeviceModel& out) {
  // Reset first, so a failed read leaves no data from an earlier one.
  out = {};
  if (int32_t status = client.Connect(); status != kOnvifOk) return status;
  out.time = client.device_time();
  out.clock_offset_s = client.clock_offset_s();
  // The time bit is set without another call, because Connect already read the time.
  out.settings |= kOnvifTime;
  if (int32_t status = client.GetDeviceInformation(out.info); status != kOnvifOk) return status;

  uint32_t& s = out.settings;
  if (int32_t st = Optional(client.GetHostname(out.hostname), s, kOnvifHostname); st != kOnvifOk) return st;
  std::vector<NetworkInterface> interfaces;
  if (int32_t st = Optional(client.GetNetworkInterfaces(interfaces), s, kOnvifNetwork); st != kOnvifOk) return st;
  // The first interface with IPv4 enabled is used, else the first one.
  if (!interfaces.empty()) {
    out.network = interfaces.front();
    for (const NetworkInterface& n : interfaces)
      if (n.ipv4_enabled) {
        out.network = n;
        break;
      }
  }
  if (int32_t st = Optional(client.GetNetworkDefaultGateway(out.gateways), s, kOnvifGateway); st != kOnvifOk)
    return st;
  if (int32_t st = Optional(client.GetDns(out.dns), s, kOnvifDns); st != kOnvifOk) return st;
  if (int32_t st = Optional(client.GetNtp(out.ntp), s, kOnvifNtp); st != kOnvifOk) return st;
  if (int32_t st = Optional(client.GetUsers(out.users), s, kOnvifUsers); st != kOnvifOk) return st;

  std::vector<Profile> profiles;
  if (int32_t st = Optional(client.GetProfiles(profiles), s, kOnvifStreams); st != kOnvifOk) return st;
  // A URI failure for any profile ends the read, even ActionNotSupported, although the streams bit
  // is already set.
  for (const Profile& p : profiles) {
    OnvifStream stream{p.token, p.encoding, {}, p.width, p.height};
    if (int32_t st = client.GetStreamUri(p.token, stream.uri); st != kOnvifOk) return st;
    out.streams.push_back(std::move(stream));
  }
  return kOnvifOk;
}

}  // namespace devaccess::onvif
