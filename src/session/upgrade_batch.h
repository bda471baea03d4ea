#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"
#include "platform/clock.h"
#include "session/interaction.h"
#include "session/server_keeper.h"

namespace devaccess {
class NetService;
}

namespace session {

// Upgrades of one model run in batches of at most this many devices.
inline constexpr size_t kMaxUpgradeDevices = 16;

// One selected device. The record is a copy: the registry may be cleared
// while the batch still shows it.
struct UpgradeDevice {
  FoundDevice record{};
  // How the user named the device (snav's DEVICE); empty: the address text.
  std::string name;
};

// What a chosen firmware file's check decided.
struct FirmwareChoice {
  bool accepted = false;
  bool clear_path = false;  // the path field is emptied
  std::string version;      // the file's version text (whole, never cut)
};

enum class UpgradeOutcome {
  kNotRun,        // not reached in the last run (or no run yet)
  kNotConnected,  // could not be connected: skipped
  kRefused,       // connected, but the file does not suit it: skipped
  kNotStarted,    // connected, but its worker could not be started
  kRunning,
  kUpgraded,
  kFailed,
};

struct UpgradeDeviceResult {
  UpgradeOutcome outcome = UpgradeOutcome::kNotRun;
  // Connect status, the worker start failure (-1 create, -2 run), or the
  // status UpgradeFirmware returned.
  int32_t status = 0;
  std::string note;    // why it was skipped or not started
  std::string before;  // the firmware version the device reported at connect
  std::string mac;     // "%02X-%02X-%02X-%02X-%02X-%02X" once connected
};

// A started device's state while the workers run.
struct UpgradeDeviceProgress {
  bool started = false;
  bool finished = false;
  std::string stage;  // the keeper's stage text
  uint64_t sent = 0, total = 0;
};

struct UpgradeSummary {
  int started = 0;
  int upgraded = 0;
  int failed = 0;   // started and not upgraded
  int skipped = 0;  // selected but never started
};

// Workers that each serve one device ask their questions one at a time, in
// device order, on the thread that serves them: a device's questions wait
// until every device before it has ended, so that the user sees them as a
// run of one device after another would show them.
// Note: Ask and End are called on the workers, Serve on one thread.
class DeviceTurns {
 public:
  explicit DeviceTurns(size_t count);
  // Runs ask on the serving thread in this device's turn and returns once
  // it has run; after Serve has returned, at once on the caller's thread.
  void Ask(size_t index, const std::function<void()>& ask);
  // The device asks nothing more.
  void End(size_t index);
  // Runs the questions in turn until every device has ended. idle, when
  // given, is called between short waits (an event loop to keep turning);
  // changed, after each device that ends.
  void Serve(const std::function<void()>& idle = {}, const std::function<void()>& changed = {});
  // Without a serving thread: from now on each question is asked at once.
  void Open();
  size_t ended() const;

 private:
  struct Question {
    const std::function<void()>* ask;
    bool answered = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> ended_;
  std::vector<std::deque<Question*>> questions_;
  bool served_ = false;
};

// Runs each(index) for every device, on at most kMaxUpgradeDevices threads
// at once, while this thread serves their questions through turns (idle and
// changed as for DeviceTurns::Serve); returns once every device has ended.
// Without a thread to run on, the devices run one after another here.
void ForEachDeviceAtOnce(DeviceTurns& turns, size_t count, const std::function<void(size_t)>& each,
                         const std::function<void()>& idle = {}, const std::function<void()>& changed = {});

// One device's questions through DeviceTurns; its busy texts are left out
// (the batch shows one for every device).
class TurnInteraction : public Interaction {
 public:
  TurnInteraction(DeviceTurns& turns, size_t index, Interaction& inner)
      : turns_(turns), index_(index), inner_(inner) {}
  // Runs ask in this device's turn.
  void InTurn(const std::function<void()>& ask) { turns_.Ask(index_, ask); }

  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string& title, std::string& password) override;
  void ShowAuthenticationError() override;
  bool AskYesNo(const std::string& message, const std::string& title, Icon icon, bool default_yes) override;
  void ShowMessage(const std::string& message, const std::string& title, Icon icon) override;

 private:
  DeviceTurns& turns_;
  size_t index_;
  Interaction& inner_;
};

// How the batch reaches devices and threads; every member has a default.
struct UpgradeBatchEnvironment {
  // Connects one device, showing the usual prompts through ui; null when it
  // cannot be connected (status and note say why). ui may outlive the call:
  // the keeper may keep asking through it.
  // Note: It is called on the device's connect thread, all devices at once.
  std::function<std::shared_ptr<CServerKeeper>(const UpgradeDevice& device, TurnInteraction& ui, int32_t& status,
                                               std::string& note)>
      connect;
  // After connecting: false skips the device (note says why). Null: accept.
  // Note: It is called on the device's connect thread.
  std::function<bool(const UpgradeDevice& device, CServerKeeper& keeper, std::string& note)> accept;
  // Starts UpgradeFirmware on a worker: 0, -1 not created, -2 not run.
  std::function<int32_t(CServerKeeper* keeper, const std::string* path, std::atomic<int32_t>* finished,
                        std::atomic<int32_t>* result)>
      start_worker;
  // For the default connect.
  KeeperEnvironment keeper;
  // The waits between polls of the workers.
  platform::Clock* clock = nullptr;  // SystemClock() when null
  uint32_t poll_ms = 1000;
};

// The firmware upgrade of up to 16 devices of one model, shared by the
// upgrade dialog and snav: the file's checks, the connection of every
// device, one ThreadHelper worker per connected device running the keeper's
// UpgradeFirmware, the progress of each, and the results.
// Note: One thread (the UI thread, or snav's main thread) calls everything;
// the workers touch only their keeper and their own flags. Questions and
// messages go through the Interaction given at construction.
class UpgradeBatch {
 public:
  UpgradeBatch(ServerManagerHandle library, devaccess::NetService* service, bool derivative_brand, Interaction& ui,
               UpgradeBatchEnvironment env = {});
  // Waits for workers still running, so that no keeper goes under them.
  ~UpgradeBatch();
  UpgradeBatch(const UpgradeBatch&) = delete;
  UpgradeBatch& operator=(const UpgradeBatch&) = delete;

  void SetDevices(std::vector<UpgradeDevice> devices);
  const std::vector<UpgradeDevice>& devices() const { return devices_; }
  // "%02X-%02X-%02X-%02X-%02X-%02X" of the record, or the name when the
  // record has no MAC yet (snav finds it while connecting).
  std::string DeviceLabel(size_t index) const;

  // Reads the file's header and checks it against the first device's model
  // name text; messages and the older-version question go through the
  // Interaction. Start stays refused until a file is accepted.
  FirmwareChoice SelectFirmware(const std::string& path);
  // The same checks of a version text against a device's model name text.
  static FirmwareChoice CheckFirmwareVersion(const std::string& file_version, const std::string& device_model,
                                             bool derivative_brand, Interaction& ui);
  const std::string& selected_version() const { return selected_version_; }
  bool derivative_brand() const { return derivative_brand_; }
  // Set when a whole run ended without a failure.
  bool upgraded() const { return upgraded_; }
  // The version a device shows: the selected one once this device has been
  // upgraded by a run, else its record's model name text.
  std::string ShownVersion(size_t index) const;

  // Connects every device at once (a thread each, at most
  // kMaxUpgradeDevices) and starts each one's worker as soon as it is
  // connected. The connects' questions and the batch's messages come one at
  // a time, in device order, on the calling thread; serve as for
  // WaitForWorkers. A worker that cannot be started is reported (Fatal
  // Error), marks its device and ends the starts; workers already running go
  // on. Returns once every connect has ended, with the started count.
  int Start(const std::string& path, const std::function<void()>& serve = {});
  int started_count() const;
  int done_count() const;
  bool running() const;
  std::vector<UpgradeDeviceProgress> Progress() const;
  // What a finished worker returned (0 before it has finished).
  int32_t WorkerStatus(size_t index) const;
  // Calls tick, then sleeps poll_ms, until every started worker has
  // finished; tick sees the state of that moment. The sleep is cut into
  // short slices, so that the wait ends soon after the last worker; with
  // serve, serve is called in each slice, so that a caller waiting on its
  // event loop's thread keeps that loop turning.
  void WaitForWorkers(const std::function<void()>& tick, const std::function<void()>& serve = {});
  // After the wait: settles each device's result and the counts. Runs
  // WaitForWorkers first when workers are still running.
  UpgradeSummary Finish();
  // The per-device failure messages, then the summary, as (message, title),
  // already translated; empty when nothing was started.
  std::vector<std::pair<std::string, std::string>> ResultMessages() const;
  // Destroys the run's keepers (waiting for workers first).
  void ReleaseRun();

  const UpgradeDeviceResult& result(size_t index) const { return results_.at(index); }
  const UpgradeSummary& summary() const { return summary_; }
  // The run's keeper of a device, null when it has none.
  CServerKeeper* keeper(size_t index) const;

 private:
  struct Slot {
    std::shared_ptr<CServerKeeper> keeper;
    bool started = false;
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> result{0};
  };
  std::string ShownModelText(size_t index) const;
  std::shared_ptr<CServerKeeper> DefaultConnect(const UpgradeDevice& device, Interaction& ui, int32_t& status,
                                                std::string& note);
  // One device's connect and start, on its connect thread.
  void ConnectAndStart(size_t index, std::atomic<bool>& starts_ended, std::mutex& starts);

  ServerManagerHandle library_;
  devaccess::NetService* service_;
  bool derivative_brand_;
  Interaction& ui_;
  UpgradeBatchEnvironment env_;
  std::vector<UpgradeDevice> devices_;
  std::string selected_version_;
  bool upgraded_ = false;
  // Per device: the version a run installed, empty until then.
  std::vector<std::string> installed_;
  // The run: slots keep their addresses while workers write to them.
  std::string run_path_;
  std::string run_version_;
  // The run's question turns, and each device's view of them, which its
  // keeper keeps asking through: declared first, they go after the keepers.
  std::unique_ptr<DeviceTurns> turns_;
  std::vector<std::unique_ptr<TurnInteraction>> turn_uis_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<UpgradeDeviceResult> results_;
  UpgradeSummary summary_;
};

}  // namespace session
