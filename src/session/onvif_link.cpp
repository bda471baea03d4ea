/*
 * Drives one ONVIF camera through a client built from the connect parameters. Open and OpenQuietly
 * create the link, and Connect reads the camera into model_. Fill turns that model into the
 * settings model. SendChanges pushes the differences in a fixed order, with the network interface
 * last because it may move the camera. SendChanges and RestoreSoft record in going_away_ and
 * may_stay_at_ how the camera may leave, and FindAgain reads both, so it must follow them.
 * FindAgain locates the camera by its endpoint reference and reconnects with the same login.
 */
#include "session/onvif_link.h"

#include <cstdio>
#include <cstring>

#include "devaccess/onvif/onvif_rediscover.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_transport.h"
#include "platform/trace.h"
#include "session/session_status.h"

namespace session {
namespace {

using namespace devaccess::onvif;

constexpr const char* kTag = "OnvifLink";
// The per-call time-out used when the parameters give 0.
constexpr uint32_t kCallMs = 10000;
// Login prompts allowed before the authentication error is shown and the connect gives up.
constexpr int kMaxPrompts = 3;

int PrefixOfMask(const std::string& mask) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(mask.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return -1;
  return __builtin_popcount((a << 24) | (b << 16) | (c << 8) | d);
}

// "YYYY/MM/DD" and "HH:MM:SS" on the PC's clock, in seconds since the epoch.
bool LocalSeconds(const std::string& date, const std::string& clock, int64_t& out) {
  // Fields are read as written and then shifted to struct tm's origin: a year read as 2000 becomes
  // 100, and month 1 becomes 0. mktime reads them as local time, and tm_isdst -1 lets it decide
  // daylight saving itself.
  std::tm t{};
  if (std::sscanf(date.c_str(), "%d/%d/%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3 ||
      std::sscanf(clock.c_str(), "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec) != 3)
    return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&t);
  // mktime reports a time it cannot represent as -1.
  if (seconds == static_cast<std::time_t>(-1)) return false;
  out = static_cast<int64_t>(seconds);
  return true;
}

// Takes six groups of at most two hex digits, each separated by any run of '-' or ':'. mac is
// written only when all six parse, so on failure the caller's bytes stay as they were.
bool ParseMac(const std::string& text, uint8_t mac[6]) {
  unsigned m[6];
  if (std::sscanf(text.c_str(), "%2x%*[-:]%2x%*[-:]%2x%*[-:]%2x%*[-:]%2x%*[-:]%2x", &m[0], &m[1], &m[2], &m[3], &m[4],
                  &m[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(m[i]);
  return true;
}

}  // namespace

OnvifLink::~OnvifLink() = default;

// The NetService is created once and reused. The client is rebuilt on every call from params_, so
// a new address, port or password set by FindAgain or SendChanges takes effect. model_ is emptied
// first, so it holds only what this read fills.
int32_t OnvifLink::Connect() {
  if (!service_ && devaccess::NetService::Create({}, service_) != devaccess::kNetOk) return kNoMemory;
  OnvifClientOptions o;
  o.host = params_.address;
  o.port = params_.port;
  o.device_path = params_.path;
  o.user = params_.user;
  o.password = params_.password;
  // A timeout_ms of 0 falls back to 10 s per call.
  o.timeout_ms = params_.timeout_ms > 0 ? params_.timeout_ms : kCallMs;
  client_ = std::make_unique<OnvifClient>(std::move(o), NetServiceTransport(*service_));
  model_ = {};
  return ReadOnvifDevice(*client_, model_);
}

int32_t OnvifLink::Open(const OnvifConnectParams& params, Interaction& ui, const std::function<bool()>& cancelled,
                        std::unique_ptr<OnvifLink>& out) {
  // The link owns its copy of the parameters. The prompts change only this copy, never the
  // caller's.
  std::unique_ptr<OnvifLink> link(new OnvifLink(params));
  int prompts = 0;
  // Without a password given, the first try is the prompt's.
  bool ask = link->params_.password.empty();
  for (;;) {
    // Cancellation is checked before every try, and again after a failed one, so a cancel beats
    // any error the camera returned.
    if (cancelled && cancelled()) return kUserGaveUp;
    if (ask) {
      // The fourth time a login would be needed, the authentication error is shown instead and the
      // connect ends.
      if (prompts >= kMaxPrompts) {
        ui.ShowAuthenticationError();
        return kUserGaveUp;
      }
      ++prompts;
      // The user name is offered as the default, and the password starts empty.
      std::string user = link->params_.user, password;
      if (!ui.AskLogin(Tr("Connecting to the device") + " " + params.address, user, password)) return kUserGaveUp;
      // An empty name falls back to the name the caller passed in.
      link->params_.user = user.empty() ? params.user : user;
      // At most 64 characters are kept, and the local copy is zeroed so it does not linger.
      link->params_.password = password.substr(0, 64);
      std::fill(password.begin(), password.end(), '\0');
    }
    // The busy indicator covers only the connect and read, not the questions.
    ui.BeginBusy(Tr("Trying to connect to the device..."));
    const int32_t rc = link->Connect();
    ui.EndBusy();
    if (rc == kOnvifOk) {
      out = std::move(link);
      return 0;
    }
    if (cancelled && cancelled()) return kUserGaveUp;
    platform::Trace(kTag, "connect %s: %s", params.address.c_str(), OnvifStatusText(rc));
    // A refused login prompts again without asking whether to retry.
    if (rc == kOnvifNotAuthorized) {
      ask = true;
      continue;
    }
    // Any other failure retries with the same credentials, so no login prompt comes next.
    ask = false;
    // Time-outs from either the ONVIF layer or the socket layer get the timeout texts. Refused,
    // closed or failed sockets get the "failed" texts, and every other code gets the "error"
    // texts.
    const bool timeout = rc == kOnvifTimedOut || rc == devaccess::kNetTimedOut;
    const bool failed = rc == devaccess::kNetRefused || rc == devaccess::kNetPeerClosed ||
                        rc == devaccess::kNetConnectCallFailed || rc == devaccess::kNetSocketError;
    const std::string question = timeout  ? Tr("Connecting to the device timeout.\nDo you want to try again?")
                                 : failed ? Tr("Connecting to the device failed.\nDo you want to try again?")
                                          : Tr("Connecting to the device error.\nDo you want to try again?");
    const std::string title = timeout ? Tr("Connect timeout") : failed ? Tr("Connect failed") : Tr("Connect error");
    // No returns the last failure code. Yes loops for another try.
    if (!ui.AskYesNo(question, title, Icon::kQuestion, true)) return rc;
  }
}

// One Connect with the given credentials. out is set only on success; otherwise the link is
// destroyed with this function.
int32_t OnvifLink::OpenQuietly(const OnvifConnectParams& params, std::unique_ptr<OnvifLink>& out) {
  std::unique_ptr<OnvifLink> link(new OnvifLink(params));
  const int32_t rc = link->Connect();
  if (rc == kOnvifOk) out = std::move(link);
  return rc;
}

// Reads only model_ and params_. The fields ONVIF cannot carry are marked unsupported or fixed.
// The time mode reads as automatic when NTP is on, and keep otherwise.
void OnvifLink::Fill(DeviceIdentity& identity, SettingsValues& values) const {
  const OnvifDeviceModel& m = model_;
  identity.model_name = m.info.model;
  identity.firmware_version = m.info.firmware;
  identity.http_api = true;  // a password of up to 64 characters
  identity.label = m.info.manufacturer.substr(0, 65);
  // A hardware address that does not parse leaves identity.mac as it was.
  ParseMac(m.network.hw_address, identity.mac);

  values.hostname = m.hostname.name;
  values.time_mode = m.ntp_on() ? kTimeAutomatic : kTimeKeep;
  values.password = params_.password;
  values.network_type = kNetworkLAN;
  values.network_type_supported = false;
  values.address = params_.address;
  values.address_at_load = params_.address;
  // The subnet is rebuilt from the interface's prefix length. DNS takes the first two servers, and
  // a missing one reads as "".
  values.subnet = NetmaskOfPrefix(m.network.prefix_length);
  values.gateway = m.gateways.empty() ? "" : m.gateways.front();
  values.dns1 = m.dns.servers.size() > 0 ? m.dns.servers[0] : "";
  values.dns2 = m.dns.servers.size() > 1 ? m.dns.servers[1] : "";
  values.dhcp = m.network.dhcp;
  // Spelling 1 is "1"/"0".
  values.boolean_spelling = 1;
  values.http_port = params_.port;
  values.rtsp_supported = false;
  values.port_forwarding_supported = false;
  values.ddns_supported = false;
  values.wireless_supported = false;
}

int32_t OnvifLink::SendChanges(const SettingsValues& loaded, const SettingsValues& wanted, std::time_t now,
                               bool& moves) {
  // The outputs and the state FindAgain reads are cleared on every call, so an early failure
  // leaves nothing from an earlier apply.
  moves = false;
  going_away_ = false;
  may_stay_at_.clear();
  OnvifClient& c = *client_;
  const OnvifDeviceModel& m = model_;
  // Each step returns at its first failure. Steps already sent stay applied on the camera.
  if (wanted.hostname != loaded.hostname)
    if (int32_t rc = c.SetHostname(wanted.hostname); rc != kOnvifOk) return rc;
  // The page offers the password the camera has: only a new one is sent.
  if (wanted.password_pending && !wanted.new_password.empty() && wanted.new_password != params_.password) {
    // The user keeps the level the camera lists for it. A user not found in the list is set as
    // Administrator.
    std::string level = "Administrator";
    for (const User& u : m.users)
      if (u.username == params_.user) level = u.level;
    if (int32_t rc = c.SetUser(params_.user, wanted.new_password, level); rc != kOnvifOk) return rc;
    // Kept at once, so the Connect after the apply logs in with the new password.
    params_.password = wanted.new_password;
  }
  switch (wanted.time_mode) {
    case kTimeSyncPC:
      // kTimeSyncPC sends the PC's clock as the camera's time.
      if (int32_t rc = c.SetSystemDateAndTime(false, false, "", static_cast<int64_t>(now)); rc != kOnvifOk) return rc;
      break;
    case kTimeManual: {
      int64_t seconds = 0;
      // A manual date or time that does not parse stops the apply with kOnvifBadResponse before
      // anything more is sent.
      if (!LocalSeconds(wanted.manual_date, wanted.manual_time, seconds)) return kOnvifBadResponse;
      if (int32_t rc = c.SetSystemDateAndTime(false, false, "", seconds); rc != kOnvifOk) return rc;
      break;
    }
    case kTimeAutomatic:
      // NTP is switched on only when it was not on at load. Other time modes send nothing.
      if (loaded.time_mode != kTimeAutomatic)
        if (int32_t rc = c.SetSystemDateAndTime(true, false, ""); rc != kOnvifOk) return rc;
      break;
    default: break;
  }
  const bool dns_changed = wanted.dns1 != loaded.dns1 || wanted.dns2 != loaded.dns2;
  // DNS and gateway are sent only for a static address on a camera that lists the service. Empty
  // DNS entries are dropped, so two empty entries send an empty list.
  if (!wanted.dhcp && dns_changed && m.Has(kOnvifDns)) {
    std::vector<std::string> servers;
    for (const std::string* s : {&wanted.dns1, &wanted.dns2})
      if (!s->empty()) servers.push_back(*s);
    if (int32_t rc = c.SetDns(false, servers); rc != kOnvifOk) return rc;
  }
  if (!wanted.dhcp && wanted.gateway != loaded.gateway && !wanted.gateway.empty() && m.Has(kOnvifGateway))
    if (int32_t rc = c.SetNetworkDefaultGateway({wanted.gateway}); rc != kOnvifOk) return rc;

  // An address or subnet change counts only when the wanted setting is static.
  const bool address_changed = !wanted.dhcp && (wanted.address != loaded.address || wanted.subnet != loaded.subnet);
  // With the DHCP setting unchanged and no address change, the interface is left alone and nothing
  // moves.
  if (wanted.dhcp == loaded.dhcp && !address_changed) return kOnvifOk;
  InterfaceSettings n;
  n.token = m.network.token;
  n.dhcp = wanted.dhcp;
  if (!wanted.dhcp) {
    n.address = wanted.address;
    // An unparsable subnet gives -1 here.
    n.prefix_length = PrefixOfMask(wanted.subnet);
  }
  bool reboot_needed = false;
  if (int32_t rc = c.SetNetworkInterfaces(n, reboot_needed); rc != kOnvifOk) return rc;
  // The camera tells whether the interface change needs a reboot. If so, the reboot is requested
  // right away.
  if (reboot_needed) {
    std::string message;
    if (int32_t rc = c.SystemReboot(message); rc != kOnvifOk) return rc;
  }
  // Once the interface is sent, the camera must be found again. It goes away on a reboot or a new
  // static address.
  moves = true;
  going_away_ = reboot_needed || address_changed;
  // Switching to DHCP without a reboot lets FindAgain accept the camera still at its current
  // address.
  if (wanted.dhcp && !reboot_needed) may_stay_at_ = params_.address;
  return kOnvifOk;
}

// When the camera is going away, first waits until it stops answering at the old address, so the
// search does not find it there before it leaves. An empty endpoint reference or a failed search
// reads as kOnvifTimedOut.
int32_t OnvifLink::FindAgain() {
  RediscoverOptions o;
  if (going_away_) WaitUntilSilent(params_.address, params_.port, o);
  DiscoveredDevice found;
  if (params_.endpoint.empty() || !devaccess::onvif::FindAgain(params_.endpoint, found, o, may_stay_at_))
    return kOnvifTimedOut;
  params_.address = found.address;
  params_.port = found.port;
  params_.path = found.path;
  // The next calls go to where the camera is now, logged in as before.
  return Connect();
}

// A soft reset that succeeds is treated as going away, with no address it may stay at. FindAgain
// therefore waits for silence and then searches.
int32_t OnvifLink::RestoreSoft() {
  if (int32_t rc = client_->SetSystemFactoryDefault("Soft"); rc != kOnvifOk) return rc;
  going_away_ = true;
  may_stay_at_.clear();
  return FindAgain();
}

}  // namespace session
