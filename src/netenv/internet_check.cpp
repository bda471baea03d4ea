/*
 * Sends one DNS A query over UDP to a chosen server and reads the first IPv4 address of the
 * answer. These lookups then test whether any of three fixed web hosts accepts a TCP connection on
 * port 80. The dns:: functions build and walk the message bytes without sockets;
 * NetUtility_DNSResolve adds the socket, the wait and a random id that ties the answer to its
 * query. NetUtility_ConnectToInternet resolves the hosts one after another, starts all connections
 * at once and polls them together.
 */
#include "netenv/internet_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/site.h"
#include "devaccess/dns_message.h"
#include "netenv/netenv_log.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace {

// Receive buffer for one answer; a longer datagram is cut to this size.
constexpr size_t kMaxAnswer = 524;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint16_t RandomId() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<uint16_t>(generator());
}

}  // namespace

namespace dns {

std::vector<uint8_t> BuildQuery(uint16_t id, const char* host_name) {
  std::vector<uint8_t> q;
  if (!devaccess::BuildDnsQuery(host_name, id, devaccess::kDnsTypeA, q)) q.clear();
  return q;
}

int ParseAnswer(const uint8_t* data, size_t size, uint16_t id, uint32_t* address) {
  // The 12-byte header must echo the query's id and carry exactly one question and at least one
  // answer.
  if (size < 12 || Be16(data) != id) return -1;
  uint16_t questions = Be16(data + 4), answers = Be16(data + 6);
  if (questions != 1 || answers == 0) return -1;
  size_t pos = 12;
  // The question's name is skipped, its type must be A, and its type and class (4 bytes) are
  // passed over.
  if (!devaccess::SkipDnsName(data, size, pos) || pos + 4 > size || Be16(data + pos) != devaccess::kDnsTypeA) return -1;
  pos += 4;
  for (uint16_t i = 0; i < answers; ++i) {
    // Each record is name, type, class, TTL and data length (10 bytes), then the data; a record
    // cut short ends the walk with 0, not -1.
    if (!devaccess::SkipDnsName(data, size, pos) || pos + 10 > size) return 0;
    uint16_t type = Be16(data + pos);
    uint16_t rdlength = Be16(data + pos + 8);
    pos += 10;
    if (pos + rdlength > size) return 0;
    if (type == devaccess::kDnsTypeA && rdlength == 4) {
      std::memcpy(address, data + pos, 4);
      return 1;
    }
    pos += rdlength;  // CNAME and any other record: walk on
  }
  return 0;
}

}  // namespace dns

int32_t NetUtility_DNSResolve(uint32_t dns_server_be, const char* host_name, int timeout_seconds,
                              uint32_t* address) {
  if (dns_server_be == 0) {
    netenv::LogRoutine("NetUtility_DNSResolve", "Need DNS server IP");
    return -1;
  }
  if (host_name == nullptr || address == nullptr || timeout_seconds <= 0) {
    netenv::LogRoutine("NetUtility_DNSResolve", "Invalid argument");
    return -1;
  }
  uint16_t id = RandomId();
  std::vector<uint8_t> query = dns::BuildQuery(id, host_name);
  if (query.empty()) {
    netenv::LogRoutine("NetUtility_DNSResolve", "Invalid argument");
    return -1;
  }
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return -1;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = dns_server_be;
  server.sin_port = htons(53);
  // Connected, so only the server's own datagrams are read.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
      send(fd.get(), query.data(), query.size(), 0) < 0)
    return -1;
  pollfd p{fd.get(), POLLIN, 0};
  // Only one datagram is read after the wait, so a wrong or malformed one fails the lookup instead
  // of waiting for another.
  if (poll(&p, 1, timeout_seconds * 1000) <= 0) return -1;
  uint8_t answer[kMaxAnswer];
  ssize_t n = recv(fd.get(), answer, sizeof answer, 0);
  if (n < 0) {
    netenv::LogRoutine("NetUtility_DNSResolve", "recvfrom failed (%d)", errno);
    return -1;
  }
  // An answer with no A record still returns 0 here, so callers must preset *address to tell the
  // two cases apart.
  return dns::ParseAnswer(answer, static_cast<size_t>(n), id, address) >= 0 ? 0 : -1;
}

int32_t NetUtility_ConnectToInternet(int timeout_seconds, uint32_t dns_server_be) {
  if (timeout_seconds <= 0 || dns_server_be == 0) {
    netenv::LogRoutine("NetUtility_ConnectToInternet", "Invalid arguments");
    return -1;
  }
  // Each lookup and the shared connect wait get a third of the budget plus one second. With 5
  // seconds that is 2 each, so up to 8 seconds in all.
  const int step = timeout_seconds / 3 + 1;
  platform::UniqueFd sockets[3];
  uint32_t addresses[3] = {};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    // Reset for each host because an answer without an A record returns 0 and leaves address
    // untouched, so 0 marks that host as unresolved.
    uint32_t address = 0;
    if (NetUtility_DNSResolve(dns_server_be, site::kInternetCheckHosts[i], step, &address) != 0 || address == 0)
      continue;
    addresses[i] = address;
    sockets[i].reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    any = any || sockets[i].valid();
  }
  // Also returned when names resolved but no socket could be opened.
  if (!any) return NETUTILITY_NO_NAME_RESOLVED;
  std::vector<pollfd> polls;
  for (int i = 0; i < 3; ++i) {
    if (!sockets[i].valid()) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addresses[i];
    to.sin_port = htons(80);
    // A non-blocking connect normally reports EINPROGRESS; an immediate success is polled as well
    // and shows as writable at once.
    if (connect(sockets[i].get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      sockets[i].reset();
      continue;
    }
    polls.push_back(pollfd{sockets[i].get(), POLLOUT, 0});
  }
  // Writable also means "refused": wait on for the others until one stands.
  const auto deadline = platform::MonotonicMs() + static_cast<uint64_t>(step) * 1000;
  while (!polls.empty()) {
    uint64_t now = platform::MonotonicMs();
    // The remaining time is recomputed each round, so all rounds together stay within one step.
    if (now >= deadline || poll(polls.data(), polls.size(), static_cast<int>(deadline - now)) <= 0) return -1;
    for (size_t i = 0; i < polls.size();) {
      if ((polls[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        ++i;
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      // SO_ERROR 0 on a writable socket means the connection stood. Any other value drops that
      // socket, and i stays put for the element moved into its place.
      if (getsockopt(polls[i].fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return 0;
      polls.erase(polls.begin() + static_cast<long>(i));
    }
  }
  return -1;
}

int32_t NetenvDetector_IsConnectToInternet(int32_t* flag, const char* dns_server_text) {
  if (flag == nullptr || dns_server_text == nullptr) return static_cast<int32_t>(0x80003001);
  uint32_t server = 0;
  *flag = 0;
  // flag was already set to 0, so unreadable server text leaves it at 0.
  if (inet_pton(AF_INET, dns_server_text, &server) != 1) return static_cast<int32_t>(0x80003001);
  *flag = NetUtility_ConnectToInternet(5, server) == 0 ? 1 : 0;
  return 0;
}

std::vector<uint32_t> ReadDnsServers(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<uint32_t> servers;
  std::string domain;
  devaccess::ParseResolvConf(text.str(), servers, domain);
  // Keeps the first 16 servers in file order.
  if (servers.size() > 16) servers.resize(16);
  return servers;
}
