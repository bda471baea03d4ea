#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/device_cache.h"
#include "cli/device_search.h"
#include "cli/device_session.h"
#include "cli/inventory_report.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "devaccess/onvif/onvif_search.h"
#include "discovery/alias_addresses.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_keeper.h"
#include "platform/rtnl.h"

namespace cli {
namespace {

std::atomic<int> g_interrupted{0};

// A run ended by Ctrl-C, kill or a closed terminal still removes the
// aliases it added: the signal only ends the search early.
void OnSignal(int signal) { g_interrupted.store(signal); }

// One row per device: which protocol found it, the maker (ONVIF: the name
// scope; the maker's own devices have none to show). Over the width the
// product, then the model and the maker are cut ("~" marks a cut text); the
// full texts are in --wide and --json.
void PrintTable(const std::vector<FoundDevice>& devices, const std::vector<devaccess::onvif::DiscoveredDevice>& onvif,
                size_t width) {
  TextTable table;
  table.titles = {"PROTOCOL", "MAKER", "MAC", "IP Address", "Model", "Product", "HTTP"};
  table.cut_order = {5, 4, 1};
  table.in_turn = true;
  for (const auto& d : devices)
    table.rows.push_back({"native", "-", FormatMac(d.mac), d.ip, TableText(ShownModel(d)), TableText(d.product),
                          std::to_string(d.http_port)});
  for (const auto& d : onvif)
    table.rows.push_back({"onvif", d.name.empty() ? "-" : TableText(d.name), "-", d.address,
                          d.hardware.empty() ? "-" : TableText(d.hardware), "-", std::to_string(d.port)});
  std::fputs(table.Render(width).c_str(), stdout);
  const size_t count = devices.size() + onvif.size();
  std::printf("%zu device%s found\n", count, count == 1 ? "" : "s");
}

}  // namespace

std::string SearchFailure(int32_t status) {
  return "cannot start the discovery search (" + DeviceStatusText(status) +
         "): check that an adapter is up with an IPv4 address (snav detect lists them)";
}

void EndSearchOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // Printing to a reader that went away must not end the run before its clean-up.
  std::signal(SIGPIPE, SIG_IGN);
}

bool DeviceSearch::Interrupted() { return g_interrupted.load() != 0; }

int InterruptingSignal() { return g_interrupted.load(); }

void DeviceSearch::Finish() {
  if (aliases_ != nullptr) aliases_->RemoveAliasAddresses();
  aliases_.reset();
}

int DeviceSearch::Run(const DiscoverArgs& args, std::vector<FoundDevice>& devices) {
  const std::optional<std::string>& mac = args.mac;

  // The aliases, their neighbour entries and routes live for this run only.
  if (args.aliases) {
    int32_t rc = NetenvDetector_GetAdapterTable(table_);
    if (rc != 0) return ReportError(rc, "cannot read the network adapters");
    aliases_ = std::make_unique<AliasAddresses>(table_, record_);
    EndSearchOnSignals();
    rc = aliases_->AddAliasAddresses();
    if (rc != 0) {
      const char* hint = platform::PrivilegeHint(aliases_->LastSystemError());
      Finish();
      // The wizard's "Add Alias IP fail" says nothing a shell user can act on.
      return ReportError(rc, std::string("cannot add the link-local aliases for --aliases") +
                                 (hint != nullptr ? std::string(": ") + hint : "") +
                                 "; without --aliases the search runs on the PC's own addresses");
    }
  }

  DeviceRegistry registry;
  registry.SetShowAllModels(args.all_models);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(args.wait_seconds * 1e6));
  auto add = [&](const FoundDevice& answer) {
    registry.AddDevice(answer);
    if (found) found(registry.Count());
    return false;
  };
  const int32_t rc = SearchAnswers(mac ? mac->c_str() : nullptr, deadline, add, [] { return g_interrupted.load() != 0; });
  if (rc != 0) return ReportError(rc, SearchFailure(rc));
  devices = registry.Snapshot();
  return kExitOk;
}

int RunDiscover(CommandLine& line) {
  const std::string& protocol = line.discover.protocol;
  // The ONVIF search listens for the same time, beside the maker's own.
  std::vector<devaccess::onvif::DiscoveredDevice> onvif;
  int32_t onvif_rc = 0;
  std::thread onvif_search;
  SearchProgress progress(line.global, line.discover.wait_seconds);
  if (protocol != "native") {
    devaccess::onvif::OnvifSearchOptions o;
    o.wait_ms = static_cast<uint32_t>(line.discover.wait_seconds * 1000);
    o.interrupted = [] { return g_interrupted.load() != 0; };
    o.found = progress.OnvifCounter();
    onvif_search = std::thread([o, &onvif, &onvif_rc] { onvif_rc = devaccess::onvif::SearchOnvifDevices(o, onvif); });
  }
  DeviceSearch search;
  search.found = progress.NativeCounter();
  std::vector<FoundDevice> devices;
  int rc = protocol == "onvif" ? kExitOk : search.Run(line.discover, devices);
  if (onvif_search.joinable()) onvif_search.join();
  progress.Clear();
  if (rc != kExitOk) return rc;
  // Before the output, which may block or fail when its reader is gone.
  search.Finish();
  if (onvif_rc != 0) return ReportError(onvif_rc, "cannot send the ONVIF search");
  RememberDevices(devices, onvif);

  if (line.global.json)
    PrintJson(DiscoverJson(devices, onvif));
  else
    PrintTable(devices, onvif, line.global.wide ? 0 : TextColumns(stdout));
  return kExitOk;
}

}  // namespace cli
