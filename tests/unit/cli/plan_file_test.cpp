// The plan reader of snav plan: CSV quoting, JSON, $NAME secrets, unknown
// columns, duplicates, and values that snav setup would refuse, each message
// naming the row and the column.
#include "cli/plan_file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::Plan;
using cli::PlanEnvironment;

// The only variables the fake knows; their values also act as secrets that no error message may
// contain.
const std::map<std::string, std::string> kEnvironment = {{"CAM_PW", "secret-old"}, {"NEW_PW", "Sesame42"}};

// Unknown names give nullopt, so the reader's missing-variable messages can be tested without
// touching the process environment.
PlanEnvironment FakeEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    auto at = kEnvironment.find(name);
    if (at == kEnvironment.end()) return std::nullopt;
    return at->second;
  };
}

// Every error worded by DescribePlanMessage, one per line; used as failure text and searched for
// leaked secrets.
std::string Messages(const Plan& plan) {
  std::string all;
  for (const auto& m : plan.errors) all += cli::DescribePlanMessage(plan, m) + "\n";
  return all;
}

TEST(PlanCsv, QuotedFieldsKeepCommasQuotesAndLineBreaks) {
  std::vector<cli::CsvRecord> records;
  std::string error;
  ASSERT_TRUE(cli::ParseCsv("a,b,c\r\n\"x,1\",\"say \"\"hi\"\"\",\"two\nlines\"\n\nlast,,\n", records, error));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].fields, (std::vector<std::string>{"x,1", "say \"hi\"", "two\nlines"}));
  // A record's line is the line it starts on.
  EXPECT_EQ(records[1].line, 2);
  // The quoted line break counts: the next record starts on line 5 after the blank line 4.
  EXPECT_EQ(records[2].line, 5);
  // Trailing commas still give fields: "last,," splits into three, the last two empty.
  EXPECT_EQ(records[2].fields, (std::vector<std::string>{"last", "", ""}));
}

TEST(PlanCsv, UnterminatedQuoteNamesItsLine) {
  std::vector<cli::CsvRecord> records;
  std::string error;
  EXPECT_FALSE(cli::ParseCsv("mac\n\"00-02-D1-00-00-01\n", records, error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(PlanReader, ValidCsvBuildsSetupRequests) {
  const std::string text =
      "mac,password,hostname,new_password,ip,netmask,gateway,dhcp,http_port\n"
      "00-02-D1-00-00-01,$CAM_PW,lobby,$NEW_PW,192.168.0.51,255.255.255.0,192.168.0.1,,8080\n"
      "00:02:d1:00:00:02,plain,\"hall\",,,,,yes,\n";
  // false reads the text as CSV.
  Plan plan = cli::ReadPlanText(text, false, FakeEnvironment());
  ASSERT_TRUE(plan.errors.empty()) << Messages(plan);
  ASSERT_EQ(plan.rows.size(), 2u);
  const auto& a = plan.rows[0];
  EXPECT_EQ(a.row, 2);
  EXPECT_EQ(a.mac, "0002D1000001");
  EXPECT_EQ(a.password, "secret-old");
  EXPECT_EQ(a.request.get("--new-password"), "Sesame42");
  EXPECT_EQ(a.request.get("--ip"), "192.168.0.51");
  EXPECT_EQ(a.request.get("--http-port"), "8080");
  EXPECT_FALSE(a.request.dhcp);
  const auto& b = plan.rows[1];
  EXPECT_EQ(b.mac, "0002D1000002");
  EXPECT_TRUE(b.request.dhcp);
  EXPECT_EQ(b.request.get("--hostname"), "hall");
  // Empty cells leave the setting as it is.
  EXPECT_FALSE(b.request.has("--ip"));
  EXPECT_FALSE(b.request.has("--new-password"));
}

// JSON numbers and booleans are accepted as cell values, and null leaves a setting unset like an
// empty CSV cell.
TEST(PlanReader, JsonArrayOfObjects) {
  const std::string text =
      R"([{"mac":"00-02-D1-00-00-01","hostname":"a1","http_port":8081,"dhcp":true,"password":"$CAM_PW"},)"
      R"( {"mac":"0002D1000002","hostname":"a2","ip":null}])";
  Plan plan = cli::ReadPlanText(text, true, FakeEnvironment());
  ASSERT_TRUE(plan.errors.empty()) << Messages(plan);
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].request.get("--http-port"), "8081");
  EXPECT_TRUE(plan.rows[0].request.dhcp);
  EXPECT_EQ(plan.rows[0].password, "secret-old");
  EXPECT_EQ(plan.rows[1].row, 2);
  EXPECT_FALSE(plan.rows[1].request.has("--ip"));
}

// One plan that must fail, read as CSV or JSON, with the start of every message expected in order.
struct BadCase {
  const char* name;
  bool json;
  std::string text;
  // Every message expected, as DescribePlanMessage words it (its start).
  std::vector<std::string> expected;
};

class PlanReaderErrors : public ::testing::TestWithParam<BadCase> {};

// The count must match exactly, so each faulty cell yields one message and no more; each message
// is compared only up to the expected prefix.
TEST_P(PlanReaderErrors, OneMessagePerErrorNamingRowAndColumn) {
  const BadCase& c = GetParam();
  Plan plan = cli::ReadPlanText(c.text, c.json, FakeEnvironment());
  ASSERT_EQ(plan.errors.size(), c.expected.size()) << Messages(plan);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const std::string got = cli::DescribePlanMessage(plan, plan.errors[i]);
    EXPECT_EQ(got.substr(0, c.expected[i].size()), c.expected[i]) << got;
  }
  // No secret value is ever repeated in a message.
  for (const auto& [name, value] : kEnvironment) EXPECT_EQ(Messages(plan).find(value), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlanReaderErrors,
    ::testing::Values(
        BadCase{"UnknownColumn", false, "mac,hostname,colour\n00-02-D1-00-00-01,a,red\n", {"line 1, colour: no such column"}},
        BadCase{"UnknownKey", true, R"([{"mac":"00-02-D1-00-00-01","colour":"red"}])", {"row 1, colour: no such column"}},
        BadCase{"MissingVariable", false, "mac,password,hostname\n00-02-D1-00-00-01,$NOPE,a\n",
                {"line 2, password: the environment has no variable NOPE"}},
        BadCase{"MissingVariableNewPassword", true, R"([{"mac":"0002D1000001","new_password":"$ABSENT"}])",
                {"row 1, new_password: the environment has no variable ABSENT"}},
        BadCase{"BadMac", false, "mac,hostname\n00-02-D1-00-00,a\n", {"line 2, mac: a MAC address"}},
        BadCase{"NoMac", false, "mac,hostname\n,a\n", {"line 2, mac: every row needs"}},
        BadCase{"DuplicateMac", false, "mac,hostname\n00-02-D1-00-00-01,a\n0002d1000001,b\n",
                {"line 3, mac: also planned at line 2"}},
        BadCase{"DuplicateHostnameAnyCase", false, "mac,hostname\n00-02-D1-00-00-01,Lobby\n00-02-D1-00-00-02,lobby\n",
                {"line 3, hostname: also planned at line 2"}},
        BadCase{"DuplicateAddress", true,
                R"([{"mac":"0002D1000001","ip":"192.168.0.9","netmask":"255.255.255.0","gateway":"192.168.0.1"},)"
                R"({"mac":"0002D1000002","ip":"192.168.0.9","netmask":"255.255.255.0","gateway":"192.168.0.1"}])",
                {"row 2, ip: also planned at row 1"}},
        BadCase{"BadPort", false, "mac,http_port\n00-02-D1-00-00-01,70000\n", {"line 2, http_port: --http-port: '70000' is not a port"}},
        // The port forwarding page's rules, before any device is asked.
        BadCase{"HttpPortTheDeviceRefuses", false, "mac,http_port\n00-02-D1-00-00-01,81\n",
                {"line 2, http_port: --http-port: Invalid UPnP HTTP Port: The UPnP HTTP port number must be 80 or "
                 "within 1025 ~ 65535"}},
        BadCase{"OddRtpPort", false, "mac,rtp_video_port\n00-02-D1-00-00-01,5001\n",
                {"line 2, rtp_video_port: --rtp-video-port: Invalid RTP Video Port: The RTP Video port number must "
                 "be even and within 1025 ~ 65535"}},
        BadCase{"FixedAddressIncomplete", false, "mac,ip\n00-02-D1-00-00-01,192.168.0.9\n",
                {"line 2, ip: a fixed address needs"}},
        BadCase{"BadTimeChoice", false, "mac,time\n00-02-D1-00-00-01,soon\n", {"line 2, time: keep|sync|auto|manual"}},
        BadCase{"BadFlag", false, "mac,dhcp\n00-02-D1-00-00-01,maybe\n", {"line 2, dhcp: yes or no"}},
        BadCase{"NothingToSet", false, "mac,hostname\n00-02-D1-00-00-01,\n", {"line 2: nothing to set"}},
        BadCase{"WrongCellCount", false, "mac,hostname\n00-02-D1-00-00-01,a,b\n", {"line 2: 3 cells for 2 columns"}},
        BadCase{"ErrorsOnSeveralRowsQuotedLineBreak", false,
                "mac,hostname,http_port\n\"00-02-D1-00-00-01\",\"say \"\"hi\"\"\nthere\",80\n00-02-D1-00-00-02,b,0\n",
                {"line 2, hostname:", "line 4, http_port:"}},
        BadCase{"NotAnArray", true, R"({"mac":"0002D1000001"})", {"not a JSON array"}},
        BadCase{"JsonNestedValue", true, R"([{"mac":"0002D1000001","hostname":["a"]}])",
                {"row 1, hostname: a string, a whole number or true/false"}}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The value is refused by the reader's own rules, not by a device, and only its column may show.
TEST(PlanReader, RefusedSecretIsNotQuoted) {
  // A new password the rules refuse: the message names the column, not the value.
  Plan plan = cli::ReadPlanText("mac,new_password\n00-02-D1-00-00-01,\"bad pass word\"\n", false, FakeEnvironment());
  ASSERT_EQ(plan.errors.size(), 1u) << Messages(plan);
  EXPECT_EQ(plan.errors[0].column, "new_password");
  EXPECT_EQ(Messages(plan).find("bad pass word"), std::string::npos) << Messages(plan);
}

}  // namespace
