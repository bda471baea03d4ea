#pragma once

// A one-connection TCP server on 127.0.0.1 that plays a script: it reads
// the request up to its empty line, then sends pieces with pauses between
// them and closes, or stalls until the client goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace netenv_test {

struct Act {
  enum Kind { kSend, kPause, kStall } kind;
  std::string bytes;
  int ms = 0;
};
inline Act Send(std::string bytes) { return Act{Act::kSend, std::move(bytes), 0}; }
inline Act Pause(int ms) { return Act{Act::kPause, {}, ms}; }
// Keeps the connection open, reading, until the client closes it.
inline Act Stall() { return Act{Act::kStall, {}, 0}; }

class ScriptServer {
 public:
  explicit ScriptServer(std::vector<Act> script, bool accept = true) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0) return;
    socklen_t length = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (accept) thread_ = std::thread([this] { Run(); });
  }

  ~ScriptServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // The request as received; valid after the client call returned.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void Run() {
    int fd = -1;
    for (int i = 0; i < 500 && !stop_ && fd < 0; ++i)
      if (Readable(listener_, 10)) fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos && Readable(fd, 2000)) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    for (const Act& act : script_) {
      if (act.kind == Act::kSend) {
        ::send(fd, act.bytes.data(), act.bytes.size(), MSG_NOSIGNAL);
      } else if (act.kind == Act::kPause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(act.ms));
      } else {
        // Bounded: a client that never closes cannot hold the test.
        for (int i = 0; i < 500 && !stop_; ++i) {
          if (!Readable(fd, 10)) continue;
          if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
      }
    }
    ::close(fd);
  }

  std::vector<Act> script_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace netenv_test
