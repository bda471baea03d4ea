#pragma once

// A scripted network for the DDNS client: names resolve from a table, each
// new TCP socket takes the next scripted connection, and the clock moves
// only when a wait would block, so budgets of many seconds pass at once.

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "netenv/http_client.h"
#include "platform/clock.h"
#include "support/fake_clock.h"

namespace ddns_test {

using testing_support::FakeClock;

struct Connection {
  std::deque<std::string> pieces;  // one per receive
  bool stall = false;              // after the pieces: nothing more, never closed
  bool refuse = false;             // the connect wait fails
  // Filled in by the client's calls.
  uint32_t address = 0;
  uint16_t port = 0;
  std::string sent;
  bool closed = false;
};

class FakeNetwork final : public netenv::HttpSocketApi {
 public:
  explicit FakeNetwork(FakeClock& clock) : clock_(clock) {}

  int Resolve(const char* host, uint32_t* address_be) override {
    resolved.push_back(host);
    auto it = names.find(host);
    if (it == names.end()) return -1;
    *address_be = it->second;
    return 0;
  }
  int OpenTcp() override {
    if (next_ >= connections.size()) connections.emplace_back();  // unscripted: closes at once
    return static_cast<int>(100 + next_++);
  }
  bool SetNonBlocking(int) override { return true; }
  void SetReuseAddress(int) override {}
  void Connect(int fd, uint32_t address_be, uint16_t port) override {
    At(fd).address = address_be;
    At(fd).port = port;
  }
  int Wait(int fd, bool for_write, int64_t timeout_us) override {
    Connection& c = At(fd);
    if (for_write) {
      if (!c.refuse) return 1;
    } else if (!c.pieces.empty() || !c.stall) {
      return 1;
    }
    clock_.Advance(static_cast<uint32_t>(timeout_us / 1000));
    return 0;
  }
  long Send(int fd, const char* data, size_t size) override {
    At(fd).sent.append(data, size);
    return static_cast<long>(size);
  }
  long Recv(int fd, char* data, size_t size) override {
    Connection& c = At(fd);
    if (c.pieces.empty()) return c.stall ? -EAGAIN : 0;
    std::string& front = c.pieces.front();
    size_t n = front.size() < size ? front.size() : size;
    std::memcpy(data, front.data(), n);
    front.erase(0, n);
    if (front.empty()) c.pieces.pop_front();
    return static_cast<long>(n);
  }
  void Close(int fd) override { At(fd).closed = true; }

  Connection& At(int fd) { return connections.at(static_cast<size_t>(fd - 100)); }
  size_t opened() const { return next_; }

  std::map<std::string, uint32_t> names;
  std::deque<Connection> connections;
  std::vector<std::string> resolved;

 private:
  FakeClock& clock_;
  size_t next_ = 0;
};

}  // namespace ddns_test
