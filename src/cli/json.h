#pragma once

// snav's --json documents, each built from plain data by its own function so
// that the shapes can be checked without a device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devaccess/onvif/onvif_device.h"
#include "devaccess/onvif/ws_discovery.h"
#include "discovery/device_registry.h"
#include "discovery/doctor_checks.h"
#include "discovery/doctor_run.h"
#include "netenv/netenv_detector.h"
#include "netenv/network_analysis.h"
#include "session/access_info.h"
#include "session/settings_model.h"
#include "session/site_survey.h"
#include "upgrade/firmware_info.h"

namespace cli {

// Words for the settings' codes, shared by the text and the JSON output.
const char* TimeModeName(int32_t mode);
const char* EncryptionName(int32_t encryption);
const char* AuthName(int32_t auth);
// Secrets are never shown: only whether one is set.
const char* SetOrNot(const std::string& secret);

// Members keep the order they were added in.
using Json = nlohmann::ordered_json;

// One line of JSON; UTF-8 passes unchanged, bytes that are not well-formed
// UTF-8 become U+FFFD (device texts are not promised to be UTF-8).
std::string DumpJson(const Json& value);
// DumpJson and a line feed on stdout.
void PrintJson(const Json& value);
// True once this run printed a document on stdout.
bool JsonPrinted();
// The document of a failed run that printed none: the last failure reported
// (ReportError, UsageError) as {"error": {"code", "hex"}, "message"}.
Json FailureJson();

Json OkJson();

Json DiscoverJson(const std::vector<FoundDevice>& devices);
// Both kinds in one list, each entry with its "protocol" ("native", "onvif").
Json DiscoverJson(const std::vector<FoundDevice>& native, const std::vector<devaccess::onvif::DiscoveredDevice>& onvif);

struct DetectReport {
  int32_t network_type = 0;
  std::string label;
  bool internet = false, pppoe = false, is_public = false, gateway_tested = false, gateway_found = false;
  std::optional<PCNetworkProfile> profile;
  AdapterTable adapters;
};
Json DetectJson(const DetectReport& report);
Json PingJson(const std::string& address, bool silent);
Json FreeAddressJson(const std::string& adapter, const std::string& address);

Json OpenJson(const std::string& device, const std::string& model, int32_t kind, const std::string& kind_name,
              const std::string& firmware);
// snav open of an ONVIF camera: kind null, kind_name "onvif".
Json OnvifOpenJson(const std::string& device, const std::string& model, const std::string& firmware);
Json ParamGetJson(const std::vector<std::pair<std::string, std::string>>& values);
Json ParamSetJson(size_t queued, bool applied);
Json CgiJson(std::string_view body, bool complete);

// service: the one asked, if only one was.
Json PublicIpJson(const std::string& address, std::optional<uint32_t> service);
// address: only for register ("" when the service gave none).
Json DdnsJson(const std::string& host, bool registering, const std::string& address);
Json FirmwareInfoJson(const upgrade::FirmwareFileInfo& info);

struct UpgradeDeviceReport {
  std::string name;
  std::string mac;
  std::string before;
  std::string after;
  std::string note;  // why it was skipped, or the failure
  bool started = false;
  int32_t result = 0;
  std::string protocol;  // "onvif" for an ONVIF device ("": the key is left out)
};
Json UpgradeJson(const std::string& firmware, const std::vector<UpgradeDeviceReport>& devices);

struct InfoReport {
  std::string device;  // "IP:PORT"
  std::string mac;
  session::DeviceIdentity identity;
  session::SettingsValues values;
  session::CDeviceSettings::DDNSSettings ddns;
  uint32_t http_port = 80;
  size_t password_limit = 0;
  bool mobile_view_supported = false;
  bool mobile_view_on = false;
};
Json InfoJson(const InfoReport& report);
// info of an ONVIF device: what its model holds, users without passwords.
Json OnvifInfoJson(const devaccess::onvif::OnvifDeviceModel& m);

// access of an ONVIF device: its web page and every profile's stream
// (URIs without user information).
Json OnvifAccessJson(const std::string& web, const std::vector<devaccess::onvif::OnvifStream>& streams,
                     const std::optional<std::string>& html);

// restore and setup: where the device is afterwards.
Json DeviceAddressJson(const std::string& address, uint32_t http_port);

struct StatusReport {
  int32_t ddns_ok = 0, ddns_rc = 0;
  int32_t port_forwarding_ok = 0, port_forwarding_rc = 0;
  int32_t connected = 0, connection_rc = 0;
  int32_t pppoe = 0, pppoe_rc = 0;
};
Json StatusJson(const StatusReport& report);
Json TestPppoeJson(bool success, int32_t status);
Json SurveyJson(const std::vector<session::SurveyNetwork>& networks);
Json ChannelsJson(int first, int last);
Json WirelessTestJson(int32_t status, const std::string& auth, uint32_t default_key);

struct AccessReport {
  std::string mac;
  session::NetworkFacts facts;
  std::string public_address;
  session::AccessEntry home, internet, stream;
  bool stream_available = false;
  session::AccessStatusTexts status;
  std::optional<std::string> html;  // the page written, "" when that failed
};
Json AccessJson(const AccessReport& report);

// How reading one device of snav inventory ended.
enum class InventoryStatus { kOk, kRefused, kUnreachable, kError };
// "ok", "refused", "unreachable", "error".
const char* InventoryStatusName(InventoryStatus status);

// One device of snav inventory. The values read from the device are empty,
// 0 or false unless status is kOk; secrets are never kept. An ONVIF device
// has no RTSP and RTP port settings, UPnP port forwarding, DDNS or wireless:
// those stay empty (JSON null) whatever its status.
struct InventoryEntry {
  std::string protocol = "native";  // "native", "onvif"
  std::string manufacturer;         // an ONVIF device's maker; "" for the maker's own devices
  // From the discovery answer (the HTTP port as the device reports it once read).
  std::string mac;  // "00-02-D1-11-22-33"
  std::string address;
  std::string model;
  uint32_t http_port = 0;
  std::string firmware;
  std::string hostname;
  std::string network;  // "fixed", "dhcp", "pppoe"
  uint32_t rtsp_port = 0, rtp_video_port = 0, rtp_audio_port = 0;  // 0 without RTSP
  bool upnp_forwarding = false;
  bool ddns = false;
  std::string ddns_host;
  bool wireless = false;
  std::string wireless_mode;  // "infrastructure", "adhoc"
  std::string ssid;
  InventoryStatus status = InventoryStatus::kError;
  int32_t code = 0;  // the status code behind refused, unreachable or error
  bool onvif() const { return protocol == "onvif"; }
};
// The columns an ONVIF device's entry leaves empty.
inline constexpr const char* kInventoryNotOnvif[] = {"rtsp_port", "rtp_video_port", "rtp_audio_port",
                                                     "upnp_forwarding", "ddns", "ddns_host",
                                                     "wireless", "wireless_mode", "ssid"};
Json InventoryJson(const std::vector<InventoryEntry>& devices);

// snav doctor: the PC's adapters, the devices that answered (one per MAC,
// every model) and the findings, problems first.
using DoctorReport = doctor::Report;
Json DoctorJson(const DoctorReport& report);

// "0x%08X"
std::string HexStatus(int32_t status);

}  // namespace cli
