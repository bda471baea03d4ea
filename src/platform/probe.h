#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

// Reachability probes on the LAN: ICMP echo and ARP who-has.
namespace platform {

// RFC 1071 checksum of `size` bytes.
uint16_t InternetChecksum(const uint8_t* data, size_t size);

// An ICMP echo socket: the unprivileged ping socket where the system allows
// it (net.ipv4.ping_group_range), else a raw socket (CAP_NET_RAW).
class IcmpSocket {
 public:
  // 0, or a negative errno when neither kind can be opened.
  int Open();
  // Receive and send time-outs; 0 or a negative errno.
  int SetTimeouts(int milliseconds);
  bool IsRaw() const { return raw_; }
  // Sends an ICMP message (header included) to the address. 0, -EAGAIN when
  // the send timed out, or another negative errno.
  int Send(uint32_t destination_be, const uint8_t* message, size_t size);
  // Waits for one ICMP datagram from `source_be` (others are skipped) until
  // the receive time-out. 1 when one arrived, 0 on time-out, negative errno.
  int ReceiveFrom(uint32_t source_be);

 private:
  UniqueFd fd_;
  bool raw_ = false;
};

// One ARP message seen on an interface.
struct ArpMessage {
  uint16_t op = 0;  // ARPOP_REQUEST or ARPOP_REPLY
  uint32_t sender_be = 0;
  uint8_t sender_mac[6] = {};
  bool outgoing = false;  // sent by this host
};

// A packet socket for ARP on one interface (CAP_NET_RAW).
class ArpSocket {
 public:
  // Binds to the interface and reads its hardware address. 0 or a negative
  // errno (-EPERM without CAP_NET_RAW, -ENODEV for an unknown index).
  int Open(unsigned ifindex);
  const uint8_t* own_mac() const { return own_mac_; }
  // Broadcasts who-has `target_be`, from `source_be`. 0 or a negative errno.
  int SendWhoHas(uint32_t source_be, uint32_t target_be);
  // The next ARP message, or false once the deadline has passed.
  bool Receive(std::chrono::steady_clock::time_point deadline, ArpMessage& message);

 private:
  UniqueFd fd_;
  unsigned ifindex_ = 0;
  uint8_t own_mac_[6] = {};
};

// Asks who has `target_be` on the interface, from `source_be`, resending a
// few times within timeout_ms. 1 when it answered, 0 when not, or a negative
// errno (-EPERM without CAP_NET_RAW).
int ArpProbe(unsigned ifindex, uint32_t source_be, uint32_t target_be, int timeout_ms);

}  // namespace platform
