/*
 * Turns a device's settings and the PC's network analysis into three access links (home, Internet,
 * stream) with warnings, the texts of the advanced status panel, and exports of those links as an
 * HTML page or as desktop Link entries. GatherAccessInputs fills an AccessInputs from a
 * CServerKeeper, BuildAccessInfo derives the entries from it without further reads, and
 * StatusTexts or ReadAccessStatus turn that AccessInfo plus fresh readings into texts. The exports
 * take an AccessInfo, or a CameraAccess made by CameraAccessOf from an ONVIF model, pick a folder
 * by the XDG rules, and write each file through WriteTextFile, which removes a file it could not
 * finish. URLs pass through PercentEncodeUnsafe before they are written; page text goes through
 * HtmlEscape and Link values through DesktopValue.
 */
#include "session/access_info.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/tr_later.h"
#include "session/interaction.h"
#include "session/server_keeper.h"
#include "session/session_status.h"

namespace session {
namespace {

// Part of the export's folder and file names, as the maker spells it.
constexpr const char* kBrand = "Orvante";

// True only when prefix sits at position 0: rfind starting at 0 can match nowhere else, so no
// search runs through the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string PortText(uint32_t port) { return std::to_string(port); }

// The shared tail of every DDNS-failure warning, used by both PortForwardingWarning and
// InternetWarning.
std::string DdnsFallback() {
  return Tr(
      "Because of DDNS updating failed, you can use IP address xxx.xxx.xxx.xxx instead of domain name to access "
      "device on the Internet for the time being. The device will keep updating DDNS periodically to make the "
      "device accessible on Internet by its domain name later.");
}

std::string IpMayChange() {
  return Tr("IP may be changed after reboot. You can set up DDNS on DDNS page to solve this problem.");
}

// The port forwarding texts of a private network with a UPnP gateway; with
// a failed DDNS update they also explain that (left column), else not.
std::string PortForwardingWarning(int32_t pf_result, bool ddns_failed) {
  // pf_result is the keeper's port forwarding status; kPortForwardStatus1 is treated as failed and
  // the value after it as disabled, the same reading as the Failed and Disabled texts of
  // StatusTexts.
  if (pf_result == kPortForwardStatus1) {
    if (ddns_failed)
      return Tr("The device may not be accessed by domain name on the Internet now due to DDNS updating failed and "
                "UPnP port forwarding failed.") +
             DdnsFallback() + Tr("You must set up port mapping in the router manually.");
    return Tr("The device may not be accessed on the Internet now due to UPnP port forwarding failed.") +
           Tr("You must set up port mapping in the router manually.");
  }
  if (pf_result == kPortForwardStatus1 + 1) {
    if (ddns_failed)
      return Tr("The device may not be accessed by domain name on the Internet now due to DDNS updating failed and "
                "UPnP port forwarding is disabled.") +
             DdnsFallback() + Tr("You can enable port mapping or set up port mapping in the router manually.");
    return Tr("The device may not be accessed on the Internet now due to UPnP port forwarding is disabled.") +
           Tr("You can enable port mapping or set up port mapping in the router manually.");
  }
  // Any other port forwarding result adds nothing about port forwarding; only a DDNS failure still
  // yields a text, otherwise the result is empty.
  if (ddns_failed)
    return Tr("The device may not be accessed by domain name on the Internet now due to DDNS update failed.") +
           DdnsFallback();
  return {};
}

// Checks in order: no Internet, then a public network where only DDNS matters, then a private one
// with or without a UPnP gateway. ddns_failed needs DDNS enabled and a nonzero status; ddns_off
// needs support without enabling. Example: private network, gateway found, DDNS enabled with
// ddns_result 0 and a port forwarding result that is neither kPortForwardStatus1 nor the next
// value gives an empty warning.
std::string InternetWarning(const AccessInputs& in, bool private_network) {
  const int32_t type = in.network.network_type;
  const bool ddns_failed = in.ddns_enabled && in.ddns_result != 0;
  const bool ddns_off = in.ddns_supported && !in.ddns_enabled;
  if (!in.network.internet) return Tr("The device cannot be accessed on the Internet due to no Internet connection.");
  if (!private_network) {
    if (ddns_failed)
      return Tr("The device may not be accessed by domain name on the Internet now due to DDNS update failed.") +
             DdnsFallback();
    // On a public network with DDNS off, only network types 1 and 2 get the reboot hint; other
    // types get no warning.
    if (ddns_off && (type == 1 || type == 2)) return IpMayChange();
    return {};
  }
  if (in.network.gateway_found) {
    // With DDNS enabled the failure flag comes straight from ddns_result; with DDNS off, the
    // IP-change hint follows any port forwarding text.
    if (in.ddns_enabled) return PortForwardingWarning(in.port_forwarding_result, in.ddns_result != 0);
    if (ddns_off) return PortForwardingWarning(in.port_forwarding_result, false) + IpMayChange();
    return {};
  }
  // Without a UPnP gateway manual port mapping is always needed, so this text leads and any DDNS
  // note is appended.
  std::string warning = Tr(
      "Your router does not support UPnP port forwarding.\nThe device cannot be accessed on the Internet until you "
      "have done port mapping in the router manually.");
  if (ddns_failed)
    warning += DdnsFallback();
  else if (ddns_off)
    warning += IpMayChange();
  return warning;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Writes %XY with the uppercase hex digits of the high, then the low nibble; a space (0x20)
// becomes %20.
void AppendEncoded(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The access name is a path of the device's own: anything that would end
// the path or change the URL's meaning is encoded, '/' is kept.
std::string EncodePath(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits, the unreserved and sub-delimiter characters, ':', '@' and '/' stay; '%',
    // '?', '#', space and non-ASCII bytes are encoded, so "a b?c" becomes "a%20b%3Fc". The c != 0
    // test is needed because strchr also finds the set's terminating NUL, which would let a NUL
    // byte count as plain.
    const bool plain = std::isalnum(c) != 0 || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
    if (plain && c != 0)
      out += static_cast<char>(c);
    else
      AppendEncoded(out, c);
  }
  return out;
}

// Escapes the five characters that could end text or a quoted attribute value; the page uses it
// for the title, labels and href values alike.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every byte below 0x20 counts, tab and newline included, and DEL too; bytes of 0x80 and up, as in
// UTF-8, do not, since c is unsigned.
bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// A string value of a desktop entry: backslashes doubled, a leading blank
// kept by its escape (control characters are refused before).
std::string DesktopValue(const std::string& text) {
  // Only a blank at index 0 is written as \s; inner blanks stay. Example: " a\b" becomes "\sa\\b".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      out += "\\\\";
    else if (text[i] == ' ' && i == 0)
      out += "\\s";
    else
      out += text[i];
  }
  return out;
}

// HOME is used when it is absolute; otherwise the password database entry of the real user id,
// again only when absolute; empty when neither qualifies, which callers report as no home folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return {};
}

// The fallback is appended to home, so an empty home would give a relative path; DesktopFolder and
// FavoritesFolder check home or the variable before relying on it.
std::string XdgBase(const char* variable, const std::string& home, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;  // relative values are ignored, as XDG says
  return home + fallback;
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path in double quotes, with shell backslash escapes.
std::string UserDirsDesktop(const std::string& file, const std::string& home) {
  // Reads line by line; blank and comment lines are skipped, and a value must open with a double
  // quote and be closed, or its line is ignored.
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    if (!StartsWith(line, "XDG_DESKTOP_DIR=")) continue;
    std::string raw = line.substr(std::strlen("XDG_DESKTOP_DIR="));
    if (raw.size() < 2 || raw.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < raw.size(); ++i) {
      // A backslash takes the next character literally, so \" does not close the value; a lone
      // backslash at the very end is kept, the loop then ends unclosed and the line is skipped.
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        value += raw[++i];
      } else if (raw[i] == '"') {
        closed = true;
        break;
      } else {
        value += raw[i];
      }
    }
    if (!closed) continue;
    // Only "$HOME" alone or followed by '/' is expanded: "$HOME/Desktop" with home /home/u gives
    // /home/u/Desktop, while "$HOMEX" is neither expanded nor absolute and is skipped.
    if (StartsWith(value, "$HOME") && (value.size() == 5 || value[5] == '/'))
      value = home + value.substr(5);
    else if (value.empty() || value[0] != '/')
      continue;
    found = value;  // the last assignment wins, as in the shell
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  // found has had trailing slashes trimmed, a lone "/" kept; it is empty when no line qualified,
  // and DesktopFolder then falls back to the home folder.
  return found;
}

// Builds "what path: reason" from strerror; callers pass an errno saved before close or unlink
// could change it.
std::string ErrnoText(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

// Copies the keeper's settings values and asks it for the Internet HTTP port and the port
// forwarding and DDNS status; for network types 4 and 5 it also looks up the public address, and a
// nonzero lookup result leaves public_address empty.
AccessInputs GatherAccessInputs(CServerKeeper& keeper, const NetworkFacts& network) {
  AccessInputs in;
  const SettingsValues& v = keeper.values();
  in.network = network;
  in.mac_text = keeper.MacText();
  in.device_address = v.address;
  in.device_private = v.private_address;
  in.http_port = v.http_port;
  in.internet_http_port = keeper.GetHttpPort();
  in.rtsp_supported = v.rtsp_supported;
  in.rtsp_port = v.rtsp_port;
  in.rtp_video_port = v.rtp_video_port;
  in.rtp_audio_port = v.rtp_audio_port;
  in.access_name = v.access_name;
  in.ddns_supported = v.ddns_supported;
  in.ddns_enabled = v.ddns_enabled;
  in.ddns_hostname = v.ddns_hostname;
  in.wireless_supported = v.wireless_supported;
  in.device_network_type = v.network_type;
  in.dhcp = v.dhcp;
  in.port_forwarding_result = keeper.GetPortForwardingStatus(&in.port_forwarding_ok);
  in.ddns_result = keeper.GetDDNSStatus(&in.ddns_ok);
  if (network.network_type == 4 || network.network_type == 5) {
    std::string address;
    if (keeper.LookupPublicIP(address) == 0) in.public_address = address;
  }
  // The mobile stream counts only when the device supports RTSP at all.
  in.mobile = v.rtsp_supported && keeper.IsMobileViewOn();
  return in;
}

std::string PercentEncodeUnsafe(const std::string& url) {
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool unsafe = c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
    // A '%' counts as an existing escape only when two hex digits follow inside the string; the i
    // + 2 < size test keeps both reads in range.
    const bool stray_percent = c == '%' && !(i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]));
    if (unsafe || stray_percent)
      AppendEncoded(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Builds everything from inputs alone: home uses the device address and its LAN HTTP port, while
// Internet and stream share one host chosen below. Network types 1, 2 and 3 count as public, every
// other type, 0 included, as private.
AccessInfo BuildAccessInfo(const AccessInputs& in) {
  AccessInfo info;
  info.inputs = in;
  const int32_t type = in.network.network_type;
  info.private_network = type != 1 && type != 2 && type != 3;

  std::string home = "http://" + in.device_address;
  if (in.http_port != 80) home += ":" + PortText(in.http_port);
  info.home.url = PercentEncodeUnsafe(home);
  info.home.caption = Tr("Click here to link to your device from your home.");
  // 169.254 is the link-local range, so on network types 2 and 4 such an address is reported as a
  // DHCP failure.
  if (StartsWith(in.device_address, "169.254") && (type == 2 || type == 4))
    info.home.warning = Tr("Get IP by DHCP failed.");

  std::string host;
  if (in.ddns_enabled && !in.ddns_hostname.empty())
    host = in.ddns_hostname;
  else if (in.device_private && !in.public_address.empty())
    host = in.public_address;
  else
    host = in.device_address;
  info.internet_address_unknown = host == in.device_address && in.device_private;

  std::string internet = "http://" + host;
  if (in.internet_http_port != 80) internet += ":" + PortText(in.internet_http_port);
  info.internet.url = PercentEncodeUnsafe(internet);
  info.internet.warning = InternetWarning(in, info.private_network);

  if (in.rtsp_supported) {
    info.stream.caption = in.mobile ? Tr("Click here to link to your device from your mobile.")
                                    : Tr("Click here to link to your device from QuickTime.");
    // The stream has its own port; the HTTP port never appears here.
    info.stream.url = PercentEncodeUnsafe("rtsp://" + host + ":" + PortText(in.rtsp_port) + "/" +
                                          EncodePath(in.access_name));
    // The stream is reached over the same Internet host, so it carries the same warning.
    info.stream.warning = info.internet.warning;
    info.stream_available = true;
  } else {
    info.stream.warning = Tr("The device does not support RTSP protocol.");
  }
  // display mirrors each entry's already encoded url, including the stream's empty url when RTSP
  // is unsupported.
  for (AccessEntry* e : {&info.home, &info.internet, &info.stream}) e->display = e->url;
  return info;
}

// Maps raw status codes to panel texts. A nonzero pppoe_rc turns the PPPoE status into -1, which
// reads as Error and never selects the PPPoE network type.
AccessStatusTexts StatusTexts(const AccessInfo& info, const AccessStatusReadings& r) {
  const AccessInputs& in = info.inputs;
  AccessStatusTexts t;
  const int32_t pppoe = r.pppoe_rc == 0 ? r.pppoe_status : -1;
  // Success (0) or Failed (1) shows PPPoE; status 4 counts only when the device's own network type
  // is PPPoE; otherwise the dhcp flag picks DHCP or Fixed IP.
  if (pppoe == 0 || pppoe == 1 || (pppoe == 4 && in.device_network_type == kNetworkPPPoE))
    t.network_type = Tr("PPPoE");
  else
    t.network_type = in.dhcp ? Tr("DHCP") : Tr("Fixed IP");

  const int32_t pf = in.port_forwarding_result;
  // Codes are compared with kPortForwardStatus1 and the three values after it;
  // kPortForwardStatusMissing also reads as Unknown, and any other nonzero code as Error.
  if (pf == 0)
    t.upnp = Tr("Normal");
  else if (pf == kPortForwardStatus1)
    t.upnp = Tr("Failed");
  else if (pf == kPortForwardStatus1 + 1)
    t.upnp = Tr("Disabled");
  else if (pf == kPortForwardStatus1 + 2 || pf == kPortForwardStatusMissing)
    t.upnp = Tr("Unknown");
  else if (pf == kPortForwardStatus1 + 3)
    t.upnp = Tr("Your device does not support UPnP port forwarding.");
  else
    t.upnp = Tr("Error");

  // Six unsigned numbers of at most ten digits with their separators fit in 96 bytes; each RTP
  // port is followed by the next one, e.g. "8080, 554, 6000, 6001, 6002, 6003" for video 6000 and
  // audio 6002.
  char ports[96];
  if (in.rtsp_supported)
    std::snprintf(ports, sizeof ports, "%u, %u, %u, %u, %u, %u", in.internet_http_port, in.rtsp_port,
                  in.rtp_video_port, in.rtp_video_port + 1, in.rtp_audio_port, in.rtp_audio_port + 1);
  else
    std::snprintf(ports, sizeof ports, "%u", in.internet_http_port);
  t.upnp_ports = ports;

  // The same layout as the UPnP codes, using kDdnsStatus1 and kDdnsStatusMissing.
  const int32_t d = in.ddns_result;
  if (d == 0)
    t.ddns = Tr("Success");
  else if (d == kDdnsStatus1)
    t.ddns = Tr("Failed");
  else if (d == kDdnsStatus1 + 1)
    t.ddns = Tr("Disabled");
  else if (d == kDdnsStatus1 + 2 || d == kDdnsStatusMissing)
    t.ddns = Tr("Unknown");
  else if (d == kDdnsStatus1 + 3)
    t.ddns = Tr("Your device does not support DDNS.");
  else
    t.ddns = Tr("Error");

  switch (pppoe) {
    case 0: t.pppoe = Tr("Success"); break;
    case 1: t.pppoe = Tr("Failed"); break;
    case 2: t.pppoe = Tr("Disabled"); break;
    case 3: t.pppoe = Tr("Your device does not support PPPoE."); break;
    case 4:
    case 5: t.pppoe = Tr("Unknown"); break;
    default: t.pppoe = Tr("Error");
  }

  // The page names the link in use: "00" the wire, "01" the wireless link.
  if (!in.wireless_supported)
    t.wireless = Tr("Your device does not support wireless.");
  else if (r.connection_rc != 0)
    t.wireless = Tr("Unknown");
  else
    t.wireless = r.connected != 0 ? Tr("Disconnected") : Tr("Connected");
  return t;
}

// The connection status is asked for only when the device has wireless; otherwise r keeps its
// zeros and StatusTexts shows the unsupported text without reading them.
AccessStatusTexts ReadAccessStatus(CServerKeeper& keeper, const AccessInfo& info) {
  AccessStatusReadings r;
  r.pppoe_rc = keeper.GetPPPoEStatus(&r.pppoe_status);
  if (info.inputs.wireless_supported) r.connection_rc = keeper.GetConnectionStatus(&r.connected);
  return StatusTexts(info, r);
}

// ---- Exports

std::string SafeFileName(const std::string& text) {
  // '/' becomes '-', control bytes and DEL are dropped, other bytes, UTF-8 included, stay. An
  // empty, "." or ".." result gets a leading '_', so ".." becomes "_..".
  std::string out;
  for (unsigned char c : text) {
    if (c == '/')
      out += '-';
    else if (c >= 0x20 && c != 0x7F)
      out += static_cast<char>(c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::string WithoutUserinfo(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

// The translated word and MAC text go through SafeFileName, so a '/' in either cannot leave the
// chosen folder.
std::string HtmlFileName(const AccessInfo& info) {
  return SafeFileName(std::string(kBrand) + Tr("Device") + "_" + info.inputs.mac_text + ".html");
}

// Heading and labels are escaped; each available row's url is encoded, then escaped for both the
// href and the visible text, and an unavailable row shows the translated "Unavailable" in place of
// a link.
std::string AccessLinksPage(const std::string& heading, const std::vector<AccessLink>& rows) {
  const std::string title = HtmlEscape(heading);
  // HTML5: the look of the old page's table, in a style sheet.
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
      "</title>\n<style>\n"
      "p { text-align: center; }\n"
      "table { margin: auto; border-collapse: collapse; }\n"
      "td { border: 1px solid; padding: 4px; vertical-align: middle; }\n"
      "td.label { width: 180px; background: #99CCFF; }\n"
      "td.link { width: 380px; }\n"
      "</style>\n</head>\n<body>\n";
  page += "<p>" + title + "</p>\n";
  page += "<table>\n";
  for (const AccessLink& row : rows) {
    page += "<tr>\n<td class=\"label\">" + HtmlEscape(row.label) + "</td>\n";
    if (row.available) {
      const std::string url = PercentEncodeUnsafe(row.url);
      page += "<td class=\"link\"><a href=\"" + HtmlEscape(url) + "\">" + HtmlEscape(url) + "</a></td>\n";
    } else {
      page += "<td class=\"link\">" + HtmlEscape(Tr("Unavailable")) + "</td>\n";
    }
    page += "</tr>\n";
  }
  page += "</table>\n</body>\n</html>\n";
  return page;
}

// The home row is always a link; the Internet row only when the PC reached the Internet, the
// stream row only when RTSP is supported.
std::string AccessHtmlPage(const AccessInfo& info) {
  return AccessLinksPage(Tr("Access your camera") + " " + info.inputs.mac_text,
                         {{Tr("Access from Home"), info.home.url, true},
                          {Tr("Access from Internet"), info.internet.url, info.inputs.network.internet},
                          {Tr("Access from mobile"), info.stream.url, info.stream_available}});
}

// The control-character check must come first: DesktopValue does not escape newlines, so a newline
// in name or url would add a line to the entry. On success text holds a complete entry ending in a
// newline.
bool LinkEntryText(const std::string& name, const std::string& url, std::string& text, std::string& error) {
  if (HasControl(name) || HasControl(url)) {
    error = "a control character in the link's name or address";
    return false;
  }
  text = "[Desktop Entry]\nVersion=1.0\nType=Link\nName=" + DesktopValue(name) + "\nURL=" + DesktopValue(url) + "\n";
  return true;
}

// Reads XDG_DESKTOP_DIR from user-dirs.dirs in the config folder; without a valid entry the home
// folder itself is returned. Existence is not checked here; ExportToDesktop does that.
std::string DesktopFolder(std::string* error) {
  const std::string home = HomeFolder();
  if (home.empty()) {
    if (error != nullptr) *error = "no home folder (HOME is not set)";
    return {};
  }
  const std::string config = XdgBase("XDG_CONFIG_HOME", home, "/.config");
  std::string desktop = UserDirsDesktop(config + "/user-dirs.dirs", home);
  return desktop.empty() ? home : desktop;
}

// An absolute XDG_DATA_HOME is enough without a home folder; only when both are missing is the
// result empty.
std::string FavoritesFolder(std::string* error) {
  const std::string home = HomeFolder();
  const char* data = std::getenv("XDG_DATA_HOME");
  if (home.empty() && !(data != nullptr && data[0] == '/')) {
    if (error != nullptr) *error = "no home folder (HOME is not set)";
    return {};
  }
  return XdgBase("XDG_DATA_HOME", home, "/.local/share") + "/setup-navigator/Favorites";
}

// O_TRUNC replaces an existing file in place; a new file gets mode 0666 minus the umask.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = ErrnoText("cannot create", path, errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a short write continues from done, and a zero return is
    // taken as EIO, since retrying it could loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      error = ErrnoText("cannot write", path, e);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Delayed write errors (a full disk, a network folder) show up here.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    error = ErrnoText("cannot write", path, e);
    return false;
  }
  return true;
}

// No folder checks: the caller's path is used as given, and any error text comes from
// WriteTextFile.
ExportResult ExportHtmlTo(const AccessInfo& info, const std::string& path) {
  ExportResult r;
  r.path = path;
  r.ok = WriteTextFile(path, AccessHtmlPage(info), r.error);
  return r;
}

// The folder must be absolute and an existing directory; is_directory with an error_code reports a
// missing or unreadable folder as false rather than throwing.
ExportResult ExportToDesktop(const AccessInfo& info, const std::string& folder) {
  if (folder.empty() || folder[0] != '/') {
    ExportResult r;
    r.error = "no desktop folder";
    return r;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    ExportResult r;
    r.path = folder;
    r.error = "the desktop folder " + folder + " does not exist";
    return r;
  }
  return ExportHtmlTo(info, folder + "/" + HtmlFileName(info));
}

CameraAccess CameraAccessOf(const devaccess::onvif::OnvifDeviceModel& model, const std::string& address,
                            uint16_t port) {
  CameraAccess access;
  const std::string camera = model.info.manufacturer + " " + model.info.model;
  access.heading = Tr("Access your camera") + " " + camera + " " + address + ":" + std::to_string(port);
  access.name = SafeFileName(camera + " " + address);
  access.rows.push_back(
      {Tr("Web page"), "http://" + address + (port == 80 ? "" : ":" + std::to_string(port)) + "/", true});
  for (const auto& st : model.streams)
    access.rows.push_back({Tr("Stream") + " " + st.profile + " " + st.encoding + " " + std::to_string(st.width) +
                               "x" + std::to_string(st.height),
                           WithoutUserinfo(st.uri), !st.uri.empty()});
  return access;
}

// Unlike ExportToDesktop, path is set to the folder on every refusal, and a relative folder gets
// the "does not exist" text.
ExportResult ExportCameraToDesktop(const CameraAccess& access, const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || folder[0] != '/' || !std::filesystem::is_directory(folder, ec)) {
    ExportResult r;
    r.path = folder;
    r.error = folder.empty() ? "no desktop folder" : "the desktop folder " + folder + " does not exist";
    return r;
  }
  ExportResult r;
  r.path = folder + "/" + access.name + ".html";
  r.ok = WriteTextFile(r.path, AccessLinksPage(access.heading, access.rows), r.error);
  return r;
}

// create_directories with an error_code does not throw; the is_directory check also catches a path
// that exists as a plain file. Entries are written row by row, and the first failure returns with
// ok false, leaving the entries already written in place.
ExportResult AddCameraToFavorites(const CameraAccess& access, const std::string& base) {
  ExportResult r;
  if (base.empty() || base[0] != '/') {
    r.error = "no favorites folder";
    return r;
  }
  r.path = base + "/" + access.name;
  std::error_code ec;
  std::filesystem::create_directories(r.path, ec);
  if (ec || !std::filesystem::is_directory(r.path)) {
    r.error = "cannot create " + r.path + (ec ? ": " + ec.message() : std::string());
    return r;
  }
  for (const AccessLink& row : access.rows) {
    if (!row.available) continue;
    std::string text;
    if (!LinkEntryText(row.label, PercentEncodeUnsafe(row.url), text, r.error)) return r;
    if (!WriteTextFile(r.path + "/" + SafeFileName(row.label) + ".desktop", text, r.error)) return r;
  }
  r.ok = true;
  return r;
}

// The same steps as AddCameraToFavorites for three fixed entries; the folder name joins the brand,
// the translated "Device" and the MAC with blanks, unlike the underscore of HtmlFileName.
ExportResult AddToFavorites(const AccessInfo& info, const std::string& base) {
  ExportResult r;
  if (base.empty() || base[0] != '/') {
    r.error = "no favorites folder";
    return r;
  }
  r.path = base + "/" + SafeFileName(std::string(kBrand) + " " + Tr("Device") + " " + info.inputs.mac_text);
  std::error_code ec;
  std::filesystem::create_directories(r.path, ec);
  if (ec || !std::filesystem::is_directory(r.path)) {
    r.error = "cannot create " + r.path + (ec ? ": " + ec.message() : std::string());
    return r;
  }
  struct Link {
    const char* name;
    const AccessEntry& entry;
    bool wanted;
  };
  // The names stay untranslated here and go through Tr in the loop; the translated name is both
  // the entry's Name and, after SafeFileName, its file name.
  const Link links[] = {{TrLater("Access Device From Home"), info.home, true},
                        {TrLater("Access Device From Internet"), info.internet, info.inputs.network.internet},
                        {TrLater("Access Device From Mobile"), info.stream, info.stream_available}};
  for (const Link& link : links) {
    if (!link.wanted) continue;
    const std::string name = Tr(link.name);
    std::string text;
    if (!LinkEntryText(name, PercentEncodeUnsafe(link.entry.url), text, r.error)) return r;
    if (!WriteTextFile(r.path + "/" + SafeFileName(name) + ".desktop", text, r.error)) return r;
  }
  r.ok = true;
  return r;
}

}  // namespace session
