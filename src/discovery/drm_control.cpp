/*
 * Runs the discovery client: callers create it, set a callback, start it and queue search or stop
 * commands, while one receive thread does all network work. Each cycle the thread takes a queued
 * command (a search sends queries on every open socket), drains arrived answers, then sleeps until
 * a command, an answer or 100 ms. Each answer that decodes and matches any searched MAC goes to
 * the callback with its interface index set thread-locally, then is acknowledged. Core holds the
 * shared state; client and thread both own it through shared_ptr, so it lives until the later lets
 * go.
 */
#include "discovery/drm_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "discovery/drm_codec.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// Written into every DRMClient and compared by Checked before a handle is used.
constexpr uint32_t kClientIdent = 0x434D5244;  // "DRMC"
// An eleventh waiting command makes Push fail, and the caller gets DRM_QUEUE_FULL.
constexpr size_t kQueueCapacity = 10;
constexpr int kQueueWaitMs = 20;
constexpr int kSocketWaitUs = 500;
constexpr uint32_t kCycleSleepMs = 100;
constexpr int kQueriesPerInterface = 3;
// How long Release waits for a running thread to end before it forces it.
constexpr uint32_t kReleaseWaitMs = 5000;

enum : uint32_t { kCmdSearch = 1, kCmdStop = 2 };

// Four words: the command, then for a MAC search the 12 characters of the MAC text.
struct Command {
  // words[0] holds kCmdSearch or kCmdStop; a MAC search copies the 12 MAC characters, without NUL,
  // into words[1..3], and a plain search leaves them zero.
  uint32_t words[4] = {};
};

class CommandQueue {
 public:
  bool Push(const Command& cmd) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kQueueCapacity) return false;
      queue_.push_back(cmd);
      // Set under the same lock as the push, so a Wait cannot pop and Reset between the push and
      // the Set and leave pending wrong.
      pending.Set();
    }
    cv_.notify_one();
    return true;
  }

  bool Wait(Command& out, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // False after timeout_ms with nothing queued; commands come out in the order pushed.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !queue_.empty(); }))
      return false;
    out = queue_.front();
    queue_.pop_front();
    if (queue_.empty()) pending.Reset();
    return true;
  }

  // Set while a command waits: the cycle's sleep ends for it, so that a stop
  // or a search is not held back by the receive pacing.
  platform::Wakeup pending;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Command> queue_;
};

// Everything the receive thread touches. The thread holds a reference, so a
// thread that outlives a forced stop never sees freed memory.
struct Core {
  // Indexed by position in the interface list read at creation, so sockets and socket_ifindex line
  // up.
  std::vector<platform::UniqueFd> sockets;  // one per interface position, invalid where none
  std::vector<unsigned> socket_ifindex;      // the interface of each socket
  uint16_t local_port = 0;
  uint32_t mode = 0;
  int interface_count = 0;
  std::atomic<int> running{0};
  std::atomic<bool> orphaned{false};  // the owner has gone: no more callbacks

  // Guards callback and context, so SetCallback can swap them while the thread reads them.
  std::mutex callback_mutex;
  void* context = nullptr;
  DRMCallback callback = nullptr;

  CommandQueue queue;
  // Last transaction number sent; acknowledgements reuse it whichever socket the answer came on.
  std::atomic<uint32_t> transaction{0};
  uint8_t target_mac[6] = {};  // receive thread only
  DRMEnvironment env;
  platform::Clock* clock = nullptr;
  DRMClient* handle = nullptr;

  void Notify(int32_t event, void* data) {
    DRMCallback cb;
    void* ctx;
    {
      std::lock_guard lock(callback_mutex);
      // The pair is copied under the lock and called outside it, so a callback that calls
      // SetCallback does not block on a mutex already held.
      cb = callback;
      ctx = context;
    }
    if (cb != nullptr && !orphaned.load()) cb(ctx, event, data);
  }
};

// Of the answer the callback on this receive thread is handling.
thread_local unsigned answer_ifindex = 0;

// An all-zero MAC counts as no target, so answers are then not filtered by MAC.
bool MacIsSet(const uint8_t mac[6]) {
  static const uint8_t zero[6] = {};
  return std::memcmp(mac, zero, 6) != 0;
}

int32_t SendQuery(Core& core, int fd, const std::vector<uint8_t>& query) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = core.env.query_address_be;
  to.sin_port = htons(core.env.query_port);
  // Three sends; a full send buffer pauses 1 ms and counts as sent, and any other error stops with
  // DRM_SEND_FAILED.
  for (int i = 0; i < kQueriesPerInterface; ++i) {
    ssize_t n = sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      core.clock->SleepMs(1);  // counts as sent
      continue;
    }
    platform::Trace("DRMControl_Search", "send failed: %s", std::strerror(errno));
    return DRM_SEND_FAILED;
  }
  return DRM_OK;
}

int32_t DoSearch(Core& core, const Command& cmd) {
  char mac_text[13] = {};
  // Twelve copied bytes plus the zeroed thirteenth form a string whose length is 12 only for a MAC
  // search, since a plain search's words are zero.
  std::memcpy(mac_text, &cmd.words[1], 12);
  bool with_mac = std::strlen(mac_text) == 12;
  if (with_mac && !drm::ParseMacText(mac_text, core.target_mac)) return DRM_FAIL;
  for (size_t pos = 0; pos < core.sockets.size(); ++pos) {
    if (!core.sockets[pos].valid()) continue;
    // Each socket gets its own number: at tick 5000, position 0 sends 5000 and position 3 sends
    // 5003. A send error on one socket leaves later sockets unqueried.
    uint32_t txn = static_cast<uint32_t>(pos) + core.clock->TickMs();
    core.transaction.store(txn);
    std::vector<uint8_t> query = drm::BuildQuery(txn, with_mac ? core.target_mac : nullptr);
    int32_t rc = SendQuery(core, core.sockets[pos].get(), query);
    if (rc != DRM_OK) return rc;
  }
  return DRM_OK;
}

void Acknowledge(Core& core, int fd, const sockaddr_in& to) {
  // Uses the transaction stored for the last socket searched, not one read from the answer; a
  // failed send is not retried.
  auto ack = drm::BuildAck(core.transaction.load());
  if (sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
      (errno == EAGAIN || errno == EWOULDBLOCK))
    core.clock->SleepMs(1);
}

void DrainSocket(Core& core, int fd, unsigned ifindex) {
  // One byte more than the largest answer; with MSG_TRUNC recvfrom returns the datagram's full
  // length, so n above kMaxAnswerSize marks an oversized datagram even though only 151 bytes were
  // copied.
  uint8_t buffer[drm::kMaxAnswerSize + 1];
  // Caps the datagrams taken per socket per pass, so one busy socket cannot hold the loop
  // indefinitely.
  for (size_t taken = 0; taken < core.env.max_datagrams_per_pass; ++taken) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) return;  // drained (or an error the next pass sees again)
    if (static_cast<size_t>(n) > drm::kMaxAnswerSize) continue;  // oversized: dropped whole
    DRMDeviceInfo info;
    if (!drm::DecodeAnswer(buffer, static_cast<size_t>(n), info)) continue;
    // While a target MAC is set, answers from other MACs are dropped unacknowledged.
    if (MacIsSet(core.target_mac) && std::memcmp(info.mac, core.target_mac, 6) != 0) continue;
    // Set only for the callback's duration, so DRMControl_AnswerInterface returns this socket's
    // interface inside it and 0 afterwards.
    answer_ifindex = ifindex;
    core.Notify(DRM_EVENT_DEVICE, &info);
    answer_ifindex = 0;
    Acknowledge(core, fd, from);
  }
}

void ReceivePass(Core& core, const std::vector<int>& fds, const std::vector<unsigned>& ifindexes) {
  if (fds.empty()) return;
  // Value-initialized to false; WaitReadable marks the ready fds and waits at most 500 us.
  std::unique_ptr<bool[]> ready(new bool[fds.size()]());
  if (platform::WaitReadable(fds, std::span<bool>(ready.get(), fds.size()), kSocketWaitUs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (ready[i]) DrainSocket(core, fds[i], ifindexes[i]);
}

void ReceiveLoop(const std::shared_ptr<Core>& core) {
  // Built once, since sockets are fixed after creation; invalid positions are skipped so fds and
  // ifindexes stay parallel.
  std::vector<int> fds;
  std::vector<unsigned> ifindexes;
  for (size_t pos = 0; pos < core->sockets.size(); ++pos) {
    if (!core->sockets[pos].valid()) continue;
    fds.push_back(core->sockets[pos].get());
    ifindexes.push_back(core->socket_ifindex[pos]);
  }
  while (core->running.load()) {
    Command cmd;
    if (core->queue.Wait(cmd, kQueueWaitMs)) {
      if (cmd.words[0] == kCmdSearch) {
        if (DoSearch(*core, cmd) != DRM_OK) core->Notify(DRM_EVENT_SEND_FAILED, nullptr);
      } else if (cmd.words[0] == kCmdStop) {
        // A stop ends the loop before another receive pass, though the callback still gets
        // DRM_EVENT_THREAD_END below.
        core->running.store(0);
        break;
      }
    }
    ReceivePass(*core, fds, ifindexes);
    // The cycle's pause ends early for a command or an answer: nothing on
    // the wire waits for it.
    core->clock->SleepUntilReadableMs(kCycleSleepMs, core->queue.pending, fds);
  }
  // Reached whether the loop ended by a stop command or by running being cleared; data is the
  // client handle.
  core->Notify(DRM_EVENT_THREAD_END, core->handle);
}

}  // namespace

struct DRMClient {
  uint32_t ident = kClientIdent;
  std::shared_ptr<Core> core;
  std::unique_ptr<platform::ThreadRecord> thread;
};

namespace {

DRMClient* Checked(DRMHandle handle) {
  // A null handle, or one whose ident is not kClientIdent, is treated as invalid.
  return handle != nullptr && handle->ident == kClientIdent ? handle : nullptr;
}

}  // namespace

int32_t DRMControl_CreateWith(DRMHandle* out, const DRMCreateOptions* options, const DRMEnvironment& env) {
  if (out == nullptr || options == nullptr) return DRM_FAIL;
  *out = nullptr;
  // local_port arrives as uint32_t; values above 0xFFFF cannot be bound and fail.
  if (options->local_port > 0xFFFF) return DRM_FAIL;
  auto core = std::make_shared<Core>();
  core->env = env;
  core->clock = env.clock != nullptr ? env.clock : &platform::SystemClock();
  core->local_port = static_cast<uint16_t>(options->local_port);
  core->mode = options->mode;

  std::vector<platform::NetInterface> interfaces;
  if (!env.list_interfaces || env.list_interfaces(interfaces) != 0) {
    platform::Trace("DRMControl_Create", "interface list unreadable");
    return DRM_FAIL;
  }
  // More interfaces than max_interfaces fails creation instead of using a subset.
  if (interfaces.size() > env.max_interfaces) {
    platform::Trace("DRMControl_Create", "%zu interfaces, more than %zu", interfaces.size(), env.max_interfaces);
    return DRM_FAIL;
  }
  core->interface_count = static_cast<int>(interfaces.size());
  core->sockets.resize(interfaces.size());
  core->socket_ifindex.assign(interfaces.size(), 0);
  for (size_t pos = 0; pos < interfaces.size(); ++pos) {
    const auto& itf = interfaces[pos];
    // Non-LAN interfaces keep an invalid socket at their position; DoSearch and ReceiveLoop skip
    // those.
    if (!platform::IsLanInterface(itf)) continue;
    platform::UniqueFd fd = platform::OpenUdpSocket(itf.address, htons(core->local_port), true);
    if (!fd.valid()) {
      platform::Trace("DRMControl_Create", "socket on %s (%s:%u): %s", itf.name.c_str(),
                      platform::Ipv4ToText(itf.address).c_str(), core->local_port, std::strerror(errno));
      return DRM_FAIL;  // the sockets opened so far close with core
    }
    platform::GrowReceiveBuffer(fd.get(), env.receive_buffer_bytes);
    core->sockets[pos] = std::move(fd);
    core->socket_ifindex[pos] = itf.index;
  }

  auto client = std::make_unique<DRMClient>();
  client->core = core;
  // Gives the thread the handle value it passes with DRM_EVENT_THREAD_END.
  core->handle = client.get();
  // The lambda captures core by value, so the thread holds its own reference; it is created
  // suspended, so nothing runs until Start.
  client->thread = platform::ThreadRecord::CreateSuspended([core] { ReceiveLoop(core); },
                                                           platform::ThreadRecord::kDefaultStack,
                                                           platform::ThreadRecord::kAboveNormal);
  // On failure the unique_ptr frees the client and *out stays null.
  if (!client->thread) return DRM_FAIL;
  *out = client.release();
  return DRM_OK;
}

int32_t DRMControl_Create(DRMHandle* out, const DRMCreateOptions* options) {
  return DRMControl_CreateWith(out, options, DRMEnvironment{});
}

int32_t DRMControl_SetCallback(DRMHandle handle, void* context, DRMCallback callback) {
  DRMClient* client = Checked(handle);
  if (client == nullptr || callback == nullptr) return DRM_FAIL;
  std::lock_guard lock(client->core->callback_mutex);
  client->core->context = context;
  client->core->callback = callback;
  return DRM_OK;
}

unsigned DRMControl_AnswerInterface() { return answer_ifindex; }

int32_t DRMControl_Start(DRMHandle handle) {
  DRMClient* client = Checked(handle);
  if (client == nullptr) return DRM_FAIL;
  // running is set before Resume, since a thread that saw 0 would leave its loop at once.
  client->core->running.store(1);
  client->thread->Resume();
  return DRM_OK;
}

int32_t DRMControl_Search(DRMHandle handle) {
  DRMClient* client = Checked(handle);
  if (client == nullptr) return DRM_FAIL;
  Command cmd;
  cmd.words[0] = kCmdSearch;
  return client->core->queue.Push(cmd) ? DRM_OK : DRM_QUEUE_FULL;
}

int32_t DRMControl_SearchByMAC(DRMHandle handle, const char* mac_text) {
  DRMClient* client = Checked(handle);
  uint8_t mac[6];
  // The MAC text is checked here, so a bad MAC fails at once instead of on the thread.
  if (client == nullptr || !drm::ParseMacText(mac_text, mac)) return DRM_FAIL;
  Command cmd;
  cmd.words[0] = kCmdSearch;
  std::memcpy(&cmd.words[1], mac_text, 12);
  return client->core->queue.Push(cmd) ? DRM_OK : DRM_QUEUE_FULL;
}

int32_t DRMControl_Stop(DRMHandle handle) {
  DRMClient* client = Checked(handle);
  if (client == nullptr) return DRM_FAIL;
  Command cmd;
  cmd.words[0] = kCmdStop;
  // A normal stop waits its turn in the queue; DRM_OK is returned before the thread has ended.
  if (client->core->queue.Push(cmd)) return DRM_OK;
  // With the queue full, running is cleared, pending cuts the paced sleep short and the thread is
  // forced; the caller still gets DRM_QUEUE_FULL.
  client->core->running.store(0);
  client->core->queue.pending.Set();
  client->thread->StopByForce();
  return DRM_QUEUE_FULL;
}

int32_t DRMControl_Release(DRMHandle* handle) {
  if (handle == nullptr) return DRM_FAIL;
  DRMClient* client = Checked(*handle);
  if (client == nullptr) return DRM_FAIL;
  // A client not running, either never started or already stopped, skips the join; a running one
  // gets 5000 ms to end.
  if (client->core->running.load() && !client->thread->Join(kReleaseWaitMs)) {
    // Told to stop but still busy (a slow callback): force it, and make sure
    // a thread that outlives us calls nobody.
    client->core->running.store(0);
    client->thread->StopByForce();
    // If the forced thread is still alive, orphaned makes Notify skip the callback from then on;
    // the thread's own Core reference keeps that memory valid.
    if (!client->thread->Ended()) client->core->orphaned.store(true);
  }
  client->thread.reset();  // stops a never-started thread
  client->ident = 0;
  delete client;  // the sockets close with the last reference to the core
  *handle = nullptr;
  return DRM_OK;
}

int DRMControl_SocketCount(DRMHandle handle) {
  DRMClient* client = Checked(handle);
  if (client == nullptr) return -1;
  int count = 0;
  // Counts only positions with an open socket, that is the LAN interfaces found at creation.
  for (const auto& s : client->core->sockets) count += s.valid() ? 1 : 0;
  return count;
}
