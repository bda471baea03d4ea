/*
 * Turns each camera found by the WS-Discovery search into OnvifFacts, and those facts into
 * findings. ProbeOnvifDevice first lets the optional reach callback make a camera outside its
 * adapter's subnets reachable. It then asks GetSystemDateAndTime without a login, to learn whether
 * the SOAP service answers and how far the camera's clock is from the PC's. Only when that offset
 * passes kOnvifClockToleranceS does it try a login dated by the PC's clock and, if that is
 * refused, one dated by the camera's. CheckOnvifDevices then reads the facts without a network,
 * using the Who and Offset phrases.
 */
#include "discovery/doctor_onvif.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "common/tr_later.h"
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

Phrase W(std::string word) { return Phrase::Word(std::move(word)); }

// Names the camera by its name scopes when it gave any, and otherwise by its address alone.
Phrase Who(const OnvifFacts& d) {
  return d.name.empty() ? Phrase(TrLater("The ONVIF camera at %s"), {W(d.address)})
                        : Phrase(TrLater("The ONVIF camera %s at %s"), {W(d.name), W(d.address)});
}

// The size goes in without its sign, and the direction goes in the text: +12 gives "off by 12 s
// (ahead of the PC's)", -12 gives "off by 12 s (behind the PC's)". Zero never gets here, because
// ClockOff lets only offsets larger than the tolerance through.
Phrase Offset(int64_t seconds) {
  const Phrase by = W(std::to_string(std::llabs(seconds)));
  return seconds > 0 ? Phrase(TrLater("its clock is off by %s s (ahead of the PC's)"), {by})
                     : Phrase(TrLater("its clock is off by %s s (behind the PC's)"), {by});
}

// An unknown clock never counts as off; with the tolerance of 5 s, an offset of 5 s or -5 s is
// fine and 6 s is off.
bool ClockOff(const OnvifFacts& d) { return d.clock_known && std::llabs(d.clock_offset_s) > kOnvifClockToleranceS; }

}  // namespace

std::vector<Finding> CheckOnvifDevices(const std::vector<OnvifFacts>& devices) {
  std::vector<Finding> out;
  for (const OnvifFacts& d : devices) {
    const Phrase who = Who(d), address = W(d.address);
    // Uses the reach phrase when the probe made one; otherwise the plain reach_text goes in as a
    // word.
    const Phrase reach = d.reach.empty() ? W(d.reach_text) : d.reach;
    // Outside the subnets with a failed temporary address is a problem. Outside but reached is
    // only a warning, since snav gets through while other programs cannot.
    if (d.outside_subnets && d.reach_failed)
      out.push_back(MakeFinding("onvif-outside-subnets", Severity::kProblem, d.address,
                                Phrase(TrLater("%s answers the search, but %s."), {who, reach}),
                                Phrase(TrLater("Run snav with CAP_NET_ADMIN and CAP_NET_RAW (as installed) or as root; "
                                               "or give the PC an address in the camera's subnet, or the camera one "
                                               "in the PC's."))));
    else if (d.outside_subnets)
      out.push_back(MakeFinding(
          "onvif-outside-subnets", Severity::kWarning, d.address,
          Phrase(TrLater("%s answers the search from outside the PC's subnets: %s while snav runs; other programs "
                         "such as a web browser cannot reach it."),
                 {who, reach}),
          Phrase(TrLater("Set the camera up with an address in the PC's subnet (snav setup %s --ip ADDRESS --netmask "
                         "MASK --gateway ADDRESS; snav free-address finds a free one), or give the PC an address in "
                         "the camera's subnet."),
                 {address})));
    // A service that did not answer ends this camera's findings, because no clock was read. When
    // the reach had already failed, that problem explains the silence, so no second finding is
    // added.
    if (!d.soap_answered) {
      if (!(d.outside_subnets && d.reach_failed))
        out.push_back(MakeFinding(
            "onvif-no-soap", Severity::kProblem, d.address,
            Phrase(TrLater("%s answers the search (WS-Discovery) but not at its service address %s (%s)."),
                   {who, W(d.xaddr), W(d.soap_failure)}),
            Phrase(TrLater("Wait a minute if it is starting and run snav doctor again; else check in the camera's own "
                           "web page that ONVIF is turned on and on which port, and that no firewall between the PC "
                           "and the camera blocks that port."))));
      continue;
    }
    if (!ClockOff(d)) continue;
    const Phrase offset = Offset(d.clock_offset_s);
    // A login refused when dated by the PC but taken when dated by the camera proves the clock is
    // the cause. A login refused both ways leaves the password in doubt, so the action names both.
    // No refusal at all is only info.
    if (d.login_tried && d.pc_dated_refused && d.device_dated_tried && !d.device_dated_refused)
      out.push_back(MakeFinding(
          "onvif-clock-refused", Severity::kProblem, d.address,
          Phrase(TrLater("%s refused a login token dated by the PC's clock (NotAuthorized): %s. It took the same "
                         "login dated by its own clock."),
                 {who, offset}),
          Phrase(TrLater("Set the camera's clock: snav setup %s --time sync (snav dates its logins by the camera's "
                         "clock), or --time auto for a time server; until then programs that date their logins by "
                         "the PC's clock are refused."),
                 {address})));
    else if (d.login_tried && d.pc_dated_refused)
      out.push_back(MakeFinding(
          "onvif-clock-refused", Severity::kProblem, d.address,
          Phrase(TrLater("%s refused a login token (NotAuthorized), and %s."), {who, offset}),
          Phrase(TrLater("Check the user and password (snav doctor --user NAME --password PASS checks them), and set "
                         "the camera's clock: snav setup %s --time sync (snav dates its logins by the camera's "
                         "clock), or --time auto for a time server."),
                 {address})));
    else
      out.push_back(MakeFinding(
          "onvif-clock-off", Severity::kInfo, d.address, Phrase(TrLater("%s took the login, but %s."), {who, offset}),
          Phrase(TrLater("Set the camera's clock: snav setup %s --time sync (snav dates its logins by the camera's "
                         "clock), or --time auto for a time server, so that its recordings and logs carry the right "
                         "time."),
                 {address})));
  }
  return out;
}

// Fills the facts step by step and returns at the first step that fails, so later fields keep
// their defaults (false, 0, empty).
OnvifFacts ProbeOnvifDevice(const DiscoveredDevice& device, const OnvifLogin& login, const OnvifReach& reach) {
  OnvifFacts f;
  f.name = device.name;
  // Joins name and hardware with one space: "Lumenza" and "LZ-100" give "Lumenza LZ-100"; with no
  // name, only the hardware is used.
  if (!device.hardware.empty()) f.name += (f.name.empty() ? "" : " ") + device.hardware;
  f.address = device.address;
  f.xaddr = device.xaddr;
  uint32_t be = 0;
  // The reach is asked only with a callback, a known arrival link and a dotted IPv4 address. Any
  // outcome but kNotNeeded marks the camera as outside that link's subnets.
  if (reach && device.ifindex != 0 && inet_pton(AF_INET, device.address.c_str(), &be) == 1) {
    const TemporaryAliases::Result r = reach(be, device.ifindex);
    f.outside_subnets = r.outcome != TemporaryAliases::Outcome::kNotNeeded;
    f.reach_failed = r.outcome == TemporaryAliases::Outcome::kFailed;
    f.reach = r.DescribePhrase(device.address);
    f.reach_text = f.reach.Render();
  }
  std::unique_ptr<devaccess::NetService> service;
  // With no network service, soap_answered stays false, so CheckOnvifDevices reports a silent
  // service with this reason.
  if (devaccess::NetService::Create({}, service) != devaccess::kNetOk) {
    f.soap_failure = "no network service";
    return f;
  }
  // Each call gets a fresh client, with or without the login, whose token clock is the PC's time
  // plus offset seconds.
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
  // A NotAuthorized answer carries no time, so the clock stays unknown and no login is tried.
  // Example: camera at 1000060 and PC at 1000000 give an offset of +60.
  if (rc == kOnvifOk && now.has_utc) {
    f.clock_known = true;
    f.clock_offset_s = now.utc_seconds - static_cast<int64_t>(std::time(nullptr));
  }
  // Logins are tried only to tell whether an out-of-tolerance clock matters, so a clock that is
  // fine or unknown ends the probe here.
  if (!ClockOff(f)) return f;
  DeviceInformation info;
  f.login_tried = true;
  f.pc_dated_refused = client(true, 0)->GetDeviceInformation(info) == kOnvifNotAuthorized;
  // The login dated by the camera's clock is tried only after the PC-dated one was refused. It
  // tells a wrong clock from a wrong password.
  if (f.pc_dated_refused) {
    f.device_dated_tried = true;
    f.device_dated_refused = client(true, f.clock_offset_s)->GetDeviceInformation(info) == kOnvifNotAuthorized;
  }
  return f;
}

}  // namespace doctor
