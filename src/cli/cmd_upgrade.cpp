// snav upgrade: the upgrade dialog's batch from the command line. The file is
// checked against every device as the dialog checks it, then up to 16
// devices are upgraded at once, one worker each.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/session_commands.h"
#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "session/thread_helper.h"
#include "upgrade/engine/firmware_check.h"
#include "upgrade/engine/firmware_info.h"

namespace cli {
namespace {

using session::CServerKeeper;

constexpr size_t kBatch = 16;

struct Device {
  std::string name;
  KeeperOptions options;
  std::unique_ptr<KeeperSession> session;
  std::string mac;
  std::string before;
  std::string after;
  std::string note;  // why it was skipped, or the failure
  bool started = false;
  std::atomic<int32_t> finished{0};
  std::atomic<int32_t> result{0};
  std::string shown;
};

std::string Bytes(uint64_t n) {
  char text[32];
  if (n >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1024 * 1024));
  else
    std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(n) / 1024);
  return text;
}

std::string Hex(int32_t rc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
  return text;
}

}  // namespace

int RunUpgrade(const std::vector<std::string>& args, const GlobalOptions& global) {
  std::string file;
  bool force = false;
  std::string password;
  bool password_given = false;
  TerminalInteraction shared_ui;
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--force") {
      force = true;
    } else if (a == "--password" || a == "--answer-password") {
      if (i + 1 >= args.size()) return UsageError(a + " needs a value");
      if (a == "--password") {
        password = args[++i];
        password_given = true;
      } else {
        shared_ui.passwords.push_back(args[++i]);
      }
    } else if (a == "--yes" || a == "--no") {
      shared_ui.yes_no = a == "--yes" ? 1 : 0;
    } else if (a.rfind("--", 0) == 0) {
      return UsageError("upgrade: unknown option '" + a + "'");
    } else if (file.empty()) {
      file = a;
    } else {
      names.push_back(a);
    }
  }
  if (file.empty() || names.empty()) return UsageError("upgrade FILE DEVICE... [--force]");

  upgrade::FirmwareFileInfo info{};
  int32_t rc = upgrade::ReadFirmwareFileInfo(file.c_str(), &info);
  if (rc != 0) return ReportError(rc, "cannot read the firmware header of " + file);
  const std::string version = info.texts[0];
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

  std::vector<std::unique_ptr<Device>> devices;
  for (const std::string& name : names) {
    auto d = std::make_unique<Device>();
    d->name = name;
    d->options.device = name;
    d->options.password = password;
    d->options.password_given = password_given;
    d->options.ui = shared_ui;
    devices.push_back(std::move(d));
  }
  if (!password_given) {
    // One prompt for all devices, as for the other commands.
    KeeperOptions probe;
    std::vector<std::string> rest;
    if (int prc = ParseKeeperOptions({names[0]}, probe, rest, {}, {}); prc != kExitOk) return prc;
    for (auto& d : devices) d->options.password = probe.password;
  }

  // Connect and check each device; the ones that fail are skipped.
  for (auto& d : devices) {
    d->session = std::make_unique<KeeperSession>(service.get(), library);
    std::string error;
    KeeperOptions options = d->options;
    int32_t crc = d->session->TryStart(options, error);
    if (crc != 0) {
      d->note = Hex(crc) + " " + error;
      d->session.reset();
      continue;
    }
    CServerKeeper& k = d->session->keeper();
    d->mac = k.MacText();
    d->before = k.FirmwareVersion();
    upgrade::FirmwareCheckResult check =
        upgrade::CheckFirmwareAgainstDevice(version, d->before, k.identity().derivative_brand);
    if (check.verdict == upgrade::FirmwareVerdict::kOlder && !force) {
      d->note = std::string(check.message) + " (--force upgrades anyway)";
    } else if (check.verdict == upgrade::FirmwareVerdict::kModelUnmatched ||
               check.verdict == upgrade::FirmwareVerdict::kInvalid) {
      d->note = std::string(check.title) + ": " + check.message;
    }
    if (!d->note.empty()) d->session.reset();
  }

  const bool tty = isatty(STDOUT_FILENO) == 1 && !global.json;
  for (size_t first = 0; first < devices.size(); first += kBatch) {
    size_t last = std::min(devices.size(), first + kBatch);
    for (size_t i = first; i < last; ++i) {
      Device& d = *devices[i];
      if (!d.session) continue;
      int32_t src = StartThreadHelper<CServerKeeper>(&d.session->keeper(), &CServerKeeper::UpgradeFirmwareWorker,
                                                     &file, &d.finished, &d.result);
      if (src != 0) {
        d.note = src == -1 ? "Insufficient resource when create new thread!" : "Cannot run thread!";
        continue;
      }
      d.started = true;
    }
    for (;;) {
      bool running = false;
      for (size_t i = first; i < last; ++i) {
        Device& d = *devices[i];
        if (!d.started) continue;
        bool done = d.finished.load() != 0;
        running = running || !done;
        uint64_t sent = 0, total = 0;
        d.session->keeper().UpgradeProgress(&sent, &total);
        std::string stage = done ? (d.result.load() == 0 ? "done" : "failed") : d.session->keeper().UpgradeStageText();
        std::string line = stage;
        if (!done && total != 0 && stage == "Uploading") line += " " + Bytes(sent) + " / " + Bytes(total);
        // On a terminal every change shows; otherwise each stage once.
        std::string key = tty ? line : stage;
        if (key != d.shown && !global.json && !stage.empty()) {
          std::printf("%-24s %s\n", d.name.c_str(), line.c_str());
          std::fflush(stdout);
        }
        d.shown = key;
      }
      if (!running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(tty ? 1000 : 250));
    }
  }

  // Each device that came back is asked for its firmware version.
  int succeeded = 0, started = 0;
  for (auto& d : devices) {
    if (!d->started) continue;
    ++started;
    if (d->result.load() != 0) {
      d->note = Hex(d->result.load()) + " upgrade failed";
      continue;
    }
    ++succeeded;
    d->session.reset();
    KeeperSession again(service.get(), library);
    KeeperOptions options = d->options;
    options.device = d->mac;
    std::string error;
    if (again.TryStart(options, error) == 0)
      d->after = again.keeper().FirmwareVersion();
    else
      d->note = "upgraded, but the device did not answer afterwards: " + error;
  }

  if (global.json) {
    JsonWriter j;
    j.BeginObject().Key("firmware").String(version).Key("devices").BeginArray();
    for (auto& d : devices) {
      const char* state = !d->started ? "skipped" : d->result.load() == 0 ? "upgraded" : "failed";
      j.BeginObject().Key("device").String(d->name).Key("mac").String(d->mac).Key("result").String(state)
          .Key("status").String(Hex(d->started ? d->result.load() : -1))
          .Key("before").String(d->before).Key("after").String(d->after).Key("note").String(d->note).EndObject();
    }
    j.EndArray().Key("upgraded").Number(succeeded).Key("started").Number(started)
        .Key("skipped").Number(static_cast<long long>(devices.size()) - started).EndObject();
    std::printf("%s\n", j.str().c_str());
  } else {
    for (auto& d : devices) {
      if (!d->started)
        std::printf("%-24s skipped: %s\n", d->name.c_str(), d->note.c_str());
      else if (d->result.load() == 0)
        std::printf("%-24s upgraded %s -> %s%s%s\n", d->name.c_str(), d->before.c_str(), d->after.c_str(),
                    d->note.empty() ? "" : "; ", d->note.c_str());
      else
        std::printf("%-24s failed: %s\n", d->name.c_str(), d->note.c_str());
    }
    std::printf("%d of %d started devices upgraded, %zu skipped\n", succeeded, started,
                devices.size() - static_cast<size_t>(started));
  }
  devices.clear();
  ServerManager_Release(&library);
  return succeeded == started && started > 0 ? kExitOk : kExitFailed;
}

}  // namespace cli
