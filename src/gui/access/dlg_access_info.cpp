/*
 * Shows how to reach the device from home, from the Internet and with a streaming player: each way
 * has a link, an "Unavailable" text and a warning button, filled from an AccessInfo that is built
 * from the keeper or handed in. Init loads the designed layout and binds the buttons. FillLinks
 * must then be called to put the entries on the controls, as ShowAccessInformation does. The
 * advanced panel reads the device status each time it opens. Links open through a process-wide
 * opener and scheme probe that tests can replace, and both exports go through ExportAccess, which
 * the camera dialog shares.
 */
#include "gui/access/dlg_access_info.h"

#include <gio/gio.h>
#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "gui/common/ui_engine.h"
#include "session/server_keeper.h"

namespace {

// The layout's control names for one way; kWays is ordered as Entry numbers the ways: 0 home, 1
// Internet, 2 stream.
struct Way {
  const char* link;
  const char* unavailable;
  const char* warning;
};
const Way kWays[] = {{"m_wxlinkHome", "m_staticTextLinkHomeUnavail", "m_bbtnWarnHome"},
                     {"m_wxlinkInternet", "m_staticTextLinkInternetUnavail", "m_bbtnWarnInternet"},
                     {"m_wxlinkMobile", "m_staticTextLinkMobileUnavail", "m_bbtnWarnMobile"}};

// A function-local static, so SetLinkOpener changes it for every dialog in the process, including
// the camera dialog through OpenAddress.
CZN4DlgAccessInfo::LinkOpener& Opener() {
  static CZN4DlgAccessInfo::LinkOpener opener = [](const wxString& url) {
    wxLogNull quiet;  // a failure is told by the dialog, with the address
    return wxLaunchDefaultBrowser(url);
  };
  return opener;
}

CZN4DlgAccessInfo::SchemeHandlerProbe& HandlerProbe() {
  static CZN4DlgAccessInfo::SchemeHandlerProbe probe = [](const wxString& scheme) {
    // GIO returns a new reference when a default program exists; it is released at once because
    // only its existence matters.
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.utf8_str());
    if (app == nullptr) return false;
    g_object_unref(app);
    return true;
  };
  return probe;
}

wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

// info_ is built before Init so the controls can be filled right after. With a null keeper (past
// the assert), info_ stays default and the status falls back to texts built from the information
// alone.
CZN4DlgAccessInfo::CZN4DlgAccessInfo(wxWindow* parent, const AccessDialogContext& context,
                                     session::CServerKeeper* keeper)
    : context_(context), keeper_(keeper) {
  wxASSERT(keeper != nullptr);
  if (keeper_ != nullptr) info_ = session::BuildAccessInfo(session::GatherAccessInputs(*keeper_, context.network));
  // Captures the constructor's keeper pointer; the reader runs again each time the advanced panel
  // opens.
  status_ = [keeper](const session::AccessInfo& info) {
    return keeper != nullptr ? session::ReadAccessStatus(*keeper, info) : session::StatusTexts(info, {});
  };
  Init(parent);
}

// keeper_ stays null here; everything comes from info and status.
CZN4DlgAccessInfo::CZN4DlgAccessInfo(wxWindow* parent, const AccessDialogContext& context, session::AccessInfo info,
                                     StatusReader status)
    : context_(context), info_(std::move(info)), status_(std::move(status)) {
  Init(parent);
}

CZN4DlgAccessInfo::~CZN4DlgAccessInfo() = default;

void CZN4DlgAccessInfo::SetLinkOpener(LinkOpener opener) { Opener() = std::move(opener); }

bool CZN4DlgAccessInfo::OpenAddress(const wxString& url) { return Opener()(url); }

void CZN4DlgAccessInfo::SetSchemeHandlerProbe(SchemeHandlerProbe probe) { HandlerProbe() = std::move(probe); }

void CZN4DlgAccessInfo::Init(wxWindow* parent) {
  // The layout must be loaded before any XRCCTRL lookup and before the engine is created on this
  // dialog.
  LoadDesignedDialog(this, parent, "dlgAccessInfo");
  SetIcon(ZN4Icon());
  engine_ = std::make_unique<WXUIEngine>(this);
  DrawTitle();
  XRCCTRL(*this, "m_pnlAccessInfoAdv", wxPanel)->Hide();
  advanced_shown_ = false;
  // The advanced button takes the room of its longer label from the start,
  // so that the row does not change when it is pressed.
  auto* advanced = XRCCTRL(*this, "m_btnAdvInfo", wxButton);
  const wxString label = advanced->GetLabel();
  advanced->SetLabel(_("Hide advanced information"));
  advanced->InvalidateBestSize();
  wxSize widest = advanced->GetBestSize();
  advanced->SetLabel(label);
  advanced->InvalidateBestSize();
  // IncTo keeps the larger width and height, so the minimum fits whichever label is longer.
  widest.IncTo(advanced->GetBestSize());
  advanced->SetMinSize(widest);
  GrowToContent();

  // The action is copied into each handler, so the lambdas passed below need not outlive this
  // call.
  auto on_button = [this](const char* name, std::function<void()> action) {
    XRCCTRL(*this, name, wxButton)->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
  };
  on_button("m_btnAdvInfo", [this] { ToggleAdvancedInfo(); });
  on_button("m_btnAddToFavorite", [this] { AddToFavorites(); });
  on_button("m_btnExportDesktop", [this] { ExportToDesktop(); });
  // Ends the modal loop when the dialog was shown with ShowModal; otherwise it only hides.
  on_button("m_btnAccessInfoExit", [this] {
    if (IsModal())
      EndModal(wxID_OK);
    else
      Hide();
  });
  // which is captured by value, so each handler keeps its own way index.
  for (int which = 0; which < 3; ++which) {
    auto* warn = XRCCTRL(*this, kWays[which].warning, wxBitmapButton);
    warn->SetToolTip(_("Access warning"));
    warn->Bind(wxEVT_BUTTON, [this, which](wxCommandEvent&) { ShowWarning(which); });
    // The links open through OpenLink, which can tell when nothing handles them.
    XRCCTRL(*this, kWays[which].link, wxHyperlinkCtrl)->Bind(wxEVT_HYPERLINK, [this, which](wxHyperlinkEvent&) {
      OpenLink(which);
    });
  }
  gui::MakeAccessible(this);
}

void CZN4DlgAccessInfo::DrawTitle() {
  // The banner with the two title lines, composed once: GTK draws a static
  // bitmap itself, so painting over it afterwards would not last.
  wxBitmap banner;
  // A missing or unreadable banner leaves the title bitmap from the layout unchanged.
  if (LoadBitmap(MemoryResource("bitmap_banner1.bmp"), wxBITMAP_TYPE_BMP, banner) != 0 || !banner.IsOk()) return;
  wxBitmap title(banner.GetWidth(), banner.GetHeight());
  {
    wxMemoryDC dc(title);
    dc.DrawBitmap(banner, 0, 0);
    // Fonts from the context win; otherwise the dialog font is used, larger and bold for the
    // title.
    dc.SetFont(context_.title_font != nullptr ? *context_.title_font : GetFont().Larger().Bold());
    dc.SetTextForeground(wxColour(44, 95, 147));
    dc.DrawText(_("Access Information"), 20, 35);
    dc.SetFont(context_.subtitle_font != nullptr ? *context_.subtitle_font : GetFont());
    dc.SetTextForeground(wxColour(120, 120, 120));
    dc.DrawText(_("Access the device everywhere"), 20, 60);
  }
  XRCCTRL(*this, "m_bitmapAccessInfoTitle", wxStaticBitmap)->SetBitmap(title);
}

const session::AccessEntry& CZN4DlgAccessInfo::Entry(int which) const {
  // Any value other than 0 or 1 gives the stream entry; the public callers check the range first.
  return which == 0 ? info_.home : which == 1 ? info_.internet : info_.stream;
}

void CZN4DlgAccessInfo::FillLinks() {
  for (int which = 0; which < 3; ++which) {
    const session::AccessEntry& e = Entry(which);
    // The warning button shows only when the entry has a warning text.
    XRCCTRL(*this, kWays[which].warning, wxBitmapButton)->Show(!e.warning.empty());
    auto* link = XRCCTRL(*this, kWays[which].link, wxHyperlinkCtrl);
    auto* unavailable = XRCCTRL(*this, kWays[which].unavailable, wxStaticText);
    // A way without an address (no RTSP) reads "Unavailable" rather than an empty link.
    const bool has_url = !e.url.empty();
    if (has_url) {
      link->SetURL(Wide(e.url));
      link->SetLabel(Wide(e.display));
      link->SetToolTip(Wide(e.caption));
    }
    link->Show(has_url);
    unavailable->Show(!has_url);
  }
  // Needed because showing and hiding controls changes what the sizer holds.
  Layout();
}

void CZN4DlgAccessInfo::ToggleAdvancedInfo() {
  advanced_shown_ = !advanced_shown_;
  auto* panel = XRCCTRL(*this, "m_pnlAccessInfoAdv", wxPanel);
  auto* button = XRCCTRL(*this, "m_btnAdvInfo", wxButton);
  if (advanced_shown_) {
    session::AccessStatusTexts t;
    {
      // The busy message closes when its scope ends, before the labels change.
      wxBusyInfo busy(_("Loading information from the device..."), this);
      // Without a reader, the texts come from the information alone.
      t = status_ ? status_(info_) : session::StatusTexts(info_, {});
    }
    engine_->SetControlLabel("m_staticStatus_NetworkType", Wide(t.network_type));
    engine_->SetControlLabel("m_staticTextStatus_UPnP", Wide(t.upnp));
    engine_->SetControlLabel("m_staticTextStatus_UPnPPort", Wide(t.upnp_ports));
    engine_->SetControlLabel("m_staticTextStatus_DDNS", Wide(t.ddns));
    engine_->SetControlLabel("m_staticTextStatus_PPPoE", Wide(t.pppoe));
    engine_->SetControlLabel("m_staticTextStatus_Wireless", Wide(t.wireless));
    panel->Show();
    button->SetLabel(_("Hide advanced information"));
  } else {
    panel->Hide();
    button->SetLabel(_("Advanced information"));
  }
  // The status texts (longer in some languages) widen the dialog, never cut.
  GrowToContent();
}

void CZN4DlgAccessInfo::GrowToContent() {
  // The sizer's minimum is a client size, so the frame decoration (window size minus client size)
  // is added. Each axis only grows: a 500x400 dialog with a 490x370 client and a 520x350 sizer
  // minimum gets best 530x380 and becomes 530x400.
  const wxSize best = GetSizer()->GetMinSize() + (GetSize() - GetClientSize());
  SetSize(wxSize(std::max(GetSize().x, best.x), std::max(GetSize().y, best.y)));
  Layout();
}

void CZN4DlgAccessInfo::ShowWarning(int which) {
  // Out-of-range indexes are ignored rather than read as the stream entry.
  if (which < 0 || which > 2) return;
  gui::ShowMessageBox(Wide(Entry(which).warning), _("Access warning"), wxOK | wxICON_WARNING, this);
}

void CZN4DlgAccessInfo::OfferAddress(const wxString& message, const wxString& url) {
  // If the clipboard cannot be opened, the address is still shown in the message.
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(url));
    wxTheClipboard->Close();
  }
  gui::ShowMessageBox(message + "\n\n" + url, _("Access Information"), wxOK | wxICON_INFORMATION, this);
}

void CZN4DlgAccessInfo::OpenLink(int which) {
  if (which < 0 || which > 2) return;
  const wxString url = Wide(Entry(which).url);
  if (url.empty()) return;
  const wxString scheme = url.BeforeFirst(':').Lower();
  // Browsers take http; a streaming address needs a player the desktop knows.
  if (scheme != "http" && scheme != "https" && !HandlerProbe()(scheme)) {
    OfferAddress(wxString::Format(_("No program on this computer opens %s addresses.\nThe address has been copied "
                                    "to the clipboard; paste it into your streaming player:"),
                                  scheme),
                 url);
    return;
  }
  // A failed launch, even after a positive probe, also ends in the clipboard offer.
  if (!Opener()(url))
    OfferAddress(_("The address could not be opened.\nIt has been copied to the clipboard:"), url);
}

int CZN4DlgAccessInfo::ExportToDesktop() {
  return ExportAccess(this, AccessExport::kDesktop,
                      [this](const std::string& folder) { return session::ExportToDesktop(info_, folder); });
}

int CZN4DlgAccessInfo::AddToFavorites() {
  return ExportAccess(this, AccessExport::kFavorites,
                      [this](const std::string& folder) { return session::AddToFavorites(info_, folder); });
}

// An empty folder means the lookup failed: its error is reported and write is never called.
// Otherwise write's result decides the message, with its error on failure and its path on success.
int ExportAccess(wxWindow* parent, AccessExport where,
                 const std::function<session::ExportResult(const std::string& folder)>& write) {
  const bool desktop = where == AccessExport::kDesktop;
  std::string error;
  const std::string folder = desktop ? session::DesktopFolder(&error) : session::FavoritesFolder(&error);
  const session::ExportResult r = folder.empty() ? session::ExportResult{false, "", error} : write(folder);
  const wxString title = desktop ? _("Export to desktop") : _("Add to my favorite");
  if (!r.ok) {
    gui::ShowMessageBox((desktop ? _("Create HTML access file on your desktop failed!\n")
                                 : _("Adding the links to my favorite failed!\n")) +
                            Wide(r.error),
                        title, wxOK | wxICON_ERROR, parent);
    return -1;
  }
  gui::ShowMessageBox((desktop ? _("HTML access files had been created on your desktop.")
                               : _("The links had been added to my favorite.")) +
                          "\n" + Wide(r.path),
                      title, wxOK | wxICON_INFORMATION, parent);
  return 0;
}

void ShowAccessInformation(wxWindow* parent, const AccessDialogContext& context, session::CServerKeeper* keeper) {
  // Nothing is shown without a keeper.
  if (keeper == nullptr) return;
  std::unique_ptr<CZN4DlgAccessInfo> dialog;
  {
    // Building the information asks the device and possibly the Internet.
    wxBusyInfo busy(_("Loading information from the device, please wait for a few seconds"), parent);
    // Construction and FillLinks both run under the busy message, which closes before the modal
    // loop starts; the unique_ptr destroys the dialog once ShowModal returns.
    dialog = std::make_unique<CZN4DlgAccessInfo>(parent, context, keeper);
    dialog->FillLinks();
  }
  dialog->ShowModal();
}
