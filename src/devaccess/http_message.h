#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The pure half of the HTTP client: the target record, request composition,
// Digest arithmetic and the classification of a reply header. No sockets.
namespace devaccess {

// Filled by the caller before a transaction; texts are NUL-terminated.
struct HttpTarget {
  uint32_t address = 0xFFFFFFFFu;  // inet_addr of host; 0xFFFFFFFF for a name
  int32_t port = 80;
  char host[136] = {};         // connect to this (numeric address or name)
  int32_t post = 0;            // 0 = GET, 1 = POST
  char host_header[129] = {};  // Host header text, no port
  char path[1025] = {};        // begins with "/", no query
  // With its leading "?", or empty. Room for a full pending-change text and
  // "&system_reset=1", so that a setparam POST is never cut.
  char query[4200] = {};
  char user[65] = {};          // empty: no Authorization header
  char password[65] = {};
  int32_t receive_timeout_ms = 0;  // for the reply header; 0 = operation time-out
};

// Copies text into a fixed field; false (field untouched) when it does not fit.
template <size_t N>
bool SetTargetText(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Fills host, address, Host header and port; false when the host does not fit.
bool SetTargetHost(HttpTarget& target, std::string_view host, int32_t port);

// Authentication state of one transaction.
struct HttpAuthState {
  int32_t digest = 0;  // 0 = Basic, 1 = Digest
  char realm[51] = {};
  char nonce[101] = {};
  char qop[11] = {};
};

inline constexpr size_t kHttpBufferSize = 20000;
inline constexpr const char* kDigestNc = "00000001";

// Composes the request into out (capacity cap) and sets length. cnonce is
// used only for a Digest answer with qop. Returns 0, or kNetInvalidArgument
// when the target holds a byte that would change the request's structure
// (control characters or blanks in the path, query or host; control
// characters or '"' in the user name) or the request does not fit.
int32_t ComposeHttpRequest(const HttpTarget& target, const HttpAuthState& auth, std::string_view cnonce, char* out,
                           size_t cap, size_t& length);

// RFC 2617 response; qop empty selects the form without qop.
std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce, std::string_view qop);

// "%08lx%08lx" of seconds and milliseconds, hashed: the client nonce.
std::string MakeCnonce(uint64_t seconds, uint64_t milliseconds);
// The same from the wall clock.
std::string MakeCnonceNow();

// Parses a Digest challenge from the reply header; false when there is none
// or a field is missing, too long, or holds a control character.
bool ParseDigestChallenge(std::string_view header, HttpAuthState& auth);

// Classifies a complete reply header. Returns 0 (content_length set),
// kNetResend (auth updated for the next attempt) or a failure code.
int32_t ClassifyHttpReply(std::string_view header, HttpAuthState& auth, uint64_t& content_length);

}  // namespace devaccess
