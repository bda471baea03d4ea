#include "platform/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait_for.h"

namespace {

using testing_support::WaitFor;

TEST(WakeableSleep, TheRealClocksEndTheirSleepWhenWokenAndSleepOnOtherwise) {
  for (platform::Clock* clock : {&platform::SystemClock(), &platform::SessionClock()}) {
    platform::Wakeup wakeup;
    EXPECT_FALSE(clock->WakeableSleepMs(1, wakeup));
    std::atomic<bool> woken{false}, done{false};
    std::thread sleeper([&] {
      woken = clock->WakeableSleepMs(600000, wakeup);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    wakeup.Set();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
    sleeper.join();
    EXPECT_TRUE(woken.load());
    // It stays set until reset: a later sleep ends at once.
    EXPECT_TRUE(clock->WakeableSleepMs(600000, wakeup));
    wakeup.Reset();
    EXPECT_FALSE(wakeup.IsSet());
  }
}

// A clock whose sleeps cost no real time: the default sleeps whole through it.
class CountingClock : public platform::Clock {
 public:
  uint32_t TickMs() override { return slept; }
  void SleepMs(uint32_t ms) override { slept += ms; }
  uint32_t slept = 0;
};

// The receive cycle's pause: it ends for data on a socket (false: not
// woken) and for the wakeup (true), whichever comes first.
TEST(WakeableSleep, ASleepUntilReadableEndsForDataOrTheWakeup) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int readable[] = {pipe_fds[0]};
  platform::Wakeup wakeup;
  EXPECT_FALSE(platform::SystemClock().SleepUntilReadableMs(1, wakeup, readable));
  for (const bool by_data : {true, false}) {
    std::atomic<bool> woken{false}, done{false};
    std::thread sleeper([&] {
      woken = platform::SystemClock().SleepUntilReadableMs(600000, wakeup, readable);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    if (by_data) {
      ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    } else {
      wakeup.Set();
    }
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(30))) << by_data;
    sleeper.join();
    EXPECT_EQ(woken.load(), !by_data);
    char byte;
    if (by_data) ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
  }
  // Reset, the wakeup no longer ends a wait.
  wakeup.Reset();
  EXPECT_FALSE(platform::SystemClock().SleepUntilReadableMs(20, wakeup, readable));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(WakeableSleep, TheDefaultSleepsThroughSleepMsUnlessAlreadyWoken) {
  CountingClock clock;
  platform::Wakeup wakeup;
  EXPECT_FALSE(clock.WakeableSleepMs(1000, wakeup));
  EXPECT_EQ(clock.slept, 1000u);
  wakeup.Set();
  EXPECT_TRUE(clock.WakeableSleepMs(1000, wakeup));
  EXPECT_EQ(clock.slept, 1000u);
}

}  // namespace
