/*
 * Small POSIX helpers: an owning descriptor wrapper, UDP socket setup, receive-buffer sizing and a
 * poll wait over several descriptors. OpenUdpSocket returns an empty UniqueFd on any failed step.
 * The partly set-up descriptor is then closed by its UniqueFd going out of scope, and errno still
 * holds the failing call's reason.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

UniqueFd OpenUdpSocket(uint32_t address_be, uint16_t port_be, bool broadcast) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.valid()) return fd;
  int on = 1;
  if (broadcast && setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return {};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address_be;
  local.sin_port = port_be;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  return fd;
}

// SO_RCVBUFFORCE needs CAP_NET_ADMIN. When it fails, SO_RCVBUF is tried instead, and the kernel
// caps that request at its unprivileged limit.
void GrowReceiveBuffer(int fd, int bytes) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int WaitReadable(std::span<const int> fds, std::span<bool> ready, int timeout_us) {
  std::vector<pollfd> polls(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) polls[i] = pollfd{fds[i], POLLIN, 0};
  // Splits microseconds for ppoll: 1500000 gives 1 second and 500000000 nanoseconds.
  timespec ts{timeout_us / 1000000, static_cast<long>(timeout_us % 1000000) * 1000L};
  int n = ppoll(polls.data(), polls.size(), &ts, nullptr);
  // An interrupted wait is reported as a time-out (0) and leaves ready as it was.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < fds.size() && i < ready.size(); ++i)
    ready[i] = (polls[i].revents & (POLLIN | POLLERR)) != 0;
  return n;
}

}  // namespace platform
