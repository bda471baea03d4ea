#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

namespace platform {

// What another thread sets to end a wakeable sleep (Clock::WakeableSleepMs)
// at once; it stays set until the sleeper resets it.
// Note: It may be set from any thread.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits in real time; true when set.
  bool WaitMs(uint32_t ms);
  // Waits in real time until set or until one of fds can be read; true
  // when set.
  bool WaitMs(uint32_t ms, std::span<const int> fds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  int event_fd_ = -1;  // readable while set, for waits on sockets too
};

// The one seam for time: production code sleeps and reads the millisecond
// tick through a Clock so that tests can make fixed waits short.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 32 bits.
  virtual uint32_t TickMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Sleeps like SleepMs, but ends as soon as wakeup is set; true when set.
  // This default sleeps whole through SleepMs, for clocks whose sleeps cost
  // no real time.
  virtual bool WakeableSleepMs(uint32_t ms, Wakeup& wakeup);
  // Sleeps like WakeableSleepMs, but also ends as soon as one of fds can be
  // read. This default ignores the sockets, like the sleeps it stands for.
  virtual bool SleepUntilReadableMs(uint32_t ms, Wakeup& wakeup, std::span<const int> fds);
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
