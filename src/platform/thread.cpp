/*
 * Runs library threads that start suspended. CreateSuspended stores the body and a nice value in
 * Shared, starts a pthread in Entry, and pins it. Entry sets its nice value, then waits on
 * Shared's condition variable until Resume or StopByForce decides whether the body runs. Join and
 * StopByForce wait for Entry to mark ended before joining, and otherwise detach. DetachedThreads
 * only counts detached std::threads so that their owner can wait for them.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/trace.h"

namespace platform {

// Every field is guarded by mutex. cv wakes Entry on resumed or abandoned, and wakes Join on
// ended.
struct ThreadRecord::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool resumed = false;
  bool abandoned = false;  // destroyed before Resume: never run the body
  bool ended = false;
  std::function<void()> body;
  int nice = 0;
  pthread_t handle{};
};

namespace {

std::atomic<unsigned> g_next_processor{0};

// Round-robin over the processors the process may use. With a mask of {0, 2, 3}, the first thread
// gets CPU 0, the second CPU 2, the third CPU 3 and the fourth CPU 0 again.
void PinToNextProcessor(pthread_t handle) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
  int count = CPU_COUNT(&mask);
  if (count <= 0) return;
  unsigned want = g_next_processor.fetch_add(1) % static_cast<unsigned>(count);
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    if (static_cast<unsigned>(seen++) == want) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(handle, sizeof one, &one);  // may fail in a restricted cgroup
      return;
    }
  }
}

// holder is a heap copy of the shared_ptr, made for pthread_create. It is moved out and deleted at
// once, so the thread keeps one reference of its own.
void* Entry(void* arg) {
  // The thread owns one reference so that its state outlives a forced stop.
  auto* holder = static_cast<std::shared_ptr<ThreadRecord::Shared>*>(arg);
  std::shared_ptr<ThreadRecord::Shared> shared = std::move(*holder);
  delete holder;
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), shared->nice);  // needs privileges to raise
  bool run = false;
  {
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->resumed || shared->abandoned; });
    run = !shared->abandoned;
  }
  if (run && shared->body) shared->body();
  {
    std::lock_guard lock(shared->mutex);
    // The body is cleared under the lock, so whatever it captured is destroyed before Join can see
    // ended.
    shared->ended = true;
    shared->body = nullptr;
  }
  shared->cv.notify_all();
  return nullptr;
}

}  // namespace

int ThreadRecord::NiceForPriority(int priority) {
  if (priority < 64) return 10;
  if (priority < 96) return 5;
  if (priority < 120) return 0;
  if (priority < 160) return -5;
  if (priority < 224) return -10;
  return -15;
}

ThreadRecord::ThreadRecord(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<ThreadRecord> ThreadRecord::CreateSuspended(std::function<void()> body,
                                                            size_t stack_bytes, int priority) {
  auto shared = std::make_shared<Shared>();
  shared->body = std::move(body);
  shared->nice = NiceForPriority(priority);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setstacksize(&attr, std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN));
  auto* holder = new std::shared_ptr<Shared>(shared);
  int rc = pthread_create(&shared->handle, &attr, Entry, holder);
  pthread_attr_destroy(&attr);
  // pthread_create failed, so no thread will take holder; it is deleted here.
  if (rc != 0) {
    delete holder;
    return nullptr;
  }
  PinToNextProcessor(shared->handle);
  return std::unique_ptr<ThreadRecord>(new ThreadRecord(std::move(shared)));
}

ThreadRecord::~ThreadRecord() { StopByForce(); }

void ThreadRecord::Resume() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->resumed = true;
  }
  shared_->cv.notify_all();
}

bool ThreadRecord::Join(uint32_t timeout_ms) {
  if (joined_) return true;
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return shared_->ended; }))
      return false;
  }
  pthread_join(shared_->handle, nullptr);
  joined_ = true;
  return true;
}

bool ThreadRecord::Ended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ended;
}

// A thread not yet resumed is marked abandoned and ends without running its body. A resumed one is
// only waited for. When the wait runs out, the thread is detached and keeps Shared alive through
// its own reference.
void ThreadRecord::StopByForce(uint32_t wait_ms) {
  if (joined_) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->resumed) shared_->abandoned = true;
  }
  shared_->cv.notify_all();
  if (!Join(wait_ms)) {
    pthread_detach(shared_->handle);
    joined_ = true;
  }
}

// The count is raised before the thread exists, so WaitUntilNoneRunning already sees it. It is
// lowered again if std::thread throws. The lambda captures this, so the group must outlive its
// threads, which the wait serves.
bool DetachedThreads::Start(std::function<void()> body) {
  ++running_;
  try {
    // The worker's trace lines concern the device its starter served.
    std::thread([this, body = std::move(body), device = CurrentTraceDevice()]() mutable {
      TraceDevice traced(std::move(device));
      body();
      body = nullptr;  // what it holds goes before the count says so
      --running_;
    }).detach();
  } catch (const std::system_error&) {
    --running_;
    return false;
  }
  return true;
}

bool DetachedThreads::WaitUntilNoneRunning(uint32_t limit_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (running_.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform
