#pragma once

#include <cstdint>

#include "netenv/http_client.h"
#include "netenv/netenv_status.h"
#include "netenv/upnp_ssdp.h"
#include "platform/clock.h"

// The UPnP control point: is the default gateway an Internet Gateway Device
// with a WAN connection service? It asks the gateway with SSDP, fetches its
// device description with the small HTTP client and walks it. A control
// point lives for one probe and is used by one thread (the detection thread).

// The initialisation record, filled by the caller.
struct UPNPControlPointInfo {
  uint32_t version;                   // UPNPCP_VERSION
  uint32_t ulDefaultRouterIPAddress;  // IPv4, network order; not 0
  char acLocalIPAddress[16];          // dotted, NUL-terminated
  uint16_t setting_a;                 // the detector passes 3; kept, not used by the search
  uint16_t setting_b;                 // the detector passes 60; kept, not used by the search
  char acMACAddress[14];              // 12 hexadecimal digits, NUL-terminated
  uint16_t optional[10];              // non-zero values replace defaults the search does not use
};

// Where the WAN connection service of the gateway is reached.
struct UPnPWANService {
  int32_t kind;  // 1 WAN IP connection, 2 WAN PPP connection
  char description_path[129];
  int32_t description_port;
  char control_path[129];
  int32_t control_port;
  char event_path[129];  // may be empty
  int32_t event_port;
  char control_host[24];  // "%s:%d" of the gateway and the control port
  char event_host[24];
  char gateway[16];  // dotted
};

// Result of the last search.
enum : int32_t {
  UPNPCP_RESULT_NONE = 0,
  UPNPCP_RESULT_FOUND = 1,
  UPNPCP_RESULT_NOT_FOUND = 2,
};

struct UPNPControlPoint;

namespace netenv {

// Where the search sends and how long it waits. Production uses the
// defaults; tests play the gateway on loopback and must point the multicast
// attempts there too.
struct UPnPEnvironment {
  platform::Clock* clock = nullptr;  // SystemClock() when null
  SsdpTransport* ssdp = nullptr;     // SystemSsdpTransport() when null
  uint32_t multicast_address_be = kSsdpMulticastAddressBe;
  uint16_t ssdp_port = kSsdpPort;
  uint32_t answer_wait_ms = 3000;
  HttpClientEnvironment http;
};

}  // namespace netenv

int32_t UPNPControlPoint_Initial(UPNPControlPoint** control_point, const UPNPControlPointInfo* info);
int32_t UPNPControlPoint_InitialWith(UPNPControlPoint** control_point, const UPNPControlPointInfo* info,
                                     const netenv::UPnPEnvironment& env);
// 0 when the gateway answered and its description holds a WAN connection
// service; UPNPCP_FAIL otherwise; UPNPCP_E_INVALIDARG for a null control
// point or a time-out of 0.
int32_t UPNPControlPoint_SearchIGD(UPNPControlPoint* control_point, uint32_t timeout_s);
int32_t UPNPControlPoint_Release(UPNPControlPoint** control_point);

// The outcome of the last search (UPNPCP_RESULT_...) and, when found, the
// WAN connection service.
int32_t UPNPControlPoint_GetSearchResult(const UPNPControlPoint* control_point);
int32_t UPNPControlPoint_GetWANService(const UPNPControlPoint* control_point, UPnPWANService* service);

// Fills a request record for the small HTTP client: zeroes it, copies the
// texts within their limits, sets keep-alive 0 and the budget to timeout_s
// seconds.
void UPnPControlPoint_MakeUpHTTPClientInfo(HTTPClientInfo* info, const char* host, int32_t port, const char* path,
                                           char* buffer, int32_t size, uint32_t timeout_s);
