#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/onvif/onvif_device.h"

// How a device is reached from home, from the Internet and with a streaming
// player, why each way may fail, the device's status texts, and the two
// exports (an HTML page and freedesktop Link entries). The wizard's access
// information dialog and `snav access` both build on this.

namespace session {

class CServerKeeper;

// One way to reach the device.
struct AccessEntry {
  std::string url;
  std::string display;  // always the URL
  std::string caption;  // the link's tool tip
  std::string warning;  // empty when nothing speaks against this way
};

// What the PC's network analysis found.
struct NetworkFacts {
  int32_t network_type = 0;  // 0 also when the analysis was cancelled
  bool internet = false;
  bool gateway_found = false;  // the router answered as a UPnP Internet gateway
};

// Everything the entries are made of; GatherAccessInputs reads it from a
// keeper, tests fill it themselves.
struct AccessInputs {
  NetworkFacts network;
  std::string mac_text;  // "%02X-%02X-%02X-%02X-%02X-%02X"
  std::string device_address;
  bool device_private = false;
  std::string public_address;  // network types 4 and 5 only; empty when none was found
  uint32_t http_port = 80;
  uint32_t internet_http_port = 80;  // the alternate port when there is one
  bool rtsp_supported = false;
  uint32_t rtsp_port = 554;
  uint32_t rtp_video_port = 0, rtp_audio_port = 0;
  std::string access_name;
  int32_t port_forwarding_ok = 0;
  int32_t port_forwarding_result = 0;
  int32_t ddns_ok = 0;
  int32_t ddns_result = 0;
  bool ddns_supported = false;
  bool ddns_enabled = false;
  std::string ddns_hostname;
  bool mobile = false;  // the device offers a stream for phones
  bool wireless_supported = false;
  uint16_t device_network_type = 0;  // the device's own: 0 LAN, 1 PPPoE
  bool dhcp = false;
};

// The three entries with the facts the exports and the status panel need.
struct AccessInfo {
  AccessInputs inputs;
  bool private_network = false;
  bool stream_available = false;
  // The device has a private address and neither DDNS nor the PC network's
  // public address stands for it: the Internet entry repeats the LAN address.
  bool internet_address_unknown = false;
  AccessEntry home, internet, stream;
};

// Reads the keeper's values, the port forwarding and DDNS status pages and,
// for a private network, the PC network's public address.
// Note: Blocks for the status pages and the public-address lookup (seconds).
AccessInputs GatherAccessInputs(CServerKeeper& keeper, const NetworkFacts& network);

// The entries and their warnings; pure.
AccessInfo BuildAccessInfo(const AccessInputs& inputs);

// Percent-encodes the bytes a URL may not carry as they are (controls, space,
// non-ASCII, quotes, angle brackets and the like); '%' followed by two hex
// digits is taken as already encoded.
std::string PercentEncodeUnsafe(const std::string& url);

// The URL without the user information of its authority ("user:pass@"),
// which devices may put into the stream addresses they give.
std::string WithoutUserinfo(const std::string& url);

// The texts of the advanced panel, read from the device each time it opens.
struct AccessStatusTexts {
  std::string network_type, upnp, upnp_ports, ddns, pppoe, wireless;
};
// What the texts come from besides the AccessInfo.
struct AccessStatusReadings {
  int32_t pppoe_rc = 0;
  int32_t pppoe_status = 0;
  int32_t connection_rc = 0;
  int32_t connected = 0;
};
AccessStatusTexts StatusTexts(const AccessInfo& info, const AccessStatusReadings& readings);
// Asks the device for its PPPoE and connection status, then StatusTexts.
AccessStatusTexts ReadAccessStatus(CServerKeeper& keeper, const AccessInfo& info);

// ---- Exports

// "OrvanteDevice_<MAC>.html" (translated "Device").
std::string HtmlFileName(const AccessInfo& info);
// The HTML page: UTF-8, texts and attributes escaped, tags closed.
std::string AccessHtmlPage(const AccessInfo& info);
// One row of such a page: a label and the address it links to, or
// "Unavailable" in place of the link.
struct AccessLink {
  std::string label;
  std::string url;
  bool available = true;
};
// The page of AccessHtmlPage for any rows (other devices than the maker's);
// heading and labels are taken as they are (already translated).
std::string AccessLinksPage(const std::string& heading, const std::vector<AccessLink>& rows);

// A freedesktop Link entry; false (with a reason) when a value holds a control
// character, which would start a new line or key in the file.
bool LinkEntryText(const std::string& name, const std::string& url, std::string& text, std::string& error);
// A text usable as one file name: no '/', no control characters, not "." or "..".
std::string SafeFileName(const std::string& text);

// Where the exports go. The desktop: XDG_DESKTOP_DIR of user-dirs.dirs, else
// the home folder; empty (with a reason) when there is no home folder.
std::string DesktopFolder(std::string* error = nullptr);
// $XDG_DATA_HOME/setup-navigator/Favorites (default ~/.local/share/...).
std::string FavoritesFolder(std::string* error = nullptr);

// Writes the whole text, replacing the file; every write and the close are
// checked, and a file left incomplete is removed.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

struct ExportResult {
  bool ok = false;
  std::string path;   // the file or folder written
  std::string error;  // why not, when !ok
};
// The HTML page into the folder (which must exist).
ExportResult ExportToDesktop(const AccessInfo& info, const std::string& folder);
// The page to a path of the caller's choice.
ExportResult ExportHtmlTo(const AccessInfo& info, const std::string& path);
// Link entries in "<base>/Orvante Device <MAC>": home always, Internet when
// the PC reaches the Internet, the stream when the device has one.
ExportResult AddToFavorites(const AccessInfo& info, const std::string& base);

// ---- Other makers' cameras (ONVIF)

// How a camera is reached: its web page and each media profile's stream,
// the login some cameras put into stream addresses left out.
struct CameraAccess {
  std::string heading;  // "Access your camera <maker> <model> <address:port>"
  std::string name;     // a file name's base: "<maker> <model> <address>"
  std::vector<AccessLink> rows;  // the web page first, then the streams
};
CameraAccess CameraAccessOf(const devaccess::onvif::OnvifDeviceModel& model, const std::string& address,
                            uint16_t port);
// The page (AccessLinksPage) into the folder, as "<name>.html".
ExportResult ExportCameraToDesktop(const CameraAccess& access, const std::string& folder);
// A Link entry a row in "<base>/<name>".
ExportResult AddCameraToFavorites(const CameraAccess& access, const std::string& base);

}  // namespace session
