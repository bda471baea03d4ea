/*
 * Runs a scripted TCP server for tests on a background thread. The constructor binds a loopback
 * listener, learns its port and starts Run, which polls for connections every 20 ms until the
 * destructor sets stop_. ReadRequest reads each accepted connection up to the end of its header
 * plus any Content-Length body. That text is appended to requests_ under mutex_, and the script
 * then gets the socket, the text and a zero-based connection index before the socket is closed.
 * Tests read port(), connections() and requests() from their own thread while Run writes them, so
 * the counter is atomic and the list is locked.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace testing_support {

// A scripted TCP server on 127.0.0.1 and a free port. Each connection is
// taken in turn: the request (header and any Content-Length body) is read,
// recorded, and handed to the script, which answers on the socket. The
// connection is closed when the script returns.
class LoopbackServer {
 public:
  using Script = std::function<void(int fd, const std::string& request, int index)>;

  // The listener is set up before the thread starts, because Run polls listen_fd_ at once;
  // ListenLoopback writes port_ through its reference.
  explicit LoopbackServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ListenLoopback(port_, 64);
    thread_ = std::thread([this] { Run(); });
  }
  // Setting stop_ first lets Run, ReadRequest and WaitForClientClose notice within one 20 ms poll,
  // so join returns unless a script blocks. The listener is closed only after the thread has
  // ended.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Returns a copy made under the lock, so the caller can inspect it while the server thread keeps
  // appending.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool stopping() const { return stop_.load(); }

  // Script helpers.
  static void Send(int fd, const std::string& text) { SendAll(fd, text); }
  // The text is captured by value, so the script outlives the caller's string; the request and
  // index are ignored.
  static Script Reply(std::string text) {
    return [text](int fd, const std::string&, int) { Send(fd, text); };
  }
  // Waits until the client closes or the server stops.
  void WaitForClientClose(int fd) const {
    // Polls every 20 ms; a recv of 0 (orderly close) or an error ends the wait, while any bytes
    // still sent are read one at a time and dropped.
    char c;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, 0) <= 0) return;
    }
  }

 private:
  void Run() {
    int index = 0;
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The short timeout lets the loop recheck stop_ instead of blocking in accept.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      // The request is recorded before the script runs, so a test that waits for the script's
      // effect already finds it in requests().
      std::string request = ReadRequest(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      script_(fd, request, index++);
      close(fd);
    }
  }

  std::string ReadRequest(int fd) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // npos means the blank line ending the header has not arrived; after that, want is the total
    // byte count. Example: header ending at offset 40 with "Content-Length: 5" gives 40 + 4 + 5 =
    // 49.
    size_t want = std::string::npos;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (want == std::string::npos) {
        size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
          size_t body = 0;
          size_t cl = text.find("Content-Length: ");
          // Only a Content-Length before the header end counts; 16 skips the literal prefix.
          if (cl != std::string::npos && cl < end) body = std::stoul(text.substr(cl + 16));
          want = end + 4 + body;
        }
      }
      // Extra bytes past want stay in text; a peer close, stop or the 5-second deadline also ends
      // reading with whatever arrived.
      if (want != std::string::npos && text.size() >= want) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testing_support
