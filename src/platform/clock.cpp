#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  uint32_t TickMs() override { return static_cast<uint32_t>(MonotonicMs()); }
  void SleepMs(uint32_t ms) override {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
  }
  bool WakeableSleepMs(uint32_t ms, Wakeup& wakeup) override { return wakeup.WaitMs(ms); }
};

class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t scale) : scale_(scale) {}
  uint32_t TickMs() override { return static_cast<uint32_t>(MonotonicMs() * scale_); }
  void SleepMs(uint32_t ms) override { SystemClock().SleepMs(ms / scale_); }
  bool WakeableSleepMs(uint32_t ms, Wakeup& wakeup) override { return wakeup.WaitMs(ms / scale_); }

 private:
  uint32_t scale_;
};

}  // namespace

void Wakeup::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void Wakeup::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Wakeup::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Wakeup::WaitMs(uint32_t ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return set_; });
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
    if (scale > 1 && scale <= 1000) return static_cast<Clock*>(new ScaledClock(static_cast<uint32_t>(scale)));
    return &SystemClock();
  }();
  return *clock;
}

}  // namespace platform
