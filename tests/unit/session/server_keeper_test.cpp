/*
 * Tests the session keeper against loopback HTTP servers, a fake clock and a scripted user
 * interface, plus one test of the thread helper. Connect, password prompting, retry questions, the
 * reboot wait, rediscovery callbacks and upgrade stage texts are all covered. KeeperTest::Connect
 * builds connect parameters for a loopback port and swaps the environment's ping, discovery and
 * cancel hooks for recorders. It then passes ScriptedUi to CServerKeeper::Connect; when no keeper
 * comes back, status holds the reason. The fake clock's Slept and Now totals let tests check the
 * probe schedule, and ui_ is reassigned between cases because its counters accumulate.
 */
#include "session/server_keeper.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include "devaccess/net_service.h"
#include "devaccess/sm_status.h"
#include "session/model_fakes.h"
#include "session/session_status.h"
#include "session/thread_helper.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"
#include "support/loopback_server.h"
#include "support/wait_for.h"

namespace session {
namespace {

using testing_support::HttpApiCamera;

// The device MAC for every connect; tests expect it back as 0002D1123456 from MacHex12 and in
// dashed form in the prompt title.
const uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x12, 0x34, 0x56};

// An HTTP-API camera that takes Basic credentials for one password.
class FakeDevice : public HttpApiCamera {
 public:
  // A camera with the helper's default parameters that accepts only the given password.
  explicit FakeDevice(const std::string& password) : HttpApiCamera(DefaultParams(), password) {}
  int requests() const { return static_cast<int>(Requests().size()); }
};

// Scripted answers; records what was asked.
class ScriptedUi : public Interaction {
 public:
  std::deque<std::string> passwords;  // an empty entry cancels the prompt
  std::deque<bool> answers;           // Yes/No answers; No when exhausted
  // One counter per hook, so a test can assert how many busy notices, prompts, authentication
  // errors and yes/no questions the keeper raised.
  int busy = 0, prompts = 0, auth_errors = 0, questions = 0;
  // Titles of prompts, questions and messages in arrival order; tests check the first, the last or
  // the whole list.
  std::vector<std::string> titles;

  void BeginBusy(const std::string&) override { ++busy; }
  void EndBusy() override {}
  // Cancels when the queue is empty or its front is empty; an empty front is not popped, so every
  // later prompt cancels too.
  bool AskPassword(const std::string& title, std::string& password) override {
    ++prompts;
    titles.push_back(title);
    if (passwords.empty() || passwords.front().empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
  }
  void ShowAuthenticationError() override { ++auth_errors; }
  // Fails the test if any question uses an icon other than the question icon, and answers No once
  // the script runs out, which ends the keeper's retry loops.
  bool AskYesNo(const std::string&, const std::string& title, Icon icon, bool) override {
    ++questions;
    titles.push_back(title);
    EXPECT_EQ(icon, Icon::kQuestion);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  // Messages add their title but do not count as questions.
  void ShowMessage(const std::string&, const std::string& title, Icon) override { titles.push_back(title); }
};

// A --timeout that outlasts all 129 probes of a pass: the connect then ends
// as the server's opening decides.
constexpr int32_t kLongerThanTheProbes = 3600000;

// Fixture whose members are read by Connect when it builds the environment, so a test must set
// them before calling Connect.
class KeeperTest : public ::testing::Test {
 protected:
  // timeout_ms as --timeout gives it; 0: the defaults.
  std::unique_ptr<CServerKeeper> Connect(uint16_t port, const std::string& password, int32_t timeout_ms = 0) {
    // The two fields after this call are fixed inputs for the identity checks.
    ConnectParams params = testing_support::LoopbackDevice(library_, port, kMac, password);
    params.type_byte = 2;
    params.flag_word = 0x00380042;
    params.timeout_ms = timeout_ms;
    KeeperEnvironment env = testing_support::QuietKeeperEnvironment(keeper_clock_);
    // Copied into the environment at connect time, so later reassignment does not reach an already
    // running connect.
    env.cancelled = cancelled;
    // Records every address and limit the keeper pings and always returns 0.
    env.ping_until_silent = [this](uint32_t limit_ms, const std::string& address) {
      pinged.emplace_back(address, limit_ms);
      return 0;
    };
    // Checks each discovery request for a local port in 1000..9999 and mode 1, then fails with a
    // null handle. The reboot wait therefore never gets a working handle and keeps drawing ports,
    // which the test counts.
    env.drm_create = [this](DRMHandle* handle, const DRMCreateOptions* options) {
      drawn_ports.push_back(options->local_port);
      EXPECT_GE(options->local_port, 1000u);
      EXPECT_LE(options->local_port, 9999u);
      EXPECT_EQ(options->mode, 1u);
      *handle = nullptr;
      return -1;
    };
    // Ownership passes to the unique_ptr; a null result means status holds the failure code.
    return std::unique_ptr<CServerKeeper>(CServerKeeper::Connect(params, ui_, env, &status));
  }

  // A port with nothing listening: connections are refused at once.
  static uint16_t ClosedPort() { return testing_support::FreeLoopbackPort(); }

  testing_support::KeeperLibrary library_;
  model_test::FakeClock clock_;
  // Points at clock_ by default; a test may aim it at another clock before Connect.
  platform::Clock* keeper_clock_ = &clock_;
  ScriptedUi ui_;
  std::vector<std::pair<std::string, uint32_t>> pinged;
  std::vector<uint32_t> drawn_ports;
  std::function<bool()> cancelled;
  int32_t status = 0;  // why the last Connect gave no keeper
};

// With the stored password right, the keeper loads without prompting, and identity, hostname, MAC
// and load address come from the fake camera and the fixed parameters.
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

// Each case lists the passwords typed, whether a keeper results, and the expected prompts and
// authentication errors. With three wrong entries the keeper shows one error and stops, so the
// fourth entry is never used. An empty entry cancels at the first prompt with no error.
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
    // A fresh script per case, because the counters and titles would otherwise carry over.
    ui_ = ScriptedUi();
    ui_.passwords = c.typed;
    // The stored password is wrong, so the first prompt always appears.
    auto keeper = Connect(device.port(), "wrong");
    SCOPED_TRACE(c.typed.size());
    EXPECT_EQ(keeper != nullptr, c.connected);
    EXPECT_EQ(ui_.prompts, c.prompts);
    EXPECT_EQ(ui_.auth_errors, c.auth_errors);
    EXPECT_EQ(ui_.titles.front(), "Connecting to the device 00-02-D1-12-34-56");
    if (keeper) {
      // The keeper keeps the password that finally worked.
      EXPECT_EQ(keeper->GetPassword(), "right");
    }
  }
}

// Trace: the first pass fails, is answered Yes and starts over; the second pass fails, is answered
// No and gives up. That makes two questions and one busy notice per pass.
TEST_F(KeeperTest, UnreachableDeviceAsksAfterTheSilentRetries) {
  uint16_t port = ClosedPort();
  // Connect allows one attempt per question; Yes starts over, No gives up.
  ui_.answers = {true, false};
  // The long timeout keeps the time limit from cutting the passes short, so each pass ends with
  // Connect failed.
  EXPECT_EQ(Connect(port, "x", kLongerThanTheProbes), nullptr);
  EXPECT_EQ(ui_.questions, 2);
  EXPECT_EQ(ui_.busy, 2);
  EXPECT_EQ(ui_.titles.back(), "Connect failed");
  // Every pass probes 129 times, one second apart.
  EXPECT_EQ(clock_.Slept(), 2u * 128 * 1000);
}

// After the camera is gone, five attempts each show a busy notice, and the single question gets No
// from the empty script, so the call returns kSmConnectFailed.
TEST_F(KeeperTest, ApplyReconnectTriesFiveTimesBeforeAsking) {
  auto device = std::make_unique<FakeDevice>("right");
  auto keeper = Connect(device->port(), "right", kLongerThanTheProbes);
  ASSERT_NE(keeper, nullptr);
  // Destroying the camera closes its server, so later connections fail.
  device.reset();
  ui_ = ScriptedUi();
  EXPECT_EQ(keeper->TryConnectDevice(5), devaccess::kSmConnectFailed);
  EXPECT_EQ(ui_.busy, 5);
  EXPECT_EQ(ui_.questions, 1);
}

// A web server that answers every request alike (or, from the given probe
// on, never); what it was asked is counted.
class ProbedDevice {
 public:
  // An empty 503 reply, so every probe gets an answer yet never succeeds.
  static constexpr const char* kUnavailable = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

  // index counts requests to the server; from silent_from on, a request holds its connection until
  // the client closes and gets no answer. The lambda reaches server_ only when a request arrives,
  // after construction has finished.
  explicit ProbedDevice(int silent_from = -1)
      : server_([this, silent_from](int fd, const std::string&, int index) {
          if (silent_from >= 0 && index >= silent_from)
            server_.WaitForClientClose(fd);
          else
            testing_support::LoopbackServer::Send(fd, kUnavailable);
        }) {}

  uint16_t port() const { return server_.port(); }
  int probes() const { return Count(true); }
  // Requests other than probes: the server's opening.
  int others() const { return Count(false); }

 private:
  // A request counts as a probe when it contains the system information CGI path; every other
  // request counts as part of the opening.
  int Count(bool probe) const {
    int n = 0;
    for (const std::string& request : server_.requests())
      n += (request.find("/cgi-bin/sysinfo.cgi") != std::string::npos) == probe ? 1 : 0;
    return n;
  }

  testing_support::LoopbackServer server_;
};

// Traces: with the defaults, probes stop at two minutes, giving 120 probes at 120000 ms; a 5000 ms
// timeout gives 5 probes. With 200000 ms all 129 probes run, ending at 128000, and the opening
// then fails. With silence from probe 3, probes at 0, 1000 and 2000 are answered, and the fourth
// at 3000 waits only the 300 ms left.
TEST_F(KeeperTest, TheConnectEndsWhenItsTimeRunsOut) {
  struct Case {
    const char* name;
    int32_t timeout_ms;  // --timeout; 0: the defaults
    int silent_from;     // the probe from which the device never answers; -1: none
    int probes;
    uint32_t now_ms;  // the clock when the connect asked
    const char* question;
    bool opened;  // the server's opening was tried
  };
  const Case cases[] = {
      // Two minutes of probes one second apart, not 129 of them.
      {"default", 0, -1, 120, 120000, "Connect timeout", false},
      {"shorter timeout", 5000, -1, 5, 5000, "Connect timeout", false},
      // A longer --timeout leaves the 129 probes their whole time; then the
      // opening decides (no generation of the library opens this server).
      {"longer timeout", 200000, -1, 129, 128000, "Connect failed", true},
      // The probe that never gets an answer waits only for what is left.
      {"never answers", 3300, 3, 4, 3300, "Connect timeout", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbedDevice device(c.silent_from);
    ui_ = ScriptedUi();
    // Restarts the fake clock, so now_ms is per case.
    clock_.Set(0);
    // Real time is measured to show that a silent probe does not wait out the whole timeout.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(device.port(), "x", c.timeout_ms), nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(device.probes(), c.probes);
    EXPECT_EQ(clock_.Now(), c.now_ms);
    // Exactly one question, and the empty script answers No.
    EXPECT_EQ(ui_.titles, std::vector<std::string>{c.question});
    EXPECT_EQ(device.others() > 0, c.opened);
    if (!c.opened) {
      EXPECT_EQ(status, devaccess::kSmTimeout);
    }
    // 300 ms of the last probe's wait, not the whole --timeout.
    if (c.silent_from >= 0) {
      EXPECT_LT(took, std::chrono::milliseconds(c.timeout_ms - 300));
    }
  }
}

// With 3000 ms each pass makes 3 probes; Yes repeats the pass, giving 6 probes at 6000 ms, and the
// final No ends with kSmTimeout.
TEST_F(KeeperTest, YesToConnectTimeoutGivesTheConnectItsTimeAgain) {
  ProbedDevice device;
  ui_.answers = {true, false};
  EXPECT_EQ(Connect(device.port(), "x", 3000), nullptr);
  EXPECT_EQ(ui_.titles, (std::vector<std::string>{"Connect timeout", "Connect timeout"}));
  EXPECT_EQ(ui_.busy, 2);
  EXPECT_EQ(device.probes(), 6);
  EXPECT_EQ(clock_.Now(), 6000u);
  EXPECT_EQ(status, devaccess::kSmTimeout);
}

TEST_F(KeeperTest, AConnectGivenUpEndsBeforeItsNextProbeAndAsksNothing) {
  ProbedDevice device;
  // Reports cancellation once the server has seen three probes, so the connect must stop before a
  // fourth and return kUserGaveUp without asking anything.
  cancelled = [&device] { return device.probes() >= 3; };
  EXPECT_EQ(Connect(device.port(), "x"), nullptr);
  EXPECT_EQ(status, kUserGaveUp);
  EXPECT_EQ(device.probes(), 3);
  EXPECT_EQ(ui_.questions, 0);
  EXPECT_EQ(ui_.prompts, 0);
}

// Each round fails with -1 after 8 port draws, at least two of them distinct, and one ping of the
// load address with a 40000 ms limit. Total sleep is 240 s, plus 60 s when the mode is ad hoc.
TEST_F(KeeperTest, RebootWaitGivesUpAfterItsPassesAndWaitsLongerInAdhocMode) {
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  for (bool adhoc : {false, true}) {
    // Mode 2 is the ad-hoc round as this test names it; mode 1 is the other.
    keeper->values().wireless.mode = adhoc ? 2 : 1;
    // Clears the sleep total and recorders, so the second round's counts stand alone.
    clock_.ResetSlept();
    pinged.clear();
    drawn_ports.clear();
    EXPECT_EQ(keeper->WaitRebootServer(), -1);
    // A port that cannot be had is drawn again, not waited on blind.
    EXPECT_EQ(drawn_ports.size(), 8u);
    EXPECT_GT(std::set<uint32_t>(drawn_ports.begin(), drawn_ports.end()).size(), 1u);
    EXPECT_EQ(clock_.Slept(), 240u * 1000 + (adhoc ? 60000u : 0u));
    ASSERT_EQ(pinged.size(), 1u);
    EXPECT_EQ(pinged[0], std::make_pair(std::string("127.0.0.1"), 40000u));
  }
}

TEST_F(KeeperTest, RebootWaitEndsAsSoonAsTheDeviceAnswersWithItsAddress) {
  // Each pass's wait takes a minute of real time unless it is woken.
  model_test::FakeClock held({.wakeable_real_ms = 60000});
  // Must be set before Connect, which reads keeper_clock_ into the environment.
  keeper_clock_ = &held;
  FakeDevice device("right");
  auto keeper = Connect(device.port(), "right");
  ASSERT_NE(keeper, nullptr);
  const int before = held.Sleeps();
  std::atomic<bool> done{false};
  // Starts at 1, so reading 0 proves the waiter wrote the result.
  int32_t rc = 1;
  std::thread waiter([&] {
    rc = keeper->WaitRebootServer();
    done = true;
  });
  DRMDeviceInfo answer{};
  std::memcpy(answer.mac, kMac, 6);
  answer.http_port = 8080;
  std::strcpy(answer.ip, "0.0.0.0");
  // One more sleep than before means the first pass is now waiting, so the callback lands inside a
  // wait.
  EXPECT_TRUE(testing_support::WaitFor([&] { return held.Sleeps() == before + 1; }));
  // Without its address the device is not back: the wait goes on.
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), DRM_EVENT_DEVICE, &answer), 0);
  EXPECT_TRUE(testing_support::WaitFor([&] { return held.Sleeps() == before + 2; }));
  EXPECT_FALSE(done.load());
  std::strcpy(answer.ip, "10.1.1.1");
  EXPECT_EQ(CServerKeeper::OnDRMCallback(keeper.get(), DRM_EVENT_DEVICE, &answer), 0);
  // A 30 s limit is under the minute a sleep would last, so finishing in time shows the sleep was
  // woken.
  EXPECT_TRUE(testing_support::WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(held.Sleeps(), before + 2);
  EXPECT_EQ(keeper->values().address, "10.1.1.1");
}

// A null info pointer returns kSmInvalidArgument. An answer whose MAC differs in the last byte is
// ignored, and so is event code 4 even with the right MAC. Event code 1 with the keeper's own MAC
// replaces the address and the HTTP port.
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

// Each stage stored by OnUpgradeStage selects a text; stages 1, 7, 10 and 20 have texts, and stage
// 5 gives an empty one.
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

// Records the argument pointer and returns a fixed value, so the test can see both pass through
// the helper.
class Worker {
 public:
  int32_t Work(void* argument) {
    seen = static_cast<int*>(argument);
    return 0x1234;
  }
  int* seen = nullptr;
};

// finished starts nonzero, so the spin loop waits only if starting the helper clears it. After
// WaitForThreadHelpers, the flag must read 1 with the result already in place.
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
