/*
 * Builds the inner XML of the device write operations, which the client wraps with Operation and
 * an envelope. Tds writes the operation's own children with no prefix. When asked, it also
 * declares the tt prefix so that the Tt children inside it resolve. Text from the caller is
 * escaped with XmlEscape.
 */
#include "devaccess/onvif/onvif_requests.h"

#include "devaccess/onvif/onvif_soap.h"

namespace devaccess::onvif {
namespace {

// The operation's own children are in the device namespace (the default one
// Operation() sets); their content is of the schema namespace, prefix tt.
std::string Tt(std::string_view name, std::string_view text) {
  // Text goes in unescaped, so callers escape it.
  std::string out = "<tt:";
  out.append(name).append(">").append(text).append("</tt:").append(name).append(">");
  return out;
}

std::string Tds(std::string_view name, std::string_view content, bool schema = false) {
  std::string out = "<";
  out.append(name);
  // The tt declaration sits on this element, so every Tt element inside it resolves.
  if (schema) out.append(" xmlns:tt=\"").append(kSchemaNs).append("\"");
  out.append(">").append(content).append("</").append(name).append(">");
  return out;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

bool IsIpv4(std::string_view s) {
  int dots = 0, digits = 0;
  for (char c : s) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

// Civil date of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Shifts the epoch to 0000-03-01, making the leap day the last day of its year. Tracing z=0: era
  // 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  z += 719468;
  // Floor division, so days before the epoch fall into the right 400-year era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months counted from March put January and February in the next civil year.
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

// Escapes <, >, & and "; an apostrophe passes through unchanged.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SetHostnameBody(std::string_view name) { return Tds("Name", XmlEscape(name)); }

std::string SetNetworkInterfacesBody(const InterfaceSettings& s) {
  std::string v4 = Tt("Enabled", "true");
  // A Manual block (address and prefix length) is written only for a fixed address; Enabled is
  // always true.
  if (!s.dhcp)
    v4 += "<tt:Manual>" + Tt("Address", XmlEscape(s.address)) + Tt("PrefixLength", std::to_string(s.prefix_length)) +
          "</tt:Manual>";
  v4 += Tt("DHCP", Bool(s.dhcp));
  return Tds("InterfaceToken", XmlEscape(s.token)) +
         Tds("NetworkInterface", Tt("Enabled", "true") + "<tt:IPv4>" + v4 + "</tt:IPv4>", true);
}

std::string SetNetworkDefaultGatewayBody(const std::vector<std::string>& ipv4) {
  std::string out;
  for (const std::string& a : ipv4) out += Tds("IPv4Address", XmlEscape(a));
  return out;
}

std::string SetDnsBody(bool from_dhcp, const std::vector<std::string>& servers) {
  std::string out = Tds("FromDHCP", Bool(from_dhcp));
  for (const std::string& a : servers)
    out += Tds("DNSManual", Tt("Type", "IPv4") + Tt("IPv4Address", XmlEscape(a)), true);
  return out;
}

std::string SetNtpBody(bool from_dhcp, const std::vector<std::string>& servers) {
  std::string out = Tds("FromDHCP", Bool(from_dhcp));
  for (const std::string& a : servers) {
    // IPv4 addresses go out unescaped because the check above admits only digits and dots.
    // Anything else is sent as an escaped DNS name.
    std::string host = IsIpv4(a) ? Tt("Type", "IPv4") + Tt("IPv4Address", a)
                                 : Tt("Type", "DNS") + Tt("DNSname", XmlEscape(a));
    out += Tds("NTPManual", host, true);
  }
  return out;
}

std::string SetSystemDateAndTimeBody(const DateTimeSettings& s) {
  std::string out = Tds("DateTimeType", s.ntp ? "NTP" : "Manual") + Tds("DaylightSavings", Bool(s.daylight_savings));
  // An empty time zone leaves TimeZone out.
  if (!s.time_zone.empty()) out += Tds("TimeZone", Tt("TZ", XmlEscape(s.time_zone)), true);
  // A date and time are sent only for Manual; NTP leaves the clock to the servers.
  if (!s.ntp) {
    // Floor split for times before 1970, e.g. -1 gives day -1 and second 86399: 1969-12-31
    // 23:59:59.
    int64_t days = s.utc_seconds / 86400, rest = s.utc_seconds % 86400;
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    std::string time = Tt("Hour", std::to_string(rest / 3600)) + Tt("Minute", std::to_string(rest / 60 % 60)) +
                       Tt("Second", std::to_string(rest % 60));
    std::string date = Tt("Year", std::to_string(y)) + Tt("Month", std::to_string(m)) + Tt("Day", std::to_string(d));
    out += Tds("UTCDateTime", "<tt:Time>" + time + "</tt:Time><tt:Date>" + date + "</tt:Date>", true);
  }
  return out;
}

std::string SetUserBody(std::string_view username, std::string_view password, std::string_view level) {
  return Tds("User",
             Tt("Username", XmlEscape(username)) + Tt("Password", XmlEscape(password)) +
                 Tt("UserLevel", XmlEscape(level)),
             true);
}

std::string SetSystemFactoryDefaultBody(std::string_view kind) { return Tds("FactoryDefault", XmlEscape(kind)); }

}  // namespace devaccess::onvif
