/*
 * Tests the adapter table, its summary calls, the private-address check, the interface index list,
 * network-type detection and the DNS answer parser, all from fixed inputs and without touching the
 * host's network. Adapters reach NetenvDetector_GetAdapterTable through the NetenvSystem hook
 * ReadFake, which copies whatever g_system holds, so a test must set that global before the table
 * is read; index rows reach the index list the same way through ReadRows and g_rows.
 * NetworkAnalysis gets its DNS server list, Internet check and gateway probe as lambdas in Probes,
 * and these lambdas record each call so the tests can check what was asked as well as what was
 * decided.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <cstring>

#include "netenv/internet_check.h"
#include "netenv/netenv_detector.h"
#include "netenv/network_analysis.h"

namespace {

uint32_t Ip(const char* text) {
  uint32_t a = 0;
  inet_pton(AF_INET, text, &a);
  return a;
}

// Each adapter is up, is named "if" plus its index and has a six-byte hardware address whose last
// byte is the index, so no two adapters share one. A null gateway gives gateway_be 0. Each tuple
// holds the address text, the prefix length and whether the address is permanent.
platform::Adapter SysAdapter(unsigned index, unsigned arphrd, const char* gateway,
                             std::vector<std::tuple<const char*, uint8_t, bool>> addresses) {
  platform::Adapter a;
  a.index = index;
  a.name = "if" + std::to_string(index);
  a.arphrd = arphrd;
  a.up = true;
  a.hw_len = 6;
  a.hw[5] = static_cast<uint8_t>(index);
  a.gateway_be = gateway != nullptr ? Ip(gateway) : 0;
  for (auto [text, prefix, permanent] : addresses) a.addresses.push_back({Ip(text), prefix, permanent});
  return a;
}

// Copied out on every read, so repeated reads return the same list until a test replaces it.
std::vector<platform::Adapter> g_system;
int ReadFake(std::vector<platform::Adapter>& out) {
  out = g_system;
  return 0;
}
// Returned by ReadRows; InterfaceIndexListCollapsesRunsAndSkipsTheFirst sets it.
std::vector<unsigned> g_rows;
int ReadRows(std::vector<unsigned>& out) {
  out = g_rows;
  return 0;
}

// The list goes into the global because ReadFake is a plain function and cannot capture it; a
// nonzero return fails the test, yet the table is still returned.
AdapterTable TableOf(std::vector<platform::Adapter> system) {
  g_system = std::move(system);
  AdapterTable table;
  NetenvSystem sys;
  sys.read_adapters = ReadFake;
  EXPECT_EQ(NetenvDetector_GetAdapterTable(table, sys), 0);
  return table;
}

TEST(AdapterTable, AdmitsAddressesByTheGatewayRule) {
  AdapterTable t = TableOf({
      SysAdapter(1, ARPHRD_LOOPBACK, nullptr, {{"127.0.0.1", 8, true}}),
      SysAdapter(2, ARPHRD_ETHER, "192.168.1.1",
                 {{"192.168.1.10", 24, false}, {"10.9.9.9", 8, true}, {"169.254.3.3", 16, true}}),
      SysAdapter(3, ARPHRD_ETHER, nullptr, {{"172.16.0.5", 16, true}}),
      SysAdapter(4, ARPHRD_PPP, nullptr, {{"203.0.113.7", 32, true}}),
  });
  ASSERT_EQ(t.size(), 3u) << "the loopback is not an adapter";
  EXPECT_EQ(t[0].count, 3);
  EXPECT_EQ(t[0].kind, ADAPTER_KIND_ETHERNET);
  EXPECT_EQ(t[0].dhcp_enabled, 1) << "a leased address";
  EXPECT_STREQ(t[0].gateway_text, "192.168.1.1");
  ASSERT_EQ(t[0].addresses.size(), 2u) << "10.9.9.9 is outside the gateway's subnet";
  EXPECT_STREQ(t[0].addresses[0].address_text, "192.168.1.10");
  EXPECT_STREQ(t[0].addresses[0].mask_text, "255.255.255.0");
  EXPECT_EQ(t[0].addresses[0].is_public, 0);
  EXPECT_EQ(t[0].addresses[1].link_local, 1);
  EXPECT_EQ(t[0].addresses[0].context.ifindex, 2u);
  EXPECT_EQ(t[1].dhcp_enabled, 0);
  ASSERT_EQ(t[1].addresses.size(), 1u) << "no gateway: admitted";
  EXPECT_EQ(t[2].kind, ADAPTER_KIND_PPP);
  EXPECT_EQ(t[2].addresses[0].is_public, 1);
}

// The same table object is reused: a list holding only a loopback gives NETENV_NO_ADAPTER, and a
// read hook that returns -1 gives NETENV_ADAPTER_INFO_UNREADABLE.
TEST(AdapterTable, NoAdapterAndUnreadableTables) {
  AdapterTable t;
  NetenvSystem sys;
  g_system = {SysAdapter(1, ARPHRD_LOOPBACK, nullptr, {{"127.0.0.1", 8, true}})};
  sys.read_adapters = ReadFake;
  EXPECT_EQ(NetenvDetector_GetAdapterTable(t, sys), NETENV_NO_ADAPTER);
  sys.read_adapters = [](std::vector<platform::Adapter>&) { return -1; };
  EXPECT_EQ(NetenvDetector_GetAdapterTable(t, sys), NETENV_ADAPTER_INFO_UNREADABLE);
}

// Results are table positions, not system indexes. No PPP adapter gives flag 0 and position -1.
// Only position 1 (system index 3) has a leased address. Positions 0 and 2 both carry a public
// address and a gateway, and the later one, 2, is reported; its address 0 is link-local, so
// address 1 is chosen. Position 3 has no gateway and is passed over.
TEST(AdapterTable, SummariesPickTheRightAdapters) {
  AdapterTable t = TableOf({
      SysAdapter(2, ARPHRD_ETHER, "198.51.100.1", {{"198.51.100.10", 24, true}, {"198.51.100.11", 24, true}}),
      SysAdapter(3, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, false}}),
      SysAdapter(4, ARPHRD_ETHER, "203.0.113.1", {{"169.254.1.1", 16, true}, {"203.0.113.9", 24, true}}),
      SysAdapter(5, ARPHRD_ETHER, nullptr, {{"198.18.0.5", 24, true}}),
  });
  // The start values differ from every expected result, so a call that writes nothing fails the
  // checks.
  int32_t flag = -1, adapter = -2, address = -2;
  NetenvDetector_EnablePPPoE(t, &flag, &adapter);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(adapter, -1);
  NetenvDetector_EnableDHCP(t, &flag, &adapter);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(adapter, 1);
  NetenvDetector_HasPublicIP(t, &flag, &adapter, &address);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(adapter, 2) << "the last adapter with a public address and a gateway";
  EXPECT_EQ(address, 1) << "its first public, non-link-local address";
  // Null outputs are allowed and the call still returns 0.
  EXPECT_EQ(NetenvDetector_HasPublicIP(t, nullptr, nullptr, nullptr), 0);
}

TEST(AdapterTable, PrivateAddresses) {
  const std::pair<const char*, int> cases[] = {
      {"10.0.0.1", 1},     {"10.255.255.255", 1}, {"172.16.0.1", 1},  {"172.31.9.9", 1},
      {"172.32.0.1", 0},   {"172.15.0.1", 0},     {"192.168.0.99", 1}, {"192.169.0.1", 0},
      {"198.51.100.1", 0}, {"1.2.3.256", 0},      {"010.1.1.1", 1},    {"", 0},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(NetenvDetector_IsPrivateIP(text), expected) << text;
  EXPECT_EQ(NetenvDetector_IsPrivateIP(nullptr), 0);
  int32_t kind = 0;
  // Only the kind value 2 for this address is checked; a null kind pointer is rejected as an
  // invalid argument.
  EXPECT_EQ(NetenvDetector_AnalysisIPAddress("8.8.8.8", &kind), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(NetenvDetector_AnalysisIPAddress("8.8.8.8", nullptr), NETENV_INVALID_ARGUMENT);
}

// Rows 1, 2, 2, 3, 2 collapse only adjacent repeats, so the array holds 1, 2, 3, 2 (four entries),
// yet n reports 3 because the first entry is not counted. With room for only 3 entries the call
// fails with -1.
TEST(AdapterTable, InterfaceIndexListCollapsesRunsAndSkipsTheFirst) {
  NetenvSystem sys;
  sys.read_address_indexes = ReadRows;
  g_rows = {1, 2, 2, 3, 2};
  uint32_t idx[8] = {};
  int32_t n = -1;
  ASSERT_EQ(NetenvDetector_GetInterfaceIdxList(idx, 8, &n, sys), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<uint32_t>(idx, idx + 4), (std::vector<uint32_t>{1, 2, 3, 2}));
  EXPECT_EQ(NetenvDetector_GetInterfaceIdxList(idx, 3, &n, sys), -1);
}

// internet_dns lists the only servers through which internet_through answers true; probed says
// whether the gateway probe must run exactly once.
struct DetectCase {
  const char* name;
  std::vector<platform::Adapter> system;
  std::vector<const char*> dns;
  std::vector<const char*> internet_dns;  // servers through which the Internet answers
  int32_t type;
  const char* chosen_address;  // nullptr: no profile
  bool probed;
};

TEST(NetworkAnalysis, DecidesTheNetworkType) {
  const DetectCase cases[] = {
      {"PrivateDhcp", {SysAdapter(2, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, false}})}, {"192.168.1.1"},
       {"192.168.1.1"}, NETWORK_PRIVATE_DHCP, "192.168.1.10", true},
      {"PrivateFixed", {SysAdapter(2, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, true}})}, {"192.168.1.1"},
       {"192.168.1.1"}, NETWORK_PRIVATE_FIXED, "192.168.1.10", true},
      {"PrivateFixedLaterAdapterWins",
       {SysAdapter(2, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, true}}),
        SysAdapter(3, ARPHRD_ETHER, "10.0.0.1", {{"169.254.4.4", 16, true}, {"10.0.0.7", 8, true}}),
        SysAdapter(4, ARPHRD_ETHER, nullptr, {{"172.16.0.2", 16, true}})},
       {"10.0.0.1"}, {"10.0.0.1"}, NETWORK_PRIVATE_FIXED, "10.0.0.7", true},
      {"PppWinsOverPublic",
       {SysAdapter(2, ARPHRD_ETHER, "198.51.100.1", {{"198.51.100.10", 24, true}}),
        SysAdapter(3, ARPHRD_PPP, nullptr, {{"203.0.113.7", 32, true}})},
       {"203.0.113.53"}, {"203.0.113.53"}, NETWORK_PPPOE, "203.0.113.7", false},
      {"PublicOnTheDhcpAdapter", {SysAdapter(2, ARPHRD_ETHER, "198.51.100.1", {{"198.51.100.10", 24, false}})},
       {"198.51.100.1"}, {"198.51.100.1"}, NETWORK_PUBLIC_DHCP, "198.51.100.10", false},
      {"PublicOnAnotherAdapter",
       {SysAdapter(2, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, false}}),
        SysAdapter(3, ARPHRD_ETHER, "198.51.100.1", {{"198.51.100.10", 24, true}})},
       {"192.168.1.1", "198.51.100.1"}, {"192.168.1.1", "198.51.100.1"}, NETWORK_PUBLIC_FIXED, "198.51.100.10",
       false},
      {"NoInternet", {SysAdapter(2, ARPHRD_ETHER, "192.168.1.1", {{"192.168.1.10", 24, false}})}, {"192.168.1.1"},
       {}, NETWORK_UNCONNECTED, "192.168.1.10", false},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the table and fresh probes; the lambdas capture c by reference and stay
    // valid only within this iteration.
    AdapterTable table = TableOf(c.system);
    std::vector<uint32_t> tried;
    std::vector<std::string> probes;
    NetworkAnalysis::Probes p;
    p.dns_servers = [&] {
      std::vector<uint32_t> v;
      for (auto s : c.dns) v.push_back(Ip(s));
      return v;
    };
    p.internet_through = [&](uint32_t server) {
      tried.push_back(server);
      for (auto s : c.internet_dns)
        if (Ip(s) == server) return true;
      return false;
    };
    // Each probe call is recorded as gateway, local address, hardware text and seconds joined by
    // spaces; the return value of 0 is what the cases with probed set later see as GatewayResult
    // 1.
    p.support_igd = [&](const char* gw, const char* local, const char* mac, int seconds) {
      probes.push_back(std::string(gw) + " " + local + " " + mac + " " + std::to_string(seconds));
      return 0;
    };
    NetworkAnalysis analysis(table, p);
    EXPECT_EQ(analysis.Detect(), c.type) << c.name;
    EXPECT_EQ(analysis.GatewayTested(), c.probed) << c.name;
    EXPECT_EQ(probes.size(), c.probed ? 1u : 0u) << c.name;
    PCNetworkProfile profile;
    if (c.type != NETWORK_UNCONNECTED) {
      ASSERT_EQ(analysis.GetNetworkProfile(profile), 0) << c.name;
      char text[16];
      FormatIpv4(profile.address, text);
      EXPECT_STREQ(text, c.chosen_address) << c.name;
      // The profile's public flag must agree with NetenvDetector_IsPrivateIP applied to the chosen
      // address.
      EXPECT_EQ(profile.is_public, NetenvDetector_IsPrivateIP(text) ? 0 : 1) << c.name;
    }
    if (c.probed) {
      EXPECT_EQ(analysis.GatewayResult(), 1) << c.name;
    }
  }
}

TEST(NetworkAnalysis, PublicPcSkipsPrivateDnsServers) {
  AdapterTable table = TableOf({SysAdapter(2, ARPHRD_ETHER, "198.51.100.1", {{"198.51.100.10", 24, true}})});
  std::vector<uint32_t> tried;
  NetworkAnalysis::Probes p;
  p.dns_servers = [] { return std::vector<uint32_t>{Ip("192.168.1.1"), Ip("198.51.100.53"), Ip("203.0.113.53")}; };
  p.internet_through = [&](uint32_t s) {
    tried.push_back(s);
    return true;
  };
  NetworkAnalysis analysis(table, p);
  EXPECT_EQ(analysis.Detect(), NETWORK_PUBLIC_FIXED);
  EXPECT_EQ(tried, (std::vector<uint32_t>{Ip("198.51.100.53")}));
  PCNetworkProfile profile;
  ASSERT_EQ(analysis.GetNetworkProfile(profile), 0);
  EXPECT_EQ(profile.dns_server, Ip("198.51.100.53"));
  EXPECT_EQ(profile.second_dns_server, Ip("198.51.100.53"));
}

// The only address is link-local and leased: the type is NETWORK_PRIVATE_DHCP, the probe is never
// called, and GatewayResult still reads 0.
TEST(NetworkAnalysis, LinkLocalOnlyAdapterIsNotProbed) {
  AdapterTable table = TableOf({SysAdapter(2, ARPHRD_ETHER, "169.254.0.1", {{"169.254.9.9", 16, false}})});
  int calls = 0;
  NetworkAnalysis::Probes p;
  p.dns_servers = [] { return std::vector<uint32_t>{Ip("10.0.0.53")}; };
  p.internet_through = [](uint32_t) { return true; };
  p.support_igd = [&](const char*, const char*, const char*, int) {
    ++calls;
    return 0;
  };
  NetworkAnalysis analysis(table, p);
  EXPECT_EQ(analysis.Detect(), NETWORK_PRIVATE_DHCP);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(analysis.GatewayResult(), 0) << "tested, not found";
}

TEST(DnsAnswer, ReadsTheFirstARecordAfterCnames) {
  const uint16_t id = 0xBEEF;
  std::vector<uint8_t> q = dns::BuildQuery(id, "www.example.com");
  ASSERT_EQ(q.size(), 12u + 17u + 4u);
  EXPECT_EQ(q[2], 0x01);
  EXPECT_EQ(q[5], 1);
  std::vector<uint8_t> answer = q;
  answer[2] = 0x81;
  answer[3] = 0x80;
  answer[7] = 2;  // two answers
  // CNAME pointing elsewhere, then the A record.
  for (uint8_t b : {0xC0, 0x0C, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 0x0C}) answer.push_back(b);
  // The A record: name pointer, type 1, class 1, TTL 60, data length 4, then the four address
  // bytes.
  for (uint8_t b : {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 203, 0, 113, 80}) answer.push_back(b);
  uint32_t address = 0;
  EXPECT_EQ(dns::ParseAnswer(answer.data(), answer.size(), id, &address), 1);
  EXPECT_EQ(address, Ip("203.0.113.80"));
  EXPECT_EQ(dns::ParseAnswer(answer.data(), answer.size(), id + 1, &address), -1) << "wrong identifier";
  address = 7;
  // Cutting the last 16 bytes removes the whole A record, leaving only the CNAME: the result is 0
  // and address keeps its old value 7.
  EXPECT_EQ(dns::ParseAnswer(answer.data(), answer.size() - 16, id, &address), 0) << "no A record";
  EXPECT_EQ(address, 7u);
  // Eleven bytes cannot hold the 12-byte header, and an empty label between the dots makes
  // BuildQuery return nothing.
  EXPECT_EQ(dns::ParseAnswer(answer.data(), 11, id, &address), -1);
  EXPECT_TRUE(dns::BuildQuery(1, "a..b").empty());
}

}  // namespace
