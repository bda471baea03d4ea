// snav doctor's checks: nft rulesets, discovery and ARP answers, adapters,
// the expected device, and the JSON document.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli/json.h"
#include "discovery/doctor_checks.h"
#include "discovery/doctor_onvif.h"

namespace {

using doctor::Finding;
using doctor::FirewallHit;
using doctor::Severity;
using doctor::Traffic;

// This is the discovery port given to every check. The rulesets below either match it or
// deliberately miss it.
constexpr uint16_t kPort = 10000;

// The result is in network byte order, as inet_pton writes it. Bad text fails the test and yields
// 0.
uint32_t Ip(const char* text) {
  uint32_t be = 0;
  EXPECT_EQ(inet_pton(AF_INET, text, &be), 1) << text;
  return be;
}

// An `nft -j list ruleset` document: one table, its chains, then the rules
// (each "chain|handle|expr-array").
struct ChainSpec {
  const char* name;
  // An empty hook makes a regular chain, which is written with no type, hook or policy and is
  // reached only by a jump.
  const char* hook;  // "" for a regular chain
  const char* policy;
};
struct RuleSpec {
  const char* chain;
  int handle;
  const char* expr;
};

// This builds a ruleset document: metainfo, one table named "filter" in the given family, the
// chains with handles numbered from 1 in the order given, and then the rules. Each rule keeps the
// handle it was given and its expr array pasted in unchanged.
std::string Ruleset(const char* family, std::vector<ChainSpec> chains, std::vector<RuleSpec> rules) {
  std::string doc = R"({"nftables":[{"metainfo":{"version":"1.0.6","json_schema_version":1}},)";
  doc += std::string(R"({"table":{"family":")") + family + R"(","name":"filter","handle":1}})";
  int handle = 1;
  for (const auto& c : chains) {
    doc += std::string(R"(,{"chain":{"family":")") + family + R"(","table":"filter","name":")" + c.name +
           R"(","handle":)" + std::to_string(handle++);
    // Only base chains get type filter, priority 0 and the given policy.
    if (*c.hook != '\0')
      doc += std::string(R"(,"type":"filter","hook":")") + c.hook + R"(","prio":0,"policy":")" + c.policy + "\"";
    doc += "}}";
  }
  for (const auto& r : rules)
    doc += std::string(R"(,{"rule":{"family":")") + family + R"(","table":"filter","chain":")" + r.chain +
           R"(","handle":)" + std::to_string(r.handle) + R"(,"expr":)" + r.expr + "}}";
  return doc + "]}";
}

// The counter expression has to appear in the rendered hit text, as in "udp sport 10000 counter
// drop".
const char* kUdpSport10000Drop =
    R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"sport"}},"right":10000}},)"
    R"({"counter":{"packets":0,"bytes":0}},{"drop":null}])";
const char* kIcmpReject =
    R"([{"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":"icmp"}},)"
    R"({"reject":{"type":"icmp","expr":"admin-prohibited"}}])";
const char* kEstablishedAccept =
    R"([{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}])";
const char* kLoopbackAccept = R"([{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},{"accept":null}])";
const char* kSshAccept = R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":22}},{"accept":null}])";

// A handle of -1 marks a hit on the chain's policy rather than on a rule.
struct ExpectedHit {
  Traffic traffic;
  bool certain;
  const char* chain;
  int handle;  // -1: the policy
  const char* text;
};

TEST(DoctorFirewall, RulesetsToHits) {
  struct Case {
    const char* name;
    std::string ruleset;
    std::vector<ExpectedHit> hits;
  };
  // This is a base input chain with an accept policy, so only rules can drop.
  const std::vector<ChainSpec> input = {{"input", "input", "accept"}};
  // An established/related accept placed before the ICMP reject means the echo replies pass. Rules
  // for another port, or for TCP on 10000, give no hit. An output rule gives kQueries. A drop
  // policy counts as a hit unless a th sport 10000 accept comes first. A jump into "lan" is
  // followed. Address prefixes, a preceding interface-specific accept, or a range that by its case
  // name covers only part of the PC's ports make a hit uncertain. Loopback-only drops, ip6 tables
  // and the forward hook give none.
  const Case cases[] = {
      {"udp from the discovery port dropped",
       Ruleset("inet", input, {{"input", 3, kLoopbackAccept}, {"input", 5, kUdpSport10000Drop}}),
       {{Traffic::kAnswers, true, "input", 5, "udp sport 10000 counter drop"}}},
      {"icmp rejected: echo replies, not the udp answers",
       Ruleset("ip", input, {{"input", 4, kIcmpReject}}),
       {{Traffic::kEchoReplies, true, "input", 4, "meta l4proto icmp reject with icmp admin-prohibited"}}},
      {"icmp rejected after established accepted: replies pass",
       Ruleset("ip", input, {{"input", 3, kEstablishedAccept}, {"input", 4, kIcmpReject}}),
       {}},
      {"accept-only ruleset",
       Ruleset("inet", input, {{"input", 3, kLoopbackAccept}, {"input", 4, kSshAccept}, {"input", 5, kEstablishedAccept}}),
       {}},
      {"another port",
       Ruleset("inet", input,
               {{"input", 6, R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"sport"}},"right":53}},{"drop":null}])"},
                {"input", 7, R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":{"set":[53,{"range":[67,68]}]}}},{"drop":null}])"}}),
       {}},
      {"tcp rule on the discovery port",
       Ruleset("inet", input,
               {{"input", 6, R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"sport"}},"right":10000}},{"drop":null}])"}}),
       {}},
      {"queries rejected on the way out",
       Ruleset("ip", {{"output", "output", "accept"}},
               {{"output", 3, R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":10000}},{"reject":{"type":"icmp","expr":"port-unreachable"}}])"}}),
       {{Traffic::kQueries, true, "output", 3, "udp dport 10000 reject with icmp port-unreachable"}}},
      {"policy drop: established accepted, new answers fall to the policy",
       Ruleset("inet", {{"input", "input", "drop"}}, {{"input", 3, kEstablishedAccept}, {"input", 4, kSshAccept}}),
       {{Traffic::kAnswers, true, "input", -1, "policy drop"}}},
      {"policy drop with the answers accepted",
       Ruleset("inet", {{"input", "input", "drop"}},
               {{"input", 3, kEstablishedAccept},
                {"input", 4, R"([{"match":{"op":"==","left":{"payload":{"protocol":"th","field":"sport"}},"right":10000}},{"accept":null}])"}}),
       {}},
      {"drop in a chain reached by a jump",
       Ruleset("inet", {{"input", "input", "accept"}, {"lan", "", ""}},
               {{"input", 3, R"([{"jump":{"target":"lan"}}])"},
                {"lan", 9, R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":{"range":[1000,9999]}}},{"drop":null}])"}}),
       {{Traffic::kAnswers, true, "lan", 9, "udp dport 1000-9999 drop"}}},
      {"part of the PC's port range: may drop",
       Ruleset("inet", input,
               {{"input", 5, R"([{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":{"range":[5000,6000]}}},{"drop":null}])"}}),
       {{Traffic::kAnswers, false, "input", 5, "udp dport 5000-6000 drop"}}},
      {"source addresses cannot be decided: may drop",
       Ruleset("inet", input,
               {{"input", 5, R"([{"match":{"op":"==","left":{"payload":{"protocol":"ip","field":"saddr"}},"right":{"prefix":{"addr":"10.0.0.0","len":8}}}},{"drop":null}])"}}),
       {{Traffic::kAnswers, false, "input", 5, "ip saddr 10.0.0.0/8 drop"},
        {Traffic::kEchoReplies, false, "input", 5, "ip saddr 10.0.0.0/8 drop"}}},
      {"after a maybe-accept a drop is uncertain",
       Ruleset("inet", input,
               {{"input", 4, R"([{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"eth0"}},{"accept":null}])"},
                {"input", 5, kUdpSport10000Drop}}),
       {{Traffic::kAnswers, false, "input", 5, "udp sport 10000 counter drop"}}},
      {"new connections dropped through a verdict map",
       Ruleset("inet", input,
               {{"input", 8, R"([{"vmap":{"key":{"ct":{"key":"state"}},"data":{"set":[["established",{"accept":null}],["new",{"drop":null}]]}}}])"}}),
       {{Traffic::kAnswers, true, "input", 8, "ct state vmap { established : accept, new : drop }"}}},
      {"loopback-only drop", Ruleset("inet", input, {{"input", 3, R"([{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},{"drop":null}])"}}), {}},
      {"ipv6 table", Ruleset("ip6", input, {{"input", 5, kUdpSport10000Drop}}), {}},
      {"forward hook", Ruleset("inet", {{"forward", "forward", "drop"}}, {{"forward", 5, kUdpSport10000Drop}}), {}},
  };
  // Hits must come in order with every field equal. The table is always "filter" because Ruleset
  // names it so.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doctor::FirewallReport report = doctor::CheckRuleset(c.ruleset, kPort);
    ASSERT_TRUE(report.parsed) << report.error;
    ASSERT_EQ(report.hits.size(), c.hits.size());
    for (size_t i = 0; i < c.hits.size(); ++i) {
      const FirewallHit& got = report.hits[i];
      const ExpectedHit& want = c.hits[i];
      EXPECT_EQ(got.traffic, want.traffic) << i;
      EXPECT_EQ(got.certain, want.certain) << i;
      EXPECT_EQ(got.chain, want.chain) << i;
      EXPECT_EQ(got.handle, want.handle) << i;
      EXPECT_EQ(got.text, want.text) << i;
      EXPECT_EQ(got.table, "filter") << i;
    }
  }
}

// Empty text, non-JSON, a missing "nftables" key, a non-array value or a top-level array all leave
// parsed false with an error set. FirewallFindings then gives nothing, not even firewall-ok.
TEST(DoctorFirewall, UnreadableInputIsNotARuleset) {
  for (const char* text : {"", "not json", R"({"other":[]})", R"({"nftables":{}})", "[1,2]"}) {
    SCOPED_TRACE(text);
    doctor::FirewallReport report = doctor::CheckRuleset(text, kPort);
    EXPECT_FALSE(report.parsed);
    EXPECT_FALSE(report.error.empty());
    EXPECT_TRUE(doctor::FirewallFindings(report, kPort).empty());
  }
}

// The brace fields are traffic, certain, family, table, chain, handle and text. A certain drop of
// answers is a problem that quotes the rule, says where it sits, and offers the nft delete command
// with its handle. An uncertain drop is a warning saying " may drop ". A policy hit suggests
// inserting an accept rule instead of a delete.
TEST(DoctorFirewall, HitsToFindings) {
  struct Case {
    const char* name;
    FirewallHit hit;
    const char* code;
    Severity severity;
    std::vector<const char*> in_text_or_action;
  };
  const Case cases[] = {
      {"certain answers drop", {Traffic::kAnswers, true, "inet", "filter", "input", 5, "udp sport 10000 drop"},
       "firewall-drops-answers", Severity::kProblem,
       {"'udp sport 10000 drop'", "table inet filter, chain input, handle 5", " drops ", "UDP from port 10000",
        "nft delete rule inet filter input handle 5"}},
      {"uncertain answers drop", {Traffic::kAnswers, false, "inet", "filter", "input", 5, "ip saddr 10.0.0.0/8 drop"},
       "firewall-drops-answers", Severity::kWarning, {" may drop "}},
      {"queries", {Traffic::kQueries, true, "ip", "filter", "output", 3, "udp dport 10000 drop"},
       "firewall-drops-queries", Severity::kProblem, {"UDP to port 10000"}},
      {"icmp", {Traffic::kEchoReplies, true, "ip", "filter", "input", 4, "meta l4proto icmp reject"},
       "firewall-drops-icmp", Severity::kWarning, {"ICMP echo replies", "whether an address is in use"}},
      {"policy", {Traffic::kAnswers, true, "inet", "filter", "input", -1, "policy drop"}, "firewall-drops-answers",
       Severity::kProblem, {"policy of chain input", "nft insert rule inet filter input udp sport 10000 accept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doctor::FirewallReport report;
    report.parsed = true;
    report.hits = {c.hit};
    auto findings = doctor::FirewallFindings(report, kPort);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, c.code);
    EXPECT_EQ(findings[0].severity, c.severity);
    for (const char* part : c.in_text_or_action)
      EXPECT_NE((findings[0].text + findings[0].action).find(part), std::string::npos) << part;
  }
  // A parsed report with no hits gives exactly one finding: firewall-ok at info level.
  doctor::FirewallReport clean;
  clean.parsed = true;
  auto ok = doctor::FirewallFindings(clean, kPort);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].code, "firewall-ok");
  EXPECT_EQ(ok[0].severity, Severity::kInfo);
}

// ------------------------------------------------------------ answers

doctor::LinkState Link(const char* name, std::vector<std::pair<const char*, uint8_t>> addresses, bool up = true,
                       bool carrier = true) {
  // The index is always 2, and up and carrier default to true. Addresses are (dotted text, prefix
  // length) pairs.
  doctor::LinkState s;
  s.name = name;
  s.index = 2;
  s.up = up;
  s.carrier = carrier;
  for (auto [a, p] : addresses) s.addresses.push_back({Ip(a), p});
  return s;
}

// Every answer reports the model "ORNX-QD1". Passing listed = false gives the other-model finding.
doctor::Answer Answer(const char* mac, const char* ip, bool listed = true) {
  return doctor::Answer{mac, Ip(ip), "ORNX-QD1", listed};
}

// Each finding is reduced to "code:severity:subject" so that a whole list compares in one
// EXPECT_EQ, order included.
std::vector<std::string> Codes(const std::vector<Finding>& findings) {
  std::vector<std::string> codes;
  for (const auto& f : findings) codes.push_back(f.code + ":" + doctor::SeverityName(f.severity) + ":" + f.subject);
  return codes;
}

TEST(DoctorAnswers, ConflictsSubnetsAndLinkLocal) {
  // pc_aliases adds a 169.254 alias to pc-a. pc_unplugged takes pc-a's carrier away, so its subnet
  // no longer counts.
  const std::vector<doctor::LinkState> pc = {Link("pc-a", {{"192.168.0.10", 24}}), Link("pc-b", {{"10.20.0.10", 16}})};
  const std::vector<doctor::LinkState> pc_aliases = {Link("pc-a", {{"192.168.0.10", 24}, {"169.254.7.8", 16}}),
                                                      Link("pc-b", {{"10.20.0.10", 16}})};
  const std::vector<doctor::LinkState> pc_unplugged = {Link("pc-a", {{"192.168.0.10", 24}}, true, false),
                                                        Link("pc-b", {{"10.20.0.10", 16}})};
  const char* a = "00-02-D1-00-00-0A";
  const char* b = "00-02-D1-00-00-0B";
  struct Case {
    const char* name;
    std::vector<doctor::Answer> answers;
    const std::vector<doctor::LinkState>* links;
    bool aliases;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"healthy", {Answer(a, "192.168.0.50"), Answer(b, "10.20.1.1")}, &pc, true, {}},
      {"the same device answering twice", {Answer(a, "192.168.0.50"), Answer(a, "192.168.0.50")}, &pc, true, {}},
      {"two MACs on one address",
       {Answer(a, "192.168.0.60"), Answer(b, "192.168.0.60")}, &pc, true,
       {"address-conflict:problem:192.168.0.60"}},
      {"a device on the PC's address", {Answer(a, "192.168.0.10")}, &pc, true,
       {"device-uses-pc-address:problem:00-02-D1-00-00-0A"}},
      {"another subnet", {Answer(a, "192.168.7.50")}, &pc, true,
       {"device-outside-subnets:problem:00-02-D1-00-00-0A"}},
      {"a subnet only on an adapter without link", {Answer(a, "192.168.0.50")}, &pc_unplugged, true,
       {"device-outside-subnets:problem:00-02-D1-00-00-0A"}},
      {"link-local reached by the alias", {Answer(a, "169.254.1.2")}, &pc_aliases, true,
       {"link-local-device:info:00-02-D1-00-00-0A"}},
      {"link-local without aliases", {Answer(a, "169.254.1.2")}, &pc, false,
       {"link-local-unreachable:warning:00-02-D1-00-00-0A"}},
      {"factory address through the aliases' route", {Answer(a, "192.168.0.99")}, &pc_aliases, true, {}},
      {"factory address in no subnet, with the route", {Answer(a, "192.168.0.99")},
       &pc_unplugged, true, {"factory-address:info:00-02-D1-00-00-0A"}},
      {"another maker's model", {Answer(a, "192.168.0.50", false)}, &pc, true,
       {"other-model:info:00-02-D1-00-00-0A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument says whether link-local aliases are in use in this run.
    EXPECT_EQ(Codes(doctor::CheckAnswers(c.answers, *c.links, c.aliases)), c.codes);
  }
}

TEST(DoctorAnswers, ALinkLocalDeviceIsReachedOnlyThroughTheLinkItAnsweredOn) {
  // Unlike Link, this sets its own index, so answers can point at pc-a (2), pc-b (3) or pc-c (4).
  auto link = [](const char* name, unsigned index, std::vector<std::pair<const char*, uint8_t>> addresses) {
    doctor::LinkState s = Link(name, std::move(addresses));
    s.index = index;
    return s;
  };
  const std::vector<doctor::LinkState> pc = {link("pc-a", 2, {{"192.168.0.10", 24}, {"169.254.7.8", 16}}),
                                             link("pc-b", 3, {{"10.20.0.10", 16}, {"169.254.9.9", 16}}),
                                             link("pc-c", 4, {{"10.30.0.10", 16}})};
  // An index of 0 means unknown. arrival is the adapter the answer came in on, and route is the
  // one the PC would send through.
  auto answer = [](unsigned arrival, unsigned route) {
    doctor::Answer a = Answer("00-02-D1-00-00-0A", "169.254.10.20");
    a.arrival_ifindex = arrival;
    a.route_ifindex = route;
    return a;
  };
  struct Case {
    const char* name;
    doctor::Answer answer;
    bool aliases;
    const char* code;
    std::vector<const char*> in_text, not_in_text;
  };
  // When arrival and route agree, the finding names only the arrival adapter's alias. When they
  // disagree, it warns that the device cannot be reached. An unknown route falls back to the
  // arrival adapter's alias. An arrival on pc-c, which has no alias, gives a warning. An unknown
  // arrival lists every alias in link order, separated by commas. With aliases off, the finding is
  // a warning even though the links carry them.
  const Case cases[] = {
      {"answers on pc-b, sent through pc-b", answer(3, 3), true, "link-local-device:info:00-02-D1-00-00-0A",
       {"alias 169.254.9.9 on pc-b reaches it"}, {"pc-a"}},
      {"answers on pc-b, sent through pc-a", answer(3, 2), true, "link-local-unreachable:warning:00-02-D1-00-00-0A",
       {"answers on pc-b", "sends to it through pc-a", "cannot be reached"}, {}},
      {"answers on pc-b, no route known", answer(3, 0), true, "link-local-device:info:00-02-D1-00-00-0A",
       {"169.254.9.9 on pc-b"}, {"pc-a"}},
      {"answers on an adapter without an alias", answer(4, 2), true,
       "link-local-unreachable:warning:00-02-D1-00-00-0A", {"answers on pc-c, which has no link-local alias"}, {}},
      {"arrival unknown: any alias", answer(0, 0), true, "link-local-device:info:00-02-D1-00-00-0A",
       {"169.254.7.8 on pc-a, 169.254.9.9 on pc-b"}, {}},
      {"no aliases in this run", answer(3, 3), false, "link-local-unreachable:warning:00-02-D1-00-00-0A",
       {"the PC has none on a working adapter"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = doctor::CheckAnswers({c.answer}, pc, c.aliases);
    ASSERT_EQ(Codes(findings), std::vector<std::string>{c.code});
    for (const char* part : c.in_text) EXPECT_NE(findings[0].text.find(part), std::string::npos) << findings[0].text;
    for (const char* part : c.not_in_text)
      EXPECT_EQ(findings[0].text.find(part), std::string::npos) << findings[0].text;
  }
}

TEST(DoctorAnswers, OutsideSubnetSaysWhatToDo) {
  auto findings = doctor::CheckAnswers({Answer("00-02-D1-00-00-0A", "192.168.7.50")},
                                       {Link("pc-a", {{"192.168.0.10", 24}, {"169.254.3.4", 16}})}, true);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].text.find("192.168.0.0/24"), std::string::npos) << findings[0].text;
  EXPECT_EQ(findings[0].text.find("169.254"), std::string::npos) << "the alias is not the PC's subnet";
  EXPECT_NE(findings[0].action.find("Give the PC an address in 192.168.7.0/24"), std::string::npos)
      << findings[0].action;
  EXPECT_NE(findings[0].action.find("to one in 192.168.0.0/24"), std::string::npos) << findings[0].action;
}

// Each map goes from an address to the set of MACs that answered ARP for it. An empty set is
// silence and gives no finding. Two MACs for a device address give arp-conflict, and any MAC
// answering for a PC address gives pc-address-in-use.
TEST(DoctorAnswers, ArpAnswers) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::set<std::string>> devices, pc;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"one card per address", {{Ip("192.168.0.50"), {"02-00-00-00-00-01"}}}, {{Ip("192.168.0.10"), {}}}, {}},
      {"silence", {{Ip("192.168.0.50"), {}}}, {}, {}},
      {"two cards for one address",
       {{Ip("192.168.0.50"), {"02-00-00-00-00-01", "02-00-00-00-00-02"}}}, {}, {"arp-conflict:problem:192.168.0.50"}},
      {"someone on the PC's address", {}, {{Ip("192.168.0.10"), {"02-00-00-00-00-03"}}},
       {"pc-address-in-use:problem:192.168.0.10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes(doctor::CheckArpAnswers(c.devices, c.pc)), c.codes);
  }
}

// The loopback adapter gives no finding. Each other adapter gives one finding, in link order: down
// wins over a missing carrier, and an adapter without an address or a point-to-point one is
// reported as such. When none is usable, a final no-usable-adapter problem with the subject "PC"
// is added.
TEST(DoctorAdapters, StateOfEachAdapter) {
  doctor::LinkState lo = Link("lo", {{"127.0.0.1", 8}});
  lo.loopback = true;
  doctor::LinkState ppp = Link("ppp0", {{"203.0.113.9", 32}});
  ppp.point_to_point = true;
  struct Case {
    const char* name;
    std::vector<doctor::LinkState> links;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"one good adapter", {lo, Link("eth0", {{"192.168.0.10", 24}})}, {"adapter-ok:info:eth0"}},
      {"no carrier beside a good one",
       {Link("eth0", {{"192.168.0.10", 24}}), Link("eth1", {{"10.0.0.1", 8}}, true, false)},
       {"adapter-ok:info:eth0", "no-carrier:warning:eth1"}},
      {"nothing usable",
       {lo, Link("eth0", {{"192.168.0.10", 24}}, false, false), Link("eth1", {}), ppp},
       {"adapter-down:warning:eth0", "adapter-without-address:warning:eth1", "adapter-point-to-point:info:ppp0",
        "no-usable-adapter:problem:PC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes(doctor::CheckAdapters(c.links)), c.codes);
  }
  // The no-carrier text lists the adapter's addresses in address/prefix form.
  auto unplugged = doctor::CheckAdapters({Link("eth1", {{"10.0.0.1", 8}}, true, false)});
  ASSERT_FALSE(unplugged.empty());
  EXPECT_NE(unplugged[0].text.find("10.0.0.1/8"), std::string::npos) << unplugged[0].text;
}

TEST(DoctorAskedDevice, FoundByBroadcastByMacOrNotAtAll) {
  const char* mac = "00-02-D1-00-00-0A";
  // The fields are the text as given, an optional MAC and an optional IP. The finding's subject is
  // the text as given.
  doctor::AskedDevice by_mac{mac, std::string(mac), std::nullopt};
  doctor::AskedDevice by_ip{"192.168.0.50", std::nullopt, Ip("192.168.0.50")};
  const std::vector<doctor::LinkState> links = {Link("pc-a", {{"192.168.0.10", 24}}),
                                                Link("pc-b", {{"10.20.0.10", 16}}, true, false)};
  doctor::AskedResult broadcast;
  broadcast.broadcast = {Answer("00-02-D1-00-00-0B", "192.168.0.51"), Answer(mac, "192.168.0.50")};
  doctor::AskedResult only_mac;
  only_mac.broadcast = {Answer("00-02-D1-00-00-0B", "192.168.0.51")};
  only_mac.mac_searched = true;
  only_mac.by_mac = {Answer(mac, "192.168.0.50")};
  doctor::AskedResult none;
  none.mac_searched = true;
  doctor::AskedResult arp_only;
  arp_only.arp_answered = true;
  struct Case {
    const char* name;
    // The references point at the locals above, which outlive the array.
    const doctor::AskedDevice& asked;
    const doctor::AskedResult& result;
    bool firewall;
    std::string code;
    std::vector<const char*> parts;
  };
  // A broadcast hit gives info naming the other identity, for example the IP when asked by MAC. A
  // hit only in the MAC search is a warning. No hit at all is a problem, and with the firewall
  // flag and unplugged pc-b the action mentions both. An address that answers ARP alone points the
  // user to the MAC on the label.
  const Case cases[] = {
      {"MAC, broadcast", by_mac, broadcast, false, "device-found:info:" + std::string(mac), {"192.168.0.50"}},
      {"IP, broadcast", by_ip, broadcast, false, "device-found:info:192.168.0.50", {mac}},
      {"MAC, only by MAC", by_mac, only_mac, false, "device-found-by-mac-only:warning:" + std::string(mac),
       {"only a search by its MAC"}},
      {"MAC, nowhere", by_mac, none, true, "device-not-found:problem:" + std::string(mac),
       {"neither the broadcast search nor a search by its MAC", "pc-b", "firewall"}},
      {"IP, answers ARP only", by_ip, arp_only, false, "device-not-found:problem:192.168.0.50",
       {"answers ARP for 192.168.0.50", "MAC from the device's label"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto findings = doctor::CheckAskedDevice(c.asked, c.result, links, c.firewall);
    ASSERT_EQ(Codes(findings), std::vector<std::string>{c.code});
    for (const char* part : c.parts)
      EXPECT_NE((findings[0].text + findings[0].action).find(part), std::string::npos) << part;
  }
  // With no firewall flag and no adapter without link, the action mentions neither.
  auto quiet = doctor::CheckAskedDevice(by_mac, none, {Link("pc-a", {{"192.168.0.10", 24}})}, false);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].action.find("firewall"), std::string::npos) << "no firewall finding to point at";
  EXPECT_EQ(quiet[0].action.find("no link"), std::string::npos);
}

// Each ONVIF camera's facts and the one finding they give (or none).
TEST(DoctorOnvif, FactsToFindings) {
  // This starts from a camera that answered SOAP with a known clock, then applies the given
  // change.
  auto facts = [](auto change) {
    doctor::OnvifFacts f;
    f.name = "Lumenza LZ-100";
    f.address = "192.168.0.61";
    f.xaddr = "http://192.168.0.61/onvif/device_service";
    f.soap_answered = true;
    f.clock_known = true;
    change(f);
    return f;
  };
  // The offset is in seconds, with positive meaning the device is ahead. The device-dated token
  // counts as tried only when the PC-dated one was refused.
  auto skewed = [](int64_t offset, bool pc_refused, bool device_refused) {
    return [=](doctor::OnvifFacts& f) {
      f.clock_offset_s = offset;
      f.login_tried = true;
      f.pc_dated_refused = pc_refused;
      f.device_dated_tried = pc_refused;
      f.device_dated_refused = device_refused;
    };
  };
  struct Case {
    const char* name;
    doctor::OnvifFacts facts;
    const char* code;  // "" for no finding
    Severity severity;
    std::vector<std::string> words;
  };
  // An offset of 5 s still gives no finding. A refused PC-dated token is a problem that quotes the
  // offset and suggests a time sync, and points to the user and password when both tokens fail. A
  // token that was taken while the clock is off is only info. No SOAP answer quotes the xaddr with
  // the failure in brackets. Outside-subnet findings quote reach_text and win over the missing
  // SOAP answer.
  const std::vector<Case> cases = {
      {"healthy", facts([](doctor::OnvifFacts&) {}), "", Severity::kInfo, {}},
      {"clock off by the tolerance", facts(skewed(5, false, false)), "", Severity::kInfo, {}},
      {"token dated by the PC refused", facts(skewed(3600, true, false)), "onvif-clock-refused", Severity::kProblem,
       {"The ONVIF camera Lumenza LZ-100 at 192.168.0.61 refused a login token dated by the PC's clock",
        "its clock is off by 3600 s (ahead of the PC's)", "It took the same login dated by its own clock",
        "snav setup 192.168.0.61 --time sync"}},
      {"both tokens refused", facts(skewed(-7, true, true)), "onvif-clock-refused", Severity::kProblem,
       {"its clock is off by 7 s (behind the PC's)", "Check the user and password", "--time sync"}},
      {"token taken, clock off", facts(skewed(600, false, false)), "onvif-clock-off", Severity::kInfo,
       {"took the login, but its clock is off by 600 s"}},
      {"no SOAP", facts([](doctor::OnvifFacts& f) {
         f.soap_answered = false;
         f.soap_failure = "connection refused";
       }),
       "onvif-no-soap", Severity::kProblem,
       {"answers the search (WS-Discovery) but not at its service address "
        "http://192.168.0.61/onvif/device_service (connection refused)",
        "ONVIF is turned on"}},
      {"outside, reached", facts([](doctor::OnvifFacts& f) {
         f.outside_subnets = true;
         f.reach_text = "192.168.0.61 is outside the subnets of eth1: reached through the temporary address "
                        "192.168.0.7 on eth1";
       }),
       "onvif-outside-subnets", Severity::kWarning,
       {"reached through the temporary address 192.168.0.7 on eth1", "snav free-address"}},
      {"outside, not reached", facts([](doctor::OnvifFacts& f) {
         f.outside_subnets = true;
         f.reach_failed = true;
         f.soap_answered = false;
         f.reach_text = "192.168.0.61 is outside the subnets of eth1 and no temporary address could be added there";
       }),
       "onvif-outside-subnets", Severity::kProblem,
       {"no temporary address could be added", "CAP_NET_ADMIN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> found = doctor::CheckOnvifDevices({c.facts});
    // An empty code expects no finding. found.front() runs only if the expectation fails, and then
    // found is not empty.
    if (*c.code == '\0') {
      EXPECT_TRUE(found.empty()) << found.front().code;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, c.code);
    EXPECT_EQ(found[0].severity, c.severity);
    // The subject is the camera's address.
    EXPECT_EQ(found[0].subject, "192.168.0.61");
    for (const std::string& w : c.words)
      EXPECT_NE((found[0].text + " " + found[0].action).find(w), std::string::npos) << w;
  }
}

// The loopback adapter is left out, and usable is false for pc-b, which has no carrier. Unset
// device texts come out as "". name and hardware become manufacturer and model, and http_port is
// 80 though no port is set. problems counts only findings of problem severity, giving 1 here. The
// key order is fixed by the expected string.
TEST(DoctorJson, Document) {
  cli::DoctorReport report;
  doctor::LinkState lo = Link("lo", {{"127.0.0.1", 8}});
  lo.loopback = true;
  report.adapters = {lo, Link("pc-a", {{"192.168.0.10", 24}}), Link("pc-b", {}, true, false)};
  FoundDevice d{};
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, 0x33};
  std::memcpy(d.mac, mac, 6);
  std::strcpy(d.ip, "192.168.0.50");
  std::strcpy(d.model, "ORNX-QD1");
  d.http_port = 80;
  report.devices = {d};
  devaccess::onvif::DiscoveredDevice camera;
  camera.name = "Lumenza";
  camera.hardware = "LZ-100";
  camera.address = "192.168.0.61";
  camera.endpoint = "urn:uuid:1";
  camera.xaddr = "http://192.168.0.61/onvif/device_service";
  report.onvif_devices = {camera};
  report.findings = {{"address-conflict", Severity::kProblem, "192.168.0.60", "two", "fix"},
                     {"no-carrier", Severity::kWarning, "pc-b", "no link", ""},
                     {"adapter-ok", Severity::kInfo, "pc-a", "ok", ""}};
  EXPECT_EQ(cli::DumpJson(cli::DoctorJson(report)),
            R"({"adapters":[{"name":"pc-a","up":true,"carrier":true,"addresses":["192.168.0.10/24"],"usable":true},)"
            R"({"name":"pc-b","up":true,"carrier":false,"addresses":[],"usable":false}],)"
            R"("devices":[{"mac":"00-02-D1-11-22-33","ip":"192.168.0.50","model":"ORNX-QD1","product":"",)"
            R"("http_port":80,"second_port":0,"short_text":"","flags":0,"link_local":false}],)"
            R"("onvif_devices":[{"protocol":"onvif","manufacturer":"Lumenza","model":"LZ-100","ip":"192.168.0.61",)"
            R"("http_port":80,"endpoint":"urn:uuid:1","xaddr":"http://192.168.0.61/onvif/device_service"}],)"
            R"("findings":[{"code":"address-conflict","severity":"problem","subject":"192.168.0.60","text":"two","action":"fix"},)"
            R"({"code":"no-carrier","severity":"warning","subject":"pc-b","text":"no link","action":""},)"
            R"({"code":"adapter-ok","severity":"info","subject":"pc-a","text":"ok","action":""}],"problems":1})");
  // An empty report still gives every array, empty, and problems 0.
  cli::DoctorReport empty;
  EXPECT_EQ(cli::DumpJson(cli::DoctorJson(empty)), R"({"adapters":[],"devices":[],"onvif_devices":[],"findings":[],"problems":0})");
}

}  // namespace
