#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// How the batch reaches devices and threads; every member has a default.
struct UpgradeBatchEnvironment {
  // Connects one device, showing the usual prompts through ui; null when it
  // cannot be connected (status and note say why).
  std::function<std::shared_ptr<CServerKeeper>(const UpgradeDevice& device, Interaction& ui, int32_t& status,
                                               std::string& note)>
      connect;
  // After connecting: false skips the device (note says why). Null: accept.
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

  // Connects each device in turn and starts its worker. A worker that cannot
  // be started is reported (Fatal Error), marks its device and ends the
  // starts; workers already running go on. Returns the started count.
  int Start(const std::string& path);
  int started_count() const;
  int done_count() const;
  bool running() const;
  std::vector<UpgradeDeviceProgress> Progress() const;
  // What a finished worker returned (0 before it has finished).
  int32_t WorkerStatus(size_t index) const;
  // Calls tick, then sleeps poll_ms, until every started worker has
  // finished; tick sees the state of that moment. With serve, the sleep is
  // cut into short slices with a call of serve after each, so that a caller
  // waiting on its event loop's thread keeps that loop turning.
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
  std::shared_ptr<CServerKeeper> DefaultConnect(const UpgradeDevice& device, int32_t& status, std::string& note);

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
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<UpgradeDeviceResult> results_;
  UpgradeSummary summary_;
};

}  // namespace session
