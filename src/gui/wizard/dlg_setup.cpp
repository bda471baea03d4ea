/*
 * Runs the setup wizard dialog. It loads the dialog and every panel it may use from resources and
 * hides them, then appends them to the notebook one at a time as the user presses Next, with
 * wizard::NextSetupPage choosing the next page from the device's facts and the user's answers.
 * Page controls are bound through WXUIEngine instances to one wizard::DataProvider over the server
 * keeper's settings, and the Apply page sends everything through CServerKeeper::ApplySettings
 * behind a progress dialog. The switching_ flag lets the dialog's own page changes through while
 * tab clicks by the user are vetoed, so only Next and Back move between pages.
 */
#include "gui/wizard/dlg_setup.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/run_with_progress.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/pppoe_tester.h"
#include "gui/wizard/wireless_helper.h"
#include "session/server_keeper.h"

namespace {

// Prefix of the in-memory resource file system that holds the dialog's bitmaps.
constexpr const char* kMemory = "memory:XRC_resource/ZN4Res.h$";
// The smallest size the dialog takes; larger desktop fonts can make it bigger.
const wxSize kDesignSize(681, 640);

// The panels the dialog prepares, in order, for each mode.
const char* const kSmartPanels[] = {"pnlSystem", "pnlNetwork_DDNS", "pnlNetwork_PPPoE", "pnlNetwork_LAN",
                                    "pnlNetwork_Wireless", "pnlNetwork_WirelessUnplug", "pnlApply"};
// Both lists hold seven panels, which InitPages relies on by looping over the smart list's size
// for either mode. Smart mode uses the two wireless panels; manual mode uses the classic wireless
// and UPnP panels.
const char* const kManualPanels[] = {"pnlSystem", "pnlNetwork_DDNS", "pnlNetwork_PPPoE", "pnlNetwork_LAN",
                                     "pnlNetwork_WirelessClassic", "pnlNetwork_UPnP", "pnlApply"};

// True when the text ends with the tail, for example a button name ending in "Back"; a shorter
// text is never a match.
bool EndsWith(const wxString& text, const wxString& tail) {
  return text.length() >= tail.length() && text.Right(tail.length()) == tail;
}

}  // namespace

// Timer id 1001 ties the timer to the OnTimer binding below.
CZN4DlgSetup::CZN4DlgSetup(wxWindow* parent, SetupContext context, session::CServerKeeper* keeper, int32_t smart)
    : context_(std::move(context)), keeper_(keeper), smart_(smart), timer_(this, 1001) {
  // If the resources have no dlgSetup, the dialog stays empty and is not resized.
  if (wxXmlResource::Get()->LoadDialog(this, parent, "dlgSetup")) {
    // Never smaller than the controls need with this desktop's fonts.
    const wxSize best = GetSize();
    // Keeps the larger of the design size and the loaded size on each axis; for example, a 700x600
    // load becomes 700x640.
    SetSize(wxSize(std::max(kDesignSize.x, best.x), std::max(kDesignSize.y, best.y)));
    Centre();
  }
  if (context_.icon.IsOk()) SetIcon(context_.icon);
  LoadBitmap(wxString(kMemory) + "bitmap_banner1.bmp", wxBITMAP_TYPE_BMP, banner_);
  // Without a keeper no provider exists, so engines get a null provider and PrepareNextPage never
  // advances.
  if (keeper_ != nullptr)
    provider_ = std::make_unique<wizard::DataProvider>(*keeper_, context_.interaction);
  Bind(wxEVT_TIMER, &CZN4DlgSetup::OnTimer, this, 1001);
  // Every button click in the dialog reaches OnPageButton, which handles only Cancel and Back
  // names and skips the rest on.
  Bind(wxEVT_BUTTON, &CZN4DlgSetup::OnPageButton, this);
  gui::MakeAccessible(this);
}

CZN4DlgSetup::~CZN4DlgSetup() {
  // Stopped first so that no tick reaches a dialog that is being destroyed.
  timer_.Stop();
  // The notebook does not own the list, and the list goes before it.
  if (notebook_ != nullptr) notebook_->SetImageList(nullptr);
}

// Returns -1 when the resources have no m_nbSetup notebook, else 0. It must run before any page is
// added, since it sets notebook_, the image list and the page-change handlers.
int CZN4DlgSetup::InitPages() {
  const int id = wxXmlResource::GetXRCID("m_nbSetup", wxID_ANY);
  notebook_ = id == wxID_ANY ? nullptr : wxDynamicCast(FindWindow(id), wxNotebook);
  if (notebook_ == nullptr) return -1;
  // Kept set while the system page is added, so the notebook's own selection change passes
  // OnPageChanging.
  switching_ = true;

  const char* const* names = smart_ != 0 ? kSmartPanels : kManualPanels;
  std::vector<wxPanel*> prepared;
  // Both panel lists have seven entries, so the smart list's size bounds either mode.
  for (size_t i = 0; i < std::size(kSmartPanels); ++i) {
    wxPanel* panel = nullptr;
    {
      // A page the resources do not have yet is left out, quietly.
      wxLogNull quiet;
      // Each panel is created with the notebook as parent but is not added as a page; Panel()
      // later finds it among the notebook's children by name.
      panel = wxXmlResource::Get()->LoadPanel(notebook_, names[i]);
    }
    if (panel == nullptr) {
      wxLogTrace("snav", "CZN4DlgSetup: no panel %s", names[i]);
      continue;
    }
    // Stays hidden until AppendPage shows it as it becomes a page.
    panel->Hide();
    gui::MakeAccessible(panel);
    prepared.push_back(panel);
  }

  // The single 32x32 tab image, with white as its mask colour. If the bitmap fails to load, the
  // list stays empty and pages get no image.
  images_ = std::make_unique<wxImageList>(32, 32);
  wxBitmap picture;
  if (LoadBitmap(wxString(kMemory) + "bitmap_setup2_32.bmp", wxBITMAP_TYPE_BMP, picture) == 0)
    images_->Add(picture, *wxWHITE);
  // The dialog keeps ownership of the list; the destructor detaches it before the list is freed.
  notebook_->SetImageList(images_.get());

  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &CZN4DlgSetup::OnPageChanging, this);
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CZN4DlgSetup::OnPageChanged, this);
  BindButton("m_btnNetwork_ApplyApply", &CZN4DlgSetup::OnApply);

  // The system page is the only page added here; every other page comes through PrepareNextPage.
  AddSystemPage();
  switching_ = false;
  // Runs after the first page is in, because FitToPages measures against the current page.
  FitToPages(prepared);
  DrawTitle();
  return 0;
}

// The dialog grows by the largest shortfall on each axis. With a 500x400 current page and panels
// wanting 560x380 and 520x450, x grows by max(60, 20) = 60 and y by max(-20, 50) = 50.
void CZN4DlgSetup::FitToPages(const std::vector<wxPanel*>& panels) {
  // Pages join one by one later; the dialog takes now the room that the
  // largest of them needs with this desktop's fonts.
  wxWindow* shown = notebook_->GetCurrentPage();
  if (shown == nullptr) return;
  // Layout first, so the page's size reflects the dialog's current size.
  Layout();
  const wxSize have = shown->GetSize();
  wxSize extra(0, 0);
  for (wxPanel* panel : panels) {
    const wxSize best = panel->GetBestSize();
    extra.x = std::max(extra.x, best.x - have.x);
    extra.y = std::max(extra.y, best.y - have.y);
  }
  if (extra.x > 0 || extra.y > 0) {
    SetSize(GetSize() + extra);
    Centre();
  }
}

// Finds a prepared panel by window name among the notebook's children, whether or not it is a page
// yet; returns null if none matches or the match is not a panel.
wxPanel* CZN4DlgSetup::Panel(const char* name) const {
  if (notebook_ == nullptr) return nullptr;
  for (wxWindow* child : notebook_->GetChildren())
    if (child->GetName() == name) return wxDynamicCast(child, wxPanel);
  return nullptr;
}

// A name absent from the resources, or a window that is not a button, leaves nothing bound.
void CZN4DlgSetup::BindButton(const char* name, void (CZN4DlgSetup::*handler)(wxCommandEvent&)) {
  const int id = wxXmlResource::GetXRCID(name, wxID_ANY);
  if (id == wxID_ANY) return;
  if (auto* button = wxDynamicCast(FindWindow(id), wxButton)) button->Bind(wxEVT_BUTTON, handler, this);
}

// The dialog owns each engine for its whole lifetime. Every engine shares the one provider, so all
// pages read and write the same held values.
WXUIEngine* CZN4DlgSetup::NewEngine() {
  engines_.push_back(std::make_unique<WXUIEngine>(this));
  WXUIEngine* engine = engines_.back().get();
  engine->SetDataProvider(provider_.get());
  return engine;
}

// If the loaded text is already longer than the limit, no limit is set and only a trace is left,
// so the loaded value is kept whole.
void CZN4DlgSetup::LimitLoadedLength(WXUIEngine* engine, const char* name, unsigned long length) {
  if (engine->GetControlText(name).length() > length) {
    wxLogTrace("snav", "CZN4DlgSetup: %s holds more than %lu characters", name, length);
    return;
  }
  engine->SetControlMaxLength(name, length);
}

// Each call raises the step by one, so pages get consecutive numbers in the order their titles are
// made.
wxString CZN4DlgSetup::NextTabTitle(const wxString& name) {
  ++step_;
  return wxString::Format("%s %d>> %s", _("Step"), step_, name);
}

void CZN4DlgSetup::AppendPage(wxPanel* panel, const wxString& title) {
  if (notebook_ == nullptr || panel == nullptr) return;
  // The earlier value is restored rather than cleared, so a call made during InitPages or a page
  // switch leaves the flag set.
  const bool was_switching = switching_;
  // GTK selects the first page added; that is the dialog's change, not the user's.
  switching_ = true;
  // GTK never selects a hidden page: the prepared panel becomes visible now.
  panel->Show();
  // Uses image 0 when the tab image loaded, else -1 for no image; the new page is not selected.
  notebook_->AddPage(panel, title, false, images_ && images_->GetImageCount() > 0 ? 0 : -1);
  switching_ = was_switching;
}

// False with no selection; with four pages, true only when index 3 is selected.
bool CZN4DlgSetup::IsLastPage() const {
  wxASSERT_MSG(NULL != notebook_, "NULL != m_pnbSetup");
  if (notebook_ == nullptr) return false;
  const int selected = notebook_->GetSelection();
  return selected != wxNOT_FOUND && static_cast<size_t>(selected) + 1 == notebook_->GetPageCount();
}

wxString CZN4DlgSetup::SelectedPanelName() const {
  if (notebook_ == nullptr) return wxString();
  wxWindow* page = notebook_->GetCurrentPage();
  return page != nullptr ? page->GetName() : wxString();
}

// Moves one page on if there is one, and redraws the title only then. On the first arrival at the
// smart wireless page, the site survey runs once, after switching_ has been cleared.
void CZN4DlgSetup::SelectNextPage() {
  if (notebook_ == nullptr) return;
  switching_ = true;
  const int selected = notebook_->GetSelection();
  if (selected != wxNOT_FOUND && static_cast<size_t>(selected) + 1 < notebook_->GetPageCount()) {
    notebook_->SetSelection(selected + 1);
    DrawTitle();
    Refresh();
  }
  switching_ = false;
  if (SelectedPanelName() == "pnlNetwork_Wireless" && smart_ != 0 && site_survey_done_ == 0) {
    site_survey_done_ = 1;
    RunSiteSurvey();
  }
}

// Does nothing on the first page or with no selection.
void CZN4DlgSetup::SelectPreviousPage() {
  if (notebook_ == nullptr) return;
  switching_ = true;
  const int selected = notebook_->GetSelection();
  if (selected > 0) {
    notebook_->SetSelection(selected - 1);
    DrawTitle();
    Refresh();
  }
  switching_ = false;
}

// Dialog-driven changes pass. A change the user starts by clicking a tab is vetoed, the old page
// is restored after the event in case the platform has already moved, and the user is told to use
// Next or Back.
void CZN4DlgSetup::OnPageChanging(wxBookCtrlEvent& event) {
  if (switching_) {
    event.Skip();
    return;
  }
  event.Veto();
  // GTK may have switched already when it asks; put the page back.
  const int keep = event.GetOldSelection();
  CallAfter([this, keep] {
    // Restores only when the selection really moved; a missing notebook or old page is left alone.
    if (notebook_ == nullptr || keep == wxNOT_FOUND || notebook_->GetSelection() == keep) return;
    switching_ = true;
    notebook_->ChangeSelection(keep);
    switching_ = false;
    DrawTitle();
  });
  gui::ShowMessageBox(_("Please use \"Next\" or \"Back\" button to go to other pages!\n"), _("Go to other pages"),
                         wxOK | wxICON_INFORMATION, this);
}

void CZN4DlgSetup::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  DrawTitle();
}

void CZN4DlgSetup::OnCancel(wxCommandEvent&) { EndSetup(); }

void CZN4DlgSetup::OnBack(wxCommandEvent&) { SelectPreviousPage(); }

// Routes any page's Cancel and Back buttons to the shared handlers; other buttons are skipped on
// to their own bindings, such as Apply.
void CZN4DlgSetup::OnPageButton(wxCommandEvent& event) {
  auto* button = wxDynamicCast(event.GetEventObject(), wxButton);
  // Only the pages' own buttons; key dialogs and message boxes are other windows.
  if (button == nullptr || wxGetTopLevelParent(button) != this) {
    event.Skip();
    return;
  }
  const wxString name = button->GetName();
  // Matched by the end of the name, so each page's own Cancel or Back button works without an id
  // of its own.
  if (EndsWith(name, "Cancel")) {
    OnCancel(event);
  } else if (EndsWith(name, "Back")) {
    OnBack(event);
  } else {
    event.Skip();
  }
}

// Ends with kSetupDialogEnd whether the dialog is shown modal or modeless; a modeless one is only
// hidden.
void CZN4DlgSetup::EndSetup() {
  timer_.Stop();
  if (IsModal()) {
    EndModal(kSetupDialogEnd);
  } else {
    SetReturnCode(kSetupDialogEnd);
    Hide();
  }
}

// Collects from the keeper the facts that decide the page flow; the keeper must not be null, which
// PrepareNextPage checks before calling.
wizard::SetupFacts CZN4DlgSetup::FlowFacts() const {
  const session::DeviceIdentity& identity = keeper_->identity();
  wizard::SetupFacts facts;
  facts.smart = smart_ != 0;
  facts.network_type = network_type_;
  // PPPoE is offered only when the network type can be set and either bit 0 of flag_byte is set or
  // the device has the HTTP API.
  facts.pppoe_offered = keeper_->IsNetworkTypeSupported() && ((identity.flag_byte & 1) != 0 || identity.http_api);
  facts.ddns_offered = keeper_->IsDDNSSupported() && !keeper_->IsDDNSExcludedModel();
  facts.port_forwarding = keeper_->IsPortForwardingSupported();
  facts.wireless = keeper_->IsWirelessSupported();
  facts.mobile_view = keeper_->IsMobileViewSupported();
  facts.onvif = identity.onvif;
  return facts;
}

wizard::Answer CZN4DlgSetup::AskFlowQuestion(wizard::Question question) {
  using wizard::Answer;
  // Maps Yes to kYes, No to kNo, and any other reply, such as closing the box, to kClosed.
  const auto answer_of = [](int reply) {
    return reply == wxYES ? Answer::kYes : reply == wxNO ? Answer::kNo : Answer::kClosed;
  };
  switch (question) {
    case wizard::Question::kPPPoE:
      return answer_of(
          gui::ShowMessageBox(_("Do you want to setup PPPoE for the device?"), _("Network Type"), wxYES_NO, this));
    case wizard::Question::kDDNS:
      return answer_of(gui::ShowMessageBox(_("Do you want to setup the DDNS?"), _("DDNS"), wxYES_NO, this));
    case wizard::Question::kMobileAccess: {
      const Answer answer = answer_of(gui::ShowMessageBox(
          _("Do you want to access the device by mobile phone? If you click on the \"Yes\" button, the video "
            "resolution of the device will be set to 176x144."),
          _("Mobile Access Setup"), wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, this));
      // A closed box leaves the mobile view choice as it was.
      if (answer != Answer::kClosed) keeper_->SetMobileViewWanted(answer == Answer::kYes);
      return answer;
    }
    case wizard::Question::kWireless: {
      const Answer answer =
          answer_of(gui::ShowMessageBox(_("Do you want to setup the wireless configuration?"), _("Wireless Setup"),
                                        wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, this));
      if (answer == Answer::kYes) keeper_->SetWirelessSetupWanted(true);
      // No keeps the device's current wireless settings; a closed box changes neither wish.
      if (answer == Answer::kNo) KeepDeviceWireless();
      return answer;
    }
  }
  return Answer::kClosed;
}

void CZN4DlgSetup::AppendFlowPage(wizard::SetupPage page) {
  using wizard::SetupPage;
  switch (page) {
    case SetupPage::kPPPoE: AddPPPoEPage(); break;
    case SetupPage::kLAN: AddLANPage(); break;
    case SetupPage::kPortForwarding: AddPortForwardingPage(); break;
    case SetupPage::kDDNS: AddDDNSPage(); break;
    case SetupPage::kSmartWireless: AddSmartWirelessPage(); break;
    case SetupPage::kWirelessStatus: AddWirelessStatusPage(); break;
    case SetupPage::kClassicWireless: AddClassicWirelessPage(); break;
    case SetupPage::kApply: AddApplyPage(); break;
    case SetupPage::kSystem:
    // The system page is added by InitPages, and kNone adds nothing.
    case SetupPage::kNone: break;
  }
}

// Returns true when the caller should move on to the next page. After Back, pressing Next again
// reuses the page that follows without asking again; only on the last page is the flow asked for a
// new page.
bool CZN4DlgSetup::PrepareNextPage(wizard::SetupPage from) {
  // Back and Next again: the pages already appended stand.
  if (!IsLastPage()) return true;
  if (keeper_ == nullptr) return false;
  wizard::SetupCalls calls;
  calls.ask = [this](wizard::Question question) { return AskFlowQuestion(question); };
  calls.network_done = [this] { return SettleNetwork(); };
  // The flow may ask questions and settle the network while it decides; the network type it
  // returns is kept for the facts of the next call.
  const wizard::NextPage next = wizard::NextSetupPage(from, FlowFacts(), calls);
  network_type_ = next.network_type;
  AppendFlowPage(next.page);
  // A page can be appended without being selected when next.select is false.
  return next.page != wizard::SetupPage::kNone && next.select;
}

// Gives the two banner lines for a panel name, or two empty strings for an unknown one; only the
// system page's subtitle differs between modes.
std::pair<wxString, wxString> CZN4DlgSetup::HeaderLines(const wxString& panel, bool smart) {
  if (panel == "pnlSystem")
    return {_("General Settings"), smart ? _("System setup") : _("System, date, and time setup")};
  if (panel == "pnlNetwork_PPPoE") return {_("Internet Account Settings"), _("Enter your Internet account information")};
  if (panel == "pnlNetwork_UPnP") return {_("Port Forwarding"), _("Setup port forwarding")};
  if (panel == "pnlNetwork_LAN") return {_("Network Settings"), _("Setup network configuration")};
  if (panel == "pnlNetwork_DDNS")
    return {_("DDNS Settings"), _("Setup a domain name for device to be accessed on the Internet")};
  if (panel == "pnlNetwork_Wireless") return {_("Wireless Settings"), _("Setup wireless configuration for your device")};
  if (panel == "pnlApply") return {_("Apply Settings"), _("Apply settings to the device")};
  if (panel == "pnlNetwork_WirelessUnplug")
    return {_("Wireless Connection Status"), _("Please follow the instructions")};
  if (panel == "pnlNetwork_WirelessClassic")
    return {_("Wireless Settings"), _("Connect your device with wireless AP")};
  return {};
}

// Draws the header onto a copy of the banner and shows the copy in m_bmpSetupTitle; the banner
// itself is untouched, so each call starts clean.
void CZN4DlgSetup::DrawTitle() {
  const wxString panel = SelectedPanelName();
  drawn_header_ = HeaderLines(panel, smart_ != 0);
  // Drawing happens while the window paints: a message box here would
  // come back with every repaint, so an unknown page only leaves a trace.
  if (drawn_header_.first.empty()) wxLogTrace("snav", "CZN4DlgSetup: Unknown panel name! (%s)", panel);
  auto* title = wxDynamicCast(FindWindow(wxXmlResource::GetXRCID("m_bmpSetupTitle")), wxStaticBitmap);
  if (title == nullptr || !banner_.IsOk()) return;
  // Drawn in a nested scope so the memory DC lets go of the bitmap before the control is given it.
  wxBitmap picture(banner_.GetWidth(), banner_.GetHeight());
  {
    wxMemoryDC dc(picture);
    dc.DrawBitmap(banner_, 0, 0);
    wxFont bold = GetFont().Bold();
    // Without a font from the context, the dialog's own font in bold is used for that line.
    dc.SetFont(context_.title_font != nullptr ? *context_.title_font : bold);
    dc.SetTextForeground(wxColour(44, 95, 147));
    dc.DrawText(drawn_header_.first, 20, 35);
    dc.SetFont(context_.subtitle_font != nullptr ? *context_.subtitle_font : bold);
    dc.SetTextForeground(wxColour(120, 120, 120));
    dc.DrawText(drawn_header_.second, 20, 60);
  }
  title->SetBitmap(picture);
}

// Sets the left-side picture on each manual-setup panel; if the bitmap fails to load, none are
// changed.
void CZN4DlgSetup::ApplyManualSetupBitmaps() {
  wxBitmap picture;
  if (LoadBitmap(wxString(kMemory) + "bitmap_leftside_manualsetup.bmp", wxBITMAP_TYPE_BMP, picture) != 0) return;
  for (const char* name : {"m_bitmapLeftsideSystem", "m_bitmapLeftsideLAN", "m_bitmapLeftsidePPPoE",
                           "m_bitmapLeftsideUPnP", "m_bitmapLeftsideDDNS", "m_bitmapLeftsideApply",
                           "m_bitmapLeftsideWirelessClassic"}) {
    const int id = wxXmlResource::GetXRCID(name, wxID_ANY);
    if (id == wxID_ANY) continue;
    if (auto* bitmap = wxDynamicCast(FindWindow(id), wxStaticBitmap)) bitmap->SetBitmap(picture);
  }
}

// Appended last, so the check marks show only the pages the user reached, as page_shown_ records
// them.
void CZN4DlgSetup::AddApplyPage() {
  wxPanel* panel = Panel("pnlApply");
  if (panel == nullptr) return;
  const wxString title = NextTabTitle(_("Apply"));
  page_shown_[kShownApply] = 1;
  struct Row {
    const char* bitmap;
    const char* label;
    ShownPage page;
  };
  const Row rows[] = {{"m_bitmapApply_System", "m_staticTextApply_System", kShownSystem},
                      {"m_bitmapApply_PPPoE", "m_staticTextApply_PPPoE", kShownPPPoE},
                      {"m_bitmapApply_Network", "m_staticTextApply_Network", kShownNetwork},
                      {"m_bitmapApply_UPnP", "m_staticTextApply_UPnP", kShownUPnP},
                      {"m_bitmapApply_DDNS", "m_staticTextApply_DDNS", kShownDDNS},
                      {"m_bitmapApply_Wireless", "m_staticTextApply_Wireless", kShownWireless}};
  for (const Row& row : rows) {
    const bool shown = page_shown_[row.page] != 0;
    if (wxWindow* bitmap = panel->FindWindow(XRCID(row.bitmap))) bitmap->Show(shown);
    if (wxWindow* label = panel->FindWindow(XRCID(row.label))) {
      if (row.page == kShownSystem) label->SetLabel(smart_ != 0 ? _("System") : _("System/Date/Time"));
      label->Show(shown);
    }
  }
  // The name check means the note is made only once, even if the Apply page is built again.
  if (keeper_ != nullptr && keeper_->identity().onvif && panel->FindWindow("m_staticTextApply_Onvif") == nullptr) {
    // What the pages left out, and where it is set instead.
    auto* note = new wxStaticText(panel, wxID_ANY,
                                  _("This camera is set up through ONVIF: PPPoE, DDNS, port forwarding and wireless "
                                    "are set on its own web page."),
                                  wxDefaultPosition, wxDefaultSize, 0, "m_staticTextApply_Onvif");
    // Under the list of pages, before the closing line.
    wxWindow* anchor = panel->FindWindow(XRCID("m_staticTextApply_Info2"));
    wxSizer* column = anchor != nullptr ? anchor->GetContainingSizer() : nullptr;
    // If the anchor or its sizer is missing, the note is created but placed in no sizer.
    if (column != nullptr) {
      // Wrapped to the anchor's width, but never narrower than 300 pixels.
      note->Wrap(std::max(anchor->GetSize().GetWidth(), 300));
      for (size_t i = 0; i < column->GetItemCount(); ++i)
        if (column->GetItem(i)->GetWindow() == anchor) {
          column->Insert(i, note, 0, wxEXPAND | wxTOP | wxBOTTOM, 8);
          break;
        }
    }
    gui::MakeAccessible(note);
    gui::NameAccessible(note, note->GetLabel());
  }
  panel->Layout();
  AppendPage(panel, title);
}

// Passes the step count, the step length and the context's start override to RunWithProgress and
// returns its result; OnApply treats an empty result as nothing having been sent.
std::optional<int32_t> CZN4DlgSetup::RunWork(const wxString& title, const wxString& text,
                                             std::function<int32_t()> work, int steps, int step_ms) {
  gui::RunOptions options;
  options.steps = steps;
  options.step_ms = step_ms;
  options.start_override = context_.start_override;
  return gui::RunWithProgress(this, title, text, std::move(work), options);
}

void CZN4DlgSetup::OnApply(wxCommandEvent&) {
  if (keeper_ == nullptr) return;
  // The work captures only the keeper pointer, not the dialog.
  session::CServerKeeper* keeper = keeper_;
  const std::optional<int32_t> status =
      RunWork(_("Apply Settings"), _("Applying settings to the device is in progress, please wait for a few minutes."),
              [keeper] { return keeper->ApplySettings(); }, 500, 500);
  // Without a worker nothing was sent; the user may try again or cancel.
  if (!status) return;
  // The wizard ends before the result is reported, so the status box and the optional access-info
  // callback, which gets the same keeper, come after it closes.
  EndSetup();
  const wxString status_title = _("Apply Setting Status");
  if (*status != 0) {
    gui::ShowMessageBox(_("Applying settings to the device failed!"), status_title, wxOK, this);
    return;
  }
  gui::ShowMessageBox(_("Applying settings to the device succeeded!"), status_title, wxOK, this);
  if (context_.show_access_info) context_.show_access_info(this, keeper_);
}
