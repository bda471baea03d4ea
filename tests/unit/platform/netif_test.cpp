#include "platform/netif.h"

#include <gtest/gtest.h>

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

}  // namespace
