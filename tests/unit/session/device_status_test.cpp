/*
 * Checks the status-page readers (DDNS, port forwarding, connection, PPPoE), the wireless channel
 * range, site survey and the PPPoE account test. Each runs against a scripted FakeChannel and a
 * FakeClock. The channel plays back successive replies per page and then repeats the last one. It
 * logs each Read with its buffer size and each Send with its full command, so tests can count
 * rereads and compare exact request strings. The clock adds up the time it was asked to sleep
 * instead of waiting. Bracketed two-digit codes in a reply pick the success flag and the return
 * code, and "[03]" makes the readers read again.
 */
#include "session/device_status.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "devaccess/sm_status.h"
#include "session/session_status.h"

namespace {

// Scripted pages: each read takes the next reply of its page; the last one
// repeats. Every request is recorded.
class FakeChannel : public DeviceChannel {
 public:
  // When rc is nonzero, Read hands back an empty reply whatever `text` holds.
  struct Reply {
    int32_t rc;
    std::string text;
  };
  // Keyed by exact command. A page that was never set, or whose queue is empty, returns
  // kSmNotFound; operator[] also inserts an empty queue for it.
  std::map<std::string, std::deque<Reply>> pages;
  // Looked up by the command text before '?', so query parameters never change the result; a
  // command that is not listed returns 0.
  std::map<std::string, int32_t> send_rc;
  std::vector<std::string> log;

  // The size is logged as part of the entry, so tests can check the buffer size a reader asks for.
  int32_t Read(const std::string& command, int32_t size, std::string& reply) override {
    log.push_back("GET " + command + " " + std::to_string(size));
    auto& q = pages[command];
    if (q.empty()) return devaccess::kSmNotFound;
    Reply r = q.front();
    // The last reply is never popped, so a page can stay busy through any number of rereads.
    if (q.size() > 1) q.pop_front();
    reply = r.rc == 0 ? r.text : "";
    return r.rc;
  }
  int32_t Send(const std::string& command) override {
    log.push_back("SEND " + command);
    auto it = send_rc.find(command.substr(0, command.find('?')));
    return it == send_rc.end() ? 0 : it->second;
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    // rfind(prefix, 0) == 0 tests whether the entry starts with the prefix.
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

class NoParams : public ParamAccess {
 public:
  std::map<std::string, std::string> values;
  int32_t Get(const std::string& name, std::string& value) override {
    auto it = values.find(name);
    // A name that is absent returns kSmNotFound; Set accepts every value and stores nothing.
    if (it == values.end()) return devaccess::kSmNotFound;
    value = it->second;
    return 0;
  }
  int32_t Set(const std::string&, const std::string&) override { return 0; }
};

const char* kDdnsPage = "/cgi-bin/admin/ddnsupdate_stat.cgi";
const char* kPfPage = "/cgi-bin/admin/upnppf_stat.cgi";

TEST(StatusPages, DdnsAndPortForwardingCodes) {
  struct Case {
    const char* code_reply;
    int32_t success;
    int32_t ddns, pf;
  };
  // "[00]" means success with rc 0. "[01]" to "[03]" map to consecutive codes from kDdnsStatus1 or
  // kPortForwardStatus1. Any other code, including an empty reply, gives the fourth code (base +
  // 3). "[03]" is busy, but its single reply repeats, so the rereads still end at base + 2.
  const Case cases[] = {
      {"[00]", 1, 0, 0},
      {"[01]", 0, session::kDdnsStatus1, session::kPortForwardStatus1},
      {"[02]", 0, session::kDdnsStatus1 + 1, session::kPortForwardStatus1 + 1},
      {"[03]", 0, session::kDdnsStatus1 + 2, session::kPortForwardStatus1 + 2},
      {"[77]", 0, session::kDdnsStatus1 + 3, session::kPortForwardStatus1 + 3},
      {"", 0, session::kDdnsStatus1 + 3, session::kPortForwardStatus1 + 3},
  };
  for (const auto& c : cases) {
    for (bool ddns : {true, false}) {
      FakeChannel device;
      testing_support::FakeClock clock;
      device.pages[ddns ? kDdnsPage : kPfPage] = {{0, c.code_reply}};
      int32_t success = -1;
      int32_t rc = ddns ? GetDDNSStatus(device, clock, &success) : GetPortForwardingStatus(device, clock, &success);
      EXPECT_EQ(rc, ddns ? c.ddns : c.pf) << c.code_reply;
      EXPECT_EQ(success, c.success) << c.code_reply;
    }
  }
}

// A page that stays busy is read once and then three more times, always with a 1024-byte buffer,
// and the sleeps total 3000 on the fake clock.
TEST(StatusPages, BusyIsRereadThreeTimesAndAMissingPageNotAtAll) {
  FakeChannel device;
  testing_support::FakeClock clock;
  device.pages[kDdnsPage] = {{0, "[03]"}};
  int32_t success = -1;
  EXPECT_EQ(GetDDNSStatus(device, clock, &success), session::kDdnsStatus1 + 2);
  EXPECT_EQ(device.Count("GET /cgi-bin/admin/ddnsupdate_stat.cgi 1024"), 4u);
  EXPECT_EQ(clock.Slept(), 3000u);

  FakeChannel missing;
  // A missing page is read once and never retried; it gives the reader's "missing" code and a
  // success flag of 0.
  EXPECT_EQ(GetDDNSStatus(missing, clock, &success), session::kDdnsStatusMissing);
  EXPECT_EQ(success, 0);
  EXPECT_EQ(missing.log.size(), 1u);
  EXPECT_EQ(GetPortForwardingStatus(missing, clock, &success), session::kPortForwardStatusMissing);

  // Busy followed by "[00]" settles to success, while a read error after busy returns that error
  // code unchanged.
  FakeChannel settles;
  settles.pages[kPfPage] = {{0, "[03]"}, {0, "[00]"}};
  EXPECT_EQ(GetPortForwardingStatus(settles, clock, &success), 0);
  EXPECT_EQ(success, 1);

  FakeChannel fails;
  fails.pages[kPfPage] = {{0, "[03]"}, {static_cast<int32_t>(0x80090008), ""}};
  EXPECT_EQ(GetPortForwardingStatus(fails, clock, &success), static_cast<int32_t>(0x80090008));
}

TEST(StatusPages, ConnectionAndPppoe) {
  const char* conn = "/cgi-bin/admin/net_conn_type.cgi";
  const char* pppoe = "/cgi-bin/admin/pppoe_stat.cgi";
  struct Case {
    std::deque<FakeChannel::Reply> replies;
    int32_t rc, connected, pppoe_status;
  };
  // Both pages get their own copy of the same replies. For the connection page, "[00]" means
  // connected and "[01]" not connected, while other codes return -1 and set connected to 1. The
  // PPPoE status is the number inside the brackets for 00 to 02 and 3 for any other code, and the
  // call always returns 0. In the fourth row both readers reread past two busy replies.
  const Case cases[] = {
      {{{0, "[00]"}}, 0, 1, 0},
      {{{0, "[01]"}}, 0, 0, 1},
      {{{0, "[02]"}}, -1, 1, 2},
      {{{0, "[03]"}, {0, "[03]"}, {0, "[01]"}}, 0, 0, 1},
      {{{0, "[09]"}}, -1, 1, 3},
  };
  for (const auto& c : cases) {
    FakeChannel device;
    testing_support::FakeClock clock;
    device.pages[conn] = c.replies;
    device.pages[pppoe] = c.replies;
    int32_t connected = -1, status = -1;
    EXPECT_EQ(GetConnectionStatus(device, clock, &connected), c.rc);
    EXPECT_EQ(connected, c.connected);
    EXPECT_EQ(GetPPPoEStatus(device, clock, &status), 0);
    EXPECT_EQ(status, c.pppoe_status);
  }
  // PPPoE keeps rereading a busy page 512 times (513 reads in all) before reporting status 5; a
  // missing page gives status 4.
  FakeChannel busy;
  testing_support::FakeClock clock;
  busy.pages[pppoe] = {{0, "[03]"}};
  int32_t status = -1;
  EXPECT_EQ(GetPPPoEStatus(busy, clock, &status), 0);
  EXPECT_EQ(status, 5) << "still busy after 512 rereads";
  EXPECT_EQ(busy.Count("GET /cgi-bin/admin/pppoe_stat.cgi"), 513u);
  FakeChannel none;
  EXPECT_EQ(GetPPPoEStatus(none, clock, &status), 0);
  EXPECT_EQ(status, 4);
}

TEST(ChannelRange, FromThePageTheDomainOrTheFallback) {
  struct Case {
    const char* name;
    std::deque<FakeChannel::Reply> page;
    std::map<std::string, std::string> params;
    int first, last;
  };
  // The page is used only when it names both the begin and the end channel; otherwise the range
  // comes from the wireless_domain letter. "e" gives 1 to 13, "U" 1 to 11, "S" 10 to 11, "F" 10 to
  // 13 and "I" 5 to 13. Uppercase "E", unknown letters, longer values and a missing parameter all
  // fall back to 1 to 14.
  const Case cases[] = {
      {"Page", {{0, "wlan_beginchannel=3\nwlan_endchannel=9\n"}}, {}, 3, 9},
      {"PageNamesOnlyTheFirst", {{0, "wlan_beginchannel=3\n"}}, {{"wireless_domain", "E"}}, 1, 14},
      {"LowerCaseDomain", {}, {{"wireless_domain", "e"}}, 1, 13},
      {"DomainU", {}, {{"wireless_domain", "U"}}, 1, 11},
      {"DomainS", {}, {{"wireless_domain", "S"}}, 10, 11},
      {"DomainF", {}, {{"wireless_domain", "F"}}, 10, 13},
      {"DomainI", {}, {{"wireless_domain", "I"}}, 5, 13},
      {"UnknownLetter", {}, {{"wireless_domain", "Z"}}, 1, 14},
      {"LongerValue", {}, {{"wireless_domain", "EU"}}, 1, 14},
      {"NoParameter", {}, {}, 1, 14},
  };
  for (const auto& c : cases) {
    FakeChannel device;
    if (!c.page.empty()) device.pages["/cgi-bin/admin/wlan_ch.cgi"] = c.page;
    NoParams params;
    params.values = c.params;
    ChannelRange cache;
    int first = 0, last = 0;
    EXPECT_EQ(GetChannelRange(device, params, cache, &first, &last), 0) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    size_t reads = device.log.size();
    // The second call must issue no reads even when the first had to fall back, so the cache holds
    // whatever range the first call produced.
    EXPECT_EQ(GetChannelRange(device, params, cache, &first, &last), 0);
    EXPECT_EQ(device.log.size(), reads) << "cached";
  }
}

TEST(SiteSurvey, NeedsWireless) {
  FakeChannel device;
  device.pages["/cgi-bin/admin/sitesurvey.cgi"] = {{0, "ssid=home"}};
  std::string reply = "old";
  // Without wireless the call returns kNoWireless and sends no request. With wireless it reads the
  // page into `reply` with a 4096-byte buffer.
  EXPECT_EQ(SiteSurvey(device, false, reply), session::kNoWireless);
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(SiteSurvey(device, true, reply), 0);
  EXPECT_EQ(reply, "ssid=home");
  EXPECT_EQ(device.log[0], "GET /cgi-bin/admin/sitesurvey.cgi 4096");
}

TEST(PppoeTest, RunsTheTestAndAlwaysRestores) {
  const char* result = "/cgi-bin/admin/pppoe_test_getresult.cgi";
  const std::string restore =
      "SEND /cgi-bin/admin/setparam.cgi?network_type=lan&network_pppoe_user=old%20user&network_pppoe_pass=p%26w";
  struct Case {
    const char* name;
    std::deque<FakeChannel::Reply> replies;
    int32_t start_rc;
    int32_t rc, success;
  };
  // The result page is polled until it gives a final code. An empty reply or "[05]" is polled
  // again, and "[05]" forever ends with -1. "[00]" gives 0 and success 1. "[01]", "[02]" and
  // "[04]" map to kPppoeTest1, +1 and +3, other codes give -1, and a failed start returns its Send
  // code.
  const Case cases[] = {
      {"Success", {{0, ""}, {0, "[05]"}, {0, "[00]"}}, 0, 0, 1},
      {"WrongAccount", {{0, "[02]"}}, 0, session::kPppoeTest1 + 1, 0},
      {"Code4", {{0, "[04]"}}, 0, session::kPppoeTest1 + 3, 0},
      {"OtherCode", {{0, "[09]"}}, 0, -1, 0},
      {"NeverFinishes", {{0, "[05]"}}, 0, -1, 0},
      {"StartFails", {{0, "[00]"}}, static_cast<int32_t>(0x80090008), static_cast<int32_t>(0x80090008), 0},
  };
  for (const auto& c : cases) {
    FakeChannel device;
    testing_support::FakeClock clock;
    device.pages[result] = c.replies;
    if (c.start_rc != 0) device.send_rc["/cgi-bin/admin/pppoe_test_start.cgi"] = c.start_rc;
    int32_t success = -1;
    // Configured type 0 is restored as "lan", and type 1 (used further down) as "pppoe".
    PPPoEConfigured configured{0, "old user", "p&w"};
    EXPECT_EQ(TestPPPoEAccount(device, clock, true, "me@isp", "a&b=c", configured, &success), c.rc) << c.name;
    EXPECT_EQ(success, c.success) << c.name;
    ASSERT_FALSE(device.log.empty());
    EXPECT_EQ(device.log[0],
              "SEND /cgi-bin/admin/setparam.cgi?network_type=pppoe&network_pppoe_user=me%40isp"
              "&network_pppoe_pass=a%26b%3dc")
        << "the account cannot add parameters";
    // Every outcome, including a failed start, ends by restoring the configured type, user and
    // password.
    EXPECT_EQ(device.log.back(), restore) << c.name;
  }
  FakeChannel legacy;
  testing_support::FakeClock clock;
  legacy.pages[result] = {{0, "[00]"}};
  int32_t success = 0;
  // With the flag false, the account is sent with a numeric type and the
  // network_pppoeuser/network_pppoepass names, then the test is stopped before it is started.
  EXPECT_EQ(TestPPPoEAccount(legacy, clock, false, "u", "p", {1, "a", "b"}, &success), 0);
  EXPECT_EQ(legacy.log[0], "SEND /cgi-bin/admin/setparam.cgi?network_type=1&network_pppoeuser=u&network_pppoepass=p");
  EXPECT_EQ(legacy.log[1], "SEND /cgi-bin/admin/pppoe_test_stop.cgi");
  EXPECT_EQ(legacy.log[2], "SEND /cgi-bin/admin/pppoe_test_start.cgi");
  // Legacy firmware is restored with its own names and a numeric type.
  EXPECT_EQ(legacy.log.back(), "SEND /cgi-bin/admin/setparam.cgi?network_type=1&network_pppoeuser=a&network_pppoepass=b");

  FakeChannel pppoe;
  pppoe.pages[result] = {{0, "[01]"}};
  EXPECT_EQ(TestPPPoEAccount(pppoe, clock, true, "u", "p", {1, "a", "b"}, &success), session::kPppoeTest1);
  EXPECT_EQ(pppoe.log.back(), "SEND /cgi-bin/admin/setparam.cgi?network_type=pppoe&network_pppoe_user=a&network_pppoe_pass=b");
}

}  // namespace
