#pragma once

#include <string>

#include "discovery/device_registry.h"

namespace cli {

// Makes a device the search found reachable for the rest of this run when
// its address is outside the subnets of the adapter its answer came in on
// (a temporary address of its subnet there), and says so on stderr.
// Note: Any thread; the commands that connect to several devices at once share one record.
void ReachFoundDevice(const FoundDevice& record);
// The same for a device given by its address and the adapter its answer came
// in on (an ONVIF camera's WS-Discovery answer).
void ReachFoundDevice(const std::string& ip, unsigned arrival_ifindex);

// Takes this run's temporary addresses away; main calls it once the command is done.
void ReleaseTemporaryAliases();

}  // namespace cli
