// setup, reboot and restore of other makers' ONVIF cameras: the settings go
// out as Device Management writes; a change of address (or a reboot) ends
// with the device found again by its endpoint reference.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/onvif_session.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"

namespace cli {
namespace {

using namespace devaccess::onvif;

// How long a device may take to come back after a reboot or a new address.
constexpr int kFindAgainSeconds = 120;
// How long the old address may still answer once the device was told to go.
constexpr int kGoingDownSeconds = 15;

// The setup options an ONVIF device takes, each with the setting it needs.
struct OnvifOption {
  const char* name;
  OnvifSetting setting;
};
constexpr OnvifOption kOnvifOptions[] = {
    {"--hostname", kOnvifHostname}, {"--new-password", kOnvifUsers}, {"--time", kOnvifTime},
    {"--date", kOnvifTime},         {"--clock", kOnvifTime},         {"--ip", kOnvifNetwork},
    {"--netmask", kOnvifNetwork},   {"--gateway", kOnvifGateway},    {"--dns1", kOnvifDns},
    {"--dns2", kOnvifDns},
};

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
  std::tm t{};
  if (std::sscanf(date.c_str(), "%d/%d/%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3 ||
      std::sscanf(clock.c_str(), "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec) != 3)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t));
}

bool Answers(const std::string& ip, int32_t port) { return AnswersOnvif(ip, port, 2000); }

// Waits until ip:port stops answering, for a device that is going away.
void WaitSilent(const std::string& ip, int32_t port) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kGoingDownSeconds);
  while (std::chrono::steady_clock::now() < end && Answers(ip, port))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The device with this endpoint reference, searched for until it answers
// both the search and a call at the address it gives. A device that went to
// DHCP may still be at old_ip for a while before its lease moves it: there it
// counts only once kGoingDownSeconds have passed.
bool FindAgain(const std::string& endpoint, DiscoveredDevice& found, const std::string& old_ip = {}) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(kFindAgainSeconds);
  const auto settled = start + std::chrono::seconds(kGoingDownSeconds);
  while (std::chrono::steady_clock::now() < end) {
    OnvifSearchOptions o;
    o.wait_ms = 2000;
    o.probes = 2;
    std::vector<DiscoveredDevice> devices;
    if (SearchOnvifDevices(o, devices) == 0)
      for (const DiscoveredDevice& d : devices) {
        if (d.endpoint != endpoint) continue;
        if (d.address == old_ip && std::chrono::steady_clock::now() < settled) continue;
        if (Answers(d.address, d.port)) {
          found = d;
          return true;
        }
      }
  }
  return false;
}

// The endpoint reference of the device at ip:port, from a search.
std::string EndpointOf(const std::string& ip, int32_t port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    OnvifSearchOptions o;
    o.wait_ms = 2000;
    o.probes = 2;
    std::vector<DiscoveredDevice> devices;
    if (SearchOnvifDevices(o, devices) != 0) return {};
    for (const DiscoveredDevice& d : devices)
      if (d.address == ip && d.port == port) return d.endpoint;
  }
  return {};
}

int Failed(int32_t rc, const std::string& what) {
  return ReportError(rc, "setup: " + what + ": " + OnvifStatusText(rc));
}

// After a reboot or a new address: the device found again, then the line.
// may_stay: the device may or may not leave old_ip (it went to DHCP).
int Back(const std::string& endpoint, const std::string& old_ip, int32_t old_port, bool going_away, bool json,
         const char* done, bool may_stay = false) {
  if (going_away) WaitSilent(old_ip, old_port);
  DiscoveredDevice d;
  if (endpoint.empty() || !FindAgain(endpoint, d, may_stay ? old_ip : std::string()))
    return ReportError(kOnvifTimedOut, "the ONVIF device " + (endpoint.empty() ? old_ip : endpoint) +
                                          " was not found again within " + std::to_string(kFindAgainSeconds) + " s");
  if (json)
    PrintJson(DeviceAddressJson(d.address, d.port));
  else
    std::printf("%s; the device is at %s:%u\n", done, d.address.c_str(), d.port);
  return kExitOk;
}

}  // namespace

int CheckOnvifSetupOptions(const SetupRequest& r) {
  for (const auto& [name, value] : r.v)
    if (FindOption(name) == nullptr) return UsageError(name + ": an ONVIF device cannot take this setting");
  if (r.wifi_off) return UsageError("--wifi-off: an ONVIF device cannot take this setting");
  if (r.wifi_test) return UsageError("--wifi-test: an ONVIF device cannot take this setting");
  return kExitOk;
}

int OnvifSetup(KeeperOptions& options, const SetupRequest& r, const GlobalOptions& global, bool detected) {
  if (int rc = CheckOnvifSetupOptions(r); rc != kExitOk) return rc;
  OnvifSession s;
  if (int rc = detected ? s.Start(options) : s.Open(options); rc != kExitOk) return rc;
  const OnvifDeviceModel& m = s.model();
  for (const auto& [name, value] : r.v)
    if (!m.Has(FindOption(name)->setting))
      return ReportError(kOnvifActionNotSupported, "setup: " + name + ": the ONVIF device at " + s.where() +
                                                       " has no " + OnvifSettingName(FindOption(name)->setting) +
                                                       " setting");
  if (r.dhcp && !m.Has(kOnvifNetwork))
    return ReportError(kOnvifActionNotSupported, "setup: --dhcp: the ONVIF device at " + s.where() + " has no network setting");
  const std::string user = options.user.empty() ? kOnvifDefaultUser : options.user;
  std::string level = "Administrator";
  for (const User& u : m.users)
    if (u.username == user) level = u.level;

  auto say = [&](const std::string& text) {
    if (!global.json) std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  OnvifClient& c = s.client();
  if (r.has("--hostname")) {
    if (int32_t rc = c.SetHostname(r.get("--hostname")); rc != kOnvifOk) return Failed(rc, "host name");
    say("set host name");
  }
  if (r.has("--new-password")) {
    if (int32_t rc = c.SetUser(user, r.get("--new-password"), level); rc != kOnvifOk) return Failed(rc, "new password");
    say("set new password");
  }
  if (r.has("--time") && r.get("--time") != "keep") {
    const std::string& t = r.get("--time");
    std::optional<int64_t> utc;
    if (t == "manual") utc = UtcOf(r.get("--date"), r.get("--clock"));
    if (t == "manual" && !utc) return UsageError("--date/--clock: not a time");
    if (int32_t rc = c.SetSystemDateAndTime(t == "auto", false, "", utc); rc != kOnvifOk)
      return Failed(rc, "time mode " + t);
    say("set time mode " + t);
  }
  if (r.has("--dns1") || r.has("--dns2")) {
    std::vector<std::string> servers;
    for (const char* k : {"--dns1", "--dns2"})
      if (r.has(k) && !r.get(k).empty()) servers.push_back(r.get(k));
    if (int32_t rc = c.SetDns(false, servers); rc != kOnvifOk) return Failed(rc, "DNS");
    say("set DNS");
  }
  std::string ip;
  int32_t port = 80;
  ParseIpPort(s.where(), ip, port);
  if (!r.dhcp && !r.has("--ip")) {
    if (global.json)
      PrintJson(DeviceAddressJson(ip, static_cast<uint32_t>(port)));
    else
      std::printf("apply: done; the device is at %s\n", s.where().c_str());
    return kExitOk;
  }
  // Before the address changes: the identity to find the device by afterwards.
  const std::string endpoint = EndpointOf(ip, port);
  if (endpoint.empty())
    return ReportError(kOnvifTimedOut, "setup: the ONVIF device at " + s.where() +
                                          " did not answer the search, so it could not be found again after a "
                                          "change of address; nothing was changed on its network settings");
  if (r.has("--gateway")) {
    if (int32_t rc = c.SetNetworkDefaultGateway({r.get("--gateway")}); rc != kOnvifOk) return Failed(rc, "gateway");
    say("set gateway " + r.get("--gateway"));
  }
  InterfaceSettings n;
  n.token = m.network.token;
  n.dhcp = r.dhcp;
  if (!r.dhcp) {
    n.address = r.get("--ip");
    n.prefix_length = PrefixOfMask(r.get("--netmask"));
  }
  bool reboot_needed = false;
  if (int32_t rc = c.SetNetworkInterfaces(n, reboot_needed); rc != kOnvifOk) return Failed(rc, "network");
  say(r.dhcp ? "set DHCP on" : "set address " + n.address + "/" + std::to_string(n.prefix_length));
  if (reboot_needed) {
    std::string message;
    if (int32_t rc = c.SystemReboot(message); rc != kOnvifOk) return Failed(rc, "reboot");
    say("the device restarts for its new address");
  }
  // DHCP's address is not known beforehand: whichever address the search
  // finds the device at is where it is.
  const bool moves = reboot_needed || (!r.dhcp && n.address != m.network.address);
  const bool may_stay = r.dhcp && !m.network.dhcp && !reboot_needed;
  if (may_stay) say("waiting for the device's address from DHCP");
  return Back(endpoint, ip, port, moves, global.json, "apply: done", may_stay);
}

int OnvifReboot(KeeperOptions& options, const GlobalOptions& global, bool restore, bool detected) {
  OnvifSession s;
  if (int rc = detected ? s.Start(options) : s.Open(options); rc != kExitOk) return rc;
  std::string ip;
  int32_t port = 80;
  ParseIpPort(s.where(), ip, port);
  const std::string endpoint = EndpointOf(ip, port);
  const char* what = restore ? "restore" : "reboot";
  if (endpoint.empty())
    return ReportError(kOnvifTimedOut, std::string(what) + ": the ONVIF device at " + s.where() +
                                          " did not answer the search, so it could not be found again; nothing "
                                          "was sent");
  if (restore) {
    if (int32_t rc = s.client().SetSystemFactoryDefault("Soft"); rc != kOnvifOk)
      return ReportError(rc, std::string("restore: ") + OnvifStatusText(rc));
  } else {
    std::string message;
    if (int32_t rc = s.client().SystemReboot(message); rc != kOnvifOk)
      return ReportError(rc, std::string("reboot: ") + OnvifStatusText(rc));
  }
  std::fprintf(stderr, "%s and waiting for %s to come back...\n", restore ? "restoring factory defaults" : "restarting",
               s.where().c_str());
  return Back(endpoint, ip, port, true, global.json, restore ? "restored" : "restarted");
}

}  // namespace cli
