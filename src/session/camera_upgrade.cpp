/*
 * Upgrades firmware on several ONVIF cameras in parallel, with one worker thread per camera
 * started by Start and joined by the destructor. Each worker walks Run's stages in order (connect,
 * upload, wait for the reboot, rediscover, reconnect, compare versions) and records progress in
 * its own slot of states_. It always writes through Update under mutex_, so Finished and States
 * can be polled from another thread at any time. Workers only read cameras_ and image_, and the
 * stored passwords are cleared only after every worker has been joined.
 */
#include "session/camera_upgrade.h"

#include <algorithm>

#include "devaccess/onvif/onvif_rediscover.h"
#include "devaccess/onvif/onvif_status.h"
#include "common/tr_later.h"
#include "session/interaction.h"

namespace session {
namespace {

using namespace devaccess::onvif;

constexpr uint32_t kGoingDownMs = 15000;
constexpr uint32_t kComeBackMs = 120000;

}  // namespace

CameraUpgrade::CameraUpgrade(std::vector<OnvifConnectParams> cameras, std::string image)
    : cameras_(std::move(cameras)), image_(std::move(image)), states_(cameras_.size()) {
  // Each state starts with the configured address; Run replaces it with the address the camera
  // came back at.
  for (size_t i = 0; i < cameras_.size(); ++i) states_[i].address = cameras_[i].address;
}

CameraUpgrade::~CameraUpgrade() {
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  // This runs after the joins, so no worker can still be reading a password while it is
  // overwritten.
  for (OnvifConnectParams& c : cameras_) std::fill(c.password.begin(), c.password.end(), '\0');
}

void CameraUpgrade::Start() {
  for (size_t i = 0; i < cameras_.size(); ++i) workers_.emplace_back([this, i] { Run(i); });
}

bool CameraUpgrade::Finished() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::all_of(states_.begin(), states_.end(), [](const CameraUpgradeState& s) { return s.finished; });
}

std::vector<CameraUpgradeState> CameraUpgrade::States() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return states_;
}

void CameraUpgrade::Update(size_t index, const std::function<void(CameraUpgradeState&)>& change) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The change runs with the non-recursive mutex_ held, so it must not call Finished, States or
  // Update itself.
  change(states_[index]);
}

void CameraUpgrade::Run(size_t index) {
  const OnvifConnectParams& camera = cameras_[index];
  auto stage = [&](const char* text) { Update(index, [&](CameraUpgradeState& s) { s.stage = Tr(text); }); };
  auto end = [&](int32_t status, const std::string& note) {
    Update(index, [&](CameraUpgradeState& s) {
      s.status = status;
      s.note = note;
      s.finished = true;
      // Every return from Run goes through end, which sets finished; Finished reports true only
      // once each worker has reached it.
      s.stage = Tr(status == 0 ? TrLater("Done") : TrLater("Failed"));
    });
  };
  stage(TrLater("Connecting"));
  std::unique_ptr<OnvifLink> link;
  if (int32_t rc = OnvifLink::OpenQuietly(camera, link); rc != kOnvifOk)
    return end(rc, rc == kOnvifNotAuthorized ? Tr("The camera refused the user name or the password.")
                                             : OnvifStatusText(rc));
  const std::string before = link->model().info.firmware;
  Update(index, [&](CameraUpgradeState& s) { s.before = before; });
  stage(TrLater("Uploading"));
  FirmwareUpload upload;
  if (int32_t rc = link->SendFirmware(image_, upload); rc != kOnvifOk) {
    const std::string why = rc == kOnvifUploadRefused && upload.http_status == 415
                                ? Tr("The camera refused the file's type (HTTP 415).")
                            : rc == kOnvifUploadRefused ? Tr("The camera could not take the file (HTTP error).")
                                                        : std::string(OnvifStatusText(rc));
    return end(rc, why);
  }
  link.reset();
  // This is the camera's own down-time estimate, kept between 0 and 3600 s. Example: 90 s gives
  // down_ms 90000, so the first wait uses going_down_ms max(15000, 90000) = 90000 and limit_ms
  // 90000 + 120000 = 210000. An estimate of 0 gives 15000 and 120000.
  const uint32_t down_ms = static_cast<uint32_t>(std::clamp<int64_t>(upload.expected_down_time_s, 0, 3600) * 1000);
  stage(TrLater("Rebooting"));
  RediscoverOptions o;
  o.going_down_ms = std::max(kGoingDownMs, down_ms);
  o.limit_ms = down_ms + kComeBackMs;
  WaitUntilSilent(camera.address, camera.port, o);
  stage(TrLater("Waiting for the device"));
  DiscoveredDevice back;
  // The search for the returning camera keeps the same limit_ms but goes back to the base
  // going_down_ms.
  o.going_down_ms = kGoingDownMs;
  if (!FindAgain(camera.endpoint, back, o))
    return end(kOnvifTimedOut, Tr("The camera took the file but did not come back."));
  stage(TrLater("Checking Firmware"));
  // The copy keeps the user name and password, while address, port and path come from the
  // rediscovered device, since the camera may come back somewhere else.
  OnvifConnectParams again = camera;
  again.address = back.address;
  again.port = back.port;
  again.path = back.path;
  Update(index, [&](CameraUpgradeState& s) { s.address = back.address; });
  if (int32_t rc = OnvifLink::OpenQuietly(again, link); rc != kOnvifOk)
    return end(rc, Tr("The camera came back, but its firmware version could not be read."));
  const std::string after = link->model().info.firmware;
  Update(index, [&](CameraUpgradeState& s) { s.after = after; });
  // The version read back decides: the same one means the file was not installed.
  if (after == before) return end(kOnvifFault, Tr("The camera came back with the firmware it had before."));
  end(0, "");
}

}  // namespace session
