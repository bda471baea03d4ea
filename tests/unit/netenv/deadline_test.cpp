// The small HTTP client's budget covers the whole request: a server that
// trickles its header or its body, a byte well within every single wait,
// still ends the request when the budget is spent.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netenv/http_client.h"
#include "netenv/netenv_status.h"
#include "support/loopback_socket.h"

namespace {

constexpr int kTrickleBytes = 3000;  // a minute at one byte every 20 ms

// Takes one connection, reads the request, sends prefix and then one byte
// every 20 ms until the client closes.
class TrickleServer {
 public:
  explicit TrickleServer(std::string prefix) {
    listen_fd_ = testing_support::ListenLoopback(port_);
    thread_ = std::thread([this, prefix] {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 5000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      testing_support::SendAll(fd, prefix);
      bool all = true;
      for (int i = 0; i < kTrickleBytes; ++i) {
        pollfd r{fd, POLLIN, 0};
        char c;
        if ((poll(&r, 1, 20) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) || send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
          all = false;
          break;
        }
        ++sent_;
      }
      finished_ = all;
      close(fd);
    });
  }
  ~TrickleServer() {
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  // Once the server thread has ended.
  void Join() { thread_.join(); }
  bool finished() const { return finished_.load(); }
  int sent() const { return sent_.load(); }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> finished_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

struct TrickleCase {
  const char* name;
  const char* prefix;
};

class SmallClientDeadlineTest : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(SmallClientDeadlineTest, ATricklingReplyEndsWithTheReceiveTimeOut) {
  TrickleServer server(GetParam().prefix);
  HTTPClientHandle client = nullptr;
  ASSERT_EQ(HTTPClient_Create(&client, HTTPCLIENT_VERSION), HTTPCLIENT_OK);
  std::vector<char> buffer(kTrickleBytes * 2);
  HTTPClientInfo info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.host, "127.0.0.1");
  info.port = server.port();
  std::strcpy(info.path, "/rootDesc.xml");
  info.timeout_us = 300'000;
  info.buffer = buffer.data();
  info.buffer_size = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(HTTPClient_Get(client, &info), HTTPCLIENT_E_RECVTIMEOUT);
  EXPECT_EQ(HTTPClient_Release(&client), HTTPCLIENT_OK);
  server.Join();
  EXPECT_FALSE(server.finished());
  EXPECT_GT(server.sent(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, SmallClientDeadlineTest,
                         ::testing::Values(TrickleCase{"header", "HTTP/1.1 200 OK\r\nX-Pad: "},
                                           TrickleCase{"body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
