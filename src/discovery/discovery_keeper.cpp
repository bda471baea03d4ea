/*
 * Runs a discovery client on a random local port of its own and collects its answers.
 * CreateDiscovery draws ports until the client is made, installs OnDiscoveryEvent as the callback
 * and opens the state to kAccepting; StartDiscovery then begins the search. The callback runs on
 * the receive thread, stores each answer that carries an address in records_ and posts its index.
 * A compare-and-swap on state_ refuses answers once StopDiscovery has set kStopped. SearchAnswers
 * wraps this in a blocking search that queues the posted indexes and hands each record to the
 * caller's take function on the calling thread.
 */
#include "discovery/discovery_keeper.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <random>

#include "discovery/alias_addresses.h"

uint32_t RandomDiscoveryPort() {
  // Two runs started in the same second must not pick the same port, so the
  // seed is not the time alone.
  static std::mt19937 generator{std::random_device{}()};
  // Both ends are included, so 1000 and 9999 can both be drawn.
  return std::uniform_int_distribution<uint32_t>(1000, 9999)(generator);
}

DiscoveryKeeper::DiscoveryKeeper(PostFunction post, DRMEnvironment env)
    : post_(std::move(post)), env_(std::move(env)) {}

DiscoveryKeeper::~DiscoveryKeeper() { StopDiscovery(); }

int32_t DiscoveryKeeper::CreateDiscovery() {
  constexpr int kPortDraws = 8;
  // A running client is stopped and released before a new one is made.
  if (handle_ != nullptr) StopDiscovery();
  int32_t rc = DRM_FAIL;
  // At most kPortDraws attempts, each on a newly drawn port; rc keeps the result of the last
  // attempt, which is what a failure returns.
  for (int draw = 0; draw < kPortDraws && handle_ == nullptr; ++draw) {
    DRMCreateOptions options{0, draw_port_ ? draw_port_() : RandomDiscoveryPort(), 1};
    rc = DRMControl_CreateWith(&handle_, &options, env_);
  }
  if (rc != DRM_OK) return rc;
  rc = DRMControl_SetCallback(handle_, this, &DiscoveryKeeper::OnDiscoveryEvent);
  if (rc != DRM_OK) return rc;
  // The state opens only after the callback is installed; until then it is kStopped and
  // OnDiscoveryEvent refuses answers.
  state_.store(kAccepting);
  return DRM_OK;
}

int32_t DiscoveryKeeper::StartDiscovery(const char* mac_text) {
  int32_t rc = DRMControl_Start(handle_);
  if (rc != DRM_OK) {
    // A failed start closes the state so the callback drops anything that still arrives.
    state_.store(kStopped);
    return rc;
  }
  return mac_text != nullptr ? DRMControl_SearchByMAC(handle_, mac_text) : DRMControl_Search(handle_);
}

void DiscoveryKeeper::StopDiscovery() {
  // The state is closed before the client is stopped, so an answer that arrives during the stop is
  // refused.
  state_.store(kStopped);
  if (handle_ != nullptr) {
    DRMControl_Stop(handle_);
    DRMControl_Release(&handle_);
  }
}

int32_t DiscoveryKeeper::RestartDiscovery() {
  StopDiscovery();
  {
    std::lock_guard lock(records_mutex_);
    // Record indexes start again from 0 after this.
    records_.clear();
  }
  int32_t rc = CreateDiscovery();
  if (rc == DRM_OK) state_.store(kAccepting);
  return rc;
}

std::optional<FoundDevice> DiscoveryKeeper::Record(int32_t index) const {
  std::lock_guard lock(records_mutex_);
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return std::nullopt;
  return records_[static_cast<size_t>(index)];
}

int32_t DiscoveryKeeper::OnDiscoveryEvent(void* context, int32_t event, void* data) {
  auto* self = static_cast<DiscoveryKeeper*>(context);
  // On a failed swap, expected receives the current state and the answer is ignored.
  int expected = kAccepting;
  // Records that arrive while the owner restarts the client are dropped.
  if (!self->state_.compare_exchange_strong(expected, kDelivering)) return 0;
  if (event == DRM_EVENT_DEVICE && data != nullptr) {
    FoundDevice record;
    std::memset(&record, 0, sizeof record);
    // The whole record is zeroed and then only its DRMDeviceInfo part is copied in, so link_local
    // starts at 0.
    std::memcpy(static_cast<DRMDeviceInfo*>(&record), data, sizeof(DRMDeviceInfo));
    record.arrival_ifindex = DRMControl_AnswerInterface();
    if (std::strcmp(record.ip, "0.0.0.0") != 0) {
      // Before anyone hears of the device, so that it is reached where it answered.
      uint32_t device_be = 0;
      // inet_pton writes the address in network order; text that does not parse is still stored
      // and posted, only not noted.
      if (inet_pton(AF_INET, record.ip, &device_be) == 1) AliasAddresses::NoteAnswer(device_be, record.arrival_ifindex);
      int32_t index;
      {
        std::lock_guard lock(self->records_mutex_);
        self->records_.push_back(record);
        // The index is the record's position in records_, the same position Record reads.
        index = static_cast<int32_t>(self->records_.size() - 1);
      }
      if (self->post_) self->post_(index);
    }
  }
  expected = kDelivering;
  // Only a state still at kDelivering goes back to kAccepting; if StopDiscovery set kStopped
  // meanwhile, this swap fails and the client stays closed.
  self->state_.compare_exchange_strong(expected, kAccepting);
  return 0;
}

int32_t SearchAnswers(const char* mac_text, std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const FoundDevice&)>& take, const std::function<bool()>& interrupted,
                      DRMEnvironment env) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<int32_t> posted;
  // Declared after the queue, its mutex and cv, so it is destroyed before them.
  DiscoveryKeeper keeper(
      [&](int32_t index) {
        {
          std::lock_guard lock(mutex);
          posted.push_back(index);
        }
        cv.notify_one();
      },
      std::move(env));
  int32_t rc = keeper.CreateDiscovery();
  if (rc == 0) rc = keeper.StartDiscovery(mac_text);
  if (rc != 0) return rc;

  // Records are looked at on this thread; interrupted is asked every 100 ms.
  auto next = [&](std::chrono::steady_clock::time_point until, int32_t& index) {
    std::unique_lock lock(mutex);
    // wait_until with a predicate returns false only when the time ran out with the queue still
    // empty.
    if (!cv.wait_until(lock, until, [&] { return !posted.empty(); })) return false;
    index = posted.front();
    posted.pop_front();
    return true;
  };
  bool done = false;
  int32_t index = 0;
  while (!done && !(interrupted && interrupted()) && std::chrono::steady_clock::now() < deadline) {
    // Waits at most 100 ms at a time, so interrupted and the deadline are checked again even when
    // no answer comes; continue goes back to the loop test.
    if (!next(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)), index)) continue;
    if (auto found = keeper.Record(index)) done = take(*found);
  }
  keeper.StopDiscovery();
  // A deadline of now makes next return at once, so this loop only drains indexes queued before
  // the stop.
  while (!done && next(std::chrono::steady_clock::now(), index))
    if (auto found = keeper.Record(index)) done = take(*found);
  // Returns 0 whether or not take ever accepted a record.
  return 0;
}
