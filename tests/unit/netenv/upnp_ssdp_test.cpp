/*
 * Checks the SSDP helpers that build a search and read its answer. BuildSearchTarget writes the ST
 * value for a search kind and index, and BuildSearchRequest wraps that value in an M-SEARCH
 * request. ParseURL splits a URL or bare path into port and path, and ReadSsdpAnswer takes the
 * lifetime and the description location out of a reply. ParseURL failures must leave both of its
 * outputs as they were.
 */
#include "netenv/upnp_ssdp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netenv/netenv_status.h"
#include "support/case_name.h"

namespace {


TEST(Ssdp, SearchRequestForTheGatewayDevice) {
  char target[128];
  // kDevice with index 0 and no uuid gives the gateway device type. The function reports success
  // as a bool rather than as a length.
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kDevice, 0, nullptr, target, sizeof target));
  EXPECT_STREQ(target, "urn:schemas-upnp-org:device:InternetGatewayDevice:1");
  char request[1460];
  // 3 goes into the MX line. The returned count is compared byte for byte, so the check doesn't
  // depend on a terminator after the request.
  size_t n = netenv::BuildSearchRequest(target, 3, request, sizeof request);
  EXPECT_EQ(std::string(request, n),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

TEST(Ssdp, TheOtherSearchTargets) {
  char t[128];
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kAll, 0, nullptr, t, sizeof t));
  EXPECT_STREQ(t, "ssdp:all");
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kRootDevice, 0, nullptr, t, sizeof t));
  EXPECT_STREQ(t, "upnp:rootdevice");
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kUuid, 0, "abc", t, sizeof t));
  EXPECT_STREQ(t, "uuid:device-abc");
  // Index 2 names the WAN connection device or, with kService, the PPP connection service. Index 3
  // has no service, and a 10-byte buffer is too short for the gateway type, so both of those calls
  // return false.
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kDevice, 2, nullptr, t, sizeof t));
  EXPECT_STREQ(t, "urn:schemas-upnp-org:device:WANConnectionDevice:1");
  ASSERT_TRUE(netenv::BuildSearchTarget(netenv::SearchKind::kService, 2, nullptr, t, sizeof t));
  EXPECT_STREQ(t, "urn:schemas-upnp-org:service:WANPPPConnection:1");
  EXPECT_FALSE(netenv::BuildSearchTarget(netenv::SearchKind::kService, 3, nullptr, t, sizeof t));
  EXPECT_FALSE(netenv::BuildSearchTarget(netenv::SearchKind::kDevice, 0, nullptr, t, 10));
}

// port starts at 1234 and path at "unchanged", so a case expecting those values proves ParseURL
// left its outputs alone.
struct UrlCase {
  const char* name;
  const char* url;
  int32_t result;
  int32_t port;  // starts at 1234
  const char* path;
};

class SsdpUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SsdpUrl, ReadsPortAndPath) {
  const UrlCase& c = GetParam();
  int32_t port = 1234;
  char path[129] = "unchanged";
  // ParseURL takes an explicit length and stops the path at a line end, as PathEndsAtLineEnd shows
  // with a header following the URL.
  EXPECT_EQ(netenv::ParseURL(c.url, std::strlen(c.url), port, path, sizeof path), c.result) << c.url;
  EXPECT_EQ(port, c.port) << c.url;
  EXPECT_STREQ(path, c.path) << c.url;
}

// A bare path, absolute or relative, is taken whole and leaves the port as it was, while an http
// URL without a port sets 80. 65535 is accepted. 65536, a six-digit port, an empty port and a URL
// without a path are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsdpUrl,
    ::testing::Values(UrlCase{"HostPortPath", "http://192.168.0.1:5000/rootDesc.xml", UPNPCP_OK, 5000, "/rootDesc.xml"},
                      UrlCase{"NoPortMeans80", "http://192.168.0.1/rootDesc.xml", UPNPCP_OK, 80, "/rootDesc.xml"},
                      UrlCase{"PathEndsAtLineEnd", "http://gw.example:65535/a b\r\nNEXT: x", UPNPCP_OK, 65535, "/a b"},
                      UrlCase{"AbsolutePath", "/ctl/IPConn", UPNPCP_OK, 1234, "/ctl/IPConn"},
                      UrlCase{"RelativePath", "gateconnSCPD.xml", UPNPCP_OK, 1234, "gateconnSCPD.xml"},
                      UrlCase{"NoPath", "http://192.168.0.1:5000", UPNPCP_E_MISSING, 1234, "unchanged"},
                      UrlCase{"EmptyPort", "http://192.168.0.1:/x", UPNPCP_E_MISSING, 1234, "unchanged"},
                      UrlCase{"PortTooHigh", "http://192.168.0.1:65536/x", UPNPCP_E_MISSING, 1234, "unchanged"},
                      UrlCase{"PortOfSixDigits", "http://192.168.0.1:123456/x", UPNPCP_E_MISSING, 1234, "unchanged"},
                      UrlCase{"Empty", "", UPNPCP_E_MISSING, 1234, "unchanged"}),
    test_support::CaseName());

TEST(SsdpUrl, PathsLongerThan128CharactersFail) {
  std::string ok = "http://h:1/" + std::string(127, 'p');
  std::string too_long = "http://h:1/" + std::string(128, 'p');
  int32_t port = 0;
  char path[129];
  EXPECT_EQ(netenv::ParseURL(ok.data(), ok.size(), port, path, sizeof path), UPNPCP_OK);
  EXPECT_EQ(std::strlen(path), 128u);
  EXPECT_EQ(netenv::ParseURL(too_long.data(), too_long.size(), port, path, sizeof path), UPNPCP_E_MISSING);
  std::string relative(129, 'r');
  EXPECT_EQ(netenv::ParseURL(relative.data(), relative.size(), port, path, sizeof path), UPNPCP_E_MISSING);
}

// max_age -1, port 0 and an empty path are the values expected where the answer supplies nothing
// usable.
struct AnswerCase {
  const char* name;
  std::string answer;
  int32_t result;
  int32_t max_age;
  int32_t port;
  const char* path;
};

class SsdpAnswerRead : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SsdpAnswerRead, TakesLifetimeAndDescriptionAddress) {
  const AnswerCase& c = GetParam();
  netenv::SsdpAnswer a;
  EXPECT_EQ(netenv::ReadSsdpAnswer(c.answer.c_str(), a), c.result) << c.name;
  EXPECT_EQ(a.max_age, c.max_age) << c.name;
  EXPECT_EQ(a.description_port, c.port) << c.name;
  EXPECT_STREQ(a.description_path, c.path) << c.name;
}

// A full reply carrying many headers the reader has no use for; only CACHE-CONTROL and LOCATION
// must come out of it.
const std::string kMiniupnpdStyle =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "USN: uuid:12345678-0000-4000-8000-020000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "EXT:\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\nLOCATION: http://192.168.0.1:5000/rootDesc.xml\r\n"
    "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n01-NLS: 1\r\nBOOTID.UPNP.ORG: 1\r\n"
    "CONFIGID.UPNP.ORG: 1337\r\n\r\n";

// For the lifetime, a blank after max-age= is skipped and a comma ends the number, while a
// non-digit or eight digits leave -1. LOCATION in upper or mixed case is read with or without a
// blank after the colon, but all-lowercase is not. A bare path such as /d.xml leaves the port at
// 0. A missing location fails even though a lifetime of 60 is still stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsdpAnswerRead,
    ::testing::Values(
        AnswerCase{"miniupnpd style", kMiniupnpdStyle, UPNPCP_OK, 120, 5000, "/rootDesc.xml"},
        AnswerCase{"mixed case location, no port",
                   "HTTP/1.1 200 OK\r\nCache-Control: max-age= 1800, no-cache\r\nLocation: "
                   "http://192.168.0.1/igd.xml\r\n\r\n",
                   UPNPCP_OK, 1800, 80, "/igd.xml"},
        AnswerCase{"location without a blank", "HTTP/1.1 200 OK\r\nLOCATION:http://10.0.0.1:1900/d.xml\r\n\r\n",
                   UPNPCP_OK, -1, 1900, "/d.xml"},
        AnswerCase{"lifetime not all digits", "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=12a\r\nLOCATION: /d.xml\r\n",
                   UPNPCP_OK, -1, 0, "/d.xml"},
        AnswerCase{"lifetime of eight digits",
                   "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=12345678\r\nLOCATION: http://h/d\r\n", UPNPCP_OK, -1,
                   80, "/d"},
        AnswerCase{"lowercase location is not read", "HTTP/1.1 200 OK\r\nlocation: http://h/d\r\n", UPNPCP_E_MISSING,
                   -1, 0, ""},
        AnswerCase{"no location", "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=60\r\n\r\n", UPNPCP_E_MISSING, 60, 0,
                   ""},
        AnswerCase{"location without a path", "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.0.1:5000\r\n\r\n",
                   UPNPCP_E_MISSING, -1, 0, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      // gtest names may hold only letters, digits and underscores, so every other character
      // becomes '_'; "mixed case location, no port" turns into "mixed_case_location__no_port". The
      // cast keeps isalnum away from negative char values.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
