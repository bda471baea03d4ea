#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace testing_support {

// One scripted FTP control connection on 127.0.0.1. The script speaks
// first (the greeting), reads command lines and opens data connections the
// way a server does: listening for PASV, connecting for PORT.
class FtpPeer {
 public:
  explicit FtpPeer(int fd) : fd_(fd) {}
  ~FtpPeer() {
    if (pasv_fd_ >= 0) close(pasv_fd_);
  }

  void Send(const std::string& text) const { SendAll(fd_, text); }
  // In pieces with pauses, so the client sees partial replies.
  void SendPieces(const std::vector<std::string>& pieces) const {
    for (const auto& piece : pieces) {
      Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }

  // The next command line without CR LF; "" when the client closed or 5 s passed.
  std::string Line() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return "";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[512];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // Listens on a free loopback port and returns the 227 reply for it.
  std::string OpenPassive() {
    uint16_t port = 0;
    pasv_fd_ = ListenLoopback(port, 1);
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) +
           ").\r\n";
  }
  int AcceptData() const {
    pollfd p{pasv_fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    return accept4(pasv_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // "h1,h2,h3,h4,p1,p2" from a PORT line.
  static int ConnectActive(const std::string& argument, std::string* address_out = nullptr) {
    unsigned v[6];
    if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return -1;
    std::string dotted = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                         std::to_string(v[3]);
    if (address_out) *address_out = dotted;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(v[4] << 8 | v[5]));
    inet_pton(AF_INET, dotted.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Everything until the peer closes; closes fd.
  static std::string ReadAll(int fd) {
    std::string data = testing_support::ReadUntilClosed(fd);
    close(fd);
    return data;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int fd_;
  int pasv_fd_ = -1;
  std::string pending_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FtpScriptServer {
 public:
  using Script = std::function<void(FtpPeer&)>;

  explicit FtpScriptServer(Script script) : script_(std::move(script)) {
    listen_fd_ = testing_support::ListenLoopback(port_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~FtpScriptServer() {
    thread_.join();
    close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  // The command lines the client sent, once the script has ended.
  std::vector<std::string> Lines() {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
    return lines_;
  }

 private:
  void Run() {
    pollfd p{listen_fd_, POLLIN, 0};
    int fd = poll(&p, 1, 5000) > 0 ? accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd < 0) {
      End({});
      return;
    }
    {
      FtpPeer peer(fd);
      script_(peer);
      End(peer.lines());
    }
    // Keep the control connection until the client lets go.
    char c;
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, 2000) > 0) (void)recv(fd, &c, 1, 0);
    close(fd);
  }

  void End(std::vector<std::string> lines) {
    {
      std::lock_guard lock(mutex_);
      lines_ = std::move(lines);
      done_ = true;
    }
    ended_.notify_all();
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace testing_support
