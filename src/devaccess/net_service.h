#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace devaccess {

// Completion of one operation: a status code and, for reads, the byte count.
// Note: It is called on the service's worker thread (or, while the service
// is being destroyed, on the destroying thread).
using NetCompletion = std::function<void(int32_t status, size_t bytes)>;
using ConnectionId = uint64_t;

// The moment by which a whole request must have ended, in ticks of the
// service's clock. Every operation on a connection that carries one waits at
// most until then, whatever its own time-out.
struct NetDeadline {
  bool set = false;
  uint32_t tick = 0;
};

struct NetServiceOptions {
  int thread_count = 1;  // 0: no thread; the owner drives RunPass
  platform::Clock* clock = nullptr;  // SystemClock() when null
  // DNS servers: /etc/resolv.conf unless given here (network order).
  bool read_system_dns = true;
  std::vector<uint32_t> dns_servers;
  std::string dns_domain;
  uint16_t dns_port = 53;
};

// Asynchronous TCP connections driven by one worker thread: connect (with name
// resolution through the library's own DNS queries), send all, read, read
// available, close with cancellation, and a time-out on every operation.
// Every start routine returns 0 when the operation was queued (its completion
// follows exactly once) or a failure code (no completion follows).
// Note: Any thread may call; completions run on the worker thread.
class NetService {
 public:
  static int32_t Create(const NetServiceOptions& options, std::unique_ptr<NetService>& out);
  // Completes every pending operation with kNetShuttingDown.
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  // id is valid at once; the connection inherits timeout_ms (0: none) and
  // the deadline (resolution included).
  int32_t Connect(const char* host, uint16_t port, uint32_t timeout_ms, NetCompletion done, ConnectionId& id,
                  NetDeadline deadline = {});
  int32_t SendAll(ConnectionId id, const void* data, size_t length, NetCompletion done);
  // Completes with at least one byte, or kNetPeerClosed. timeout_ms 0: the
  // connection's time-out.
  int32_t Read(ConnectionId id, void* buffer, size_t max, NetCompletion done, uint32_t timeout_ms = 0);
  // Takes what is already waiting, possibly nothing, without waiting.
  int32_t ReadAvailable(ConnectionId id, void* buffer, size_t max, size_t& got);
  // Completes the connection's pending operations with kNetCancelled and
  // frees it. From another thread it returns once they are delivered.
  void Close(ConnectionId id);
  int32_t SetTimeout(ConnectionId id, uint32_t timeout_ms);
  // Pending and later operations of the connection end with kNetTimedOut
  // once the deadline has passed; an unset one lifts it.
  int32_t SetDeadline(ConnectionId id, NetDeadline deadline);
  // timeout_ms from now on the service's clock; unset for 0.
  NetDeadline DeadlineAfter(uint32_t timeout_ms) const;

  // A listening TCP socket on address:port (dotted IPv4), for FTP's active
  // data connections; kNetConnectCallFailed when it cannot be bound (port
  // in use). Close it like a connection.
  int32_t Listen(const char* address, uint16_t port, uint32_t timeout_ms, ConnectionId& id);
  // Completes when a peer has connected; accepted is valid at once and
  // inherits the listener's time-out and deadline.
  int32_t Accept(ConnectionId listener, NetCompletion done, ConnectionId& accepted);
  // The local IPv4 address and port of a connection (network order address).
  int32_t LocalAddress(ConnectionId id, uint32_t& address_be, uint16_t& port);

  // One pass of the loop, for a service created without a thread.
  void RunPass(int max_wait_ms);
  bool OnWorkerThread() const;
  size_t PendingOperations() const;

 private:
  struct Op;
  struct Connection;
  struct Delivery {
    NetCompletion done;
    int32_t status;
    size_t bytes;
  };

  explicit NetService(const NetServiceOptions& options);
  int32_t Queue(std::unique_ptr<Op> op);
  void WorkerLoop();
  void Pass(int max_wait_ms);
  void Attempt(Op& op, std::vector<Delivery>& out);
  void AttemptConnect(Op& op, Connection& conn, std::vector<Delivery>& out);
  void AttemptAccept(Op& op, Connection& listener, std::vector<Delivery>& out);
  void AttemptResolve(Op& op, std::vector<Delivery>& out);
  bool StartNextDnsServer(Op& op);
  void Finish(Op& op, int32_t status, size_t bytes, std::vector<Delivery>& out);
  void CloseLocked(ConnectionId id, std::vector<Delivery>& out);
  void Expire(std::vector<Delivery>& out);
  const NetDeadline* DeadlineOf(const Op& op) const;
  void RemoveFinished();
  static void Deliver(std::vector<Delivery>& deliveries);
  void Wake();

  platform::Clock& clock_;
  std::vector<uint32_t> dns_servers_;
  std::string dns_domain_;
  uint16_t dns_port_;
  bool threaded_;

  mutable std::mutex mutex_;
  std::condition_variable closed_cv_;
  std::vector<std::unique_ptr<Op>> ops_;
  std::unordered_map<ConnectionId, Connection> connections_;
  ConnectionId next_id_ = 1;
  uint64_t next_seq_ = 1;
  std::vector<ConnectionId> close_requests_;
  uint64_t close_tickets_ = 0;
  uint64_t closes_done_ = 0;
  bool stopping_ = false;
  bool worker_gone_ = false;

  platform::UniqueFd wake_fd_;
  std::unique_ptr<platform::ThreadRecord> worker_;
  std::atomic<std::thread::id> worker_id_{};
};

}  // namespace devaccess
