// Gateway descriptions come from the LAN: the walk to the WAN connection
// service over whatever the gateway served.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "netenv/upnp_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs of 5999 bytes or more are skipped, so the 6000-byte zeroed buffer always keeps at least
  // one NUL after the data.
  if (size >= 5999) return 0;
  // The document is created once and reused for every input.
  static XML_Document* doc = [] {
    XML_Document* d = nullptr;
    XML_CreateInfo info{XML_VERSION, 1000};
    XML_Initial(&d, &info);
    return d;
  }();
  std::vector<char> buffer(6000, '\0');
  std::memcpy(buffer.data(), data, size);
  UPnPWANService service;
  int32_t r = UPnPXmlParser_IGDDescription(doc, buffer.data(), 6000, static_cast<int32_t>(size), 5000,
                                           htonl(0xC0A80001), &service);
  if (r == UPNPCP_OK) {
    // On success the kind must be 1 or 2, every path must fit in 128 characters, and every port
    // must lie from 0 to 65535.
    if (service.kind != 1 && service.kind != 2) __builtin_trap();
    for (const char* p : {service.description_path, service.control_path, service.event_path})
      if (strnlen(p, 129) > 128) __builtin_trap();
    for (int32_t port : {service.description_port, service.control_port, service.event_port})
      if (port < 0 || port > 65535) __builtin_trap();
  }
  return 0;
}
