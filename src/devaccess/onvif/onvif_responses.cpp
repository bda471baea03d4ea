/*
 * Turns the response elements of ONVIF Device Management and Media replies into plain structs.
 * Each reader first checks the element's local name with Is, then pulls values out through the
 * Child, ChildPath, Text and ForEachChild helpers of onvif_xml.h. A reader returns
 * kOnvifBadResponse when a required child is missing and leaves optional values empty or at zero.
 * ParseDuration is public because StartFirmwareUpgrade's delays use it.
 */
#include "devaccess/onvif/onvif_responses.h"

#include <charconv>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

// Succeeds only when the whole text is a base-10 int. Empty text, a value out of int range, or
// trailing characters all return false. For text like "12a", out is already written with 12 before
// false comes back.
bool Int(pugi::xml_node node, int& out) {
  std::string t = Text(node);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

// A null node fails rather than matching, so a reply with no response element is rejected by the
// caller's name check.
bool Is(pugi::xml_node node, std::string_view local) {
  return node && LocalName(node.name()) == local;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so a leap day falls at the end of the shifted year. For January and
  // February, the shift moves the date into the previous year.
  y -= m <= 2;
  // Floors the division for negative years, so each 400-year era starts at a multiple of 400.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the shifted year, with March 1 as 0; January 1 gives (153*10+2)/5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 146097 days. Tracing 1970-01-01 gives era 4 and doe 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The servers of the manual entries, else of those from DHCP: an IPv4
// address, a DNS name (NTP) or an IPv6 address each.
std::vector<std::string> Servers(pugi::xml_node info, const char* manual, const char* from_dhcp) {
  // Manual entries come first. The break below consults DHCP entries only when no manual entry
  // gave an address. Within an entry, the first non-empty field wins: IPv4Address, then DNSname,
  // then IPv6Address. The lambda's return ends only that entry. An entry with all three fields
  // empty adds nothing.
  std::vector<std::string> out;
  for (const char* kind : {manual, from_dhcp}) {
    ForEachChild(info, kind, [&](pugi::xml_node s) {
      for (const char* field : {"IPv4Address", "DNSname", "IPv6Address"})
        if (std::string a = Text(Child(s, field)); !a.empty()) {
          out.push_back(std::move(a));
          return;
        }
    });
    if (!out.empty()) break;
  }
  return out;
}

}  // namespace

// Years count 365 days and months 30 days. A fraction with any non-zero digit adds one second, and
// a fraction is allowed only on seconds. "P1DT2H" gives 93600, "PT1.5S" gives 2 and "PT1.0S" gives
// 1. "P" or "PT" alone has no component and is rejected.
bool ParseDuration(std::string_view t, int64_t& seconds) {
  if (t.empty() || t[0] != 'P') return false;
  bool in_time = false, any = false;
  int64_t total = 0;
  size_t i = 1;
  while (i < t.size()) {
    if (t[i] == 'T') {
      // A second 'T' is rejected.
      if (in_time) return false;
      in_time = true;
      ++i;
      continue;
    }
    int64_t whole = 0;
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Caps each number near 10^10, so whole*scale stays far inside int64 even for years.
      if (whole > 1'000'000'000) return false;
      whole = whole * 10 + (t[i++] - '0');
    }
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') fraction |= t[i++] != '0';
    }
    // Rejects a unit with no number before it ("PTS"), and a number with no unit at the end
    // ("PT30").
    if (i == start || i >= t.size()) return false;
    const char unit = t[i++];
    int64_t scale = 0;
    // 'M' means months before the 'T' and minutes after it.
    if (!in_time && unit == 'Y') scale = 365 * 86400;
    else if (!in_time && unit == 'M') scale = 30 * 86400;
    else if (!in_time && unit == 'D') scale = 86400;
    else if (in_time && unit == 'H') scale = 3600;
    else if (in_time && unit == 'M') scale = 60;
    else if (in_time && unit == 'S') scale = 1;
    else return false;
    if (fraction && unit != 'S') return false;
    total += whole * scale + (fraction ? 1 : 0);
    any = true;
  }
  if (!any) return false;
  // seconds is written only on success.
  seconds = total;
  return true;
}

int32_t ReadSystemDateAndTime(pugi::xml_node response, SystemDateAndTime& out) {
  pugi::xml_node s = Child(response, "SystemDateAndTime");
  if (!Is(response, "GetSystemDateAndTimeResponse") || !s) return kOnvifBadResponse;
  out.type = Text(Child(s, "DateTimeType"));
  out.daylight_savings = TextIsTrue(Child(s, "DaylightSavings"));
  out.time_zone = Text(ChildPath(s, {"TimeZone", "TZ"}));
  // Reset so a reused out doesn't keep an earlier time. Fields written above stay set even if the
  // date check below fails.
  out.has_utc = false;
  if (pugi::xml_node utc = Child(s, "UTCDateTime")) {
    int y, mo, d, h, mi, se;
    pugi::xml_node date = Child(utc, "Date"), time = Child(utc, "Time");
    // Second may be 60, for a leap second.
    if (!Int(Child(date, "Year"), y) || !Int(Child(date, "Month"), mo) || !Int(Child(date, "Day"), d) ||
        !Int(Child(time, "Hour"), h) || !Int(Child(time, "Minute"), mi) || !Int(Child(time, "Second"), se) ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
      return kOnvifBadResponse;
    // 2024-01-01 00:00:00 gives 19723 days, so 19723*86400 = 1704067200.
    out.utc_seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    out.has_utc = true;
  }
  return kOnvifOk;
}

int32_t ReadDeviceInformation(pugi::xml_node response, DeviceInformation& out) {
  if (!Is(response, "GetDeviceInformationResponse")) return kOnvifBadResponse;
  out.manufacturer = Text(Child(response, "Manufacturer"));
  out.model = Text(Child(response, "Model"));
  out.firmware = Text(Child(response, "FirmwareVersion"));
  out.serial = Text(Child(response, "SerialNumber"));
  out.hardware = Text(Child(response, "HardwareId"));
  // Either the manufacturer or the model is enough for success.
  return out.manufacturer.empty() && out.model.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadServices(pugi::xml_node response, std::vector<Service>& out) {
  if (!Is(response, "GetServicesResponse")) return kOnvifBadResponse;
  out.clear();
  ForEachChild(response, "Service", [&](pugi::xml_node s) {
    Service v;
    v.ns = Text(Child(s, "Namespace"));
    v.xaddr = Text(Child(s, "XAddr"));
    // A missing Version leaves major and minor at 0.
    Int(ChildPath(s, {"Version", "Major"}), v.major);
    Int(ChildPath(s, {"Version", "Minor"}), v.minor);
    // Entries without a namespace or an address are dropped. Fails below only when none remain.
    if (!v.ns.empty() && !v.xaddr.empty()) out.push_back(std::move(v));
  });
  return out.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadCapabilities(pugi::xml_node response, Capabilities& out) {
  pugi::xml_node c = Child(response, "Capabilities");
  if (!Is(response, "GetCapabilitiesResponse") || !c) return kOnvifBadResponse;
  out.device_xaddr = Text(ChildPath(c, {"Device", "XAddr"}));
  out.media_xaddr = Text(ChildPath(c, {"Media", "XAddr"}));
  // The media address is optional. The device address is required.
  return out.device_xaddr.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadHostname(pugi::xml_node response, Hostname& out) {
  pugi::xml_node h = Child(response, "HostnameInformation");
  if (!Is(response, "GetHostnameResponse") || !h) return kOnvifBadResponse;
  out.from_dhcp = TextIsTrue(Child(h, "FromDHCP"));
  out.name = Text(Child(h, "Name"));
  return kOnvifOk;
}

int32_t ReadNetworkInterfaces(pugi::xml_node response, std::vector<NetworkInterface>& out) {
  if (!Is(response, "GetNetworkInterfacesResponse")) return kOnvifBadResponse;
  out.clear();
  ForEachChild(response, "NetworkInterfaces", [&](pugi::xml_node n) {
    NetworkInterface v;
    // pugixml's value() gives "" for a missing attribute. Unlike profiles, interfaces without a
    // token are kept.
    v.token = n.attribute("token").value();
    v.enabled = TextIsTrue(Child(n, "Enabled"));
    v.name = Text(ChildPath(n, {"Info", "Name"}));
    v.hw_address = Text(ChildPath(n, {"Info", "HwAddress"}));
    Int(ChildPath(n, {"Info", "MTU"}), v.mtu);
    pugi::xml_node v4 = Child(n, "IPv4");
    v.ipv4_enabled = TextIsTrue(Child(v4, "Enabled"));
    pugi::xml_node config = Child(v4, "Config");
    v.dhcp = TextIsTrue(Child(config, "DHCP"));
    // Reads the address block that matches the DHCP flag and falls back to the other one. With
    // DHCP true but only Manual present, the manual address is used.
    pugi::xml_node addr = Child(config, v.dhcp ? "FromDHCP" : "Manual");
    if (!addr) addr = Child(config, v.dhcp ? "Manual" : "FromDHCP");
    v.address = Text(Child(addr, "Address"));
    Int(Child(addr, "PrefixLength"), v.prefix_length);
    out.push_back(std::move(v));
  });
  return out.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadNetworkDefaultGateway(pugi::xml_node response, std::vector<std::string>& out) {
  pugi::xml_node g = Child(response, "NetworkGateway");
  if (!Is(response, "GetNetworkDefaultGatewayResponse") || !g) return kOnvifBadResponse;
  out.clear();
  ForEachChild(g, "IPv4Address", [&](pugi::xml_node a) {
    if (std::string t = Text(a); !t.empty()) out.push_back(std::move(t));
  });
  // An empty gateway list is still success.
  return kOnvifOk;
}

int32_t ReadDns(pugi::xml_node response, DnsInformation& out) {
  pugi::xml_node d = Child(response, "DNSInformation");
  if (!Is(response, "GetDNSResponse") || !d) return kOnvifBadResponse;
  // Cleared first so search domains and servers don't pile up across calls.
  out = {};
  out.from_dhcp = TextIsTrue(Child(d, "FromDHCP"));
  // Empty SearchDomain elements are kept as empty strings, unlike servers.
  ForEachChild(d, "SearchDomain", [&](pugi::xml_node s) { out.search_domains.push_back(Text(s)); });
  out.servers = Servers(d, "DNSManual", "DNSFromDHCP");
  return kOnvifOk;
}

int32_t ReadNtp(pugi::xml_node response, NtpInformation& out) {
  pugi::xml_node n = Child(response, "NTPInformation");
  if (!Is(response, "GetNTPResponse") || !n) return kOnvifBadResponse;
  out = {};
  out.from_dhcp = TextIsTrue(Child(n, "FromDHCP"));
  out.servers = Servers(n, "NTPManual", "NTPFromDHCP");
  return kOnvifOk;
}

int32_t ReadUsers(pugi::xml_node response, std::vector<User>& out) {
  if (!Is(response, "GetUsersResponse")) return kOnvifBadResponse;
  out.clear();
  ForEachChild(response, "User", [&](pugi::xml_node u) {
    out.push_back({Text(Child(u, "Username")), Text(Child(u, "UserLevel"))});
  });
  // No users is success.
  return kOnvifOk;
}

int32_t ReadProfiles(pugi::xml_node response, std::vector<Profile>& out) {
  if (!Is(response, "GetProfilesResponse")) return kOnvifBadResponse;
  out.clear();
  ForEachChild(response, "Profiles", [&](pugi::xml_node p) {
    Profile v;
    v.token = p.attribute("token").value();
    v.name = Text(Child(p, "Name"));
    pugi::xml_node enc = Child(p, "VideoEncoderConfiguration");
    v.encoding = Text(Child(enc, "Encoding"));
    Int(ChildPath(enc, {"Resolution", "Width"}), v.width);
    Int(ChildPath(enc, {"Resolution", "Height"}), v.height);
    // Profiles without a token are dropped. The reader fails only when none remain.
    if (!v.token.empty()) out.push_back(std::move(v));
  });
  return out.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadStreamUri(pugi::xml_node response, std::string& uri) {
  if (!Is(response, "GetStreamUriResponse")) return kOnvifBadResponse;
  uri = Text(ChildPath(response, {"MediaUri", "Uri"}));
  return uri.empty() ? kOnvifBadResponse : kOnvifOk;
}

int32_t ReadRebootNeeded(pugi::xml_node response, bool& reboot_needed) {
  // Only checks the element name; RebootNeeded itself is optional.
  if (!Is(response, "SetNetworkInterfacesResponse")) return kOnvifBadResponse;
  reboot_needed = TextIsTrue(Child(response, "RebootNeeded"));
  return kOnvifOk;
}

int32_t ReadStartFirmwareUpgrade(pugi::xml_node response, FirmwareUpload& out) {
  if (!Is(response, "StartFirmwareUpgradeResponse")) return kOnvifBadResponse;
  // Reset, which also leaves http_status at 0 for the caller's POST.
  out = {};
  out.upload_uri = Text(Child(response, "UploadUri"));
  // A missing delay or down time is no wait; a malformed one is not a reply we
  // can honour.
  for (auto [name, field] : {std::pair{"UploadDelay", &out.upload_delay_s},
                             std::pair{"ExpectedDownTime", &out.expected_down_time_s}})
    if (pugi::xml_node n = Child(response, name); n && !ParseDuration(Text(n), *field)) return kOnvifBadResponse;
  // Durations are checked before the URI, so a malformed delay fails the read even when the URI is
  // present.
  return out.upload_uri.empty() ? kOnvifBadResponse : kOnvifOk;
}

}  // namespace devaccess::onvif
