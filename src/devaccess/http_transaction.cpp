/*
 * Runs one HTTP exchange as a chain of callbacks on the NetService worker. Begin composes the
 * request and connects, OnConnected sends it, and ReadHeader with OnHeaderByte collects the reply
 * header byte by byte into the same buffer. Classify then hands over the open connection, restarts
 * Begin for an authentication resend, or fails. Once Begin has succeeded, Finish is the exit: it
 * closes the connection on failure, calls the completion and deletes the transaction.
 * RunHttpTransaction and the two body readers wrap these callbacks in an Event so that a caller
 * thread can block; each refuses to run on the worker thread.
 */
#include "devaccess/http_transaction.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "devaccess/net_status.h"
#include "platform/trace.h"

namespace devaccess {
namespace {

// A one-shot completion that a blocked caller waits on.
class Event {
 public:
  // Notifies under the lock: the waiter may free the event as soon as it
  // sees it set.
  void Set(int32_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
    set_ = true;
    cv_.notify_all();
  }
  int32_t Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a Set that came before Wait.
    cv_.wait(lock, [&] { return set_; });
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  int32_t status_ = 0;
};

constexpr size_t kGrowStep = 20480;
constexpr size_t kGrowableRead = 1024;

}  // namespace

HttpTransaction::HttpTransaction(NetService& service, const HttpTarget& target, uint32_t timeout_ms,
                                 HttpCompletion done)
    : service_(service),
      target_(target),
      timeout_ms_(timeout_ms),
      deadline_(service.DeadlineAfter(timeout_ms)),
      done_(std::move(done)),
      trace_device_(platform::CurrentTraceDevice()) {}

int32_t HttpTransaction::Start(NetService& service, const HttpTarget& target, uint32_t timeout_ms,
                               HttpCompletion done) {
  if (!done || target.host[0] == '\0' || target.path[0] != '/') return kNetInvalidArgument;
  auto* transaction = new (std::nothrow) HttpTransaction(service, target, timeout_ms, std::move(done));
  if (transaction == nullptr) return kNetOutOfMemory;
  int32_t rc = transaction->Begin();
  // On success the worker may already have finished and freed it.
  if (rc != kNetOk) delete transaction;
  return rc;
}

int32_t HttpTransaction::Begin() {
  platform::TraceDevice traced(trace_device_);  // also a resend, on the worker
  // A cnonce is made only when an earlier challenge set qop; the first attempt starts from empty
  // Basic state.
  int32_t rc = ComposeHttpRequest(target_, auth_, auth_.qop[0] ? MakeCnonceNow() : std::string(), buffer_,
                                  sizeof buffer_, request_length_);
  if (rc != kNetOk) return rc;
  header_length_ = 0;
  result_ = HttpResult{};
  state_ = State::kConnecting;
  platform::Trace("HttpTransaction", "%s %s (%s)", target_.post ? "POST" : "GET", target_.path,
                  auth_.digest ? "digest" : "basic");
  // The callback holds this raw; the transaction lives until Finish deletes it.
  return service_.Connect(target_.host, static_cast<uint16_t>(target_.port), timeout_ms_,
                          [this](int32_t status, size_t) { OnConnected(status); }, connection_, deadline_);
}

void HttpTransaction::OnConnected(int32_t status) {
  if (status != kNetOk) return Finish(status);
  state_ = State::kSending;
  int32_t rc = service_.SendAll(connection_, buffer_, request_length_, [this](int32_t s, size_t) { OnSent(s); });
  if (rc != kNetOk) Finish(rc);
}

void HttpTransaction::OnSent(int32_t status) {
  if (status != kNetOk) return Finish(status);
  state_ = State::kReadingHeader;
  std::memset(buffer_, 0, sizeof buffer_);  // the request is not left behind the header
  ReadHeader();
}

bool HttpTransaction::HeaderComplete() const {
  // The header is complete when its last four bytes are CRLFCRLF: "HTTP/1.0 200 OK\r\n\r\n"
  // completes on its 19th byte.
  return header_length_ > 4 && std::memcmp(buffer_ + header_length_ - 4, "\r\n\r\n", 4) == 0;
}

void HttpTransaction::ReadHeader() {
  for (;;) {
    // One byte is kept for the terminating NUL.
    if (header_length_ >= sizeof buffer_ - 1) return Finish(kHttpNotHttp);
    size_t got = 0;
    // One byte at a time, so nothing past the blank line is taken and the body stays on the
    // connection for the body readers. Bytes already buffered are read synchronously.
    int32_t rc = service_.ReadAvailable(connection_, buffer_ + header_length_, 1, got);
    if (rc != kNetOk) return Finish(rc);
    if (got == 0) {
      // When nothing is buffered, an asynchronous read with the receive time-out takes over, and
      // OnHeaderByte continues the loop.
      rc = service_.Read(connection_, buffer_ + header_length_, 1,
                         [this](int32_t s, size_t n) { OnHeaderByte(s, n); },
                         static_cast<uint32_t>(target_.receive_timeout_ms));
      if (rc != kNetOk) Finish(rc);
      return;
    }
    header_length_ += got;
    if (HeaderComplete()) return Classify();
  }
}

void HttpTransaction::OnHeaderByte(int32_t status, size_t bytes) {
  if (status != kNetOk) return Finish(status);
  header_length_ += bytes;
  if (HeaderComplete()) return Classify();
  ReadHeader();
}

void HttpTransaction::Classify() {
  buffer_[header_length_] = '\0';
  uint64_t content_length = 0;
  int32_t status = ClassifyHttpReply(std::string_view(buffer_, header_length_), auth_, content_length);
  if (status == kNetOk) {
    result_.connection = connection_;
    result_.content_length = content_length;
    result_.header = buffer_;
    return Finish(kNetOk);
  }
  if (status != kNetResend) return Finish(status);
  // After kMaxResends authentication retries the transaction gives up as an authentication
  // failure.
  if (++resends_ > kMaxResends) return Finish(kHttpAuthFailed);
  // Each attempt uses a fresh connection, because the HTTP/1.0 reply ends with it.
  service_.Close(connection_);
  connection_ = 0;
  int32_t rc = Begin();
  if (rc != kNetOk) Finish(rc);
}

void HttpTransaction::Finish(int32_t status) {
  state_ = State::kFinished;
  if (status != kNetOk) {
    if (connection_ != 0) service_.Close(connection_);
    result_ = HttpResult{};
  }
  platform::TraceDevice traced(trace_device_);
  platform::Trace("HttpTransaction", "%s done 0x%08X", target_.path, static_cast<unsigned>(status));
  // The completion and result are moved into locals. After done returns, the object is deleted and
  // no member is touched again.
  HttpCompletion done = std::move(done_);
  HttpResult result = result_;
  done(status, result);
  delete this;
}

int32_t RunHttpTransaction(NetService& service, const HttpTarget& target, uint32_t timeout_ms, HttpResult& result,
                           std::string* header) {
  if (service.OnWorkerThread()) return kNetInvalidArgument;  // it would wait for itself
  Event event;
  HttpResult copy;
  // The header text is copied while buffer_ still exists, since Finish deletes the transaction
  // once this returns. The pointer is then cleared so the copy never points into it.
  int32_t rc = HttpTransaction::Start(service, target, timeout_ms, [&](int32_t status, const HttpResult& r) {
    copy = r;
    if (header != nullptr) *header = r.header != nullptr ? r.header : "";
    copy.header = nullptr;
    event.Set(status);
  });
  if (rc != kNetOk) return rc;
  rc = event.Wait();
  result = copy;
  return rc;
}

namespace {

// Reads until the peer closes or the buffer holds capacity - 1 bytes.
struct BufferReader {
  BufferReader(NetService& s, ConnectionId c, char* b, size_t n) : service(s), connection(c), buffer(b), capacity(n) {}
  NetService& service;
  ConnectionId connection;
  char* buffer;
  size_t capacity;
  size_t received = 0;
  Event done;

  void Step() {
    // The last byte is kept for the NUL. Capacity 1024 stops with kNetMoreData after 1023 bytes.
    if (received >= capacity - 1) return End(kNetMoreData);
    int32_t rc = service.Read(connection, buffer + received, capacity - 1 - received,
                              [this](int32_t status, size_t bytes) {
                                if (status == kNetOk) {
                                  received += bytes;
                                  Step();
                                } else {
                                  // A peer close is the normal end of an HTTP/1.0 body, so it
                                  // counts as success.
                                  End(status == kNetPeerClosed ? kNetOk : status);
                                }
                              });
    if (rc != kNetOk) End(rc);
  }
  void End(int32_t status) {
    // End always closes the connection and terminates what was read.
    buffer[received] = '\0';
    service.Close(connection);
    done.Set(status);
  }
};

struct GrowableReader {
  GrowableReader(NetService& s, ConnectionId c, size_t capacity) : service(s), connection(c), data(capacity, '\0') {}
  NetService& service;
  ConnectionId connection;
  std::string data;  // its size is the buffer's capacity
  size_t used = 0;
  Event done;

  void Step() {
    // The buffer always keeps room for a full read plus one. With size 20480 and used 19500 only
    // 980 bytes remain, so it grows to 40960.
    if (data.size() - used < kGrowableRead + 1) data.resize(data.size() + kGrowStep);
    int32_t rc = service.Read(connection, data.data() + used, kGrowableRead, [this](int32_t status, size_t bytes) {
      if (status == kNetOk) {
        used += bytes;
        Step();
      } else {
        End(status == kNetPeerClosed ? kNetOk : status);
      }
    });
    if (rc != kNetOk) End(rc);
  }
  void End(int32_t status) {
    service.Close(connection);
    done.Set(status);
  }
};

}  // namespace

int32_t ReadBodyToBuffer(NetService& service, ConnectionId connection, char* buffer, size_t capacity,
                         size_t& received) {
  received = 0;
  // The connection handed over by the transaction is closed here too, so no path leaves it open.
  if (buffer == nullptr || capacity == 0 || service.OnWorkerThread()) {
    service.Close(connection);
    return kNetInvalidArgument;
  }
  BufferReader reader(service, connection, buffer, capacity);
  reader.Step();
  int32_t rc = reader.done.Wait();
  received = reader.received;
  return rc;
}

int32_t ReadBodyGrowable(NetService& service, ConnectionId connection, std::string& body, size_t initial_capacity) {
  body.clear();
  if (service.OnWorkerThread()) {
    service.Close(connection);
    return kNetInvalidArgument;
  }
  GrowableReader reader(service, connection, initial_capacity);
  reader.Step();
  int32_t rc = reader.done.Wait();
  // The string is cut back from its capacity to the bytes actually received.
  reader.data.resize(reader.used);
  body = std::move(reader.data);
  return rc;
}

}  // namespace devaccess
