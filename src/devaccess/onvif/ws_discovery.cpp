/*
 * Builds WS-Discovery Probe messages and turns ProbeMatches datagrams into device records.
 * ParseProbeMatches checks each answer against the ids of the probes sent and keeps only video
 * transmitters. For each kept match it decodes the scopes, and ChooseAddress picks where to reach
 * the device. MergeDevices folds several answers into one list keyed by endpoint reference.
 */
#include "devaccess/onvif/ws_discovery.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "devaccess/onvif/onvif_auth.h"
#include "devaccess/onvif/onvif_xml.h"

#include <pugixml.hpp>

namespace devaccess::onvif {
namespace {

// Splits on ASCII whitespace and drops empty runs, so " a  b " gives {"a", "b"}. XAddrs, Types and
// Scopes are such lists.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a complete, valid escape is decoded: "a%20b" gives "a b", while "%zz" or a trailing
    // "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Url {
  std::string host;  // without brackets
  uint16_t port = 80;
  std::string path = "/";
  bool ok = false;
};

Url ParseHttpUrl(std::string_view u) {
  Url out;
  constexpr std::string_view kHttp = "http://";
  if (u.substr(0, kHttp.size()) != kHttp) return out;
  u.remove_prefix(kHttp.size());
  size_t slash = u.find('/');
  std::string_view authority = u.substr(0, slash);
  if (slash != std::string_view::npos) out.path = std::string(u.substr(slash));
  std::string_view port;
  // For a bracketed IPv6 literal, the host is what lies between the brackets. A port counts only
  // when a colon follows the closing bracket directly.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return out;
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) return out;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return out;
    out.port = static_cast<uint16_t>(value);
  }
  out.ok = !out.host.empty();
  return out;
}

bool IsIpv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view kind) {
  const std::string prefix = "onvif://www.onvif.org/" + std::string(kind) + "/";
  for (const std::string& s : scopes)
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0)
      return PercentDecode(std::string_view(s).substr(prefix.size()));
  return {};
}

void ChooseAddress(DiscoveredDevice& d, std::string_view source) {
  d.address = std::string(source);
  const Url* first = nullptr;
  std::vector<Url> urls;
  urls.reserve(d.xaddrs.size());
  for (const std::string& x : d.xaddrs) urls.push_back(ParseHttpUrl(x));
  for (const Url& u : urls) {
    if (!u.ok) continue;
    if (u.host == source) {  // the device tells the truth: take its own XAddr
      first = &u;
      break;
    }
    if (!first && IsIpv4(u.host)) first = &u;
  }
  if (!first)
    for (const Url& u : urls)
      if (u.ok) {
        first = &u;
        break;
      }
  if (first) {
    d.port = first->port;
    d.path = first->path;
  }
  d.xaddr = "http://" + d.address + (d.port == 80 ? "" : ":" + std::to_string(d.port)) + d.path;
}

}  // namespace

std::string NewMessageId() {
  std::string r = RandomBytes(16);
  if (r.size() != 16) r.assign(16, '\0');
  // Sets the version nibble to 4 and the variant bits to 10, the RFC 4122 layout for random UUIDs.
  r[6] = static_cast<char>((r[6] & 0x0F) | 0x40);
  r[8] = static_cast<char>((r[8] & 0x3F) | 0x80);
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "urn:uuid:";
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex-digit layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[static_cast<unsigned char>(r[i]) >> 4];
    out += kDigits[static_cast<unsigned char>(r[i]) & 15];
  }
  return out;
}

std::string BuildProbe(std::string_view message_id) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
      "<s:Header><a:Action s:mustUnderstand=\"1\">"
      "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action><a:MessageID>";
  // The id is appended without escaping, so it must hold no XML markup characters; NewMessageId's
  // output holds none.
  out.append(message_id);
  out +=
      "</a:MessageID><a:ReplyTo><a:Address>"
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
      "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
      "</s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>"
      "</s:Body></s:Envelope>";
  return out;
}

ProbeVerdict ParseProbeMatches(std::string_view datagram, const std::vector<std::string>& message_ids,
                               std::string_view source, std::vector<DiscoveredDevice>& out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(datagram.data(), datagram.size())) return ProbeVerdict::kNotMatches;
  pugi::xml_node env = doc.document_element();
  if (LocalName(env.name()) != "Envelope") return ProbeVerdict::kNotMatches;
  pugi::xml_node matches = ChildPath(env, {"Body", "ProbeMatches"});
  if (!matches) return ProbeVerdict::kNotMatches;
  // RelatesTo is checked only after the message is known to be a ProbeMatches, so kNotOurs means
  // an answer to another probe. An absent RelatesTo reads as an empty string.
  std::string relates = Text(ChildPath(env, {"Header", "RelatesTo"}));
  if (std::find(message_ids.begin(), message_ids.end(), relates) == message_ids.end())
    return ProbeVerdict::kNotOurs;
  bool any = false;
  ForEachChild(matches, "ProbeMatch", [&](pugi::xml_node m) {
    std::vector<std::string> types = Words(Text(Child(m, "Types")));
    // Types are matched by local name, so whatever prefix the device binds to the type is
    // accepted.
    bool transmitter = std::any_of(types.begin(), types.end(), [](const std::string& t) {
      return LocalName(t.c_str()) == "NetworkVideoTransmitter";
    });
    DiscoveredDevice d;
    d.endpoint = Text(ChildPath(m, {"EndpointReference", "Address"}));
    d.xaddrs = Words(Text(Child(m, "XAddrs")));
    // A match lacking the type, an endpoint reference or any XAddr is skipped. If every match is
    // skipped, the verdict is kOtherType, even when the type itself was present.
    if (!transmitter || d.endpoint.empty() || d.xaddrs.empty()) return;
    d.scopes = Words(Text(Child(m, "Scopes")));
    d.name = ScopeValue(d.scopes, "name");
    d.hardware = ScopeValue(d.scopes, "hardware");
    ChooseAddress(d, source);
    out.push_back(std::move(d));
    any = true;
  });
  return any ? ProbeVerdict::kMatch : ProbeVerdict::kOtherType;
}

void MergeDevices(std::vector<DiscoveredDevice>& list, std::vector<DiscoveredDevice> found) {
  for (DiscoveredDevice& d : found) {
    // Each entry is checked against list as it grows, so duplicates within found are dropped too
    // and the first entry for an endpoint wins.
    bool known = std::any_of(list.begin(), list.end(),
                             [&](const DiscoveredDevice& e) { return e.endpoint == d.endpoint; });
    if (!known) list.push_back(std::move(d));
  }
}

}  // namespace devaccess::onvif
