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

// The clock a device session waits with: the system clock, or, when the
// environment variable SNAV_CLOCK_SCALE=N (2..1000, tests only) is set, one
// that runs N times faster, so that the fixed waits of a reboot or a test
// take 1/N of their time.
Clock& SessionClock();

}  // namespace platform
