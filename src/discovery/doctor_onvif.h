#pragma once

// The doctor's checks of other makers' ONVIF cameras, which answer
// WS-Discovery rather than the maker's search: whether the camera's SOAP
// service answers at the address it gave, whether a clock that is off makes
// it refuse login tokens, and whether it sits outside the subnets of the
// adapter its answer came in on. The facts are probed by ProbeOnvifDevice;
// the findings come from CheckOnvifDevices, a plain function over them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"
#include "discovery/doctor_checks.h"
#include "discovery/temporary_alias.h"

namespace doctor {

// How far a camera's clock may be off before it counts (seconds).
inline constexpr int64_t kOnvifClockToleranceS = 5;

// What one probe learned of one camera.
struct OnvifFacts {
  std::string name;     // "Lumenza LZ-100" (its name and hardware scopes), "" when it gave none
  std::string address;  // "192.168.0.61"
  std::string xaddr;    // its device service, as the search took it
  // Outside the subnets of the adapter its answer came in on: what the
  // temporary address did ("... reached through the temporary address ...").
  bool outside_subnets = false;
  bool reach_failed = false;
  std::string reach_text;
  Phrase reach{};  // reach_text as a phrase; empty: reach_text is shown as it is
  // GetSystemDateAndTime at the service, without credentials.
  bool soap_answered = false;
  std::string soap_failure;  // why not, in words
  bool clock_known = false;
  int64_t clock_offset_s = 0;  // the camera's clock minus the PC's
  // A call that needs a login, with a token dated by the PC's clock; when
  // that was refused and the clock is off, again dated by the camera's.
  bool login_tried = false;
  bool pc_dated_refused = false;
  bool device_dated_tried = false;
  bool device_dated_refused = false;
};

std::vector<Finding> CheckOnvifDevices(const std::vector<OnvifFacts>& devices);

struct OnvifLogin {
  std::string user = "admin";
  std::string password;
};

// TemporaryAliases::Reach(device, adapter), or another way to it.
using OnvifReach = std::function<TemporaryAliases::Result(uint32_t device_be, unsigned ifindex)>;

// Probes one camera the WS-Discovery search found. reach, when given, makes
// a camera outside the subnets of its adapter reachable (the caller removes
// what it added).
// Note: It blocks for a few seconds at most; calls for different cameras may
// run at once, reach then on several threads.
OnvifFacts ProbeOnvifDevice(const devaccess::onvif::DiscoveredDevice& device, const OnvifLogin& login,
                            const OnvifReach& reach);

}  // namespace doctor
