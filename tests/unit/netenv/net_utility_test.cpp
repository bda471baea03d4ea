/*
 * Checks the validators for dotted IPv4 text and MAC address text, each given a pointer and an
 * explicit length.
 */
#include "netenv/net_utility.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TextCase {
  const char* text;
  int valid;
};

// Exactly four groups of at most three digits, each up to 255, are needed, and leading zeros are
// allowed. An empty group is accepted only between two dots. Any other character, including a
// trailing blank, rejects the text.
TEST(NetUtility, IsValidIPFollowsTheDottedRules) {
  const TextCase cases[] = {
      {"192.168.1.10", 1}, {"0.0.0.0", 1},         {"255.255.255.255", 1}, {"01.2.3.4", 1},
      {"1.2..34", 1},  // an empty group counts as 0
      {"1.2.3.256", 0},    {"1.2.3", 0},           {"1.2.3.4.5", 0},       {".1.2.3.4", 0},
      {"1.2.3.4a", 0},     {"1234.1.1.1", 0},      {"1.2.3.0004", 0},      {"1.2.3.", 0},
      {"10.0.0.1 ", 0},    {"", 0},                {"255.255.255.2555", 0}, {"a.b.c.d", 0},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(NetUtility_IsValidIP(c.text, static_cast<int>(std::strlen(c.text))), c.valid) << c.text;
  EXPECT_EQ(NetUtility_IsValidIP("1.2.3.4garbage", 7), 1) << "only the given length counts";
}

// Exactly twelve hex digits in either case are needed; separators make the text invalid.
TEST(NetUtility, IsValidMACAddrWantsTwelveHexDigits) {
  const TextCase cases[] = {{"0002D1112233", 1}, {"0002d1abcdef", 1}, {"0002D111223", 0},
                            {"0002D11122334", 0}, {"0002D111223G", 0}, {"00-02-D1-11-", 0}};
  for (const TextCase& c : cases)
    EXPECT_EQ(NetUtility_IsValidMACAddr(c.text, static_cast<int>(std::strlen(c.text))), c.valid) << c.text;
}

TEST(NetUtility, RejectsMissingArguments) {
  EXPECT_EQ(NetUtility_IsValidIP(nullptr, 7), 0);
  EXPECT_EQ(NetUtility_IsValidMACAddr(nullptr, 12), 0);
  // Text shorter than twelve characters is rejected.
  EXPECT_EQ(NetUtility_IsValidMACAddr("0002D1", 6), 0);
}

}  // namespace
