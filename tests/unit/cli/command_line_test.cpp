// snav's command line: which command and values a line gives, and how a
// wrong line is refused (status 2, the option named, no secret repeated).
#include "cli/command_line.h"
#include "cli/onvif_session.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <set>

namespace {

using cli::CommandLine;

// Result of one parse: rc is ParseCommandLine's return value, and out and err hold what it printed
// to stdout and stderr.
struct Outcome {
  int rc = -1;
  std::string out, err;
};

// Builds argv the way main receives it, with "snav" in slot zero so words[0] lands at argv[1]; the
// c_str pointers stay valid because words outlives the call. Both streams are captured, so callers
// can check that an accepted line prints nothing and that help and errors go to the expected
// stream. Returns -1 when the line is accepted and the command should run, kExitUsage when it is
// refused, and 0 after help or version.
Outcome Parse(const std::vector<std::string>& words, CommandLine& line) {
  std::vector<const char*> argv{"snav"};
  for (const auto& w : words) argv.push_back(w.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.rc = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The parser falls back on environment variables, so each test starts with them cleared.
class CliCommandLine : public testing::Test {
 protected:
  // Without these two unsetenv calls, a password or DDNS key exported in the shell running the
  // tests would make password_given true and fill key.
  void SetUp() override {
    unsetenv("SNAV_PASSWORD");
    unsetenv("SNAV_DDNS_KEY");
    // Not the defaults of whoever runs the tests.
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  }
  // Calls SetUp again to clear any secret a test exported, then removes XDG_CONFIG_HOME entirely
  // instead of leaving the placeholder value set.
  void TearDown() override {
    SetUp();
    unsetenv("XDG_CONFIG_HOME");
  }
};

// One line that must parse: its words, the expected line.command (a subcommand is joined with a
// space, as in "param get"), and a check run on the filled CommandLine.
struct Accepted {
  std::vector<std::string> words;
  std::string command;
  std::function<void(const CommandLine&)> check;
};

TEST_F(CliCommandLine, AcceptedLinesGiveTheCommandAndItsValues) {
  // Each case is parsed into a fresh CommandLine, so a value seen here comes from that line or
  // from a default, never from an earlier case.
  const Accepted cases[] = {
      {{"--json", "discover", "--wait", "1.5"}, "discover",
       [](const CommandLine& l) {
         EXPECT_TRUE(l.global.json);
         EXPECT_FALSE(l.global.verbose);
         // "1.5" reaches wait_seconds as a fractional value.
         EXPECT_EQ(l.discover.wait_seconds, 1.5);
         // Without --mac, the optional stays empty.
         EXPECT_FALSE(l.discover.mac.has_value());
       }},
      {{"discover", "--protocol", "all"}, "discover",
       [](const CommandLine& l) { EXPECT_EQ(l.discover.protocol, "all"); }},
      // --json and -v after the command, as scripts write them.
      {{"discover", "--json", "--all-models", "-v", "--mac", "00:02:d1:11:22:33", "--aliases"}, "discover",
       [](const CommandLine& l) {
         EXPECT_TRUE(l.global.json);
         EXPECT_TRUE(l.global.verbose);
         EXPECT_TRUE(l.discover.all_models);
         EXPECT_TRUE(l.discover.aliases);
         // Given with colons in lower case, the MAC is stored in the same normalised form that
         // NormaliseMacText returns.
         EXPECT_EQ(l.discover.mac.value_or(""), "0002D1112233");
         // When --wait is absent it defaults to 5 seconds.
         EXPECT_EQ(l.discover.wait_seconds, 5.0);
         EXPECT_EQ(l.discover.protocol, "native");  // WS-Discovery has no MAC to ask for
       }},
      {{"discover"}, "discover",
       [](const CommandLine& l) {
         EXPECT_FALSE(l.global.json);
         // With no --mac, discover asks every protocol; compare the "native" default that --mac
         // brings above.
         EXPECT_EQ(l.discover.protocol, "all");
       }},
      {{"ping", "192.168.0.1", "--until-silent", "1500", "--json"}, "ping",
       [](const CommandLine& l) {
         EXPECT_EQ(l.ping.address, "192.168.0.1");
         // --until-silent is read as milliseconds; without it until_silent_ms stays -1, as the
         // next case shows.
         EXPECT_EQ(l.ping.until_silent_ms, 1500);
         EXPECT_TRUE(l.global.json);
       }},
      {{"ping", "10.0.0.1"}, "ping", [](const CommandLine& l) { EXPECT_EQ(l.ping.until_silent_ms, -1); }},
      {{"free-address", "--adapter", "pc-a"}, "free-address",
       [](const CommandLine& l) {
         EXPECT_EQ(l.free_address.adapter, "pc-a");
         // adapter comes from --adapter, and device keeps its default because none was given.
         EXPECT_EQ(l.free_address.device, "192.168.0.99");
       }},
      {{"param", "get", "192.168.0.5:8080", "system_hostname", "network_ipaddress", "--password", "pw", "--timeout",
        "500", "--user", "admin"},
       "param get",
       [](const CommandLine& l) {
         EXPECT_FALSE(l.param.set);
         // A DEVICE given as IP:PORT is kept as one text and is not split.
         EXPECT_EQ(l.device.device, "192.168.0.5:8080");
         // Every word after DEVICE is a NAME, kept in order.
         EXPECT_EQ(l.param.items, (std::vector<std::string>{"system_hostname", "network_ipaddress"}));
         EXPECT_EQ(l.device.password, "pw");
         // password_given is true because --password appeared; the environment is empty here.
         EXPECT_TRUE(l.device.password_given);
         EXPECT_EQ(l.device.timeout_ms, 500);
         EXPECT_EQ(l.device.user, "admin");
       }},
      {{"param", "set", "00-02-D1-11-22-33", "a=1", "b==", "--apply", "--new"}, "param set",
       [](const CommandLine& l) {
         EXPECT_TRUE(l.param.set);
         EXPECT_TRUE(l.param.apply);
         EXPECT_TRUE(l.param.add_new);
         // "b==" still counts as NAME=VALUE; items keep the raw words and leave the splitting to
         // the command.
         EXPECT_EQ(l.param.items, (std::vector<std::string>{"a=1", "b=="}));
         // The device commands default to user root and a 45000 ms request timeout.
         EXPECT_EQ(l.device.user, "root");
         EXPECT_EQ(l.device.timeout_ms, 45000);
         // No --password and no SNAV_PASSWORD (cleared in SetUp), so the password counts as not
         // given.
         EXPECT_FALSE(l.device.password_given);
       }},
      {{"cgi", "1.2.3.4", "/cgi-bin/viewer/getparam.cgi", "--post"}, "cgi",
       [](const CommandLine& l) {
         EXPECT_EQ(l.cgi.path, "/cgi-bin/viewer/getparam.cgi");
         // --post is a plain flag on the cgi command.
         EXPECT_TRUE(l.cgi.post);
       }},
      {{"passwd", "1.2.3.4", "n3w"}, "passwd", [](const CommandLine& l) { EXPECT_EQ(l.new_password, "n3w"); }},
      {{"time", "1.2.3.4", "auto", "keep"}, "time",
       [](const CommandLine& l) {
         // The DATE and TIME positionals are kept as the words given; "auto" and "keep" are not
         // resolved here.
         EXPECT_EQ(l.time.date, "auto");
         EXPECT_EQ(l.time.time, "keep");
       }},
      {{"public-ip", "--service", "6", "--timeout", "3", "--mac", "0002D1112233"}, "public-ip",
       [](const CommandLine& l) {
         // value_or(99) turns a missing service into a mismatch instead of a crash.
         EXPECT_EQ(l.public_ip.service.value_or(99), 6u);
         EXPECT_EQ(l.public_ip.timeout_s, 3u);
         EXPECT_EQ(l.public_ip.mac, "0002D1112233");
       }},
      {{"public-ip"}, "public-ip",
       [](const CommandLine& l) {
         EXPECT_FALSE(l.public_ip.service.has_value());
         // With no options, public-ip has no service chosen and a 10 second timeout.
         EXPECT_EQ(l.public_ip.timeout_s, 10u);
       }},
      {{"ddns", "register", "--mac", "0002D1112233", "--firmware", "F1", "--host", "cam9", "--email", "o@x.org", "--key",
        "k1", "--provider", "24", "--timeout", "3"},
       "ddns register",
       [](const CommandLine& l) {
         // registering tells the two ddns subcommands apart; it is false for request-key.
         EXPECT_TRUE(l.ddns.registering);
         EXPECT_EQ(l.ddns.host, "cam9");
         EXPECT_EQ(l.ddns.key, "k1");
         // --provider 24 overrides the default of 5 that the request-key case below keeps.
         EXPECT_EQ(l.ddns.provider, 24u);
         EXPECT_EQ(l.ddns.timeout_s, 3u);
       }},
      {{"ddns", "request-key", "--mac", "m", "--firmware", "F1", "--host", "cam9", "--email", "o@x.org"},
       "ddns request-key",
       [](const CommandLine& l) {
         EXPECT_FALSE(l.ddns.registering);
         EXPECT_EQ(l.ddns.provider, 5u);
       }},
      {{"firmware-info", "fw.pkg"}, "firmware-info", [](const CommandLine& l) { EXPECT_EQ(l.firmware_file, "fw.pkg"); }},
      {{"--json", "upgrade", "fw.pkg", "192.168.0.2", "00-02-D1-11-22-33", "--password", "pw", "--force", "--no"},
       "upgrade",
       [](const CommandLine& l) {
         // The first positional is the firmware file and the rest are devices, in order and as
         // typed: the dashed MAC is not normalised here.
         EXPECT_EQ(l.upgrade.file, "fw.pkg");
         EXPECT_EQ(l.upgrade.devices, (std::vector<std::string>{"192.168.0.2", "00-02-D1-11-22-33"}));
         EXPECT_TRUE(l.upgrade.force);
         // upgrade fills the session block, not the device block that open, param and reboot use.
         EXPECT_EQ(l.session.password, "pw");
         // --no stores 0 in yes_no, and --yes stores 1, as the next case shows.
         EXPECT_EQ(l.session.ui.yes_no, 0);
       }},
      {{"info", "--answer-password", "a", "00-02-D1-11-22-33", "--answer-password", "b", "--yes"}, "info",
       [](const CommandLine& l) {
         EXPECT_EQ(l.session.device, "00-02-D1-11-22-33");
         // --answer-password may repeat, before and after DEVICE, and the answers queue in the
         // order given.
         EXPECT_EQ(std::vector<std::string>(l.session.ui.passwords.begin(), l.session.ui.passwords.end()),
                   (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(l.session.ui.yes_no, 1);
         // Answer passwords are separate from --password and do not make password_given true.
         EXPECT_FALSE(l.session.password_given);
       }},
      {{"info", "192.168.0.221:8080", "--protocol", "onvif", "--user", "operator"}, "info",
       [](const CommandLine& l) {
         EXPECT_EQ(l.session.device, "192.168.0.221:8080");
         EXPECT_EQ(l.session.protocol, "onvif");
         EXPECT_EQ(l.session.user, "operator");
       }},
      {{"info", "192.168.0.221"}, "info",
       [](const CommandLine& l) {
         EXPECT_EQ(l.session.protocol, "");  // found out
         EXPECT_EQ(l.session.user, "");      // admin for ONVIF, root for native
       }},
      {{"setup", "192.168.0.221", "--protocol", "onvif", "--user", "operator", "--hostname", "cam"}, "setup",
       [](const CommandLine& l) {
         EXPECT_EQ(l.session.protocol, "onvif");
         EXPECT_EQ(l.session.user, "operator");
         // setup keeps its valued options in a map keyed by the option name, dashes included.
         EXPECT_EQ(l.setup.get("--hostname"), "cam");
       }},
      {{"upgrade", "fw.bin", "192.168.0.221", "192.168.0.222:8080", "--protocol", "onvif", "--user", "operator"},
       "upgrade",
       [](const CommandLine& l) {
         EXPECT_EQ(l.upgrade.devices, (std::vector<std::string>{"192.168.0.221", "192.168.0.222:8080"}));
         EXPECT_EQ(l.session.protocol, "onvif");
         EXPECT_EQ(l.session.user, "operator");
       }},
      {{"access", "192.168.0.221", "--protocol", "onvif", "--html", "page.html"}, "access",
       [](const CommandLine& l) {
         EXPECT_EQ(l.session.protocol, "onvif");
         EXPECT_EQ(l.access.html_path, "page.html");
       }},
      {{"restore", "192.168.0.221", "--protocol", "onvif"}, "restore",
       [](const CommandLine& l) { EXPECT_EQ(l.session.protocol, "onvif"); }},
      {{"reboot", "192.168.0.221", "--protocol", "onvif"}, "reboot",
       [](const CommandLine& l) {
         // reboot uses the device block: the protocol is stored, while user stays at its root
         // default with user_given false, so the command can still choose a different user for
         // ONVIF.
         EXPECT_EQ(l.device.protocol, "onvif");
         EXPECT_FALSE(l.device.user_given);  // admin for ONVIF
         EXPECT_EQ(l.device.user, "root");
       }},
      {{"reboot", "192.168.0.221", "--user", "root"}, "reboot",
       [](const CommandLine& l) {
         EXPECT_EQ(l.device.protocol, "");
         // An explicit --user sets user_given even when it equals the default.
         EXPECT_TRUE(l.device.user_given);
       }},
      {{"setup", "192.168.0.171", "--hostname", "cam", "--dhcp", "--time", "sync", "--wifi-ssid", "lab",
        "--wifi-security", "none", "--wifi-test", "--mobile-view", "off"},
       "setup",
       [](const CommandLine& l) {
         // Only options that carry a value go into v; the flags --dhcp and --wifi-test go into
         // their own bools instead and are absent from the map.
         EXPECT_EQ(l.setup.v, (std::map<std::string, std::string>{{"--hostname", "cam"},
                                                                  {"--time", "sync"},
                                                                  {"--wifi-ssid", "lab"},
                                                                  {"--wifi-security", "none"},
                                                                  {"--mobile-view", "off"}}));
         EXPECT_TRUE(l.setup.dhcp);
         EXPECT_TRUE(l.setup.wifi_test);
         // wifi_off is a separate flag and stays false unless it is given.
         EXPECT_FALSE(l.setup.wifi_off);
       }},
      {{"setup", "1.2.3.4", "--time", "manual", "--date", "2026/02/03", "--clock", "10:00:00"}, "setup",
       [](const CommandLine& l) { EXPECT_EQ(l.setup.get("--date"), "2026/02/03"); }},
      {{"test-pppoe", "1.2.3.4", "me@isp", "a&b=c"}, "test-pppoe",
       [](const CommandLine& l) {
         EXPECT_EQ(l.test_pppoe.user, "me@isp");
         // A password holding & and = is kept verbatim.
         EXPECT_EQ(l.test_pppoe.password, "a&b=c");
       }},
      {{"test-pppoe", "1.2.3.4", "me", "--json", "--", "-dash"}, "test-pppoe",
       [](const CommandLine& l) {
         // After "--", "-dash" is read as the PASS positional rather than as an option; --json
         // before the "--" still sets the global flag.
         EXPECT_EQ(l.test_pppoe.password, "-dash");
         EXPECT_TRUE(l.global.json);
       }},
      {{"test-wireless", "1.2.3.4", "--wifi-ssid", "lab", "--remote", "192.168.0.10"}, "test-wireless",
       [](const CommandLine& l) {
         EXPECT_EQ(l.test_wireless.wifi.get("--wifi-ssid"), "lab");
         EXPECT_EQ(l.test_wireless.remote, "192.168.0.10");
         // test-wireless keeps its Wi-Fi options in its own map, so setup.v stays empty.
         EXPECT_TRUE(l.setup.v.empty());
       }},
      {{"access", "1.2.3.4", "--html", "page.html", "--network-type", "3"}, "access",
       [](const CommandLine& l) {
         EXPECT_EQ(l.access.html_path, "page.html");
         // --network-type is stored as an integer.
         EXPECT_EQ(l.access.network_type, 3);
       }},
      {{"survey", "1.2.3.4"}, "survey", [](const CommandLine& l) { EXPECT_EQ(l.session.device, "1.2.3.4"); }},
      {{"channels", "1.2.3.4", "--json"}, "channels", [](const CommandLine& l) { EXPECT_TRUE(l.global.json); }},
      {{"inventory"}, "inventory",
       [](const CommandLine& l) {
         EXPECT_FALSE(l.inventory.csv);
         // inventory defaults: 8 in parallel, 10000 ms per device and a 5 second search.
         EXPECT_EQ(l.inventory.parallel, 8);
         EXPECT_EQ(l.inventory.timeout_ms, 10000);
         EXPECT_EQ(l.inventory.search.wait_seconds, 5);
         EXPECT_FALSE(l.session.password_given);
       }},
      {{"inventory", "--csv", "--wait", "2", "--parallel", "1", "--aliases", "--all-models", "--timeout", "500",
        "--password", "pw", "--answer-password", "a", "--answer-password", "b"},
       "inventory",
       [](const CommandLine& l) {
         EXPECT_TRUE(l.inventory.csv);
         EXPECT_EQ(l.inventory.search.wait_seconds, 2);
         EXPECT_EQ(l.inventory.parallel, 1);
         EXPECT_TRUE(l.inventory.search.aliases);
         EXPECT_TRUE(l.inventory.search.all_models);
         EXPECT_EQ(l.inventory.timeout_ms, 500);
         EXPECT_EQ(l.session.password, "pw");
         // inventory fills the same session answer queue that info uses.
         EXPECT_EQ(l.session.ui.passwords, (std::deque<std::string>{"a", "b"}));
         // --aliases under inventory sets inventory.search and leaves the discover block
         // untouched.
         EXPECT_FALSE(l.discover.aliases);
       }},
      {{"inventory", "--json"}, "inventory", [](const CommandLine& l) { EXPECT_TRUE(l.global.json); }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(Join(c.words));
    CommandLine line;
    Outcome o = Parse(c.words, line);
    // An ASSERT inside the loop ends the whole test, so the cases after a refused line are
    // skipped; err is streamed to show why it was refused.
    ASSERT_EQ(o.rc, -1) << o.err;
    EXPECT_EQ(line.command, c.command);
    // An accepted line prints nothing to either stream.
    EXPECT_EQ(o.out + o.err, "");
    c.check(line);
  }
}

TEST_F(CliCommandLine, PasswordsComeFromTheEnvironmentWhenNotGiven) {
  setenv("SNAV_PASSWORD", "from-env", 1);
  setenv("SNAV_DDNS_KEY", "key-env", 1);
  CommandLine open;
  ASSERT_EQ(Parse({"open", "1.2.3.4"}, open).rc, -1);
  // A password taken from SNAV_PASSWORD counts as given, just as --password does.
  EXPECT_EQ(open.device.password, "from-env");
  EXPECT_TRUE(open.device.password_given);
  CommandLine info;
  ASSERT_EQ(Parse({"info", "1.2.3.4", "--password", "given"}, info).rc, -1);
  // An explicit --password takes precedence over SNAV_PASSWORD.
  EXPECT_EQ(info.session.password, "given");
  CommandLine ddns;
  ASSERT_EQ(Parse({"ddns", "register", "--mac", "m", "--firmware", "f", "--host", "h", "--email", "e"}, ddns).rc, -1);
  // register falls back on SNAV_DDNS_KEY when --key is absent, and --key wins when present, as the
  // next parse shows.
  EXPECT_EQ(ddns.ddns.key, "key-env");
  CommandLine given;
  ASSERT_EQ(Parse({"ddns", "register", "--mac", "m", "--firmware", "f", "--host", "h", "--email", "e", "--key", "k"},
                  given).rc,
            -1);
  EXPECT_EQ(given.ddns.key, "k");
  // The key's variable is only for register.
  CommandLine request;
  ASSERT_EQ(Parse({"ddns", "request-key", "--mac", "m", "--firmware", "f", "--host", "h", "--email", "e"}, request).rc,
            -1);
  // The variable is still set here, yet request-key leaves key empty.
  EXPECT_EQ(request.ddns.key, "");
}

// A line that must be refused, and the texts its error message must hold.
struct Refused {
  std::vector<std::string> words;
  std::vector<std::string> said;  // each must be in the message
};

TEST_F(CliCommandLine, UsageErrorsExitTwoAndNameTheOption) {
  // Messages start with "snav" and the command path, then name the option or positional that is
  // wrong and quote the offending value.
  const Refused cases[] = {
      {{"discover", "--wait", "x"}, {"snav discover: --wait: 'x' is not a number of seconds"}},
      {{"discover", "--protocol", "upnp"}, {"snav discover: --protocol: 'upnp' is not one of native|onvif|all"}},
      {{"discover", "--wait"}, {"snav discover: --wait"}},
      {{"discover", "--mac", "00-02-D1"}, {"snav discover: --mac: '00-02-D1' is not a MAC address"}},
      {{"discover", "--mac", "00-02-D1-11-22-33", "--protocol", "all"}, {"--mac asks the maker's discovery only"}},
      {{"discover", "--bogus"}, {"snav discover: unexpected '--bogus'"}},
      {{"frobnicate"}, {"unknown command 'frobnicate'\n"}},
      {{"discovr"}, {"unknown command 'discovr'; did you mean discover?"}},
      {{"discover", "--aliase"}, {"unexpected '--aliase'; did you mean --aliases?"}},
      {{"inventory", "--paralel=3"}, {"did you mean --parallel?"}},
      {{"discover", "--jsn"}, {"did you mean --json?"}},
      {{"ping"}, {"snav ping: ADDRESS is required"}},
      {{"ping", "300.1.1.1"}, {"ADDRESS: '300.1.1.1' is not a dotted IPv4 address"}},
      {{"ping", "1.1.1.1", "--until-silent", "1.5"}, {"--until-silent: '1.5' is not a number of milliseconds"}},
      {{"param", "get"}, {"snav param get: DEVICE is required"}},
      {{"param", "get", "1.2.3.4"}, {"NAME is required"}},
      {{"param", "get", "1.2.3.4", "a", "--apply"}, {"snav param get: unexpected '--apply'"}},
      {{"param", "set", "1.2.3.4", "novalue"}, {"NAME=VALUE: 'novalue' is not NAME=VALUE"}},
      {{"param", "get", "nowhere", "a"}, {"DEVICE: 'nowhere' is not IP[:PORT] or a MAC"}},
      {{"param", "get", "1.2.3.4:0", "a"}, {"DEVICE: '1.2.3.4:0'"}},
      {{"open", "1.2.3.4", "--timeout", "0"}, {"--timeout: '0' is not a number of milliseconds"}},
      {{"open", "1.2.3.4", "--timeout", "-5"}, {"--timeout"}},
      {{"open", "1.2.3.4", "--timeout", "10000000000"}, {"--timeout: '10000000000'"}},
      {{"open", "1.2.3.4", "--user", std::string(65, 'u')}, {"--user: "}},
      {{"open", "1.2.3.4", "--timeout"}, {"--timeout"}},
      {{"cgi", "1.2.3.4", "cgi-bin/x"}, {"PATH: 'cgi-bin/x' is not a path beginning with '/'"}},
      {{"time", "1.2.3.4", "auto"}, {"TIME is required"}},
      {{"public-ip", "--timeout", "0"}, {"--timeout: '0' is not a number of seconds from 1 to 3600"}},
      {{"public-ip", "--service", "x"}, {"--service: 'x'"}},
      {{"ddns", "register", "--mac", "m", "--firmware", "f", "--host", "h", "--email", "e"}, {"--key"}},
      {{"ddns", "request-key", "--mac", "", "--firmware", "f", "--host", "h", "--email", "e"},
       {"--mac: must not be empty"}},
      {{"ddns", "register", "--firmware", "f", "--host", "h", "--email", "e", "--key", "k"}, {"--mac is required"}},
      {{"upgrade", "fw.pkg"}, {"snav upgrade: DEVICE is required"}},
      {{"info", "1.2.3.4", "status"}, {"snav info: unexpected 'status'"}},
      {{"info", "1.2.3.4", "--yes", "--no"}, {"--yes excludes --no"}},
      {{"status", "1.2.3.4", "--user", "x"}, {"unexpected '--user'"}},
      {{"info", "1.2.3.4", "--protocol", "all"}, {"--protocol: 'all' is not one of native|onvif"}},
      {{"upgrade", "fw.bin", "1.2.3.4", "--protocol", "all"}, {"--protocol: 'all' is not one of native|onvif"}},
      {{"setup", "1.2.3.4"}, {"snav setup: nothing to set"}},
      {{"setup", "1.2.3.4", "--upnp-forwarding", "maybe"}, {"--upnp-forwarding: 'maybe' is not one of on|off"}},
      {{"setup", "1.2.3.4", "--time", "later"}, {"--time: 'later' is not one of keep|sync|auto|manual"}},
      {{"setup", "1.2.3.4", "--time", "manual"}, {"--time manual needs --date"}},
      {{"setup", "1.2.3.4", "--time", "manual", "--date", "2026/02/30", "--clock", "10:00:00"}, {"--date"}},
      {{"setup", "1.2.3.4", "--time", "manual", "--date", "2026/02/03", "--clock", "25:00:00"}, {"--clock: "}},
      {{"setup", "1.2.3.4", "--date", "2026/02/03"}, {"--date and --clock belong to --time manual"}},
      {{"setup", "1.2.3.4", "--hostname", "a<b"}, {"--hostname: "}},
      {{"setup", "1.2.3.4", "--ip", "192.168.0.50"}, {"--ip, --netmask and --gateway"}},
      {{"setup", "1.2.3.4", "--ip", "192.168.0.300", "--netmask", "255.255.255.0", "--gateway", "192.168.0.1"},
       {"--ip/--netmask/--gateway"}},
      {{"setup", "1.2.3.4", "--dhcp", "--pppoe-user", "a", "--pppoe-pass", "b"}, {"choose one of --dhcp"}},
      {{"setup", "1.2.3.4", "--http-port", "0"}, {"--http-port: '0' is not a port"}},
      {{"setup", "1.2.3.4", "--ddns-host", "x", "--ddns-email", "not-an-email", "--ddns-key", "k"},
       {"--ddns-host/--ddns-email/--ddns-key: "}},
      {{"setup", "1.2.3.4", "--wifi-key-length", "40"}, {"--wifi-key-length: '40' is not one of 64|128"}},
      {{"test-pppoe", "1.2.3.4", "u"}, {"PASS is required"}},
      {{"test-wireless", "1.2.3.4"}, {"--wifi-ssid is required"}},
      {{"test-wireless", "1.2.3.4", "--wifi-ssid", "x", "--remote", "here"}, {"--remote: 'here'"}},
      {{"access", "1.2.3.4", "--network-type", "6"}, {"--network-type: '6' is not one of 0|1|2|3|4|5"}},
      {{"access", "1.2.3.4", "--html", "-"}, {"--html"}},
      {{"inventory", "--csv", "--json"}, {"snav inventory: --csv excludes --json"}},
      {{"--json", "inventory", "--csv"}, {"snav inventory: --csv excludes --json"}},
      {{"inventory", "--parallel", "0"}, {"snav inventory: --parallel: '0' is not a number from 1 to 64"}},
      {{"inventory", "--parallel", "65"}, {"--parallel: '65'"}},
      {{"inventory", "--wait", "soon"}, {"snav inventory: --wait: 'soon' is not a number of seconds"}},
      {{"inventory", "--timeout", "0"}, {"--timeout: '0' is not a number of milliseconds"}},
      {{"inventory", "1.2.3.4"}, {"snav inventory: unexpected '1.2.3.4'"}},
      {{"inventory", "--yes"}, {"snav inventory: unexpected '--yes'"}},
  };
  // A refusal must return kExitUsage and print nothing on stdout; only stderr carries the message.
  for (const Refused& c : cases) {
    SCOPED_TRACE(Join(c.words));
    CommandLine line;
    Outcome o = Parse(c.words, line);
    EXPECT_EQ(o.rc, cli::kExitUsage);
    EXPECT_EQ(o.out, "");
    // Each fragment is searched for separately, so their order in the message is not checked.
    for (const auto& text : c.said) EXPECT_NE(o.err.find(text), std::string::npos) << o.err;
  }
}

// Each line is refused, and neither stream may hold the secret, whether the error comes from a bad
// secret value, a misspelt option followed by a secret, a stray word after it, or a conflict
// elsewhere on the line.
TEST_F(CliCommandLine, SecretsAreNeverRepeated) {
  const std::string secret = "Hunter2Secret";
  // The 60 extra characters push the value past the length limits, so length errors must be
  // reported without quoting the value.
  const std::string long_secret = secret + std::string(60, 'x');
  const std::vector<std::string> cases[] = {
      {"discover", "--password", secret},
      {"discover", "--pasword", secret},
      {"setup", "1.2.3.4", "--wifi-kye", secret},
      {"discover", "--password=" + secret},
      {"reboot", "1.2.3.4", "--ddns-key", secret},
      {"open", "1.2.3.4", "--password", long_secret},
      {"info", "1.2.3.4", "--password", long_secret},
      {"passwd", "1.2.3.4", long_secret},
      {"passwd", "1.2.3.4", "new", secret},
      {"test-pppoe", "1.2.3.4", "user", long_secret},
      {"test-pppoe", "1.2.3.4", "user", "pass", secret},
      {"setup", "1.2.3.4", "--new-password", "has space " + secret},
      {"setup", "1.2.3.4", "--pppoe-user", "me", "--pppoe-pass", "p w" + secret},
      {"setup", "1.2.3.4", "--ddns-host", "h", "--ddns-email", "e@x.org", "--ddns-key", "a b" + secret},
      {"setup", "1.2.3.4", "--wifi-key", secret, "--wifi-bogus"},
      {"info", "1.2.3.4", "--answer-password", secret, "extra"},
      {"inventory", "--password", long_secret},
      {"inventory", "--password", secret, "stray"},
      {"inventory", "--answer-password", secret, "--csv", "--json"},
      {"ddns", "register", "--mac", "m", "--firmware", "f", "--host", "h", "--email", "e", "--key", secret, "x"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(Join(words));
    CommandLine line;
    Outcome o = Parse(words, line);
    EXPECT_EQ(o.rc, cli::kExitUsage);
    // Staying silent does not count: a message must still be printed.
    EXPECT_FALSE(o.err.empty());
    // Searching for the short secret also catches an echo of long_secret, which begins with it.
    EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << o.err;
  }
  // A secret that comes from the environment and is too long must be refused without being echoed
  // either; TearDown unsets it afterwards.
  setenv("SNAV_PASSWORD", long_secret.c_str(), 1);
  CommandLine line;
  Outcome o = Parse({"open", "1.2.3.4"}, line);
  EXPECT_EQ(o.rc, cli::kExitUsage);
  EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
}

TEST_F(CliCommandLine, HelpAndVersion) {
  // rc is the expected return, on_stdout tells which stream carries the text, and said lists
  // fragments that stream must hold.
  struct Case {
    std::vector<std::string> words;
    int rc;
    bool on_stdout;
    std::vector<std::string> said;
  };
  // Help and version return 0 on stdout; a missing command or subcommand returns 2 and prints
  // usage to stderr.
  const Case cases[] = {
      {{"--help"}, 0, true, {"Usage: snav", "discover", "test-wireless", "Exit status: 0 success, 1"}},
      {{"help"}, 0, true, {"Usage: snav", "discover", "access"}},
      {{"discover", "--help"}, 0, true, {"Usage: snav discover", "--wait SECONDS", "--all-models"}},
      {{"setup", "-h"}, 0, true, {"Usage: snav setup", "DEVICE", "--wifi-security none|wep|wpa|wpa2", "--yes"}},
      {{"param", "set", "--help"}, 0, true, {"Usage: snav param set", "NAME=VALUE", "--apply"}},
      {{"--json", "ddns", "register", "--help"}, 0, true, {"--key KEY", "SNAV_DDNS_KEY"}},
      {{"info", "--help"}, 0, true, {"--password PASS", "SNAV_PASSWORD", "--answer-password PASS"}},
      {{"inventory", "--help"}, 0, true,
       {"Usage: snav inventory", "--csv", "--wait SECONDS", "--parallel N", "--password PASS", "--aliases"}},
      {{"--help"}, 0, true, {"inventory"}},
      {{"--version"}, 0, true, {"snav "}},
      {{}, 2, false, {"snav: no command given", "Usage: snav", "discover"}},
      {{"param"}, 2, false, {"snav param:", "Usage: snav param", "get", "set"}},
      {{"ddns"}, 2, false, {"register", "request-key"}},
      {{"help", "plan", "apply"}, 0, true, {"Usage: snav plan apply", "PLAN"}},
      {{"help", "inventory"}, 0, true, {"Usage: snav inventory", "--csv"}},
      {{"help", "nope"}, 2, false, {"snav help: unknown command 'nope'"}},
      {{"discover", "--wait"}, 2, false, {"snav discover: --wait needs a value: SECONDS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.words));
    CommandLine line;
    Outcome o = Parse(c.words, line);
    EXPECT_EQ(o.rc, c.rc);
    const std::string& where = c.on_stdout ? o.out : o.err;
    // The stream not chosen must stay empty, so help never goes to stderr and usage errors never
    // go to stdout.
    EXPECT_EQ((c.on_stdout ? o.err : o.out), "");
    for (const auto& text : c.said) EXPECT_NE(where.find(text), std::string::npos) << where;
  }
  CommandLine line;
  const std::string version = Parse({"--version"}, line).out;
  // If there were no newline, find would return npos and substr would take the whole text, so a
  // one-line output must match exactly.
  EXPECT_EQ(version.substr(0, version.find('\n')), std::string("snav ") + SNAV_TEST_VERSION);
  EXPECT_NE(version.find("\nCopyright (C) "), std::string::npos) << version;

  // Help as a terminal shows it: 80 columns, no notes of the parser's own.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"setup", "--help"}, {"upgrade", "--help"}, {"inventory", "--help"},
        {"doctor", "--help"}, {"plan", "apply", "--help"}, {"access", "--help"}, {"--version"}}) {
    SCOPED_TRACE(Join(words));
    CommandLine any;
    const std::string text = Parse(words, any).out;
    std::istringstream lines(text);
    // Every help line must fit within 80 columns.
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
    // These are notes that the CLI11 formatter can add to options; the help text must contain none
    // of them.
    for (const char* artefact : {"REQUIRED", "Excludes:", "Needs:"})
      EXPECT_EQ(text.find(artefact), std::string::npos) << artefact;
  }
}

// Every command that connects to a device takes --timeout: the device
// commands as each request's time-out, the session commands also as the
// bound of the whole connect (0 there: the defaults).
TEST_F(CliCommandLine, EveryDeviceCommandTakesTimeout) {
  // These two accessors choose which block holds a command's timeout.
  const auto device = [](const CommandLine& l) { return l.device.timeout_ms; };
  const auto session = [](const CommandLine& l) { return l.session.timeout_ms; };
  struct Case {
    std::vector<std::string> words;
    // Reads the timeout from the block that the command fills.
    std::function<int32_t(const CommandLine&)> timeout;
    // The value expected when --timeout is absent: 45000 ms for device commands, 0 for session
    // commands.
    int32_t by_default;
  };
  const Case cases[] = {
      {{"open", "1.2.3.4"}, device, 45000},
      {{"param", "get", "1.2.3.4", "a"}, device, 45000},
      {{"param", "set", "1.2.3.4", "a=1"}, device, 45000},
      {{"cgi", "1.2.3.4", "/x"}, device, 45000},
      {{"reboot", "1.2.3.4"}, device, 45000},
      {{"passwd", "1.2.3.4", "n3w"}, device, 45000},
      {{"time", "1.2.3.4", "auto", "keep"}, device, 45000},
      {{"upgrade", "fw.pkg", "1.2.3.4", "00-02-D1-11-22-33"}, session, 0},
      {{"info", "00-02-D1-11-22-33"}, session, 0},
      {{"setup", "1.2.3.4", "--hostname", "cam"}, session, 0},
      {{"restore", "1.2.3.4"}, session, 0},
      {{"status", "1.2.3.4"}, session, 0},
      {{"test-pppoe", "1.2.3.4", "me", "pw"}, session, 0},
      {{"survey", "1.2.3.4"}, session, 0},
      {{"test-wireless", "1.2.3.4", "--wifi-ssid", "lab"}, session, 0},
      {{"channels", "1.2.3.4"}, session, 0},
      {{"access", "1.2.3.4"}, session, 0},
  };

  // The table holds every command that takes a DEVICE, but doctor, which
  // only searches for it.
  std::set<std::string> tabled, with_device;
  // param is keyed with its subcommand, in the same "command sub" form built from the app below.
  for (const Case& c : cases) tabled.insert(c.words[0] == "param" ? c.words[0] + " " + c.words[1] : c.words[0]);
  CommandLine unused;
  // The command tree is read from a CLI11 app built by BuildApp, so the expected set comes from
  // the parser's own commands rather than from a list kept by hand.
  CLI::App app;
  cli::BuildApp(app, unused);
  // Accepts every subcommand, so none is filtered out.
  const auto all = [](const CLI::App*) { return true; };
  for (const CLI::App* command : app.get_subcommands(all)) {
    std::vector<const CLI::App*> leaves = command->get_subcommands(all);
    // A command with no subcommands is its own leaf; one such as param adds each subcommand
    // instead.
    if (leaves.empty()) leaves.push_back(command);
    for (const CLI::App* leaf : leaves) {
      const std::string name = leaf == command ? command->get_name() : command->get_name() + " " + leaf->get_name();
      // get_option_no_throw returns nullptr rather than throwing for a leaf with no DEVICE option.
      if (leaf->get_option_no_throw("DEVICE") != nullptr && name != "doctor") with_device.insert(name);
    }
  }
  // Adding a command that takes DEVICE without a row in the table makes this fail.
  EXPECT_EQ(tabled, with_device);

  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.words));
    CommandLine plain;
    Outcome o = Parse(c.words, plain);
    ASSERT_EQ(o.rc, -1) << o.err;
    EXPECT_EQ(c.timeout(plain), c.by_default);

    std::vector<std::string> words = c.words;
    // --timeout is appended after every other word, so it must parse even after the positionals.
    words.insert(words.end(), {"--timeout", "1234"});
    CommandLine given;
    o = Parse(words, given);
    ASSERT_EQ(o.rc, -1) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    // The given value reaches the same field the default came from.
    EXPECT_EQ(c.timeout(given), 1234);

    // Reuses the line and swaps 1234 for "0", which is refused even by session commands, whose
    // default is 0.
    words.back() = "0";
    CommandLine refused;
    o = Parse(words, refused);
    EXPECT_EQ(o.rc, cli::kExitUsage);
    EXPECT_NE(o.err.find("--timeout: '0' is not a number of milliseconds"), std::string::npos) << o.err;
  }
}

// A second command name on the line is a stray word, not a second command.
TEST_F(CliCommandLine, OneCommandPerLine) {
  CommandLine line;
  // "reboot" comes after open's DEVICE, so the parser treats it as a stray positional.
  Outcome o = Parse({"open", "1.2.3.4", "reboot"}, line);
  EXPECT_EQ(o.rc, cli::kExitUsage);
  EXPECT_NE(o.err.find("unexpected 'reboot'"), std::string::npos) << o.err;
}

}  // namespace

namespace {

// What an ONVIF device's setup takes; the rest is named as refused (exit 2).
TEST(CliOnvifSetup, OptionsAnOnvifDeviceCannotTakeAreNamed) {
  // Each case pairs setup options with the option expected in the refusal; an empty name means the
  // options must be accepted.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--hostname", "cam", "--new-password", "Pass-1", "--time", "sync"}, ""},
      {{"--ip", "192.168.0.50", "--netmask", "255.255.255.0", "--gateway", "192.168.0.1", "--dns1", "192.168.0.1",
        "--dns2", "192.168.0.2"},
       ""},
      {{"--time", "manual", "--date", "2030/01/02", "--clock", "03:04:05"}, ""},
      {{"--hostname", "cam", "--http-port", "8080"}, "--http-port"},
      {{"--pppoe-user", "u", "--pppoe-pass", "p"}, "--pppoe-pass"},
      {{"--mobile-view", "on"}, "--mobile-view"},
      {{"--wifi-ssid", "lab"}, "--wifi-ssid"},
      {{"--ddns", "off"}, "--ddns"},
  };
  for (const auto& [options, refused] : cases) {
    SCOPED_TRACE(Join(options));
    cli::SetupRequest r;
    // v is filled directly from pairs, the way the parser stores valued options, without
    // ParseCommandLine; i + 1 < size stops before an unpaired last word.
    for (size_t i = 0; i + 1 < options.size(); i += 2) r.v[options[i]] = options[i + 1];
    testing::internal::CaptureStderr();
    // CheckOnvifSetupOptions returns 0 to accept or 2 to refuse, and names the option on stderr.
    const int rc = cli::CheckOnvifSetupOptions(r);
    const std::string err = testing::internal::GetCapturedStderr();
    if (refused.empty()) {
      EXPECT_EQ(rc, 0) << err;
    } else {
      EXPECT_EQ(rc, 2);
      // The message must name the option and the reason it is refused.
      EXPECT_NE(err.find(refused + ": an ONVIF device cannot take this setting"), std::string::npos) << err;
    }
  }
  // The two Wi-Fi flags live outside v, so each is checked alone.
  for (const bool wifi_off : {true, false}) {
    cli::SetupRequest r;
    (wifi_off ? r.wifi_off : r.wifi_test) = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::CheckOnvifSetupOptions(r), 2);
    // The refusal names whichever flag was set.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(wifi_off ? "--wifi-off:" : "--wifi-test:"), std::string::npos);
  }
}

}  // namespace
