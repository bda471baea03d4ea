#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/wait_for.h"

namespace {

using testing_support::WaitFor;

TEST(ThreadRecord, RunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  auto t = platform::ThreadRecord::CreateSuspended([&] { ++runs; });
  ASSERT_NE(t, nullptr);
  // That it does not run before: DestroyedWhileSuspendedNeverRuns.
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
    release->wait(false);
    finished->store(true);
  });
  t->Resume();
  t->StopByForce(20);  // the wait is the product's 3 s; its end, not its length, matters here
  EXPECT_FALSE(t->Ended());
  t.reset();  // the thread still runs and still owns its state
  release->store(true);
  release->notify_all();
  EXPECT_TRUE(WaitFor([&] { return finished->load(); }));
}

TEST(ThreadRecord, PriorityScaleMapsToNiceValues) {
  EXPECT_EQ(platform::ThreadRecord::NiceForPriority(platform::ThreadRecord::kAboveNormal), -5);
  EXPECT_EQ(platform::ThreadRecord::NiceForPriority(100), 0);
  EXPECT_GT(platform::ThreadRecord::NiceForPriority(0), 0);
  EXPECT_LT(platform::ThreadRecord::NiceForPriority(255), -5);
}

}  // namespace
