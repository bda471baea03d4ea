/*
 * Checks the wireless connection test: how text is quoted for the device, how the start command is
 * built with the key in the form each encryption needs, and how TestWirelessConnection polls the
 * device and learns from a success. TestRun joins the fake channel, parameters and clock to a poll
 * lambda that replays scripted replies.
 */
#include "session/wireless_test.h"

#include <gtest/gtest.h>

#include <deque>

#include "session/model_fakes.h"

namespace session {
namespace {

using model_test::FakeChannel;
using model_test::FakeClock;
using model_test::FakeParams;

TEST(WirelessTestQuoting, EscapesQuotesBackslashesAndBackquotes) {
  // Quotes, backslashes and backquotes each get a backslash and the whole is wrapped in quotes,
  // unless the quoted text would pass 256 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"home", "\"home\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b`c", "\"a\\\\b\\`c\""},
      {"", "\"\""},
      {std::string(254, 'x'), "\"" + std::string(254, 'x') + "\""},  // 256 quoted: still quoted
      {std::string(255, 'x'), std::string(255, 'x')},                // would be 257: sent as it is
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteForWirelessTest(text), quoted) << text;
}

// The SSID holds quotes so that the command's escaping shows; mode 1 comes out as Infra, mode 2 as
// Adhoc.
WirelessRecord Wep(const std::string& key1) {
  WirelessRecord r;
  r.ssid = "Cafe \"5G\"";
  r.mode = 1;
  r.channel = 6;
  r.encryption = 1;
  r.keys[0] = key1;
  r.security = "40";
  return r;
}

TEST(WirelessTestCommand, LinesInOrderWithTheKeyAsTheDeviceWantsIt) {
  EXPECT_EQ(BuildWirelessTestCommand(Wep("0123456789"), "192.168.0.10"),
            "/cgi-bin/admin/wlconn_test_start.cgi?EZ_SSID=\"Cafe \\\"5G\\\"\"\nEZ_NetworkType=Infra\n"
            "EZ_Channel=6\nEZ_Encrypt=40\nEZ_Key=\"0123456789\"\nEZ_RemoteIP=192.168.0.10");

  struct Case {
    WirelessRecord record;
    std::string key_line;
  };
  WirelessRecord wpa;
  wpa.mode = 2;
  wpa.encryption = 3;
  wpa.preshared_key = "pass phrase";
  WirelessRecord open;
  open.mode = 1;
  open.preshared_key = "ignored";
  // A 5- or 13-character WEP key goes as hex, two digits a byte ("abcde" gives 6162636465), while
  // a 10-character one stays quoted text. A WPA passphrase is quoted, and an open network sends an
  // empty key even with preshared_key set.
  const Case cases[] = {
      {Wep("abcde"), "EZ_Key=6162636465\n"},
      // Two digits a character: a byte below 16 keeps its leading zero.
      {Wep(std::string("a\x01" "cde", 5)), "EZ_Key=6101636465\n"},
      {Wep("ABCDEFGHIJKLM"), "EZ_Key=4142434445464748494a4b4c4d\n"},
      {wpa, "EZ_Key=\"pass phrase\"\n"},
      {open, "EZ_Key=\n"},
  };
  for (const Case& c : cases) {
    std::string command = BuildWirelessTestCommand(c.record, "10.0.0.1");
    EXPECT_NE(command.find(c.key_line), std::string::npos) << command;
  }
  EXPECT_NE(BuildWirelessTestCommand(wpa, "1.2.3.4").find("EZ_NetworkType=Adhoc\n"), std::string::npos);
}

struct TestRun {
  FakeChannel channel;
  FakeParams params;
  FakeClock clock;
  std::deque<std::pair<int32_t, std::string>> replies;
  int polls = 0;

  int32_t Test(WirelessRecord& record) {
    // The front reply is dropped only while another follows, so the last one repeats for every
    // later poll; polls counts each call.
    auto poll = [this](std::string& reply) {
      ++polls;
      auto next = replies.front();
      if (replies.size() > 1) replies.pop_front();
      reply = next.second;
      return next.first;
    };
    return TestWirelessConnection(channel, poll, params, clock, record, "192.168.0.10");
  }
};

// Status -5, an empty reply and r02 all keep polling: four polls end on r00 after 8000 ms of
// sleep, and one start command is sent. Endless r02 stops at 31 polls with -1, while r01 fails at
// once and queues nothing.
TEST(WirelessConnectionTest, PollsWhileBusyOrFailingAtMost31Times) {
  TestRun busy;
  busy.replies = {{0, ""}, {-5, ""}, {0, "r02"}, {0, "r00"}};
  WirelessRecord wpa;
  wpa.encryption = 2;
  EXPECT_EQ(busy.Test(wpa), 0);
  EXPECT_EQ(busy.polls, 4);
  EXPECT_EQ(busy.clock.Slept(), 8000u);
  ASSERT_EQ(busy.channel.asked.size(), 1u);
  EXPECT_EQ(busy.channel.asked[0].rfind("/cgi-bin/admin/wlconn_test_start.cgi?EZ_SSID=", 0), 0u);

  TestRun stuck;
  stuck.replies = {{0, "r02"}};
  EXPECT_EQ(stuck.Test(wpa), -1);
  EXPECT_EQ(stuck.polls, 31);

  TestRun refused;
  refused.replies = {{0, "r01"}};
  EXPECT_EQ(refused.Test(wpa), -1);
  EXPECT_EQ(refused.polls, 1);
  EXPECT_TRUE(refused.params.queued.empty());
}

// "Shared 3" sets auth 2 and default_key 3 and queues the mode, the key index and the key in all
// four slots. "OPEN 9" queues only the mode, and "sHaReD" is learned but its mode is not queued.
TEST(WirelessConnectionTest, WepSuccessTeachesAuthenticationAndKeyIndex) {
  TestRun run;
  run.replies = {{0, "r00 ok\nShared 3"}};
  WirelessRecord wep = Wep("abcde");
  wep.auth = 1;
  EXPECT_EQ(run.Test(wep), 0);
  EXPECT_EQ(wep.auth, 2);
  EXPECT_EQ(wep.default_key, 3);
  model_test::Queued expected = {{"wireless_authmode", "Shared"}, {"wireless_keyselect", "3"},
                                 {"wireless_key1", "abcde"},      {"wireless_key2", "abcde"},
                                 {"wireless_key3", "abcde"},      {"wireless_key4", "abcde"}};
  EXPECT_EQ(run.params.queued, expected);

  TestRun odd;
  odd.replies = {{0, "r00 ok\nOPEN 9"}};
  WirelessRecord other = Wep("0123456789");
  EXPECT_EQ(odd.Test(other), 0);
  EXPECT_EQ(other.auth, 1);
  EXPECT_EQ(odd.params.queued, (model_test::Queued{{"wireless_authmode", "OPEN"}}));

  TestRun mixed;
  mixed.replies = {{0, "r00 ok\nsHaReD 1"}};
  WirelessRecord third = Wep("0123456789");
  EXPECT_EQ(mixed.Test(third), 0);
  EXPECT_EQ(third.auth, 2);  // learned, but a spelling the device never uses is not queued
  EXPECT_EQ(mixed.params.queued.front().first, "wireless_keyselect");
}

}  // namespace
}  // namespace session
