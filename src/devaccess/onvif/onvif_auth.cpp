/*
 * Builds ONVIF credentials in two forms: the WS-Security UsernameToken header and the HTTP Digest
 * Authorization value. OpenSSL EVP computes the digests, and Hex or Base64Encode turns the raw
 * bytes into text. For Digest, ParseDigestChallenges splits each WWW-Authenticate value through
 * Params, StrongestChallenge picks one, and DigestAuthorization hashes and quotes the fields. For
 * the token, RandomBytes and FormatCreated supply the nonce and timestamp that UsernameTokenHeader
 * passes to PasswordDigest. Every function is stateless, so calls may come in any order from any
 * thread.
 */
#include "devaccess/onvif/onvif_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <ctime>

namespace devaccess::onvif {
namespace {

// Returns the raw digest bytes, or an empty string when EVP_Digest fails, so the hex form is empty
// too.
std::string Hash(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Two lowercase digits per byte, high nibble first: byte 0xA5 gives "a5".
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Any algorithm other than kSha256 is hashed with MD5.
std::string HexHash(DigestAlgorithm alg, std::string_view data) {
  return Hex(Hash(alg == DigestAlgorithm::kSha256 ? EVP_sha256() : EVP_md5(), data));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// name=value pairs of a challenge; values quoted ("a\"b") or bare tokens.
std::vector<std::pair<std::string, std::string>> Params(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ',' || std::isspace(static_cast<unsigned char>(s[i])))) ++i;
    size_t name_start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ',' && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string name = Lower(s.substr(name_start, i - name_start));
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // A word with no '=' after it is dropped and scanning resumes with the next pair.
    if (i >= s.size() || s[i] != '=') {
      if (name.empty()) ++i;
      continue;
    }
    ++i;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      // A backslash makes the next character literal, so the quoted text a\"b yields a"b. An
      // unclosed quote runs to the end of the input.
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      // Steps past the closing quote; after an unclosed quote this moves i past the end, which
      // ends the outer loop.
      ++i;
    } else {
      while (i < s.size() && s[i] != ',' && !std::isspace(static_cast<unsigned char>(s[i]))) value += s[i++];
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Backslash-escapes '"' and '\', the inverse of the unquoting in Params.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  // Allows 4 characters per started group of 3 bytes, plus one for the NUL that EVP_EncodeBlock
  // writes. A 20-byte SHA-1 digest needs 28 + 1 = 29; the resize then drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// nonce is the raw bytes, not their Base64 form; the header carries Base64Encode(nonce)
// separately.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
  std::string joined;
  joined.reserve(nonce.size() + created.size() + password.size());
  joined.append(nonce).append(created).append(password);
  return Base64Encode(Hash(EVP_sha1(), joined));
}

std::string FormatCreated(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r gives UTC broken-down time, which matches the literal 'Z' in the format.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  // Yields an empty string on failure rather than partly filled bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return {};
  return out;
}

std::string UsernameTokenHeader(std::string_view user, std::string_view password,
                                std::string_view nonce, std::string_view created) {
  // Names and passwords may hold markup characters: escaped as text.
  auto esc = [](std::string_view s) {
    // Only <, > and & are replaced, which is enough for element text; the values are never placed
    // inside attributes.
    std::string out;
    for (char c : s) {
      switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
      }
    }
    return out;
  };
  return "<wsse:Security s:mustUnderstand=\"true\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" + esc(user) + "</wsse:Username>"
         "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         PasswordDigest(nonce, created, password) + "</wsse:Password>"
         "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-soap-message-security-1.0#Base64Binary\">" + Base64Encode(nonce) +
         "</wsse:Nonce><wsu:Created>" + std::string(created) + "</wsu:Created>"
         "</wsse:UsernameToken></wsse:Security>";
}

std::vector<DigestChallenge> ParseDigestChallenges(const std::vector<std::string>& values) {
  std::vector<DigestChallenge> out;
  for (const std::string& value : values) {
    std::string_view v = value;
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    // The scheme must be "digest" in any case and be followed by whitespace; the parameters start
    // at index 7.
    if (v.size() < 7 || Lower(v.substr(0, 6)) != "digest" ||
        !std::isspace(static_cast<unsigned char>(v[6])))
      continue;
    DigestChallenge c;
    bool known = true;
    for (auto& [name, val] : Params(v.substr(7))) {
      if (name == "realm") c.realm = val;
      else if (name == "nonce") c.nonce = val;
      else if (name == "opaque") c.opaque = val;
      else if (name == "qop") {
        // qop="auth,auth-int": a list of tokens.
        std::string list = Lower(val);
        size_t pos = 0;
        // Using <= lets the last token be examined even after a trailing comma. For example,
        // "auth-int, auth" sets qop_auth, but "auth-int" alone leaves it false.
        while (pos <= list.size()) {
          size_t end = list.find(',', pos);
          if (end == std::string::npos) end = list.size();
          std::string token = list.substr(pos, end - pos);
          // A token that is all blanks becomes empty, because find_first_not_of returns npos and
          // erase(0, npos) clears it.
          token.erase(0, token.find_first_not_of(" \t"));
          token.erase(token.find_last_not_of(" \t") + 1);
          if (token == "auth") c.qop_auth = true;
          pos = end + 1;
        }
      } else if (name == "algorithm") {
        std::string a = Lower(val);
        if (a == "md5") c.algorithm = DigestAlgorithm::kMd5;
        else if (a == "sha-256") c.algorithm = DigestAlgorithm::kSha256;
        else known = false;  // -sess variants and others: not offered by cameras
      }
    }
    // A challenge with an unknown algorithm or no nonce is left out entirely.
    if (known && !c.nonce.empty()) out.push_back(std::move(c));
  }
  return out;
}

std::optional<DigestChallenge> StrongestChallenge(const std::vector<DigestChallenge>& found) {
  // Returns the first SHA-256 challenge in the given order; if there is none, it returns the first
  // challenge.
  for (const DigestChallenge& c : found)
    if (c.algorithm == DigestAlgorithm::kSha256) return c;
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::string DigestAuthorization(const DigestChallenge& c, std::string_view user,
                                std::string_view password, std::string_view method,
                                std::string_view uri, std::string_view cnonce,
                                std::string_view nc) {
  // Computes HA1 = H(user:realm:password) and HA2 = H(method:uri), with H being MD5 or SHA-256 and
  // the result in lowercase hex. The response is H(HA1:nonce:nc:cnonce:auth:HA2) when qop_auth is
  // set, otherwise H(HA1:nonce:HA2).
  std::string ha1 = HexHash(c.algorithm, std::string(user) + ":" + c.realm + ":" + std::string(password));
  std::string ha2 = HexHash(c.algorithm, std::string(method) + ":" + std::string(uri));
  std::string response =
      c.qop_auth ? HexHash(c.algorithm, ha1 + ":" + c.nonce + ":" + std::string(nc) + ":" +
                                            std::string(cnonce) + ":auth:" + ha2)
                 : HexHash(c.algorithm, ha1 + ":" + c.nonce + ":" + ha2);
  std::string out = "Digest username=" + Quoted(user) + ", realm=" + Quoted(c.realm) +
                    ", nonce=" + Quoted(c.nonce) + ", uri=" + Quoted(uri) +
                    ", algorithm=" + (c.algorithm == DigestAlgorithm::kSha256 ? "SHA-256" : "MD5") +
                    ", response=" + Quoted(response);
  // qop and nc go unquoted, while cnonce is quoted. These fields appear only when the response was
  // computed with them.
  if (c.qop_auth) out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + Quoted(cnonce);
  if (!c.opaque.empty()) out += ", opaque=" + Quoted(c.opaque);
  return out;
}

}  // namespace devaccess::onvif
