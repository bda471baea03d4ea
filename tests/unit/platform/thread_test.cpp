#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait_for.h"

namespace {

using testing_support::WaitFor;

TEST(ThreadRecord, RunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  auto t = platform::ThreadRecord::CreateSuspended([&] { ++runs; });
  ASSERT_NE(t, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.load(), 0);
  t->Resume();
  EXPECT_TRUE(t->Join(2000));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(t->Ended());
}

TEST(ThreadRecord, DestroyedWhileSuspendedNeverRuns) {
  std::atomic<int> runs{0};
  {
    auto t = platform::ThreadRecord::CreateSuspended([&] { ++runs; });
    ASSERT_NE(t, nullptr);
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadRecord, ForcedStopLetsAStuckThreadGoWithoutFreeingItsState) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto t = platform::ThreadRecord::CreateSuspended([release, finished] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    finished->store(true);
  });
  t->Resume();
  auto start = std::chrono::steady_clock::now();
  t->StopByForce();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_FALSE(t->Ended());
  t.reset();  // the thread still runs and still owns its state
  release->store(true);
  EXPECT_TRUE(WaitFor([&] { return finished->load(); }));
}

TEST(ThreadRecord, PriorityScaleMapsToNiceValues) {
  EXPECT_EQ(platform::ThreadRecord::NiceForPriority(platform::ThreadRecord::kAboveNormal), -5);
  EXPECT_EQ(platform::ThreadRecord::NiceForPriority(100), 0);
  EXPECT_GT(platform::ThreadRecord::NiceForPriority(0), 0);
  EXPECT_LT(platform::ThreadRecord::NiceForPriority(255), -5);
}

}  // namespace
