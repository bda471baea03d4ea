#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Name lookups through one given DNS server and the Internet reachability
// check built on them.

enum : int32_t {
  NETUTILITY_NO_NAME_RESOLVED = static_cast<int32_t>(0x80010001),
};

// One A query (RFC 1035) over UDP to dns_server_be:53. 0 with the address
// (network order) in *address, or -1. An answer without an A record returns 0
// and leaves *address as it was.
int32_t NetUtility_DNSResolve(uint32_t dns_server_be, const char* host_name, int timeout_seconds,
                              uint32_t* address);

// 0 when one of the configured web hosts accepts a TCP connection on port 80,
// 0x80010001 when none of their names resolves, -1 otherwise.
int32_t NetUtility_ConnectToInternet(int timeout_seconds, uint32_t dns_server_be);

// flag = 1 when the Internet is reached through that DNS server.
int32_t NetenvDetector_IsConnectToInternet(int32_t* flag, const char* dns_server_text);

// The DNS query and the reading of its answer, without a socket.
namespace dns {
std::vector<uint8_t> BuildQuery(uint16_t id, const char* host_name);
// 1 with *address set, 0 when accepted without an A record, -1 when rejected.
int ParseAnswer(const uint8_t* data, size_t size, uint16_t id, uint32_t* address);
}  // namespace dns

// Name servers of /etc/resolv.conf (IPv4, in order, at most 16), network order.
std::vector<uint32_t> ReadDnsServers(const char* path = "/etc/resolv.conf");
