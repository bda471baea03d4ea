// Replies of the maker's DDNS service and of the check-IP services come from
// outside: the pure readers see the input directly, the whole client sees it
// over a scripted network, and the request codec must give back what it encoded.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ddns/ddns_client.h"
#include "ddns/ddns_reply.h"
#include "ddns/ddns_status.h"
#include "ddns/fake_network.h"
#include "ddns/orva_str_codec.h"

namespace {

void CheckAddress(bool ok, const char (&address)[16]) {
  if (ok && strnlen(address, sizeof address) >= sizeof address) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: length of the host name taken from the front.
  size_t host_length = data[0] % 64;
  if (host_length > size - 1) host_length = size - 1;
  std::string host(reinterpret_cast<const char*>(data) + 1, host_length);
  host = host.c_str();  // a C string: up to its first NUL
  std::string reply(reinterpret_cast<const char*>(data) + 1 + host_length, size - 1 - host_length);
  const char* text = reply.c_str();

  uint32_t address = 0x11223344;
  int32_t rc = ddns::InterpretRegisterReply(text, host.c_str(), &address);
  if (rc != 0 && address != 0x11223344) __builtin_trap();  // an address only with success
  if (rc != 0 && rc != DDNS_R_REGISTER_INTERVAL && rc != DDNS_R_INVALID_MAC && rc != DDNS_R_HOSTNAME_IN_USE &&
      rc != DDNS_R_UNKNOWN_RESPONSE)
    __builtin_trap();
  rc = ddns::InterpretRequestKeyReply(text);
  if (rc != 0 && rc != DDNS_R_KEY_MISMATCH && rc != DDNS_R_UNKNOWN_RESPONSE) __builtin_trap();

  for (const char* marker : {static_cast<const char*>(nullptr), "Current Address:", "Current IP Address:",
                             "IPAddress:", "retc=0:"}) {
    char found[16];
    std::memset(found, 0x7f, sizeof found);
    bool ok = ddns::ExtractAddress(text, marker, found);
    CheckAddress(ok, found);
    uint32_t be = 0;
    if (ok) (void)ddns::ParseAddress(found, &be);
  }
  uint32_t be = 0;
  (void)ddns::ParseAddress(text, &be);

  // The codec both ways over the raw bytes.
  std::vector<char> encoded(reply.size() * 2 + 1);
  int32_t room = static_cast<int32_t>(encoded.size());
  int32_t n = ORVAStrCodec_Encode(reply.data(), static_cast<int32_t>(reply.size()), encoded.data(), &room);
  if (n != static_cast<int32_t>(reply.size() * 2)) __builtin_trap();
  std::vector<char> decoded(reply.size() + 1);
  room = static_cast<int32_t>(decoded.size());
  int32_t m = ORVAStrCodec_Decode(encoded.data(), n, decoded.data(), &room);
  if (m != static_cast<int32_t>(reply.size()) || std::memcmp(decoded.data(), reply.data(), reply.size()) != 0)
    __builtin_trap();
  // Decoding outside text never writes past the size it was given.
  std::vector<char> small(reply.size() / 2 + 1 + 4, '\x55');
  room = static_cast<int32_t>(reply.size() / 2 + 1);
  int32_t d = ORVAStrCodec_Decode(reply.data(), static_cast<int32_t>(reply.size()), small.data(), &room);
  if (d >= 0 && static_cast<size_t>(d) > reply.size() / 2) __builtin_trap();
  for (size_t i = reply.size() / 2 + 1; i < small.size(); ++i)
    if (small[i] != '\x55') __builtin_trap();

  // The whole client over a scripted network: the input is the register
  // reply, cut into pieces, and then the body of a check-IP reply.
  ddns_test::FakeClock clock;
  ddns_test::FakeNetwork net(clock);
  net.names = {{"ddns.test", 0x14643C6Cu}, {host.empty() ? "h.test" : host, 0x0171CBu}};
  ddns::Environment env;
  env.clock = &clock;
  env.sockets = &net;
  DDNSClientInitInfo info;
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  std::memcpy(info.mac, "0002D1112233", 12);
  std::memcpy(info.firmware, "0000", 4);
  std::memcpy(info.server, "ddns.test", 9);
  DDNSClientHandle client = nullptr;
  if (DDNSClient_InitialWith(&client, &info, env) != 0) __builtin_trap();
  size_t piece = 1 + data[0] % 13;
  net.connections.emplace_back();
  net.connections.back().pieces.push_back("AbCdEfGhIj\n");
  for (size_t at = 0; at < reply.size(); at += piece) net.connections.back().pieces.push_back(reply.substr(at, piece));
  net.connections.back().stall = (data[0] & 0x80) != 0;
  DDNSClientRequest request{};
  request.provider = 5;
  request.host = host.empty() ? "h.test" : host.c_str();
  request.email = "e@x";
  request.key = "k";
  uint32_t registered = 0;
  (void)DDNSClient_ORNXRegister(client, &request, 3, &registered);

  net.connections.emplace_back();
  net.connections.back().pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                                          "\r\n\r\n" + reply);
  uint32_t public_be = 0x5A5A5A5A;
  int32_t got = DDNSClient_GetPublicIP(client, 3, &public_be, data[0]);
  if (got != 0 && public_be != 0x5A5A5A5A) __builtin_trap();
  DDNSClient_Release(&client);
  return 0;
}
