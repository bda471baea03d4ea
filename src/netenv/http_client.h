#pragma once

#include <cstddef>
#include <cstdint>

#include "netenv/netenv_status.h"
#include "platform/clock.h"

// A small HTTP/1.1 client for one-shot GET requests whose reply body is
// text: the gateway's device description and the check-IP services. One
// request runs to its end within one call on the caller's thread, bounded by
// one time budget. A context serves one request at a time and is owned by
// one user; it is not shared between threads.

// The request record, zeroed and then filled by the caller.
struct HTTPClientInfo {
  int32_t connection_mode;  // 0 = straight to the host (the only mode built)
  char host[128];           // host name or dotted IPv4 text
  uint32_t host_address;    // IPv4, network order; 0 (or 0xFFFFFFFF) = from host
  int32_t port;             // required
  int32_t server_auth;      // out: 1 Basic, 2 Digest when the server asked for it
  char user_name[256];      // credentials are not sent by this client
  char password[256];
  char proxy_host[128];
  uint32_t proxy_address;
  int32_t proxy_port;
  int32_t proxy_auth;  // out, like server_auth
  char proxy_user_name[256];
  char proxy_password[256];
  int32_t no_buffer;  // the body may be dropped instead of stored
  char path[512];     // required
  const char* body;   // not sent: GET only
  int32_t body_length;
  char referer[256];       // optional
  char user_agent[256];    // optional; a default is sent when empty
  char content_type[256];  // optional
  char raw_header[2048];   // not sent
  int32_t keep_alive;      // 1 = "Connection: Keep-Alive"; the socket is closed after the request either way
  int32_t step_limits[4];  // unused
  uint32_t timeout_us;     // budget of the whole request; required
  char* buffer;            // the reply body goes here; required
  int32_t buffer_size;     // in: usable size; out: body bytes stored (see HTTPClient_Get)
  int32_t socket_out[2];   // unused
  int32_t flag;            // unused
  int32_t no_buffer2;      // like no_buffer
};

struct HTTPClientContext;
using HTTPClientHandle = HTTPClientContext*;

namespace netenv {

// The socket calls of the client, so that tests and the fuzzer can stand in
// for the network. Send and Recv return a count or -errno.
class HttpSocketApi {
 public:
  virtual ~HttpSocketApi() = default;
  virtual int Resolve(const char* host, uint32_t* address_be) = 0;  // 0 on success
  virtual int OpenTcp() = 0;                                        // a descriptor or -1
  virtual bool SetNonBlocking(int fd) = 0;
  virtual void SetReuseAddress(int fd) = 0;
  virtual void Connect(int fd, uint32_t address_be, uint16_t port) = 0;  // started; the wait tells
  // 1 ready, 0 nothing ready within timeout_us, 2 woken for something else, -1 error.
  virtual int Wait(int fd, bool for_write, int64_t timeout_us) = 0;
  virtual long Send(int fd, const char* data, size_t size) = 0;
  virtual long Recv(int fd, char* data, size_t size) = 0;
  virtual void Close(int fd) = 0;
};

// The real sockets (getaddrinfo, poll, MSG_NOSIGNAL).
HttpSocketApi& SystemHttpSockets();

struct HttpClientEnvironment {
  platform::Clock* clock = nullptr;     // SystemClock() when null
  HttpSocketApi* sockets = nullptr;     // SystemHttpSockets() when null
};

}  // namespace netenv

// version must be HTTPCLIENT_VERSION.
int32_t HTTPClient_Create(HTTPClientHandle* handle, uint32_t version);
int32_t HTTPClient_CreateWith(HTTPClientHandle* handle, uint32_t version, const netenv::HttpClientEnvironment& env);
// Refuses (HTTPCLIENT_E_BUSY) a context whose request has not ended.
int32_t HTTPClient_Release(HTTPClientHandle* handle);

// A blocking GET. Returns 0 for a 200 reply, HTTPCLIENT_E_STATUS plus the
// status's position for another status after reading its body, or a failure
// code. When the request ended without a failure of its own (0, or a status
// code other than 401 and 407), info->buffer_size holds the number of body
// bytes stored, always followed by a NUL inside the buffer; otherwise it keeps
// the size the caller set.
int32_t HTTPClient_Get(HTTPClientHandle handle, HTTPClientInfo* info);

// The request driver behind HTTPClient_Get; blocking must be 1, method 0 (GET).
int32_t HTTPClient_ClientSetting(HTTPClientHandle handle, HTTPClientInfo* info, int32_t blocking, int32_t method);
