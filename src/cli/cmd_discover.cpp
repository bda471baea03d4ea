#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "cli/commands.h"
#include "cli/json.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_keeper.h"

namespace cli {
namespace {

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

void PrintJson(const std::vector<FoundDevice>& devices) {
  JsonWriter json;
  json.BeginObject().Key("devices").BeginArray();
  for (const auto& d : devices) {
    json.BeginObject()
        .Key("mac").String(FormatMac(d.mac))
        .Key("ip").String(d.ip)
        .Key("model").String(d.model)
        .Key("product").String(d.product)
        .Key("http_port").Number(d.http_port)
        .Key("second_port").Number(d.second_port)
        .Key("short_text").String(d.short_text)
        .Key("flags").Number(d.flags)
        .Key("link_local").Number(d.link_local)
        .EndObject();
  }
  json.EndArray().EndObject();
  std::printf("%s\n", json.str().c_str());
}

}  // namespace

int RunDiscover(const std::vector<std::string>& args, const GlobalOptions& options) {
  double wait_seconds = 5;
  bool all_models = false;
  std::optional<std::string> mac;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--all-models") {
      all_models = true;
    } else if (a == "--wait" && i + 1 < args.size()) {
      auto s = ParseSeconds(args[++i]);
      if (!s) return UsageError("--wait takes a number of seconds");
      wait_seconds = *s;
    } else if (a == "--mac" && i + 1 < args.size()) {
      mac = NormaliseMacText(args[++i]);
      if (!mac) return UsageError("--mac takes a MAC address such as 00-02-D1-11-22-33");
    } else {
      return UsageError("discover: unexpected '" + a + "'");
    }
  }

  DeviceRegistry registry;
  registry.SetShowAllModels(all_models);
  IndexQueue posted;
  DiscoveryKeeper keeper([&posted](int32_t index) { posted.Push(index); });

  int32_t rc = keeper.CreateDiscovery();
  // A busy random port is the usual cause; another one is tried.
  for (int tries = 1; rc != 0 && tries < 4; ++tries) rc = keeper.CreateDiscovery();
  if (rc != 0) return ReportError(rc, "Create DRM fail");
  rc = keeper.StartDiscovery(mac ? mac->c_str() : nullptr);
  if (rc != 0) return ReportError(rc, "Create DRM fail");

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(static_cast<long long>(wait_seconds * 1e6));
  int32_t index;
  while (posted.Pop(index, deadline))
    if (auto record = keeper.Record(index)) registry.AddDevice(*record);
  keeper.StopDiscovery();
  while (posted.Pop(index, std::chrono::steady_clock::now()))
    if (auto record = keeper.Record(index)) registry.AddDevice(*record);

  std::vector<FoundDevice> devices = registry.Snapshot();
  if (options.json)
    PrintJson(devices);
  else
    PrintTable(devices);
  return kExitOk;
}

}  // namespace cli
