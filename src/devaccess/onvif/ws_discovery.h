#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// WS-Discovery for ONVIF video transmitters: the Probe to send, and the
// reading of the ProbeMatches that come back. Plain functions over bytes; the
// sockets (one per IPv4 adapter, IP_MULTICAST_IF, TTL 1) are the caller's.
namespace devaccess::onvif {

inline constexpr const char* kDiscoveryGroup = "239.255.255.250";
inline constexpr uint16_t kDiscoveryPort = 3702;

// A Probe for dn:NetworkVideoTransmitter carrying message_id ("urn:uuid:...").
std::string BuildProbe(std::string_view message_id);
// "urn:uuid:" and a random (version 4) UUID.
std::string NewMessageId();

struct DiscoveredDevice {
  std::string endpoint;             // the endpoint reference's address: the device's identity
  std::vector<std::string> xaddrs;  // as the device sent them
  std::vector<std::string> scopes;
  std::string name;                 // from the onvif://www.onvif.org/name/ scope, decoded
  std::string hardware;             // from .../hardware/
  std::string address;              // where to reach it: an IPv4 address
  uint16_t port = 80;
  std::string path = "/onvif/device_service";
  std::string xaddr;                // http://address[:port]path
  unsigned ifindex = 0;             // the adapter the answer came in on; 0 when unknown
};

enum class ProbeVerdict {
  kMatch,       // out got the device(s)
  kNotOurs,     // RelatesTo names none of our probes
  kOtherType,   // no NetworkVideoTransmitter among the types
  kNotMatches,  // not a ProbeMatches message (another protocol on 3702, a Hello, garbage)
};

// Reads one datagram from source (the sender's IPv4 address). A device whose
// XAddrs name another host than source (NAT, a wrong or link-local address)
// is reached at source, keeping the first XAddr's port and path.
ProbeVerdict ParseProbeMatches(std::string_view datagram, const std::vector<std::string>& message_ids,
                               std::string_view source, std::vector<DiscoveredDevice>& out);

// Adds found to list, one entry per endpoint reference (a later answer of a
// known device is dropped).
void MergeDevices(std::vector<DiscoveredDevice>& list, std::vector<DiscoveredDevice> found);

}  // namespace devaccess::onvif
