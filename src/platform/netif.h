#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of one interface, as the system lists it.
struct NetInterface {
  std::string name;
  unsigned index = 0;
  uint32_t address = 0;  // network byte order
  uint32_t netmask = 0;  // network byte order
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  bool broadcast = false;
};

// Every IPv4 address of every interface (getifaddrs). Returns 0, or -1 when the
// system list cannot be read.
int ListIPv4Interfaces(std::vector<NetInterface>& out);

// Up, and neither loopback nor point-to-point: where a LAN broadcast makes sense.
inline bool IsLanInterface(const NetInterface& itf) {
  return itf.up && !itf.loopback && !itf.point_to_point;
}

// "a.b.c.d" for an address in network byte order.
std::string Ipv4ToText(uint32_t address_be);
// Parses dotted IPv4 text; false on anything else.
bool ParseIpv4(const std::string& text, uint32_t& address_be);

}  // namespace platform
