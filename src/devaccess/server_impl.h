#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "devaccess/server_info.h"

namespace devaccess {

// The operations one firmware generation provides for one device. The
// library routes every operation of an opened server to the object of its
// kind. Results are the implementation's own codes; the library maps them.
// Note: It may be called from any application thread.
class ServerImpl {
 public:
  virtual ~ServerImpl() = default;

  virtual int32_t SetServerInfo(const ServerInfo& info) = 0;
  // Reads what decides the kind and fills model[size]. 0: it is this kind.
  virtual int32_t Open(char* model, size_t size) = 0;
  virtual int32_t GetParamValue(const char* name, char* value, size_t size, size_t& length) = 0;
  virtual int32_t SetParamValue(const char* name, const char* value, bool must_exist) = 0;
  virtual int32_t UpdateRemoteConfig() = 0;
  virtual int32_t ReloadParams() = 0;
  // One command: path, optionally "?" and the query. With a buffer the body
  // is read into it (length: size in, bytes out); without, no body is read.
  virtual int32_t SendCommand(const char* command, bool post, char* buffer, size_t* length) = 0;
  // Waits for requests in progress; non-zero when the object cannot go yet.
  virtual int32_t PrepareDelete() = 0;
};

// One firmware generation: an instance and the factory of its server objects.
class Implementation {
 public:
  virtual ~Implementation() = default;
  virtual int32_t Initial(const ServerManager_VersionInfo& version) = 0;
  // The server object frees its entry when it is destroyed.
  virtual int32_t CreateServer(const ServerInfo& info, std::unique_ptr<ServerImpl>& out) = 0;
};

std::unique_ptr<Implementation> CreateHttpApiImplementation(class NetService& service, int32_t max_servers);
// Legacy firmware: the configuration file fetched over HTTP or FTP.
std::unique_ptr<Implementation> CreateLegacyImplementation(class NetService& service, int32_t max_servers);

}  // namespace devaccess
