#pragma once

// What `snav doctor` reads from the system for the checks in doctor_checks.h.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "discovery/doctor_checks.h"

namespace doctor {

// Every link with its state and IPv4 addresses (rtnetlink). 0, or -1 when
// the tables cannot be read.
int ReadLinkStates(std::vector<LinkState>& out);

// ARP who-has for each target on one link, all sent at once, then every
// answer collected for timeout_ms: target -> the hardware addresses that
// answered ("02-00-00-00-00-01"). source_be 0 asks as an address probe does
// (for the PC's own addresses). 0, or a negative errno (-EPERM without
// CAP_NET_RAW).
int CollectArpAnswers(unsigned ifindex, uint32_t source_be, const std::vector<uint32_t>& targets, int timeout_ms,
                      std::map<uint32_t, std::set<std::string>>& answers);

// The link the PC sends to each address through now (the kernel's route
// lookup): address -> interface index; addresses without a route are left out.
std::map<uint32_t, unsigned> RouteInterfaces(const std::vector<uint32_t>& addresses);

// `nft -j list ruleset`. 0 with the JSON text; otherwise 1 with why it could
// not be read (nft missing, no privilege: its message).
int ReadFirewallRuleset(std::string& json_text, std::string& why_not);

}  // namespace doctor
