/*
 * Implements the time seam. RealClock sleeps on the monotonic clock. ScaledClock, chosen by
 * SessionClock from the environment, multiplies the tick and divides every wait. Wakeup pairs a
 * mutex-guarded flag with a condition variable for plain waits and an eventfd that poll can watch
 * together with sockets. Set and Reset change the flag and the eventfd counter together under the
 * mutex, so the eventfd is readable exactly while the flag is set.
 */
#include "platform/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  uint32_t TickMs() override { return static_cast<uint32_t>(MonotonicMs()); }
  void SleepMs(uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the remaining time in ts, so an interrupted sleep resumes with only what is
    // left.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
  }
  bool WakeableSleepMs(uint32_t ms, Wakeup& wakeup) override { return wakeup.WaitMs(ms); }
  bool SleepUntilReadableMs(uint32_t ms, Wakeup& wakeup, std::span<const int> fds) override {
    return wakeup.WaitMs(ms, fds);
  }
};

class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t scale) : scale_(scale) {}
  // For example, with scale 10 one real second reads as 10000 ms; the product is truncated to 32
  // bits.
  uint32_t TickMs() override { return static_cast<uint32_t>(MonotonicMs() * scale_); }
  // Integer division: any wait shorter than scale milliseconds becomes 0, for example 5 ms at
  // scale 10.
  void SleepMs(uint32_t ms) override { SystemClock().SleepMs(ms / scale_); }
  bool WakeableSleepMs(uint32_t ms, Wakeup& wakeup) override { return wakeup.WaitMs(ms / scale_); }
  bool SleepUntilReadableMs(uint32_t ms, Wakeup& wakeup, std::span<const int> fds) override {
    return wakeup.WaitMs(ms / scale_, fds);
  }

 private:
  uint32_t scale_;
};

}  // namespace

// If eventfd fails the descriptor stays -1 and socket waits fall back to checking the flag every 5
// ms.
Wakeup::Wakeup() : event_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
  if (event_fd_ >= 0) close(event_fd_);
}

void Wakeup::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    if (event_fd_ >= 0) {
      const uint64_t one = 1;
      // Adding to the counter makes the descriptor readable, which ends any poll that watches it.
      [[maybe_unused]] ssize_t written = write(event_fd_, &one, sizeof one);
    }
  }
  cv_.notify_all();
}

void Wakeup::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
  if (event_fd_ >= 0) {
    uint64_t count = 0;
    // Drains the counter; the descriptor is non-blocking, so this returns at once when nothing was
    // written.
    [[maybe_unused]] ssize_t read_bytes = read(event_fd_, &count, sizeof count);
  }
}

bool Wakeup::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Wakeup::WaitMs(uint32_t ms) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and gives the flag's value when the wait times
  // out.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
}

bool Wakeup::WaitMs(uint32_t ms, std::span<const int> fds) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  if (event_fd_ >= 0) polled.push_back({event_fd_, POLLIN, 0});
  const uint64_t deadline = MonotonicMs() + ms;
  while (!IsSet()) {
    const uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    // Without an event descriptor the flag is looked at every 5 ms.
    const int slice = static_cast<int>(event_fd_ >= 0 ? deadline - now : std::min<uint64_t>(deadline - now, 5));
    const int ready = poll(polled.data(), polled.size(), slice);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      bool socket_ready = false;
      // Only the first fds.size() entries are caller sockets. Readiness of the eventfd is left to
      // the IsSet check of the loop.
      for (size_t i = 0; i < fds.size(); ++i) socket_ready = socket_ready || (polled[i].revents & POLLIN) != 0;
      if (socket_ready) break;
    }
  }
  // True only when set; socket readiness or the deadline returns false.
  return IsSet();
}

bool Clock::SleepUntilReadableMs(uint32_t ms, Wakeup& wakeup, std::span<const int>) {
  return WakeableSleepMs(ms, wakeup);
}

bool Clock::WakeableSleepMs(uint32_t ms, Wakeup& wakeup) {
  if (wakeup.IsSet()) return true;
  SleepMs(ms);
  return wakeup.IsSet();
}

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& SessionClock() {
  static Clock* clock = [] {
    const char* env = std::getenv("SNAV_CLOCK_SCALE");
    const long scale = env != nullptr ? std::atol(env) : 0;
    // An unset, non-numeric or out-of-range value falls back to the real clock. The scaled clock
    // is created once and kept for the life of the process.
    if (scale > 1 && scale <= 1000) return static_cast<Clock*>(new ScaledClock(static_cast<uint32_t>(scale)));
    return &SystemClock();
  }();
  return *clock;
}

}  // namespace platform
