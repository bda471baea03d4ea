/*
 * Provides CreateLegacyImplementation with a server type that turns down every device operation
 * with kSmNotThisKind. Setting server info and preparing deletion still succeed.
 */
#include "devaccess/server_impl.h"
#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

// Stands where the legacy firmware implementation goes: it recognises no
// device, so opening falls back to the HTTP-API attempt's result.
class LegacyPlaceholderServer final : public ServerImpl {
 public:
  int32_t SetServerInfo(const ServerInfo&) override { return kSmOk; }
  int32_t Open(char*, size_t) override { return kSmNotThisKind; }
  // length is set to 0 so a caller never reads a stale value along with the refusal.
  int32_t GetParamValue(const char*, char*, size_t, size_t& length) override {
    length = 0;
    return kSmNotThisKind;
  }
  int32_t SetParamValue(const char*, const char*, bool) override { return kSmNotThisKind; }
  int32_t UpdateRemoteConfig() override { return kSmNotThisKind; }
  int32_t ReloadParams() override { return kSmNotThisKind; }
  int32_t SendCommand(const char*, bool, char*, size_t*) override { return kSmNotThisKind; }
  int32_t PrepareDelete() override { return kSmOk; }
};

class LegacyPlaceholder final : public Implementation {
 public:
  int32_t Initial(const ServerManager_VersionInfo&) override { return kSmOk; }
  int32_t CreateServer(const ServerInfo&, std::unique_ptr<ServerImpl>& out) override {
    out = std::make_unique<LegacyPlaceholderServer>();
    return kSmOk;
  }
};

}  // namespace

// Both arguments go unused; every call returns a new object.
std::unique_ptr<Implementation> CreateLegacyImplementation(NetService&, int32_t) {
  return std::make_unique<LegacyPlaceholder>();
}

}  // namespace devaccess
