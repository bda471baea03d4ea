/*
 * Tests for the alias work. FakeSystem turns each kernel callback of an AliasSystem into a log
 * line and keeps the added addresses in a set. MemoryRecord keeps each adapter's recorded alias
 * text in a map. Most tests build an AdapterTable, run AddAliasAddresses and RemoveAliasAddresses
 * on an AliasAddresses over these, and compare the log, the address set and the record. The free
 * functions are checked on their own: PlanFactoryRoutes against kernel link lists, FileAliasRecord
 * across instances, BuildEchoRequest and InternetChecksum byte by byte, and FindFreeAddress with
 * scripted ARP answers and a fixed random source.
 */
#include "discovery/alias_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "discovery/fake_device.h"
#include "platform/probe.h"

namespace {

using testing_support::FakeClock;
using testing_support::kDiscoveryClock;

// Returns the address in network byte order, as inet_pton stores it; every text passed here is a
// dotted quad.
uint32_t Ip(const char* text) {
  uint32_t a = 0;
  inet_pton(AF_INET, text, &a);
  return a;
}

std::string Text(uint32_t be) {
  // Sixteen bytes hold the longest dotted quad, 15 characters, plus its terminator.
  char t[16];
  FormatIpv4(be, t);
  return t;
}

class MemoryRecord : public AliasRecordStore {
 public:
  std::map<uint32_t, std::string> values;
  // count is checked first, so reading an index that was never written returns "" without adding
  // it to the map.
  std::string Read(uint32_t index) override { return values.count(index) ? values[index] : ""; }
  void Write(uint32_t index, const std::string& text) override { values[index] = text; }
};

// The one address, when given, gets a context with prefix 24 on the same index. A null address
// leaves the adapter with none, like adapter 4 in the first test.
AdapterRecord Adapter(uint32_t index, const char* address, int32_t kind = ADAPTER_KIND_ETHERNET) {
  AdapterRecord r;
  r.index = index;
  std::snprintf(r.name, sizeof r.name, "eth%u", index);
  r.kind = kind;
  if (address != nullptr) {
    IPAddrEntry e;
    e.address = Ip(address);
    FormatIpv4(e.address, e.address_text);
    e.context = platform::AddressContext{index, e.address, 24};
    r.addresses.push_back(e);
  }
  return r;
}

// A system that records every change and keeps an address list.
struct FakeSystem {
  // The (ifindex, address) pairs the fake holds: add_address inserts them, delete_address erases
  // them, and interface_count reports how many there are.
  std::set<std::pair<unsigned, uint32_t>> addresses;
  std::vector<std::string> log;
  std::vector<platform::Adapter> links;  // as the kernel lists them
  std::map<unsigned, int> refuse;  // ifindex -> errno to refuse adding with
  // When true, interface_count stays 3 whatever is added, so an add never changes the count; the
  // NeverConfirmed case then expects -1 and 32 add attempts.
  bool count_never_changes = false;
  // Each random() call returns this value and then increments it, so successive draws differ by
  // one.
  uint32_t next_random = 0x00010001;

  AliasSystem Make(platform::Clock* clock) {
    AliasSystem s;
    s.add_address = [this](unsigned ifindex, uint32_t a, uint8_t prefix, platform::AddressContext* c) {
      // The refusal is checked first, so a refused adapter gets no address and no log line, and
      // the callback returns the negated errno.
      if (refuse.count(ifindex)) return -refuse[ifindex];
      addresses.insert({ifindex, a});
      log.push_back("add " + std::to_string(ifindex) + " " + Text(a) + "/" + std::to_string(prefix));
      *c = platform::AddressContext{ifindex, a, prefix};
      return 0;
    };
    s.delete_address = [this](const platform::AddressContext& c) {
      log.push_back("del " + std::to_string(c.ifindex) + " " + Text(c.address_be));
      // The deletion is logged even when the pair is absent; the result is then -EADDRNOTAVAIL.
      return addresses.erase({c.ifindex, c.address_be}) == 1 ? 0 : -EADDRNOTAVAIL;
    };
    s.add_neighbour = [this](unsigned ifindex, uint32_t a, const uint8_t* hw, size_t len) {
      // Only the length and the first byte are looked at: a 6-byte hardware address starting with
      // 0xFF logs " ff", anything else logs " ?".
      log.push_back("neigh " + std::to_string(ifindex) + " " + Text(a) + (len == 6 && hw[0] == 0xFF ? " ff" : " ?"));
      return 0;
    };
    s.delete_neighbour = [this](unsigned ifindex, uint32_t a) {
      log.push_back("unneigh " + std::to_string(ifindex) + " " + Text(a));
      return 0;
    };
    s.add_route = [this](unsigned ifindex, uint32_t dst, uint32_t via) {
      log.push_back("route " + std::to_string(ifindex) + " " + Text(dst) + " via " + Text(via));
      return 0;
    };
    s.delete_route = [this](unsigned ifindex, uint32_t dst, uint32_t via) {
      log.push_back("unroute " + std::to_string(ifindex) + " " + Text(dst) + " via " + Text(via));
      return 0;
    };
    s.add_link_route = [this](unsigned ifindex, uint32_t dst, uint32_t src) {
      log.push_back("link-route " + std::to_string(ifindex) + " " + Text(dst) + " src " + Text(src));
      return 0;
    };
    s.delete_link_route = [this](unsigned ifindex, uint32_t dst, uint32_t src) {
      log.push_back("unlink-route " + std::to_string(ifindex) + " " + Text(dst) + " src " + Text(src));
      return 0;
    };
    s.read_adapters = [this](std::vector<platform::Adapter>& out) {
      out = links;
      return 0;
    };
    s.interface_count = [this] { return count_never_changes ? 3 : static_cast<int>(addresses.size()); };
    s.random = [this] { return next_random++; };
    s.clock = clock;
    return s;
  }
};

// Copies the given list and reports one less than its length in *n, so {1, 2, 3} gives *n == 2. A
// list longer than cap returns -1 before anything is written.
AliasSystem WithIndexes(AliasSystem s, std::vector<uint32_t> indexes) {
  s.interface_indexes = [indexes](uint32_t* out, int32_t cap, int32_t* n) {
    if (static_cast<int32_t>(indexes.size()) > cap) return -1;
    for (size_t i = 0; i < indexes.size(); ++i) out[i] = indexes[i];
    *n = static_cast<int32_t>(indexes.size()) - 1;
    return 0;
  };
  return s;
}

class AliasTest : public ::testing::Test {
 protected:
  FakeClock clock_{kDiscoveryClock};
  FakeSystem sys_;
  MemoryRecord record_;
};

TEST_F(AliasTest, AddsOneAliasPerAdapterThenEntriesAndRoutesAndRemovesEverything) {
  AdapterTable table{Adapter(2, "192.168.1.10"), Adapter(3, "10.0.0.5"), Adapter(4, nullptr)};
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2, 3}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_TRUE(aliases.AliasesAdded());
  ASSERT_EQ(sys_.addresses.size(), 2u);
  for (size_t pos : {0, 1}) {
    const std::string& alias = aliases.AliasTexts()[pos];
    EXPECT_EQ(alias.rfind("169.254.", 0), 0u) << alias;
    EXPECT_EQ(record_.values[table[pos].index], alias);
    EXPECT_STREQ(table[pos].addresses.back().address_text, "169.254.0.0");
    EXPECT_STREQ(table[pos].addresses.back().mask_text, "255.255.0.0");
  }
  EXPECT_EQ(sys_.log[0].substr(0, 6), "add 2 ");
  EXPECT_EQ(sys_.log[0].substr(sys_.log[0].size() - 3), "/16");
  // The first two lines are the two adds, whose alias addresses depend on the random source, so
  // the comparison starts after them.
  std::vector<std::string> tail(sys_.log.begin() + 2, sys_.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "neigh 2 169.254.0.0 ff", "neigh 3 169.254.0.0 ff", "neigh 4 169.254.0.0 ff",
                      "route 2 192.168.0.99 via 169.254.0.0", "route 3 192.168.0.99 via 169.254.0.0",
                      "route 4 192.168.0.99 via 169.254.0.0"}));
  // The aliases already added are kept, and no further add reaches the system.
  EXPECT_EQ(aliases.AddAliasAddresses(), 0) << "a second call adds nothing";
  EXPECT_EQ(sys_.addresses.size(), 2u);

  sys_.log.clear();
  aliases.RemoveAliasAddresses();
  EXPECT_TRUE(sys_.addresses.empty());
  EXPECT_EQ(record_.values[2], "");
  EXPECT_EQ(record_.values[3], "");
  // Neighbour entries and routes are removed for all three adapters, three of each, as many as
  // were added.
  EXPECT_EQ(std::count_if(sys_.log.begin(), sys_.log.end(), [](auto& l) { return l.rfind("unneigh", 0) == 0; }), 3);
  EXPECT_EQ(std::count_if(sys_.log.begin(), sys_.log.end(), [](auto& l) { return l.rfind("unroute", 0) == 0; }), 3);
}

// A link as the kernel lists it: index and "address/prefix" texts.
platform::Adapter Link(unsigned index, std::vector<std::pair<const char*, uint8_t>> addresses) {
  platform::Adapter a;
  a.index = index;
  a.name = "eth" + std::to_string(index);
  for (auto [text, prefix] : addresses) a.addresses.push_back({Ip(text), prefix, true});
  return a;
}

std::string PlanText(const std::vector<FactoryRoutePlan>& plan) {
  std::string text;
  for (const auto& p : plan) {
    text += (text.empty() ? "" : ", ") + std::to_string(p.ifindex) + ":";
    switch (p.route) {
      case FactoryRoute::kNone: text += "none"; break;
      case FactoryRoute::kThroughAlias: text += "alias"; break;
      case FactoryRoute::kOnLink: text += "link from " + Text(p.source_be); break;
    }
  }
  return text;
}

TEST(FactoryRoutes, GoThroughTheAliasOnlyWhereNoSubnetHoldsTheFactoryAddress) {
  struct Case {
    const char* name;
    std::vector<unsigned> adapters;
    std::vector<platform::Adapter> links;
    const char* plan;
  };
  const Case cases[] = {
      {"PC in another subnet", {2}, {Link(2, {{"192.168.1.10", 24}})}, "2:alias"},
      {"PC in 192.168.0.0/24 alone: the subnet route takes the device", {2}, {Link(2, {{"192.168.0.10", 24}})},
       "2:none"},
      {"the lab: pc-a holds it, pc-b does not",
       {2, 3},
       {Link(2, {{"192.168.0.10", 24}}), Link(3, {{"10.20.0.10", 16}})},
       "2:link from 192.168.0.10, 3:alias"},
      {"the adapter that holds it comes second",
       {3, 2},
       {Link(2, {{"192.168.0.10", 24}}), Link(3, {{"10.20.0.10", 16}})},
       "3:alias, 2:link from 192.168.0.10"},
      {"a wider subnet holds it", {2, 3}, {Link(2, {{"192.168.5.5", 16}}), Link(3, {{"10.20.0.10", 16}})},
       "2:link from 192.168.5.5, 3:alias"},
      {"the second address of an adapter holds it",
       {2, 3},
       {Link(2, {{"10.0.0.5", 24}, {"192.168.0.10", 24}}), Link(3, {{"10.20.0.10", 16}})},
       "2:link from 192.168.0.10, 3:alias"},
      {"two adapters hold it: the first takes it",
       {2, 3, 4},
       {Link(2, {{"192.168.0.10", 24}}), Link(3, {{"192.168.0.11", 24}}), Link(4, {{"10.20.0.10", 16}})},
       "2:link from 192.168.0.10, 3:none, 4:alias"},
      {"a temporary /32 of that subnet holds nothing",
       {2, 3},
       {Link(2, {{"10.20.0.10", 16}, {"192.168.0.23", 32}}), Link(3, {{"10.30.0.10", 16}})},
       "2:alias, 3:alias"},
      {"a link-local alias holds nothing", {2}, {Link(2, {{"169.254.3.4", 16}})}, "2:alias"},
      {"an adapter the kernel does not list", {2, 7}, {Link(2, {{"192.168.0.10", 24}})},
       "2:link from 192.168.0.10, 7:alias"},
      {"links unreadable", {2, 3}, {}, "2:alias, 3:alias"},
      {"no adapter", {}, {Link(2, {{"192.168.1.10", 24}})}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanText(PlanFactoryRoutes(c.adapters, c.links)), c.plan) << c.name;
}

TEST_F(AliasTest, TheFactoryAddressOnAnAdaptersLinkIsRoutedThereAndTheRoutesGoAgain) {
  AdapterTable table{Adapter(2, "192.168.0.10"), Adapter(3, "10.20.0.10")};
  sys_.links = {Link(2, {{"192.168.0.10", 24}}), Link(3, {{"10.20.0.10", 16}})};
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2, 3}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  std::vector<std::string> routes;
  for (const auto& line : sys_.log)
    if (line.find("route") != std::string::npos) routes.push_back(line);
  EXPECT_EQ(routes, (std::vector<std::string>{"link-route 2 192.168.0.99 src 192.168.0.10",
                                              "route 3 192.168.0.99 via 169.254.0.0"}));

  sys_.log.clear();
  aliases.RemoveAliasAddresses();
  routes.clear();
  for (const auto& line : sys_.log)
    if (line.find("route") != std::string::npos) routes.push_back(line);
  // Removal tries the alias route on each adapter, including 2, which got a link route instead,
  // and removes a link route right after its adapter's alias route.
  EXPECT_EQ(routes, (std::vector<std::string>{"unroute 2 192.168.0.99 via 169.254.0.0",
                                              "unlink-route 2 192.168.0.99 src 192.168.0.10",
                                              "unroute 3 192.168.0.99 via 169.254.0.0"}));
}

TEST_F(AliasTest, ALinkLocalDeviceIsRoutedOntoTheLinkItAnsweredOnFromThatAdaptersAlias) {
  AdapterTable table{Adapter(2, "192.168.0.10"), Adapter(3, "10.20.0.10"), Adapter(4, "10.30.0.10")};
  // EIO on adapter 4 comes after an adapter was confirmed, so it is skipped and AddAliasAddresses
  // still returns 0.
  sys_.refuse[4] = EIO;  // adapter 4 takes no alias
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2, 3, 4}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  // AliasTexts is indexed by table position, so [1] is adapter 3's alias.
  const std::string alias3 = aliases.AliasTexts()[1];
  ASSERT_FALSE(alias3.empty());

  struct Case {
    const char* name;
    const char* device;
    unsigned ifindex;
    std::vector<std::string> log;
  };
  // Only the first answer from a link-local device on an adapter with an alias adds a host route
  // from that alias. A repeat, a device outside 169.254, an adapter without an alias and ifindex 0
  // add nothing.
  const Case cases[] = {
      {"a link-local device", "169.254.10.20", 3, {"link-route 3 169.254.10.20 src " + alias3}},
      {"the same answer again", "169.254.10.20", 3, {}},
      {"a device in a subnet", "10.20.1.1", 3, {}},
      {"an adapter without an alias", "169.254.10.30", 4, {}},
      {"an unknown adapter", "169.254.10.30", 0, {}},
  };
  for (const Case& c : cases) {
    sys_.log.clear();
    // NoteAnswer is called on the class, not on aliases; the log shows it acts through the
    // instance whose aliases are added.
    AliasAddresses::NoteAnswer(Ip(c.device), c.ifindex);
    EXPECT_EQ(sys_.log, c.log) << c.name;
  }

  sys_.log.clear();
  aliases.RemoveAliasAddresses();
  ASSERT_FALSE(sys_.log.empty());
  // Routes added for answers are removed first, while the alias they use as source is still there.
  EXPECT_EQ(sys_.log[0], "unlink-route 3 169.254.10.20 src " + alias3) << "before its alias goes";
  sys_.log.clear();
  AliasAddresses::NoteAnswer(Ip("169.254.10.40"), 3);
  EXPECT_TRUE(sys_.log.empty()) << "no aliases, no routes";
}

// The instance is destroyed without RemoveAliasAddresses. The test expects a later answer to log
// nothing, so destruction alone detaches the instance from NoteAnswer.
TEST_F(AliasTest, AnInstanceGoneWithoutItsCleanUpHearsNoMoreAnswers) {
  AdapterTable table{Adapter(2, "192.168.1.10")};
  {
    AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2}));
    ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  }
  sys_.log.clear();
  AliasAddresses::NoteAnswer(Ip("169.254.10.20"), 2);
  EXPECT_TRUE(sys_.log.empty());
}

TEST_F(AliasTest, RemovesTheAliasAnEarlierRunLeftBeforeAddingANewOne) {
  AdapterTable table{Adapter(2, "192.168.1.10")};
  IPAddrEntry stale;
  stale.address = Ip("169.254.7.7");
  FormatIpv4(stale.address, stale.address_text);
  stale.context = platform::AddressContext{2, stale.address, 16};
  table[0].addresses.push_back(stale);
  sys_.addresses.insert({2, stale.address});
  record_.values[2] = "169.254.7.7";
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_EQ(sys_.log[0], "del 2 169.254.7.7");
  EXPECT_EQ(sys_.log[1].substr(0, 6), "add 2 ");
  EXPECT_EQ(sys_.addresses.count({2, stale.address}), 0u);
  EXPECT_EQ(record_.values[2], aliases.AliasTexts()[0]);
}

TEST_F(AliasTest, StoredAliasNoLongerPresentIsLeftInTheRecord) {
  AdapterTable table{Adapter(2, "192.168.1.10")};
  record_.values[2] = "169.254.7.7";
  record_.values[9] = "169.254.8.8";
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 2}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_EQ(sys_.log[0].substr(0, 4), "add ");
  EXPECT_EQ(record_.values[9], "169.254.8.8");
}

// The PPP adapter is listed among the interfaces but gets no alias, so its AliasTexts slot is ""
// while adapter 2's is filled.
TEST_F(AliasTest, PppAdaptersAreSkippedButCount) {
  AdapterTable table{Adapter(5, "203.0.113.7", ADAPTER_KIND_PPP), Adapter(2, "192.168.1.10")};
  // Two interfaces besides loopback: the PPP one uses up the first round.
  AliasAddresses aliases(table, record_, WithIndexes(sys_.Make(&clock_), {1, 5, 2}));
  ASSERT_EQ(aliases.AddAliasAddresses(), 0);
  EXPECT_EQ(aliases.AliasTexts()[0], "");
  EXPECT_NE(aliases.AliasTexts()[1], "");
}

// Per case: ENODEV on the first adapter gives -1. EIO on the second, after the first was
// confirmed, is skipped and gives 0. Any other code on the first adapter is returned negated. A
// count that never changes gives -1 after 32 adds, all of them taken back.
TEST_F(AliasTest, RefusalsAndFailures) {
  struct Case {
    const char* name;
    std::map<unsigned, int> refuse;
    bool count_never_changes;
    int32_t expected;
  };
  const Case cases[] = {
      {"NoDeviceBeforeAnyConfirmed", {{2, ENODEV}}, false, -1},
      {"GeneralFailureAfterAConfirmedOneIsSkipped", {{3, EIO}}, false, 0},
      {"OtherCodeIsReturned", {{2, EADDRNOTAVAIL}}, false, -EADDRNOTAVAIL},
      {"NeverConfirmed", {}, true, -1},
  };
  for (const auto& c : cases) {
    // A fresh system and record per case, so one case's refusals, addresses and log do not carry
    // into the next.
    FakeSystem sys;
    sys.refuse = c.refuse;
    sys.count_never_changes = c.count_never_changes;
    MemoryRecord record;
    AdapterTable table{Adapter(2, "192.168.1.10"), Adapter(3, "10.0.0.5")};
    AliasAddresses aliases(table, record, WithIndexes(sys.Make(&clock_), {1, 2, 3}));
    EXPECT_EQ(aliases.AddAliasAddresses(), c.expected) << c.name;
    // Each case refuses at most one adapter, so begin() is that refusal; LastSystemError is its
    // negated errno, or 0 when none was refused.
    EXPECT_EQ(aliases.LastSystemError(), c.refuse.empty() ? 0 : -c.refuse.begin()->second) << c.name;
    if (c.count_never_changes) {
      EXPECT_TRUE(sys.addresses.empty()) << "unconfirmed aliases are taken back";
      EXPECT_EQ(std::count_if(sys.log.begin(), sys.log.end(), [](auto& l) { return l.rfind("add", 0) == 0; }), 32);
    }
    if (c.expected == 0) {
      EXPECT_FALSE(record.values[3].empty()) << "the refused address is recorded";
    }
  }
}

TEST_F(AliasTest, InterfaceListFailureIsReturned) {
  AdapterTable table{Adapter(2, "192.168.1.10")};
  AliasSystem s = sys_.Make(&clock_);
  s.interface_indexes = [](uint32_t*, int32_t, int32_t*) { return -1; };
  AliasAddresses aliases(table, record_, s);
  EXPECT_EQ(aliases.AddAliasAddresses(), -1);
  EXPECT_TRUE(sys_.log.empty());
}

// The directory is per process and does not exist beforehand. A second instance on the same path
// reads index 7 back and reads "" for index 2, which was overwritten with "".
TEST(FileAliasRecord, KeepsValuesAcrossInstancesAndUpdatesInPlace) {
  auto dir = std::filesystem::temp_directory_path() / ("snav-alias-" + std::to_string(getpid()));
  std::string path = (dir / "sub" / "Camera Installer.conf").string();
  {
    FileAliasRecord record(path);
    EXPECT_EQ(record.Read(2), "");
    record.Write(2, "169.254.1.2");
    record.Write(7, "169.254.3.4");
    record.Write(2, "");
  }
  FileAliasRecord again(path);
  EXPECT_EQ(again.Read(2), "");
  EXPECT_EQ(again.Read(7), "169.254.3.4");
  std::filesystem::remove_all(dir);
}

// The message is 44 bytes: type 8, code 0, and bytes 12 to 43, 32 in all, filled with 0x45.
TEST(EchoRequest, IsFortyFourBytesWithAValidChecksum) {
  auto m = BuildEchoRequest(0x1234, 7, 0xA0B0C0D0);
  ASSERT_EQ(m.size(), 44u);
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[1], 0);
  // A message that carries its own correct checksum sums to all ones, and InternetChecksum's
  // complement of that is zero.
  EXPECT_EQ(platform::InternetChecksum(m.data(), m.size()), 0) << "a valid checksum sums to zero";
  for (size_t i = 12; i < 44; ++i) EXPECT_EQ(m[i], 0x45);
}

TEST(Checksum, MatchesTheRfc1071Example) {
  const uint8_t data[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  // Worked sum: 0x0001 + 0xF203 = 0xF204; + 0xF4F5 = 0x1E6F9, folded to 0xE6FA; + 0xF6F7 =
  // 0x1DDF1, folded to 0xDDF2. The function returns its complement.
  EXPECT_EQ(platform::InternetChecksum(data, sizeof data), static_cast<uint16_t>(~0xDDF2));
}

struct FreeCase {
  const char* name;
  const char* pc;
  const char* mask;
  bool pc_public;
  const char* device;
  std::set<std::string> taken;
  const char* expected;  // nullptr: none free
  // The exact number of ARP probes FindFreeAddress must make, compared with EXPECT_EQ rather than
  // used as a bound.
  size_t max_probes;
};

TEST(FindFreeAddress, Cases) {
  auto all_in = [](const char* prefix, int from, int to) {
    std::set<std::string> s;
    for (int i = from; i <= to; ++i) s.insert(std::string(prefix) + std::to_string(i));
    return s;
  };
  const FreeCase cases[] = {
      // The random source here always picks base + 1.
      {"SlashTwentyFourTriesRandomThenSequential", "192.168.1.10", "255.255.255.0", false, "192.168.0.99",
       all_in("192.168.1.", 1, 3), "192.168.1.4", 32 + 4},
      {"ThePcsOwnAddressIsNeverFree", "10.1.2.1", "255.255.255.248", false, "10.1.2.99", {}, "10.1.2.2", 1},
      {"SlashTwentyEightTriesAtMostFourteen", "10.0.0.20", "255.255.255.240", false, "10.0.0.99",
       all_in("10.0.0.", 0, 255), nullptr, 13},  // 14 hosts, one of them the PC
      {"PublicPcKeepsTheDeviceAddressInItsSubnet", "198.51.100.10", "255.255.255.0", true, "198.51.100.77", {},
       "198.51.100.77", 0},
      {"PublicPcDeviceElsewhereSearches", "198.51.100.10", "255.255.255.0", true, "192.168.0.99",
       all_in("198.51.100.", 1, 1), "198.51.100.2", 32 + 2},
      {"WideSubnetTriesRandomFirst", "172.16.5.10", "255.255.0.0", false, "192.168.0.99", {}, "172.16.0.1", 1},
      {"WideSubnetAllRandomTakenGoesSequential", "172.16.5.10", "255.255.0.0", false, "192.168.0.99",
       all_in("172.16.0.", 1, 254), "172.16.1.0", 32 + 255},
  };
  for (const auto& c : cases) {
    FreeAddressQuery q;
    q.pc_address = Ip(c.pc);
    q.pc_mask = Ip(c.mask);
    q.pc_public = c.pc_public;
    q.device_address = c.device;
    size_t probes = 0;
    q.answers_arp = [&](uint32_t a) {
      ++probes;
      return c.taken.count(Text(a)) == 1;
    };
    q.random = [] { return 0u; };
    // Preset to -7 so the test sees found written in both outcomes: 1 with an address, 0 with a
    // result of -1.
    int32_t found = -7;
    std::string address;
    int32_t rc = FindFreeAddress(q, &found, &address);
    if (c.expected == nullptr) {
      EXPECT_EQ(rc, -1) << c.name;
      EXPECT_EQ(found, 0) << c.name;
    } else {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_EQ(found, 1) << c.name;
      EXPECT_EQ(address, c.expected) << c.name;
    }
    EXPECT_EQ(probes, c.max_probes) << c.name;
  }
}

TEST(FindFreeAddress, RandomPhaseStaysInsideTheFirstBlock) {
  FreeAddressQuery q;
  q.pc_address = Ip("192.168.1.10");
  q.pc_mask = Ip("255.255.252.0");  // /22: more than 253 hosts
  q.device_address = "192.168.0.99";
  std::vector<std::string> probed;
  q.answers_arp = [&](uint32_t a) {
    probed.push_back(Text(a));
    return probed.size() < 32;
  };
  uint32_t r = 0;
  // Each draw is 97 more than the last, so draws soon exceed 254 and the test sees whether they
  // are kept within the first block.
  q.random = [&] { return r += 97; };
  int32_t found = 0;
  std::string address;
  ASSERT_EQ(FindFreeAddress(q, &found, &address), 0);
  ASSERT_EQ(probed.size(), 32u);
  for (const auto& p : probed) {
    int last = std::stoi(p.substr(p.rfind('.') + 1));
    EXPECT_EQ(p.rfind("192.168.0.", 0), 0u) << p;
    EXPECT_GE(last, 1);
    EXPECT_LE(last, 254);
  }
}

}  // namespace
