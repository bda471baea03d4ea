/*
 * Tests CDeviceSettings, which loads camera settings group by group and queues parameter writes
 * from its setters. Reads go through a LoadEnvironment that Device fills with a FakeParams store,
 * a FakeChannel for pages, a fake clock and hooks for silence probes, reloads and private-address
 * checks. AttachParams ties the model's write queue to params.queued, and TakeQueued drains it, so
 * each test sees only what its setters queued. Some tests run the whole LoadAll; others call a
 * single LoadInfoFromServer_* step, running Init first where the firmware family matters.
 * params.fail and set_fail inject read and write failures, and params.reads counts reads to prove
 * where a step stopped.
 */
#include "session/settings_model.h"

#include <gtest/gtest.h>

#include "common/site.h"
#include "devaccess/sm_status.h"
#include "model_fakes.h"
#include "session/session_status.h"

namespace {

using model_test::FakeChannel;
using model_test::FakeClock;
using model_test::FakeParams;
using model_test::Queued;
using session::CDeviceSettings;
using session::LoadEnvironment;
using session::WirelessRecord;

// Returned by setters for values over their length limit or out of range, and by LoadAll given an
// empty environment.
constexpr int32_t kTooLong = devaccess::kSmInvalidArgument;
// The status a read returns for a parameter absent from the store.
constexpr int32_t kMissing = devaccess::kSmNoSuchParam;
// Pages the wireless step fetches over the channel; Device answers the capability page with '1' by
// default.
const char* kWirelessCapability = "/cgi-bin/admin/getparam.cgi?capability_network_wireless";
const char* kWirelessGroup = "/cgi-bin/admin/getparam.cgi?wireless";

// A current-firmware camera with every group present.
std::map<std::string, std::string> BaseParams() {
  // The starting store for every test. After a full load it yields firmware family 6, boolean
  // spelling 1 with DHCP off, and DDNS provider code "5".
  return {
      {"system_info_firmwareversion", "AB7-0201"},
      {"system_hostname", "cam"},
      {"system_updateinterval", "0"},
      {"network_type", "lan"},
      {"network_pppoe_user", "user"},
      {"network_pppoe_pass", "pass"},
      {"network_ipaddress", "192.168.0.99"},
      {"network_subnet", "255.255.255.0"},
      {"network_router", "192.168.0.1"},
      {"network_dns1", "192.168.0.1"},
      {"network_dns2", ""},
      {"network_resetip", "0"},
      {"ddns_enable", "1"},
      {"ddns_provider", "Haven77"},
      {"ddns_Haven77_hostname", "cam.haven77.net"},
      {"ddns_Haven77_usernameemail", "me@example.com"},
      {"ddns_Haven77_passwordkey", "secret"},
      {"capability_naudioin", "1"},
      {"network_rtsp_port", "554"},
      {"network_rtp_videoport", "5556"},
      {"network_rtp_audioport", "5558"},
      {"network_rtsp_s0_accessname", "live.sdp"},
      {"mobile_accessname", "mobile.3gp"},
      {"network_rtsp_s1_accessname", "live2.sdp"},
      {"upnpportforwarding_enable", "1"},
      {"wireless_ssid", "home"},
      {"wireless_wlmode", "Infra"},
      {"wireless_keylength", "64"},
      {"wireless_algorithm", "TKIP"},
      {"capability_wireless_encrypt_wpa2", "1"},
      {"wireless_keyformat", "HEX"},
      {"wireless_authmode", "OPEN"},
      {"wireless_encrypt", "0"},
  };
}

// One device: its parameters, its pages, a fake clock and the model, with
// the queue attached to the same parameters as in the keeper.
struct Device {
  // Defaults to the HTTP API and a model name that the wireless tests treat as needing the
  // capability page. The address is private by Env's rule, and AttachParams comes last so the
  // queue is bound before any setter runs.
  explicit Device(bool http_api = true, std::string model_name = "AB7133") {
    params.values = BaseParams();
    channel.replies[kWirelessCapability] = "capability_network_wireless='1'";
    model.identity().http_api = http_api;
    model.identity().model_name = std::move(model_name);
    model.values().address = "192.168.0.99";
    model.AttachParams(&params);
  }
  // Built fresh for each call; the hooks capture this, so their records land on the Device.
  LoadEnvironment Env() {
    LoadEnvironment env;
    env.params = &params;
    env.channel = &channel;
    env.clock = &clock;
    env.silent = [this](const std::string& address, uint32_t limit) {
      probed.push_back(address + "/" + std::to_string(limit));
      return silent;
    };
    env.reload = [this] {
      ++reloads;
      return 0;
    };
    // Private only by the 192.168. prefix, so 10.x addresses count as public.
    env.is_private = [](const std::string& address) { return address.rfind("192.168.", 0) == 0; };
    return env;
  }
  int32_t Load() { return model.LoadAll(Env()); }
  // Clears after the move, since a moved-from container is not guaranteed to be empty.
  Queued TakeQueued() {
    Queued q = std::move(params.queued);
    params.queued.clear();
    return q;
  }

  FakeParams params;
  FakeChannel channel;
  FakeClock clock;
  CDeviceSettings model;
  // Silence probes in call order.
  std::vector<std::string> probed;
  // What the silence hook answers.
  bool silent = false;
  // Reload hook calls, counted by the PPPoE reread test.
  int reloads = 0;
};

// A full load of the base store checks one value from each group. No setter runs, so the queue
// must stay empty.
TEST(SettingsLoad, BaseDeviceLoadsEveryGroup) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  const auto& v = d.model.values();
  EXPECT_EQ(d.model.identity().firmware_family, 6);
  EXPECT_EQ(v.hostname, "cam");
  EXPECT_EQ(v.time_mode, 0);
  EXPECT_TRUE(v.network_type_supported);
  EXPECT_EQ(v.network_type, 0);
  EXPECT_EQ(v.subnet, "255.255.255.0");
  EXPECT_FALSE(v.dhcp);
  EXPECT_EQ(v.boolean_spelling, 1);
  EXPECT_TRUE(v.private_address);
  EXPECT_EQ(v.address_at_load, "192.168.0.99");
  EXPECT_TRUE(v.ddns_supported);
  EXPECT_TRUE(v.ddns_enabled);
  EXPECT_EQ(v.ddns_provider, "5");
  EXPECT_EQ(v.ddns_hostname, "cam.haven77.net");
  EXPECT_EQ(v.ddns_user, "me@example.com");
  EXPECT_EQ(v.ddns_password, "secret");
  EXPECT_TRUE(v.rtsp_supported);
  EXPECT_EQ(v.rtp_audio_port, 5558u);
  EXPECT_EQ(v.access_name, "live.sdp");
  EXPECT_TRUE(v.port_forwarding_supported);
  EXPECT_TRUE(v.port_forwarding_enabled);
  EXPECT_TRUE(v.wireless_supported);
  EXPECT_TRUE(v.wpa2_supported);
  EXPECT_EQ(v.wireless.ssid, "home");
  EXPECT_EQ(v.wireless.mode, 1);
  EXPECT_EQ(v.wireless.encryption, 0);
  EXPECT_EQ(v.wireless.key_format_spelling, 1);
  EXPECT_EQ(v.wireless.auth_spelling, 1);
  EXPECT_TRUE(d.TakeQueued().empty());  // loading queues nothing
}

// The firmware version prefix together with the HTTP API flag decides the family. For example, AB7
// gives family 6 with the API and 5 without, AB9 and the empty version give 1, RB6 sets
// video_server with family 4, and JQ2 sets jq with family 2.
TEST(SettingsLoad, FirmwareFamilyAndFlags) {
  struct Case {
    const char* version;
    bool http_api;
    int family;
    bool video_server, jq;
  };
  const Case cases[] = {
      {"AB2-0100", true, 2, false, false}, {"AB3-0100", true, 3, false, false},
      {"AB6-0100", false, 4, false, false}, {"AB7-0100", true, 6, false, false},
      {"AB7-0100", false, 5, false, false}, {"QD5-0100", true, 6, false, false},
      {"QD5-0100", false, 5, false, false}, {"AB5-0100", true, 4, false, false},
      {"QD2-0100", true, 2, false, false},  {"AB9-0100", true, 1, false, false},
      {"RB6-0100", true, 4, true, false},   {"JQ2-0100", false, 2, false, true},
      {"", true, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Device d(c.http_api);
    d.params.values["system_info_firmwareversion"] = c.version;
    ASSERT_EQ(d.model.LoadInfoFromServer_Init(d.Env()), 0);
    EXPECT_EQ(d.model.identity().firmware_version, c.version);
    EXPECT_EQ(d.model.identity().firmware_family, c.family);
    EXPECT_EQ(d.model.identity().video_server, c.video_server);
    EXPECT_EQ(d.model.identity().jq, c.jq);
  }
}

// Only the bare value 1 sets the flag; a reply text that merely contains it, a 0 or a missing
// entry leaves it false.
TEST(SettingsLoad, DerivativeBrandIsTheBareValueOne) {
  struct Case {
    const char* value;  // nullptr: missing
    bool flag;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {nullptr, false}, {"capability_derivative_brand='1'", false}};
  for (const Case& c : cases) {
    Device d;
    if (c.value) d.params.values["capability_derivative_brand"] = c.value;
    ASSERT_EQ(d.model.LoadInfoFromServer_Init(d.Env()), 0);
    EXPECT_EQ(d.model.identity().derivative_brand, c.flag) << (c.value ? c.value : "(missing)");
  }
}

TEST(SettingsLoad, SystemGroup) {
  // An interval of 0 gives time mode 0; 3600 and the empty string both give mode 3.
  for (auto [interval, mode] : {std::pair{"0", 0}, {"3600", 3}, {"", 3}}) {
    Device d;
    d.params.values["system_updateinterval"] = interval;
    d.params.values["system_hostname"] = "Kamera Süd";
    ASSERT_EQ(d.model.LoadInfoFromServer_Sys(d.Env()), 0);
    EXPECT_EQ(d.model.values().time_mode, mode) << interval;
    EXPECT_EQ(d.model.GetHostname(), "Kamera Süd");  // UTF-8 passes unchanged
  }
}

// HTTP-API firmware spells the type lan or pppoe, and legacy firmware 0 or 1. When the entry is
// missing, the type is 0 and unsupported, and the PPPoE fields are neither read nor changed.
TEST(SettingsLoad, NetworkTypeByFirmwareGeneration) {
  struct Case {
    bool http_api;
    const char* value;  // nullptr: missing
    int type;
    bool supported;
  };
  const Case cases[] = {
      {true, "lan", 0, true},  {true, "pppoe", 1, true}, {false, "0", 0, true},
      {false, "1", 1, true},   {true, nullptr, 0, false}, {false, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    Device d(c.http_api);
    d.model.values().pppoe_user = "before";
    if (c.value)
      d.params.values["network_type"] = c.value;
    else
      d.params.values.erase("network_type");
    // A PPPoE device with an address needs no rereads.
    ASSERT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), 0);
    EXPECT_EQ(d.model.GetNetworkType(), c.type);
    EXPECT_EQ(d.model.IsNetworkTypeSupported(), c.supported);
    EXPECT_EQ(d.model.values().pppoe_user, c.supported ? "user" : "before");
    EXPECT_EQ(d.params.reads["network_pppoe_pass"], c.supported ? 1 : 0);
  }
}

// The spelling of network_resetip, one of seven, is kept as boolean_spelling and used for later
// boolean writes. For example, NO gives spelling 2, so DHCP on and off queue YES and NO, and
// disabling DDNS queues NO.
TEST(SettingsLoad, ResetIpSpellingDecidesDhcpAndLaterBooleans) {
  struct Case {
    const char* value;
    bool dhcp;
    int spelling;
    const char* written_on;
    const char* written_off;
  };
  const Case cases[] = {
      {"1", true, 1, "1", "0"},       {"NO", false, 2, "YES", "NO"},   {"yes", true, 3, "yes", "no"},
      {"No", false, 4, "Yes", "No"},  {"TRUE", true, 5, "TRUE", "FALSE"}, {"false", false, 6, "true", "false"},
      {"False", false, 7, "True", "False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Device d;
    d.params.values["network_resetip"] = c.value;
    d.params.values["ddns_enable"] = "1";
    ASSERT_EQ(d.Load(), 0);
    EXPECT_EQ(d.model.GetDHCP(), c.dhcp);
    EXPECT_EQ(d.model.values().boolean_spelling, c.spelling);
    d.TakeQueued();
    d.model.SetDHCP(true);
    d.model.SetDHCP(false);
    d.model.SetDDNSEnable(false);
    EXPECT_EQ(d.TakeQueued(), (Queued{{"network_resetip", c.written_on},
                                      {"network_resetip", c.written_off},
                                      {"ddns_enable", c.written_off}}));
  }
}

// Any other spelling fails with kUnknownBoolean before the DDNS step reads anything; a missing
// entry fails with kMissing.
TEST(SettingsLoad, UnknownResetIpValueFailsTheLoad) {
  for (const char* value : {"maybe", "", "y"}) {
    Device d;
    d.params.values["network_resetip"] = value;
    EXPECT_EQ(d.Load(), session::kUnknownBoolean) << value;
    EXPECT_EQ(d.params.reads["ddns_enable"], 0) << "the load stops at the network step";
  }
  Device missing;
  missing.params.values.erase("network_resetip");
  EXPECT_EQ(missing.Load(), kMissing);
}

TEST(SettingsLoad, DeviceAddressReplacedOnlyWhenTheReadAddressIsSilent) {
  for (bool silent : {true, false}) {
    Device d;
    d.silent = silent;
    d.params.values["network_ipaddress"] = "10.0.0.5";
    ASSERT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), 0);
    EXPECT_EQ(d.probed, std::vector<std::string>{"10.0.0.5/500"});
    EXPECT_EQ(d.model.GetAddress(), silent ? "10.0.0.5" : "192.168.0.99");
    EXPECT_EQ(d.model.values().address_at_load, d.model.GetAddress());
    EXPECT_EQ(d.model.values().private_address, !silent);
  }
}

// The value is refused at read time with kApiValueCut instead of being cut short.
TEST(SettingsLoad, OverlongAddressFailsTheLoad) {
  Device d;
  d.params.values["network_ipaddress"] = "192.168.100.1000";  // 16 characters: no room in the buffer
  EXPECT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), devaccess::kApiValueCut);
}

TEST(SettingsLoad, PPPoEAddressIsRereadAfterAReload) {
  {
    Device d;
    d.silent = true;
    d.params.values["network_type"] = "pppoe";
    d.params.sequence["network_ipaddress"] = {"0.0.0.0", "0.0.0.0", "203.0.113.7"};
    ASSERT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), 0);
    EXPECT_EQ(d.params.reads["network_ipaddress"], 3);
    EXPECT_EQ(d.reloads, 2);
    EXPECT_EQ(d.clock.Slept(), 2000u);
    EXPECT_EQ(d.model.GetAddress(), "203.0.113.7");
  }
  {
    Device d;
    d.silent = true;
    d.params.values["network_type"] = "pppoe";
    d.params.values["network_ipaddress"] = "0.0.0.0";
    ASSERT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), 0);
    EXPECT_EQ(d.params.reads["network_ipaddress"], 4);
    EXPECT_EQ(d.reloads, 3);
    EXPECT_EQ(d.clock.Slept(), 3000u);
    EXPECT_TRUE(d.probed.empty());
    EXPECT_EQ(d.model.GetAddress(), "192.168.0.99");
  }
  {
    Device lan;
    lan.params.values["network_ipaddress"] = "0.0.0.0";
    ASSERT_EQ(lan.model.LoadInfoFromServer_Network(lan.Env()), 0);
    EXPECT_EQ(lan.params.reads["network_ipaddress"], 1);
    EXPECT_EQ(lan.reloads, 0);
    EXPECT_EQ(lan.clock.Slept(), 0u);
  }
}

// A timeout on any group's read ends the whole load with that status. A missing entry is tolerated
// only where the load allows it, and a missing DNS2 fails with kMissing.
TEST(SettingsLoad, ReadFailuresOtherThanMissingEndTheLoad) {
  for (const char* name : {"system_hostname", "network_subnet", "network_rtp_videoport", "wireless_ssid"}) {
    Device d;
    d.params.fail[name] = devaccess::kSmTimeout;
    EXPECT_EQ(d.Load(), devaccess::kSmTimeout) << name;
  }
  Device missing_dns;
  missing_dns.params.values.erase("network_dns2");
  EXPECT_EQ(missing_dns.Load(), kMissing);
}

// Each case starts from a store with every ddns_ entry removed. Family 2 firmware uses the
// numbered entries: customenable 0 gives code 5, and 1 gives code 24 with the server name read.
// Firmware whose version carries a suffix uses the per-provider entries named after ddns_provider,
// and each provider maps to its own code, one of them custom with a fixed update host.
TEST(SettingsLoad, DdnsProviderKindsBecomeCodes) {
  struct Case {
    const char* name;
    const char* version;
    std::map<std::string, std::string> ddns;
    const char* code;
    bool custom;
    std::string server;
    std::string host;
  };
  const Case cases[] = {
      {"general maker service", "AB2-0100", {{"ddns_enable", "1"}, {"ddns_1_customenable", "0"},
        {"ddns_1_hostname", "a.haven77.net"}}, "5", false, "", "a.haven77.net"},
      {"general custom", "AB2-0100", {{"ddns_enable", "1"}, {"ddns_1_customenable", "1"},
        {"ddns_1_servername", "ddns.example.org"}, {"ddns_1_hostname", "a.example.org"}}, "24", true,
       "ddns.example.org", "a.example.org"},
      {"morrow derivative brand", "AB7-NRXK", {{"ddns_enable", "0"}, {"ddns_provider", "Norix"},
        {"ddns_Norix_hostname", "n.example.net"}}, "26", true, site::kPublicDdnsUpdateHost, "n.example.net"},
      {"morrow dynamic", "AB7-NRXT", {{"ddns_enable", "0"}, {"ddns_provider", "DyndnsDynamic"},
        {"ddns_DyndnsDynamic_hostname", "d.example.net"}}, "1", false, "", "d.example.net"},
      {"morrow custom entry", "AB7-NRXT", {{"ddns_enable", "0"}, {"ddns_provider", "DyndnsCustom"}}, "2", false, "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    for (auto it = d.params.values.begin(); it != d.params.values.end();)
      it = it->first.rfind("ddns_", 0) == 0 ? d.params.values.erase(it) : std::next(it);
    d.params.values["system_info_firmwareversion"] = c.version;
    for (const auto& [k, v] : c.ddns) d.params.values[k] = v;
    ASSERT_EQ(d.Load(), 0);
    const auto& v = d.model.values();
    EXPECT_TRUE(v.ddns_supported);
    // Enabled exactly when the value is 1.
    EXPECT_EQ(v.ddns_enabled, c.ddns.at("ddns_enable") == "1");
    EXPECT_EQ(v.ddns_provider, c.code);
    EXPECT_EQ(v.ddns_custom, c.custom);
    EXPECT_EQ(v.ddns_server, c.server);
    EXPECT_EQ(v.ddns_hostname, c.host);
  }
}

// Family 1 reports DDNS unsupported, and SetDDNS then returns -1 and queues nothing. A store
// without ddns_enable is also unsupported and leaves the provider code empty.
TEST(SettingsLoad, FamilyOneAndDevicesWithoutDdnsAreUnsupported) {
  Device family1;
  family1.params.values["system_info_firmwareversion"] = "AB9-0100";
  ASSERT_EQ(family1.Load(), 0);
  EXPECT_FALSE(family1.model.IsDDNSSupported());
  EXPECT_EQ(family1.model.SetDDNS({true, "5", "", "x.haven77.net", "u", "p"}), -1);
  EXPECT_TRUE(family1.TakeQueued().empty());

  Device none;
  none.params.values.erase("ddns_enable");
  ASSERT_EQ(none.Load(), 0);
  EXPECT_FALSE(none.model.IsDDNSSupported());
  EXPECT_EQ(none.model.values().ddns_provider, "");
}

// With the HTTP API, the alternate port is read, and an audio input count of 0 or an unreadable
// one sets no_audio and skips the RTP audio port. Legacy firmware reads neither.
TEST(SettingsLoad, PortGroup) {
  {
    Device d;
    d.params.values["network_http_alternateport"] = "8080";
    d.params.values["capability_naudioin"] = "0";
    d.model.values().rtp_audio_port = 7;
    ASSERT_EQ(d.model.LoadInfoFromServer_Port(d.Env()), 0);
    EXPECT_EQ(d.model.values().alternate_http_port, 8080u);
    EXPECT_TRUE(d.model.values().no_audio);
    EXPECT_EQ(d.params.reads["network_rtp_audioport"], 0);
    EXPECT_EQ(d.model.values().rtp_audio_port, 7u);
  }
  {
    Device d;
    d.params.values.erase("capability_naudioin");
    ASSERT_EQ(d.model.LoadInfoFromServer_Port(d.Env()), 0);
    EXPECT_TRUE(d.model.values().no_audio);  // unreadable counts as no audio
  }
  {
    Device legacy(false);
    legacy.params.values["network_http_alternateport"] = "8080";
    legacy.params.values["capability_naudioin"] = "0";
    ASSERT_EQ(legacy.model.LoadInfoFromServer_Port(legacy.Env()), 0);
    EXPECT_EQ(legacy.model.values().alternate_http_port, 0u);
    EXPECT_FALSE(legacy.model.values().no_audio);
    EXPECT_EQ(legacy.params.reads["network_http_alternateport"], 0);
  }
  {
    // Without an RTSP port the step ends: RTP ports keep what they were.
    Device d;
    d.params.values.erase("network_rtsp_port");
    d.model.values().rtp_video_port = 1234;
    d.model.values().access_name = "old";
    ASSERT_EQ(d.model.LoadInfoFromServer_Port(d.Env()), 0);
    EXPECT_FALSE(d.model.IsRtspSupported());
    EXPECT_EQ(d.model.values().rtp_video_port, 1234u);
    EXPECT_EQ(d.model.values().access_name, "old");
  }
  // The stream selector picks the access name: 0 the first RTSP stream, 1 the mobile one, 2 the
  // second, and any other selector an empty name.
  for (auto [selector, name] : {std::pair{0, "live.sdp"}, {1, "mobile.3gp"}, {2, "live2.sdp"}, {5, ""}}) {
    Device d;
    d.model.identity().stream_selector = selector;
    ASSERT_EQ(d.model.LoadInfoFromServer_Port(d.Env()), 0);
    EXPECT_EQ(d.model.values().access_name, name) << selector;
  }
}

// A missing entry makes port forwarding unsupported and clears the enabled flag set before the
// load. Yes enables it, while 0 and any unknown text leave it supported but disabled.
TEST(SettingsLoad, PortForwardingGroup) {
  struct Case {
    const char* value;
    bool supported, enabled;
  };
  for (const Case& c : {Case{nullptr, false, false}, Case{"Yes", true, true}, Case{"0", true, false},
                        Case{"banana", true, false}}) {
    Device d;
    d.model.values().port_forwarding_enabled = true;
    if (c.value)
      d.params.values["upnpportforwarding_enable"] = c.value;
    else
      d.params.values.erase("upnpportforwarding_enable");
    ASSERT_EQ(d.model.LoadInfoFromServer_UPnP(d.Env()), 0);
    EXPECT_EQ(d.model.IsPortForwardingSupported(), c.supported);
    EXPECT_EQ(d.model.IsPortForwardingEnabled(), c.enabled);
  }
}

// The model name decides whether the capability page, and failing that the wireless page, is
// consulted. Names that differ only in the last digit get different answers, so the rule goes by
// the whole name. An unlisted or too-short name fails with kUnknownModel. A capability of 0 wins
// over a present wireless page.
TEST(SettingsLoad, WirelessCapabilityByModelAndPages) {
  struct Case {
    const char* model;
    const char* capability_reply;  // nullptr: page fails
    const char* wireless_reply;
    int32_t rc;
    bool wireless;
  };
  const Case cases[] = {
      {"AB2133", "capability_network_wireless='1'", "x", 0, false},
      {"AB4133", nullptr, nullptr, session::kUnknownModel, false},
      {"A", nullptr, nullptr, session::kUnknownModel, false},
      {"AB7133", "capability_network_wireless='1'", nullptr, 0, true},
      {"AB7133", "capability_network_wireless='0'", "wireless_ssid='x'", 0, false},
      {"QD3133", "capability_network_wireless='1'", nullptr, 0, true},
      {"AB7133", nullptr, "wireless_ssid='x'", 0, true},
      {"AB3132", nullptr, nullptr, 0, false},
      {"AB5135", nullptr, nullptr, 0, false},
      {"AB6133", nullptr, nullptr, 0, true},
      {"AB3134", nullptr, nullptr, 0, true},
      {"AB5137", nullptr, nullptr, 0, true},
      {"AB5139", nullptr, nullptr, 0, false},
      {"AB513", nullptr, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + (c.capability_reply ? c.capability_reply : "-"));
    Device d(true, c.model);
    d.channel.replies.clear();
    if (c.capability_reply) d.channel.replies[kWirelessCapability] = c.capability_reply;
    if (c.wireless_reply) d.channel.replies[kWirelessGroup] = c.wireless_reply;
    EXPECT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), c.rc);
    EXPECT_EQ(d.model.IsWirelessSupported(), c.wireless);
    // A step that finds no wireless support never reads the SSID.
    if (c.rc == 0 && !c.wireless) {
      EXPECT_EQ(d.params.reads["wireless_ssid"], 0);
    }
  }
}

// An ad-hoc device with WEP in alternative spellings. Adhoc gives mode 2, YES gives encryption 1
// with the yes/no spelling, 128bit gives length 128 with the bits spelling, and Hex and Shared
// give format 1 and auth 2, each with spelling 3.
TEST(SettingsLoad, WirelessWepDetailsAndSpellings) {
  Device d;
  d.params.values.insert_or_assign("wireless_wlmode", "Adhoc");
  d.params.values["wireless_channel"] = "11";
  d.params.values.insert_or_assign("wireless_encrypt", "YES");
  d.params.values.insert_or_assign("wireless_keylength", "128bit");
  d.params.values["wireless_keyselect"] = "3";
  d.params.values.insert_or_assign("wireless_keyformat", "Hex");
  d.params.values.insert_or_assign("wireless_authmode", "Shared");
  // Each key is 26 copies of its own digit, so keys[3] is 26 fours.
  for (int i = 1; i <= 4; ++i) d.params.values["wireless_key" + std::to_string(i)] = std::string(26, '0' + i);
  ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
  const WirelessRecord w = d.model.GetWireless();
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(w.channel, 11);
  EXPECT_EQ(w.encryption, 1);
  EXPECT_EQ(w.encrypt_yes_no, 1);
  EXPECT_EQ(w.key_length, 128);
  EXPECT_EQ(w.key_length_bits, 1);
  EXPECT_EQ(w.default_key, 3);
  EXPECT_EQ(w.key_format, 1);
  EXPECT_EQ(w.key_format_spelling, 3);
  EXPECT_EQ(w.auth, 2);
  EXPECT_EQ(w.auth_spelling, 3);
  EXPECT_EQ(w.keys[3], std::string(26, '4'));

  // Written back in the device's own spellings.
  d.TakeQueued();
  ASSERT_EQ(d.model.SetWireless(w), 0);
  const Queued q = d.TakeQueued();
  // Returns the first queued value for a name, or (none) if it was not queued.
  auto value_of = [&q](const std::string& name) {
    for (const auto& [n, v] : q)
      if (n == name) return v;
    return std::string("(none)");
  };
  EXPECT_EQ(value_of("wireless_keyformat"), "Hex");
  EXPECT_EQ(value_of("wireless_authmode"), "Shared");
  EXPECT_EQ(value_of("wireless_keylength"), "128bit");
  EXPECT_EQ(value_of("wireless_encrypt"), "YES");
}

// Values outside a field's list fail the step with -1. Lower-case yes is refused where YES is
// accepted, wpa is refused as a WEP authentication, and TKIPAES is refused as an algorithm.
TEST(SettingsLoad, WirelessValuesOutsideTheirListsFail) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"wireless_wlmode", "Managed"}, Case{"wireless_encrypt", "4"},
                        Case{"wireless_encrypt", "yes"}}) {
    Device d;
    d.params.values[c.name] = c.value;
    EXPECT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), -1) << c.name << "=" << c.value;
  }
  Device bad_auth;
  bad_auth.params.values["wireless_encrypt"] = "1";
  bad_auth.params.values["wireless_keyselect"] = "1";
  for (const char* key : {"wireless_key1", "wireless_key2", "wireless_key3", "wireless_key4"})
    bad_auth.params.values[key] = "";
  bad_auth.params.values["wireless_authmode"] = "wpa";
  EXPECT_EQ(bad_auth.model.LoadInfoFromServer_Wireless(bad_auth.Env()), -1);
  Device bad_algorithm;
  bad_algorithm.params.values["wireless_encrypt"] = "2";
  bad_algorithm.params.values["wireless_presharedkey"] = "passphrase";
  bad_algorithm.params.values["wireless_algorithm"] = "TKIPAES";
  EXPECT_EQ(bad_algorithm.model.LoadInfoFromServer_Wireless(bad_algorithm.Env()), -1);
}

// Encryption 2 with TKIP gives algorithm 1, and 3 with AES gives 2. A missing algorithm gives 4
// and marks WPA unsupported. The preshared key is read only for encryption 2 and up.
TEST(SettingsLoad, WirelessWpaAndAlgorithm) {
  struct Case {
    const char* encrypt;
    const char* algorithm;  // nullptr: missing
    int encryption, algo;
    bool wpa_supported;
  };
  for (const Case& c : {Case{"2", "TKIP", 2, 1, true}, Case{"3", "AES", 3, 2, true}, Case{"2", nullptr, 2, 4, false},
                        Case{"0", nullptr, 0, 4, false}}) {
    Device d;
    d.params.values["wireless_encrypt"] = c.encrypt;
    d.params.values["wireless_presharedkey"] = "passphrase";
    if (c.algorithm)
      d.params.values["wireless_algorithm"] = c.algorithm;
    else
      d.params.values.erase("wireless_algorithm");
    ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0) << c.encrypt;
    EXPECT_EQ(d.model.GetWireless().encryption, c.encryption);
    EXPECT_EQ(d.model.GetWireless().algorithm, c.algo);
    EXPECT_EQ(d.model.IsWPASupported(), c.wpa_supported);
    EXPECT_EQ(d.model.GetWireless().preshared_key, c.encryption >= 2 ? "passphrase" : "");
  }
}

// HTTP-API firmware reads the capability entry, while legacy firmware reads a feature entry and
// tolerates its absence.
TEST(SettingsLoad, Wpa2CapabilityByGeneration) {
  struct Case {
    bool http_api;
    const char* name;
    const char* value;  // nullptr: missing
    bool wpa2;
  };
  for (const Case& c : {Case{true, "capability_wireless_encrypt_wpa2", "1", true},
                        Case{true, "capability_wireless_encrypt_wpa2", "0", false},
                        Case{false, "feature_wpa2", "1", true}, Case{false, "feature_wpa2", nullptr, false}}) {
    Device d(c.http_api);
    d.params.values.erase("capability_wireless_encrypt_wpa2");
    if (c.value) d.params.values[c.name] = c.value;
    // The mode is spelled as each generation expects, so the step gets as far as the WPA2 check.
    d.params.values["wireless_wlmode"] = c.http_api ? "Infra" : "0";
    ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
    EXPECT_EQ(d.model.IsWPA2Supported(), c.wpa2) << c.name << " " << (c.value ? c.value : "-");
  }
  Device failing;
  failing.params.fail["capability_wireless_encrypt_wpa2"] = devaccess::kSmTimeout;
  EXPECT_EQ(failing.model.LoadInfoFromServer_Wireless(failing.Env()), devaccess::kSmTimeout);
  // Only legacy firmware may lack the entry.
  Device without;
  without.params.values.erase("capability_wireless_encrypt_wpa2");
  EXPECT_EQ(without.model.LoadInfoFromServer_Wireless(without.Env()), kMissing);
  EXPECT_FALSE(without.model.IsWPA2Supported());
}

// With the ascii format, AB6 and AB3 firmware decode hex-stored key text as the table shows, while
// AB2 keeps it as stored. Text that is not hex is kept on any firmware. Init runs first so the
// family is known.
TEST(SettingsLoad, AsciiKeysArriveHexEncodedOnSomeFirmware) {
  struct Case {
    const char* version;
    const char* stored;
    const char* key;
  };
  for (const Case& c : {Case{"AB6-0100", "6162636465", "abcde"}, Case{"AB3-0100", "3132333435", "12345"},
                        Case{"AB2-0100", "6162636465", "6162636465"}, Case{"AB6-0100", "zz12", "zz12"}}) {
    Device d;
    d.params.values["system_info_firmwareversion"] = c.version;
    d.params.values["wireless_encrypt"] = "1";
    d.params.values["wireless_keyformat"] = "ascii";
    d.params.values["wireless_keyselect"] = "1";
    d.params.values["wireless_key1"] = c.stored;
    for (const char* key : {"wireless_key2", "wireless_key3", "wireless_key4"}) d.params.values[key] = "";
    ASSERT_EQ(d.model.LoadInfoFromServer_Init(d.Env()), 0);
    ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
    EXPECT_EQ(d.model.GetWireless().key_format, 2);
    EXPECT_EQ(d.model.GetWireless().key_format_spelling, 2);
    EXPECT_EQ(d.model.GetWireless().keys[0], c.key) << c.version;
  }
}

// Legacy firmware spells the mode as 0 for mode 1 and 1 for mode 2, which also reads the channel.
// NO gives encryption 0 with the yes/no spelling, and auto gives auth spelling 2.
TEST(SettingsLoad, LegacyWirelessSpellings) {
  Device d(false);
  d.params.values["wireless_wlmode"] = "0";
  d.params.values["wireless_encrypt"] = "NO";
  d.params.values["wireless_authmode"] = "auto";
  ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
  EXPECT_EQ(d.model.GetWireless().mode, 1);
  EXPECT_EQ(d.model.GetWireless().encryption, 0);
  EXPECT_EQ(d.model.GetWireless().encrypt_yes_no, 1);
  EXPECT_EQ(d.model.GetWireless().auth_spelling, 2);
  d.params.values["wireless_wlmode"] = "1";
  d.params.values["wireless_channel"] = "6";
  ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
  EXPECT_EQ(d.model.GetWireless().mode, 2);
  EXPECT_EQ(d.model.GetWireless().channel, 6);
}

// ---- Setters

TEST(SettingsSetters, TextLimitsLeaveTheModelUnchanged) {
  // One row per text setter, giving its length limit, the parameter it queues, if any, and a
  // getter. One character over the limit returns kTooLong with no change and nothing queued, while
  // exactly the limit is stored and queued.
  struct Case {
    const char* name;
    size_t limit;
    // A pointer to member lets one loop drive every setter.
    int32_t (CDeviceSettings::*set)(const std::string&);
    const char* parameter;  // nullptr: not a parameter
    std::string (*get)(const CDeviceSettings&);
  };
  const Case cases[] = {
      {"hostname", 128, &CDeviceSettings::SetHostname, "system_hostname",
       [](const CDeviceSettings& m) { return m.values().hostname; }},
      {"new password", 64, &CDeviceSettings::SetNewPassword, nullptr,
       [](const CDeviceSettings& m) { return m.values().new_password; }},
      {"address", 15, &CDeviceSettings::SetAddress, "network_ipaddress",
       [](const CDeviceSettings& m) { return m.values().address; }},
      {"subnet", 15, &CDeviceSettings::SetSubnet, "network_subnet",
       [](const CDeviceSettings& m) { return m.values().subnet; }},
      {"gateway", 15, &CDeviceSettings::SetGateway, "network_router",
       [](const CDeviceSettings& m) { return m.values().gateway; }},
      {"dns1", 15, &CDeviceSettings::SetDNS1, "network_dns1",
       [](const CDeviceSettings& m) { return m.values().dns1; }},
      {"dns2", 15, &CDeviceSettings::SetDNS2, "network_dns2",
       [](const CDeviceSettings& m) { return m.values().dns2; }},
      {"pppoe user", 32, &CDeviceSettings::SetPPPoEUser, "network_pppoe_user",
       [](const CDeviceSettings& m) { return m.values().pppoe_user; }},
      {"pppoe password", 64, &CDeviceSettings::SetPPPoEPassword, "network_pppoe_pass",
       [](const CDeviceSettings& m) { return m.values().pppoe_password; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    ASSERT_EQ(d.Load(), 0);
    d.TakeQueued();
    const std::string before = c.get(d.model);
    // The probe string is one character longer than the limit.
    EXPECT_EQ((d.model.*c.set)(std::string(c.limit + 1, '7')), kTooLong);
    EXPECT_EQ(c.get(d.model), before);
    EXPECT_TRUE(d.TakeQueued().empty());

    const std::string fits(c.limit, '7');
    EXPECT_EQ((d.model.*c.set)(fits), 0);
    EXPECT_EQ(c.get(d.model), fits);
    if (c.parameter)
      EXPECT_EQ(d.TakeQueued(), (Queued{{c.parameter, fits}}));
    else
      EXPECT_TRUE(d.TakeQueued().empty());
  }
}

// A failing write returns its status and leaves the stored value, and a model with no parameters
// attached refuses any set with -1.
TEST(SettingsSetters, FailedQueueKeepsTheOldValue) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  d.params.set_fail["system_hostname"] = kMissing;
  EXPECT_EQ(d.model.SetHostname("new"), kMissing);
  EXPECT_EQ(d.model.GetHostname(), "cam");
  CDeviceSettings detached;
  EXPECT_EQ(detached.SetHostname("x"), -1);
}

// A new password is only held as pending and queues nothing; the root password limit is 64 with
// the HTTP API and 14 without. Time mode 2 cuts the date to ten characters and the time to eight,
// while mode 1 returns -1 and leaves the stored date.
TEST(SettingsSetters, PasswordAndTimeMode) {
  Device d;
  EXPECT_EQ(d.model.SetNewPassword("n3w"), 0);
  EXPECT_TRUE(d.model.values().password_pending);
  EXPECT_EQ(d.model.values().new_password, "n3w");
  EXPECT_EQ(d.model.RootPasswordLimit(), 64u);
  d.model.identity().http_api = false;
  EXPECT_EQ(d.model.RootPasswordLimit(), 14u);

  EXPECT_EQ(d.model.SetTimeMode(2, "2026/12/13extra", "10:11:12extra"), 0);
  EXPECT_EQ(d.model.values().manual_date, "2026/12/13");
  EXPECT_EQ(d.model.values().manual_time, "10:11:12");
  EXPECT_EQ(d.model.SetTimeMode(1, "2000/01/01", "00:00:00"), -1);
  EXPECT_EQ(d.model.GetTimeMode(), 1);
  EXPECT_EQ(d.model.values().manual_date, "2026/12/13");
  EXPECT_TRUE(d.TakeQueued().empty());
}

// Types 0 and 1 are queued as lan and pppoe or as 0 and 1, by generation. Types 2 and -1 return
// kTooLong, queue nothing and leave the type at 0.
TEST(SettingsSetters, NetworkTypeSpelledByGeneration) {
  struct Case {
    bool http_api;
    int32_t type;
    int32_t rc;
    Queued queued;
  };
  const Case cases[] = {
      {true, 0, 0, {{"network_type", "lan"}}},  {true, 1, 0, {{"network_type", "pppoe"}}},
      {false, 0, 0, {{"network_type", "0"}}},   {false, 1, 0, {{"network_type", "1"}}},
      {true, 2, kTooLong, {}},                  {false, -1, kTooLong, {}},
  };
  for (const Case& c : cases) {
    Device d(c.http_api);
    d.params.values["network_type"] = c.http_api ? "lan" : "0";
    ASSERT_EQ(d.model.LoadInfoFromServer_Network(d.Env()), 0);
    EXPECT_EQ(d.model.SetNetworkType(c.type), c.rc);
    EXPECT_EQ(d.TakeQueued(), c.queued) << c.http_api << " " << c.type;
    EXPECT_EQ(d.model.GetNetworkType(), c.rc == 0 ? c.type : 0);
  }
  // A device without the parameter keeps the type in the model only.
  Device without;
  without.params.values.erase("network_type");
  ASSERT_EQ(without.model.LoadInfoFromServer_Network(without.Env()), 0);
  EXPECT_EQ(without.model.SetNetworkType(1), 0);
  EXPECT_TRUE(without.TakeQueued().empty());
}

// Without an alternate port, the main HTTP port is set and queued. Once an alternate port was
// loaded, it is what GetHttpPort reports and SetHttpPort changes, leaving http_port alone. Ports 0
// and 65536 are refused.
TEST(SettingsSetters, HttpPortEditsTheAlternatePortWhenThereIsOne) {
  Device plain;
  plain.model.values().http_port = 80;
  EXPECT_EQ(plain.model.SetHttpPort(8000), 0);
  EXPECT_EQ(plain.model.GetHttpPort(), 8000u);
  EXPECT_EQ(plain.TakeQueued(), (Queued{{"network_http_port", "8000"}}));

  Device alt;
  alt.params.values["network_http_alternateport"] = "8080";
  ASSERT_EQ(alt.model.LoadInfoFromServer_Port(alt.Env()), 0);
  alt.model.values().http_port = 80;
  EXPECT_TRUE(alt.model.HasAlternateHttpPort());
  EXPECT_EQ(alt.model.GetHttpPort(), 8080u);
  EXPECT_EQ(alt.model.SetHttpPort(8081), 0);
  EXPECT_EQ(alt.model.GetHttpPort(), 8081u);
  EXPECT_EQ(alt.model.values().http_port, 80u);
  EXPECT_EQ(alt.TakeQueued(), (Queued{{"network_http_alternateport", "8081"}}));

  EXPECT_EQ(alt.model.SetHttpPort(0), kTooLong);
  EXPECT_EQ(alt.model.SetHttpPort(65536), kTooLong);
  EXPECT_TRUE(alt.model.HasAlternateHttpPort());
  EXPECT_TRUE(alt.TakeQueued().empty());
}

TEST(SettingsSetters, StreamingPortsAndPortForwarding) {
  Device d;
  d.model.values().rtp_video_port = 5556;
  // A video port of 0 leaves that port unchanged and unqueued; the queue holds the RTSP port, then
  // the audio port.
  EXPECT_EQ(d.model.SetRtspPorts(8554, 0, 6000), 0);
  EXPECT_EQ(d.model.values().rtsp_port, 8554u);
  EXPECT_EQ(d.model.values().rtp_video_port, 5556u);
  EXPECT_EQ(d.model.values().rtp_audio_port, 6000u);
  EXPECT_EQ(d.TakeQueued(), (Queued{{"network_rtsp_port", "8554"}, {"network_rtp_audioport", "6000"}}));

  // Each call queues a 1 or a 0.
  EXPECT_EQ(d.model.SetPortForwarding(true), 0);
  EXPECT_EQ(d.model.SetPortForwarding(false), 0);
  EXPECT_FALSE(d.model.IsPortForwardingEnabled());
  EXPECT_EQ(d.TakeQueued(), (Queued{{"upnpportforwarding_enable", "1"}, {"upnpportforwarding_enable", "0"}}));
}

// Compares against the credentials read at load; a difference in either the user or the password
// reports a change.
TEST(SettingsSetters, PPPoECredentialsChanged) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  EXPECT_FALSE(d.model.PPPoECredentialsChanged("user", "pass"));
  EXPECT_TRUE(d.model.PPPoECredentialsChanged("user2", "pass"));
  EXPECT_TRUE(d.model.PPPoECredentialsChanged("user", "pass2"));
}

// ---- Wireless setter

WirelessRecord Wep(int32_t key_format, int32_t auth) {
  // A WEP record with distinct key texts, so the order of the queued keys can be checked.
  WirelessRecord w;
  w.ssid = "net";
  w.mode = 1;
  w.encryption = 1;
  w.key_length = 64;
  w.default_key = 2;
  w.key_format = key_format;
  w.auth = auth;
  w.keys[0] = "k1";
  w.keys[1] = "k2";
  w.keys[2] = "k3";
  w.keys[3] = "k4";
  return w;
}

// SetWireless queues SSID, mode, encrypt, key length, key select, the four keys, key format and
// auth mode, each in the spelling seen at load. Legacy NO becomes YES, 64bit keeps its suffix, and
// lower-case ascii stays lower. Auth 3 on that device is written as auto. Unknown format spellings
// queue an empty value, and auth 0 queues no auth mode at all.
TEST(WirelessSetter, WepQueuesEveryFieldInTheDeviceSpelling) {
  struct Case {
    const char* name;
    bool http_api;
    std::map<std::string, std::string> device;  // what the load saw
    WirelessRecord record;
    Queued expected;
  };
  const Queued keys = {{"wireless_key1", "k1"}, {"wireless_key2", "k2"}, {"wireless_key3", "k3"},
                       {"wireless_key4", "k4"}};
  // Places the four key entries between the fields before them and the format and auth entries
  // after them.
  auto with = [&keys](Queued head, Queued tail) {
    head.insert(head.end(), keys.begin(), keys.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"numbers, upper case", true,
       {{"wireless_encrypt", "0"}, {"wireless_keylength", "64"}, {"wireless_keyformat", "HEX"},
        {"wireless_authmode", "OPEN"}},
       Wep(1, 1),
       with({{"wireless_ssid", "net"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "1"},
             {"wireless_keylength", "64"}, {"wireless_keyselect", "2"}},
            {{"wireless_keyformat", "HEX"}, {"wireless_authmode", "OPEN"}})},
      {"yes/no, bits, lower case", false,
       {{"wireless_wlmode", "0"}, {"wireless_encrypt", "NO"}, {"wireless_keylength", "64bit"},
        {"wireless_keyformat", "ascii"}, {"wireless_authmode", "shared"}},
       Wep(2, 3),
       with({{"wireless_ssid", "net"}, {"wireless_wlmode", "0"}, {"wireless_encrypt", "YES"},
             {"wireless_keylength", "64bit"}, {"wireless_keyselect", "2"}},
            {{"wireless_keyformat", "ascii"}, {"wireless_authmode", "auto"}})},
      {"capitalised", true,
       {{"wireless_encrypt", "0"}, {"wireless_keyformat", "Hex"}, {"wireless_authmode", "Open"}},
       Wep(2, 2),
       with({{"wireless_ssid", "net"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "1"},
             {"wireless_keylength", "64"}, {"wireless_keyselect", "2"}},
            {{"wireless_keyformat", "Ascii"}, {"wireless_authmode", "Shared"}})},
      {"unknown spellings, no auth", true,
       {{"wireless_encrypt", "0"}, {"wireless_keyformat", "?"}, {"wireless_authmode", "?"}},
       Wep(1, 0),
       with({{"wireless_ssid", "net"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "1"},
             {"wireless_keylength", "64"}, {"wireless_keyselect", "2"}},
            {{"wireless_keyformat", ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(c.http_api);
    for (const auto& [k, v] : c.device) d.params.values[k] = v;
    ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
    d.TakeQueued();
    WirelessRecord record = c.record;
    record.key_format_spelling = 0;  // the model keeps its own spellings
    record.auth_spelling = 0;
    record.key_length_bits = 0;
    record.encrypt_yes_no = 0;
    EXPECT_EQ(d.model.SetWireless(record), 0);
    EXPECT_EQ(d.TakeQueued(), c.expected);
    EXPECT_EQ(d.model.GetWireless().keys[1], "k2");
  }
}

// Ad-hoc mode adds the channel, and the algorithm is spelled TKIP or AES. Algorithm 4 returns -1
// after the fields before it were already queued. Encryption 0 stops after the encrypt entry,
// spelled 0 or NO as loaded.
TEST(WirelessSetter, WpaNoneAndAdHoc) {
  WirelessRecord wpa;
  wpa.ssid = "net";
  wpa.mode = 2;
  wpa.channel = 6;
  wpa.encryption = 3;
  wpa.preshared_key = "passphrase";
  wpa.algorithm = 2;
  struct Case {
    const char* name;
    bool http_api;
    const char* encrypt_spelling;
    int32_t encryption, algorithm;
    int32_t rc;
    Queued expected;
  };
  const Case cases[] = {
      {"wpa2 aes ad-hoc", true, "0", 3, 2, 0,
       {{"wireless_ssid", "net"}, {"wireless_wlmode", "Adhoc"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "3"}, {"wireless_presharedkey", "passphrase"}, {"wireless_algorithm", "AES"}}},
      {"wpa tkip legacy", false, "0", 2, 1, 0,
       {{"wireless_ssid", "net"}, {"wireless_wlmode", "1"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "2"}, {"wireless_presharedkey", "passphrase"}, {"wireless_algorithm", "TKIP"}}},
      {"wpa without algorithm", true, "0", 2, 4, -1,
       {{"wireless_ssid", "net"}, {"wireless_wlmode", "Adhoc"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "2"}, {"wireless_presharedkey", "passphrase"}}},
      {"none as number", true, "0", 0, 0, 0,
       {{"wireless_ssid", "net"}, {"wireless_wlmode", "Adhoc"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "0"}}},
      {"none as NO", true, "NO", 0, 0, 0,
       {{"wireless_ssid", "net"}, {"wireless_wlmode", "Adhoc"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "NO"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(c.http_api);
    d.params.values["wireless_wlmode"] = c.http_api ? "Infra" : "0";
    d.params.values["wireless_encrypt"] = c.encrypt_spelling;
    ASSERT_EQ(d.model.LoadInfoFromServer_Wireless(d.Env()), 0);
    d.TakeQueued();
    WirelessRecord record = wpa;
    record.encryption = c.encryption;
    record.algorithm = c.algorithm;
    EXPECT_EQ(d.model.SetWireless(record), c.rc);
    EXPECT_EQ(d.TakeQueued(), c.expected);
  }
}

// A 36-character SSID, a 27-character key or a 65-character preshared key each return kTooLong,
// queue nothing and leave the stored SSID.
TEST(WirelessSetter, OverlongFieldsAreRefused) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  d.TakeQueued();
  const WirelessRecord before = d.model.GetWireless();
  WirelessRecord w = Wep(1, 1);
  w.ssid = std::string(36, 's');
  EXPECT_EQ(d.model.SetWireless(w), kTooLong);
  w = Wep(1, 1);
  w.keys[2] = std::string(27, 'a');
  EXPECT_EQ(d.model.SetWireless(w), kTooLong);
  w = Wep(1, 1);
  w.preshared_key = std::string(65, 'a');
  EXPECT_EQ(d.model.SetWireless(w), kTooLong);
  EXPECT_TRUE(d.TakeQueued().empty());
  EXPECT_EQ(d.model.GetWireless().ssid, before.ssid);
}

// ---- DDNS

TEST(SettingsDdns, SetMapsCodesToTheFamilysParameters) {
  // Family 2 firmware writes the numbered customenable, adds the server for code 24, and always
  // queues provider 5 with the shared entry names. Later firmware maps the code to a provider name
  // and writes the per-provider entries, while an unknown code queues only the enable flag. The
  // custom flag is set for codes 24 and 26.
  struct Case {
    const char* name;
    const char* version;
    CDeviceSettings::DDNSSettings settings;
    Queued expected;
  };
  const Case cases[] = {
      {"general maker service", "AB2-0100", {true, "5", "", "cam.haven77.net", "me@x.org", "key"},
       {{"ddns_enable", "1"}, {"ddns_1_customenable", "0"}, {"ddns_provider", "5"},
        {"ddns_hostname", "cam.haven77.net"}, {"ddns_usernameemail", "me@x.org"}, {"ddns_passwordkey", "key"}}},
      {"general custom server", "AB2-0100", {true, "24", "ddns.x.org", "cam.x.org", "me@x.org", "key"},
       {{"ddns_enable", "1"}, {"ddns_1_customenable", "1"}, {"ddns_1_servername", "ddns.x.org"},
        {"ddns_provider", "5"}, {"ddns_hostname", "cam.x.org"}, {"ddns_usernameemail", "me@x.org"},
        {"ddns_passwordkey", "key"}}},
      {"morrow derivative", "AB7-0100", {false, "26", "", "n.x.net", "u", "p"},
       {{"ddns_enable", "0"}, {"ddns_provider", "Norix"}, {"ddns_Norix_hostname", "n.x.net"},
        {"ddns_Norix_usernameemail", "u"}, {"ddns_Norix_passwordkey", "p"}}},
      {"morrow dynamic", "AB7-0100", {true, "1", "", "d.x.net", "u", "p"},
       {{"ddns_enable", "1"}, {"ddns_provider", "DyndnsDynamic"}, {"ddns_DyndnsDynamic_hostname", "d.x.net"},
        {"ddns_DyndnsDynamic_usernameemail", "u"}, {"ddns_DyndnsDynamic_passwordkey", "p"}}},
      {"morrow custom entry", "AB7-0100", {true, "2", "", "c.x.net", "u", "p"},
       {{"ddns_enable", "1"}, {"ddns_provider", "DyndnsCustom"}, {"ddns_DyndnsCustom_hostname", "c.x.net"},
        {"ddns_DyndnsCustom_usernameemail", "u"}, {"ddns_DyndnsCustom_passwordkey", "p"}}},
      {"unknown code queues no provider", "AB7-0100", {true, "99", "", "c.x.net", "u", "p"},
       {{"ddns_enable", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    d.params.values["system_info_firmwareversion"] = c.version;
    d.params.values["ddns_enable"] = "0";
    ASSERT_EQ(d.Load(), 0);
    d.TakeQueued();
    EXPECT_EQ(d.model.SetDDNS(c.settings), 0);
    EXPECT_EQ(d.TakeQueued(), c.expected);
    const auto got = d.model.GetDDNS();
    EXPECT_EQ(got.enabled, c.settings.enabled);
    EXPECT_EQ(got.provider, c.settings.provider);
    EXPECT_EQ(got.hostname, c.settings.hostname);
    EXPECT_EQ(got.user, c.settings.user);
    EXPECT_EQ(got.password, c.settings.password);
    const std::string code = c.settings.provider;
    EXPECT_EQ(d.model.values().ddns_custom, code == "24" || code == "26");
  }
}

// With the custom flag set, the reported code is 26 on HTTP-API firmware and 24 on legacy
// firmware, whatever code was stored.
TEST(SettingsDdns, LegacyCustomConfigurationReportsTheCustomCode) {
  for (bool http_api : {true, false}) {
    Device d(http_api);
    d.model.values().ddns_provider = "26";
    d.model.values().ddns_custom = true;
    EXPECT_EQ(d.model.GetDDNS().provider, http_api ? "26" : "24");
  }
}

// ---- Identity helpers

TEST(SettingsIdentity, MobileViewExclusionsAndMac) {
  // Mobile view is reported for AB7 and QD2 firmware and not for RB, JQ or AB3 prefixes. The model
  // AB7PAB2 is the one marked as excluded from DDNS. MacText prints six upper-case hex pairs
  // joined by dashes.
  struct Case {
    const char* model;
    const char* version;
    bool mobile, ddns_excluded;
  };
  for (const Case& c : {Case{"AB7133", "AB7-0100", true, false}, Case{"QD2100", "QD2-0100", true, false},
                        Case{"AB7133", "RB7-0100", false, false}, Case{"AB7133", "JQ7-0100", false, false},
                        Case{"AB3133", "AB3-0100", false, false}, Case{"AB7PAB2", "AB7-0100", true, true}}) {
    Device d(true, c.model);
    d.params.values["system_info_firmwareversion"] = c.version;
    ASSERT_EQ(d.model.LoadInfoFromServer_Init(d.Env()), 0);
    EXPECT_EQ(d.model.IsMobileViewSupported(), c.mobile) << c.model << " " << c.version;
    EXPECT_EQ(d.model.IsDDNSExcludedModel(), c.ddns_excluded) << c.model;
  }
  CDeviceSettings m;
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x0A, 0xBC, 0xFF};
  std::copy(mac, mac + 6, m.identity().mac);
  EXPECT_EQ(m.MacText(), "00-02-D1-0A-BC-FF");
}

// A bogus wireless mode fails the last step with -1, but the ports and port forwarding were
// already loaded, and the load has reset the channel range. An unknown model fails in the wireless
// step after the port forwarding entry was read once.
TEST(SettingsLoad, StepsRunInOrderAndStopAtTheFirstFailure) {
  Device d;
  d.params.values["wireless_wlmode"] = "bogus";
  d.model.values().channel_range = {1, 11};
  EXPECT_EQ(d.Load(), -1);
  // Everything before the wireless step was loaded.
  EXPECT_EQ(d.model.values().access_name, "live.sdp");
  EXPECT_TRUE(d.model.IsPortForwardingEnabled());
  EXPECT_EQ(d.model.values().channel_range.first, 0);  // reset by the load

  Device unknown(true, "AB4133");
  EXPECT_EQ(unknown.Load(), session::kUnknownModel);
  EXPECT_EQ(unknown.params.reads["upnpportforwarding_enable"], 1);

  // A default environment has no parameter store, so LoadAll refuses it with kTooLong.
  LoadEnvironment none;
  EXPECT_EQ(d.model.LoadAll(none), kTooLong);
}

// The snapshot keeps the user's edited hostname, while a later reload puts the device's value back
// into the live model.
TEST(SettingsSnapshot, KeepsTheUsersValuesAcrossAReload) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  ASSERT_EQ(d.model.SetHostname("renamed"), 0);
  d.model.TakeSnapshot();
  d.params.values["system_hostname"] = "cam";
  ASSERT_EQ(d.Load(), 0);
  EXPECT_EQ(d.model.GetHostname(), "cam");
  EXPECT_EQ(d.model.snapshot().hostname, "renamed");
}

}  // namespace
