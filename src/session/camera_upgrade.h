#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/onvif_link.h"

// Firmware upgrades of other makers' cameras (ONVIF), all at once: each
// camera logged in, sent the image (it has no header to check: the camera
// judges it), waited for while it restarts, found again by its endpoint
// reference and read again. A camera counts as upgraded when it came back
// with another firmware version than it had.
namespace session {

struct CameraUpgradeState {
  std::string address;  // where the camera is (after the upgrade: where it came back)
  std::string stage;    // "Connecting", "Uploading", "Rebooting", "Waiting for the device", "Checking Firmware", "Done"
  std::string before, after;  // firmware versions
  bool finished = false;
  int32_t status = 0;  // 0 upgraded, else why not
  std::string note;    // what happened, for the user
};

class CameraUpgrade {
 public:
  CameraUpgrade(std::vector<OnvifConnectParams> cameras, std::string image);
  ~CameraUpgrade();  // waits for the workers
  CameraUpgrade(const CameraUpgrade&) = delete;
  CameraUpgrade& operator=(const CameraUpgrade&) = delete;

  // One worker a camera.
  void Start();
  bool Finished() const;
  std::vector<CameraUpgradeState> States() const;

 private:
  void Run(size_t index);
  void Update(size_t index, const std::function<void(CameraUpgradeState&)>& change);

  std::vector<OnvifConnectParams> cameras_;
  std::string image_;
  mutable std::mutex mutex_;
  std::vector<CameraUpgradeState> states_;
  std::vector<std::thread> workers_;
};

}  // namespace session
