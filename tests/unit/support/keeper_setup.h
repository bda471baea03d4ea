#pragma once

// Connecting a keeper to a device on loopback, as the unit and GUI tests do.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "devaccess/net_service.h"
#include "devaccess/server_manager.h"
#include "platform/clock.h"
#include "session/interaction.h"
#include "session/server_keeper.h"

namespace testing_support {

// The device library over a name service that leaves the system's DNS
// settings alone.
class KeeperLibrary {
 public:
  explicit KeeperLibrary(int32_t servers = 16) {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    EXPECT_EQ(devaccess::NetService::Create(options, service_), devaccess::kNetOk);
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    EXPECT_EQ(ServerManager_Initial(&handle_, service_.get(), servers, 0, &version), 0);
  }
  ~KeeperLibrary() {
    if (handle_ != nullptr) ServerManager_Release(&handle_);
  }
  KeeperLibrary(const KeeperLibrary&) = delete;
  KeeperLibrary& operator=(const KeeperLibrary&) = delete;

  ServerManagerHandle handle() const { return handle_; }
  devaccess::NetService* service() const { return service_.get(); }

 private:
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle handle_ = nullptr;
};

// A device at 127.0.0.1:port.
inline session::ConnectParams LoopbackDevice(const KeeperLibrary& library, uint16_t port, const uint8_t* mac,
                                             const std::string& password = "") {
  session::ConnectParams params;
  params.address = "127.0.0.1";
  params.http_port = port;
  params.library = library.handle();
  params.service = library.service();
  params.mac = mac;
  params.password = password;
  return params;
}

// Asks nothing and shows nothing: no password, No to every question.
class SilentInteraction : public session::Interaction {
 public:
  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
  void ShowAuthenticationError() override {}
  bool AskYesNo(const std::string&, const std::string&, session::Icon, bool) override { return false; }
  void ShowMessage(const std::string&, const std::string&, session::Icon) override {}
};

// Nothing may broadcast or ping from a test: the address is never silent,
// the reboot wait's ping finds nothing and discovery cannot start.
inline session::KeeperEnvironment QuietKeeperEnvironment(platform::Clock* clock) {
  session::KeeperEnvironment env;
  env.clock = clock;
  env.address_silent = [](const std::string&, uint32_t) { return false; };
  env.ping_until_silent = [](uint32_t, const std::string&) { return 0; };
  env.drm_create = [](DRMHandle* handle, const DRMCreateOptions*) {
    *handle = nullptr;
    return -1;
  };
  return env;
}

}  // namespace testing_support
