// snav setup: the wizard's settings from the command line. Values are checked
// with the rules the wizard's pages use, go through the same setters, and the
// apply sequence carries them to the device.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/plan_apply.h"
#include "cli/session_commands.h"
#include "common/site.h"
#include "platform/netif.h"
#include "session/session_status.h"
#include "session/thread_helper.h"
#include "session/value_rules.h"

namespace cli {
namespace {

using session::CServerKeeper;
namespace rules = session::rules;

using Request = SetupRequest;

// Gives true for exactly "on" and false for exactly "off"; any other text, including "On" or "",
// gives nullopt. ApplySetupRequest dereferences the result directly, so its input must already
// have passed the on|off test in CheckSetupRequest.
std::optional<bool> OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

// Joins the rule failure's title and message with ": ". A title "Port" and a message "in use" give
// "Port: in use".
std::string Refusal(const rules::Failure& f) { return f.title + ": " + f.message; }

}  // namespace

// Everything that can be checked before connecting, with the pages' rules.
std::optional<std::string> CheckSetupRequest(const SetupRequest& r) {
  // Each check returns on the first problem it finds, so only one message is reported per run.
  // Returning nullopt at the end means every check passed.
  auto bad = [](const std::string& what) { return std::optional<std::string>(what); };
  // The rule's own title and text, after the options it judged.
  auto Refuse = [](const rules::Failure& f, const std::string& options) {
    return std::optional<std::string>(options + ": " + Refusal(f));
  };
  // A request with no valued options and neither the --dhcp nor the --wifi-off flag has nothing to
  // send.
  if (r.v.empty() && !r.dhcp && !r.wifi_off) return bad("nothing to set");
  // An empty host name is refused here on its own, before CheckSystem is asked about it with both
  // password arguments empty.
  if (r.has("--hostname") && r.get("--hostname").empty()) return bad("--hostname cannot be empty");
  if (r.has("--hostname"))
    if (auto f = rules::CheckSystem(r.get("--hostname"), "", "")) return Refuse(*f, "--hostname");
  if (r.has("--new-password")) {
    const std::string& password = r.get("--new-password");
    // The same text fills both password arguments, as if it were typed twice.
    if (auto f = rules::CheckSystem("", password, password)) return Refuse(*f, "--new-password");
  }
  if (r.has("--time")) {
    const std::string& t = r.get("--time");
    // Only these four words are accepted; ApplySetupRequest later turns the word into a mode by
    // matching it against TimeModeName.
    if (t != "keep" && t != "sync" && t != "auto" && t != "manual") return bad("--time keep|sync|auto|manual");
    if (t == "manual") {
      // Manual time needs both the date and the clock; the date is checked by DateOk and the clock
      // by the manual-time rule.
      if (!r.has("--date") || !r.has("--clock")) return bad("--time manual needs --date YYYY/MM/DD and --clock HH:MM:SS");
      if (!rules::DateOk(r.get("--date"))) return bad("--date: a date written YYYY/MM/DD");
      if (auto f = rules::CheckManualTime(r.get("--clock"))) return Refuse(*f, "--clock");
    } else if (r.has("--date") || r.has("--clock")) {
      return bad("--date and --clock belong to --time manual");
    }
  } else if (r.has("--date") || r.has("--clock")) {
    return bad("--date and --clock belong to --time manual");
  }
  // The three address styles are counted as 0 or 1 each. For example, --dhcp together with --ip
  // adds up to 2 and is refused.
  bool fixed = r.has("--ip") || r.has("--netmask") || r.has("--gateway");
  bool pppoe = r.has("--pppoe-user") || r.has("--pppoe-pass");
  if (int(fixed) + int(r.dhcp) + int(pppoe) > 1) return bad("choose one of --dhcp, --ip ... and --pppoe-user ...");
  std::string dns1 = r.has("--dns1") ? r.get("--dns1") : "";
  std::string dns2 = r.has("--dns2") ? r.get("--dns2") : "";
  if (fixed) {
    // A fixed address is all or nothing: giving only --ip and --netmask is refused.
    if (!r.has("--ip") || !r.has("--netmask") || !r.has("--gateway"))
      return bad("a fixed address needs --ip, --netmask and --gateway");
    if (auto f = rules::CheckLan(false, r.get("--ip"), r.get("--netmask"), r.get("--gateway"), dns1, dns2))
      return Refuse(*f, "--ip/--netmask/--gateway/--dns1/--dns2");
    // The mask gets its own test after CheckLan has passed, so a well-formed address that is not a
    // mask is still refused.
    if (!rules::IsSubnetMask(r.get("--netmask"))) return bad("--netmask: a subnet mask such as 255.255.255.0");
  } else {
    // Without a fixed address, DNS values are checked only for format.
    if (!rules::IPFormatOk(dns1, true)) return bad("--dns1: a dotted IPv4 address");
    if (!rules::IPFormatOk(dns2, true)) return bad("--dns2: a dotted IPv4 address");
  }
  if (pppoe) {
    // Either PPPoE option alone is refused, so both are given before CheckPPPoE judges them.
    if (!r.has("--pppoe-user") || !r.has("--pppoe-pass")) return bad("PPPoE needs --pppoe-user and --pppoe-pass");
    if (auto f = rules::CheckPPPoE(r.get("--pppoe-user"), r.get("--pppoe-pass"))) return Refuse(*f, "--pppoe-user/--pppoe-pass");
  }
  // The ports' own rules now; the conflicts with the ports the device keeps
  // and its alternate HTTP port once it is read.
  const char* const ports[] = {"--http-port", "--rtsp-port", "--rtp-video-port", "--rtp-audio-port"};
  // given[i] holds the text of the port option at ports[i] once ParsePort accepts it, and stays
  // empty when that option is absent.
  std::optional<std::string> given[4];
  for (int i = 0; i < 4; ++i) {
    if (!r.has(ports[i])) continue;
    // The message quotes the text as typed. For example, --http-port abc gives "--http-port: 'abc'
    // is not a port".
    if (!ParsePort(r.get(ports[i]))) return bad(std::string(ports[i]) + ": '" + r.get(ports[i]) + "' is not a port");
    given[i] = r.get(ports[i]);
  }
  // Each given port is judged alone: only[] has just slot i filled. So --http-port 80 with
  // --rtsp-port 80 passes here, and the clash is caught by CheckPorts in ApplySetupRequest.
  for (int i = 0; i < 4; ++i) {
    std::optional<std::string> only[4];
    only[i] = given[i];
    if (auto f = rules::CheckPortValues(only[0], only[1], only[2], only[3])) return Refuse(*f, ports[i]);
  }
  // Both switches accept only on or off.
  for (const char* f : {"--upnp-forwarding", "--mobile-view"})
    if (r.has(f) && !OnOff(r.get(f))) return bad(std::string(f) + " on|off");
  if (r.has("--ddns")) {
    // --ddns can only turn DDNS off; it is turned on by giving --ddns-host and its companions.
    if (r.get("--ddns") != "off") return bad("--ddns off (or --ddns-host ... to turn it on)");
    if (r.has("--ddns-host")) return bad("--ddns off and --ddns-host exclude each other");
  }
  // Any DDNS detail option requires the host, e-mail and key. --ddns-server stays optional.
  if (r.has("--ddns-host") || r.has("--ddns-email") || r.has("--ddns-key") || r.has("--ddns-server")) {
    if (!r.has("--ddns-host") || !r.has("--ddns-email") || !r.has("--ddns-key"))
      return bad("DDNS needs --ddns-host, --ddns-email and --ddns-key");
    // The key is passed twice, in the same way as the new password above.
    if (auto f = rules::CheckDDNS(r.get("--ddns-host"), r.get("--ddns-email"), r.get("--ddns-key"), r.get("--ddns-key")))
      return Refuse(*f, "--ddns-host/--ddns-email/--ddns-key");
    // A custom server must be a non-empty host name of at most 128 characters.
    if (r.has("--ddns-server") && (r.get("--ddns-server").empty() || !rules::HostnameOk(r.get("--ddns-server")) ||
                                   r.get("--ddns-server").size() > 128))
      return bad("--ddns-server: a host name");
  }
  return std::nullopt;
}

namespace {

// The wireless record from the options, on top of the device's current one.
int BuildWireless(const Request& r, CServerKeeper& k, session::WirelessRecord& w, const SetupOutput& out) {
  // Every refusal in the builder is a usage error with status 0, reported through the caller's
  // out.fail.
  auto bad = [&](const std::string& what) { return out.fail(kExitUsage, 0, "setup: " + what); };
  auto Refuse = [&](const rules::Failure& f) { return out.fail(kExitUsage, 0, "setup: " + Refusal(f)); };
  // The record starts as the device's current one, so any field no option names keeps the device's
  // value.
  w = k.GetWireless();
  if (r.has("--wifi-ssid")) w.ssid = r.get("--wifi-ssid");
  if (r.has("--wifi-mode")) {
    const std::string& m = r.get("--wifi-mode");
    if (m != "infra" && m != "adhoc") return bad("--wifi-mode infra|adhoc");
    w.mode = m == "adhoc" ? session::kWirelessAdHoc : session::kWirelessInfrastructure;
  }
  if (r.has("--wifi-channel")) {
    // 1 and 14 remain the limits if GetChannelRange does not overwrite them.
    int first = 1, last = 14;
    k.GetChannelRange(&first, &last);
    // Text that is not a number reads as 0 and is refused whenever the range starts above 0.
    long c = std::atol(r.get("--wifi-channel").c_str());
    if (c < first || c > last) return bad("--wifi-channel: " + std::to_string(first) + " to " + std::to_string(last));
    w.channel = static_cast<uint16_t>(c);
  }
  if (r.has("--wifi-security")) {
    const std::string& s = r.get("--wifi-security");
    // Security words become codes 0 to 3. The later tests, SecurityText and the key handling all
    // read these codes, with 1 for WEP and 2 or more for WPA.
    if (s == "none") w.encryption = 0;
    else if (s == "wep") w.encryption = 1;
    else if (s == "wpa") w.encryption = 2;
    else if (s == "wpa2") w.encryption = 3;
    else return bad("--wifi-security none|wep|wpa|wpa2");
    // WPA2 needs both WPA2 and WPA support; WPA needs WPA support.
    if (w.encryption == 3 && !k.IsWPA2Supported()) return bad("this device does not support WPA2");
    if (w.encryption >= 2 && !k.IsWPASupported()) return bad("this device does not support WPA");
  }
  if (r.has("--wifi-key-format")) {
    const std::string& f = r.get("--wifi-key-format");
    if (f != "hex" && f != "ascii") return bad("--wifi-key-format hex|ascii");
    w.key_format = f == "hex" ? 1 : 2;
  }
  if (r.has("--wifi-key-length")) {
    const std::string& l = r.get("--wifi-key-length");
    if (l != "64" && l != "128") return bad("--wifi-key-length 64|128");
    // The length is stored as the number 64 or 128.
    w.key_length = static_cast<uint16_t>(std::atoi(l.c_str()));
  }
  if (r.has("--wifi-auth")) {
    const std::string& a = r.get("--wifi-auth");
    // Authentication codes 1 to 3; AuthWord turns them back into words for output.
    if (a == "open") w.auth = 1;
    else if (a == "shared") w.auth = 2;
    else if (a == "auto") w.auth = 3;
    else return bad("--wifi-auth open|shared|auto");
  }
  if (r.has("--wifi-algorithm")) {
    const std::string& a = r.get("--wifi-algorithm");
    if (a != "tkip" && a != "aes") return bad("--wifi-algorithm tkip|aes");
    // Algorithm codes are 1 for TKIP and 2 for AES.
    w.algorithm = a == "tkip" ? 1 : 2;
  }
  if (r.has("--wifi-default-key")) {
    long d = std::atol(r.get("--wifi-default-key").c_str());
    // The default key is numbered 1 to 4 and indexes keys[default_key - 1].
    if (d < 1 || d > 4) return bad("--wifi-default-key 1 to 4");
    w.default_key = static_cast<uint16_t>(d);
  }
  if (r.has("--wifi-key")) {
    const std::string& key = r.get("--wifi-key");
    // For WEP, a length or format taken from the device that is not one of the known codes falls
    // back to 64 and hex before the key is judged.
    if (w.encryption == 1) {
      if (w.key_length != 64 && w.key_length != 128) w.key_length = 64;
      if (w.key_format != 1 && w.key_format != 2) w.key_format = 1;
      // WEPKeyOk takes the page's selection indices (0 for 64 or hex, 1 otherwise), not the stored
      // codes.
      if (!rules::WEPKeyOk(key, w.key_length == 64 ? 0 : 1, w.key_format == 1 ? 0 : 1))
        return bad("--wifi-key: WEP keys are 10 or 26 hex digits, or 5 or 13 letters and digits with "
                   "--wifi-key-format ascii");
      // An out-of-range default index from the device is reset to 1, so the key lands in keys[0].
      if (w.default_key < 1 || w.default_key > 4) w.default_key = 1;
      // The key fills the default slot: --wifi-default-key 3 stores it in keys[2].
      w.keys[w.default_key - 1] = key;
    } else if (w.encryption >= 2) {
      // WPA and WPA2 keep a single preshared key instead of the four WEP slots.
      if (!rules::WPAKeyOk(key)) return bad("--wifi-key: 8 to 63 letters and digits, or 64 hex digits");
      w.preshared_key = key;
    } else {
      // With encryption 0, whether from --wifi-security none or from the device's record, a key is
      // refused.
      return bad("--wifi-key needs --wifi-security wep|wpa|wpa2");
    }
  } else if (r.has("--wifi-security") && w.encryption != 0) {
    // Security changed without a new key: the key already in the record must be non-empty. max
    // guards a default index of 0 from reading keys[-1].
    bool have = w.encryption == 1 ? !w.keys[std::max<int>(w.default_key, 1) - 1].empty() : !w.preshared_key.empty();
    if (!have) return bad("--wifi-security " + r.get("--wifi-security") + " needs --wifi-key");
  }
  // A WPA record with no known algorithm gets AES (2).
  if (w.encryption >= 2 && w.algorithm != 1 && w.algorithm != 2) w.algorithm = 2;
  // An unknown mode from the device becomes infrastructure.
  if (w.mode != session::kWirelessInfrastructure && w.mode != session::kWirelessAdHoc)
    w.mode = session::kWirelessInfrastructure;
  // The record is copied into the classic wireless page's form so it is judged by the same rules
  // as the wizard page.
  rules::ClassicWireless page;
  page.ssid = w.ssid;
  page.encryption = w.encryption;
  page.key_length_selection = w.key_length == 64 ? 0 : 1;
  page.key_format_selection = w.key_format == 1 ? 0 : 1;
  // Empty slots take the default slot's key. For example, with default_key 2 and keys[0] empty,
  // keys[1] is checked in slot 0 as well.
  if (w.encryption == 1) {
    // Only the keys the device will use need to fit the chosen length.
    for (int i = 0; i < 4; ++i) page.keys[i] = w.keys[i].empty() ? w.keys[std::max<int>(w.default_key, 1) - 1] : w.keys[i];
  }
  page.preshared_key = w.preshared_key;
  page.wpa2_supported = k.IsWPA2Supported();
  if (auto f = rules::CheckClassicWireless(page)) return Refuse(*f);
  return kExitOk;
}

// rfind with position 0 is a prefix test: any option whose name starts with "--wifi-" counts.
bool AnyWireless(const Request& r) {
  for (const auto& [k, v] : r.v)
    if (k.rfind("--wifi-", 0) == 0) return true;
  return false;
}

// Step names for the apply observer. Steps not listed give "", and kApplyDone is never printed by
// that observer.
const char* StepText(session::ApplyStep step) {
  switch (step) {
    case session::kApplySending: return "sending the settings";
    case session::kApplyWaitingReboot: return "waiting for the device to restart";
    case session::kApplyReconnecting: return "reconnecting";
    case session::kApplyTime: return "setting the time";
    case session::kApplyPassword: return "changing the password";
    case session::kApplyMobileView: return "setting the mobile view";
    case session::kApplyDone: return "done";
    default: return "";
  }
}


// The survey's security text for a record: encryption kind, then algorithm.
std::string SecurityText(const session::WirelessRecord& w) {
  // Two characters for the test. WEP gives "40"; WPA gives "1" and WPA2 gives "2", each followed
  // by "1" for TKIP or "2" otherwise, so WPA2 with AES gives "22". Anything else gives "00".
  switch (w.encryption) {
    case 1: return "40";
    case 2: return std::string("1") + (w.algorithm == 1 ? "1" : "2");
    case 3: return std::string("2") + (w.algorithm == 1 ? "1" : "2");
    default: return "00";
  }
}

// The PC's own address on the adapter that faces the device.
std::string LocalAddressFacing(const std::string& where) {
  // The part before ':', or the whole string when there is no colon.
  std::string ip = where.substr(0, where.find(':'));
  // Connecting a UDP socket sends nothing but makes the kernel choose a route; getsockname then
  // reveals the local address on that route.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  std::string local;
  // A device address that is not dotted IPv4, or a connect that fails, leaves the result empty.
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) == 1 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t length = sizeof me;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length) == 0 &&
        inet_ntop(AF_INET, &me.sin_addr, text, sizeof text) != nullptr)
      local = text;
  }
  // The socket is closed on every path once it has been created.
  close(fd);
  return local;
}

const char* AuthWord(int32_t a) {
  switch (a) {
    case 1: return "open";
    case 2: return "shared";
    case 3: return "auto";
    default: return "unknown";
  }
}

// The record is taken by value, so filling in security does not change the caller's copy. An empty
// remote_given means the address is looked up.
int RunWirelessTest(CServerKeeper& k, const std::string& where, session::WirelessRecord w, const GlobalOptions& global,
                    const std::string& remote_given = "") {
  w.security = SecurityText(w);
  // The looked-up address can be empty if no route to the device is found.
  std::string remote = remote_given.empty() ? LocalAddressFacing(where) : remote_given;
  if (!global.json) std::printf("The device is trying to connect AP.\n");
  std::fflush(stdout);
  int32_t rc = k.TestWirelessConnection(w, remote);
  // JSON is printed whatever rc is; text is printed only on success, and a failure is reported
  // through ReportError.
  if (global.json)
    PrintJson(WirelessTestJson(rc, AuthWord(w.auth), w.default_key));
  else if (rc == 0)
    std::printf("wireless test: connected (authentication %s, key %u)\n", AuthWord(w.auth), w.default_key);
  if (rc != 0) return ReportError(rc, "wireless test: the device could not connect to the access point");
  return kExitOk;
}

}  // namespace

// Builds the wireless record from the options and runs the connection test, without calling
// SetWireless or the apply.
int RunTestWireless(CommandLine& line) {
  const GlobalOptions& global = line.global;
  const Request& r = line.test_wireless.wifi;
  const std::string& remote = line.test_wireless.remote;
  KeeperSession s;
  if (int rc = s.Open(line.session); rc != kExitOk) return rc;
  CServerKeeper& k = s.keeper();
  if (!k.IsWirelessSupported()) return ReportError(session::kNoWireless, "the device has no wireless interface");
  session::WirelessRecord w;
  SetupOutput out;
  // BuildWireless only fails with kExitUsage, so its messages become usage errors.
  out.fail = [](int exit_code, int32_t status, const std::string& text) {
    return exit_code == kExitUsage ? cli::UsageError(text) : cli::ReportError(status, text);
  };
  if (int rc = BuildWireless(r, k, w, out); rc != kExitOk) return rc;
  return RunWirelessTest(k, s.where(), w, global, remote);
}

// Expects a request that CheckSetupRequest has accepted: ParsePort and OnOff results are
// dereferenced, and --netmask and --gateway are read whenever --ip is present. The setters run in
// a fixed order, and the first failure returns with the earlier ones already called.
int ApplySetupRequest(CServerKeeper& k, const std::string& where, const SetupRequest& r, const GlobalOptions& global,
                      const SetupOutput& out) {
  auto say = out.say;
  // These lambdas hide cli::ReportError and cli::UsageError here, so every message goes through
  // out.fail.
  auto ReportError = [&](int32_t status, const std::string& text) { return out.fail(kExitFailed, status, text); };
  auto UsageError = [&](const std::string& text) { return out.fail(kExitUsage, 0, text); };
  auto Refuse = [&](const rules::Failure& f) { return UsageError("setup: " + Refusal(f)); };
  // A nonzero status is reported with its session text and stops the run; zero prints "set " plus
  // what was set.
  auto check = [&](int32_t rc, const std::string& what) {
    if (rc != 0) {
      ReportError(rc, "setup: " + what + ": " + SessionStatusText(rc));
      return false;
    }
    say("set " + what);
    return true;
  };

  if (r.has("--hostname") && !check(k.SetHostname(r.get("--hostname")), "host name")) return kExitFailed;
  if (r.has("--new-password")) {
    // The password limit depends on the device's http_api identity, and the message states
    // RootPasswordLimit.
    if (!rules::RootPasswordOk(r.get("--new-password"), k.identity().http_api))
      return UsageError("setup: this device takes passwords of at most " + std::to_string(k.RootPasswordLimit()) +
                        " characters");
    if (!check(k.SetNewPassword(r.get("--new-password")), "new password")) return kExitFailed;
  }
  if (r.has("--time")) {
    const std::string& t = r.get("--time");
    // The mode is the index whose TimeModeName equals the word; if none matches, kTimeAutomatic
    // stays.
    int32_t mode = session::kTimeAutomatic;
    for (int32_t m = 0; m < session::kTimeModeCount; ++m)
      if (t == TimeModeName(m)) mode = m;
    // Only manual mode passes the date and clock.
    int32_t rc = mode == session::kTimeManual ? k.SetTimeMode(mode, r.get("--date"), r.get("--clock"))
                                              : k.SetTimeMode(mode);
    if (!check(rc, "time mode " + t)) return kExitFailed;
  }
  // || short-circuits, so DHCP is not touched if setting the LAN type fails.
  if (r.dhcp) {
    if (!check(k.SetNetworkType(session::kNetworkLAN), "network type LAN") || !check(k.SetDHCP(true), "DHCP on"))
      return kExitFailed;
  }
  if (r.has("--ip")) {
    if (!check(k.SetNetworkType(session::kNetworkLAN), "network type LAN") || !check(k.SetDHCP(false), "DHCP off") ||
        !check(k.SetAddress(r.get("--ip")), "address " + r.get("--ip")) ||
        !check(k.SetSubnet(r.get("--netmask")), "subnet mask " + r.get("--netmask")) ||
        !check(k.SetGateway(r.get("--gateway")), "gateway " + r.get("--gateway")))
      return kExitFailed;
  }
  if (r.has("--dns1") && !check(k.SetDNS1(r.get("--dns1")), "DNS 1 " + r.get("--dns1"))) return kExitFailed;
  if (r.has("--dns2") && !check(k.SetDNS2(r.get("--dns2")), "DNS 2 " + r.get("--dns2"))) return kExitFailed;
  if (r.has("--pppoe-user")) {
    // PPPoE is refused on devices without network type support before any PPPoE setter runs.
    if (!k.IsNetworkTypeSupported()) return ReportError(-1, "setup: this device has no PPPoE");
    if (!check(k.SetNetworkType(session::kNetworkPPPoE), "network type PPPoE") ||
        !check(k.SetPPPoEUser(r.get("--pppoe-user")), "PPPoE user") ||
        !check(k.SetPPPoEPassword(r.get("--pppoe-pass")), "PPPoE password"))
      return kExitFailed;
  }

  // Ports: the result must not conflict, counting the ports left as they are.
  uint32_t http = r.has("--http-port") ? *ParsePort(r.get("--http-port")) : k.GetHttpPort();
  // Ports not given take the device's current values, so CheckPorts sees the set the device will
  // end up with. For example, only --rtsp-port 8080 against a current HTTP port of 8080 is
  // refused.
  uint32_t rtsp = r.has("--rtsp-port") ? *ParsePort(r.get("--rtsp-port")) : k.values().rtsp_port;
  uint32_t video = r.has("--rtp-video-port") ? *ParsePort(r.get("--rtp-video-port")) : k.values().rtp_video_port;
  uint32_t audio = r.has("--rtp-audio-port") ? *ParsePort(r.get("--rtp-audio-port")) : k.values().rtp_audio_port;
  bool rtsp_given = r.has("--rtsp-port") || r.has("--rtp-video-port") || r.has("--rtp-audio-port");
  if (rtsp_given && !k.IsRtspSupported()) return ReportError(-1, "setup: this device has no RTSP ports");
  // The conflict check runs only when some port changes.
  if (r.has("--http-port") || rtsp_given) {
    rules::PortInputs ports;
    ports.http = std::to_string(http);
    ports.rtsp = std::to_string(rtsp);
    ports.rtp_video = std::to_string(video);
    ports.rtp_audio = std::to_string(audio);
    ports.alternate_http = k.HasAlternateHttpPort();
    ports.device_http_port = k.values().http_port;
    ports.streaming = k.IsRtspSupported();
    ports.audio = !k.values().no_audio;
    if (auto f = rules::CheckPorts(ports)) return Refuse(*f);
  }
  if (r.has("--http-port") && !check(k.SetHttpPort(http), "HTTP port " + std::to_string(http))) return kExitFailed;
  // Ports not given are passed as 0, not as the current values read above.
  if (rtsp_given &&
      !check(k.SetRtspPorts(r.has("--rtsp-port") ? rtsp : 0, r.has("--rtp-video-port") ? video : 0,
                            r.has("--rtp-audio-port") ? audio : 0),
             "RTSP/RTP ports"))
    return kExitFailed;

  if (r.has("--upnp-forwarding")) {
    if (!k.IsPortForwardingSupported()) return ReportError(-1, "setup: this device has no UPnP port forwarding");
    // Safe to dereference only because CheckSetupRequest accepted on|off.
    bool on = *OnOff(r.get("--upnp-forwarding"));
    if (!check(k.SetPortForwarding(on), std::string("UPnP port forwarding ") + (on ? "on" : "off"))) return kExitFailed;
  }
  if (r.has("--ddns") || r.has("--ddns-host")) {
    if (!k.IsDDNSSupported() || k.IsDDNSExcludedModel()) return ReportError(-1, "setup: this device has no DDNS");
    // Starts from the current DDNS settings. The off path only calls SetDDNSEnable and leaves d
    // unused.
    CServerKeeper::DDNSSettings d = k.GetDDNS();
    if (r.has("--ddns")) {
      if (!check(k.SetDDNSEnable(false), "DDNS off")) return kExitFailed;
    } else {
      std::string host = r.get("--ddns-host");
      // A host without a dot gets the service domain appended, so "cam1" becomes "cam1." followed
      // by site::kDdnsServiceDomain.
      if (host.find('.') == std::string::npos) host += std::string(".") + site::kDdnsServiceDomain;
      d.enabled = true;
      // The provider code depends on whether --ddns-server was given, and the server defaults to
      // site::kDdnsServerHost.
      d.provider = r.has("--ddns-server") ? "24" : "5";
      d.server = r.has("--ddns-server") ? r.get("--ddns-server") : site::kDdnsServerHost;
      d.hostname = host;
      d.user = r.get("--ddns-email");
      d.password = r.get("--ddns-key");
      if (!check(k.SetDDNS(d), "DDNS " + host)) return kExitFailed;
    }
  }
  // --wifi-off takes precedence: the --wifi-* options are then not built into the record.
  if (AnyWireless(r) || r.wifi_off) {
    if (!k.IsWirelessSupported()) return ReportError(session::kNoWireless, "setup: the device has no wireless interface");
    session::WirelessRecord w;
    if (r.wifi_off) {
      w = k.GetWireless();
      w.encryption = 0;
    } else if (int rc = BuildWireless(r, k, w, out); rc != kExitOk) {
      return rc;
    }
    // The setup flag is set before the record is stored.
    k.SetWirelessSetupWanted(true);
    if (!check(k.SetWireless(w), "wireless settings")) return kExitFailed;
    // The test uses the record just stored, and the device's own address as seen from this PC.
    if (r.wifi_test) {
      if (int rc = RunWirelessTest(k, where, w, global); rc != kExitOk) return rc;
      // What the device learned (authentication, key index) is queued for the apply.
    }
  }
  if (r.has("--mobile-view")) {
    if (!k.IsMobileViewSupported()) return ReportError(-1, "setup: this device has no mobile view");
    // Only a wanted state is recorded here; the apply carries it out, so there is no status to
    // check.
    k.SetMobileViewWanted(*OnOff(r.get("--mobile-view")));
    say(std::string("set mobile view ") + r.get("--mobile-view"));
  } else if (k.IsMobileViewSupported()) {
    // The apply sets one of the two profiles; keep the one the device has.
    k.SetMobileViewWanted(k.IsMobileViewOn());
  }

  // Serialises the observer's prints. The lock taken again after the run waits for any print still
  // in progress before returning.
  std::mutex print_mutex;
  k.SetApplyObserver([&](session::ApplyStep step) {
    std::lock_guard lock(print_mutex);
    if (step != session::kApplyDone) say(std::string("apply: ") + StepText(step));
  });
  // On a worker, as in the wizard: the apply's questions come from there.
  const WorkerRun run = RunOnWorker([&k] { return k.ApplySettings(); });
  // A nonzero started means the worker thread was not created, so no apply ran.
  if (run.started != 0) return ReportError(-1, "Insufficient resource when create new thread!");
  std::lock_guard lock(print_mutex);
  const int32_t rc = run.status;
  // A nonzero apply status ends the run as a failure.
  if (rc != 0) return ReportError(rc, "Applying settings to the device failed! (" + SessionStatusText(rc) + ")");
  return kExitOk;
}

// Sets up the device over the native protocol or over ONVIF.
int RunSetup(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperOptions& options = line.session;
  KeeperSession s;
  bool native = false;
  auto onvif = [&](bool detected) { return OnvifSetup(options, line.setup, global, detected); };
  // Whenever native stays false, rc is returned as it is: the ONVIF setup's result or a failure to
  // open.
  if (int rc = OpenNativeOrOnvif(options, s, onvif, native); !native) return rc;
  CServerKeeper& k = s.keeper();
  SetupOutput out;
  // Progress lines are printed only without --json, flushed so they appear while the apply runs.
  out.say = [&](const std::string& line) {
    if (!global.json) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  out.fail = [](int exit_code, int32_t status, const std::string& text) {
    return exit_code == kExitUsage ? cli::UsageError(text) : cli::ReportError(status, text);
  };
  if (int rc = ApplySetupRequest(k, s.where(), line.setup, global, out); rc != kExitOk) return rc;
  // The address and HTTP port are read after the apply, so a changed address or port is the one
  // printed.
  const auto& v = k.values();
  if (global.json)
    PrintJson(DeviceAddressJson(v.address, v.http_port));
  else
    std::printf("apply: done; the device is at %s:%u\n", v.address.c_str(), v.http_port);
  return kExitOk;
}

}  // namespace cli
