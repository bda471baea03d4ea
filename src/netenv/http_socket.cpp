// The real sockets of the small HTTP client.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "netenv/http_client.h"
#include "platform/socket.h"

namespace netenv {
namespace {

class SystemSockets final : public HttpSocketApi {
 public:
  // Takes the first IPv4 stream result from the system resolver and stores its address in network
  // order; any failure gives -1.
  int Resolve(const char* host, uint32_t* address_be) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    *address_be = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
  }

  int OpenTcp() override { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

  bool SetNonBlocking(int fd) override { return platform::SetNonBlocking(fd); }

  void SetReuseAddress(int fd) override {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }

  // A refused or failed connection shows at the wait or at the first send.
  void Connect(int fd, uint32_t address_be, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address_be;
    to.sin_port = htons(port);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  int Wait(int fd, bool for_write, int64_t timeout_us) override {
    // A negative budget polls once without waiting.
    if (timeout_us < 0) timeout_us = 0;
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    timespec ts{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000L};
    int n = ppoll(&p, 1, &ts, nullptr);
    // An interrupted wait reports 0, as if the time had run out, so the caller rechecks its own
    // budget.
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    // Errors and hang-ups count as ready so that the following send or receive returns the
    // failure; any other event, such as an invalid descriptor, gives 2.
    short wanted = static_cast<short>((for_write ? POLLOUT : POLLIN) | POLLERR | POLLHUP);
    return (p.revents & wanted) != 0 ? 1 : 2;
  }

  long Send(int fd, const char* data, size_t size) override {
    // MSG_NOSIGNAL turns a write to a closed peer into -EPIPE instead of a signal.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  long Recv(int fd, char* data, size_t size) override {
    ssize_t n = ::recv(fd, data, size, 0);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  void Close(int fd) override { ::close(fd); }
};

}  // namespace

// One stateless instance serves every context.
HttpSocketApi& SystemHttpSockets() {
  static SystemSockets sockets;
  return sockets;
}

}  // namespace netenv
