#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/icon.h>
#include <wx/imaglist.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_registry.h"
#include "gui/wizard/data_provider.h"
#include "gui/wizard/ddns_helper.h"
#include "gui/wizard/setup_flow.h"
#include "netenv/network_analysis.h"
#include "session/interaction.h"
#include "session/settings_model.h"

class WXUIEngine;
class wxListEvent;
class wxDateEvent;
namespace session {
class CServerKeeper;
}
class CPPPoETester;
class CWirelessHelper;

// What the setup dialog needs of the application; the app fills it, tests
// fill their own. Kept here so the wizard does not depend on the app.
struct SetupContext {
  const wxFont* title_font = nullptr;
  const wxFont* subtitle_font = nullptr;
  // The PC's adapter facing the device (free-address search, found address).
  PCNetworkProfile profile;
  // The environment detection found a UPnP Internet Gateway Device.
  bool gateway_found = false;
  // The record of the device being set up (flag byte, MAC, address).
  FoundDevice record;
  // Questions a worker asks go through here (password prompts, retries).
  session::Interaction* interaction = nullptr;
  // True when the address answers an ARP request; the real probe when empty.
  std::function<bool(uint32_t address_be)> answers_arp;
  // Shows the access information dialog after a successful apply; when
  // empty the success box ends the flow.
  std::function<void(wxWindow* parent, session::CServerKeeper* keeper)> show_access_info;
  // The dialog's icon (IDI_ZN4LOGO).
  wxIcon icon;
  // Tests: when set, the apply and PPPoE workers are not started and its
  // result stands for the start (-1 not created, -2 not run, 0 start them).
  std::function<int32_t()> start_override;
};

// Dialog return code of Cancel and of the end of Apply.
constexpr int kSetupDialogEnd = 5100;

// The setup wizard for one device: a notebook whose pages are appended one by
// one as the user moves forward, in the order of wizard::NextSetupPage.
// Pages are members of this class; each page lives in its own source file
// (page_*.cpp) and keeps its state in its own section below.
// Note: UI thread only; workers get copies of what they need.
class CZN4DlgSetup : public wxDialog {
 public:
  // smart: 1 Smart Setup, 0 Manual Setup.
  CZN4DlgSetup(wxWindow* parent, SetupContext context, session::CServerKeeper* keeper, int32_t smart);
  ~CZN4DlgSetup() override;

  // -1 when the resources have no m_nbSetup.
  int InitPages();
  bool IsLastPage() const;
  void SelectNextPage();
  void SelectPreviousPage();
  void AddApplyPage();
  void ApplyManualSetupBitmaps();

  void SetNetworkType(int32_t type) { network_type_ = type; }
  int32_t NetworkType() const { return network_type_; }
  bool SmartSetup() const { return smart_ != 0; }
  wxNotebook* Notebook() const { return notebook_; }
  session::CServerKeeper* Keeper() const { return keeper_; }
  // The name of the selected page's panel ("" when none).
  wxString SelectedPanelName() const;
  // The (title, subtitle) painted for a panel; empty for an unknown panel.
  static std::pair<wxString, wxString> HeaderLines(const wxString& panel, bool smart);
  // The two header lines drawn for the selected page.
  const std::pair<wxString, wxString>& DrawnHeader() const { return drawn_header_; }

  // Page-shown flags, in the order of the Apply summary.
  enum ShownPage { kShownSystem, kShownPPPoE, kShownNetwork, kShownUPnP, kShownDDNS, kShownWireless, kShownApply };
  bool PageShown(ShownPage page) const { return page_shown_[page] != 0; }

 private:
  // ---- dialog (dlg_setup.cpp) ----
  // "Step N>> name" for the next page; increments the step counter.
  wxString NextTabTitle(const wxString& name);
  // Appends a panel (not selected) with its tab title.
  void AppendPage(wxPanel* panel, const wxString& title);
  // Creates and owns a page engine bound to the provider.
  WXUIEngine* NewEngine();
  wxPanel* Panel(const char* name) const;
  void FitToPages(const std::vector<wxPanel*>& panels);
  void BindButton(const char* name, void (CZN4DlgSetup::*handler)(wxCommandEvent&));
  // Limits a text field to `length` characters unless its loaded value is
  // longer: the field would cut it silently, so the page's own length check
  // refuses it on Next instead.
  void LimitLoadedLength(WXUIEngine* engine, const char* name, unsigned long length);
  void OnCancel(wxCommandEvent& event);
  void OnBack(wxCommandEvent& event);
  // Cancel and Back buttons of every page that does not handle its own.
  void OnPageButton(wxCommandEvent& event);
  void OnPageChanging(wxBookCtrlEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  // The banner with the selected page's two lines (GTK paints a static
  // bitmap itself, so the lines are drawn into its picture).
  void DrawTitle();
  void OnApply(wxCommandEvent& event);
  // Ends the dialog with kSetupDialogEnd.
  void EndSetup();
  // Runs work on a worker behind the progress window (gui::RunWithProgress,
  // with the tests' start override): what it returned, or nullopt when no
  // worker could start (the user has been told).
  std::optional<int32_t> RunWork(const wxString& title, const wxString& text, std::function<int32_t()> work,
                                 int steps, int step_ms);

  // ---- page order (dlg_setup.cpp; the order itself is setup_flow.cpp) ----
  // Next on page `from`: when it is the last page, appends the page that
  // follows it. false when the user stays on this page.
  bool PrepareNextPage(wizard::SetupPage from);
  wizard::SetupFacts FlowFacts() const;
  // Asks one question of the page order and notes the answer in the model.
  wizard::Answer AskFlowQuestion(wizard::Question question);
  void AppendFlowPage(wizard::SetupPage page);

  SetupContext context_;
  session::CServerKeeper* keeper_;
  int32_t smart_;
  int32_t network_type_ = 0;
  int step_ = 0;
  uint8_t page_shown_[7] = {};
  bool switching_ = false;
  wxNotebook* notebook_ = nullptr;
  std::unique_ptr<wizard::DataProvider> provider_;
  std::vector<std::unique_ptr<WXUIEngine>> engines_;
  std::unique_ptr<wxImageList> images_;
  wxTimer timer_;
  wxString wep_dialog_ = "dlgNetwork_WEP2";
  wxString wpa_dialog_ = "dlgNetwork_WPA";
  wxBitmap banner_;
  std::pair<wxString, wxString> drawn_header_;

  // ---- System page (page_system.cpp) ----
 public:
  void AddSystemPage();
 private:
  void BuildSystemEngine();
  void BuildDateTimeEngine();
  void OnSystemNext(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);
  // Shows the PC's date and time.
  void OnClockTimer();
  void SetTimeEditing(bool time_editable, bool date_free);
  void OnKeepOrSyncTime(wxCommandEvent& event);
  void OnManualTime(wxCommandEvent& event);
  void OnAutoTime(wxCommandEvent& event);
  WXUIEngine* system_engine_ = nullptr;
  WXUIEngine* datetime_engine_ = nullptr;
  // SYSTEM-PAGE-MEMBERS

  // ---- Network (LAN) page and the flow around it (page_lan.cpp) ----
 public:
  void AddLANPage();
  int32_t ApplyFoundAddress(const PCNetworkProfile& adapter, const std::string& address);
 private:
  int BuildLANEngine();
  void OnDHCPCheck(wxCommandEvent& event);
  void OnLANNext(wxCommandEvent& event);
  // The end of the network step: Smart Setup's own address, the LAN network
  // type, port forwarding behind a private router. false when Smart Setup
  // found no address (the user was told why and stays).
  bool SettleNetwork();
  // A free address for the device on the PC's subnet; false when none.
  bool FindDeviceAddress(std::string& address);
  WXUIEngine* lan_engine_ = nullptr;
  uint8_t dhcp_checked_ = 0;
  // LAN-PAGE-MEMBERS

  // ---- PPPoE page (page_pppoe.cpp) ----
 public:
  void AddPPPoEPage();
  // The last automatic test's result before any test ran.
  static constexpr int32_t kPPPoENotTested = 1;
  int32_t LastPPPoETestResult() const { return pppoe_last_result_; }
 private:
  void BuildPPPoEEngine();
  void ShowPPPoETest(bool smart);
  void OnPPPoETest(wxCommandEvent& event);
  void AutoTestPPPoE();
  void OnPPPoENext(wxCommandEvent& event);
  // The account on the page (user, password).
  std::pair<std::string, std::string> PageAccount() const;
  // Runs the tester; a passing test remembers the account it tested.
  void RunPPPoETester(int32_t* result);
  // A passing test was run and the page's account differs from its account.
  bool AccountChangedSincePass() const;
  WXUIEngine* pppoe_engine_ = nullptr;
  std::unique_ptr<CPPPoETester> pppoe_tester_;
  int32_t run_pppoe_test_ = 0;
  int32_t pppoe_last_result_ = kPPPoENotTested;
  // The account of the last passing test, if any.
  std::optional<std::pair<std::string, std::string>> pppoe_passed_account_;
  // PPPOE-PAGE-MEMBERS

  // ---- DDNS page (page_ddns.cpp) ----
 public:
  void AddDDNSPage();
 private:
  void BuildDDNSEngine();
  // DDNS-PAGE-MEMBERS
 public:
  // Tests: where the page's DDNS requests go.
  void SetDDNSEnvironment(const ddns::Environment& env) { ddns_env_ = env; }
  int32_t LastDDNSResult() const { return last_ddns_result_; }
  const DDNSClientInfo& LastDDNSRecord() const { return last_ddns_record_; }
  // The page's record as it would be sent; nullopt with the refusal's
  // (title, message) in *refusal when a value does not fit the request.
  std::optional<DDNSClientInfo> FillDDNSClientInfo(int32_t operation, std::pair<wxString, wxString>* refusal);
  bool DDNSInfoChanged();

 private:
  void OnDDNSEnableCheck(wxCommandEvent& event);
  void OnHaven77Selected(wxCommandEvent& event);
  void OnCustomProviderSelected(wxCommandEvent& event);
  void OnDDNSDomainChanged(wxCommandEvent& event);
  void OnDDNSAccountChanged(wxCommandEvent& event);
  void OnDDNSAdvancedSettings(wxCommandEvent& event);
  void OnRegisterDDNS(wxCommandEvent& event);
  void OnForgetKey(wxCommandEvent& event);
  void OnDDNSNext(wxCommandEvent& event);
  void ShowDDNSAdvanced(bool show);
  void SelectHaven77();
  // The register button's work; false when nothing was sent (a check
  // refused the values or the worker could not start).
  bool RegisterDDNS();
  // Runs one request on a worker under the progress wait; false when the
  // worker could not start (the failure has been shown).
  bool RunDDNSWorker(DDNSClientInfo* record, const wxString& title, const wxString& message,
                     std::atomic<int32_t>* result);
  void AutoRegisterDDNS(bool* attempted, bool* stay);
  WXUIEngine* ddns_engine_ = nullptr;
  uint8_t ddns_off_ = 0;
  uint8_t haven77_ = 1;
  int ddns_advanced_shown_ = 0;
  std::atomic<int32_t> last_ddns_result_{0};
  DDNSClientInfo last_ddns_record_;
  std::unique_ptr<CDDNSHelper> ddns_helper_;
  ddns::Environment ddns_env_;

  // ---- Port forwarding page (page_upnp.cpp) ----
 public:
  void AddPortForwardingPage();
 private:
  int BuildPortForwardingEngine();
  // UPNP-PAGE-MEMBERS
  void OnAutoForwardingSelected(wxCommandEvent& event);
  void OnManualForwardingSelected(wxCommandEvent& event);
  void OnRTPVideoPortChanged(wxCommandEvent& event);
  void OnRTPAudioPortChanged(wxCommandEvent& event);
  void OnPortForwardingNext(wxCommandEvent& event);
  WXUIEngine* upnp_engine_ = nullptr;
  uint8_t auto_forwarding_ = 0;

  // ---- Smart Setup wireless pages (page_wireless.cpp) ----
 public:
  void AddSmartWirelessPage();
  void RunSiteSurvey();
  // Rebuilds the site list from a survey reply, as the device sent it.
  void FillSiteList(const std::string& reply);
  // What SelectAP gives when the user cancelled or the AP cannot be used.
  static constexpr int32_t kWirelessCancelled = static_cast<int32_t>(0x80005001);
  // Reads the selected row and asks for what is missing: 0, -1 (the SSID
  // is not acceptable) or kWirelessCancelled.
  int32_t SelectAP();
  void AddWirelessStatusPage();
  void ShowWirelessStatus();
  // The user declined wireless setup: the device keeps the wireless
  // settings it had when the first wireless page was appended, also when
  // a record had already been handed to the model.
  void KeepDeviceWireless();
  // The page's state, for the status page and for tests.
  bool APChosen() const { return ap_chosen_ != 0; }
  bool SSIDValid() const { return ssid_valid_ != 0; }
  const session::WirelessRecord& ChosenAP() const { return chosen_ap_; }
  bool ConnectionTried() const { return connection_tried_ != 0; }
  bool ConnectionSucceeded() const { return connection_succeeded_ != 0; }
  int32_t LastSurveyStatus() const { return survey_status_; }
  int32_t LastConnectionTestStatus() const { return test_status_; }
 private:
  // (elaborated names: the dataview header stays out of this one)
  class wxDataViewListCtrl* SiteList() const;
  void OnSiteSelectionChanged(class wxDataViewEvent& event);
  void OnSiteSelected();
  void OnSiteDeselected();
  void OnSiteSurveyButton(wxCommandEvent& event);
  void OnWirelessNext(wxCommandEvent& event);
  // false when the test could not start: the page stays.
  bool OfferConnectionTest();
  int32_t RunConnectionTest();
  void OnWirelessStatusNext(wxCommandEvent& event);
  // Runs a routine of the wireless worker under the progress wait; false
  // when the worker could not start (the failure has been shown).
  bool RunWirelessWorker(int32_t (CWirelessHelper::*routine)(), const wxString& title, const wxString& message,
                         int32_t* status);
  // Notes the device's wireless settings before a page changes them.
  void RememberDeviceWireless();
  // Queues the noted settings again over whatever a page handed over.
  void RestoreDeviceWireless();
  std::unique_ptr<CWirelessHelper> wireless_helper_;
  uint8_t site_survey_done_ = 0;
  // WIRELESS-PAGE-MEMBERS
  uint8_t wpa2_supported_ = 0;
  session::WirelessRecord chosen_ap_;
  uint8_t ap_chosen_ = 0;
  uint8_t ssid_valid_ = 0;
  // The chosen SSID was refused for its length, not its characters.
  uint8_t ssid_too_long_ = 0;
  uint8_t connection_tried_ = 0;
  uint8_t connection_succeeded_ = 0;
  // A wireless record or test has changed the queued parameters.
  uint8_t wireless_handed_ = 0;
  // What SelectAP needs of each row, as the device sent it.
  struct SiteRow {
    std::string ssid;
    std::string security;
    bool ad_hoc = false;
  };
  std::vector<SiteRow> site_rows_;
  wxString survey_result_;
  int32_t survey_status_ = 0;
  int32_t test_status_ = 0;
  // The device's wireless record and parameters as loaded.
  std::optional<session::WirelessRecord> device_wireless_;
  std::vector<std::pair<std::string, std::string>> device_wireless_params_;

  // ---- Classic wireless page (page_wireless_classic.cpp) ----
 public:
  void AddClassicWirelessPage();
 private:
  // CLASSIC-WIRELESS-PAGE-MEMBERS
  void OnWirelessModeChanged(wxCommandEvent& event);
  void OnWirelessSecurityChanged(wxCommandEvent& event);
  void OnClassicWirelessNext(wxCommandEvent& event);
  void WirelessModeChanged();
  void WirelessSecurityChanged();
  WXUIEngine* classic_engine_ = nullptr;
  // The encryption choice shows WEP, WPA-PSK, WPA2-PSK; the negations are
  // the key restrictions' skip conditions.
  uint8_t wep_selected_ = 0, wpa_selected_ = 0, wpa2_selected_ = 0;
  uint8_t not_wep_ = 1, not_wpa_ = 1, not_wpa2_ = 1;
  int key_length_ = 0;  // 0 "64 bits", 1 "128 bits"
  int key_format_ = 0;  // 0 "HEX", 1 "ASCII"

  friend class CPPPoETester;
  friend class CWirelessHelper;
};
