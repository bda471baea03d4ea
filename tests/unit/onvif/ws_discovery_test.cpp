#include "devaccess/onvif/ws_discovery.h"

#include <gtest/gtest.h>

#include "devaccess/onvif/onvif_xml.h"

#include <pugixml.hpp>

namespace devaccess::onvif {
namespace {

const char* const kProbeId = "urn:uuid:11111111-2222-4333-8444-555555555555";

std::string Matches(const std::string& relates, const std::string& types, const std::string& xaddrs,
                    const std::string& endpoint = "urn:uuid:aaaa",
                    const std::string& scopes =
                        "onvif://www.onvif.org/name/My%20Cam onvif://www.onvif.org/hardware/LZ-100") {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
         "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:b</wsa:MessageID><wsa:RelatesTo>" + relates +
         "</wsa:RelatesTo></SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
         "<wsa:EndpointReference><wsa:Address>" + endpoint + "</wsa:Address></wsa:EndpointReference>"
         "<d:Types>" + types + "</d:Types><d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>" + xaddrs +
         "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

TEST(WsDiscovery, ProbeNamesTheTypeAndTheMessage) {
  std::string probe = BuildProbe(kProbeId);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(probe.c_str()));
  pugi::xml_node env = doc.document_element();
  EXPECT_EQ(Text(ChildPath(env, {"Header", "MessageID"})), kProbeId);
  EXPECT_EQ(Text(ChildPath(env, {"Header", "Action"})),
            "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
  EXPECT_EQ(Text(ChildPath(env, {"Body", "Probe", "Types"})), "dn:NetworkVideoTransmitter");
}

TEST(WsDiscovery, MessageIdsAreNewUuids) {
  std::string a = NewMessageId(), b = NewMessageId();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 45u);
  EXPECT_EQ(a.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(a[23], '4');  // version 4
}

TEST(WsDiscovery, ProbeMatchesTable) {
  const std::string nvt = "dn:NetworkVideoTransmitter tds:Device";
  struct Case {
    const char* name;
    std::string datagram;
    std::string source;
    ProbeVerdict verdict;
    std::string address;
    int port;
    std::string path;
  } cases[] = {
      {"xaddr names the sender", Matches(kProbeId, nvt, "http://192.168.0.5/onvif/device_service"),
       "192.168.0.5", ProbeVerdict::kMatch, "192.168.0.5", 80, "/onvif/device_service"},
      {"wrong host: sender's address, xaddr's port and path",
       Matches(kProbeId, nvt, "http://192.0.2.77:8080/onvif/x"), "192.168.0.5", ProbeVerdict::kMatch,
       "192.168.0.5", 8080, "/onvif/x"},
      {"link-local first, the sender's own xaddr wins",
       Matches(kProbeId, nvt, "http://[fe80::2c0:ff:fe00:1]/onvif/a http://192.168.0.5:81/onvif/b"),
       "192.168.0.5", ProbeVerdict::kMatch, "192.168.0.5", 81, "/onvif/b"},
      {"link-local only", Matches(kProbeId, nvt, "http://[fe80::1]:8000/onvif/c"), "10.20.0.9",
       ProbeVerdict::kMatch, "10.20.0.9", 8000, "/onvif/c"},
      {"behind NAT: IPv4 xaddr of another subnet",
       Matches(kProbeId, nvt, "http://172.16.1.2/onvif/device_service"), "192.168.0.7",
       ProbeVerdict::kMatch, "192.168.0.7", 80, "/onvif/device_service"},
      {"other prefix for the type", Matches(kProbeId, "tdn:NetworkVideoTransmitter", "http://192.168.0.5/x"),
       "192.168.0.5", ProbeVerdict::kMatch, "192.168.0.5", 80, "/x"},
      {"answer to someone else's probe", Matches("urn:uuid:other", nvt, "http://192.168.0.5/x"),
       "192.168.0.5", ProbeVerdict::kNotOurs, "", 0, ""},
      {"a printer", Matches(kProbeId, "wsdp:Device pri:PrintDeviceType", "http://192.168.0.9/x"),
       "192.168.0.9", ProbeVerdict::kOtherType, "", 0, ""},
      {"a match without endpoint", Matches(kProbeId, nvt, "http://192.168.0.5/x", ""), "192.168.0.5",
       ProbeVerdict::kOtherType, "", 0, ""},
      {"a match without xaddrs", Matches(kProbeId, nvt, ""), "192.168.0.5", ProbeVerdict::kOtherType,
       "", 0, ""},
      {"not XML", "\x01\x02garbage", "192.168.0.5", ProbeVerdict::kNotMatches, "", 0, ""},
      {"a Hello",
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><Hello/></e:Body></e:Envelope>",
       "192.168.0.5", ProbeVerdict::kNotMatches, "", 0, ""},
      {"cut short", Matches(kProbeId, nvt, "http://192.168.0.5/x").substr(0, 300), "192.168.0.5",
       ProbeVerdict::kNotMatches, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DiscoveredDevice> out;
    ProbeVerdict v = ParseProbeMatches(c.datagram, {"urn:uuid:earlier", kProbeId}, c.source, out);
    EXPECT_EQ(static_cast<int>(v), static_cast<int>(c.verdict));
    if (c.verdict != ProbeVerdict::kMatch) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, c.address);
    EXPECT_EQ(out[0].port, c.port);
    EXPECT_EQ(out[0].path, c.path);
    EXPECT_EQ(out[0].xaddr, "http://" + c.address + (c.port == 80 ? "" : ":" + std::to_string(c.port)) + c.path);
    EXPECT_EQ(out[0].endpoint, "urn:uuid:aaaa");
    EXPECT_EQ(out[0].name, "My Cam");
    EXPECT_EQ(out[0].hardware, "LZ-100");
  }
}

TEST(WsDiscovery, MergeKeepsOneEntryPerEndpoint) {
  std::vector<DiscoveredDevice> list;
  auto dev = [](const char* endpoint, const char* address) {
    DiscoveredDevice d;
    d.endpoint = endpoint;
    d.address = address;
    return d;
  };
  MergeDevices(list, {dev("urn:a", "192.168.0.5"), dev("urn:b", "192.168.0.6")});
  // The repeated probe's answers: the same devices again, one new.
  MergeDevices(list, {dev("urn:b", "192.168.0.6"), dev("urn:a", "10.20.0.5"), dev("urn:c", "192.168.0.7")});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, "192.168.0.5");
  EXPECT_EQ(list[2].endpoint, "urn:c");
}

}  // namespace
}  // namespace devaccess::onvif
