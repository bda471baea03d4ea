#include "session/server_keeper.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "devaccess/base64.h"
#include "devaccess/loopback_server.h"
#include "devaccess/net_service.h"
#include "devaccess/sm_status.h"
#include "session/session_status.h"
#include "session/thread_helper.h"
#include "session/model_fakes.h"

namespace session {
namespace {

using testing_support::LoopbackServer;

// wxBase for the worker threads.
wxInitializer wx_base;

const uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x12, 0x34, 0x56};

std::string Ok(const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// An HTTP-API device on loopback that takes Basic credentials for one password.
class FakeDevice {
 public:
  explicit FakeDevice(std::string password) : password_(std::move(password)) {}
  uint16_t port() const { return server_.port(); }
  int requests() const { return static_cast<int>(server_.requests().size()); }

 private:
  std::string Answer(const std::string& request) {
    std::string expected = "Authorization: Basic " + devaccess::Base64Encode("root:" + password_);
    if (request.find(expected + "\r\n") == std::string::npos)
      return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
    if (request.rfind("GET /cgi-bin/sysinfo.cgi ", 0) == 0) return Ok("Model=FD7131\r\n");
    if (request.find("getparam.cgi?capability_network_wireless ") != std::string::npos)
      return Ok("capability_network_wireless='0'\r\n");
    if (request.find("getparam_cache.cgi") != std::string::npos || request.find("getparam.cgi") != std::string::npos)
      return Ok(kParams);
    return "HTTP/1.0 404 Not Found\r\n\r\n";
  }

  static constexpr const char* kParams =
      "capability_api_httpversion='0300a'\r\n"
      "system_info_firmwareversion='FD7131-VVTK-0100'\r\n"
      "firmwareversion='FD7131-VVTK-0100'\r\n"
      "system_hostname='lobby'\r\n"
      "system_updateinterval='0'\r\n"
      "network_type='lan'\r\n"
      "network_pppoe_user=''\r\n"
      "network_pppoe_pass=''\r\n"
      "network_ipaddress='127.0.0.1'\r\n"
      "network_subnet='255.0.0.0'\r\n"
      "network_router='127.0.0.1'\r\n"
      "network_dns1='127.0.0.1'\r\n"
      "network_dns2='0.0.0.0'\r\n"
      "network_resetip='0'\r\n"
      "network_rtsp_port='554'\r\n"
      "network_rtp_videoport='5556'\r\n"
      "network_rtp_audioport='5558'\r\n"
      "network_rtsp_s0_accessname='live.sdp'\r\n"
      "network_rtsp_s1_accessname='live2.sdp'\r\n"
      "capability_naudioin='1'\r\n"
      "upnpportforwarding_enable='0'\r\n";

  std::string password_;
  LoopbackServer server_{[this](int fd, const std::string& request, int) { LoopbackServer::Send(fd, Answer(request)); }};
};

// Scripted answers; records what was asked.
class ScriptedUi : public Interaction {
 public:
  std::deque<std::string> passwords;  // an empty entry cancels the prompt
  std::deque<bool> answers;           // Yes/No answers; No when exhausted
  int busy = 0, prompts = 0, auth_errors = 0, questions = 0;
  std::vector<std::string> titles;

  void BeginBusy(const std::string&) override { ++busy; }
  void EndBusy() override {}
  bool AskPassword(const std::string& title, std::string& password) override {
    ++prompts;
    titles.push_back(title);
    if (passwords.empty() || passwords.front().empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
  }
  void ShowAuthenticationError() override { ++auth_errors; }
  bool AskYesNo(const std::string&, const std::string& title, Icon icon, bool) override {
    ++questions;
    titles.push_back(title);
    EXPECT_EQ(icon, Icon::kQuestion);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowMessage(const std::string&, const std::string& title, Icon) override { titles.push_back(title); }
};

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(devaccess::NetService::Create(options, service_), devaccess::kNetOk);
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    ASSERT_EQ(ServerManager_Initial(&library_, service_.get(), 16, 0, &version), 0);
  }
  void TearDown() override { ServerManager_Release(&library_); }

  std::unique_ptr<CServerKeeper> Connect(uint16_t port, const std::string& password) {
    ConnectParams params;
    params.address = "127.0.0.1";
    params.http_port = port;
    params.library = library_;
    params.service = service_.get();
    params.mac = kMac;
    params.password = password;
    params.type_byte = 2;
    params.flag_word = 0x00380042;
    KeeperEnvironment env;
    env.clock = &clock_;
    env.address_silent = [](const std::string&, uint32_t) { return false; };
    // Nothing may broadcast or ping from a unit test.
    env.ping_until_silent = [this](uint32_t limit_ms, const std::string& address) {
      pinged.emplace_back(address, limit_ms);
      return 0;
    };
    env.drm_create = [](DRMHandle* handle, const DRMCreateOptions* options) {
      EXPECT_GE(options->local_port, 1000u);
      EXPECT_LE(options->local_port, 9999u);
      EXPECT_EQ(options->mode, 1u);
      *handle = nullptr;
      return -1;
    };
    return std::unique_ptr<CServerKeeper>(CServerKeeper::Connect(params, ui_, env));
  }

  // A port with nothing listening: connections are refused at once.
  static uint16_t ClosedPort() {
    LoopbackServer gone(LoopbackServer::Reply(""));
    return gone.port();
  }

  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  model_test::FakeClock clock_;
  ScriptedUi ui_;
  std::vector<std::pair<std::string, uint32_t>> pinged;
};

TEST_F(KeeperTest, RightPasswordConnectsWithoutPromptAndLoads) {
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(ui_.prompts, 0);
  EXPECT_EQ(keeper->ModelName(), "FD7131-VVTK");
  EXPECT_EQ(keeper->GetHostname(), "lobby");
  EXPECT_EQ(keeper->identity().stream_selector, 2);
  EXPECT_EQ(keeper->identity().flag_byte, 0x42);
  EXPECT_EQ(keeper->identity().network_flags, 7);
  EXPECT_EQ(keeper->MacHex12(), "0002D1123456");
  EXPECT_EQ(keeper->values().address_at_load, "127.0.0.1");
}

TEST_F(KeeperTest, PromptsUntilThePasswordIsRightAndAtMostThreeTimes) {
  struct Case {
    std::deque<std::string> typed;
    bool connected;
    int prompts;
    int auth_errors;
  };
  const Case cases[] = {
      {{"right"}, true, 1, 0},
      {{"no", "right"}, true, 2, 0},
      {{"no", "no", "right"}, true, 3, 0},
      {{"no", "no", "no", "right"}, false, 3, 1},  // never a fourth prompt
      {{""}, false, 1, 0},                          // cancelled
  };
  for (const Case& c : cases) {
    FakeDevice device("right");
    ui_ = ScriptedUi();
    ui_.passwords = c.typed;
    auto keeper = Connect(device.port(), "wrong");
    SCOPED_TRACE(c.typed.size());
    EXPECT_EQ(keeper != nullptr, c.connected);
    EXPECT_EQ(ui_.prompts, c.prompts);
    EXPECT_EQ(ui_.auth_errors, c.auth_errors);
    EXPECT_EQ(ui_.titles.front(), "Connecting to the device 00-02-D1-12-34-56");
    if (keeper) {
      EXPECT_EQ(keeper->GetPassword(), "right");
    }
  }
}

TEST_F(KeeperTest, UnreachableDeviceAsksAfterTheSilentRetries) {
  uint16_t port = ClosedPort();
  // Connect allows one attempt per question; Yes starts over, No gives up.
  ui_.answers = {true, false};
  EXPECT_EQ(Connect(port, "x"), nullptr);
  EXPECT_EQ(ui_.questions, 2);
  EXPECT_EQ(ui_.busy, 2);
  EXPECT_EQ(ui_.titles.back(), "Connect failed");
  // Every pass probes 129 times, one second apart.
  EXPECT_EQ(clock_.slept, 2u * 128 * 1000);
}

TEST_F(KeeperTest, ApplyReconnectTriesFiveTimesBeforeAsking) {
  auto device = std::make_unique<FakeDevice>("right");
  auto keeper = Connect(device->port(), "right");
  ASSERT_NE(keeper, nullptr);
  device.reset();
  ui_ = ScriptedUi();
  EXPECT_EQ(keeper->TryConnectDevice(5), devaccess::kSmConnectFailed);
  EXPECT_EQ(ui_.busy, 5);
  EXPECT_EQ(ui_.questions, 1);
}

TEST_F(KeeperTest, RebootWaitGivesUpAfterItsPassesAndWaitsLongerInAdhocMode) {
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  for (bool adhoc : {false, true}) {
    keeper->values().wireless.mode = adhoc ? 2 : 1;
    clock_.slept = 0;
    pinged.clear();
    EXPECT_EQ(keeper->WaitRebootServer(), -1);
    EXPECT_EQ(clock_.slept, 240u * 1000 + (adhoc ? 60000u : 0u));
    ASSERT_EQ(pinged.size(), 1u);
    EXPECT_EQ(pinged[0], std::make_pair(std::string("127.0.0.1"), 40000u));
  }
}

TEST_F(KeeperTest, RediscoveryTakesOnlyItsOwnMac) {
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), 1, nullptr), devaccess::kSmInvalidArgument);
  DRMDeviceInfo other{};
  std::memcpy(other.mac, kMac, 6);
  other.mac[5] ^= 1;
  std::strcpy(other.ip, "10.1.1.1");
  other.http_port = 8080;
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), 1, &other), 0);
  EXPECT_EQ(keeper->values().address, "127.0.0.1");
  DRMDeviceInfo mine = other;
  std::memcpy(mine.mac, kMac, 6);
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), 4, &mine), 0);  // not a device event
  EXPECT_EQ(keeper->values().address, "127.0.0.1");
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), 1, &mine), 0);
  EXPECT_EQ(keeper->values().address, "10.1.1.1");
  EXPECT_EQ(keeper->values().http_port, 8080u);
}

TEST_F(KeeperTest, UpgradeStageTexts) {
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  const std::pair<int, const char*> stages[] = {{1, "Unpack file"}, {7, "Uploading"}, {10, "Rebooting"},
                                                {20, "Begin upgrade"}, {5, ""}};
  for (const auto& [stage, text] : stages) {
    CServerKeeper::OnUpgradeStage(keeper.get(), stage);
    EXPECT_EQ(keeper->UpgradeStageText(), text) << stage;
  }
}

class Worker {
 public:
  int32_t Work(void* argument) {
    seen = static_cast<int*>(argument);
    return 0x1234;
  }
  int* seen = nullptr;
};

TEST(ThreadHelperTest, StoresTheResultBeforeTheFinishedFlag) {
  Worker worker;
  int argument = 7;
  std::atomic<int32_t> finished{5}, result{0};
  ASSERT_EQ(StartThreadHelper<Worker>(&worker, &Worker::Work, &argument, &finished, &result), 0);
  while (finished.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(WaitForThreadHelpers());
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(result.load(), 0x1234);
  EXPECT_EQ(worker.seen, &argument);
}

}  // namespace
}  // namespace session
