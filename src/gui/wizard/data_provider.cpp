/*
 * Translates between the setup wizard's bound controls and the device settings model. GetValue
 * turns a binding item into the text a control shows. SetValue parses a control's text and either
 * writes it straight into CDeviceSettings or holds it in the provider until a command item commits
 * it. Time, DDNS and wireless values are held this way: kItemCommitTime, kItemCommitDDNS and
 * kItemCommitWireless send the date and time, the DDNS record and the wireless record, so pages
 * must save the value items before their command item. Radio choices travel as control names and
 * list choices as translated words, which the tables here map to indexes.
 */
#include "gui/wizard/data_provider.h"

#include <cstdio>
#include <cstdlib>

#include "common/site.h"
#include "devaccess/sm_status.h"
#include "session/interaction.h"

namespace wizard {

using namespace session;

namespace {

// Returned for text that is not a number in range, so the caller sees the settings layer's own
// invalid-argument code rather than a new one.
constexpr int32_t kBadText = devaccess::kSmInvalidArgument;

// Indexed by session::TimeMode.
constexpr const char* kTimeModeRadios[kTimeModeCount] = {
    "m_radioBtnSystem_DateTime_Keep", "m_radioBtnSystem_DateTime_Sync", "m_radioBtnSystem_DateTime_Manual",
    "m_radioBtnSystem_DateTime_Auto"};
// Radio control names that SetValue compares against and GetValue returns; the binding engine
// exchanges the chosen radio button's name as the item's text.
constexpr const char* kAutoForwarding = "m_radioBtnAutoUPnPPortForwarding";
constexpr const char* kManualForwarding = "m_radioBtnManualUPnPPortForwarding";
constexpr const char* kHaven77 = "m_radioBtnDDNS_ProviderHaven77";
constexpr const char* kCustomProvider = "m_radioBtnDDNS_ProviderCustom";
// Positions matter: encryption stores the table index itself, while auth mode and key format store
// the index plus one, and SetValue and GetValue both rely on that.
constexpr const char* kEncryptions[4] = {"None", "WEP", "WPA-PSK", "WPA2-PSK"};
constexpr const char* kAuthModes[3] = {"Open", "Shared", "Auto"};
constexpr const char* kKeyFormats[2] = {"HEX", "ASCII"};

// A whole decimal number without sign; false for anything else.
bool ParseNumber(const std::string& text, uint32_t& value) {
  // Ten digits is the most a uint32_t can need, and the limit also keeps the accumulator below
  // 10^10, so the 64-bit sum cannot overflow; empty text fails. For example, "4294967296" passes
  // the length test but fails the UINT32_MAX test below.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// The index of the text among the translated words, or -1.
int IndexOfTranslated(const std::string& text, const char* const* words, int count) {
  // Each word is translated at call time, so a match follows the current UI language, and text in
  // another language gives -1.
  for (int i = 0; i < count; ++i)
    if (text == Tr(words[i])) return i;
  return -1;
}

}  // namespace

// Seeds the held values from the device, so a commit sends the device's own values for anything a
// page did not save.
DataProvider::DataProvider(CDeviceSettings& settings, Interaction* interaction)
    : settings_(settings), interaction_(interaction) {
  // Only the key length in bits is copied into the held wireless record; its other fields keep
  // WirelessRecord's defaults until a page saves them.
  wireless_.key_length_bits = settings_.values().wireless.key_length_bits;
  time_mode_ = settings_.GetTimeMode();
  // The DDNS page saves only what it shows; the rest starts as the device has it.
  const CDeviceSettings::DDNSSettings ddns = settings_.GetDDNS();
  ddns_enabled_ = ddns.enabled;
  ddns_provider_ = ddns.provider;
  ddns_server_ = ddns.server;
  ddns_user_ = ddns.user;
  ddns_password_ = ddns.password;
  // Splits the name at its first dot. For "cam.home.lan" the host part is "cam" and the domain
  // keeps its dot, ".home.lan"; with no dot, the whole name is the host part and the domain stays
  // empty.
  const size_t dot = ddns.hostname.find('.');
  ddns_host_part_ = ddns.hostname.substr(0, dot);
  if (dot != std::string::npos) ddns_domain_ = ddns.hostname.substr(dot);
}

// Returns 0 on success or the settings layer's code. Held items only record the text and return 0,
// and items not listed are ignored with 0.
int32_t DataProvider::SetValue(int item, const std::string& text) {
  CDeviceSettings& s = settings_;
  uint32_t number = 0;
  switch (item) {
    case kItemHostname: {
      int32_t rc = s.SetHostname(text);
      // The message box appears only when an interaction was given; the error code reaches the
      // caller either way.
      if (rc != 0 && interaction_ != nullptr)
        interaction_->ShowMessage(Tr("Hostname setting error! Please check your input."),
                                  Tr("Hostname Setting Error"), Icon::kError);
      return rc;
    }
    case kItemNewPassword: {
      int32_t rc = s.SetNewPassword(text);
      if (rc != 0 && interaction_ != nullptr)
        interaction_->ShowMessage(Tr("Root password setting error! Please check your input."),
                                  Tr("Root Password Setting Error"), Icon::kError);
      return rc;
    }
    case kItemTimeMode:
      // The text is the selected radio button's name, and its index in kTimeModeRadios is the
      // mode. A name not in the table leaves both the held and the device mode unchanged and
      // returns -1.
      for (int32_t mode = 0; mode < kTimeModeCount; ++mode) {
        if (text == kTimeModeRadios[mode]) {
          // Remembered so that kItemCommitTime knows whether a manual date and time must be sent.
          time_mode_ = mode;
          return s.SetTimeMode(mode);
        }
      }
      return -1;
    // Date and time are only held here; kItemCommitTime sends them together.
    case kItemManualDate:
      date_ = text;
      return 0;
    case kItemManualTime:
      time_ = text;
      return 0;
    case kItemCommitTime:
      // Only the manual mode needs the date and time. Other modes were already sent when
      // kItemTimeMode was saved, so the command does nothing for them.
      return time_mode_ == kTimeManual ? s.SetTimeMode(kTimeManual, date_, time_) : 0;
    case kItemPPPoEUser: {
      // Saving a PPPoE field also switches the network type to PPPoE. The field's own error wins;
      // otherwise the type change's result is returned.
      int32_t type = s.SetNetworkType(kNetworkPPPoE);
      int32_t rc = s.SetPPPoEUser(text);
      return rc != 0 ? rc : type;
    }
    case kItemPPPoEPassword: {
      int32_t type = s.SetNetworkType(kNetworkPPPoE);
      int32_t rc = s.SetPPPoEPassword(text);
      return rc != 0 ? rc : type;
    }
    case kItemAddress: {
      // Saving the address or the DHCP switch selects the LAN network type, with the same
      // precedence of errors as the PPPoE items.
      int32_t type = s.SetNetworkType(kNetworkLAN);
      int32_t rc = s.SetAddress(text);
      return rc != 0 ? rc : type;
    }
    case kItemSubnet: return s.SetSubnet(text);
    case kItemGateway: return s.SetGateway(text);
    case kItemDNS1: return s.SetDNS1(text);
    case kItemDNS2: return s.SetDNS2(text);
    case kItemDHCP: {
      int32_t type = s.SetNetworkType(kNetworkLAN);
      // "TRUE" is the check box's text; any other text turns DHCP off.
      int32_t rc = s.SetDHCP(text == "TRUE");
      return rc != 0 ? rc : type;
    }
    case kItemHttpPort:
      if (!ParseNumber(text, number)) return kBadText;
      return s.SetHttpPort(number);
    case kItemRtspPort:
      if (!ParseNumber(text, number)) return kBadText;
      // Each RTSP and RTP port item passes its own number in its position and 0 in the other two.
      return s.SetRtspPorts(number, 0, 0);
    case kItemRtpVideoPort:
      if (!ParseNumber(text, number)) return kBadText;
      return s.SetRtspPorts(0, number, 0);
    case kItemRtpAudioPort:
      if (!ParseNumber(text, number)) return kBadText;
      return s.SetRtspPorts(0, 0, number);
    case kItemPortForwarding:
      // Any radio name other than the automatic one turns forwarding off.
      return s.SetPortForwarding(text == kAutoForwarding);
    case kItemDDNSHostPart:
      ddns_host_part_ = text;
      return 0;
    case kItemDDNSDomain:
      // The domain is shown without its dot (the page puts one in front of
      // it); here the dot is added so that host part + domain is the name.
      ddns_domain_ = text.empty() || text[0] == '.' ? text : "." + text;
      return 0;
    case kItemDDNSUser:
      ddns_user_ = text;
      return 0;
    case kItemDDNSPassword:
      ddns_password_ = text;
      return 0;
    case kItemDDNSServer:
      ddns_server_ = text;
      return 0;
    case kItemDDNSProvider:
      // Any name other than the Haven77 radio stores "24", which GetValue reads back as the custom
      // provider.
      ddns_provider_ = text == kHaven77 ? "5" : "24";
      return 0;
    case kItemDDNSEnabled:
      ddns_enabled_ = text == "TRUE";
      return 0;
    case kItemCommitDDNS: {
      // A disabled DDNS sends only the switch-off, and the held fields are not sent.
      if (!ddns_enabled_) return s.SetDDNSEnable(false);
      CDeviceSettings::DDNSSettings ddns;
      ddns.enabled = true;
      ddns.provider = ddns_provider_;
      ddns.server = ddns_server_;
      // The host part and the dotted domain rebuild the full name, for example "cam" + ".home.lan"
      // gives "cam.home.lan".
      ddns.hostname = ddns_host_part_ + ddns_domain_;
      ddns.user = ddns_user_;
      ddns.password = ddns_password_;
      return s.SetDDNS(ddns);
    }
    case kItemSSID:
      // The classic page's SSID must reach the record that kItemCommitWireless commits.
      if (text.size() > 35) return -1;
      wireless_.ssid = text;
      return 0;
    case kItemWirelessMode:
      // Any text other than the translated "Ad-Hoc" selects infrastructure mode.
      wireless_.mode = text == Tr("Ad-Hoc") ? kWirelessAdHoc : kWirelessInfrastructure;
      return 0;
    case kItemChannel:
      // The channel must fit the record's 16-bit field, or the text is refused with kBadText.
      if (!ParseNumber(text, number) || number > 0xFFFF) return kBadText;
      wireless_.channel = static_cast<uint16_t>(number);
      return 0;
    case kItemEncryption: {
      int index = IndexOfTranslated(text, kEncryptions, 4);
      if (index < 0) return -1;
      // The table index is stored as it is, so "None" is 0.
      wireless_.encryption = index;
      return 0;
    }
    case kItemAuthMode: {
      int index = IndexOfTranslated(text, kAuthModes, 3);
      if (index < 0) return -1;
      // Stored one-based: "Open" is 1 and "Auto" is 3.
      wireless_.auth = index + 1;
      return 0;
    }
    case kItemKeyLength:
      // The list shows translated labels, but a plain number is also accepted, so a length that is
      // not in the list can still be held.
      if (text == Tr("64 bits")) {
        wireless_.key_length = 64;
      } else if (text == Tr("128 bits")) {
        wireless_.key_length = 128;
      } else {
        if (!ParseNumber(text, number) || number > 0xFFFF) return kBadText;
        wireless_.key_length = static_cast<uint16_t>(number);
      }
      return 0;
    case kItemKeyFormat: {
      int index = IndexOfTranslated(text, kKeyFormats, 2);
      if (index < 0) return -1;
      wireless_.key_format = index + 1;
      return 0;
    }
    case kItemWEPKey1: case kItemWEPKey2: case kItemWEPKey3: case kItemWEPKey4:
      if (text.size() > 26) return -1;
      // Maps the four consecutive items to key slots 0 to 3; for example, kItemWEPKey3 (41) minus
      // kItemWEPKey1 (39) gives slot 2.
      wireless_.keys[item - kItemWEPKey1] = text;
      return 0;
    case kItemPresharedKey:
      if (text.size() > 64) return -1;
      wireless_.preshared_key = text;
      return 0;
    case kItemAlgorithm:
      // Only TKIP (1) and AES (2) can be saved here, although GetValue can also show 3 as TKIPAES.
      if (text == Tr("TKIP")) {
        wireless_.algorithm = 1;
      } else if (text == Tr("AES")) {
        wireless_.algorithm = 2;
      } else {
        return -1;
      }
      return 0;
    case kItemDefaultKey:
      // The default key is picked by radio name, m_radioBtnKey1 to m_radioBtnKey4, and stored as 1
      // to 4; any other name returns -1.
      for (int key = 1; key <= 4; ++key) {
        if (text == "m_radioBtnKey" + std::to_string(key)) {
          wireless_.default_key = static_cast<uint16_t>(key);
          return 0;
        }
      }
      return -1;
    case kItemCommitWireless:
      // Sends the held record whole, with whatever fields the pages saved before this command.
      return s.SetWireless(wireless_);
    default:
      return 0;
  }
}

// Reads from the settings model, never from the values SetValue holds, so a control shows what the
// device has.
std::string DataProvider::GetValue(int item) {
  const CDeviceSettings& s = settings_;
  const SettingsValues& v = s.values();
  switch (item) {
    case kItemHostname: return s.GetHostname();
    // Both password fields show the same stored password, so the confirmation starts out matching.
    case kItemNewPassword: case kItemConfirmPassword: return s.GetPassword();
    case kItemTimeMode: {
      int32_t mode = s.GetTimeMode();
      // A mode outside the table gives "NULL", which is not one of the radio names.
      return mode >= 0 && mode < kTimeModeCount ? kTimeModeRadios[mode] : "NULL";
    }
    case kItemManualTime: {
      // Shows the PC's current local time, taken from the injected clock when one is set;
      // localtime_r is the reentrant POSIX form.
      std::time_t now = now_ ? now_() : std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char text[16];
      std::strftime(text, sizeof text, "%H:%M:%S", &local);
      return text;
    }
    case kItemPPPoEUser: return v.pppoe_user;
    case kItemPPPoEPassword: return v.pppoe_password;
    case kItemAddress: return s.GetAddress();
    case kItemSubnet: return v.subnet;
    case kItemGateway: return v.gateway;
    case kItemDNS1: return v.dns1;
    case kItemDNS2: return v.dns2;
    case kItemDHCP: return s.GetDHCP() ? "TRUE" : "FALSE";
    case kItemHttpPort: return std::to_string(s.GetHttpPort());
    case kItemRtspPort: return std::to_string(v.rtsp_port);
    case kItemRtpVideoPort: return std::to_string(v.rtp_video_port);
    // The RTCP port is shown as the RTP port plus one; for example, RTP video 5000 shows RTCP
    // 5001.
    case kItemRtcpVideoPort: return std::to_string(v.rtp_video_port + 1);
    case kItemRtpAudioPort: return std::to_string(v.rtp_audio_port);
    case kItemRtcpAudioPort: return std::to_string(v.rtp_audio_port + 1);
    // What the device does now: a router that could forward is no reason to
    // open the device to the Internet unasked.
    case kItemPortForwarding: return v.port_forwarding_enabled ? kAutoForwarding : kManualForwarding;
    case kItemDDNSHostPart: case kItemDDNSHostPartShown: {
      const std::string host = s.GetDDNS().hostname;
      // The part before the first dot, or the whole name when it has none.
      return host.substr(0, host.find('.'));
    }
    case kItemDDNSDomain: {
      const CDeviceSettings::DDNSSettings ddns = s.GetDDNS();
      // Only provider "24" shows its own domain; any other provider shows the site's fixed service
      // domain. The custom domain is returned without its leading dot, matching how
      // kItemDDNSDomain adds the dot back on save.
      if (ddns.provider != "24") return site::kDdnsServiceDomain;
      const size_t dot = ddns.hostname.find('.');
      return dot == std::string::npos ? std::string() : ddns.hostname.substr(dot + 1);
    }
    case kItemDDNSUser: return s.GetDDNS().user;
    case kItemDDNSPassword: case kItemDDNSConfirmPassword: return s.GetDDNS().password;
    case kItemDDNSServer: return s.GetDDNS().server;
    case kItemDDNSProvider: return s.GetDDNS().provider == "24" ? kCustomProvider : kHaven77;
    case kItemDDNSEnabled: return s.IsDDNSEnabled() ? "TRUE" : "FALSE";
    case kItemSSID: return v.wireless.ssid;
    case kItemWirelessMode: return Tr(v.wireless.mode == kWirelessAdHoc ? "Ad-Hoc" : "Infrastructure");
    case kItemChannel: return std::to_string(v.wireless.channel);
    case kItemEncryption: {
      int32_t e = v.wireless.encryption;
      // A stored value outside the table shows as an empty string instead of indexing past the
      // end.
      return e >= 0 && e < 4 ? Tr(kEncryptions[e]) : std::string();
    }
    case kItemAuthMode: {
      int32_t a = v.wireless.auth;
      return a >= 1 && a <= 3 ? Tr(kAuthModes[a - 1]) : std::string();
    }
    // Any length other than 64 shows as 128 bits.
    case kItemKeyLength: return Tr(v.wireless.key_length == 64 ? "64 bits" : "128 bits");
    case kItemKeyFormat: {
      int32_t f = v.wireless.key_format;
      return f == 1 || f == 2 ? Tr(kKeyFormats[f - 1]) : std::string();
    }
    case kItemWEPKey1: case kItemWEPKey2: case kItemWEPKey3: case kItemWEPKey4:
      return v.wireless.keys[item - kItemWEPKey1];
    case kItemPresharedKey: return v.wireless.preshared_key;
    case kItemAlgorithm:
      switch (v.wireless.algorithm) {
        case 1: return Tr("TKIP");
        case 2: return Tr("AES");
        case 3: return Tr("TKIPAES");
        default: return Tr("None");
      }
    case kItemDefaultKey: {
      char name[32];
      // A stored default key of 0 shows as key 1, so some radio name is always returned.
      std::snprintf(name, sizeof name, "m_radioBtnKey%u", v.wireless.default_key == 0 ? 1u : v.wireless.default_key);
      return name;
    }
    // Command items have no control, so a placeholder text is returned.
    case kItemCommitWireless: return "DUMMY";
    default: return "";
  }
}

}  // namespace wizard
