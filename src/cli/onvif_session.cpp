/*
 * Works out whether a device speaks ONVIF and keeps one ONVIF session open for a command. A short
 * probe that needs no login tells an ONVIF device apart from one the native search missed.
 * OpenNativeOrOnvif tries the native session first and hands over to the onvif callback only when
 * that session reports kExitNotNative. OnvifSession's Open resolves the password and calls Start,
 * which calls TryStart, which calls Connect. Connect sets where_, creates the net service, builds
 * the client and reads the model into model_; service_ and client_ stay alive so later writes use
 * the same connection. The rediscovery helpers pass limits given in seconds to the library's wait
 * and search.
 */
#include "cli/onvif_session.h"

#include <algorithm>
#include <cstring>

#include "cli/device_session.h"
#include "devaccess/onvif/onvif_rediscover.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_transport.h"
#include "devaccess/sm_status.h"

namespace cli {
namespace {

using namespace devaccess::onvif;

// Per-call timeout used when the options give none (zero or negative).
constexpr int32_t kOnvifCallMs = 10000;
// The question whether a device speaks ONVIF at all is short.
constexpr int32_t kOnvifProbeMs = 3000;

OnvifClientOptions ClientOptions(const std::string& ip, int32_t port, int32_t timeout_ms) {
  OnvifClientOptions o;
  o.host = ip;
  o.port = static_cast<uint16_t>(port);
  o.timeout_ms = static_cast<uint32_t>(timeout_ms > 0 ? timeout_ms : kOnvifCallMs);
  return o;
}

}  // namespace

bool AnswersOnvif(const std::string& ip, int32_t port, int32_t timeout_ms) {
  // The probe is clamped: a timeout of 10000 gives 3000 ms, 1000 stays 1000, and 0 gives 3000.
  const int32_t ms = timeout_ms > 0 ? std::min(timeout_ms, kOnvifProbeMs) : kOnvifProbeMs;
  return devaccess::onvif::AnswersOnvif(ip, static_cast<uint16_t>(port), static_cast<uint32_t>(ms));
}

int CheckAnswersOnvif(KeeperOptions& options) {
  std::string ip;
  int32_t port = 80;
  ParseIpPort(options.device, ip, port);
  if (AnswersOnvif(ip, port, options.timeout_ms)) return kExitOk;
  // The run stops here, so the password is wiped before the error is reported.
  std::fill(options.password.begin(), options.password.end(), '\0');
  return ReportError(devaccess::kSmConnectFailed,
                     "device " + options.device + " answered neither the discovery search nor ONVIF");
}

int OpenNativeOrOnvif(KeeperOptions& options, KeeperSession& s, const std::function<int(bool detected)>& onvif,
                      bool& native) {
  native = false;
  if (options.protocol == "onvif") return onvif(false);
  // A --user other than root that did not come from the config file; a native device takes only
  // root.
  const bool other_user = !options.user.empty() && options.user != "root" && !options.user_from_config;
  if (other_user && options.protocol == "native") return UsageError(kNativeUserOnly);
  // Fallback only when no --protocol was given; kExitNotNative leads to the ONVIF probe, and any
  // other failure is returned as it is.
  options.onvif_fallback = options.protocol.empty();
  if (int rc = s.Open(options); rc != kExitOk) {
    if (rc != kExitNotNative) return rc;
    if (int answers = CheckAnswersOnvif(options); answers != kExitOk) return answers;
    return onvif(true);
  }
  // Reached when no protocol was named and a native device answered; the message now names where
  // it is.
  if (other_user) return UsageError(s.where() + ": " + kNativeUserOnly);
  native = true;
  return kExitOk;
}

std::string OnvifMacText(const std::string& hw_address) {
  const std::optional<std::string> twelve = NormaliseMacText(hw_address);
  if (!twelve) return {};
  std::string text;
  // Six two-character pairs joined by "-", taken at i = 0, 2, …, 10 of the twelve characters.
  for (size_t i = 0; i < twelve->size(); i += 2) text += (i == 0 ? "" : "-") + twelve->substr(i, 2);
  return text;
}

void DropNativeTwins(const std::vector<FoundDevice>& native, std::vector<DiscoveredDevice>& onvif) {
  std::erase_if(onvif, [&native](const DiscoveredDevice& d) {
    // f.ip is a fixed-size array, so strnlen bounds the read to its size.
    return std::any_of(native.begin(), native.end(),
                       [&d](const FoundDevice& f) { return d.address == std::string(f.ip, strnlen(f.ip, sizeof f.ip)); });
  });
}

// Failures to connect or get a reply in time; any other status means the device answered.
bool OnvifUnreachable(int32_t status) {
  return status == kOnvifTimedOut || status == devaccess::kNetTimedOut || status == devaccess::kNetPeerClosed ||
         status == devaccess::kNetRefused || status == devaccess::kNetConnectCallFailed ||
         status == devaccess::kNetNoAddress || status == devaccess::kNetSocketError;
}

int OnvifSession::Open(KeeperOptions& options) {
  std::string ip;
  int32_t port;
  // Parsing here only checks the address before the password is asked for; Start parses it again.
  if (!ParseIpPort(options.device, ip, port)) return UsageError("an ONVIF device is given as IP[:PORT]");
  if (int rc = ResolvePassword(options); rc != kExitOk) return rc;
  return Start(options);
}

int OnvifSession::Start(KeeperOptions& options) {
  std::string ip;
  int32_t port = 80;
  if (!ParseIpPort(options.device, ip, port)) return UsageError("an ONVIF device is given as IP[:PORT]");
  std::string error;
  if (int32_t rc = TryStart(options, error); rc != kOnvifOk) {
    if (rc == kOnvifNotAuthorized)
      return ReportError(rc, error, "give them with --user and --password, or SNAV_PASSWORD");
    return ReportError(rc, error);
  }
  return kExitOk;
}

int32_t OnvifSession::TryStart(KeeperOptions& options, std::string& error) {
  std::string ip;
  int32_t port = 80;
  ParseIpPort(options.device, ip, port);
  const std::string user = options.user.empty() ? kOnvifDefaultUser : options.user;
  int32_t rc = Connect(ip, port, user, options.password, options.timeout_ms);
  // Only the text is set; the status goes back unchanged.
  if (rc == kOnvifNotAuthorized)
    error = "the ONVIF device at " + where_ + " refused user '" + user + "' and its password";
  else if (rc != kOnvifOk)
    error = "no ONVIF session with " + where_ + ": " + OnvifStatusText(rc);
  return rc;
}

namespace {

devaccess::onvif::RediscoverOptions Within(int seconds) {
  devaccess::onvif::RediscoverOptions o;
  // Both limits get the same value: 15 seconds gives 15000 ms each.
  o.limit_ms = static_cast<uint32_t>(seconds) * 1000;
  o.going_down_ms = static_cast<uint32_t>(seconds) * 1000;
  return o;
}

}  // namespace

void WaitSilent(const std::string& ip, int32_t port, int seconds) {
  devaccess::onvif::WaitUntilSilent(ip, static_cast<uint16_t>(port), Within(seconds));
}

bool FindAgain(const std::string& endpoint, DiscoveredDevice& found, int seconds, const std::string& may_stay_at) {
  devaccess::onvif::RediscoverOptions o = Within(seconds);
  // The old address's grace stays at 15 s, while the overall limit follows seconds.
  o.going_down_ms = kGoingDownSeconds * 1000;
  return devaccess::onvif::FindAgain(endpoint, found, o, may_stay_at);
}

std::string EndpointOf(const std::string& ip, int32_t port) {
  return devaccess::onvif::EndpointAt(ip, static_cast<uint16_t>(port));
}

int32_t OnvifSession::Connect(const std::string& ip, int32_t port, const std::string& user, std::string& password,
                              int32_t timeout_ms) {
  // Set first, so TryStart's messages name the device even when Create fails.
  where_ = ip + ":" + std::to_string(port);
  if (int32_t rc = devaccess::NetService::Create({}, service_); rc != devaccess::kNetOk) {
    std::fill(password.begin(), password.end(), '\0');
    return rc;
  }
  OnvifClientOptions o = ClientOptions(ip, port, timeout_ms);
  o.user = user;
  o.password = password;
  // The caller's copy is wiped on every path, including a failed Create.
  std::fill(password.begin(), password.end(), '\0');
  client_ = std::make_unique<OnvifClient>(std::move(o), NetServiceTransport(*service_));
  return ReadOnvifDevice(*client_, model_);
}

}  // namespace cli
