#include "gui/upgrade/dlg_upgrade.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstring>

#include "gui/common/accessibility.h"

namespace {

constexpr int kProgressRange = 800;

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text); }

// Model name text up to its first '-', unless the device has a product name.
wxString ModelNameOf(const FoundDevice& d) {
  const std::string product(d.product, strnlen(d.product, sizeof d.product));
  if (!product.empty()) return FromUtf8(product);
  const std::string model(d.model, strnlen(d.model, sizeof d.model));
  return FromUtf8(model.substr(0, model.find('-')));
}

}  // namespace

CZN4DlgUpgrade::CZN4DlgUpgrade(UpgradeContext context, wxWindow* parent, bool derivative_brand)
    : context_(std::move(context)), parent_(parent) {
  batch_ = std::make_unique<session::UpgradeBatch>(context_.library, context_.service, derivative_brand,
                                                   *context_.interaction, context_.batch);
}

// The batch waits for any worker still running before its keepers go.
CZN4DlgUpgrade::~CZN4DlgUpgrade() = default;

void CZN4DlgUpgrade::SetDevices(const std::vector<FoundDevice>& devices) {
  std::vector<session::UpgradeDevice> list;
  for (const FoundDevice& d : devices) {
    session::UpgradeDevice u;
    u.record = d;
    list.push_back(u);
  }
  batch_->SetDevices(std::move(list));
}

bool CZN4DlgUpgrade::Prepare() {
  // Owned by the main dialog, so that window managers keep it above it.
  if (!wxXmlResource::Get()->LoadDialog(this, parent_, "dlgUpgrade")) return false;
  // The designed size, unless this desktop's fonts need more.
  const wxSize best = GetSize();
  SetSize(wxSize(std::max(681, best.x), std::max(561, best.y)));
  Centre();
  if (context_.icon.IsOk()) SetIcon(context_.icon);
  pages_ = XRCCTRL(*this, "m_nbUpdateDeviceList", wxNotebook);
  DrawTitle();

  XRCCTRL(*this, "m_btnSelectFirmware", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    OnSelectFirmware();
  });
  XRCCTRL(*this, "m_btnUpgrade", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartUpgrade(); });
  XRCCTRL(*this, "m_btnUpgradeCancel", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    EndModal(wxID_CANCEL);
  });
  pages_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    if (e.GetEventObject() == pages_) OnDevicePageChanged(e.GetSelection());
    e.Skip();
  });
  InitDevicePages();
  gui::MakeAccessible(this);
  return true;
}

void CZN4DlgUpgrade::DrawTitle() {
  // The banner with the two title lines, composed once: GTK draws a static
  // bitmap itself, so painting over it afterwards would not last.
  auto* title = XRCCTRL(*this, "m_bitmapUpgradeTitle", wxStaticBitmap);
  if (title == nullptr) return;
  const wxBitmap banner = title->GetBitmap();
  if (!banner.IsOk()) return;
  wxBitmap composed(banner.GetWidth(), banner.GetHeight());
  {
    wxMemoryDC dc(composed);
    dc.DrawBitmap(banner, 0, 0);
    if (context_.title_font != nullptr) dc.SetFont(*context_.title_font);
    dc.SetTextForeground(wxColour(44, 95, 147));
    dc.DrawText(_("Upgrade Firmware"), 20, 35);
    if (context_.subtitle_font != nullptr) dc.SetFont(*context_.subtitle_font);
    dc.SetTextForeground(wxColour(120, 120, 120));
    dc.DrawText(_("Upgrade the firmware to your device"), 20, 60);
  }
  title->SetBitmap(composed);
}

void CZN4DlgUpgrade::SetLabelOf(wxWindow* root, const char* name, const wxString& text) {
  if (root == nullptr) return;
  if (auto* control = dynamic_cast<wxStaticText*>(root->FindWindow(XRCID(name)))) control->SetLabel(text);
}

void CZN4DlgUpgrade::InitDevicePages() {
  pages_->DeleteAllPages();
  const auto& devices = batch_->devices();
  for (const session::UpgradeDevice& d : devices) {
    auto* page = new wxPanel();
    wxXmlResource::Get()->LoadPanel(page, pages_, "pnlFirmwareInfo");
    pages_->AddPage(page, FromUtf8(std::string(d.record.ip, strnlen(d.record.ip, sizeof d.record.ip))), false);
    gui::MakeAccessible(page);
  }
  XRCCTRL(*this, "m_btnUpgrade", wxButton)->Disable();
  if (!devices.empty()) {
    // Every page is filled at once, so that each reads right before it is shown.
    for (size_t i = 0; i < devices.size(); ++i) OnDevicePageChanged(static_cast<int>(i));
    SetLabelOf(this, "m_staticTextModelName", ModelNameOf(devices.front().record));
    pages_->SetSelection(0);
  }
  XRCCTRL(*this, "m_textCtrlFirmwarePath", wxTextCtrl)->SetEditable(false);
  Layout();
}

void CZN4DlgUpgrade::OnDevicePageChanged(int page) {
  if (page < 0 || static_cast<size_t>(page) >= batch_->devices().size() ||
      static_cast<size_t>(page) >= pages_->GetPageCount())
    return;
  wxWindow* panel = pages_->GetPage(page);
  // Each device shows the version it has: the new one only once a run
  // upgraded this very device.
  SetLabelOf(panel, "m_staticTextServerFirmwareVer", FromUtf8(batch_->ShownVersion(page)));
  SetLabelOf(panel, "m_staticTextMAC", FromUtf8(FormatMac(batch_->devices()[page].record.mac)));
  panel->Layout();
}

void CZN4DlgUpgrade::OnSelectFirmware() {
  wxString path;
  if (context_.choose_file) {
    path = context_.choose_file();
  } else {
    wxFileDialog dialog(nullptr, "Select firmware", ".", "", "PKG files (*.pkg)|*.pkg|BIN files (*.bin)|*.bin",
                        wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() == wxID_OK) path = dialog.GetPath();
  }
  if (path.empty()) return;

  auto* start = XRCCTRL(*this, "m_btnUpgrade", wxButton);
  auto* field = XRCCTRL(*this, "m_textCtrlFirmwarePath", wxTextCtrl);
  start->Disable();
  field->ChangeValue(path);
  const session::FirmwareChoice choice = batch_->SelectFirmware(std::string(path.mb_str(wxConvFile)));
  if (choice.clear_path) field->ChangeValue(wxString());
  auto* version = XRCCTRL(*this, "m_staticTextSelFirmwareVersion", wxStaticText);
  if (!choice.accepted) {
    // The earlier file is no longer the chosen one.
    version->SetLabel(_("(unspecified)"));
    return;
  }
  start->Enable();
  version->SetLabel(FromUtf8(batch_->selected_version()));
  Layout();
}

void CZN4DlgUpgrade::OnStartUpgrade() {
  const std::string path(XRCCTRL(*this, "m_textCtrlFirmwarePath", wxTextCtrl)->GetValue().mb_str(wxConvFile));
  if (batch_->devices().empty()) return;
  // Waits on this thread keep the windows painting and the connects' questions coming.
  auto serve = [] {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
  };
  const int started = batch_->Start(path, serve);
  if (started == 0) {
    batch_->ReleaseRun();
    return;
  }

  {
    wxProgressDialog progress(_("Upgrade Firmware"), _("Firmware upgrade is in progress."), kProgressRange, this,
                              wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    int tick = 0;
    // The bar moves with time, not with the workers; it stops one short of
    // the end until the last one has finished.
    // Between updates the window still repaints and screen readers still
    // read it; input waits, as the window is modal and has nothing to press.
    batch_->WaitForWorkers(
        [&] {
          const int done = batch_->done_count();
          if (tick < kProgressRange - 1) ++tick;
          progress.Update(tick, wxString::Format("%s\n%d/%d %s.%d/%d %s\n", _("Firmware upgrade is in progress."),
                                                 done, started, _("upgrade is completed."), started - done, started,
                                                 _("is on going...")));
        },
        serve);
    progress.Update(tick, wxString::Format("%d/%d %s", batch_->done_count(), started, _("upgrades is completed.")));
  }

  batch_->Finish();
  for (const auto& [message, title] : batch_->ResultMessages())
    context_.interaction->ShowMessage(message, title, session::Icon::kNone);
  for (size_t i = 0; i < pages_->GetPageCount(); ++i) OnDevicePageChanged(static_cast<int>(i));
  if (auto* close = XRCCTRL(*this, "m_btnUpgradeCancel", wxButton)) close->SetLabel(_("Close"));
  batch_->ReleaseRun();
  Layout();
}
