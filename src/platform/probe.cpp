/*
 * Provides low-level reachability probes: an ICMP socket for echo exchanges, an ARP socket that
 * sends who-has requests on one interface, and the Internet checksum for ICMP messages. ArpProbe
 * opens an ArpSocket, then sends up to three requests. After each one it listens for the rest of
 * its time slot for a reply from the target address.
 */
#include "platform/probe.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

// Sums big-endian 16-bit words, pads an odd last byte with a zero low byte, folds carries and
// complements. For example, a sum of 0x10001 folds to 0x0002, which gives 0xFFFD.
uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The unprivileged datagram ICMP socket is tried first, with the raw socket as fallback; raw_
// records which one is open. The first failure's errno is lost.
int IcmpSocket::Open() {
  fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  raw_ = false;
  if (fd_.valid()) return 0;
  fd_.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  raw_ = true;
  return fd_.valid() ? 0 : -errno;
}

int IcmpSocket::SetTimeouts(int milliseconds) {
  // The same limit applies to both directions; 1500 ms becomes 1 s and 500000 µs.
  timeval tv{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
  if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -errno;
  if (setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return -errno;
  return 0;
}

int IcmpSocket::Send(uint32_t destination_be, const uint8_t* message, size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination_be;
  if (sendto(fd_.get(), message, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) return 0;
  // A send timeout reports EWOULDBLOCK, which is given as -EAGAIN.
  return errno == EWOULDBLOCK ? -EAGAIN : -errno;
}

// Returns 1 for a message from source_be, 0 when a receive times out, or -errno. Each discarded
// message starts a fresh receive timeout.
int IcmpSocket::ReceiveFrom(uint32_t source_be) {
  uint8_t buffer[1024];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    // A raw socket sees every ICMP message of the host; only the probed
    // address's own count.
    if (from.sin_addr.s_addr == source_be) return 1;
  }
}

namespace {

// Packed to the 28-byte ARP payload for Ethernet and IPv4. The datagram packet socket leaves the
// Ethernet header to the kernel.
struct [[gnu::packed]] ArpPacket {
  uint16_t htype, ptype;
  uint8_t hlen, plen;
  uint16_t op;
  uint8_t sha[6];
  uint32_t spa;
  uint8_t tha[6];
  uint32_t tpa;
};

}  // namespace

int ArpSocket::Open(unsigned ifindex) {
  fd_.reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (!fd_.valid()) return -errno;
  ifindex_ = ifindex;
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = static_cast<int>(ifindex);
  // Binding restricts both receiving and sending to the given interface.
  if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -errno;

  ifreq req{};
  if (if_indextoname(ifindex, req.ifr_name) == nullptr) return -ENODEV;
  // The interface's own hardware address fills the sender field of every request.
  if (ioctl(fd_.get(), SIOCGIFHWADDR, &req) != 0) return -errno;
  std::memcpy(own_mac_, req.ifr_hwaddr.sa_data, 6);
  return 0;
}

int ArpSocket::SendWhoHas(uint32_t source_be, uint32_t target_be) {
  // Zero-initialised, so the target hardware address is all zero.
  ArpPacket request{};
  request.htype = htons(ARPHRD_ETHER);
  request.ptype = htons(ETH_P_IP);
  request.hlen = 6;
  request.plen = 4;
  request.op = htons(ARPOP_REQUEST);
  std::memcpy(request.sha, own_mac_, 6);
  request.spa = source_be;
  request.tpa = target_be;

  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(ifindex_);
  to.sll_halen = 6;
  // Sent to the Ethernet broadcast address.
  std::memset(to.sll_addr, 0xFF, 6);
  if (sendto(fd_.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    return -errno;
  return 0;
}

bool ArpSocket::Receive(std::chrono::steady_clock::time_point deadline, ArpMessage& message) {
  using Clock = std::chrono::steady_clock;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    pollfd p{fd_.get(), POLLIN, 0};
    // Adding 1 ms keeps a sub-millisecond remainder from becoming a zero-length poll that spins
    // until the deadline.
    const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    if (poll(&p, 1, wait) <= 0) continue;
    ArpPacket packet{};
    sockaddr_ll from{};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd_.get(), &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // Truncated frames are skipped.
    if (n < static_cast<ssize_t>(sizeof packet)) continue;
    message.op = ntohs(packet.op);
    message.sender_be = packet.spa;
    std::memcpy(message.sender_mac, packet.sha, 6);
    message.outgoing = from.sll_pkttype == PACKET_OUTGOING;
    return true;
  }
  return false;
}

int ArpProbe(unsigned ifindex, uint32_t source_be, uint32_t target_be, int timeout_ms) {
  ArpSocket socket;
  if (int rc = socket.Open(ifindex); rc != 0) return rc;
  using Clock = std::chrono::steady_clock;
  // Returns 1 on a matching reply, 0 when none arrives, or a negative errno from opening or
  // sending.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (int rc = socket.SendWhoHas(source_be, target_be); rc != 0) return rc;
    // For example, timeout_ms 900 gives slots of 300 ms, each capped by the overall deadline.
    const auto slot_end = std::min(Clock::now() + std::chrono::milliseconds(timeout_ms / kTries), deadline);
    ArpMessage reply;
    // Only a reply from the target's IPv4 address counts; the socket's own requests carry the
    // request opcode and are ignored.
    while (socket.Receive(slot_end, reply))
      if (reply.op == ARPOP_REPLY && reply.sender_be == target_be) return 1;
  }
  return 0;
}

}  // namespace platform
