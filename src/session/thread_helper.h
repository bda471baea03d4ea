#pragma once

#include <wx/thread.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <thread>

namespace thread_helper_detail {
// Helpers not yet deleted. A helper's destructor runs once wx has queued the
// thread for deletion, which wx's own clean-up waits for; before that the
// clean-up would delete a thread that is still on its way out.
inline std::atomic<int> live{0};
inline std::atomic<bool> used{false};
}  // namespace thread_helper_detail

// Before the process tears wx down: waits until every helper thread has
// passed its end (or the limit has gone by); true when none is left.
inline bool WaitForThreadHelpers(int limit_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (thread_helper_detail::live.load() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After its object is gone the thread still unwinds through wx and
  // pthread_exit; give it that moment before wx is torn down.
  if (thread_helper_detail::used.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

// Runs one member function of one object on a new detached thread and
// reports through flags owned by the waiting code: the result first, then
// the finished flag, so a waiter that sees the flag also sees the result.
// Note: The caller keeps the object, the argument, the flag and the result
// alive until the flag reads 1; the thread deletes itself.
template <typename T>
class ThreadHelper : public wxThread {
 public:
  using Func = int32_t (T::*)(void*);

  ThreadHelper() : wxThread(wxTHREAD_DETACHED) {
    ++thread_helper_detail::live;
    thread_helper_detail::used = true;
  }
  ThreadHelper(T* t, Func func, void* argument, std::atomic<int32_t>* finished, std::atomic<int32_t>* result)
      : wxThread(wxTHREAD_DETACHED) {
    ++thread_helper_detail::live;
    thread_helper_detail::used = true;
    Set(t, func, argument, finished, result);
  }
  ~ThreadHelper() override { --thread_helper_detail::live; }

  void Set(T* t, Func func, void* argument, std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
    m_t = t;
    m_pfFunc = func;
    m_argument = argument;
    m_finished = finished;
    m_result = result;
  }

 protected:
  ExitCode Entry() override {
    assert(NULL != m_t && "NULL != m_t");
    assert(NULL != m_pfFunc && "NULL != m_pfFunc");
    int32_t status = (m_t != nullptr && m_pfFunc != nullptr) ? (m_t->*m_pfFunc)(m_argument) : 0;
    if (m_result != nullptr) m_result->store(status);
    if (m_finished != nullptr) m_finished->store(1);
    return nullptr;
  }

 private:
  T* m_t = nullptr;
  Func m_pfFunc = nullptr;
  void* m_argument = nullptr;
  std::atomic<int32_t>* m_finished = nullptr;
  std::atomic<int32_t>* m_result = nullptr;
};

// Starts func on a ThreadHelper: 0, or -1 when the thread could not be
// created, -2 when it could not be run (the caller reports which).
template <typename T>
int32_t StartThreadHelper(T* t, typename ThreadHelper<T>::Func func, void* argument, std::atomic<int32_t>* finished,
                          std::atomic<int32_t>* result) {
  finished->store(0);
  auto* thread = new ThreadHelper<T>(t, func, argument, finished, result);
  if (thread->Create() != wxTHREAD_NO_ERROR) {
    delete thread;
    return -1;
  }
  if (thread->Run() != wxTHREAD_NO_ERROR) {
    delete thread;
    return -2;
  }
  return 0;
}
