#include "session/access_info.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "session/session_status.h"

namespace session {
namespace {

namespace fs = std::filesystem;

const std::string kD =
    "Because of DDNS updating failed, you can use IP address xxx.xxx.xxx.xxx instead of domain name to access "
    "device on the Internet for the time being. The device will keep updating DDNS periodically to make the "
    "device accessible on Internet by its domain name later.";
const std::string kIpChange =
    "IP may be changed after reboot. You can set up DDNS on DDNS page to solve this problem.";
const std::string kPfFailed = "The device may not be accessed on the Internet now due to UPnP port forwarding failed.";
const std::string kPfDisabled =
    "The device may not be accessed on the Internet now due to UPnP port forwarding is disabled.";
const std::string kManual = "You must set up port mapping in the router manually.";
const std::string kEnable = "You can enable port mapping or set up port mapping in the router manually.";
const std::string kDdnsFailed =
    "The device may not be accessed by domain name on the Internet now due to DDNS update failed.";
const std::string kNoUpnp =
    "Your router does not support UPnP port forwarding.\nThe device cannot be accessed on the Internet until you "
    "have done port mapping in the router manually.";

constexpr int32_t kPfFail = kPortForwardStatus1;
constexpr int32_t kPfOff = kPortForwardStatus1 + 1;

AccessInputs Camera() {
  AccessInputs in;
  in.network = {4, true, true};
  in.mac_text = "00-02-D1-11-22-33";
  in.device_address = "192.168.0.50";
  in.device_private = true;
  in.public_address = "203.0.113.7";
  in.http_port = 80;
  in.internet_http_port = 80;
  in.rtsp_supported = true;
  in.rtsp_port = 554;
  in.rtp_video_port = 5556;
  in.rtp_audio_port = 5558;
  in.access_name = "live.sdp";
  in.ddns_supported = true;
  in.wireless_supported = true;
  return in;
}

struct WarningCase {
  const char* name;
  int32_t type;
  bool internet, gateway, ddns_supported, ddns_enabled;
  int32_t ddns_result, pf_result;
  std::string warning;
};

TEST(AccessInfoWarnings, InternetWarningTable) {
  const int32_t kDdnsFail = kDdnsStatus1;
  const WarningCase cases[] = {
      {"private DHCP, UPnP gateway, forwarding off, DDNS off", 4, true, true, true, false, 0, kPfOff,
       kPfDisabled + kEnable + kIpChange},
      {"no Internet", 4, false, true, true, false, 0, kPfOff,
       "The device cannot be accessed on the Internet due to no Internet connection."},
      {"private, gateway, forwarding failed, DDNS off", 5, true, true, true, false, 0, kPfFail,
       kPfFailed + kManual + kIpChange},
      {"private, gateway, forwarding fine, DDNS off", 5, true, true, true, false, 0, 0, kIpChange},
      {"private, gateway, DDNS failed, forwarding failed", 4, true, true, true, true, kDdnsFail, kPfFail,
       "The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP "
       "port forwarding failed." + kD + kManual},
      {"private, gateway, DDNS failed, forwarding off", 4, true, true, true, true, kDdnsFail, kPfOff,
       "The device may not be accessed by domain name on the Internet now due to DDNS updating failed and UPnP "
       "port forwarding is disabled." + kD + kEnable},
      {"private, gateway, DDNS failed, forwarding fine", 4, true, true, true, true, kDdnsFail, 0, kDdnsFailed + kD},
      {"private, gateway, DDNS fine, forwarding off", 4, true, true, true, true, 0, kPfOff, kPfDisabled + kEnable},
      {"private, gateway, DDNS fine, forwarding fine", 4, true, true, true, true, 0, 0, ""},
      {"private, gateway, no DDNS", 4, true, true, false, false, 0, kPfOff, ""},
      {"private, no gateway, DDNS off", 4, true, false, true, false, 0, 0, kNoUpnp + kIpChange},
      {"private, no gateway, DDNS failed", 5, true, false, true, true, kDdnsFail, 0, kNoUpnp + kD},
      {"private, no gateway, DDNS fine", 5, true, false, true, true, 0, 0, kNoUpnp},
      {"private, no gateway, no DDNS", 5, true, false, false, false, 0, 0, kNoUpnp},
      {"public DHCP, DDNS off", 2, true, false, true, false, 0, 0, kIpChange},
      {"PPPoE, DDNS off", 1, true, false, true, false, 0, 0, kIpChange},
      {"public fixed, DDNS off", 3, true, false, true, false, 0, 0, ""},
      {"public fixed, DDNS failed (also a transport error)", 3, true, false, true, true, -1, kPfOff,
       kDdnsFailed + kD},
      {"public DHCP, DDNS fine", 2, true, true, true, true, 0, kPfOff, ""},
      {"unconnected counts as private", 0, true, false, false, false, 0, 0, kNoUpnp},
  };
  for (const WarningCase& c : cases) {
    AccessInputs in = Camera();
    in.network = {c.type, c.internet, c.gateway};
    in.ddns_supported = c.ddns_supported;
    in.ddns_enabled = c.ddns_enabled;
    in.ddns_result = c.ddns_result;
    in.port_forwarding_result = c.pf_result;
    const AccessInfo info = BuildAccessInfo(in);
    EXPECT_EQ(info.internet.warning, c.warning) << c.name;
    EXPECT_EQ(info.stream.warning, c.warning) << c.name;
    EXPECT_EQ(info.internet.caption, "") << c.name;
  }
}

TEST(AccessInfoWarnings, HomeWarnsOfAFailedDhcpOnlyOnDhcpNetworks) {
  for (int32_t type = 0; type <= 5; ++type) {
    for (const char* address : {"169.254.10.20", "192.168.0.50"}) {
      AccessInputs in = Camera();
      in.network.network_type = type;
      in.device_address = address;
      const bool warn = (type == 2 || type == 4) && std::string(address).rfind("169.254", 0) == 0;
      EXPECT_EQ(BuildAccessInfo(in).home.warning, warn ? "Get IP by DHCP failed." : "") << type << " " << address;
    }
  }
}

TEST(AccessInfoUrls, PortsHostsAndCaptions) {
  struct Case {
    const char* name;
    uint32_t http_port, internet_port;
    bool ddns_enabled;
    std::string ddns_host;
    bool device_private;
    std::string public_address;
    bool mobile;
    std::string home, internet, stream, stream_caption;
  };
  const Case cases[] = {
      {"port 80: no port; private device reached by the public address", 80, 80, false, "", true, "203.0.113.7",
       false, "http://192.168.0.50", "http://203.0.113.7", "rtsp://203.0.113.7:554/live.sdp",
       "Click here to link to your device from QuickTime."},
      {"port 8080 and an alternate Internet port", 8080, 8081, false, "", true, "203.0.113.7", true,
       "http://192.168.0.50:8080", "http://203.0.113.7:8081", "rtsp://203.0.113.7:554/live.sdp",
       "Click here to link to your device from your mobile."},
      {"DDNS host wins, also when its update failed", 80, 80, true, "cam.example.net", true, "203.0.113.7", false,
       "http://192.168.0.50", "http://cam.example.net", "rtsp://cam.example.net:554/live.sdp",
       "Click here to link to your device from QuickTime."},
      {"DDNS on without a host name", 80, 80, true, "", false, "", false, "http://192.168.0.50",
       "http://192.168.0.50", "rtsp://192.168.0.50:554/live.sdp", "Click here to link to your device from QuickTime."},
      {"no public address found: the device address", 80, 80, false, "", true, "", false, "http://192.168.0.50",
       "http://192.168.0.50", "rtsp://192.168.0.50:554/live.sdp", "Click here to link to your device from QuickTime."},
      {"a public device keeps its address", 80, 80, false, "", false, "203.0.113.7", false, "http://192.168.0.50",
       "http://192.168.0.50", "rtsp://192.168.0.50:554/live.sdp", "Click here to link to your device from QuickTime."},
  };
  for (const Case& c : cases) {
    AccessInputs in = Camera();
    in.http_port = c.http_port;
    in.internet_http_port = c.internet_port;
    in.ddns_enabled = c.ddns_enabled;
    in.ddns_hostname = c.ddns_host;
    in.device_private = c.device_private;
    in.public_address = c.public_address;
    in.mobile = c.mobile;
    in.ddns_result = kDdnsStatus1;
    const AccessInfo info = BuildAccessInfo(in);
    EXPECT_EQ(info.home.url, c.home) << c.name;
    EXPECT_EQ(info.internet.url, c.internet) << c.name;
    // Only a private device without a public address or DDNS name has no Internet address of its own.
    EXPECT_EQ(info.internet_address_unknown, c.device_private && c.public_address.empty() && c.ddns_host.empty())
        << c.name;
    EXPECT_EQ(info.stream.url, c.stream) << c.name;
    EXPECT_EQ(info.stream.caption, c.stream_caption) << c.name;
    EXPECT_EQ(info.home.caption, "Click here to link to your device from your home.") << c.name;
    for (const AccessEntry* e : {&info.home, &info.internet, &info.stream}) EXPECT_EQ(e->display, e->url);
    EXPECT_TRUE(info.stream_available);
  }
}

TEST(AccessInfoUrls, WithoutRtspTheStreamIsUnavailable) {
  AccessInputs in = Camera();
  in.rtsp_supported = false;
  const AccessInfo info = BuildAccessInfo(in);
  EXPECT_FALSE(info.stream_available);
  EXPECT_EQ(info.stream.url, "");
  EXPECT_EQ(info.stream.caption, "");
  EXPECT_EQ(info.stream.warning, "The device does not support RTSP protocol.");
  const std::string page = AccessHtmlPage(info);
  EXPECT_NE(page.find("<td class=\"label\">Access from mobile</td>\n<td class=\"link\">Unavailable</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("rtsp://"), std::string::npos);
}

TEST(AccessInfoUrls, UnsafeBytesArePercentEncoded) {
  EXPECT_EQ(PercentEncodeUnsafe("http://a/b c\"<>\\^`{|}\n\x7f\xc3\xa9"),
            "http://a/b%20c%22%3C%3E%5C%5E%60%7B%7C%7D%0A%7F%C3%A9");
  EXPECT_EQ(PercentEncodeUnsafe("http://a/%41%zz%4"), "http://a/%41%25zz%254");
  AccessInputs in = Camera();
  in.access_name = "a b#c?d%e/f&g";
  EXPECT_EQ(BuildAccessInfo(in).stream.url, "rtsp://203.0.113.7:554/a%20b%23c%3Fd%25e/f&g");
}

// ---- Status panel

TEST(AccessStatus, TextsFollowTheReadings) {
  AccessInputs in = Camera();
  struct Case {
    int32_t pf, ddns, pppoe_rc, pppoe;
    uint16_t device_type;
    bool dhcp, wireless;
    int32_t conn_rc, connected;
    AccessStatusTexts want;
  };
  const std::string ports = "80, 554, 5556, 5557, 5558, 5559";
  const Case cases[] = {
      {0, 0, 0, 0, 0, false, true, 0, 1, {"PPPoE", "Normal", ports, "Success", "Success", "Disconnected"}},
      {kPfFail, kDdnsStatus1, 0, 1, 0, true, true, 0, 0, {"PPPoE", "Failed", ports, "Failed", "Failed", "Connected"}},
      {kPfOff, kDdnsStatus1 + 1, 0, 2, 0, true, true, -1, 0,
       {"DHCP", "Disabled", ports, "Disabled", "Disabled", "Unknown"}},
      {kPfFail + 2, kDdnsStatus1 + 2, 0, 4, 1, false, false, 0, 0,
       {"PPPoE", "Unknown", ports, "Unknown", "Unknown", "Your device does not support wireless."}},
      {kPortForwardStatusMissing, kDdnsStatusMissing, 0, 4, 0, false, true, 0, 0,
       {"Fixed IP", "Unknown", ports, "Unknown", "Unknown", "Connected"}},
      {kPfFail + 3, kDdnsStatus1 + 3, 0, 3, 0, false, true, 0, 0,
       {"Fixed IP", "Your device does not support UPnP port forwarding.", ports, "Your device does not support DDNS.",
        "Your device does not support PPPoE.", "Connected"}},
      {-1, static_cast<int32_t>(0x80070001), 0, 5, 0, true, true, 0, 0,
       {"DHCP", "Error", ports, "Error", "Unknown", "Connected"}},
      {0, 0, static_cast<int32_t>(0x8009000A), 0, 1, true, true, 0, 0,
       {"DHCP", "Normal", ports, "Success", "Error", "Connected"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    in.port_forwarding_result = c.pf;
    in.ddns_result = c.ddns;
    in.device_network_type = c.device_type;
    in.dhcp = c.dhcp;
    in.wireless_supported = c.wireless;
    AccessStatusReadings r{c.pppoe_rc, c.pppoe, c.conn_rc, c.connected};
    const AccessStatusTexts t = StatusTexts(BuildAccessInfo(in), r);
    EXPECT_EQ(t.network_type, c.want.network_type) << i;
    EXPECT_EQ(t.upnp, c.want.upnp) << i;
    EXPECT_EQ(t.upnp_ports, c.want.upnp_ports) << i;
    EXPECT_EQ(t.ddns, c.want.ddns) << i;
    EXPECT_EQ(t.pppoe, c.want.pppoe) << i;
    EXPECT_EQ(t.wireless, c.want.wireless) << i;
  }
  in.rtsp_supported = false;
  in.internet_http_port = 8081;
  EXPECT_EQ(StatusTexts(BuildAccessInfo(in), {}).upnp_ports, "8081");
}

// ---- Exports

// A device whose access name carries everything that could break a page or a
// link entry.
AccessInfo Hostile() {
  AccessInputs in = Camera();
  in.access_name = "my \"cam\" <b>&amp\nExec=rm -rf ~";
  return BuildAccessInfo(in);
}

std::string EntityDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    const std::string entity = text.substr(i, end - i + 1);
    if (entity == "&amp;") out += '&';
    else if (entity == "&lt;") out += '<';
    else if (entity == "&gt;") out += '>';
    else if (entity == "&quot;") out += '"';
    else if (entity == "&#39;") out += '\'';
    else ADD_FAILURE() << "unknown entity " << entity;
    i = end;
  }
  return out;
}

// Checks that the page is well formed: every tag is one of ours and closed in
// order, no stray '<', '>' or '&' in text, attribute values quoted or plain
// tokens; collects the hrefs (decoded) and the link texts.
struct PageCheck {
  std::vector<std::string> problems, hrefs, link_texts;
};
PageCheck CheckPage(const std::string& page) {
  PageCheck r;
  std::vector<std::string> open;
  const std::vector<std::string> known = {"!DOCTYPE", "html", "head", "meta", "title", "style",
                                          "body",     "p",    "table", "tr",   "td",    "a"};
  size_t i = 0;
  std::string text;
  while (i < page.size()) {
    if (page[i] != '<') {
      if (page[i] == '>' || page[i] == '"') r.problems.push_back("raw character in text at " + std::to_string(i));
      if (page[i] == '&' && page.compare(i, 5, "&amp;") != 0 && page.compare(i, 4, "&lt;") != 0 &&
          page.compare(i, 4, "&gt;") != 0 && page.compare(i, 6, "&quot;") != 0 && page.compare(i, 5, "&#39;") != 0)
        r.problems.push_back("bare & at " + std::to_string(i));
      text += page[i++];
      continue;
    }
    const size_t end = page.find('>', i);
    if (end == std::string::npos) {
      r.problems.push_back("unterminated tag");
      break;
    }
    std::string tag = page.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.find('<') != std::string::npos) r.problems.push_back("'<' inside a tag: " + tag);
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.erase(0, 1);
    const std::string name = tag.substr(0, tag.find(' '));
    if (std::find(known.begin(), known.end(), name) == known.end()) r.problems.push_back("unknown tag " + name);
    if (closing) {
      if (open.empty() || open.back() != name) {
        r.problems.push_back("</" + name + "> closes " + (open.empty() ? "nothing" : open.back()));
      } else {
        open.pop_back();
        if (name == "a") r.link_texts.push_back(EntityDecoded(text));
      }
      text.clear();
      continue;
    }
    text.clear();
    if (name == "a") {
      const std::string key = " href=\"";
      const size_t at = tag.find(key);
      const size_t close = tag.find('"', at + key.size());
      if (at == std::string::npos || close == std::string::npos || close + 1 != tag.size())
        r.problems.push_back("bad href in " + tag);
      else
        r.hrefs.push_back(EntityDecoded(tag.substr(at + key.size(), close - at - key.size())));
    }
    if (name != "meta" && name != "!DOCTYPE") open.push_back(name);
  }
  if (!open.empty()) r.problems.push_back("left open: " + open.back());
  return r;
}

TEST(AccessExport, HtmlPageIsWellFormedAndEscaped) {
  const AccessInfo info = Hostile();
  const std::string page = AccessHtmlPage(info);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
  const PageCheck check = CheckPage(page);
  for (const std::string& p : check.problems) ADD_FAILURE() << p << "\n" << page;
  const std::string stream = "rtsp://203.0.113.7:554/my%20%22cam%22%20%3Cb%3E&amp%0AExec=rm%20-rf%20~";
  EXPECT_EQ(info.stream.url, stream);
  const std::vector<std::string> urls = {"http://192.168.0.50", "http://203.0.113.7", stream};
  EXPECT_EQ(check.hrefs, urls);
  EXPECT_EQ(check.link_texts, urls);
}

TEST(AccessExport, LinkPagesOfOtherDevicesEscapeTheDevicesTexts) {
  // Texts an ONVIF device chooses itself: its maker, model and profile names.
  const std::string page = AccessLinksPage("Access your camera <Acme & \"Co\"> X'1",
                                           {{"Web page", "http://10.0.0.7:8080/", true},
                                            {"Stream <main> H264 1920x1080", "rtsp://10.0.0.7/a b\"<x>", true},
                                            {"Stream sub", "", false}});
  const PageCheck check = CheckPage(page);
  for (const std::string& p : check.problems) ADD_FAILURE() << p << "\n" << page;
  const std::vector<std::string> urls = {"http://10.0.0.7:8080/", "rtsp://10.0.0.7/a%20b%22%3Cx%3E"};
  EXPECT_EQ(check.hrefs, urls);
  EXPECT_NE(page.find("<title>Access your camera &lt;Acme &amp; &quot;Co&quot;&gt; X&#39;1</title>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(">Stream &lt;main&gt; H264 1920x1080</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("Stream sub</td>\n<td class=\"link\">Unavailable</td>"), std::string::npos) << page;
}

TEST(AccessInfoUrls, UserinfoIsTakenOutOfAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtsp://admin:Pass-1@10.0.0.7:8554/stream1", "rtsp://10.0.0.7:8554/stream1"},
      {"rtsp://admin@10.0.0.7/s", "rtsp://10.0.0.7/s"},
      {"rtsp://a%40b:p@ss@10.0.0.7/s", "rtsp://10.0.0.7/s"},  // the last '@' of the authority ends it
      {"rtsp://10.0.0.7/s?user=a@b", "rtsp://10.0.0.7/s?user=a@b"},  // an '@' after the authority stays
      {"rtsp://10.0.0.7/x@y", "rtsp://10.0.0.7/x@y"},
      {"rtsp://u:p@10.0.0.7", "rtsp://10.0.0.7"},
      {"rtsp://u:p@", "rtsp://"},
      {"not a url @ all", "not a url @ all"},
      {"", ""},
  };
  for (auto [url, want] : cases) EXPECT_EQ(WithoutUserinfo(url), want) << url;
}

TEST(AccessExport, HtmlRowsFollowTheInternetFlag) {
  AccessInputs in = Camera();
  in.network.internet = false;
  const std::string page = AccessHtmlPage(BuildAccessInfo(in));
  EXPECT_NE(page.find("Access from Internet</td>\n<td class=\"link\">Unavailable</td>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"http://192.168.0.50\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Access your camera 00-02-D1-11-22-33</title>"), std::string::npos);
  EXPECT_EQ(HtmlFileName(BuildAccessInfo(in)), "OrvanteDevice_00-02-D1-11-22-33.html");
}

TEST(AccessExport, LinkEntriesRefuseControlsAndEscapeValues) {
  std::string text, error;
  ASSERT_TRUE(LinkEntryText(" Access \\ Home", "http://a/b", text, error));
  EXPECT_EQ(text, "[Desktop Entry]\nVersion=1.0\nType=Link\nName=\\sAccess \\\\ Home\nURL=http://a/b\n");
  for (const char* bad : {"a\nExec=evil", "a\rb", "a\tb", "a\x7f"}) {
    text = "unchanged";
    EXPECT_FALSE(LinkEntryText("Home", bad, text, error)) << bad;
    EXPECT_FALSE(LinkEntryText(bad, "http://a/", text, error)) << bad;
    EXPECT_EQ(text, "unchanged");
    EXPECT_NE(error, "");
  }
  EXPECT_EQ(SafeFileName("a/b\nc"), "a-bc");
  EXPECT_EQ(SafeFileName(".."), "_..");
  EXPECT_EQ(SafeFileName(""), "_");
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/access_info_test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AccessExport, FavoritesHoldOneLinkEntryPerWayWithoutExtraLines) {
  TempDir dir;
  const AccessInfo info = Hostile();
  const ExportResult r = AddToFavorites(info, dir.path() + "/setup-navigator/Favorites");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, dir.path() + "/setup-navigator/Favorites/Orvante Device 00-02-D1-11-22-33");
  struct Want {
    const char* file;
    std::string url;
  };
  const Want wants[] = {{"Access Device From Home.desktop", info.home.url},
                        {"Access Device From Internet.desktop", info.internet.url},
                        {"Access Device From Mobile.desktop", info.stream.url}};
  for (const Want& w : wants) {
    const std::vector<std::string> lines = Lines(r.path + "/" + w.file);
    const std::string name = std::string(w.file).substr(0, std::string(w.file).size() - 8);
    const std::vector<std::string> expected = {"[Desktop Entry]", "Version=1.0", "Type=Link", "Name=" + name,
                                               "URL=" + w.url};
    EXPECT_EQ(lines, expected) << w.file;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(r.path), fs::directory_iterator()), 3);
}

TEST(AccessExport, FavoritesSkipTheWaysThatAreUnavailable) {
  TempDir dir;
  AccessInputs in = Camera();
  in.rtsp_supported = false;
  in.network.internet = false;
  const ExportResult r = AddToFavorites(BuildAccessInfo(in), dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(r.path)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"Access Device From Home.desktop"});
}

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AccessExport, FoldersFollowTheXdgUserDirs) {
  TempDir dir;
  const std::string home = dir.path();
  fs::create_directories(home + "/.config");
  EnvVar h("HOME", home.c_str()), c("XDG_CONFIG_HOME", nullptr), d("XDG_DATA_HOME", nullptr);
  struct Case {
    const char* name;
    std::string file;  // user-dirs.dirs; empty: none
    std::string desktop;
  };
  const Case cases[] = {
      {"no user-dirs file: the home folder", "", home},
      {"$HOME relative", "# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n",
       home + "/Schreib tisch"},
      {"absolute with an escaped quote", "XDG_DESKTOP_DIR=\"/srv/desk\\\"top/\"\n", "/srv/desk\"top"},
      {"desktop disabled: $HOME", "XDG_DESKTOP_DIR=\"$HOME/\"\n", home},
      {"relative value ignored", "XDG_DESKTOP_DIR=\"Desktop\"\n", home},
      {"the last assignment wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\n  XDG_DESKTOP_DIR=\"$HOME/B\"\n", home + "/B"},
      {"unquoted ignored", "XDG_DESKTOP_DIR=$HOME/X\n", home},
  };
  for (const Case& k : cases) {
    fs::remove(home + "/.config/user-dirs.dirs");
    if (!k.file.empty()) std::ofstream(home + "/.config/user-dirs.dirs") << k.file;
    std::string error;
    EXPECT_EQ(DesktopFolder(&error), k.desktop) << k.name;
  }
  EXPECT_EQ(FavoritesFolder(), home + "/.local/share/setup-navigator/Favorites");
  {
    EnvVar x("XDG_DATA_HOME", "/data/me");
    EXPECT_EQ(FavoritesFolder(), "/data/me/setup-navigator/Favorites");
  }
  {
    EnvVar x("XDG_CONFIG_HOME", (home + "/cfg").c_str());
    fs::create_directories(home + "/cfg");
    std::ofstream(home + "/cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n";
    EXPECT_EQ(DesktopFolder(), home + "/Elsewhere");
  }
}

TEST(AccessExport, DesktopExportWritesThePageIntoTheFolder) {
  TempDir dir;
  const AccessInfo info = Hostile();
  const ExportResult r = ExportToDesktop(info, dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.path, dir.path() + "/OrvanteDevice_00-02-D1-11-22-33.html");
  std::ifstream in(r.path);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), AccessHtmlPage(info));
}

TEST(AccessExport, FailedWritesAreReportedAndLeaveNothingBehind) {
  TempDir dir;
  const AccessInfo info = BuildAccessInfo(Camera());
  const std::string name = "OrvanteDevice_00-02-D1-11-22-33.html";

  // A desktop folder that does not exist, and none at all: never the root.
  for (const std::string& folder : {dir.path() + "/Desktop", std::string()}) {
    const ExportResult r = ExportToDesktop(info, folder);
    EXPECT_FALSE(r.ok) << folder;
    EXPECT_NE(r.error, "") << folder;
    EXPECT_FALSE(fs::exists(folder + "/" + name)) << folder;
    EXPECT_FALSE(fs::exists("/" + name));
  }
  {
    EnvVar h("HOME", nullptr);
    // getpwuid still knows root's home; what matters is that it is never "/"-relative.
    const std::string folder = DesktopFolder();
    EXPECT_TRUE(folder.empty() || folder[0] == '/');
  }

  // A folder nobody may write into (root may write anywhere but /proc).
  std::vector<std::string> read_only = {"/proc/self"};
  if (geteuid() != 0) {
    fs::create_directories(dir.path() + "/ro");
    fs::permissions(dir.path() + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    read_only.push_back(dir.path() + "/ro");
  }
  for (const std::string& folder : read_only) {
    const ExportResult r = ExportToDesktop(info, folder);
    EXPECT_FALSE(r.ok) << folder;
    EXPECT_NE(r.error.find("cannot create"), std::string::npos) << r.error;
  }

  // Every write is checked: the file opens, but the disk is full.
  fs::create_directories(dir.path() + "/full");
  fs::create_symlink("/dev/full", dir.path() + "/full/" + name);
  ExportResult r = ExportToDesktop(info, dir.path() + "/full");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cannot write"), std::string::npos) << r.error;

  // Favorites: a folder that cannot be created, a link entry that cannot be written.
  std::ofstream(dir.path() + "/plain") << "x";
  r = AddToFavorites(info, dir.path() + "/plain/Favorites");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cannot create"), std::string::npos) << r.error;
  const std::string folder = dir.path() + "/fav/Orvante Device 00-02-D1-11-22-33";
  fs::create_directories(folder);
  fs::create_symlink("/dev/full", folder + "/Access Device From Internet.desktop");
  r = AddToFavorites(info, dir.path() + "/fav");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Access Device From Internet.desktop"), std::string::npos) << r.error;
  EXPECT_FALSE(AddToFavorites(info, "").ok);
}

}  // namespace
// The page is HTML5 as a validator from Debian reads it: no error, no
// obsolete attribute.
TEST(AccessExport, ThePageIsValidHtml5) {
  AccessInputs in = Camera();
  in.rtsp_supported = false;
  const std::string page = AccessHtmlPage(BuildAccessInfo(in));
  ASSERT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << page;
  char path[] = "/tmp/access_page.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
  close(fd);
  const std::string command = std::string("tidy -q -e --show-warnings yes ") + path + " 2>&1";
  std::string report;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) report += buffer;
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << report << page;
  } else {
    ADD_FAILURE() << "tidy did not run";
  }
  EXPECT_EQ(report, "") << page;
  unlink(path);
}

}  // namespace session
