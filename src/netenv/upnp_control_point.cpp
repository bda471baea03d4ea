// The control point's search for an Internet Gateway Device.

#include "netenv/upnp_control_point.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "devaccess/xml/xml_processor.h"
#include "netenv/net_utility.h"
#include "netenv/netenv_log.h"
#include "netenv/upnp_description.h"

namespace {

// Valid compares this value to tell a control point from a null or foreign pointer; Free zeroes it
// before deleting.
constexpr uint32_t kControlPointMagic = 0x55504E50;  // "UPNP"
constexpr int32_t kXmlElements = 1000;
// One buffer serves first the SSDP answer and then the device description; each step clears it
// before use.
constexpr size_t kReceiveBufferSize = 6000;
// Used when no whole second of the caller's time-out is left for the description request.
constexpr uint32_t kDefaultDescriptionTimeoutS = 6;

}  // namespace

// Created by UPNPControlPoint_InitialWith, which fills the addresses, settings and environment and
// creates the HTTP client and XML parser. SearchIGD sets running around its work so Release
// refuses meanwhile, and leaves result and service for GetSearchResult and GetWANService.
struct UPNPControlPoint {
  uint32_t magic = kControlPointMagic;
  netenv::UPnPEnvironment env;
  uint32_t gateway_be = 0;
  char local_address[16] = {};
  // MX value written into each search request.
  int mx = 3;
  uint16_t setting_a = 0;
  uint16_t setting_b = 0;
  uint16_t optional[10] = {};
  char mac[13] = {};
  HTTPClientHandle http = nullptr;
  XML_Document* xml = nullptr;
  char answer[kReceiveBufferSize] = {};
  char request[netenv::kSsdpRequestMax + 1] = {};
  int32_t max_age = 0;
  int32_t description_port = 0;
  char description_path[netenv::kUrlPathMax + 1] = {};
  int32_t base_port = 0;
  int32_t result = UPNPCP_RESULT_NONE;
  UPnPWANService service = {};
  bool running = false;
};

namespace {

using netenv::LogRoutine;

bool Valid(const UPNPControlPoint* cp) { return cp != nullptr && cp->magic == kControlPointMagic; }

void Free(UPNPControlPoint* cp) {
  if (cp->http != nullptr) HTTPClient_Release(&cp->http);
  if (cp->xml != nullptr) XML_Release(cp->xml);
  cp->magic = 0;
  delete cp;
}

// UPNPControlPoint_Communicate_Discovery: up to attempts requests, even ones
// to the gateway and odd ones to the multicast group, each on a new socket
// with one wait. Only the gateway's own answer is taken.
int32_t CommunicateDiscovery(UPNPControlPoint* cp, int attempts, size_t request_length) {
  constexpr const char* kRoutine = "UPNPControlPoint_Communicate_Discovery";
  netenv::SsdpTransport& udp = *cp->env.ssdp;
  // Each attempt opens and closes its own socket, so an answer arriving late for one attempt is
  // never read by the next. With four attempts the requests go to gateway, multicast group,
  // gateway, multicast group.
  for (int a = 0; a < attempts; ++a) {
    int s = udp.Open();
    if (s < 0) {
      LogRoutine(kRoutine, "socket failed (%d)", -s);
      return UPNPCP_E_SOCKET;
    }
    uint32_t to = a % 2 == 0 ? cp->gateway_be : cp->env.multicast_address_be;
    long sent = udp.SendTo(s, cp->request, request_length, to, cp->env.ssdp_port);
    if (sent < 0) {
      LogRoutine(kRoutine, "sendto failed (%ld)", -sent);
      udp.Close(s);
      continue;
    }
    int ready = udp.WaitReadable(s, cp->env.answer_wait_ms);
    if (ready <= 0) {
      // A failed send, wait or read uses up the attempt but does not end the loop; only a socket
      // that cannot be opened ends the search at once.
      LogRoutine(kRoutine, ready < 0 ? "select failed" : "No response in %u ms", cp->env.answer_wait_ms);
      udp.Close(s);
      continue;
    }
    uint32_t from = 0;
    long n = udp.RecvFrom(s, cp->answer, netenv::kSsdpAnswerMax, &from);
    udp.Close(s);
    if (n < 0) {
      LogRoutine(kRoutine, "recvfrom failed (%ld)", -n);
      continue;
    }
    // Answers from any other address, including other devices answering the multicast request, use
    // up the attempt.
    if (from != cp->gateway_be) {
      LogRoutine(kRoutine, "Receive response from other device");
      continue;
    }
    // Terminates the received text at its length so ReadSsdpAnswer can treat it as a string.
    cp->answer[n] = '\0';
    return UPNPCP_OK;
  }
  LogRoutine(kRoutine, "Retry %d times failed", attempts);
  return UPNPCP_FAIL;
}

// UPNPControlPoint_Discovery: the search for one device type and the reading
// of the accepted answer.
int32_t Discovery(UPNPControlPoint* cp, int device_type, int attempts) {
  char target[128];
  netenv::BuildSearchTarget(netenv::SearchKind::kDevice, device_type, nullptr, target, sizeof target);
  size_t length = netenv::BuildSearchRequest(target, cp->mx, cp->request, sizeof cp->request);
  // Clearing the buffer first leaves no text from an earlier search behind the new answer.
  std::memset(cp->answer, 0, sizeof cp->answer);
  int32_t r = CommunicateDiscovery(cp, attempts, length);
  if (r != UPNPCP_OK) return r;
  netenv::SsdpAnswer answer;
  r = netenv::ReadSsdpAnswer(cp->answer, answer);
  if (r != UPNPCP_OK) return r;
  cp->max_age = answer.max_age;
  cp->description_port = answer.description_port;
  std::memcpy(cp->description_path, answer.description_path, sizeof cp->description_path);
  return UPNPCP_OK;
}

// UPNPControlPoint_GetDeviceDescription: always from the gateway address,
// whatever host the description address named.
int32_t GetDeviceDescription(UPNPControlPoint* cp, uint32_t timeout_s, int32_t& length) {
  constexpr const char* kRoutine = "UPNPControlPoint_GetDeviceDescription";
  std::memset(cp->answer, 0, sizeof cp->answer);
  char gateway[INET_ADDRSTRLEN] = {};
  // gateway_be is already in network order, so it goes into in_addr unchanged.
  in_addr a{cp->gateway_be};
  inet_ntop(AF_INET, &a, gateway, sizeof gateway);
  auto* info = new (std::nothrow) HTTPClientInfo;
  if (info == nullptr) return UPNPCP_FAIL;
  UPnPControlPoint_MakeUpHTTPClientInfo(info, gateway, cp->description_port, cp->description_path, cp->answer,
                                        static_cast<int32_t>(netenv::kSsdpAnswerMax),
                                        timeout_s != 0 ? timeout_s : kDefaultDescriptionTimeoutS);
  int32_t r = HTTPClient_Get(cp->http, info);
  // buffer_size is read back after the call as the received length; the info record is freed on
  // every path after the get.
  length = info->buffer_size;
  delete info;
  if (r != HTTPCLIENT_OK) {
    LogRoutine(kRoutine, "HTTP get failed with error: %8x", static_cast<unsigned>(r));
    return r;
  }
  if (length == 0) {
    LogRoutine(kRoutine, "HTTP get Null data");
    return UPNPCP_FAIL;
  }
  return UPNPCP_OK;
}

// The attempt count grows with the time-out: 5 s gives sixth 0 and 2 attempts, 30 s gives 10
// attempts. Every failure path sets result to NOT_FOUND before returning.
int32_t SearchIGD(UPNPControlPoint* cp, uint32_t timeout_s) {
  constexpr const char* kRoutine = "UPNPControlPoint_SearchIGD";
  platform::Clock& clock = *cp->env.clock;
  uint32_t start = clock.TickMs();
  uint32_t sixth = timeout_s / 6;
  int attempts = 2 * static_cast<int>(sixth > 1 ? sixth : 1);
  if (Discovery(cp, 0, attempts) != UPNPCP_OK) {
    LogRoutine(kRoutine, "IGD not found");
    cp->result = UPNPCP_RESULT_NOT_FOUND;
    return UPNPCP_FAIL;
  }
  // Unsigned subtraction keeps elapsed right across a wrap of the tick counter.
  uint32_t elapsed = clock.TickMs() - start;
  if (elapsed > timeout_s * 1000u) {
    LogRoutine(kRoutine, "Timeout");
    cp->result = UPNPCP_RESULT_NOT_FOUND;
    return UPNPCP_FAIL;
  }
  int32_t length = 0;
  // The description gets the seconds left: a 6 s time-out with 2500 ms elapsed leaves 6 - 2 = 4 s.
  int32_t r = GetDeviceDescription(cp, timeout_s - elapsed / 1000u, length);
  if (r == UPNPCP_OK) {
    // The description port also becomes the base port for the service addresses parsed next.
    cp->base_port = cp->description_port;
    r = UPnPXmlParser_IGDDescription(cp->xml, cp->answer, static_cast<int32_t>(sizeof cp->answer), length,
                                     cp->description_port, cp->gateway_be, &cp->service);
  }
  if (r != UPNPCP_OK) {
    LogRoutine(kRoutine, "Get IGD description failed");
    cp->result = UPNPCP_RESULT_NOT_FOUND;
    return UPNPCP_FAIL;
  }
  cp->result = UPNPCP_RESULT_FOUND;
  return UPNPCP_OK;
}

}  // namespace

void UPnPControlPoint_MakeUpHTTPClientInfo(HTTPClientInfo* info, const char* host, int32_t port, const char* path,
                                           char* buffer, int32_t size, uint32_t timeout_s) {
  // Zeroing first leaves unused fields 0; host and path are cut to their fields by snprintf.
  std::memset(info, 0, sizeof *info);
  std::snprintf(info->host, sizeof info->host, "%s", host);
  info->port = port;
  std::snprintf(info->path, sizeof info->path, "%s", path);
  info->buffer = buffer;
  info->buffer_size = size;
  info->keep_alive = 0;
  info->timeout_us = timeout_s * 1000000u;
}

int32_t UPNPControlPoint_InitialWith(UPNPControlPoint** control_point, const UPNPControlPointInfo* info,
                                     const netenv::UPnPEnvironment& env) {
  constexpr const char* kRoutine = "UPNPControlPoint_Initial";
  if (control_point == nullptr || info == nullptr) {
    LogRoutine(kRoutine, "Invalid Argument");
    return UPNPCP_E_INVALIDARG;
  }
  *control_point = nullptr;
  if (info->version != UPNPCP_VERSION) {
    LogRoutine(kRoutine, "Invalid Version");
    return UPNPCP_E_VERSION;
  }
  auto* cp = new (std::nothrow) UPNPControlPoint;
  if (cp == nullptr) {
    LogRoutine(kRoutine, "malloc error");
    return UPNPCP_E_NOMEMORY;
  }
  // Free skips the HTTP client and parser while they are still null, so fail works at any stage of
  // the build.
  auto fail = [&](int32_t code) {
    Free(cp);
    return code;
  };
  if (info->ulDefaultRouterIPAddress == 0) {
    LogRoutine(kRoutine, "Invalid ulDefaultRouterIPAddress");
    return fail(UPNPCP_E_INVALIDARG);
  }
  int local_length = static_cast<int>(strnlen(info->acLocalIPAddress, sizeof info->acLocalIPAddress));
  // The local address must end inside its field before its text is checked.
  if (local_length >= static_cast<int>(sizeof info->acLocalIPAddress) ||
      NetUtility_IsValidIP(info->acLocalIPAddress, local_length) != 1) {
    LogRoutine(kRoutine, "Invalid acLocalIPAddress");
    return fail(UPNPCP_E_INVALIDARG);
  }
  int mac_length = static_cast<int>(strnlen(info->acMACAddress, sizeof info->acMACAddress));
  if (NetUtility_IsValidMACAddr(info->acMACAddress, mac_length) != 1) {
    LogRoutine(kRoutine, "Invalid MAC Address");
    return fail(UPNPCP_E_INVALIDARG);
  }

  // Null parts of the environment fall back to the system clock and SSDP transport, and the HTTP
  // client gets the same clock unless it was given one.
  cp->env = env;
  if (cp->env.clock == nullptr) cp->env.clock = &platform::SystemClock();
  if (cp->env.ssdp == nullptr) cp->env.ssdp = &netenv::SystemSsdpTransport();
  if (cp->env.http.clock == nullptr) cp->env.http.clock = cp->env.clock;
  cp->gateway_be = info->ulDefaultRouterIPAddress;
  // local_address and mac start zeroed, so the copied text, without its terminator, still ends in
  // a zero.
  std::memcpy(cp->local_address, info->acLocalIPAddress, static_cast<size_t>(local_length));
  std::memcpy(cp->mac, info->acMACAddress, static_cast<size_t>(mac_length));
  cp->setting_a = info->setting_a;
  cp->setting_b = info->setting_b;
  std::memcpy(cp->optional, info->optional, sizeof cp->optional);

  // A semaphore and an event would guard operations that this control
  // point does not offer; nothing waits on them, so none are created.
  int32_t r = HTTPClient_CreateWith(&cp->http, HTTPCLIENT_VERSION, cp->env.http);
  if (r != HTTPCLIENT_OK) {
    LogRoutine(kRoutine, "create HTTP client failed (%8x)", static_cast<unsigned>(r));
    return fail(UPNPCP_E_HTTPCLIENT);
  }
  XML_CreateInfo xml{XML_VERSION, kXmlElements};
  r = XML_Initial(&cp->xml, &xml);
  if (r != XML_OK) {
    LogRoutine(kRoutine, "Initial XMLprocessor library failed (%d)", r);
    return fail(UPNPCP_E_XML);
  }
  *control_point = cp;
  return UPNPCP_OK;
}

int32_t UPNPControlPoint_Initial(UPNPControlPoint** control_point, const UPNPControlPointInfo* info) {
  // The default environment, so the null entries pick the system clock and transport.
  return UPNPControlPoint_InitialWith(control_point, info, netenv::UPnPEnvironment{});
}

int32_t UPNPControlPoint_SearchIGD(UPNPControlPoint* control_point, uint32_t timeout_s) {
  // Rejected before running is set, so a bad call never blocks Release.
  if (!Valid(control_point) || timeout_s == 0) {
    LogRoutine("UPNPControlPoint_SearchIGD", "Invalid Argument");
    return UPNPCP_E_INVALIDARG;
  }
  control_point->running = true;
  // Reset on each search, so a FOUND from an earlier search does not outlive a failed one.
  control_point->result = UPNPCP_RESULT_NONE;
  int32_t r = SearchIGD(control_point, timeout_s);
  control_point->running = false;
  return r;
}

int32_t UPNPControlPoint_Release(UPNPControlPoint** control_point) {
  if (control_point == nullptr || !Valid(*control_point)) return UPNPCP_E_INVALIDARG;
  // Refused while a search is under way on this control point.
  if ((*control_point)->running) {
    LogRoutine("UPNPControlPoint_Release", "Invalid situation.");
    return UPNPCP_FAIL;
  }
  Free(*control_point);
  *control_point = nullptr;
  return UPNPCP_OK;
}

int32_t UPNPControlPoint_GetSearchResult(const UPNPControlPoint* control_point) {
  // An invalid control point reads as no result rather than an error code.
  return Valid(control_point) ? control_point->result : UPNPCP_RESULT_NONE;
}

int32_t UPNPControlPoint_GetWANService(const UPNPControlPoint* control_point, UPnPWANService* service) {
  if (!Valid(control_point) || service == nullptr) return UPNPCP_E_INVALIDARG;
  // The service is copied out only after a search found the device.
  if (control_point->result != UPNPCP_RESULT_FOUND) return UPNPCP_FAIL;
  *service = control_point->service;
  return UPNPCP_OK;
}
