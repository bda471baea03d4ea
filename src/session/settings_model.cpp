/*
 * Loads one device's parameters into the settings model and turns the model's edits into queued
 * parameter writes. LoadAll runs seven loaders in a fixed order and stops at the first nonzero
 * status. Init has to come first: it sets the firmware family, the identity flags and the DDNS
 * getter and setter that the later steps use. The setters check lengths against the load's buffer
 * sizes, send the change through Queue and keep values_ in step with it. Spellings learned during
 * the load (booleans, key format, auth mode, YES/NO) are kept so that the setters write values
 * back in the device's own form.
 */
#include "session/settings_model.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/site.h"
#include "devaccess/model_kind.h"
#include "devaccess/sm_status.h"
#include "platform/trace.h"
#include "session/session_status.h"

// Host names travel as UTF-8 on HTTP-API firmware and in the PC's local code
// page on legacy firmware. On Linux the local code page is UTF-8 as well, so
// both generations exchange the text unchanged.

namespace session {
namespace {

constexpr const char* kTag = "CServerKeeper";
// The status a read returns for a parameter the device does not have. Loaders that treat such a
// parameter as "not supported" compare with this instead of failing.
constexpr int32_t kMissing = devaccess::kSmNoSuchParam;
// Setters also return this for a network type or HTTP port outside its range, not only for
// over-long text.
constexpr int32_t kTooLong = devaccess::kSmInvalidArgument;

// rfind starting at position 0 can only match at the start, so this is a prefix test. An empty
// prefix always matches.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }


// Value buffers of the load's reads, in bytes. The texts the setters write
// back get room for the setters' longest value, so that what the wizard
// wrote loads again and what it could not write never loads.
constexpr size_t kVersionBytes = 64;
constexpr size_t kHostnameBytes = 129;     // at most 128 characters
constexpr size_t kNetworkTypeBytes = 15;
constexpr size_t kPPPoEUserBytes = 33;     // at most 32
constexpr size_t kPPPoEPasswordBytes = 65; // at most 64
constexpr size_t kAddressBytes = 16;       // at most 15
constexpr size_t kResetIpBytes = 129;
constexpr size_t kSsidBytes = 36;          // at most 35
constexpr size_t kWepKeyBytes = 27;        // at most 26
constexpr size_t kPresharedKeyBytes = 65;  // at most 64
// Used for numbers, flags and short words whose size the setters do not limit.
constexpr size_t kDefaultBytes = 128;

// A parameter the load needs: any failure, a missing parameter too, ends it.
int32_t Read(ParamAccess& params, const char* name, size_t size, std::string& value) {
  // The status is passed back unchanged and callers return it, so a missing parameter ends the
  // load. Loaders that accept a missing parameter call GetLimited themselves and test for
  // kMissing.
  return params.GetLimited(name, size, value);
}

// 1 upper case, 2 lower case, 3 capitalised; 0 when the value is none of the
// three forms of any of the words.
int WordSpelling(const std::string& value, std::initializer_list<const char*> lower_words) {
  // The first word with a matching form decides the result. For example, "Shared" against {"open",
  // "shared", "auto"}: no form of "open" matches, and the capitalised "Shared" does, so the result
  // is 3. Mixed case such as "sHARED" gives 0.
  for (const char* word : lower_words) {
    std::string lower = word, upper = word, capital = word;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the first character is raised, so each word must be non-empty. The word as given serves
    // as the lower-case form.
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    if (value == upper) return 1;
    if (value == lower) return 2;
    if (value == capital) return 3;
  }
  return 0;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  // Comparing lengths first keeps the loop inside both strings.
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits per character. A text that is not such a string is
// kept as it is rather than turned into garbage.
std::string HexDecoded(const std::string& text) {
  // An odd length cannot be whole pairs of digits.
  if (text.size() % 2 != 0) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    // A single bad digit returns the whole original text, never a partly decoded one.
    if (hi < 0 || lo < 0) return text;
    char c = static_cast<char>(hi * 16 + lo);
    // A zero byte ends the text as in a C string. For example, "414200" gives 'A' and 'B', then
    // stops at "00".
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

// Leading digits are used and the rest is ignored. Empty or non-numeric text gives 0, which the
// loaders store as "no port".
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// Spelling 0, a form the load did not recognise, gives an empty value.
const char* Spelled(int spelling, const char* upper, const char* lower, const char* capital) {
  switch (spelling) {
    case 1: return upper;
    case 2: return lower;
    case 3: return capital;
    default: return "";
  }
}

}  // namespace

int32_t CDeviceSettings::Queue(const std::string& name, const std::string& value) {
  // Without a queue every queued setter returns -1. Setters that update values_ only after a zero
  // status then leave the model as it was.
  if (queue_ == nullptr) return -1;
  return queue_->Set(name, value);
}

int32_t CDeviceSettings::LoadAll(const LoadEnvironment& env) {
  struct Step {
    int32_t (CDeviceSettings::*load)(const LoadEnvironment&);
    const char* name;
  };
  // The order matters: the DDNS step uses the getter that Init creates, and Wireless uses the
  // identity that Init fills.
  static const Step kSteps[] = {
      {&CDeviceSettings::LoadInfoFromServer_Init, "LoadInfoFromServer_Init"},
      {&CDeviceSettings::LoadInfoFromServer_Sys, "LoadInfoFromServer_Sys"},
      {&CDeviceSettings::LoadInfoFromServer_Network, "LoadInfoFromServer_Network"},
      {&CDeviceSettings::LoadInfoFromServer_DDNS, "LoadInfoFromServer_DDNS"},
      {&CDeviceSettings::LoadInfoFromServer_Port, "LoadInfoFromServer_Port"},
      {&CDeviceSettings::LoadInfoFromServer_UPnP, "LoadInfoFromServer_UPnP"},
      {&CDeviceSettings::LoadInfoFromServer_Wireless, "LoadInfoFromServer_Wireless"},
  };
  // Checked once, before any step, because the loaders dereference env.params.
  if (env.params == nullptr) return devaccess::kSmInvalidArgument;
  for (const Step& step : kSteps) {
    int32_t rc = (this->*step.load)(env);
    // Values that earlier steps stored stay in the model after a later step fails.
    if (rc != 0) return rc;
    platform::Trace(kTag, "%s SCODE:%X", step.name, static_cast<unsigned>(rc));
  }
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_Init(const LoadEnvironment& env) {
  ParamAccess& params = *env.params;
  // The HTTP-API flag was taken from the server before the load.
  platform::Trace(kTag, "Load Info from server, is new model:%d", identity_.http_api ? 1 : 0);

  int32_t rc = Read(params, "system_info_firmwareversion", kVersionBytes, identity_.firmware_version);
  if (rc != 0) return rc;
  const std::string& version = identity_.firmware_version;
  // Both '6' and '5' give family 4. The series-7 test runs before the '5' test, so a series-7
  // version gets 6 with the HTTP API and 5 without it. A series that none of these tests match
  // gives family 1.
  const char c = devaccess::ModelSeries(version);
  if (c == '2')
    identity_.firmware_family = 2;
  else if (c == '3')
    identity_.firmware_family = 3;
  else if (c == '6')
    identity_.firmware_family = 4;
  else if (devaccess::IsSeries7Model(version))
    identity_.firmware_family = identity_.http_api ? 6 : 5;
  else if (c == '5')
    identity_.firmware_family = 4;
  else
    identity_.firmware_family = 1;

  // With a queue, DDNS edits are held back like every other setter's writes. The getter always
  // reads the live parameters.
  ParamAccess& setter_params = queue_ != nullptr ? *queue_ : params;
  ddns_getter_ = CreateDDNSGetter(identity_.firmware_family, params, IsDerivativeFirmware(version));
  ddns_setter_ = CreateDDNSSetter(identity_.firmware_family, setter_params);

  // These prefix flags later rule the device out of mobile view.
  identity_.video_server = StartsWith(version, "RB");
  identity_.jq = StartsWith(version, "JQ");

  // A parameter read returns the bare value, never the whole reply line.
  std::string brand;
  // A failed read or any value other than exactly "1" counts as not derivative.
  identity_.derivative_brand =
      params.GetLimited("capability_derivative_brand", kVersionBytes, brand) == 0 && brand == "1";

  // The channel range is cached only until the next load.
  values_.channel_range = ChannelRange{};
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_Sys(const LoadEnvironment& env) {
  ParamAccess& params = *env.params;
  int32_t rc = Read(params, "system_hostname", kHostnameBytes, values_.hostname);
  if (rc != 0) return rc;
  std::string interval;
  rc = Read(params, "system_updateinterval", kDefaultBytes, interval);
  if (rc != 0) return rc;
  // Only "0" keeps the device's time; any other interval means automatic.
  values_.time_mode = interval == "0" ? kTimeKeep : kTimeAutomatic;
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_Network(const LoadEnvironment& env) {
  ParamAccess& params = *env.params;
  std::string value;
  int32_t rc = params.GetLimited("network_type", kNetworkTypeBytes, value);
  // A device without network_type is treated as LAN, and its PPPoE credentials are never read.
  if (rc == kMissing) {
    values_.network_type = kNetworkLAN;
    values_.network_type_supported = false;
  } else if (rc != 0) {
    return rc;
  } else {
    values_.network_type_supported = true;
    // On HTTP-API firmware any word other than "lan" counts as PPPoE. Legacy firmware sends a
    // number, and a non-numeric value gives 0.
    if (identity_.http_api)
      values_.network_type = value == "lan" ? kNetworkLAN : kNetworkPPPoE;
    else
      values_.network_type = static_cast<uint16_t>(std::atoi(value.c_str()));
    if ((rc = Read(params, "network_pppoe_user", kPPPoEUserBytes, values_.pppoe_user)) != 0) return rc;
    if ((rc = Read(params, "network_pppoe_pass", kPPPoEPasswordBytes, values_.pppoe_password)) != 0) return rc;
  }

  // A PPPoE device may not have its address yet: reread up to four times.
  const bool pppoe = values_.network_type == kNetworkPPPoE;
  const int reads = pppoe ? 4 : 1;
  for (int read = 0; read < reads; ++read) {
    if ((rc = Read(params, "network_ipaddress", kAddressBytes, value)) != 0) return rc;
    if (value != "0.0.0.0") {
      if (value.size() > 16) return -1;
      // values_.address is taken only when env.silent is set and returns true for this address
      // within 500 ms. Otherwise the address keeps its earlier value.
      if (!value.empty() && env.silent && env.silent(value, 500)) values_.address = value;
      break;
    }
    if (!pppoe || read + 1 == reads) break;
    // A reload refreshes the parameters so that the next read can see a newly assigned address. A
    // failed reload is only traced.
    if (env.reload) {
      int32_t reloaded = env.reload();
      if (reloaded != 0) platform::Trace(kTag, "ServerManager_ReloadParams:%x", static_cast<unsigned>(reloaded));
    }
    (env.clock != nullptr ? *env.clock : platform::SystemClock()).SleepMs(1000);
  }

  if ((rc = Read(params, "network_subnet", kAddressBytes, values_.subnet)) != 0) return rc;
  if ((rc = Read(params, "network_router", kAddressBytes, values_.gateway)) != 0) return rc;
  if ((rc = Read(params, "network_dns1", kAddressBytes, values_.dns1)) != 0) return rc;
  if ((rc = Read(params, "network_dns2", kAddressBytes, values_.dns2)) != 0) return rc;

  if ((rc = Read(params, "network_resetip", kResetIpBytes, value)) != 0) return rc;
  // BooleanSpelling returning 0 fails the load, because SetDHCP and SetDDNSEnable need the
  // spelling to write booleans back.
  const int spelling = BooleanSpelling(value);
  if (spelling == 0) return kUnknownBoolean;
  values_.dhcp = ReadsAsYes(value);

  // The private flag is computed from whichever address the model now holds. Without is_private it
  // is false.
  values_.address_at_load = values_.address;
  values_.private_address = env.is_private ? env.is_private(values_.address) : false;
  values_.boolean_spelling = spelling;
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_DDNS(const LoadEnvironment&) {
  // Family 1 has no DDNS mapping: such a device counts as without DDNS.
  values_.ddns_supported = ddns_getter_ != nullptr && ddns_getter_->IsSupported();
  if (!values_.ddns_supported) return 0;
  values_.ddns_enabled = ddns_getter_->IsEnabled();
  int32_t kind = 0;
  std::string server;
  // The getter's statuses are not checked here or in the three reads below.
  ddns_getter_->GetProvider(kind, server);
  // Each getter kind maps to a provider code that SetDDNS maps back to the same kind: 1 and "5", 2
  // and "24", 3 and "26", 4 and "2", 5 and "1". Kind 3 stores the public update host in place of
  // the server the getter reported.
  switch (kind) {
    case 1: values_.ddns_provider = "5"; values_.ddns_custom = false; values_.ddns_server = server; break;
    case 2: values_.ddns_provider = "24"; values_.ddns_custom = true; values_.ddns_server = server; break;
    case 3:
      values_.ddns_provider = "26";
      values_.ddns_custom = true;
      values_.ddns_server = site::kPublicDdnsUpdateHost;
      break;
    case 4: values_.ddns_provider = "2"; values_.ddns_custom = false; values_.ddns_server = server; break;
    case 5: values_.ddns_provider = "1"; values_.ddns_custom = false; values_.ddns_server = server; break;
    default: break;  // a provider the getter does not know leaves the model as it was
  }
  ddns_getter_->GetHostname(values_.ddns_hostname);
  ddns_getter_->GetUser(values_.ddns_user);
  ddns_getter_->GetPassword(values_.ddns_password);
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_Port(const LoadEnvironment& env) {
  ParamAccess& params = *env.params;
  std::string value;
  int32_t rc = 0;
  // Only HTTP-API firmware is asked about an alternate port and audio. A missing alternate port
  // becomes 0, so GetHttpPort falls back to http_port. A failed audio read, or a value starting
  // with "0", means no audio.
  if (identity_.http_api) {
    rc = params.GetLimited("network_http_alternateport", kDefaultBytes, value);
    if (rc == kMissing)
      value.clear();
    else if (rc != 0)
      return rc;
    values_.alternate_http_port = Number(value);
    values_.no_audio =
        params.GetLimited("capability_naudioin", kDefaultBytes, value) != 0 || StartsWith(value, "0");
  } else {
    values_.alternate_http_port = 0;
    values_.no_audio = false;
  }

  rc = params.GetLimited("network_rtsp_port", kDefaultBytes, value);
  // Without an RTSP port the rest of this step is skipped, access name included.
  if (rc == kMissing) {
    values_.rtsp_supported = false;
    return 0;
  }
  if (rc != 0) return rc;
  values_.rtsp_supported = true;
  values_.rtsp_port = Number(value);
  if ((rc = Read(params, "network_rtp_videoport", kDefaultBytes, value)) != 0) return rc;
  values_.rtp_video_port = Number(value);
  // Without audio the audio port keeps its earlier value.
  if (!values_.no_audio) {
    if ((rc = Read(params, "network_rtp_audioport", kDefaultBytes, value)) != 0) return rc;
    values_.rtp_audio_port = Number(value);
  }

  static const char* const kAccessNames[3] = {"network_rtsp_s0_accessname", "mobile_accessname",
                                              "network_rtsp_s1_accessname"};
  const int selector = identity_.stream_selector;
  // Selector 0 reads stream 0's name, 1 the mobile name and 2 stream 1's name. Any other selector
  // leaves access_name unchanged.
  if (selector >= 0 && selector <= 2) {
    if ((rc = Read(params, kAccessNames[selector], kDefaultBytes, values_.access_name)) != 0) return rc;
  }
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_UPnP(const LoadEnvironment& env) {
  std::string value;
  int32_t rc = env.params->GetLimited("upnpportforwarding_enable", kDefaultBytes, value);
  if (rc == kMissing) {
    values_.port_forwarding_supported = false;
    values_.port_forwarding_enabled = false;
    return 0;
  }
  if (rc != 0) return rc;
  values_.port_forwarding_supported = true;
  values_.port_forwarding_enabled = ReadsAsYes(value);
  return 0;
}

int32_t CDeviceSettings::LoadInfoFromServer_Wireless(const LoadEnvironment& env) {
  ParamAccess& params = *env.params;
  const std::string& model = identity_.model_name;
  // The series here comes from the model name; the hex-key test further down uses the firmware
  // version instead.
  const char series = devaccess::ModelSeries(model);

  auto ask = [&env](const char* command) {
    std::string reply;
    // A missing channel and a failed read both give an empty reply, and an empty reply means "no
    // answer".
    if (env.channel == nullptr || env.channel->Read(command, 1024, reply) != 0) reply.clear();
    return reply;
  };

  bool wireless = false;
  if (series == '2') {
    wireless = false;
  } else if (series != '3' && series != '5' && series != '6' && series != '7') {
    return kUnknownModel;
  } else {
    std::string reply;
    if (devaccess::IsSeries7Model(model)) {
      reply = ask("/cgi-bin/admin/getparam.cgi?capability_network_wireless");
      if (!reply.empty()) wireless = StartsWith(reply, "capability_network_wireless='1'");
    }
    // The group query runs when the series-7 capability query gave no answer or was not asked. It
    // then decides alone: any reply, or a model name that says wireless, counts.
    if (reply.empty()) {
      reply = ask("/cgi-bin/admin/getparam.cgi?wireless");
      wireless = !reply.empty() || devaccess::ModelNameSaysWireless(model);
    }
  }
  values_.wireless_supported = wireless;
  // Without wireless the model's wireless record keeps its earlier contents.
  if (!wireless) return 0;

  WirelessRecord& w = values_.wireless;
  std::string value;
  int32_t rc = Read(params, "wireless_ssid", kSsidBytes, w.ssid);
  if (rc != 0) return rc;

  if ((rc = Read(params, "wireless_wlmode", kDefaultBytes, value)) != 0) return rc;
  // Legacy firmware sends the number and HTTP-API firmware the word; both are accepted.
  if (value == "0" || value == "Infra") {
    w.mode = kWirelessInfrastructure;
  } else if (value == "1" || value == "Adhoc") {
    w.mode = kWirelessAdHoc;
    if ((rc = Read(params, "wireless_channel", kDefaultBytes, value)) != 0) return rc;
    w.channel = static_cast<uint16_t>(Number(value));
  } else {
    return -1;
  }

  std::string key_length;
  if ((rc = Read(params, "wireless_keylength", kDefaultBytes, key_length)) != 0) return rc;
  // Records whether the device writes a "bit" suffix, so that SetWireless writes it back. For
  // example, "64bit" gives 1, "128" gives 0.
  w.key_length_bits = key_length.find('b') != std::string::npos ? 1 : 0;

  std::string algorithm;
  rc = params.GetLimited("wireless_algorithm", kDefaultBytes, algorithm);
  // 4 marks that the algorithm parameter is missing. The WPA branch then accepts the key without a
  // cipher. A present value is only examined in that branch.
  if (rc == kMissing)
    w.algorithm = 4;
  else if (rc != 0)
    return rc;

  if (identity_.http_api) {
    // HTTP-API firmware must have the capability: a failed read sets wpa2_supported to false and
    // then ends the load.
    rc = params.GetLimited("capability_wireless_encrypt_wpa2", kDefaultBytes, value);
    values_.wpa2_supported = rc == 0 && value == "1";
    if (rc != 0) return rc;
  } else {
    // Older legacy firmware has no such entry: no WPA2 then.
    rc = params.GetLimited("feature_wpa2", kDefaultBytes, value);
    values_.wpa2_supported = rc == 0 && value == "1";
    if (rc != 0 && rc != kMissing) return rc;
  }

  std::string key_format;
  if ((rc = Read(params, "wireless_keyformat", kDefaultBytes, key_format)) != 0) return rc;
  // An unrecognised spelling keeps the earlier one.
  if (int s = WordSpelling(key_format, {"hex", "ascii"}); s != 0) w.key_format_spelling = s;

  std::string auth;
  if ((rc = Read(params, "wireless_authmode", kDefaultBytes, auth)) != 0) return rc;
  // "auto" is recognised here too, so that a device without encryption that
  // says "AUTO" still gets its own spelling back when WEP is switched on.
  if (int s = WordSpelling(auth, {"open", "shared", "auto"}); s != 0) w.auth_spelling = s;

  if ((rc = Read(params, "wireless_encrypt", kDefaultBytes, value)) != 0) return rc;
  // Devices answering YES or NO get the word forms back from SetWireless for WEP and off. WPA is
  // always written as "2" or "3".
  w.encrypt_yes_no = value == "NO" || value == "YES" ? 1 : 0;
  // Encryption off returns before the keys, auth mode and preshared key are read.
  if (value == "0" || value == "NO") {
    w.encryption = 0;
    return 0;
  }
  if (value == "1" || value == "YES") {
    w.encryption = 1;
    // The digits before 'b'; with no 'b' the whole text is used. For example, "128bit" gives 128.
    w.key_length = static_cast<uint16_t>(Number(key_length.substr(0, key_length.find('b'))));
    if ((rc = Read(params, "wireless_keyselect", kDefaultBytes, value)) != 0) return rc;
    w.default_key = static_cast<uint16_t>(Number(value));
    bool hex_encoded = false;
    if (EqualsNoCase(key_format, "hex")) {
      w.key_format = 1;
    } else if (EqualsNoCase(key_format, "ascii")) {
      w.key_format = 2;
      // ASCII keys on series 6 or 3 firmware are read as hex pairs and decoded.
      const char series = devaccess::ModelSeries(identity_.firmware_version);
      hex_encoded = series == '6' || series == '3';
    }
    for (unsigned i = 1; i <= 4; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "wireless_key%u", i);
      if ((rc = Read(params, name, kWepKeyBytes, w.keys[i - 1])) != 0) return rc;
      if (hex_encoded) w.keys[i - 1] = HexDecoded(w.keys[i - 1]);
    }
    // Case is ignored here. An unknown mode fails the load after the four keys were already
    // stored.
    if (EqualsNoCase(auth, "open"))
      w.auth = 1;
    else if (EqualsNoCase(auth, "shared"))
      w.auth = 2;
    else if (EqualsNoCase(auth, "auto"))
      w.auth = 3;
    else
      return -1;
    return 0;
  }
  if (value == "2" || value == "3") {
    w.encryption = value == "2" ? 2 : 3;
    if ((rc = Read(params, "wireless_presharedkey", kPresharedKeyBytes, w.preshared_key)) != 0) return rc;
    // A missing algorithm accepts the preshared key alone. A present algorithm must be exactly
    // "TKIP" or "AES".
    if (w.algorithm == 4) return 0;
    if (algorithm == "TKIP")
      w.algorithm = 1;
    else if (algorithm == "AES")
      w.algorithm = 2;
    else
      return -1;
    return 0;
  }
  // Any encrypt value other than 0 to 3, YES or NO fails the load.
  return -1;
}

// ---- System

int32_t CDeviceSettings::SetHostname(const std::string& name) {
  // Each setter's limit is its load buffer size minus one, so a value it accepts fits the next
  // load's read.
  if (name.size() > 128) return kTooLong;
  int32_t rc = Queue("system_hostname", name);
  if (rc == 0) values_.hostname = name;
  return rc;
}

int32_t CDeviceSettings::SetNewPassword(const std::string& password) {
  if (password.size() > 64) return kTooLong;
  // Nothing is queued; the password is only stored with password_pending set.
  values_.new_password = password;
  values_.password_pending = true;
  return 0;
}

int32_t CDeviceSettings::SetTimeMode(int32_t mode) {
  values_.time_mode = mode;
  return 0;
}

int32_t CDeviceSettings::SetTimeMode(int32_t mode, const std::string& date, const std::string& time) {
  values_.time_mode = mode;
  // The mode is stored even when it is not manual, and then -1 is returned. Date and time are cut
  // to 10 and 8 characters, for example YYYY-MM-DD and hh:mm:ss.
  if (mode != kTimeManual) return -1;
  values_.manual_date = date.substr(0, 10);
  values_.manual_time = time.substr(0, 8);
  return 0;
}

// ---- Network

int32_t CDeviceSettings::SetNetworkType(int32_t type) {
  // The model keeps the type even when the device has no such parameter.
  if (type != kNetworkLAN && type != kNetworkPPPoE) return kTooLong;
  values_.network_type = static_cast<uint16_t>(type);
  // A device without the parameter would only refuse the queued change.
  if (!values_.network_type_supported) return 0;
  // The same two forms the load reads: words on HTTP-API firmware, numbers on legacy firmware.
  if (identity_.http_api) return Queue("network_type", type == kNetworkLAN ? "lan" : "pppoe");
  return Queue("network_type", std::to_string(type));
}

int32_t CDeviceSettings::SetAddress(const std::string& text) {
  if (text.size() > 15) return kTooLong;
  int32_t rc = Queue("network_ipaddress", text);
  if (rc == 0) values_.address = text;
  return rc;
}

int32_t CDeviceSettings::SetSubnet(const std::string& text) {
  if (text.size() > 15) return kTooLong;
  int32_t rc = Queue("network_subnet", text);
  if (rc == 0) values_.subnet = text;
  return rc;
}

int32_t CDeviceSettings::SetGateway(const std::string& text) {
  if (text.size() > 15) return kTooLong;
  int32_t rc = Queue("network_router", text);
  if (rc == 0) values_.gateway = text;
  return rc;
}

int32_t CDeviceSettings::SetDNS1(const std::string& text) {
  if (text.size() > 15) return kTooLong;
  int32_t rc = Queue("network_dns1", text);
  if (rc == 0) values_.dns1 = text;
  return rc;
}

int32_t CDeviceSettings::SetDNS2(const std::string& text) {
  if (text.size() > 15) return kTooLong;
  int32_t rc = Queue("network_dns2", text);
  if (rc == 0) values_.dns2 = text;
  return rc;
}

int32_t CDeviceSettings::SetDHCP(bool on) {
  // Unlike the text setters, the model changes before the write is queued, and it changes even if
  // queueing fails.
  values_.dhcp = on;
  return Queue("network_resetip", SpellBoolean(values_.boolean_spelling, on));
}

int32_t CDeviceSettings::SetPPPoEUser(const std::string& user) {
  if (user.size() > 32) return kTooLong;
  int32_t rc = Queue("network_pppoe_user", user);
  if (rc == 0) values_.pppoe_user = user;
  return rc;
}

int32_t CDeviceSettings::SetPPPoEPassword(const std::string& password) {
  if (password.size() > 64) return kTooLong;
  int32_t rc = Queue("network_pppoe_pass", password);
  if (rc == 0) values_.pppoe_password = password;
  return rc;
}

bool CDeviceSettings::PPPoECredentialsChanged(const std::string& user, const std::string& password) const {
  return user != values_.pppoe_user || password != values_.pppoe_password;
}

// ---- Ports

uint32_t CDeviceSettings::GetHttpPort() const {
  // A nonzero alternate port takes precedence over the main one.
  return values_.alternate_http_port != 0 ? values_.alternate_http_port : values_.http_port;
}

int32_t CDeviceSettings::SetHttpPort(uint32_t port) {
  // Port 0 would also erase the record of an alternate port.
  if (port == 0 || port > 65535) return kTooLong;
  const std::string text = std::to_string(port);
  // The parameter written depends on the load. With an alternate port of 8080, SetHttpPort(81)
  // queues network_http_alternateport=81 and leaves network_http_port alone.
  if (values_.alternate_http_port != 0) {
    values_.alternate_http_port = port;
    return Queue("network_http_alternateport", text);
  }
  values_.http_port = port;
  return Queue("network_http_port", text);
}

int32_t CDeviceSettings::SetRtspPorts(uint32_t rtsp, uint32_t rtp_video, uint32_t rtp_audio) {
  int32_t result = 0;
  // A 0 leaves that port unchanged. The first failing status is kept, but the later ports are
  // still queued.
  auto set = [this, &result](uint32_t port, uint32_t& field, const char* name) {
    if (port == 0) return;
    field = port;
    int32_t rc = Queue(name, std::to_string(port));
    if (result == 0) result = rc;
  };
  set(rtsp, values_.rtsp_port, "network_rtsp_port");
  set(rtp_video, values_.rtp_video_port, "network_rtp_videoport");
  set(rtp_audio, values_.rtp_audio_port, "network_rtp_audioport");
  return result;
}

int32_t CDeviceSettings::SetPortForwarding(bool on) {
  values_.port_forwarding_enabled = on;
  // Always "1" or "0", not the device's boolean spelling.
  return Queue("upnpportforwarding_enable", on ? "1" : "0");
}

// ---- DDNS

int32_t CDeviceSettings::SetDDNSEnable(bool on) {
  values_.ddns_enabled = on;
  return Queue("ddns_enable", SpellBoolean(values_.boolean_spelling, on));
}

CDeviceSettings::DDNSSettings CDeviceSettings::GetDDNS() const {
  DDNSSettings s;
  s.enabled = values_.ddns_enabled;
  // On legacy firmware, any custom server is reported as code "24", even one loaded as "26".
  s.provider = !identity_.http_api && values_.ddns_custom ? std::string("24") : values_.ddns_provider;
  s.server = values_.ddns_server;
  s.hostname = values_.ddns_hostname;
  s.user = values_.ddns_user;
  s.password = values_.ddns_password;
  return s;
}

int32_t CDeviceSettings::SetDDNS(const DDNSSettings& settings) {
  const std::string& code = settings.provider;
  values_.ddns_enabled = settings.enabled;
  values_.ddns_provider = code;
  // The model takes every field before the setter check, so without a setter the edit stays in the
  // model and -1 is returned.
  values_.ddns_custom = code == "24" || code == "26";
  values_.ddns_server = settings.server;
  values_.ddns_hostname = settings.hostname;
  values_.ddns_user = settings.user;
  values_.ddns_password = settings.password;
  if (ddns_setter_ == nullptr) return -1;

  // The setter's own results are not looked at: a mapping that lacks one of
  // the fields simply leaves it out.
  ddns_setter_->SetEnable(settings.enabled);
  if (code == "24")
    ddns_setter_->SetCustomServer(2, settings.server);
  else if (code == "5")
    ddns_setter_->SetProvider(1);
  else if (code == "26")
    ddns_setter_->SetProvider(3);
  else if (code == "1")
    ddns_setter_->SetProvider(5);
  else if (code == "2")
    ddns_setter_->SetProvider(4);
  // Another code names no kind the mappings know; no provider is queued then.
  ddns_setter_->SetHostname(settings.hostname);
  ddns_setter_->SetUser(settings.user);
  ddns_setter_->SetPassword(settings.password);
  return 0;
}

// ---- Wireless

int32_t CDeviceSettings::SetWireless(const WirelessRecord& record) {
  if (record.ssid.size() > 35 || record.preshared_key.size() > 64) return kTooLong;
  for (const auto& key : record.keys)
    if (key.size() > 26) return kTooLong;

  WirelessRecord& w = values_.wireless;
  // The caller's record does not carry the load-derived spellings, so they are saved here and put
  // back after the copy.
  const uint8_t key_length_bits = w.key_length_bits;
  const uint8_t encrypt_yes_no = w.encrypt_yes_no;
  const int32_t key_format_spelling = w.key_format_spelling;
  const int32_t auth_spelling = w.auth_spelling;
  w = record;
  w.key_length_bits = key_length_bits;
  w.encrypt_yes_no = encrypt_yes_no;
  w.key_format_spelling = key_format_spelling;
  w.auth_spelling = auth_spelling;

  int32_t result = 0;
  auto queue = [this, &result](const std::string& name, const std::string& value) {
    int32_t rc = Queue(name, value);
    if (result == 0) result = rc;
  };
  const bool api = identity_.http_api;
  queue("wireless_ssid", w.ssid);
  // A mode other than these two queues no wlmode.
  if (w.mode == kWirelessAdHoc) {
    queue("wireless_wlmode", api ? "Adhoc" : "1");
    queue("wireless_channel", std::to_string(w.channel));
  } else if (w.mode == kWirelessInfrastructure) {
    queue("wireless_wlmode", api ? "Infra" : "0");
  }

  if (w.encryption == 1) {
    queue("wireless_encrypt", w.encrypt_yes_no ? "YES" : "1");
    queue("wireless_keylength", std::to_string(w.key_length) + (w.key_length_bits ? "bit" : ""));
    queue("wireless_keyselect", std::to_string(w.default_key));
    for (unsigned i = 0; i < 4; ++i) queue("wireless_key" + std::to_string(i + 1), w.keys[i]);
    // Key formats and auth modes outside 1 to 3 are not queued.
    if (w.key_format == 1)
      queue("wireless_keyformat", Spelled(w.key_format_spelling, "HEX", "hex", "Hex"));
    else if (w.key_format == 2)
      queue("wireless_keyformat", Spelled(w.key_format_spelling, "ASCII", "ascii", "Ascii"));
    if (w.auth == 1)
      queue("wireless_authmode", Spelled(w.auth_spelling, "OPEN", "open", "Open"));
    else if (w.auth == 2)
      queue("wireless_authmode", Spelled(w.auth_spelling, "SHARED", "shared", "Shared"));
    else if (w.auth == 3)
      queue("wireless_authmode", Spelled(w.auth_spelling, "AUTO", "auto", "Auto"));
  } else if (w.encryption == 2 || w.encryption == 3) {
    queue("wireless_encrypt", w.encryption == 2 ? "2" : "3");
    queue("wireless_presharedkey", w.preshared_key);
    // An algorithm other than 1 or 2, the missing-parameter marker 4 included, returns -1 after
    // the SSID, mode, encryption and key have already been queued.
    if (w.algorithm == 1)
      queue("wireless_algorithm", "TKIP");
    else if (w.algorithm == 2)
      queue("wireless_algorithm", "AES");
    else
      return -1;
  } else {
    // Encryption 0, and any value not handled above, is written as off.
    queue("wireless_encrypt", w.encrypt_yes_no ? "NO" : "0");
  }
  return result;
}

bool CDeviceSettings::IsMobileViewSupported() const {
  const std::string& model = identity_.model_name;
  // Needs a maker's own device of series 7 that is neither an RB video server nor a JQ model.
  return !identity_.onvif && devaccess::IsSeries7Model(model) && !identity_.video_server && !identity_.jq;
}

// A plain substring test on the model name.
bool CDeviceSettings::IsDDNSExcludedModel() const { return identity_.model_name.find("7PAB") != std::string::npos; }

std::string CDeviceSettings::MacText() const {
  char text[18];
  const uint8_t* m = identity_.mac;
  // Six bytes as upper-case hex pairs joined by dashes: 17 characters plus the terminator fill the
  // 18-byte buffer.
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

}  // namespace session
