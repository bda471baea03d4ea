#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "discovery/drm_types.h"
#include "platform/clock.h"
#include "platform/netif.h"

// The discovery client: broadcasts queries on every LAN interface, delivers
// each answer to the callback on its own receive thread and acknowledges it.
// All routines return 0 on success.

struct DRMClient;
using DRMHandle = DRMClient*;

// Result codes.
enum : int32_t {
  DRM_OK = 0,
  DRM_FAIL = -1,
  DRM_QUEUE_FULL = -2,
  DRM_SEND_FAILED = -4,
  DRM_NO_QUEUE = -5,
};

// Where the client gets its interfaces, where queries go and how it waits.
// Production uses the defaults; tests point it at loopback.
struct DRMEnvironment {
  std::function<int(std::vector<platform::NetInterface>&)> list_interfaces = platform::ListIPv4Interfaces;
  uint32_t query_address_be = 0xFFFFFFFFu;  // 255.255.255.255
  uint16_t query_port = 10000;
  // Interfaces a client may use; the system list may be longer only when it
  // is read in a way that cannot overflow (see DRMControl_Create).
  size_t max_interfaces = 20;
  // Answers drained per socket per receive pass; a burst of answers is taken
  // in one pass instead of one datagram per 100 ms.
  size_t max_datagrams_per_pass = 256;
  int receive_buffer_bytes = 1 << 20;
  platform::Clock* clock = nullptr;  // SystemClock() when null
};

int32_t DRMControl_Create(DRMHandle* out, const DRMCreateOptions* options);
int32_t DRMControl_CreateWith(DRMHandle* out, const DRMCreateOptions* options, const DRMEnvironment& env);
int32_t DRMControl_SetCallback(DRMHandle handle, void* context, DRMCallback callback);
int32_t DRMControl_Start(DRMHandle handle);
int32_t DRMControl_Search(DRMHandle handle);
// mac_text: 12 upper-case hexadecimal digits, no separators.
int32_t DRMControl_SearchByMAC(DRMHandle handle, const char* mac_text);
int32_t DRMControl_Stop(DRMHandle handle);
int32_t DRMControl_Release(DRMHandle* handle);

// Inside a DRM_EVENT_DEVICE callback: the system index of the interface whose
// socket received the answer; 0 elsewhere.
unsigned DRMControl_AnswerInterface();

// Number of interface sockets a client opened (for diagnostics and tests).
int DRMControl_SocketCount(DRMHandle handle);
