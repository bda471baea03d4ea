#pragma once

#include <cstdint>

namespace platform {

// The one seam for time: production code sleeps and reads the millisecond
// tick through a Clock so that tests can make fixed waits short.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 32 bits.
  virtual uint32_t TickMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// The process-wide real clock (CLOCK_MONOTONIC, nanosleep).
Clock& SystemClock();

// Milliseconds of CLOCK_MONOTONIC, for code that needs real elapsed time.
uint64_t MonotonicMs();

}  // namespace platform
