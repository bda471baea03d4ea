// The small HTTP client: one GET as a state machine over one time budget.

#include "netenv/http_client.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "netenv/http_reply.h"
#include "netenv/netenv_log.h"

namespace {

// Written when a context is created, checked by ValidContext on every call, and cleared by Release
// before the context is deleted.
constexpr uint32_t kContextMagic = 0x48434C54;  // "HCLT"
constexpr size_t kRequestSize = 2048;
// The header buffer gets one extra byte so the held bytes can always be NUL-terminated, even at
// 2048.
constexpr size_t kHeaderSize = 2048;
// The default amount asked when neither a length nor a chunk bounds the body. It is also the
// scratch size when the body is dropped.
constexpr int64_t kBodyPiece = 1024;

// RunStep dispatches on these values in order. Each step advances r.state itself, and any state
// past kReceiveBody ends the loop.
enum State : int {
  kIdle = 0,
  kConnect = 1,
  kCompose = 2,
  kAuthorise = 3,
  kSendRequest = 4,
  kReceiveHeader = 5,
  kSendBody = 6,
  kReceiveBody = 7,
  kFinish = 8,
};

}  // namespace

struct HTTPClientContext {
  uint32_t magic = kContextMagic;
  platform::Clock* clock = nullptr;
  netenv::HttpSocketApi* sockets = nullptr;

  // Everything below is cleared after every request.
  struct Request {
    // Any state other than kIdle makes ClientSetting answer HTTPCLIENT_E_RUNNING and Release
    // answer HTTPCLIENT_E_BUSY. Finish returns it to kIdle.
    int state = kIdle;
    int running = 0;
    char host[128] = {};
    uint32_t host_address = 0;
    int port = 0;
    char path[512] = {};
    char user_agent[256] = {};
    char referer[256] = {};
    char content_type[256] = {};
    bool keep_alive = false;
    int fd = -1;
    bool connect_started = false;
    // A microsecond budget taken from info->timeout_us and shrunk by every charge. clock_mark is
    // the millisecond tick of the last charge.
    int64_t budget_us = 0;
    uint32_t clock_mark = 0;
    // The last step Enter saw; the mark is reset only when a different step begins.
    int step_entered = kIdle;
    char request[kRequestSize] = {};
    size_t request_length = 0;
    size_t sent = 0;
    // Received bytes not yet consumed: partial header lines, then chunk-size lines and any body
    // bytes that arrived along with them.
    char header[kHeaderSize + 1] = {};
    size_t held = 0;
    netenv::http::ReplyHeader reply;
    int64_t remaining_length = 0;
    int64_t chunk_remaining = 0;
    bool need_chunk_size = false;
    bool first_chunk = false;
    int32_t stored = 0;
    // The result reported when the transfer itself succeeds: HTTPCLIENT_OK for a 200 reply,
    // otherwise HTTPCLIENT_E_STATUS plus the status code.
    int32_t provisional = 0;
    HTTPClientInfo* info = nullptr;
    bool drop_body = false;
  } r;
};

namespace {

using netenv::Log;
using Ctx = HTTPClientContext;

bool IsRepeat(int32_t code) {
  // These codes make the request loop run the same step again. The budget still shrinks on each
  // try, so repeats end in a timeout once it is spent.
  return code == HTTPCLIENT_W_WAITEMPTY || code == HTTPCLIENT_W_NOTINSET || code == HTTPCLIENT_W_WOULDBLOCK;
}

void CloseSocket(Ctx* c) {
  // The fd is set to -1 afterwards, so later steps see HTTPCLIENT_E_SOCKET or
  // HTTPCLIENT_E_SOCKETCLOSED.
  if (c->r.fd >= 0) c->sockets->Close(c->r.fd);
  c->r.fd = -1;
}

// The server closed the connection: the request ends without a failure.
void EndClosed(Ctx* c) {
  // A zero-byte receive arrives here; Finish then reports the provisional result and whatever was
  // stored.
  CloseSocket(c);
  c->r.state = kFinish;
}

void Enter(Ctx* c, int step) {
  // Repeated calls within one step keep the running mark, while a new step starts charging from
  // its own first call.
  if (c->r.step_entered == step) return;
  c->r.step_entered = step;
  c->r.clock_mark = c->clock->TickMs();
}

// HTTPClient_ComputeTimeOut: charges the time since the mark to the budget.
bool ComputeTimeOut(Ctx* c) {
  uint32_t now = c->clock->TickMs();
  uint32_t elapsed = now - c->r.clock_mark;
  // Unsigned subtraction gives the right elapsed time across a tick wrap. For example, a 5,000,000
  // us budget with 1,200 ms elapsed leaves 3,800,000 us; 5,000 ms or more empties it and fails.
  if (static_cast<int64_t>(elapsed) < c->r.budget_us / 1000) {
    c->r.budget_us -= static_cast<int64_t>(elapsed) * 1000;
    c->r.clock_mark = now;
    return true;
  }
  c->r.budget_us = 0;
  Log("HTTPClient_ComputeTimeOut(): The State %d Timeout \r\n", c->r.state);
  return false;
}

int32_t SocketConn(Ctx* c) {
  // Waits for the non-blocking connect to make the socket writable. Hard failures close the
  // socket, while an empty or not-ready wait returns a repeat code and keeps it open.
  if (c->r.fd < 0) {
    Log("HTTPClient_Socket_Conn(): return HTTPCLIENT_E_SOCKET \r\n");
    return HTTPCLIENT_E_SOCKET;
  }
  if (!ComputeTimeOut(c)) {
    Log("HTTPClient_Socket_Conn(): before select(), return HTTPCLIENT_E_CONNECTTIMEOUT\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_CONNECTTIMEOUT;
  }
  // Charged both before and after the wait, so time spent blocked inside Wait also counts against
  // the budget.
  int ready = c->sockets->Wait(c->r.fd, true, c->r.budget_us);
  if (!ComputeTimeOut(c)) {
    Log("HTTPClient_Socket_Conn(): after select(), return HTTPCLIENT_E_CONNECTTIMEOUT\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_CONNECTTIMEOUT;
  }
  if (ready < 0) {
    Log("HTTPClient_Socket_Conn(): return HTTPCLIENT_E_SOCKETSELECTERROR \r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_SOCKETSELECTERROR;
  }
  if (ready == 0) {
    Log("HTTPClient_Socket_Conn(): iSelect = 0\r\n");
    return HTTPCLIENT_W_WAITEMPTY;
  }
  if (ready != 1) {
    Log("HTTPClient_Socket_Conn():  FD_ISSET() = 0\r\n");
    return HTTPCLIENT_W_NOTINSET;
  }
  return HTTPCLIENT_OK;
}

int32_t SocketSend(Ctx* c, const char* data, size_t size, size_t& sent) {
  sent = 0;
  if (c->r.fd < 0) {
    Log("HTTPClient_Socket_Send(): return HTTPCLIENT_E_SOCKET \r\n");
    return HTTPCLIENT_E_SOCKET;
  }
  if (data == nullptr || size == 0) {
    Log("HTTPClient_Socket_Send(): return HTTPCLIENT_E_SENDBUF \r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_SENDBUF;
  }
  if (!ComputeTimeOut(c)) {
    Log("HTTPClient_Socket_Send(): before select(), return HTTPCLIENT_E_SENDTIMEOUT\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_SENDTIMEOUT;
  }
  int ready = c->sockets->Wait(c->r.fd, true, c->r.budget_us);
  if (!ComputeTimeOut(c)) {
    CloseSocket(c);
    return HTTPCLIENT_E_SENDTIMEOUT;
  }
  if (ready < 0) {
    Log("HTTPClient_Socket_Send(): return HTTPCLIENT_E_SOCKETSELECTERROR\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_SOCKETSELECTERROR;
  }
  if (ready == 0) {
    Log("HTTPClient_Socket_Send(): select =0 \r\n");
    return HTTPCLIENT_W_WAITEMPTY;
  }
  if (ready != 1) {
    Log("HTTPClient_Socket_Send(): FD_ISSET() =0 \r\n");
    return HTTPCLIENT_W_NOTINSET;
  }
  long n = c->sockets->Send(c->r.fd, data, size);
  // Send returns a negative errno on failure; would-block is retried by the loop, and any other
  // error closes the socket.
  if (n == -EAGAIN || n == -EWOULDBLOCK) return HTTPCLIENT_W_WOULDBLOCK;
  if (n < 0) {
    Log("HTTPClient_Socket_Send(): socket error=%d \r\n", static_cast<int>(-n));
    CloseSocket(c);
    return HTTPCLIENT_E_SEND;
  }
  sent = static_cast<size_t>(n);
  return HTTPCLIENT_OK;
}

int32_t SocketRecv(Ctx* c, char* data, size_t size, size_t& received) {
  received = 0;
  if (c->r.fd < 0) {
    Log("HTTPClient_Socket_Recv(): return HTTPCLIENT_E_SOCKET \r\n");
    return HTTPCLIENT_E_SOCKET;
  }
  if (data == nullptr || size == 0) {
    Log("HTTPClient_Socket_Recv(): return HTTPCLIENT_E_RECVBUF \r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_RECVBUF;
  }
  if (!ComputeTimeOut(c)) {
    Log("HTTPClient_Socket_Recv(): before select(), return HTTPCLIENT_E_RECVTIMEOUT\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_RECVTIMEOUT;
  }
  int ready = c->sockets->Wait(c->r.fd, false, c->r.budget_us);
  if (!ComputeTimeOut(c)) {
    Log("HTTPClient_Socket_Recv(): after select(), return HTTPCLIENT_E_RECVTIMEOUT\r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_RECVTIMEOUT;
  }
  if (ready < 0) {
    Log("HTTPClient_Socket_Recv(): return HTTPCLIENT_E_SOCKETSELECTERROR \r\n");
    CloseSocket(c);
    return HTTPCLIENT_E_SOCKETSELECTERROR;
  }
  if (ready == 0) {
    Log("HTTPClient_Socket_Recv(): iSelect = 0 \r\n");
    return HTTPCLIENT_W_WAITEMPTY;
  }
  if (ready != 1) {
    Log("HTTPClient_Socket_Recv():  FD_ISSET()=0 \r\n");
    return HTTPCLIENT_W_NOTINSET;
  }
  // A zero return means the peer closed the connection; callers treat that as the end of the reply
  // or as a cut-short body.
  long n = c->sockets->Recv(c->r.fd, data, size);
  if (n == -EAGAIN || n == -EWOULDBLOCK) return HTTPCLIENT_W_WOULDBLOCK;
  if (n < 0) {
    Log("HTTPClient_Socket_Recv(): socket error=%d \r\n", static_cast<int>(-n));
    CloseSocket(c);
    return HTTPCLIENT_E_RECV;
  }
  received = static_cast<size_t>(n);
  return HTTPCLIENT_OK;
}

// Drops n bytes from the front of the header buffer.
void DropHeld(Ctx* c, size_t n) {
  // The source and destination overlap, hence memmove. n must not exceed held.
  std::memmove(c->r.header, c->r.header + n, c->r.held - n);
  c->r.held -= n;
  c->r.header[c->r.held] = '\0';
}

int32_t StepConnect(Ctx* c) {
  Enter(c, kConnect);
  // connect_started keeps a repeat call from opening a second socket; it only waits again on the
  // pending connect.
  if (!c->r.connect_started) {
    uint32_t address = c->r.host_address;
    if (address == 0 && c->r.host[0] != '\0') {
      in_addr dotted{};
      // A dotted address is used directly; only other names go through Resolve. A given
      // host_address skips both.
      if (inet_aton(c->r.host, &dotted) != 0)
        address = dotted.s_addr;
      else if (c->sockets->Resolve(c->r.host, &address) != 0)
        return HTTPCLIENT_E_RESOLVE;
    }
    int fd = c->sockets->OpenTcp();
    if (fd < 0) return HTTPCLIENT_E_SOCKETCREATE;
    if (!c->sockets->SetNonBlocking(fd)) {
      c->sockets->Close(fd);
      return HTTPCLIENT_E_NONBLOCKING;
    }
    c->sockets->SetReuseAddress(fd);
    c->r.fd = fd;
    c->r.host_address = address;
    c->sockets->Connect(fd, address, static_cast<uint16_t>(c->r.port));
    c->r.connect_started = true;
  }
  if (int32_t code = SocketConn(c); code != HTTPCLIENT_OK) return code;
  c->r.state = kCompose;
  return HTTPCLIENT_OK;
}

int32_t StepCompose(Ctx* c) {
  char dotted[INET_ADDRSTRLEN] = {};
  const char* host = c->r.host;
  // With no host name, the Host line uses the dotted form of host_address, which is kept in
  // network order.
  if (host[0] == '\0') {
    in_addr a{c->r.host_address};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    host = dotted;
  }
  netenv::http::RequestText text{c->r.path, host, c->r.port, c->r.user_agent, c->r.content_type, c->r.referer,
                                 c->r.keep_alive};
  c->r.request_length = netenv::http::ComposeRequest(text, c->r.request, sizeof c->r.request);
  c->r.sent = 0;
  c->r.held = 0;
  c->r.header[0] = '\0';
  c->r.state = kAuthorise;
  return HTTPCLIENT_OK;
}

// Credentials are never sent by this client; only the empty line is added.
int32_t StepAuthorise(Ctx* c) {
  // Three bytes are copied, including the terminator, so the line is added only when they fit.
  // With the 2048-byte buffer, a request of up to 2045 bytes gets it.
  if (c->r.request_length + 2 < sizeof c->r.request) {
    std::memcpy(c->r.request + c->r.request_length, "\r\n", 3);
    c->r.request_length += 2;
  }
  c->r.state = kSendRequest;
  return HTTPCLIENT_OK;
}

int32_t StepSendRequest(Ctx* c) {
  Enter(c, kSendRequest);
  if (c->r.fd < 0) return HTTPCLIENT_E_SOCKETCLOSED;
  size_t sent = 0;
  int32_t code = SocketSend(c, c->r.request + c->r.sent, c->r.request_length - c->r.sent, sent);
  if (code != HTTPCLIENT_OK) return code;
  c->r.sent += sent;
  // Partial sends add to r.sent and the next call sends the rest; the state moves on only once
  // every byte has gone.
  if (c->r.sent == c->r.request_length) c->r.state = kSendBody;
  return HTTPCLIENT_OK;
}

int32_t StepSendBody(Ctx* c) {
  Enter(c, kSendBody);
  if (c->r.fd < 0) return HTTPCLIENT_E_SOCKETCLOSED;
  c->r.state = kReceiveHeader;  // a GET has no body
  return HTTPCLIENT_OK;
}

// HTTPClient_ChunkedLen: reads the next chunk-size line from the held bytes,
// receiving more while a line may still be coming.
int32_t ChunkedLen(Ctx* c) {
  // Bytes already held are parsed first. Only when a line may still be incomplete is more
  // received, into the header buffer after what is held.
  for (;;) {
    size_t consumed = 0;
    int64_t size = 0;
    switch (netenv::http::ParseChunkLine(c->r.header, c->r.held, consumed, size)) {
      case netenv::http::ChunkLine::kLast:
        c->r.need_chunk_size = false;
        c->r.state = kFinish;
        return HTTPCLIENT_OK;
      case netenv::http::ChunkLine::kError:
        Log("HTTPClient_ChunkedLen(): return HTTPCLIENT_E_CHUNKLEN\r\n");
        return HTTPCLIENT_E_CHUNKLEN;
      case netenv::http::ChunkLine::kSize:
        Log("HTTPClient_ChunkedLen(): PTHIS->iHTTPRecvChunkedLen=%d\r\n", static_cast<int>(size));
        DropHeld(c, consumed);
        c->r.chunk_remaining = size;
        c->r.need_chunk_size = false;
        c->r.first_chunk = false;
        return HTTPCLIENT_OK;
      case netenv::http::ChunkLine::kNeedMore:
        break;
    }
    size_t want = netenv::http::ChunkBytesWanted(c->r.held);
    size_t received = 0;
    int32_t code = SocketRecv(c, c->r.header + c->r.held, want, received);
    if (IsRepeat(code)) return code;
    if (code != HTTPCLIENT_OK) {
      Log("HTTPClient_ChunkedLen(): get chunk length failed!!\r\n");
      return code;
    }
    // A close while a size line is awaited ends the request without a failure.
    if (received == 0) {
      EndClosed(c);
      return HTTPCLIENT_OK;
    }
    c->r.held += received;
    c->r.header[c->r.held] = '\0';
  }
}

int32_t ReadChunkSize(Ctx* c) {
  // Set before parsing, so a repeat code returned from ChunkedLen brings StepReceiveBody straight
  // back here.
  c->r.need_chunk_size = true;
  int32_t code = ChunkedLen(c);
  if (code != HTTPCLIENT_OK && !IsRepeat(code) && c->r.first_chunk)
    Log("HTTPClient_ParseHeaderEnd(): get chunk length failed!!\r\n");
  return code;
}

int32_t HeaderEnd(Ctx* c) {
  const netenv::http::ReplyHeader& h = c->r.reply;
  // A 401 or 407 reply records the authentication kind in the caller's record (2 if the header
  // gave 2, otherwise 1) and ends the request with that error.
  if (h.status == netenv::http::kStatusUnauthorized) {
    c->r.info->server_auth = h.server_auth == 2 ? 2 : 1;
    return HTTPCLIENT_E_UNAUTHORIZED;
  }
  if (h.status == netenv::http::kStatusProxyUnauthorized) {
    c->r.info->proxy_auth = h.proxy_auth == 2 ? 2 : 1;
    return HTTPCLIENT_E_PROXYUNAUTHORIZED;
  }
  // Status 0 means no status line was parsed.
  if (h.status == 0) return HTTPCLIENT_E_STATUS;
  c->r.remaining_length = h.content_length;
  c->r.state = kReceiveBody;
  if (!h.chunked) return HTTPCLIENT_OK;
  c->r.first_chunk = true;
  return ReadChunkSize(c);
}

int32_t StepReceiveHeader(Ctx* c) {
  Enter(c, kReceiveHeader);
  if (c->r.fd < 0) return HTTPCLIENT_E_SOCKETCLOSED;
  size_t received = 0;
  // A header line that fills the whole buffer leaves no room: the receive
  // then fails with HTTPCLIENT_E_RECVBUF.
  int32_t code = SocketRecv(c, c->r.header + c->r.held, kHeaderSize - c->r.held, received);
  if (code != HTTPCLIENT_OK) return code;
  if (received == 0) {
    EndClosed(c);
    return HTTPCLIENT_OK;
  }
  c->r.held += received;
  c->r.header[c->r.held] = '\0';
  bool ended = false;
  // The header can span several receives. Parsed bytes are dropped, and any remainder (a partial
  // line or early body bytes) stays held for the next call.
  size_t consumed = netenv::http::ParseHeaderBytes(c->r.reply, c->r.header, c->r.held, ended);
  DropHeld(c, consumed);
  c->r.provisional = c->r.reply.status == netenv::http::kStatusOk ? HTTPCLIENT_OK
                                                                   : HTTPCLIENT_E_STATUS + c->r.reply.status;
  return ended ? HeaderEnd(c) : HTTPCLIENT_OK;
}

// HTTPClient_RecvData: one piece of the body.
int32_t StepReceiveBody(Ctx* c) {
  // Held bytes are served before any new receive.
  Enter(c, kReceiveBody);
  if (c->r.need_chunk_size) return ReadChunkSize(c);
  if (c->r.fd < 0) return HTTPCLIENT_E_SOCKETCLOSED;
  const netenv::http::ReplyHeader& h = c->r.reply;
  HTTPClientInfo* info = c->r.info;

  // HTTPClient_GetBuffer: the room left in the caller's buffer.
  char scratch[kBodyPiece];
  char* into = c->r.drop_body ? scratch : info->buffer + c->r.stored;
  int64_t room = c->r.drop_body ? kBodyPiece : info->buffer_size - c->r.stored;

  enum { kFromLength, kFromChunk, kDefault } source = kDefault;
  int64_t ask = kBodyPiece;
  if (h.length_known && c->r.remaining_length != 0) {
    ask = c->r.remaining_length;
    source = kFromLength;
  } else if (h.chunked && c->r.chunk_remaining != 0) {
    ask = c->r.chunk_remaining;
    source = kFromChunk;
  }
  // The amount asked is bounded by the remaining length or chunk, else 1024, and then by the room
  // left. For example, 3,000 bytes remaining with 2,000 bytes of room asks 2,000.
  if (ask > room) ask = room;

  size_t got = 0;
  if (c->r.held > 0) {
    got = c->r.held < static_cast<size_t>(ask) ? c->r.held : static_cast<size_t>(ask);
    std::memcpy(into, c->r.header, got);
    DropHeld(c, got);
  } else {
    int32_t code = SocketRecv(c, into, static_cast<size_t>(ask), got);
    if (code != HTTPCLIENT_OK) return code;
    if (got == 0) {
      // A body cut short of its announced length or chunk is not a reply.
      if ((source == kFromLength) || (source == kFromChunk)) {
        CloseSocket(c);
        return HTTPCLIENT_E_RECV;
      }
      EndClosed(c);
      return HTTPCLIENT_OK;
    }
  }

  if (!c->r.drop_body) c->r.stored += static_cast<int32_t>(got);
  if (source == kFromLength) c->r.remaining_length -= static_cast<int64_t>(got);
  if (source == kFromChunk) c->r.chunk_remaining -= static_cast<int64_t>(got);
  // Filling the caller's buffer exactly ends the request with HTTPCLIENT_E_BUFFERFULL, even when
  // more body remains.
  if (!c->r.drop_body && c->r.stored == info->buffer_size) return HTTPCLIENT_E_BUFFERFULL;
  if (h.length_known && c->r.remaining_length == 0) {
    c->r.state = kFinish;
    return HTTPCLIENT_OK;
  }
  // An exhausted chunk makes the next size line be read now, which sets need_chunk_size again if
  // it cannot finish yet.
  if (h.chunked && c->r.chunk_remaining == 0) return ReadChunkSize(c);
  return HTTPCLIENT_OK;
}

int32_t RunStep(Ctx* c) {
  switch (c->r.state) {
    case kIdle:
      // Idle only moves to kConnect; the loop's next turn starts the connect.
      c->r.state = kConnect;
      return HTTPCLIENT_OK;
    case kConnect:
      return StepConnect(c);
    case kCompose:
      return StepCompose(c);
    case kAuthorise:
      return StepAuthorise(c);
    case kSendRequest:
      return StepSendRequest(c);
    case kSendBody:
      return StepSendBody(c);
    case kReceiveHeader:
      return StepReceiveHeader(c);
    case kReceiveBody:
      return StepReceiveBody(c);
    default:
      c->r.running = 0;
      return HTTPCLIENT_OK;
  }
}

// Closes the socket, reports the outcome into the record and clears the
// context back to idle.
int32_t Finish(Ctx* c, int32_t failure) {
  CloseSocket(c);
  int32_t result = failure;
  if (failure == HTTPCLIENT_OK) {
    // On success the caller's buffer_size is overwritten with the number of bytes stored. A
    // dropped body leaves it as given.
    if (!c->r.drop_body) c->r.info->buffer_size = c->r.stored;
    result = c->r.provisional;
  }
  // The whole Request is reset, which returns the state to kIdle, unsets the fd and forgets the
  // caller's record.
  c->r = HTTPClientContext::Request{};
  return result;
}

void CopyField(char* to, size_t to_size, const char* from, size_t from_size) {
  // The source is read at most to its own size, the copy is cut to fit, and the result is always
  // terminated. A 300-character name into 256 bytes keeps 255 of them.
  size_t n = strnlen(from, from_size);
  if (n > to_size - 1) n = to_size - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

bool ValidContext(const HTTPClientContext* c) { return c != nullptr && c->magic == kContextMagic; }

}  // namespace

int32_t HTTPClient_CreateWith(HTTPClientHandle* handle, uint32_t version, const netenv::HttpClientEnvironment& env) {
  if (handle == nullptr) return HTTPCLIENT_E_HANDLE;
  if (version != HTTPCLIENT_VERSION) return HTTPCLIENT_E_VERSION;
  // An allocation failure gives HTTPCLIENT_E_NOMEMORY and leaves *handle untouched.
  auto* c = new (std::nothrow) HTTPClientContext;
  if (c == nullptr) return HTTPCLIENT_E_NOMEMORY;
  // A null clock or socket layer in the environment falls back to the system one.
  c->clock = env.clock != nullptr ? env.clock : &platform::SystemClock();
  c->sockets = env.sockets != nullptr ? env.sockets : &netenv::SystemHttpSockets();
  *handle = c;
  return HTTPCLIENT_OK;
}

int32_t HTTPClient_Create(HTTPClientHandle* handle, uint32_t version) {
  return HTTPClient_CreateWith(handle, version, netenv::HttpClientEnvironment{});
}

int32_t HTTPClient_Release(HTTPClientHandle* handle) {
  if (handle == nullptr || !ValidContext(*handle)) return HTTPCLIENT_E_HANDLE;
  // Refused while a request's state is not idle; the handle then stays valid.
  if ((*handle)->r.state != kIdle) return HTTPCLIENT_E_BUSY;
  (*handle)->magic = 0;
  delete *handle;
  *handle = nullptr;
  return HTTPCLIENT_OK;
}

int32_t HTTPClient_Get(HTTPClientHandle handle, HTTPClientInfo* info) {
  // A blocking request of method 0, the only combination ClientSetting accepts.
  return HTTPClient_ClientSetting(handle, info, 1, 0);
}

int32_t HTTPClient_ClientSetting(HTTPClientHandle handle, HTTPClientInfo* info, int32_t blocking, int32_t method) {
  if (!ValidContext(handle)) return HTTPCLIENT_E_HANDLE;
  if (info == nullptr) return HTTPCLIENT_E_INFO;
  Ctx* c = handle;
  if (c->r.state != kIdle) return HTTPCLIENT_E_RUNNING;
  if (info->timeout_us == 0) return HTTPCLIENT_E_TIMEOUTARG;
  bool no_buffer = info->no_buffer != 0 || info->no_buffer2 != 0;
  bool drop_body = false;
  // With neither no-buffer flag set a buffer is required; with a flag set and no buffer, body
  // bytes are received into scratch and dropped. A given buffer is zeroed over its full size.
  if (!no_buffer || info->buffer != nullptr) {
    if (info->buffer == nullptr) return HTTPCLIENT_E_BUFFERARG;
    // A negative size would be taken as a huge one.
    if (info->buffer_size <= 0) return HTTPCLIENT_E_BUFFERSIZEARG;
    std::memset(info->buffer, 0, static_cast<size_t>(info->buffer_size));
  } else {
    drop_body = true;
  }
  if (info->connection_mode == 1) {
    if (info->proxy_port == 0) return HTTPCLIENT_E_PROXYPORT;
    if ((info->proxy_address == 0 || info->proxy_address == 0xFFFFFFFFu) && info->proxy_host[0] == '\0')
      return HTTPCLIENT_E_PROXYHOST;
  } else {
    // Beyond 65535 the port would wrap to another one.
    if (info->port <= 0 || info->port > 65535) return HTTPCLIENT_E_PORT;
    // The all-ones address counts as unset, so a host name must then be given.
    if (info->host_address == 0xFFFFFFFFu) info->host_address = 0;
    if (info->host_address == 0 && info->host[0] == '\0') return HTTPCLIENT_E_HOST;
  }
  if (info->path[0] == '\0') return HTTPCLIENT_E_PATH;
  // Only straight, blocking GET requests are built.
  if (info->connection_mode != 0 || blocking != 1 || method != 0) return HTTPCLIENT_E_INFO;

  CopyField(c->r.host, sizeof c->r.host, info->host, sizeof info->host);
  c->r.host_address = info->host_address;
  c->r.port = info->port;
  CopyField(c->r.path, sizeof c->r.path, info->path, sizeof info->path);
  CopyField(c->r.user_agent, sizeof c->r.user_agent, info->user_agent, sizeof info->user_agent);
  CopyField(c->r.referer, sizeof c->r.referer, info->referer, sizeof info->referer);
  CopyField(c->r.content_type, sizeof c->r.content_type, info->content_type, sizeof info->content_type);
  c->r.keep_alive = info->keep_alive == 1;
  c->r.budget_us = info->timeout_us;
  c->r.info = info;
  c->r.drop_body = drop_body;
  c->r.running = 1;

  int32_t failure = HTTPCLIENT_OK;
  // Each step returns OK to continue or a repeat code to try again. Any other code stops the loop,
  // and Finish turns it into the result.
  while (c->r.running == 1) {
    int32_t code = RunStep(c);
    if (code == HTTPCLIENT_OK) continue;
    if (IsRepeat(code)) {
      Log("HTTPClient_ClientSetting(): Warning not handle: %08x\r\n", static_cast<unsigned>(code));
      continue;
    }
    failure = code;
    break;
  }
  return Finish(c, failure);
}
