#include "discovery/doctor_onvif.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_transport.h"
#include "discovery/temporary_alias.h"

namespace doctor {
namespace {

using namespace devaccess::onvif;

// The doctor asks briefly: a camera that answers at all answers at once.
constexpr uint32_t kCallMs = 4000;

Finding Make(const char* code, Severity severity, std::string subject, std::string text, std::string action) {
  return Finding{code, severity, std::move(subject), std::move(text), std::move(action)};
}

std::string Who(const OnvifFacts& d) {
  return "The ONVIF camera " + (d.name.empty() ? std::string() : d.name + " ") + "at " + d.address;
}

std::string Offset(int64_t seconds) {
  return "its clock is off by " + std::to_string(std::llabs(seconds)) + " s (" +
         (seconds > 0 ? "ahead of" : "behind") + " the PC's)";
}

bool ClockOff(const OnvifFacts& d) { return d.clock_known && std::llabs(d.clock_offset_s) > kOnvifClockToleranceS; }

}  // namespace

std::vector<Finding> CheckOnvifDevices(const std::vector<OnvifFacts>& devices) {
  std::vector<Finding> out;
  for (const OnvifFacts& d : devices) {
    if (d.outside_subnets && d.reach_failed)
      out.push_back(Make("onvif-outside-subnets", Severity::kProblem, d.address,
                         Who(d) + " answers the search, but " + d.reach_text + ".",
                         "Run snav with CAP_NET_ADMIN and CAP_NET_RAW (as installed) or as root; or give the PC an "
                         "address in the camera's subnet, or the camera one in the PC's."));
    else if (d.outside_subnets)
      out.push_back(Make("onvif-outside-subnets", Severity::kWarning, d.address,
                         Who(d) + " answers the search from outside the PC's subnets: " + d.reach_text +
                             " while snav runs; other programs such as a web browser cannot reach it.",
                         "Set the camera up with an address in the PC's subnet (snav setup " + d.address +
                             " --ip ADDRESS --netmask MASK --gateway ADDRESS; snav free-address finds a free one), "
                             "or give the PC an address in the camera's subnet."));
    if (!d.soap_answered) {
      if (!(d.outside_subnets && d.reach_failed))
        out.push_back(Make("onvif-no-soap", Severity::kProblem, d.address,
                           Who(d) + " answers the search (WS-Discovery) but not at its service address " + d.xaddr +
                               " (" + d.soap_failure + ").",
                           "Wait a minute if it is starting and run snav doctor again; else check in the camera's "
                           "own web page that ONVIF is turned on and on which port, and that no firewall between "
                           "the PC and the camera blocks that port."));
      continue;
    }
    if (!ClockOff(d)) continue;
    const std::string sync = "the camera's clock: snav setup " + d.address +
                             " --time sync (snav dates its logins by the camera's clock), or --time auto for a "
                             "time server";
    if (d.login_tried && d.pc_dated_refused && d.device_dated_tried && !d.device_dated_refused)
      out.push_back(Make("onvif-clock-refused", Severity::kProblem, d.address,
                         Who(d) + " refused a login token dated by the PC's clock (NotAuthorized): " +
                             Offset(d.clock_offset_s) + ". It took the same login dated by its own clock.",
                         "Set " + sync + "; until then programs that date their logins by the PC's clock are refused."));
    else if (d.login_tried && d.pc_dated_refused)
      out.push_back(Make("onvif-clock-refused", Severity::kProblem, d.address,
                         Who(d) + " refused a login token (NotAuthorized), and " + Offset(d.clock_offset_s) + ".",
                         "Check the user and password (snav doctor --user NAME --password PASS checks them), and set " +
                             sync + "."));
    else
      out.push_back(Make("onvif-clock-off", Severity::kInfo, d.address,
                         Who(d) + " took the login, but " + Offset(d.clock_offset_s) + ".",
                         "Set " + sync + ", so that its recordings and logs carry the right time."));
  }
  return out;
}

OnvifFacts ProbeOnvifDevice(const DiscoveredDevice& device, const OnvifLogin& login, const OnvifReach& reach) {
  OnvifFacts f;
  f.name = device.name;
  if (!device.hardware.empty()) f.name += (f.name.empty() ? "" : " ") + device.hardware;
  f.address = device.address;
  f.xaddr = device.xaddr;
  uint32_t be = 0;
  if (reach && device.ifindex != 0 && inet_pton(AF_INET, device.address.c_str(), &be) == 1) {
    const TemporaryAliases::Result r = reach(be, device.ifindex);
    f.outside_subnets = r.outcome != TemporaryAliases::Outcome::kNotNeeded;
    f.reach_failed = r.outcome == TemporaryAliases::Outcome::kFailed;
    f.reach_text = r.Describe(device.address);
  }
  std::unique_ptr<devaccess::NetService> service;
  if (devaccess::NetService::Create({}, service) != devaccess::kNetOk) {
    f.soap_failure = "no network service";
    return f;
  }
  auto client = [&](bool with_login, int64_t offset) {
    OnvifClientOptions o;
    o.host = device.address;
    o.port = device.port;
    o.device_path = device.path;
    o.timeout_ms = kCallMs;
    if (with_login) {
      o.user = login.user;
      o.password = login.password;
    }
    // A client that has not connected dates its tokens by this clock.
    o.utc_seconds = [offset] { return static_cast<int64_t>(std::time(nullptr)) + offset; };
    return std::make_unique<OnvifClient>(std::move(o), NetServiceTransport(*service));
  };
  SystemDateAndTime now;
  const int32_t rc = client(false, 0)->GetSystemDateAndTime(now);
  // A camera that wants a login even for its clock answers all the same.
  f.soap_answered = rc == kOnvifOk || rc == kOnvifNotAuthorized;
  if (!f.soap_answered) {
    f.soap_failure = OnvifStatusText(rc);
    return f;
  }
  if (rc == kOnvifOk && now.has_utc) {
    f.clock_known = true;
    f.clock_offset_s = now.utc_seconds - static_cast<int64_t>(std::time(nullptr));
  }
  if (!ClockOff(f)) return f;
  DeviceInformation info;
  f.login_tried = true;
  f.pc_dated_refused = client(true, 0)->GetDeviceInformation(info) == kOnvifNotAuthorized;
  if (f.pc_dated_refused) {
    f.device_dated_tried = true;
    f.device_dated_refused = client(true, f.clock_offset_s)->GetDeviceInformation(info) == kOnvifNotAuthorized;
  }
  return f;
}

}  // namespace doctor
