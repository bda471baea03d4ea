#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two ways an ONVIF device takes credentials, as plain functions: the
// WS-Security UsernameToken in the SOAP header, and HTTP Digest (RFC 7616).
// A request carries one of them, never both.
namespace devaccess::onvif {

// Base64(SHA-1(nonce + created + password)): the token's PasswordDigest.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);
// "2026-12-14T16:30:00Z" of seconds since the epoch (UTC).
std::string FormatCreated(int64_t unix_seconds);
// Bytes from the system's random source (OpenSSL RAND_bytes); empty when it fails.
std::string RandomBytes(size_t count);
std::string Base64Encode(std::string_view data);

// The wsse:Security header element with a UsernameToken. created should be the
// device's clock (the PC's plus the offset read by GetSystemDateAndTime).
std::string UsernameTokenHeader(std::string_view user, std::string_view password,
                                std::string_view nonce, std::string_view created);

enum class DigestAlgorithm { kMd5, kSha256 };

struct DigestChallenge {
  DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool qop_auth = false;  // qop offered and "auth" among it
};

// The Digest challenges among WWW-Authenticate values (unknown algorithms and
// other schemes left out), in the order given.
std::vector<DigestChallenge> ParseDigestChallenges(const std::vector<std::string>& values);
// SHA-256 before MD5, as RFC 7616 asks of a client that can do both.
std::optional<DigestChallenge> StrongestChallenge(const std::vector<DigestChallenge>& found);

// The Authorization header's value ("Digest username=..., response=...").
// cnonce and nc are the caller's (nc as 8 hex digits) so that tests can fix them.
std::string DigestAuthorization(const DigestChallenge& challenge, std::string_view user,
                                std::string_view password, std::string_view method,
                                std::string_view uri, std::string_view cnonce,
                                std::string_view nc);

}  // namespace devaccess::onvif
