/*
 * Builds and reads HTTP/1.0 message text without touching sockets. ComposeHttpRequest writes,
 * through bounded printf appends, the request line, fixed headers, an optional Basic or Digest
 * Authorization header and, for a POST, the query as the body. ClassifyHttpReply reads a reply
 * header's status code. On a 401 or 407 it switches the caller's HttpAuthState between Basic and
 * Digest, parsing the challenge through ParseDigestChallenge, and asks for a resend.
 * ComposeHttpRequest reads that state on the next attempt. DigestResponse and the cnonce helpers
 * supply the Digest hash values.
 */
#include "devaccess/http_message.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>

#include "devaccess/base64.h"
#include "devaccess/md5.h"
#include "devaccess/net_status.h"

namespace devaccess {
namespace {

// A byte that would end the request line or a header line early.
bool HasLineBreakers(std::string_view text, bool blank_too) {
  // Control bytes below 0x20 (CR, LF, tab) and DEL always count. With blank_too a space counts as
  // well, since in a request line it would split the method, target and version.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F || (blank_too && c == ' ')) return true;
  return false;
}

// Appends printf output; false when it would not fit.
bool Append(char* out, size_t cap, size_t& length, const char* format, ...) __attribute__((format(printf, 4, 5)));
bool Append(char* out, size_t cap, size_t& length, const char* format, ...) {
  // An already full buffer is refused at once, which also keeps cap - length from wrapping.
  if (length >= cap) return false;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out + length, cap - length, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, and n equal to the room left means the NUL did not
  // fit. With cap 10 and length 5, "abcde" is refused while "abcd" brings length to 9.
  if (n < 0 || static_cast<size_t>(n) >= cap - length) return false;
  length += static_cast<size_t>(n);
  return true;
}

// The quoted text after `key` (which ends in `="`); false when too long or bad.
bool TakeQuoted(std::string_view text, std::string_view key, char* out, size_t max_chars, bool& found) {
  // found lets the caller tell an absent key from a present but bad value.
  found = false;
  size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  found = true;
  size_t start = at + key.size();
  size_t end = text.find('"', start);
  // max_chars leaves out the NUL, so out needs max_chars + 1 bytes: a realm of 50 goes into
  // char[51]. A missing closing quote fails.
  if (end == std::string_view::npos || end - start > max_chars) return false;
  std::string_view value = text.substr(start, end - start);
  if (HasLineBreakers(value, false)) return false;
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  return true;
}

}  // namespace

bool SetTargetHost(HttpTarget& target, std::string_view host, int32_t port) {
  if (!SetTargetText(target.host, host) || !SetTargetText(target.host_header, host)) return false;
  in_addr addr{};
  // A numeric IPv4 host gets its network-order address. A name, or any other text, keeps
  // 0xFFFFFFFF.
  target.address = inet_pton(AF_INET, target.host, &addr) == 1 ? addr.s_addr : 0xFFFFFFFFu;
  target.port = port;
  return true;
}

int32_t ComposeHttpRequest(const HttpTarget& target, const HttpAuthState& auth, std::string_view cnonce, char* out,
                           size_t cap, size_t& length) {
  // length stays 0 on every failure path, so partial output is never reported.
  length = 0;
  const bool post = target.post != 0;
  const char* method = post ? "POST" : "GET";
  std::string_view path = target.path;
  std::string_view query = target.query;
  std::string_view user = target.user;
  // A POST query travels as a body of known length, where line feeds are
  // data (the wireless test's lines); in a request line they would split it.
  if (HasLineBreakers(path, true) || (!post && HasLineBreakers(query, true)) ||
      HasLineBreakers(target.host_header, true) ||
      HasLineBreakers(user, false) || user.find('"') != std::string_view::npos)
    return kNetInvalidArgument;

  // A GET carries the query, with its "?", after the path in the request line. A POST's request
  // line has the path only.
  bool ok = Append(out, cap, length, "%s %s%s%s HTTP/1.0\r\n", method, "", target.path, post ? "" : target.query);
  ok = ok && Append(out, cap, length, "User-Agent: ORNX (ver=%1d%1d)\r\n", 4, 0);
  ok = ok && Append(out, cap, length, "Accept: */*\r\nHost: %s\r\n", target.host_header);
  std::string_view body = query;
  // The body drops a leading "?" or "#": the query "?a=1" is sent as "a=1" with Content-Length 3.
  if (!body.empty() && (body[0] == '?' || body[0] == '#')) body.remove_prefix(1);
  // A POST with an empty query sends no Content-Length and no body.
  if (post && !query.empty()) ok = ok && Append(out, cap, length, "Content-Length: %d\r\n", static_cast<int>(body.size()));
  if (ok && !user.empty()) {
    if (auth.digest == 0) {
      // The pair is cut at 127 characters, as the devices' own clients do.
      std::string pair = std::string(user) + ":" + target.password;
      // A user "admin" with password "pw" is sent as the Base64 of "admin:pw". A longer pair loses
      // its tail, and with it the end of the password.
      if (pair.size() > 127) pair.resize(127);
      ok = Append(out, cap, length, "Authorization: Basic %s\r\n", Base64Encode(pair).c_str());
    } else {
      // The uri and HA2 carry the path without the query: devices check it so.
      if (auth.qop[0] != '\0') {
        // With qop the nonce count is always kDigestNc, and the cnonce comes from the caller.
        std::string response = DigestResponse(user, auth.realm, target.password, method, path, auth.nonce, kDigestNc,
                                              cnonce, auth.qop);
        ok = Append(out, cap, length,
                    "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",qop=\"%s\",nc=%s,"
                    "cnonce=\"%.*s\",response=\"%s\"\r\n",
                    target.user, auth.realm, auth.nonce, target.path, auth.qop, kDigestNc,
                    static_cast<int>(cnonce.size()), cnonce.data(), response.c_str());
      } else {
        std::string response =
            DigestResponse(user, auth.realm, target.password, method, path, auth.nonce, "", "", "");
        ok = Append(out, cap, length,
                    "Authorization: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",response=\"%s\"\r\n",
                    target.user, auth.realm, auth.nonce, target.path, response.c_str());
      }
    }
  }
  // The blank line ends the header, and the POST body follows it unchanged.
  ok = ok && Append(out, cap, length, "\r\n");
  if (ok && post && !body.empty()) ok = Append(out, cap, length, "%.*s", static_cast<int>(body.size()), body.data());
  if (!ok) {
    length = 0;
    return kNetInvalidArgument;
  }
  return kNetOk;
}

std::string DigestResponse(std::string_view user, std::string_view realm, std::string_view password,
                           std::string_view method, std::string_view uri, std::string_view nonce,
                           std::string_view nc, std::string_view cnonce, std::string_view qop) {
  auto join = [](std::initializer_list<std::string_view> parts) {
    std::string text;
    bool first = true;
    for (std::string_view p : parts) {
      if (!first) text += ':';
      first = false;
      text += p;
    }
    return text;
  };
  // HA1 hashes "user:realm:password" and HA2 hashes "method:uri". The answer hashes
  // "HA1:nonce:HA2", or "HA1:nonce:nc:cnonce:qop:HA2" when qop is given.
  std::string ha1 = Md5Hex(join({user, realm, password}));
  std::string ha2 = Md5Hex(join({method, uri}));
  if (qop.empty()) return Md5Hex(join({ha1, nonce, ha2}));
  return Md5Hex(join({ha1, nonce, nc, cnonce, qop, ha2}));
}

std::string MakeCnonce(uint64_t seconds, uint64_t milliseconds) {
  char text[40];
  // Seconds 0x10 and 5 ms give "0000001000000005" before hashing. Larger values widen their field
  // past eight digits.
  std::snprintf(text, sizeof text, "%08lx%08lx", static_cast<unsigned long>(seconds),
                static_cast<unsigned long>(milliseconds));
  return Md5Hex(text);
}

std::string MakeCnonceNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Microseconds become milliseconds 0 to 999.
  return MakeCnonce(static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_usec) / 1000);
}

bool ParseDigestChallenge(std::string_view header, HttpAuthState& auth) {
  // Only these two spellings of the header name are matched.
  size_t at = header.find("www-authenticate: Digest");
  if (at == std::string_view::npos) at = header.find("WWW-Authenticate: Digest");
  if (at == std::string_view::npos) return false;
  std::string_view rest = header.substr(at);
  // The challenge is parsed into a copy, so a failure leaves auth untouched.
  HttpAuthState parsed = auth;
  bool found = false;
  if (!TakeQuoted(rest, "realm=\"", parsed.realm, 50, found)) return false;
  if (!TakeQuoted(rest, "nonce=\"", parsed.nonce, 100, found)) return false;
  // qop is optional: if it is absent it becomes empty, and if it is present but bad the whole
  // challenge is rejected.
  if (!TakeQuoted(rest, "qop=\"", parsed.qop, 10, found)) {
    if (found) return false;
    parsed.qop[0] = '\0';
  }
  auth = parsed;
  return true;
}

int32_t ClassifyHttpReply(std::string_view header, HttpAuthState& auth, uint64_t& content_length) {
  content_length = 0;
  size_t at = header.find("HTTP/1.");
  if (at == std::string_view::npos) return kHttpNotHttp;
  // A header cut short leaves no code to compare; it then counts as "other".
  std::string_view code = at + 12 <= header.size() ? header.substr(at + 9, 3) : std::string_view();
  if (code == "200") {
    size_t cl = header.find("Content-Length: ");
    if (cl != std::string_view::npos) {
      // Only a 200 reads Content-Length, taking up to 20 leading digits. Without the header,
      // content_length stays 0.
      std::string_view digits = header.substr(cl + 16, 20);
      uint64_t value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') break;
        uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
        if (next < value) break;  // absurd lengths are not trusted anyway
        value = next;
      }
      content_length = value;
    }
    return kNetOk;
  }
  if (code == "401" || code == "407") {
    // 407: no proxy credentials exist, so at most the one Digest resend
    // happens before it fails like a 401.
    if (header.find("WWW-Authenticate: Basic") != std::string_view::npos) {
      if (auth.digest == 1) {
        auth.digest = 0;
        return kNetResend;
      }
      return kHttpAuthFailed;
    }
    // A second Digest challenge means the Digest answer was refused. Otherwise the state switches
    // to Digest, with realm and nonce filled in.
    if (auth.digest == 1 || !ParseDigestChallenge(header, auth)) return kHttpAuthFailed;
    auth.digest = 1;
    return kNetResend;
  }
  if (code == "404") return kHttpNotFound;
  if (code == "503") return kHttpUnavailable;
  if (code == "405") return kHttpMethodNotAllowed;
  if (code == "500") return kHttpServerError;
  return kHttpOtherStatus;
}

}  // namespace devaccess
