/*
 * Checks that ReadOnvifDevice builds a device model from a scripted camera, and that
 * NetmaskOfPrefix turns a prefix length into a dotted mask. A fake transport parses each SOAP
 * request and takes the operation from the first element of its Body. It answers from a table of
 * canned bodies, and each case can mark some operations as missing or refused. Each case then
 * checks the returned status, the bitmask of settings that were read and, on success, the fields
 * of the model.
 */
#include "devaccess/onvif/onvif_device.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

constexpr int64_t kPcNow = 1797265262;  // 2026-12-14 16:21:02 UTC

// Answers of a camera, by operation; a missing one is ter:ActionNotSupported.
std::map<std::string, std::string> CameraAnswers() {
  // GetStreamUri has an empty entry so that it counts as present; its body is built in the
  // transport from the requested profile token.
  return {
      {"GetSystemDateAndTime",
       "<tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType><tt:UTCDateTime><tt:Time><tt:Hour>16"
       "</tt:Hour><tt:Minute>21</tt:Minute><tt:Second>32</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year>"
       "<tt:Month>12</tt:Month><tt:Day>14</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"},
      {"GetServices",
       "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>"
       "<tds:XAddr>http://h/onvif/media_service</tds:XAddr></tds:Service>"},
      {"GetDeviceInformation",
       "<tds:Manufacturer>Lumenza</tds:Manufacturer><tds:Model>LZ-100</tds:Model><tds:FirmwareVersion>1.2"
       "</tds:FirmwareVersion><tds:SerialNumber>S1</tds:SerialNumber><tds:HardwareId>LZ</tds:HardwareId>"},
      {"GetHostname", "<tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP><tt:Name>cam</tt:Name>"
                      "</tds:HostnameInformation>"},
      {"GetNetworkInterfaces",
       "<tds:NetworkInterfaces token=\"wlan0\"><tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>false</tt:Enabled>"
       "</tt:IPv4></tds:NetworkInterfaces>"
       "<tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled><tt:Info><tt:HwAddress>00:11:22:33:44:55"
       "</tt:HwAddress></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>"
       "192.0.2.80</tt:Address><tt:PrefixLength>23</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"
       "</tt:Config></tt:IPv4></tds:NetworkInterfaces>"},
      {"GetNetworkDefaultGateway",
       "<tds:NetworkGateway><tt:IPv4Address>192.0.2.1</tt:IPv4Address></tds:NetworkGateway>"},
      {"GetDNS", "<tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP><tt:DNSManual><tt:Type>IPv4</tt:Type>"
                 "<tt:IPv4Address>192.0.2.53</tt:IPv4Address></tt:DNSManual></tds:DNSInformation>"},
      {"GetNTP", "<tds:NTPInformation><tt:FromDHCP>false</tt:FromDHCP><tt:NTPManual><tt:Type>DNS</tt:Type>"
                 "<tt:DNSname>pool.ntp.org</tt:DNSname></tt:NTPManual></tds:NTPInformation>"},
      {"GetUsers", "<tds:User><tt:Username>admin</tt:Username><tt:UserLevel>Administrator</tt:UserLevel></tds:User>"
                   "<tds:User><tt:Username>view</tt:Username><tt:UserLevel>User</tt:UserLevel></tds:User>"},
      {"GetProfiles",
       "<trt:Profiles token=\"main\"><tt:Name>Main</tt:Name><tt:VideoEncoderConfiguration><tt:Encoding>H264"
       "</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
       "</tt:VideoEncoderConfiguration></trt:Profiles><trt:Profiles token=\"sub\"><tt:Name>Sub</tt:Name>"
       "<tt:VideoEncoderConfiguration><tt:Encoding>JPEG</tt:Encoding><tt:Resolution><tt:Width>640</tt:Width>"
       "<tt:Height>360</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"},
      {"GetStreamUri", ""},  // by the profile asked for
  };
}

// Wraps a body in a SOAP 1.2 envelope whose tds, trt and tt prefixes are bound to short made-up
// URIs instead of the ONVIF ones, so the reads below must not depend on those namespace URIs.
std::string Envelope(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tds=\"d\" xmlns:trt=\"m\" "
         "xmlns:tt=\"t\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Builds a SOAP fault with Sender as its code and the given value as its Subcode; the case table
// shows which subcode leads to which status.
std::string FaultEnvelope(const std::string& sub) {
  return Envelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>" + sub +
                  "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>no</s:Text></s:Reason></s:Fault>");
}

// One scenario for ReadOnvifDevice: the status it must return and, only when that is kOnvifOk, the
// settings bitmask the model must carry.
struct ModelCase {
  const char* name;
  std::set<std::string> missing;  // operations the device does not have
  std::string refused;            // an operation answered ter:NotAuthorized
  int32_t status;
  uint32_t settings;
};

TEST(OnvifDevice, ReadsTheModelAndItsSettings) {
  // Every settings bit that a fully answering camera should report.
  constexpr uint32_t kAll = kOnvifHostname | kOnvifNetwork | kOnvifGateway | kOnvifDns | kOnvifNtp | kOnvifTime |
                            kOnvifUsers | kOnvifStreams;
  // Absent optional operations only clear their own bit, while a refusal of any operation, or the
  // absence of device information, fails the whole read with the matching status and leaves
  // settings unchecked.
  const ModelCase cases[] = {
      {"everything", {}, "", kOnvifOk, kAll},
      {"no NTP, no users", {"GetNTP", "GetUsers"}, "", kOnvifOk, kAll & ~kOnvifNtp & ~kOnvifUsers},
      {"no media", {"GetProfiles"}, "", kOnvifOk, kAll & ~kOnvifStreams},
      {"users refused", {}, "GetUsers", kOnvifNotAuthorized, 0},
      {"no device information", {"GetDeviceInformation"}, "", kOnvifActionNotSupported, 0},
      {"a stream URI refused", {}, "GetStreamUri", kOnvifNotAuthorized, 0},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, since the transport reads it through operator[].
    auto answers = CameraAnswers();
    std::vector<std::string> asked;
    OnvifClientOptions o;
    o.host = "h";
    // Pins the local clock so that the offset to the camera's clock is fixed.
    o.utc_seconds = [] { return kPcNow; };
    // The transport must fill the answer and return kNetOk; each failure is carried by the HTTP
    // status and the fault body instead.
    OnvifClient client(o, [&](const HttpExchange& ex, uint32_t, HttpAnswer& a) {
      pugi::xml_document doc;
      doc.load_string(ex.body.c_str());
      // The operation is the local name of the first element inside Body, for example GetProfiles.
      pugi::xml_node op_node = ChildPath(doc.document_element(), {"Body"}).first_child();
      std::string op(LocalName(op_node.name()));
      asked.push_back(op);
      a.status = 200;
      // Refusal is checked before absence, so a refused operation faults even when it also has a
      // canned answer.
      if (op == c.refused) {
        a.status = 400;
        a.body = FaultEnvelope("ter:NotAuthorized");
      } else if (c.missing.count(op) || !answers.count(op)) {
        a.status = 500;
        a.body = FaultEnvelope("ter:ActionNotSupported");
      } else {
        std::string inner = answers[op];
        if (op == "GetStreamUri")
          inner = "<trt:MediaUri><tt:Uri>rtsp://h/" + Text(Child(op_node, "ProfileToken")) + "</tt:Uri></trt:MediaUri>";
        // Media operations answer with the trt prefix, device operations with tds.
        std::string pre = op == "GetProfiles" || op == "GetStreamUri" ? "trt:" : "tds:";
        a.body = Envelope("<" + pre + op + "Response>" + inner + "</" + pre + op + "Response>");
      }
      return kNetOk;
    });
    OnvifDeviceModel m;
    ASSERT_EQ(ReadOnvifDevice(client, m), c.status);
    // After a failed read only the status is compared; the model's fields are not checked.
    if (c.status != kOnvifOk) continue;
    EXPECT_EQ(m.settings, c.settings);
    EXPECT_EQ(m.info.model, "LZ-100");
    // The camera reports 16:21:32 against the PC's 16:21:02, so the offset is 30 seconds.
    EXPECT_EQ(m.clock_offset_s, 30);
    EXPECT_TRUE(m.ntp_on());
    EXPECT_EQ(m.hostname.name, "cam");
    // The interface with IPv4, not the first one.
    EXPECT_EQ(m.network.token, "eth0");
    EXPECT_EQ(m.network.address, "192.0.2.80");
    // A /23 prefix sets 23 high bits, 8 + 8 + 7, so the third octet is 11111110, which is 254.
    EXPECT_EQ(NetmaskOfPrefix(m.network.prefix_length), "255.255.254.0");
    EXPECT_EQ(m.gateways, std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(m.dns.servers, std::vector<std::string>{"192.0.2.53"});
    // NTP servers and users are counted only when their bit is set; otherwise the lists must stay
    // empty.
    EXPECT_EQ(m.ntp.servers.size(), c.settings & kOnvifNtp ? 1u : 0u);
    EXPECT_EQ(m.users.size(), c.settings & kOnvifUsers ? 2u : 0u);
    if (c.settings & kOnvifStreams) {
      ASSERT_EQ(m.streams.size(), 2u);
      EXPECT_EQ(m.streams[1].profile, "sub");
      EXPECT_EQ(m.streams[1].encoding, "JPEG");
      EXPECT_EQ(m.streams[1].width, 640);
      EXPECT_EQ(m.streams[1].uri, "rtsp://h/sub");
      // Streams keep the order of the profiles in GetProfiles.
      EXPECT_EQ(m.streams[0].uri, "rtsp://h/main");
    } else {
      EXPECT_TRUE(m.streams.empty());
      // Without profiles no GetStreamUri follows, so GetProfiles is the last operation sent.
      EXPECT_EQ(asked.back(), "GetProfiles");
    }
  }
}

TEST(OnvifDevice, NetmaskOfPrefix) {
  // Prefixes outside 0 to 32 give an empty string rather than a mask.
  const std::pair<int, const char*> cases[] = {{0, "0.0.0.0"}, {8, "255.0.0.0"}, {24, "255.255.255.0"},
                                               {25, "255.255.255.128"}, {32, "255.255.255.255"}, {33, ""},
                                               {-1, ""}};
  for (auto [prefix, mask] : cases) EXPECT_EQ(NetmaskOfPrefix(prefix), mask) << prefix;
}

}  // namespace
}  // namespace devaccess::onvif
