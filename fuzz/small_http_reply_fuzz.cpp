// Replies of check-IP services and gateways reach the small HTTP client from
// outside: the whole client runs over fake sockets that hand it the input in
// pieces, and the pure header and chunk readers see it directly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netenv/fake_http_sockets.h"
#include "netenv/http_client.h"
#include "netenv/http_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t buffer_size = 1 + data[0] * 16u;
  size_t piece = 1 + data[1] % 97;
  size_t send_piece = data[2] % 8;
  std::string reply(reinterpret_cast<const char*>(data) + 3, size - 3);

  netenv::http::ReplyHeader header;
  bool ended = false;
  size_t consumed = netenv::http::ParseHeaderBytes(header, reply.data(), reply.size(), ended);
  if (consumed > reply.size()) __builtin_trap();
  size_t chunk_consumed = 0;
  int64_t chunk = 0;
  if (netenv::http::ParseChunkLine(reply.data(), reply.size(), chunk_consumed, chunk) ==
      netenv::http::ChunkLine::kSize) {
    if (chunk_consumed > reply.size() || chunk < 0 || chunk > 0xFFFFFFF) __builtin_trap();
  }

  netenv_test::FakeClock clock;
  netenv_test::FakeHttpSockets sockets(clock);
  sockets.send_piece = send_piece;
  for (size_t at = 0; at < reply.size(); at += piece) sockets.pieces.push_back(reply.substr(at, piece));
  netenv::HttpClientEnvironment env;
  env.clock = &clock;
  env.sockets = &sockets;
  HTTPClientHandle client = nullptr;
  if (HTTPClient_CreateWith(&client, HTTPCLIENT_VERSION, env) != HTTPCLIENT_OK) __builtin_trap();
  std::vector<char> buffer(buffer_size + 8, '\x7f');
  HTTPClientInfo info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.host, "127.0.0.1");
  info.port = 80;
  std::strcpy(info.path, "/");
  info.timeout_us = 1000000;
  info.buffer = buffer.data();
  info.buffer_size = static_cast<int32_t>(buffer_size);
  int32_t code = HTTPClient_Get(client, &info);
  // The size field either keeps the caller's size (a failure of the
  // request's own) or reports fewer bytes than the buffer, followed by a
  // NUL; a success always reports; nothing is written past the declared size.
  bool reported = info.buffer_size != static_cast<int32_t>(buffer_size);
  if (code == HTTPCLIENT_OK && !reported) __builtin_trap();
  if (reported) {
    if (info.buffer_size < 0 || static_cast<size_t>(info.buffer_size) >= buffer_size) __builtin_trap();
    if (buffer[static_cast<size_t>(info.buffer_size)] != '\0') __builtin_trap();
  }
  for (size_t i = buffer_size; i < buffer.size(); ++i)
    if (buffer[i] != '\x7f') __builtin_trap();
  if (HTTPClient_Release(&client) != HTTPCLIENT_OK) __builtin_trap();
  return 0;
}
