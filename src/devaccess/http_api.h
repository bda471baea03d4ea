#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "devaccess/net_service.h"
#include "devaccess/param_cache.h"
#include "devaccess/server_impl.h"

// The HTTP-API firmware implementation (server kind 0): parameters through
// getparam_cache.cgi / getparam.cgi / setparam.cgi, commands as CGI requests.
namespace devaccess {

inline constexpr const char* kGetParamCacheCommand = "/cgi-bin/admin/getparam_cache.cgi?";
inline constexpr const char* kGetParamCommand = "/cgi-bin/admin/getparam.cgi";
inline constexpr const char* kSetParamPath = "/cgi-bin/admin/setparam.cgi";
inline constexpr size_t kMaxCommandLength = 2048;
inline constexpr int kMaxRequestsPerServer = 10;

// One request to a device: splits the command at its first "?", sends it
// with the record's credentials and time-out, then reads the body into
// buffer (length: size in, bytes out), or whole into body, or not at all.
int32_t SendDeviceCommand(NetService& service, const ServerInfo& info, std::string_view command, bool post,
                          char* buffer, size_t* length, std::string* body);

class HttpApiImplementation;

class HttpApiServer final : public ServerImpl {
 public:
  static constexpr uint32_t kIdent = 0x175D76;

  HttpApiServer(HttpApiImplementation& owner, const ServerInfo& info);
  ~HttpApiServer() override;

  int32_t SetServerInfo(const ServerInfo& info) override;
  int32_t Open(char* model, size_t size) override;
  int32_t GetParamValue(const char* name, char* value, size_t size, size_t& length) override;
  int32_t SetParamValue(const char* name, const char* value, bool must_exist) override;
  int32_t UpdateRemoteConfig() override;
  int32_t ReloadParams() override;
  int32_t SendCommand(const char* command, bool post, char* buffer, size_t* length) override;
  int32_t PrepareDelete() override;

  std::string PendingText() const;
  bool Valid() const { return ident_ == kIdent; }

 private:
  int32_t Send(std::string_view command, bool post, char* buffer, size_t* length, std::string* body);

  uint32_t ident_ = kIdent;
  HttpApiImplementation& owner_;
  ServerInfo info_;  // under the owner's lock
  bool opened_ = false;
  int requests_ = 0;  // under the owner's lock
  std::condition_variable idle_;
  PendingChanges pending_;  // under the owner's lock
  // Lookups read the cache while another thread may refill it.
  mutable std::shared_mutex cache_mutex_;
  ParamCache cache_;
};

class HttpApiImplementation final : public Implementation {
 public:
  HttpApiImplementation(NetService& service, int32_t max_servers) : service_(service), max_servers_(max_servers) {}
  int32_t Initial(const ServerManager_VersionInfo& version) override;
  int32_t CreateServer(const ServerInfo& info, std::unique_ptr<ServerImpl>& out) override;

 private:
  friend class HttpApiServer;
  NetService& service_;
  int32_t max_servers_;
  // Guards, for all servers, the request counts, the pending texts and the
  // records, and the number of servers.
  std::mutex lock_;
  int32_t servers_ = 0;
};

}  // namespace devaccess
