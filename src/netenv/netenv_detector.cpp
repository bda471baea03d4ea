/*
 * Builds a table of the host's up, non-loopback adapters and their admitted IPv4 addresses from a
 * NetenvSystem, then answers questions about it. It finds the first PPP or DHCP adapter, an
 * adapter with a public address, and the interface indexes. GetAdapterTable must fill the table
 * before the query functions, which only read it and report index -1 when nothing matches. Address
 * classes come from dotted text through NetUtility_IsValidIP and DottedToHost.
 * NetenvDetector_SupportIGD gives the gateway and local address to a UPnP control point for one
 * gateway search.
 */
#include "netenv/netenv_detector.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "netenv/net_utility.h"
#include "netenv/netenv_log.h"
#include "netenv/upnp_control_point.h"

namespace {

// Only Ethernet, PPP and loopback are told apart; every other hardware type maps to OTHER.
int32_t KindOf(unsigned arphrd) {
  switch (arphrd) {
    case ARPHRD_ETHER: return ADAPTER_KIND_ETHERNET;
    case ARPHRD_PPP: return ADAPTER_KIND_PPP;
    case ARPHRD_LOOPBACK: return ADAPTER_KIND_LOOPBACK;
    default: return ADAPTER_KIND_OTHER;
  }
}

uint32_t MaskOfPrefix(uint8_t prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. Example: 24
  // gives ~(0xFFFFFFFF >> 24) = 0xFFFFFF00, returned in network order.
  return prefix == 0 ? 0 : htonl(prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
}

// Dotted decimal to a host-order number, after NetUtility_IsValidIP passed
// (so "01.2.3.4" is 1.2.3.4, never octal).
uint32_t DottedToHost(const char* text) {
  uint32_t value = 0, group = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      value = value << 8 | group;
      group = 0;
    } else {
      group = group * 10 + static_cast<uint32_t>(*p - '0');
    }
  }
  return value << 8 | group;
}

}  // namespace

void FormatIpv4(uint32_t address_be, char (&text)[16]) {
  in_addr a{};
  a.s_addr = address_be;
  // Zero-filled first so that text is a NUL-terminated string even if inet_ntop fails.
  std::memset(text, 0, sizeof text);
  inet_ntop(AF_INET, &a, text, sizeof text);
}

int32_t NetenvDetector_IsPrivateIP(const char* address_text) {
  if (address_text == nullptr) return 0;
  if (NetUtility_IsValidIP(address_text, static_cast<int32_t>(std::strlen(address_text))) != 1) return 0;
  uint32_t a = DottedToHost(address_text);
  // The three private ranges are 10/8, 172.16/12 and 192.168/16; link-local 169.254 counts as not
  // private.
  if ((a & 0xFF000000u) == 0x0A000000u) return 1;
  if ((a & 0xFFF00000u) == 0xAC100000u) return 1;
  if ((a & 0xFFFF0000u) == 0xC0A80000u) return 1;
  return 0;
}

int32_t NetenvDetector_AnalysisIPAddress(const char* address_text, int32_t* kind) {
  if (kind == nullptr) return NETENV_INVALID_ARGUMENT;
  *kind = NetenvDetector_IsPrivateIP(address_text) ? 1 : 2;
  return NETENV_OK;
}

int32_t NetenvDetector_GetAdapterTable(AdapterTable& table, const NetenvSystem& system) {
  table.clear();
  std::vector<platform::Adapter> adapters;
  if (system.read_adapters(adapters) != 0) return NETENV_ADAPTER_INFO_UNREADABLE;
  for (const auto& a : adapters) {
    // The system's adapter list has neither the loopback nor links that are down.
    if (a.arphrd == ARPHRD_LOOPBACK || !a.up) continue;
    // One over-long hardware address fails the whole call and leaves the records built so far in
    // table.
    if (a.hw_len > 16) return NETENV_HW_ADDRESS_TOO_LONG;
    AdapterRecord r;
    r.index = a.index;
    std::snprintf(r.name, sizeof r.name, "%s", a.name.c_str());
    r.kind = KindOf(a.arphrd);
    std::memcpy(r.hw_address, a.hw, a.hw_len);
    r.hw_length = a.hw_len;
    r.gateway = a.gateway_be;
    FormatIpv4(a.gateway_be, r.gateway_text);
    for (const auto& addr : a.addresses) {
      // A leased address is what makes an adapter a DHCP one here.
      if (!addr.permanent) r.dhcp_enabled = 1;
      uint32_t mask = MaskOfPrefix(addr.prefix);
      uint32_t m = ntohl(mask), g = ntohl(a.gateway_be), ip = ntohl(addr.address_be);
      IPAddrEntry e;
      e.address = addr.address_be;
      FormatIpv4(addr.address_be, e.address_text);
      e.mask = mask;
      FormatIpv4(mask, e.mask_text);
      e.link_local = std::strncmp(e.address_text, "169.254", 7) == 0 ? 1 : 0;
      bool admitted = (m & g) == (m & ip) || e.link_local == 1 || (m & g) == 0;
      if (!admitted || std::strcmp(e.address_text, "0.0.0.0") == 0) continue;
      e.is_public = NetenvDetector_IsPrivateIP(e.address_text) ? 0 : 1;
      e.context = platform::AddressContext{a.index, addr.address_be, addr.prefix};
      r.addresses.push_back(e);
    }
    table.push_back(std::move(r));
  }
  if (table.empty()) return NETENV_NO_ADAPTER;
  // Each record carries the table's final size, set only after every adapter is in.
  for (auto& r : table) r.count = static_cast<int32_t>(table.size());
  return NETENV_OK;
}

int32_t NetenvDetector_FreeAdapterTable(AdapterTable& table) {
  table.clear();
  table.shrink_to_fit();
  return NETENV_OK;
}

namespace {

int32_t FirstAdapter(const AdapterTable& table, int32_t* flag, int32_t* adapter_index,
                     bool (*pred)(const AdapterRecord&)) {
  int32_t found = -1;
  for (size_t i = 0; i < table.size() && found < 0; ++i)
    if (pred(table[i])) found = static_cast<int32_t>(i);
  // Always returns NETENV_OK; no match is reported as flag 0 and index -1.
  if (flag != nullptr) *flag = found >= 0 ? 1 : 0;
  if (adapter_index != nullptr) *adapter_index = found;
  return NETENV_OK;
}

}  // namespace

int32_t NetenvDetector_EnablePPPoE(const AdapterTable& table, int32_t* flag, int32_t* adapter_index) {
  return FirstAdapter(table, flag, adapter_index, [](const AdapterRecord& r) { return r.kind == ADAPTER_KIND_PPP; });
}

int32_t NetenvDetector_EnableDHCP(const AdapterTable& table, int32_t* flag, int32_t* adapter_index) {
  return FirstAdapter(table, flag, adapter_index, [](const AdapterRecord& r) { return r.dhcp_enabled == 1; });
}

int32_t NetenvDetector_HasPublicIP(const AdapterTable& table, int32_t* flag, int32_t* adapter_index,
                                   int32_t* address_index) {
  int32_t adapter = -1, address = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& r = table[i];
    for (size_t j = 0; j < r.addresses.size(); ++j) {
      const auto& e = r.addresses[j];
      // A public address counts only on an adapter with a gateway, and never in 169.254.
      if (e.is_public && r.gateway != 0 && std::strncmp(e.address_text, "169.254", 7) != 0) {
        adapter = static_cast<int32_t>(i);
        address = static_cast<int32_t>(j);
        break;  // the first of this adapter; a later adapter wins
      }
    }
  }
  if (flag != nullptr) *flag = adapter >= 0 ? 1 : 0;
  if (adapter_index != nullptr) *adapter_index = adapter;
  if (address_index != nullptr) *address_index = address;
  return NETENV_OK;
}

int32_t NetenvDetector_GetInterfaceIdxList(uint32_t* indexes, int32_t capacity, int32_t* count,
                                           const NetenvSystem& system) {
  if (indexes == nullptr || count == nullptr || capacity <= 0) return NETENV_INVALID_ARGUMENT;
  std::vector<unsigned> rows;
  if (system.read_address_indexes(rows) != 0 || rows.empty()) return -1;
  int32_t written = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only repeats next to each other are dropped, so equal indexes further apart are written
    // again; more distinct indexes than capacity fail with -1.
    if (i > 0 && rows[i] == rows[i - 1]) continue;
    if (written == capacity) return -1;
    indexes[written++] = rows[i];
  }
  *count = written - 1;
  return NETENV_OK;
}

int32_t NetenvDetector_SupportIGD(const char* gateway_text, const char* local_text, const char* mac_text,
                                  int timeout_seconds) {
  auto missing = [](const char* t) { return t == nullptr || *t == '\0' || std::strcmp(t, "0.0.0.0") == 0; };
  if (missing(gateway_text) || missing(local_text)) return NETENV_ADDRESS_MISSING;
  UPNPControlPointInfo info{};
  info.version = UPNPCP_VERSION;
  if (inet_pton(AF_INET, gateway_text, &info.ulDefaultRouterIPAddress) != 1) return NETENV_ADDRESS_MISSING;
  // At most 15 address characters and 12 MAC characters are copied.
  std::snprintf(info.acLocalIPAddress, sizeof info.acLocalIPAddress, "%.15s", local_text);
  std::snprintf(info.acMACAddress, sizeof info.acMACAddress, "%.12s", mac_text != nullptr ? mac_text : "");
  info.setting_a = 3;
  info.setting_b = 60;
  UPNPControlPoint* cp = nullptr;
  int32_t rc = UPNPControlPoint_Initial(&cp, &info);
  if (rc != 0) return rc;
  rc = UPNPControlPoint_SearchIGD(cp, static_cast<uint32_t>(timeout_seconds));
  // The control point is released whatever the search returned, and the search's result is passed
  // on.
  UPNPControlPoint_Release(&cp);
  return rc;
}

int32_t NetenvDetector_GetAnIPAddrIdx(uint32_t* index, const NetenvSystem& system) {
  if (index == nullptr) return NETENV_INVALID_ARGUMENT;
  std::vector<unsigned> rows;
  if (system.read_address_indexes(rows) != 0 || rows.empty()) return -1;
  *index = rows[0];
  return NETENV_OK;
}

int32_t NetUtility_IsValidDomainName(const char* name) {
  if (name == nullptr || *name == '\0') {
    netenv::LogRoutine("NetUtility_IsValidDomainName", "Invalid arguments");
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Gives 1 only when the system resolver finds an IPv4 address, so this tests whether the name
  // resolves, not its syntax, and blocks on the lookup.
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return 0;
  freeaddrinfo(found);
  return 1;
}
