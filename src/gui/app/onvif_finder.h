#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devaccess/onvif/ws_discovery.h"

// Other makers' cameras beside the maker's discovery: one WS-Discovery search
// per Start, on a thread of its own, whose devices go to the sink together
// with the search's number; a later Start makes earlier numbers stale.
class OnvifFinder {
 public:
  using Sink = std::function<void(uint64_t search, std::vector<devaccess::onvif::DiscoveredDevice> devices)>;

  OnvifFinder(Sink sink, uint32_t wait_ms);
  ~OnvifFinder();  // Stop
  OnvifFinder(const OnvifFinder&) = delete;
  OnvifFinder& operator=(const OnvifFinder&) = delete;

  // Ends a search in progress and starts another.
  void Start();
  // Ends a search in progress; its devices are not handed on.
  void Stop();
  // The number of the latest search.
  uint64_t Current() const { return current_.load(); }

 private:
  Sink sink_;
  uint32_t wait_ms_;
  std::mutex lock_;  // Start and Stop
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> current_{0};
};
