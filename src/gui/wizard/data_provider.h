#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "gui/common/ui_engine.h"
#include "session/settings_model.h"

namespace session {
class Interaction;
}  // namespace session

namespace wizard {

// The binding items: the numbers by which the pages bind their controls to
// the provider's values (WXUIEngine::BindControl and the like). A command
// item has no control; saving it commits the values saved before it.
enum BindItem : int {
  kItemHostname = 0,
  kItemNewPassword = 1,
  kItemConfirmPassword = 2,         // shows the password; saves nothing
  kItemTimeMode = 3,
  kItemManualDate = 4,
  kItemManualTime = 5,
  kItemCommitTime = 6,              // command: sets a manual time
  kItemPPPoEUser = 7,
  kItemPPPoEPassword = 8,
  kItemAddress = 9,
  kItemSubnet = 10,
  kItemGateway = 11,
  kItemDNS1 = 12,
  kItemDNS2 = 13,
  kItemDHCP = 14,
  kItemHttpPort = 15,
  kItemRtspPort = 16,
  kItemRtpVideoPort = 17,
  kItemRtcpVideoPort = 18,          // shown only
  kItemRtpAudioPort = 19,
  kItemRtcpAudioPort = 20,          // shown only
  kItemPortForwarding = 21,
  kItemDDNSHostPart = 22,
  kItemDDNSDomain = 23,             // shown without its leading dot
  kItemDDNSUser = 24,
  kItemDDNSPassword = 25,
  kItemDDNSConfirmPassword = 26,
  kItemDDNSServer = 27,
  kItemDDNSHostPartShown = 28,      // shown only, as kItemDDNSHostPart
  kItemDDNSProvider = 29,
  kItemDDNSEnabled = 30,
  kItemCommitDDNS = 31,             // command: commits the DDNS values
  kItemSSID = 32,
  kItemWirelessMode = 33,
  kItemChannel = 34,
  kItemEncryption = 35,
  kItemAuthMode = 36,
  kItemKeyLength = 37,
  kItemKeyFormat = 38,
  kItemWEPKey1 = 39,
  kItemWEPKey2 = 40,
  kItemWEPKey3 = 41,
  kItemWEPKey4 = 42,
  kItemPresharedKey = 43,
  kItemAlgorithm = 44,
  kItemDefaultKey = 45,
  kItemCommitWireless = 46,         // command: commits the wireless record
};

class DataProvider : public IDataProvider {
 public:
  DataProvider(session::CDeviceSettings& settings, session::Interaction* interaction);

  int32_t SetValue(int item, const std::string& text) override;
  std::string GetValue(int item) override;

  // The PC clock that kItemManualTime shows; tests fix it.
  void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }

 private:
  session::CDeviceSettings& settings_;
  session::Interaction* interaction_;

  session::WirelessRecord wireless_;
  int32_t time_mode_ = session::kTimeKeep;
  std::string date_, time_;
  std::string ddns_host_part_, ddns_domain_, ddns_server_, ddns_user_, ddns_password_, ddns_provider_;
  bool ddns_enabled_ = false;
  std::function<std::time_t()> now_;
};

}  // namespace session
