#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The library's own DNS queries: composing one question and reading the
// first address of a reply. Pure functions over bytes.
namespace devaccess {

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeAaaa = 28;

// False when the name cannot be written in label form.
bool BuildDnsQuery(std::string_view name, uint16_t id, uint16_t type, std::vector<uint8_t>& out);

// 0 with the address text (dotted IPv4, or eight "%02x%02x" groups joined by
// ":"), kNetTimedOut for a reply that fails the checks, kNetNoAddress for an
// acceptable reply without an address record.
int32_t ParseDnsReply(const uint8_t* data, size_t length, uint16_t id, std::string& address_text);

// Moves pos past a (possibly compressed) name; false when it runs off the end.
bool SkipDnsName(const uint8_t* data, size_t length, size_t& pos);

// True for a host text that is used without any lookup: 7 to 39 characters,
// digits and "." only, or (with a ":") hexadecimal digits and ":" only.
bool IsNumericHost(std::string_view host);

// DNS servers (IPv4, network order) and the domain from a resolv.conf text.
void ParseResolvConf(std::string_view text, std::vector<uint32_t>& servers, std::string& domain);

}  // namespace devaccess
