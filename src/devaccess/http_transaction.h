#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "devaccess/http_message.h"
#include "devaccess/net_service.h"

namespace devaccess {

// What a finished transaction hands to its caller.
struct HttpResult {
  ConnectionId connection = 0;  // open, at the first body byte, on status 0
  uint64_t content_length = 0;  // 0 when the reply announced none
  const char* header = nullptr;  // the reply header; valid during the completion only
};

// Note: It is called on the network service's worker thread.
using HttpCompletion = std::function<void(int32_t status, const HttpResult& result)>;

// One HTTP/1.0 request and the header of its reply: connect, send, read the
// header byte by byte (no body byte is consumed), classify, and answer a
// Digest challenge or a change of scheme with a resend on a new connection.
// The time-out bounds the whole request: every connection it opens, resends
// included, carries one deadline, which also ends the body readers below;
// each single wait is the shorter of its own time-out and the time left.
class HttpTransaction {
 public:
  // A server that keeps switching schemes would otherwise be answered forever.
  static constexpr int kMaxResends = 2;

  // 0: the completion runs exactly once, later, and the transaction frees
  // itself afterwards. Any other result: nothing was started.
  static int32_t Start(NetService& service, const HttpTarget& target, uint32_t timeout_ms, HttpCompletion done);

 private:
  enum class State { kConnecting, kSending, kReadingHeader, kFinished };

  HttpTransaction(NetService& service, const HttpTarget& target, uint32_t timeout_ms, HttpCompletion done);
  int32_t Begin();
  void OnConnected(int32_t status);
  void OnSent(int32_t status);
  void ReadHeader();
  void OnHeaderByte(int32_t status, size_t bytes);
  bool HeaderComplete() const;
  void Classify();
  void Finish(int32_t status);

  NetService& service_;
  HttpTarget target_;
  uint32_t timeout_ms_;
  NetDeadline deadline_;
  HttpCompletion done_;
  // The starter's trace device, for the lines the worker writes for it.
  std::string trace_device_;
  HttpAuthState auth_;
  State state_ = State::kConnecting;
  int resends_ = 0;
  ConnectionId connection_ = 0;
  HttpResult result_;
  // The composed request, and once it is sent the reply header.
  char buffer_[kHttpBufferSize];
  size_t request_length_ = 0;
  size_t header_length_ = 0;
};

// Blocking forms for threads other than the service's worker. The header is
// copied out when asked for.
int32_t RunHttpTransaction(NetService& service, const HttpTarget& target, uint32_t timeout_ms, HttpResult& result,
                           std::string* header = nullptr);

// Reads the body into buffer[capacity]: 0 when the peer closed, kNetMoreData
// as soon as capacity - 1 bytes arrived; buffer[received] is always 0.
// Closes the connection.
int32_t ReadBodyToBuffer(NetService& service, ConnectionId connection, char* buffer, size_t capacity,
                         size_t& received);

// Reads the whole body, 1024 bytes at a time into a buffer that grows in
// steps of 20480 bytes. Closes the connection.
int32_t ReadBodyGrowable(NetService& service, ConnectionId connection, std::string& body,
                         size_t initial_capacity = 20480);

}  // namespace devaccess
