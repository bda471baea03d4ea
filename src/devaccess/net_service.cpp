/*
 * Runs non-blocking TCP connect, DNS resolve, send, read and accept operations and reports each
 * one through a completion callback. Callers queue an Op under the mutex and wake the loop through
 * an eventfd. Pass then tries every ready operation and expires those past their time-out or their
 * connection's deadline. It calls the collected callbacks only after releasing the mutex. When
 * nothing finished, Pass polls the sockets of waiting operations plus the eventfd and marks those
 * with events ready for the next pass. Pass runs on a worker thread or, without one, through
 * RunPass from the caller; Close from another thread hands the closing to the worker and waits for
 * it.
 */
#include "devaccess/net_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devaccess/dns_message.h"
#include "devaccess/net_status.h"
#include "platform/trace.h"

namespace devaccess {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kWorkerStack = 512 * 1024;  // sanitizers need larger frames
#else
constexpr size_t kWorkerStack = 64 * 1024;
#endif
// Per-server DNS wait for an operation whose time-out is 0; otherwise each server gets half of the
// time-out.
constexpr uint32_t kDnsWaitWithoutTimeout = 5000;

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Ticks wrap at 32 bits; a deadline is never further away than half of that.
bool Passed(const NetDeadline& deadline, uint32_t now) {
  // Example: tick 0xFFFFFFF0 and now 0x10 differ by 0x20, a non-negative int32, so the deadline
  // has passed despite the wrap. An unset deadline never passes.
  return deadline.set && static_cast<int32_t>(now - deadline.tick) >= 0;
}

uint32_t LeftMs(const NetDeadline& deadline, uint32_t now) {
  // Only called with set deadlines, since DeadlineOf returns no others.
  return Passed(deadline, now) ? 0 : deadline.tick - now;
}

}  // namespace

// One queued operation. seq ties it to its poll entry; a connect becomes a resolve for a host name
// and turns back into a connect once an address arrives.
struct NetService::Op {
  enum Kind { kConnect, kResolve, kSend, kRead, kAccept } kind;
  uint64_t seq = 0;
  ConnectionId conn = 0;
  NetCompletion done;
  uint32_t start_tick = 0;
  uint32_t timeout_ms = 0;
  bool ready = true;  // try the system call in the next pass
  bool finished = false;
  // connect / resolve
  std::string host;
  uint16_t port = 0;
  // Set when connect returned EINPROGRESS; the next ready pass reads the outcome from SO_ERROR.
  bool in_progress = false;
  // Index of the next DNS server to ask.
  size_t server_index = 0;
  platform::UniqueFd udp;
  uint16_t query_id = 0;
  std::vector<uint8_t> query;
  // When the current DNS server was asked; its time limit counts from here, not from start_tick.
  uint32_t server_start = 0;
  // accept
  ConnectionId accepted = 0;
  // send / read
  const uint8_t* send_data = nullptr;
  uint8_t* read_buffer = nullptr;
  size_t length = 0;
  // Bytes sent so far, so a send resumes where it stopped.
  size_t transferred = 0;
};

// fd stays invalid until a connect or accept completes. timeout_ms is the default for operations
// queued without one, and deadline bounds all of them.
struct NetService::Connection {
  platform::UniqueFd fd;
  uint32_t timeout_ms = 0;
  NetDeadline deadline;
};

NetService::NetService(const NetServiceOptions& options)
    : clock_(options.clock ? *options.clock : platform::SystemClock()),
      dns_servers_(options.dns_servers),
      dns_domain_(options.dns_domain),
      dns_port_(options.dns_port),
      threaded_(options.thread_count > 0) {}

// The eventfd is non-blocking so Pass can drain it in a loop. The worker is resumed only once
// worker_ holds it, and the raw self pointer stays valid because the destructor joins the thread.
int32_t NetService::Create(const NetServiceOptions& options, std::unique_ptr<NetService>& out) {
  std::unique_ptr<NetService> service(new (std::nothrow) NetService(options));
  if (!service) return kNetOutOfMemory;
  if (options.read_system_dns) {
    // Read once at creation, as the system parameters were.
    std::ifstream file("/etc/resolv.conf");
    std::stringstream text;
    text << file.rdbuf();
    ParseResolvConf(text.str(), service->dns_servers_, service->dns_domain_);
  }
  service->wake_fd_ = platform::UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!service->wake_fd_.valid()) return kNetSocketCreateFailed;
  if (service->threaded_) {
    NetService* self = service.get();
    service->worker_ = platform::ThreadRecord::CreateSuspended([self] { self->WorkerLoop(); }, kWorkerStack);
    if (!service->worker_) return kNetOutOfMemory;
    service->worker_->Resume();
  }
  out = std::move(service);
  return kNetOk;
}

// Order matters. stopping_ and Wake end the worker loop, and the join ensures no Pass runs
// alongside. Then pending closes are served, waiting Close callers are released and every
// remaining operation is finished with kNetShuttingDown. worker_gone_ makes later Close calls
// close directly.
NetService::~NetService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  if (worker_) worker_->Join(UINT32_MAX);
  std::vector<Delivery> out;
  {
    std::lock_guard lock(mutex_);
    worker_gone_ = true;
    for (ConnectionId id : close_requests_) CloseLocked(id, out);
    close_requests_.clear();
    closes_done_ = close_tickets_;
    for (auto& op : ops_) Finish(*op, kNetShuttingDown, 0, out);
  }
  closed_cv_.notify_all();
  Deliver(out);
  std::lock_guard lock(mutex_);
  ops_.clear();
  connections_.clear();
}

void NetService::WorkerLoop() {
  // Recorded here so OnWorkerThread is true for Queue and Close calls made from callbacks on this
  // thread.
  worker_id_.store(std::this_thread::get_id());
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // Waits at most 100 ms, so stopping_ is seen within that time even without a Wake.
    Pass(100);
  }
}

bool NetService::OnWorkerThread() const { return threaded_ && std::this_thread::get_id() == worker_id_.load(); }

size_t NetService::PendingOperations() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Finished operations stay in ops_ until the end of a pass, so they are skipped in the count.
  for (const auto& op : ops_) n += op->finished ? 0 : 1;
  return n;
}

void NetService::Wake() {
  uint64_t one = 1;
  // Adds one to the eventfd counter, which makes it readable for poll.
  ssize_t n = write(wake_fd_.get(), &one, sizeof one);
  (void)n;  // a full counter already wakes the loop
}

// Only operations on known connections are taken, and any kind but a connect needs the socket to
// exist already. A time-out of 0 takes the connection's default.
int32_t NetService::Queue(std::unique_ptr<Op> op) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return kNetShuttingDown;
    auto it = connections_.find(op->conn);
    if (it == connections_.end()) return kNetInvalidArgument;
    if (op->kind != Op::kConnect && !it->second.fd.valid()) return kNetInvalidArgument;
    if (op->timeout_ms == 0) op->timeout_ms = it->second.timeout_ms;
    op->seq = next_seq_++;
    op->start_tick = clock_.TickMs();
    ops_.push_back(std::move(op));
  }
  // The worker picks its own new work up before it waits again.
  if (!OnWorkerThread()) Wake();
  return kNetOk;
}

// The connection entry is made before queueing because Queue refuses unknown ids; if queueing
// fails, the entry is removed and id becomes 0.
int32_t NetService::Connect(const char* host, uint16_t port, uint32_t timeout_ms, NetCompletion done,
                            ConnectionId& id, NetDeadline deadline) {
  if (host == nullptr || *host == '\0') return kNetInvalidArgument;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return kNetShuttingDown;
    id = next_id_++;
    connections_[id].timeout_ms = timeout_ms;
    connections_[id].deadline = deadline;
  }
  auto op = std::make_unique<Op>();
  op->kind = Op::kConnect;
  op->conn = id;
  op->host = host;
  op->port = port;
  op->done = std::move(done);
  int32_t rc = Queue(std::move(op));
  if (rc != kNetOk) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    id = 0;
  }
  return rc;
}

int32_t NetService::SendAll(ConnectionId id, const void* data, size_t length, NetCompletion done) {
  // Only the pointer is kept, so data must stay valid until the completion runs. A length of 0
  // completes with kNetOk and 0 bytes on the first attempt.
  if (data == nullptr && length != 0) return kNetInvalidArgument;
  auto op = std::make_unique<Op>();
  op->kind = Op::kSend;
  op->conn = id;
  op->send_data = static_cast<const uint8_t*>(data);
  op->length = length;
  op->done = std::move(done);
  return Queue(std::move(op));
}

// Completes on the first recv that returns data, with however many bytes it gave, up to max;
// buffer must outlive the operation.
int32_t NetService::Read(ConnectionId id, void* buffer, size_t max, NetCompletion done, uint32_t timeout_ms) {
  if (buffer == nullptr || max == 0) return kNetInvalidArgument;
  auto op = std::make_unique<Op>();
  op->kind = Op::kRead;
  op->conn = id;
  op->read_buffer = static_cast<uint8_t*>(buffer);
  op->length = max;
  op->timeout_ms = timeout_ms;
  op->done = std::move(done);
  return Queue(std::move(op));
}

// Reads at once, without queueing. No waiting data gives kNetOk with got 0, and a closed peer
// gives kNetPeerClosed. The deadline is checked before max, so a passed deadline reports
// kNetTimedOut even for max 0.
int32_t NetService::ReadAvailable(ConnectionId id, void* buffer, size_t max, size_t& got) {
  got = 0;
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end() || !it->second.fd.valid() || buffer == nullptr) return kNetInvalidArgument;
  if (Passed(it->second.deadline, clock_.TickMs())) return kNetTimedOut;
  if (max == 0) return kNetOk;
  ssize_t n = recv(it->second.fd.get(), buffer, max, MSG_DONTWAIT);
  if (n > 0) {
    got = static_cast<size_t>(n);
    return kNetOk;
  }
  if (n == 0) return kNetPeerClosed;
  return WouldBlock(errno) ? kNetOk : kNetSocketError;
}

// Queue copies the value into each operation, so only operations queued later see the new
// time-out.
int32_t NetService::SetTimeout(ConnectionId id, uint32_t timeout_ms) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return kNetInvalidArgument;
  it->second.timeout_ms = timeout_ms;
  return kNetOk;
}

int32_t NetService::SetDeadline(ConnectionId id, NetDeadline deadline) {
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return kNetInvalidArgument;
    it->second.deadline = deadline;
  }
  // The worker may be waiting longer than the new deadline allows.
  if (!OnWorkerThread()) Wake();
  return kNetOk;
}

// A time-out of 0 means no deadline. Example: tick 1000 plus 500 ms gives a deadline at tick 1500.
NetDeadline NetService::DeadlineAfter(uint32_t timeout_ms) const {
  if (timeout_ms == 0) return NetDeadline{};
  return NetDeadline{true, clock_.TickMs() + timeout_ms};
}

// Callers hold the mutex; the pointer stays valid while the connection entry exists.
const NetDeadline* NetService::DeadlineOf(const Op& op) const {
  auto it = connections_.find(op.conn);
  return it != connections_.end() && it->second.deadline.set ? &it->second.deadline : nullptr;
}

// Accepts only numeric IPv4 addresses and uses a backlog of 4. The listening socket goes straight
// into a connection entry; no operation is queued.
int32_t NetService::Listen(const char* address, uint16_t port, uint32_t timeout_ms, ConnectionId& id) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (address == nullptr || inet_pton(AF_INET, address, &local.sin_addr) != 1) return kNetInvalidArgument;
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return kNetSocketCreateFailed;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd.get(), 4) != 0)
    return kNetConnectCallFailed;
  std::lock_guard lock(mutex_);
  if (stopping_) return kNetShuttingDown;
  id = next_id_++;
  connections_[id].fd = std::move(fd);
  connections_[id].timeout_ms = timeout_ms;
  return kNetOk;
}

// The new socket's id is reserved now and inherits the listener's time-out and deadline. The
// operation is keyed to the listener, so closing the listener cancels it and drops the reserved
// id.
int32_t NetService::Accept(ConnectionId listener, NetCompletion done, ConnectionId& accepted) {
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(listener);
    if (it == connections_.end() || !it->second.fd.valid()) return kNetInvalidArgument;
    accepted = next_id_++;
    connections_[accepted].timeout_ms = connections_[listener].timeout_ms;
    connections_[accepted].deadline = connections_[listener].deadline;
  }
  auto op = std::make_unique<Op>();
  op->kind = Op::kAccept;
  op->conn = listener;
  op->accepted = accepted;
  op->done = std::move(done);
  int32_t rc = Queue(std::move(op));
  if (rc != kNetOk) {
    std::lock_guard lock(mutex_);
    connections_.erase(accepted);
    accepted = 0;
  }
  return rc;
}

// address_be stays in network byte order, while port is converted to host order. An IPv6 socket
// gives kNetSocketError.
int32_t NetService::LocalAddress(ConnectionId id, uint32_t& address_be, uint16_t& port) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end() || !it->second.fd.valid()) return kNetInvalidArgument;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(it->second.fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return kNetSocketError;
  address_be = local.sin_addr.s_addr;
  port = ntohs(local.sin_port);
  return kNetOk;
}

void NetService::Close(ConnectionId id) {
  std::vector<Delivery> out;
  std::unique_lock lock(mutex_);
  // Closes at once when no other thread can be inside a system call on the socket: on the worker,
  // without a worker, or after the destructor has joined it.
  if (OnWorkerThread() || !threaded_ || worker_gone_) {
    CloseLocked(id, out);
    lock.unlock();
    Deliver(out);
    return;
  }
  // The worker may be inside a system call on this socket: it closes it.
  close_requests_.push_back(id);
  uint64_t ticket = ++close_tickets_;
  lock.unlock();
  Wake();
  lock.lock();
  // Tickets are numbered in order and Pass adds the number of requests it served, so closes_done_
  // reaching the ticket means this request is done. Example: with tickets 5 and 6 queued and
  // closes_done_ at 4, one pass serves both, sets it to 6 and wakes both callers.
  closed_cv_.wait(lock, [&] { return closes_done_ >= ticket; });
}

// Cancels every unfinished operation on the id, and a pending accept also drops the id it
// reserved. The entry, with its socket, is erased last.
void NetService::CloseLocked(ConnectionId id, std::vector<Delivery>& out) {
  for (auto& op : ops_) {
    if (op->conn != id) continue;
    if (op->kind == Op::kAccept && !op->finished) connections_.erase(op->accepted);
    Finish(*op, kNetCancelled, 0, out);
  }
  connections_.erase(id);
}

// Runs at most once per operation. It closes the DNS socket and moves the callback into a delivery
// that is called later, outside the mutex.
void NetService::Finish(Op& op, int32_t status, size_t bytes, std::vector<Delivery>& out) {
  if (op.finished) return;
  op.finished = true;
  op.udp.reset();
  out.push_back(Delivery{std::move(op.done), status, bytes});
}

// Called without the mutex, so callbacks may call back into the service.
void NetService::Deliver(std::vector<Delivery>& deliveries) {
  for (auto& d : deliveries)
    if (d.done) d.done(d.status, d.bytes);
  deliveries.clear();
}

void NetService::RunPass(int max_wait_ms) { Pass(max_wait_ms); }

void NetService::Pass(int max_wait_ms) {
  std::vector<Delivery> out;
  size_t closes = 0;
  {
    std::lock_guard lock(mutex_);
    uint64_t drained;
    // Empties the eventfd counter so the coming poll does not return at once for earlier wakes.
    while (read(wake_fd_.get(), &drained, sizeof drained) > 0) {
    }
    for (ConnectionId id : close_requests_) CloseLocked(id, out);
    closes = close_requests_.size();
    close_requests_.clear();
    // New operations start ready; the others are ready once poll said so.
    for (size_t i = 0; i < ops_.size(); ++i)
      if (!ops_[i]->finished && ops_[i]->ready) Attempt(*ops_[i], out);
    // Runs after the attempts, so an operation that just completed is not also timed out.
    Expire(out);
    ops_.erase(std::remove_if(ops_.begin(), ops_.end(), [](const auto& op) { return op->finished; }), ops_.end());
  }
  if (!out.empty() || closes != 0) {
    Deliver(out);
    if (closes != 0) {
      std::lock_guard lock(mutex_);
      // closes_done_ rises only after the cancellation callbacks have run, so Close returns after
      // them.
      closes_done_ += closes;
    }
    closed_cv_.notify_all();
    return;  // go round at once: the callbacks may have queued more work
  }

  std::vector<pollfd> fds;
  std::vector<uint64_t> seqs;
  // The poll wait is the smallest of max_wait_ms, the time left on each operation's time-out (the
  // per-server limit for a resolve) and the time left to its connection's deadline. A ready
  // operation makes it 0. Example: a 3000 ms read started 2950 ms ago gives 50.
  int wait_ms = max_wait_ms;
  {
    std::lock_guard lock(mutex_);
    uint32_t now = clock_.TickMs();
    for (const auto& op : ops_) {
      if (op->finished) continue;
      if (op->ready) {
        wait_ms = 0;
        continue;
      }
      int fd = -1;
      short events = POLLIN;
      uint32_t start = op->start_tick, limit = op->timeout_ms;
      if (op->kind == Op::kResolve) {
        fd = op->udp.get();
        start = op->server_start;
        limit = op->timeout_ms ? op->timeout_ms / 2 : kDnsWaitWithoutTimeout;
      } else {
        auto it = connections_.find(op->conn);
        if (it != connections_.end()) fd = it->second.fd.get();
        // A connect in progress and a send wait until the socket is writable; a read or an accept
        // waits for input.
        if (op->kind != Op::kRead && op->kind != Op::kAccept) events = POLLOUT;
      }
      if (limit != 0) {
        uint32_t elapsed = now - start;
        int left = elapsed >= limit ? 0 : static_cast<int>(limit - elapsed);
        if (left < wait_ms) wait_ms = left;
      }
      if (const NetDeadline* deadline = DeadlineOf(*op)) {
        uint32_t left = LeftMs(*deadline, now);
        if (left < static_cast<uint32_t>(wait_ms)) wait_ms = static_cast<int>(left);
      }
      // An operation without a socket still shortens the wait but is not polled.
      if (fd < 0) continue;
      fds.push_back(pollfd{fd, events, 0});
      seqs.push_back(op->seq);
    }
    // A Close queued in the meantime must be served without waiting.
    if (!close_requests_.empty()) wait_ms = 0;
  }
  // The eventfd goes last so that Wake ends the poll; the loop below skips it.
  fds.push_back(pollfd{wake_fd_.get(), POLLIN, 0});
  int n = poll(fds.data(), fds.size(), wait_ms);
  // On a time-out nothing is marked; Expire in the next pass ends whatever ran out.
  if (n <= 0) return;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // Operations are matched by seq, not position, since Queue can add operations while the mutex
    // is free.
    for (auto& op : ops_)
      if (op->seq == seqs[i]) op->ready = true;
  }
}

void NetService::Expire(std::vector<Delivery>& out) {
  uint32_t now = clock_.TickMs();
  for (auto& op : ops_) {
    if (op->finished) continue;
    // Each operation waits at most its own time-out, and never past the
    // deadline of the request it belongs to.
    if (const NetDeadline* deadline = DeadlineOf(*op); deadline != nullptr && Passed(*deadline, now)) {
      Finish(*op, kNetTimedOut, 0, out);
      continue;
    }
    // Apart from the deadline, a resolve ends only when its servers run out, and each server gets
    // the per-server limit. Example: a 4000 ms time-out gives each server 2000 ms.
    if (op->kind == Op::kResolve) {
      if (op->udp.valid()) {
        uint32_t limit = op->timeout_ms ? op->timeout_ms / 2 : kDnsWaitWithoutTimeout;
        if (now - op->server_start >= limit && !StartNextDnsServer(*op)) Finish(*op, kNetNoAddress, 0, out);
      }
      continue;
    }
    // A time-out of 0 leaves only the deadline.
    if (op->timeout_ms != 0 && now - op->start_tick >= op->timeout_ms) Finish(*op, kNetTimedOut, 0, out);
  }
}

void NetService::Attempt(Op& op, std::vector<Delivery>& out) {
  // Cleared first so that an operation which cannot finish waits for poll again.
  op.ready = false;
  // A peer that always has more to give must not carry a request past it.
  if (const NetDeadline* deadline = DeadlineOf(op); deadline != nullptr && Passed(*deadline, clock_.TickMs()))
    return Finish(op, kNetTimedOut, 0, out);
  if (op.kind == Op::kResolve) return AttemptResolve(op, out);
  auto it = connections_.find(op.conn);
  // The connection was closed after the operation was queued.
  if (it == connections_.end()) return Finish(op, kNetCancelled, 0, out);
  Connection& conn = it->second;
  if (op.kind == Op::kConnect) return AttemptConnect(op, conn, out);
  if (op.kind == Op::kAccept) return AttemptAccept(op, conn, out);
  int fd = conn.fd.get();
  if (op.kind == Op::kSend) {
    // Sends until done or until the socket is full; transferred keeps the progress for the next
    // ready pass. MSG_NOSIGNAL turns a broken pipe into an error instead of SIGPIPE.
    while (op.transferred < op.length) {
      ssize_t n = send(fd, op.send_data + op.transferred, op.length - op.transferred, MSG_NOSIGNAL);
      if (n > 0) {
        op.transferred += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && WouldBlock(errno)) {
        return;
      } else {
        return Finish(op, kNetSocketError, op.transferred, out);
      }
    }
    return Finish(op, kNetOk, op.transferred, out);
  }
  // One recv per attempt; would-block leaves the operation waiting for input.
  ssize_t n;
  do {
    n = recv(fd, op.read_buffer, op.length, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return Finish(op, kNetOk, static_cast<size_t>(n), out);
  if (n == 0) return Finish(op, kNetPeerClosed, 0, out);
  if (!WouldBlock(errno)) Finish(op, kNetSocketError, 0, out);
}

void NetService::AttemptConnect(Op& op, Connection& conn, std::vector<Delivery>& out) {
  // Second visit, after poll saw the socket writable: SO_ERROR holds the connect result, and any
  // error but a refusal is reported as kNetPeerClosed.
  if (op.in_progress) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(conn.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return Finish(op, kNetOk, 0, out);
    return Finish(op, err == ECONNREFUSED ? kNetRefused : kNetPeerClosed, 0, out);
  }
  // A host that IsNumericHost rejects is resolved first and comes back here with the address text.
  if (!IsNumericHost(op.host)) {
    op.kind = Op::kResolve;
    return AttemptResolve(op, out);
  }
  sockaddr_storage address{};
  socklen_t address_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, op.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(op.port);
    address_len = sizeof *v4;
  } else if (inet_pton(AF_INET6, op.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(op.port);
    address_len = sizeof *v6;
  } else {
    return Finish(op, kNetNoAddress, 0, out);
  }
  platform::UniqueFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Finish(op, kNetSocketCreateFailed, 0, out);
  int rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_len);
  // Saved at once, before any other call can change errno.
  int err = errno;
  // Stored before the outcome is known so poll can watch the socket while the connect is in
  // progress.
  conn.fd = std::move(fd);
  if (rc == 0) return Finish(op, kNetOk, 0, out);
  if (err == EINPROGRESS) {
    op.in_progress = true;
    return;
  }
  conn.fd.reset();
  Finish(op, err == ECONNREFUSED ? kNetRefused : kNetConnectCallFailed, 0, out);
}

void NetService::AttemptAccept(Op& op, Connection& listener, std::vector<Delivery>& out) {
  // Transient errors leave the operation waiting; ECONNABORTED means a client went away before it
  // was accepted.
  int fd = accept4(listener.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (WouldBlock(errno) || errno == EINTR || errno == ECONNABORTED) return;
    return Finish(op, kNetSocketError, 0, out);
  }
  auto it = connections_.find(op.accepted);
  // The reserved id was closed in the meantime, so the new socket is closed too.
  if (it == connections_.end()) {
    close(fd);
    return Finish(op, kNetCancelled, 0, out);
  }
  it->second.fd = platform::UniqueFd(fd);
  Finish(op, kNetOk, 0, out);
}

// Tries the servers in list order from server_index, skipping any whose socket, connect or send
// fails. The UDP socket is connected, so recv gets only that server's replies. Returns false once
// the list is used up.
bool NetService::StartNextDnsServer(Op& op) {
  op.udp.reset();
  while (op.server_index < dns_servers_.size()) {
    uint32_t server = dns_servers_[op.server_index++];
    platform::UniqueFd fd = platform::OpenUdpSocket(0, 0, false);
    if (!fd.valid()) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server;
    to.sin_port = htons(dns_port_);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) continue;
    if (send(fd.get(), op.query.data(), op.query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(op.query.size()))
      continue;
    op.udp = std::move(fd);
    op.server_start = clock_.TickMs();
    return true;
  }
  return false;
}

void NetService::AttemptResolve(Op& op, std::vector<Delivery>& out) {
  if (!op.udp.valid()) {
    // Without a socket the query has not been sent yet: build it once and ask the first server.
    if (dns_servers_.empty()) return Finish(op, kNetNoDnsServer, 0, out);
    std::string name = op.host;
    // A one-label name gets the search domain: "printer" with domain "lan" asks for "printer.lan".
    if (name.find('.') == std::string::npos && !dns_domain_.empty()) name += "." + dns_domain_;
    // The id lets ParseDnsReply tell this query's reply from others.
    op.query_id = static_cast<uint16_t>(std::rand());
    if (!BuildDnsQuery(name, op.query_id, kDnsTypeA, op.query)) return Finish(op, kNetNoAddress, 0, out);
    platform::Trace("NetService", "resolving %s", name.c_str());
    if (!StartNextDnsServer(op)) return Finish(op, kNetNoAddress, 0, out);
    return;
  }
  uint8_t reply[1500];
  ssize_t n = recv(op.udp.get(), reply, sizeof reply, 0);
  // No reply yet: keep waiting on this server. A receive error, like a bad answer, moves on to the
  // next server.
  if (n < 0 && WouldBlock(errno)) return;
  std::string address;
  if (n > 0 && ParseDnsReply(reply, static_cast<size_t>(n), op.query_id, address) == kNetOk) {
    op.udp.reset();
    op.kind = Op::kConnect;
    op.host = address;
    // The connect gets its full time-out from this point.
    op.start_tick = clock_.TickMs();
    op.ready = true;  // connect in this same pass
    auto it = connections_.find(op.conn);
    if (it == connections_.end()) return Finish(op, kNetCancelled, 0, out);
    return AttemptConnect(op, it->second, out);
  }
  // A bad or failed answer: ask the next server.
  if (!StartNextDnsServer(op)) Finish(op, kNetNoAddress, 0, out);
}

}  // namespace devaccess
