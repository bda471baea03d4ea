// Device addresses and status texts of the device commands.
#include "cli/device_session.h"

#include <gtest/gtest.h>

#include "devaccess/sm_status.h"

namespace cli {
namespace {

// The text is a dotted IPv4 address with an optional ":port", and a missing port gives 80. A port
// must be 1..65535 and all digits. A host name, a three-part address or empty text is refused, and
// the outputs are checked only when parsing succeeds.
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

// Each known status code has a fixed text. Any other code, such as 0x12345, gives "failed".
TEST(CliDevice, StatusTexts) {
  EXPECT_EQ(DeviceStatusText(devaccess::kSmAuthFailed), "authentication failed");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmNoSuchParam), "no such parameter");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmTimeout), "timeout");
  EXPECT_EQ(DeviceStatusText(devaccess::kSmConnectFailed), "connect failed");
  EXPECT_EQ(DeviceStatusText(0x12345), "failed");
}

}  // namespace
}  // namespace cli
