/*
 * Runs the main device-selection window. It lists devices found by discovery, both the maker's own
 * and ONVIF cameras, and marks address problems. Its buttons lead to setup, access, upgrade and
 * restore for the selected rows. Discovery results arrive as custom wx events carrying a heap
 * index into the app's registry or ONVIF list, and the handlers turn them into rows of a
 * CDeviceListCtrl. The rows themselves are the source of truth: records are found again by IP or
 * MAC text, and ONVIF rows are recognised by an empty MAC cell. After any change to the rows,
 * UpdateStates recomputes row_states_ so that tool tips and the State column stay index-aligned.
 * Each action connects a keeper, runs its dialog, releases the keeper, and usually refreshes
 * discovery. The browser, keeper connector and doctor runner are function-local statics that
 * setters can replace.
 */
#include "gui/app/dlg_main.h"

#include <wx/aboutdlg.h>
#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "gui/access/dlg_access_info.h"
#include "gui/access/dlg_camera_access.h"
#include "gui/app/app.h"
#include "gui/app/app_events.h"
#include "gui/app/connect_wait.h"
#include "gui/app/dlg_doctor.h"
#include "gui/app/network_keeper.h"
#include "gui/common/accessibility.h"
#include "gui/common/gui_interaction.h"
#include "gui/common/message_box.h"
#include "gui/common/run_with_progress.h"
#include "gui/common/resources.h"
#include "gui/common/ui_engine.h"
#include "gui/upgrade/dlg_camera_upgrade.h"
#include "gui/upgrade/dlg_upgrade.h"
#include "gui/wizard/dlg_setup.h"
#include "common/site.h"
#include "platform/clock.h"
#include "session/server_keeper.h"
#include "session/thread_helper.h"
#include "session/upgrade_batch.h"

namespace {

// The default opens the URL with wxLaunchDefaultBrowser; SetBrowserLauncher replaces it for every
// dialog instance.
CZN4DlgMain::BrowserLauncher& Launcher() {
  static CZN4DlgMain::BrowserLauncher launcher = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
  return launcher;
}

// Empty: the keeper connects to the device itself.
CZN4DlgMain::KeeperConnector& Connector() {
  static CZN4DlgMain::KeeperConnector connector;
  return connector;
}

// Empty: the real doctor.
DoctorRunner& Doctor() {
  static DoctorRunner runner;
  return runner;
}

// Column order is MAC (0), IP (1), Model (2), Maker (3) and State (4).
constexpr int kMakerColumn = 3;
constexpr int kStateColumn = 4;
// The doctor's search listens about as long as the wizard's own.
constexpr double kDoctorWaitSeconds = 3;

bool LinkLocal(uint32_t address_be) { return (ntohl(address_be) >> 16) == 0xA9FE; }

// The order must match the Buttons fields as listed in EnableButtons.
const char* const kButtons[] = {"m_btnSmartSetup", "m_btnSetup",   "m_btnSearch", "m_btnAccessInfo",
                                "m_btnUpgrade",    "m_btnRestore"};

uint32_t HostOrderAddress(const wxString& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.utf8_string().c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

}  // namespace

// Flags each listed row against the PC's adapters. An address belonging to the PC comes first,
// then an address shared with a row of another MAC, then an address outside the subnets. A row
// whose address does not parse stays kOk. Addresses and masks are all compared in network byte
// order, so masking needs no conversion.
std::vector<DeviceState> DeviceStates(const std::vector<ListedDevice>& rows, const AdapterTable& pc) {
  struct Subnet {
    uint32_t address_be, mask_be;
    unsigned ifindex;
  };
  std::vector<uint32_t> own;
  std::vector<Subnet> subnets;
  for (const AdapterRecord& adapter : pc)
    for (const IPAddrEntry& entry : adapter.addresses) {
      own.push_back(entry.address);
      // Link-local addresses and zero masks count as PC addresses but define no subnet.
      if (!LinkLocal(entry.address) && entry.mask != 0) subnets.push_back({entry.address, entry.mask, adapter.index});
    }
  std::vector<std::optional<uint32_t>> addresses;
  for (const ListedDevice& row : rows) {
    in_addr parsed{};
    // Rows keep their index; a text that does not parse becomes nullopt rather than being dropped.
    addresses.push_back(inet_pton(AF_INET, row.address.c_str(), &parsed) == 1 ? std::optional(parsed.s_addr)
                                                                              : std::nullopt);
  }
  std::vector<DeviceState> states(rows.size(), DeviceState::kOk);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!addresses[i]) continue;
    const uint32_t address = *addresses[i];
    bool shared = false;
    // Rows with equal MAC text do not conflict, so two ONVIF rows with the same address, both with
    // empty MACs, are not marked as shared.
    for (size_t j = 0; j < rows.size(); ++j)
      shared = shared || (j != i && addresses[j] == address && rows[j].mac != rows[i].mac);
    // A device that answered on an adapter is inside only that adapter's subnets.
    const unsigned arrival = rows[i].arrival_ifindex;
    // The arrival adapter restricts the check only when it is nonzero and owns at least one
    // subnet; otherwise every subnet counts.
    const bool arrival_known =
        arrival != 0 && std::any_of(subnets.begin(), subnets.end(), [&](const Subnet& s) { return s.ifindex == arrival; });
    const bool inside = std::any_of(subnets.begin(), subnets.end(), [&](const Subnet& s) {
      return (!arrival_known || s.ifindex == arrival) && (address & s.mask_be) == (s.address_be & s.mask_be);
    });
    // Link-local devices, and PCs with no subnet at all, are never flagged as kOtherSubnet.
    if (std::find(own.begin(), own.end(), address) != own.end())
      states[i] = DeviceState::kPcAddress;
    else if (shared)
      states[i] = DeviceState::kSharedAddress;
    else if (!LinkLocal(address) && !subnets.empty() && !inside)
      states[i] = DeviceState::kOtherSubnet;
  }
  return states;
}

// Both conflict kinds share one label; kOk gives an empty text, which leaves the State cell blank.
wxString DeviceStateText(DeviceState state) {
  switch (state) {
    case DeviceState::kSharedAddress:
    case DeviceState::kPcAddress:
      return _("Address conflict");
    case DeviceState::kOtherSubnet:
      return _("Other subnet");
    case DeviceState::kOk:
      break;
  }
  return wxString();
}

// The conflict tips embed the row's address. The kOtherSubnet tip starts with the network keeper's
// reach text when there is one, or a generic sentence otherwise, and always ends with how to avoid
// the temporary address.
wxString DeviceStateTip(const DeviceStateFacts& facts) {
  switch (facts.state) {
    case DeviceState::kSharedAddress:
      return wxString::Format(_("Two devices answer with the address %s: only one of them can be reached there. "
                                "Give each device its own address, or connect them one at a time and set each "
                                "one up before the next."),
                              facts.address);
    case DeviceState::kPcAddress:
      return wxString::Format(_("This device answers with %s, an address of this PC: neither can be reached "
                                "reliably. Change the device's address, or the PC's."),
                              facts.address);
    case DeviceState::kOtherSubnet:
      return (facts.reach.empty() ? _("This device is outside the subnets of the adapter it answered on; the wizard "
                                      "reaches it through a temporary address of its subnet.")
                                  : facts.reach) +
             " " +
             _("To reach it without one, give it an address in this PC's subnet (Manual Setup), or give the PC an "
               "address in the device's subnet.");
    case DeviceState::kOk:
      break;
  }
  return wxString();
}

// connect_wait_ is built with a reference to *interaction_, so interaction_ has to exist first.
CZN4DlgMain::CZN4DlgMain(CZN4App& app)
    : app_(app),
      interaction_(std::make_unique<GuiInteraction>()),
      connect_wait_(std::make_unique<CConnectWait>(*interaction_)) {
  LoadDesignedDialog(this, nullptr, "dlgMain");
  SetIcon(ZN4Icon());
  LoadBitmap(MemoryResource("bitmap_arrowup.bmp"), wxBITMAP_TYPE_BMP, arrow_up_);
  LoadBitmap(MemoryResource("bitmap_arrowdown.bmp"), wxBITMAP_TYPE_BMP, arrow_down_);
  LoadBitmap(MemoryResource("bitmap_banner1.bmp"), wxBITMAP_TYPE_BMP, banner_);
  // The list is replaced before columns, tips and bindings are set, because they all use list_.
  list_ = CreateDeviceList();
  // Columns are added only when the new list has none. Their widths add up to the list's width,
  // and the State column takes the rest.
  if (list_->GetColumnCount() == 0) {
    // Together within the list's width: the last column takes what is left.
    list_->AppendTextColumn(_("MAC"), wxDATAVIEW_CELL_INERT, 135);
    list_->AppendTextColumn(_("IP Address"), wxDATAVIEW_CELL_INERT, 110);
    list_->AppendTextColumn(_("Model"), wxDATAVIEW_CELL_INERT, 105);
    list_->AppendTextColumn(_("Maker"), wxDATAVIEW_CELL_INERT, 95);
    list_->AppendTextColumn(_("State"), wxDATAVIEW_CELL_INERT, 100);
  }
  ShowRowTips();
  DrawTitle();

  // Discovery events 1, 2 and 3 announce an added device, an updated device and an added ONVIF
  // camera.
  Bind(wxEventTypeTag<wxCommandEvent>(CZN4AppBase::GetEventType(1)), &CZN4DlgMain::OnDeviceAdded, this);
  Bind(wxEventTypeTag<wxCommandEvent>(CZN4AppBase::GetEventType(2)), &CZN4DlgMain::OnDeviceUpdated, this);
  Bind(wxEventTypeTag<wxCommandEvent>(CZN4AppBase::GetEventType(3)), &CZN4DlgMain::OnOnvifAdded, this);
  // Binds the named designed button so that a click runs action with no arguments.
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
    info.SetVersion(SNAV_VERSION);
    info.SetCopyright(_("(C) The Setup Navigator 4 for Linux developers"));
    info.SetWebSite(_("https://setup-navigator.example.org/"));
    wxAboutBox(info, this);
  });
  XRCCTRL(*this, "m_btnMoreOptions", wxBitmapButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ToggleMoreOptions();
  });
  XRCCTRL(*this, "m_linkNotListed", wxHyperlinkCtrl)->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
    ExplainMissingDevices();
  });
  list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &CZN4DlgMain::OnSelectionChanged, this);
  list_->Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, [this](wxDataViewEvent& e) { SortByColumn(e.GetColumn()); });
  list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { OpenWebPage(); });
  XRCCTRL(*this, "m_choiceNetworkType", wxChoice)->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
    app_.SetNetworkType(e.GetSelection());
  });
  // Both character and key-down events go to OnKey. Key-up is bound to an empty handler, and OnKey
  // also ignores key-up.
  Bind(wxEVT_CHAR, &CZN4DlgMain::OnKey, this);
  Bind(wxEVT_KEY_DOWN, &CZN4DlgMain::OnKey, this);
  Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
  gui::MakeAccessible(this);
}

CDeviceListCtrl* CZN4DlgMain::CreateDeviceList() {
  // The designed list is drawn by wx itself on GTK, which leaves it empty for
  // screen readers; a native table takes its place, name, size and tool tip.
  auto* designed = XRCCTRL(*this, "m_listCtrlDevice", wxListCtrl);
  // The new table takes the designed control's parent, id and size, so XRC lookups by id and the
  // layout stay valid.
  auto* list = new CDeviceListCtrl(designed->GetParent(), designed->GetId(), wxDefaultPosition, designed->GetSize(),
                                   wxDV_MULTIPLE | wxWANTS_CHARS);
  list->SetName(designed->GetName());
  list->SetMinSize(designed->GetMinSize());
  list->SetToolTip(designed->GetToolTipText());
  list->MoveAfterInTabOrder(designed);
  // The table takes the designed control's place in its sizer before the designed control is
  // destroyed.
  if (wxSizer* sizer = designed->GetContainingSizer()) sizer->Replace(designed, list);
  designed->Destroy();
  return list;
}

CZN4DlgMain::~CZN4DlgMain() = default;

void CZN4DlgMain::SetBrowserLauncher(BrowserLauncher launcher) { Launcher() = std::move(launcher); }

void CZN4DlgMain::SetKeeperConnector(KeeperConnector connector) { Connector() = std::move(connector); }

void CZN4DlgMain::SetDoctorRunner(DoctorRunner runner) { Doctor() = std::move(runner); }

#ifdef __WXGTK__
namespace {

// GTK asks for a tool tip where the pointer rests; a marked row answers
// with its explanation, any other place leaves the list's own tool tip.
gboolean OnQueryRowTip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, gpointer data) {
  // Converts the point to bin-window coordinates and finds the row under it. The row's first index
  // is the list row passed to RowTip.
  auto* tree = GTK_TREE_VIEW(widget);
  GtkTreeModel* model = nullptr;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_tooltip_context(tree, &x, &y, keyboard, &model, &path, nullptr)) return FALSE;
  const int* indices = gtk_tree_path_get_indices(path);
  const wxString tip = indices != nullptr ? static_cast<const CZN4DlgMain*>(data)->RowTip(indices[0]) : wxString();
  if (!tip.empty()) {
    gtk_tooltip_set_text(tooltip, tip.utf8_str());
    // Another row asks again.
    gtk_tree_view_set_tooltip_row(tree, tooltip, path);
  }
  // The path is freed whether or not a tip was set. TRUE means that GTK shows the row's tip.
  gtk_tree_path_free(path);
  return tip.empty() ? FALSE : TRUE;
}

}  // namespace
#endif

void CZN4DlgMain::ShowRowTips() {
#ifdef __WXGTK__
  GtkWidget* tree = list_->GtkGetTreeView();
  gtk_widget_set_has_tooltip(tree, TRUE);
  // this is handed to the signal as user data, so RowTip is called on this dialog.
  g_signal_connect(tree, "query-tooltip", G_CALLBACK(OnQueryRowTip), this);
#endif
}

wxString CZN4DlgMain::RowTip(long row) const {
  // row_states_ has one entry per row after each UpdateStates call; rows outside it, or asked
  // about before the first update, get no tip.
  if (row < 0 || row >= static_cast<long>(row_states_.size())) return wxString();
  const wxString address = list_->GetItemText(row, 1);
  const CNetworkKeeper* network = app_.NetworkKeeper();
  return DeviceStateTip(
      {row_states_[row], address, network != nullptr ? network->ReachText(address.utf8_string()) : wxString()});
}

// Rebuilds each row's MAC, IP and arrival adapter from the list and its records, then recomputes
// all states. Only State cells whose text changed are written.
void CZN4DlgMain::UpdateStates() {
  std::vector<ListedDevice> rows;
  const std::vector<FoundDevice> records = app_.Registry().Snapshot();
  for (long row = 0; row < static_cast<long>(list_->GetItemCount()); ++row) {
    ListedDevice listed{list_->GetItemText(row, 0).utf8_string(), list_->GetItemText(row, 1).utf8_string()};
    for (const FoundDevice& d : records)
      if (FormatMac(d.mac) == listed.mac) listed.arrival_ifindex = d.arrival_ifindex;
    // ONVIF rows have an empty MAC and so match no registry record; their arrival adapter comes
    // from the camera record instead.
    if (const auto camera = OnvifRecordOfRow(row)) listed.arrival_ifindex = camera->ifindex;
    rows.push_back(std::move(listed));
  }
  // Without a network keeper, the empty table gives no subnets and no PC addresses, so every row
  // stays kOk unless its address is shared.
  static const AdapterTable kNoAdapters;
  const CNetworkKeeper* network = app_.NetworkKeeper();
  row_states_ = DeviceStates(rows, network != nullptr ? network->Table() : kNoAdapters);
  for (size_t row = 0; row < row_states_.size(); ++row) {
    const wxString text = DeviceStateText(row_states_[row]);
    if (list_->GetItemText(row, kStateColumn) != text) list_->SetTextValue(text, row, kStateColumn);
  }
}

void CZN4DlgMain::ExplainMissingDevices() {
  doctor::DoctorOptions options;
  options.wait_seconds = kDoctorWaitSeconds;
  // Other makers' cameras too: their service, their clock (no login is known
  // here), their subnet.
  options.onvif = true;
  // The wizard's aliases stay as they are; the doctor only reads them.
  const CNetworkKeeper* network = app_.NetworkKeeper();
  options.aliases = network != nullptr && network->AliasesAdded() ? doctor::AliasPolicy::kCallerAdded
                                                                   : doctor::AliasPolicy::kNone;
  // An injected runner, when set, stands in for doctor::RunDoctor.
  const DoctorRunner run = Doctor() ? Doctor() : DoctorRunner(doctor::RunDoctor);
  const std::optional<doctor::Report> report = RunDoctorWithProgress(this, run, options);
  // Nothing is shown after a cancel or a failed thread start; RunDoctorWithProgress has already
  // told the user about the latter.
  if (!report) return;
  if (report->status != 0) {
    // The status is shown as 8 hex digits, so a status of 5 reads "0x00000005".
    gui::ShowMessageBox(wxString::Format(_("The network could not be checked (%s, error 0x%08X)."),
                                            wxString::FromUTF8(report->failure), static_cast<uint32_t>(report->status)),
                           _("Why is my device not listed?"), wxOK | wxICON_ERROR, this);
    return;
  }
  CDlgDoctor dialog(this, *report);
  dialog.ShowModal();
}

void CZN4DlgMain::DrawTitle() {
  // The banner with the two title lines, composed once: GTK draws a static
  // bitmap itself, so painting over it afterwards would not last.
  if (!banner_.IsOk()) return;
  // The title is at least as wide as the dialog's client area, so a wide window has no gap beside
  // the banner.
  const int width = std::max(banner_.GetWidth(), GetClientSize().GetWidth());
  wxBitmap title(width, banner_.GetHeight());
  {
    wxMemoryDC dc(title);
    if (width > banner_.GetWidth()) {
      // The banner's last column carries on to the dialog's edge.
      wxMemoryDC source;
      source.SelectObjectAsSource(banner_);
      // Stretches one pixel column into the extra width. For example, a 500-pixel banner in a
      // 640-pixel client fills x 500 to 639 from the banner's column 499.
      dc.StretchBlit(banner_.GetWidth(), 0, width - banner_.GetWidth(), banner_.GetHeight(), &source,
                     banner_.GetWidth() - 1, 0, 1, banner_.GetHeight());
    }
    // The banner goes on after the stretch; the two title lines are then drawn over it at fixed
    // offsets.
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

// Starts with the advanced panel hidden, matching the false flag that ToggleMoreOptions flips.
// Always returns 0.
int CZN4DlgMain::InitPanels() {
  XRCCTRL(*this, "m_panelAdvanceOption", wxPanel)->Hide();
  XRCCTRL(*this, "m_pnlLeftBtn", wxPanel)->Layout();
  advanced_shown_ = false;
  return 0;
}

void CZN4DlgMain::EnableButtons(const Buttons& buttons) {
  const bool on[] = {buttons.smart_setup, buttons.manual_setup, buttons.refresh,
                     buttons.access_info, buttons.upgrade,      buttons.restore};
  // Catches only a change in the number of buttons, not a change in their order.
  static_assert(std::size(on) == std::size(kButtons));
  for (size_t i = 0; i < std::size(kButtons); ++i) XRCCTRL(*this, kButtons[i], wxButton)->Enable(on[i]);
}

void CZN4DlgMain::OnDeviceAdded(wxCommandEvent& event) {
  // The event's client data is a heap int32_t; taking it into unique_ptr frees it on every return
  // path.
  std::unique_ptr<int32_t> index(static_cast<int32_t*>(event.GetClientData()));
  if (!index) return;
  const auto record = app_.Registry().At(*index);
  if (!record) return;
  wxVector<wxVariant> cells;
  cells.push_back(wxString::FromUTF8(FormatMac(record->mac)));
  cells.push_back(wxString::FromUTF8(record->ip));
  cells.push_back(wxString::FromUTF8(ShownModel(*record)));
  cells.push_back(wxString::FromUTF8(site::kMakerName));
  cells.push_back(wxString());
  // The maker's own protocol serves a camera better than ONVIF does.
  const wxString ip = cells[1].GetString();
  // A camera row (empty MAC) at the same IP is replaced by this device's row; only the first such
  // row is removed.
  for (long row = 0; row < static_cast<long>(list_->GetItemCount()); ++row)
    if (list_->GetItemText(row, 0).empty() && list_->GetItemText(row, 1) == ip) {
      list_->DeleteItem(row);
      break;
    }
  list_->AppendItem(cells);
  UpdateStates();
}

void CZN4DlgMain::OnOnvifAdded(wxCommandEvent& event) {
  std::unique_ptr<int32_t> index(static_cast<int32_t*>(event.GetClientData()));
  const auto& devices = app_.OnvifDevices();
  // Indexes outside the app's ONVIF list are ignored, and the index is freed as in OnDeviceAdded.
  if (!index || *index < 0 || static_cast<size_t>(*index) >= devices.size()) return;
  const devaccess::onvif::DiscoveredDevice& d = devices[*index];
  const wxString ip = wxString::FromUTF8(d.address);
  for (long row = 0; row < static_cast<long>(list_->GetItemCount()); ++row)
    if (list_->GetItemText(row, 1) == ip) return;  // listed already, perhaps as the maker's own
  wxVector<wxVariant> cells;
  cells.push_back(wxString());  // its MAC is read only with its password
  cells.push_back(ip);
  // Model shows the hardware name when the camera reports one, otherwise its name; its name also
  // fills the Maker column.
  cells.push_back(wxString::FromUTF8(d.hardware.empty() ? d.name : d.hardware));
  cells.push_back(wxString::FromUTF8(d.name));
  cells.push_back(wxString());
  list_->AppendItem(cells);
  UpdateStates();
}

void CZN4DlgMain::OnDeviceUpdated(wxCommandEvent& event) {
  std::unique_ptr<int32_t> index(static_cast<int32_t*>(event.GetClientData()));
  if (!index) return;
  const auto record = app_.Registry().At(*index);
  if (!record) return;
  const wxString mac = wxString::FromUTF8(FormatMac(record->mac));
  for (long row = 0; row < static_cast<long>(list_->GetItemCount()); ++row)
    if (list_->GetItemText(row, 0) == mac) list_->SetTextValue(wxString::FromUTF8(record->ip), row, 1);
  UpdateStates();
}

// Row indices come in ascending order, so rows[0] is the topmost selected row.
std::vector<long> CZN4DlgMain::SelectedRows() const {
  std::vector<long> rows;
  for (long row = 0; row < static_cast<long>(list_->GetItemCount()); ++row)
    if (list_->IsRowSelected(row)) rows.push_back(row);
  return rows;
}

// A registry record is matched by IP text alone, and the first match wins. A Snapshot copy is
// searched, so the record returned is a copy.
std::optional<FoundDevice> CZN4DlgMain::RecordOfRow(long row) const {
  const std::string address = list_->GetItemText(row, 1).utf8_string();
  for (const FoundDevice& d : app_.Registry().Snapshot())
    if (address == d.ip) return d;
  return std::nullopt;
}

std::optional<devaccess::onvif::DiscoveredDevice> CZN4DlgMain::OnvifRecordOfRow(long row) const {
  // Only rows with an empty MAC can be cameras; a row of the maker's own devices never matches
  // here.
  if (!list_->GetItemText(row, 0).empty()) return std::nullopt;
  const std::string address = list_->GetItemText(row, 1).utf8_string();
  for (const auto& d : app_.OnvifDevices())
    if (address == d.address) return d;
  return std::nullopt;
}

std::vector<FoundDevice> CZN4DlgMain::SelectedRecords() const {
  std::vector<FoundDevice> records;
  for (long row : SelectedRows())
    if (auto r = RecordOfRow(row)) records.push_back(*r);
  return records;
}

void CZN4DlgMain::OnSelectionChanged(wxDataViewEvent&) { UpdateButtons(); }

// Nothing selected: only Search is enabled. One row: every action is enabled, with Smart Setup
// needing a network connection, and for the maker's devices also bit 0 of the record's flags and a
// record at all. Several rows: only Search, plus Upgrade when the rows are all cameras or all the
// maker's devices. For example, 3 rows with 1 camera disable Upgrade.
void CZN4DlgMain::UpdateButtons() {
  const std::vector<long> rows = SelectedRows();
  if (rows.empty()) {
    EnableButtons({.refresh = true});
  } else if (rows.size() == 1 && OnvifRecordOfRow(rows[0])) {
    EnableButtons({.smart_setup = app_.NetworkType() != NETWORK_UNCONNECTED,
                   .manual_setup = true,
                   .refresh = true,
                   .access_info = true,
                   .upgrade = true,
                   .restore = true});
  } else if (rows.size() == 1) {
    const auto record = RecordOfRow(rows[0]);
    const bool smart = app_.NetworkType() != NETWORK_UNCONNECTED && record && (record->flags & 1) != 0;
    EnableButtons({.smart_setup = smart,
                   .manual_setup = true,
                   .refresh = true,
                   .access_info = true,
                   .upgrade = true,
                   .restore = true});
  } else {
    // One kind at a time: the maker's devices and the cameras are upgraded differently.
    const auto cameras =
        std::count_if(rows.begin(), rows.end(), [this](long row) { return OnvifRecordOfRow(row).has_value(); });
    EnableButtons({.refresh = true, .upgrade = cameras == 0 || cameras == static_cast<long>(rows.size())});
  }
}

void CZN4DlgMain::RefreshDevices() {
  // The list is about to be cleared, so every action except Search is disabled until a new
  // selection arrives.
  EnableButtons({.refresh = true});
  CNetworkKeeper* network = app_.NetworkKeeper();
  if (network == nullptr) return;
  network->RestartDiscovery();
  // Records of the old client must be consumed before the list is cleared.
  wxTheApp->ProcessPendingEvents();
  // Registry, ONVIF list, rows and states are cleared together so that no row points at a stale
  // record and tips stay aligned.
  app_.Registry().Clear();
  app_.ClearOnvifDevices();
  list_->DeleteAllItems();
  row_states_.clear();
  network->StartDiscovery();
  // The sort arrows are cleared, but sort_ascending_ keeps each column's next direction.
  ShowSortArrow(-1, false);
  if (app_.ShowAllModels()) return;
  wxProgressDialog progress(_("Search Devices"), _("The wizard is searching your devices, please wait a moment."),
                            100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
  // A fixed wait of 100 steps of 50 ms, about 5 seconds, for replies to come in; it is skipped
  // when all models are shown.
  for (int step = 1; step <= 100; ++step) {
    wxMilliSleep(50);
    progress.Update(step);
  }
}

session::CServerKeeper* CZN4DlgMain::ConnectKeeper(const FoundDevice& record) {
  // The record is kept in action_record_, and the connect parameters are made from that copy.
  // ReachDevice runs first so that the device is reachable before the connect.
  action_record_ = std::make_unique<FoundDevice>(record);
  ReachDevice(record);
  session::ConnectParams params = session::ConnectParamsFor(*action_record_);
  params.library = app_.Library();
  params.service = app_.Service();
  // The connect waits for the device on a worker; the window stays usable.
  const ConnectFunction connect = [connector = Connector()](const session::ConnectParams& p, session::Interaction& ui,
                                                            const std::function<bool()>& cancelled) {
    if (connector) return connector(p, ui);
    session::KeeperEnvironment env;
    env.clock = &platform::SessionClock();
    env.cancelled = cancelled;
    return session::CServerKeeper::Connect(p, ui, env);
  };
  // Returns a keeper the caller takes ownership of, or null when the connect failed or was
  // cancelled; every caller checks for null.
  return connect_wait_->Run(this, params, connect);
}

session::CServerKeeper* CZN4DlgMain::ConnectOnvifKeeper(const devaccess::onvif::DiscoveredDevice& camera) {
  // A camera outside its adapter's subnets is reached as the maker's devices are.
  FoundDevice reach{};
  std::snprintf(reach.ip, sizeof reach.ip, "%s", camera.address.c_str());
  reach.arrival_ifindex = camera.ifindex;
  ReachDevice(reach);
  session::OnvifConnectParams params;
  params.address = camera.address;
  params.port = camera.port;
  params.path = camera.path;
  params.endpoint = camera.endpoint;
  // The wait window is given only the camera's address; the lambda ignores it and connects with
  // the ONVIF parameters.
  session::ConnectParams shown;
  shown.address = camera.address;
  const ConnectFunction connect = [params](const session::ConnectParams&, session::Interaction& ui,
                                           const std::function<bool()>& cancelled) {
    session::KeeperEnvironment env;
    env.clock = &platform::SessionClock();
    env.cancelled = cancelled;
    return session::CServerKeeper::ConnectOnvif(params, ui, env);
  };
  return connect_wait_->Run(this, shown, connect);
}

// Requires a keeper made by ConnectOnvif, because onvif() is used without a check. The record is
// zeroed first, so fields not copied stay 0.
FoundDevice CZN4DlgMain::RecordOfCamera(const session::CServerKeeper& keeper) {
  FoundDevice record{};
  std::memcpy(record.mac, keeper.identity().mac, sizeof record.mac);
  std::snprintf(record.ip, sizeof record.ip, "%s", keeper.onvif()->address().c_str());
  std::snprintf(record.model, sizeof record.model, "%s", keeper.ModelName().c_str());
  record.http_port = keeper.onvif()->port();
  return record;
}

void CZN4DlgMain::ReachDevice(const FoundDevice& record) {
  if (!app_.NetworkKeeper()) return;
  const wxString text = app_.NetworkKeeper()->ReachDevice(record);
  // An empty reach text leaves the window unchanged.
  if (!text.empty()) ShowReachText(text);
}

void CZN4DlgMain::ShowReachText(const wxString& text) {
  // Under the list, once there is something to say.
  auto* line = dynamic_cast<wxStaticText*>(FindWindow("m_txtReach"));
  if (line == nullptr) {
    line = new wxStaticText(list_->GetParent(), wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "m_txtReach");
    if (wxSizer* sizer = list_->GetContainingSizer()) {
      for (size_t i = 0; i < sizer->GetItemCount(); ++i) {
        if (sizer->GetItem(i)->GetWindow() == list_) {
          // Inserted right after the list in the list's own sizer; when the list has no sizer, the
          // line is created but not placed.
          sizer->Insert(i + 1, line, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);  // as the link under it
          break;
        }
      }
    }
  }
  line->SetLabel(text);
  // Wraps at the list's current width, then the dialog is laid out again to make room.
  line->Wrap(list_->GetSize().GetWidth());
  gui::MakeAccessible(line);
  gui::NameAccessible(line, text);
  Layout();
}

void CZN4DlgMain::ManualSetup(bool smart) {
  // smart_setup_ is set only for the length of this call and is reset on every exit path.
  smart_setup_ = smart;
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  std::unique_ptr<session::CServerKeeper> keeper;
  FoundDevice record{};
  const std::vector<long> rows = SelectedRows();
  // Exactly one selected camera row goes through ONVIF. Otherwise the first selected row that has
  // a registry record is used, and without one nothing happens.
  if (const auto camera = rows.size() == 1 ? OnvifRecordOfRow(rows[0]) : std::nullopt) {
    keeper.reset(ConnectOnvifKeeper(*camera));
    if (keeper) record = RecordOfCamera(*keeper);
  } else if (const std::vector<FoundDevice> records = SelectedRecords(); !records.empty()) {
    record = records.front();
    keeper.reset(ConnectKeeper(record));
  }
  if (!keeper) {
    smart_setup_ = false;
    return;
  }
  SetupContext context;
  context.title_font = &app_.TitleFont();
  context.subtitle_font = &app_.SubtitleFont();
  context.profile = app_.Profile();
  context.gateway_found = app_.GatewayFound();
  context.record = record;
  context.interaction = interaction_.get();
  context.icon = ZN4Icon();
  // The wizard's access button shows the camera's access page for ONVIF keepers and the maker's
  // access dialog for others.
  if (keeper->onvif() != nullptr)
    context.show_access_info = [](wxWindow* parent, session::CServerKeeper* camera) {
      ShowCameraAccess(parent, *camera);
    };
  else
    context.show_access_info = [this](wxWindow* parent, session::CServerKeeper* keeper) {
      AccessDialogContext access;
      access.title_font = &app_.TitleFont();
      access.subtitle_font = &app_.SubtitleFont();
      access.network = {app_.NetworkType(), app_.Internet(), app_.GatewayFound()};
      ShowAccessInformation(parent, access, keeper);
    };
  std::unique_ptr<CZN4DlgSetup> setup;
  {
    // Only while the pages load: over the wizard it would hide its controls.
    wxBusyInfo busy(_("Loading information from the device, please wait for a few seconds"), this);
    setup = std::make_unique<CZN4DlgSetup>(this, std::move(context), keeper.get(), smart ? 1 : 0);
    setup->SetNetworkType(app_.NetworkType());
    // Setup mode 1 is Smart Setup and 0 is Manual Setup. A nonzero InitPages drops the wizard
    // without showing it, but the search below still runs.
    if (setup->InitPages() != 0) setup.reset();
  }
  if (setup) setup->ShowModal();
  // The wizard holds the raw keeper pointer, so it is destroyed before the keeper.
  setup.reset();
  keeper.reset();
  smart_setup_ = false;
  RefreshDevices();
}

// Selection follows ManualSetup: one camera row, else the first selected row with a registry
// record. Unlike the other actions, no new search follows.
void CZN4DlgMain::AccessInformation() {
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const std::vector<long> rows = SelectedRows();
  if (const auto camera = rows.size() == 1 ? OnvifRecordOfRow(rows[0]) : std::nullopt) {
    std::unique_ptr<session::CServerKeeper> keeper(ConnectOnvifKeeper(*camera));
    if (keeper) ShowCameraAccess(this, *keeper);
    return;
  }
  const std::vector<FoundDevice> records = SelectedRecords();
  if (records.empty()) return;
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(records.front()));
  if (!keeper) return;
  AccessDialogContext context;
  context.title_font = &app_.TitleFont();
  context.subtitle_font = &app_.SubtitleFont();
  context.network = {app_.NetworkType(), app_.Internet(), app_.GatewayFound()};
  // The dialog goes before its keeper; no new search follows.
  ShowAccessInformation(this, context, keeper.get());
}

void CZN4DlgMain::FirmwareUpgrade() {
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const std::vector<long> rows = SelectedRows();
  if (rows.empty()) return;
  // All selected rows must share the Model and Maker text of the first selected row.
  const wxString model = list_->GetItemText(rows[0], 2), maker = list_->GetItemText(rows[0], kMakerColumn);
  for (long row : rows) {
    if (list_->GetItemText(row, 2) != model || list_->GetItemText(row, kMakerColumn) != maker) {
      gui::ShowMessageBox(
          _("To upgrade firmware for multiple devices, please select the devices with the same model name."),
          _("Upgrade Firmware"), wxOK | wxICON_INFORMATION, this);
      return;
    }
  }
  // The limit is session::kMaxUpgradeDevices; the message states it as 16.
  if (rows.size() > session::kMaxUpgradeDevices) {
    gui::ShowMessageBox(_("At most 16 devices can be upgraded simutaneously."), _("Upgrade Firmware"),
                           wxOK | wxICON_INFORMATION, this);
    return;
  }
  // The first row decides the camera path; only rows that are cameras go into the camera batch.
  if (OnvifRecordOfRow(rows[0])) {
    std::vector<session::OnvifConnectParams> cameras;
    for (long row : rows)
      if (const auto camera = OnvifRecordOfRow(row)) {
        session::OnvifConnectParams p;
        p.address = camera->address;
        p.port = camera->port;
        p.path = camera->path;
        p.endpoint = camera->endpoint;
        p.label = list_->GetItemText(row, 2).utf8_string();
        cameras.push_back(std::move(p));
      }
    {
      CDlgCameraUpgrade dialog(this, std::move(cameras), *interaction_);
      dialog.ShowModal();
    }
    RefreshDevices();
    return;
  }
  // A single connect to the first device reads the derivative-brand flag, and the keeper is
  // released before the batch.
  const auto first = RecordOfRow(rows[0]);
  if (!first) return;
  // The first device tells whether the brand check is the derivative one.
  std::unique_ptr<session::CServerKeeper> keeper(ConnectKeeper(*first));
  if (!keeper) return;
  const bool derivative_brand = keeper->identity().derivative_brand;
  // The library serves 16 devices: its server goes back before the batch
  // connects up to 16 of its own.
  keeper.reset();
  std::vector<FoundDevice> records;
  for (long row : rows) {
    // Rows without a registry record are left out of the batch without a message; each included
    // device is made reachable first.
    if (auto record = RecordOfRow(row)) {
      ReachDevice(*record);
      records.push_back(*record);
    }
  }
  {
    UpgradeContext context;
    context.title_font = &app_.TitleFont();
    context.subtitle_font = &app_.SubtitleFont();
    context.library = app_.Library();
    context.service = app_.Service();
    context.interaction = interaction_.get();
    context.icon = ZN4Icon();
    context.batch.keeper.clock = &platform::SessionClock();
    CZN4DlgUpgrade dialog(std::move(context), this, derivative_brand);
    dialog.SetDevices(records);
    // When Prepare fails the dialog is not shown, but the search still restarts.
    if (dialog.Prepare()) dialog.ShowModal();
  }
  RefreshDevices();
}

void CZN4DlgMain::RestoreDefault() {
  const std::vector<long> rows = SelectedRows();
  // Acts only on exactly one selected row, and asks for confirmation before connecting.
  if (rows.size() != 1) return;
  if (app_.NetworkKeeper()) app_.NetworkKeeper()->RestartDiscovery();
  const wxString title = _("Restore to default Setting");
  if (gui::ShowMessageBox(_("Your device will be restored to default settings and the settings you made will "
                               "be lost. Click on the \"Yes\" button to proceed."),
                             title, wxYES_NO, this) != wxYES)
    return;
  std::unique_ptr<session::CServerKeeper> keeper;
  if (const auto camera = OnvifRecordOfRow(rows[0])) {
    keeper.reset(ConnectOnvifKeeper(*camera));
  } else if (const auto record = RecordOfRow(rows[0])) {
    keeper.reset(ConnectKeeper(*record));
  }
  if (!keeper) return;

  gui::RunOptions options;
  options.no_thread_text = wxTRANSLATE("Insufficient resource!");
  // The raw pointer stays valid on the worker because RunWithProgress returns only after the work
  // ends, and keeper outlives it.
  session::CServerKeeper* worker_keeper = keeper.get();
  const std::optional<int32_t> status =
      gui::RunWithProgress(this, title, _("Restoring to default setting is in progress."),
                           [worker_keeper] { return worker_keeper->RestoreDefaultAndWait(); }, options);
  // Without a worker there is nothing to wait for; the device is untouched.
  if (!status) return;
  // Status 0 means success; any other value is reported as a failure.
  gui::ShowMessageBox(*status != 0 ? _("Restore to default setting failed!")
                                   : _("Restore to default setting succeeded!"),
                      title, wxOK, this);
  keeper.reset();
  RefreshDevices();
}

void CZN4DlgMain::OpenWebPage() {
  const std::vector<long> rows = SelectedRows();
  if (rows.size() != 1) return;
  if (const auto onvif = OnvifRecordOfRow(rows[0])) {
    Launcher()(wxString::Format("http://%s:%d", wxString::FromUTF8(onvif->address), onvif->port));
    return;
  }
  const auto record = RecordOfRow(rows[0]);
  if (!record) return;
  // The maker's devices use the row's IP text with the record's HTTP port.
  Launcher()(wxString::Format("http://%s:%d", list_->GetItemText(rows[0], 1), record->http_port));
}

void CZN4DlgMain::SortByColumn(int column) {
  // Columns outside sort_ascending_ are ignored.
  if (column < 0 || column >= static_cast<int>(std::size(sort_ascending_))) return;
  const long count = list_->GetItemCount();
  std::vector<long> order(count);
  for (long i = 0; i < count; ++i) order[i] = i;
  auto less = [&](long a, long b) {
    if (column == 1) return HostOrderAddress(list_->GetItemText(a, 1)) < HostOrderAddress(list_->GetItemText(b, 1));
    return list_->GetItemText(a, column).compare(list_->GetItemText(b, column)) < 0;
  };
  // A simple exchange sort ranks the rows.
  for (long i = 0; i < count; ++i)
    for (long j = i + 1; j < count; ++j)
      if (less(order[j], order[i])) std::swap(order[i], order[j]);
  // Rows are ranked ascending first and then reversed when this column's turn is descending.
  const bool ascending = sort_ascending_[column];
  if (!ascending) std::reverse(order.begin(), order.end());

  // The rows are laid down again in the new order, selection included, so
  // that the shown order is the list's own row order.
  std::vector<std::pair<wxVector<wxVariant>, bool>> rows;
  for (long row : order) {
    wxVector<wxVariant> cells;
    // Every column is copied as text, including State, which UpdateStates recomputes below.
    for (unsigned c = 0; c < list_->GetColumnCount(); ++c) cells.push_back(list_->GetItemText(row, c));
    rows.emplace_back(cells, list_->IsRowSelected(row));
  }
  // Freeze keeps the list from redrawing while it is emptied and refilled.
  list_->Freeze();
  list_->DeleteAllItems();
  for (const auto& [cells, selected] : rows) {
    list_->AppendItem(cells);
    // The appended row is the last one, so its index is the count minus one.
    if (selected) list_->SelectRow(list_->GetItemCount() - 1);
  }
  list_->Thaw();
  // row_states_ is indexed by row, so the states are computed again for the new order before any
  // tip is asked for.
  UpdateStates();
  ShowSortArrow(column, ascending);
  // The flag flips after use, so the next click on the same column sorts the other way.
  sort_ascending_[column] = !sort_ascending_[column];
}

void CZN4DlgMain::ShowSortArrow(int column, bool ascending) {
  for (unsigned int c = 0; c < list_->GetColumnCount(); ++c)
    list_->GetColumn(c)->SetBitmap(static_cast<int>(c) != column ? wxNullBitmap : ascending ? arrow_up_ : arrow_down_);
}

void CZN4DlgMain::ToggleMoreOptions() {
  auto* panel = XRCCTRL(*this, "m_panelAdvanceOption", wxPanel);
  auto* button = XRCCTRL(*this, "m_btnMoreOptions", wxBitmapButton);
  // The button shows a down arrow while the panel is hidden and an up arrow while it is shown.
  if (advanced_shown_) {
    panel->Hide();
    button->SetBitmap(arrow_down_);
  } else {
    panel->Show();
    button->SetBitmap(arrow_up_);
  }
  advanced_shown_ = !advanced_shown_;
  // The left button panel is laid out before the dialog so that the dialog's layout uses the
  // panel's new size.
  XRCCTRL(*this, "m_pnlLeftBtn", wxPanel)->Layout();
  Layout();
}

void CZN4DlgMain::OnKey(wxKeyEvent& event) {
  if (event.GetEventType() == wxEVT_KEY_UP) return;
  auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
  // Keys count only when they come from the dialog, the list or one of its children, or one of the
  // named controls.
  bool ours = window == this || window == list_ || (window != nullptr && window->GetParent() == list_);
  for (const char* name : {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnMoreOptions", "m_btnAccessInfo",
                           "m_btnRestore", "m_btnUpgrade", "m_linkNotListed"})
    ours = ours || window == FindWindow(XRCID(name));
  if (!ours) return;
  if (event.GetKeyCode() == WXK_F5) {
    RefreshDevices();
  } else if (event.GetKeyCode() == WXK_F12 && event.ShiftDown()) {
    // Shift+F12 switches whether all models are shown; while they are, RefreshDevices also skips
    // its five-second wait.
    app_.SetShowAllModels(!app_.ShowAllModels());
  }
}
