// The "does it answer?" probe against loopback, the only address a unit test
// may ping.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>

#include "discovery/alias_addresses.h"

namespace {

TEST(PingAnswers, AnAddressThatAnswersEndsTheProbeAtOnceNotAtItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t answered = PingAnswers(20000, "127.0.0.1");
  const auto took = std::chrono::steady_clock::now() - start;
  if (answered == PING_OPEN_FAILED) GTEST_SKIP() << "no ICMP socket here (CAP_NET_RAW or ping_group_range)";
  EXPECT_EQ(answered, 1);
  // Far below the 20 s limit: the first reply settles the question.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(IsAddressSilent(htonl(0x7F000001)), PING_STILL_ANSWERS);
}

TEST(PingAnswers, RefusesWhatIsNoAddress) {
  for (const char* bad : {"", "localhost", "127.0.0", "300.1.1.1"}) EXPECT_EQ(PingAnswers(100, bad), PING_IO_FAILED) << bad;
  EXPECT_EQ(PingAnswers(100, nullptr), PING_IO_FAILED);
}

}  // namespace
