// Device replies come from the network: the header classification, the
// Digest challenge and the DNS reply reader all read outside bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "devaccess/dns_message.h"
#include "devaccess/http_message.h"
#include "devaccess/net_status.h"

using namespace devaccess;

namespace {

// Every text of the state stays terminated inside its field and free of
// control characters, so that it can go back into a request header.
template <size_t N>
void CheckField(const char (&field)[N]) {
  size_t n = strnlen(field, N);
  if (n >= N) __builtin_trap();
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(field[i]) < 0x20) __builtin_trap();
}

void CheckAuth(const HttpAuthState& auth) {
  CheckField(auth.realm);
  CheckField(auth.nonce);
  CheckField(auth.qop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  HttpAuthState auth;
  uint64_t content_length = 0;
  int32_t rc = ClassifyHttpReply(text, auth, content_length);
  CheckAuth(auth);
  if (rc == kNetResend) {
    // The answer to the challenge must still be one request with one end.
    HttpTarget target;
    SetTargetHost(target, "192.168.0.50", 80);
    SetTargetText(target.path, "/cgi-bin/admin/getparam.cgi");
    SetTargetText(target.user, "root");
    SetTargetText(target.password, "pass");
    static char out[kHttpBufferSize];
    size_t length = 0;
    if (ComposeHttpRequest(target, auth, "0a4f113b", out, sizeof out, length) == kNetOk) {
      std::string_view request(out, length);
      if (length < 4 || request.find("\r\n\r\n") != length - 4) __builtin_trap();
    }
  }
  HttpAuthState digest;
  ParseDigestChallenge(text, digest);
  CheckAuth(digest);
  std::string address;
  if (ParseDnsReply(data, size, 0x1234, address) == kNetOk && address.size() > 39) __builtin_trap();
  return 0;
}
