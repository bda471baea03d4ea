/*
 * Reads from the running system what the doctor's checks need: each link with its IPv4 addresses
 * over rtnetlink, ARP answers on one link, the kernel's route to given addresses, and the firewall
 * ruleset printed by nft. Each function stands alone, keeps no state between calls, and reports
 * failure through its return value.
 */
#include "discovery/doctor_probes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/probe.h"
#include "platform/rtnl.h"

// Passed to posix_spawn so that nft runs with this process's environment.
extern char** environ;

namespace doctor {
namespace {

// These deleters let unique_ptr free the netlink socket and caches on every early return.
struct SocketDeleter {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheDeleter {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};

// Upper-case hex pairs joined by dashes: 17 characters plus the terminator fill the buffer
// exactly, for example "00-02-D1-11-22-33".
std::string MacText(const uint8_t* mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Reads to the end and closes fd.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[8192];
  // Stops at end of file, or on any read error other than EINTR; whatever was read so far is
  // returned.
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fd);
  return text;
}

}  // namespace

int ReadLinkStates(std::vector<LinkState>& out) {
  out.clear();
  std::unique_ptr<nl_sock, SocketDeleter> sock(nl_socket_alloc());
  if (!sock || nl_connect(sock.get(), NETLINK_ROUTE) != 0) return -1;
  nl_cache* raw = nullptr;
  // Each cache goes into its unique_ptr at once, so a later failure still frees the earlier cache.
  if (rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw) != 0) return -1;
  std::unique_ptr<nl_cache, CacheDeleter> links(raw);
  raw = nullptr;
  if (rtnl_addr_alloc_cache(sock.get(), &raw) != 0) return -1;
  std::unique_ptr<nl_cache, CacheDeleter> addresses(raw);

  // The first pass makes one LinkState per link; the second attaches addresses to them by
  // interface index.
  for (nl_object* o = nl_cache_get_first(links.get()); o != nullptr; o = nl_cache_get_next(o)) {
    auto* link = reinterpret_cast<rtnl_link*>(o);
    LinkState s;
    s.index = static_cast<unsigned>(rtnl_link_get_ifindex(link));
    if (const char* name = rtnl_link_get_name(link)) s.name = name;
    const unsigned flags = rtnl_link_get_flags(link);
    s.up = (flags & IFF_UP) != 0;
    // The driver's carrier; an adapter that is down has none.
    s.carrier = s.up && rtnl_link_get_carrier(link) != 0;
    s.loopback = (flags & IFF_LOOPBACK) != 0 || rtnl_link_get_arptype(link) == ARPHRD_LOOPBACK;
    s.point_to_point = (flags & IFF_POINTOPOINT) != 0;
    out.push_back(std::move(s));
  }
  for (nl_object* o = nl_cache_get_first(addresses.get()); o != nullptr; o = nl_cache_get_next(o)) {
    auto* addr = reinterpret_cast<rtnl_addr*>(o);
    // Only IPv4 local addresses of four bytes are kept; an address whose index matches no link is
    // dropped.
    if (rtnl_addr_get_family(addr) != AF_INET) continue;
    nl_addr* local = rtnl_addr_get_local(addr);
    if (local == nullptr || nl_addr_get_len(local) != 4) continue;
    LinkState::Address a;
    std::memcpy(&a.address_be, nl_addr_get_binary_addr(local), 4);
    a.prefix = static_cast<uint8_t>(rtnl_addr_get_prefixlen(addr));
    const unsigned index = static_cast<unsigned>(rtnl_addr_get_ifindex(addr));
    for (auto& s : out)
      if (s.index == index) s.addresses.push_back(a);
  }
  // Sorted by interface index, so the order does not depend on the order of the cache.
  std::sort(out.begin(), out.end(), [](const LinkState& a, const LinkState& b) { return a.index < b.index; });
  return 0;
}

int CollectArpAnswers(unsigned ifindex, uint32_t source_be, const std::vector<uint32_t>& targets, int timeout_ms,
                      std::map<uint32_t, std::set<std::string>>& answers) {
  platform::ArpSocket socket;
  if (int rc = socket.Open(ifindex); rc != 0) return rc;
  for (uint32_t target : targets) {
    // Every target gets an entry even when nobody answers, so an empty set means asked but silent.
    // A failed send returns at once, with the ARP answers not yet read.
    answers[target];
    if (int rc = socket.SendWhoHas(source_be, target); rc != 0) return rc;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  platform::ArpMessage reply;
  while (socket.Receive(deadline, reply)) {
    // Outgoing frames, requests and frames from the socket's own MAC are skipped; a reply counts
    // only for an address that was asked.
    if (reply.outgoing || reply.op != ARPOP_REPLY || std::memcmp(reply.sender_mac, socket.own_mac(), 6) == 0) continue;
    auto at = answers.find(reply.sender_be);
    if (at != answers.end()) at->second.insert(MacText(reply.sender_mac));
  }
  return 0;
}

std::map<uint32_t, unsigned> RouteInterfaces(const std::vector<uint32_t>& addresses) {
  std::map<uint32_t, unsigned> routes;
  for (uint32_t address : addresses) {
    unsigned ifindex = 0;
    // Each address is looked up once; a failed lookup or index 0 leaves the address out.
    if (routes.count(address) == 0 && platform::LookupRoute(address, &ifindex) == 0 && ifindex != 0)
      routes[address] = ifindex;
  }
  return routes;
}

int ReadFirewallRuleset(std::string& json_text, std::string& why_not) {
  json_text.clear();
  why_not.clear();
  // Its messages (for one, the missing privilege) are read after the
  // ruleset; they are short enough for the pipe's buffer.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    why_not = std::string("cannot start nft: ") + std::strerror(errno);
    return 1;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    why_not = std::string("cannot start nft: ") + std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // stdin comes from /dev/null, so nft can never wait for input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"nft", "-j", "list", "ruleset", nullptr};
  pid_t pid = -1;
  int rc = -1;
  // nft lives in sbin, which a user's PATH may lack.
  for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
    if (access(path, X_OK) != 0) continue;
    rc = posix_spawn(&pid, path, &actions, nullptr, const_cast<char* const*>(argv), environ);
    break;
  }
  // rc is still -1 only when none of the fixed paths was executable. A spawn that fails at a path
  // found there is not retried through PATH.
  if (rc < 0) rc = posix_spawnp(&pid, "nft", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends, so ReadAll reaches end of file once nft exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    why_not = rc == ENOENT ? "nft is not installed" : std::string("cannot start nft: ") + std::strerror(rc);
    return 1;
  }
  std::string output = ReadAll(out_pipe[0]);
  std::string messages = ReadAll(err_pipe[0]);
  int status = 0;
  // Retries waitpid on EINTR, so the child is always reaped before its status is read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a non-zero exit turns nft's messages into one line: trailing newlines and spaces
  // are trimmed and inner newlines become ';'. With no message at all, the reason is "nft failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == ' ')) messages.pop_back();
    std::replace(messages.begin(), messages.end(), '\n', ';');
    why_not = messages.empty() ? "nft failed" : messages;
    return 1;
  }
  json_text = std::move(output);
  return 0;
}

}  // namespace doctor
