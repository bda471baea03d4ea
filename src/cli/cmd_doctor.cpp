// snav doctor: runs the search as `discover --aliases` does and explains
// what may keep a device out of the list.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "cli/commands.h"
#include "cli/json.h"
#include "discovery/alias_addresses.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_keeper.h"
#include "discovery/doctor_checks.h"
#include "discovery/doctor_probes.h"
#include "cli/device_search.h"
#include "discovery/drm_control.h"
#include "platform/rtnl.h"

namespace cli {
namespace {

using doctor::Finding;
using doctor::Severity;

std::string Dotted(uint32_t be) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &be, text, sizeof text);
  return text;
}

std::string DashedMac(const std::string& twelve) {
  std::string text;
  for (size_t i = 0; i < twelve.size(); i += 2) text += (i == 0 ? "" : "-") + twelve.substr(i, 2);
  return text;
}

bool LinkLocal(uint32_t be) { return (ntohl(be) >> 16) == 0xA9FE; }

// Every answer of one search, in order of arrival.
class AnswerCollector {
 public:
  int32_t Search(const std::optional<std::string>& mac, double wait_seconds, std::vector<FoundDevice>& out) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<int32_t> posted;
    DiscoveryKeeper keeper([&](int32_t index) {
      {
        std::lock_guard lock(mutex);
        posted.push_back(index);
      }
      cv.notify_one();
    });
    int32_t rc = keeper.CreateDiscovery();
    // A busy random port is the usual cause; another one is tried.
    for (int tries = 1; rc != 0 && tries < 4; ++tries) rc = keeper.CreateDiscovery();
    if (rc == 0) rc = keeper.StartDiscovery(mac ? mac->c_str() : nullptr);
    if (rc != 0) return rc;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(wait_seconds * 1e6));
    while (!DeviceSearch::Interrupted() && std::chrono::steady_clock::now() < deadline) {
      std::unique_lock lock(mutex);
      cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                    [&] { return !posted.empty(); });
    }
    keeper.StopDiscovery();
    std::lock_guard lock(mutex);
    for (int32_t index : posted)
      if (auto found = keeper.Record(index)) out.push_back(*found);
    return 0;
  }
};

std::vector<doctor::Answer> Answers(const std::vector<FoundDevice>& records) {
  DeviceRegistry maker_models;  // the default filter, as discover lists
  std::vector<doctor::Answer> out;
  for (const auto& r : records) {
    doctor::Answer a;
    a.mac = FormatMac(r.mac);
    uint32_t be = 0;
    if (inet_pton(AF_INET, r.ip, &be) != 1) continue;
    a.ip_be = be;
    a.model = std::string(r.model, strnlen(r.model, sizeof r.model));
    a.listed_model = maker_models.IsAcceptedModel(std::string_view(r.model, strnlen(r.model, sizeof r.model)));
    out.push_back(std::move(a));
  }
  return out;
}

// ARP over each usable link: the answered devices' addresses in its subnets
// (and the asked one) from the PC's address; the PC's own addresses as an
// address probe. Links are asked at once.
struct ArpResult {
  std::map<uint32_t, std::set<std::string>> devices, pc;
  int error = 0;
};

ArpResult AskArp(const std::vector<doctor::LinkState>& links, const std::vector<doctor::Answer>& answers,
                 std::optional<uint32_t> asked_ip) {
  struct Job {
    bool pc;
    std::future<std::pair<int, std::map<uint32_t, std::set<std::string>>>> result;
  };
  std::vector<Job> jobs;
  for (const auto& link : links) {
    if (!doctor::UsableForSearch(link)) continue;
    for (const auto& own : link.addresses) {
      if (LinkLocal(own.address_be)) continue;
      const uint32_t mask = own.prefix == 0 ? 0 : htonl(~0u << (32 - own.prefix));
      std::vector<uint32_t> targets;
      auto want = [&](uint32_t ip) {
        if ((ip & mask) == (own.address_be & mask) && ip != own.address_be &&
            std::find(targets.begin(), targets.end(), ip) == targets.end())
          targets.push_back(ip);
      };
      for (const auto& a : answers) want(a.ip_be);
      if (asked_ip) want(*asked_ip);
      auto ask = [index = link.index](uint32_t source, std::vector<uint32_t> t) {
        std::map<uint32_t, std::set<std::string>> m;
        int rc = doctor::CollectArpAnswers(index, source, t, 1000, m);
        return std::make_pair(rc, m);
      };
      if (!targets.empty()) jobs.push_back({false, std::async(std::launch::async, ask, own.address_be, targets)});
      jobs.push_back({true, std::async(std::launch::async, ask, 0u, std::vector<uint32_t>{own.address_be})});
    }
  }
  ArpResult out;
  for (auto& job : jobs) {
    auto [rc, m] = job.result.get();
    if (rc < 0) {
      out.error = rc;
      continue;
    }
    for (auto& [ip, macs] : m) (job.pc ? out.pc : out.devices)[ip].insert(macs.begin(), macs.end());
  }
  return out;
}

Finding Note(const char* code, Severity severity, std::string subject, std::string text, std::string action = "") {
  return Finding{code, severity, std::move(subject), std::move(text), std::move(action)};
}

void PrintText(const DoctorReport& report) {
  std::printf("Adapters:\n");
  for (const auto& a : report.adapters) {
    if (a.loopback) continue;
    std::string addresses;
    for (const auto& e : a.addresses) addresses += (addresses.empty() ? "" : ", ") + Dotted(e.address_be) + "/" + std::to_string(e.prefix);
    std::printf("  %-15s %-4s %-10s %-34s %s\n", a.name.c_str(), a.up ? "up" : "down", a.carrier ? "link" : "no link",
                addresses.empty() ? "no IPv4 address" : addresses.c_str(),
                doctor::UsableForSearch(a) ? "searched" : "not searched");
  }
  std::printf("Devices that answered: %zu\n", report.devices.size());
  for (const auto& d : report.devices)
    std::printf("  %-17s  %-15s  %s\n", FormatMac(d.mac).c_str(), d.ip,
                std::string(d.model, strnlen(d.model, sizeof d.model)).c_str());
  std::printf("Findings:\n");
  size_t problems = 0, warnings = 0;
  for (const auto& f : report.findings) {
    if (f.severity == Severity::kProblem) ++problems;
    if (f.severity == Severity::kWarning) ++warnings;
    std::printf("  [%s] %s: %s\n", doctor::SeverityName(f.severity), f.code.c_str(), f.text.c_str());
    if (!f.action.empty()) std::printf("      What to do: %s\n", f.action.c_str());
  }
  std::printf("%zu problem%s, %zu warning%s\n", problems, problems == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

}  // namespace

int RunDoctor(CommandLine& line) {
  doctor::AskedDevice asked;
  asked.text = line.doctor.device;
  if (!asked.text.empty()) {
    uint32_t be = 0;
    if (inet_pton(AF_INET, asked.text.c_str(), &be) == 1)
      asked.ip_be = be;
    else if (auto mac = NormaliseMacText(asked.text))
      asked.mac = DashedMac(*mac);
  }

  DoctorReport report;
  if (doctor::ReadLinkStates(report.adapters) != 0) return ReportError(-1, "cannot read the network adapters");
  std::vector<Finding> findings = doctor::CheckAdapters(report.adapters);

  // The firewall first: its verdict also explains a missing device.
  const uint16_t kDiscoveryPort = DRMEnvironment{}.query_port;
  bool firewall_drops = false;
  {
    std::string ruleset, why_not;
    if (doctor::ReadFirewallRuleset(ruleset, why_not) == 0) {
      doctor::FirewallReport firewall = doctor::CheckRuleset(ruleset, kDiscoveryPort);
      if (!firewall.parsed) {
        findings.push_back(Note("firewall-not-read", Severity::kInfo, "firewall",
                                "The firewall rules could not be read (" + firewall.error + "): not checked."));
      }
      for (const auto& hit : firewall.hits)
        if (hit.traffic == doctor::Traffic::kAnswers || hit.traffic == doctor::Traffic::kQueries) firewall_drops = true;
      auto more = doctor::FirewallFindings(firewall, kDiscoveryPort);
      findings.insert(findings.end(), more.begin(), more.end());
    } else {
      findings.push_back(Note("firewall-not-read", Severity::kInfo, "firewall",
                              "The firewall rules could not be read (" + why_not + "): not checked.",
                              "Run snav doctor as root to check them."));
    }
  }

  // The aliases, their neighbour entries and routes live for this run only.
  AdapterTable table;
  FileAliasRecord record;
  std::unique_ptr<AliasAddresses> aliases;
  bool aliases_added = false;
  EndSearchOnSignals();
  if (NetenvDetector_GetAdapterTable(table) == 0) {
    aliases = std::make_unique<AliasAddresses>(table, record);
    if (aliases->AddAliasAddresses() == 0) {
      aliases_added = true;
    } else {
      const char* hint = platform::PrivilegeHint(aliases->LastSystemError());
      aliases->RemoveAliasAddresses();
      aliases.reset();
      findings.push_back(Note("aliases-not-added", Severity::kWarning, "PC",
                              std::string("No link-local aliases could be added") +
                                  (hint != nullptr ? std::string(" (") + hint + ")" : "") +
                                  ": devices on factory or link-local addresses may not answer.",
                              "Run snav with CAP_NET_ADMIN (as installed) or as root."));
    }
  }
  struct AliasCleanup {
    std::unique_ptr<AliasAddresses>& work;
    void Run() {
      if (work) work->RemoveAliasAddresses();
      work.reset();
    }
    ~AliasCleanup() { Run(); }
  } cleanup{aliases};

  AnswerCollector collector;
  std::vector<FoundDevice> records;
  int32_t rc = collector.Search(std::nullopt, line.doctor.wait_seconds, records);
  if (rc != 0) return ReportError(rc, "Create DRM fail");
  doctor::AskedResult asked_result;
  asked_result.broadcast = Answers(records);
  const bool asked_seen = std::any_of(asked_result.broadcast.begin(), asked_result.broadcast.end(), [&](const auto& a) {
    return (asked.mac && a.mac == *asked.mac) || (asked.ip_be && a.ip_be == *asked.ip_be);
  });
  if (asked.mac && !asked_seen && !DeviceSearch::Interrupted()) {
    std::vector<FoundDevice> by_mac;
    std::string twelve = *NormaliseMacText(*asked.mac);
    if (collector.Search(twelve, line.doctor.wait_seconds, by_mac) == 0) {
      asked_result.mac_searched = true;
      asked_result.by_mac = Answers(by_mac);
      records.insert(records.end(), by_mac.begin(), by_mac.end());
    }
  }
  std::vector<doctor::LinkState> with_aliases;
  if (doctor::ReadLinkStates(with_aliases) != 0) with_aliases = report.adapters;
  std::vector<doctor::Answer> answers = Answers(records);

  ArpResult arp = AskArp(report.adapters, answers, asked.ip_be);
  cleanup.Run();
  if (arp.error != 0)
    findings.push_back(Note("arp-not-checked", Severity::kInfo, "PC",
                            std::string("ARP answers could not be checked for conflicts") +
                                (platform::PrivilegeHint(arp.error) ? std::string(" (") + platform::PrivilegeHint(arp.error) + ")" : "") +
                                ".",
                            "Run snav with CAP_NET_RAW (as installed) or as root."));
  if (asked.ip_be) {
    auto at = arp.devices.find(*asked.ip_be);
    asked_result.arp_answered = at != arp.devices.end() && !at->second.empty();
  }

  auto add = [&findings](std::vector<Finding> more) { findings.insert(findings.end(), more.begin(), more.end()); };
  add(doctor::CheckAnswers(answers, with_aliases, aliases_added));
  add(doctor::CheckArpAnswers(arp.devices, arp.pc));
  if (!asked.text.empty()) add(doctor::CheckAskedDevice(asked, asked_result, report.adapters, firewall_drops));
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
  report.findings = std::move(findings);

  DeviceRegistry registry;
  registry.SetShowAllModels(true);
  for (const auto& r : records) registry.AddDevice(r);
  report.devices = registry.Snapshot();

  if (line.global.json)
    PrintJson(DoctorJson(report));
  else
    PrintText(report);
  return doctor::AnyProblem(report.findings) ? kExitProblems : kExitOk;
}

}  // namespace cli
