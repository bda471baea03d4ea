#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>

#include "platform/thread.h"

// The session's workers: each runs one piece of device work on a detached
// thread while the caller waits for it.

namespace thread_helper_detail {
platform::DetachedThreads& Workers();
}  // namespace thread_helper_detail

// Before the process tears down: waits until every worker has passed its end
// (or the limit has gone by); true when none is left.
bool WaitForThreadHelpers(int limit_ms = 5000);

// Runs work on a new worker thread and reports through flags owned by the
// waiting code: the result first, then the finished flag, so a waiter that
// sees the flag also sees the result. 0, or -1 when no thread could be
// created.
// Note: The caller keeps what work uses, the flag and the result alive
// until the flag reads 1.
int32_t StartWorker(std::function<int32_t()> work, std::atomic<int32_t>* finished, std::atomic<int32_t>* result);

// Runs work on a worker and waits for it, calling idle (when given) on this
// thread between waits of at most idle_ms. started: 0, or StartWorker's
// failure (the work did not run); status: what the work returned.
struct WorkerRun {
  int32_t started = 0;
  int32_t status = 0;
};
WorkerRun RunOnWorker(std::function<int32_t()> work, const std::function<void()>& idle = {}, int idle_ms = 20);

// Runs one member function of one object on a worker, as StartWorker does.
template <typename T>
class ThreadHelper {
 public:
  using Func = int32_t (T::*)(void*);

  ThreadHelper() = default;
  ThreadHelper(T* t, Func func, void* argument, std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
    Set(t, func, argument, finished, result);
  }

  void Set(T* t, Func func, void* argument, std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
    m_t = t;
    m_pfFunc = func;
    m_argument = argument;
    m_finished = finished;
    m_result = result;
  }

  // Starts the thread: 0, or -1 when it could not be created.
  int32_t Run() {
    assert(m_t != nullptr && m_pfFunc != nullptr && m_finished != nullptr);
    return StartWorker([t = m_t, func = m_pfFunc, argument = m_argument] { return (t->*func)(argument); },
                       m_finished, m_result);
  }

 private:
  T* m_t = nullptr;
  Func m_pfFunc = nullptr;
  void* m_argument = nullptr;
  std::atomic<int32_t>* m_finished = nullptr;
  std::atomic<int32_t>* m_result = nullptr;
};

// Starts func on a ThreadHelper: 0, or -1 when the thread could not be
// created (-2, could not be run, is kept for callers' texts).
template <typename T>
int32_t StartThreadHelper(T* t, typename ThreadHelper<T>::Func func, void* argument, std::atomic<int32_t>* finished,
                          std::atomic<int32_t>* result) {
  finished->store(0);
  ThreadHelper<T> thread(t, func, argument, finished, result);
  return thread.Run();
}
