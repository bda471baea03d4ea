/*
 * Runs each ONVIF response reader against saved device answers and against hand-built replies.
 * Each file or body is first passed through ParseSoapReply with HTTP status 200, and the reader
 * gets the reply's response element. The reader's status, and a one-line text of the fields it
 * filled, are then compared with the expected ones. The saved files come from a folder named at
 * build time, and the test is skipped when that folder is absent. A second test covers
 * DHCP-sourced addresses, NTP given by name, DNS from DHCP, and malformed answers that each reader
 * must reject with kOnvifBadResponse.
 */
#include "devaccess/onvif/onvif_responses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "devaccess/onvif/onvif_soap.h"
#include "devaccess/onvif/onvif_status.h"

namespace devaccess::onvif {
namespace {

// Joins strings with single spaces and no leading or trailing space; an empty vector gives an
// empty string.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Each reader against a device's real answer: the response files shipped in
// the npm onvif client's test folder (fetched by scripts/setup). Some of them
// use a prefix they never bind (device.GetDNS.xml): read by local name, they
// parse all the same. Each row: the file, and the reader's result in words.
struct NpmCase {
  const char* file;
  // Fills the string with a text of the parsed fields and returns the reader's status; expected is
  // that text.
  std::function<int32_t(pugi::xml_node, std::string&)> read;
  const char* expected;
};

// Each lambda flattens the parsed struct in a fixed field order, so expected must follow that
// order and those separators exactly.
const NpmCase kNpmCases[] = {
    {"GetSystemDateAndTime.xml",
     [](pugi::xml_node r, std::string& s) {
       SystemDateAndTime v;
       int32_t st = ReadSystemDateAndTime(r, v);
       // daylight_savings prints as 1 or 0, and utc_seconds as a decimal count of seconds.
       s = v.type + " dst=" + (v.daylight_savings ? "1" : "0") + " tz=" + v.time_zone +
           " utc=" + std::to_string(v.utc_seconds);
       return st;
     },
     // calendar.timegm((2014, 12, 24, 19, 14, 37)) == 1419448477
     "Manual dst=1 tz=MoroccoStandardTime0 utc=1419448477"},
    {"GetDeviceInformation.xml",
     [](pugi::xml_node r, std::string& s) {
       DeviceInformation v;
       int32_t st = ReadDeviceInformation(r, v);
       // Fields are separated by | because values such as the manufacturer contain spaces.
       s = v.manufacturer + "|" + v.model + "|" + v.firmware + "|" + v.serial + "|" + v.hardware;
       return st;
     },
     "Mockup Manufacturer|Mockup Model|Mockup_15_14_13|00000000|MOCKUP"},
    {"GetServices.xml",
     [](pugi::xml_node r, std::string& s) {
       std::vector<Service> v;
       int32_t st = ReadServices(r, v);
       s = std::to_string(v.size());
       // Only the count, the first service in full with its version as major.minor, and the second
       // service's namespace are shown.
       if (!v.empty()) s += " " + v[0].ns + " " + v[0].xaddr + " " + std::to_string(v[0].major) + "." +
                            std::to_string(v[0].minor) + " " + v[1].ns;
       return st;
     },
     "6 http://www.onvif.org/ver10/device/wsdl http://192.168.68.111/onvif/services 2.42 "
     "http://www.onvif.org/ver10/media/wsdl"},
    {"GetCapabilities.xml",
     [](pugi::xml_node r, std::string& s) {
       Capabilities v;
       int32_t st = ReadCapabilities(r, v);
       s = v.device_xaddr + " " + v.media_xaddr;
       return st;
     },
     "http://192.168.68.111/onvif/services http://192.168.68.111/onvif/services"},
    {"GetHostname.xml",
     [](pugi::xml_node r, std::string& s) {
       Hostname v;
       int32_t st = ReadHostname(r, v);
       s = v.name + (v.from_dhcp ? " dhcp" : " manual");
       return st;
     },
     "IPNC-RDK manual"},
    {"device.GetNetworkInterfaces.xml",
     [](pugi::xml_node r, std::string& s) {
       std::vector<NetworkInterface> v;
       int32_t st = ReadNetworkInterfaces(r, v);
       // Interfaces are concatenated with no separator; the file holds a single interface, so the
       // text is one entry of token, name, MAC, MTU, address/prefix and mode.
       for (const NetworkInterface& n : v)
         s += n.token + " " + n.name + " " + n.hw_address + " mtu=" + std::to_string(n.mtu) + " " +
              n.address + "/" + std::to_string(n.prefix_length) + (n.dhcp ? " dhcp" : " manual");
       return st;
     },
     "eth0 eth0 28:57:be:65:7d:d5 mtu=1500 192.168.68.111/24 manual"},
    {"device.GetNetworkDefaultGateway.xml",
     [](pugi::xml_node r, std::string& s) {
       std::vector<std::string> v;
       int32_t st = ReadNetworkDefaultGateway(r, v);
       s = Join(v);
       return st;
     },
     "192.168.0.1"},
    {"device.GetDNS.xml",
     [](pugi::xml_node r, std::string& s) {
       DnsInformation v;
       int32_t st = ReadDns(r, v);
       // The mode word comes first, then the servers joined by spaces, for example manual followed
       // by two addresses.
       s = std::string(v.from_dhcp ? "dhcp " : "manual ") + Join(v.servers);
       return st;
     },
     "manual 4.4.4.4 8.8.8.8"},
    {"device.GetNTP.xml",
     [](pugi::xml_node r, std::string& s) {
       NtpInformation v;
       int32_t st = ReadNtp(r, v);
       s = std::string(v.from_dhcp ? "dhcp " : "manual ") + Join(v.servers);
       return st;
     },
     "manual 192.168.1.168"},
    {"device.GetUsers.xml",
     [](pugi::xml_node r, std::string& s) {
       std::vector<User> v;
       int32_t st = ReadUsers(r, v);
       // Users print as name:level, separated by spaces.
       for (const User& u : v) s += (s.empty() ? "" : " ") + u.username + ":" + u.level;
       return st;
     },
     "admin:Administrator operator:Operator"},
    {"GetProfiles.xml",
     [](pugi::xml_node r, std::string& s) {
       std::vector<Profile> v;
       int32_t st = ReadProfiles(r, v);
       // Profiles print as token, name, encoding and width x height, with no separator between
       // profiles.
       for (const Profile& p : v)
         s += p.token + " " + p.name + " " + p.encoding + " " + std::to_string(p.width) + "x" +
              std::to_string(p.height);
       return st;
     },
     "main main H264 1920x1080"},
    {"GetStreamUri.xml",
     [](pugi::xml_node r, std::string& s) { return ReadStreamUri(r, s); },
     "rtsp://192.168.68.111/h264main"},
};

TEST(OnvifResponses, NpmClientResponseFiles) {
  // SNAV_ONVIF_RESPONSES is a path given at build time.
  const std::filesystem::path dir = SNAV_ONVIF_RESPONSES;
  if (!std::filesystem::is_directory(dir))
    GTEST_SKIP() << "no response files in " << dir << ": scripts/setup fetches them (npm onvif 0.8.1)";
  for (const NpmCase& c : kNpmCases) {
    SCOPED_TRACE(c.file);
    // Read in binary so the bytes reach the parser unchanged.
    std::ifstream in(dir / c.file, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << (dir / c.file);
    std::stringstream text;
    text << in.rdbuf();
    SoapReply reply;
    // The HTTP status is fixed at 200, and the SOAP parse must succeed before any reader runs;
    // otherwise the case stops at the next assertion.
    ParseSoapReply(200, text.str(), reply);
    ASSERT_EQ(reply.status, kOnvifOk) << OnvifStatusText(reply.status);
    std::string got;
    // reply.response is the operation's response element, which each reader takes.
    EXPECT_EQ(c.read(reply.response, got), kOnvifOk);
    EXPECT_EQ(got, c.expected);
  }
}

// What the npm files do not show: addresses from DHCP, NTP by name, DNS from
// DHCP, and answers that lack what a reader needs.
TEST(OnvifResponses, OtherShapes) {
  // Wraps a body in an envelope that binds the standard ONVIF namespace URIs, parses it, and hands
  // the reply back through a unique_ptr.
  auto reply = [](const std::string& body) {
    auto r = std::make_unique<SoapReply>();
    ParseSoapReply(200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                   "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                   "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>" + body + "</s:Body></s:Envelope>",
                   *r);
    return r;
  };
  {
    // The address and prefix sit under FromDHCP rather than Manual, so the reader must take them
    // from there and set dhcp.
    auto r = reply("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth1\"><tt:Enabled>true"
                   "</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:FromDHCP><tt:Address>"
                   "10.20.0.77</tt:Address><tt:PrefixLength>16</tt:PrefixLength></tt:FromDHCP><tt:DHCP>true"
                   "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
    std::vector<NetworkInterface> v;
    ASSERT_EQ(ReadNetworkInterfaces(r->response, v), kOnvifOk);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].dhcp);
    EXPECT_EQ(v[0].address, "10.20.0.77");
    EXPECT_EQ(v[0].prefix_length, 16);
  }
  {
    // NTP from DHCP given as a DNS name; the name itself goes into servers.
    auto r = reply("<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>true</tt:FromDHCP><tt:NTPFromDHCP>"
                   "<tt:Type>DNS</tt:Type><tt:DNSname>pool.ntp.org</tt:DNSname></tt:NTPFromDHCP>"
                   "</tds:NTPInformation></tds:GetNTPResponse>");
    NtpInformation v;
    ASSERT_EQ(ReadNtp(r->response, v), kOnvifOk);
    EXPECT_TRUE(v.from_dhcp);
    EXPECT_EQ(Join(v.servers), "pool.ntp.org");
  }
  {
    // DNS from DHCP with a search domain; the search domain and the DHCP server end up in separate
    // lists.
    auto r = reply("<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>true</tt:FromDHCP><tt:SearchDomain>"
                   "lab</tt:SearchDomain><tt:DNSFromDHCP><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.168.0.1"
                   "</tt:IPv4Address></tt:DNSFromDHCP></tds:DNSInformation></tds:GetDNSResponse>");
    DnsInformation v;
    ASSERT_EQ(ReadDns(r->response, v), kOnvifOk);
    EXPECT_EQ(Join(v.search_domains), "lab");
    EXPECT_EQ(Join(v.servers), "192.168.0.1");
  }
  // Each row pairs a malformed body with a call into one reader, and every row expects
  // kOnvifBadResponse rather than success or a fault status.
  struct Bad {
    const char* name;
    std::string body;
    std::function<int32_t(pugi::xml_node)> read;
  } bad[] = {
      {"date out of range",
       "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>25</tt:Hour>"
       "<tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year><tt:Month>1"
       "</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
       "</tds:GetSystemDateAndTimeResponse>",
       [](pugi::xml_node n) { SystemDateAndTime v; return ReadSystemDateAndTime(n, v); }},
      {"another operation's answer", "<tds:GetHostnameResponse/>",
       [](pugi::xml_node n) { DeviceInformation v; return ReadDeviceInformation(n, v); }},
      {"stream uri without uri", "<trt:GetStreamUriResponse><trt:MediaUri/></trt:GetStreamUriResponse>",
       [](pugi::xml_node n) { std::string v; return ReadStreamUri(n, v); }},
      {"no services", "<tds:GetServicesResponse/>",
       [](pugi::xml_node n) { std::vector<Service> v; return ReadServices(n, v); }},
      {"profiles without token", "<trt:GetProfilesResponse><trt:Profiles/></trt:GetProfilesResponse>",
       [](pugi::xml_node n) { std::vector<Profile> v; return ReadProfiles(n, v); }},
  };
  // Each row is rejected for its own reason: hour 25 is out of range, a GetHostnameResponse is not
  // what ReadDeviceInformation accepts, the MediaUri has no Uri, the services list is empty, and
  // the profile lacks its token attribute.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    auto r = reply(b.body);
    EXPECT_EQ(b.read(r->response), kOnvifBadResponse);
  }
}

}  // namespace
}  // namespace devaccess::onvif
