#pragma once

#include <array>
#include <cstdint>

#include "ddns/ddns_status.h"
#include "netenv/http_client.h"
#include "platform/clock.h"

// The DDNS client: registration and key requests with the maker's DDNS
// service (a line protocol on TCP 3495 with encoded requests), and the
// check-IP services that tell the network's public address.
//
// Threads: a context belongs to the thread that created it; the wizard
// calls Initial, one operation and Release on one worker thread. Contexts
// share nothing, so several threads may each use their own at once.
// Failures are logged as "[routine] message" console lines (netenv::Log);
// no line ever carries the key.

inline constexpr uint32_t DDNSCLIENT_VERSION = 0x03000402;
inline constexpr uint32_t DDNSCLIENT_FLAG_SERVER = 0x100;  // the request's server name wins

struct DDNSClientInitInfo {
  uint32_t version;         // DDNSCLIENT_VERSION
  char mac[13];             // 12 hexadecimal digits
  char firmware[32];        // required; also the check-IP user agent
  char server[64];          // optional host name of the maker's service
};

struct DDNSClientRequest {
  uint32_t flags;           // DDNSCLIENT_FLAG_SERVER
  uint32_t provider;        // only 5 and 24 are served
  const char* host;         // full host name, at most 127 characters (longer is cut)
  const char* email;        // at most 63
  const char* key;          // at most 20
  const char* server;       // at most 63; only with DDNSCLIENT_FLAG_SERVER
};

struct DDNSClientContext;
using DDNSClientHandle = DDNSClientContext*;

namespace ddns {

// Where the client meets the world, so that tests can stand in for it.
struct Environment {
  platform::Clock* clock = nullptr;          // SystemClock() when null
  netenv::HttpSocketApi* sockets = nullptr;  // names, the service's TCP, and the check-IP GETs
  uint16_t service_port = 3495;
  // The check-IP services by index; null hosts come from site.h.
  std::array<const char*, 4> checkip_hosts = {nullptr, nullptr, nullptr, nullptr};
  std::array<uint16_t, 4> checkip_ports = {8245, 8888, 8245, 21333};
};

}  // namespace ddns

int32_t DDNSClient_Initial(DDNSClientHandle* handle, const DDNSClientInitInfo* info);
int32_t DDNSClient_InitialWith(DDNSClientHandle* handle, const DDNSClientInitInfo* info, const ddns::Environment& env);

// Budget in seconds, 0 = 30. On success *address_be receives the address the
// service reported or the one the host name already resolves to (network
// order); it is left alone when neither is known.
int32_t DDNSClient_ORNXRegister(DDNSClientHandle handle, const DDNSClientRequest* request, uint32_t budget_s,
                                uint32_t* address_be);

// Budget in seconds, 0 = 20.
int32_t DDNSClient_ORNXRequestKey(DDNSClientHandle handle, const DDNSClientRequest* request, uint32_t budget_s);

// Asks check-IP service index % 4 (0 No-IP, 1 DNSPark, 2 DynDNS, 3 TZO); the
// budget must not be 0.
int32_t DDNSClient_GetPublicIP(DDNSClientHandle handle, uint32_t budget_s, uint32_t* address_be, uint32_t index);

// Accepts a null handle; clears *handle.
int32_t DDNSClient_Release(DDNSClientHandle* handle);
