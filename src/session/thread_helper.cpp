#include "session/thread_helper.h"

#include <chrono>
#include <thread>
#include <utility>

namespace thread_helper_detail {

platform::DetachedThreads& Workers() {
  // Never destroyed: a worker may still be leaving while statics go.
  static auto* workers = new platform::DetachedThreads;
  return *workers;
}

}  // namespace thread_helper_detail

bool WaitForThreadHelpers(int limit_ms) {
  if (!thread_helper_detail::Workers().WaitUntilNoneRunning(static_cast<uint32_t>(limit_ms))) return false;
  // After its count is gone a thread still unwinds through the C library;
  // give it that moment before the process tears down.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

int32_t StartWorker(std::function<int32_t()> work, std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
  finished->store(0);
  const bool started = thread_helper_detail::Workers().Start([work = std::move(work), finished, result] {
    const int32_t status = work();
    if (result != nullptr) result->store(status);
    finished->store(1);
  });
  return started ? 0 : -1;
}

WorkerRun RunOnWorker(std::function<int32_t()> work, const std::function<void()>& idle, int idle_ms) {
  std::atomic<int32_t> finished{0}, result{0};
  WorkerRun run;
  run.started = StartWorker(std::move(work), &finished, &result);
  if (run.started != 0) return run;
  while (finished.load() == 0) {
    if (idle) idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
  }
  run.status = result.load();
  return run;
}
