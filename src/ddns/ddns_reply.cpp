/*
 * Composes the plain request texts for the maker's DDNS service and reads the replies of that
 * service and of the check-IP services, with no I/O. ComposeRequest fills a fixed buffer for one
 * exchange type. ExtractAddress pulls a run of digits and dots out of free-form reply text, and
 * ParseAddress turns dotted text into a network-order address, which InterpretRegisterReply uses
 * for the text after "retc=0:". The Interpret functions map reply codes to status codes, and
 * MapHttpClientFailure maps HTTP client codes of failed GETs.
 */
#include "ddns/ddns_reply.h"

#include <cstdio>
#include <cstring>

#include "ddns/ddns_status.h"

namespace ddns {

int ComposeRequest(int type, const RequestFields& f, char (&out)[kRequestMax + 1]) {
  int n = -1;
  switch (type) {
    case kCheckIP:
      n = std::snprintf(out, sizeof out, "checkIP&%s", f.salt);
      break;
    case kRegister:
      n = std::snprintf(out, sizeof out, "salt=%s&MAC=%s&email=%s&key=%s&hostname=%s&firmwareversion=%s", f.salt,
                        f.mac, f.email, f.key, f.host, f.firmware);
      break;
    case kRequestKey:
      n = std::snprintf(out, sizeof out, "forgetpassword&salt=%s&email=%s&hostname=%s", f.salt, f.email, f.host);
      break;
    default:
      out[0] = '\0';
      return -1;
  }
  // A negative result is an encoding error from snprintf; out is emptied so the caller gets no
  // partial text.
  if (n < 0) {
    out[0] = '\0';
    return -1;
  }
  // snprintf returns the length the whole text would have had, so a longer text is reported as
  // kRequestMax, the number of characters actually kept: a 300-character request yields 248, and
  // out holds its first 248.
  return n > static_cast<int>(kRequestMax) ? static_cast<int>(kRequestMax) : n;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool ExtractAddress(const char* reply, const char* marker, char (&address)[16]) {
  if (reply == nullptr) return false;
  const char* from = reply;
  if (marker != nullptr && *marker != '\0') {
    from = std::strstr(reply, marker);
    if (from == nullptr) return false;
  }
  const char* dot = std::strchr(from, '.');
  if (dot == nullptr) return false;
  // Back over the digits before the dot, never before the marker's start.
  const char* start = dot;
  while (start > from && IsDigit(start[-1])) --start;
  const char* end = start;
  while (IsDigit(*end) || *end == '.') ++end;
  size_t length = static_cast<size_t>(end - start);
  // A run of 16 or more characters is rejected rather than cut, and address is not written.
  if (length >= sizeof address) return false;
  std::memcpy(address, start, length);
  address[length] = '\0';
  return true;
}

bool ParseAddress(const char* text, uint32_t* address_be) {
  if (text == nullptr || address_be == nullptr) return false;
  size_t length = std::strlen(text);
  if (length < 7 || length > 15) return false;
  uint32_t value = 0;
  int groups = 0;
  const char* p = text;
  while (true) {
    int digits = 0;
    unsigned group = 0;
    while (IsDigit(*p)) {
      group = group * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      // A fourth digit fails at once, so "0001.2.3.4" is rejected rather than read as 1.
      if (++digits > 3) return false;
    }
    if (digits == 0 || group > 255) return false;
    value = value << 8 | group;
    ++groups;
    if (*p == '\0') break;
    // A fifth group or any other separator fails; with fewer than four groups the text ends at the
    // NUL and fails the check after the loop.
    if (*p != '.' || groups == 4) return false;
    ++p;
  }
  if (groups != 4) return false;
  // Network order: the first group is the first byte in memory.
  uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  std::memcpy(address_be, bytes, 4);
  return true;
}

int32_t InterpretRegisterReply(const char* reply, const char* host, uint32_t* address_be) {
  if (reply == nullptr) return DDNS_R_UNKNOWN_RESPONSE;
  if (const char* ok = std::strstr(reply, "retc=0")) {
    // "retc=0:" HOST ":" ADDRESS and one trailing character; the skipped
    // characters are not compared.
    size_t skip = std::strlen("retc=0:") + (host != nullptr ? std::strlen(host) : 0) + 1;
    size_t rest = std::strlen(ok);
    if (rest > skip + 1 && address_be != nullptr) {
      size_t length = rest - skip - 1;
      if (length <= 15) {
        char text[16] = {};
        std::memcpy(text, ok + skip, length);
        uint32_t parsed = 0;
        // An address that does not parse leaves *address_be as it was, and the reply still counts
        // as success.
        if (ParseAddress(text, &parsed)) *address_be = parsed;
      }
    }
    return DDNSCLIENT_OK;
  }
  // Reached only without "retc=0", which is tested first; the other codes are tested in this fixed
  // order.
  if (std::strstr(reply, "retc=2")) return DDNS_R_REGISTER_INTERVAL;
  if (std::strstr(reply, "retc=3")) return DDNS_R_INVALID_MAC;
  if (std::strstr(reply, "retc=4")) return DDNS_R_HOSTNAME_IN_USE;
  return DDNS_R_UNKNOWN_RESPONSE;
}

int32_t InterpretRequestKeyReply(const char* reply) {
  if (reply == nullptr) return DDNS_R_UNKNOWN_RESPONSE;
  if (std::strstr(reply, "retc=0")) return DDNSCLIENT_OK;
  if (std::strstr(reply, "retc=1")) return DDNS_R_KEY_MISMATCH;
  return DDNS_R_UNKNOWN_RESPONSE;
}

bool ExtractServiceAddress(const char* reply, char (&address)[16]) { return ExtractAddress(reply, "retc=0:", address); }

int32_t MapHttpClientFailure(int32_t http_code) {
  // The cast lets the negative int32 codes be matched against the unsigned literals; every code
  // not listed maps to DDNS_R_NETWORK.
  switch (static_cast<uint32_t>(http_code)) {
    case 0x80010111:
    case 0x80010115:
    case 0x8001011F:
      return DDNS_R_UNKNOWN_RESPONSE;
    case 0x80010112:
      return DDNS_R_AUTH_FAILED;
    case 0x80010123:
    case 0x80010124:
      return DDNS_R_SERVER_ERROR;
    default:
      return DDNS_R_NETWORK;
  }
}

}  // namespace ddns
