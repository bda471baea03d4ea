// The System page: host name, administrator password and, in Manual Setup,
// how the device gets its date and time.
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "session/server_keeper.h"

namespace {

// The four date-and-time radio buttons by name, separated by '|', handed to BindRadioGroup as one
// group for the time mode item, with the Auto button as the group's first control.
constexpr const char* kTimeModes =
    "m_radioBtnSystem_DateTime_Auto|m_radioBtnSystem_DateTime_Keep|m_radioBtnSystem_DateTime_Sync|"
    "m_radioBtnSystem_DateTime_Manual";

}  // namespace

void CZN4DlgSetup::AddSystemPage() {
  wxPanel* panel = Panel("pnlSystem");
  if (panel == nullptr) return;
  BuildSystemEngine();
  // With smart_ nonzero the date-and-time panel is hidden and no date-time engine is built here;
  // OnSystemNext validates that engine only when datetime_engine_ is non-null.
  if (smart_ != 0) {
    if (wxWindow* date_time = panel->FindWindow(XRCID("m_pnlDateTime"))) {
      date_time->Hide();
      // The parent lays out again so the controls below close the gap the hidden panel leaves.
      date_time->GetParent()->Layout();
    }
  } else {
    BuildDateTimeEngine();
    ApplyManualSetupBitmaps();
  }
  const wxString title = NextTabTitle(_("System"));
  // AddPage with select true can raise the notebook's page change events; switching_ is held true
  // while they run and then set back to its earlier value rather than cleared, so an outer
  // caller's setting survives.
  const bool was_switching = switching_;
  switching_ = true;
  panel->Show();
  // Image 0 is used only when an image list exists and holds at least one image; -1 adds the tab
  // with no image.
  notebook_->AddPage(panel, title, true, images_ && images_->GetImageCount() > 0 ? 0 : -1);
  switching_ = was_switching;
  page_shown_[kShownSystem] = 1;
  BindButton("m_btnSystem_Next", &CZN4DlgSetup::OnSystemNext);
  // One tick by hand, so the date and time fields show the current moment before the timer's first
  // tick a second later.
  OnClockTimer();
}

void CZN4DlgSetup::BuildSystemEngine() {
  WXUIEngine* engine = NewEngine();
  system_engine_ = engine;
  // A null keeper_ counts as no HTTP API, so the password limit below falls to 14.
  const bool http_api = keeper_ != nullptr && keeper_->identity().http_api;
  engine->BindControl(wizard::kItemHostname, engine->FindControl("m_textSystem_Hostname"));
  engine->BindControl(wizard::kItemNewPassword, engine->FindControl("m_textSystem_Password"));
  engine->BindControl(wizard::kItemConfirmPassword, engine->FindControl("m_textSystem_ConfirmPwd"));
  const wxString hostname_title = _("Hostname Error");
  engine->AddRestriction(new CRestrictLength(
      "m_textSystem_Hostname", _("The length of hostname is incorrect, the maximum length of hostname is 40."),
      hostname_title, nullptr, 0, 40, http_api));
  engine->AddRestriction(new CRestrictHostname(
      "m_textSystem_Hostname", _("The content of hostname is incorrect, contains invalid characters:\"'<>&"),
      hostname_title, nullptr));
  // ONVIF devices get a third, stricter hostname check on top of the length and character checks.
  if (keeper_ != nullptr && keeper_->identity().onvif)
    engine->AddRestriction(new CRestrictNetworkHostname(
        "m_textSystem_Hostname",
        _("The camera takes a host name of letters, digits and hyphens only, in parts of up to 63 characters "
          "separated by dots, none beginning or ending with a hyphen."),
        hostname_title, nullptr));
  engine->AddRestriction(new CRestrictORNXPassword(
      "m_textSystem_Password",
      _("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"), _("Password Error"),
      nullptr));
  engine->AddRestriction(new CRestrictEqual(
      "m_textSystem_Password",
      _("The two passwords do not match! Please retype the password in both \"Password\" and \"Confirm password\" "
        "fields."),
      _("Password Confirmation Error"), nullptr, "m_textSystem_ConfirmPwd"));
  engine->LoadControls();
  // A camera logs in by name: the name the user gave, not the maker's "root".
  if (keeper_ != nullptr && keeper_->identity().onvif)
    if (auto* user = wxDynamicCast(FindWindow(XRCID("m_textCtrl36")), wxTextCtrl))
      user->ChangeValue(wxString::FromUTF8(keeper_->user()));
  // The limits come after loading: a longer value from the device is shown
  // whole and refused by the checks rather than cut by the field.
  LimitLoadedLength(engine, "m_textSystem_Hostname", 40);
  // HTTP-API firmware takes up to 64 characters, other firmware 14; both password fields get the
  // same limit, so the confirmation can hold any password the first field accepts.
  const unsigned long password_limit = http_api ? 64 : 14;
  LimitLoadedLength(engine, "m_textSystem_Password", password_limit);
  LimitLoadedLength(engine, "m_textSystem_ConfirmPwd", password_limit);
}

void CZN4DlgSetup::BuildDateTimeEngine() {
  WXUIEngine* engine = NewEngine();
  datetime_engine_ = engine;
  engine->BindRadioGroup(wizard::kItemTimeMode, engine->FindControl("m_radioBtnSystem_DateTime_Auto"), kTimeModes);
  engine->BindControl(wizard::kItemManualDate, engine->FindControl("m_datePickerCtrl"));
  engine->BindControl(wizard::kItemManualTime, engine->FindControl("m_textCtrlTime"));
  engine->BindCommand(wizard::kItemCommitTime);
  engine->AddRestriction(new CRestrictTimeFormat("m_textCtrlTime", _("Incorrect Time format"), _("Error"), nullptr));
  // The engine does not load date pickers; the clock below fills both.
  engine->LoadControls();
  // Eight characters are exactly "HH:MM:SS", the form OnClockTimer writes and the time format
  // check accepts.
  engine->SetControlMaxLength("m_textCtrlTime", 8);

  // Buttons missing from the resource are skipped, so a panel without one of them still loads.
  auto bind_radio = [this](const char* name, void (CZN4DlgSetup::*handler)(wxCommandEvent&)) {
    if (wxWindow* radio = FindWindow(XRCID(name))) radio->Bind(wxEVT_RADIOBUTTON, handler, this);
  };
  bind_radio("m_radioBtnSystem_DateTime_Keep", &CZN4DlgSetup::OnKeepOrSyncTime);
  bind_radio("m_radioBtnSystem_DateTime_Sync", &CZN4DlgSetup::OnKeepOrSyncTime);
  bind_radio("m_radioBtnSystem_DateTime_Manual", &CZN4DlgSetup::OnManualTime);
  bind_radio("m_radioBtnSystem_DateTime_Auto", &CZN4DlgSetup::OnAutoTime);
  // The loaded mode decides whether the fields start editable.
  if (engine->IsControlChecked("m_radioBtnSystem_DateTime_Manual")) {
    SetTimeEditing(false, false);
    SetTimeEditing(true, true);
  } else if (engine->IsControlChecked("m_radioBtnSystem_DateTime_Auto")) {
    SetTimeEditing(false, false);
    SetTimeEditing(true, false);
  } else {
    SetTimeEditing(false, false);
  }
}

void CZN4DlgSetup::OnTimer(wxTimerEvent&) { OnClockTimer(); }

// ChangeValue writes the time without raising a text event, so each tick does not count as an edit
// of the field.
void CZN4DlgSetup::OnClockTimer() {
  const wxDateTime now = wxDateTime::Now();
  if (auto* date = wxDynamicCast(FindWindow(XRCID("m_datePickerCtrl")), wxDatePickerCtrl)) date->SetValue(now);
  if (auto* time = wxDynamicCast(FindWindow(XRCID("m_textCtrlTime")), wxTextCtrl))
    time->ChangeValue(now.Format("%H:%M:%S"));
}

// time_editable chooses between typing and the running clock; date_free chooses an open, enabled
// picker or one held to today. The time field's colour follows date_free: (true, false) gives
// editable time on a grey background.
void CZN4DlgSetup::SetTimeEditing(bool time_editable, bool date_free) {
  auto* time = wxDynamicCast(FindWindow(XRCID("m_textCtrlTime")), wxTextCtrl);
  auto* date = wxDynamicCast(FindWindow(XRCID("m_datePickerCtrl")), wxDatePickerCtrl);
  if (time == nullptr || date == nullptr) return;
  if (time_editable) {
    time->SetEditable(true);
    timer_.Stop();
  } else {
    time->SetEditable(false);
    // Starting a running timer restarts it, so repeated calls leave one tick each second.
    timer_.Start(1000, wxTIMER_CONTINUOUS);
  }
  const wxDateTime today = wxDateTime::Today();
  if (date_free) {
    // wxDefaultDateTime for both bounds removes any limit set by an earlier call.
    date->SetRange(wxDefaultDateTime, wxDefaultDateTime);
    date->SetValue(today);
    date->Enable();
    time->SetBackgroundColour(wxColour(255, 255, 255));
  } else {
    // A range of today to today, with the picker disabled, keeps the date from being changed.
    date->SetRange(today, today);
    date->SetValue(today);
    date->Disable();
    time->SetBackgroundColour(wxColour(240, 240, 240));
  }
  // Refresh so the new background colour is painted at once.
  time->Refresh();
}

void CZN4DlgSetup::OnKeepOrSyncTime(wxCommandEvent&) { SetTimeEditing(false, false); }

void CZN4DlgSetup::OnManualTime(wxCommandEvent&) { SetTimeEditing(true, true); }

// The same pair of calls as the Auto case when the engine loads, giving the same field state.
void CZN4DlgSetup::OnAutoTime(wxCommandEvent&) {
  SetTimeEditing(false, false);
  SetTimeEditing(true, false);
}

void CZN4DlgSetup::OnSystemNext(wxCommandEvent&) {
  // Each engine validates and saves in turn; a nonzero result keeps the page. A missing system
  // engine blocks the page, a missing date-time engine is skipped.
  if (system_engine_ == nullptr || system_engine_->ValidateAndSave() != 0) return;
  if (datetime_engine_ != nullptr && datetime_engine_->ValidateAndSave() != 0) return;
  if (PrepareNextPage(wizard::SetupPage::kSystem)) SelectNextPage();
}
