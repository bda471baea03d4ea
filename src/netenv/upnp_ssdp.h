#pragma once

// SSDP for the control point: the search request, the answer and URL
// reading (pure), and the UDP socket calls behind a seam.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace netenv {

// 239.255.255.250 in network order.
inline constexpr uint32_t kSsdpMulticastAddressBe =
    std::endian::native == std::endian::little ? 0xFAFFFFEFu : 0xEFFFFFFAu;
inline constexpr uint16_t kSsdpPort = 1900;
inline constexpr size_t kSsdpAnswerMax = 5999;
inline constexpr size_t kSsdpRequestMax = 1459;
inline constexpr size_t kUrlPathMax = 128;

// The UDP calls of one search attempt. SendTo and RecvFrom return a count or
// -errno; WaitReadable 1 readable, 0 nothing within the time, -1 error.
class SsdpTransport {
 public:
  virtual ~SsdpTransport() = default;
  virtual int Open() = 0;  // a socket, or -errno
  virtual long SendTo(int socket, const char* data, size_t size, uint32_t address_be, uint16_t port) = 0;
  virtual int WaitReadable(int socket, uint32_t timeout_ms) = 0;
  virtual long RecvFrom(int socket, char* data, size_t size, uint32_t* from_be) = 0;
  virtual void Close(int socket) = 0;
};

// Blocking sends; the socket is made non-blocking before the wait.
SsdpTransport& SystemSsdpTransport();

// Search targets the control point knows.
enum class SearchKind { kAll, kRootDevice, kUuid, kDevice, kService };
// index: device types 0 InternetGatewayDevice, 1 WANDevice,
// 2 WANConnectionDevice; service types 0 WANCommonInterfaceConfig,
// 1 WANIPConnection, 2 WANPPPConnection. kUuid takes uuid instead.
bool BuildSearchTarget(SearchKind kind, int index, const char* uuid, char* out, size_t size);
// The M-SEARCH text; returns its length, 0 when it does not fit.
size_t BuildSearchRequest(const char* target, int mx, char* out, size_t size);

// Port and path of "http://host[:port]/path" (port 80 when absent) or, for
// any other text, the whole text as the path with port left as it was.
// Text runs to length, CR or LF. Returns 0 or UPNPCP_E_MISSING.
int32_t ParseURL(const char* text, size_t length, int32_t& port, char* path, size_t path_size);

// Only the port of an "http://" text (80 when absent); any other text leaves
// port as it was. Returns 0 or UPNPCP_E_MISSING.
int32_t ParseURLPort(const char* text, size_t length, int32_t& port);

struct SsdpAnswer {
  int32_t max_age = -1;  // seconds; -1 when missing
  int32_t description_port = 0;
  char description_path[kUrlPathMax + 1] = {};
};
// Reads max-age and the description address of an answer (NUL-terminated).
// Returns 0 or UPNPCP_E_MISSING.
int32_t ReadSsdpAnswer(const char* answer, SsdpAnswer& out);

}  // namespace netenv
