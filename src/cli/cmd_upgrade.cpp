// snav upgrade: the upgrade dialog's batch from the command line. The file is
// checked against every device as the dialog checks it, then up to 16
// devices are connected and upgraded at once, one worker each.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/progress.h"
#include "cli/session_commands.h"
#include "cli/terminal.h"
#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "platform/trace.h"
#include "session/upgrade_batch.h"
#include "upgrade/firmware_info.h"

namespace cli {
namespace {

using session::CServerKeeper;
using session::UpgradeOutcome;

struct Device : UpgradeDeviceReport {
  std::string shown;  // the last stage printed
  Pace pace;          // of the upload, for the terminal's line
};

// The file check's question and messages answered from the command line:
// an older file only with --force; what was said becomes the device's note.
class CheckAnswers : public session::Interaction {
 public:
  explicit CheckAnswers(bool force) : force_(force) {}
  std::string note;

  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
  void ShowAuthenticationError() override {}
  bool AskYesNo(const std::string& message, const std::string&, session::Icon, bool) override {
    if (!force_) note = message + " (--force upgrades anyway)";
    return force_;
  }
  void ShowMessage(const std::string& message, const std::string& title, session::Icon) override {
    note = title + ": " + message;
  }

 private:
  bool force_;
};

// One device's answers while the devices connect at once: scripted answers
// of its own (each device is given every --answer-password, as when the
// devices were connected one after another), and what the terminal shows or
// asks in the device's turn. Progress lines of each connect are left out.
class DeviceAnswers : public session::Interaction {
 public:
  DeviceAnswers(const TerminalInteraction& own, session::TurnInteraction& turn) : own_(own), turn_(turn) {}

  void BeginBusy(const std::string&) override {}
  void EndBusy() override {}
  bool AskPassword(const std::string& title, std::string& password) override {
    bool ok = false;
    turn_.InTurn([&] { ok = own_.AskPassword(title, password); });
    return ok;
  }
  void ShowAuthenticationError() override {
    turn_.InTurn([&] { own_.ShowAuthenticationError(); });
  }
  bool AskYesNo(const std::string& message, const std::string& title, session::Icon icon, bool yes) override {
    bool answer = false;
    turn_.InTurn([&] { answer = own_.AskYesNo(message, title, icon, yes); });
    return answer;
  }
  void ShowMessage(const std::string& message, const std::string& title, session::Icon icon) override {
    turn_.InTurn([&] { own_.ShowMessage(message, title, icon); });
  }

 private:
  TerminalInteraction own_;
  session::TurnInteraction& turn_;
};

// A connected device: the session and the answers its keeper asks through.
struct Connection {
  Connection(devaccess::NetService* service, ServerManagerHandle library, const TerminalInteraction& own,
             session::TurnInteraction& turn)
      : answers(own, turn), session(service, library) {}
  DeviceAnswers answers;
  KeeperSession session;
};

}  // namespace

int RunUpgrade(CommandLine& line) {
  const GlobalOptions& global = line.global;
  const std::string& file = line.upgrade.file;
  const std::vector<std::string>& names = line.upgrade.devices;
  const bool force = line.upgrade.force;
  // One prompt for all devices, as for the other commands.
  if (int rc = ResolvePassword(line.session); rc != kExitOk) return rc;
  bool onvif = false;
  if (int rc = ChooseUpgradeProtocol(line, onvif); rc != kExitOk) return rc;
  if (onvif) return OnvifUpgrade(line);
  const std::string password = line.session.password;
  const bool password_given = line.session.password_given;
  TerminalInteraction& shared_ui = line.session.ui;

  upgrade::FirmwareFileInfo info{};
  int32_t rc = upgrade::ReadFirmwareFileInfo(file.c_str(), &info);
  if (rc != 0) {
    const std::string why = UnreadableReason(file);
    return ReportError(rc, "cannot read the firmware header of " + file + (why.empty() ? "" : ": " + why));
  }
  const std::string version(info.texts[0], strnlen(info.texts[0], sizeof info.texts[0]));
  if (!global.json) std::printf("firmware %s (kind %u)\n", version.c_str(), info.kind);

  // One network service and library instance for every device, as in the wizard.
  std::unique_ptr<devaccess::NetService> service;
  devaccess::NetServiceOptions net;
  rc = devaccess::NetService::Create(net, service);
  if (rc != devaccess::kNetOk) return ReportError(rc, "network service");
  ServerManagerHandle library = nullptr;
  ServerManager_VersionInfo library_version{};
  ServerManager_GetVersionInfo(&library_version);
  rc = ServerManager_Initial(&library, service.get(), 2 * static_cast<int32_t>(names.size()) + 4, 0, &library_version);
  if (rc != 0) return ReportError(rc, "device library");

  auto options_for = [&](const std::string& device) {
    KeeperOptions options;
    options.device = device;
    options.password = password;
    options.password_given = password_given;
    options.timeout_ms = line.session.timeout_ms;
    options.ui = shared_ui;
    return options;
  };

  // Each device is found and connected as the session commands do, and the
  // file is checked against it; the ones that fail are skipped.
  session::UpgradeBatchEnvironment env;
  env.connect = [&](const session::UpgradeDevice& device, session::TurnInteraction& turn, int32_t& status,
                    std::string& note) -> std::shared_ptr<CServerKeeper> {
    KeeperOptions options = options_for(device.name);
    auto connection = std::make_shared<Connection>(service.get(), library, options.ui, turn);
    std::string error;
    status = connection->session.TryStart(options, connection->answers, error);
    if (status != 0) {
      note = HexStatus(status) + " " + error;
      return nullptr;
    }
    // The keeper lives as long as its session.
    return std::shared_ptr<CServerKeeper>(connection, &connection->session.keeper());
  };
  env.accept = [&](const session::UpgradeDevice&, CServerKeeper& keeper, std::string& note) {
    CheckAnswers answers(force);
    const session::FirmwareChoice choice = session::UpgradeBatch::CheckFirmwareVersion(
        version, keeper.FirmwareVersion(), keeper.identity().derivative_brand, answers);
    note = answers.note;
    return choice.accepted;
  };
  // On a terminal one line per device, redrawn in place; else each stage
  // once, as a line of its own.
  Progress progress(global);
  env.poll_ms = 250;

  std::vector<Device> devices(names.size());
  for (size_t first = 0; first < names.size(); first += session::kMaxUpgradeDevices) {
    const size_t last = std::min(names.size(), first + session::kMaxUpgradeDevices);
    session::UpgradeBatch batch(library, service.get(), false, shared_ui, env);
    std::vector<session::UpgradeDevice> group;
    for (size_t i = first; i < last; ++i) {
      devices[i].name = names[i];
      session::UpgradeDevice d;
      d.name = names[i];
      group.push_back(d);
    }
    batch.SetDevices(std::move(group));
    batch.Start(file);

    auto print = [&] {
      const auto now = std::chrono::steady_clock::now();
      const std::vector<session::UpgradeDeviceProgress> all = batch.Progress();
      std::vector<std::string> lines;
      for (size_t i = 0; i < all.size(); ++i) {
        const session::UpgradeDeviceProgress& p = all[i];
        Device& d = devices[first + i];
        std::string stage = p.started ? p.stage : "";
        if (p.finished) stage = batch.WorkerStatus(i) == 0 ? "done" : "failed";
        if (progress.on()) {
          // Whatever the stage is called while the file goes out.
          const bool uploading = !p.finished && p.total != 0 && p.sent < p.total;
          if (uploading) d.pace.Add(now, p.sent);
          lines.push_back(UpgradeLine(d.name, stage.empty() ? "waiting" : stage, uploading ? p.sent : 0,
                                      uploading ? p.total : 0, d.pace.BytesPerSecond()));
        } else if (stage != d.shown && !global.json && !stage.empty()) {
          std::printf("%-24s %s\n", d.name.c_str(), stage.c_str());
          std::fflush(stdout);
        }
        if (!stage.empty()) d.shown = stage;
      }
      progress.Show(lines);
    };
    batch.WaitForWorkers(print);
    print();
    progress.Clear();
    batch.Finish();
    for (size_t i = first; i < last; ++i) {
      const session::UpgradeDeviceResult& r = batch.result(i - first);
      Device& d = devices[i];
      d.mac = r.mac;
      d.before = r.before;
      d.note = r.note;
      d.started = r.outcome == UpgradeOutcome::kUpgraded || r.outcome == UpgradeOutcome::kFailed;
      d.result = d.started ? r.status : 0;
      if (r.outcome == UpgradeOutcome::kFailed) d.note = HexStatus(r.status) + " upgrade failed";
    }
  }

  // Each device that came back is asked for its firmware version, all at
  // once, their questions in device order.
  std::vector<Device*> back;
  for (Device& d : devices)
    if (d.started && d.result == 0) back.push_back(&d);
  session::DeviceTurns turns(back.size());
  std::vector<std::unique_ptr<session::TurnInteraction>> turn_uis;
  for (size_t i = 0; i < back.size(); ++i) turn_uis.push_back(std::make_unique<session::TurnInteraction>(turns, i, shared_ui));
  session::ForEachDeviceAtOnce(turns, back.size(), [&](size_t i) {
    Device& d = *back[i];
    platform::TraceDevice traced(d.name);
    KeeperOptions options = options_for(d.mac);
    Connection again(service.get(), library, options.ui, *turn_uis[i]);
    std::string error;
    if (again.session.TryStart(options, again.answers, error) == 0)
      d.after = again.session.keeper().FirmwareVersion();
    else
      d.note = "upgraded, but the device did not answer afterwards: " + error;
  });

  ServerManager_Release(&library);
  return ReportUpgradeResults(version, std::vector<UpgradeDeviceReport>(devices.begin(), devices.end()), global.json);
}

int ReportUpgradeResults(const std::string& firmware, const std::vector<UpgradeDeviceReport>& devices, bool json) {
  int succeeded = 0, started = 0;
  for (const UpgradeDeviceReport& d : devices) {
    started += d.started ? 1 : 0;
    succeeded += d.started && d.result == 0 ? 1 : 0;
  }
  if (json) {
    PrintJson(UpgradeJson(firmware, devices));
  } else {
    const bool colour = ColourOn(stdout);
    auto word = [colour](const char* w) { return Paint(w, ToneOf(w), colour); };
    for (const UpgradeDeviceReport& d : devices) {
      if (!d.started)
        std::printf("%-24s %s: %s\n", d.name.c_str(), word("skipped").c_str(), d.note.c_str());
      else if (d.result == 0)
        std::printf("%-24s %s %s -> %s%s%s\n", d.name.c_str(), word("upgraded").c_str(), d.before.c_str(),
                    d.after.c_str(), d.note.empty() ? "" : "; ", d.note.c_str());
      else
        std::printf("%-24s %s: %s\n", d.name.c_str(), word("failed").c_str(), d.note.c_str());
    }
    std::printf("%d of %d started devices upgraded, %zu skipped\n", succeeded, started,
                devices.size() - static_cast<size_t>(started));
  }
  // A device skipped (not found, refused, wrong model) is a device not upgraded.
  if (succeeded == started && static_cast<size_t>(started) == devices.size()) return kExitOk;
  // The first started device's failure stands for the run, as other commands
  // report theirs.
  int32_t status = -1;
  for (const UpgradeDeviceReport& d : devices) {
    if (d.started && d.result != 0) {
      status = d.result;
      break;
    }
  }
  return ReportError(status, std::to_string(devices.size() - static_cast<size_t>(succeeded)) + " of " +
                                 std::to_string(devices.size()) + " devices not upgraded");
}

}  // namespace cli
