#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/keeper_session.h"
#include "cli/plan_apply.h"
#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_device.h"
#include "devaccess/onvif/ws_discovery.h"
#include "discovery/device_registry.h"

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
  // Connects as user and reads the device at ip:port, printing nothing (for
  // several devices at once). Returns the client's status: kOnvifNotAuthorized
  // when the user or the password was refused. The password is wiped.
  int32_t Connect(const std::string& ip, int32_t port, const std::string& user, std::string& password,
                  int32_t timeout_ms);

  // The same without printing: the status (kOnvifOk) and the error's text,
  // for callers that go on with other devices.
  // Note: It may be called from a worker thread (one session each).
  int32_t TryStart(KeeperOptions& options, std::string& error);

  devaccess::onvif::OnvifDeviceModel& model() { return model_; }
  devaccess::onvif::OnvifClient& client() { return *client_; }
  const std::string& where() const { return where_; }

 private:
  std::unique_ptr<devaccess::NetService> service_;
  std::unique_ptr<devaccess::onvif::OnvifClient> client_;
  devaccess::onvif::OnvifDeviceModel model_;
  std::string where_;
};

// An ONVIF device's hardware address ("02:4c:5a:00:00:3d") as snav writes
// MACs ("02-4C-5A-00-00-3D"); "" when it is not one.
std::string OnvifMacText(const std::string& hw_address);

// Drops the WS-Discovery answers of devices the maker's search found too
// (same address): such a device is listed once, as a native one.
void DropNativeTwins(const std::vector<FoundDevice>& native, std::vector<devaccess::onvif::DiscoveredDevice>& onvif);

// Whether a status of the ONVIF client means the device did not answer at
// all (no connection, no reply in time) rather than answered wrong.
bool OnvifUnreachable(int32_t status);

// How long a device may take to come back after a reboot or a new address.
inline constexpr int kFindAgainSeconds = 120;
// How long the old address may still answer once the device was told to go.
inline constexpr int kGoingDownSeconds = 15;

// The endpoint reference of the device at ip:port, from a search ("" when
// it did not answer).
std::string EndpointOf(const std::string& ip, int32_t port);
// Waits until ip:port stops answering, for a device that is going away, at
// most seconds.
void WaitSilent(const std::string& ip, int32_t port, int seconds = kGoingDownSeconds);
// The device with this endpoint reference, searched for until it answers
// both the search and a call at the address it gives, at most seconds.
// Note: It may be called from worker threads at once (a search each).
// may_stay_at: an address the device sent to DHCP may keep or leave.
bool FindAgain(const std::string& endpoint, devaccess::onvif::DiscoveredDevice& found,
               int seconds = kFindAgainSeconds, const std::string& may_stay_at = {});

// A usage error naming the first setup option an ONVIF device cannot take.
int CheckOnvifSetupOptions(const SetupRequest& request);

// The first setting of the request that an ONVIF device cannot take: one no
// ONVIF device takes (usage, with model null or not), or, given the device's
// model, one whose setting the device lacks.
struct OnvifRefusal {
  std::string option;  // "--ddns", "--dhcp"
  std::string text;    // "an ONVIF device cannot take this setting"
  bool usage = true;   // false: this device lacks it
};
std::optional<OnvifRefusal> RefuseOnvifSettings(const SetupRequest& request,
                                                const devaccess::onvif::OnvifDeviceModel* model,
                                                const std::string& where);

// snav setup's writes to a connected ONVIF device (RefuseOnvifSettings first):
// host name, password, time, DNS, then the network; after a change of address
// the device is found again by its endpoint reference. ip and port: where it
// is afterwards. Returns kExitOk or the exit code out.fail gave.
// Note: Several calls for different devices may run at once.
int ApplyOnvifSetup(OnvifSession& s, const std::string& user, const SetupRequest& request, const SetupOutput& out,
                    std::string& ip, uint32_t& port);

// snav access of an ONVIF device: its web page and every profile's RTSP
// address (the password is resolved).
int OnvifAccess(KeeperOptions& options, const AccessArgs& access, bool json);

// Which protocol snav upgrade's devices speak (--protocol, else the native
// search, then ONVIF's answer for the devices it missed); a selection of
// both kinds is a usage error. Prints the error and returns its exit code.
int ChooseUpgradeProtocol(const CommandLine& line, bool& onvif);
// snav upgrade of ONVIF devices (the password is resolved).
int OnvifUpgrade(CommandLine& line);

// snav setup, reboot and restore of an ONVIF device; detected: the native
// search already missed it and it answered ONVIF (the password is resolved).
int OnvifSetup(KeeperOptions& options, const SetupRequest& request, const GlobalOptions& global, bool detected);
int OnvifReboot(KeeperOptions& options, const GlobalOptions& global, bool restore, bool detected);

}  // namespace cli
