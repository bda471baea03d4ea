#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "cli/commands.h"
#include "cli/device_search.h"
#include "cli/json.h"
#include "discovery/alias_addresses.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_keeper.h"
#include "platform/rtnl.h"

namespace cli {
namespace {

std::atomic<bool> g_interrupted{false};

// A run ended by Ctrl-C, kill or a closed terminal still removes the
// aliases it added: the signal only ends the search early.
void OnSignal(int) { g_interrupted.store(true); }

// Indexes posted by the receive thread, taken by the main thread.
class IndexQueue {
 public:
  void Push(int32_t index) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(index);
    }
    cv_.notify_one();
  }
  // Waits until an index arrives or the deadline passes.
  bool Pop(int32_t& index, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
    index = queue_.front();
    queue_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int32_t> queue_;
};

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

bool DeviceSearch::Interrupted() { return g_interrupted.load(); }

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
  IndexQueue posted;
  DiscoveryKeeper keeper([&posted](int32_t index) { posted.Push(index); });

  int32_t rc = keeper.CreateDiscovery();
  if (rc != 0) return ReportError(rc, "Create DRM fail");
  rc = keeper.StartDiscovery(mac ? mac->c_str() : nullptr);
  if (rc != 0) return ReportError(rc, "Create DRM fail");

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(static_cast<long long>(args.wait_seconds * 1e6));
  int32_t index;
  while (!g_interrupted.load() && std::chrono::steady_clock::now() < deadline) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (posted.Pop(index, slice))
      if (auto found = keeper.Record(index)) registry.AddDevice(*found);
  }
  keeper.StopDiscovery();
  while (posted.Pop(index, std::chrono::steady_clock::now()))
    if (auto found = keeper.Record(index)) registry.AddDevice(*found);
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
