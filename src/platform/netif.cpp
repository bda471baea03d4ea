/*
 * Wraps getifaddrs and inet text conversion. ListIPv4Interfaces produces one NetInterface for each
 * IPv4 address, with its adapter name, index, netmask and flags. The two text helpers convert
 * between dotted text and network-order addresses.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

int ListIPv4Interfaces(std::vector<NetInterface>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  // out has already been cleared, so a failure returns -1 with an empty list.
  if (getifaddrs(&list) != 0) return -1;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    NetInterface itf;
    itf.name = it->ifa_name != nullptr ? it->ifa_name : "";
    // An address with a label ("eth0:1") is listed under its label; the
    // adapter is the name before the colon, which no adapter name holds.
    if (const size_t colon = itf.name.find(':'); colon != std::string::npos) itf.name.resize(colon);
    // if_nametoindex gives 0 for an unknown name.
    itf.index = if_nametoindex(itf.name.c_str());
    itf.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
    // Stays 0 when the system gives no netmask.
    if (it->ifa_netmask != nullptr)
      itf.netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
    itf.up = (it->ifa_flags & IFF_UP) != 0;
    itf.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    itf.point_to_point = (it->ifa_flags & IFF_POINTOPOINT) != 0;
    itf.broadcast = (it->ifa_flags & IFF_BROADCAST) != 0;
    out.push_back(std::move(itf));
  }
  // Freed only after every entry has been copied into out.
  freeifaddrs(list);
  return 0;
}

std::string Ipv4ToText(uint32_t address_be) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = address_be;
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

bool ParseIpv4(const std::string& text, uint32_t& address_be) {
  in_addr addr{};
  // address_be is written only when the text is a valid dotted IPv4 address.
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  address_be = addr.s_addr;
  return true;
}

}  // namespace platform
