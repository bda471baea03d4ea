/*
 * A dialog that sends one firmware image to several ONVIF cameras and shows each one's progress in
 * a table row. The file comes from an injected chooser or a file-open dialog. OnStartUpgrade reads
 * the whole file, asks for confirmation and one login for every camera, then hands the cameras and
 * image to session::CameraUpgrade and starts it. A 250 ms timer calls ShowStates, which polls
 * States into the rows until the upgrade reports it has finished, then reports how many cameras
 * were upgraded. Close, Escape and the window's close box are held back while Running is true.
 */
#include "gui/upgrade/dlg_camera_upgrade.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"

namespace {

// Column indices in the order the columns are appended: 0 address, 1 model, 2 firmware, 3 stage, 4
// result.
constexpr int kColumnFirmware = 2;
constexpr int kColumnStage = 3;
constexpr int kColumnResult = 4;

wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

// interaction is kept by reference and must outlive the dialog; timer_ sends its events to this
// dialog, where they are bound to ShowStates.
CDlgCameraUpgrade::CDlgCameraUpgrade(wxWindow* parent, std::vector<session::OnvifConnectParams> cameras,
                                     session::Interaction& interaction, std::function<wxString()> choose_file)
    : wxDialog(parent, wxID_ANY, _("Upgrade Firmware"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dlgCameraUpgrade"),
      cameras_(std::move(cameras)),
      interaction_(interaction),
      choose_file_(std::move(choose_file)),
      timer_(this) {
  SetIcon(ZN4Icon());
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* note = new wxStaticText(this, wxID_ANY,
                                _("These cameras are upgraded through ONVIF. Their firmware files cannot be checked "
                                  "before they are sent: each camera judges the file itself."),
                                wxDefaultPosition, wxDefaultSize, 0, "m_staticTextCameraUpgrade");
  note->Wrap(620);
  column->Add(note, 0, wxALL, 10);

  table_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(660, 200), wxDV_ROW_LINES);
  table_->SetName("m_listCameraUpgrade");
  table_->AppendTextColumn(_("IP Address"), wxDATAVIEW_CELL_INERT, 120);
  table_->AppendTextColumn(_("Model"), wxDATAVIEW_CELL_INERT, 110);
  table_->AppendTextColumn(_("Firmware"), wxDATAVIEW_CELL_INERT, 110);
  table_->AppendTextColumn(_("Stage"), wxDATAVIEW_CELL_INERT, 150);
  table_->AppendTextColumn(_("Result"), wxDATAVIEW_CELL_INERT, 160);
  // Row i is camera i; ShowStates writes states[i] into row i, pairing them by position only.
  for (const session::OnvifConnectParams& c : cameras_) {
    wxVector<wxVariant> cells;
    cells.push_back(Wide(c.address));
    cells.push_back(Wide(c.label));
    // Firmware, stage and result start empty and are filled by ShowStates.
    for (int i = 0; i < 3; ++i) cells.push_back(wxString());
    table_->AppendItem(cells);
  }
  column->Add(table_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* file_row = new wxBoxSizer(wxHORIZONTAL);
  file_row->Add(new wxStaticText(this, wxID_ANY, _("Firmware file:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  file_text_ = new wxStaticText(this, wxID_ANY, _("(none)"), wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_MIDDLE, "m_staticTextCameraUpgrade_File");
  file_row->Add(file_text_, 1, wxALIGN_CENTER_VERTICAL);
  auto* browse = new wxButton(this, wxID_ANY, _("Browse..."), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "m_btnCameraUpgrade_Browse");
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectFirmware(); });
  file_row->Add(browse, 0, wxLEFT, 6);
  column->Add(file_row, 0, wxEXPAND | wxALL, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  auto* start = new wxButton(this, wxID_ANY, _("Start upgrade"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "m_btnCameraUpgrade_Start");
  start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartUpgrade(); });
  buttons->Add(start, 0, wxRIGHT, 6);
  auto* close = new wxButton(this, wxID_CANCEL, _("Close"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                             "m_btnCameraUpgrade_Close");
  buttons->Add(close);
  // Escape acts as Close and goes through the same handler below.
  SetEscapeId(wxID_CANCEL);
  column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(column);
  Centre();

  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowStates(); });
  // The workers wait for their cameras: the window stays until they end.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that cannot be vetoed goes ahead even while cameras are still running.
    if (Running() && e.CanVeto()) {
      e.Veto();
      return;
    }
    e.Skip();
  });
  // Not skipping the event swallows the click; skipping it lets the default wxID_CANCEL handling
  // close the dialog.
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    if (!Running()) e.Skip();
  });
  gui::MakeAccessible(this);
  gui::NameAccessible(note, note->GetLabel());
  gui::NameAccessible(table_, _("Upgrade Firmware"));
}

// The timer is stopped first, so no tick reaches ShowStates while upgrade_ is being destroyed.
CDlgCameraUpgrade::~CDlgCameraUpgrade() {
  timer_.Stop();
  upgrade_.reset();
}

void CDlgCameraUpgrade::OnSelectFirmware() {
  wxString path;
  if (choose_file_) {
    path = choose_file_();
  } else {
    wxFileDialog dialog(this, _("Select firmware"), ".", "", _("All files (*)|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) path = dialog.GetPath();
  }
  // An empty path, as from a cancelled dialog, keeps the earlier choice.
  if (path.empty()) return;
  file_ = path;
  file_text_->SetLabel(path);
  gui::NameAccessible(file_text_, path);
  Layout();
}

void CDlgCameraUpgrade::OnStartUpgrade() {
  // A second press during a run does nothing.
  if (Running()) return;
  const wxString title = _("Upgrade Firmware");
  if (file_.empty()) {
    gui::ShowMessageBox(_("Please select the firmware file first."), title, wxOK | wxICON_INFORMATION, this);
    return;
  }
  // The whole file is read as binary; a read error other than reaching the end discards it, so a
  // missing, unreadable or empty file all get the same message.
  std::ifstream in(file_.utf8_string(), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) image.clear();
  if (image.empty()) {
    gui::ShowMessageBox(wxString::Format(_("The file %s cannot be read or is empty."), file_), title,
                        wxOK | wxICON_ERROR, this);
    return;
  }
  // Any answer but Yes leaves nothing started.
  if (gui::ShowMessageBox(wxString::Format(_("The file cannot be checked before it is sent: each camera judges "
                                             "it itself.\nSend %s to %zu cameras?"),
                                           wxFileName(file_).GetFullName(), cameras_.size()),
                          title, wxYES_NO | wxICON_QUESTION, this) != wxYES)
    return;
  // The login is prefilled with the first camera's user; if AskLogin returns false, nothing is
  // started.
  std::string user = cameras_.front().user, password;
  if (!interaction_.AskLogin(_("Connecting to the device").utf8_string(), user, password)) return;
  for (session::OnvifConnectParams& c : cameras_) {
    c.user = user;
    c.password = password;
  }
  // Only this local copy is wiped; each entry in cameras_ keeps its own copy of the password.
  std::fill(password.begin(), password.end(), '\0');
  upgrade_ = std::make_unique<session::CameraUpgrade>(cameras_, std::move(image));
  // Close is enabled again once the upgrade finishes; Start and Browse are not enabled again here
  // or in ShowStates.
  for (const char* name : {"m_btnCameraUpgrade_Start", "m_btnCameraUpgrade_Browse", "m_btnCameraUpgrade_Close"})
    if (wxWindow* w = FindWindow(name)) w->Disable();
  // Started before the timer, so the first tick already finds upgrade_ set.
  upgrade_->Start();
  timer_.Start(250);
}

// Each cell is written only when its text differs from the new one.
void CDlgCameraUpgrade::ShowStates() {
  if (!upgrade_) return;
  const std::vector<session::CameraUpgradeState> states = upgrade_->States();
  auto set = [this](unsigned row, int column, const wxString& text) {
    if (table_->GetTextValue(row, column) != text) table_->SetTextValue(text, row, column);
  };
  // Bounded by both sizes, so a state list longer or shorter than the table is never indexed past
  // its end.
  for (unsigned row = 0; row < states.size() && row < static_cast<unsigned>(table_->GetItemCount()); ++row) {
    const session::CameraUpgradeState& s = states[row];
    set(row, 0, Wide(s.address));
    set(row, kColumnFirmware, Wide(s.after.empty() ? s.before : s.before + " > " + s.after));
    set(row, kColumnStage, Wide(s.stage));
    // A result is shown only once that camera has finished: "Upgraded" for status 0, its note
    // otherwise.
    if (s.finished) set(row, kColumnResult, s.status == 0 ? _("Upgraded") : Wide(s.note));
  }
  if (!upgrade_->Finished()) return;
  // Stopping the timer before the modal message keeps it from being shown twice.
  timer_.Stop();
  if (wxWindow* w = FindWindow("m_btnCameraUpgrade_Close")) w->Enable();
  // Counts status 0 only; e.g. 3 of 4 gives a warning icon, and information is shown only when
  // every camera is upgraded.
  const auto upgraded = std::count_if(states.begin(), states.end(), [](const auto& s) { return s.status == 0; });
  gui::ShowMessageBox(wxString::Format(_("Firmware upgrade finished: %zu of %zu cameras upgraded."),
                                       static_cast<size_t>(upgraded), states.size()),
                      _("Upgrade Firmware"), wxOK | (upgraded == static_cast<long>(states.size()) ? wxICON_INFORMATION
                                                                                             : wxICON_WARNING),
                      this);
}
