// Smart Setup wireless pages: the device's site survey, the choice of an
// access point with its keys, the connection test and the status page.
#include <arpa/inet.h>
#include <algorithm>
#include <vector>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/numdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "gui/wizard/dlg_wireless_key.h"
#include "gui/wizard/wireless_helper.h"
#include "session/param_access.h"
#include "session/server_keeper.h"
#include "session/site_survey.h"
#include "session/value_rules.h"

namespace {

// Column positions, in the same order as kColumns and as each row's value vector.
enum SiteColumn {
  kColNumber,
  kColSSID,
  kColMode,
  kColBSSID,
  kColChannel,
  kColEncryption,
  kColSignal,
  kColAlgorithm,
  kColSecurity,
};

// Width 0: kept for the row's data, not shown.
struct ColumnSpec {
  const char* title;
  int width;
};
// Only the shown titles are marked for translation; titles with width 0 still pass through
// wxGetTranslation and become hidden columns.
const ColumnSpec kColumns[] = {{"No", 0},
                               {"SSID", 120},
                               {wxTRANSLATE("Mode"), 100},
                               {"BSSID", 0},
                               {wxTRANSLATE("Channel"), 80},
                               {wxTRANSLATE("Encryption"), 80},
                               {wxTRANSLATE("Signal Length"), 100},
                               {"Encryption Algorithm", 0},
                               {"Encryption Byte", 0}};

// Longest SSID in bytes the device takes, checked against UTF-8 length.
constexpr size_t kMaxSSID = 32;
// GTK's column header around its text; the list's width on the page.
constexpr int kHeadingPadding = 24;
constexpr int kListWidth = 500;
constexpr int kMinSSIDWidth = 90;
// RunConnectionTest's result when its worker could not start.
constexpr int32_t kWorkerNotStarted = -2;

// Every wireless parameter a page or the connection test may queue.
const char* const kWirelessParams[] = {
    "wireless_ssid",       "wireless_wlmode",    "wireless_channel",   "wireless_encrypt",
    "wireless_keylength",  "wireless_keyselect", "wireless_key1",      "wireless_key2",
    "wireless_key3",       "wireless_key4",      "wireless_keyformat", "wireless_authmode",
    "wireless_presharedkey", "wireless_algorithm",
};

// Device text for the screen: UTF-8 when it is, else read byte by byte.
wxString Shown(const std::string& bytes) {
  // FromUTF8 gives an empty string for invalid UTF-8; then each byte becomes one Latin-1
  // character, so a lone byte above 0x7F still shows instead of a blank.
  wxString text = wxString::FromUTF8(bytes);
  if (text.empty() && !bytes.empty()) text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
  return text;
}

// kind is the first character of a survey row's security field; an unknown character gives an
// empty cell.
wxString EncryptionText(char kind) {
  switch (kind) {
    case '1': return "WPA1";
    case '2': return "WPA2";
    case '3': return "WPA2 Auto";
    case '4': return _("WEP");
    case '0': return "-";
    default: return wxString();
  }
}

// s_addr takes network byte order, so address_be is passed unchanged and comes back in dotted
// form.
wxString Dotted(uint32_t address_be) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = address_be;
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void ShowSSIDLengthError(wxWindow* parent) {
  gui::ShowMessageBox(_("The length of SSID should be 1~32 characters"), _("Incorrect SSID"), wxOK, parent);
}

void ShowSSIDFormatError(wxWindow* parent) {
  gui::ShowMessageBox(_("It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * and space characters."),
                         _("Invalid SSID Format"), wxOK, parent);
}

}  // namespace

// Null when the panel or list is missing, or when the list is not a wxDataViewListCtrl.
wxDataViewListCtrl* CZN4DlgSetup::SiteList() const {
  wxPanel* panel = Panel("pnlNetwork_Wireless");
  return panel != nullptr ? wxDynamicCast(panel->FindWindow(XRCID("m_listCtrlSiteList")), wxDataViewListCtrl)
                          : nullptr;
}

void CZN4DlgSetup::AddSmartWirelessPage() {
  wxPanel* panel = Panel("pnlNetwork_Wireless");
  if (panel == nullptr || keeper_ == nullptr) return;
  const wxString title = NextTabTitle(_("Wireless"));
  wpa2_supported_ = keeper_->IsWPA2Supported() ? 1 : 0;
  wxDataViewListCtrl* list = SiteList();
  // Columns and bindings are made only while the list has none, so adding the page again neither
  // duplicates columns nor binds the handlers twice.
  if (list != nullptr && list->GetColumnCount() == 0) {
    // Every heading readable in this desktop's font; the SSID column gives
    // up what the others need beyond their widths, so nothing scrolls.
    std::vector<int> widths;
    int others = 0;
    for (const ColumnSpec& column : kColumns) {
      // Example: a heading 70 pixels wide needs 94 with padding, so Mode keeps its 100; a wider
      // translation widens its column.
      const int heading = list->GetTextExtent(wxGetTranslation(column.title)).x + kHeadingPadding;
      widths.push_back(column.width > 0 ? std::max(column.width, heading) : 0);
      if (column.width > 0 && &column != &kColumns[kColSSID]) others += widths.back();
    }
    // A client width of 200 or less is taken as not yet laid out, and the page's list width is
    // used instead.
    const int room = list->GetClientSize().x > 200 ? list->GetClientSize().x : kListWidth;
    // Example: room 500, others 360 leaves 140, clamped to 120; others 430 leaves 70, raised to
    // 90.
    widths[kColSSID] = std::clamp(room - others, kMinSSIDWidth, kColumns[kColSSID].width);
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      wxDataViewColumn* added = list->AppendTextColumn(wxGetTranslation(kColumns[i].title), wxDATAVIEW_CELL_INERT,
                                                       widths[i] > 0 ? widths[i] : wxCOL_WIDTH_DEFAULT);
      if (widths[i] == 0) added->SetHidden(true);
    }
    list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &CZN4DlgSetup::OnSiteSelectionChanged, this);
    BindButton("m_btnNetwork_WirelessSiteSurvey", &CZN4DlgSetup::OnSiteSurveyButton);
    BindButton("m_btnNetwork_WirelessNext", &CZN4DlgSetup::OnWirelessNext);
  }
  page_shown_[kShownWireless] = 1;
  // The device's own settings are captured before any access point can be handed over.
  RememberDeviceWireless();
  if (!wireless_helper_) wireless_helper_ = std::make_unique<CWirelessHelper>(keeper_, this);
  gui::MakeAccessible(panel);
  AppendPage(panel, title);
}

bool CZN4DlgSetup::RunWirelessWorker(int32_t (CWirelessHelper::*routine)(), const wxString& title,
                                     const wxString& message, int32_t* status) {
  CWirelessHelper* helper = wireless_helper_.get();
  // On success the worker's value is copied to status; when RunWork gives no value, status is left
  // untouched and false returns.
  const std::optional<int32_t> done = RunWork(title, message, [helper, routine] { return (helper->*routine)(); }, 150, 1000);
  if (!done) return false;
  *status = *done;
  return true;
}

void CZN4DlgSetup::RunSiteSurvey() {
  if (!wireless_helper_) return;
  int32_t status = 0;
  if (!RunWirelessWorker(&CWirelessHelper::SiteSurvey, _("Site Survey"), _("The device is doing site survey..."),
                         &status))
    return;
  // The list is filled from the raw reply bytes whatever the status; survey_result_ keeps the
  // decoded text.
  survey_status_ = status;
  survey_result_ = Shown(wireless_helper_->survey_reply);
  FillSiteList(wireless_helper_->survey_reply);
}

void CZN4DlgSetup::OnSiteSurveyButton(wxCommandEvent&) { RunSiteSurvey(); }

void CZN4DlgSetup::FillSiteList(const std::string& reply) {
  wxDataViewListCtrl* list = SiteList();
  if (list == nullptr) return;
  list->DeleteAllItems();
  site_rows_.clear();
  // The rows are new: nothing is selected, so nothing is chosen.
  chosen_ap_ = session::WirelessRecord{};
  ap_chosen_ = 0;
  for (const session::SurveyNetwork& n : session::ParseSiteSurvey(reply)) {
    const bool ad_hoc = n.mode == "Ad-Hoc";
    // '\0' for an empty security field, which EncryptionText turns into an empty cell.
    const char kind = n.security.size() > 0 ? n.security[0] : '\0';
    wxVector<wxVariant> row(std::size(kColumns));
    row[kColNumber] = Shown(n.number);
    row[kColSSID] = Shown(n.ssid);
    row[kColMode] = ad_hoc ? _("Ad-Hoc") : _("Infrastructure");
    row[kColBSSID] = Shown(n.bssid);
    // A channel of zero or less shows as an empty cell.
    row[kColChannel] = n.channel > 0 ? wxString::Format("%d", n.channel) : wxString();
    row[kColEncryption] = EncryptionText(kind);
    row[kColSignal] = wxString::Format("%d%%", n.signal);
    row[kColAlgorithm] = Shown(n.algorithm);
    row[kColSecurity] = Shown(n.security);
    // Each line goes on top: the list shows the reply bottom-up.
    list->InsertItem(0, row);
    // site_rows_ is filled front-first as well, so a list row's index is also its index into
    // site_rows_, which SelectAP depends on.
    site_rows_.insert(site_rows_.begin(), SiteRow{n.ssid, n.security, ad_hoc});
  }
}

void CZN4DlgSetup::OnSiteSelectionChanged(wxDataViewEvent&) {
  // The key dialogs are modal: open them once the list has finished its
  // own handling of the click.
  CallAfter([this] {
    wxDataViewListCtrl* list = SiteList();
    if (list != nullptr && list->GetSelectedRow() != wxNOT_FOUND)
      OnSiteSelected();
    else
      OnSiteDeselected();
  });
}

void CZN4DlgSetup::OnSiteSelected() {
  const int32_t result = SelectAP();
  // Only kWirelessCancelled clears the choice; a -1 from a refused listed SSID still counts as
  // chosen with ssid_valid_ at 0, so OnWirelessNext reports the error.
  ap_chosen_ = result == kWirelessCancelled ? 0 : 1;
  if (ap_chosen_ == 0) {
    chosen_ap_ = session::WirelessRecord{};
    // Unselected, so that the screen says what is chosen and the same row
    // can be clicked again.
    if (wxDataViewListCtrl* list = SiteList()) list->UnselectAll();
  }
}

void CZN4DlgSetup::OnSiteDeselected() {
  chosen_ap_ = session::WirelessRecord{};
  ap_chosen_ = 0;
}

// Returns 0 when a record is ready, -1 when a listed SSID is too long or fails the SSID rules, and
// kWirelessCancelled when a dialog is cancelled or the access point is refused.
int32_t CZN4DlgSetup::SelectAP() {
  wxDataViewListCtrl* list = SiteList();
  const int row = list != nullptr ? list->GetSelectedRow() : wxNOT_FOUND;
  // A missing selection or a row beyond site_rows_ returns 0 with chosen_ap_ unchanged.
  if (row == wxNOT_FOUND || static_cast<size_t>(row) >= site_rows_.size()) return 0;
  chosen_ap_ = session::WirelessRecord{};
  SiteRow& site = site_rows_[row];
  chosen_ap_.security = site.security;
  ssid_too_long_ = 0;

  if (!site.ssid.empty()) {
    // The length comes from the reply; the device takes at most 32.
    if (site.ssid.size() > kMaxSSID) {
      ssid_valid_ = 0;
      ssid_too_long_ = 1;
      ShowSSIDLengthError(this);
      return -1;
    }
    // No message here for a bad format; OnWirelessNext shows it when Next is pressed.
    if (!session::rules::SSIDOk(site.ssid)) {
      ssid_valid_ = 0;
      return -1;
    }
    ssid_valid_ = 1;
    chosen_ap_.ssid = site.ssid;
  } else {
    // The hidden AP's SSID is asked for until one passes or the user cancels; the last entry stays
    // in the box for correcting.
    wxString entry = "default";
    while (true) {
      wxTextEntryDialog ask(this, _("This is a hidden AP, please enter the proper SSID \n"), _("SSID for hidden AP"),
                            entry, wxOK | wxCANCEL | wxCENTRE);
      gui::MakeAccessible(&ask);
      if (ask.ShowModal() != wxID_OK) return kWirelessCancelled;
      entry = ask.GetValue();
      const std::string ssid = entry.utf8_string();
      // The limit counts UTF-8 bytes, so 32 characters that need more than one byte each are
      // refused.
      if (ssid.empty() || ssid.size() > kMaxSSID) {
        ShowSSIDLengthError(this);
        continue;
      }
      if (!session::rules::SSIDOk(ssid)) {
        ssid_valid_ = 0;
        ShowSSIDFormatError(this);
        continue;
      }
      ssid_valid_ = 1;
      chosen_ap_.ssid = ssid;
      // The accepted SSID is written back into the row and the list, so selecting this row again
      // skips the prompt.
      site.ssid = ssid;
      list->SetTextValue(entry, row, kColSSID);
      break;
    }
  }

  if (site.ad_hoc) {
    chosen_ap_.mode = session::kWirelessAdHoc;
    // Channel picked from 1 to 11, starting at 1.
    wxNumberEntryDialog ask(this, _("Please choose a channel for connecting"), _("Channel:"), _("Select Channel"), 1,
                            1, 11);
    gui::MakeAccessible(&ask);
    if (ask.ShowModal() != wxID_OK) return kWirelessCancelled;
    chosen_ap_.channel = static_cast<uint16_t>(ask.GetValue());
  } else {
    chosen_ap_.mode = session::kWirelessInfrastructure;
  }

  // The first two characters of the security field give the encryption kind and the algorithm;
  // either is '\0' when missing.
  const char kind = site.security.size() > 0 ? site.security[0] : '\0';
  const char algorithm = site.security.size() > 1 ? site.security[1] : '\0';
  if (kind == '2' && wpa2_supported_ == 0) {
    gui::ShowMessageBox(_("Invalid AP, camera does not support WPA2 encryption"), _("Incorrect AP"), wxOK, this);
    return kWirelessCancelled;
  }
  if (kind == '4') {
    chosen_ap_.encryption = 1;
    CDlgWEPAuth dialog(this, wep_dialog_);
    // The key dialog comes back until CheckKey accepts the key or the user cancels.
    while (true) {
      if (dialog.ShowModal() != wxID_OK) return kWirelessCancelled;
      if (dialog.CheckKey(chosen_ap_) == 0) break;
    }
  } else if (kind == '1' || kind == '2' || kind == '3') {
    // Example: kind '3' with WPA2 support becomes encryption 3 and '2'; kind '3' without it
    // becomes encryption 2 and '1'. security[0] exists, since kind came from it.
    if (wpa2_supported_ != 0 && (kind == '2' || kind == '3')) {
      chosen_ap_.encryption = 3;
      chosen_ap_.security[0] = '2';
    } else {
      chosen_ap_.encryption = 2;
      chosen_ap_.security[0] = '1';
    }
    CDlgWPAAuth dialog(this, wpa_dialog_);
    while (true) {
      if (dialog.ShowModal() != wxID_OK) return kWirelessCancelled;
      if (dialog.CheckKey(chosen_ap_) == 0) break;
    }
  } else {
    chosen_ap_.encryption = 0;
  }

  // '1' stays 1; '2' stays 2 under encryption 3 but becomes 1, with security[1] set to match,
  // under encryption 2; any other case, WEP and open included, gets 2.
  if (algorithm == '1') {
    chosen_ap_.algorithm = 1;
  } else if (algorithm == '2' && chosen_ap_.encryption == 3) {
    chosen_ap_.algorithm = 2;
    chosen_ap_.security[1] = '2';
  } else if (algorithm == '2' && chosen_ap_.encryption == 2) {
    chosen_ap_.algorithm = 1;
    chosen_ap_.security[1] = '1';
  } else {
    chosen_ap_.algorithm = 2;
  }
  return 0;
}

void CZN4DlgSetup::OnWirelessNext(wxCommandEvent&) {
  if (ap_chosen_ != 0 && ssid_valid_ == 0) {
    if (ssid_too_long_ != 0)
      ShowSSIDLengthError(this);
    else
      ShowSSIDFormatError(this);
    return;
  }
  // The status page is updated even when the next page is not prepared, so it matches the latest
  // test.
  if (!OfferConnectionTest()) return;
  const bool go = PrepareNextPage(wizard::SetupPage::kSmartWireless);
  ShowWirelessStatus();
  if (go) SelectNextPage();
}

// Returns false only when the test's worker could not start; declining the test, choosing nothing
// or a failed test all return true.
bool CZN4DlgSetup::OfferConnectionTest() {
  if (ap_chosen_ == 0) {
    gui::ShowMessageBox(_("You have not chosen any AP. Current wireless settings will be kept."),
                           _("Keep Original Wireless Setting"), wxOK, this);
    connection_tried_ = 0;
    // An earlier pass may have handed a record over.
    RestoreDeviceWireless();
    return true;
  }
  const int answer = gui::ShowMessageBox(
      _("Do you need to switch to WLAN connection now?\nPress \"Yes\", then your device will try to connect to the AP."),
      _("Wireless Connection Testing"), wxYES_NO | wxICON_QUESTION, this);
  if (answer != wxYES) {
    connection_tried_ = 0;
    RestoreDeviceWireless();
    return true;
  }
  connection_tried_ = 1;
  // Marks that the device was given a new record, so RestoreDeviceWireless has something to undo.
  wireless_handed_ = 1;
  keeper_->SetWireless(chosen_ap_);
  return RunConnectionTest() != kWorkerNotStarted;
}

int32_t CZN4DlgSetup::RunConnectionTest() {
  if (!wireless_helper_) return -1;
  // The worker gets copies; the dialog's record stays on this thread.
  wireless_helper_->record = chosen_ap_;
  wireless_helper_->remote_address = Dotted(context_.profile.address).utf8_string();
  int32_t status = 0;
  // Cleared first, so a worker that does not start leaves the status page at failure.
  connection_succeeded_ = 0;
  if (!RunWirelessWorker(&CWirelessHelper::TestWirelessConnection, _("Try Connect"),
                         _("The device is trying to connect AP."), &status)) {
    test_status_ = -1;
    return kWorkerNotStarted;
  }
  test_status_ = status;
  connection_succeeded_ = status == 0 ? 1 : 0;
  if (status == 0) {
    // What the device found for WEP (queued by the test) stays with the record.
    chosen_ap_.auth = wireless_helper_->record.auth;
    chosen_ap_.default_key = wireless_helper_->record.default_key;
  }
  return status;
}

void CZN4DlgSetup::AddWirelessStatusPage() {
  wxPanel* panel = Panel("pnlNetwork_WirelessUnplug");
  if (panel == nullptr) return;
  ++step_;
  // Builds its own step title, adding one to step_, and appends the page without checking it.
  const wxString title = wxString::Format("%s%d>> %s", _("Step"), step_, _("Wireless Status"));
  BindButton("m_btnNetwork_WirelessUnplugNext", &CZN4DlgSetup::OnWirelessStatusNext);
  gui::MakeAccessible(panel);
  AppendPage(panel, title);
}

void CZN4DlgSetup::ShowWirelessStatus() {
  wxPanel* panel = Panel("pnlNetwork_WirelessUnplug");
  if (panel == nullptr) return;
  wxWindow* success = panel->FindWindow(XRCID("m_staticTextWirelessConnectSuccess"));
  wxWindow* failed = panel->FindWindow(XRCID("m_staticTextWirelessConnectFailed"));
  wxWindow* none = panel->FindWindow(XRCID("m_staticTextWirelessNoSelected"));
  const bool tried = connection_tried_ != 0;
  const bool succeeded = connection_succeeded_ != 0;
  // One of the three messages shows: success or failure after a test, or the no-selection note
  // when no test ran.
  if (success != nullptr) success->Show(tried && succeeded);
  if (failed != nullptr) failed->Show(tried && !succeeded);
  if (none != nullptr) none->Show(!tried);
  panel->Layout();
}

void CZN4DlgSetup::OnWirelessStatusNext(wxCommandEvent&) {
  if (PrepareNextPage(wizard::SetupPage::kWirelessStatus)) SelectNextPage();
}

void CZN4DlgSetup::RememberDeviceWireless() {
  // Only the first call captures, so later calls, made after a record was handed over, cannot
  // replace the device's original values.
  if (device_wireless_ || keeper_ == nullptr) return;
  device_wireless_ = keeper_->GetWireless();
  ServerParamAccess params(keeper_->server());
  for (const char* name : kWirelessParams) {
    std::string value;
    // A parameter the device does not return is not recorded and so is never restored.
    if (params.Get(name, value) == 0) device_wireless_params_.emplace_back(name, value);
  }
}

void CZN4DlgSetup::RestoreDeviceWireless() {
  if (wireless_handed_ == 0 || !device_wireless_ || keeper_ == nullptr) return;
  // Queued changes cannot be taken back; queuing the device's own values
  // over them (the last value of a name wins) leaves the device as it was.
  keeper_->SetWireless(*device_wireless_);
  ServerParamAccess params(keeper_->server());
  for (const auto& [name, value] : device_wireless_params_) {
    std::string now;
    // Only values that differ from the recorded ones are queued again.
    if (params.Get(name, now) == 0 && now != value) params.Set(name, value);
  }
  // Cleared so that a second restore queues nothing until another record is handed over.
  wireless_handed_ = 0;
}

void CZN4DlgSetup::KeepDeviceWireless() {
  RestoreDeviceWireless();
  // Restores first, then tells the keeper wireless setup is no longer wanted.
  if (keeper_ != nullptr) keeper_->SetWirelessSetupWanted(false);
}
