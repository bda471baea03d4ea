// A request's time-out bounds the whole request, not each wait inside it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "devaccess/http_transaction.h"
#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/loopback_socket.h"

namespace devaccess {
namespace {

using testing_support::FakeClock;
using testing_support::LoopbackServer;

// A service without a thread on virtual time, and one accepted loopback
// peer per connection, so that each pass is driven by the test.
class NetDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetServiceOptions options;
    options.thread_count = 0;
    options.clock = &clock_;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
    listen_fd_ = testing_support::ListenLoopback(port_);
  }
  void TearDown() override {
    service_.reset();
    if (peer_ >= 0) close(peer_);
    close(listen_fd_);
  }

  // A connected connection with the given operation time-out and deadline.
  ConnectionId Connected(uint32_t timeout_ms, NetDeadline deadline) {
    ConnectionId id = 0;
    int32_t status = 1;
    EXPECT_EQ(service_->Connect("127.0.0.1", port_, timeout_ms, [&](int32_t s, size_t) { status = s; }, id, deadline),
              kNetOk);
    for (int i = 0; i < 200 && status == 1; ++i) service_->RunPass(5);
    EXPECT_EQ(status, kNetOk);
    peer_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(peer_, 0);
    return id;
  }

  void Passes(int n = 3) {
    for (int i = 0; i < n; ++i) service_->RunPass(0);
  }

  FakeClock clock_{{.sleeps_move_time = false}};
  std::unique_ptr<NetService> service_;
  int listen_fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

struct WaitCase {
  const char* name;
  uint32_t own_timeout_ms;  // the read's own; 0: none
  uint32_t deadline_ms;     // 0: no deadline
  uint32_t ends_at_ms;
};

// Each wait is the shorter of its own time-out and the time left.
TEST_F(NetDeadlineTest, AWaitEndsAtItsOwnTimeOutOrTheDeadlineWhicheverComesFirst) {
  const WaitCase cases[] = {
      {"deadline_first", 1000, 300, 300},
      {"own_time_out_first", 100, 1000, 100},
      {"deadline_without_own_time_out", 0, 300, 300},
      {"own_time_out_without_deadline", 250, 0, 250},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.Set(0);
    ConnectionId id = Connected(0, service_->DeadlineAfter(c.deadline_ms));
    char byte = 0;
    int32_t status = 1;
    ASSERT_EQ(service_->Read(id, &byte, 1, [&](int32_t s, size_t) { status = s; }, c.own_timeout_ms), kNetOk);
    clock_.Set(c.ends_at_ms - 1);
    Passes();
    EXPECT_EQ(status, 1) << "ended early";
    clock_.Set(c.ends_at_ms);
    Passes();
    EXPECT_EQ(status, kNetTimedOut);
    service_->Close(id);
    close(peer_);
    peer_ = -1;
  }
}

// A peer that always has a byte ready must not carry a request past it.
TEST_F(NetDeadlineTest, DataWaitingAfterTheDeadlineStillEndsWithTheTimeOut) {
  ConnectionId id = Connected(5000, service_->DeadlineAfter(300));
  testing_support::SendAll(peer_, "abcdef");
  char buffer[2] = {};
  size_t got = 0;
  int32_t status = 1;
  ASSERT_EQ(service_->Read(id, buffer, 1, [&](int32_t s, size_t) { status = s; }), kNetOk);
  Passes();
  EXPECT_EQ(status, kNetOk) << "before the deadline the byte is taken";
  EXPECT_EQ(service_->ReadAvailable(id, buffer, 1, got), kNetOk);
  EXPECT_EQ(got, 1u);

  clock_.Set(300);
  EXPECT_EQ(service_->ReadAvailable(id, buffer, 1, got), kNetTimedOut);
  status = 1;
  ASSERT_EQ(service_->Read(id, buffer, 1, [&](int32_t s, size_t) { status = s; }), kNetOk);
  Passes();
  EXPECT_EQ(status, kNetTimedOut);

  // Lifted, the same waiting bytes are read again.
  ASSERT_EQ(service_->SetDeadline(id, NetDeadline{}), kNetOk);
  status = 1;
  ASSERT_EQ(service_->Read(id, buffer, 1, [&](int32_t s, size_t) { status = s; }), kNetOk);
  Passes();
  EXPECT_EQ(status, kNetOk);
  service_->Close(id);
}

// An accepted data connection inherits the listener's deadline, and so does
// the wait for the peer to connect.
TEST_F(NetDeadlineTest, AcceptAndTheAcceptedConnectionKeepTheListenersDeadline) {
  ConnectionId listener = 0;
  ASSERT_EQ(service_->Listen("127.0.0.1", 0, 5000, listener), kNetOk);
  ASSERT_EQ(service_->SetDeadline(listener, service_->DeadlineAfter(400)), kNetOk);
  ConnectionId accepted = 0;
  int32_t status = 1;
  ASSERT_EQ(service_->Accept(listener, [&](int32_t s, size_t) { status = s; }, accepted), kNetOk);
  clock_.Set(399);
  Passes();
  EXPECT_EQ(status, 1);
  clock_.Set(400);
  Passes();
  EXPECT_EQ(status, kNetTimedOut);
  service_->Close(accepted);
  service_->Close(listener);

  clock_.Set(1000);
  ASSERT_EQ(service_->Listen("127.0.0.1", 0, 5000, listener), kNetOk);
  ASSERT_EQ(service_->SetDeadline(listener, service_->DeadlineAfter(400)), kNetOk);
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_EQ(service_->LocalAddress(listener, address, port), kNetOk);
  status = 1;
  ASSERT_EQ(service_->Accept(listener, [&](int32_t s, size_t) { status = s; }, accepted), kNetOk);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  for (int i = 0; i < 200 && status == 1; ++i) service_->RunPass(5);
  ASSERT_EQ(status, kNetOk);
  char byte = 0;
  status = 1;
  ASSERT_EQ(service_->Read(accepted, &byte, 1, [&](int32_t s, size_t) { status = s; }), kNetOk);
  clock_.Set(1400);
  Passes();
  EXPECT_EQ(status, kNetTimedOut);
  service_->Close(accepted);
  service_->Close(listener);
  close(fd);
}

// Sends prefix, then one byte of filler every 20 ms, up to 3000 of them
// (a minute), until the client goes away.
class Trickle {
 public:
  explicit Trickle(std::string prefix, char filler = 'x')
      : server_([this, prefix, filler](int fd, const std::string&, int) {
          LoopbackServer::Send(fd, prefix);
          for (int i = 0; i < kBytes; ++i) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return;  // the client closed
            if (server_.stopping() || send(fd, &filler, 1, MSG_NOSIGNAL) != 1) return;
            ++sent_;
          }
          finished_ = true;
        }) {}

  uint16_t port() const { return server_.port(); }
  int sent() const { return sent_.load(); }
  bool finished() const { return finished_.load(); }

  static constexpr int kBytes = 3000;

 private:
  std::atomic<int> sent_{0};
  std::atomic<bool> finished_{false};
  LoopbackServer server_;
};

enum class Reader { kNone, kGrowable, kBuffer };

struct TrickleCase {
  const char* name;
  std::string prefix;
  int32_t receive_timeout_ms;  // per header byte
  Reader reader;               // the body reader that meets the trickle
};

class HttpDeadlineTest : public ::testing::TestWithParam<TrickleCase> {
 protected:
  void SetUp() override {
    NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
  }
  std::unique_ptr<NetService> service_;
};

// Every byte arrives well within each single wait; only the request's own
// time-out (300 ms against a minute of trickle) can end it.
TEST_P(HttpDeadlineTest, ATricklingDeviceEndsWithTheTimeOut) {
  const TrickleCase& c = GetParam();
  Trickle device(c.prefix);
  HttpTarget target;
  SetTargetHost(target, "127.0.0.1", device.port());
  SetTargetText(target.path, "/cgi-bin/admin/getparam.cgi");
  target.receive_timeout_ms = c.receive_timeout_ms;
  HttpResult result;
  int32_t status = RunHttpTransaction(*service_, target, 300, result);
  if (c.reader != Reader::kNone) {
    ASSERT_EQ(status, kNetOk);
    if (c.reader == Reader::kGrowable) {
      std::string body;
      status = ReadBodyGrowable(*service_, result.connection, body);
    } else {
      char buffer[Trickle::kBytes + 10];
      size_t got = 0;
      status = ReadBodyToBuffer(*service_, result.connection, buffer, sizeof buffer, got);
    }
  }
  EXPECT_EQ(status, kNetTimedOut);
  EXPECT_FALSE(device.finished());
  EXPECT_GT(device.sent(), 0) << "the trickle had begun";
  EXPECT_EQ(service_->PendingOperations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpDeadlineTest,
    ::testing::Values(TrickleCase{"header", "HTTP/1.0 200 OK\r\n", 0, Reader::kNone},
                      TrickleCase{"header_with_receive_time_out", "HTTP/1.0 200 OK\r\nX-Pad: ", 1000, Reader::kNone},
                      TrickleCase{"body_growable", "HTTP/1.0 200 OK\r\n\r\n", 0, Reader::kGrowable},
                      TrickleCase{"body_into_buffer", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n", 0,
                                  Reader::kBuffer}),
    [](const auto& info) { return std::string(info.param.name); });

// The resend after a challenge is part of the same request: the time spent
// on the first connection counts against the second.
TEST(HttpDeadlineResendTest, TheResendKeepsTheFirstConnectionsDeadline) {
  FakeClock clock({.sleeps_move_time = false});
  NetServiceOptions options;
  options.clock = &clock;
  options.read_system_dns = false;
  std::unique_ptr<NetService> service;
  ASSERT_EQ(NetService::Create(options, service), kNetOk);
  LoopbackServer device([&](int fd, const std::string&, int index) {
    if (index == 0) {
      clock.Set(250);  // most of the time goes on the first answer
      LoopbackServer::Send(fd, "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
      return;
    }
    LoopbackServer::Send(fd, "HTTP/1.0 200 OK\r\n");
    clock.Set(300);
    // A fresh time-out would still have 250 ms to go: the header is never
    // finished and the server only closes after seconds of silence.
    testing_support::ReadUntilClosed(fd, 3000);
  });
  HttpTarget target;
  SetTargetHost(target, "127.0.0.1", device.port());
  SetTargetText(target.path, "/cgi-bin/viewer/getparam.cgi");
  SetTargetText(target.user, "root");
  SetTargetText(target.password, "pass");
  HttpResult result;
  EXPECT_EQ(RunHttpTransaction(*service, target, 300, result), kNetTimedOut);
  EXPECT_EQ(device.connections(), 2);
}

}  // namespace
}  // namespace devaccess
