#pragma once

#include <wx/app.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/snglinst.h>

#include <functional>
#include <memory>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/onvif/ws_discovery.h"
#include "devaccess/server_manager.h"
#include "discovery/device_registry.h"
#include "netenv/network_analysis.h"

class CNetworkKeeper;
class CZN4DlgMain;

// The application: start-up, the whole wizard inside OnInit, clean-up.
class CZN4AppBase : public wxApp {
 public:
  // read_table: the PC's adapter table; empty for the system's.
  explicit CZN4AppBase(const std::function<int32_t(AdapterTable&)>& read_table = {});
  ~CZN4AppBase() override;

  bool OnInit() override;
  virtual int InitApp();
  // The user's language and the "i18n" catalogue (under "lang" and the
  // install's share/locale); the locale lives as long as the result.
  static std::unique_ptr<wxLocale> CreateUserLocale();
  // Where the single-instance lock lives: $XDG_RUNTIME_DIR, else the home
  // folder, else empty (no lock).
  static wxString InstanceLockFolder();
  // -1 (after telling the user) when another instance runs, else 0.
  int CreateInstanceGuard();
  // Lets the lock go before the end (tests take it more than once).
  void ReleaseInstanceGuard() { instance_.reset(); }
  virtual int RunWizard() = 0;

  // -1 for null.
  int SetEventSink(wxEvtHandler* sink);
  // 1: EVT_DEVICE_ADDED, 2: EVT_DEVICE_UPDATED, 3: EVT_ONVIF_ADDED, else -1.
  static wxEventType GetEventType(int which);

  DeviceRegistry& Registry() { return registry_; }
  // The ONVIF cameras of the latest search, in the order they answered.
  const std::vector<devaccess::onvif::DiscoveredDevice>& OnvifDevices() const { return onvif_devices_; }
  void ClearOnvifDevices() { onvif_devices_.clear(); }
  CNetworkKeeper* NetworkKeeper() { return network_.get(); }
  int32_t NetworkType() const { return network_type_; }
  void SetNetworkType(int32_t type) { network_type_ = type; }
  bool Internet() const { return internet_; }
  bool GatewayFound() const { return gateway_found_; }
  const PCNetworkProfile& Profile() const { return profile_; }
  bool ShowAllModels() const { return registry_.ShowAllModels(); }
  void SetShowAllModels(bool on) { registry_.SetShowAllModels(on); }
  devaccess::NetService* Service() { return service_.get(); }
  ServerManagerHandle Library() const { return library_; }

 protected:
  void OnDeviceFound(wxCommandEvent& event);
  void OnOnvifFound(wxCommandEvent& event);
  // Clean-up of the network environment, then it is gone.
  void ReleaseNetwork();

  DeviceRegistry registry_;
  std::vector<devaccess::onvif::DiscoveredDevice> onvif_devices_;
  std::unique_ptr<CNetworkKeeper> network_;
  int32_t network_type_ = 0;
  PCNetworkProfile profile_;
  std::unique_ptr<devaccess::NetService> service_;
  ServerManagerHandle library_ = nullptr;
  wxEvtHandler* event_sink_ = nullptr;
  bool gateway_found_ = false;
  bool internet_ = false;
  std::unique_ptr<wxLocale> locale_;
  std::unique_ptr<wxSingleInstanceChecker> instance_;
};

class CZN4App : public CZN4AppBase {
 public:
  explicit CZN4App(const std::function<int32_t(AdapterTable&)>& read_table = {});
  ~CZN4App() override;

  int InitApp() override;
  int RunWizard() override;
  // 0 after a run, 1 when the start-up failed (no display, another instance,
  // no service).
  static int ExitCode() { return exit_code_; }
  // Image and XRC handlers, the built-in resources, the title fonts; 0 or -1.
  int InitResources();

  const wxFont& TitleFont() const { return *font12_; }
  const wxFont& SubtitleFont() const { return *font10_; }
  CZN4DlgMain* MainDialog() const { return main_dialog_; }
  // The window that unhandled keys go to.
  void SetMainDialog(CZN4DlgMain* dialog) { main_dialog_ = dialog; }

 protected:
  // Forwards keys that no window handled to the main dialog.
  void OnUnhandledKey(wxKeyEvent& event);

  struct KeySeen {
    wxEventType type = 0;
    int code = 0;
    long timestamp = -1;
    bool operator==(const KeySeen&) const = default;
  };
  KeySeen last_key_;
  // A failure until the start-up has succeeded: a toolkit that cannot open
  // the display returns before any of our code runs.
  static inline int exit_code_ = 1;
  std::unique_ptr<wxFont> font12_, font10_;
  CZN4DlgMain* main_dialog_ = nullptr;
};

