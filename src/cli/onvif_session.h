#pragma once

#include <memory>
#include <string>

#include "cli/keeper_session.h"
#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_device.h"

namespace cli {

// The user an ONVIF device is logged in with when --user does not say.
inline constexpr const char* kOnvifDefaultUser = "admin";

// Whether the device at ip:port answers ONVIF's GetSystemDateAndTime (which
// needs no credentials): how a device the native search missed is told apart.
bool AnswersOnvif(const std::string& ip, int32_t port, int32_t timeout_ms);

// One ONVIF device read into its model (the client stays connected for
// writes), as KeeperSession is for the native generations.
class OnvifSession {
 public:
  // The password (ResolvePassword), then Start.
  int Open(KeeperOptions& options);
  // Connects and reads the device; DEVICE must be IP[:PORT]. Prints the
  // error and returns its exit code.
  int Start(KeeperOptions& options);

  devaccess::onvif::OnvifDeviceModel& model() { return model_; }
  devaccess::onvif::OnvifClient& client() { return *client_; }
  const std::string& where() const { return where_; }

 private:
  std::unique_ptr<devaccess::NetService> service_;
  std::unique_ptr<devaccess::onvif::OnvifClient> client_;
  devaccess::onvif::OnvifDeviceModel model_;
  std::string where_;
};

}  // namespace cli
