/*
 * Sends commands and parameter requests to devices of one firmware kind over HTTP.
 * SendDeviceCommand turns a command text and a server record into an HttpTarget, runs a blocking
 * transaction, and then reads the body into a buffer, collects it into a string, or discards it.
 * Every HttpApiServer shares its owner's mutex for its record, its request count and its pending
 * change text, and guards its parameter cache with its own reader-writer lock. Open fills the
 * cache from the device, and GetParamValue reads only that cache. SetParamValue queues changes
 * that UpdateRemoteConfig posts with a reset, ReloadParams refills the cache, and PrepareDelete
 * waits for running requests to end.
 */
#include "devaccess/http_api.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "devaccess/http_transaction.h"
#include "devaccess/model_kind.h"
#include "devaccess/sm_status.h"
#include "platform/trace.h"

namespace devaccess {
namespace {

constexpr size_t kVersionBuffer = 48;
constexpr size_t kCapabilityBuffer = 10240;

// A record with no positive time-out passes 0 on to the transaction.
uint32_t TimeoutOf(const ServerInfo& info) { return info.timeout_ms > 0 ? static_cast<uint32_t>(info.timeout_ms) : 0; }

}  // namespace

int32_t SendDeviceCommand(NetService& service, const ServerInfo& info, std::string_view command, bool post,
                          char* buffer, size_t* length, std::string* body) {
  // The command is split at its first "?" and the query keeps that "?". For example
  // "/cgi-bin/a.cgi?x=1" gives the path "/cgi-bin/a.cgi" and the query "?x=1". With no "?", q is
  // npos, the path is the whole command and the query is empty.
  size_t q = command.find('?');
  std::string_view path = command.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : command.substr(q);
  // A POST sends its query as the body, so only its path is held to kMaxCommandLength. A GET's
  // whole request line counts against that limit. A long POST query is then bounded only by the
  // target's query field.
  if (post ? path.size() > kMaxCommandLength : command.size() > kMaxCommandLength) return kApiCommandTooLong;
  HttpTarget target;
  // A command is never cut to fit: a shorter one would be another command.
  if (!SetTargetText(target.path, path) || !SetTargetText(target.query, query)) return kApiCommandTooLong;
  // The port falls back to 80 when the record has none. A host, user or password too long for its
  // field is reported as an invalid argument, not as a command that is too long.
  if (!SetTargetHost(target, info.host, info.http_port > 0 ? info.http_port : 80) ||
      !SetTargetText(target.user, info.user) || !SetTargetText(target.password, info.password))
    return kSmInvalidArgument;
  target.post = post ? 1 : 0;
  HttpResult result;
  int32_t rc = RunHttpTransaction(service, target, TimeoutOf(info), result);
  // On failure the transaction has already closed its connection, so there is nothing to release
  // here.
  if (rc != kNetOk) return rc;
  // A buffer takes precedence over body. *length is the capacity going in and the byte count
  // coming out, and it is set even when the read fails.
  if (buffer != nullptr && length != nullptr) {
    size_t got = 0;
    rc = ReadBodyToBuffer(service, result.connection, buffer, *length, got);
    *length = got;
  } else if (body != nullptr) {
    rc = ReadBodyGrowable(service, result.connection, *body, ParamCache::kGrowStep);
  } else {
    // When the caller wants no body, the connection handed over by the transaction still has to be
    // closed here.
    service.Close(result.connection);
  }
  return rc;
}

HttpApiServer::HttpApiServer(HttpApiImplementation& owner, const ServerInfo& info) : owner_(owner), info_(info) {}

// Clearing ident_ makes Valid() false from here on. Dropping the owner's count frees a slot for
// CreateServer.
HttpApiServer::~HttpApiServer() {
  ident_ = 0;
  std::lock_guard lock(owner_.lock_);
  --owner_.servers_;
}

int32_t HttpApiServer::SetServerInfo(const ServerInfo& info) {
  std::lock_guard lock(owner_.lock_);
  info_ = info;
  return kSmOk;
}

int32_t HttpApiServer::Send(std::string_view command, bool post, char* buffer, size_t* length, std::string* body) {
  // The record is copied and the count raised under the owner's lock, and the request then runs
  // without that lock. Other servers and calls are not held up for the request's time-out. An
  // eleventh concurrent request on one server gets kApiTooManyRequests.
  ServerInfo info;
  {
    std::lock_guard lock(owner_.lock_);
    if (requests_ >= kMaxRequestsPerServer) return kApiTooManyRequests;
    ++requests_;
    info = info_;
  }
  int32_t rc = SendDeviceCommand(owner_.service_, info, command, post, buffer, length, body);
  std::lock_guard lock(owner_.lock_);
  // The request that brings the count to zero wakes PrepareDelete.
  if (--requests_ == 0) idle_.notify_all();
  return rc;
}

int32_t HttpApiServer::Open(char* model, size_t size) {
  if (model == nullptr || size == 0) return kSmInvalidArgument;
  std::string body;
  int32_t rc = Send(kGetParamCacheCommand, false, nullptr, nullptr, &body);
  if (rc != kSmOk) return rc;
  // A body without "capability" is taken as a reply from some other firmware, and the cache is
  // left as it was.
  if (body.find("capability") == std::string::npos) return kApiNoCapability;
  {
    std::unique_lock lock(cache_mutex_);
    cache_.Fill(std::move(body));
  }
  char version[kVersionBuffer];
  size_t length = 0;
  rc = GetParamValue("firmwareversion", version, sizeof version, length);
  // A cut value is still good enough to derive the model. An empty value or "N/A" skips that step
  // and leaves model untouched.
  if ((rc == kSmOk || rc == kApiValueCut) && version[0] != '\0' && std::strncmp(version, "N/A", 3) != 0) {
    rc = ModelFromFirmwareVersion(version, model, size);
    if (rc != kSmOk) return rc;
  }
  std::vector<char> capability(kCapabilityBuffer);
  rc = GetParamValue("capability_api_httpversion", capability.data(), capability.size(), length);
  // Without an HTTP API version the device counts as another kind, and opened_ stays false.
  if (rc != kSmOk || capability[0] == '\0') return kSmNotThisKind;
  opened_ = true;
  platform::Trace("ServerManager", "HTTP-API device, API version %s", capability.data());
  return kSmOk;
}

int32_t HttpApiServer::GetParamValue(const char* name, char* value, size_t size, size_t& length) {
  if (name == nullptr || value == nullptr || size == 0) return kSmInvalidArgument;
  std::shared_lock lock(cache_mutex_);
  return cache_.Lookup(name, value, size, length);
}

int32_t HttpApiServer::SetParamValue(const char* name, const char* value, bool must_exist) {
  if (name == nullptr || value == nullptr) return kSmInvalidArgument;
  int32_t rc = CheckParamName(name);
  if (rc != kSmOk) return rc;
  // The name goes into the request as it is; it must not bring "&" or "=".
  if (!IsSafeParamName(name)) return kSmInvalidArgument;
  std::lock_guard lock(owner_.lock_);
  // The change is tried on a copy, so a failing cache update leaves pending_ as it was. The
  // owner's lock is held from copy to store, and it is taken before cache_mutex_.
  PendingChanges pending = pending_;
  rc = pending.Add(name, value);  // checked first so that cache and text agree
  if (rc != kSmOk) return rc;
  {
    std::unique_lock cache_lock(cache_mutex_);
    rc = cache_.Update(name, value, must_exist);
  }
  if (rc != kSmOk) return rc;
  pending_ = std::move(pending);
  return kSmOk;
}

std::string HttpApiServer::PendingText() const {
  std::lock_guard lock(owner_.lock_);
  return std::string(pending_.Text());
}

int32_t HttpApiServer::UpdateRemoteConfig() {
  // The text is taken once; RemoveSent is given this snapshot rather than a text that may have
  // grown meanwhile. Pending "a=1&b=2" is posted as
  // "/cgi-bin/admin/setparam.cgi?a=1&b=2&system_reset=1".
  std::string sent = PendingText();
  std::string command = std::string(kSetParamPath) + "?" + sent + "&system_reset=1";
  int32_t rc = Send(command, true, nullptr, nullptr, nullptr);
  if (rc == kSmOk) {
    std::lock_guard lock(owner_.lock_);
    pending_.RemoveSent(sent);
  }
  return rc;
}

int32_t HttpApiServer::ReloadParams() {
  std::string body;
  int32_t rc = Send(kGetParamCommand, false, nullptr, nullptr, &body);
  {
    std::unique_lock lock(cache_mutex_);
    // A failed reload clears the cache rather than leave old values readable. Pending changes are
    // dropped only once the reload has succeeded.
    if (rc == kSmOk)
      cache_.Fill(std::move(body));
    else
      cache_.Clear();
  }
  if (rc == kSmOk) {
    std::lock_guard lock(owner_.lock_);
    pending_.Clear();
  }
  return rc;
}

int32_t HttpApiServer::SendCommand(const char* command, bool post, char* buffer, size_t* length) {
  if (command == nullptr) return kSmInvalidArgument;
  return Send(command, post, buffer, length, nullptr);
}

int32_t HttpApiServer::PrepareDelete() {
  std::unique_lock lock(owner_.lock_);
  // info_ is read here under the owner's lock it belongs to. With no positive time-out the wait is
  // zero, so the predicate is checked only once.
  auto wait = std::chrono::milliseconds(info_.timeout_ms > 0 ? info_.timeout_ms : 0);
  // Requests always end by their own time-out; one still running after that
  // keeps the object alive rather than let it be freed under the request.
  if (!idle_.wait_for(lock, wait, [&] { return requests_ == 0; })) return kApiBusy;
  return kSmOk;
}

int32_t HttpApiImplementation::Initial(const ServerManager_VersionInfo& version) {
  // Only versions 1.0 to 1.4 are accepted.
  if (version.major != 1 || version.minor > 4) return kSmUnsupportedVersion;
  return kSmOk;
}

int32_t HttpApiImplementation::CreateServer(const ServerInfo& info, std::unique_ptr<ServerImpl>& out) {
  {
    std::lock_guard lock(lock_);
    // A slot is reserved before the server is built, and the server's destructor gives it back.
    if (servers_ >= max_servers_) return kApiNoFreeEntry;
    ++servers_;
  }
  out = std::make_unique<HttpApiServer>(*this, info);
  return kSmOk;
}

std::unique_ptr<Implementation> CreateHttpApiImplementation(NetService& service, int32_t max_servers) {
  return std::make_unique<HttpApiImplementation>(service, max_servers);
}

}  // namespace devaccess
