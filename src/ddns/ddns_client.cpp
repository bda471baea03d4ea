// The DDNS client's context, its checks and the exchanges over the network.

#include "ddns/ddns_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/site.h"
#include "common/tr_later.h"
#include "ddns/ddns_reply.h"
#include "ddns/orva_str_codec.h"
#include "netenv/net_utility.h"
#include "netenv/netenv_detector.h"
#include "netenv/netenv_log.h"

namespace {

constexpr uint32_t kContextMagic = 0x44444E53;  // "DDNS"
// The context's response buffer has one byte more than this, so SocketReceive can always terminate
// a full reply.
constexpr size_t kResponseSize = 5840;
// Bounds the encoded request line together with its CR LF.
constexpr size_t kEncodedSize = 499;
// Budgets in seconds used when a caller passes 0.
constexpr uint32_t kRegisterBudget = 30;
constexpr uint32_t kRequestKeyBudget = 20;
constexpr uint32_t kCheckIpBudget = 20;
// A send tolerates 100 stalls 100 ms apart, about 10 s in all.
constexpr int kSendRetries = 100;
constexpr uint32_t kSendRetryPauseMs = 100;
// The pause between whole exchanges in RetryWithinBudget.
constexpr uint32_t kRetryPauseMs = 1000;

// One check-IP service: a name used in log lines, the request path and the text that comes before
// the address in its reply.
struct CheckIpService {
  const char* routine;
  const char* path;
  const char* marker;  // null: the first dotted number of the body
};

// Indexed by checkip_index, like site::kCheckIpHosts and the environment's host and port tables,
// so all of them must keep the same order.
constexpr CheckIpService kCheckIpServices[4] = {
    {"DDNSClient_CheckIP_NoIP", "/ip.php", nullptr},
    {"DDNSClient_CheckIP_DNSPark", "/", "Current Address:"},
    {"DDNSClient_CheckIP_DynDNS", "/", "Current IP Address:"},
    {"DDNSClient_CheckIP_TZO", "/", "IPAddress:"},
};

}  // namespace

// Per-handle state: settings copied in by initialisation and by requests, the salt of the current
// exchange, and the last reply and public address. Every value is bounded by a fixed array, and
// CopyCut cuts anything longer.
struct DDNSClientContext {
  // Valid compares this with kContextMagic; it is zeroed just before the context is deleted.
  uint32_t magic = kContextMagic;
  std::mutex lock;  // held while request settings are copied in
  HTTPClientHandle http = nullptr;
  platform::Clock* clock = nullptr;
  netenv::HttpSocketApi* sockets = nullptr;
  ddns::Environment env;
  char mac[13] = {};
  char firmware[32] = {};
  char server[64] = {};
  char email[64] = {};
  char key[21] = {};
  char host[128] = {};
  // The 10 salt characters and a terminator.
  char salt[11] = {};
  uint32_t budget_s = 0;
  uint32_t checkip_index = 0;
  char public_ip[16] = {};
  // The extra byte lets SocketReceive terminate a reply that fills all kResponseSize bytes.
  char response[kResponseSize + 1] = {};
};

namespace {

using netenv::LogRoutine;
using Ctx = DDNSClientContext;

bool Valid(const Ctx* c) { return c != nullptr && c->magic == kContextMagic; }

// Copies at most size - 1 characters: longer values are cut.
template <size_t N>
void CopyCut(char (&to)[N], const char* from) {
  // Zeroing first keeps the result terminated and clears any longer value from before; a null
  // source leaves it empty.
  std::memset(to, 0, N);
  if (from != nullptr) std::strncpy(to, from, N - 1);
}

// Whole seconds since start_ms.
uint32_t ElapsedS(Ctx* c, uint32_t start_ms) { return (c->clock->TickMs() - start_ms) / 1000; }

// Negative seconds, from a budget already used up, become a zero wait.
int64_t Us(int64_t seconds) { return (seconds < 0 ? 0 : seconds) * 1000000; }

// One wait of an exchange: its own bound in seconds, but never past the
// exchange's deadline, so that a server sending a byte now and then cannot
// stretch the exchange beyond its budget.
int64_t WaitUs(Ctx* c, int64_t seconds, uint32_t deadline_ms) {
  // Unsigned subtraction followed by a signed cast copes with a wrap of the millisecond tick. For
  // example, deadline 1000 and now 1500 give -500 and a zero wait.
  const int32_t left_ms = static_cast<int32_t>(deadline_ms - c->clock->TickMs());
  const int64_t left_us = left_ms > 0 ? static_cast<int64_t>(left_ms) * 1000 : 0;
  return std::min(Us(seconds), left_us);
}

// DDNSClient_SocketConnect: the connection is made only when the socket
// becomes writable within the budget.
int SocketConnect(Ctx* c, uint32_t address_be, uint16_t port, int64_t seconds) {
  int fd = c->sockets->OpenTcp();
  if (fd < 0) {
    LogRoutine("DDNSClient_SocketConnect", "Connect to the socket failed with Error Code: %d", errno);
    return -1;
  }
  if (!c->sockets->SetNonBlocking(fd)) {
    LogRoutine("DDNSClient_SocketConnect", "Connect to the socket failed with Error Code: %d", errno);
    c->sockets->Close(fd);
    return -1;
  }
  // Its result is not checked: on a non-blocking socket the connect normally stays in progress,
  // and only writability within the budget decides.
  c->sockets->Connect(fd, address_be, port);
  if (c->sockets->Wait(fd, true, Us(seconds)) != 1) {
    LogRoutine("DDNSClient_SocketConnect", "Connect to the socket failed with Error Code: %d", ETIMEDOUT);
    c->sockets->Close(fd);
    return -1;
  }
  return fd;
}

// DDNSClient_Send: all bytes or failure (the socket is then closed).
bool SocketSend(Ctx* c, int fd, const char* data, size_t size, int64_t seconds, uint32_t deadline_ms) {
  size_t sent = 0;
  int retries = 0;
  while (sent < size) {
    // Each wait is bounded both by seconds and by the exchange deadline, through WaitUs.
    if (c->sockets->Wait(fd, true, WaitUs(c, seconds, deadline_ms)) != 1) {
      LogRoutine("DDNSClient_Send", "select failed");
      c->sockets->Close(fd);
      return false;
    }
    long n = c->sockets->Send(fd, data + sent, size - sent);
    // A zero or would-block send counts as a stall. The counter covers the whole send and is not
    // reset when bytes go out.
    if (n == 0 || n == -EAGAIN || n == -EWOULDBLOCK) {
      if (++retries > kSendRetries) {
        LogRoutine("DDNSClient_Send", "Sent failed with Error Code: %d", EAGAIN);
        c->sockets->Close(fd);
        return false;
      }
      c->clock->SleepMs(kSendRetryPauseMs);
      continue;
    }
    // The socket layer reports errors as negated errno values, so -n is the code that gets logged.
    if (n < 0) {
      LogRoutine("DDNSClient_Send", "Sent failed with Error Code: %d", static_cast<int>(-n));
      c->sockets->Close(fd);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// DDNSClient_Recv: until the peer closes or the buffer is full.
bool SocketReceive(Ctx* c, int fd, char* buffer, size_t size, int64_t seconds, uint32_t deadline_ms) {
  size_t held = 0;
  while (true) {
    if (c->sockets->Wait(fd, false, WaitUs(c, seconds, deadline_ms)) != 1) {
      LogRoutine("DDNSClient_Recv", "select timeout");
      c->sockets->Close(fd);
      return false;
    }
    long n = c->sockets->Recv(fd, buffer + held, size - held);
    // A would-block after a readable wait just waits again; only the deadline limits how often.
    if (n == -EAGAIN || n == -EWOULDBLOCK) continue;
    if (n < 0) {
      LogRoutine("DDNSClient_Recv", "Recv failed with Error Code: %d", static_cast<int>(-n));
      c->sockets->Close(fd);
      return false;
    }
    held += static_cast<size_t>(n);
    // A zero-length read means the peer closed, so the reply is complete. A full buffer also ends
    // the read. Either way the text is terminated at held.
    if (n == 0 || held >= size) {
      buffer[held] = '\0';
      c->sockets->Close(fd);
      return true;
    }
  }
}

// DDNSClient_Communicate_ORNX_TCP: one connection, salt, request, reply.
int32_t ServiceExchange(Ctx* c, int type, uint32_t budget_s) {
  constexpr const char* kRoutine = "DDNSClient_Communicate_ORNX_TCP";
  uint32_t address = 0;
  // The server is resolved on every exchange, so each retry uses the current DNS answer.
  if (c->sockets->Resolve(c->server, &address) != 0) {
    LogRoutine(kRoutine, "DNS resolve failed: %s", c->server);
    return DDNSCLIENT_E_INVALIDARG;
  }
  const int64_t budget = budget_s;
  const uint32_t start = c->clock->TickMs();
  // The absolute deadline in tick milliseconds; it wraps together with the tick, which WaitUs
  // allows for.
  const uint32_t deadline = start + static_cast<uint32_t>(budget) * 1000u;
  // The connect waits for the whole budget rather than for WaitUs.
  int fd = SocketConnect(c, address, c->env.service_port, budget);
  if (fd < 0) {
    LogRoutine(kRoutine, "connect failed");
    return DDNS_R_NETWORK;
  }
  // Elapsed time is checked again after each step. A late step ends the exchange as a network
  // failure, which RetryWithinBudget tries again.
  const int64_t t1 = ElapsedS(c, start);
  if (t1 > budget) {
    LogRoutine(kRoutine, "timeout after connect");
    c->sockets->Close(fd);
    return DDNS_R_NETWORK;
  }
  // The salt comes as the GnuDIP TCP protocol sends it: 10 characters and a
  // line end, in one read.
  char salt[16] = {};
  long got = -1;
  if (c->sockets->Wait(fd, false, WaitUs(c, budget - t1, deadline)) == 1) got = c->sockets->Recv(fd, salt, 15);
  // A split read, or any extra bytes, makes a count other than 11 and fails the exchange.
  if (got != 11) {
    LogRoutine(kRoutine, "recv salt failed");
    c->sockets->Close(fd);
    return DDNS_R_NETWORK;
  }
  std::memset(c->salt, 0, sizeof c->salt);
  // Only the 10 salt characters are kept; the line end is dropped, and c->salt stays terminated.
  std::memcpy(c->salt, salt, 10);

  const int64_t t2 = ElapsedS(c, start);
  if (t2 > budget) {
    LogRoutine(kRoutine, "timeout after salt");
    c->sockets->Close(fd);
    return DDNS_R_NETWORK;
  }
  // The fields point into the context's buffers, which stay unchanged until ComposeRequest
  // returns.
  ddns::RequestFields fields;
  fields.salt = c->salt;
  fields.mac = c->mac;
  fields.email = c->email;
  fields.key = c->key;
  fields.host = c->host;
  fields.firmware = c->firmware;
  char text[ddns::kRequestMax + 1];
  int length = ddns::ComposeRequest(type, fields, text);
  if (length < 0) {
    LogRoutine(kRoutine, "Compose request failed");
    c->sockets->Close(fd);
    return DDNSCLIENT_E_INVALIDARG;
  }
  char encoded[kEncodedSize];
  // Room for the CR LF that ends the line.
  int32_t size = static_cast<int32_t>(sizeof encoded) - 2;
  // size goes in as the room left for the encoded text. On ORVA_E_BUFFER_TOO_SMALL it comes back
  // as the size required, which is logged.
  int32_t encoded_length = ORVAStrCodec_Encode(text, length, encoded, &size);
  std::memset(text, 0, sizeof text);  // it carries the key
  if (encoded_length < 0) {
    if (encoded_length == ORVA_E_BUFFER_TOO_SMALL)
      LogRoutine(kRoutine, "Encode:Require output size = %d", size);
    else
      LogRoutine(kRoutine, "ORVAStrCodec_Encode failed with Encode error = %x", static_cast<unsigned>(encoded_length));
    c->sockets->Close(fd);
    return DDNSCLIENT_E_INVALIDARG;
  }
  // With at most 497 encoded bytes, indexes encoded_length and encoded_length + 1 stay inside the
  // 499-byte buffer.
  encoded[encoded_length] = '\r';
  encoded[encoded_length + 1] = '\n';
  // SocketSend closes the socket itself on failure, so nothing is closed here.
  if (!SocketSend(c, fd, encoded, static_cast<size_t>(encoded_length) + 2, budget - t1 - t2, deadline))
    return DDNS_R_NETWORK;

  const int64_t t3 = ElapsedS(c, start);
  if (t3 > budget) {
    LogRoutine(kRoutine, "timeout after send");
    c->sockets->Close(fd);
    return DDNS_R_NETWORK;
  }
  std::memset(c->response, 0, sizeof c->response);
  // SocketReceive closes the socket on every path; the reply counts as complete only once the
  // server closes or the buffer fills.
  if (!SocketReceive(c, fd, c->response, kResponseSize, budget - t1 - t2 - t3, deadline)) return DDNS_R_RECEIVE;
  return DDNSCLIENT_OK;
}

// The maker's own check-IP exchange: the address after "retc=0:".
int32_t ServiceCheckIP(Ctx* c, uint32_t budget_s) {
  // A zero budget falls back to kCheckIpBudget (20 s).
  int32_t rc = ServiceExchange(c, ddns::kCheckIP, budget_s != 0 ? budget_s : kCheckIpBudget);
  if (rc != DDNSCLIENT_OK) return rc;
  if (!ddns::ExtractServiceAddress(c->response, c->public_ip)) {
    LogRoutine("DDNSClient_CheckIPRoutine", "Get IP failed");
    return DDNSCLIENT_FAIL;
  }
  return DDNSCLIENT_OK;
}

// A register reply is interpreted for the host's address. Only a missing reply (DDNS_R_RECEIVE)
// leads to the check below; other failures pass through unchanged.
int32_t RegisterExchange(Ctx* c, uint32_t* address_be) {
  int32_t rc = ServiceExchange(c, ddns::kRegister, c->budget_s);
  if (rc == DDNSCLIENT_OK) return ddns::InterpretRegisterReply(c->response, c->host, address_be);
  if (rc != DDNS_R_RECEIVE) return rc;
  // No reply: the registration may have taken effect all the same.
  uint32_t resolved = 0;
  if (c->sockets->Resolve(c->host, &resolved) != 0) return DDNS_R_RECEIVE;
  uint32_t public_be = 0;
  if (ServiceCheckIP(c, c->budget_s) != DDNSCLIENT_OK || !ddns::ParseAddress(c->public_ip, &public_be))
    return DDNS_R_RECEIVE;
  if (resolved != public_be) return DDNS_R_RECEIVE;
  *address_be = public_be;
  return DDNSCLIENT_OK;
}

// DDNSClient_Communicate: one check-IP GET through the small HTTP client.
int32_t CheckIPRoutine(Ctx* c) {
  // DDNSClient_GetPublicIP has already reduced checkip_index modulo 4, which keeps all three table
  // lookups in range.
  const CheckIpService& service = kCheckIpServices[c->checkip_index];
  std::memset(c->response, 0, sizeof c->response);
  HTTPClientInfo info;
  std::memset(&info, 0, sizeof info);
  const char* host = c->env.checkip_hosts[c->checkip_index];
  // A host from the environment overrides the site's default for this index; the port always comes
  // from the environment.
  if (host == nullptr) host = site::kCheckIpHosts[c->checkip_index];
  CopyCut(info.host, host);
  info.port = c->env.checkip_ports[c->checkip_index];
  CopyCut(info.path, service.path);
  // The firmware text also serves as the HTTP User-Agent.
  CopyCut(info.user_agent, c->firmware);
  // Microseconds in unsigned 32-bit: for example, 20 s gives 20,000,000.
  info.timeout_us = (c->budget_s != 0 ? c->budget_s : kCheckIpBudget) * 1000000u;
  info.buffer = c->response;
  info.buffer_size = static_cast<int32_t>(sizeof c->response);
  int32_t rc = HTTPClient_Get(c->http, &info);
  if (rc != HTTPCLIENT_OK) {
    // Only failures mapped to DDNS_R_NETWORK are logged here; the others return without a log
    // line.
    int32_t mapped = ddns::MapHttpClientFailure(rc);
    if (mapped == DDNS_R_NETWORK)
      LogRoutine("DDNSClient_Communicate", "HTTP get failed with error: %8x", static_cast<unsigned>(rc));
    return mapped;
  }
  // A non-positive buffer_size after the call, or an empty body, counts as a network failure.
  if (info.buffer_size <= 0 || c->response[0] == '\0') {
    LogRoutine(service.routine, "HTTP get Null data");
    return DDNS_R_NETWORK;
  }
  if (!ddns::ExtractAddress(c->response, service.marker, c->public_ip)) {
    LogRoutine("DDNSClient_CheckIPRoutine", "Get IP failed");
    return DDNSCLIENT_FAIL;
  }
  return DDNSCLIENT_OK;
}

// Step 1 and 2 of register and request-key: arguments, provider, settings.
int32_t CopyRequest(Ctx* c, const DDNSClientRequest* request, const char* routine, bool need_key) {
  // Only provider codes 5 and 24 are accepted, and the check happens before the lock is taken.
  if (request->provider != 5 && request->provider != 24) {
    LogRoutine(routine, "Invalid service provider: %d", static_cast<int>(request->provider));
    return DDNSCLIENT_E_INVALIDARG;
  }
  // The lock covers every copy, so a concurrent request cannot mix its fields with this one's.
  // Fields copied before a later check fails stay in the context.
  std::lock_guard<std::mutex> hold(c->lock);
  if (request->email == nullptr || *request->email == '\0') {
    LogRoutine(routine, "Need E-mail for ORNX DDNS");
    return DDNSCLIENT_E_INVALIDARG;
  }
  CopyCut(c->email, request->email);
  if (need_key) {
    if (request->key == nullptr || *request->key == '\0') {
      LogRoutine(routine, "Need password for ORNX DDNS");
      return DDNSCLIENT_E_INVALIDARG;
    }
    CopyCut(c->key, request->key);
  }
  if (request->host == nullptr || *request->host == '\0') {
    LogRoutine(routine, "Need hostname for ORNX DDNS");
    return DDNSCLIENT_E_INVALIDARG;
  }
  CopyCut(c->host, request->host);
  // With DDNSCLIENT_FLAG_SERVER, the request's server replaces the stored one, but only if it
  // resolves. Without the flag, the server from initialisation is used, and having none is an
  // error.
  if (request->flags & DDNSCLIENT_FLAG_SERVER) {
    if (request->server == nullptr || *request->server == '\0') {
      LogRoutine(routine, "Need server name for ORNX DDNS");
      return DDNSCLIENT_E_SERVERNAME;
    }
    uint32_t address = 0;
    if (c->sockets->Resolve(request->server, &address) != 0) {
      LogRoutine(routine, "Invalid ORNX DDNS server name");
      return DDNSCLIENT_E_SERVERNAME;
    }
    CopyCut(c->server, request->server);
  }
  if (c->server[0] == '\0') {
    LogRoutine(routine, "Need server name for ORNX DDNS");
    return DDNSCLIENT_E_SERVERNAME;
  }
  return DDNSCLIENT_OK;
}

// Runs exchanges while the budget lasts; a network failure is tried again
// after a pause, so that a refusing server is not hammered in a tight loop.
template <typename Exchange>
int32_t RetryWithinBudget(Ctx* c, Exchange exchange) {
  const uint32_t start = c->clock->TickMs();
  int32_t rc = DDNSCLIENT_FAIL;
  // The loop runs while the elapsed whole seconds are at most budget_s, so at least one exchange
  // always happens. Any result other than DDNS_R_NETWORK ends it. Each exchange has its own full
  // budget, so the call can last up to about twice budget_s. Quick refusals under a 30 s budget
  // give roughly 31 tries, 1 s apart.
  while (ElapsedS(c, start) <= c->budget_s) {
    rc = exchange();
    if (rc != DDNS_R_NETWORK) break;
    c->clock->SleepMs(kRetryPauseMs);
  }
  return rc;
}

}  // namespace

// Validates the init info and builds a context with the environment's clock and sockets, or the
// system ones when those are null. The context is handed out only when every step succeeded; on
// any failure after the argument check, *handle stays null.
int32_t DDNSClient_InitialWith(DDNSClientHandle* handle, const DDNSClientInitInfo* info, const ddns::Environment& env) {
  constexpr const char* kRoutine = "DDNSClient_Initial";
  if (handle == nullptr || info == nullptr) {
    LogRoutine(kRoutine, "Invalid arguments");
    return DDNSCLIENT_E_INVALIDARG;
  }
  *handle = nullptr;
  if (info->version != DDNSCLIENT_VERSION) {
    LogRoutine(kRoutine, "Invalid version: %08x", info->version);
    return DDNSCLIENT_E_VERSION;
  }
  Ctx* c = new (std::nothrow) Ctx;
  if (c == nullptr) {
    LogRoutine(kRoutine, "Out of memory");
    return DDNSCLIENT_E_NOMEMORY;
  }
  c->env = env;
  c->clock = env.clock != nullptr ? env.clock : &platform::SystemClock();
  c->sockets = env.sockets != nullptr ? env.sockets : &netenv::SystemHttpSockets();
  int32_t rc = DDNSCLIENT_OK;
  // The MAC is checked up to its first NUL within the fixed field, so an unterminated field is
  // still bounded.
  if (NetUtility_IsValidMACAddr(info->mac, static_cast<int>(strnlen(info->mac, sizeof info->mac))) != 1) {
    LogRoutine(kRoutine, "Invalid MAC address");
    rc = DDNSCLIENT_E_MAC;
  } else if (info->firmware[0] == '\0') {
    LogRoutine(kRoutine, "Need firmware version");
    rc = DDNSCLIENT_E_FIRMWARE;
  }
  if (rc == DDNSCLIENT_OK) {
    // The copies go through std::string with strnlen limits (12, 31 and 63 characters) because the
    // init fields may lack a terminator.
    CopyCut(c->mac, std::string(info->mac, strnlen(info->mac, 12)).c_str());
    CopyCut(c->firmware, std::string(info->firmware, strnlen(info->firmware, 31)).c_str());
    std::string server(info->server, strnlen(info->server, 63));
    uint32_t address = 0;
    if (!server.empty()) {
      // An unresolvable server is only logged. The context is still created without a server, and
      // a later request must then supply one with DDNSCLIENT_FLAG_SERVER.
      if (c->sockets->Resolve(server.c_str(), &address) == 0)
        CopyCut(c->server, server.c_str());
      else
        LogRoutine(kRoutine, "Invalid ORNX DDNS server name: %s", server.c_str());
    }
    netenv::HttpClientEnvironment http_env;
    http_env.clock = c->clock;
    http_env.sockets = c->sockets;
    // The HTTP client for check-IP uses the same clock and socket layer, so a substituted
    // environment applies to both paths.
    if (HTTPClient_CreateWith(&c->http, HTTPCLIENT_VERSION, http_env) != HTTPCLIENT_OK) {
      LogRoutine(kRoutine, "Create HTTP client failed");
      rc = DDNSCLIENT_E_HTTPCLIENT;
    }
  }
  if (rc != DDNSCLIENT_OK) {
    c->magic = 0;
    delete c;
    return rc;
  }
  *handle = c;
  return DDNSCLIENT_OK;
}

int32_t DDNSClient_Initial(DDNSClientHandle* handle, const DDNSClientInitInfo* info) {
  return DDNSClient_InitialWith(handle, info, ddns::Environment{});
}

int32_t DDNSClient_ORNXRegister(DDNSClientHandle handle, const DDNSClientRequest* request, uint32_t budget_s,
                                uint32_t* address_be) {
  constexpr const char* kRoutine = "DDNSClient_ORNXRegister";
  if (!Valid(handle) || request == nullptr || address_be == nullptr) {
    LogRoutine(kRoutine, "Invalid arguments");
    return DDNSCLIENT_E_INVALIDARG;
  }
  int32_t rc = CopyRequest(handle, request, kRoutine, true);
  if (rc != DDNSCLIENT_OK) return rc;
  // The budget is stored in the context because RegisterExchange and RetryWithinBudget read it
  // from there; 0 selects 30 s.
  handle->budget_s = budget_s != 0 ? budget_s : kRegisterBudget;
  rc = RetryWithinBudget(handle, [&] { return RegisterExchange(handle, address_be); });
  // The key is wiped after every call, success or not, so each register call must supply it again.
  std::memset(handle->key, 0, sizeof handle->key);
  return rc;
}

int32_t DDNSClient_ORNXRequestKey(DDNSClientHandle handle, const DDNSClientRequest* request, uint32_t budget_s) {
  constexpr const char* kRoutine = "DDNSClient_ORNXRequestKey";
  if (!Valid(handle) || request == nullptr) {
    LogRoutine(kRoutine, "Invalid arguments");
    return DDNSCLIENT_E_INVALIDARG;
  }
  int32_t rc = CopyRequest(handle, request, kRoutine, false);
  if (rc != DDNSCLIENT_OK) return rc;
  handle->budget_s = budget_s != 0 ? budget_s : kRequestKeyBudget;
  // Request-key needs no key; a server reply is interpreted, and only network failures are tried
  // again.
  return RetryWithinBudget(handle, [&] {
    int32_t r = ServiceExchange(handle, ddns::kRequestKey, handle->budget_s);
    return r == DDNSCLIENT_OK ? ddns::InterpretRequestKeyReply(handle->response) : r;
  });
}

int32_t DDNSClient_GetPublicIP(DDNSClientHandle handle, uint32_t budget_s, uint32_t* address_be, uint32_t index) {
  // Unlike the other calls, this one rejects a zero budget instead of falling back to a default.
  if (!Valid(handle) || address_be == nullptr || budget_s == 0) {
    LogRoutine("DDNSClient_GetPublicIP", "Invalid arguments");
    return DDNSCLIENT_E_INVALIDARG;
  }
  handle->budget_s = budget_s;
  // The index wraps modulo 4: for example, 5 selects service 1.
  handle->checkip_index = index % 4;
  int32_t rc = CheckIPRoutine(handle);
  if (rc != DDNSCLIENT_OK) return rc;
  // The extraction takes any run of digits and dots; only an address counts.
  if (!ddns::ParseAddress(handle->public_ip, address_be)) {
    LogRoutine("DDNSClient_GetPublicIP", "Invalid public address");
    return DDNSCLIENT_FAIL;
  }
  return DDNSCLIENT_OK;
}

int32_t DDNSClient_Release(DDNSClientHandle* handle) {
  // Releasing a null handle, or one already set to null, does nothing and succeeds.
  if (handle == nullptr || *handle == nullptr) return DDNSCLIENT_OK;
  Ctx* c = *handle;
  if (!Valid(c)) return DDNSCLIENT_E_INVALIDARG;
  if (c->http != nullptr) HTTPClient_Release(&c->http);
  c->magic = 0;
  // The key is wiped before the memory is freed.
  std::memset(c->key, 0, sizeof c->key);
  delete c;
  *handle = nullptr;
  return DDNSCLIENT_OK;
}

const char* DDNSClient_ResultMessage(int32_t code) {
  // Zero is success and maps to an empty text. Every other code, unlisted ones included, maps to a
  // fixed English text marked with TrLater.
  if (code == 0) return "";
  // The switch compares as unsigned, so the negative int32 codes match the hex values of the
  // cases.
  switch (static_cast<uint32_t>(code)) {
    case 0x80020000: return TrLater("Service provider is invalid.");
    case 0x80020001: return TrLater("Hostname is invalid.");
    case 0x80020002: return TrLater("Username/e-mail is invalid.");
    case 0x80020003: return TrLater("Password is invalid.");
    case 0x80020004: return TrLater("Authentication failed.");
    case 0x80020005:
      return TrLater("Hostname has registered or changed successfully in 10 minutes. Please try again latter.");
    case 0x80020006: return TrLater("Server error.");
    case 0x80020007: return TrLater("Hostname abuses.");
    case 0x80020008: return TrLater("Register interval is invalid, please try again later.");
    case 0x80020009: return TrLater("Invalid MAC. Please contact to your retailer for more details.");
    case 0x8002000A: return TrLater("Hostname is already in use. Please choose another one and try again.");
    case 0x8002000B: return TrLater("Check IP failed.");
    case 0x8002000C: return TrLater("Hostname(domain)/username(email)/password(key) do not match.");
    case 0x8002000D: return TrLater("Unknown response.");
    case 0x8002000E: return TrLater("Update system for DDNS is invalid.");
    case 0x8002000F: return TrLater("User agent is invalid.");
    case 0x80020010: return TrLater("Network error.");
    case 0x80020011: return TrLater("Receive error.");
    case 0x80020012: return TrLater("Database connects error on DDNS server.");
    case 0x80020013: return TrLater("Database update error on DDNS server.");
    case 0x80020014: return TrLater("Database reference error on DDNS server.");
    case 0x80020015: return TrLater("DNS update error on DDNS server.");
    default: return TrLater("Other errors.");
  }
}
