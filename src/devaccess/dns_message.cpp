/*
 * Builds DNS queries and reads replies at the wire level, and reads the name-server lines of a
 * resolv.conf text. BuildDnsQuery writes a one-question query with recursion desired.
 * ParseDnsReply checks the id and question count, skips the question with SkipDnsName and returns
 * the first A or AAAA answer as text. A short, mismatched or malformed reply, or one without
 * answers, yields kNetTimedOut, and one whose answers hold no A or AAAA record of the right size
 * yields kNetNoAddress.
 */
#include "devaccess/dns_message.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>

#include "devaccess/net_status.h"

namespace devaccess {
namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// Moves pos past a (possibly compressed) name; false when it runs off the end.
bool SkipDnsName(const uint8_t* data, size_t length, size_t& pos) {
  while (pos < length) {
    uint8_t len = data[pos];
    if (len == 0) {
      ++pos;
      return true;
    }
    // A compression pointer is two bytes and ends the name, so the labels it points to are not
    // followed.
    if ((len & 0xC0) == 0xC0) {
      if (pos + 2 > length) return false;
      pos += 2;
      return true;
    }
    // A length byte with only one of the two top bits set is neither a label nor a pointer, so it
    // fails.
    if ((len & 0xC0) != 0) return false;
    // A label running past the end leaves pos beyond length, which ends the loop and returns
    // false.
    pos += 1 + len;
  }
  return false;
}

bool BuildDnsQuery(std::string_view name, uint16_t id, uint16_t type, std::vector<uint8_t>& out) {
  if (name.empty() || name.size() > 253) return false;
  if (name.back() == '.') name.remove_suffix(1);
  // Header: the id, flags 0x0100 (recursion desired), one question and zero answer, authority and
  // additional records.
  out.assign({static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0});
  while (!name.empty()) {
    size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    // An empty label, as in "a..b" or a leading dot, or one over 63 bytes fails; "cam.local"
    // becomes 3 "cam" 5 "local".
    if (label.empty() || label.size() > 63) return false;
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  // The root label 0, then the type and class 1 (IN).
  out.insert(out.end(), {0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
  return true;
}

int32_t ParseDnsReply(const uint8_t* data, size_t length, uint16_t id, std::string& address_text) {
  // A reply must be longer than the 12-byte header plus a minimal question, match the query id and
  // carry exactly one question.
  if (length <= 14 || Get16(data) != id || Get16(data + 4) != 1) return kNetTimedOut;
  size_t answers = Get16(data + 6);
  size_t pos = 12;
  if (!SkipDnsName(data, length, pos) || pos + 4 > length) return kNetTimedOut;
  uint16_t qtype = Get16(data + pos);
  if ((qtype != kDnsTypeA && qtype != kDnsTypeAaaa) || answers == 0) return kNetTimedOut;
  pos += 4;
  for (size_t i = 0; i < answers; ++i) {
    if (!SkipDnsName(data, length, pos) || pos + 10 > length) return kNetTimedOut;
    uint16_t type = Get16(data + pos);
    // Each record has 10 fixed bytes after its name: type, class, TTL and, at offset 8, the data
    // length.
    size_t rdlength = Get16(data + pos + 8);
    pos += 10;
    if (pos + rdlength > length) return kNetTimedOut;
    const uint8_t* rdata = data + pos;
    pos += rdlength;
    if (type == kDnsTypeA && rdlength == 4) {
      char text[INET_ADDRSTRLEN];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", rdata[0], rdata[1], rdata[2], rdata[3]);
      address_text = text;
      return kNetOk;
    }
    if (type == kDnsTypeAaaa && rdlength == 16) {
      char text[48];
      size_t n = 0;
      for (int g = 0; g < 8; ++g)
        n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, "%02x%02x:", rdata[g * 2], rdata[g * 2 + 1]));
      // Each of the eight groups adds five characters, so n is 40 and the last colon becomes the
      // NUL, leaving 39 uncompressed characters.
      text[n - 1] = '\0';
      address_text = text;
      return kNetOk;
    }
    // CNAME and anything else: go on to the next record.
  }
  return kNetNoAddress;
}

bool IsNumericHost(std::string_view host) {
  // 7 is the shortest dotted IPv4 text and 39 the longest uncompressed IPv6 text; only the
  // characters are checked, not the structure.
  if (host.size() < 7 || host.size() > 39) return false;
  bool v6 = host.find(':') != std::string_view::npos;
  for (char c : host) {
    bool ok = v6 ? (std::isxdigit(static_cast<unsigned char>(c)) || c == ':')
                 : (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
    if (!ok) return false;
  }
  return true;
}

void ParseResolvConf(std::string_view text, std::vector<uint32_t>& servers, std::string& domain) {
  servers.clear();
  domain.clear();
  std::string search;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // word takes the next whitespace-separated token and drops it from line, so the first call
    // gives the key and the second its value; further words on the line are ignored.
    auto word = [&line]() {
      size_t b = line.find_first_not_of(" \t\r");
      if (b == std::string_view::npos) return std::string_view();
      size_t e = line.find_first_of(" \t\r", b);
      std::string_view w = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
      line = e == std::string_view::npos ? std::string_view() : line.substr(e);
      return w;
    };
    std::string_view key = word();
    std::string_view value = word();
    // Blank lines, lines of whitespace and lines with a key alone are skipped.
    if (value.empty()) continue;
    if (key == "nameserver") {
      in_addr addr{};
      // Only IPv4 servers are kept, in network order as inet_pton writes them.
      if (inet_pton(AF_INET, std::string(value).c_str(), &addr) == 1) servers.push_back(addr.s_addr);
    } else if (key == "domain") {
      // A later domain line replaces an earlier one, while only the first search line counts.
      domain = value;
    } else if (key == "search" && search.empty()) {
      search = value;
    }
  }
  // Without a domain line, the first word of the first search line is used.
  if (domain.empty()) domain = search;
}

}  // namespace devaccess
