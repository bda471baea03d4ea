#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/device_search.h"
#include "cli/json.h"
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

void PrintTable(const std::vector<FoundDevice>& devices) {
  std::printf("%-17s  %-15s  %-16s  %-20s  %s\n", "MAC", "IP Address", "Model", "Product", "HTTP");
  for (const auto& d : devices)
    std::printf("%-17s  %-15s  %-16s  %-20s  %u\n", FormatMac(d.mac).c_str(), d.ip, ShownModel(d).c_str(),
                d.product, d.http_port);
  std::printf("%zu device%s found\n", devices.size(), devices.size() == 1 ? "" : "s");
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
  DeviceSearch search;
  std::vector<FoundDevice> devices;
  if (int rc = search.Run(line.discover, devices); rc != kExitOk) return rc;
  // Before the output, which may block or fail when its reader is gone.
  search.Finish();

  if (line.global.json)
    PrintJson(DiscoverJson(devices));
  else
    PrintTable(devices);
  return kExitOk;
}

}  // namespace cli
