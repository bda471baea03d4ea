/*
 * Builds in code, without a designed layout, a resizable dialog that lists a camera's access rows
 * in a two-column table. Its buttons act on the selected row: open, copy, export to the desktop or
 * add to favourites. Opening goes through CZN4DlgAccessInfo::OpenAddress, so it uses the same
 * replaceable opener as the main access dialog, and both exports go through ExportAccess.
 * ShowCameraAccess builds the rows from the keeper's ONVIF link and shows nothing when there is
 * none.
 */
#include "gui/access/dlg_camera_access.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "gui/access/dlg_access_info.h"
#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "session/server_keeper.h"

namespace {

wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

CDlgCameraAccess::CDlgCameraAccess(wxWindow* parent, session::CameraAccess access)
    : wxDialog(parent, wxID_ANY, _("Access Information"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dlgCameraAccess"),
      access_(std::move(access)) {
  SetIcon(ZN4Icon());
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* heading = new wxStaticText(this, wxID_ANY, Wide(access_.heading), wxDefaultPosition, wxDefaultSize, 0,
                                   "m_staticTextCameraAccess");
  column->Add(heading, 0, wxALL, 10);

  // Single selection, since every action works on one row.
  table_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(620, 160), wxDV_SINGLE | wxDV_ROW_LINES);
  table_->SetName("m_listCameraAccess");
  table_->AppendTextColumn(_("Access"), wxDATAVIEW_CELL_INERT, 250);
  table_->AppendTextColumn(_("Address"), wxDATAVIEW_CELL_INERT, 360);
  for (const session::AccessLink& row : access_.rows) {
    wxVector<wxVariant> cells;
    cells.push_back(Wide(row.label));
    // Unavailable rows show a placeholder, and their url is never opened or copied.
    cells.push_back(row.available ? Wide(row.url) : _("Unavailable"));
    table_->AppendItem(cells);
  }
  // The first row is selected from the start, so Open and Copy have a row before any click.
  if (table_->GetItemCount() > 0) table_->SelectRow(0);
  table_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { OpenSelected(); });
  column->Add(table_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Each button is named and added to the button row; the action is copied into its handler.
  auto button = [&](const wxString& label, const char* name, auto action) {
    auto* b = new wxButton(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, name);
    b->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
    buttons->Add(b, 0, wxRIGHT, 6);
    return b;
  };
  button(_("Open"), "m_btnCameraAccess_Open", [this] { OpenSelected(); });
  button(_("Copy"), "m_btnCameraAccess_Copy", [this] { CopySelected(); });
  button(_("Export to desktop"), "m_btnCameraAccess_Export", [this] { ExportToDesktop(); });
  button(_("Add to my favorite"), "m_btnCameraAccess_Favorite", [this] { AddToFavorites(); });
  buttons->AddStretchSpacer();
  // wxID_CANCEL together with SetEscapeId makes both this button and the Escape key close the
  // dialog.
  auto* close = new wxButton(this, wxID_CANCEL, _("Close"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                             "m_btnCameraAccess_Close");
  buttons->Add(close);
  SetEscapeId(wxID_CANCEL);
  column->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(column);
  Centre();
  gui::MakeAccessible(this);
  gui::NameAccessible(table_, _("Access"));
}

// With no selection, or an index outside rows, the first row is used.
const session::AccessLink& CDlgCameraAccess::Selected() const {
  const int row = table_->GetSelectedRow();
  return access_.rows.at(row >= 0 && row < static_cast<int>(access_.rows.size()) ? row : 0);
}

void CDlgCameraAccess::CopySelected() {
  const session::AccessLink& row = Selected();
  if (!row.available) return;
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(Wide(row.url)));
    wxTheClipboard->Close();
  }
}

// If the address cannot be opened, it is copied and shown instead, as the main access dialog does.
void CDlgCameraAccess::OpenSelected() {
  const session::AccessLink& row = Selected();
  if (!row.available) return;
  if (CZN4DlgAccessInfo::OpenAddress(Wide(row.url))) return;
  CopySelected();
  gui::ShowMessageBox(_("The address could not be opened.\nIt has been copied to the clipboard:") + "\n\n" +
                          Wide(row.url),
                      _("Access Information"), wxOK | wxICON_INFORMATION, this);
}

int CDlgCameraAccess::ExportToDesktop() {
  return ExportAccess(this, AccessExport::kDesktop,
                      [this](const std::string& folder) { return session::ExportCameraToDesktop(access_, folder); });
}

int CDlgCameraAccess::AddToFavorites() {
  return ExportAccess(this, AccessExport::kFavorites,
                      [this](const std::string& folder) { return session::AddCameraToFavorites(access_, folder); });
}

void ShowCameraAccess(wxWindow* parent, const session::CServerKeeper& keeper) {
  const session::OnvifLink* camera = keeper.onvif();
  // Without an ONVIF link there is nothing to show.
  if (camera == nullptr) return;
  CDlgCameraAccess dialog(parent, session::CameraAccessOf(camera->model(), camera->address(), camera->port()));
  dialog.ShowModal();
}
