#include "platform/netif.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/rtnl.h"

namespace {

TEST(NetInterfaces, ListsLoopbackAsLoopback) {
  std::vector<platform::NetInterface> list;
  ASSERT_EQ(platform::ListIPv4Interfaces(list), 0);
  bool found = false;
  for (const auto& itf : list) {
    if (platform::Ipv4ToText(itf.address) != "127.0.0.1") continue;
    found = true;
    EXPECT_TRUE(itf.loopback);
    EXPECT_FALSE(platform::IsLanInterface(itf));
    EXPECT_GT(itf.index, 0u);
  }
  EXPECT_TRUE(found);
}

TEST(NetInterfaces, ParsesAndFormatsDottedAddresses) {
  uint32_t a = 0;
  ASSERT_TRUE(platform::ParseIpv4("192.168.0.99", a));
  EXPECT_EQ(platform::Ipv4ToText(a), "192.168.0.99");
  for (const char* bad : {"", "192.168.0", "192.168.0.256", "a.b.c.d", "1.2.3.4 "})
    EXPECT_FALSE(platform::ParseIpv4(bad, a)) << bad;
}

TEST(NetInterfaces, LanMeansUpAndNotLoopbackOrPointToPoint) {
  platform::NetInterface itf;
  itf.up = true;
  EXPECT_TRUE(platform::IsLanInterface(itf));
  itf.point_to_point = true;
  EXPECT_FALSE(platform::IsLanInterface(itf));
  itf.point_to_point = false;
  itf.up = false;
  EXPECT_FALSE(platform::IsLanInterface(itf));
}

const platform::NetInterface* Listed(const std::vector<platform::NetInterface>& list, const char* address) {
  for (const auto& itf : list)
    if (platform::Ipv4ToText(itf.address) == address) return &itf;
  return nullptr;
}

// In a network namespace of its own (a thread's, so nothing of the PC's
// changes); needs CAP_SYS_ADMIN and CAP_NET_ADMIN, as the lab does.
TEST(OwnAddresses, AreLabelledAndOnlyTheyAreDeleted) {
  bool isolated = false;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    isolated = true;
    const unsigned lo = if_nametoindex("lo");
    ASSERT_GT(lo, 0u);
    uint32_t own = 0, foreign = 0, legacy = 0;
    ASSERT_TRUE(platform::ParseIpv4("10.9.0.1", own) && platform::ParseIpv4("10.9.0.2", foreign) &&
                platform::ParseIpv4("10.9.0.3", legacy));
    platform::AddressContext context;
    ASSERT_EQ(platform::AddAddress(lo, own, 32, &context), 0);
    // Another program's address, and an old-style alias with a label of its own.
    ASSERT_EQ(std::system("ip address add 10.9.0.2/32 dev lo"), 0);
    ASSERT_EQ(std::system("ip address add 10.9.0.3/32 dev lo label lo:1"), 0);

    std::vector<platform::NetInterface> list;
    ASSERT_EQ(platform::ListIPv4Interfaces(list), 0);
    for (const char* address : {"10.9.0.1", "10.9.0.2", "10.9.0.3"}) {
      const platform::NetInterface* itf = Listed(list, address);
      ASSERT_NE(itf, nullptr) << address;
      EXPECT_EQ(itf->name, "lo") << address;
      EXPECT_EQ(itf->index, lo) << address;
    }

    EXPECT_EQ(platform::DeleteAddress(platform::AddressContext{lo, foreign, 32}), -EADDRNOTAVAIL);
    EXPECT_EQ(platform::DeleteAddress(platform::AddressContext{lo, legacy, 32}), -EADDRNOTAVAIL);
    EXPECT_EQ(platform::DeleteAddress(context), 0);
    ASSERT_EQ(platform::ListIPv4Interfaces(list), 0);
    EXPECT_EQ(Listed(list, "10.9.0.1"), nullptr);
    EXPECT_NE(Listed(list, "10.9.0.2"), nullptr);
    EXPECT_NE(Listed(list, "10.9.0.3"), nullptr);
  }).join();
  if (!isolated) GTEST_SKIP() << "no network namespace of its own (needs CAP_SYS_ADMIN)";
}

}  // namespace
