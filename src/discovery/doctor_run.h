#pragma once

// One whole doctor run, as `snav doctor` and the wizard's "Device not
// listed?" make it: the PC's adapters and firewall, a discovery search (and
// a search by MAC for an expected device that did not answer), ARP probes
// for address conflicts, and the checks of doctor_checks.h over all of it;
// with DoctorOptions::onvif also the ONVIF cameras (doctor_onvif.h).
//
// Note: It may be called from a worker thread; it blocks for about twice the
// search wait. Nothing here touches a window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"
#include "discovery/device_registry.h"
#include "discovery/doctor_checks.h"
#include "discovery/doctor_onvif.h"

namespace doctor {

// Who gives the adapters their link-local aliases while the run searches.
enum class AliasPolicy {
  kAddOwn,       // the run adds them and removes them before it returns
  kCallerAdded,  // the caller holds them already: none are added or removed
  kNone,         // none are in place and none are added
};

struct DoctorOptions {
  std::string device;        // the device the user expects: an IP or a MAC; "" for none
  double wait_seconds = 5;   // how long each search listens
  AliasPolicy aliases = AliasPolicy::kAddOwn;
  // Other makers' ONVIF cameras: a WS-Discovery search beside the maker's,
  // then each camera's service, clock and login (with onvif_login) checked.
  bool onvif = false;
  OnvifLogin onvif_login;
  // Polled while the searches listen; true ends them early. May be empty.
  // Note: It is called on the thread that runs RunDoctor.
  std::function<bool()> interrupted;
  // Told the number of devices so far as the searches find them; may be
  // empty. onvif_found is called on the ONVIF search's own thread.
  std::function<void(size_t devices)> native_found, onvif_found;
};

struct Report {
  std::vector<LinkState> adapters;   // every link, the loopback too
  std::vector<FoundDevice> devices;  // one per MAC, every model
  std::vector<devaccess::onvif::DiscoveredDevice> onvif_devices;  // with DoctorOptions::onvif
  std::vector<Finding> findings;     // most severe first
  // 0, or why the run stopped before its checks (adapters and devices are
  // then what was read so far): -1 when the adapters could not be read, or
  // the search's status.
  int32_t status = 0;
  std::string failure;  // "" when status is 0
};

Report RunDoctor(const DoctorOptions& options);

}  // namespace doctor
