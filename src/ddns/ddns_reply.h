#pragma once

#include <cstddef>
#include <cstdint>

// The pure halves of the DDNS client: composing the requests for the maker's
// service and reading its replies and those of the check-IP services. No
// sockets here; every function takes NUL-terminated text.

namespace ddns {

enum ExchangeType : int { kCheckIP = 0, kRegister = 2, kRequestKey = 3 };

inline constexpr size_t kRequestMax = 248;  // longer request texts are cut

struct RequestFields {
  const char* salt = "";
  const char* mac = "";
  const char* email = "";
  const char* key = "";
  const char* host = "";
  const char* firmware = "";
};

// The request text of one exchange, cut to kRequestMax characters. Returns
// its length, or -1 for an unknown type.
int ComposeRequest(int type, const RequestFields& fields, char (&out)[kRequestMax + 1]);

// DDNSClient_GetIP: after marker (the whole reply when marker is null or
// empty), the run of digits and dots around the first "." (from the digits
// just before it). False when the marker or the "." is missing, or when the
// run is longer than the 15 characters of the address field (never cut, so
// a longer run is not mistaken for an address).
bool ExtractAddress(const char* reply, const char* marker, char (&address)[16]);

// Dotted IPv4 text (7 to 15 characters, four decimal groups of at most 255)
// to a network-order address.
bool ParseAddress(const char* text, uint32_t* address_be);

// A register reply: 0 for "retc=0" (with the reported address in
// *address_be when the reply carries a valid one, else untouched), then
// "retc=2", "retc=3", "retc=4" in this order, else DDNS_R_UNKNOWN_RESPONSE.
int32_t InterpretRegisterReply(const char* reply, const char* host, uint32_t* address_be);

// A request-key reply: 0 for "retc=0", DDNS_R_KEY_MISMATCH for "retc=1",
// else DDNS_R_UNKNOWN_RESPONSE.
int32_t InterpretRequestKeyReply(const char* reply);

// The maker's check-IP reply: the first dotted number after "retc=0:".
bool ExtractServiceAddress(const char* reply, char (&address)[16]);

// The result code of a failed check-IP GET for a small HTTP client code.
int32_t MapHttpClientFailure(int32_t http_code);

}  // namespace ddns
