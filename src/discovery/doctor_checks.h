#pragma once

// The checks behind `snav doctor`: why a device may be missing from the
// list. Every check here is a plain function over data the caller read from
// the system (links, discovery answers, ARP answers, the firewall ruleset),
// so that each finding can be proved without a network.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/phrase.h"

namespace doctor {

enum class Severity { kInfo, kWarning, kProblem };

// "info", "warning", "problem"
const char* SeverityName(Severity severity);

struct Finding {
  std::string code;     // stable, for scripts: "no-carrier"
  Severity severity = Severity::kInfo;
  std::string subject;  // what it is about: an adapter, a device, a firewall rule
  std::string text;     // what was found, in plain words (English)
  std::string action;   // what to do; "" when nothing
  // text and action as formats with their arguments, for a front end that
  // shows them in the user's language; empty in a finding made of texts alone.
  Phrase text_phrase{};
  Phrase action_phrase{};
};

// A finding whose texts are its phrases in English.
Finding MakeFinding(const char* code, Severity severity, std::string subject, Phrase text, Phrase action = {});

bool AnyProblem(const std::vector<Finding>& findings);

// One network link of the PC with its IPv4 addresses.
struct LinkState {
  std::string name;
  unsigned index = 0;
  bool up = false;       // administratively up
  bool carrier = false;  // a cable or a radio link is there
  bool loopback = false;
  bool point_to_point = false;
  struct Address {
    uint32_t address_be = 0;
    uint8_t prefix = 0;
  };
  std::vector<Address> addresses;
};

// Up, with carrier, LAN-like and with an IPv4 address: the search reaches
// devices through it.
bool UsableForSearch(const LinkState& link);

// One discovery answer (every answer, not one per MAC).
struct Answer {
  std::string mac;  // "00-02-D1-11-22-33"
  uint32_t ip_be = 0;
  std::string model;
  bool listed_model = true;  // one of the maker's models
  unsigned arrival_ifindex = 0;  // the link the answer came in on, 0 when unknown
  // The link the PC sends to ip_be through while the aliases are in place
  // (link-local devices), 0 when unknown.
  unsigned route_ifindex = 0;
};

// "192.168.0.0/24" for an address and prefix.
std::string NetworkText(uint32_t address_be, uint8_t prefix);

// Each adapter: up, carrier, addresses, whether the search can use it;
// a problem when none can.
std::vector<Finding> CheckAdapters(const std::vector<LinkState>& links);

// What the answers say: two MACs for one address, a device on one of the
// PC's addresses, devices outside every subnet of the PC, link-local devices
// and whether the PC's aliases reach them (an alias on the link the answer
// came in on, and the PC's route to the device through that link), other
// makers' models. aliases: whether this run gave the adapters link-local
// aliases.
std::vector<Finding> CheckAnswers(const std::vector<Answer>& answers, const std::vector<LinkState>& links,
                                  bool aliases);

// ARP answers: for each address asked, the hardware addresses that answered
// ("02-00-00-00-00-01"). pc_probes are the PC's own addresses, asked without
// a sender address (any answer means another host uses it).
std::vector<Finding> CheckArpAnswers(const std::map<uint32_t, std::set<std::string>>& device_probes,
                                     const std::map<uint32_t, std::set<std::string>>& pc_probes);

// The device the installer expects: an IP or a MAC ("00-02-D1-11-22-33").
struct AskedDevice {
  std::string text;               // as given, for the messages
  std::optional<std::string> mac;  // when given as a MAC
  std::optional<uint32_t> ip_be;   // when given as an IP
};
struct AskedResult {
  std::vector<Answer> broadcast;  // answers to the broadcast search
  bool mac_searched = false;      // a search by MAC was made after it
  std::vector<Answer> by_mac;     // answers to that search
  bool arp_answered = false;      // the asked IP answered ARP (IP only)
};
// Found by the broadcast search, only by a MAC search, or not at all (with
// what to try, naming the adapters without carrier).
std::vector<Finding> CheckAskedDevice(const AskedDevice& asked, const AskedResult& result,
                                      const std::vector<LinkState>& links, bool firewall_drops);

// --- the PC's firewall

// The traffic the search needs, as the firewall sees it.
enum class Traffic { kAnswers, kQueries, kEchoReplies, kEchoRequests };

// One rule (or chain policy) that drops or rejects search traffic.
struct FirewallHit {
  Traffic traffic = Traffic::kAnswers;
  bool certain = true;  // false: it depends on what the checks cannot know
  std::string family, table, chain;
  int64_t handle = -1;  // -1: the chain's policy
  std::string text;     // the rule as nft writes it, or "policy drop"
};

struct FirewallReport {
  bool parsed = false;
  std::string error;  // why the ruleset could not be read as JSON
  std::vector<FirewallHit> hits;
};

// Reads `nft -j list ruleset` output: which rules of the ip, inet and
// netdev tables drop or reject the discovery traffic on `port` (queries to
// it, answers from it) or ICMP echo. Rules are followed through jumps and
// gotos; a match the check cannot decide (addresses, interface names, sets)
// makes the hit uncertain rather than hiding it.
FirewallReport CheckRuleset(const std::string& json_text, uint16_t port);

// The findings for a firewall report; the ok finding when nothing drops.
std::vector<Finding> FirewallFindings(const FirewallReport& report, uint16_t port);

}  // namespace doctor
