#pragma once

// Stand-ins for the small HTTP client's sockets and clock: the reply comes
// from a list of pieces, one piece per receive (cut to the size asked), and
// waits are always ready but may move the fake clock.

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "netenv/http_client.h"
#include "platform/clock.h"
#include "support/fake_clock.h"

namespace netenv_test {

using testing_support::FakeClock;

class FakeHttpSockets final : public netenv::HttpSocketApi {
 public:
  explicit FakeHttpSockets(FakeClock& clock) : clock_(clock) {}

  int Resolve(const char* host, uint32_t* address_be) override {
    ++resolves;
    resolved_host = host;
    *address_be = 0x0100007Fu;
    return resolve_fails ? -1 : 0;
  }
  int OpenTcp() override { return open_fails ? -1 : 7; }
  bool SetNonBlocking(int) override { return true; }
  void SetReuseAddress(int) override {}
  void Connect(int, uint32_t address_be, uint16_t port) override {
    connected_address = address_be;
    connected_port = port;
  }
  int Wait(int, bool for_write, int64_t) override {
    if (for_write && !connect_waited) {
      connect_waited = true;
      clock_.Advance(connect_delay_ms);
    } else if (!for_write) {
      clock_.Advance(receive_delay_ms);
    }
    return 1;
  }
  long Send(int, const char* data, size_t size) override {
    // At most send_piece bytes per call, to exercise partial sends.
    size_t n = send_piece != 0 && size > send_piece ? send_piece : size;
    sent.append(data, n);
    return static_cast<long>(n);
  }
  long Recv(int, char* data, size_t size) override {
    ++receives;
    if (pieces.empty()) return 0;
    std::string& front = pieces.front();
    size_t n = front.size() < size ? front.size() : size;
    std::memcpy(data, front.data(), n);
    front.erase(0, n);
    if (front.empty()) pieces.pop_front();
    return static_cast<long>(n);
  }
  void Close(int) override { ++closes; }

  std::deque<std::string> pieces;
  std::string sent;
  size_t send_piece = 0;
  uint32_t connect_delay_ms = 0;
  uint32_t receive_delay_ms = 0;
  bool resolve_fails = false;
  bool open_fails = false;
  int resolves = 0;
  int receives = 0;
  int closes = 0;
  bool connect_waited = false;
  std::string resolved_host;
  uint32_t connected_address = 0;
  uint16_t connected_port = 0;

 private:
  FakeClock& clock_;
};

}  // namespace netenv_test
