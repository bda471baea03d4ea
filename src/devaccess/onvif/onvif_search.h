#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"
#include "platform/netif.h"

// The WS-Discovery search: a Probe from every IPv4 LAN adapter (its own
// socket, IP_MULTICAST_IF, TTL 1), repeated with new MessageIDs within the
// wait, since UDP may lose one; the answers to any of them count.
namespace devaccess::onvif {

struct OnvifSearchOptions {
  uint32_t wait_ms = 3000;
  int probes = 3;  // sent at 0, wait/probes, 2*wait/probes, ...
  // The adapters to probe from; every up LAN adapter's addresses when empty.
  std::function<int(std::vector<platform::NetInterface>&)> interfaces;
  std::function<bool()> interrupted;  // ends the wait early when it returns true
  // Told the number of devices so far after each new one; may be empty.
  std::function<void(size_t devices)> found;
};

// Devices in the order they first answered, one per endpoint reference.
// Returns 0, or kNetSocketCreateFailed when no adapter could send.
// Note: It blocks the calling thread for the wait.
int32_t SearchOnvifDevices(const OnvifSearchOptions& options, std::vector<DiscoveredDevice>& out);

}  // namespace devaccess::onvif
