#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

namespace thread_helper_detail {
// Helpers still running. The process must not tear down what they use
// (the GUI toolkit, static objects) while one is on its way out.
inline std::atomic<int> live{0};
inline std::atomic<bool> used{false};
}  // namespace thread_helper_detail

// Before the process tears down: waits until every helper thread has passed
// its end (or the limit has gone by); true when none is left.
inline bool WaitForThreadHelpers(int limit_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (thread_helper_detail::live.load() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After its count is gone the thread still unwinds through the C library;
  // give it that moment.
  if (thread_helper_detail::used.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

// Runs one member function of one object on a new detached thread and
// reports through flags owned by the waiting code: the result first, then
// the finished flag, so a waiter that sees the flag also sees the result.
// Note: The caller keeps the object, the argument, the flag and the result
// alive until the flag reads 1.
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
    ++thread_helper_detail::live;
    thread_helper_detail::used = true;
    try {
      std::thread([copy = *this]() mutable { copy.Entry(); }).detach();
    } catch (const std::system_error&) {
      --thread_helper_detail::live;
      return -1;
    }
    return 0;
  }

 private:
  void Entry() {
    assert(NULL != m_t && "NULL != m_t");
    assert(NULL != m_pfFunc && "NULL != m_pfFunc");
    int32_t status = (m_t != nullptr && m_pfFunc != nullptr) ? (m_t->*m_pfFunc)(m_argument) : 0;
    if (m_result != nullptr) m_result->store(status);
    if (m_finished != nullptr) m_finished->store(1);
    --thread_helper_detail::live;
  }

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
