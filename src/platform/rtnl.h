#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PC's IPv4 configuration through rtnetlink: adapters, their addresses
// and gateways, and the few changes the program makes (alias addresses,
// static neighbour entries, host routes). Changes need CAP_NET_ADMIN.
namespace platform {

// Identifies one address so that it can be deleted again.
struct AddressContext {
  unsigned ifindex = 0;
  uint32_t address_be = 0;
  uint8_t prefix = 0;
};

struct AdapterAddress {
  uint32_t address_be = 0;
  uint8_t prefix = 0;
  bool permanent = true;  // false for a leased (DHCP) address
};

struct Adapter {
  unsigned index = 0;
  std::string name;
  unsigned arphrd = 0;  // ARPHRD_*
  bool up = false;
  uint8_t hw[16] = {};
  uint8_t hw_len = 0;
  uint32_t gateway_be = 0;  // first default gateway through this adapter, 0 when none
  std::vector<AdapterAddress> addresses;
};

// Links in index order with their IPv4 addresses and default gateways.
// 0, or -1 when a table cannot be read.
int ReadAdapters(std::vector<Adapter>& out);

// The interface index of every IPv4 address, in the kernel's address order.
int ReadAddressTableIndexes(std::vector<unsigned>& out);

// All return 0 or a negative errno.
// AddAddress labels the address "ADAPTER:sn" (when the adapter's name leaves
// room) and DeleteAddress deletes only an address with that label.
int AddAddress(unsigned ifindex, uint32_t address_be, uint8_t prefix, AddressContext* context);
int DeleteAddress(const AddressContext& context);
int AddPermanentNeighbour(unsigned ifindex, uint32_t address_be, const uint8_t* hw, size_t hw_len);
int DeleteNeighbour(unsigned ifindex, uint32_t address_be);
// A /32 route straight onto the link of ifindex, from source_be, put before
// other routes to that host (which stay).
int AddLinkRoute(unsigned ifindex, uint32_t destination_be, uint32_t source_be);
int DeleteLinkRoute(unsigned ifindex, uint32_t destination_be, uint32_t source_be);
// A /32 route through `via` on ifindex; a route to the same host on another
// adapter is kept beside it.
int AddHostRoute(unsigned ifindex, uint32_t destination_be, uint32_t via_be);
int DeleteHostRoute(unsigned ifindex, uint32_t destination_be, uint32_t via_be);

// The route the kernel takes to destination_be now: the interface it leaves
// by. 0, or a negative errno (also when the kernel has no route there).
int LookupRoute(uint32_t destination_be, unsigned* ifindex);

// The text to show when an operation failed for want of a privilege.
const char* PrivilegeHint(int negative_errno);

}  // namespace platform
