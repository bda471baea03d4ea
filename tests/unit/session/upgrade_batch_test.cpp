#include "session/upgrade_batch.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/net_service.h"
#include "session/model_fakes.h"
#include "session/thread_helper.h"
#include "support/gate.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"
#include "upgrade/upgrade_fixture.h"

namespace session {
namespace {

using testing_support::FakeClock;
using testing_support::FakeFtpDevice;
using testing_support::HttpApiCamera;
using testing_support::PingScript;
using testing_support::TempFolder;

constexpr const char* kOld = "FD7131-VVTK-0100";
constexpr const char* kNew = "FD7131-VVTK-0200";

// Scripted answers; records every message and question in order.
class ScriptedUi : public Interaction {
 public:
  std::deque<bool> answers;  // Yes/No answers; No when exhausted
  std::vector<std::pair<std::string, std::string>> messages;  // (message, title)
  std::vector<std::string> busy;
  std::vector<std::pair<std::string, Icon>> questions;  // (title, icon)

  void BeginBusy(const std::string& text) override { busy.push_back(text); }
  void EndBusy() override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
  void ShowAuthenticationError() override {}
  bool AskYesNo(const std::string& message, const std::string& title, Icon icon, bool) override {
    questions.emplace_back(title + ": " + message, icon);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void ShowMessage(const std::string& message, const std::string& title, Icon) override {
    messages.emplace_back(message, title);
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.second);
    return out;
  }
};

// One camera on loopback: its CGI answers the keeper's loading and the
// upgrade's device query; its FTP server takes the upload when the
// password matches (the wizard connects with an empty one).
class Camera {
 public:
  explicit Camera(std::string ftp_password) : ftp_(FakeFtpDevice::Options{std::move(ftp_password), "", "", ""}) {
    http_.ServeText(testing_support::kCurrentInfoTarget, testing_support::CurrentInfoReply(ftp_.port()));
  }

  uint16_t port() const { return http_.port(); }
  const FakeFtpDevice& ftp() const { return ftp_; }
  int requests() const { return static_cast<int>(http_.Requests().size()); }

 private:
  static HttpApiCamera::Params Params() {
    HttpApiCamera::Params params = HttpApiCamera::DefaultParams(kOld);
    params["system_hostname"] = "cam";
    return params;
  }

  FakeFtpDevice ftp_;
  HttpApiCamera http_{Params()};
};

enum class Kind { kGone, kFails, kSucceeds };

class UpgradeBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkfirmware::FirmwareLayout layout;
    layout.kind = 0;
    layout.texts = {{1, kNew}};
    layout.image = std::string(30000, 'i');
    firmware_ = files_ / "fw.bin";
    ASSERT_TRUE(mkfirmware::WriteFile(firmware_, mkfirmware::BuildFirmware(layout)));
  }

  // A port with nothing listening: connections are refused at once.
  static uint16_t ClosedPort() { return testing_support::FreeLoopbackPort(); }

  UpgradeDevice Device(uint8_t mac_last, uint16_t port) {
    UpgradeDevice d;
    std::snprintf(d.record.model, sizeof d.record.model, "%s", kOld);
    std::snprintf(d.record.ip, sizeof d.record.ip, "127.0.0.1");
    const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x00, 0x00, mac_last};
    std::memcpy(d.record.mac, mac, 6);
    d.record.http_port = port;
    return d;
  }

  // One device per kind, MACs ending in 1, 2, 3...
  std::vector<UpgradeDevice> Devices(const std::vector<Kind>& kinds) {
    std::vector<UpgradeDevice> out;
    for (Kind k : kinds) {
      uint16_t port = ClosedPort();
      if (k != Kind::kGone) {
        cameras_.push_back(std::make_unique<Camera>(k == Kind::kSucceeds ? "" : "other"));
        port = cameras_.back()->port();
      }
      out.push_back(Device(static_cast<uint8_t>(out.size() + 1), port));
    }
    return out;
  }

  UpgradeBatchEnvironment Environment() {
    UpgradeBatchEnvironment env;
    env.clock = &poll_clock_;
    env.keeper = testing_support::QuietKeeperEnvironment(&keeper_clock_);
    // No discovery in a unit test: each device is seen again by ping (it
    // answers, goes silent, answers again).
    env.keeper.upgrade_environment = [this](UpgradeEnvironment& u) {
      auto pings = std::make_shared<PingScript>(std::vector<int32_t>{1, 0, 1});
      {
        std::lock_guard lock(pings_mutex_);
        pings_.push_back(pings);
      }
      u.clock = &upgrade_clock_;
      u.open_probe = pings->Opener();
      u.temp_folder = temp_.path();
      u.config_ftp_port = ClosedPort();
      u.discovery.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
    };
    return env;
  }

  // What the batch's own connect does, for a test's connect that does more.
  std::shared_ptr<CServerKeeper> ConnectKeeper(const UpgradeDevice& device, Interaction& ui,
                                               const KeeperEnvironment& keeper_env, int32_t& status) {
    ConnectParams params;
    params.http_port = device.record.http_port;
    params.address = device.record.ip;
    params.library = library_.handle();
    params.service = library_.service();
    params.mac = device.record.mac;
    return std::shared_ptr<CServerKeeper>(CServerKeeper::Connect(params, ui, keeper_env, &status));
  }

  std::unique_ptr<UpgradeBatch> Batch(bool derivative = false, UpgradeBatchEnvironment env = {}) {
    if (!env.keeper.upgrade_environment) env = Environment();
    return std::make_unique<UpgradeBatch>(library_.handle(), library_.service(), derivative, ui_, std::move(env));
  }

  // One device whose worker (a thread of the test's own) ends only once the
  // gate opens, after calling before_end; the run is started.
  std::unique_ptr<UpgradeBatch> GatedBatch(testing_support::Gate& gate, std::thread& worker,
                                           std::function<void(CServerKeeper*)> before_end = {}) {
    UpgradeBatchEnvironment env = Environment();
    env.start_worker = [&gate, &worker, before_end](CServerKeeper* keeper, const std::string*,
                                                    std::atomic<int32_t>* finished,
                                                    std::atomic<int32_t>* result) -> int32_t {
      worker = std::thread([&gate, before_end, keeper, finished, result] {
        EXPECT_TRUE(gate.Wait());
        if (before_end) before_end(keeper);
        result->store(0);
        finished->store(1);
      });
      return 0;
    };
    auto batch = Batch(false, env);
    batch->SetDevices(Devices({Kind::kSucceeds}));
    EXPECT_EQ(batch->Start(firmware_), 1);
    return batch;
  }

  testing_support::KeeperLibrary library_{32};
  FakeClock keeper_clock_, upgrade_clock_;
  // The batch polls its workers: pauses for real so they get on meanwhile.
  FakeClock poll_clock_{{.real_sleep_cap_ms = 1}};
  std::mutex pings_mutex_;
  std::vector<std::shared_ptr<PingScript>> pings_;
  ScriptedUi ui_;
  TempFolder files_, temp_;
  std::string firmware_;
  std::vector<std::unique_ptr<Camera>> cameras_;
};

struct RunCase {
  const char* name;
  std::vector<Kind> kinds;
  std::vector<UpgradeOutcome> outcomes;
  UpgradeSummary summary;
  // Messages after the run, as the dialog shows them.
  std::vector<std::string> results;
};

// Every device is connected in turn; those that cannot be are reported and
// skipped, each connected one gets its worker; failures are per device, and
// the summary counts the skipped devices instead of calling the run a full
// success.
TEST_F(UpgradeBatchTest, RunReportsEachDeviceAndCountsSkippedOnes) {
  using O = UpgradeOutcome;
  const RunCase cases[] = {
      {"two succeed", {Kind::kSucceeds, Kind::kSucceeds}, {O::kUpgraded, O::kUpgraded}, {2, 2, 0, 0},
       {"Firmware upgrade for all selected devices succeeded."}},
      {"one gone, one succeeds", {Kind::kGone, Kind::kSucceeds}, {O::kNotConnected, O::kUpgraded}, {1, 1, 0, 1},
       {"1 devices are upgraded successfully. 0 devices are upgraded failed.\n1 devices are skipped.\n"}},
      {"gone, failing, succeeding",
       {Kind::kGone, Kind::kFails, Kind::kSucceeds},
       {O::kNotConnected, O::kFailed, O::kUpgraded},
       {2, 1, 1, 1},
       {"Firmware upgrade for the device  (MAC = 00-02-D1-00-00-02 ) Failed!",
        "1 devices are upgraded successfully. 1 devices are upgraded failed.\n1 devices are skipped.\n"}},
      {"only a gone one", {Kind::kGone}, {O::kNotConnected}, {0, 0, 0, 1}, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = ScriptedUi();
    cameras_.clear();
    auto batch = Batch();
    batch->SetDevices(Devices(c.kinds));
    const int started = batch->Start(firmware_);
    EXPECT_EQ(started, c.summary.started);

    int ticks = 0;
    batch->WaitForWorkers([&] {
      ++ticks;
      EXPECT_LE(batch->done_count(), batch->started_count());
      EXPECT_EQ(batch->Progress().size(), c.kinds.size());
    });
    EXPECT_FALSE(batch->running());
    const UpgradeSummary s = batch->Finish();
    EXPECT_EQ(s.started, c.summary.started);
    EXPECT_EQ(s.upgraded, c.summary.upgraded);
    EXPECT_EQ(s.failed, c.summary.failed);
    EXPECT_EQ(s.skipped, c.summary.skipped);

    int gone = 0;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      SCOPED_TRACE(i);
      const UpgradeDeviceResult& r = batch->result(i);
      EXPECT_EQ(r.outcome, c.outcomes[i]);
      // A page shows the new version only for a device that got it.
      EXPECT_EQ(batch->ShownVersion(i), c.outcomes[i] == O::kUpgraded ? kNew : kOld);
      if (c.kinds[i] == Kind::kGone) {
        ++gone;
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.mac, "");
      } else {
        EXPECT_EQ(r.mac, "00-02-D1-00-00-0" + std::to_string(i + 1));
        EXPECT_EQ(r.before, kOld);
      }
      if (c.kinds[i] == Kind::kFails) {
        EXPECT_EQ(r.status, static_cast<int32_t>(0x800A0006));  // FTP login
      }
    }
    // Each gone device: the keeper's retry question answered No, then the
    // batch's own message naming it.
    int connect_errors = 0;
    for (const auto& [message, title] : ui_.messages) {
      if (title != "Connect Error") continue;
      ++connect_errors;
      EXPECT_EQ(message, "Cannot connect to the device 00-02-D1-00-00-01. Ignore the upgrade of this device!");
    }
    EXPECT_EQ(connect_errors, gone);
    // One busy text for all devices, counting those still connecting.
    ASSERT_FALSE(ui_.busy.empty());
    EXPECT_EQ(ui_.busy.front(), "Connecting to " + std::to_string(c.kinds.size()) + " devices...");
    int before = static_cast<int>(c.kinds.size()) + 1;
    for (const std::string& text : ui_.busy) {
      int connecting = 0;
      ASSERT_EQ(std::sscanf(text.c_str(), "Connecting to %d devices...", &connecting), 1) << text;
      EXPECT_LT(connecting, before) << text;
      before = connecting;
    }

    std::vector<std::string> results;
    for (const auto& [message, title] : batch->ResultMessages()) {
      EXPECT_EQ(title, "Upgrade Firmware");
      results.push_back(message);
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(batch->upgraded(), c.summary.started > 0 && c.summary.failed == 0);

    // The upload reached exactly the devices that succeeded.
    size_t camera = 0;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      if (c.kinds[i] == Kind::kGone) continue;
      EXPECT_EQ(cameras_[camera++]->ftp().Files().count("/flash.bin"), c.kinds[i] == Kind::kSucceeds ? 1u : 0u);
    }
    batch->ReleaseRun();
    EXPECT_EQ(batch->keeper(0), nullptr);
  }
}

// A worker that cannot be started is reported, its device marked, and no
// further device is started; the worker already running is still waited
// for and its result reported. The devices connect at once: here the second
// connect ends after the first start and the third after the failed one.
TEST_F(UpgradeBatchTest, WorkerThatCannotStartEndsTheStartsButTheRunIsStillReported) {
  struct Case {
    int32_t failure;
    const char* message;
  };
  for (const Case& c : {Case{-1, "Insufficient resource when create new thread!"}, Case{-2, "Cannot run thread!"}}) {
    SCOPED_TRACE(c.message);
    ui_ = ScriptedUi();
    cameras_.clear();
    UpgradeBatchEnvironment env = Environment();
    // after_start[k]: the start of device k + 1 has been tried.
    testing_support::Gate after_start[2];
    env.connect = [&](const UpgradeDevice& device, TurnInteraction& ui, int32_t& status,
                      std::string&) -> std::shared_ptr<CServerKeeper> {
      const int last = device.record.mac[5];
      if (last > 1) {
        EXPECT_TRUE(after_start[last - 2].Wait());
      }
      return ConnectKeeper(device, ui, env.keeper, status);
    };
    env.start_worker = [&](CServerKeeper* keeper, const std::string* path, std::atomic<int32_t>* finished,
                           std::atomic<int32_t>* result) -> int32_t {
      const bool second = keeper->MacText() == "00-02-D1-00-00-02";
      const int32_t rc = second ? c.failure
                                : StartThreadHelper<CServerKeeper>(keeper, &CServerKeeper::UpgradeFirmwareWorker,
                                                                   const_cast<std::string*>(path), finished, result);
      after_start[second ? 1 : 0].Open();
      return rc;
    };
    auto batch = Batch(false, env);
    batch->SetDevices(Devices({Kind::kSucceeds, Kind::kSucceeds, Kind::kSucceeds}));
    EXPECT_EQ(batch->Start(firmware_), 1);
    ASSERT_FALSE(ui_.messages.empty());
    EXPECT_EQ(ui_.messages.back(), (std::pair<std::string, std::string>{c.message, "Fatal Error"}));

    const UpgradeSummary s = batch->Finish();
    EXPECT_EQ((std::vector<int>{s.started, s.upgraded, s.failed, s.skipped}), (std::vector<int>{1, 1, 0, 2}));
    EXPECT_EQ(batch->result(0).outcome, UpgradeOutcome::kUpgraded);
    EXPECT_EQ(batch->result(1).outcome, UpgradeOutcome::kNotStarted);
    EXPECT_EQ(batch->result(1).status, c.failure);
    EXPECT_EQ(batch->result(2).outcome, UpgradeOutcome::kNotRun);
    EXPECT_EQ(batch->result(2).note, "not started: the run ended early");
    EXPECT_EQ(batch->keeper(2), nullptr);
    EXPECT_EQ(cameras_[0]->ftp().Files().count("/flash.bin"), 1u);
    EXPECT_EQ(cameras_[2]->ftp().Files().count("/flash.bin"), 0u) << "the third device is never started";
    EXPECT_EQ(batch->ShownVersion(1), kOld);
    const auto results = batch->ResultMessages();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first,
              "1 devices are upgraded successfully. 0 devices are upgraded failed.\n2 devices are skipped.\n");
  }
}

// The devices connect at once and each starts as soon as it is connected,
// while the connects' questions are asked one at a time in device order: the
// second device asks first, but its question waits for the first device,
// which asks only once the third one's upload is running.
TEST_F(UpgradeBatchTest, ConnectsRunAtOnceAndTheirQuestionsComeInDeviceOrder) {
  UpgradeBatchEnvironment env = Environment();
  testing_support::Gate third_started, second_asks;
  env.connect = [&](const UpgradeDevice& device, TurnInteraction& ui, int32_t& status,
                    std::string&) -> std::shared_ptr<CServerKeeper> {
    const int last = device.record.mac[5];
    if (last == 1) {
      EXPECT_TRUE(third_started.Wait());
      EXPECT_TRUE(second_asks.Wait());
    }
    if (last == 2) second_asks.Open();
    if (last != 3) {
      EXPECT_TRUE(ui.AskYesNo("device " + std::to_string(last), "Question", Icon::kQuestion, true));
    }
    return ConnectKeeper(device, ui, env.keeper, status);
  };
  env.start_worker = [&](CServerKeeper* keeper, const std::string* path, std::atomic<int32_t>* finished,
                         std::atomic<int32_t>* result) -> int32_t {
    if (keeper->MacText() == "00-02-D1-00-00-03") third_started.Open();
    return StartThreadHelper<CServerKeeper>(keeper, &CServerKeeper::UpgradeFirmwareWorker,
                                            const_cast<std::string*>(path), finished, result);
  };
  ui_.answers = {true, true};
  auto batch = Batch(false, env);
  batch->SetDevices(Devices({Kind::kSucceeds, Kind::kSucceeds, Kind::kSucceeds}));
  EXPECT_EQ(batch->Start(firmware_), 3);
  const std::vector<std::pair<std::string, Icon>> asked = {{"Question: device 1", Icon::kQuestion},
                                                           {"Question: device 2", Icon::kQuestion}};
  EXPECT_EQ(ui_.questions, asked);
  const UpgradeSummary s = batch->Finish();
  EXPECT_EQ((std::vector<int>{s.started, s.upgraded, s.failed, s.skipped}), (std::vector<int>{3, 3, 0, 0}));
}

// Questions of devices that end in any order are served in device order; a
// device that ends without asking lets the next one's turn come at once.
TEST(DeviceTurnsTest, ServesQuestionsInDeviceOrderWhateverOrderTheyComeIn) {
  struct Case {
    const char* name;
    std::vector<size_t> ask_order;  // the devices' workers ask in this order
    std::vector<bool> asks;         // per device: whether it asks at all
    std::vector<size_t> shown;
  };
  const Case cases[] = {
      {"reversed", {3, 2, 1, 0}, {true, true, true, true}, {0, 1, 2, 3}},
      {"first silent", {2, 1, 0}, {false, true, true}, {1, 2}},
      {"middle silent", {2, 0, 1}, {true, false, true}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t count = c.asks.size();
    DeviceTurns turns(count);
    std::vector<size_t> shown;  // written on the serving thread only
    std::vector<testing_support::Gate> go(count);
    std::vector<std::thread> workers;
    for (size_t i = 0; i < count; ++i) {
      workers.emplace_back([&, i] {
        EXPECT_TRUE(go[i].Wait());
        if (c.asks[i]) turns.Ask(i, [&, i] { shown.push_back(i); });
        turns.End(i);
      });
    }
    // Each worker is let go only once the one before it in ask order has
    // queued its question or ended, so that they really arrive in that order.
    std::thread releaser([&] {
      for (size_t i : c.ask_order) {
        go[i].Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int changes = 0;
    turns.Serve({}, [&] { ++changes; });
    releaser.join();
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(turns.ended(), count);
    EXPECT_GE(changes, 1);
    // After the serve every question is asked at once on the asking thread.
    bool asked_after = false;
    turns.Ask(0, [&] { asked_after = true; });
    EXPECT_TRUE(asked_after);
  }
}

// Whoever owns the batch may drop it at any time: the keepers and flags
// stay until every started worker has finished.
TEST_F(UpgradeBatchTest, DestroyingTheBatchWaitsForRunningWorkers) {
  testing_support::Gate gate;
  std::atomic<bool> worker_done{false};
  std::thread worker;
  auto batch = GatedBatch(gate, worker, [&](CServerKeeper* keeper) {
    EXPECT_EQ(keeper->FirmwareVersion(), kOld);  // still alive
    worker_done = true;
  });
  // The worker may end only once the release is waiting for it.
  poll_clock_.OnFirstSleep([&] { gate.Open(); });
  batch.reset();
  EXPECT_TRUE(worker_done.load());
  worker.join();
}

// The wizard waits on its event loop's thread: the loop is served every
// slice of each pause, and the wait still ends with the last worker.
TEST_F(UpgradeBatchTest, AServedWaitTurnsTheCallersLoopThroughEachPause) {
  testing_support::Gate gate;
  std::thread worker;
  auto batch = GatedBatch(gate, worker);
  int ticks = 0, serves = 0;
  batch->WaitForWorkers([&] { ++ticks; },
                        [&] {
                          // The worker ends well into the third pause.
                          if (++serves == 120) gate.Open();
                        });
  worker.join();
  EXPECT_FALSE(batch->running());
  EXPECT_GE(ticks, 3);
  // 20 ms slices of the 1000 ms pause: 50 turns between two ticks.
  EXPECT_GE(serves, 50 * (ticks - 1));
  EXPECT_LT(serves, 50 * ticks + 1);
}

struct CheckCase {
  const char* name;
  const char* file;
  const char* device;
  bool derivative;
  std::deque<bool> answers;
  bool accepted;
  bool clear_path;
  const char* message;  // title: message, or "" for none
  bool asked;
};

// The file's version against the device's model name text: model (6
// characters), brand (4 characters after the first '-', 2 with the
// derivative-brand flag), then the version from the last '-'.
TEST_F(UpgradeBatchTest, FirmwareChecks) {
  const CheckCase cases[] = {
      {"same version", "FD7131-VVTK-0100", "FD7131-VVTK-0100", false, {}, true, false, "", false},
      {"newer", "FD7131-VVTK-0200", "FD7131-VVTK-0100", false, {}, true, false, "", false},
      {"other model", "FD6131-VVTK-0200", "FD7131-VVTK-0100", false, {}, false, true,
       "Invalid Firmware: The model is unmatched.", false},
      {"brand differs in 4", "FD7131-VVXX-0200", "FD7131-VVTK-0100", false, {}, false, true,
       "Invalid Firmware: The model is unmatched.", false},
      {"brand differs in 4, derivative", "FD7131-VVXX-0200", "FD7131-VVTK-0100", true, {}, true, false, "", false},
      {"brand differs in 2, derivative", "FD7131-VXXX-0200", "FD7131-VVTK-0100", true, {}, false, true,
       "Invalid Firmware: The model is unmatched.", false},
      {"no dash", "FD7131VVTK0200", "FD7131-VVTK-0100", false, {}, false, false,
       "Invalid Firmware: Invalid firmware, please choose another one", false},
      {"older, yes", "FD7131-VVTK-0090", "FD7131-VVTK-0100", false, {true}, true, false, "", true},
      {"older, no", "FD7131-VVTK-0090", "FD7131-VVTK-0100", false, {false}, false, true, "", true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    ui.answers = c.answers;
    const FirmwareChoice choice = UpgradeBatch::CheckFirmwareVersion(c.file, c.device, c.derivative, ui);
    EXPECT_EQ(choice.accepted, c.accepted);
    EXPECT_EQ(choice.clear_path, c.clear_path);
    EXPECT_EQ(choice.version, c.file);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(ui.messages.empty());
    } else {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].second + ": " + ui.messages[0].first, c.message);
    }
    ASSERT_EQ(ui.questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(ui.questions[0].first,
                "Upgrade to older firmware: The firmware you selected is older than the current one, do you really "
                "want to select this firmware?");
      EXPECT_EQ(ui.questions[0].second, Icon::kQuestion);
    }
  }
}

// The dialog's choice reads the file's header and checks it against the
// first device; the version is kept whole (a header holds up to 31
// characters) and a refused file withdraws the earlier choice.
TEST_F(UpgradeBatchTest, SelectFirmwareKeepsTheWholeVersionAndWithdrawsOnRefusal) {
  const std::string long_version = "FD7131-VVTK-0100-abcdefghijklmn";
  ASSERT_EQ(long_version.size(), 31u);
  mkfirmware::FirmwareLayout layout;
  layout.texts = {{1, long_version}};
  layout.image = "image";
  const std::string long_file = files_ / "long.bin";
  ASSERT_TRUE(mkfirmware::WriteFile(long_file, mkfirmware::BuildFirmware(layout)));
  const std::string missing = files_ / "missing.bin";

  auto batch = Batch();
  batch->SetDevices({Device(1, 80), Device(2, 81)});
  FirmwareChoice choice = batch->SelectFirmware(long_file);
  EXPECT_TRUE(choice.accepted);
  EXPECT_EQ(batch->selected_version(), long_version);

  choice = batch->SelectFirmware(missing);
  EXPECT_FALSE(choice.accepted);
  EXPECT_TRUE(choice.clear_path);
  EXPECT_EQ(batch->selected_version(), "");
  EXPECT_EQ(ui_.Titles(), std::vector<std::string>{"Invalid Firmware"});

  choice = batch->SelectFirmware(firmware_);
  EXPECT_TRUE(choice.accepted);
  EXPECT_EQ(batch->selected_version(), kNew);
}

}  // namespace
}  // namespace session
