#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/clock.h"

namespace testing_support {

// Virtual time for code that reads and waits through platform::Clock: by
// default the tick starts at 0 and every sleep moves it at once. The options
// cover what the tests need besides; one clock may be shared by threads.
class FakeClock final : public platform::Clock {
 public:
  struct Options {
    uint32_t start = 0;
    // Every TickMs() moves time by this much, so that a loop that only reads
    // the clock still sees it run.
    uint32_t step_per_read = 0;
    // false: the tick moves only by Set/Advance (the test owns time).
    bool sleeps_move_time = true;
    // Sleeps also wait for real, for at most this long: for code that polls
    // a flag another thread sets (0: never). A wakeable sleep's real wait
    // ends when it is woken.
    uint32_t real_sleep_cap_ms = 0;
    // A wakeable sleep waits for real this long instead, unless woken first
    // (0: as any sleep): to tell a wait that is woken from one that sleeps on.
    uint32_t wakeable_real_ms = 0;
  };

  FakeClock() = default;
  explicit FakeClock(Options options) : options_(options), now_(options.start) {}

  uint32_t TickMs() override { return now_.fetch_add(options_.step_per_read) + options_.step_per_read; }
  void SleepMs(uint32_t ms) override {
    Account(ms);
    if (options_.real_sleep_cap_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(RealMs(ms)));
  }
  // Time moves as by SleepMs, however soon the wakeup comes.
  bool WakeableSleepMs(uint32_t ms, platform::Wakeup& wakeup) override {
    if (wakeup.IsSet()) return true;
    Account(ms);
    if (options_.wakeable_real_ms != 0) return wakeup.WaitMs(options_.wakeable_real_ms);
    if (options_.real_sleep_cap_ms != 0) return wakeup.WaitMs(RealMs(ms));
    return wakeup.IsSet();
  }
  // As WakeableSleepMs; a real wait also ends when one of fds can be read.
  bool SleepUntilReadableMs(uint32_t ms, platform::Wakeup& wakeup, std::span<const int> fds) override {
    if (wakeup.IsSet()) return true;
    Account(ms);
    if (options_.wakeable_real_ms != 0) return wakeup.WaitMs(options_.wakeable_real_ms, fds);
    if (options_.real_sleep_cap_ms != 0) return wakeup.WaitMs(RealMs(ms), fds);
    return wakeup.IsSet();
  }

  uint32_t Now() const { return now_.load(); }
  void Set(uint32_t tick) { now_ = tick; }
  void Advance(uint32_t ms) { now_ += ms; }
  // The total of the sleeps asked for since the start or the last reset.
  uint32_t Slept() const { return slept_.load(); }
  int Sleeps() const { return sleeps_.load(); }
  void ResetSlept() { slept_ = 0; }
  // Runs once, at the start of the next sleep (on the sleeping thread).
  void OnFirstSleep(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    on_first_sleep_ = std::move(action);
  }

 private:
  void Account(uint32_t ms) {
    std::function<void()> first;
    {
      std::lock_guard lock(mutex_);
      first = std::move(on_first_sleep_);
      on_first_sleep_ = nullptr;
    }
    if (first) first();
    slept_ += ms;
    ++sleeps_;
    if (options_.sleeps_move_time) now_ += ms;
  }
  uint32_t RealMs(uint32_t ms) const { return ms < options_.real_sleep_cap_ms ? ms : options_.real_sleep_cap_ms; }

  Options options_;
  std::atomic<uint32_t> now_{0};
  std::atomic<uint32_t> slept_{0};
  std::atomic<int> sleeps_{0};
  std::mutex mutex_;
  std::function<void()> on_first_sleep_;
};

}  // namespace testing_support
