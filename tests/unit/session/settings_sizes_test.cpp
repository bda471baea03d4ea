// Which parameters a device may lack, and how long each value may be: a
// value the model cannot hold, or could not write back unchanged, must
// stop the load instead of loading cut or empty.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devaccess/sm_status.h"
#include "model_fakes.h"
#include "session/settings_model.h"

namespace {

using model_test::FakeChannel;
using model_test::FakeClock;
using model_test::FakeParams;
using session::CDeviceSettings;

// Status every required-parameter case below expects from LoadAll when the parameter has been
// erased from the fake device.
constexpr int32_t kMissing = devaccess::kSmNoSuchParam;
// Status a load returns when a value is longer than the model can hold; a cut value is never
// loaded silently.
constexpr int32_t kCut = devaccess::kApiValueCut;

// A current-firmware camera with wireless (WEP) and every optional group.
std::map<std::string, std::string> FullDevice() {
  // With every entry present, LoadAll returns 0; each test starts from a fresh copy and erases or
  // overwrites one entry. An empty value still counts as present: wireless_key4 is empty here, yet
  // erasing it stops the load.
  return {
      {"system_info_firmwareversion", "FD7131-VVTK-0100"},
      {"capability_derivative_brand", "0"},
      {"system_hostname", "cam"},
      {"system_updateinterval", "0"},
      {"network_type", "lan"},
      {"network_pppoe_user", "user"},
      {"network_pppoe_pass", "pass"},
      {"network_ipaddress", "192.168.0.99"},
      {"network_subnet", "255.255.255.0"},
      {"network_router", "192.168.0.1"},
      {"network_dns1", "192.168.0.1"},
      {"network_dns2", "0.0.0.0"},
      {"network_resetip", "0"},
      {"ddns_enable", "0"},
      {"ddns_provider", "Haven77"},
      {"network_http_alternateport", "8080"},
      {"capability_naudioin", "1"},
      {"network_rtsp_port", "554"},
      {"network_rtp_videoport", "5556"},
      {"network_rtp_audioport", "5558"},
      {"network_rtsp_s0_accessname", "live.sdp"},
      {"mobile_accessname", "mobile.sdp"},
      {"network_rtsp_s1_accessname", "live2.sdp"},
      {"upnpportforwarding_enable", "1"},
      {"wireless_ssid", "home"},
      {"wireless_wlmode", "Adhoc"},
      {"wireless_channel", "6"},
      {"wireless_keylength", "64"},
      {"wireless_algorithm", "TKIP"},
      {"capability_wireless_encrypt_wpa2", "1"},
      {"wireless_keyformat", "hex"},
      {"wireless_authmode", "open"},
      {"wireless_encrypt", "1"},
      {"wireless_keyselect", "1"},
      {"wireless_key1", "0102030405"},
      {"wireless_key2", ""},
      {"wireless_key3", ""},
      {"wireless_key4", ""},
      {"wireless_presharedkey", ""},
  };
}

// Bundles the fakes with the model under test; the model is given a pointer to this object's own
// params, so each case builds a new Device rather than reusing one.
struct Device {
  explicit Device(std::map<std::string, std::string> values = FullDevice(), bool http_api = true) {
    params.values = std::move(values);
    // Gives the fake channel a reply for the wireless capability query that LoadAll may send
    // through env.channel.
    channel.replies["/cgi-bin/admin/getparam.cgi?capability_network_wireless"] = "capability_network_wireless='1'";
    // false selects the non-HTTP path, which the legacy cases pair with wireless_wlmode "1" and
    // feature_wpa2.
    model.identity().http_api = http_api;
    model.identity().model_name = "FD7131-VVTK";
    model.values().address = "192.168.0.99";
    model.AttachParams(&params);
  }
  // Each call hands LoadAll pointers to the same fakes, so read counters in params accumulate
  // across calls on one Device.
  int32_t Load() {
    session::LoadEnvironment env;
    env.params = &params;
    env.channel = &channel;
    env.clock = &clock;
    return model.LoadAll(env);
  }
  FakeParams params;
  FakeChannel channel;
  FakeClock clock;
  CDeviceSettings model;
};

TEST(SettingsPresence, TheFullDeviceLoads) {
  Device d;
  ASSERT_EQ(d.Load(), 0);
  // The family comes from system_info_firmwareversion; the next tests show that without that value
  // nothing after it is read.
  EXPECT_EQ(d.model.identity().firmware_family, 6);
  EXPECT_TRUE(d.model.IsDDNSSupported());
  EXPECT_EQ(d.model.GetWireless().encryption, 1);
}

// Every parameter the load needs: without it the load ends with "no such
// parameter", whatever step it belongs to.
TEST(SettingsPresence, RequiredParametersStopTheLoadWhenMissing) {
  // setup runs before the erase, so it can switch the model onto the branch that reads the
  // parameter being removed.
  struct Case {
    const char* name;
    std::function<void(Device&)> setup;
  };
  auto none = [](Device&) {};
  // stream_selector chooses which access name is read: 0 needs network_rtsp_s0_accessname, 1 needs
  // mobile_accessname, 2 needs network_rtsp_s1_accessname.
  auto selector = [](int s) { return [s](Device& d) { d.model.identity().stream_selector = s; }; };
  // With wireless_encrypt "2" the pre-shared key becomes required, though in the default device,
  // where it is "1", its empty value is enough.
  auto wpa = [](Device& d) { d.params.values["wireless_encrypt"] = "2"; };
  auto legacy_wpa = [](Device& d) {
    d.model.identity().http_api = false;
    d.params.values["wireless_wlmode"] = "1";
  };
  const Case cases[] = {
      {"system_info_firmwareversion", none},
      {"system_hostname", none},
      {"system_updateinterval", none},
      {"network_pppoe_user", none},
      {"network_pppoe_pass", none},
      {"network_ipaddress", none},
      {"network_subnet", none},
      {"network_router", none},
      {"network_dns1", none},
      {"network_dns2", none},
      {"network_resetip", none},
      {"network_rtp_videoport", none},
      {"network_rtp_audioport", none},
      {"network_rtsp_s0_accessname", selector(0)},
      {"mobile_accessname", selector(1)},
      {"network_rtsp_s1_accessname", selector(2)},
      {"wireless_ssid", none},
      {"wireless_wlmode", none},
      {"wireless_channel", none},
      {"wireless_keylength", none},
      {"capability_wireless_encrypt_wpa2", none},
      {"wireless_keyformat", none},
      {"wireless_authmode", none},
      {"wireless_encrypt", none},
      {"wireless_keyselect", none},
      {"wireless_key1", none},
      {"wireless_key4", none},
      {"wireless_presharedkey", wpa},
      {"wireless_ssid", legacy_wpa},
  };
  // wireless_ssid appears twice, once per path, so the same name is checked under both http_api
  // settings.
  for (const Case& c : cases) {
    Device d;
    c.setup(d);
    // Asserting one erased entry catches a misspelt name that would otherwise pass because the
    // parameter was never present.
    ASSERT_EQ(d.params.values.erase(c.name), 1u) << c.name;
    EXPECT_EQ(d.Load(), kMissing) << c.name;
    // Exactly one read shows the load asked for the parameter once and stopped on its absence,
    // rather than skipping or retrying it.
    EXPECT_EQ(d.params.reads[c.name], 1) << c.name;
  }
}

TEST(SettingsPresence, DeviceWithoutFirmwareVersionGetsNoFamilyAndNoFurtherReads) {
  Device d;
  d.params.values.erase("system_info_firmwareversion");
  EXPECT_EQ(d.Load(), kMissing);
  // reads[] yields 0 for a name never requested, proving the load ends at the first missing value
  // before the hostname.
  EXPECT_EQ(d.params.reads["system_hostname"], 0);
}

// The parameters a device may lack, and what the model holds then.
TEST(SettingsPresence, OptionalParametersHaveTheirDefaults) {
  struct Case {
    const char* name;
    bool http_api;
    std::function<void(const CDeviceSettings&)> check;
  };
  // Each case erases one parameter and still expects a successful load, then checks the default
  // the model holds in its place.
  const Case cases[] = {
      {"network_type", true,
       [](const CDeviceSettings& m) {
         EXPECT_FALSE(m.IsNetworkTypeSupported());
         EXPECT_EQ(m.GetNetworkType(), 0);
       }},
      {"network_http_alternateport", true, [](const CDeviceSettings& m) { EXPECT_FALSE(m.HasAlternateHttpPort()); }},
      {"capability_naudioin", true, [](const CDeviceSettings& m) { EXPECT_TRUE(m.values().no_audio); }},
      {"network_rtsp_port", true, [](const CDeviceSettings& m) { EXPECT_FALSE(m.IsRtspSupported()); }},
      {"upnpportforwarding_enable", true,
       [](const CDeviceSettings& m) {
         EXPECT_FALSE(m.IsPortForwardingSupported());
         EXPECT_FALSE(m.IsPortForwardingEnabled());
       }},
      {"wireless_algorithm", true, [](const CDeviceSettings& m) { EXPECT_FALSE(m.IsWPASupported()); }},
      {"capability_derivative_brand", true,
       [](const CDeviceSettings& m) { EXPECT_FALSE(m.identity().derivative_brand); }},
      {"feature_wpa2", false, [](const CDeviceSettings& m) { EXPECT_FALSE(m.IsWPA2Supported()); }},
  };
  for (const Case& c : cases) {
    auto values = FullDevice();
    // feature_wpa2 is absent from the full device, so the legacy case adds it before its erase to
    // test the same erase-then-default flow.
    if (!c.http_api) {
      values["wireless_wlmode"] = "1";
      values["feature_wpa2"] = "1";
    }
    Device d(values, c.http_api);
    d.params.values.erase(c.name);
    ASSERT_EQ(d.Load(), 0) << c.name;
    c.check(d.model);
  }
}

// Each text loads up to the longest value its setter writes back, and not
// one byte more (multi-byte characters count in bytes).
TEST(SettingsSizes, TextsLoadUpToTheirLimitAndNoFurther) {
  // longest is in bytes; a null write_back means only the load limit is checked, not the setter.
  struct Case {
    const char* name;
    size_t longest;
    std::function<int32_t(CDeviceSettings&, const std::string&)> write_back;
  };
  // The wireless page commits the whole record as it was loaded.
  auto wireless = [](CDeviceSettings& m, const std::string&) { return m.SetWireless(m.GetWireless()); };
  const Case cases[] = {
      {"system_hostname", 128, [](CDeviceSettings& m, const std::string& v) { return m.SetHostname(v); }},
      {"network_pppoe_user", 32, [](CDeviceSettings& m, const std::string& v) { return m.SetPPPoEUser(v); }},
      {"network_pppoe_pass", 64, [](CDeviceSettings& m, const std::string& v) { return m.SetPPPoEPassword(v); }},
      {"network_subnet", 15, [](CDeviceSettings& m, const std::string& v) { return m.SetSubnet(v); }},
      {"network_router", 15, [](CDeviceSettings& m, const std::string& v) { return m.SetGateway(v); }},
      {"network_dns1", 15, [](CDeviceSettings& m, const std::string& v) { return m.SetDNS1(v); }},
      {"network_dns2", 15, [](CDeviceSettings& m, const std::string& v) { return m.SetDNS2(v); }},
      {"system_info_firmwareversion", 63, nullptr},
      {"wireless_ssid", 35, wireless},
      {"wireless_key1", 26, wireless},
      {"network_rtsp_s0_accessname", 127, nullptr},
  };
  for (const Case& c : cases) {
    for (const std::string& fill : {std::string("a"), std::string("\xC3\xA9")}) {  // "a" and "é"
      std::string fits, over;
      while (fits.size() + fill.size() <= c.longest) fits += fill;
      over = fits + fill;
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(fits.size()) + " bytes");
      {
        Device d;
        d.params.values[c.name] = fits;
        ASSERT_EQ(d.Load(), 0);
        if (c.write_back) {
          EXPECT_EQ(c.write_back(d.model, fits), 0);
          // The setter's write lands in the fake params, so comparing it with fits proves the
          // loaded text survived the round trip byte for byte.
          EXPECT_EQ(d.params.values[c.name], fits);  // written back unchanged
        }
      }
      Device d;
      d.params.values[c.name] = over;
      EXPECT_EQ(d.Load(), kCut);
    }
  }
}

TEST(SettingsSizes, TheWpaKeyLoadsUpToSixtyFourCharacters) {
  // wireless_encrypt "3" puts the pre-shared key on the read path; 64 bytes load, 65 return kCut.
  for (size_t size : {64u, 65u}) {
    Device d;
    d.params.values["wireless_encrypt"] = "3";
    d.params.values["wireless_presharedkey"] = std::string(size, 'k');
    EXPECT_EQ(d.Load(), size <= 64 ? 0 : kCut) << size;
  }
}

// size acts as a buffer size: at most size - 1 bytes are kept, cut back to a character boundary.
// For the two euro signs (6 bytes) and size 5, at most 4 bytes fit; the second sign would end at
// byte 6, so only the first 3 bytes remain.
TEST(SettingsSizes, HoldToSizeCutsWholeCharacters) {
  struct Case {
    std::string value;
    size_t size;
    int32_t status;
    std::string held;
  };
  const Case cases[] = {
      {"abc", 4, 0, "abc"},
      {"abcd", 4, kCut, "abc"},
      {"a\xC3\xA9", 4, 0, "a\xC3\xA9"},
      {"ab\xC3\xA9", 4, kCut, "ab"},  // the "é" does not fit whole
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, kCut, "\xE2\x82\xAC"},
      {"", 1, 0, ""},
      {"x", 1, kCut, ""},
  };
  for (const Case& c : cases) {
    std::string value = c.value;
    // HoldToSize trims value in place and returns 0 when nothing was cut, kCut otherwise; size 1
    // leaves room only for an empty string.
    EXPECT_EQ(HoldToSize(value, c.size), c.status) << c.value;
    EXPECT_EQ(value, c.held) << c.value;
  }
}

}  // namespace
