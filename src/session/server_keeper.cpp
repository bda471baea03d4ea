/*
 * Holds one device session: its server handle, settings and identity, and the waits around
 * reboots. Connect makes the handle, probes the device's web server until it answers, opens it
 * with password prompts and loads the settings. ConnectOnvif uses an OnvifLink instead, and
 * ApplySettings and RestoreDefaultAndWait branch on it. A native apply uploads the settings, waits
 * for the reboot, finds the device again by MAC through a DRM search whose callback writes
 * values_.address, and then reconnects on a new handle. After that it sets time, password and
 * mobile view from the snapshot. The upgrade engine reports on its own thread, and the mutex
 * guards those fields.
 */
#include "session/server_keeper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <vector>

#include "ddns/public_ip.h"
#include "devaccess/sm_status.h"
#include "discovery/alias_addresses.h"
#include "netenv/netenv_detector.h"
#include "platform/netif.h"
#include "platform/trace.h"
#include "session/session_status.h"
#include "session/wireless_test.h"

namespace session {
namespace {

using namespace devaccess;

constexpr const char* kTag = "CServerKeeper";
// Each HTTP request's time-out when the connect gives none.
constexpr int32_t kRequestTimeoutMs = 45000;
// The connect's probing gives up on a device after this long unless a
// time-out is given: 129 probes of 45 s would keep the user for 100 minutes.
constexpr uint32_t kConnectLimitMs = 120000;
// Room for the probe's reply (1 MiB). It is allocated each connect round.
constexpr size_t kProbeBufferBytes = 1 << 20;
constexpr int kMaxProbes = 129;
// The pause between probes, shortened when less time is left.
constexpr uint32_t kProbePauseMs = 1000;
constexpr int kMaxPrompts = 3;
// The longest time to wait for the device to stop answering pings before the rediscovery.
constexpr uint32_t kPingDownLimitMs = 40000;
// An ad-hoc device gets a further minute after going silent.
constexpr uint32_t kAdhocSettleMs = 60000;
// 240 passes of about one second each: roughly four minutes to see the device again.
constexpr int kRediscoveryPasses = 240;
constexpr uint32_t kRediscoveryPassMs = 1000;
// A MAC search is sent on passes 0, 7, 14 and so on. The passes between rely on the device's own
// announcements.
constexpr int kSearchEvery = 7;
// The silent retries a reconnect allows before asking the user.
constexpr int32_t kApplyReconnectRetries = 5;

// Cuts the text to size - 1 bytes and NUL-terminates it.
void CopyText(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

// Twelve uppercase hex digits with no separators. The 13th byte is the terminator.
std::string DefaultMacText(const uint8_t* mac) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Fills only the members left empty, so a test can replace any one of them. The default ping
// captures the environment's clock pointer.
KeeperEnvironment WithDefaults(KeeperEnvironment env) {
  if (!env.ping_until_silent)
    env.ping_until_silent = [clock = env.clock](uint32_t limit_ms, const std::string& address) {
      return PingUntilSilent(limit_ms, address.c_str(), clock);
    };
  if (!env.address_silent)
    env.address_silent = [](const std::string& address, uint32_t) {
      uint32_t be;
      return platform::ParseIpv4(address, be) && IsAddressSilent(be) == 0;
    };
  if (!env.is_private)
    env.is_private = [](const std::string& address) { return NetenvDetector_IsPrivateIP(address.c_str()) == 1; };
  if (!env.drm_create) env.drm_create = DRMControl_Create;
  if (!env.now) env.now = [] { return std::time(nullptr); };
  if (!env.lookup_public_ip)
    env.lookup_public_ip = [](std::string& address, const std::string& mac) {
      return ddns::LookupPublicIP(address, mac.c_str());
    };
  return env;
}

// The time a connect has left, on the keeper's clock (which wraps at 32 bits).
class ConnectDeadline {
 public:
  ConnectDeadline(platform::Clock& clock, uint32_t limit_ms) : clock_(clock), limit_ms_(limit_ms) { Restart(); }
  void Restart() { start_ = clock_.TickMs(); }
  // Unsigned subtraction survives the wrap: a start of 0xFFFFFF00 and a tick of 0x100 give 0x200,
  // which is 512 ms passed.
  uint32_t LeftMs() const {
    const uint32_t passed = clock_.TickMs() - start_;
    return passed >= limit_ms_ ? 0 : limit_ms_ - passed;
  }

 private:
  platform::Clock& clock_;
  uint32_t limit_ms_;
  uint32_t start_ = 0;
};

}  // namespace

// The IP field is copied up to its first NUL or its full size, so a field that fills its array is
// still read.
ConnectParams ConnectParamsFor(const FoundDevice& record) {
  ConnectParams params;
  params.http_port = record.http_port;
  params.address.assign(record.ip, strnlen(record.ip, sizeof record.ip));
  params.type_byte = StreamSelectorBits(record.flags);
  params.flag_word = record.flags;
  params.mac = record.mac;
  return params;
}

// Uses the low three bits: 1 gives 1, 2 gives 2, and anything else gives 0. For example, 0x0A & 7
// = 2 gives 2.
int StreamSelectorFromType(uint8_t type_byte) {
  switch (type_byte & 7) {
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      return 0;
  }
}

CServerKeeper::CServerKeeper(Interaction& ui, KeeperEnvironment env) : ui_(ui), env_(WithDefaults(std::move(env))) {}

// The DDNS helpers go before the handle is deleted.
CServerKeeper::~CServerKeeper() {
  ddns_getter_.reset();
  ddns_setter_.reset();
  if (server_ != nullptr) ServerManager_DeleteServer(&server_);
}

// The system clock serves when the environment gives none.
platform::Clock& CServerKeeper::clock() const {
  return env_.clock != nullptr ? *env_.clock : platform::SystemClock();
}

std::string CServerKeeper::MacHex12() const { return DefaultMacText(identity_.mac); }

// rc is set before each stage, so *status names the stage that failed: an invalid argument for a
// null MAC, then no memory, creation, connect and load. A cancel after a good connect reads as
// kUserGaveUp.
CServerKeeper* CServerKeeper::Connect(const ConnectParams& params, Interaction& ui, KeeperEnvironment env,
                                      int32_t* status) {
  int32_t ignored;
  // A null status writes into a local instead.
  int32_t& rc = status != nullptr ? *status : ignored;
  rc = kSmInvalidArgument;
  if (params.mac == nullptr) return nullptr;
  std::unique_ptr<CServerKeeper> keeper(new (std::nothrow) CServerKeeper(ui, std::move(env)));
  rc = kNoMemory;
  if (!keeper) return nullptr;
  keeper->identity_.firmware_family = 1;
  keeper->values_.address = params.address;
  keeper->user_ = params.user;
  keeper->values_.http_port = params.http_port;
  keeper->values_.password = params.password;
  // One timeout_ms sets both limits: 5000 makes each request and the whole probing end at 5 s. 0
  // keeps 45 s and 120 s.
  keeper->request_timeout_ms_ = params.timeout_ms > 0 ? params.timeout_ms : kRequestTimeoutMs;
  keeper->connect_limit_ms_ = params.timeout_ms > 0 ? static_cast<uint32_t>(params.timeout_ms) : kConnectLimitMs;
  keeper->library_ = params.library;
  keeper->service_ = params.service;
  std::memcpy(keeper->identity_.mac, params.mac, 6);

  rc = ServerManager_CreateServer(keeper->library_, &keeper->server_);
  if (rc != 0) return nullptr;
  keeper->params_ = std::make_unique<ServerParamAccess>(keeper->server_);
  keeper->channel_ = std::make_unique<ServerChannel>(keeper->server_);
  keeper->AttachParams(keeper->params_.get());

  keeper->identity_.stream_selector = StreamSelectorFromType(params.type_byte);
  // Bits 19 to 21 of the flag word: 0x280000 >> 19 is 5, and & 7 keeps 5.
  keeper->identity_.network_flags = static_cast<uint16_t>((params.flag_word >> 19) & 7);
  keeper->identity_.flag_byte = static_cast<uint8_t>(params.flag_word & 0xFF);
  // The label keeps at most 65 characters.
  keeper->identity_.label = params.label.substr(0, 65);

  // With 1 silent retry, the first refused connect goes straight to the question.
  rc = keeper->TryConnectDevice(1);
  if (rc == 0 && keeper->Cancelled()) rc = kUserGaveUp;
  if (rc == 0) {
    platform::Trace(kTag, "Connect SCODE:%X", static_cast<unsigned>(rc));
    rc = keeper->LoadInfoFromServer();
    if (rc == 0) return keeper.release();
  }
  return nullptr;  // the destructor deletes the server handle
}

namespace {

// Setters queue parameters; an ONVIF camera's changes are read off the model
// at apply, so the queue only has to take them.
class NoQueue : public ParamAccess {
 public:
  // Every read fails as not found, so no parameter ever loads from it.
  int32_t Get(const std::string&, std::string& value) override {
    value.clear();
    return kSmNoSuchParam;
  }
  int32_t Set(const std::string&, const std::string&) override { return 0; }
};

}  // namespace

CServerKeeper* CServerKeeper::ConnectOnvif(const OnvifConnectParams& params, Interaction& ui, KeeperEnvironment env,
                                           int32_t* status) {
  int32_t ignored;
  int32_t& rc = status != nullptr ? *status : ignored;
  std::unique_ptr<CServerKeeper> keeper(new (std::nothrow) CServerKeeper(ui, std::move(env)));
  rc = kNoMemory;
  if (!keeper) return nullptr;
  // The status is Open's own. A cancel or the user giving up ends as kUserGaveUp.
  rc = OnvifLink::Open(params, ui, keeper->env_.cancelled, keeper->onvif_);
  if (rc != 0) return nullptr;
  // One stateless queue serves every ONVIF keeper.
  static NoQueue queue;
  keeper->AttachParams(&queue);
  keeper->user_ = keeper->onvif_->user();
  keeper->identity_.onvif = true;
  keeper->onvif_->Fill(keeper->identity_, keeper->values_);
  return keeper.release();
}

// What the camera has is rebuilt from the model read at connect or at the last apply, and it is
// compared with values_. After sending, the model is read again, either where the camera now is or
// in place.
int32_t CServerKeeper::ApplyOnvif() {
  EnterStep(kApplySending);
  // What the camera has: the model read at connect (or after the last apply).
  SettingsValues loaded;
  onvif_->Fill(identity_, loaded);
  bool moves = false;
  int32_t rc = onvif_->SendChanges(loaded, values_, env_.now(), moves);
  platform::Trace(kTag, "ONVIF changes sent:%x", static_cast<unsigned>(rc));
  if (rc != 0) return rc;
  // The snapshot is taken while values_ still marks a pending password, so the check below can see
  // it.
  TakeSnapshot();
  if (moves) EnterStep(kApplyReconnecting);
  rc = moves ? onvif_->FindAgain() : onvif_->Reload();
  platform::Trace(kTag, "ONVIF camera read again:%x", static_cast<unsigned>(rc));
  if (rc != 0) return rc;
  values_.password_pending = false;
  // A new password the camera accepted becomes the one the page shows and the next login uses.
  if (!values_.new_password.empty() && snapshot_.password_pending) values_.password = values_.new_password;
  const SettingsValues wanted = values_;
  // The values are refreshed from the model just read. Fill reports time only as automatic or
  // keep, so the user's time choice is put back.
  onvif_->Fill(identity_, values_);
  values_.time_mode = wanted.time_mode;
  values_.manual_date = wanted.manual_date;
  values_.manual_time = wanted.manual_time;
  EnterStep(kApplyDone);
  return 0;
}

// The values follow the camera only when the reset and the search succeed.
int32_t CServerKeeper::RestoreOnvif() {
  int32_t rc = onvif_->RestoreSoft();
  if (rc == 0) onvif_->Fill(identity_, values_);
  return rc;
}

// The struct is zeroed first, and each string is cut to its field and NUL-terminated.
void CServerKeeper::FillServerInfo(ServerInfo& info, int32_t timeout_ms) const {
  std::memset(&info, 0, sizeof info);
  CopyText(info.host, sizeof info.host, values_.address);
  CopyText(info.user, sizeof info.user, user_);
  CopyText(info.password, sizeof info.password, values_.password);
  info.http_port = static_cast<int32_t>(values_.http_port);
  info.timeout_ms = timeout_ms;
}

// Each round probes until the web server answers or time runs out, then opens the handle. A
// refused login prompts, up to three times. A refused connect loops silently until silent_retries
// failures, and then asks. Time-outs and other errors ask too. Yes starts a fresh round with a new
// deadline and a new prompt count.
int32_t CServerKeeper::TryConnectDevice(int32_t silent_retries) {
  int prompts = 0;
  int failures = 0;
  ConnectDeadline deadline(clock(), connect_limit_ms_);
  for (;;) {
    if (Cancelled()) return kUserGaveUp;
    ui_.BeginBusy(Tr("Trying to connect to the device..."));
    // Ends the busy indicator on every exit from the round, the early returns included.
    struct BusyEnd {
      Interaction& ui;
      ~BusyEnd() { ui.EndBusy(); }
    } busy{ui_};

    ServerInfo info;
    FillServerInfo(info, request_timeout_ms_);
    // Zeroes the password copy in info on every exit from the round.
    struct PasswordWipe {
      ServerInfo& info;
      ~PasswordWipe() { std::memset(info.password, 0, sizeof info.password); }
    } wipe{info};
    bool in_time = true;
    {
      std::vector<char> buffer;
      try {
        buffer.resize(kProbeBufferBytes);
      } catch (const std::bad_alloc&) {
        // An allocation failure ends the connect with -1, without a question.
        return -1;
      }
      // A device that is still booting gets time to start its web server,
      // as long as the connect has time; no probe waits beyond it.
      for (int probe = 0; probe < kMaxProbes; ++probe) {
        const uint32_t left = deadline.LeftMs();
        if (left == 0) {
          in_time = false;
          break;
        }
        if (Cancelled()) return kUserGaveUp;
        int32_t length = static_cast<int32_t>(buffer.size());
        // No probe waits past the deadline: with 20 s left and 45 s per request, it waits 20 s.
        const int32_t timeout_ms = static_cast<int32_t>(std::min<uint32_t>(request_timeout_ms_, left));
        int32_t rc = ServerManager_SendHttpRequestByInfo(library_, &info, "/cgi-bin/sysinfo.cgi", 0, buffer.data(),
                                                         &length, timeout_ms);
        // A refused login or a missing page still shows that the web server is up.
        if (rc == kSmOk || rc == kSmAuthFailed || rc == kSmNotFound) break;
        // No pause follows the last probe.
        if (probe + 1 < kMaxProbes) clock().SleepMs(std::min(kProbePauseMs, deadline.LeftMs()));
      }
    }

    int32_t rc = kSmTimeout;  // what a connect whose time ran out ends with
    // When every probe fails but time is left, the open is still tried.
    if (in_time) {
      rc = ServerManager_SetServerInfo(server_, &info);
      if (rc != 0) return rc;
      char model[64] = {};
      rc = ServerManager_OpenServer(server_, model, sizeof model);
      if (rc == 0) {
        identity_.model_name = model;
        return 0;
      }
    }
    if (Cancelled()) return kUserGaveUp;
    if (rc == kSmAuthFailed) {
      if (prompts >= kMaxPrompts) {
        ui_.ShowAuthenticationError();
        return kUserGaveUp;
      }
      const uint8_t* m = identity_.mac;
      char mac[18];
      // The prompt's title names the device by its MAC, written with dashes.
      std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
      std::string title = Tr("Connecting to the device") + " " + mac;
      std::string password;
      ++prompts;
      if (!ui_.AskPassword(title, password)) return kUserGaveUp;
      // At most 64 characters are kept. The deadline restarts so the new password gets the full
      // time, while the prompt count keeps running.
      values_.password = password.substr(0, 64);
      deadline.Restart();
      continue;
    }
    if (rc == kSmConnectFailed) {
      ++failures;
      // With 5 silent retries, the first four refusals loop while time is left, and the fifth
      // asks.
      if (failures < silent_retries && deadline.LeftMs() > 0) continue;
      failures = 0;
      if (!ui_.AskYesNo(Tr("Connecting to the device failed.\nDo you want to try again?"), Tr("Connect failed"),
                        Icon::kQuestion, true))
        return rc;
    } else if (rc == kSmTimeout) {
      if (!ui_.AskYesNo(Tr("Connecting to the device timeout.\nDo you want to try again?"), Tr("Connect timeout"),
                        Icon::kQuestion, true))
        return rc;
    } else {
      platform::Trace(kTag, "Unknow error when connect to server, error code:%x", static_cast<unsigned>(rc));
      if (!ui_.AskYesNo(Tr("Connecting to the device error.\nDo you want to try again?"), Tr("Connect error"),
                        Icon::kQuestion, true))
        return rc;
    }
    // After Yes, the next round starts with a fresh prompt count and deadline.
    prompts = 0;
    deadline.Restart();
  }
}

// The load reaches the device through the shared parameter and channel objects. Its reload
// captures the handle current at this call, and Reconnect calls this again after making a new one.
int32_t CServerKeeper::LoadInfoFromServer() {
  LoadEnvironment env;
  env.params = params_.get();
  env.channel = channel_.get();
  env.clock = &clock();
  env.silent = env_.address_silent;
  env.is_private = env_.is_private;
  ServerHandle server = server_;
  env.reload = [server] { return ServerManager_ReloadParams(server); };
  int32_t is_http_api = 0;
  // is_http_api starts at 0, so a failed query reads as no HTTP API.
  ServerManager_IsHttpApiServer(server_, &is_http_api);
  identity_.http_api = is_http_api != 0;
  return LoadAll(env);
}

// Runs on the DRM search's thread. Records without data get kSmInvalidArgument. Other events and
// other MACs are ignored, and the first matching report wins until the waiter clears the flag.
int32_t CServerKeeper::OnDRMCallback(void* context, int32_t event, const DRMDeviceInfo* record) {
  if (record == nullptr) return kSmInvalidArgument;
  if (event != DRM_EVENT_DEVICE) return 0;
  auto* keeper = static_cast<CServerKeeper*>(context);
  if (std::memcmp(record->mac, keeper->identity_.mac, 6) != 0) return 0;
  // The waiter reads the address only after it has seen the flag.
  if (keeper->rediscovered_.load(std::memory_order_acquire) == 0) {
    // Address and port are written before the release store, so a waiter that sees the flag also
    // sees them.
    keeper->values_.address.assign(record->ip, strnlen(record->ip, sizeof record->ip));
    platform::Trace(kTag, "ServerKeeper DRM callback IP:[%s]", keeper->values_.address.c_str());
    keeper->values_.http_port = record->http_port;
    keeper->rediscovered_.store(1, std::memory_order_release);
    keeper->rediscovery_wakeup_.Set();
  }
  return 0;
}

// Sleeps up to one second, woken early by the callback. Returns true once a report with a real
// address arrives. A sleep that ran its full time ends the pass.
bool CServerKeeper::WaitRediscoveryPass() {
  const uint32_t start = clock().TickMs();
  for (uint32_t passed = 0; passed < kRediscoveryPassMs; passed = clock().TickMs() - start) {
    const bool woken = clock().WakeableSleepMs(kRediscoveryPassMs - passed, rediscovery_wakeup_);
    if (rediscovered_.load(std::memory_order_acquire) != 0) {
      if (values_.address != "0.0.0.0") return true;
      // A device without its address yet: keep looking, for the rest of the pass.
      rediscovery_wakeup_.Reset();
      rediscovered_.store(0);
    }
    if (!woken) break;
  }
  return false;
}

// The flag is cleared first, so a report from before the reboot cannot count. The old address is
// pinged until silent, for up to 40 s, and then the search starts. When no DRM search could be
// created, the passes still run, and nothing ends them early.
int32_t CServerKeeper::WaitRebootServer() {
  rediscovery_wakeup_.Reset();
  rediscovered_.store(0);
  platform::Trace(kTag, "Ping till server down.");
  env_.ping_until_silent(kPingDownLimitMs, values_.address_at_load);
  platform::Trace(kTag, "Server is shutdown.");
  if (values_.wireless.mode == kWirelessAdHoc) {
    platform::Trace(kTag, "Adhoc mode, sleep 60 seconds.");
    clock().SleepMs(kAdhocSettleMs);
  }

  std::random_device random;
  DRMCreateOptions options{};
  options.mode = 1;
  DRMHandle drm = nullptr;
  int32_t rc = -1;
  // The drawn port may be held by another socket (the main search's, another
  // run's): draw again, as the discovery keeper does, rather than wait blind.
  for (int draw = 0; draw < 8 && drm == nullptr; ++draw) {
    // Draws a local port from 1000 to 9999, up to eight times, until a search is created.
    options.local_port = 1000 + random() % 9000;
    rc = env_.drm_create(&drm, &options);
    platform::Trace(kTag, "DRMControl_Create SCODE:%x", static_cast<unsigned>(rc));
  }
  if (drm != nullptr) {
    // Only device events carry a record. Every other event is passed on as null.
    rc = DRMControl_SetCallback(drm, this, [](void* context, int32_t event, void* data) {
      return OnDRMCallback(context, event, event == DRM_EVENT_DEVICE ? static_cast<const DRMDeviceInfo*>(data) : nullptr);
    });
    platform::Trace(kTag, "DRMControl_SetCallback SCODE:%x", static_cast<unsigned>(rc));
    rc = DRMControl_Start(drm);
    platform::Trace(kTag, "DRMControl_Start SCODE:%x", static_cast<unsigned>(rc));
  }

  std::string mac = MacHex12();
  bool found = false;
  for (int pass = 0; pass < kRediscoveryPasses; ++pass) {
    if (WaitRediscoveryPass()) {
      found = true;
      break;
    }
    // The search asks by the twelve-digit MAC text.
    if (pass % kSearchEvery == 0 && drm != nullptr) DRMControl_SearchByMAC(drm, mac.c_str());
  }
  if (drm != nullptr) {
    DRMControl_Stop(drm);
    DRMControl_Release(&drm);
  }
  // The device's new address is already in values_, written by the callback.
  platform::Trace(kTag, found ? "Waiting reboot server - done" : "Waiting reboot server - fail");
  return found ? 0 : -1;
}

// A native reset blocks until the device takes it, and then waits for the reboot as an apply does.
int32_t CServerKeeper::RestoreDefaultAndWait() {
  if (onvif_) return RestoreOnvif();
  int32_t rc = ServerManager_RestoreFactoryDefaultBlock(server_);
  if (rc != 0) return rc;
  return WaitRebootServer();
}

// address is cleared on every call. Any nonzero lookup result becomes -1.
int32_t CServerKeeper::LookupPublicIP(std::string& address) {
  std::string found;
  int32_t rc = env_.lookup_public_ip(found, MacHex12());
  address.clear();
  if (rc != 0) return -1;
  address = found;
  return 0;
}

int32_t CServerKeeper::SendCommand(const std::string& command) { return channel_->Send(command); }

int32_t CServerKeeper::ReadCommand(const std::string& command, int32_t size, std::string& reply) {
  return channel_->Read(command, size, reply);
}

// The DDNS helpers are released and the shared objects are pointed at null before the handle goes.
// The objects are kept, so everything holding them follows the new handle. The connect allows 5
// silent retries, because the device may still be starting.
int32_t CServerKeeper::Reconnect() {
  ddns_getter_.reset();
  ddns_setter_.reset();
  ServerManager_DeleteServer(&server_);
  server_ = nullptr;
  params_->Reset(nullptr);
  channel_->Reset(nullptr);
  int32_t rc = ServerManager_CreateServer(library_, &server_);
  if (rc != 0) return rc;
  params_->Reset(server_);
  channel_->Reset(server_);
  rc = TryConnectDevice(kApplyReconnectRetries);
  if (rc != 0) return rc;
  return LoadInfoFromServer();
}

// The observer runs on the caller's thread before the step's work begins.
void CServerKeeper::EnterStep(ApplyStep step) {
  apply_step_ = step;
  if (apply_observer_) apply_observer_(step);
}

// The native order: upload the settings, wait for the reboot, reconnect, then time, password and
// mobile view. Only the time step's failure does not stop the apply.
int32_t CServerKeeper::ApplySettings() {
  if (onvif_) return ApplyOnvif();
  EnterStep(kApplySending);
  int32_t rc = ServerManager_UpdateRemoteConfigBlock(server_);
  platform::Trace(kTag, "ServerManager_UpdateRemoteConfigBlock:%x", static_cast<unsigned>(rc));
  if (rc != 0) return rc;

  // The ad-hoc message comes before the wait, while the PC can still switch network.
  if (values_.wireless.mode == kWirelessAdHoc && values_.wireless_setup_wanted)
    ui_.ShowMessage(Tr("You can switch to Ad-Hoc mode now."), Tr("Switch Network"), Icon::kInformation);

  EnterStep(kApplyWaitingReboot);
  rc = WaitRebootServer();
  platform::Trace(kTag, "Waiting Rebooting Server:%x", static_cast<unsigned>(rc));
  if (rc != 0) return rc;

  // The steps after the reconnect read the snapshot taken here, before the reconnect's load.
  TakeSnapshot();

  EnterStep(kApplyReconnecting);
  rc = Reconnect();
  platform::Trace(kTag, "aux_ReloadServerMgr:%x", static_cast<unsigned>(rc));
  if (rc != 0) return rc;

  EnterStep(kApplyTime);
  SetSystemTime();  // a clock the device refuses does not stop the apply

  // The password is set only after the reconnect, and is then kept as the one the next login uses.
  if (snapshot_.password_pending) {
    EnterStep(kApplyPassword);
    rc = ServerManager_SetSystemPasswdBlock(server_, snapshot_.new_password.c_str());
    platform::Trace(kTag, "ServerManager_SetSystemPasswdBlock:%x", static_cast<unsigned>(rc));
    if (rc != 0) return rc;
    snapshot_.password_pending = false;
    values_.password_pending = false;
    values_.password = snapshot_.new_password;
  }

  if (IsMobileViewSupported()) {
    EnterStep(kApplyMobileView);
    if (snapshot_.mobile_view_wanted) {
      rc = aux_SetMobileViewResolution();
      platform::Trace(kTag, "aux_SetMobileViewResolution:%x", static_cast<unsigned>(rc));
      if (rc != 0) return rc;
    } else {
      RestoreNormalViewResolution();
    }
  }

  EnterStep(kApplyDone);
  return 0;
}

// Turns the snapshot's time mode into the date and time texts the device takes. Syncing sends the
// PC's local time as "%Y/%m/%d" and "%H:%M:%S". Automatic and keep send the words "auto" and
// "keep", and any other mode sends nothing. The device's answer is only traced, and the result is
// 0.
int32_t CServerKeeper::SetSystemTime() {
  std::string date, time;
  const char* trace = nullptr;
  switch (snapshot_.time_mode) {
    case kTimeSyncPC: {
      std::time_t now = env_.now();
      std::tm local{};
      localtime_r(&now, &local);
      char d[16], t[16];
      std::strftime(d, sizeof d, "%Y/%m/%d", &local);
      std::strftime(t, sizeof t, "%H:%M:%S", &local);
      date = d;
      time = t;
      // The date sent is recorded as the manual date.
      snapshot_.manual_date = date;
      trace = "Set SystemTime sync with pc:%x";
      break;
    }
    case kTimeManual:
      date = snapshot_.manual_date;
      time = snapshot_.manual_time;
      trace = "Set SystemTime manual:%x";
      break;
    case kTimeAutomatic:
      date = time = "auto";
      trace = "Set SystemTime auto:%x";
      break;
    case kTimeKeep:
      date = time = "keep";
      trace = "Set SystemTime keep:%x";
      break;
    default:
      return 0;
  }
  int32_t rc = ServerManager_SetSystemTimeBlock(server_, date.c_str(), time.c_str());
  platform::Trace(kTag, trace, static_cast<unsigned>(rc));
  return 0;
}

// Stream selector 0 sends one command, chosen by the HTTP API flag. Selector 2 without the HTTP
// API sends a fixed command. With it, the second stream's current resolution is read: a value
// containing 'x' gets "176x144", and anything else gets the name QCIF. Any other selector sends
// nothing and returns 0.
int32_t CServerKeeper::aux_SetMobileViewResolution() {
  switch (identity_.stream_selector) {
    case 0:
      return SendCommand(
          identity_.http_api
              ? "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_resolution=176x144&videoin_c0_s0_codectype=mpeg4&"
                "audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200"
              : "/cgi-bin/admin/setparam.cgi?video.resolution=176x144&video.codectype=0&audio.type=GAMR&"
                "audio.amrbitrate=12200&audio.transfermode=3&system.viewmode=1&video_maxframe=5&"
                "video_bitrate=40000&video_quality=0");
    case 2: {
      if (!identity_.http_api)
        return SendCommand(
            "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=0&"
            "audio.type=GAMR&audio.amrbitrate=12200&audio.transfermode=3&system.viewmode=1");
      std::string reply;
      ReadCommand("/cgi-bin/admin/getparam.cgi?videoin_c0_s1_resolution", 4096, reply);
      if (reply.find('x') != std::string::npos)
        return SendCommand(
            "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=176x144&videoin_c0_s1_codectype=mpeg4&"
            "audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200");
      return SendCommand(
          "/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=QCIF&videoin_c0_s1_codectype=mpeg4&"
          "audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200");
    }
    default:
      return 0;
  }
}

// Sets 640x480 on the stream the mobile view used: the main stream for selector 0, the second
// stream for selector 2.
int32_t CServerKeeper::RestoreNormalViewResolution() {
  switch (identity_.stream_selector) {
    case 0:
      return SendCommand("/cgi-bin/admin/setparam.cgi?video.resolution=640x480&system.viewmode=0");
    case 2:
      return SendCommand("/cgi-bin/admin/setparam.cgi?videoin_c0_s1_resolution=640x480&system.viewmode=0");
    default:
      return 0;
  }
}

// False without RTSP or mobile-view support. Otherwise true when the reported resolution contains
// "176x144".
bool CServerKeeper::IsMobileViewOn() {
  if (!values_.rtsp_supported || !IsMobileViewSupported()) return false;
  std::string reply;
  ReadCommand("/cgi-bin/admin/getparam.cgi?video_resolution", 1024, reply);
  return reply.find("176x144") != std::string::npos;
}

int32_t CServerKeeper::SiteSurvey(std::string& reply) {
  return ::SiteSurvey(*channel_, values_.wireless_supported, reply);
}

int32_t CServerKeeper::GetChannelRange(int* first, int* last) {
  return ::GetChannelRange(*channel_, *params_, values_.channel_range, first, last);
}

int32_t CServerKeeper::GetDDNSStatus(int32_t* success) { return ::GetDDNSStatus(*channel_, clock(), success); }

int32_t CServerKeeper::GetPortForwardingStatus(int32_t* success) {
  return ::GetPortForwardingStatus(*channel_, clock(), success);
}

int32_t CServerKeeper::GetConnectionStatus(int32_t* connected) {
  return ::GetConnectionStatus(*channel_, clock(), connected);
}

int32_t CServerKeeper::GetPPPoEStatus(int32_t* status) { return ::GetPPPoEStatus(*channel_, clock(), status); }

int32_t CServerKeeper::TestPPPoEAccount(const std::string& user, const std::string& password, int32_t* success) {
  PPPoEConfigured configured;
  configured.network_type = values_.network_type;
  configured.user = values_.pppoe_user;
  configured.password = values_.pppoe_password;
  return ::TestPPPoEAccount(*channel_, clock(), identity_.http_api, user, password, configured, success);
}

int32_t CServerKeeper::TestWirelessConnection(WirelessRecord& record, const std::string& remote_address) {
  // Polled over the device's current connection: the settings model may
  // already hold the address and password that only the apply step sets.
  auto poll = [this](std::string& reply) {
    return channel_->Read("/cgi-bin/admin/wlconn_test_getresult.cgi", 1024, reply);
  };
  return session::TestWirelessConnection(*channel_, poll, *params_, clock(), record, remote_address);
}

namespace {

// The engine's report: the stage text, and the byte counts for the display.
void OnEngineStage(void* context, const UpgradeStageRecord* record) {
  auto* keeper = static_cast<CServerKeeper*>(context);
  if (record == nullptr) return;
  if (record->stage == kUpgradeStageTotal || record->stage == kUpgradeStageSending)
    keeper->NoteUpgradeBytes(record->stage == kUpgradeStageSending ? record->total : 0,
                             record->stage == kUpgradeStageTotal ? record->total : 0);
  else
    CServerKeeper::OnUpgradeStage(context, static_cast<int32_t>(record->stage));
}

}  // namespace

// The engine runs with a 120 s time-out and reports to this keeper. The environment hook may
// change its setup before creation. Once created, the engine is released on every path.
int32_t CServerKeeper::UpgradeFirmware(const std::string& path) {
  UpgradeCreateInfo create{};
  create.version = kUpgradeVersion;
  create.timeout_ms = 120000;
  create.callback = OnEngineStage;
  create.context = this;
  create.service = service_;
  UpgradeEnvironment environment;
  environment.clock = env_.clock;
  if (env_.upgrade_environment) env_.upgrade_environment(environment);
  UpgradeHandle upgrade = nullptr;
  int32_t rc = Upgrade_CreateWith(&upgrade, &create, environment);
  if (rc != 0) return rc;

  UpgradeServerInfo server{};
  CopyText(server.host, sizeof server.host, values_.address);
  CopyText(server.user, sizeof server.user, user_);
  CopyText(server.password, sizeof server.password, values_.password);
  server.http_port = values_.http_port;
  rc = Upgrade_SetServerInfo(upgrade, &server);
  // The password copy is zeroed as soon as the engine has it.
  std::memset(server.password, 0, sizeof server.password);
  if (rc != 0) {
    Upgrade_Release(upgrade);
    return rc;
  }
  UpgradeStartInfo start{};
  // A path that does not fit the field is refused rather than cut.
  if (path.size() >= sizeof start.path) {
    Upgrade_Release(upgrade);
    return kSmInvalidArgument;
  }
  CopyText(start.path, sizeof start.path, path);
  CopyText(start.mac, sizeof start.mac, MacHex12());
  rc = Upgrade_Start(upgrade, &start);
  Upgrade_Release(upgrade);
  return rc;
}

// path must point to a std::string that outlives the worker.
int32_t CServerKeeper::UpgradeFirmwareWorker(void* path) {
  return UpgradeFirmware(*static_cast<const std::string*>(path));
}

// A count of 0 means unchanged, so the sent and total reports do not erase each other.
void CServerKeeper::NoteUpgradeBytes(uint64_t sent, uint64_t total) {
  std::lock_guard lock(upgrade_mutex_);
  if (sent != 0) upgrade_sent_ = sent;
  if (total != 0) upgrade_total_ = total;
}

std::string CServerKeeper::UpgradeStageText() const {
  std::lock_guard lock(upgrade_mutex_);
  return upgrade_stage_;
}

void CServerKeeper::UpgradeProgress(uint64_t* sent, uint64_t* total) const {
  std::lock_guard lock(upgrade_mutex_);
  if (sent != nullptr) *sent = upgrade_sent_;
  if (total != nullptr) *total = upgrade_total_;
}

// Maps the engine's stage numbers to texts. An unlisted stage sets the text to "". The mutex
// guards the text, because the engine's thread writes it while UpgradeStageText reads it.
void CServerKeeper::OnUpgradeStage(void* context, int32_t stage) {
  auto* keeper = static_cast<CServerKeeper*>(context);
  const char* text = "";
  switch (stage) {
    case 1: text = "Unpack file"; break;
    case 2: text = "Connect to server FTP"; break;
    case 3: text = "Remove Files"; break;
    case 6:
      text = "Try to upload file";
      // A marker line for tools that follow the upload; stdout belongs to snav's output.
      platform::Trace(kTag, "UPG_UPLOAD_FILE");
      break;
    case 7: text = "Uploading"; break;
    case 8: text = "Restart server"; break;
    case 9: text = "Reboot"; break;
    case 10: text = "Rebooting"; break;
    case 16: text = "Reset"; break;
    case 17: text = "Checking Firmware"; break;
    case 18: text = "Backup network configuration"; break;
    case 19: text = "Restore network configuration"; break;
    case 20: text = "Begin upgrade"; break;
    default: break;
  }
  std::lock_guard lock(keeper->upgrade_mutex_);
  keeper->upgrade_stage_ = text;
}

}  // namespace session
