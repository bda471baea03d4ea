// setup, reboot and restore of other makers' ONVIF cameras: the settings go
// out as Device Management writes; a change of address (or a reboot) ends
// with the device found again by its endpoint reference.
#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/onvif_session.h"
#include "devaccess/onvif/onvif_status.h"
#include "session/value_rules.h"

namespace cli {
namespace {

using namespace devaccess::onvif;

// The setup options an ONVIF device takes, each with the setting it needs.
struct OnvifOption {
  const char* name;
  OnvifSetting setting;
};
// Several options share one setting: --time, --date and --clock all need kOnvifTime, --ip and
// --netmask need kOnvifNetwork, and --dns1 and --dns2 need kOnvifDns. An option missing from this
// table is refused outright.
constexpr OnvifOption kOnvifOptions[] = {
    {"--hostname", kOnvifHostname}, {"--new-password", kOnvifUsers}, {"--time", kOnvifTime},
    {"--date", kOnvifTime},         {"--clock", kOnvifTime},         {"--ip", kOnvifNetwork},
    {"--netmask", kOnvifNetwork},   {"--gateway", kOnvifGateway},    {"--dns1", kOnvifDns},
    {"--dns2", kOnvifDns},
};

// Exact string match over the table; an unknown option gives nullptr.
const OnvifOption* FindOption(const std::string& name) {
  for (const OnvifOption& o : kOnvifOptions)
    if (name == o.name) return &o;
  return nullptr;
}

int PrefixOfMask(const std::string& mask) {
  in_addr a{};
  if (inet_pton(AF_INET, mask.c_str(), &a) != 1) return -1;
  return __builtin_popcount(ntohl(a.s_addr));
}

// "YYYY/MM/DD" and "HH:MM:SS", taken as UTC, in seconds since the epoch.
std::optional<int64_t> UtcOf(const std::string& date, const std::string& clock) {
  // The zeroed tm leaves every field that sscanf does not fill at 0.
  std::tm t{};
  if (std::sscanf(date.c_str(), "%d/%d/%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3 ||
      std::sscanf(clock.c_str(), "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec) != 3)
    return std::nullopt;
  // tm counts years from 1900 and months from 0, so a month of 3 is stored as 2.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t));
}

// After a reboot or a new address: the device found again (kOnvifTimedOut
// when it was not), its message naming it.
int32_t FindBack(const std::string& endpoint, const std::string& old_ip, int32_t old_port, bool going_away,
                 DiscoveredDevice& d, std::string& message, bool may_stay = false) {
  // When the device is expected to leave its old address, that address is first waited on until it
  // stops answering.
  if (going_away) WaitSilent(old_ip, old_port);
  // An empty endpoint skips the search. With may_stay, the old address is passed to FindAgain;
  // otherwise an empty string is.
  if (!endpoint.empty() && FindAgain(endpoint, d, kFindAgainSeconds, may_stay ? old_ip : std::string()))
    return kOnvifOk;
  // The message names the endpoint when there is one, else the old address.
  message = "the ONVIF device " + (endpoint.empty() ? old_ip : endpoint) + " was not found again within " +
            std::to_string(kFindAgainSeconds) + " s";
  return kOnvifTimedOut;
}

void PrintWhere(bool json, const char* done, const std::string& ip, uint32_t port) {
  if (json)
    PrintJson(DeviceAddressJson(ip, port));
  else
    std::printf("%s; the device is at %s:%u\n", done, ip.c_str(), port);
}

}  // namespace

// Without a device model, only the checks that need no device run, so a refusal becomes a usage
// error before any connection.
int CheckOnvifSetupOptions(const SetupRequest& r) {
  if (auto refusal = RefuseOnvifSettings(r, nullptr, ""))
    return UsageError(refusal->option + ": " + refusal->text);
  return kExitOk;
}

std::optional<OnvifRefusal> RefuseOnvifSettings(const SetupRequest& r, const OnvifDeviceModel* m,
                                                const std::string& where) {
  constexpr const char* kCannot = "an ONVIF device cannot take this setting";
  // Any option not in kOnvifOptions is refused with the generic text.
  for (const auto& [name, value] : r.v)
    if (FindOption(name) == nullptr) return OnvifRefusal{name, kCannot};
  if (r.wifi_off) return OnvifRefusal{"--wifi-off", kCannot};
  if (r.wifi_test) return OnvifRefusal{"--wifi-test", kCannot};
  // A camera refuses other names with a bare fault: said here, before any write.
  if (r.has("--hostname") && !session::rules::NetworkHostnameOk(r.get("--hostname")))
    return OnvifRefusal{"--hostname", "letters, digits, hyphens; parts of 1 to 63 between dots"};
  // The checks below need the device's own model of what it supports.
  if (m == nullptr) return std::nullopt;
  auto lacks = [&](const std::string& option, OnvifSetting setting) {
    return OnvifRefusal{option, "the ONVIF device at " + where + " has no " + OnvifSettingName(setting) + " setting",
                        false};
  };
  for (const auto& [name, value] : r.v)
    if (!m->Has(FindOption(name)->setting)) return lacks(name, FindOption(name)->setting);
  if (r.dhcp && !m->Has(kOnvifNetwork)) return lacks("--dhcp", kOnvifNetwork);
  return std::nullopt;
}

int ApplyOnvifSetup(OnvifSession& s, const std::string& user, const SetupRequest& r, const SetupOutput& out,
                    std::string& ip, uint32_t& port) {
  const OnvifDeviceModel& m = s.model();
  auto failed = [&](int32_t rc, const std::string& what) {
    return out.fail(kExitFailed, rc, "setup: " + what + ": " + OnvifStatusText(rc));
  };
  // The new password is set at the user's current level from the model's user list. A user not
  // listed gets Administrator.
  std::string level = "Administrator";
  for (const User& u : m.users)
    if (u.username == user) level = u.level;

  OnvifClient& c = s.client();
  // Host name, password, time and DNS are written while the device stays at its address. The
  // gateway and interface writes, after which it may move, come last.
  if (r.has("--hostname")) {
    if (int32_t rc = c.SetHostname(r.get("--hostname")); rc != kOnvifOk) return failed(rc, "host name");
    out.say("set host name");
  }
  if (r.has("--new-password")) {
    if (int32_t rc = c.SetUser(user, r.get("--new-password"), level); rc != kOnvifOk)
      return failed(rc, "new password");
    out.say("set new password");
  }
  // "keep" sends no time write at all.
  if (r.has("--time") && r.get("--time") != "keep") {
    const std::string& t = r.get("--time");
    std::optional<int64_t> utc;
    if (t == "manual") utc = UtcOf(r.get("--date"), r.get("--clock"));
    // An unparsable --date or --clock stops with a usage failure. Host name and password writes
    // made above have already been applied.
    if (t == "manual" && !utc) return out.fail(kExitUsage, 0, "--date/--clock: not a time");
    // The first argument is true only for "auto". For "auto" and any mode other than "manual", utc
    // stays empty.
    if (int32_t rc = c.SetSystemDateAndTime(t == "auto", false, "", utc); rc != kOnvifOk)
      return failed(rc, "time mode " + t);
    out.say("set time mode " + t);
  }
  if (r.has("--dns1") || r.has("--dns2")) {
    std::vector<std::string> servers;
    // Empty values are dropped, so --dns1 "" with --dns2 set to an address sends a one-server
    // list, and two empty values send an empty list.
    for (const char* k : {"--dns1", "--dns2"})
      if (r.has(k) && !r.get(k).empty()) servers.push_back(r.get(k));
    if (int32_t rc = c.SetDns(false, servers); rc != kOnvifOk) return failed(rc, "DNS");
    out.say("set DNS");
  }
  int32_t old_port = 80;
  // ip and port are outputs. When no address change follows, they hold the session's current
  // address.
  ParseIpPort(s.where(), ip, old_port);
  port = static_cast<uint32_t>(old_port);
  // Without --dhcp or --ip there is no interface write and no search afterwards.
  if (!r.dhcp && !r.has("--ip")) return kExitOk;
  // Before the address changes: the identity to find the device by afterwards.
  const std::string endpoint = EndpointOf(ip, old_port);
  // Failing here happens before the gateway or interface write, so the device's network settings
  // are untouched.
  if (endpoint.empty())
    return out.fail(kExitFailed, kOnvifTimedOut,
                    "setup: the ONVIF device at " + s.where() +
                        " did not answer the search, so it could not be found again after a change of address; "
                        "nothing was changed on its network settings");
  if (r.has("--gateway")) {
    if (int32_t rc = c.SetNetworkDefaultGateway({r.get("--gateway")}); rc != kOnvifOk) return failed(rc, "gateway");
    out.say("set gateway " + r.get("--gateway"));
  }
  InterfaceSettings n;
  n.token = m.network.token;
  n.dhcp = r.dhcp;
  if (!r.dhcp) {
    n.address = r.get("--ip");
    n.prefix_length = PrefixOfMask(r.get("--netmask"));
  }
  bool reboot_needed = false;
  if (int32_t rc = c.SetNetworkInterfaces(n, reboot_needed); rc != kOnvifOk) return failed(rc, "network");
  out.say(r.dhcp ? "set DHCP on" : "set address " + n.address + "/" + std::to_string(n.prefix_length));
  // The reboot is sent only when SetNetworkInterfaces reports that the device needs one.
  if (reboot_needed) {
    std::string message;
    if (int32_t rc = c.SystemReboot(message); rc != kOnvifOk) return failed(rc, "reboot");
    out.say("the device restarts for its new address");
  }
  // DHCP's address is not known beforehand: whichever address the search
  // finds the device at is where it is.
  const bool moves = reboot_needed || (!r.dhcp && n.address != m.network.address);
  // Sent to DHCP, the device may keep its address or leave it.
  const bool may_stay = r.dhcp && !m.network.dhcp && !reboot_needed;
  if (may_stay) out.say("waiting for the device's address from DHCP");
  DiscoveredDevice d;
  std::string message;
  // FindBack waits for the old address to go silent only when the device moves. For example, a
  // fixed --ip equal to the current address with no reboot searches at once.
  if (int32_t rc = FindBack(endpoint, ip, old_port, moves, d, message, may_stay); rc != kOnvifOk)
    return out.fail(kExitFailed, rc, message);
  // The outputs become the address and port the search found the device at.
  ip = d.address;
  port = d.port;
  return kExitOk;
}

int OnvifSetup(KeeperOptions& options, const SetupRequest& r, const GlobalOptions& global, bool detected) {
  if (int rc = CheckOnvifSetupOptions(r); rc != kExitOk) return rc;
  OnvifSession s;
  // detected selects Start over Open on the same session.
  if (int rc = detected ? s.Start(options) : s.Open(options); rc != kExitOk) return rc;
  // A second refusal runs with the device's model, after connecting but before any write, and is
  // reported as kOnvifActionNotSupported.
  if (auto refusal = RefuseOnvifSettings(r, &s.model(), s.where()))
    return ReportError(kOnvifActionNotSupported, "setup: " + refusal->option + ": " + refusal->text);
  SetupOutput out;
  // In JSON mode the progress lines are suppressed, but stdout is still flushed.
  out.say = [&](const std::string& text) {
    if (!global.json) std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  // A usage exit goes through UsageError; every other exit goes through ReportError with the ONVIF
  // status.
  out.fail = [](int exit_code, int32_t status, const std::string& text) {
    return exit_code == kExitUsage ? UsageError(text) : ReportError(status, text);
  };
  std::string ip;
  uint32_t port = 80;
  // An empty user option falls back to kOnvifDefaultUser.
  const std::string user = options.user.empty() ? kOnvifDefaultUser : options.user;
  if (int rc = ApplyOnvifSetup(s, user, r, out, ip, port); rc != kExitOk) return rc;
  PrintWhere(global.json, "apply: done", ip, port);
  return kExitOk;
}

int OnvifReboot(KeeperOptions& options, const GlobalOptions& global, bool restore, bool detected) {
  OnvifSession s;
  if (int rc = detected ? s.Start(options) : s.Open(options); rc != kExitOk) return rc;
  std::string ip;
  int32_t port = 80;
  ParseIpPort(s.where(), ip, port);
  // The endpoint is looked up before the reboot or restore is sent. When it is empty, the command
  // stops with nothing sent.
  const std::string endpoint = EndpointOf(ip, port);
  const char* what = restore ? "restore" : "reboot";
  if (endpoint.empty())
    return ReportError(kOnvifTimedOut, std::string(what) + ": the ONVIF device at " + s.where() +
                                          " did not answer the search, so it could not be found again; nothing "
                                          "was sent");
  if (restore) {
    // Sends the "Soft" variant of the factory-default request.
    if (int32_t rc = s.client().SetSystemFactoryDefault("Soft"); rc != kOnvifOk)
      return ReportError(rc, std::string("restore: ") + OnvifStatusText(rc));
  } else {
    std::string message;
    if (int32_t rc = s.client().SystemReboot(message); rc != kOnvifOk)
      return ReportError(rc, std::string("reboot: ") + OnvifStatusText(rc));
  }
  // This notice goes to stderr, so stdout carries only the final result or JSON document.
  std::fprintf(stderr, "%s and waiting for %s to come back...\n", restore ? "restoring factory defaults" : "restarting",
               s.where().c_str());
  DiscoveredDevice d;
  std::string message;
  // going_away is always true here, so the old address is waited on until silent before the device
  // is searched for again.
  if (int32_t rc = FindBack(endpoint, ip, port, true, d, message); rc != kOnvifOk) return ReportError(rc, message);
  PrintWhere(global.json, restore ? "restored" : "restarted", d.address, d.port);
  return kExitOk;
}

}  // namespace cli
