/*
 * Turns network observations into doctor findings, each with a code, a severity, a subject, and a
 * translatable text and action built from Phrases. W marks the names, addresses and commands that
 * stay untranslated. The first checks look at the PC's adapters, the discovery answers, the ARP
 * probe answers and one device the user asked about. The firewall part parses an nftables JSON
 * ruleset into chains and builds a model packet for each of four kinds of discovery and ping
 * traffic. It walks every matching base chain with three-valued logic (no, maybe, yes), so that
 * rules it cannot decide still count as possible drops. The hits are merged per rule and traffic
 * and then become findings.
 */
#include "discovery/doctor_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "common/tr_later.h"

namespace doctor {
namespace {

std::string Dotted(uint32_t be) {
  // Zero-filled, so a failed inet_ntop leaves an empty string.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &be, text, sizeof text);
  return text;
}

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined, and larger
// prefixes are cut to 32. Example: prefix 24 gives ~0u << 8, the top 24 bits set, and htonl puts
// it in network order to match address_be.
uint32_t MaskOf(uint8_t prefix) { return prefix == 0 ? 0 : htonl(~0u << (32 - std::min<uint8_t>(prefix, 32))); }

bool InSubnet(uint32_t ip_be, const LinkState::Address& a) {
  const uint32_t mask = MaskOf(a.prefix);
  // The subnet is that of the PC's address a, with a's own prefix.
  return (ip_be & mask) == (a.address_be & mask);
}

// Compares the top 16 bits of the host-order address, so the test covers a whole /16 block
// whatever the byte order.
bool LinkLocal(uint32_t ip_be) { return (ntohl(ip_be) >> 16) == 0xA9FE; }

// Stored in network order so it compares directly with an answer's ip_be.
const uint32_t kFactoryAddress = htonl(0xC0A80063);  // 192.168.0.99, reached by the aliases' host route

std::string Joined(const std::vector<std::string>& words, const char* separator = ", ") {
  std::string text;
  // The separator goes only between words; an empty list gives an empty string.
  for (const auto& w : words) text += (text.empty() ? "" : separator) + w;
  return text;
}

// Names, addresses and commands read the same in every language.
Phrase W(std::string word) { return Phrase::Word(std::move(word)); }

Phrase WordList(const std::vector<std::string>& words, std::string separator) {
  std::vector<Phrase> items;
  for (const auto& w : words) items.push_back(W(w));
  return Phrase::List(std::move(items), std::move(separator));
}

Phrase AddressList(const LinkState& link) {
  std::vector<std::string> list;
  for (const auto& a : link.addresses) list.push_back(Dotted(a.address_be) + "/" + std::to_string(a.prefix));
  // Each address is shown as dotted/prefix; a link without any gets a translated placeholder
  // instead of an empty word.
  return list.empty() ? Phrase(TrLater("no IPv4 address")) : W(Joined(list));
}

// The PC's subnets that are not link-local, on usable links.
std::vector<std::string> PcSubnets(const std::vector<LinkState>& links) {
  std::vector<std::string> subnets;
  for (const auto& link : links) {
    // Only links the search uses count, and link-local addresses are left out. Each network
    // appears once, in the order of the links.
    if (!UsableForSearch(link)) continue;
    for (const auto& a : link.addresses)
      if (!LinkLocal(a.address_be)) {
        std::string net = NetworkText(a.address_be, a.prefix);
        if (std::find(subnets.begin(), subnets.end(), net) == subnets.end()) subnets.push_back(net);
      }
  }
  return subnets;
}

}  // namespace

Finding MakeFinding(const char* code, Severity severity, std::string subject, Phrase text, Phrase action) {
  // The text is rendered now for the plain fields, and the Phrase objects are kept next to it.
  Finding f{code, severity, std::move(subject), text.Render(), action.Render()};
  f.text_phrase = std::move(text);
  f.action_phrase = std::move(action);
  return f;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo: return "info";
    case Severity::kWarning: return "warning";
    case Severity::kProblem: return "problem";
  }
  // Reached only for a value outside the enum's three cases.
  return "info";
}

bool AnyProblem(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::kProblem; });
}

bool UsableForSearch(const LinkState& link) {
  // All five conditions must hold; CheckAdapters reports the first one a link fails.
  return link.up && link.carrier && !link.loopback && !link.point_to_point && !link.addresses.empty();
}

std::string NetworkText(uint32_t address_be, uint8_t prefix) {
  return Dotted(address_be & MaskOf(prefix)) + "/" + std::to_string(prefix);
}

std::vector<Finding> CheckAdapters(const std::vector<LinkState>& links) {
  std::vector<Finding> out;
  bool any_usable = false;
  for (const auto& link : links) {
    // Loopback adapters get no finding at all.
    if (link.loopback) continue;
    const Phrase addresses = AddressList(link);
    const Phrase name = W(link.name);
    // The branches are tested in this order and each adapter gets one finding, so a link that is
    // down is reported only as down, even when it also has no carrier or no address.
    if (!link.up) {
      out.push_back(MakeFinding(
          "adapter-down", Severity::kWarning, link.name,
          Phrase(TrLater("%s is switched off (%s): the search does not use it."), {name, addresses}),
          Phrase(TrLater("Switch it on (ip link set %s up, or the network settings) if the device is connected to it."),
                 {name})));
    } else if (!link.carrier) {
      out.push_back(MakeFinding("no-carrier", Severity::kWarning, link.name,
                                Phrase(TrLater("%s has no link (no carrier; %s): no cable, a switched-off switch or "
                                               "device, or a wireless network not joined."),
                                       {name, addresses}),
                                Phrase(TrLater("Check the cable and the lights of the switch port and of the device; "
                                               "on a wireless adapter, join the network."))));
    } else if (link.point_to_point) {
      out.push_back(MakeFinding(
          "adapter-point-to-point", Severity::kInfo, link.name,
          Phrase(TrLater("%s is a point-to-point link (%s): the search does not use it."), {name, addresses})));
    } else if (link.addresses.empty()) {
      out.push_back(MakeFinding(
          "adapter-without-address", Severity::kWarning, link.name,
          Phrase(TrLater("%s is up with a link but has no IPv4 address: the search does not use it."), {name}),
          Phrase(TrLater("Give it an address (DHCP or a fixed one) in the devices' subnet."))));
    } else {
      any_usable = true;
      out.push_back(MakeFinding("adapter-ok", Severity::kInfo, link.name,
                                Phrase(TrLater("%s is up with a link, %s: the search uses it."), {name, addresses})));
    }
  }
  // Also reported when links is empty or holds only loopback adapters.
  if (!any_usable)
    out.push_back(MakeFinding(
        "no-usable-adapter", Severity::kProblem, "PC",
        Phrase(TrLater("No adapter is up with a link and an IPv4 address: the search reaches no device.")),
        Phrase(TrLater("Connect the PC to the devices' network and give the adapter an address."))));
  return out;
}

std::vector<Finding> CheckAnswers(const std::vector<Answer>& answers, const std::vector<LinkState>& links,
                                  bool aliases) {
  std::vector<Finding> out;
  // Address -> MACs, in order of first answer.
  std::vector<std::pair<uint32_t, std::vector<std::string>>> by_ip;
  std::vector<const Answer*> firsts;  // one per MAC and address
  for (const auto& a : answers) {
    // Linear searches keep the answers' order. The same MAC at two addresses gives two entries in
    // firsts, and a repeated answer from the same MAC and address gives none.
    auto at = std::find_if(by_ip.begin(), by_ip.end(), [&](const auto& e) { return e.first == a.ip_be; });
    if (at == by_ip.end()) {
      by_ip.push_back({a.ip_be, {}});
      at = by_ip.end() - 1;
    }
    if (std::find(at->second.begin(), at->second.end(), a.mac) == at->second.end()) {
      at->second.push_back(a.mac);
      // firsts holds pointers into answers, which this function only reads, so they stay valid
      // while it runs.
      firsts.push_back(&a);
    }
  }
  // An address with more than one MAC is a conflict; the action names the last MAC that answered
  // for it.
  for (const auto& [ip, macs] : by_ip)
    if (macs.size() > 1)
      out.push_back(MakeFinding(
          "address-conflict", Severity::kProblem, Dotted(ip),
          Phrase(TrLater("%s devices answer for %s: %s. Only one of them can be reached at that address."),
                 {W(std::to_string(macs.size())), W(Dotted(ip)), W(Joined(macs))}),
          Phrase(TrLater("Give each device its own address: set one up by its MAC (snav setup %s --ip ADDR --netmask "
                         "MASK --gateway ADDR; snav free-address finds a free ADDR), or connect them one at a time."),
                 {W(macs.back())})));

  const std::vector<std::string> subnets = PcSubnets(links);
  // Interface index 0 means unknown and maps to nullptr, as does an index that no link has.
  auto link_named = [&links](unsigned index) -> const LinkState* {
    if (index == 0) return nullptr;
    auto at = std::find_if(links.begin(), links.end(), [index](const LinkState& l) { return l.index == index; });
    return at == links.end() ? nullptr : &*at;
  };
  // "169.254.7.8 on pc-a": of one link, or of every usable one when none is given.
  auto link_local_addresses = [&links](const LinkState* only) {
    std::vector<Phrase> list;
    for (const auto& link : links) {
      // With only set, just that link is listed, and only if it is usable; with nullptr, every
      // usable link is listed.
      if (!UsableForSearch(link) || (only != nullptr && &link != only)) continue;
      for (const auto& a : link.addresses)
        if (LinkLocal(a.address_be))
          // TRANSLATORS: an address of the PC on one of its adapters: "169.254.7.8 on eth0"
          list.push_back(Phrase(TrLater("%s on %s"), {W(Dotted(a.address_be)), W(link.name)}));
    }
    return list;
  };

  for (const Answer* a : firsts) {
    const Phrase who = W(a->mac + " (" + Dotted(a->ip_be) + (a->model.empty() ? "" : ", " + a->model) + ")");
    const Phrase mac = W(a->mac);
    // pc_own looks at every address on every link, usable or not; in_subnet looks only at usable,
    // non-link-local addresses, each with its own prefix.
    bool pc_own = false, in_subnet = false;
    for (const auto& link : links)
      for (const auto& addr : link.addresses) {
        if (addr.address_be == a->ip_be) pc_own = true;
        if (UsableForSearch(link) && !LinkLocal(addr.address_be) && InSubnet(a->ip_be, addr)) in_subnet = true;
      }
    // Added on top of any finding below, as it does not end the checks for this answer.
    if (!a->listed_model)
      out.push_back(MakeFinding("other-model", Severity::kInfo, a->mac,
                                Phrase(TrLater("%s answers but is not one of the maker's models: snav discover and "
                                               "the wizard leave it out."),
                                       {who}),
                                Phrase(TrLater("List it with snav discover --all-models (Shift+F12 in the wizard)."))));
    // The three cases exclude each other in this order: the PC's own address first, then
    // link-local, then outside every subnet.
    if (pc_own) {
      out.push_back(MakeFinding(
          "device-uses-pc-address", Severity::kProblem, a->mac,
          Phrase(TrLater("%s uses an address of this PC: neither can be reached reliably."), {who}),
          Phrase(TrLater("Change the device's address (snav setup %s --ip ADDR ...; snav free-address finds a free "
                         "one) or the PC's."),
                 {mac})));
    } else if (LinkLocal(a->ip_be)) {
      // Every link with an alias holds 169.254.0.0/16: only one on the link
      // the answer came in on, with the PC's route to the device through that
      // link, reaches it.
      const LinkState* arrival = link_named(a->arrival_ifindex);
      const LinkState* route = link_named(a->route_ifindex);
      std::vector<Phrase> own = link_local_addresses(arrival);
      // Reachable when aliases are on, a usable link holds a link-local address (the arrival link,
      // or any link when the arrival link is unknown), and either link is unknown or the route
      // goes through the arrival link.
      if (aliases && !own.empty() && (arrival == nullptr || route == nullptr || route == arrival)) {
        const bool one = own.size() == 1;
        out.push_back(MakeFinding(
            "link-local-device", Severity::kInfo, a->mac,
            one ? Phrase(TrLater("%s has a link-local address; this run's link-local alias %s reaches it."),
                         {who, std::move(own.front())})
                : Phrase(TrLater("%s has a link-local address; this run's link-local aliases (%s) reach it."),
                         {who, Phrase::List(std::move(own), ", ")}),
            Phrase(TrLater("Give it an address in the PC's subnet (snav setup %s --ip ADDR ...); snav commands reach "
                           "it meanwhile only with the aliases."),
                   {mac})));
      } else if (aliases && !own.empty()) {
        // Getting here with own not empty means arrival and route are both known and differ, so
        // both names can be read.
        out.push_back(MakeFinding(
            "link-local-unreachable", Severity::kWarning, a->mac,
            Phrase(TrLater("%s has a link-local address and answers on %s, but the PC sends to it through %s: it "
                           "cannot be reached."),
                   {who, W(arrival->name), W(route->name)}),
            Phrase(TrLater("Give it an address in the PC's subnet (snav setup %s --ip ADDR ...), or connect it to "
                           "%s's network."),
                   {mac, W(route->name)})));
      } else if (aliases && arrival != nullptr && !link_local_addresses(nullptr).empty()) {
        // The arrival link holds no usable link-local address, yet some other usable link does.
        out.push_back(MakeFinding(
            "link-local-unreachable", Severity::kWarning, a->mac,
            Phrase(TrLater("%s has a link-local address and answers on %s, which has no link-local alias: it cannot "
                           "be reached."),
                   {who, W(arrival->name)}),
            Phrase(TrLater("Give it an address in the PC's subnet (snav setup %s --ip ADDR ...), or give %s an "
                           "address in 169.254.0.0/16."),
                   {mac, W(arrival->name)})));
      } else {
        // Also the outcome whenever aliases is false.
        out.push_back(MakeFinding(
            "link-local-unreachable", Severity::kWarning, a->mac,
            Phrase(TrLater("%s has a link-local address and the PC has none on a working adapter: it cannot be "
                           "reached."),
                   {who}),
            Phrase(TrLater("Run snav with CAP_NET_ADMIN (or as root) so that it adds link-local aliases (snav "
                           "discover --aliases, or the wizard), or give the PC an address in 169.254.0.0/16."))));
      }
    } else if (!in_subnet) {
      // With aliases, the factory address gives only an info finding, and continue skips the
      // outside-subnet problem for it.
      if (a->ip_be == kFactoryAddress && aliases) {
        out.push_back(MakeFinding(
            "factory-address", Severity::kInfo, a->mac,
            Phrase(TrLater("%s is on the factory address; snav and the wizard reach it through a temporary address "
                           "of its subnet while they run."),
                   {who}),
            Phrase(TrLater("Give it an address in the PC's subnet (snav setup %s --ip ADDR ...)."), {mac})));
        continue;
      }
      // The device's mask is unknown, so a /24 around its address is suggested.
      const Phrase device_net = W(NetworkText(a->ip_be, 24));
      // TRANSLATORS: between two of the PC's subnets: "192.168.0.0/24 or 10.0.0.0/8"
      const char* const kOr = TrLater(" or ");
      // The PC's subnets are named only when it has some; WordList joins them with the translated
      // " or ".
      Phrase text =
          subnets.empty()
              ? Phrase(TrLater("%s is outside every subnet of the PC (none): its answer arrives; snav and the wizard "
                               "reach it through a temporary address of its subnet while they run, other programs "
                               "such as a web browser cannot."),
                       {who})
              : Phrase(TrLater("%s is outside every subnet of the PC (%s): its answer arrives; snav and the wizard "
                               "reach it through a temporary address of its subnet while they run, other programs "
                               "such as a web browser cannot."),
                       {who, W(Joined(subnets))});
      Phrase action =
          subnets.empty()
              ? Phrase(TrLater("Give the PC an address in %s (the device's subnet if its mask is 255.255.255.0) or "
                               "change the device's address."),
                       {device_net})
              : Phrase(TrLater("Give the PC an address in %s (the device's subnet if its mask is 255.255.255.0) or "
                               "change the device's address to one in %s."),
                       {device_net, WordList(subnets, kOr)});
      out.push_back(MakeFinding("device-outside-subnets", Severity::kProblem, a->mac, std::move(text), std::move(action)));
    }
  }
  return out;
}

std::vector<Finding> CheckArpAnswers(const std::map<uint32_t, std::set<std::string>>& device_probes,
                                     const std::map<uint32_t, std::set<std::string>>& pc_probes) {
  std::vector<Finding> out;
  // An address that two or more distinct MACs answered for is a conflict; std::set gives them
  // sorted and without duplicates.
  for (const auto& [ip, macs] : device_probes)
    if (macs.size() > 1) {
      std::vector<std::string> list(macs.begin(), macs.end());
      out.push_back(MakeFinding(
          "arp-conflict", Severity::kProblem, Dotted(ip),
          Phrase(TrLater("%s network cards answer ARP for %s: %s. The address is used twice."),
                 {W(std::to_string(macs.size())), W(Dotted(ip)), W(Joined(list))}),
          Phrase(TrLater("Find the second host with that address and give one of them another address."))));
    }
  // Any answer for one of the PC's own addresses means another host claims it.
  for (const auto& [ip, macs] : pc_probes)
    if (!macs.empty()) {
      std::vector<std::string> list(macs.begin(), macs.end());
      out.push_back(MakeFinding("pc-address-in-use", Severity::kProblem, Dotted(ip),
                                Phrase(TrLater("Another host (%s) answers ARP for %s, an address of this PC."),
                                       {W(Joined(list)), W(Dotted(ip))}),
                                Phrase(TrLater("Give the PC or that host another address."))));
    }
  return out;
}

std::vector<Finding> CheckAskedDevice(const AskedDevice& asked, const AskedResult& result,
                                      const std::vector<LinkState>& links, bool firewall_drops) {
  // A device matches on the MAC or on the address, whichever the user gave; when both are given,
  // either one is enough.
  auto matches = [&asked](const Answer& a) {
    return (asked.mac && a.mac == *asked.mac) || (asked.ip_be && a.ip_be == *asked.ip_be);
  };
  auto in = [&](const std::vector<Answer>& list) -> const Answer* {
    auto at = std::find_if(list.begin(), list.end(), matches);
    return at == list.end() ? nullptr : &*at;
  };
  const Phrase device = W(asked.text);
  // The broadcast result is checked first, so a device found both ways is reported as found
  // normally.
  if (const Answer* a = in(result.broadcast))
    return {MakeFinding("device-found", Severity::kInfo, asked.text,
                        Phrase(TrLater("%s answers the broadcast search: %s at %s."),
                               {device, W(a->mac), W(Dotted(a->ip_be) + (a->model.empty() ? "" : ", " + a->model))}))};
  if (const Answer* a = in(result.by_mac))
    return {MakeFinding(
        "device-found-by-mac-only", Severity::kWarning, asked.text,
        Phrase(TrLater("%s answers only a search by its MAC (at %s), not the broadcast search."),
               {device, W(Dotted(a->ip_be))}),
        Phrase(TrLater("Its answers to the broadcast search are lost: look for a firewall or switch filtering "
                       "broadcasts, and search longer (--wait); snav commands that take its MAC still find it.")))};

  // The steps start with the power check and add only those that fit: dark adapters, a firewall
  // drop, and a MAC search when no MAC was given.
  std::vector<Phrase> steps;
  steps.push_back(Phrase(TrLater("Check that the device has power and that its network light is on")));
  std::vector<std::string> dark;
  for (const auto& link : links)
    if (!link.loopback && link.up && !link.carrier) dark.push_back(link.name);
  if (!dark.empty()) steps.push_back(Phrase(TrLater("connect the cable of %s (no link)"), {W(Joined(dark))}));
  if (firewall_drops) steps.push_back(Phrase(TrLater("let the discovery traffic through the firewall (see above)")));
  steps.push_back(Phrase(TrLater("wait for a device that is starting and search longer (--wait 20)")));
  if (!asked.mac)
    steps.push_back(Phrase(TrLater("give the MAC from the device's label instead of the address (a MAC search also "
                                   "asks it directly)")));
  std::vector<Phrase> text = {
      result.mac_searched
          ? Phrase(TrLater("%s answered neither the broadcast search nor a search by its MAC."), {device})
          : Phrase(TrLater("%s did not answer the search."), {device})};
  // ARP answering for the asked address while discovery got no answer points to another kind of
  // host, or to an address that changed hands.
  if (asked.ip_be && result.arp_answered)
    text.push_back(Phrase(TrLater("Something answers ARP for %s: a host uses that address but does not answer the "
                                  "discovery search (another kind of device, or the device's address changed and "
                                  "another host took it)."),
                          {W(Dotted(*asked.ip_be))}));
  // The steps make one sentence.
  Phrase action = Phrase::List({Phrase::List(std::move(steps), "; "), W(".")}, "");
  // As on the two earlier returns, a single finding; the text's sentences are joined with spaces.
  return {MakeFinding("device-not-found", Severity::kProblem, asked.text, Phrase::List(std::move(text), " "),
                      std::move(action))};
}

// ---------------------------------------------------------------- firewall

namespace {

using nlohmann::json;

// Ordered no < maybe < yes, so std::min acts as a three-valued and and std::max as an or.
enum class Tri { kNo, kMaybe, kYes };

// Example: And(kYes, kMaybe) is kMaybe, and any kNo makes kNo.
Tri And(Tri a, Tri b) { return std::min(a, b); }
// Swaps yes and no and leaves maybe as it is.
Tri Not(Tri a) { return a == Tri::kYes ? Tri::kNo : a == Tri::kNo ? Tri::kYes : Tri::kMaybe; }

// What a packet field holds: a range of numbers and, where nft names the
// values, the name.
struct FieldValue {
  // The field's possible values as an inclusive range; a single value has low == high.
  int64_t low = 0, high = 0;
  std::string name;
};

enum class Direction { kIn, kOut };

struct Packet {
  Traffic traffic;
  Direction direction;
  std::string protocol;  // "udp", "icmp"
  // Keyed by the same text LeftKey builds from a match, such as "udp dport" or "meta l4proto".
  std::map<std::string, FieldValue> fields;
};

Packet MakePacket(Traffic traffic, uint16_t port) {
  // The PC's end is a random port from 1000 to 9999. The answers come from
  // another address than the broadcast the query went to: connection
  // tracking sees them as new, not as replies.
  const FieldValue pc_port{1000, 9999, ""}, device_port{port, port, ""};
  const FieldValue udp{17, 17, "udp"}, icmp{1, 1, "icmp"}, ipv4{2, 2, "ipv4"};
  Packet p{traffic, Direction::kIn, "udp", {}};
  // Every model packet is IPv4, so IPv6 chains and matches never apply to it.
  p.fields["meta nfproto"] = ipv4;
  switch (traffic) {
    case Traffic::kAnswers:
    case Traffic::kQueries: {
      const bool in = traffic == Traffic::kAnswers;
      p.direction = in ? Direction::kIn : Direction::kOut;
      // Both the protocol-specific and the generic field names are set, so a rule finds the field
      // whichever way it is written.
      p.fields["meta l4proto"] = p.fields["ip protocol"] = udp;
      // Answers go from the device's port to the PC's random port, queries the other way.
      p.fields["udp sport"] = p.fields["th sport"] = in ? device_port : pc_port;
      p.fields["udp dport"] = p.fields["th dport"] = in ? pc_port : device_port;
      p.fields["ct state"] = {8, 8, "new"};
      break;
    }
    case Traffic::kEchoReplies:
    case Traffic::kEchoRequests: {
      const bool in = traffic == Traffic::kEchoReplies;
      p.direction = in ? Direction::kIn : Direction::kOut;
      p.protocol = "icmp";
      p.fields["meta l4proto"] = p.fields["ip protocol"] = icmp;
      p.fields["icmp type"] = in ? FieldValue{0, 0, "echo-reply"} : FieldValue{8, 8, "echo-request"};
      // Echo replies answer the PC's own request, so they are tracked as established; requests are
      // new.
      p.fields["ct state"] = in ? FieldValue{2, 2, "established"} : FieldValue{8, 8, "new"};
      break;
    }
  }
  return p;
}

// One value of a match's right side: a name, or a range of numbers.
struct Item {
  bool named = false;
  std::string name;
  int64_t low = 0, high = 0;
};

// False for what cannot be read as values (references to named sets,
// addresses, concatenations): the match is undecided.
bool Items(const json& right, std::vector<Item>& out) {
  // A bare integer is a single value, with low == high.
  if (right.is_number_integer()) {
    out.push_back({false, "", right.get<int64_t>(), right.get<int64_t>()});
    return true;
  }
  if (right.is_string()) {
    const std::string s = right.get<std::string>();
    // Strings starting with '@' or '$' refer to named sets or variables whose contents are not in
    // the match, so the match stays undecided.
    if (s.empty() || s[0] == '@' || s[0] == '$') return false;
    out.push_back({true, s, 0, 0});
    return true;
  }
  if (right.is_array()) {
    // One unreadable element makes the whole array unreadable.
    for (const auto& e : right)
      if (!Items(e, out)) return false;
    return true;
  }
  if (right.is_object()) {
    // A set is read like an array; a range needs exactly two integer bounds.
    if (right.contains("set")) return Items(right["set"], out);
    if (right.contains("range") && right["range"].is_array() && right["range"].size() == 2 &&
        right["range"][0].is_number_integer() && right["range"][1].is_number_integer()) {
      out.push_back({false, "", right["range"][0].get<int64_t>(), right["range"][1].get<int64_t>()});
      return true;
    }
  }
  return false;
}

// Whether one item holds the packet's value: all of it, part, or none.
Tri Covers(const Item& item, const FieldValue& v) {
  if (item.named) {
    // Named items compare by name only when the field has a name; otherwise the answer is maybe.
    if (!v.name.empty()) return item.name == v.name ? Tri::kYes : Tri::kNo;
    return Tri::kMaybe;
  }
  // Disjoint ranges give no, an item that contains the whole field gives yes, and a partial
  // overlap gives maybe. Example: the PC's port 1000–9999 against 1024–65535 overlaps only in
  // part, so maybe; against 0–65535 it is yes.
  if (item.high < v.low || item.low > v.high) return Tri::kNo;
  return item.low <= v.low && item.high >= v.high ? Tri::kYes : Tri::kMaybe;
}

std::string LeftKey(const json& left) {
  if (!left.is_object()) return "";
  // Payload fields become "protocol field", such as "udp dport"; meta and ct keys keep their
  // prefix.
  if (left.contains("payload") && left["payload"].is_object() && left["payload"].contains("protocol"))
    return left["payload"].value("protocol", "") + " " + left["payload"].value("field", "");
  if (left.contains("meta") && left["meta"].is_object()) return "meta " + left["meta"].value("key", "");
  if (left.contains("ct") && left["ct"].is_object()) return "ct " + left["ct"].value("key", "");
  return "";
}

// Whether a match expression holds for the packet.
Tri EvalMatch(const json& match, const Packet& p) {
  const std::string key = LeftKey(match.value("left", json()));
  const std::string op = match.value("op", "==");
  // A left side other than payload, meta or ct cannot be judged.
  if (key.empty()) return Tri::kMaybe;
  const std::string protocol = key.substr(0, key.find(' '));
  // A header of another protocol: nft adds the protocol test, so no match.
  static const std::set<std::string> kTransports = {"tcp", "udp", "udplite", "sctp", "dccp", "icmp", "igmp", "icmpv6"};
  // Example: an ICMP model packet against a "udp dport" match gives no.
  if (kTransports.count(protocol) != 0 && protocol != p.protocol) return Tri::kNo;
  // th matches can hold only for the UDP packets, the only ones here that carry ports.
  if (protocol == "th" && p.protocol != "udp") return Tri::kNo;
  // The model packets are IPv4, so ip6 matches never hold.
  if (protocol == "ip6") return Tri::kNo;
  if (key == "meta iifname" || key == "meta oifname" || key == "meta iif" || key == "meta oif") {
    // Search traffic never passes the loopback adapter; other names may be the adapter in use.
    std::vector<Item> items;
    if (!Items(match.value("right", json()), items)) return Tri::kMaybe;
    // Only a set made entirely of "lo" decides: == gives no and != gives yes.
    const bool all_lo = std::all_of(items.begin(), items.end(), [](const Item& i) { return i.named && i.name == "lo"; });
    if (!all_lo) return Tri::kMaybe;
    return op == "!=" ? Tri::kYes : Tri::kNo;
  }
  auto field = p.fields.find(key);
  // A field the model packet does not carry, such as an address, leaves the match undecided.
  if (field == p.fields.end()) return Tri::kMaybe;
  const FieldValue& v = field->second;
  const json& right = match.value("right", json());
  if (op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (!right.is_number_integer()) return Tri::kMaybe;
    const int64_t n = right.get<int64_t>();
    Item range{false, "", 0, 0};
    // Comparisons become ranges, so "< n" covers everything up to n-1. Example: "udp dport < 1024"
    // for answers, whose PC port spans 1000–9999, overlaps only in part and gives maybe.
    if (op == "<") range = {false, "", INT64_MIN, n - 1};
    if (op == "<=") range = {false, "", INT64_MIN, n};
    if (op == ">") range = {false, "", n + 1, INT64_MAX};
    if (op == ">=") range = {false, "", n, INT64_MAX};
    return Covers(range, v);
  }
  std::vector<Item> items;
  if (!Items(right, items)) return Tri::kMaybe;
  // Set membership is the or over all items; != negates it, and maybe stays maybe.
  Tri any = Tri::kNo;
  for (const Item& item : items) any = std::max(any, Covers(item, v));
  return op == "!=" ? Not(any) : any;
}

// "udp sport 10000 counter drop" from the rule's expressions.
std::string ValueText(const json& v) {
  // Rebuilds nft-style text of a value for the report; anything it does not recognise is shown as
  // JSON.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const auto& e : v) parts.push_back(ValueText(e));
    return Joined(parts, ",");
  }
  if (v.is_object()) {
    if (v.contains("set")) {
      std::vector<std::string> parts;
      for (const auto& e : v["set"]) parts.push_back(ValueText(e));
      return "{ " + Joined(parts) + " }";
    }
    if (v.contains("range") && v["range"].is_array() && v["range"].size() == 2)
      return ValueText(v["range"][0]) + "-" + ValueText(v["range"][1]);
    if (v.contains("prefix") && v["prefix"].is_object())
      return ValueText(v["prefix"].value("addr", json(""))) + "/" + ValueText(v["prefix"].value("len", json(0)));
  }
  return v.dump();
}

std::string LeftText(const json& left) {
  std::string key = LeftKey(left);
  // rfind at position 0 tests for a "meta " prefix.
  if (key.rfind("meta ", 0) == 0) {
    const std::string bare = key.substr(5);
    // nft writes these without "meta".
    if (bare == "iifname" || bare == "oifname" || bare == "iif" || bare == "oif" || bare == "mark") return bare;
  }
  return key.empty() ? left.dump() : key;
}

std::string ExprText(const json& e) {
  // Each expression is an object whose single key names its kind; only the first key is read.
  if (!e.is_object() || e.empty()) return e.dump();
  const std::string kind = e.begin().key();
  const json& body = e.begin().value();
  if (kind == "match") {
    const std::string op = body.value("op", "==");
    // == and in are written without an operator, as in "udp dport 53".
    return LeftText(body.value("left", json())) + (op == "==" || op == "in" ? "" : " " + op) + " " +
           ValueText(body.value("right", json()));
  }
  if (kind == "jump" || kind == "goto") return kind + " " + (body.is_object() ? body.value("target", "") : "");
  if (kind == "reject") {
    if (body.is_object() && body.contains("expr"))
      return "reject with " + body.value("type", std::string("icmp")) + " " + ValueText(body["expr"]);
    return "reject";
  }
  if (kind == "vmap" && body.is_object()) {
    std::vector<std::string> parts;
    if (body.contains("data") && body["data"].is_object() && body["data"].contains("set"))
      for (const auto& pair : body["data"]["set"])
        if (pair.is_array() && pair.size() == 2 && pair[1].is_object() && !pair[1].empty())
          parts.push_back(ValueText(pair[0]) + " : " + pair[1].begin().key());
    // Each map entry is shown as "value : verdict"; entries that jump show only the statement's
    // kind.
    return LeftText(body.value("key", json())) + " vmap { " + Joined(parts) + " }";
  }
  if (kind == "xt" && body.is_object()) return "xt " + body.value("type", std::string()) + " " + body.value("name", std::string());
  // Other statements, such as counter or log, show only their kind, which keeps changing numbers
  // out of the text.
  return kind;
}

struct Rule {
  // -1 when the rule has no handle. FirewallFindings reads a negative handle as the chain's
  // policy.
  int64_t handle = -1;
  json expr;
  std::string text;
};
struct Chain {
  std::string family, table, name, hook, policy;
  // True for chains with a hook; only these are walked from CheckRuleset, the others only through
  // jumps.
  bool base = false;
  std::vector<Rule> rules;
};

// kNone means the chain ended without a verdict, so the caller's next rule or the chain's policy
// decides.
enum class Verdict { kNone, kAccept, kDrop };

class Evaluator {
 public:
  // Holds references to the chains, the packet and the hit list, so all of them must outlive the
  // evaluator; CheckRuleset makes a new one per base chain.
  Evaluator(const std::map<std::string, Chain>& chains, const Packet& packet, std::vector<FirewallHit>& hits)
      : chains_(chains), packet_(packet), hits_(hits) {}

  // The chain's verdict for the packet; kNone when it falls through. certain
  // turns false once an earlier rule may have decided the packet's fate.
  Verdict Run(const Chain& chain, bool& certain, int depth) {
    // Bounds jump loops: past 16 levels the walk gives up and marks the result uncertain.
    if (depth > 16) {
      certain = false;
      return Verdict::kNone;
    }
    for (const Rule& rule : chain.rules) {
      // m is the and of the rule's matches read so far; each statement acts on the m at its own
      // position in the rule.
      Tri m = Tri::kYes;
      for (const auto& e : rule.expr) {
        if (!e.is_object() || e.empty()) continue;
        const std::string kind = e.begin().key();
        const json& body = e.begin().value();
        if (kind == "match") {
          m = And(m, EvalMatch(body, packet_));
        } else if (kind == "xt" || kind == "limit" || kind == "quota" || kind == "meter") {
          m = And(m, Tri::kMaybe);  // decided by state the check cannot see
        } else if (kind == "accept") {
          // A sure accept ends the chain; a possible one means later drops may not be reached.
          if (m == Tri::kYes) return Verdict::kAccept;
          if (m == Tri::kMaybe) certain = false;
        } else if (kind == "drop" || kind == "reject") {
          // A possible drop is recorded too, as certain only when nothing earlier could have
          // decided the packet and every match holds.
          if (m != Tri::kNo) Hit(chain, rule, certain && m == Tri::kYes);
          if (m == Tri::kYes) return Verdict::kDrop;
        } else if (kind == "queue") {
          // queue hands the packet to a userspace program, so its fate is unknown.
          if (m != Tri::kNo) certain = false;
        } else if (kind == "return") {
          if (m == Tri::kYes) return Verdict::kNone;
          if (m == Tri::kMaybe) certain = false;
        } else if ((kind == "jump" || kind == "goto") && body.is_object()) {
          // A jump whose matches fail ends this rule.
          if (m == Tri::kNo) break;
          // The target is looked up in the same family and table; an unknown target makes the rest
          // uncertain.
          auto target = chains_.find(Key(chain.family, chain.table, body.value("target", "")));
          if (target == chains_.end()) {
            certain = false;
            break;
          }
          bool inner_certain = certain && m == Tri::kYes;
          Verdict v = Run(target->second, inner_certain, depth + 1);
          // With a sure match, a verdict from the target ends this chain, and goto ends it even
          // without a verdict because control does not come back to this chain.
          if (m == Tri::kYes && (v != Verdict::kNone || kind == "goto")) {
            certain = certain && inner_certain;
            return v;
          }
          // A jump that may or may not be taken, or a target that was unsure, means later rules
          // may not be reached for every packet.
          if (v != Verdict::kNone || !inner_certain) certain = false;
        } else if (kind == "vmap" && body.is_object()) {
          if (m == Tri::kNo) break;
          // Entries count as sure only if the path so far is sure and every match of the rule
          // holds.
          Verdict v = Vmap(chain, rule, body, certain && m == Tri::kYes, certain);
          if (v != Verdict::kNone && m == Tri::kYes) return v;
        }
        if (m == Tri::kNo) break;
      }
    }
    return Verdict::kNone;
  }

  static std::string Key(const std::string& family, const std::string& table, const std::string& chain) {
    // The newline keeps the family, table and chain name apart in the key.
    return family + "\n" + table + "\n" + chain;
  }

 private:
  Verdict Vmap(const Chain& chain, const Rule& rule, const json& body, bool sure, bool& certain) {
    // Without a literal set of entries, the map cannot be judged.
    if (!body.contains("data") || !body["data"].is_object() || !body["data"].contains("set")) {
      certain = false;
      return Verdict::kNone;
    }
    for (const auto& pair : body["data"]["set"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[1].is_object() || pair[1].empty()) continue;
      // Each entry is judged as an == match of the map's key against the entry's value.
      json match = {{"op", "=="}, {"left", body.value("key", json())}, {"right", pair[0]}};
      Tri m = EvalMatch(match, packet_);
      if (m == Tri::kNo) continue;
      const std::string verdict = pair[1].begin().key();
      if (verdict == "drop" || verdict == "reject") {
        Hit(chain, rule, sure && m == Tri::kYes);
        if (m == Tri::kYes) return Verdict::kDrop;
      } else if (verdict == "accept") {
        if (m == Tri::kYes) return Verdict::kAccept;
        certain = false;
      } else {
        certain = false;  // jumps from a map: not followed
      }
    }
    return Verdict::kNone;
  }

  void Hit(const Chain& chain, const Rule& rule, bool certain) {
    // Records the traffic, certainty, chain and rule; repeats are merged later in CheckRuleset.
    hits_.push_back({packet_.traffic, certain, chain.family, chain.table, chain.name, rule.handle, rule.text});
  }

  const std::map<std::string, Chain>& chains_;
  const Packet& packet_;
  std::vector<FirewallHit>& hits_;
};


// Describes the traffic of a hit; the port appears only for the two UDP kinds.
Phrase TrafficPhrase(Traffic t, uint16_t port) {
  switch (t) {
    case Traffic::kAnswers:
      return Phrase(TrLater("the devices' discovery answers (UDP from port %s)"), {W(std::to_string(port))});
    case Traffic::kQueries:
      return Phrase(TrLater("the PC's discovery queries (UDP to port %s)"), {W(std::to_string(port))});
    case Traffic::kEchoReplies:
      return Phrase(TrLater("ICMP echo replies (ping answers)"));
    case Traffic::kEchoRequests:
      return Phrase(TrLater("ICMP echo requests (ping)"));
  }
  return Phrase();
}

}  // namespace

FirewallReport CheckRuleset(const std::string& json_text, uint16_t port) {
  FirewallReport report;
  // Parsing without exceptions: bad text gives a discarded value, reported as an error with parsed
  // left false.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array()) {
    report.error = "not an nftables JSON ruleset";
    return report;
  }
  report.parsed = true;
  std::map<std::string, Chain> chains;
  std::vector<std::string> order;  // base chains in listing order
  for (const auto& item : doc["nftables"]) {
    if (!item.is_object()) continue;
    if (item.contains("chain") && item["chain"].is_object()) {
      const json& c = item["chain"];
      Chain chain;
      chain.family = c.value("family", "");
      chain.table = c.value("table", "");
      chain.name = c.value("name", "");
      chain.hook = c.value("hook", "");
      // A chain without a policy is taken as accept.
      chain.policy = c.value("policy", "accept");
      chain.base = c.contains("hook");
      const std::string key = Evaluator::Key(chain.family, chain.table, chain.name);
      // Base chains are walked in the order the ruleset lists them.
      if (chain.base) order.push_back(key);
      chains[key] = std::move(chain);
    } else if (item.contains("rule") && item["rule"].is_object()) {
      const json& r = item["rule"];
      auto at = chains.find(Evaluator::Key(r.value("family", ""), r.value("table", ""), r.value("chain", "")));
      // Rules attach only to chains already read, so a rule listed before its chain, or one
      // without an expr array, is skipped.
      if (at == chains.end() || !r.contains("expr") || !r["expr"].is_array()) continue;
      Rule rule;
      rule.handle = r.value("handle", int64_t{-1});
      rule.expr = r["expr"];
      std::vector<std::string> parts;
      for (const auto& e : rule.expr) {
        // Counters carry numbers that change; the statement is enough.
        parts.push_back(ExprText(e));
      }
      rule.text = Joined(parts, " ");
      // The comment becomes part of the text, so rules that differ only in their comment read
      // differently.
      if (r.contains("comment") && r["comment"].is_string()) rule.text += " comment \"" + r["comment"].get<std::string>() + "\"";
      at->second.rules.push_back(std::move(rule));
    }
  }
  // Each traffic kind is judged on its own. Every matching base chain is walked with fresh
  // certainty, so a drop in one chain is recorded even if another chain accepts.
  for (Traffic traffic : {Traffic::kAnswers, Traffic::kQueries, Traffic::kEchoReplies, Traffic::kEchoRequests}) {
    const Packet packet = MakePacket(traffic, port);
    for (const std::string& key : order) {
      const Chain& chain = chains[key];
      // Only families that see IPv4 traffic are walked.
      if (chain.family != "ip" && chain.family != "inet" && chain.family != "netdev") continue;
      // Incoming traffic meets input, prerouting and ingress hooks; outgoing traffic meets output
      // and postrouting.
      const bool in = chain.hook == "input" || chain.hook == "prerouting" || chain.hook == "ingress";
      const bool out = chain.hook == "output" || chain.hook == "postrouting";
      if (!(packet.direction == Direction::kIn ? in : out)) continue;
      bool certain = true;
      Evaluator evaluator(chains, packet, report.hits);
      Verdict v = evaluator.Run(chain, certain, 0);
      // A chain that ends without a verdict falls to its policy; that hit has handle -1 and is as
      // certain as the walk was.
      if (v == Verdict::kNone && chain.policy == "drop")
        report.hits.push_back({traffic, certain, chain.family, chain.table, chain.name, -1, "policy drop"});
    }
  }
  // One hit per rule and traffic: a chain jumped to from several places counts once.
  std::vector<FirewallHit> unique;
  for (const auto& h : report.hits) {
    // Hits are the same when traffic, chain and handle agree; the merged hit is certain if any of
    // them was.
    auto same = std::find_if(unique.begin(), unique.end(), [&](const FirewallHit& u) {
      return u.traffic == h.traffic && u.family == h.family && u.table == h.table && u.chain == h.chain &&
             u.handle == h.handle;
    });
    if (same == unique.end())
      unique.push_back(h);
    else
      same->certain = same->certain || h.certain;
  }
  report.hits = std::move(unique);
  return report;
}

std::vector<Finding> FirewallFindings(const FirewallReport& report, uint16_t port) {
  std::vector<Finding> out;
  for (const auto& h : report.hits) {
    // UDP discovery traffic weighs more than ICMP: a certain UDP drop is a problem and an unsure
    // one a warning, while ICMP drops rank one step lower.
    const bool udp = h.traffic == Traffic::kAnswers || h.traffic == Traffic::kQueries;
    const char* code = h.traffic == Traffic::kAnswers   ? "firewall-drops-answers"
                       : h.traffic == Traffic::kQueries ? "firewall-drops-queries"
                                                        : "firewall-drops-icmp";
    Severity severity = udp ? (h.certain ? Severity::kProblem : Severity::kWarning)
                            : (h.certain ? Severity::kWarning : Severity::kInfo);
    const std::string where = "table " + h.family + " " + h.table + ", chain " + h.chain;
    // The subject names the handle for a rule, or says policy for a hit that came from a chain's
    // policy.
    std::string subject = where + (h.handle >= 0 ? ", handle " + std::to_string(h.handle) : ", policy");
    const Phrase family = W(h.family), table = W(h.table), chain = W(h.chain), handle = W(std::to_string(h.handle));
    const Phrase traffic = TrafficPhrase(h.traffic, port);
    std::vector<Phrase> text;
    if (h.handle >= 0) {
      Phrase rule = Phrase(TrLater("table %s %s, chain %s, handle %s"), {family, table, chain, handle});
      text.push_back(h.certain ? Phrase(TrLater("The firewall rule '%s' (%s) drops %s."), {W(h.text), rule, traffic})
                               : Phrase(TrLater("The firewall rule '%s' (%s) may drop %s."), {W(h.text), rule, traffic}));
    } else {
      Phrase in = Phrase(TrLater("table %s %s, chain %s"), {family, table, chain});
      text.push_back(h.certain ? Phrase(TrLater("The policy of chain %s (%s) drops what no rule accepts, so it drops %s."),
                                        {chain, in, traffic})
                               : Phrase(TrLater("The policy of chain %s (%s) drops what no rule accepts, so it may "
                                                "drop %s."),
                                        {chain, in, traffic}));
    }
    // ICMP drops also get a sentence saying the PC then cannot check whether an address is in use.
    if (!udp) text.push_back(Phrase(TrLater("The PC then cannot tell whether an address is in use.")));
    Phrase action;
    // For a rule, the action gives the nft delete command; for a policy, it gives an insert of an
    // accept rule for the traffic's port or ICMP types.
    if (h.handle >= 0)
      action = Phrase(TrLater("Accept this traffic before the rule, or remove it (nft delete rule %s %s %s handle %s)."),
                      {family, table, chain, handle});
    else
      action = Phrase(TrLater("Add a rule that accepts it, e.g. nft insert rule %s %s %s %s."),
                      {family, table, chain,
                       W(h.traffic == Traffic::kAnswers   ? "udp sport " + std::to_string(port) + " accept"
                         : h.traffic == Traffic::kQueries ? "udp dport " + std::to_string(port) + " accept"
                                                          : std::string("icmp type { echo-request, echo-reply } accept"))});
    out.push_back(MakeFinding(code, severity, subject, Phrase::List(std::move(text), " "), std::move(action)));
  }
  // firewall-ok appears only when the ruleset was read and nothing may drop; an unreadable ruleset
  // gives no finding here.
  if (report.parsed && report.hits.empty())
    out.push_back(MakeFinding(
        "firewall-ok", Severity::kInfo, "firewall",
        Phrase(TrLater("No firewall rule of the PC drops the discovery traffic (UDP port %s) or ICMP echo."),
               {W(std::to_string(port))})));
  return out;
}

}  // namespace doctor
