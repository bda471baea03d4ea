#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_device.h"
#include "session/interaction.h"
#include "session/settings_model.h"

namespace session {

// What the main dialog hands to an ONVIF connect, from the ONVIF search.
struct OnvifConnectParams {
  std::string address;  // dotted IPv4
  uint16_t port = 80;
  std::string path = "/onvif/device_service";
  std::string endpoint;  // the endpoint reference: how the camera is found again
  std::string user = "admin";
  std::string password;  // tried before any prompt; empty for the wizard
  uint32_t timeout_ms = 0;  // each call's; 0: 10 s
  std::string label;        // how lists name the camera (its model)
};

// One other maker's camera for the keeper: the ONVIF client, what was read on
// connect, and where the camera is. Apply and restore run on a worker; the
// keeper never uses it from two threads at once.
class OnvifLink {
 public:
  ~OnvifLink();

  // Connects and reads the camera. Asks the user name and password (the
  // native connect's texts) until the camera takes them or the user gives
  // up (kUserGaveUp); a camera that does not answer is offered again.
  static int32_t Open(const OnvifConnectParams& params, Interaction& ui, const std::function<bool()>& cancelled,
                      std::unique_ptr<OnvifLink>& out);

  // One try with the parameters' user and password, no questions (a batch
  // of cameras logged in alike).
  static int32_t OpenQuietly(const OnvifConnectParams& params, std::unique_ptr<OnvifLink>& out);

  const devaccess::onvif::OnvifDeviceModel& model() const { return model_; }
  const std::string& address() const { return params_.address; }
  uint16_t port() const { return params_.port; }
  const std::string& user() const { return params_.user; }

  // The settings model as a load would leave it: what ONVIF cannot set
  // (PPPoE, DDNS, port forwarding, wireless, the ports) is unsupported.
  void Fill(DeviceIdentity& identity, SettingsValues& values) const;

  // Sends what differs between loaded and wanted (host name, password, time,
  // DNS, gateway, then the address); moves is true when the camera may now be
  // elsewhere and must be found again. now: the PC's clock.
  int32_t SendChanges(const SettingsValues& loaded, const SettingsValues& wanted, std::time_t now, bool& moves);
  // After SendChanges said so, or a reboot: the camera found again by its
  // endpoint reference; its address and port follow.
  int32_t FindAgain();
  // The camera read again where it is.
  int32_t Reload() { return Connect(); }
  // Factory defaults that keep the network ("Soft"), and the camera back.
  int32_t RestoreSoft();
  // StartFirmwareUpgrade and the image's upload; upload tells ExpectedDownTime.
  int32_t SendFirmware(std::string_view image, devaccess::onvif::FirmwareUpload& upload) {
    return client_->UpgradeFirmware(image, upload);
  }

 private:
  explicit OnvifLink(OnvifConnectParams params) : params_(std::move(params)) {}
  int32_t Connect();

  OnvifConnectParams params_;
  std::unique_ptr<devaccess::NetService> service_;
  std::unique_ptr<devaccess::onvif::OnvifClient> client_;
  devaccess::onvif::OnvifDeviceModel model_;
  bool going_away_ = false;        // the camera restarts or leaves its address
  std::string may_stay_at_;        // sent to DHCP: it may keep this address
};

}  // namespace session
