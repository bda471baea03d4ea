#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/drm_control.h"
#include "platform/clock.h"
#include "platform/netif.h"
#include "platform/socket.h"
#include "support/fake_clock.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A device on loopback: a UDP socket that the client's queries are aimed at.
class FakeDevice {
 public:
  FakeDevice() {
    fd_ = platform::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
    platform::GrowReceiveBuffer(fd_.get(), 1 << 20);
  }

  uint16_t port() const { return port_; }

  struct Datagram {
    Bytes bytes;
    sockaddr_in from;
  };

  // Everything received so far (non-blocking).
  std::vector<Datagram> Drain() {
    std::vector<Datagram> out;
    for (;;) {
      Datagram d{Bytes(2048), {}};
      socklen_t len = sizeof d.from;
      ssize_t n = recvfrom(fd_.get(), d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
      if (n < 0) break;
      d.bytes.resize(static_cast<size_t>(n));
      out.push_back(std::move(d));
    }
    return out;
  }

  // True when a datagram is waiting, within ms.
  bool WaitReadable(int ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  void SendTo(const sockaddr_in& to, const Bytes& bytes) {
    sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  platform::UniqueFd fd_;
  uint16_t port_ = 0;
};

// The discovery client's clock: the test sets the tick; sleeps are short
// real pauses, for the receive thread that takes the answers meanwhile.
inline constexpr FakeClock::Options kDiscoveryClock{.start = 1000, .sleeps_move_time = false, .real_sleep_cap_ms = 2};

inline platform::NetInterface Lan(const char* address, unsigned index = 0) {
  platform::NetInterface itf;
  itf.name = "lan";
  itf.index = index;
  platform::ParseIpv4(address, itf.address);
  itf.up = true;
  itf.broadcast = true;
  return itf;
}

inline platform::NetInterface Loopback() {
  platform::NetInterface itf;
  itf.name = "lo";
  platform::ParseIpv4("127.0.0.1", itf.address);
  itf.up = true;
  itf.loopback = true;
  return itf;
}

// An environment whose "LAN" interfaces live on loopback and whose queries
// go to the fake device instead of the broadcast address.
inline DRMEnvironment LoopbackEnvironment(std::vector<platform::NetInterface> interfaces, uint16_t device_port,
                                          platform::Clock* clock) {
  DRMEnvironment env;
  env.list_interfaces = [interfaces](std::vector<platform::NetInterface>& out) {
    out = interfaces;
    return 0;
  };
  env.query_address_be = htonl(INADDR_LOOPBACK);
  env.query_port = device_port;
  env.clock = clock;
  return env;
}

// Records what the client's callback receives.
struct CallbackLog {
  std::mutex mutex;
  std::vector<DRMDeviceInfo> devices;
  std::vector<int32_t> events;

  static int32_t Callback(void* context, int32_t event, void* data) {
    auto* log = static_cast<CallbackLog*>(context);
    std::lock_guard lock(log->mutex);
    log->events.push_back(event);
    if (event == DRM_EVENT_DEVICE) log->devices.push_back(*static_cast<DRMDeviceInfo*>(data));
    return 0;
  }
  size_t DeviceCount() {
    std::lock_guard lock(mutex);
    return devices.size();
  }
  size_t EventCount(int32_t event) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (int32_t e : events) n += e == event ? 1 : 0;
    return n;
  }
};

// A well-formed answer for the given MAC's last byte and HTTP port.
inline Bytes Answer(uint8_t mac_last, uint16_t http_port = 80, const char* model = "ORNX-QD1") {
  Bytes b{0x02, 0, 0, 0, 0, 1, static_cast<uint8_t>(std::strlen(model))};
  for (const char* c = model; *c != '\0'; ++c) b.push_back(static_cast<uint8_t>(*c));
  Bytes rest{2, 6, 0x00, 0x02, 0xD1, 0x00, 0x00, mac_last, 3, 4, 192, 168, 0, mac_last,
             4, 4, 6, 2, static_cast<uint8_t>(http_port), static_cast<uint8_t>(http_port >> 8)};
  for (uint8_t c : rest) b.push_back(c);
  return b;
}

}  // namespace testing_support
