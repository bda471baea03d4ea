#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// A library thread: created suspended, pinned to the next processor of the
// process's affinity mask, given a priority on a 0..255 scale, then resumed.
// Pinning and priority are requests; without privileges they fail quietly.
class ThreadRecord {
 public:
  static constexpr size_t kDefaultStack = 1u << 20;
  // 124 is "above normal", the discovery thread's level.
  static constexpr int kAboveNormal = 124;

  // nullptr when the system cannot create the thread.
  static std::unique_ptr<ThreadRecord> CreateSuspended(std::function<void()> body,
                                                       size_t stack_bytes = kDefaultStack,
                                                       int priority = 128);
  ~ThreadRecord();  // StopByForce()

  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  void Resume();
  // Waits up to timeout_ms for the body to return; true when it has.
  bool Join(uint32_t timeout_ms);
  bool Ended() const;
  static constexpr uint32_t kForcedStopWaitMs = 3000;
  // Resumes a suspended thread, waits up to wait_ms for it to end and
  // otherwise lets it go: a thread cannot be killed safely, so it keeps its
  // own state alive and the owner must already have told it to stop.
  void StopByForce(uint32_t wait_ms = kForcedStopWaitMs);

  // Maps the 0..255 scale to a nice value (above normal is -5).
  static int NiceForPriority(int priority);

  struct Shared;  // opaque; shared with the running thread

 private:
  explicit ThreadRecord(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  bool joined_ = false;
};

// Worker threads that run to their end on their own (detached), counted per
// group so that their owner can wait for them before it tears down what
// they use.
class DetachedThreads {
 public:
  // Runs body on a new thread of this group, under the caller's trace device
  // (TraceDevice); false when the system cannot create one.
  bool Start(std::function<void()> body);
  int running() const { return running_.load(); }
  // Waits until every thread of the group has returned from its body, at
  // most limit_ms; true when none is left.
  bool WaitUntilNoneRunning(uint32_t limit_ms) const;

 private:
  std::atomic<int> running_{0};
};

}  // namespace platform
