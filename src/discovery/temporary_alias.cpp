/*
 * Gives an adapter a temporary /32 address in a device's /24, with a host route to that device
 * only, so that a device outside all of the adapter's subnets can be reached. Reach first reuses
 * an address this object already added for that /24. Next, after one pass over the leftovers of
 * killed runs, it tries to share a /32 that another live run holds on the adapter. Only then does
 * it ARP-probe a few random hosts and add the first free one. Every address taken or shared is
 * claimed in the shared record and kept in added_, which RemoveAll (also run by the destructor)
 * walks to drop routes, addresses and claims.
 */
#include "discovery/temporary_alias.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/tr_later.h"
#include "platform/probe.h"
#include "platform/trace.h"

namespace {

// How long each ARP probe waits, in milliseconds; a silent candidate can cost kArpProbes times
// this.
constexpr int kArpTimeoutMs = 600;
constexpr int kArpProbes = 2;  // a host slow to answer once must not look free
// How many addresses are actually ARP-probed before Reach gives up with -EADDRNOTAVAIL; the
// device's own address and the PC's addresses are skipped without counting.
constexpr int kCandidates = 6;

// Formats a network-order address as dotted text; the buffer is zeroed so a failed inet_ntop gives
// an empty string.
std::string Dotted(uint32_t be) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &be, text, sizeof text);
  return text;
}

std::string RecordText(uint32_t be) { return Dotted(be) + "/32"; }

// Compares the top 16 bits of the host-order address with 169.254, the link-local block the header
// names.
bool LinkLocal(uint32_t be) { return (ntohl(be) >> 16) == 0xA9FEu; }

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For prefix 24, ~0u
// << 8 is 0xFFFFFF00 in host order, turned into network order so it can be ANDed with
// network-order addresses directly.
uint32_t Mask(uint8_t prefix) { return prefix == 0 ? 0 : htonl(~0u << (32 - prefix)); }

// Both addresses and the mask are in network order, so XOR then mask is zero exactly when the
// first three octets match.
bool SameSlash24(uint32_t a_be, uint32_t b_be) { return ((a_be ^ b_be) & Mask(24)) == 0; }

}  // namespace

std::string TemporaryAliases::Result::Describe(const std::string& device) const { return DescribePhrase(device).Render(); }

// Added and shared results read the same; kFailed turns the stored negative errno back into its
// message with strerror(-error).
Phrase TemporaryAliases::Result::DescribePhrase(const std::string& device) const {
  switch (outcome) {
    case Outcome::kNotNeeded: return Phrase();
    case Outcome::kAdded:
    case Outcome::kShared:
      return Phrase(TrLater("%s is outside the subnets of %s: reached through the temporary address %s on %s"),
                    {Phrase::Word(device), Phrase::Word(adapter), Phrase::Word(address), Phrase::Word(adapter)});
    case Outcome::kFailed:
      return Phrase(TrLater("%s is outside the subnets of %s and no temporary address could be added there (%s)"),
                    {Phrase::Word(device), Phrase::Word(adapter), Phrase::Word(std::strerror(-error))});
  }
  // Reached only for an enum value outside the listed ones.
  return Phrase();
}

TemporaryAliases::TemporaryAliases(AliasRecordStore& record) : TemporaryAliases(record, System{}) {}

// Only the two System members without defaults are filled here, and only when the caller left them
// empty, so a caller's own functions are kept.
TemporaryAliases::TemporaryAliases(AliasRecordStore& record, System system)
    : record_(record), sys_(std::move(system)) {
  if (!sys_.answers_arp) {
    // Probes up to kArpProbes times and stops at the first nonzero answer, so a reply or an error
    // ends it, and 0 means every probe went unanswered.
    sys_.answers_arp = [](unsigned ifindex, uint32_t address_be) {
      int answered = 0;
      for (int probe = 0; probe < kArpProbes && answered == 0; ++probe)
        answered = platform::ArpProbe(ifindex, 0, address_be, kArpTimeoutMs);  // no sender address: RFC 5227 probe
      return answered;
    };
  }
  if (!sys_.random) {
    sys_.random = [] {
      // One generator, seeded once from random_device, shared by every instance that uses this
      // default.
      static std::mt19937 generator{std::random_device{}()};
      return static_cast<uint32_t>(generator());
    };
  }
}

// An object that goes away without an explicit RemoveAll still drops its addresses and releases
// its claims.
TemporaryAliases::~TemporaryAliases() { RemoveAll(); }

// Only non-/32 entries count, so the temporary /32 addresses this class adds never make a device
// look inside a subnet; a /0 entry matches every device.
bool TemporaryAliases::InSubnetOf(const platform::Adapter& adapter, uint32_t device_be) {
  return std::any_of(adapter.addresses.begin(), adapter.addresses.end(), [&](const platform::AdapterAddress& a) {
    return a.prefix < 32 && ((a.address_be ^ device_be) & Mask(a.prefix)) == 0;
  });
}

// Matches by interface and /24, not by device, so a second device of the same /24 on the same
// adapter reuses the address already added.
TemporaryAliases::Added* TemporaryAliases::FindOwn(unsigned ifindex, uint32_t device_be) {
  for (auto& added : added_)
    if (added.ifindex == ifindex && SameSlash24(added.address_be, device_be)) return &added;
  return nullptr;
}

// Returns kNotNeeded without tracing for a zero device or index, a link-local device, an unknown
// ifindex, or a device already inside the adapter's subnets; a failed adapter read is reported as
// -EIO.
TemporaryAliases::Result TemporaryAliases::Reach(uint32_t device_be, unsigned ifindex) {
  Result result;
  // Link-local devices are the link-local aliases' work.
  if (device_be == 0 || ifindex == 0 || LinkLocal(device_be)) return result;
  std::vector<platform::Adapter> adapters;
  if (sys_.read_adapters(adapters) != 0) {
    result.outcome = Outcome::kFailed;
    result.error = -EIO;
    return result;
  }
  auto adapter = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.index == ifindex; });
  if (adapter == adapters.end() || InSubnetOf(*adapter, device_be)) return result;
  result.adapter = adapter->name;
  const std::string device = Dotted(device_be);

  // An existing route counts as success, so reaching the same device again does not fail.
  auto route = [&](uint32_t address_be) {
    int rc = sys_.add_route(ifindex, device_be, address_be);
    return rc == -EEXIST ? 0 : rc;
  };
  auto fail = [&](int error) {
    result.outcome = Outcome::kFailed;
    result.error = error;
    platform::Trace("TemporaryAlias", "%s", result.Describe(device).c_str());
    return result;
  };
  auto reached = [&](Outcome outcome, uint32_t address_be) {
    result.outcome = outcome;
    result.address = Dotted(address_be);
    platform::Trace("TemporaryAlias", "%s", result.Describe(device).c_str());
    return result;
  };

  // A new device of an /24 already covered only needs its route; it is appended to devices so that
  // RemoveAll deletes that route too.
  if (Added* own = FindOwn(ifindex, device_be)) {
    if (std::find(own->devices.begin(), own->devices.end(), device_be) == own->devices.end()) {
      if (int rc = route(own->address_be); rc != 0) return fail(rc);
      own->devices.push_back(device_be);
    }
    return reached(Outcome::kAdded, own->address_be);
  }

  // Runs once per object, on the first call that gets this far, before this object has claimed
  // anything.
  if (!leftovers_checked_) {
    leftovers_checked_ = true;
    RemoveLeftovers(record_, sys_.aliases);
  }

  // Another live run's address for this subnet is shared: it stays while
  // either run needs it.
  auto share = [&](uint32_t address_be) -> bool {
    // The check, the claim and the route happen under the record lock; the claim is withdrawn if
    // the route cannot be added, so nothing stays recorded for this run.
    RecordGuard lock(record_);
    if (!record_.AliasInUse(ifindex, RecordText(address_be))) return false;
    record_.Claim(ifindex, RecordText(address_be));
    if (route(address_be) != 0) {
      record_.Unclaim(ifindex, RecordText(address_be));
      return false;
    }
    added_.push_back({ifindex, address_be, {device_be}});
    return true;
  };
  // Only /32 addresses already on this adapter and in the device's /24 are offered for sharing.
  for (const auto& a : adapter->addresses)
    if (a.prefix == 32 && SameSlash24(a.address_be, device_be) && share(a.address_be))
      return reached(Outcome::kShared, a.address_be);

  // A free host address of the device's /24, none of the PC's own.
  auto pc_address = [&](uint32_t be) {
    // Checks every adapter, not only this one, so no address the PC already uses anywhere is
    // probed or added.
    for (const auto& other : adapters)
      for (const auto& a : other.addresses)
        if (a.address_be == be) return true;
    return false;
  };
  const uint32_t base = ntohl(device_be) & 0xFFFFFF00u;
  // The walk below wraps within .2 to .253: with start 250, steps 0 to 3 give .250 to .253, and
  // step 4 gives 2 + (248 + 4) % 252 = .2.
  const uint32_t start = 2 + sys_.random() % 252;  // .2 to .253: routers tend to sit at .1 and .254
  int probed = 0;
  for (uint32_t step = 0; step < 252 && probed < kCandidates; ++step) {
    const uint32_t host = 2 + (start - 2 + step) % 252;
    const uint32_t candidate = htonl(base | host);
    // Skipped addresses do not count toward kCandidates.
    if (candidate == device_be || pc_address(candidate)) continue;
    ++probed;
    // A reply means the host is taken, so the next one is tried; an error ends Reach with that
    // errno.
    int answered = sys_.answers_arp(ifindex, candidate);
    if (answered < 0) return fail(answered);
    if (answered > 0) continue;

    RecordGuard lock(record_);
    // Recorded before it exists, so that a run killed right after still leaves word of it.
    record_.Claim(ifindex, RecordText(candidate));
    platform::AddressContext context;
    // -EEXIST means the address turned up on the adapter after the probe. It is then shared if the
    // record shows another run holding it; otherwise the next host is tried.
    int rc = sys_.add_address(ifindex, candidate, 32, &context);
    if (rc == -EEXIST) {
      record_.Unclaim(ifindex, RecordText(candidate));
      if (share(candidate)) return reached(Outcome::kShared, candidate);
      continue;
    }
    if (rc != 0) {
      record_.Unclaim(ifindex, RecordText(candidate));
      return fail(rc);
    }
    if (rc = route(candidate); rc != 0) {
      // Without its route the address is of no use; it stays recorded if it cannot go.
      if (sys_.delete_address(context) == 0) record_.Unclaim(ifindex, RecordText(candidate));
      return fail(rc);
    }
    added_.push_back({ifindex, candidate, {device_be}});
    return reached(Outcome::kAdded, candidate);
  }
  // Reached when no candidate could be taken within the probes or the whole walk.
  return fail(-EADDRNOTAVAIL);
}

// Deletes routes and the address only when the record no longer shows the address in use.
// Missing-address and missing-device errors count as already removed. Any other delete error skips
// the Unclaim, so the claim stays for a later run.
void TemporaryAliases::RemoveAll() {
  if (added_.empty()) return;
  RecordGuard lock(record_);
  for (const Added& added : added_) {
    const std::string text = RecordText(added.address_be);
    // Another live run still reaches its devices through it.
    if (!record_.AliasInUse(added.ifindex, text)) {
      // Route deletion results are not checked; only the address deletion decides whether the
      // claim stays.
      for (uint32_t device : added.devices) sys_.delete_route(added.ifindex, device, added.address_be);
      int rc = sys_.delete_address(platform::AddressContext{added.ifindex, added.address_be, 32});
      if (rc != 0 && rc != -EADDRNOTAVAIL && rc != -ENOENT && rc != -ENODEV) {
        platform::Trace("TemporaryAlias", "removing %s: %s", text.c_str(), std::strerror(-rc));
        continue;  // stays in the record: the next run tries again
      }
      platform::Trace("TemporaryAlias", "removed the temporary address %s", Dotted(added.address_be).c_str());
    }
    record_.Unclaim(added.ifindex, text);
  }
  added_.clear();
}
