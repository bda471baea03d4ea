/*
 * Tests command-line handling for device commands. ParseIpPort splits "ip[:port]" and uses port 80
 * when none is given. ParseDeviceOptions pulls the device and its options out of the argument list
 * in any order. DeviceStatusText turns status codes into short words.
 */
#include <gtest/gtest.h>

#include "cli/device_session.h"
#include "devaccess/sm_status.h"

namespace cli {
namespace {

// The port must be plain decimal in 1..65535, and the host must be dotted IPv4 text, so
// "camera:80" fails without any lookup. Failed cases skip the ip and port checks.
TEST(CliDevice, IpAndPort) {
  const struct {
    const char* text;
    bool ok;
    const char* ip;
    int32_t port;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1", 80},    {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535}, {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},       {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:8x", false, "", 0},          {"camera:80", false, "", 0},
      {"1.2.3", false, "", 0},                 {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string ip;
    int32_t port = 0;
    ASSERT_EQ(ParseIpPort(c.text, ip, port), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(port, c.port);
  }
}

// Options with values are consumed wherever they appear, and the first bare argument becomes the
// device. The other arguments, and flags named in the last parameter such as "--apply", pass
// through to rest in their original order.
TEST(CliDevice, OptionsAnywhereAfterTheCommand) {
  DeviceOptions options;
  std::vector<std::string> rest;
  ASSERT_EQ(ParseDeviceOptions({"--user", "admin", "127.0.0.1:81", "a=1", "--apply", "--timeout", "500", "b=2",
                                "--password", "pw"},
                               options, rest, {"--apply"}),
            kExitOk);
  EXPECT_EQ(options.device, "127.0.0.1:81");
  EXPECT_EQ(options.user, "admin");
  EXPECT_EQ(options.password, "pw");
  EXPECT_TRUE(options.password_given);
  EXPECT_EQ(options.timeout_ms, 500);
  EXPECT_EQ(rest, (std::vector<std::string>{"a=1", "--apply", "b=2"}));
}

// Each list must give kExitUsage. The usage text goes to stderr, which is captured and thrown away
// to keep test output quiet. A 65-character user is among the rejected inputs.
TEST(CliDevice, UsageProblems) {
  const std::vector<std::vector<std::string>> bad = {
      {},                                     // no device
      {"127.0.0.1", "--timeout"},             // missing value
      {"127.0.0.1", "--timeout", "0"},        // not positive
      {"127.0.0.1", "--timeout", "-5"},
      {"127.0.0.1", "--timeout", "10000000000"},
      {"127.0.0.1", "--bogus"},
      {"127.0.0.1", "--user", std::string(65, 'u')},
  };
  for (const auto& args : bad) {
    DeviceOptions options;
    std::vector<std::string> rest;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseDeviceOptions(args, options, rest), kExitUsage) << ::testing::PrintToString(args);
    testing::internal::GetCapturedStderr();
  }
}

// Any code without its own text falls back to "failed".
TEST(CliDevice, StatusTexts) {
  EXPECT_EQ(DeviceStatusText(devaccess::kSmAuthFailed), "authentication failed");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmNoSuchParam), "no such parameter");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmTimeout), "timeout");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmConnectFailed), "connect failed");
  EXPECT_EQ(DeviceStatusText(0x12345), "failed");
}

}  // namespace
}  // namespace cli
