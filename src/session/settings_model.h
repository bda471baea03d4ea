#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "session/ddns_mapping.h"
#include "session/device_status.h"
#include "session/param_access.h"

// The device's configuration as the wizard edits it. Every setter both
// updates the model and queues the matching device parameter; nothing
// reaches the device until the apply sequence sends the queue.

namespace session {

// Named once for the wizard and snav; the values are the device's and the
// settings file's, so they never change.

// SettingsValues::network_type: how the device reaches the network.
enum DeviceNetworkType : int32_t {
  kNetworkLAN = 0,    // its own address, fixed or by DHCP
  kNetworkPPPoE = 1,  // dials PPPoE itself
};

// SettingsValues::time_mode: how the device sets its clock.
enum TimeMode : int32_t {
  kTimeKeep = 0,       // leaves it as it is
  kTimeSyncPC = 1,     // takes the PC's time
  kTimeManual = 2,     // takes the date and time the user typed
  kTimeAutomatic = 3,  // asks a time server
};
inline constexpr int32_t kTimeModeCount = 4;

// WirelessRecord::mode.
enum WirelessMode : int32_t {
  kWirelessInfrastructure = 1,
  kWirelessAdHoc = 2,
};

// The wireless settings, passed by value between the model, the data
// provider and the wireless pages.
struct WirelessRecord {
  std::string ssid;           // at most 35 characters
  int32_t mode = 0;           // WirelessMode; 0 before a load
  int32_t key_format = 0;     // 1 hexadecimal, 2 ASCII
  int32_t key_format_spelling = 0;  // 0 not known, 1 "HEX", 2 "hex", 3 "Hex"
  int32_t auth = 0;           // 1 open, 2 shared, 3 automatic
  int32_t auth_spelling = 0;  // 0 not known, 1 upper, 2 lower, 3 capitalised
  int32_t encryption = 0;     // 0 none, 1 WEP, 2 WPA-PSK, 3 WPA2-PSK
  int32_t algorithm = 0;      // 1 TKIP, 2 AES, 3 both (display only), 4 no such parameter
  uint16_t key_length = 0;    // 64 or 128
  uint8_t key_length_bits = 0;   // 1: the device writes "64bit"
  uint8_t encrypt_yes_no = 0;    // 1: the device writes wireless_encrypt as "NO"/"YES"
  uint16_t default_key = 0;   // 1 to 4
  uint16_t channel = 0;
  std::string keys[4];        // at most 26 characters each
  std::string preshared_key;  // at most 64 characters
  std::string security;       // filled by the caller of the wireless connection test
};

// Everything the pages edit; the apply sequence snapshots it after the
// reboot so that the steps after the reload still see what the user entered.
struct SettingsValues {
  // System
  std::string hostname;        // at most 128 characters
  int32_t time_mode = kTimeKeep;  // TimeMode
  std::string manual_date;     // "%Y/%m/%d"
  std::string manual_time;     // "%H:%M:%S"
  std::string password;        // the connection's password
  std::string new_password;    // at most 64 characters
  bool password_pending = false;

  // Network
  uint16_t network_type = kNetworkLAN;  // DeviceNetworkType
  bool network_type_supported = false;
  std::string pppoe_user;      // at most 32
  std::string pppoe_password;  // at most 64
  bool pppoe_tested = false;
  std::string address;         // the device address text used to reach the device
  std::string address_at_load;
  std::string subnet, gateway, dns1, dns2;  // at most 15 each
  bool dhcp = false;
  int boolean_spelling = 0;    // of network_resetip; how every yes/no is written
  bool private_address = false;

  // Ports
  uint32_t http_port = 80;
  uint32_t alternate_http_port = 0;  // 0: none
  bool no_audio = false;
  bool rtsp_supported = false;
  uint32_t rtsp_port = 0, rtp_video_port = 0, rtp_audio_port = 0;
  std::string access_name;

  // Port forwarding
  bool port_forwarding_supported = false;
  bool port_forwarding_enabled = false;

  // DDNS
  bool ddns_supported = false;
  bool ddns_enabled = false;
  std::string ddns_provider;   // "5", "24", "26", "2", "1"
  bool ddns_custom = false;
  std::string ddns_server;
  std::string ddns_hostname;   // full name with the domain
  std::string ddns_user;
  std::string ddns_password;
  bool ddns_registered = false;

  // Wireless
  bool wireless_supported = false;
  bool wpa2_supported = false;
  WirelessRecord wireless;
  int32_t channel_domain = 0;
  ChannelRange channel_range;
  bool wireless_setup_wanted = false;

  // Mobile view
  bool mobile_view_wanted = false;
};

// Device identity: read-only for the pages.
struct DeviceIdentity {
  std::string model_name;
  std::string firmware_version;
  bool http_api = false;
  bool onvif = false;          // another maker's camera, set up through ONVIF
  int firmware_family = 1;     // 1 to 6
  bool video_server = false;   // firmware begins with "RB"
  bool jq = false;             // firmware begins with "JQ"
  bool derivative_brand = false;
  int stream_selector = 0;     // 0, 1, 2
  uint8_t flag_byte = 0;
  uint16_t network_flags = 0;
  std::string label;
  uint8_t mac[6] = {};
};

// What loading needs from the device besides its parameters.
struct LoadEnvironment {
  ParamAccess* params = nullptr;
  DeviceChannel* channel = nullptr;       // getparam.cgi capability commands
  platform::Clock* clock = nullptr;       // the 1-second wait of a PPPoE address reread
  // ICMP probe of an address with a limit; true when it did not answer.
  std::function<bool(const std::string& address, uint32_t limit_ms)> silent;
  // ServerManager_ReloadParams.
  std::function<int32_t()> reload;
  // IsPrivateIP of a dotted address.
  std::function<bool(const std::string& address)> is_private;
};

// The settings model with its load steps and setters.
class CDeviceSettings {
 public:
  CDeviceSettings() = default;
  virtual ~CDeviceSettings() = default;
  CDeviceSettings(const CDeviceSettings&) = delete;
  CDeviceSettings& operator=(const CDeviceSettings&) = delete;

  // Where setters queue parameters (the keeper's server; a map in tests).
  void AttachParams(ParamAccess* params) { queue_ = params; }

  // The seven load steps, in order; the first failure is returned.
  int32_t LoadAll(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_Init(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_Sys(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_Network(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_DDNS(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_Port(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_UPnP(const LoadEnvironment& env);
  int32_t LoadInfoFromServer_Wireless(const LoadEnvironment& env);

  DeviceIdentity& identity() { return identity_; }
  const DeviceIdentity& identity() const { return identity_; }
  SettingsValues& values() { return values_; }
  const SettingsValues& values() const { return values_; }
  const SettingsValues& snapshot() const { return snapshot_; }
  SettingsValues& snapshot() { return snapshot_; }
  void TakeSnapshot() { snapshot_ = values_; }

  // System
  const std::string& GetHostname() const { return values_.hostname; }
  int32_t SetHostname(const std::string& name);
  size_t RootPasswordLimit() const { return identity_.http_api ? 64 : 14; }
  const std::string& GetPassword() const { return values_.password; }
  int32_t SetNewPassword(const std::string& password);
  int32_t GetTimeMode() const { return values_.time_mode; }
  int32_t SetTimeMode(int32_t mode);
  // Stores the mode; for kTimeManual also the date and time, else returns -1.
  int32_t SetTimeMode(int32_t mode, const std::string& date, const std::string& time);

  // Network
  uint16_t GetNetworkType() const { return values_.network_type; }
  int32_t SetNetworkType(int32_t type);
  bool IsNetworkTypeSupported() const { return values_.network_type_supported; }
  const std::string& GetAddress() const { return values_.address; }
  int32_t SetAddress(const std::string& text);
  int32_t SetSubnet(const std::string& text);
  int32_t SetGateway(const std::string& text);
  int32_t SetDNS1(const std::string& text);
  int32_t SetDNS2(const std::string& text);
  bool GetDHCP() const { return values_.dhcp; }
  int32_t SetDHCP(bool on);
  int32_t SetPPPoEUser(const std::string& user);
  int32_t SetPPPoEPassword(const std::string& password);
  bool PPPoECredentialsChanged(const std::string& user, const std::string& password) const;
  bool GetPPPoETested() const { return values_.pppoe_tested; }
  void SetPPPoETested(bool tested) { values_.pppoe_tested = tested; }

  // Ports
  uint32_t GetHttpPort() const;  // the alternate port when there is one
  int32_t SetHttpPort(uint32_t port);
  bool HasAlternateHttpPort() const { return values_.alternate_http_port != 0; }
  bool IsRtspSupported() const { return values_.rtsp_supported; }
  // 0 leaves a port as it is.
  int32_t SetRtspPorts(uint32_t rtsp, uint32_t rtp_video, uint32_t rtp_audio);

  // Port forwarding
  bool IsPortForwardingSupported() const { return values_.port_forwarding_supported; }
  bool IsPortForwardingEnabled() const { return values_.port_forwarding_enabled; }
  int32_t SetPortForwarding(bool on);

  // DDNS
  bool IsDDNSSupported() const { return values_.ddns_supported; }
  bool IsDDNSEnabled() const { return values_.ddns_enabled; }
  int32_t SetDDNSEnable(bool on);
  struct DDNSSettings {
    bool enabled = false;
    std::string provider, server, hostname, user, password;
  };
  DDNSSettings GetDDNS() const;
  int32_t SetDDNS(const DDNSSettings& settings);
  bool GetDDNSRegistered() const { return values_.ddns_registered; }
  void SetDDNSRegistered(bool on) { values_.ddns_registered = on; }

  // Wireless
  bool IsWirelessSupported() const { return values_.wireless_supported; }
  bool IsWPA2Supported() const { return values_.wpa2_supported; }
  bool IsWPASupported() const { return values_.wireless.algorithm != 4; }
  bool KeyLengthHasBits() const { return values_.wireless.key_length_bits != 0; }
  WirelessRecord GetWireless() const { return values_.wireless; }
  int32_t SetWireless(const WirelessRecord& record);
  void SetWirelessSetupWanted(bool on) { values_.wireless_setup_wanted = on; }
  void SetMobileViewWanted(bool on) { values_.mobile_view_wanted = on; }
  bool IsMobileViewSupported() const;
  // The DDNS question and page are skipped for these models.
  bool IsDDNSExcludedModel() const;

  std::string MacText() const;  // "%02X-%02X-%02X-%02X-%02X-%02X"

 protected:
  // Queues one parameter change; fails when no queue is attached.
  int32_t Queue(const std::string& name, const std::string& value);

  DeviceIdentity identity_;
  SettingsValues values_;
  SettingsValues snapshot_;
  ParamAccess* queue_ = nullptr;
  std::unique_ptr<IDDNSGetter> ddns_getter_;
  std::unique_ptr<IDDNSSetter> ddns_setter_;
};

}  // namespace session
