#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/phrase.h"
#include "discovery/alias_addresses.h"
#include "platform/rtnl.h"

// Reaching a device whose answer came in on an adapter none of whose subnets
// holds the device's address: a factory default such as 192.168.0.99, or a
// device set up for another site. The host route through the broadcast
// neighbour entry (AliasAddresses) does not carry a TCP session to such a
// device when its system is Linux, which drops TCP segments that arrive in
// link-layer broadcast frames. So the adapter gets, for this run, an address
// of the device's /24 that ARP shows free, as a /32 with a route to the
// device alone: nothing else the PC reaches changes.
//
// The addresses are recorded in the shared runs record like the link-local
// aliases ("a.b.c.d/32"), so that the next run removes what a killed run
// left, and a live run's address is shared rather than taken away from it.
// Note: one thread.
class TemporaryAliases {
 public:
  struct System {
    std::function<int(std::vector<platform::Adapter>&)> read_adapters = platform::ReadAdapters;
    std::function<int(unsigned, uint32_t, uint8_t, platform::AddressContext*)> add_address = platform::AddAddress;
    std::function<int(const platform::AddressContext&)> delete_address = platform::DeleteAddress;
    std::function<int(unsigned, uint32_t, uint32_t)> add_route = platform::AddLinkRoute;
    std::function<int(unsigned, uint32_t, uint32_t)> delete_route = platform::DeleteLinkRoute;
    // 1 when the address answers ARP on the adapter, 0 when not, or a negative errno.
    std::function<int(unsigned, uint32_t)> answers_arp;
    std::function<uint32_t()> random;
    // For the leftovers of killed runs (their link-local entries too).
    AliasSystem aliases;
  };

  enum class Outcome {
    kNotNeeded,  // the adapter already has a subnet with the device in it
    kAdded,      // a new address on the adapter
    kShared,     // an address this or another live run added for that subnet
    kFailed,
  };
  struct Result {
    Outcome outcome = Outcome::kNotNeeded;
    std::string address;  // "192.168.0.7"
    std::string adapter;  // "eth0"
    int error = 0;        // negative errno when kFailed (-EPERM without the privilege)
    // "192.168.0.99 is outside the subnets of eth0: reached through the temporary address 192.168.0.7 on eth0"
    std::string Describe(const std::string& device) const;
    // The same for a front end that translates it; empty when not needed.
    Phrase DescribePhrase(const std::string& device) const;
  };

  explicit TemporaryAliases(AliasRecordStore& record);
  TemporaryAliases(AliasRecordStore& record, System system);
  ~TemporaryAliases();
  TemporaryAliases(const TemporaryAliases&) = delete;
  TemporaryAliases& operator=(const TemporaryAliases&) = delete;

  // Makes the device at device_be, whose answer came in on ifindex, reachable.
  Result Reach(uint32_t device_be, unsigned ifindex);
  // Takes away this run's addresses (another live run's stay) and routes.
  void RemoveAll();

  // Whether an address of the adapter's subnets (as ReadAdapters lists them)
  // holds the device; 169.254/16 counts for link-local devices.
  static bool InSubnetOf(const platform::Adapter& adapter, uint32_t device_be);

 private:
  struct Added {
    unsigned ifindex;
    uint32_t address_be;
    std::vector<uint32_t> devices;  // the routes of this run
  };
  Added* FindOwn(unsigned ifindex, uint32_t device_be);

  AliasRecordStore& record_;
  System sys_;
  bool leftovers_checked_ = false;
  std::vector<Added> added_;
};
