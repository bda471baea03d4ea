/*
 * Upgrades a batch of selected devices with one firmware file. Start connects the devices on a
 * pool of threads, and each connected device's keeper is handed to a detached worker through
 * StartThreadHelper. While that happens, DeviceTurns makes every prompt from the connect threads
 * run on the calling thread, one device at a time and in device order. Each device owns a Slot
 * whose finished and result flags are written by its worker and polled by Progress, WaitForWorkers
 * and Finish. ReleaseRun waits on those flags before it frees any slot, so SetDevices, Start and
 * the destructor never pull a keeper out from under a worker. The usual order is SetDevices,
 * SelectFirmware, Start, WaitForWorkers, Finish, then ResultMessages.
 */
#include "session/upgrade_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/trace.h"
#include "session/thread_helper.h"
#include "upgrade/firmware_check.h"
#include "upgrade/firmware_info.h"

namespace session {
namespace {

// Fixed text fields end at their terminator or at their size.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// A record counts as having a MAC when any byte is nonzero; an all-zero MAC falls back to the
// name.
bool HasMac(const FoundDevice& record) {
  for (uint8_t b : record.mac)
    if (b != 0) return true;
  return false;
}

// Two passes: the first snprintf measures, the second writes into a buffer one longer for the
// terminator, which is then dropped. For "%d" with 42: length 2, buffer 3, result "42". A
// formatting error or an empty result gives "".
std::string Format(const char* format, auto... values) {
  int length = std::snprintf(nullptr, 0, format, values...);
  if (length <= 0) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, values...);
  text.pop_back();
  return text;
}

// The default start_worker. The const_cast is needed because ThreadHelper passes its argument as
// void*. The worker gets the address of run_path_, so that string must stay unchanged while
// workers run.
int32_t StartUpgradeWorker(CServerKeeper* keeper, const std::string* path, std::atomic<int32_t>* finished,
                           std::atomic<int32_t>* result) {
  return StartThreadHelper<CServerKeeper>(keeper, &CServerKeeper::UpgradeFirmwareWorker,
                                          const_cast<std::string*>(path), finished, result);
}

}  // namespace

DeviceTurns::DeviceTurns(size_t count) : ended_(count, false), questions_(count) {}

// Before Serve has finished, the Question lives on this stack and only its address is queued. This
// thread then blocks until the serving thread marks it answered, so the address stays valid for as
// long as Serve can use it. notify_all wakes a Serve that is waiting without idle.
void DeviceTurns::Ask(size_t index, const std::function<void()>& ask) {
  std::unique_lock lock(mutex_);
  if (served_) {
    lock.unlock();
    ask();
    return;
  }
  Question question{&ask};
  questions_.at(index).push_back(&question);
  cv_.notify_all();
  cv_.wait(lock, [&] { return question.answered; });
}

// The notify is sent after the lock is released; it lets Serve move its turn forward and report
// the change.
void DeviceTurns::End(size_t index) {
  {
    std::lock_guard lock(mutex_);
    ended_.at(index) = true;
  }
  cv_.notify_all();
}

size_t DeviceTurns::ended() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(ended_.begin(), ended_.end(), true));
}

// The turn moves past a device only once it has ended. Example: with three devices, a question
// queued by device 1 waits in questions_[1] until ended_[0] is true. The lock is released around
// ask, changed and idle, so workers can keep queueing and ending in the meantime.
void DeviceTurns::Serve(const std::function<void()>& idle, const std::function<void()>& changed) {
  constexpr auto kIdleSlice = std::chrono::milliseconds(20);
  std::unique_lock lock(mutex_);
  size_t turn = 0;
  auto ended_count = [&] { return static_cast<size_t>(std::count(ended_.begin(), ended_.end(), true)); };
  size_t reported = ended_count();
  for (;;) {
    // A device that has ended has no question left: its Ask returns only once answered.
    while (turn < ended_.size() && ended_[turn]) ++turn;
    // changed fires whenever the ended count differs from the last one reported, so several ends
    // can arrive as one call. This check comes before the break, so the last device's end is still
    // reported.
    if (const size_t now = ended_count(); now != reported && changed) {
      reported = now;
      lock.unlock();
      changed();
      lock.lock();
      continue;
    }
    if (turn == ended_.size()) break;
    if (!questions_[turn].empty()) {
      Question* question = questions_[turn].front();
      questions_[turn].pop_front();
      lock.unlock();
      (*question->ask)();
      lock.lock();
      question->answered = true;
      cv_.notify_all();
      continue;
    }
    // Without idle, the wait lasts until Ask or End notifies. With idle, each wait is at most 20
    // ms, after which idle runs once.
    if (!idle) {
      cv_.wait(lock);
      continue;
    }
    cv_.wait_for(lock, kIdleSlice);
    lock.unlock();
    idle();
    lock.lock();
  }
  // From here on Ask runs its question directly on the asking thread.
  served_ = true;
}

void DeviceTurns::Open() {
  std::lock_guard lock(mutex_);
  served_ = true;
}

// The threads share one atomic counter, and each keeps taking indices until it passes count, so
// fewer threads still cover every device. Example: with 20 devices on 16 threads, whichever thread
// finishes first takes index 16. End follows each call so that the turn can move on.
void ForEachDeviceAtOnce(DeviceTurns& turns, size_t count, const std::function<void(size_t)>& each,
                         const std::function<void()>& idle, const std::function<void()>& changed) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      each(i);
      turns.End(i);
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < std::min(count, kMaxUpgradeDevices); ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer at once; the threads running take every device
    }
  }
  // Open must come before work; otherwise the first Ask would wait for a Serve that never runs.
  if (pool.empty()) {
    // Not one thread: the devices one after another on this one, each
    // question asked at once.
    turns.Open();
    work();
    return;
  }
  // Serve returns only after every device has ended, and every each call has returned by then, so
  // the joins below do not block on device work.
  turns.Serve(idle, changed);
  for (std::thread& t : pool) t.join();
}

// The answer is written on the serving thread and read here only after Ask has returned, which
// follows the write.
bool TurnInteraction::AskPassword(const std::string& title, std::string& password) {
  bool ok = false;
  InTurn([&] { ok = inner_.AskPassword(title, password); });
  return ok;
}

void TurnInteraction::ShowAuthenticationError() {
  InTurn([&] { inner_.ShowAuthenticationError(); });
}

bool TurnInteraction::AskYesNo(const std::string& message, const std::string& title, Icon icon, bool default_yes) {
  bool answer = false;
  InTurn([&] { answer = inner_.AskYesNo(message, title, icon, default_yes); });
  return answer;
}

void TurnInteraction::ShowMessage(const std::string& message, const std::string& title, Icon icon) {
  InTurn([&] { inner_.ShowMessage(message, title, icon); });
}

UpgradeBatch::UpgradeBatch(ServerManagerHandle library, devaccess::NetService* service, bool derivative_brand,
                           Interaction& ui, UpgradeBatchEnvironment env)
    : library_(library), service_(service), derivative_brand_(derivative_brand), ui_(ui), env_(std::move(env)) {
  // Only start_worker is filled in; connect and accept may stay null and are checked where they
  // are used.
  if (!env_.start_worker) env_.start_worker = StartUpgradeWorker;
}

UpgradeBatch::~UpgradeBatch() { ReleaseRun(); }

// The previous run is released first, because its slots are indexed by the old device list.
// Unnamed devices take their address text as the name.
void UpgradeBatch::SetDevices(std::vector<UpgradeDevice> devices) {
  ReleaseRun();
  devices_ = std::move(devices);
  for (UpgradeDevice& d : devices_)
    if (d.name.empty()) d.name = FieldText(d.record.ip, sizeof d.record.ip);
  installed_.assign(devices_.size(), std::string());
  results_.assign(devices_.size(), UpgradeDeviceResult());
  summary_ = UpgradeSummary();
}

std::string UpgradeBatch::DeviceLabel(size_t index) const {
  const UpgradeDevice& d = devices_.at(index);
  return HasMac(d.record) ? FormatMac(d.record.mac) : d.name;
}

// installed_ is filled only by Finish for devices whose worker returned 0.
std::string UpgradeBatch::ShownVersion(size_t index) const {
  if (!installed_.at(index).empty()) return installed_[index];
  const FoundDevice& r = devices_.at(index).record;
  return FieldText(r.model, sizeof r.model);
}

FirmwareChoice UpgradeBatch::CheckFirmwareVersion(const std::string& file_version, const std::string& device_model,
                                                  bool derivative_brand, Interaction& ui) {
  FirmwareChoice choice;
  choice.version = file_version;
  const upgrade::FirmwareCheckResult check =
      upgrade::CheckFirmwareAgainstDevice(file_version, device_model, derivative_brand);
  // kOlder asks, with yes as the default, and empties the path when declined. A model mismatch or
  // an invalid file only informs the user; accepted stays false, and the check decides whether the
  // path is emptied.
  switch (check.verdict) {
    case upgrade::FirmwareVerdict::kAccepted:
      choice.accepted = true;
      break;
    case upgrade::FirmwareVerdict::kOlder:
      choice.accepted = ui.AskYesNo(Tr(check.message), Tr(check.title), Icon::kQuestion, true);
      choice.clear_path = !choice.accepted;
      break;
    case upgrade::FirmwareVerdict::kModelUnmatched:
    case upgrade::FirmwareVerdict::kInvalid:
      ui.ShowMessage(Tr(check.message), Tr(check.title), Icon::kNone);
      choice.clear_path = check.clear_path;
      break;
  }
  return choice;
}

// Only the first device's model is checked, on the assumption that a batch holds one model. With
// no devices the model is empty.
FirmwareChoice UpgradeBatch::SelectFirmware(const std::string& path) {
  // A new choice withdraws the old one until it has passed the checks.
  selected_version_.clear();
  // An unreadable file leaves the version empty, which fails the model check.
  upgrade::FirmwareFileInfo info{};
  upgrade::ReadFirmwareFileInfo(path.c_str(), &info);
  const std::string version = FieldText(info.texts[0], sizeof info.texts[0]);
  const std::string model = devices_.empty() ? std::string() : ShownModelText(0);
  FirmwareChoice choice = CheckFirmwareVersion(version, model, derivative_brand_, ui_);
  if (choice.accepted) selected_version_ = version;
  return choice;
}

std::string UpgradeBatch::ShownModelText(size_t index) const {
  const FoundDevice& r = devices_.at(index).record;
  return FieldText(r.model, sizeof r.model);
}

std::shared_ptr<CServerKeeper> UpgradeBatch::DefaultConnect(const UpgradeDevice& device, Interaction& ui,
                                                            int32_t& status, std::string& note) {
  // The connect parameters the main dialog fills for its actions.
  ConnectParams params = ConnectParamsFor(device.record);
  params.library = library_;
  params.service = service_;
  std::shared_ptr<CServerKeeper> keeper(CServerKeeper::Connect(params, ui, env_.keeper, &status));
  // The status is shown as eight hex digits; for example, -1 gives "0xFFFFFFFF".
  if (!keeper) note = Format("no connection (0x%08X)", static_cast<unsigned>(status));
  return keeper;
}

// Runs on a connect thread, and its prompts go through this device's TurnInteraction, so they come
// in turn. starts_ended is checked once after the connect, which may take long, and again under
// starts. That second check makes setting the flag and starting a worker exclude each other, so no
// device starts after another device's start has failed. A device left out that way keeps kNotRun.
void UpgradeBatch::ConnectAndStart(size_t index, std::atomic<bool>& starts_ended, std::mutex& starts) {
  Slot& slot = *slots_[index];
  UpgradeDeviceResult& r = results_[index];
  TurnInteraction& ui = *turn_uis_[index];
  int32_t status = 0;
  std::string note;
  slot.keeper = env_.connect ? env_.connect(devices_[index], ui, status, note)
                             : DefaultConnect(devices_[index], ui, status, note);
  // After a worker could not be started no device is started, as if the
  // run had ended before it.
  if (starts_ended.load()) {
    r.note = "not started: the run ended early";
    slot.keeper.reset();
    return;
  }
  if (!slot.keeper) {
    r.outcome = UpgradeOutcome::kNotConnected;
    // A failed connect that reports status 0 is still recorded as a failure, with -1.
    r.status = status != 0 ? status : -1;
    r.note = note;
    ui.ShowMessage(Format(Tr("Cannot connect to the device %s. Ignore the upgrade of this device!").c_str(),
                          DeviceLabel(index).c_str()),
                   Tr("Connect Error"), Icon::kNone);
    return;
  }
  r.mac = slot.keeper->MacText();
  r.before = slot.keeper->FirmwareVersion();
  if (env_.accept && !env_.accept(devices_[index], *slot.keeper, r.note)) {
    r.outcome = UpgradeOutcome::kRefused;
    slot.keeper.reset();
    return;
  }
  int32_t rc = 0;
  {
    std::lock_guard lock(starts);
    if (starts_ended.load()) {
      r.note = "not started: the run ended early";
      slot.keeper.reset();
      return;
    }
    // Each slot is held through a unique_ptr, so the flag addresses handed to the worker stay put
    // while slots_ is filled.
    rc = env_.start_worker(slot.keeper.get(), &run_path_, &slot.finished, &slot.result);
    if (rc == 0) {
      slot.started = true;
      r.outcome = UpgradeOutcome::kRunning;
      return;
    }
    starts_ended.store(true);
  }
  // Out of threads: no further device is started, but the ones running
  // are still waited for and reported.
  r.outcome = UpgradeOutcome::kNotStarted;
  r.status = rc;
  r.note = rc == -1 ? "Insufficient resource when create new thread!" : "Cannot run thread!";
  slot.keeper.reset();
  ui.ShowMessage(Tr(r.note), Tr("Fatal Error"), Icon::kNone);
}

// Ends any earlier run, then resets the results. With no devices it returns 0 without starting a
// run. The version is read from the file's header here, because Finish records it as the installed
// version. Slots, turns and per-device views all exist before any connect thread starts.
int UpgradeBatch::Start(const std::string& path, const std::function<void()>& serve) {
  ReleaseRun();
  results_.assign(devices_.size(), UpgradeDeviceResult());
  summary_ = UpgradeSummary();
  if (devices_.empty()) return 0;
  run_path_ = path;
  {
    upgrade::FirmwareFileInfo info{};
    upgrade::ReadFirmwareFileInfo(path.c_str(), &info);
    run_version_ = FieldText(info.texts[0], sizeof info.texts[0]);
  }
  const size_t count = devices_.size();
  for (size_t i = 0; i < count; ++i) slots_.push_back(std::make_unique<Slot>());
  turns_ = std::make_unique<DeviceTurns>(count);
  for (size_t i = 0; i < count; ++i) turn_uis_.push_back(std::make_unique<TurnInteraction>(*turns_, i, ui_));

  std::atomic<bool> starts_ended{false};
  std::mutex starts;
  // The busy text counts the devices still connecting.
  size_t connecting = count;
  auto show_busy = [&] { ui_.BeginBusy(Format(Tr("Connecting to %d devices...").c_str(), static_cast<int>(connecting))); };
  show_busy();
  ForEachDeviceAtOnce(
      *turns_, count,
      [&](size_t i) {
        // Its upgrade worker, started on this thread, traces under it too.
        platform::TraceDevice traced(devices_[i].name);
        // Nothing is thrown past a connect thread: the device is reported instead.
        try {
          ConnectAndStart(i, starts_ended, starts);
        } catch (const std::exception& e) {
          UpgradeDeviceResult& r = results_[i];
          r.outcome = UpgradeOutcome::kNotConnected;
          r.status = -1;
          r.note = std::string("no connection: ") + e.what();
          slots_[i]->keeper.reset();
        }
      },
      serve,
      [&] {
        // Example: with five devices of which two have ended, the text reads "Connecting to 3
        // devices...". At zero the busy text is left for the EndBusy below.
        connecting = count - turns_->ended();
        if (connecting == 0) return;
        ui_.EndBusy();
        show_busy();
      });
  ui_.EndBusy();
  return started_count();
}

int UpgradeBatch::started_count() const {
  int n = 0;
  for (const auto& s : slots_) n += s->started ? 1 : 0;
  return n;
}

int UpgradeBatch::done_count() const {
  int n = 0;
  for (const auto& s : slots_) n += s->started && s->finished.load() != 0 ? 1 : 0;
  return n;
}

// True while some started worker has not yet set its finished flag.
bool UpgradeBatch::running() const { return done_count() < started_count(); }

// Devices that were never started keep the default entry. For the others, stage and progress are
// read from the keeper while its worker may still be running.
std::vector<UpgradeDeviceProgress> UpgradeBatch::Progress() const {
  std::vector<UpgradeDeviceProgress> out(devices_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = *slots_[i];
    out[i].started = s.started;
    if (!s.started) continue;
    out[i].finished = s.finished.load() != 0;
    out[i].stage = s.keeper->UpgradeStageText();
    s.keeper->UpgradeProgress(&out[i].sent, &out[i].total);
  }
  return out;
}

// The result is stored before the flag, so a set flag means the result can be read.
int32_t UpgradeBatch::WorkerStatus(size_t index) const {
  if (index >= slots_.size() || slots_[index]->finished.load() == 0) return 0;
  return slots_[index]->result.load();
}

void UpgradeBatch::WaitForWorkers(const std::function<void()>& tick, const std::function<void()>& serve) {
  // The pause is cut into slices so that the wait ends with the last worker
  // rather than a whole pause later.
  constexpr uint32_t kSliceMs = 20;
  platform::Clock& clock = env_.clock != nullptr ? *env_.clock : platform::SystemClock();
  while (running()) {
    if (tick) tick();
    const uint32_t from = clock.TickMs();
    // The elapsed time is an unsigned difference of ticks. Example: with poll_ms 1000 and 990 ms
    // already slept, the slice is min(20, 10) = 10.
    for (uint32_t slept = 0; slept < env_.poll_ms && running(); slept = clock.TickMs() - from) {
      if (serve) serve();
      clock.SleepMs(std::min(kSliceMs, env_.poll_ms - slept));
    }
  }
}

// The counts are rebuilt from the slots. A started device whose worker returned 0 counts as
// upgraded and records run_version_. upgraded_ is set only when something started and nothing
// failed, so skipped devices do not prevent it, and it is never cleared here.
UpgradeSummary UpgradeBatch::Finish() {
  if (running()) WaitForWorkers({});
  summary_ = UpgradeSummary();
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = *slots_[i];
    UpgradeDeviceResult& r = results_[i];
    if (!s.started) {
      ++summary_.skipped;
      continue;
    }
    ++summary_.started;
    r.status = s.result.load();
    if (r.status == 0) {
      r.outcome = UpgradeOutcome::kUpgraded;
      installed_[i] = run_version_;
      ++summary_.upgraded;
    } else {
      r.outcome = UpgradeOutcome::kFailed;
      ++summary_.failed;
    }
  }
  if (summary_.started > 0 && summary_.failed == 0) upgraded_ = true;
  return summary_;
}

std::vector<std::pair<std::string, std::string>> UpgradeBatch::ResultMessages() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (summary_.started == 0) return out;
  const std::string title = Tr("Upgrade Firmware");
  for (size_t i = 0; i < results_.size(); ++i)
    if (results_[i].outcome == UpgradeOutcome::kFailed)
      out.emplace_back(Format("%s (MAC = %s ) %s!", Tr("Firmware upgrade for the device ").c_str(),
                              DeviceLabel(i).c_str(), Tr("Failed").c_str()),
                       title);
  // The all-succeeded text is used only when there are neither failures nor skipped devices;
  // otherwise the counts are spelled out.
  if (summary_.failed == 0 && summary_.skipped == 0) {
    out.emplace_back(Tr("Firmware upgrade for all selected devices succeeded."), title);
    return out;
  }
  // Devices that were never started count neither as failed nor as
  // upgraded, but the user is told how many there were.
  std::string text = Format("%d %s %d %s\n", summary_.upgraded, Tr("devices are upgraded successfully.").c_str(),
                            summary_.failed, Tr("devices are upgraded failed.").c_str());
  if (summary_.skipped > 0) text += Format("%d %s\n", summary_.skipped, Tr("devices are skipped.").c_str());
  out.emplace_back(text, title);
  return out;
}

// Polls every 10 ms until no started worker is running. Slots, which hold the keepers, are cleared
// before the per-device views and the turns that those keepers may still be asking through.
void UpgradeBatch::ReleaseRun() {
  // Detached workers write to their slot and use their keeper until they
  // have set the flag: never free either before that.
  platform::Clock& clock = env_.clock != nullptr ? *env_.clock : platform::SystemClock();
  while (running()) clock.SleepMs(10);
  slots_.clear();
  turn_uis_.clear();
  turns_.reset();
}

CServerKeeper* UpgradeBatch::keeper(size_t index) const {
  return index < slots_.size() ? slots_[index]->keeper.get() : nullptr;
}

}  // namespace session
