/*
 * Feeds saved and inline device-description XML to UPnPXmlParser_IGDDescription and checks the WAN
 * connection service it reports. Fixture loads a file from the test-data directory. Read copies
 * the text into a zero-filled parse buffer, runs the parser against a fresh XML document, and
 * hands back the return code together with the filled service. The parameterized cases check every
 * path, port and host field of a found service. The plain tests check that each broken walk ends
 * without a service, and that a URLBase lacking a port counts as port 80.
 */
#include "netenv/upnp_description.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {


// Returns the whole file in binary form. When the file can't be opened it returns an empty string,
// which the parameterized test turns into a failed ASSERT naming the fixture.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(SNAV_NETENV_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parser's return code and the service it filled. Read value-initializes it, so a walk that
// fills nothing leaves kind at 0.
struct Walk {
  int32_t code;
  UPnPWANService service;
};

// Creates and releases one XML document per call, so cases share no parser state. The body is
// copied into a 6000-byte buffer of zeros, which leaves the text NUL-terminated whenever it is
// shorter than the buffer. Both the buffer's size and the body's length go to the parser, and the
// gateway address is passed in the network byte order that inet_addr returns.
Walk Read(const std::string& body, int32_t description_port) {
  XML_Document* doc = nullptr;
  XML_CreateInfo info{XML_VERSION, 1000};
  EXPECT_EQ(XML_Initial(&doc, &info), XML_OK);
  std::vector<char> buffer(6000, '\0');
  std::copy(body.begin(), body.end(), buffer.begin());
  // Zeroing w matters for the failure cases, which expect service.kind to stay 0.
  Walk w{};
  w.code = UPnPXmlParser_IGDDescription(doc, buffer.data(), static_cast<int32_t>(buffer.size()),
                                        static_cast<int32_t>(body.size()), description_port,
                                        inet_addr("192.168.0.1"), &w.service);
  XML_Release(doc);
  return w;
}

// One expected result. Within the table below, kind is 1 for the IP connection cases and 2 for the
// PPP ones, and each path and port is what the parser should report for that fixture.
struct DescriptionCase {
  const char* name;
  const char* fixture;
  int32_t kind;
  const char* description_path;
  int32_t description_port;
  const char* control_path;
  int32_t control_port;
  const char* event_path;
  int32_t event_port;
};

class UpnpDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(UpnpDescription, FindsTheWanConnectionService) {
  const DescriptionCase& c = GetParam();
  std::string body = Fixture(c.fixture);
  ASSERT_FALSE(body.empty()) << c.fixture;
  // 5000 is passed as the description port; the fixtures whose URLs name no port of their own
  // expect it back in every port field.
  Walk w = Read(body, 5000);
  ASSERT_EQ(w.code, UPNPCP_OK) << c.fixture;
  EXPECT_EQ(w.service.kind, c.kind) << c.fixture;
  EXPECT_STREQ(w.service.description_path, c.description_path) << c.fixture;
  EXPECT_EQ(w.service.description_port, c.description_port) << c.fixture;
  EXPECT_STREQ(w.service.control_path, c.control_path) << c.fixture;
  EXPECT_EQ(w.service.control_port, c.control_port) << c.fixture;
  EXPECT_STREQ(w.service.event_path, c.event_path) << c.fixture;
  EXPECT_EQ(w.service.event_port, c.event_port) << c.fixture;
  // The gateway text and both host fields come from the address Read passes, so each host field
  // reads that address, a colon and the expected port.
  EXPECT_STREQ(w.service.gateway, "192.168.0.1");
  EXPECT_EQ(std::string(w.service.control_host), "192.168.0.1:" + std::to_string(c.control_port));
  EXPECT_EQ(std::string(w.service.event_host), "192.168.0.1:" + std::to_string(c.event_port));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UpnpDescription,
                         ::testing::Values(DescriptionCase{"WanIp", "igd_wanip.xml", 1, "/WANIPCn.xml", 5000,
                                                           "/ctl/IPConn", 5000, "/evt/IPConn", 5000},
                                           // Both services offered: the PPP one is taken even when listed second.
                                           DescriptionCase{"PppPreferredOverIp", "igd_ip_and_ppp.xml", 2,
                                                           "/igdpppSCPD.xml", 5000, "/upnp/control/WANPPPConn1", 5000,
                                                           "/upnp/control/WANPPPConn1", 5000},
                                           // URLBase sets the port of relative URLs; an absolute URL names its own.
                                           DescriptionCase{"UrlBase", "igd_urlbase.xml", 1, "gateconnSCPD.xml", 49152,
                                                           "/upnp/control/WANIPConn1", 49153, "", 49152},
                                           DescriptionCase{"NestedDevices", "igd_nested.xml", 2, "/WANPPPCn.xml", 5000,
                                                           "/ctl/PPPConn", 5000, "/evt/PPPConn", 5000},
                                           // Served by the lab's miniupnpd (Debian's package), saved as it came.
                                           DescriptionCase{"MiniupnpdLab", "miniupnpd_lab.xml", 1, "/WANIPCn.xml", 5000,
                                                           "/ctl/IPConn", 5000, "/evt/IPConn", 5000}),
                         test_support::CaseName());

// Every body here must stop the walk. A missing element or a port out of range gives
// UPNPCP_E_MISSING, and of these cases only XML that never closes gives UPNPCP_E_XML. The
// description port is 80 here, and kind must remain 0 every time.
TEST(UpnpDescription, AnIncompleteWalkFindsNoService) {
  struct FailCase {
    const char* name;
    std::string body;
    int32_t code;
  };
  const FailCase cases[] = {
      {"NoWanConnectionDevice", Fixture("igd_no_wanconnection.xml"), UPNPCP_E_MISSING},
      {"NotAGateway", Fixture("media_server.xml"), UPNPCP_E_MISSING},
      {"NoRootDevice", "<root><specVersion/></root>", UPNPCP_E_MISSING},
      {"RootDeviceWithoutType", "<root><device><friendlyName>x</friendlyName></device></root>", UPNPCP_E_MISSING},
      {"NoWanDevice",
       "<root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
       "</device></root>",
       UPNPCP_E_MISSING},
      {"NoServiceDescriptionUrl",
       "<root><device><deviceType>InternetGatewayDevice</deviceType><deviceList><device><deviceType>WANDevice"
       "</deviceType><deviceList><device><deviceType>WANConnectionDevice</deviceType><serviceList><service>"
       "<serviceType>WANIPConnection</serviceType><controlURL>/c</controlURL><eventSubURL>/e</eventSubURL>"
       "</service></serviceList></device></deviceList></device></deviceList></device></root>",
       UPNPCP_E_MISSING},
      {"ControlPortTooHigh",
       "<root><device><deviceType>InternetGatewayDevice</deviceType><deviceList><device><deviceType>WANDevice"
       "</deviceType><deviceList><device><deviceType>WANConnectionDevice</deviceType><serviceList><service>"
       "<serviceType>WANIPConnection</serviceType><SCPDURL>/s</SCPDURL><controlURL>http://h:99999/c</controlURL>"
       "<eventSubURL>/e</eventSubURL></service></serviceList></device></deviceList></device></deviceList></device>"
       "</root>",
       UPNPCP_E_MISSING},
      {"NoEventUrl",
       "<root><device><deviceType>InternetGatewayDevice</deviceType><deviceList><device><deviceType>WANDevice"
       "</deviceType><deviceList><device><deviceType>WANConnectionDevice</deviceType><serviceList><service>"
       "<serviceType>WANIPConnection</serviceType><SCPDURL>/s</SCPDURL><controlURL>/c</controlURL>"
       "</service></serviceList></device></deviceList></device></deviceList></device></root>",
       UPNPCP_E_MISSING},
      {"Unfinished", "<root><device>", UPNPCP_E_XML},
  };
  for (const FailCase& c : cases) {
    // Each case gets its own parser document through Read, so an earlier failure can't leave state
    // behind for the next.
    Walk w = Read(c.body, 80);
    EXPECT_EQ(w.code, c.code) << c.name;
    EXPECT_EQ(w.service.kind, 0) << c.name;
  }
}

// The URLBase of igd_urlbase.xml loses its port. The description and event URLs, which depend on
// URLBase, fall back to 80, while the absolute control URL keeps its own 49153.
TEST(UpnpDescription, AUrlBaseWithoutAPortMeansPort80) {
  std::string body = Fixture("igd_urlbase.xml");
  size_t at = body.find("192.0.2.1:49152/");
  ASSERT_NE(at, std::string::npos);
  // 16 is the length of the matched host, colon, five-digit port and slash, so exactly that text
  // is replaced and the slash is kept in the new text.
  body.replace(at, 16, "192.0.2.1/");
  Walk w = Read(body, 5000);
  ASSERT_EQ(w.code, UPNPCP_OK);
  EXPECT_EQ(w.service.description_port, 80);
  EXPECT_EQ(w.service.event_port, 80);
  EXPECT_EQ(w.service.control_port, 49153);
}

}  // namespace
