#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devaccess/onvif/onvif_auth.h"
#include "devaccess/onvif/onvif_requests.h"
#include "devaccess/onvif/onvif_responses.h"
#include "devaccess/onvif/onvif_soap.h"
#include "platform/clock.h"

// One ONVIF device's SOAP exchange: the SOAP version, the action= parameter and
// the kind of credentials are learned from the device's refusals and kept for
// the next calls. Not thread-safe: one thread talks to one device.
namespace devaccess::onvif {

struct HttpExchange {
  std::string host;
  uint16_t port = 80;
  std::string path;
  std::string content_type;
  std::string soap_action;    // SOAP 1.1 only
  std::string authorization;  // an HTTP Digest answer, or empty
  std::string body;
};

struct HttpAnswer {
  int status = 0;
  std::vector<std::string> www_authenticate;
  std::string body;
};

// Sends one POST and reads the whole reply within timeout_ms. kNetOk when an
// answer of any HTTP status came, else the network service's failure.
using SoapTransport = std::function<int32_t(const HttpExchange&, uint32_t timeout_ms, HttpAnswer&)>;

struct OnvifClientOptions {
  std::string host;
  uint16_t port = 80;
  std::string device_path = "/onvif/device_service";
  std::string user;
  std::string password;
  uint32_t timeout_ms = 10000;  // bounds each call, its retries included
  platform::Clock* clock = nullptr;                 // SystemClock() when null
  std::function<int64_t()> utc_seconds;             // the PC's clock; time() when empty
  std::function<std::string(size_t)> random_bytes;  // RandomBytes when empty
};

enum class CredentialKind { kNone, kUsernameToken, kDigest };

class OnvifClient {
 public:
  OnvifClient(OnvifClientOptions options, SoapTransport transport);

  // GetSystemDateAndTime without credentials (the clock offset for the
  // tokens), then GetServices, or GetCapabilities when the device has none,
  // for the media service's path.
  int32_t Connect();

  // One call; reply holds the answer. ns picks the service's path.
  int32_t Call(std::string_view ns, std::string_view op, std::string_view inner, SoapReply& reply);

  int32_t GetSystemDateAndTime(SystemDateAndTime& out);
  int32_t GetDeviceInformation(DeviceInformation& out);
  int32_t GetServices(std::vector<Service>& out);
  int32_t GetCapabilities(Capabilities& out);
  int32_t GetHostname(Hostname& out);
  int32_t GetNetworkInterfaces(std::vector<NetworkInterface>& out);
  int32_t GetNetworkDefaultGateway(std::vector<std::string>& out);
  int32_t GetDns(DnsInformation& out);
  int32_t GetNtp(NtpInformation& out);
  int32_t GetUsers(std::vector<User>& out);
  int32_t GetProfiles(std::vector<Profile>& out);
  int32_t GetStreamUri(std::string_view profile_token, std::string& uri);

  // The writes. A device applies most of them at once; a network change may
  // want a reboot first (reboot_needed).
  int32_t SetHostname(std::string_view name);
  int32_t SetNetworkInterfaces(const InterfaceSettings& settings, bool& reboot_needed);
  int32_t SetNetworkDefaultGateway(const std::vector<std::string>& ipv4);
  int32_t SetDns(bool from_dhcp, const std::vector<std::string>& servers);
  int32_t SetNtp(bool from_dhcp, const std::vector<std::string>& servers);
  // Manual sets the device's clock to the PC's UTC (and the tokens' clock
  // offset to none), or to utc_seconds when given; NTP leaves the clock to
  // the NTP servers.
  int32_t SetSystemDateAndTime(bool ntp, bool daylight_savings, std::string_view time_zone,
                               std::optional<int64_t> utc_seconds = std::nullopt);
  // Changing the password of the user logged in with keeps the client logged in.
  int32_t SetUser(std::string_view username, std::string_view password, std::string_view level);
  int32_t SystemReboot(std::string& message);
  // "Soft" keeps the network settings, "Hard" does not.
  int32_t SetSystemFactoryDefault(std::string_view kind);
  // StartFirmwareUpgrade, UploadDelay waited out on the client's clock, then the
  // image POSTed (application/octet-stream) to the UploadUri. upload tells the
  // caller ExpectedDownTime and the POST's HTTP status (415 and 500 both are
  // kOnvifUploadRefused; the status tells them apart).
  int32_t UpgradeFirmware(std::string_view image, FirmwareUpload& upload);

  // What the exchanges learned.
  SoapVersion version() const { return version_; }
  bool with_action() const { return with_action_; }
  CredentialKind credentials() const { return credentials_; }
  int64_t clock_offset_s() const { return clock_offset_s_; }
  // The answer of Connect's GetSystemDateAndTime.
  const SystemDateAndTime& device_time() const { return device_time_; }
  const std::string& media_path() const { return media_path_; }

 private:
  int32_t Exchange(std::string_view ns, std::string_view op, std::string_view inner, bool with_credentials,
                   SoapReply& reply);
  int32_t Write(std::string_view op, std::string_view inner);
  template <typename T, typename Reader>
  int32_t Read(std::string_view ns, std::string_view op, std::string_view inner, Reader reader, T& out);

  OnvifClientOptions options_;
  SoapTransport transport_;
  SoapVersion version_ = SoapVersion::k12;
  bool with_action_ = true;
  CredentialKind credentials_ = CredentialKind::kUsernameToken;
  DigestChallenge challenge_;
  uint32_t nc_ = 0;
  int64_t clock_offset_s_ = 0;
  SystemDateAndTime device_time_;
  std::string media_path_;
};

}  // namespace devaccess::onvif
