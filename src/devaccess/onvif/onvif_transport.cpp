/*
 * Runs one SOAP POST over HTTP/1.1 on the asynchronous NetService and decodes the raw answer. The
 * returned transport composes the request and chains Connect, SendAll and repeated Read callbacks
 * on the service's worker thread. The calling thread blocks on a promise until the peer closes.
 * ParseHttpAnswer then splits out the status, the WWW-Authenticate values and the body, decoding
 * chunked or Content-Length framing. The request's "Connection: close" header is what lets the
 * peer's close mark the end of the reply.
 */
#include "devaccess/onvif/onvif_transport.h"

#include <cctype>
#include <future>
#include <memory>

#include "devaccess/net_status.h"

namespace devaccess::onvif {
namespace {

// Bounds both the bytes collected by Read and the lengths the parsers accept.
constexpr size_t kMaxReply = 4u << 20;  // far above any answer the client reads

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// "5\r\nhello\r\n0\r\n\r\n" gives "hello". Chunk extensions after ';' and trailers after the zero
// chunk are ignored. A truncated chunk fails.
bool Dechunk(std::string_view in, std::string& out) {
  out.clear();
  for (;;) {
    size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return false;
    size_t size = 0;
    std::string_view digits = Trim(in.substr(0, in.find_first_of(";\r")));
    if (digits.empty()) return false;
    for (char c : digits) {
      // Checking the size before shifting keeps size*16 from overflowing on a long digit run.
      if (!std::isxdigit(static_cast<unsigned char>(c)) || size > kMaxReply) return false;
      size = size * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                         : std::tolower(c) - 'a' + 10);
    }
    in.remove_prefix(eol + 2);
    if (size == 0) return true;
    if (in.size() < size) return false;
    out.append(in.substr(0, size));
    in.remove_prefix(size);
    if (in.substr(0, 2) == "\r\n") in.remove_prefix(2);
  }
}

// One call's state on the service's worker thread.
struct Call : std::enable_shared_from_this<Call> {
  NetService& service;
  ConnectionId connection = 0;
  std::string request;
  std::string reply;
  char buffer[4096];
  // Finish fulfils this promise. It must run once per call, since a second set_value throws
  // std::future_error.
  std::promise<int32_t> done;
  explicit Call(NetService& s) : service(s) {}

  void Finish(int32_t status) {
    service.Close(connection);
    done.set_value(status);
  }
  void Read() {
    auto self = shared_from_this();
    // Each completed read appends its bytes and issues the next read. The peer closing is the
    // normal end of the reply.
    int32_t rc = service.Read(connection, buffer, sizeof buffer, [self](int32_t status, size_t bytes) {
      if (status == kNetOk) {
        self->reply.append(self->buffer, bytes);
        // Stops collecting once the reply passes kMaxReply.
        if (self->reply.size() > kMaxReply) return self->Finish(kNetSocketError);
        return self->Read();
      }
      self->Finish(status == kNetPeerClosed ? kNetOk : status);
    });
    if (rc != kNetOk) Finish(rc);
  }
};

}  // namespace

std::string ComposeSoapPost(const HttpExchange& ex) {
  std::string out = "POST " + ex.path + " HTTP/1.1\r\nHost: " + ex.host;
  // Port 80 is left out of Host; port 8080 on host cam gives "Host: cam:8080".
  if (ex.port != 80) out += ":" + std::to_string(ex.port);
  out += "\r\nContent-Type: " + ex.content_type + "\r\nContent-Length: " + std::to_string(ex.body.size()) + "\r\n";
  if (!ex.soap_action.empty()) out += "SOAPAction: " + ex.soap_action + "\r\n";
  if (!ex.authorization.empty()) out += "Authorization: " + ex.authorization + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + ex.body;
}

// Needs the full header block and an "HTTP/1." start. The status is the three digits after the
// first space. A parse failure may leave out partly filled.
bool ParseHttpAnswer(std::string_view raw, HttpAnswer& out) {
  out = {};
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos || !StartsWithNoCase(raw, "HTTP/1.")) return false;
  std::string_view head = raw.substr(0, head_end);
  std::string_view rest = raw.substr(head_end + 4);
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  size_t sp = status_line.find(' ');
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return false;
  int status = 0;
  for (char c : status_line.substr(sp + 1, 3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    status = status * 10 + (c - '0');
  }
  out.status = status;
  bool chunked = false;
  long long length = -1;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    // The length checks make these exact, case-insensitive header-name matches.
    if (StartsWithNoCase(name, "www-authenticate") && name.size() == 16) out.www_authenticate.emplace_back(value);
    else if (StartsWithNoCase(name, "transfer-encoding") && StartsWithNoCase(value, "chunked")) chunked = true;
    else if (StartsWithNoCase(name, "content-length") && name.size() == 14) {
      length = 0;
      for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || length > static_cast<long long>(kMaxReply)) return false;
        length = length * 10 + (c - '0');
      }
    }
  }
  // Chunked framing wins over Content-Length.
  if (chunked) return Dechunk(rest, out.body);
  if (length >= 0) {
    // A longer body is cut to the stated length. Without a length, everything after the header
    // block is the body.
    if (static_cast<size_t>(length) > rest.size()) return false;  // cut short
    rest = rest.substr(0, static_cast<size_t>(length));
  }
  out.body = std::string(rest);
  return true;
}

SoapTransport NetServiceTransport(NetService& service) {
  // The lambda captures service by reference, so the service must outlive the returned transport.
  return [&service](const HttpExchange& ex, uint32_t timeout_ms, HttpAnswer& out) -> int32_t {
    // Callbacks run on the worker thread, so blocking there on result.get would never return.
    if (service.OnWorkerThread()) return kNetInvalidArgument;  // it would wait for itself
    auto call = std::make_shared<Call>(service);
    call->request = ComposeSoapPost(ex);
    std::future<int32_t> result = call->done.get_future();
    NetDeadline deadline = service.DeadlineAfter(timeout_ms);
    int32_t rc = service.Connect(
        ex.host.c_str(), ex.port, timeout_ms,
        [call](int32_t status, size_t) {
          if (status != kNetOk) return call->Finish(status);
          int32_t sent = call->service.SendAll(call->connection, call->request.data(), call->request.size(),
                                               [call](int32_t s, size_t) {
                                                 if (s != kNetOk) return call->Finish(s);
                                                 call->Read();
                                               });
          if (sent != kNetOk) call->Finish(sent);
        },
        call->connection, deadline);
    // When Connect fails at once, the call returns before waiting.
    if (rc != kNetOk) return rc;
    rc = result.get();
    if (rc != kNetOk) return rc;
    // kHttpNotHttp means the bytes arrived but were not a usable HTTP answer.
    return ParseHttpAnswer(call->reply, out) ? kNetOk : kHttpNotHttp;
  };
}

}  // namespace devaccess::onvif
