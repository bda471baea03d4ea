#pragma once

#include <cstdint>

// The record the discovery client hands to its callback, one per answer.
struct DRMDeviceInfo {
  char model[44];       // NUL-terminated, at most 40 characters
  uint8_t mac[6];
  char ip[20];          // dotted IPv4 text
  char product[44];     // NUL-terminated, at most 40 characters, may be empty
  uint16_t http_port;
  uint16_t second_port;  // carried unchanged
  char short_text[6];   // NUL-terminated, at most 5 characters, carried unchanged
  uint32_t flags;       // bits 0-7 flag byte, 16-18 stream selector, 19-21 network flag
};

// The stream selector bits of a flags word: the connect parameters' type byte.
inline uint8_t StreamSelectorBits(uint32_t flags) { return static_cast<uint8_t>((flags >> 16) & 7); }

struct DRMCreateOptions {
  uint32_t reserved;
  uint32_t local_port;  // every interface socket binds to it
  uint32_t mode;        // callers pass 1; kept, not acted on
};

// Callback events.
enum : int32_t {
  DRM_EVENT_DEVICE = 1,       // data: const DRMDeviceInfo*, valid for the call
  DRM_EVENT_THREAD_END = 4,   // data: the client handle
  DRM_EVENT_SEND_FAILED = 5,  // data: null
};

using DRMCallback = int32_t (*)(void* context, int32_t event, void* data);
