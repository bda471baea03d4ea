// snav plan check / apply: the settings of many devices from one file. The
// check runs every row through snav setup's rules, searches the LAN, probes
// the planned fixed addresses and reads every planned device; apply then
// sets the devices up a bounded number at once with snav setup's apply,
// keeping a journal so that a rerun skips what is done. Other makers' ONVIF
// cameras take part too: found by WS-Discovery, each is known by the MAC it
// reports (GetNetworkInterfaces) once a row's password logs in, and set up
// with snav setup's ONVIF writes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/device_search.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/plan_apply.h"
#include "cli/plan_file.h"
#include "cli/plan_journal.h"
#include "cli/progress.h"
#include "cli/temporary_reach.h"
#include "cli/terminal.h"
#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/sm_status.h"
#include "platform/netif.h"
#include "platform/probe.h"
#include "platform/trace.h"
#include "session/session_status.h"

namespace cli {
namespace {

constexpr const char* kTag = "plan";

// One difference between the device and the plan. Secrets show no values.
struct Change {
  std::string setting, now, planned;
};

// One planned device through the check (and apply).
struct Target {
  const PlanRow* row = nullptr;
  const FoundDevice* found = nullptr;  // null: not found by the maker's search
  std::unique_ptr<OnvifSession> onvif;  // an ONVIF camera that reported this MAC, read
  std::string address;                 // as the search found it
  int32_t port = 80;
  bool done_earlier = false;           // the journal says so; not read again
  // The keeper keeps asking its interaction (reconnects during apply): it lives as long.
  std::unique_ptr<ListedAnswers> answers;
  std::unique_ptr<KeeperSession> session;
  std::vector<Change> changes;
  std::vector<PlanMessage> messages;  // filled by the worker, merged afterwards
  // apply
  std::string result;  // "ok", "failed", "done earlier"
  std::string failure;
  std::string final_address;

  bool onvif_refused = false;           // an ONVIF camera reported this MAC, then refused the row's password

  bool Found() const { return found != nullptr || onvif != nullptr || onvif_refused; }
  bool Read() const { return session != nullptr || onvif != nullptr; }
};

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string Yes(bool on) { return on ? "on" : "off"; }

// What both kinds of device report of the settings both take.
struct Current {
  std::string hostname, time, network, netmask, gateway, dns1, dns2;
};

void CompareCommon(Target& t, const Current& now) {
  const SetupRequest& r = t.row->request;
  auto differ = [&](const std::string& setting, const std::string& was, const std::string& planned) {
    if (was != planned) t.changes.push_back({setting, was, planned});
  };
  auto value = [&](const char* option, const std::string& setting, const std::string& was) {
    if (r.has(option)) differ(setting, was, r.get(option));
  };
  value("--hostname", "hostname", now.hostname);
  if (r.has("--new-password")) t.changes.push_back({"password", "set", "changed"});
  if (r.has("--time")) differ("time", now.time, r.get("--time"));
  if (r.dhcp) differ("network", now.network, "dhcp");
  if (r.has("--ip")) {
    differ("network", now.network, "fixed");
    differ("ip", t.address, r.get("--ip"));
    value("--netmask", "netmask", now.netmask);
    value("--gateway", "gateway", now.gateway);
  }
  value("--dns1", "dns1", now.dns1);
  value("--dns2", "dns2", now.dns2);
}

void Compare(Target& t) {
  const PlanRow& row = *t.row;
  const SetupRequest& r = row.request;
  session::CServerKeeper& k = t.session->keeper();
  const session::SettingsValues& v = k.values();
  auto differ = [&](const std::string& setting, const std::string& now, const std::string& planned) {
    if (now != planned) t.changes.push_back({setting, now, planned});
  };
  auto value = [&](const char* option, const std::string& setting, const std::string& now) {
    if (r.has(option)) differ(setting, now, r.get(option));
  };
  const std::string network = v.network_type == session::kNetworkPPPoE ? "pppoe" : v.dhcp ? "dhcp" : "fixed";
  CompareCommon(t, {v.hostname,
                    v.time_mode >= 0 && v.time_mode < session::kTimeModeCount ? TimeModeName(v.time_mode) : "?",
                    network, v.subnet, v.gateway, v.dns1, v.dns2});
  if (r.has("--pppoe-user")) {
    differ("network", network, "pppoe");
    value("--pppoe-user", "pppoe_user", v.pppoe_user);
    t.changes.push_back({"pppoe_pass", "", "set"});
  }
  value("--http-port", "http_port", std::to_string(k.GetHttpPort()));
  value("--rtsp-port", "rtsp_port", std::to_string(v.rtsp_port));
  value("--rtp-video-port", "rtp_video_port", std::to_string(v.rtp_video_port));
  value("--rtp-audio-port", "rtp_audio_port", std::to_string(v.rtp_audio_port));
  value("--upnp-forwarding", "upnp_forwarding", Yes(v.port_forwarding_enabled));
  if (r.has("--mobile-view")) differ("mobile_view", Yes(k.IsMobileViewSupported() && k.IsMobileViewOn()), r.get("--mobile-view"));
  if (r.has("--ddns")) differ("ddns", Yes(v.ddns_enabled), "off");
  if (r.has("--ddns-host")) value("--ddns-host", "ddns_host", v.ddns_enabled ? v.ddns_hostname : "");
  if (r.has("--wifi-ssid")) value("--wifi-ssid", "wifi_ssid", v.wireless.ssid);
  if (r.has("--wifi-key")) t.changes.push_back({"wifi_key", "", "set"});
  if (r.wifi_off) differ("wifi_security", v.wireless.encryption == 0 ? "none" : "on", "none");
}

// An ONVIF camera's clock is set by hand ("manual") or by NTP ("auto").
void CompareOnvif(Target& t) {
  const devaccess::onvif::OnvifDeviceModel& m = t.onvif->model();
  auto nth = [](const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : std::string(); };
  CompareCommon(t, {m.hostname.name, m.ntp_on() ? "auto" : "manual", m.network.dhcp ? "dhcp" : "fixed",
                    devaccess::onvif::NetmaskOfPrefix(m.network.prefix_length), nth(m.gateways, 0),
                    nth(m.dns.servers, 0), nth(m.dns.servers, 1)});
}

// The plan's column of a setup option: "--pppoe-user" is pppoe_user.
std::string ColumnOf(const std::string& option) {
  std::string column = option.rfind("--", 0) == 0 ? option.substr(2) : option;
  std::replace(column.begin(), column.end(), '-', '_');
  return column;
}

// True when applying the row would change nothing: Compare found no
// difference, and every setting of the row is one that it compares (a time
// to set, or an option it does not read, always counts as a change).
bool NothingToChange(const Target& t) {
  static const std::set<std::string> kCompared = {
      "--hostname",  "--ip",        "--netmask",        "--gateway",        "--dns1",
      "--dns2",      "--http-port", "--rtsp-port",      "--rtp-video-port", "--rtp-audio-port",
      "--upnp-forwarding", "--mobile-view", "--ddns", "--wifi-ssid"};
  if (!t.changes.empty() || t.row->request.wifi_test) return false;
  for (const auto& [option, value] : t.row->request.v)
    if (kCompared.count(option) == 0 && !(option == "--time" && value == "keep")) return false;
  return true;
}

// The LAN adapter whose subnet holds the address, if any.
const platform::NetInterface* AdapterFor(const std::vector<platform::NetInterface>& adapters, uint32_t address_be) {
  for (const platform::NetInterface& a : adapters)
    if (platform::IsLanInterface(a) && a.netmask != 0 && (a.address & a.netmask) == (address_be & a.netmask)) return &a;
  return nullptr;
}

struct Shared {
  devaccess::NetService* service = nullptr;
  ServerManagerHandle library = nullptr;
  std::string fallback_password;  // --password or SNAV_PASSWORD
  std::string onvif_user = kOnvifDefaultUser;
  int32_t onvif_timeout_ms = 10000;
  std::vector<platform::NetInterface> adapters;
};

// Probes the planned address and reads the device; messages go to t.messages.
void CheckDevice(const Shared& shared, Target& t) {
  const PlanRow& row = *t.row;
  auto error = [&](const std::string& column, const std::string& text, bool warning = false) {
    t.messages.push_back({row.row, column, text, warning});
  };
  // A row done earlier is not applied again; an ONVIF camera's is not even
  // looked for, so its planned address, now its own, is not asked about.
  if (row.request.has("--ip") && !(t.done_earlier && !t.Found())) {
    const std::string& ip = row.request.get("--ip");
    uint32_t planned = 0;
    platform::ParseIpv4(ip, planned);
    const platform::NetInterface* adapter = AdapterFor(shared.adapters, planned);
    if (adapter == nullptr) {
      error("ip", ip + " is outside every subnet of this PC: the device will not be reachable from here", true);
    } else if (ip != t.address && planned != adapter->address) {
      int answered = platform::ArpProbe(adapter->index, adapter->address, planned, 1000);
      if (answered == 1) error("ip", ip + " already answers on the LAN (" + adapter->name + ")");
      if (answered < 0) error("ip", "cannot ask who has " + ip + " (ARP needs CAP_NET_RAW)", true);
    } else if (planned == adapter->address) {
      error("ip", ip + " is this PC's own address");
    }
  }
  if (t.onvif != nullptr) {
    // Refused before anything is written to any device.
    if (auto refusal = RefuseOnvifSettings(row.request, &t.onvif->model(), t.onvif->where()))
      error(ColumnOf(refusal->option), refusal->text);
    else
      CompareOnvif(t);
    return;
  }
  if (t.found == nullptr || t.done_earlier) return;
  t.session = std::make_unique<KeeperSession>(shared.service, shared.library);
  std::deque<std::string> answers;
  if (row.request.has("--new-password")) answers.push_back(row.request.get("--new-password"));
  t.answers = std::make_unique<ListedAnswers>(answers, kTag);
  ListedAnswers& ui = *t.answers;
  std::string why;
  const std::string& password = row.password_given ? row.password : shared.fallback_password;
  int32_t rc = t.session->TryConnect(*t.found, t.address, t.port, password, ui, why);
  if (rc != 0) {
    platform::Trace(kTag, "%s: %s", FormatMac(t.found->mac).c_str(), why.c_str());
    t.session.reset();
    if (ui.refused())
      error("password", "the device at " + t.address + " refused the password");
    else
      error("mac", "the device at " + t.address + " cannot be read: " + SessionStatusText(rc));
    return;
  }
  Compare(t);
}

// One ONVIF camera the search found, and which planned device it is.
struct OnvifCandidate {
  const devaccess::onvif::DiscoveredDevice* device = nullptr;
  std::unique_ptr<OnvifSession> session;  // logged in with its row's password
  std::string mac;                        // twelve digits, once a login read it
  int32_t status = devaccess::onvif::kOnvifNotAuthorized;  // the last login's
};

// Logs in with each password in turn until the camera reports a MAC of the
// plan, and keeps the session when it is that row's own password.
void IdentifyOnvif(const Shared& shared, const std::vector<std::string>& passwords,
                   const std::function<const PlanRow*(const std::string& mac)>& row_of, OnvifCandidate& c) {
  using devaccess::onvif::kOnvifNotAuthorized;
  using devaccess::onvif::kOnvifOk;
  ReachFoundDevice(c.device->address, c.device->ifindex);
  for (const std::string& password : passwords) {
    auto session = std::make_unique<OnvifSession>();
    std::string copy = password;
    c.status = session->Connect(c.device->address, c.device->port, shared.onvif_user, copy, shared.onvif_timeout_ms);
    if (c.status == kOnvifNotAuthorized) continue;
    if (c.status != kOnvifOk) return;
    c.mac = NormaliseMacText(session->model().network.hw_address).value_or("");
    const PlanRow* row = row_of(c.mac);
    if (row == nullptr) return;  // a camera the plan does not name
    if ((row->password_given ? row->password : shared.fallback_password) == password) {
      c.session = std::move(session);
      return;
    }
    // Another row's password: this row's own is tried too.
  }
}

// At most `workers` threads, each taking the next target until none is left.
template <typename Work>
void ForEachTarget(std::vector<Target>& targets, size_t workers, Work work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < targets.size();) {
      platform::TraceDevice traced(targets[i].address.empty() ? targets[i].row->mac : targets[i].address);
      // Nothing is thrown past a worker: the device is reported instead.
      try {
        work(targets[i]);
      } catch (const std::bad_alloc&) {
        targets[i].messages.push_back({targets[i].row->row, "", "out of memory"});
        targets[i].failure = "out of memory";
      } catch (const std::exception& e) {
        targets[i].messages.push_back({targets[i].row->row, "", e.what()});
        targets[i].failure = e.what();
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < std::min(workers, targets.size()); ++w) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.empty()) run();
  for (std::thread& t : pool) t.join();
}

Json MessageJson(const Plan& plan, const PlanMessage& m) {
  Json j;
  j[plan.json ? "row" : "line"] = m.row;
  j["column"] = m.column;
  j["message"] = m.text;
  return j;
}

// Everything a check finds. Keeps the sessions of the devices it read.
class PlanRun {
 public:
  explicit PlanRun(CommandLine& line) : line_(line), args_(line.plan) {}
  ~PlanRun() {
    targets_.clear();
    if (library_ != nullptr) ServerManager_Release(&library_);
    std::fill(shared_.fallback_password.begin(), shared_.fallback_password.end(), '\0');
  }

  // kExitOk, kExitFailed (errors found) or the usage status.
  int Check(const std::set<std::string>& done) {
    std::string error;
    if (!ReadPlanFile(args_.file, ProcessEnvironment(), plan_, error)) return UsageError("plan: " + error);
    if (!plan_.errors.empty()) return kExitFailed;  // the LAN is not asked about a plan that does not read

    DiscoverArgs search_args;
    search_args.wait_seconds = args_.wait_seconds;
    // The ONVIF search listens for the same time, beside the maker's own.
    int32_t onvif_rc = 0;
    devaccess::onvif::OnvifSearchOptions o;
    o.wait_ms = static_cast<uint32_t>(args_.wait_seconds * 1000);
    o.interrupted = [] { return DeviceSearch::Interrupted(); };
    SearchProgress progress(line_.global, args_.wait_seconds);
    o.found = progress.OnvifCounter();
    search_.found = progress.NativeCounter();
    std::thread onvif_search([o, this, &onvif_rc] { onvif_rc = devaccess::onvif::SearchOnvifDevices(o, onvif_found_); });
    const int searched = search_.Run(search_args, found_);
    onvif_search.join();
    progress.Clear();
    if (searched != kExitOk) return Reported(searched);
    if (onvif_rc != 0) return Reported(ReportError(onvif_rc, "cannot send the ONVIF search"));
    DropNativeTwins(found_, onvif_found_);
    std::map<std::string, const FoundDevice*> by_mac;
    for (const FoundDevice& f : found_) {
      std::string mac = FormatMac(f.mac);
      mac.erase(std::remove(mac.begin(), mac.end(), '-'), mac.end());
      by_mac.emplace(mac, &f);
    }
    for (const PlanRow& row : plan_.rows) {
      Target t;
      t.row = &row;
      auto at = by_mac.find(row.mac);
      if (at != by_mac.end()) {
        t.found = at->second;
        t.address = Field(t.found->ip, sizeof t.found->ip);
        t.port = t.found->http_port != 0 ? static_cast<int32_t>(t.found->http_port) : 80;
      }
      t.done_earlier = done.count(row.mac) != 0;
      targets_.push_back(std::move(t));
    }

    std::unique_ptr<devaccess::NetService> service;
    devaccess::NetServiceOptions net;
    int32_t rc = devaccess::NetService::Create(net, service);
    if (rc != devaccess::kNetOk) return Reported(ReportError(rc, "network service"));
    service_ = std::move(service);
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    // Every device read stays connected until apply: one server each.
    const size_t servers = std::max(targets_.size(), Workers()) + 4;
    rc = ServerManager_Initial(&library_, service_.get(), static_cast<int32_t>(servers), 0, &version);
    if (rc != 0) return Reported(ReportError(rc, "device library: " + DeviceStatusText(rc)));
    shared_.service = service_.get();
    shared_.library = library_;
    shared_.fallback_password = line_.session.password;
    if (!line_.session.user.empty()) shared_.onvif_user = line_.session.user;
    platform::ListIPv4Interfaces(shared_.adapters);
    const std::string unknown = FindOnvifTargets();
    for (const Target& t : targets_)
      if (!t.Found() && !t.done_earlier)
        plan_.errors.push_back({t.row->row, "mac", "no device with this MAC answered the search" + unknown});
    {
      FleetProgress reading(progress.lines(), "read", targets_.size());
      ForEachTarget(targets_, Workers(), [&](Target& t) {
        const std::string mac = FormatMacText(t.row->mac);
        reading.Started(mac);
        CheckDevice(shared_, t);
        reading.Finished(mac);
      });
    }
    for (Target& t : targets_)
      for (PlanMessage& m : t.messages) (m.warning ? warnings_ : plan_.errors).push_back(m);
    std::stable_sort(plan_.errors.begin(), plan_.errors.end(),
                     [](const PlanMessage& a, const PlanMessage& b) { return a.row < b.row; });
    return plan_.errors.empty() ? kExitOk : kExitFailed;
  }

  // True when Check stopped on a failure it printed itself.
  bool reported() const { return reported_; }

  // The findings of Check: errors and warnings on stderr, then each device's
  // differences (text), or one JSON document.
  void PrintCheck(bool dry_run) {
    if (line_.global.json) {
      Json j = CheckJson();
      if (dry_run) j["dry_run"] = true;
      PrintJson(j);
      return;
    }
    for (const PlanMessage& m : plan_.errors)
      std::fprintf(stderr, "%s: error: %s\n", args_.file.c_str(), DescribePlanMessage(plan_, m).c_str());
    for (const PlanMessage& m : warnings_)
      std::fprintf(stderr, "%s: warning: %s\n", args_.file.c_str(), DescribePlanMessage(plan_, m).c_str());
    for (const Target& t : targets_) {
      const std::string mac = FormatMacText(t.row->mac);
      if (t.done_earlier) {
        std::printf("%s (%s %d): done earlier (journal)\n", mac.c_str(), Unit(), t.row->row);
        continue;
      }
      if (!t.Read()) continue;
      std::printf("%s (%s %d) at %s:%d%s: %s\n", mac.c_str(), Unit(), t.row->row, t.address.c_str(), t.port,
                  t.onvif ? " (ONVIF)" : "",
                  t.changes.empty() ? "nothing to change" : dry_run ? "would change" : "changes");
      for (const Change& c : t.changes)
        if (c.now.empty())
          std::printf("  %s: %s\n", c.setting.c_str(), c.planned.c_str());
        else
          std::printf("  %s: %s -> %s\n", c.setting.c_str(), c.now.c_str(), c.planned.c_str());
    }
    std::printf("%zu device(s), %zu error(s), %zu warning(s)%s\n", targets_.size(), plan_.errors.size(),
                warnings_.size(), dry_run ? "; dry run, nothing was changed" : "");
    std::fflush(stdout);
  }

  int Apply() {
    const std::string journal = PlanJournalPath(args_.file);
    std::mutex print_mutex;
    size_t ended = 0;
    const size_t total = targets_.size();
    Progress lines(line_.global);
    const bool colour = ColourOn(stdout);
    FleetProgress fleet(lines, "set up", total);
    // A line of the run's own on stdout; print_mutex held. The terminal's
    // progress line steps aside for it.
    auto say = [&](const Target& t, const std::string& text) {
      if (line_.global.json) return;
      const std::string said =
          "[" + std::to_string(ended) + "/" + std::to_string(total) + "] " + FormatMacText(t.row->mac) + ": " + text;
      lines.Interrupt([&said] {
        std::printf("%s\n", said.c_str());
        std::fflush(stdout);
      });
    };
    auto progress = [&](const Target& t, const std::string& text) {
      std::lock_guard lock(print_mutex);
      say(t, text);
    };
    ForEachTarget(targets_, Workers(), [&](Target& t) {
      const std::string mac = FormatMacText(t.row->mac);
      if (t.done_earlier) {
        t.result = "done earlier";
        std::lock_guard lock(print_mutex);
        ++ended;
        say(t, "done earlier, skipped");
        return;
      }
      fleet.Started(mac);
      // A rerun must not restart a device that already is as planned.
      if (NothingToChange(t)) {
        t.result = "unchanged";
        if (t.onvif) {
          t.final_address = t.onvif->where();
        } else {
          const auto& v = t.session->keeper().values();
          t.final_address = v.address + ":" + std::to_string(v.http_port);
        }
        std::lock_guard lock(print_mutex);
        ++ended;
        fleet.Finished(mac);
        if (!AppendJournal(journal, JournalLine(t.row->mac, "ok")))
          StderrLine("snav: " + journal + ": cannot write the journal");
        say(t, "nothing to change, left as it is");
        return;
      }
      progress(t, "applying");
      SetupOutput out;
      out.fail = [&t](int exit_code, int32_t status, const std::string& text) {
        t.failure = status != 0 ? text + " (" + HexStatus(status) + ")" : text;
        return exit_code;
      };
      int rc;
      if (t.onvif) {
        std::string ip;
        uint32_t port = 80;
        rc = ApplyOnvifSetup(*t.onvif, shared_.onvif_user, t.row->request, out, ip, port);
        if (rc == kExitOk) t.final_address = ip + ":" + std::to_string(port);
      } else {
        rc = ApplySetupRequest(t.session->keeper(), t.session->where(), t.row->request, line_.global, out);
        const auto& v = t.session->keeper().values();
        if (rc == kExitOk) t.final_address = v.address + ":" + std::to_string(v.http_port);
      }
      t.result = rc == kExitOk ? "ok" : "failed";
      std::lock_guard lock(print_mutex);
      ++ended;
      fleet.Finished(mac);
      if (!AppendJournal(journal, JournalLine(t.row->mac, t.result)))
        StderrLine("snav: " + journal + ": cannot write the journal");
      say(t, rc == kExitOk ? Paint("done", Tone::kGood, colour) + "; the device is at " + t.final_address
                           : Paint("failed", Tone::kBad, colour) + ": " + t.failure);
    });
    lines.Clear();
    size_t failed = 0, ok = 0, earlier = 0, unchanged = 0;
    for (const Target& t : targets_) {
      if (t.result == "ok") ++ok;
      else if (t.result == "done earlier") ++earlier;
      else if (t.result == "unchanged") ++unchanged;
      else ++failed;
    }
    if (line_.global.json) {
      Json j;
      j["plan"] = args_.file;
      j["journal"] = journal;
      Json devices = Json::array();
      for (const Target& t : targets_) {
        Json d;
        d["mac"] = FormatMacText(t.row->mac);
        d[plan_.json ? "row" : "line"] = t.row->row;
        d["result"] = t.result.empty() ? "failed" : t.result;
        if (!t.final_address.empty()) d["address"] = t.final_address;
        if (!t.failure.empty()) d["error"] = t.failure;
        devices.push_back(d);
      }
      j["devices"] = devices;
      j["ok"] = ok;
      j["done_earlier"] = earlier;
      j["unchanged"] = unchanged;
      j["failed"] = failed;
      PrintJson(j);
    } else {
      std::printf("plan: %zu set up, %zu unchanged, %zu done earlier, %zu failed\n", ok, unchanged, earlier, failed);
    }
    return failed == 0 ? kExitOk : kExitFailed;
  }

 private:
  // Matches the ONVIF cameras to the rows the maker's search left open.
  // Returns what to add to the message of a row still not found: the
  // cameras whose MAC could not be read.
  std::string FindOnvifTargets() {
    std::map<std::string, Target*> open;
    std::vector<std::string> passwords;
    for (Target& t : targets_) {
      if (t.found != nullptr || t.done_earlier) continue;
      open.emplace(t.row->mac, &t);
      const std::string& password = t.row->password_given ? t.row->password : shared_.fallback_password;
      if (std::find(passwords.begin(), passwords.end(), password) == passwords.end()) passwords.push_back(password);
    }
    if (open.empty() || onvif_found_.empty()) {
      for (std::string& p : passwords) std::fill(p.begin(), p.end(), '\0');
      return "";
    }
    std::vector<OnvifCandidate> candidates(onvif_found_.size());
    for (size_t i = 0; i < onvif_found_.size(); ++i) candidates[i].device = &onvif_found_[i];
    auto row_of = [&open](const std::string& mac) -> const PlanRow* {
      auto at = open.find(mac);
      return at == open.end() ? nullptr : at->second->row;
    };
    std::atomic<size_t> next{0};
    auto run = [&] {
      for (size_t i; (i = next.fetch_add(1)) < candidates.size();) {
        platform::TraceDevice traced(candidates[i].device->address);
        IdentifyOnvif(shared_, passwords, row_of, candidates[i]);
      }
    };
    std::vector<std::thread> pool;
    for (size_t w = 0; w < std::min(Workers(), candidates.size()); ++w) {
      try {
        pool.emplace_back(run);
      } catch (const std::system_error&) {
        break;  // the workers running take every camera
      }
    }
    if (pool.empty()) run();
    for (std::thread& t : pool) t.join();
    for (std::string& p : passwords) std::fill(p.begin(), p.end(), '\0');

    std::string unknown;
    for (OnvifCandidate& c : candidates) {
      auto at = open.find(c.mac);
      if (c.mac.empty()) {
        unknown += (unknown.empty() ? "" : ", ") + c.device->address + " (" +
                   (c.status == devaccess::onvif::kOnvifNotAuthorized ? std::string("took none of the plan's passwords")
                                                                    : devaccess::onvif::OnvifStatusText(c.status)) +
                   ")";
      } else if (at != open.end() && at->second->onvif == nullptr) {
        Target& t = *at->second;
        t.address = c.device->address;
        t.port = c.device->port;
        t.onvif_refused = c.session == nullptr;
        if (c.session)
          t.onvif = std::move(c.session);
        else
          plan_.errors.push_back({t.row->row, "password", "the ONVIF camera at " + t.address + " refused the password"});
      }
    }
    return unknown.empty() ? "" : "; ONVIF cameras whose MAC could not be read: " + unknown;
  }

  int Reported(int rc) {
    reported_ = true;
    return rc;
  }
  size_t Workers() const { return static_cast<size_t>(std::max(1, args_.parallel)); }
  const char* Unit() const { return plan_.json ? "row" : "line"; }
  static std::string FormatMacText(const std::string& mac) {
    std::string text;
    for (size_t i = 0; i < mac.size(); i += 2) text += (i ? "-" : "") + mac.substr(i, 2);
    return text;
  }

  Json CheckJson() const {
    Json j;
    j["plan"] = args_.file;
    Json errors = Json::array(), warnings = Json::array(), devices = Json::array();
    for (const PlanMessage& m : plan_.errors) errors.push_back(MessageJson(plan_, m));
    for (const PlanMessage& m : warnings_) warnings.push_back(MessageJson(plan_, m));
    for (const Target& t : targets_) {
      Json d;
      d["mac"] = FormatMacText(t.row->mac);
      d[plan_.json ? "row" : "line"] = t.row->row;
      d["found"] = t.Found();
      if (t.Found()) {
        d["address"] = t.address + ":" + std::to_string(t.port);
        d["protocol"] = t.found != nullptr ? "native" : "onvif";
      }
      d["done_earlier"] = t.done_earlier;
      d["read"] = t.Read();
      Json changes = Json::array();
      for (const Change& c : t.changes) {
        Json change;
        change["setting"] = c.setting;
        change["now"] = c.now;
        change["planned"] = c.planned;
        changes.push_back(change);
      }
      d["changes"] = changes;
      devices.push_back(d);
    }
    j["errors"] = errors;
    j["warnings"] = warnings;
    j["devices"] = devices;
    return j;
  }

  CommandLine& line_;
  const PlanArgs& args_;
  Plan plan_;
  std::vector<PlanMessage> warnings_;
  DeviceSearch search_;
  std::vector<FoundDevice> found_;
  std::vector<devaccess::onvif::DiscoveredDevice> onvif_found_;
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  Shared shared_;
  std::vector<Target> targets_;
  bool reported_ = false;
};

}  // namespace

int RunPlanCheck(CommandLine& line) {
  PlanRun run(line);
  int rc = run.Check({});
  if (rc == kExitUsage || run.reported()) return rc;
  run.PrintCheck(false);
  return rc;
}

int RunPlanApply(CommandLine& line) {
  PlanRun run(line);
  const std::set<std::string> done = ReadJournalFile(PlanJournalPath(line.plan.file));
  int rc = run.Check(done);
  if (rc == kExitUsage || run.reported()) return rc;
  if (rc != kExitOk || line.plan.dry_run) {
    run.PrintCheck(line.plan.dry_run);
    if (rc != kExitOk && !line.global.json)
      std::fprintf(stderr, "snav: plan apply: the plan has errors; nothing was changed\n");
    return rc;
  }
  if (!line.global.json) run.PrintCheck(false);
  return run.Apply();
}

}  // namespace cli
