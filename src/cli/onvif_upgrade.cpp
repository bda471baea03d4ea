// snav upgrade of other makers' ONVIF cameras, in the shape of the native
// batch: every device connected at once, one model only, the file sent to
// each through StartFirmwareUpgrade and its upload address, then each device
// found again by its endpoint reference and its firmware version read back.
// An ONVIF firmware file has no header that could be checked beforehand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/device_session.h"
#include "cli/json.h"
#include "cli/onvif_session.h"
#include "cli/progress.h"
#include "cli/session_commands.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "discovery/discovery_keeper.h"
#include "platform/trace.h"
#include "session/upgrade_batch.h"

namespace cli {
namespace {

using namespace devaccess::onvif;

// As long as a session command's search for one device.
constexpr auto kNativeSearch = std::chrono::seconds(5);

enum class Kind { kUnknown, kNative, kOnvif };

// Runs each(index) for count devices at once (at most 16 threads), as the
// native batch connects its devices; idle is called on this thread meanwhile.
void AtOnce(size_t count, const std::function<void(size_t)>& each, const std::function<void()>& idle = {}) {
  session::DeviceTurns turns(count);
  session::ForEachDeviceAtOnce(turns, count, each, idle);
}

// One device of the run. The worker adds stages while the main thread
// prints them; everything else is touched by one thread at a time.
struct Target {
  UpgradeDeviceReport report;
  std::string ip;
  int32_t port = 80;
  std::unique_ptr<OnvifSession> session;
  std::string model;     // maker and model, as the device names them
  std::string endpoint;  // its identity for the search after the upgrade
  int64_t expected_down_s = 0;

  void SetStage(const std::string& text) {
    std::lock_guard lock(mutex);
    stages.push_back(text);
  }
  // The stages not printed yet: each is shown, also one that passed quickly.
  std::vector<std::string> TakeStages() {
    std::lock_guard lock(mutex);
    return std::exchange(stages, {});
  }

 private:
  std::mutex mutex;
  std::vector<std::string> stages;
};

// What the upload's refusal means, in the words of its HTTP status.
std::string UploadFailure(int32_t rc, const FirmwareUpload& upload) {
  if (rc == kOnvifUploadRefused && upload.http_status == 415)
    return "the device refused the file as not its kind of image (HTTP 415 Unsupported Media Type)";
  if (rc == kOnvifUploadRefused && upload.http_status == 500)
    return "the device failed to take the image (HTTP 500 Internal Server Error)";
  if (rc == kOnvifHttpStatus && upload.http_status != 0)
    return "the upload got HTTP " + std::to_string(upload.http_status);
  return OnvifStatusText(rc);
}

bool ReadFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  data = all.str();
  return !in.bad();
}

// The endpoint reference of each target from one search, asked again for
// the ones that have not answered yet.
void FindEndpoints(const std::vector<Target*>& targets) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (std::all_of(targets.begin(), targets.end(), [](const Target* t) { return !t->endpoint.empty(); })) return;
    OnvifSearchOptions o;
    o.wait_ms = 2000;
    o.probes = 2;
    std::vector<DiscoveredDevice> found;
    if (SearchOnvifDevices(o, found) != 0) return;
    for (Target* t : targets)
      for (const DiscoveredDevice& d : found)
        if (d.address == t->ip && d.port == t->port) t->endpoint = d.endpoint;
  }
}

}  // namespace

int ChooseUpgradeProtocol(const CommandLine& line, bool& onvif) {
  onvif = false;
  const KeeperOptions& k = line.session;
  const std::vector<std::string>& names = line.upgrade.devices;
  const bool other_user = !k.user.empty() && k.user != "root" && !k.user_from_config;
  std::vector<std::string> ips(names.size());
  std::vector<int32_t> ports(names.size(), 80);
  std::vector<Kind> kinds(names.size(), Kind::kUnknown);
  bool any_address = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (NormaliseMacText(names[i]))
      kinds[i] = Kind::kNative;
    else if (ParseIpPort(names[i], ips[i], ports[i]))
      any_address = true;
  }
  if (k.protocol == "onvif") {
    for (size_t i = 0; i < names.size(); ++i)
      if (ips[i].empty()) return UsageError(names[i] + ": an ONVIF device is given as IP[:PORT]");
    onvif = true;
    return kExitOk;
  }
  // A MAC is always one of the maker's devices: a selection of MACs needs no search.
  if (k.protocol == "native" || !any_address) return other_user ? UsageError(kNativeUserOnly) : kExitOk;

  // One native search for every address, then ONVIF's answer from those it missed.
  auto missing = [&] {
    return std::any_of(kinds.begin(), kinds.end(), [&](Kind kind) { return kind == Kind::kUnknown; });
  };
  SearchAnswers(nullptr, std::chrono::steady_clock::now() + kNativeSearch, [&](const FoundDevice& record) {
    for (size_t i = 0; i < names.size(); ++i)
      if (kinds[i] == Kind::kUnknown && !ips[i].empty() && ips[i] == record.ip) kinds[i] = Kind::kNative;
    return !missing();
  });
  AtOnce(names.size(), [&](size_t i) {
    platform::TraceDevice traced(names[i]);
    if (kinds[i] == Kind::kUnknown && !ips[i].empty() && AnswersOnvif(ips[i], ports[i], k.timeout_ms))
      kinds[i] = Kind::kOnvif;
  });
  std::string native_list, onvif_list;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string& list = kinds[i] == Kind::kNative ? native_list : onvif_list;
    if (kinds[i] != Kind::kUnknown) list += (list.empty() ? "" : ", ") + names[i];
  }
  if (!native_list.empty() && !onvif_list.empty())
    return UsageError("the maker's devices (" + native_list + ") and ONVIF devices (" + onvif_list +
                      ") are not one model: upgrade them in runs of their own; nothing was sent");
  onvif = !onvif_list.empty();
  if (!onvif && other_user) return UsageError(kNativeUserOnly);
  return kExitOk;
}

int OnvifUpgrade(CommandLine& line) {
  const bool json = line.global.json;
  const std::string& file = line.upgrade.file;
  const std::vector<std::string>& names = line.upgrade.devices;
  if (line.upgrade.force)
    return UsageError("--force: a file for ONVIF devices is not checked, so there is nothing to force");
  std::string image;
  if (!ReadFile(file, image)) {
    const std::string why = UnreadableReason(file);
    return ReportError(-1, "cannot read " + file + (why.empty() ? "" : ": " + why));
  }
  if (image.empty()) return ReportError(-1, file + " is empty");
  std::fprintf(stderr,
               "snav: %s goes to the ONVIF devices unchecked: their firmware files have no header to check, "
               "so each device judges the file itself\n",
               file.c_str());
  if (!json) std::printf("firmware %s (%zu bytes, unchecked)\n", file.c_str(), image.size());

  KeeperOptions& shared = line.session;
  const std::string user = shared.user.empty() ? kOnvifDefaultUser : shared.user;
  std::string password = shared.password;
  std::fill(shared.password.begin(), shared.password.end(), '\0');
  auto options_for = [&](const std::string& device) {
    KeeperOptions o;
    o.device = device;
    o.password = password;
    o.user = user;
    o.timeout_ms = shared.timeout_ms;
    return o;
  };

  std::vector<std::unique_ptr<Target>> targets;
  for (const std::string& name : names) {
    auto t = std::make_unique<Target>();
    t->report.name = name;
    t->report.protocol = "onvif";
    ParseIpPort(name, t->ip, t->port);
    targets.push_back(std::move(t));
  }

  // Every device connected and read at once; the ones that fail are skipped.
  AtOnce(targets.size(), [&](size_t i) {
    Target& t = *targets[i];
    platform::TraceDevice traced(t.report.name);
    KeeperOptions o = options_for(t.report.name);
    t.session = std::make_unique<OnvifSession>();
    std::string error;
    if (int32_t rc = t.session->TryStart(o, error); rc != kOnvifOk) {
      t.report.note = HexStatus(rc) + " " + error;
      t.session.reset();
      return;
    }
    const OnvifDeviceModel& m = t.session->model();
    t.model = m.info.manufacturer + " " + m.info.model;
    t.report.before = m.info.firmware;
    t.report.mac = m.network.hw_address;
  });

  // One model at a time: the first device connected names it.
  std::vector<Target*> accepted;
  const Target* first = nullptr;
  for (auto& t : targets) {
    if (!t->session) continue;
    if (first == nullptr) first = t.get();
    if (t->model != first->model) {
      t->report.note = "another model (" + t->model + ") than " + first->report.name + "'s (" + first->model +
                       "): one model at a time";
      t->session.reset();
      continue;
    }
    accepted.push_back(t.get());
  }
  // Without its endpoint reference a device could not be found again.
  FindEndpoints(accepted);
  std::vector<Target*> started;
  for (Target* t : accepted) {
    if (t->endpoint.empty()) {
      t->report.note = "the device did not answer the search, so it could not be found again after the upgrade; "
                       "nothing was sent";
      t->session.reset();
      continue;
    }
    t->report.started = true;
    started.push_back(t);
  }

  // On a terminal one line per device, redrawn in place; else every stage
  // as a line of its own, also one that passed quickly.
  Progress progress(line.global);
  std::vector<std::string> shown(started.size(), "waiting");
  auto print = [&] {
    std::vector<std::string> lines;
    for (size_t i = 0; i < started.size(); ++i) {
      Target* t = started[i];
      for (const std::string& stage : t->TakeStages()) {
        shown[i] = stage;
        if (json || progress.on()) continue;
        std::printf("%-24s %s\n", t->report.name.c_str(), stage.c_str());
        std::fflush(stdout);
      }
      lines.push_back(UpgradeLine(t->report.name, shown[i], 0, 0, 0));
    }
    progress.Show(lines);
  };
  AtOnce(
      started.size(),
      [&](size_t i) {
        Target& t = *started[i];
        platform::TraceDevice traced(t.report.name);
        auto fail = [&](int32_t rc, const std::string& note) {
          t.report.result = rc;
          t.report.note = HexStatus(rc) + " " + note;
          t.SetStage("failed");
        };
        t.SetStage("Uploading");
        FirmwareUpload upload;
        if (int32_t rc = t.session->client().UpgradeFirmware(image, upload); rc != kOnvifOk)
          return fail(rc, UploadFailure(rc, upload));
        t.session.reset();
        // The device may install for a while before it goes down: ExpectedDownTime bounds both waits.
        const int down = static_cast<int>(std::clamp<int64_t>(upload.expected_down_time_s, 0, 3600));
        t.SetStage("Rebooting (the device expects " + std::to_string(down) + " s)");
        WaitSilent(t.ip, t.port, std::max(kGoingDownSeconds, down));
        t.SetStage("Waiting for the device");
        DiscoveredDevice back;
        if (!FindAgain(t.endpoint, back, down + kFindAgainSeconds))
          return fail(kOnvifTimedOut, "the device took the file but was not found again within " +
                                          std::to_string(down + kFindAgainSeconds) + " s");
        t.SetStage("Checking Firmware");
        const std::string where = back.address + ":" + std::to_string(back.port);
        KeeperOptions o = options_for(where);
        OnvifSession again;
        std::string error;
        if (int32_t rc = again.TryStart(o, error); rc != kOnvifOk) {
          t.report.note = "the device answers again, but its firmware version could not be read: " + error;
        } else {
          t.report.after = again.model().info.firmware;
          // The device took the file and came back, yet may not have installed it.
          if (t.report.after == t.report.before) t.report.note = "the device reports the version it had before";
        }
        if (where != t.ip + ":" + std::to_string(t.port))
          t.report.note += (t.report.note.empty() ? "" : "; ") + std::string("the device is now at ") + where;
        t.SetStage("done");
      },
      print);
  print();
  progress.Clear();
  std::fill(password.begin(), password.end(), '\0');

  std::vector<UpgradeDeviceReport> reports;
  for (const auto& t : targets) reports.push_back(t->report);
  return ReportUpgradeResults(file, reports, json);
}

}  // namespace cli
