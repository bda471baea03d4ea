#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

bool SetNonBlocking(int fd);

// A non-blocking UDP socket bound to address:port (both network byte order),
// with SO_BROADCAST when asked. Invalid on any failure; errno tells why.
UniqueFd OpenUdpSocket(uint32_t address_be, uint16_t port_be, bool broadcast);

// Asks for a larger receive buffer; tries the privileged form first so that a
// burst of datagrams is not dropped when the unprivileged cap is small.
void GrowReceiveBuffer(int fd, int bytes);

// Waits until one of fds is readable or timeout_us passes. Fills ready[i] and
// returns the number of readable descriptors, 0 on time-out, -1 on error.
int WaitReadable(std::span<const int> fds, std::span<bool> ready, int timeout_us);

}  // namespace platform
