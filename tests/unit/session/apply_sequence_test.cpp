// The apply sequence against devices on loopback: the exact requests that
// set the clock, the mobile view and the password, for both firmware
// generations, and the "Switch Network" notice. A wrong text here changes a
// device without anyone noticing, so every command is pinned.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/sm_status.h"
#include "session/model_fakes.h"
#include "session/server_keeper.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"
#include "upgrade/fake_ftp_device.h"

namespace session {
namespace {

using testing_support::FakeFtpDevice;
using testing_support::HttpApiCamera;

const uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x77, 0x00, 0x01};
const char kSetparam[] = "/cgi-bin/admin/setparam.cgi";

// What the keeper asked and told, in order, with the reboot wait's ping.
class ScriptedUi : public Interaction {
 public:
  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string&, std::string&) override {
    Note("password?");
    return false;
  }
  void ShowAuthenticationError() override { Note("authentication error"); }
  bool AskYesNo(const std::string&, const std::string& title, Icon, bool) override {
    Note("question " + title);
    return false;
  }
  void ShowMessage(const std::string& message, const std::string& title, Icon) override {
    Note("message " + title + ": " + message);
  }
  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events;
};

// An HTTP-API camera's parameters: everything a load reads, no wireless.
HttpApiCamera::Params HttpApiParams(const std::string& firmware) {
  HttpApiCamera::Params params = HttpApiCamera::DefaultParams(firmware);
  params["capability_api_httpversion"] = "0301a";
  params["mobile_accessname"] = "mobile.sdp";
  return params;
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/snav-apply-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    cache_ = folder;
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);  // the legacy model cache
    const char* tz = ::getenv("TZ");
    saved_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    keeper_.reset();
    if (had_tz_)
      ::setenv("TZ", saved_tz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(cache_);
  }

  void ServeHttpApi(const std::string& firmware = "FD7131-VVTK-0100",
                    const std::function<void(HttpApiCamera::Params&)>& edit = nullptr) {
    HttpApiCamera::Params params = HttpApiParams(firmware);
    if (edit) edit(params);
    device_.SetHttpApi(true);
    device_.SetParams(params);
    device_.SetModel(firmware.substr(0, 6));
  }

  // A legacy device of the lower-case classes (kind 1) or of class 3 (kind 3):
  // its configuration over HTTP, its FTP server for the upload.
  void ServeLegacy(int model_class, const std::string& hostname = "") {
    device_.ForgetPages();
    device_.SetHttpApi(false);
    device_.ServeText("/setup/system.cgi", "OK\r\n");
    device_.ServeText("/setup/security.cgi", "OK\r\n");
    ftp_ = std::make_unique<FakeFtpDevice>(FakeFtpDevice::Options{"pw", "", "", ""});
    const std::string ftp = std::to_string(ftp_->port());
    std::string config;
    if (model_class == 7) {
      config =
          "[system]\r\n<hostname>\r\n" + (hostname.empty() ? "old7" : hostname) + "\r\n<firmwareversion>\r\nCV7100-LEG-1.00\r\n<updateinterval>\r\n0\r\n"
          "[network]\r\n<type>\r\n0\r\n<pppoeuser>\r\n\r\n<pppoepass>\r\n\r\n<ipaddress>\r\n127.0.0.1\r\n"
          "<subnet>\r\n255.0.0.0\r\n<router>\r\n127.0.0.1\r\n<dns1>\r\n127.0.0.1\r\n<dns2>\r\n0.0.0.0\r\n"
          "<resetip>\r\n0\r\n<localftpport>\r\n" + ftp + "\r\n"
          "[security]\r\n<userpass>\r\n(0)pw\r\n[upnp]\r\n<enable>\r\n0\r\n";
    } else {
      config =
          "[SYSTEM]\r\n<host name>\r\nold3\r\n<software version>\r\nCV3100-LEG-1.00\r\n<user password>\r\n(0)pw\r\n"
          "[NETWORK]\r\n<ntp enabled>\r\nNO\r\n<host ip>\r\n127.0.0.1\r\n<subnet mask>\r\n255.0.0.0\r\n"
          "<gateway ip>\r\n127.0.0.1\r\n<primary name server>\r\n127.0.0.1\r\n<secondary name server>\r\n0.0.0.0\r\n"
          "<install enabled>\r\nNO\r\n<ftp port>\r\n" + ftp + "\r\n";
    }
    device_.ServeText("/cgi-bin/admin/configfile.cgi", config);
  }

  CServerKeeper* Connect(uint8_t type_byte, const std::string& password = "pw", int32_t* status = nullptr) {
    ConnectParams params = testing_support::LoopbackDevice(library_, device_.port(), kMac, password);
    params.type_byte = type_byte;
    KeeperEnvironment env = testing_support::QuietKeeperEnvironment(&clock_);
    // The reboot wait: the device goes quiet, then discovery finds it again
    // at the same place. Nothing pings or broadcasts from a unit test.
    env.ping_until_silent = [this](uint32_t, const std::string&) {
      ui_.Note("ping");
      DRMDeviceInfo found{};
      std::memcpy(found.mac, kMac, 6);
      std::strcpy(found.ip, "127.0.0.1");
      found.http_port = device_.port();
      CServerKeeper::OnDRMCallback(keeper_.get(), 1, &found);
      return 0;
    };
    env.now = [] { return std::time_t{1700000000}; };  // 2023-11-14 22:13:20 UTC
    keeper_.reset(CServerKeeper::Connect(params, ui_, env, status));
    return keeper_.get();
  }

  // Runs the whole sequence; returns the commands that followed the reload.
  std::vector<std::string> Apply(int32_t expected = 0) {
    device_.ClearJournal();
    EXPECT_EQ(keeper_->ApplySettings(), expected);
    std::vector<std::string> journal = device_.Journal();
    // The commands after the last full parameter read of the reconnect.
    size_t after = 0;
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].find("getparam_cache.cgi") != std::string::npos ||
          journal[i].find("configfile.cgi") != std::string::npos ||
          journal[i].find("?capability_network_wireless") != std::string::npos ||
          journal[i] == "GET /cgi-bin/admin/getparam.cgi?wireless")
        after = i + 1;
    return std::vector<std::string>(journal.begin() + static_cast<long>(after), journal.end());
  }

  std::string cache_, saved_tz_;
  bool had_tz_ = false;
  testing_support::KeeperLibrary library_;
  model_test::FakeClock clock_;
  ScriptedUi ui_;
  HttpApiCamera device_;
  std::unique_ptr<FakeFtpDevice> ftp_;
  std::unique_ptr<CServerKeeper> keeper_;
};

std::string Get(const std::string& query) { return std::string("GET ") + kSetparam + "?" + query; }

// Through the real command layer: a value the model could not write back
// unchanged, or a parameter the load needs, keeps the device from loading.
TEST_F(ApplyTest, LoadRefusesValuesItCannotWriteBackAndMissingParameters) {
  auto hostname = [](size_t size) {
    return [size](HttpApiCamera::Params& params) { params["system_hostname"] = std::string(size, 'h'); };
  };
  int32_t status = -5;
  ServeHttpApi("FD7131-VVTK-0100", hostname(128));
  ASSERT_NE(Connect(1, "pw", &status), nullptr);
  EXPECT_EQ(keeper_->GetHostname(), std::string(128, 'h'));
  EXPECT_EQ(keeper_->SetHostname(keeper_->GetHostname()), 0);

  ServeHttpApi("FD7131-VVTK-0100", hostname(129));
  EXPECT_EQ(Connect(1, "pw", &status), nullptr);
  EXPECT_EQ(status, devaccess::kApiValueCut);

  ServeHttpApi("FD7131-VVTK-0100", [](HttpApiCamera::Params& params) { params.erase("system_info_firmwareversion"); });
  EXPECT_EQ(Connect(1, "pw", &status), nullptr);
  EXPECT_EQ(status, devaccess::kSmNoSuchParam);
  EXPECT_TRUE(ui_.Events().empty());  // nothing was asked or shown

  // The legacy generation would hand over the first 255 bytes without a word.
  ServeLegacy(7, std::string(200, 'h'));
  EXPECT_EQ(Connect(1, "pw", &status), nullptr);
  EXPECT_EQ(status, devaccess::kApiValueCut);
  ServeLegacy(7, std::string(128, 'h'));
  ASSERT_NE(Connect(1, "pw", &status), nullptr);
  EXPECT_EQ(keeper_->GetHostname(), std::string(128, 'h'));
}

struct TimeCase {
  const char* name;
  int mode;
  const char* http_api;   // the command on current firmware and legacy kinds 1 and 2
  const char* legacy3;    // the POST on legacy kind 3
};

const TimeCase kTimeCases[] = {
    {"keep", 0, "system_date=keep&system_time=keep&system_updateinterval=0", "method=keep"},
    {"auto", 3, "system_date=auto&system_time=auto&system_updateinterval=3600", "method=auto"},
    {"manual", 2, "system_date=2024/05/06&system_time=07:08:09&system_updateinterval=0",
     "method=manu&date=2024/05/06&time=07:08:09"},
    // The PC's clock, as local date and time.
    {"sync", 1, "system_date=2023/11/14&system_time=22:13:20&system_updateinterval=0",
     "method=manu&date=2023/11/14&time=22:13:20"},
};

void SetTime(CServerKeeper& keeper, int mode) {
  if (mode == 2)
    ASSERT_EQ(keeper.SetTimeMode(2, "2024/05/06", "07:08:09"), 0);
  else
    ASSERT_EQ(keeper.SetTimeMode(mode), 0);
}

TEST_F(ApplyTest, TimeModesOnCurrentFirmware) {
  ServeHttpApi();
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Connect(1), nullptr);  // stream selector 1: no mobile view command
    SetTime(*keeper_, c.mode);
    EXPECT_EQ(Apply(), std::vector<std::string>{Get(c.http_api)});
    if (c.mode == 1) {
      EXPECT_EQ(keeper_->snapshot().manual_date, "2023/11/14");
    }
  }
}

TEST_F(ApplyTest, UnknownTimeModeSendsNothing) {
  ServeHttpApi();
  ASSERT_NE(Connect(1), nullptr);
  SetTime(*keeper_, 7);
  EXPECT_EQ(Apply(), std::vector<std::string>{});
}

// What the update itself sends before the reboot wait, and the order of the
// steps around it.
TEST_F(ApplyTest, UpdateThenRebootWaitThenReconnect) {
  ServeHttpApi();
  ASSERT_NE(Connect(1), nullptr);
  ASSERT_EQ(keeper_->SetHostname("hall"), 0);
  device_.ClearJournal();
  ASSERT_EQ(keeper_->ApplySettings(), 0);
  std::vector<std::string> journal = device_.Journal();
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[0], std::string("POST ") + kSetparam + " system_hostname=hall&&system_reset=1");
  EXPECT_EQ(journal[1], Get("system_reset=1"));
  EXPECT_EQ(journal[2], "GET /cgi-bin/sysinfo.cgi");  // only after the reboot wait
  EXPECT_EQ(ui_.Events(), std::vector<std::string>{"ping"});
}

struct MobileCase {
  const char* name;
  uint8_t type_byte;  // low bits: stream selector
  bool wanted;
  const char* s1_resolution;  // the device's reply about its second stream, or nullptr
  std::vector<std::string> commands;
};

TEST_F(ApplyTest, MobileViewOnCurrentFirmware) {
  const char* keep = "system_date=keep&system_time=keep&system_updateinterval=0";
  const MobileCase cases[] = {
      {"off, stream 0", 0, false, nullptr, {Get(keep), Get("video.resolution=640x480&system.viewmode=0")}},
      {"off, stream 2", 2, false, nullptr,
       {Get(keep), Get("videoin_c0_s1_resolution=640x480&system.viewmode=0")}},
      {"off, stream 1", 1, false, nullptr, {Get(keep)}},
      {"on, stream 1", 1, true, nullptr, {Get(keep)}},
      {"on, stream 0", 0, true, nullptr,
       {Get(keep), Get("videoin_c0_s0_resolution=176x144&videoin_c0_s0_codectype=mpeg4&audioin_c0_s0_codectype=GAMR&"
                       "audioin_c0_s0_gamr_bitrate=12200")}},
      {"on, stream 2 named by size", 2, true, "videoin_c0_s1_resolution='320x240'\r\n",
       {Get(keep), "GET /cgi-bin/admin/getparam.cgi?videoin_c0_s1_resolution",
        Get("videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=mpeg4&audioin_c0_s0_codectype=GAMR&"
            "audioin_c0_s0_gamr_bitrate=12200")}},
      {"on, stream 2 named by format", 2, true, "videoin_c0_s1_resolution='CIF'\r\n",
       {Get(keep), "GET /cgi-bin/admin/getparam.cgi?videoin_c0_s1_resolution",
        Get("videoin_c0_s1_resolution=QCIF&videoin_c0_s1_codectype=mpeg4&audioin_c0_s0_codectype=GAMR&"
            "audioin_c0_s0_gamr_bitrate=12200")}},
  };
  ServeHttpApi();
  for (const MobileCase& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ServeText("/cgi-bin/admin/getparam.cgi?videoin_c0_s1_resolution", c.s1_resolution ? c.s1_resolution : "");
    ASSERT_NE(Connect(c.type_byte), nullptr);
    ASSERT_TRUE(keeper_->IsMobileViewSupported());
    keeper_->SetMobileViewWanted(c.wanted);
    EXPECT_EQ(Apply(), c.commands);
  }
}

TEST_F(ApplyTest, NoMobileViewCommandWithoutSupport) {
  ServeHttpApi("FD6122-VVTK-0100");  // third character not 7: no mobile view
  for (bool wanted : {false, true}) {
    ASSERT_NE(Connect(0), nullptr);
    ASSERT_FALSE(keeper_->IsMobileViewSupported());
    keeper_->SetMobileViewWanted(wanted);
    EXPECT_EQ(Apply(), std::vector<std::string>{Get("system_date=keep&system_time=keep&system_updateinterval=0")});
  }
}

TEST_F(ApplyTest, NewPasswordAfterTheClockAndUsedAfterwards) {
  ServeHttpApi();
  ASSERT_NE(Connect(1, "old"), nullptr);
  ASSERT_EQ(keeper_->SetNewPassword("n3w pw"), 0);
  EXPECT_EQ(Apply(), (std::vector<std::string>{Get("system_date=keep&system_time=keep&system_updateinterval=0"),
                                                 Get("security_user_i0_pass=n3w%20pw")}));
  EXPECT_EQ(keeper_->GetPassword(), "n3w pw");
  EXPECT_FALSE(keeper_->values().password_pending);
}

// The ad-hoc notice comes between the update and the reboot wait, and only
// for a device being set up for ad-hoc wireless.
TEST_F(ApplyTest, SwitchNetworkNoticeOnlyForAdhocSetup) {
  struct Case {
    int mode;
    bool setup_wanted;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {2, true, {"message Switch Network: You can switch to Ad-Hoc mode now.", "ping"}},
      {2, false, {"ping"}},
      {1, true, {"ping"}},
  };
  ServeHttpApi();
  for (const Case& c : cases) {
    ASSERT_NE(Connect(1), nullptr);
    ui_.Clear();
    keeper_->values().wireless.mode = c.mode;
    keeper_->SetWirelessSetupWanted(c.setup_wanted);
    clock_.ResetSlept();
    Apply();
    EXPECT_EQ(ui_.Events(), c.events) << c.mode << " " << c.setup_wanted;
    // Ad-hoc devices get a minute more to come back; the device has answered
    // (during the ping) before the first pass, which therefore waits nothing.
    EXPECT_EQ(clock_.Slept(), c.mode == 2 ? 60000u : 0u);
  }
}

TEST_F(ApplyTest, LegacyLowerCaseClassTimeAndMobileView) {
  ServeLegacy(7);
  const char* keep = "system_date=keep&system_time=keep&system_updateinterval=0";
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Connect(1), nullptr);
    ASSERT_FALSE(keeper_->identity().http_api);
    SetTime(*keeper_, c.mode);
    EXPECT_EQ(Apply(), std::vector<std::string>{Get(c.http_api)});
  }
  const MobileCase cases[] = {
      {"off, stream 0", 0, false, nullptr, {Get(keep), Get("video.resolution=640x480&system.viewmode=0")}},
      {"off, stream 2", 2, false, nullptr,
       {Get(keep), Get("videoin_c0_s1_resolution=640x480&system.viewmode=0")}},
      {"on, stream 0", 0, true, nullptr,
       {Get(keep), Get("video.resolution=176x144&video.codectype=0&audio.type=GAMR&audio.amrbitrate=12200&"
                       "audio.transfermode=3&system.viewmode=1&video_maxframe=5&video_bitrate=40000&video_quality=0")}},
      {"on, stream 2", 2, true, nullptr,
       {Get(keep), Get("videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=0&audio.type=GAMR&"
                       "audio.amrbitrate=12200&audio.transfermode=3&system.viewmode=1")}},
      {"on, stream 1", 1, true, nullptr, {Get(keep)}},
  };
  for (const MobileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Connect(c.type_byte), nullptr);
    ASSERT_TRUE(keeper_->IsMobileViewSupported());
    keeper_->SetMobileViewWanted(c.wanted);
    EXPECT_EQ(Apply(), c.commands);
  }
  // Every apply uploaded the configuration once.
  size_t uploads = 0;
  for (const auto& command : ftp_->Commands()) uploads += command == "STOR config.ini";
  EXPECT_EQ(uploads, std::size(kTimeCases) + std::size(cases));
}

TEST_F(ApplyTest, LegacyClassThreeSetsTheClockByItsSystemPage) {
  ServeLegacy(3);
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Connect(0), nullptr);
    ASSERT_FALSE(keeper_->IsMobileViewSupported());
    SetTime(*keeper_, c.mode);
    std::vector<std::string> commands = Apply();
    // Kind 3 restarts by its own page after the upload; nothing else follows.
    EXPECT_EQ(commands, std::vector<std::string>{std::string("POST /setup/system.cgi ") + c.legacy3});
  }
  ASSERT_NE(Connect(0), nullptr);
  ASSERT_EQ(keeper_->SetNewPassword("n3w"), 0);
  EXPECT_EQ(Apply(), (std::vector<std::string>{"POST /setup/system.cgi method=keep",
                                                "POST /setup/security.cgi rootpass=n3w"}));
}

}  // namespace
}  // namespace session
