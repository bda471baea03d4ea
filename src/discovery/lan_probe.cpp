/*
 * Probes the LAN with ICMP echo requests and searches a PC's subnet for a free IPv4 address.
 * PingUntilSilent repeats pings a second apart until the target stops answering or a time limit
 * passes. PingAnswers resends every 200 ms until the first answer or its deadline, and
 * IsAddressSilent turns a half-second PingAnswers into a silent-or-answering result.
 * FindFreeAddress asks the caller's ARP probe about candidate hosts and reports the first that
 * stays quiet.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "discovery/alias_addresses.h"
#include "platform/probe.h"

std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick) {
  std::vector<uint8_t> m(44, 0x45);
  m[0] = 8;  // echo request
  m[1] = 0;
  m[2] = m[3] = 0;
  // Identifier and sequence in host order, as the probe has always sent them.
  std::memcpy(&m[4], &identifier, 2);
  std::memcpy(&m[6], &sequence, 2);
  std::memcpy(&m[8], &tick, 4);
  // The checksum covers all 44 bytes with its own field zero and is then stored high byte first.
  uint16_t sum = platform::InternetChecksum(m.data(), m.size());
  m[2] = static_cast<uint8_t>(sum >> 8);
  m[3] = static_cast<uint8_t>(sum);
  return m;
}

int32_t PingUntilSilent(uint32_t limit_ms, const char* address_text, platform::Clock* clock) {
  if (clock == nullptr) clock = &platform::SystemClock();
  uint32_t target = 0;
  if (address_text == nullptr || inet_pton(AF_INET, address_text, &target) != 1) return PING_IO_FAILED;
  const uint32_t start = clock->TickMs();
  platform::IcmpSocket icmp;
  if (icmp.Open() != 0) return PING_OPEN_FAILED;
  if (icmp.SetTimeouts(1000) != 0) return PING_TIMEOUTS_FAILED;
  const uint16_t identifier = static_cast<uint16_t>(getpid());
  clock->SleepMs(100);
  for (uint16_t sequence = 0;; ++sequence) {
    std::vector<uint8_t> request = BuildEchoRequest(identifier, sequence, clock->TickMs());
    int sent = icmp.Send(target, request.data(), request.size());
    // The limit is checked after each send, so a target still answering when limit_ms runs out
    // gives PING_STILL_ANSWERS, while a full send buffer (-EAGAIN) ends the wait as silent.
    if (clock->TickMs() - start > limit_ms) return PING_STILL_ANSWERS;
    if (sent == -EAGAIN) return 0;
    if (sent != 0) return PING_IO_FAILED;
    int got = icmp.ReceiveFrom(target);
    // A 0 from ReceiveFrom ends the wait with 0; any positive result repeats the ping after a
    // second.
    if (got == 0) return 0;
    if (got < 0) return PING_IO_FAILED;
    clock->SleepMs(1000);
  }
}

int32_t PingAnswers(uint32_t limit_ms, const char* address_text) {
  constexpr uint32_t kResendMs = 200;
  uint32_t target = 0;
  if (address_text == nullptr || inet_pton(AF_INET, address_text, &target) != 1) return PING_IO_FAILED;
  platform::IcmpSocket icmp;
  if (icmp.Open() != 0) return PING_OPEN_FAILED;
  const uint16_t identifier = static_cast<uint16_t>(getpid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (uint16_t sequence = 0;; ++sequence) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // Each receive waits at most 200 ms or what remains of the deadline, so a 500 ms limit sends
    // the request about three times (200, 200, 100) before returning 0.
    if (icmp.SetTimeouts(static_cast<int>(std::min<int64_t>(left.count(), kResendMs))) != 0) return PING_TIMEOUTS_FAILED;
    std::vector<uint8_t> request = BuildEchoRequest(identifier, sequence, platform::SystemClock().TickMs());
    int sent = icmp.Send(target, request.data(), request.size());
    if (sent != 0 && sent != -EAGAIN) return PING_IO_FAILED;
    int got = icmp.ReceiveFrom(target);
    if (got == 1) return 1;
    if (got < 0) return PING_IO_FAILED;
  }
}

int32_t IsAddressSilent(uint32_t address_be) {
  char text[16];
  FormatIpv4(address_be, text);
  const int32_t answered = PingAnswers(500, text);
  // PingAnswers' 1 becomes PING_STILL_ANSWERS; its 0 (no answer within 500 ms) and its error codes
  // pass through.
  return answered == 1 ? PING_STILL_ANSWERS : answered;
}

int32_t FindFreeAddress(const FreeAddressQuery& query, int32_t* found, std::string* address_text) {
  if (found != nullptr) *found = 0;
  if (found == nullptr || address_text == nullptr || !query.answers_arp) return -1;
  const uint32_t p = ntohl(query.pc_address), m = ntohl(query.pc_mask);
  const uint32_t base = p & m;
  const uint32_t host_bits = static_cast<uint32_t>(__builtin_popcount(~m));
  const uint64_t hosts = host_bits >= 2 ? (uint64_t{1} << host_bits) - 2 : 0;
  const uint32_t first = base + 1;
  auto done = [&](uint32_t host_order) {
    char text[16];
    FormatIpv4(htonl(host_order), text);
    *address_text = text;
    *found = 1;
    return 0;
  };

  // A host does not answer its own ARP requests: its own address is taken.
  auto taken = [&](uint32_t host_order) { return host_order == p || query.answers_arp(htonl(host_order)); };

  uint32_t device = 0;
  // With a public PC address, a device address already inside the PC's subnet is returned
  // unprobed.
  if (query.pc_public && inet_pton(AF_INET, query.device_address.c_str(), &device) == 1 &&
      (ntohl(device) & m) == base)
    return done(ntohl(device));

  // Random tries run only for subnets of at least 254 hosts and stay within base + 1 .. base +
  // 254; 32 taken picks fall through to the walk.
  if (hosts > 253) {
    std::function<uint32_t()> random = query.random;
    if (!random) {
      auto generator = std::make_shared<std::mt19937>(static_cast<uint32_t>(std::time(nullptr)));
      random = [generator] { return static_cast<uint32_t>((*generator)()); };
    }
    for (int i = 0; i < 32; ++i) {
      uint32_t candidate = first + random() % 254;  // base + 1 .. base + 254
      if (!taken(candidate)) return done(candidate);
    }
  }
  // Visits up to hosts addresses in order: after x.y.z.254 the walk moves to x.y.(z+1).0, and
  // after x.y.254.254 to x.(y+1).0.0.
  uint32_t candidate = first;
  for (uint64_t i = 0; i < hosts; ++i) {
    if (!taken(candidate)) return done(candidate);
    if ((candidate & 0xFF) != 254) {
      candidate += 1;
    } else if (((candidate >> 8) & 0xFF) != 254) {
      candidate = (candidate & 0xFFFF0000u) | ((((candidate >> 8) & 0xFF) + 1) << 8);
    } else {
      candidate = (candidate & 0xFF000000u) | ((((candidate >> 16) & 0xFF) + 1) << 16);
    }
  }
  // Also reached when every probed address is taken.
  return -1;
}
