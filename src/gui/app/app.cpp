/*
 * Runs the program as a wxApp whose OnInit carries the whole wizard. InitApp sets up the user's
 * locale, the single-instance lock, the network service and the device library; RunWizard then
 * shows network detection, the connection type and the main dialog in turn. Discovery results
 * arrive as EVT_DEVICE_FOUND and EVT_ONVIF_FOUND, go into the registry or the ONVIF list, and are
 * passed to the event sink (the main dialog) as queued events carrying a heap-allocated index. The
 * destructor releases the library, the service, the lock, the network and the locale in that
 * order.
 */
#include "gui/app/app.h"

#include <wx/image.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/translation.h>
#include <wx/xrc/xmlres.h>

#include "gui/app/app_events.h"
#include "gui/app/connect_wait.h"
#include "gui/app/dlg_detect.h"
#include "gui/app/dlg_device_connect.h"
#include "gui/app/dlg_main.h"
#include "gui/app/network_keeper.h"
#include "gui/app/shutdown_signals.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "session/interaction.h"
#include "session/thread_helper.h"
#include "session/upgrade_batch.h"

wxDEFINE_EVENT(EVT_DEVICE_FOUND, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEVICE_ADDED, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEVICE_UPDATED, wxCommandEvent);
wxDEFINE_EVENT(EVT_ONVIF_FOUND, wxCommandEvent);
wxDEFINE_EVENT(EVT_ONVIF_ADDED, wxCommandEvent);

CZN4AppBase::CZN4AppBase(const std::function<int32_t(AdapterTable&)>& read_table) {
  network_ = std::make_unique<CNetworkKeeper>(this, read_table);
  // Registry changes become queued events for the sink, handled later on the UI thread. While no
  // sink is set they are dropped. Each event owns a new int32_t that its receiver deletes.
  registry_.SetEventSink([this](DeviceRegistry::Event what, int32_t index) {
    if (event_sink_ == nullptr) return;
    auto* event = new wxCommandEvent(what == DeviceRegistry::Event::kAdded ? EVT_DEVICE_ADDED : EVT_DEVICE_UPDATED,
                                     wxID_ANY);
    event->SetClientData(new int32_t(index));
    wxQueueEvent(event_sink_, event);
  });
  Bind(EVT_DEVICE_FOUND, &CZN4AppBase::OnDeviceFound, this);
  Bind(EVT_ONVIF_FOUND, &CZN4AppBase::OnOnvifFound, this);
}

CZN4AppBase::~CZN4AppBase() {
  // A connect the user gave up (Cancel, a shutdown signal) may still wait
  // for its request's time-out on its worker, inside the library and its
  // network service: they stay for it, as the process is ending anyway.
  if (!WaitForConnectWorkers(500)) {
    // Nulling the handle skips ServerManager_Release below, and release() leaves the service
    // undestroyed, so workers still inside them keep live objects.
    library_ = nullptr;
    static_cast<void>(service_.release());
  }
  if (library_ != nullptr) ServerManager_Release(&library_);
  service_.reset();
  instance_.reset();
  ReleaseNetwork();
  locale_.reset();
}

bool CZN4AppBase::OnInit() {
  // The wizard runs only after a start-up that returned 0. Its own result is not looked at.
  if (InitApp() == 0) RunWizard();
  // wx's clean-up follows: let workers that have reported finish leaving.
  WaitForThreadHelpers(2000);
  // False means wx never enters its main loop, so the program ends once the wizard has returned.
  return false;
}

wxString CZN4AppBase::InstanceLockFolder() {
  // The per-user runtime folder, else the home folder; empty when neither exists.
  wxString folder;
  // The runtime folder counts only when the variable is set, non-empty and names an existing
  // folder.
  if (wxGetEnv("XDG_RUNTIME_DIR", &folder) && !folder.empty() && wxDirExists(folder)) return folder;
  folder = wxGetHomeDir();
  if (!folder.empty() && wxDirExists(folder)) return folder;
  return {};
}

std::unique_ptr<wxLocale> CZN4AppBase::CreateUserLocale() {
  // The user's own language (LANG, LC_*), so that our texts, the stock buttons,
  // dates and numbers agree; English where the system lacks the locale or we
  // lack the catalogue.
  wxLogNull quiet;
  auto locale = std::make_unique<wxLocale>();
  locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
  // A translations object must exist before lookup paths and catalogues are added to it.
  if (wxTranslations::Get() == nullptr) wxTranslations::Set(new wxTranslations);
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix("lang");
  // An installed program finds its catalogue in <prefix>/share/locale.
  const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
  // Example: an executable in /usr/bin gives /usr/bin, then /usr after RemoveLastDir, then
  // /usr/share/locale.
  wxFileName installed(exe.GetPath(), "");
  installed.RemoveLastDir();
  installed.AppendDir("share");
  installed.AppendDir("locale");
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(installed.GetPath());
  // English is the catalogue's source language, so English users see the texts as written without
  // any catalogue.
  wxTranslations::Get()->AddCatalog("i18n", wxLANGUAGE_ENGLISH_US);
  // Session code translates through this hook; it hands back the text unchanged when there is no
  // translations object.
  session::SetTranslator([](const std::string& text) {
    if (wxTranslations::Get() == nullptr) return text;
    return wxGetTranslation(wxString::FromUTF8(text)).utf8_string();
  });
  return locale;
}

int CZN4AppBase::CreateInstanceGuard() {
  const wxString folder = InstanceLockFolder();
  // Without a folder for the lock the program runs unguarded rather than
  // refusing to start over a system error.
  if (folder.empty()) return 0;
  auto guard = std::make_unique<wxSingleInstanceChecker>();
  {
    wxLogNull quiet;
    // A lock that cannot be created is ignored, with its log output silenced, and the program runs
    // unguarded.
    if (!guard->Create("Setup Navigator 4", folder)) return 0;
  }
  if (guard->IsAnotherRunning()) {
    wxLogError(_("Setup Navigator 4 is already running."));
    return -1;
  }
  // Kept in the member, the lock is held until ReleaseInstanceGuard or the destructor.
  instance_ = std::move(guard);
  return 0;
}

int CZN4AppBase::InitApp() {
  locale_ = CreateUserLocale();
  if (CreateInstanceGuard() != 0) return -1;

  // Built only when absent, so a repeated InitApp reuses the existing service and library.
  if (!service_) {
    devaccess::NetServiceOptions options;
    options.thread_count = 1;
    const int32_t rc = devaccess::NetService::Create(options, service_);
    if (rc != 0) {
      wxLogError(_("Fatal error! Please contact your administrator!"));
      return rc;
    }
  }
  if (library_ == nullptr) {
    ServerManager_VersionInfo version{};
    ServerManager_GetVersionInfo(&version);
    const int32_t rc = ServerManager_Initial(&library_, service_.get(),
                                               static_cast<int32_t>(session::kMaxUpgradeDevices), 0, &version);
    if (rc != 0) {
      wxLogError(_("Fatal error! Please contact your administrator!"));
      return rc;
    }
  }
  return 0;
}

int CZN4AppBase::SetEventSink(wxEvtHandler* sink) {
  if (sink == nullptr) return -1;
  event_sink_ = sink;
  return 0;
}

wxEventType CZN4AppBase::GetEventType(int which) {
  if (which == 1) return EVT_DEVICE_ADDED;
  if (which == 2) return EVT_DEVICE_UPDATED;
  if (which == 3) return EVT_ONVIF_ADDED;
  return -1;
}

void CZN4AppBase::OnDeviceFound(wxCommandEvent& event) {
  if (!network_) return;
  // The extra long indexes the network keeper's records. When no record comes back, nothing is
  // added.
  if (auto record = network_->ReceivedRecord(static_cast<int32_t>(event.GetExtraLong())))
    registry_.AddDevice(*record);
}

void CZN4AppBase::OnOnvifFound(wxCommandEvent& event) {
  // Ownership is taken at once, so the vector is freed on every return, the stale case included.
  std::unique_ptr<std::vector<devaccess::onvif::DiscoveredDevice>> found(
      static_cast<std::vector<devaccess::onvif::DiscoveredDevice>*>(event.GetClientData()));
  // A search the list was cleared after is stale.
  if (!found || !network_ || static_cast<uint64_t>(event.GetExtraLong()) != network_->OnvifSearch()) return;
  for (auto& device : *found) {
    // The size before the merge is the index announced. Example: 3 entries before and 4 after
    // sends index 3. An unchanged size means no entry was appended, so nothing is sent.
    const size_t before = onvif_devices_.size();
    devaccess::onvif::MergeDevices(onvif_devices_, {std::move(device)});
    if (onvif_devices_.size() == before || event_sink_ == nullptr) continue;
    auto* added = new wxCommandEvent(EVT_ONVIF_ADDED, wxID_ANY);
    added->SetClientData(new int32_t(static_cast<int32_t>(before)));
    wxQueueEvent(event_sink_, added);
  }
}

void CZN4AppBase::ReleaseNetwork() {
  // A second call finds the keeper gone and does nothing.
  if (!network_) return;
  network_->Cleanup();
  network_.reset();
}

CZN4App::CZN4App(const std::function<int32_t(AdapterTable&)>& read_table) : CZN4AppBase(read_table) {
  Bind(wxEVT_CHAR, &CZN4App::OnUnhandledKey, this);
  Bind(wxEVT_KEY_UP, &CZN4App::OnUnhandledKey, this);
}

CZN4App::~CZN4App() {
  font12_.reset();
  font10_.reset();
}

int CZN4App::InitApp() {
  if (CZN4AppBase::InitApp() != 0 || InitResources() != 0) return -1;
  // ExitCode stays 1 unless both the base start-up and the resources succeeded.
  exit_code_ = 0;
  return 0;
}

int CZN4App::InitResources() {
  wxInitAllImageHandlers();
  wxXmlResource::Get()->InitAllHandlers();
  if (!RegisterResources()) {
    wxLogError(_("Fatal error! Please contact your administrator!"));
    return -1;
  }
  font12_ = std::make_unique<wxFont>(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
  font10_ = std::make_unique<wxFont>(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);
  return 0;
}

int CZN4App::RunWizard() {
  EndWizardOnShutdownSignals();
  // The main dialog exists before detection so it can be the event sink. discard_main clears the
  // sink and the key target before Destroy, so nothing is queued to a dialog being destroyed.
  auto* main = new CZN4DlgMain(*this);
  main_dialog_ = main;
  SetEventSink(main);
  auto discard_main = [&] {
    main_dialog_ = nullptr;
    event_sink_ = nullptr;
    main->Destroy();
  };

  {
    NetworkDetection detection(*network_);
    const int32_t started = detection.StartDetection();
    // A failed start is only reported; the detection dialog still opens.
    if (started == -1) gui::ShowMessageBox("Insufficient resource!", "Fatal error", wxOK);
    if (started == -2) gui::ShowMessageBox("Cannot run thread!", "Fatal error", wxOK);
    CZN4DlgDetectNetwork analysis(detection);
    const int answer = analysis.ShowModal();
    // wxID_CANCEL comes from the detection dialog's Exit button and ends the wizard. wxID_ABORT
    // comes from its Cancel and carries on as an unconnected network.
    if (answer == wxID_CANCEL) {
      discard_main();
      return -1;
    }
    if (answer == wxID_ABORT) {
      detection.AbortDetection();
      internet_ = false;
      gateway_found_ = false;
      network_type_ = NETWORK_UNCONNECTED;
    } else {
      const NetworkDetection::Result r = detection.GetDetectionResult();
      internet_ = r.internet;
      profile_ = r.profile;
      gateway_found_ = r.gateway_found;
      network_type_ = r.network_type;
    }
  }

  {
    // The dialog's second argument is true when either the PPPoE flag or the public flag is set.
    CZN4DlgDeviceConnect type_dialog(network_type_, network_->PPPoEFlag() != 0 || network_->PublicFlag() != 0);
    if (type_dialog.ShowModal() == wxID_CANCEL) {
      discard_main();
      return -1;
    }
  }

  // These failures return 0 after telling the user; the user's own cancels return -1.
  if (network_->AddAliasAddresses() != 0) {
    gui::ShowMessageBox(network_->AliasFailureText(), _("Fatal Error"), wxOK | wxCENTRE);
    discard_main();
    return 0;
  }
  if (const int rc = main->InitPanels(); rc != 0) {
    discard_main();
    return rc;
  }
  if (network_->CreateDiscovery() != 0) {
    gui::ShowMessageBox(_("Create DRM fail"), _("Fatal Error"), wxOK | wxCENTRE);
    discard_main();
    return 0;
  }
  // The model filter is set before discovery starts, so the first devices found are already
  // filtered.
  registry_.SetModelFilter(DeviceRegistry::MakerModelFilter());
  if (network_->StartDiscovery() != 0) {
    gui::ShowMessageBox(_("Create DRM fail"), _("Fatal Error"), wxOK | wxCENTRE);
    discard_main();
    return 0;
  }
  main->EnableButtons({.refresh = true});
  main->ShowModal();

  // Once the main dialog closes, the network is cleaned up first and the dialog destroyed after.
  ReleaseNetwork();
  discard_main();
  return -1;
}

void CZN4App::OnUnhandledKey(wxKeyEvent& event) {
  // The list hands a copy of each key to its parent before leaving the key
  // unhandled itself, so one key press can arrive here twice.
  // Only the main dialog's own keys: the copy is handled later, when a
  // dialog closed by this key (Enter on Next) and its windows are gone.
  const KeySeen seen{event.GetEventType(), event.GetKeyCode(), event.GetTimestamp()};
  auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
  // Only keys from windows whose top-level parent is the main dialog are forwarded.
  const bool main_window = main_dialog_ != nullptr && window != nullptr && wxGetTopLevelParent(window) == main_dialog_;
  // A key matching the last one in type, code and timestamp is the list's second copy and is not
  // forwarded again.
  if (main_window && !(seen == last_key_)) wxQueueEvent(main_dialog_, event.Clone());
  last_key_ = seen;
  // Skipping lets normal handling go on after the forward.
  event.Skip();
}
