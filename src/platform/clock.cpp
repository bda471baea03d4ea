#include "platform/clock.h"

#include <time.h>

#include <cerrno>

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
};

}  // namespace

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace platform
