/*
 * Runs the whole doctor. It reads the links, checks the adapters and the firewall, and puts
 * link-local aliases in place as options.aliases says. It then runs the maker's search beside an
 * optional ONVIF search. From the answers it may search again for the asked MAC, rereads the links
 * with the aliases in place, looks up routes to link-local devices, asks ARP on each usable link,
 * and probes the ONVIF cameras the maker's search did not list. Its own aliases are removed before
 * the findings are gathered; the findings are sorted by severity and returned in a Report with the
 * devices seen.
 */
#include "discovery/doctor_run.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "common/tr_later.h"
#include "devaccess/onvif/onvif_search.h"
#include "discovery/alias_addresses.h"
#include "discovery/discovery_keeper.h"
#include "discovery/doctor_probes.h"
#include "discovery/drm_control.h"
#include "discovery/temporary_alias.h"
#include "platform/rtnl.h"

namespace doctor {
namespace {

bool LinkLocal(uint32_t be) { return (ntohl(be) >> 16) == 0xA9FE; }

// Puts a dash between each pair: "0002D1112233" gives "00-02-D1-11-22-33".
std::string DashedMac(const std::string& twelve) {
  std::string text;
  for (size_t i = 0; i < twelve.size(); i += 2) text += (i == 0 ? "" : "-") + twelve.substr(i, 2);
  return text;
}

// Every answer of one search, in order of arrival.
int32_t Search(const std::optional<std::string>& mac, double wait_seconds, const std::function<bool()>& interrupted,
               std::vector<FoundDevice>& out, const std::function<void(size_t)>& devices = {}) {
  // The wait becomes microseconds from now: 1.5 s gives 1500000 µs.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(wait_seconds * 1e6));
  std::set<std::string> macs;
  // Keeps every answer, duplicates included. When devices is set, it reports the count of distinct
  // MACs each time a new MAC arrives. It always returns false.
  auto keep = [&](const FoundDevice& found) {
    out.push_back(found);
    if (devices && macs.insert(std::string(reinterpret_cast<const char*>(found.mac), sizeof found.mac)).second)
      devices(macs.size());
    return false;
  };
  return SearchAnswers(mac ? mac->c_str() : nullptr, deadline, keep, interrupted);
}

std::vector<Answer> Answers(const std::vector<FoundDevice>& records) {
  DeviceRegistry maker_models;  // the default filter, as the list shows
  std::vector<Answer> out;
  for (const auto& r : records) {
    Answer a;
    a.mac = FormatMac(r.mac);
    uint32_t be = 0;
    // Answers whose IP is not a dotted IPv4 address are dropped; the model is bounded by strnlen
    // because the field may fill its array with no terminator.
    if (inet_pton(AF_INET, r.ip, &be) != 1) continue;
    a.ip_be = be;
    a.model = std::string(r.model, strnlen(r.model, sizeof r.model));
    a.listed_model = maker_models.IsAcceptedModel(std::string_view(r.model, strnlen(r.model, sizeof r.model)));
    a.arrival_ifindex = r.arrival_ifindex;
    out.push_back(std::move(a));
  }
  return out;
}

// ARP over each usable link: the answered devices' addresses in its subnets
// (and the asked one) from the PC's address; the PC's own addresses as an
// address probe. Links are asked at once.
struct ArpResult {
  // devices holds the answers to probes of the devices' addresses; pc holds the answers to probes
  // of the PC's own addresses.
  std::map<uint32_t, std::set<std::string>> devices, pc;
  int error = 0;
};

ArpResult AskArp(const std::vector<LinkState>& links, const std::vector<Answer>& answers,
                 std::optional<uint32_t> asked_ip) {
  struct Job {
    bool pc;
    std::future<std::pair<int, std::map<uint32_t, std::set<std::string>>>> result;
  };
  std::vector<Job> jobs;
  for (const auto& link : links) {
    if (!UsableForSearch(link)) continue;
    for (const auto& own : link.addresses) {
      // The PC's own link-local addresses are neither a source nor a subnet for these probes.
      if (LinkLocal(own.address_be)) continue;
      const uint32_t mask = own.prefix == 0 ? 0 : htonl(~0u << (32 - own.prefix));
      std::vector<uint32_t> targets;
      // Targets are answered or asked addresses in this address's subnet, never the PC's own
      // address, each added only once.
      auto want = [&](uint32_t ip) {
        if ((ip & mask) == (own.address_be & mask) && ip != own.address_be &&
            std::find(targets.begin(), targets.end(), ip) == targets.end())
          targets.push_back(ip);
      };
      for (const auto& a : answers) want(a.ip_be);
      if (asked_ip) want(*asked_ip);
      auto ask = [index = link.index](uint32_t source, std::vector<uint32_t> t) {
        std::map<uint32_t, std::set<std::string>> m;
        int rc = CollectArpAnswers(index, source, t, 1000, m);
        return std::make_pair(rc, m);
      };
      // Devices are asked only when there are targets, from the PC's address. The PC's own address
      // is always probed, with source 0.
      if (!targets.empty()) jobs.push_back({false, std::async(std::launch::async, ask, own.address_be, targets)});
      jobs.push_back({true, std::async(std::launch::async, ask, 0u, std::vector<uint32_t>{own.address_be})});
    }
  }
  ArpResult out;
  for (auto& job : jobs) {
    // Waits for every job. A failed job records its error, and a later failure overwrites an
    // earlier one, while the other jobs' answers still count.
    auto [rc, m] = job.result.get();
    if (rc < 0) {
      out.error = rc;
      continue;
    }
    for (auto& [ip, macs] : m) (job.pc ? out.pc : out.devices)[ip].insert(macs.begin(), macs.end());
  }
  return out;
}

Phrase W(std::string word) { return Phrase::Word(std::move(word)); }

// The firewall's findings; drops: whether a rule drops the search's own traffic.
std::vector<Finding> CheckFirewall(bool& drops) {
  // The port comes from a default-constructed DRMEnvironment.
  const uint16_t kDiscoveryPort = DRMEnvironment{}.query_port;
  std::vector<Finding> findings;
  drops = false;
  std::string ruleset, why_not;
  // An unreadable ruleset gives one info finding and leaves drops false.
  if (ReadFirewallRuleset(ruleset, why_not) != 0) {
    findings.push_back(MakeFinding("firewall-not-read", Severity::kInfo, "firewall",
                                   Phrase(TrLater("The firewall rules could not be read (%s): not checked."), {W(why_not)}),
                                   Phrase(TrLater("Run snav doctor as root to check them."))));
    return findings;
  }
  FirewallReport firewall = CheckRuleset(ruleset, kDiscoveryPort);
  if (!firewall.parsed)
    findings.push_back(MakeFinding("firewall-not-read", Severity::kInfo, "firewall",
                                   Phrase(TrLater("The firewall rules could not be read (%s): not checked."),
                                          {W(firewall.error)})));
  // Only hits on answers or queries set drops; echo hits alone do not.
  for (const auto& hit : firewall.hits)
    if (hit.traffic == Traffic::kAnswers || hit.traffic == Traffic::kQueries) drops = true;
  auto more = FirewallFindings(firewall, kDiscoveryPort);
  findings.insert(findings.end(), more.begin(), more.end());
  return findings;
}

// The aliases, their neighbour entries and routes of a run that adds its
// own; they live until Remove() or the end of the run.
class OwnAliases {
 public:
  ~OwnAliases() { Remove(); }
  // Whether they were added; a finding says why not.
  bool Add(std::vector<Finding>& findings) {
    // A failure to read the adapter table returns false with no finding.
    if (NetenvDetector_GetAdapterTable(table_) != 0) return false;
    work_ = std::make_unique<AliasAddresses>(table_, record_);
    if (work_->AddAliasAddresses() == 0) return true;
    // The hint is read from the failed attempt before Remove discards it.
    const char* hint = platform::PrivilegeHint(work_->LastSystemError());
    Remove();
    findings.push_back(MakeFinding(
        "aliases-not-added", Severity::kWarning, "PC",
        hint != nullptr ? Phrase(TrLater("No link-local aliases could be added (%s): devices on factory or link-local "
                                         "addresses may not answer."),
                                 {W(hint)})
                        : Phrase(TrLater("No link-local aliases could be added: devices on factory or link-local "
                                         "addresses may not answer.")),
        Phrase(TrLater("Run snav with CAP_NET_ADMIN (as installed) or as root."))));
    return false;
  }
  void Remove() {
    if (work_) work_->RemoveAliasAddresses();
    work_.reset();
  }

 private:
  AdapterTable table_;
  FileAliasRecord record_;
  std::unique_ptr<AliasAddresses> work_;
};

// Each camera probed at once; the temporary addresses for cameras outside
// their adapter's subnets live until the probes are done.
std::vector<Finding> ProbeOnvif(const std::vector<devaccess::onvif::DiscoveredDevice>& devices, const OnvifLogin& login) {
  FileAliasRecord record;
  TemporaryAliases temporary(record);
  std::mutex mutex;
  // The probes run on several threads and may call reach at the same time, so the mutex keeps the
  // calls to temporary one at a time.
  const OnvifReach reach = [&](uint32_t device_be, unsigned ifindex) {
    std::lock_guard lock(mutex);
    return temporary.Reach(device_be, ifindex);
  };
  std::vector<std::future<OnvifFacts>> probes;
  for (const auto& d : devices)
    probes.push_back(std::async(std::launch::async, [&d, &login, &reach] { return ProbeOnvifDevice(d, login, reach); }));
  std::vector<OnvifFacts> facts;
  // All probes are joined before the temporary addresses go and before the captured locals leave
  // scope.
  for (auto& p : probes) facts.push_back(p.get());
  temporary.RemoveAll();
  return CheckOnvifDevices(facts);
}

}  // namespace

Report RunDoctor(const DoctorOptions& options) {
  AskedDevice asked;
  asked.text = options.device;
  // A dotted IP takes precedence. Otherwise a MAC that NormaliseMacText accepts becomes the dashed
  // form. Text that is neither leaves both unset, yet still reaches CheckAskedDevice.
  if (!asked.text.empty()) {
    uint32_t be = 0;
    if (inet_pton(AF_INET, asked.text.c_str(), &be) == 1)
      asked.ip_be = be;
    else if (auto mac = NormaliseMacText(asked.text))
      asked.mac = DashedMac(*mac);
  }
  // Without a callback the run is never interrupted.
  auto interrupted = [&options] { return options.interrupted && options.interrupted(); };

  Report report;
  if (ReadLinkStates(report.adapters) != 0) {
    report.status = -1;
    report.failure = "cannot read the network adapters";
    return report;
  }
  std::vector<Finding> findings = CheckAdapters(report.adapters);

  // The firewall first: its verdict also explains a missing device.
  bool firewall_drops = false;
  {
    auto more = CheckFirewall(firewall_drops);
    findings.insert(findings.end(), more.begin(), more.end());
  }

  OwnAliases own;
  bool aliases = false;
  switch (options.aliases) {
    case AliasPolicy::kAddOwn:
      aliases = own.Add(findings);
      break;
    case AliasPolicy::kCallerAdded:
      aliases = true;
      break;
    case AliasPolicy::kNone:
      findings.push_back(MakeFinding("aliases-not-added", Severity::kWarning, "PC",
                                     Phrase(TrLater("No link-local aliases are in place: devices on factory or "
                                                    "link-local addresses may not answer.")),
                                     Phrase(TrLater("Run the program with CAP_NET_ADMIN (as installed) or as root."))));
      break;
  }

  // The ONVIF search listens for the same time, beside the maker's own.
  std::future<int32_t> onvif_search;
  if (options.onvif)
    onvif_search = std::async(std::launch::async, [&options, &report] {
      devaccess::onvif::OnvifSearchOptions o;
      // Seconds become milliseconds: 2.5 gives 2500.
      o.wait_ms = static_cast<uint32_t>(options.wait_seconds * 1000);
      o.interrupted = options.interrupted;
      o.found = options.onvif_found;
      return devaccess::onvif::SearchOnvifDevices(o, report.onvif_devices);
    });
  std::vector<FoundDevice> records;
  const int32_t searched = Search(std::nullopt, options.wait_seconds, options.interrupted, records, options.native_found);
  // A camera that answered neither is no finding of its own: the search's failure is.
  if (onvif_search.valid()) onvif_search.get();
  // Only the maker's search decides failure; the ONVIF search's result is dropped.
  if (int32_t rc = searched; rc != 0) {
    report.status = rc;
    report.failure = "Create DRM fail";
    return report;
  }
  AskedResult asked_result;
  asked_result.broadcast = Answers(records);
  const bool asked_seen = std::any_of(asked_result.broadcast.begin(), asked_result.broadcast.end(), [&](const auto& a) {
    return (asked.mac && a.mac == *asked.mac) || (asked.ip_be && a.ip_be == *asked.ip_be);
  });
  // Searches by MAC only when a MAC was asked, the broadcast missed it and the run is not
  // interrupted. Its answers join records, so the later checks and the device list see them.
  if (asked.mac && !asked_seen && !interrupted()) {
    std::vector<FoundDevice> by_mac;
    const std::string twelve = *NormaliseMacText(*asked.mac);
    if (Search(twelve, options.wait_seconds, options.interrupted, by_mac) == 0) {
      asked_result.mac_searched = true;
      asked_result.by_mac = Answers(by_mac);
      records.insert(records.end(), by_mac.begin(), by_mac.end());
    }
  }
  std::vector<LinkState> with_aliases;
  // With the aliases in place, the links are read again; if that read fails, the first read stands
  // in.
  if (ReadLinkStates(with_aliases) != 0) with_aliases = report.adapters;
  std::vector<Answer> answers = Answers(records);
  // Where the PC sends to link-local devices while the aliases are in place.
  std::vector<uint32_t> link_local;
  for (const auto& a : answers)
    if (LinkLocal(a.ip_be)) link_local.push_back(a.ip_be);
  const std::map<uint32_t, unsigned> routes = RouteInterfaces(link_local);
  for (auto& a : answers)
    if (auto at = routes.find(a.ip_be); at != routes.end()) a.route_ifindex = at->second;

  // ARP is asked over the links as they were before the aliases.
  const ArpResult arp = AskArp(report.adapters, answers, asked.ip_be);
  // The maker's devices that also answer WS-Discovery are the native list's.
  std::erase_if(report.onvif_devices, [&answers](const devaccess::onvif::DiscoveredDevice& d) {
    uint32_t be = 0;
    return inet_pton(AF_INET, d.address.c_str(), &be) == 1 &&
           std::any_of(answers.begin(), answers.end(), [be](const Answer& a) { return a.ip_be == be; });
  });
  std::vector<Finding> onvif_findings;
  if (!report.onvif_devices.empty() && !interrupted()) onvif_findings = ProbeOnvif(report.onvif_devices, options.onvif_login);
  // Own aliases are removed only after the ONVIF probes, and before the findings are gathered.
  own.Remove();
  if (arp.error != 0) {
    const char* hint = platform::PrivilegeHint(arp.error);
    findings.push_back(MakeFinding(
        "arp-not-checked", Severity::kInfo, "PC",
        hint != nullptr ? Phrase(TrLater("ARP answers could not be checked for conflicts (%s)."), {W(hint)})
                        : Phrase(TrLater("ARP answers could not be checked for conflicts.")),
        Phrase(TrLater("Run snav with CAP_NET_RAW (as installed) or as root."))));
  }
  if (asked.ip_be) {
    auto at = arp.devices.find(*asked.ip_be);
    asked_result.arp_answered = at != arp.devices.end() && !at->second.empty();
  }

  auto add = [&findings](std::vector<Finding> more) { findings.insert(findings.end(), more.begin(), more.end()); };
  add(CheckAnswers(answers, with_aliases, aliases));
  add(CheckArpAnswers(arp.devices, arp.pc));
  add(std::move(onvif_findings));
  // An expected address that an ONVIF camera answered for is found, by the other search.
  const auto onvif_asked = std::find_if(report.onvif_devices.begin(), report.onvif_devices.end(), [&asked](const auto& d) {
    uint32_t be = 0;
    return asked.ip_be && inet_pton(AF_INET, d.address.c_str(), &be) == 1 && be == *asked.ip_be;
  });
  if (onvif_asked != report.onvif_devices.end())
    findings.push_back(MakeFinding("asked-device-onvif", Severity::kInfo, asked.text,
                                   Phrase(TrLater("The device at %s is an ONVIF camera (%s): the ONVIF search found "
                                                  "it, the maker's search does not list it."),
                                          {W(asked.text), W(onvif_asked->name + " " + onvif_asked->hardware)}),
                                   Phrase(TrLater("Use snav discover (both searches) or snav info %s for it."),
                                          {W(asked.text)})));
  else if (!asked.text.empty())
    add(CheckAskedDevice(asked, asked_result, report.adapters, firewall_drops));
  // Problems come first, then warnings, then info; stable_sort keeps the order of findings within
  // each severity.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
  report.findings = std::move(findings);

  DeviceRegistry registry;
  // The device list shows every model, including the answers to the MAC search.
  registry.SetShowAllModels(true);
  for (const auto& r : records) registry.AddDevice(r);
  report.devices = registry.Snapshot();
  return report;
}

}  // namespace doctor
