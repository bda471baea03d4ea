/*
 * The main device-selection window lists the devices that discovery puts in the app's registry and
 * enables actions to match the selection. Added and updated devices arrive as app events carrying
 * a heap-allocated registry index, which the handlers take over and free. Rows are mapped back to
 * registry records by their IP column against a fresh snapshot. The setup, access, upgrade and
 * restore actions restart discovery and connect a session keeper through ConnectKeeper. Most of
 * them end with RefreshDevices, which clears the registry and the list before starting a new
 * search.
 */
#include "app/dlg_main.h"

#include <wx/aboutdlg.h>
#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/statbmp.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "app/app.h"
#include "app/app_events.h"
#include "app/gui_interaction.h"
#include "app/network_keeper.h"
#include "app/resources.h"
#include "session/server_keeper.h"
#include "session/thread_helper.h"
#include "wizard/message_box.h"
#include "wizard/ui_engine.h"

namespace {

// As a function-local static, the launcher is built on first use and shared by every dialog, so
// SetBrowserLauncher replaces it for all of them. By default it opens the system browser.
CZN4DlgMain::BrowserLauncher& Launcher() {
  static CZN4DlgMain::BrowserLauncher launcher = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
  return launcher;
}

// The order matches the parameters of EnableButtons; for example, index 2 is Search, the refresh
// button.
const char* const kButtons[] = {"m_btnSmartSetup", "m_btnSetup",   "m_btnSearch", "m_btnAccessInfo",
                                "m_btnUpgrade",    "m_btnRestore"};

uint32_t HostOrderAddress(const wxString& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.utf8_string().c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

}  // namespace

CZN4DlgMain::CZN4DlgMain(CZN4App& app) : app_(app), interaction_(std::make_unique<GuiInteraction>()) {
  LoadDesignedDialog(this, nullptr, "dlgMain");
  SetIcon(ZN4Icon());
  LoadBitmap(MemoryResource("bitmap_arrowup.bmp"), wxBITMAP_TYPE_BMP, arrow_up_);
  LoadBitmap(MemoryResource("bitmap_arrowdown.bmp"), wxBITMAP_TYPE_BMP, arrow_down_);
  LoadBitmap(MemoryResource("bitmap_banner1.bmp"), wxBITMAP_TYPE_BMP, banner_);
  list_ = XRCCTRL(*this, "m_listCtrlDevice", wxListCtrl);
  // Columns are added only when the designed layout defines none.
  if (list_->GetColumnCount() == 0) {
    list_->AppendColumn(_("MAC"), wxLIST_FORMAT_LEFT, 160);
    list_->AppendColumn(_("IP Address"), wxLIST_FORMAT_LEFT, 140);
    list_->AppendColumn(_("Model"), wxLIST_FORMAT_LEFT, 140);
  }
  DrawTitle();

  // Event types 1 and 2 carry the registry index of an added or an updated device.
  Bind(wxEventTypeTag<wxCommandEvent>(CZN4AppBase::GetEventType(1)), &CZN4DlgMain::OnDeviceAdded, this);
  Bind(wxEventTypeTag<wxCommandEvent>(CZN4AppBase::GetEventType(2)), &CZN4DlgMain::OnDeviceUpdated, this);
  // Binds a button found by its XRC name to an action that takes no arguments.
  auto on_button = [this](const char* name, auto action) {
    XRCCTRL(*this, name, wxButton)->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
  };
  on_button("m_btnSmartSetup", [this] { ManualSetup(true); });
  on_button("m_btnSetup", [this] { ManualSetup(false); });
  on_button("m_btnAccessInfo", [this] { AccessInformation(); });
  on_button("m_btnSearch", [this] { RefreshDevices(); });
  on_button("m_btnUpgrade", [this] { FirmwareUpgrade(); });
  on_button("m_btnRestore", [this] { RestoreDefault(); });
  on_button("m_btnAbout", [this] {
    wxAboutDialogInfo info;
    info.SetIcon(ZN4Icon());
    info.SetName(_("Setup Navigator 4"));
    info.SetVersion("1.1.0.17");
    info.SetCopyright(_("(C) The Setup Navigator 4 for Linux developers"));
    info.SetWebSite(_("https://setup-navigator.example.org/"));
    wxAboutBox(info, this);
  });
  XRCCTRL(*this, "m_btnMoreOptions", wxBitmapButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ToggleMoreOptions();
  });
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CZN4DlgMain::OnSelectionChanged, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CZN4DlgMain::OnSelectionChanged, this);
  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { SortByColumn(e.GetColumn()); });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenWebPage(); });
  XRCCTRL(*this, "m_choiceNetworkType", wxChoice)->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
    app_.SetNetworkType(e.GetSelection());
  });
  Bind(wxEVT_CHAR, &CZN4DlgMain::OnKey, this);
  Bind(wxEVT_KEY_DOWN, &CZN4DlgMain::OnKey, this);
  Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
}

CZN4DlgMain::~CZN4DlgMain() = default;

void CZN4DlgMain::SetBrowserLauncher(BrowserLauncher launcher) { Launcher() = std::move(launcher); }

void CZN4DlgMain::DrawTitle() {
  // The banner with the two title lines, composed once: GTK draws a static
  // bitmap itself, so painting over it afterwards would not last.
  if (!banner_.IsOk()) return;
  // The bitmap is composed in a scope so that the wxMemoryDC is destroyed before the bitmap is
  // handed to the control.
  wxBitmap title(banner_.GetWidth(), banner_.GetHeight());
  {
    wxMemoryDC dc(title);
    dc.DrawBitmap(banner_, 0, 0);
    dc.SetFont(app_.TitleFont());
    dc.SetTextForeground(wxColour(44, 95, 147));
    dc.DrawText(_("Device Selection"), 20, 35);
    dc.SetFont(app_.SubtitleFont());
    dc.SetTextForeground(wxColour(120, 120, 120));
    dc.DrawText(_("Select a device to setup or upgrade"), 20, 60);
  }
  XRCCTRL(*this, "m_bmpTitle", wxStaticBitmap)->SetBitmap(title);
}

int CZN4DlgMain::InitPanels() {
  XRCCTRL(*this, "m_panelAdvanceOption", wxPanel)->Hide();
  XRCCTRL(*this, "m_pnlLeftBtn", wxPanel)->Layout();
  // This keeps the flag in step with the hidden panel, so the next ToggleMoreOptions shows the
  // panel.
  advanced_shown_ = false;
  return 0;
}

void CZN4DlgMain::EnableButtons(bool smart_setup, bool manual_setup, bool refresh, bool access_info, bool upgrade,
                                bool restore) {
  // The entries are in kButtons order.
  const bool on[] = {smart_setup, manual_setup, refresh, access_info, upgrade, restore};
  for (size_t i = 0; i < std::size(kButtons); ++i) XRCCTRL(*this, kButtons[i], wxButton)->Enable(on[i]);
}

void CZN4DlgMain::OnDeviceAdded(wxCommandEvent& event) {
  // The client data is a heap int32_t owned from here on. The unique_ptr frees it on every return,
  // including when the registry no longer holds that index.
  std::unique_ptr<int32_t> index(static_cast<int32_t*>(event.GetClientData()));
  if (!index) return;
  const auto record = app_.Registry().At(*index);
  if (!record) return;
  // New devices are appended as a row of MAC, IP and model.
  const long row = list_->InsertItem(list_->GetItemCount(), wxString::FromUTF8(FormatMac(record->mac)));
  list_->SetItem(row, 1, wxString::FromUTF8(record->ip));
  list_->SetItem(row, 2, wxString::FromUTF8(ShownModel(*record)));
}

void CZN4DlgMain::OnDeviceUpdated(wxCommandEvent& event) {
  std::unique_ptr<int32_t> index(static_cast<int32_t*>(event.GetClientData()));
  if (!index) return;
  const auto record = app_.Registry().At(*index);
  if (!record) return;
  const wxString mac = wxString::FromUTF8(FormatMac(record->mac));
  // Rows are matched by the formatted MAC text, and only the IP cell changes. Every row with that
  // MAC is updated, and a device with no row is ignored.
  for (long row = 0; row < list_->GetItemCount(); ++row)
    if (list_->GetItemText(row, 0) == mac) list_->SetItem(row, 1, wxString::FromUTF8(record->ip));
}

std::vector<long> CZN4DlgMain::SelectedRows() const {
  std::vector<long> rows;
  // Starting from -1, GetNextItem walks the selected rows in increasing order until it returns -1.
  for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(row);
  return rows;
}

std::optional<FoundDevice> CZN4DlgMain::RecordOfRow(long row) const {
  const std::string address = list_->GetItemText(row, 1).utf8_string();
  // The first snapshot record with the same IP wins, so two records sharing an IP both map to the
  // first. An IP with no record gives nullopt.
  for (const FoundDevice& d : app_.Registry().Snapshot())
    if (address == d.ip) return d;
  return std::nullopt;
}

std::vector<FoundDevice> CZN4DlgMain::SelectedRecords() const {
  std::vector<FoundDevice> records;
  for (long row : SelectedRows())
    if (auto r = RecordOfRow(row)) records.push_back(*r);
  return records;
}

void CZN4DlgMain::OnSelectionChanged(wxListEvent&) { UpdateButtons(); }

void CZN4DlgMain::UpdateButtons() {
  const std::vector<long> rows = SelectedRows();
  if (rows.empty()) {
    // With nothing selected, only Search stays enabled.
    EnableButtons(false, false, true, false, false, false);
  } else if (rows.size() == 1) {
    const auto record = RecordOfRow(rows[0]);
    // Smart setup needs a nonzero network type, a record for the row and bit 0 of its flags set.
    const bool smart = app_.NetworkType() != 0 && record && (record->flags & 1) != 0;
    EnableButtons(smart, true, true, true, true, true);
  } else {
    // With several rows selected, only Search and Upgrade stay enabled.
    EnableButtons(false, false, true, false, true, false);
  }
}

void CZN4DlgMain::RefreshDevices() {
  // Actions are disabled up front because the list and its selection are about to be emptied.
  EnableButtons(false, false, true, false, false, false);
  CNetworkKeeper* network = app_.NetworkKeeper();
  if (network == nullptr) return;
  network->RestartDiscovery();
  // Records of the old client must be consumed before the list is cleared.
  wxTheApp->ProcessPendingEvents();
  // The registry and the list are emptied together, so rows and records both start from nothing
  // before StartDiscovery.
  app_.Registry().Clear();
  list_->DeleteAllItems();
  network->StartDiscovery();
  // With ShowAllModels on, no progress window appears. Otherwise a modal progress runs for 100
  // steps of 50 ms, about 5 seconds, on the UI thread.
  if (app_.ShowAllModels()) return;
  wxProgressDialog progress(_("Search Devices"), _("The wizard is searching your devices, please wait a moment."),
                            100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
  for (int step = 1; step <= 100; ++step) {
    wxMilliSleep(50);
    progress.Update(step);
  }
}

session::CServerKeeper* CZN4DlgMain::ConnectKeeper(const FoundDevice& record) {
  // The record is copied and params.mac is taken from the copy, which lives until the next
  // ConnectKeeper replaces it.
  action_record_ = std::make_unique<FoundDevice>(record);
  session::ConnectParams params;
  params.user = "root";
  params.http_port = record.http_port;
  params.address = record.ip;
  params.library = app_.Library();
  params.service = app_.Service();
  // type_byte is bits 16–18 of flags; for example, flags 0x00050001 give 5.
  params.type_byte = static_cast<uint8_t>((record.flags >> 16) & 7);
  params.flag_word = record.flags;
  params.mac = action_record_->mac;
  return session::CServerKeeper::Connect(params, *interaction_);
}

void CZN4DlgMain::ManualSetup(bool smart) {
  // smart_setup_ is set only while ConnectKeeper runs and is cleared again on every path.
  smart_setup_ = smart;
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const std::vector<FoundDevice> records = SelectedRecords();
  if (records.empty()) {
    smart_setup_ = false;
    return;
  }
  // Only the first selected record is used.
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(records.front()));
  smart_setup_ = false;
  if (!keeper) return;
  // The setup dialog joins here; until then the action ends once connected.
  keeper.reset();
  RefreshDevices();
}

void CZN4DlgMain::AccessInformation() {
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const std::vector<FoundDevice> records = SelectedRecords();
  if (records.empty()) return;
  // The keeper is released when the function returns.
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(records.front()));
  // The access information dialog joins here; no new search follows.
}

void CZN4DlgMain::FirmwareUpgrade() {
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const std::vector<long> rows = SelectedRows();
  if (rows.empty()) return;
  // Every selected row must show the same model text as the first one.
  const wxString model = list_->GetItemText(rows[0], 2);
  for (long row : rows) {
    if (list_->GetItemText(row, 2) != model) {
      wizard::ShowMessageBox(
          _("To upgrade firmware for multiple devices, please select the devices with the same model name."),
          _("Upgrade Firmware"), wxOK | wxICON_INFORMATION, this);
      return;
    }
  }
  // At most 16 rows are accepted, so 17 are refused with a message.
  if (rows.size() > 16) {
    wizard::ShowMessageBox(_("At most 16 devices can be upgraded simutaneously."), _("Upgrade Firmware"),
                           wxOK | wxICON_INFORMATION, this);
    return;
  }
  // Only the first row's device is connected.
  const auto first = RecordOfRow(rows[0]);
  if (!first) return;
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(*first));
  if (!keeper) return;
  // The upgrade dialog joins here with the selected records.
  keeper.reset();
  RefreshDevices();
}

void CZN4DlgMain::RestoreDefault() {
  const std::vector<long> rows = SelectedRows();
  // Exactly one row is required. The selection is checked before discovery restarts, so a refused
  // call leaves discovery running.
  if (rows.size() != 1) return;
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const wxString title = _("Restore to default Setting");
  if (wizard::ShowMessageBox(_("Your device will be restored to default settings and the settings you made will "
                               "be lost. Click on the \"Yes\" button to proceed."),
                             title, wxYES_NO, this) != wxYES)
    return;
  const auto record = RecordOfRow(rows[0]);
  if (!record) return;
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(*record));
  if (!keeper) return;

  // The worker writes these stack variables, which is why this function must not return before
  // finished is set.
  std::atomic<int32_t> finished{0}, result{0};
  const int32_t started = StartThreadHelper(keeper.get(), &session::CServerKeeper::RestoreDefaultAndWait, nullptr,
                                            &finished, &result);
  if (started != 0) {
    // Without a worker there is nothing to wait for; the device is untouched.
    wizard::ShowMessageBox(started == -1 ? _("Insufficient resource!") : _("Cannot run thread!"), _("Fatal Error"),
                           wxOK, this);
    return;
  }
  WaitWithProgress(this, 100, 1000, title, _("Restoring to default setting is in progress."), &finished, false);
  // A cancelled wait still lets the worker finish before its keeper goes.
  while (finished.load() == 0) wxMilliSleep(100);
  // A nonzero result from the worker counts as failure.
  wizard::ShowMessageBox(result.load() != 0 ? _("Restore to default setting failed!")
                                            : _("Restore to default setting succeeded!"),
                         title, wxOK, this);
  // The keeper is destroyed only after the worker has reported finished.
  keeper.reset();
  RefreshDevices();
}

void CZN4DlgMain::OpenWebPage() {
  const std::vector<long> rows = SelectedRows();
  if (rows.size() != 1) return;
  const auto record = RecordOfRow(rows[0]);
  if (!record) return;
  Launcher()(wxString::Format("http://%s:%d", list_->GetItemText(rows[0], 1), record->http_port));
}

void CZN4DlgMain::SortByColumn(int column) {
  // Only columns 0–2 exist, and any other value is ignored.
  if (column < 0 || column > 2) return;
  const long count = list_->GetItemCount();
  std::vector<long> order(count);
  for (long i = 0; i < count; ++i) order[i] = i;
  auto less = [&](long a, long b) {
    // The IP column compares as numbers; the other columns compare as plain strings.
    if (column == 1) return HostOrderAddress(list_->GetItemText(a, 1)) < HostOrderAddress(list_->GetItemText(b, 1));
    return list_->GetItemText(a, column).compare(list_->GetItemText(b, column)) < 0;
  };
  // A simple exchange sort ranks the rows; equal values keep their order.
  for (long i = 0; i < count; ++i)
    for (long j = i + 1; j < count; ++j)
      if (less(order[j], order[i])) std::swap(order[i], order[j]);
  // Each row's item data becomes its rank, so the SortItems callback only has to compare those
  // ranks.
  for (long rank = 0; rank < count; ++rank) list_->SetItemData(order[rank], rank);
  // The direction is read before sorting and flipped afterwards. Since all entries start false,
  // the first click on a column sorts descending and the next one ascending.
  const bool ascending = sort_ascending_[column];
  list_->SortItems(
      [](wxIntPtr a, wxIntPtr b, wxIntPtr ascending) -> int {
        const int c = a < b ? -1 : a > b ? 1 : 0;
        return ascending != 0 ? c : -c;
      },
      ascending ? 1 : 0);
  sort_ascending_[column] = !sort_ascending_[column];
}

void CZN4DlgMain::ToggleMoreOptions() {
  auto* panel = XRCCTRL(*this, "m_panelAdvanceOption", wxPanel);
  auto* button = XRCCTRL(*this, "m_btnMoreOptions", wxBitmapButton);
  // The button shows the up arrow while the panel is visible and the down arrow while it is
  // hidden.
  if (advanced_shown_) {
    panel->Hide();
    button->SetBitmap(arrow_down_);
  } else {
    panel->Show();
    button->SetBitmap(arrow_up_);
  }
  advanced_shown_ = !advanced_shown_;
  // The left button panel and the dialog are laid out again so the shown or hidden panel takes or
  // gives back its space.
  XRCCTRL(*this, "m_pnlLeftBtn", wxPanel)->Layout();
  Layout();
}

void CZN4DlgMain::OnKey(wxKeyEvent& event) {
  // Key-up events do nothing here; only char and key-down events act.
  if (event.GetEventType() == wxEVT_KEY_UP) return;
  auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
  // Keys act only when they come from the dialog, the list, a direct child of the list or one of
  // the listed buttons. Events from other windows, such as the network-type choice, do nothing
  // here.
  bool ours = window == this || window == list_ || (window != nullptr && window->GetParent() == list_);
  for (const char* name : {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnMoreOptions", "m_btnAccessInfo",
                           "m_btnRestore", "m_btnUpgrade"})
    ours = ours || window == FindWindow(XRCID(name));
  if (!ours) return;
  if (event.GetKeyCode() == WXK_F5) {
    RefreshDevices();
  } else if (event.GetKeyCode() == WXK_F12 && event.ShiftDown()) {
    // Shift+F12 toggles showing all models, which also decides whether RefreshDevices shows its
    // progress window.
    app_.SetShowAllModels(!app_.ShowAllModels());
  }
}
