// The FTP client's time-out bounds each operation as a whole: a server that
// trickles a reply or a data connection cannot stretch it.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "support/loopback_socket.h"
#include "upgrade/ftp_client.h"
#include "upgrade/upgrade_status.h"

namespace {

using testing_support::ListenLoopback;
using testing_support::SendAll;

constexpr uint32_t kTimeoutMs = 300;
constexpr int kTrickleBytes = 3000;  // a minute at one byte every 20 ms

// One byte every 20 ms until the peer closes; true when all were sent.
bool Trickle(int fd, std::atomic<int>& sent) {
  for (int i = 0; i < kTrickleBytes; ++i) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return false;
    if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) return false;
    ++sent;
  }
  return true;
}

// The next command line, "" when the client closed or 5 s passed.
std::string Line(int fd) {
  std::string line;
  char c;
  while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1) return "";
    line.push_back(c);
  }
  return line.substr(0, line.size() - 2);
}

class FtpDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), devaccess::kNetOk);
    listen_fd_ = ListenLoopback(port_);
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    close(listen_fd_);
  }

  // The server side of one control connection.
  void Serve(std::function<void(int fd)> script) {
    server_ = std::thread([this, script] {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      script(fd);
      close(fd);
    });
  }

  int32_t Login(upgrade::FtpClient& client) {
    upgrade::FtpLogin login{"127.0.0.1", port_, "root", "secret"};
    return upgrade::RunFtp([&](upgrade::FtpClient::Done done) { return client.Login(login, std::move(done)); });
  }

  std::unique_ptr<devaccess::NetService> service_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread server_;
  std::atomic<int> sent_{0};
  std::atomic<bool> finished_{false};
};

// A greeting whose continuation lines never end.
TEST_F(FtpDeadlineTest, ATricklingReplyEndsTheOperationWithTheTimeOut) {
  Serve([this](int fd) {
    SendAll(fd, "220-welcome\r\n");
    finished_ = Trickle(fd, sent_);
  });
  upgrade::FtpClient client(*service_, kTimeoutMs);
  EXPECT_EQ(Login(client), devaccess::kNetTimedOut);
  server_.join();
  EXPECT_FALSE(finished_.load());
  EXPECT_GT(sent_.load(), 0);
}

// Each operation has its own time-out: an idle control connection between
// operations costs nothing, but a data connection that trickles ends the
// transfer.
TEST_F(FtpDeadlineTest, ATricklingDataConnectionEndsTheTransferWithTheTimeOut) {
  std::atomic<bool> retr_seen{false};
  Serve([&](int fd) {
    SendAll(fd, "220 ready\r\n");
    int data_listener = -1;
    for (std::string line = Line(fd); !line.empty(); line = Line(fd)) {
      if (line.rfind("USER", 0) == 0) {
        SendAll(fd, "230 in\r\n");
      } else if (line.rfind("TYPE", 0) == 0) {
        SendAll(fd, "200 ok\r\n");
      } else if (line == "PASV") {
        uint16_t port = 0;
        data_listener = ListenLoopback(port, 1);
        SendAll(fd, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," +
                        std::to_string(port & 0xFF) + ").\r\n");
      } else if (line.rfind("RETR", 0) == 0) {
        retr_seen = true;
        pollfd p{data_listener, POLLIN, 0};
        int data = poll(&p, 1, 5000) > 0 ? accept4(data_listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        SendAll(fd, "150 here it comes\r\n");
        if (data >= 0) {
          finished_ = Trickle(data, sent_);
          close(data);
        }
      } else {
        SendAll(fd, "200 ok\r\n");
      }
    }
    if (data_listener >= 0) close(data_listener);
  });
  upgrade::FtpClient client(*service_, kTimeoutMs);
  ASSERT_EQ(Login(client), upgrade::kUpgradeOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTimeoutMs));  // longer than one time-out
  std::string sink;
  EXPECT_EQ(upgrade::RunFtp([&](upgrade::FtpClient::Done done) {
              return client.Retrieve("config.ini", upgrade::FtpMode::kPassive, &sink, std::move(done));
            }),
            devaccess::kNetTimedOut);
  EXPECT_TRUE(retr_seen.load()) << "the time-out of the login did not carry over";
  EXPECT_FALSE(finished_.load());
  EXPECT_GT(sent_.load(), 0);
  EXPECT_LT(sink.size(), static_cast<size_t>(kTrickleBytes));
}

}  // namespace
