/*
 * Finds ONVIF devices by sending WS-Discovery probes over UDP multicast. Adapters come from the
 * options' callback, or else from every IPv4 LAN interface. Each adapter gets its own bound
 * socket. A single loop then both sends probes on schedule and polls all sockets, merging matches
 * into out. ids keeps every MessageID sent, so answers to earlier probes still match. All sockets
 * are closed when the wait ends.
 */
#include "devaccess/onvif/onvif_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "devaccess/net_status.h"
#include "platform/clock.h"

namespace devaccess::onvif {
namespace {

// address is in network byte order, as handed to bind. ifindex is stamped onto every device found
// through this socket.
struct Probe {
  int fd = -1;
  uint32_t address = 0;
  unsigned ifindex = 0;
};

// Binding to the adapter's address with port 0 makes answers come back on this socket. TTL 1 keeps
// probes on the local subnet, and loop 0 stops our own probe from being received. Any failure
// closes the socket, and the caller skips the adapter.
int OpenProbeSocket(uint32_t address_be) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address_be;
  in_addr itf{};
  itf.s_addr = address_be;
  unsigned char ttl = 1, loop = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &itf, sizeof itf) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int32_t SearchOnvifDevices(const OnvifSearchOptions& options, std::vector<DiscoveredDevice>& out) {
  std::vector<platform::NetInterface> itfs;
  if (options.interfaces) {
    options.interfaces(itfs);
  } else {
    platform::ListIPv4Interfaces(itfs);
    std::erase_if(itfs, [](const platform::NetInterface& i) { return !platform::IsLanInterface(i); });
  }
  std::vector<Probe> probes;
  for (const platform::NetInterface& i : itfs)
    if (int fd = OpenProbeSocket(i.address); fd >= 0) probes.push_back({fd, i.address, i.index});
  // Fails only when no adapter got a socket.
  if (probes.empty()) return kNetSocketCreateFailed;

  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kDiscoveryPort);
  inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
  std::vector<std::string> ids;
  // A probe count below 1 is treated as 1.
  const int count = options.probes < 1 ? 1 : options.probes;
  const uint64_t start = platform::MonotonicMs();
  int sent = 0;
  std::vector<pollfd> fds;
  for (const Probe& p : probes) fds.push_back({p.fd, POLLIN, 0});
  std::vector<char> buffer(65536);
  for (;;) {
    const uint64_t elapsed = platform::MonotonicMs() - start;
    if (elapsed >= options.wait_ms || (options.interrupted && options.interrupted())) break;
    // Probe k goes out once elapsed reaches wait*k/count; wait 3000 with 3 probes gives 0, 1000
    // and 2000 ms. continue rechecks the time before polling.
    if (sent < count && elapsed >= static_cast<uint64_t>(options.wait_ms) * sent / count) {
      ids.push_back(NewMessageId());
      std::string probe = BuildProbe(ids.back());
      for (const Probe& p : probes)
        sendto(p.fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
      ++sent;
      continue;
    }
    uint64_t next = sent < count ? static_cast<uint64_t>(options.wait_ms) * sent / count : options.wait_ms;
    // Sleeps until the next probe or the end of the wait, but at most 100 ms, so interrupted is
    // checked often.
    int timeout = static_cast<int>(std::min<uint64_t>(next - elapsed, 100));
    if (poll(fds.data(), fds.size(), timeout) <= 0) continue;
    for (size_t p = 0; p < fds.size(); ++p) {
      const pollfd& f = fds[p];
      if (!(f.revents & POLLIN)) continue;
      // Sockets are non-blocking, so recvfrom fails once drained and the loop ends.
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(f.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        char source[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        std::vector<DiscoveredDevice> found;
        if (ParseProbeMatches(std::string_view(buffer.data(), static_cast<size_t>(n)), ids, source, found) ==
            ProbeVerdict::kMatch) {
          for (DiscoveredDevice& d : found) d.ifindex = probes[p].ifindex;
          const size_t before = out.size();
          MergeDevices(out, std::move(found));
          // Fires only when out grew, so a repeated answer from a known device stays silent.
          if (options.found && out.size() != before) options.found(out.size());
        }
      }
    }
  }
  for (const Probe& p : probes) close(p.fd);
  return kNetOk;
}

}  // namespace devaccess::onvif
