/*
 * Finds a camera again by its WS-Discovery endpoint reference, using repeated multicast searches.
 * A match counts only once a GetSystemDateAndTime call at its address answers. Each check builds
 * its own network service and client, and all deadlines use the steady clock.
 */
#include "devaccess/onvif/onvif_rediscover.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_transport.h"

namespace devaccess::onvif {
namespace {

using Clock = std::chrono::steady_clock;

// Timeout of each single answer check.
constexpr uint32_t kAnswerMs = 2000;

// With no callback set, the work is never interrupted.
bool Interrupted(const RediscoverOptions& o) { return o.interrupted && o.interrupted(); }

// A failed search gives an empty list, so callers simply search again.
std::vector<DiscoveredDevice> Search(const RediscoverOptions& o) {
  OnvifSearchOptions search;
  search.wait_ms = 2000;
  search.probes = 2;
  search.interrupted = o.interrupted;
  std::vector<DiscoveredDevice> devices;
  if (SearchOnvifDevices(search, devices) != 0) devices.clear();
  return devices;
}

}  // namespace

// Credentials are not needed: a NotAuthorized answer still shows an ONVIF service at ip:port.
bool AnswersOnvif(const std::string& ip, uint16_t port, uint32_t timeout_ms) {
  std::unique_ptr<NetService> service;
  if (NetService::Create({}, service) != kNetOk) return false;
  OnvifClientOptions o;
  o.host = ip;
  o.port = port;
  o.timeout_ms = timeout_ms;
  OnvifClient client(std::move(o), NetServiceTransport(*service));
  SystemDateAndTime now;
  const int32_t rc = client.GetSystemDateAndTime(now);
  return rc == kOnvifOk || rc == kOnvifNotAuthorized;
}

std::string EndpointAt(const std::string& ip, uint16_t port, const RediscoverOptions& options) {
  for (int attempt = 0; attempt < 3 && !Interrupted(options); ++attempt)
    for (const DiscoveredDevice& d : Search(options))
      if (d.address == ip && d.port == port) return d.endpoint;
  return {};
}

void WaitUntilSilent(const std::string& ip, uint16_t port, const RediscoverOptions& options) {
  const auto end = Clock::now() + std::chrono::milliseconds(options.going_down_ms);
  // The deadline is checked before each check, so the wait can run past going_down_ms by up to one
  // kAnswerMs check plus 200 ms.
  while (Clock::now() < end && !Interrupted(options) && AnswersOnvif(ip, port, kAnswerMs))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

bool FindAgain(const std::string& endpoint, DiscoveredDevice& found, const RediscoverOptions& options,
               const std::string& may_stay_at) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(options.limit_ms);
  const auto settled = start + std::chrono::milliseconds(options.going_down_ms);
  // A pass that starts before the deadline runs to its end, so the limit can be overrun by one
  // pass.
  while (Clock::now() < end && !Interrupted(options)) {
    for (const DiscoveredDevice& d : Search(options)) {
      if (d.endpoint != endpoint) continue;
      // Until going_down_ms has passed since the start, the old address is skipped, so a device
      // still answering there before it restarts is not taken as found.
      if (!may_stay_at.empty() && d.address == may_stay_at && Clock::now() < settled) continue;
      if (AnswersOnvif(d.address, d.port, kAnswerMs)) {
        found = d;
        return true;
      }
    }
  }
  return false;
}

}  // namespace devaccess::onvif
