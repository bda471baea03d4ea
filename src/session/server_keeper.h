#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"
#include "discovery/drm_control.h"
#include "platform/clock.h"
#include "session/device_status.h"
#include "session/interaction.h"
#include "session/onvif_link.h"
#include "session/settings_model.h"
#include "upgrade/upgrade.h"

namespace devaccess {
class NetService;
}

namespace session {

// What the main dialog hands to Connect, taken from a discovery record.
struct ConnectParams {
  std::string user = "root";
  uint32_t http_port = 80;
  std::string address;  // dotted IPv4
  ServerManagerHandle library = nullptr;
  devaccess::NetService* service = nullptr;
  uint8_t type_byte = 0;   // low three bits choose the stream selector
  uint32_t flag_word = 0;  // bits 19-21 network flags, low byte the flag byte
  const uint8_t* mac = nullptr;  // required
  std::string label;
  std::string password;  // tried before any prompt; empty for the wizard
  // Each request's time-out, and the bound of the connect's probing for the
  // device; 0: 45 s a request, the probing at most 2 minutes.
  int32_t timeout_ms = 0;
};

// The parameters of a connect to a device a search found, at its listed
// address and port; the caller adds the library and the network service.
// mac points into record, which must outlive the connect.
ConnectParams ConnectParamsFor(const FoundDevice& record);

// 1 gives 1, 2 gives 2, anything else 0.
int StreamSelectorFromType(uint8_t type_byte);

// How the keeper waits, probes and searches; production uses the defaults,
// tests and fast lab runs replace them.
struct KeeperEnvironment {
  platform::Clock* clock = nullptr;  // SystemClock() when null
  // Pings until the address stops answering or the limit passes.
  std::function<int32_t(uint32_t limit_ms, const std::string& address)> ping_until_silent;
  // True when the address did not answer an echo within the limit.
  std::function<bool(const std::string& address, uint32_t limit_ms)> address_silent;
  std::function<bool(const std::string& address)> is_private;
  // The discovery client used by the reboot wait.
  std::function<int32_t(DRMHandle*, const DRMCreateOptions*)> drm_create;
  // Where upgrades sleep and search; null: the engine's defaults with this clock.
  std::function<void(UpgradeEnvironment&)> upgrade_environment;
  // Finds the PC network's Internet address (0 or -1).
  std::function<int32_t(std::string& address, const std::string& mac_hex12)> lookup_public_ip;
  // The PC's time now, which "sync with the PC" sends as local date and time.
  std::function<std::time_t()> now;
  // True once the user gave the connect up: it ends before its next request
  // or question. Note: It is called on the connecting thread.
  std::function<bool()> cancelled;
};

// The device's apply result and the progress the UI shows while it runs.
enum ApplyStep : int32_t {
  kApplyIdle = 0,
  kApplySending,
  kApplyWaitingReboot,
  kApplyReconnecting,
  kApplyTime,
  kApplyPassword,
  kApplyMobileView,
  kApplyDone,
};

// The program's connection to one device: server handle, interactive
// connect, settings model, reboot wait, and the long operations the UI runs
// on a ThreadHelper worker.
// Note: Not locked. The UI uses it from one thread at a time; the
// discovery callback of the reboot wait writes the address before it sets
// the rediscovered flag.
class CServerKeeper : public CDeviceSettings {
 public:
  ~CServerKeeper() override;

  // The one way to create a keeper: connected and loaded, or nullptr (the
  // connect procedure has told the user why).
  // status, when given, receives why there is no keeper (0 with one).
  static CServerKeeper* Connect(const ConnectParams& params, Interaction& ui, KeeperEnvironment env = {},
                                int32_t* status = nullptr);
  // The same for another maker's camera: its settings come and go through
  // ONVIF; what ONVIF cannot set is unsupported in the model.
  static CServerKeeper* ConnectOnvif(const OnvifConnectParams& params, Interaction& ui, KeeperEnvironment env = {},
                                     int32_t* status = nullptr);
  // The ONVIF camera, or nullptr for the maker's own device.
  const OnvifLink* onvif() const { return onvif_.get(); }

  // The connect procedure. When its time runs out (ConnectParams::timeout_ms)
  // it asks "Connect timeout"; an answer of the user gives it its time again.
  int32_t TryConnectDevice(int32_t silent_retries);
  int32_t LoadInfoFromServer();
  int32_t WaitRebootServer();
  static int32_t OnDRMCallback(void* context, int32_t event, const DRMDeviceInfo* record);
  int32_t RestoreDefaultAndWait();
  int32_t LookupPublicIP(std::string& address);

  // The apply sequence: 0, or the status of the step that failed.
  int32_t ApplySettings();
  int32_t SetSystemTime();
  int32_t aux_SetMobileViewResolution();
  int32_t RestoreNormalViewResolution();
  // On when the device has RTSP, supports mobile view and reports 176x144.
  bool IsMobileViewOn();

  // Status queries and live tests.
  int32_t SiteSurvey(std::string& reply);
  int32_t GetChannelRange(int* first, int* last);
  int32_t GetDDNSStatus(int32_t* success);
  int32_t GetPortForwardingStatus(int32_t* success);
  int32_t GetConnectionStatus(int32_t* connected);
  int32_t GetPPPoEStatus(int32_t* status);
  int32_t TestPPPoEAccount(const std::string& user, const std::string& password, int32_t* success);
  int32_t TestWirelessConnection(WirelessRecord& record, const std::string& remote_address);

  // Firmware upgrade of this device through the upgrade engine.
  int32_t UpgradeFirmware(const std::string& path);
  // For a ThreadHelper: argument is a const std::string* path.
  int32_t UpgradeFirmwareWorker(void* path);
  static void OnUpgradeStage(void* context, int32_t stage);
  std::string UpgradeStageText() const;
  // Bytes sent and total of the running upload (0/0 before it starts).
  void UpgradeProgress(uint64_t* sent, uint64_t* total) const;
  void NoteUpgradeBytes(uint64_t sent, uint64_t total);

  ServerHandle server() const { return server_; }
  ServerManagerHandle library() const { return library_; }
  const std::string& user() const { return user_; }
  // The apply step reached, for progress displays.
  ApplyStep apply_step() const { return apply_step_.load(); }
  // Told each step as the apply sequence enters it, on the worker's thread.
  void SetApplyObserver(std::function<void(ApplyStep)> observer) { apply_observer_ = std::move(observer); }
  // 12 upper-case hex digits.
  std::string MacHex12() const;
  std::string ModelName() const { return identity_.model_name; }
  std::string FirmwareVersion() const { return identity_.firmware_version; }

 private:
  CServerKeeper(Interaction& ui, KeeperEnvironment env);
  platform::Clock& clock() const;
  void FillServerInfo(ServerInfo& info, int32_t timeout_ms) const;
  int32_t Reconnect();
  bool Cancelled() const { return env_.cancelled && env_.cancelled(); }
  int32_t SendCommand(const std::string& command);
  int32_t ReadCommand(const std::string& command, int32_t size, std::string& reply);
  void EnterStep(ApplyStep step);
  // One pass of the wait for the restarted device: its second, or less when
  // the device answers with its address (true).
  bool WaitRediscoveryPass();

  Interaction& ui_;
  KeeperEnvironment env_;
  ServerHandle server_ = nullptr;
  ServerManagerHandle library_ = nullptr;
  devaccess::NetService* service_ = nullptr;
  std::string user_;
  int32_t request_timeout_ms_ = 0;
  uint32_t connect_limit_ms_ = 0;
  std::atomic<int32_t> rediscovered_{0};
  platform::Wakeup rediscovery_wakeup_;  // set with rediscovered_: ends the pass's wait
  std::atomic<ApplyStep> apply_step_{kApplyIdle};
  std::function<void(ApplyStep)> apply_observer_;
  mutable std::mutex upgrade_mutex_;
  std::string upgrade_stage_;
  uint64_t upgrade_sent_ = 0, upgrade_total_ = 0;
  std::unique_ptr<ServerParamAccess> params_;
  std::unique_ptr<ServerChannel> channel_;
  std::unique_ptr<OnvifLink> onvif_;
  // An ONVIF camera's apply and restore.
  int32_t ApplyOnvif();
  int32_t RestoreOnvif();
};

}  // namespace session
