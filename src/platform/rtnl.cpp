/*
 * Reads and changes the kernel's IPv4 configuration through libnl's route family. Every public
 * call connects its own NETLINK_ROUTE socket and lets it close on return, so calls share no state.
 * Reads load whole caches and walk them. Changes build one libnl object and send one add or delete
 * request. Errors from libnl pass through ToErrno, so callers see negative errno values, except
 * that ReadAdapters and ReadAddressTableIndexes return -1. LookupRoute works at a lower level: it
 * builds the RTM_GETROUTE request by hand and reads the answer through a callback.
 */
#include "platform/rtnl.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Each deleter lets a unique_ptr free or unreference its libnl object on every early return. Later
// steps can then fail without leaking what earlier steps allocated.
struct SocketDeleter {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheDeleter {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct AddrDeleter {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;
using Addr = std::unique_ptr<nl_addr, AddrDeleter>;

// Returns nullptr when either allocation or connect fails. Callers turn that into -1 or -EIO.
Socket Connect() {
  Socket sock(nl_socket_alloc());
  if (!sock || nl_connect(sock.get(), NETLINK_ROUTE) != 0) return nullptr;
  return sock;
}

// The four bytes of address_be are copied as they lie in memory, so they stay in network order.
// Returns nullptr when libnl cannot allocate; only then is the prefix left unset.
Addr Ipv4(uint32_t address_be, unsigned prefix) {
  Addr a(nl_addr_build(AF_INET, &address_be, 4));
  if (a) nl_addr_set_prefixlen(a.get(), static_cast<int>(prefix));
  return a;
}

// libnl reports its own codes; the callers want errno values.
int ToErrno(int nl_error) {
  // For example, NLE_EXIST arrives as a negative code and leaves as -EEXIST. Any code not listed
  // becomes -EIO, and any non-negative result becomes 0.
  if (nl_error >= 0) return 0;
  switch (-nl_error) {
    case NLE_PERM: return -EPERM;
    case NLE_EXIST: return -EEXIST;
    case NLE_OBJ_NOTFOUND: return -ENOENT;
    case NLE_NODEV: return -ENODEV;
    case NLE_INVAL: return -EINVAL;
    case NLE_NOMEM: return -ENOMEM;
    case NLE_NOADDR: return -EADDRNOTAVAIL;
    default: return -EIO;
  }
}

// Returns 0 for a null, non-IPv4 or wrong-length address. Callers therefore treat 0 as "no
// address", as the gateway test in TakeDefaultRoute does.
uint32_t AddrV4(nl_addr* a) {
  uint32_t v = 0;
  if (a != nullptr && nl_addr_get_family(a) == AF_INET && nl_addr_get_len(a) == 4)
    std::memcpy(&v, nl_addr_get_binary_addr(a), 4);
  return v;
}

// Carries the adapter list through the void* argument of nl_cache_foreach.
struct RouteWalk {
  std::vector<Adapter>* adapters;
};

// Takes only default routes: IPv4 routes in the main table whose destination is absent or /0. Each
// next hop with a gateway sets the gateway of the adapter with the same index, but only while that
// gateway is still 0. The first default route met in cache order therefore wins.
void TakeDefaultRoute(nl_object* obj, void* arg) {
  auto* walk = static_cast<RouteWalk*>(arg);
  auto* route = reinterpret_cast<rtnl_route*>(obj);
  if (rtnl_route_get_family(route) != AF_INET || rtnl_route_get_table(route) != RT_TABLE_MAIN) return;
  nl_addr* dst = rtnl_route_get_dst(route);
  if (dst != nullptr && nl_addr_get_prefixlen(dst) != 0) return;
  for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
    rtnl_nexthop* nh = rtnl_route_nexthop_n(route, i);
    uint32_t gw = AddrV4(rtnl_route_nh_get_gateway(nh));
    int ifindex = rtnl_route_nh_get_ifindex(nh);
    if (gw == 0) continue;
    for (auto& a : *walk->adapters)
      if (static_cast<int>(a.index) == ifindex && a.gateway_be == 0) a.gateway_be = gw;
  }
}

// The label of the addresses this program adds: the adapter's name with
// ":sn", as `ip address` shows it. Empty when the name leaves no room; the
// address then carries the adapter's name, as any other.
std::string OwnLabel(unsigned ifindex) {
  // IF_NAMESIZE counts the terminating NUL, so the label must be shorter than it. With IF_NAMESIZE
  // 16, "eth0" gives "eth0:sn" (7 characters, kept), while a 13-character name gives 16 characters
  // and so an empty label.
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(ifindex, name) == nullptr) return {};
  std::string label = std::string(name) + ":sn";
  return label.size() < IF_NAMESIZE ? label : std::string();
}

}  // namespace

// All three caches are loaded before any walk. A failure at any load returns -1 with out already
// cleared. Links come first, so that the address pass and the route pass can attach their data to
// adapters by index.
int ReadAdapters(std::vector<Adapter>& out) {
  out.clear();
  Socket sock = Connect();
  if (!sock) return -1;
  nl_cache* raw = nullptr;
  // raw is reused as the output of each load. Each cache is wrapped at once, so a later failure
  // still frees the earlier ones.
  if (rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw) != 0) return -1;
  Cache links(raw);
  if (rtnl_addr_alloc_cache(sock.get(), &raw) != 0) return -1;
  Cache addrs(raw);
  if (rtnl_route_alloc_cache(sock.get(), AF_INET, 0, &raw) != 0) return -1;
  Cache routes(raw);

  for (nl_object* o = nl_cache_get_first(links.get()); o != nullptr; o = nl_cache_get_next(o)) {
    auto* link = reinterpret_cast<rtnl_link*>(o);
    Adapter a;
    a.index = static_cast<unsigned>(rtnl_link_get_ifindex(link));
    a.name = rtnl_link_get_name(link) != nullptr ? rtnl_link_get_name(link) : "";
    a.arphrd = rtnl_link_get_arptype(link);
    a.up = (rtnl_link_get_flags(link) & IFF_UP) != 0;
    // hw_len keeps the reported length, capped at 255, while at most sizeof a.hw bytes are copied
    // into hw.
    if (nl_addr* hw = rtnl_link_get_addr(link)) {
      unsigned len = nl_addr_get_len(hw);
      a.hw_len = static_cast<uint8_t>(std::min<unsigned>(len, 255));
      std::memcpy(a.hw, nl_addr_get_binary_addr(hw), std::min<unsigned>(len, sizeof a.hw));
    }
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });

  // Each IPv4 address goes to the adapter whose index matches. An address whose index has no link
  // in the cache is dropped. permanent is false when the kernel does not flag the address
  // IFA_F_PERMANENT.
  for (nl_object* o = nl_cache_get_first(addrs.get()); o != nullptr; o = nl_cache_get_next(o)) {
    auto* addr = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_family(addr) != AF_INET) continue;
    int ifindex = rtnl_addr_get_ifindex(addr);
    for (auto& a : out) {
      if (static_cast<int>(a.index) != ifindex) continue;
      AdapterAddress entry;
      entry.address_be = AddrV4(rtnl_addr_get_local(addr));
      entry.prefix = static_cast<uint8_t>(rtnl_addr_get_prefixlen(addr));
      entry.permanent = (rtnl_addr_get_flags(addr) & IFA_F_PERMANENT) != 0;
      a.addresses.push_back(entry);
    }
  }
  // The gateway pass runs last, because TakeDefaultRoute only fills adapters that already exist.
  RouteWalk walk{&out};
  nl_cache_foreach(routes.get(), TakeDefaultRoute, &walk);
  return 0;
}

// Adds one entry per IPv4 address, so an interface with three addresses appears three times, in
// cache order.
int ReadAddressTableIndexes(std::vector<unsigned>& out) {
  out.clear();
  Socket sock = Connect();
  if (!sock) return -1;
  nl_cache* raw = nullptr;
  if (rtnl_addr_alloc_cache(sock.get(), &raw) != 0) return -1;
  Cache addrs(raw);
  for (nl_object* o = nl_cache_get_first(addrs.get()); o != nullptr; o = nl_cache_get_next(o)) {
    auto* addr = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_family(addr) == AF_INET) out.push_back(static_cast<unsigned>(rtnl_addr_get_ifindex(addr)));
  }
  return 0;
}

// NLM_F_EXCL makes an address that already exists fail with -EEXIST instead of being replaced. The
// context is written only on success, so a failed add leaves the caller's record as it was.
int AddAddress(unsigned ifindex, uint32_t address_be, uint8_t prefix, AddressContext* context) {
  Socket sock = Connect();
  if (!sock) return -EIO;
  std::unique_ptr<rtnl_addr, void (*)(rtnl_addr*)> addr(rtnl_addr_alloc(), rtnl_addr_put);
  Addr local = Ipv4(address_be, prefix);
  if (!addr || !local) return -ENOMEM;
  rtnl_addr_set_ifindex(addr.get(), static_cast<int>(ifindex));
  rtnl_addr_set_local(addr.get(), local.get());
  // The prefix is set on the address object as well as on the local nl_addr built by Ipv4.
  rtnl_addr_set_prefixlen(addr.get(), prefix);
  const std::string label = OwnLabel(ifindex);
  if (!label.empty()) rtnl_addr_set_label(addr.get(), label.c_str());
  int rc = ToErrno(rtnl_addr_add(sock.get(), addr.get(), NLM_F_EXCL));
  if (rc == 0 && context != nullptr) *context = AddressContext{ifindex, address_be, prefix};
  return rc;
}

// Rebuilds the object AddAddress sent, from the saved context: same index, address, prefix and
// label.
int DeleteAddress(const AddressContext& context) {
  Socket sock = Connect();
  if (!sock) return -EIO;
  std::unique_ptr<rtnl_addr, void (*)(rtnl_addr*)> addr(rtnl_addr_alloc(), rtnl_addr_put);
  Addr local = Ipv4(context.address_be, context.prefix);
  if (!addr || !local) return -ENOMEM;
  rtnl_addr_set_ifindex(addr.get(), static_cast<int>(context.ifindex));
  rtnl_addr_set_local(addr.get(), local.get());
  rtnl_addr_set_prefixlen(addr.get(), context.prefix);
  // The kernel then deletes only an address with this label: what a stale
  // record names but the program did not add stays.
  const std::string label = OwnLabel(context.ifindex);
  if (!label.empty()) rtnl_addr_set_label(addr.get(), label.c_str());
  return ToErrno(rtnl_addr_delete(sock.get(), addr.get(), 0));
}

namespace {

// A delete matches on family, index and destination alone, so hw is not read. An add builds the
// hardware address from hw_len bytes and marks the entry NUD_PERMANENT. NLM_F_REPLACE overwrites
// an existing entry for the address instead of failing.
int ChangeNeighbour(bool add, unsigned ifindex, uint32_t address_be, const uint8_t* hw, size_t hw_len) {
  Socket sock = Connect();
  if (!sock) return -EIO;
  std::unique_ptr<rtnl_neigh, void (*)(rtnl_neigh*)> neigh(rtnl_neigh_alloc(), rtnl_neigh_put);
  Addr dst = Ipv4(address_be, 32);
  if (!neigh || !dst) return -ENOMEM;
  rtnl_neigh_set_family(neigh.get(), AF_INET);
  rtnl_neigh_set_ifindex(neigh.get(), static_cast<int>(ifindex));
  rtnl_neigh_set_dst(neigh.get(), dst.get());
  if (!add) return ToErrno(rtnl_neigh_delete(sock.get(), neigh.get(), 0));
  Addr lladdr(nl_addr_build(AF_LLC, hw, hw_len));
  if (!lladdr) return -ENOMEM;
  rtnl_neigh_set_lladdr(neigh.get(), lladdr.get());
  rtnl_neigh_set_state(neigh.get(), NUD_PERMANENT);
  return ToErrno(rtnl_neigh_add(sock.get(), neigh.get(), NLM_F_CREATE | NLM_F_REPLACE));
}

// A /32 route to destination_be on ifindex: through the gateway via_be, or
// straight onto the link from source_be when via_be is 0.
int ChangeRoute(bool add, unsigned ifindex, uint32_t destination_be, uint32_t via_be, uint32_t source_be) {
  Socket sock = Connect();
  if (!sock) return -EIO;
  std::unique_ptr<rtnl_route, void (*)(rtnl_route*)> route(rtnl_route_alloc(), rtnl_route_put);
  Addr dst = Ipv4(destination_be, 32);
  // Exactly one of gw and src is built. For example, via_be 0 gives a link-scope route that
  // carries source_be as its preferred source and has no gateway.
  Addr gw = via_be != 0 ? Ipv4(via_be, 32) : nullptr;
  Addr src = via_be == 0 ? Ipv4(source_be, 32) : nullptr;
  rtnl_nexthop* nh = rtnl_route_nh_alloc();
  // nh is freed by hand here because it has not yet been handed to the route.
  if (!route || !dst || (via_be != 0 ? !gw : !src) || nh == nullptr) {
    if (nh != nullptr) rtnl_route_nh_free(nh);
    return -ENOMEM;
  }
  rtnl_route_set_family(route.get(), AF_INET);
  rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
  rtnl_route_set_dst(route.get(), dst.get());
  rtnl_route_set_protocol(route.get(), RTPROT_STATIC);
  rtnl_route_set_scope(route.get(), via_be != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
  rtnl_route_set_type(route.get(), RTN_UNICAST);
  if (src) rtnl_route_set_pref_src(route.get(), src.get());
  rtnl_route_nh_set_ifindex(nh, static_cast<int>(ifindex));
  if (gw) rtnl_route_nh_set_gateway(nh, gw.get());
  rtnl_route_add_nexthop(route.get(), nh);  // the route owns it now
  // A delete sends the same table, protocol, scope, type and next hop as the add, so the kernel
  // matches the route that add created.
  if (!add) return ToErrno(rtnl_route_delete(sock.get(), route.get(), 0));
  // A gateway route goes after other routes to the same host; a link route,
  // without NLM_F_APPEND, before them, so that the kernel uses it.
  return ToErrno(rtnl_route_add(sock.get(), route.get(), via_be != 0 ? NLM_F_CREATE | NLM_F_APPEND : NLM_F_CREATE));
}

}  // namespace

// Each wrapper fixes which form ChangeRoute builds. Link routes pass 0 as the gateway; host routes
// pass 0 as the source, which ChangeRoute does not use when a gateway is given.
int AddLinkRoute(unsigned ifindex, uint32_t destination_be, uint32_t source_be) {
  return ChangeRoute(true, ifindex, destination_be, 0, source_be);
}

int DeleteLinkRoute(unsigned ifindex, uint32_t destination_be, uint32_t source_be) {
  return ChangeRoute(false, ifindex, destination_be, 0, source_be);
}

int AddPermanentNeighbour(unsigned ifindex, uint32_t address_be, const uint8_t* hw, size_t hw_len) {
  return ChangeNeighbour(true, ifindex, address_be, hw, hw_len);
}

int DeleteNeighbour(unsigned ifindex, uint32_t address_be) {
  return ChangeNeighbour(false, ifindex, address_be, nullptr, 0);
}

int AddHostRoute(unsigned ifindex, uint32_t destination_be, uint32_t via_be) {
  return ChangeRoute(true, ifindex, destination_be, via_be, 0);
}

int DeleteHostRoute(unsigned ifindex, uint32_t destination_be, uint32_t via_be) {
  return ChangeRoute(false, ifindex, destination_be, via_be, 0);
}

namespace {

// seen tells "a reply was parsed" apart from "no reply". A reply without RTA_OIF leaves ifindex at
// 0.
struct LookupReply {
  unsigned ifindex = 0;
  bool seen = false;
};

// Parses the attributes that follow the rtmsg header. A reply that fails to parse is skipped and
// leaves seen false.
int TakeLookupReply(nl_msg* msg, void* arg) {
  auto* reply = static_cast<LookupReply*>(arg);
  nlattr* attrs[RTA_MAX + 1] = {};
  if (nlmsg_parse(nlmsg_hdr(msg), sizeof(rtmsg), attrs, RTA_MAX, nullptr) < 0) return NL_SKIP;
  reply->seen = true;
  if (attrs[RTA_OIF] != nullptr) reply->ifindex = nla_get_u32(attrs[RTA_OIF]);
  return NL_OK;
}

}  // namespace

// The request asks for a /32 destination. Automatic acks are disabled, since the route reply
// itself is the answer. The callback is installed before sending, so that the single
// nl_recvmsgs_default call delivers the reply to it. When no reply was parsed, the result is -EIO.
int LookupRoute(uint32_t destination_be, unsigned* ifindex) {
  Socket sock = Connect();
  if (!sock) return -EIO;
  nl_socket_disable_auto_ack(sock.get());
  std::unique_ptr<nl_msg, void (*)(nl_msg*)> msg(nlmsg_alloc_simple(RTM_GETROUTE, NLM_F_REQUEST), nlmsg_free);
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_dst_len = 32;
  if (!msg || nlmsg_append(msg.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0 ||
      nla_put_u32(msg.get(), RTA_DST, destination_be) < 0)
    return -ENOMEM;
  LookupReply reply;
  nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, TakeLookupReply, &reply);
  int rc = nl_send_auto(sock.get(), msg.get());
  if (rc < 0) return ToErrno(rc);
  // The kernel answers a destination it has no route to with an error.
  rc = nl_recvmsgs_default(sock.get());
  if (rc < 0) return ToErrno(rc);
  if (!reply.seen) return -EIO;
  *ifindex = reply.ifindex;
  return 0;
}

// Only -EPERM and -EACCES produce a hint. Any other code gives nullptr, so the caller shows no
// hint.
const char* PrivilegeHint(int negative_errno) {
  if (negative_errno == -EPERM || negative_errno == -EACCES)
    return "needs CAP_NET_ADMIN (run as root or grant it with setcap)";
  return nullptr;
}

}  // namespace platform
