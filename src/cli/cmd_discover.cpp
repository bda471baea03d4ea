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
#include "cli/device_search.h"
#include "cli/json.h"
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
// scope; the maker's own devices have none to show). Columns are as wide as
// their texts; over 80 columns the product, then the model and the maker
// are cut ("~" marks a cut text), the full texts stay in --json.
void PrintTable(const std::vector<FoundDevice>& devices,
                const std::vector<devaccess::onvif::DiscoveredDevice>& onvif) {
  using Row = std::array<std::string, 7>;
  std::vector<Row> rows{{"PROTOCOL", "MAKER", "MAC", "IP Address", "Model", "Product", "HTTP"}};
  for (const auto& d : devices)
    rows.push_back({"native", "-", FormatMac(d.mac), d.ip, ShownModel(d), d.product, std::to_string(d.http_port)});
  for (const auto& d : onvif)
    rows.push_back({"onvif", d.name.empty() ? "-" : d.name, "-", d.address, d.hardware.empty() ? "-" : d.hardware,
                    "-", std::to_string(d.port)});
  constexpr size_t kWidth = 80, kGap = 2;
  std::array<size_t, 7> width{};
  for (const Row& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  size_t total = kGap * (width.size() - 1);
  for (size_t w : width) total += w;
  // Product, model, maker: each down to its title's width at the least.
  for (size_t c : {5u, 4u, 1u}) {
    if (total <= kWidth) break;
    const size_t least = rows[0][c].size();
    const size_t cut = std::min(total - kWidth, width[c] - least);
    width[c] -= cut;
    total -= cut;
  }
  for (const Row& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      std::string cell = row[c];
      if (cell.size() > width[c]) cell = cell.substr(0, width[c] - 1) + "~";
      if (c + 1 < row.size()) cell.resize(width[c] + kGap, ' ');
      line += cell;
    }
    std::printf("%s\n", line.c_str());
  }
  const size_t count = devices.size() + onvif.size();
  std::printf("%zu device%s found\n", count, count == 1 ? "" : "s");
}

}  // namespace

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
      return ReportError(rc, std::string("Add Alias IP fail") + (hint != nullptr ? std::string(": ") + hint : ""));
    }
  }

  DeviceRegistry registry;
  registry.SetShowAllModels(args.all_models);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(args.wait_seconds * 1e6));
  auto add = [&registry](const FoundDevice& found) {
    registry.AddDevice(found);
    return false;
  };
  const int32_t rc = SearchAnswers(mac ? mac->c_str() : nullptr, deadline, add, [] { return g_interrupted.load() != 0; });
  if (rc != 0) return ReportError(rc, "Create DRM fail");
  devices = registry.Snapshot();
  return kExitOk;
}

int RunDiscover(CommandLine& line) {
  const std::string& protocol = line.discover.protocol;
  // The ONVIF search listens for the same time, beside the maker's own.
  std::vector<devaccess::onvif::DiscoveredDevice> onvif;
  int32_t onvif_rc = 0;
  std::thread onvif_search;
  if (protocol != "native") {
    devaccess::onvif::OnvifSearchOptions o;
    o.wait_ms = static_cast<uint32_t>(line.discover.wait_seconds * 1000);
    o.interrupted = [] { return g_interrupted.load() != 0; };
    onvif_search = std::thread([o, &onvif, &onvif_rc] { onvif_rc = devaccess::onvif::SearchOnvifDevices(o, onvif); });
  }
  DeviceSearch search;
  std::vector<FoundDevice> devices;
  int rc = protocol == "onvif" ? kExitOk : search.Run(line.discover, devices);
  if (onvif_search.joinable()) onvif_search.join();
  if (rc != kExitOk) return rc;
  // Before the output, which may block or fail when its reader is gone.
  search.Finish();
  if (onvif_rc != 0) return ReportError(onvif_rc, "cannot send the ONVIF search");

  if (line.global.json)
    PrintJson(DiscoverJson(devices, onvif));
  else
    PrintTable(devices, onvif);
  return kExitOk;
}

}  // namespace cli
