#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "discovery/device_registry.h"
#include "discovery/drm_control.h"

// Owns the application's discovery client: creates it on a random local
// port, collects the answers on the receive thread and announces each new
// record by index through the post function, which must only queue work for
// the owner's thread (the wizard posts an event, snav pushes to a queue).
class DiscoveryKeeper {
 public:
  // Note: It is called on the discovery receive thread.
  using PostFunction = std::function<void(int32_t index)>;

  enum State : int { kStopped = 0, kDelivering = 1, kAccepting = 3 };

  explicit DiscoveryKeeper(PostFunction post, DRMEnvironment env = {});
  ~DiscoveryKeeper();
  DiscoveryKeeper(const DiscoveryKeeper&) = delete;
  DiscoveryKeeper& operator=(const DiscoveryKeeper&) = delete;

  // Creates the client on a random local port; a port another run holds is
  // drawn again (a few times), as every socket binds it without sharing.
  int32_t CreateDiscovery();
  // Replaces the port draw (tests).
  void SetPortDraw(std::function<uint32_t()> draw) { draw_port_ = std::move(draw); }
  // Starts the client and searches for all devices, or for one MAC when
  // mac_text (12 upper-case hexadecimal digits) is given.
  int32_t StartDiscovery(const char* mac_text = nullptr);
  int32_t RestartDiscovery();
  // Stops and releases the client; records already received stay.
  void StopDiscovery();

  // A copy of received record `index`, if there is one.
  std::optional<FoundDevice> Record(int32_t index) const;

  DRMHandle Handle() const { return handle_; }
  int State() const { return state_.load(); }

 private:
  static int32_t OnDiscoveryEvent(void* context, int32_t event, void* data);

  PostFunction post_;
  DRMEnvironment env_;
  std::function<uint32_t()> draw_port_;
  DRMHandle handle_ = nullptr;
  std::atomic<int> state_{kStopped};
  mutable std::mutex records_mutex_;
  std::vector<FoundDevice> records_;
};

// A random local port from 1000 to 9999.
uint32_t RandomDiscoveryPort();

// One search on a client of its own, for callers that wait for it (snav, the
// doctor): `take` sees each record in order of arrival until it returns true,
// the deadline passes or `interrupted` returns true; records that arrived
// before the search stopped are still given. mac_text as StartDiscovery.
// 0, or the error of creating or starting the client.
int32_t SearchAnswers(const char* mac_text, std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const FoundDevice&)>& take,
                      const std::function<bool()>& interrupted = {}, DRMEnvironment env = {});
