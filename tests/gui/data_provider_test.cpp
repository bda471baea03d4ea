#include "gui/wizard/data_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/site.h"
#include "devaccess/sm_status.h"
#include "session/interaction.h"
#include "session/model_fakes.h"

namespace {

using model_test::FakeChannel;
using model_test::FakeClock;
using model_test::FakeParams;
using model_test::Queued;
using session::CDeviceSettings;
using wizard::DataProvider;
using session::Icon;

constexpr int32_t kBad = devaccess::kSmInvalidArgument;

// Records what the provider tells the user; asks nothing.
class ScriptedInteraction : public session::Interaction {
 public:
  struct Shown {
    std::string message, title;
    Icon icon;
  };
  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
  void ShowAuthenticationError() override {}
  bool AskYesNo(const std::string&, const std::string&, Icon, bool) override { return false; }
  void ShowMessage(const std::string& message, const std::string& title, Icon icon) override {
    shown.push_back({message, title, icon});
  }
  std::vector<Shown> shown;
};

// A loaded current-firmware camera (family 6) with the provider on top.
struct Fixture {
  explicit Fixture(std::map<std::string, std::string> extra = {}) {
    params.values = {
        {"system_info_firmwareversion", "AB7-0201"}, {"system_hostname", "cam"}, {"system_updateinterval", "0"},
        {"network_type", "lan"}, {"network_pppoe_user", "user"}, {"network_pppoe_pass", "pass"},
        {"network_ipaddress", "192.168.0.99"}, {"network_subnet", "255.255.255.0"},
        {"network_router", "192.168.0.1"}, {"network_dns1", "192.168.0.2"}, {"network_dns2", "192.168.0.3"},
        {"network_resetip", "0"}, {"ddns_enable", "1"}, {"ddns_provider", "Haven77"},
        {"ddns_Haven77_hostname", "cam.haven77.net"}, {"ddns_Haven77_usernameemail", "me@example.com"},
        {"ddns_Haven77_passwordkey", "secret"}, {"capability_naudioin", "1"}, {"network_rtsp_port", "554"},
        {"network_rtp_videoport", "5556"}, {"network_rtp_audioport", "5558"}, {"upnpportforwarding_enable", "0"},
        {"network_rtsp_s0_accessname", "live.sdp"},
        {"wireless_ssid", "home"}, {"wireless_wlmode", "Infra"}, {"wireless_keylength", "64bit"},
        {"wireless_algorithm", "TKIP"}, {"capability_wireless_encrypt_wpa2", "1"}, {"wireless_keyformat", "HEX"},
        {"wireless_authmode", "OPEN"}, {"wireless_encrypt", "0"},
    };
    for (const auto& [k, v] : extra) params.values[k] = v;
    channel.replies["/cgi-bin/admin/getparam.cgi?capability_network_wireless"] = "capability_network_wireless='1'";
    model.identity().http_api = true;
    model.identity().model_name = "AB7133";
    model.values().address = "192.168.0.99";
    model.values().password = "rootpw";
    model.values().http_port = 80;
    model.AttachParams(&params);
    session::LoadEnvironment env;
    env.params = &params;
    env.channel = &channel;
    env.clock = &clock;
    EXPECT_EQ(model.LoadAll(env), 0);
    params.queued.clear();
    provider = std::make_unique<DataProvider>(model, &ui);
  }
  Queued TakeQueued() {
    Queued q = std::move(params.queued);
    params.queued.clear();
    return q;
  }

  FakeParams params;
  FakeChannel channel;
  FakeClock clock;
  CDeviceSettings model;
  ScriptedInteraction ui;
  std::unique_ptr<DataProvider> provider;
};

TEST(DataProviderGet, EveryItemShowsTheModel) {
  Fixture f;
  auto& w = f.model.values().wireless;
  w.mode = 2;
  w.channel = 6;
  w.encryption = 3;
  w.auth = 2;
  w.key_length = 64;
  w.key_format = 2;
  w.keys[0] = "k1";
  w.keys[1] = "k2";
  w.keys[2] = "k3";
  w.keys[3] = "k4";
  w.preshared_key = "psk";
  w.algorithm = 3;
  w.default_key = 4;
  const std::map<int, std::string> expected = {
      {0, "cam"}, {1, "rootpw"}, {2, "rootpw"}, {3, "m_radioBtnSystem_DateTime_Keep"}, {4, ""}, {6, ""},
      {7, "user"}, {8, "pass"}, {9, "192.168.0.99"}, {10, "255.255.255.0"}, {11, "192.168.0.1"},
      {12, "192.168.0.2"}, {13, "192.168.0.3"}, {14, "FALSE"}, {15, "80"}, {16, "554"}, {17, "5556"},
      {18, "5557"}, {19, "5558"}, {20, "5559"}, {21, "m_radioBtnManualUPnPPortForwarding"}, {22, "cam"},
      {23, site::kDdnsServiceDomain}, {24, "me@example.com"}, {25, "secret"}, {26, "secret"}, {27, ""},
      {28, "cam"}, {29, "m_radioBtnDDNS_ProviderHaven77"}, {30, "TRUE"}, {31, ""}, {32, "home"},
      {33, "Ad-Hoc"}, {34, "6"}, {35, "WPA2-PSK"}, {36, "Shared"}, {37, "64 bits"}, {38, "ASCII"},
      {39, "k1"}, {40, "k2"}, {41, "k3"}, {42, "k4"}, {43, "psk"}, {44, "TKIPAES"},
      {45, "m_radioBtnKey4"}, {46, "DUMMY"}, {47, ""}, {-1, ""},
  };
  for (const auto& [item, text] : expected) EXPECT_EQ(f.provider->GetValue(item), text) << "item " << item;
}

TEST(DataProviderGet, ValuesThatDependOnState) {
  struct Case {
    const char* name;
    std::function<void(CDeviceSettings&)> change;
    int item;
    std::string text;
  };
  const Case cases[] = {
      {"time mode unknown", [](CDeviceSettings& m) { m.values().time_mode = 9; }, 3, "NULL"},
      {"time mode auto", [](CDeviceSettings& m) { m.values().time_mode = 3; }, 3, "m_radioBtnSystem_DateTime_Auto"},
      {"time mode manual", [](CDeviceSettings& m) { m.values().time_mode = 2; }, 3,
       "m_radioBtnSystem_DateTime_Manual"},
      {"dhcp on", [](CDeviceSettings& m) { m.values().dhcp = true; }, 14, "TRUE"},
      {"forwarding on", [](CDeviceSettings& m) { m.values().port_forwarding_enabled = true; }, 21,
       "m_radioBtnAutoUPnPPortForwarding"},
      {"alternate port", [](CDeviceSettings& m) { m.values().alternate_http_port = 8080; }, 15, "8080"},
      {"custom provider domain", [](CDeviceSettings& m) {
         m.values().ddns_provider = "24";
         m.values().ddns_hostname = "cam.dyn.example.org";
       }, 23, "dyn.example.org"},
      {"custom provider radio", [](CDeviceSettings& m) { m.values().ddns_provider = "24"; }, 29,
       "m_radioBtnDDNS_ProviderCustom"},
      {"host without dot", [](CDeviceSettings& m) { m.values().ddns_hostname = "plain"; }, 22, "plain"},
      {"ddns off", [](CDeviceSettings& m) { m.values().ddns_enabled = false; }, 30, "FALSE"},
      {"infrastructure", [](CDeviceSettings& m) { m.values().wireless.mode = 1; }, 33, "Infrastructure"},
      {"no encryption", [](CDeviceSettings& m) { m.values().wireless.encryption = 0; }, 35, "None"},
      {"wep", [](CDeviceSettings& m) { m.values().wireless.encryption = 1; }, 35, "WEP"},
      {"wpa", [](CDeviceSettings& m) { m.values().wireless.encryption = 2; }, 35, "WPA-PSK"},
      {"open", [](CDeviceSettings& m) { m.values().wireless.auth = 1; }, 36, "Open"},
      {"auto", [](CDeviceSettings& m) { m.values().wireless.auth = 3; }, 36, "Auto"},
      {"128 bits", [](CDeviceSettings& m) { m.values().wireless.key_length = 128; }, 37, "128 bits"},
      {"hex", [](CDeviceSettings& m) { m.values().wireless.key_format = 1; }, 38, "HEX"},
      {"tkip", [](CDeviceSettings& m) { m.values().wireless.algorithm = 1; }, 44, "TKIP"},
      {"aes", [](CDeviceSettings& m) { m.values().wireless.algorithm = 2; }, 44, "AES"},
      {"no algorithm", [](CDeviceSettings& m) { m.values().wireless.algorithm = 4; }, 44, "None"},
      {"default key 0", [](CDeviceSettings& m) { m.values().wireless.default_key = 0; }, 45, "m_radioBtnKey1"},
      {"default key 2", [](CDeviceSettings& m) { m.values().wireless.default_key = 2; }, 45, "m_radioBtnKey2"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.change(f.model);
    EXPECT_EQ(f.provider->GetValue(c.item), c.text) << c.name;
  }
  // The device's own state: a device whose forwarding is off shows it off
  // (the table above), whatever the router could do.
}

TEST(DataProviderGet, CurrentTimeOfThePc) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  Fixture f;
  f.provider->SetTimeSource([] { return std::time_t{86400 * 3 + 3600 * 13 + 60 * 4 + 5}; });
  EXPECT_EQ(f.provider->GetValue(5), "13:04:05");
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DataProviderSet, ItemsQueueTheirParameters) {
  struct Case {
    int item;
    std::string text;
    int32_t rc;
    Queued queued;
    std::function<bool(const CDeviceSettings&)> check;
  };
  using M = const CDeviceSettings&;
  const Case cases[] = {
      {0, "newname", 0, {{"system_hostname", "newname"}}, [](M m) { return m.GetHostname() == "newname"; }},
      {1, "n3w", 0, {}, [](M m) { return m.values().password_pending && m.values().new_password == "n3w"; }},
      {2, "anything", 0, {}, [](M m) { return !m.values().password_pending; }},
      {3, "m_radioBtnSystem_DateTime_Sync", 0, {}, [](M m) { return m.GetTimeMode() == 1; }},
      {3, "m_radioBtnSystem_DateTime_Auto", 0, {}, [](M m) { return m.GetTimeMode() == 3; }},
      {3, "m_radioBtnSystem_DateTime_Keep", 0, {}, [](M m) { return m.GetTimeMode() == 0; }},
      {3, "m_radioBtnSomethingElse", -1, {}, [](M m) { return m.GetTimeMode() == 0; }},
      {7, "bob", 0, {{"network_type", "pppoe"}, {"network_pppoe_user", "bob"}},
       [](M m) { return m.GetNetworkType() == 1 && m.values().pppoe_user == "bob"; }},
      {8, "pw", 0, {{"network_type", "pppoe"}, {"network_pppoe_pass", "pw"}},
       [](M m) { return m.values().pppoe_password == "pw"; }},
      {7, std::string(33, 'u'), kBad, {{"network_type", "pppoe"}}, [](M m) { return m.values().pppoe_user == "user"; }},
      {9, "10.0.0.2", 0, {{"network_type", "lan"}, {"network_ipaddress", "10.0.0.2"}},
       [](M m) { return m.GetAddress() == "10.0.0.2" && m.GetNetworkType() == 0; }},
      {10, "255.0.0.0", 0, {{"network_subnet", "255.0.0.0"}}, [](M m) { return m.values().subnet == "255.0.0.0"; }},
      {11, "10.0.0.1", 0, {{"network_router", "10.0.0.1"}}, [](M m) { return m.values().gateway == "10.0.0.1"; }},
      {12, "10.0.0.3", 0, {{"network_dns1", "10.0.0.3"}}, [](M m) { return m.values().dns1 == "10.0.0.3"; }},
      {13, "", 0, {{"network_dns2", ""}}, [](M m) { return m.values().dns2.empty(); }},
      {14, "TRUE", 0, {{"network_type", "lan"}, {"network_resetip", "1"}}, [](M m) { return m.GetDHCP(); }},
      {14, "true", 0, {{"network_type", "lan"}, {"network_resetip", "0"}}, [](M m) { return !m.GetDHCP(); }},
      {15, "8080", 0, {{"network_http_port", "8080"}}, [](M m) { return m.GetHttpPort() == 8080; }},
      {15, "80x", kBad, {}, [](M m) { return m.GetHttpPort() == 80; }},
      {16, "8554", 0, {{"network_rtsp_port", "8554"}}, [](M m) { return m.values().rtsp_port == 8554; }},
      {17, "6000", 0, {{"network_rtp_videoport", "6000"}},
       [](M m) { return m.values().rtp_video_port == 6000 && m.values().rtsp_port == 554; }},
      {18, "9999", 0, {}, [](M m) { return m.values().rtp_video_port == 5556; }},
      {19, "6002", 0, {{"network_rtp_audioport", "6002"}}, [](M m) { return m.values().rtp_audio_port == 6002; }},
      {20, "9999", 0, {}, [](M m) { return m.values().rtp_audio_port == 5558; }},
      {21, "m_radioBtnAutoUPnPPortForwarding", 0, {{"upnpportforwarding_enable", "1"}},
       [](M m) { return m.IsPortForwardingEnabled(); }},
      {21, "m_radioBtnManualUPnPPortForwarding", 0, {{"upnpportforwarding_enable", "0"}},
       [](M m) { return !m.IsPortForwardingEnabled(); }},
      {22, "other", 0, {}, [](M m) { return m.GetDDNS().hostname == "cam.haven77.net"; }},
      {30, "FALSE", 0, {}, [](M m) { return m.IsDDNSEnabled(); }},
      {33, "Ad-Hoc", 0, {}, [](M m) { return m.GetWireless().mode == 1; }},
      {47, "x", 0, {}, [](M) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("item " + std::to_string(c.item) + " '" + c.text + "'");
    Fixture f;
    EXPECT_EQ(f.provider->SetValue(c.item, c.text), c.rc);
    EXPECT_EQ(f.TakeQueued(), c.queued);
    EXPECT_TRUE(c.check(f.model));
    EXPECT_TRUE(f.ui.shown.empty());
  }
}

TEST(DataProviderSet, HostnameAndPasswordFailuresAreShown) {
  Fixture f;
  EXPECT_EQ(f.provider->SetValue(0, std::string(129, 'h')), kBad);
  EXPECT_EQ(f.provider->SetValue(1, std::string(65, 'p')), kBad);
  ASSERT_EQ(f.ui.shown.size(), 2u);
  EXPECT_EQ(f.ui.shown[0].message, "Hostname setting error! Please check your input.");
  EXPECT_EQ(f.ui.shown[0].title, "Hostname Setting Error");
  EXPECT_EQ(f.ui.shown[0].icon, Icon::kError);
  EXPECT_EQ(f.ui.shown[1].message, "Root password setting error! Please check your input.");
  EXPECT_EQ(f.ui.shown[1].title, "Root Password Setting Error");
  EXPECT_EQ(f.model.GetHostname(), "cam");
  EXPECT_FALSE(f.model.values().password_pending);
}

TEST(DataProviderSet, ManualTimeIsSetByTheBatchItem) {
  struct Case {
    const char* radio;
    int32_t rc;
    const char* date;
  };
  for (const Case& c : {Case{"m_radioBtnSystem_DateTime_Manual", 0, "2026/12/13"},
                        Case{"m_radioBtnSystem_DateTime_Sync", 0, ""}}) {
    Fixture f;
    ASSERT_EQ(f.provider->SetValue(3, c.radio), 0);
    EXPECT_EQ(f.provider->SetValue(4, "2026/12/13"), 0);
    EXPECT_EQ(f.provider->SetValue(5, "23:59:58"), 0);
    EXPECT_EQ(f.model.values().manual_date, "") << "kept by the provider until the batch item";
    EXPECT_EQ(f.provider->SetValue(6, "INVOKE BATCH SAVING"), c.rc);
    EXPECT_EQ(f.model.values().manual_date, c.date) << c.radio;
    EXPECT_EQ(f.model.values().manual_time, *c.date ? "23:59:58" : "");
    EXPECT_TRUE(f.TakeQueued().empty());
  }
}

// The DDNS page's save order: 30, 23 (label), 23 (custom domain), 22, 24,
// 25, 26, 29, 27, then the batch item 31.
TEST(DataProviderSet, DdnsPageCommitsThroughTheMapping) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> saves;
    Queued queued;
    std::string hostname;
  };
  const std::string label = std::string(".") + site::kDdnsServiceDomain;
  const Case cases[] = {
      {"maker service",
       {{30, "TRUE"}, {23, label}, {22, "cam2"}, {24, "a@b.org"}, {25, "k"}, {26, "k"},
        {29, "m_radioBtnDDNS_ProviderHaven77"}},
       {{"ddns_enable", "1"}, {"ddns_provider", "Haven77"}, {"ddns_Haven77_hostname", "cam2" + label},
        {"ddns_Haven77_usernameemail", "a@b.org"}, {"ddns_Haven77_passwordkey", "k"}},
       "cam2" + label},
      {"custom server",
       {{30, "TRUE"}, {23, ".dyn.example.org"}, {23, "dyn.example.org"}, {22, "cam3"}, {24, "a@b.org"},
        {25, "k"}, {29, "m_radioBtnDDNS_ProviderCustom"}, {27, "ddns.example.org"}},
       {{"ddns_enable", "1"}, {"ddns_provider", "CustomHaven77"},
        {"ddns_CustomHaven77_servername", "ddns.example.org"},
        {"ddns_CustomHaven77_hostname", "cam3.dyn.example.org"}, {"ddns_CustomHaven77_usernameemail", "a@b.org"},
        {"ddns_CustomHaven77_passwordkey", "k"}},
       "cam3.dyn.example.org"},
      {"switched off", {{30, "FALSE"}}, {{"ddns_enable", "0"}}, "cam.haven77.net"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [item, text] : c.saves) ASSERT_EQ(f.provider->SetValue(item, text), 0) << item;
    EXPECT_TRUE(f.TakeQueued().empty()) << "nothing before the batch item";
    EXPECT_EQ(f.provider->SetValue(31, "INVOKE BATCH SAVING"), 0);
    EXPECT_EQ(f.TakeQueued(), c.queued);
    EXPECT_EQ(f.model.GetDDNS().hostname, c.hostname);
    EXPECT_EQ(f.model.IsDDNSEnabled(), c.saves.front().second == "TRUE");
  }
}

TEST(DataProviderSet, ClassicWirelessPageCommitsTheRecord) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> saves;
    Queued queued;
    int32_t rc;
  };
  const Case cases[] = {
      {"wep ad-hoc",
       {{32, "office"}, {33, "Ad-Hoc"}, {34, "6"}, {35, "WEP"}, {36, "Shared"}, {37, "128 bits"}, {38, "ASCII"},
        {39, "abcdefghijklm"}, {40, "2"}, {41, "3"}, {42, "4"}, {45, "m_radioBtnKey3"}},
       {{"wireless_ssid", "office"}, {"wireless_wlmode", "Adhoc"}, {"wireless_channel", "6"},
        {"wireless_encrypt", "1"}, {"wireless_keylength", "128bit"}, {"wireless_keyselect", "3"},
        {"wireless_key1", "abcdefghijklm"}, {"wireless_key2", "2"}, {"wireless_key3", "3"}, {"wireless_key4", "4"},
        {"wireless_keyformat", "ASCII"}, {"wireless_authmode", "SHARED"}},
       0},
      {"wpa2 infrastructure",
       {{32, "office"}, {33, "Infrastructure"}, {34, "1"}, {35, "WPA2-PSK"}, {43, "passphrase"}, {44, "AES"}},
       {{"wireless_ssid", "office"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "3"},
        {"wireless_presharedkey", "passphrase"}, {"wireless_algorithm", "AES"}},
       0},
      {"wpa without algorithm", {{32, "office"}, {33, "Infrastructure"}, {35, "WPA-PSK"}, {43, "passphrase"}},
       {{"wireless_ssid", "office"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "2"},
        {"wireless_presharedkey", "passphrase"}},
       -1},
      {"none", {{32, "office"}, {33, "Infrastructure"}, {35, "None"}, {44, "TKIP"}},
       {{"wireless_ssid", "office"}, {"wireless_wlmode", "Infra"}, {"wireless_encrypt", "0"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [item, text] : c.saves) ASSERT_EQ(f.provider->SetValue(item, text), 0) << item;
    EXPECT_TRUE(f.TakeQueued().empty());
    EXPECT_EQ(f.provider->SetValue(46, "INVOKE BATCH SAVING"), c.rc);
    EXPECT_EQ(f.TakeQueued(), c.queued);
    EXPECT_EQ(f.model.GetWireless().ssid, "office");
  }
}

TEST(DataProviderSet, TextsOutsideTheirListsAreRefused) {
  const std::pair<int, std::string> cases[] = {
      {35, "WPA3"},           {36, "Open System"},    {38, "hex"},        {44, "TKIPAES"},
      {45, "m_radioBtnKey5"}, {45, ""},               {39, std::string(27, 'a')},
      {42, std::string(27, 'a')}, {43, std::string(65, 'a')}, {32, std::string(36, 's')},
      {34, "six"},            {37, "many bits"},
  };
  for (const auto& [item, text] : cases) {
    Fixture f;
    EXPECT_NE(f.provider->SetValue(item, text), 0) << item << " " << text;
    EXPECT_EQ(f.provider->SetValue(46, ""), 0);
    // The refused value did not reach the committed record.
    const auto w = f.model.GetWireless();
    EXPECT_EQ(w.encryption, 0);
    EXPECT_EQ(w.ssid, "");
    EXPECT_EQ(w.keys[0], "");
  }
}

}  // namespace
