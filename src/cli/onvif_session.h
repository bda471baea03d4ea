#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/keeper_session.h"
#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_device.h"

namespace cli {

// The user an ONVIF device is logged in with when --user does not say.
inline constexpr const char* kOnvifDefaultUser = "admin";

constexpr const char* kNativeUserOnly = "a native device is always logged in as root; --user is for ONVIF devices";

// Whether the device at ip:port answers ONVIF's GetSystemDateAndTime (which
// needs no credentials): how a device the native search missed is told apart.
bool AnswersOnvif(const std::string& ip, int32_t port, int32_t timeout_ms);

// For a device the native search did not find: kExitOk when it answers ONVIF,
// else the error printed (and the password wiped).
int CheckAnswersOnvif(KeeperOptions& options);

// How a command that also takes ONVIF devices begins (--protocol, --user):
// native is set when s is connected to a native device; otherwise the
// device is ONVIF and the result is onvif's (detected: the native search
// missed it and it answered ONVIF), or the error printed.
int OpenNativeOrOnvif(KeeperOptions& options, KeeperSession& s, const std::function<int(bool detected)>& onvif,
                      bool& native);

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

// A usage error naming the first setup option an ONVIF device cannot take.
int CheckOnvifSetupOptions(const SetupRequest& request);

// snav setup, reboot and restore of an ONVIF device; detected: the native
// search already missed it and it answered ONVIF (the password is resolved).
int OnvifSetup(KeeperOptions& options, const SetupRequest& request, const GlobalOptions& global, bool detected);
int OnvifReboot(KeeperOptions& options, const GlobalOptions& global, bool restore, bool detected);

}  // namespace cli
