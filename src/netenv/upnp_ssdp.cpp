#include "netenv/upnp_ssdp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netenv/netenv_log.h"
#include "netenv/netenv_status.h"
#include "platform/socket.h"

namespace netenv {
namespace {

// Index order must match the list in the header; BuildSearchTarget only accepts indexes 0 to 2.
constexpr const char* kDeviceTypes[] = {"InternetGatewayDevice", "WANDevice", "WANConnectionDevice"};
constexpr const char* kServiceTypes[] = {"WANCommonInterfaceConfig", "WANIPConnection", "WANPPPConnection"};
constexpr const char* kTypeVersion = "1";

constexpr char kScheme[] = "http://";

bool EndOfLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }

class SystemTransport final : public SsdpTransport {
 public:
  int Open() override {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // A negative errno keeps failure apart from any valid descriptor.
    return s < 0 ? -errno : s;
  }

  long SendTo(int socket, const char* data, size_t size, uint32_t address_be, uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address_be;
    to.sin_port = htons(port);
    ssize_t n = ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -errno : static_cast<long>(n);
  }

  int WaitReadable(int socket, uint32_t timeout_ms) override {
    // The socket is switched to non-blocking on every wait; a failure there is reported like a
    // poll error.
    if (!platform::SetNonBlocking(socket)) return -1;
    pollfd p{socket, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout_ms));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
  }

  long RecvFrom(int socket, char* data, size_t size, uint32_t* from_be) override {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(socket, data, size, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return -errno;
    *from_be = from.sin_addr.s_addr;
    return static_cast<long>(n);
  }

  void Close(int socket) override { ::close(socket); }
};

}  // namespace

SsdpTransport& SystemSsdpTransport() {
  static SystemTransport transport;
  return transport;
}

bool BuildSearchTarget(SearchKind kind, int index, const char* uuid, char* out, size_t size) {
  int n = -1;
  switch (kind) {
    case SearchKind::kAll:
      n = std::snprintf(out, size, "ssdp:all");
      break;
    case SearchKind::kRootDevice:
      n = std::snprintf(out, size, "upnp:rootdevice");
      break;
    case SearchKind::kUuid:
      if (uuid == nullptr) return false;
      n = std::snprintf(out, size, "uuid:device-%s", uuid);
      break;
    case SearchKind::kDevice:
      if (index < 0 || index > 2) return false;
      n = std::snprintf(out, size, "urn:schemas-upnp-org:device:%s:%s", kDeviceTypes[index], kTypeVersion);
      break;
    case SearchKind::kService:
      if (index < 0 || index > 2) return false;
      n = std::snprintf(out, size, "urn:schemas-upnp-org:service:%s:%s", kServiceTypes[index], kTypeVersion);
      break;
  }
  // snprintf returns the length it would have written, so n >= size means truncation. For example,
  // "upnp:rootdevice" (15 characters) into size 10 returns false.
  return n > 0 && static_cast<size_t>(n) < size;
}

size_t BuildSearchRequest(const char* target, int mx, char* out, size_t size) {
  int n = std::snprintf(out, size, "M-SEARCH * HTTP/1.1\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\nMX: %d\r\nST: %s\r\n\r\n",
                        "239.255.255.250", 1900, mx, target);
  return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

namespace {

// Reads "http://host[:port]" at the front of text[0..end); p is left after
// the port. Port 80 when none is named.
int32_t SchemePort(const char* text, size_t end, size_t& p, int32_t& port) {
  p = sizeof kScheme - 1;
  while (p < end && text[p] != ':' && text[p] != '/') ++p;
  int32_t value = 80;
  if (p < end && text[p] == ':') {
    ++p;
    size_t digits = 0;
    value = 0;
    // Letting a sixth digit be read is what makes digits > 5 detectable. At most six digits are
    // read, so value stays far below the int32 limit.
    while (p < end && text[p] >= '0' && text[p] <= '9' && digits <= 5) {
      value = value * 10 + (text[p] - '0');
      ++p;
      ++digits;
    }
    // Six digits or a value past 65535 would name another port.
    if (digits == 0 || digits > 5 || value > 65535) {
      LogRoutine("UPNPControlPoint_ParseURL", "Retrieve port from URL failed");
      return UPNPCP_E_MISSING;
    }
  }
  // Written only on success; on failure the caller's port is unchanged.
  port = value;
  return UPNPCP_OK;
}

size_t LineEnd(const char* text, size_t length) {
  size_t end = 0;
  while (end < length && !EndOfLine(text[end])) ++end;
  return end;
}

bool HasScheme(const char* text, size_t end) {
  return end >= sizeof kScheme - 1 && std::memcmp(text, kScheme, sizeof kScheme - 1) == 0;
}

}  // namespace

int32_t ParseURLPort(const char* text, size_t length, int32_t& port) {
  size_t end = LineEnd(text, length);
  if (!HasScheme(text, end)) return UPNPCP_OK;
  size_t p = 0;
  return SchemePort(text, end, p, port);
}

int32_t ParseURL(const char* text, size_t length, int32_t& port, char* path, size_t path_size) {
  size_t end = LineEnd(text, length);
  size_t p = 0;
  int32_t value = port;
  // For non-http text p stays 0, so the whole line becomes the path and the port value keeps the
  // caller's port.
  if (HasScheme(text, end) && SchemePort(text, end, p, value) != UPNPCP_OK) return UPNPCP_E_MISSING;
  size_t n = end - p;
  if (n < 1 || n > kUrlPathMax || n >= path_size) {
    LogRoutine("UPNPControlPoint_ParseURL", "Retrieve path from URL failed");
    return UPNPCP_E_MISSING;
  }
  std::memcpy(path, text + p, n);
  path[n] = '\0';
  port = value;
  return UPNPCP_OK;
}

int32_t ReadSsdpAnswer(const char* answer, SsdpAnswer& out) {
  // The reset puts description_port at 0, so a relative Location gives port 0.
  out = SsdpAnswer{};
  // Only the lowercase spelling is searched. An optional single space, then 1 to 7 digits ended by
  // CR, LF, comma or NUL. For example, "max-age=1800\r\n" gives 1800, while "max-age=abc" or an
  // eighth digit leaves -1.
  if (const char* age = std::strstr(answer, "max-age=")) {
    const char* p = age + 8;
    if (*p == ' ') ++p;
    size_t digits = 0;
    int32_t value = 0;
    bool all_digits = true;
    for (; *p != '\r' && *p != '\n' && *p != ',' && *p != '\0'; ++p, ++digits) {
      if (*p < '0' || *p > '9' || digits >= 7) {
        all_digits = false;
        break;
      }
      value = value * 10 + (*p - '0');
    }
    if (all_digits && digits >= 1) out.max_age = value;
  }
  // A missing max-age is only logged; the answer is still accepted.
  if (out.max_age < 0) LogRoutine("UPNPControlPoint_Discovery", "max-age not found");

  const char* location = std::strstr(answer, "Location:");
  if (location == nullptr) location = std::strstr(answer, "LOCATION:");
  if (location == nullptr) {
    LogRoutine("UPNPControlPoint_Discovery", "Retrieve Device description URL failed");
    return UPNPCP_E_MISSING;
  }
  // Both accepted spellings are 9 characters long, so the value starts at the same offset.
  const char* value = location + 9;
  if (*value == ' ') ++value;
  size_t length = 0;
  while (!EndOfLine(value[length])) ++length;
  int32_t port = out.description_port;
  int32_t r = ParseURL(value, length, port, out.description_path, sizeof out.description_path);
  if (r != UPNPCP_OK) return r;
  out.description_port = port;
  return UPNPCP_OK;
}

}  // namespace netenv
