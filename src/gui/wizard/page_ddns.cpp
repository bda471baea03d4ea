// The DDNS page: the device's dynamic DNS settings, and registration and key
// requests with the maker's DDNS service on a worker thread.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/site.h"
#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "session/server_keeper.h"

namespace {

// Names of controls on the pnlNetwork_DDNS panel, used both for lookups and for the restrictions
// that read them.
constexpr const char* kEnable = "m_chkNetwork_EnableDDNS";
constexpr const char* kHostName = "m_textCtrlDDNS_HostName";
constexpr const char* kDomainLabel = "m_staticTextDomainName";
constexpr const char* kEmail = "m_textCtrlDDNS_Email";
constexpr const char* kKey = "m_textCtrlDDNS_Password";
constexpr const char* kConfirmKey = "m_textCtrlDDNS_Password2";
constexpr const char* kHaven77 = "m_radioBtnDDNS_ProviderHaven77";
constexpr const char* kCustom = "m_radioBtnDDNS_ProviderCustom";
constexpr const char* kServerName = "m_textCtrlDDNS_ServerName";
constexpr const char* kDomainName = "m_textCtrlDDNS_DomainName";
constexpr const char* kRegister = "m_btnNetwork_DDNSRegister";
constexpr const char* kForgetKey = "m_btnNetwork_DDNSForgetPassword";
constexpr const char* kAdvanced = "m_btnNetwork_DDNSAdvOpt";

// Room the register request leaves for e-mail, key, host name and firmware
// version together: the client cuts its request line at 248 characters, of
// which the names, the separators, the salt and the MAC take 71.
constexpr size_t kRegisterFieldsMax = 248 - 71;

// What the page checks before it saves (and before a request).
struct DDNSRule {
  // Kept untranslated and marked with wxTRANSLATE; each use translates them.
  const char* title;
  const char* message;
};
constexpr DDNSRule kHostEmpty = {wxTRANSLATE("Hostname Error"), wxTRANSLATE("The hostname cannot be empty")};
constexpr DDNSRule kHostFormat = {wxTRANSLATE("Hostname Error"), wxTRANSLATE("The format of hostname is incorrect")};
constexpr DDNSRule kEmailFormat = {wxTRANSLATE("Username Error"),
                                   wxTRANSLATE("The format of username(e-mail) is incorrect")};
constexpr DDNSRule kKeyFormat = {wxTRANSLATE("Password Error"), wxTRANSLATE("The format of password is incorrect.")};
constexpr DDNSRule kKeyMismatch = {wxTRANSLATE("Password Error"),
                                   wxTRANSLATE("Password and Confirm Password are dismatched")};
constexpr DDNSRule kServerLength = {wxTRANSLATE("Server Name Error"), wxTRANSLATE("The server name is too long")};
constexpr DDNSRule kDomainLength = {wxTRANSLATE("Domain Name Error"), wxTRANSLATE("The domain name is too long")};

// Field limits of the page.
constexpr unsigned kHostFieldMax = 128, kEmailFieldMax = 64, kKeyFieldMax = 64, kServerFieldMax = 128;

// Gives null when the control is missing or is not a T.
template <typename T>
T* Find(WXUIEngine* engine, const char* name) {
  return wxDynamicCast(engine->FindControl(name), T);
}

std::string Narrow(const wxString& text) { return text.utf8_string(); }

// A field may hold at most `maximum` characters (the length a text field
// counts, unlike CRestrictLength's bytes).
class CRestrictFieldLength : public CRestrictBase {
 public:
  // As with the other restrictions, skip points at the page flag (ddns_off_ or haven77_) that
  // turns this check off.
  CRestrictFieldLength(const char* control, const DDNSRule& rule, const uint8_t* skip, size_t maximum)
      : CRestrictBase(control, wxGetTranslation(rule.message), wxGetTranslation(rule.title), skip),
        maximum_(maximum) {}
  // length() counts wxString characters, so 128 accented letters pass here even though their UTF-8
  // form is longer; FillDDNSClientInfo measures the bytes later.
  bool Check() override { return Value().length() <= maximum_; }

 private:
  size_t maximum_;
};

// Returns (title, message), the reverse of the (message, title) order the restriction constructors
// take, so callers show .second as the text.
std::pair<wxString, wxString> Refusal(const DDNSRule& rule) {
  return {wxGetTranslation(rule.title), wxGetTranslation(rule.message)};
}

}  // namespace

// ---- The worker

int32_t CDDNSHelper::RunDDNSRequest(const DDNSClientInfo* record) {
  // A null record gives -1 before the client library is touched.
  if (record == nullptr) return -1;

  DDNSClientInitInfo info;
  // Zeroing the whole struct means fields left unset are zero and the snprintf'd strings stay
  // terminated.
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  // Twelve upper-case hex digits with no separators: bytes 00 1a 2b 3c 4d 5e become
  // "001A2B3C4D5E".
  std::snprintf(info.mac, sizeof info.mac, "%02X%02X%02X%02X%02X%02X", record->mac[0], record->mac[1],
                record->mac[2], record->mac[3], record->mac[4], record->mac[5]);
  // snprintf cuts to the field's size; FillDDNSClientInfo has already limited the firmware to
  // kFirmwareMax.
  std::snprintf(info.firmware, sizeof info.firmware, "%s", record->firmware.c_str());
  std::snprintf(info.server, sizeof info.server, "%s", record->server.c_str());
  DDNSClientHandle client = nullptr;
  // If initialisation fails, its code is returned and there is no client to release.
  int32_t rc = DDNSClient_InitialWith(&client, &info, env_);
  if (rc != 0) return rc;

  DDNSClientRequest request{};
  request.flags = 0;
  request.provider = 5;
  // These point into the record's strings, so the record must outlive the call; RunDDNSWorker's
  // wait holds until the worker returns.
  request.host = record->host.c_str();
  request.email = record->email.c_str();
  request.key = record->key.c_str();
  // A register request discards the address it reports; any other operation is treated as a key
  // request.
  if (record->operation == DDNSClientInfo::kRegister) {
    uint32_t address = 0;
    rc = DDNSClient_ORNXRegister(client, &request, record->budget_s, &address);
  } else {
    rc = DDNSClient_ORNXRequestKey(client, &request, record->budget_s);
  }
  // The client is released on both paths, and the request's own code is returned.
  DDNSClient_Release(&client);
  return rc;
}

// Code 0 gives empty text; any other code gives the library's message for it, translated.
void DDNSResultMessage(int32_t code, wxString& text) {
  text = code == 0 ? wxString() : wxGetTranslation(DDNSClient_ResultMessage(code));
}

// ---- The page

void CZN4DlgSetup::AddDDNSPage() {
  // NextTabTitle increments step_, so the check below sees this page's step number; step 1 means
  // DDNS is the first page and has no Back.
  const wxString title = NextTabTitle(_("DDNS"));
  wxPanel* panel = Panel("pnlNetwork_DDNS");
  // The engine loads the device's values here, before the flags below read the check box and radio
  // button.
  BuildDDNSEngine();
  WXUIEngine* e = ddns_engine_;

  ddns_off_ = e->IsControlChecked(kEnable) ? 0 : 1;
  haven77_ = e->IsControlChecked(kHaven77) ? 1 : 0;
  ddns_advanced_shown_ = 0;
  ShowDDNSAdvanced(false);
  if (step_ == 1)
    if (wxWindow* back = e->FindControl("m_btnNetwork_DDNSBack")) back->Hide();
  // Smart Setup registers from Next (AutoRegisterDDNS), so the manual Register button is hidden.
  if (SmartSetup()) {
    if (wxWindow* reg = e->FindControl(kRegister)) {
      reg->Hide();
      reg->GetParent()->Layout();
    }
  }
  e->SetControlLabel(kHaven77, site::kDdnsServiceDomain);
  // The General families' older lines know only the maker's own server.
  if (!IsCustomServerAllowed(keeper_->FirmwareVersion())) {
    // Forces the built-in provider and clears the custom server and domain fields, so neither the
    // restrictions nor FillDDNSClientInfo act on them.
    if (auto* haven = Find<wxRadioButton>(e, kHaven77)) haven->SetValue(true);
    if (wxWindow* custom = e->FindControl(kCustom)) custom->Disable();
    if (auto* server = Find<wxTextCtrl>(e, kServerName)) server->ChangeValue(wxString());
    if (auto* domain = Find<wxTextCtrl>(e, kDomainName)) domain->ChangeValue(wxString());
    SelectHaven77();
  }

  BindButton("m_btnNetwork_DDNSNext", &CZN4DlgSetup::OnDDNSNext);
  BindButton(kRegister, &CZN4DlgSetup::OnRegisterDDNS);
  BindButton(kForgetKey, &CZN4DlgSetup::OnForgetKey);
  BindButton(kAdvanced, &CZN4DlgSetup::OnDDNSAdvancedSettings);
  if (wxWindow* check = e->FindControl(kEnable)) check->Bind(wxEVT_CHECKBOX, &CZN4DlgSetup::OnDDNSEnableCheck, this);
  if (wxWindow* haven = e->FindControl(kHaven77))
    haven->Bind(wxEVT_RADIOBUTTON, &CZN4DlgSetup::OnHaven77Selected, this);
  if (wxWindow* custom = e->FindControl(kCustom))
    custom->Bind(wxEVT_RADIOBUTTON, &CZN4DlgSetup::OnCustomProviderSelected, this);
  if (wxWindow* domain = e->FindControl(kDomainName))
    domain->Bind(wxEVT_TEXT, &CZN4DlgSetup::OnDDNSDomainChanged, this);
  // Edits to the host or e-mail re-evaluate whether Register and Forget Key can be used.
  for (const char* name : {kHostName, kEmail})
    if (wxWindow* field = e->FindControl(name)) field->Bind(wxEVT_TEXT, &CZN4DlgSetup::OnDDNSAccountChanged, this);

  panel->Layout();
  gui::MakeAccessible(panel);
  AppendPage(panel, title);
  // Notes the page for the Apply summary.
  page_shown_[kShownDDNS] = 1;
}

void CZN4DlgSetup::BuildDDNSEngine() {
  WXUIEngine* e = ddns_engine_ = NewEngine();
  // kItemDDNSDomain is bound to both the domain label and the domain field, each with its own
  // flag.
  e->BindControl(wizard::kItemDDNSEnabled, e->FindControl(kEnable));
  e->BindControl(wizard::kItemDDNSDomain, e->FindControl(kDomainLabel), &ddns_off_);
  e->BindControl(wizard::kItemDDNSDomain, e->FindControl(kDomainName), &haven77_);
  e->BindControl(wizard::kItemDDNSHostPart, e->FindControl(kHostName), &ddns_off_);
  e->BindControl(wizard::kItemDDNSUser, e->FindControl(kEmail), &ddns_off_);
  e->BindControl(wizard::kItemDDNSPassword, e->FindControl(kKey), &ddns_off_);
  e->BindControl(wizard::kItemDDNSConfirmPassword, e->FindControl(kConfirmKey), &ddns_off_);
  e->BindRadioGroup(wizard::kItemDDNSProvider, e->FindControl(kCustom), wxString(kCustom) + "|" + kHaven77, &ddns_off_);
  e->BindControl(wizard::kItemDDNSServer, e->FindControl(kServerName), &haven77_);
  e->BindCommand(wizard::kItemCommitDDNS);

  // Gives (message, title), the order the restriction constructors take.
  auto tr = [](const DDNSRule& r) { return std::make_pair(wxGetTranslation(r.message), wxGetTranslation(r.title)); };
  auto [m1, t1] = tr(kHostEmpty);
  e->AddRestriction(new CRestrictLength(kHostName, m1, t1, &ddns_off_, 1, 256, true));
  auto [m2, t2] = tr(kHostFormat);
  e->AddRestriction(new CRestrictHostname(kHostName, m2, t2, &ddns_off_));
  auto [m3, t3] = tr(kEmailFormat);
  e->AddRestriction(new CRestrictEmailFormat(kEmail, m3, t3, &ddns_off_));
  auto [m4, t4] = tr(kKeyFormat);
  e->AddRestriction(new CRestrictORNXPassword(kKey, m4, t4, &ddns_off_));
  // The key must be 1 to 32 characters, which is below the 64 the field allows.
  e->AddRestriction(new CRestrictLength(kKey, m4, t4, &ddns_off_, 1, 32, true));
  auto [m6, t6] = tr(kKeyMismatch);
  e->AddRestriction(new CRestrictEqual(kKey, m6, t6, &ddns_off_, kConfirmKey));
  // The fields' own limits, for values the device gave that are longer
  // than the fields take (the key's limit is already below the field's).
  e->AddRestriction(new CRestrictFieldLength(kHostName, kHostFormat, &ddns_off_, kHostFieldMax));
  e->AddRestriction(new CRestrictFieldLength(kEmail, kEmailFormat, &ddns_off_, kEmailFieldMax));
  e->AddRestriction(new CRestrictFieldLength(kServerName, kServerLength, &haven77_, kServerFieldMax));
  e->AddRestriction(new CRestrictFieldLength(kDomainName, kDomainLength, &haven77_, kServerFieldMax));

  e->RegisterLinkRule(1, kEnable,
                      "m_btnNetwork_DDNSForgetPassword|m_btnNetwork_DDNSRegister|m_btnNetwork_DDNSAdvOpt|"
                      "m_textCtrlDDNS_HostName|m_textCtrlDDNS_Email|m_textCtrlDDNS_Password|m_textCtrlDDNS_Password2",
                      2);
  e->RegisterLinkRule(1, kCustom, "m_textCtrlDDNS_ServerName|m_textCtrlDDNS_DomainName", 2);

  // Controls are loaded first, because the domain label and LimitLoadedLength both read the loaded
  // values.
  e->LoadControls();
  e->SetControlLabel(kDomainLabel, "." + e->GetControlText(kDomainName));
  LimitLoadedLength(e, kHostName, kHostFieldMax);
  LimitLoadedLength(e, kEmail, kEmailFieldMax);
  LimitLoadedLength(e, kKey, kKeyFieldMax);
  LimitLoadedLength(e, kConfirmKey, kKeyFieldMax);
  LimitLoadedLength(e, kServerName, kServerFieldMax);
  LimitLoadedLength(e, kDomainName, kServerFieldMax);
  // Applied last, so which controls are enabled matches the loaded check boxes.
  e->ApplyLinkRules();
}

void CZN4DlgSetup::OnDDNSEnableCheck(wxCommandEvent&) {
  ddns_engine_->ApplyLinkRules();
  // The skip flag follows the check box, so unchecking DDNS switches off the host, e-mail and key
  // checks.
  ddns_off_ = ddns_engine_->IsControlChecked(kEnable) ? 0 : 1;
}

// The domain label shows the service's fixed domain instead of the field's text, and haven77_ = 1
// skips the server and domain checks; Layout is called because the label's width changes.
void CZN4DlgSetup::SelectHaven77() {
  ddns_engine_->ApplyLinkRules();
  ddns_engine_->SetControlLabel(kDomainLabel, wxString(".") + site::kDdnsServiceDomain);
  haven77_ = 1;
  if (wxPanel* panel = Panel("pnlNetwork_DDNS")) panel->Layout();
}

void CZN4DlgSetup::OnHaven77Selected(wxCommandEvent&) { SelectHaven77(); }

void CZN4DlgSetup::OnCustomProviderSelected(wxCommandEvent&) {
  ddns_engine_->ApplyLinkRules();
  // Takes the label back from the domain field and turns the server and domain checks back on.
  ddns_engine_->SetControlLabel(kDomainLabel, "." + ddns_engine_->GetControlText(kDomainName));
  haven77_ = 0;
  if (wxPanel* panel = Panel("pnlNetwork_DDNS")) panel->Layout();
}

void CZN4DlgSetup::OnDDNSDomainChanged(wxCommandEvent& event) {
  // The event carries the new text, so the label follows each keystroke.
  ddns_engine_->SetControlLabel(kDomainLabel, "." + event.GetString());
  if (wxPanel* panel = Panel("pnlNetwork_DDNS")) panel->Layout();
}

void CZN4DlgSetup::OnDDNSAccountChanged(wxCommandEvent&) {
  if (ddns_engine_ == nullptr) return;
  // Register and Forget Key are enabled only when DDNS is checked and both the host and the e-mail
  // are non-empty.
  const bool on = ddns_engine_->IsControlChecked(kEnable) && !ddns_engine_->GetControlText(kHostName).empty() &&
                  !ddns_engine_->GetControlText(kEmail).empty();
  for (const char* name : {kRegister, kForgetKey})
    if (wxWindow* button = ddns_engine_->FindControl(name)) button->Enable(on);
}

void CZN4DlgSetup::OnDDNSAdvancedSettings(wxCommandEvent&) {
  // Each click flips between shown and hidden.
  ddns_advanced_shown_ = ddns_advanced_shown_ != 0 ? 0 : 1;
  ShowDDNSAdvanced(ddns_advanced_shown_ != 0);
}

void CZN4DlgSetup::ShowDDNSAdvanced(bool show) {
  WXUIEngine* e = ddns_engine_;
  if (wxWindow* panel = e->FindControl("m_pnlAdvSetting")) panel->Show(show);
  e->SetControlLabel(kAdvanced, show ? _("Hide Advanced Settings") : _("Advanced Information"));
  if (wxWindow* hint = e->FindControl("m_staticTextDDNSHint1")) hint->Show(!show);
  // Laying out the check box's parent lets the hidden advanced panel give up its space.
  if (wxWindow* check = e->FindControl(kEnable)) check->GetParent()->Layout();
}

std::optional<DDNSClientInfo> CZN4DlgSetup::FillDDNSClientInfo(int32_t operation,
                                                               std::pair<wxString, wxString>* refusal) {
  WXUIEngine* e = ddns_engine_;
  DDNSClientInfo record;
  // The radio's selection, not its label, says which server is meant.
  record.server = e->IsControlChecked(kHaven77) ? std::string(site::kDdnsServerHost) : Narrow(e->GetControlText(kServerName));
  // The full host name is the host field plus the label's text: "cam" with the label ".x.net"
  // gives "cam.x.net".
  record.host = Narrow(e->GetControlText(kHostName) + e->GetControlLabel(kDomainLabel));
  record.email = Narrow(e->GetControlText(kEmail));
  // Only a registration sends the key; a key request sends an empty one.
  record.key = operation == DDNSClientInfo::kRegister ? Narrow(e->GetControlText(kKey)) : std::string();
  // The firmware is the one value that is cut rather than refused.
  record.firmware = keeper_->FirmwareVersion().substr(0, DDNSClientInfo::kFirmwareMax);
  std::memcpy(record.mac, keeper_->identity().mac, sizeof record.mac);
  record.operation = operation;
  record.budget_s = 30;

  // A value the request cannot carry whole is refused, never cut: a cut
  // host name or key would register something else than the device uses.
  std::optional<std::pair<wxString, wxString>> refused;
  // The first limit exceeded decides the message. For example, host 100 + e-mail 60 + key 20 +
  // firmware 10 = 190 bytes is more than the 177 a register request has room for, so it is refused
  // with the hostname message.
  if (record.host.size() > DDNSClientInfo::kHostMax) refused = Refusal(kHostFormat);
  else if (record.email.size() > DDNSClientInfo::kEmailMax) refused = Refusal(kEmailFormat);
  else if (record.key.size() > DDNSClientInfo::kKeyMax) refused = Refusal(kKeyFormat);
  else if (record.server.size() > DDNSClientInfo::kServerMax) refused = Refusal(kServerLength);
  else if (operation == DDNSClientInfo::kRegister &&
           record.host.size() + record.email.size() + record.key.size() + record.firmware.size() > kRegisterFieldsMax)
    refused = Refusal(kHostFormat);
  if (refused) {
    // refusal may be null (DDNSInfoChanged passes null), in which case only nullopt reports the
    // refusal.
    if (refusal != nullptr) *refusal = *refused;
    return std::nullopt;
  }
  return record;
}

bool CZN4DlgSetup::DDNSInfoChanged() {
  // A device that has not registered reports no change.
  if (!keeper_->GetDDNSRegistered()) return false;
  const std::optional<DDNSClientInfo> now = FillDDNSClientInfo(DDNSClientInfo::kRegister, nullptr);
  // Values that no longer fit a request also count as a change.
  return !now || !now->SameAccount(last_ddns_record_);
}

bool CZN4DlgSetup::RunDDNSWorker(DDNSClientInfo* record, const wxString& title, const wxString& message,
                                 std::atomic<int32_t>* result) {
  // The previous request has ended (its wait saw it finish), so its helper can go.
  ddns_helper_ = std::make_unique<CDDNSHelper>(ddns_env_);
  // The helper and the record are captured by raw pointer; both outlive the worker because RunWork
  // returns only after the work ends.
  CDDNSHelper* helper = ddns_helper_.get();
  const std::optional<int32_t> status =
      RunWork(title, message, [helper, record] { return helper->RunDDNSRequest(record); }, 100, 500);
  // When no worker started, the user has already been told and *result is left unchanged.
  if (!status) return false;
  result->store(*status);
  return true;
}

bool CZN4DlgSetup::RegisterDDNS() {
  // A nonzero result from the restrictions stops the registration before anything is filled or
  // sent.
  if (ddns_engine_->CheckRestrictions() != 0) return false;
  std::pair<wxString, wxString> refusal;
  std::optional<DDNSClientInfo> record = FillDDNSClientInfo(DDNSClientInfo::kRegister, &refusal);
  if (!record) {
    gui::ShowMessageBox(refusal.second, refusal.first, wxOK | wxCENTRE, this);
    return false;
  }
  // Saved before the request, so DDNSInfoChanged compares against the last values tried, even when
  // that attempt then fails.
  last_ddns_record_ = *record;
  // The worker gets its own copy, so last_ddns_record_ is not touched from another thread.
  DDNSClientInfo request = *record;
  if (!RunDDNSWorker(&request, _("Register DDNS"), _("The wizard is trying to register the DDNS for you."),
                     &last_ddns_result_))
    return false;
  const int32_t result = last_ddns_result_.load();
  if (result != 0) {
    wxString text;
    DDNSResultMessage(result, text);
    gui::ShowMessageBox(text, _("Register DDNS failed"), wxOK, this);
  } else {
    gui::ShowMessageBox(_("The registration succeeded."), _("Register DDNS"), wxOK, this);
  }
  // Returns true whenever a request ran, even if the service refused it; callers read
  // last_ddns_result_ for the outcome.
  return true;
}

void CZN4DlgSetup::OnRegisterDDNS(wxCommandEvent&) { RegisterDDNS(); }

void CZN4DlgSetup::OnForgetKey(wxCommandEvent&) {
  // A key request needs the host name and the e-mail only.
  WXUIEngine check(ddns_engine_->Window());
  const auto add = [&](CRestrictBase* r) { check.AddRestriction(r); };
  add(new CRestrictLength(kHostName, wxGetTranslation(kHostEmpty.message), wxGetTranslation(kHostEmpty.title),
                          &ddns_off_, 1, 256, true));
  add(new CRestrictHostname(kHostName, wxGetTranslation(kHostFormat.message), wxGetTranslation(kHostFormat.title),
                            &ddns_off_));
  add(new CRestrictEmailFormat(kEmail, wxGetTranslation(kEmailFormat.message), wxGetTranslation(kEmailFormat.title),
                               &ddns_off_));
  if (check.CheckRestrictions() != 0) return;

  std::pair<wxString, wxString> refusal;
  std::optional<DDNSClientInfo> record = FillDDNSClientInfo(DDNSClientInfo::kRequestKey, &refusal);
  if (!record) {
    gui::ShowMessageBox(refusal.second, refusal.first, wxOK | wxCENTRE, this);
    return;
  }
  // A local result, so a key request leaves last_ddns_result_, and with it AutoRegisterDDNS's
  // decision, unchanged.
  std::atomic<int32_t> result{0};
  if (!RunDDNSWorker(&*record, _("Request Key"), _("The wizard is trying to request your DDNS key from the DDNS server."),
                     &result))
    return;
  if (result.load() != 0) {
    wxString text;
    DDNSResultMessage(result.load(), text);
    gui::ShowMessageBox(text, _("Request DDNS key failed"), wxOK, this);
  } else {
    gui::ShowMessageBox(
        _("Request key successfully. Your registered information has been sent to your registered e-mail address."),
        _("Request DDNS Key"), wxOK, this);
  }
}

void CZN4DlgSetup::AutoRegisterDDNS(bool* attempted, bool* stay) {
  *attempted = false;
  *stay = false;
  // With DDNS unchecked nothing is attempted and the page is not held.
  if (!ddns_engine_->IsControlChecked(kEnable)) return;
  const auto ask = [this](const wxString& question) {
    return gui::ShowMessageBox(question, _("Register DDNS"), wxYES_NO | wxICON_QUESTION, this) == wxYES;
  };
  bool attempt = false;
  // An unregistered device registers without being asked; after a failed attempt, or when the
  // values have changed since the last one, the user is asked first.
  if (!keeper_->GetDDNSRegistered()) {
    attempt = true;
  } else if (last_ddns_result_.load() != 0) {
    attempt = ask(_("Do you want to register DDNS again?"));
  } else if (DDNSInfoChanged()) {
    attempt = ask(_("Your registration information is modified.\nDo you want to register DDNS again?"));
  }
  if (!attempt) return;
  *attempted = true;
  // Values the service cannot take whole, or a worker that did not start:
  // the user stays to correct the page or try again.
  if (!RegisterDDNS()) {
    *stay = true;
    return;
  }
  // A refused registration turns DDNS off in the keeper and lets the user choose whether to stay
  // on the page.
  if (last_ddns_result_.load() != 0) {
    keeper_->SetDDNSEnable(false);
    if (ask(_("Do you want to remain on the DDNS settings page?"))) *stay = true;
  } else {
    // Only a successful registration marks the device as registered, which later turns
    // DDNSInfoChanged on.
    keeper_->SetDDNSRegistered(true);
  }
}

void CZN4DlgSetup::OnDDNSNext(wxCommandEvent&) {
  // A nonzero result from the checks or the save keeps the user on the page.
  if (ddns_engine_->ValidateAndSave() != 0) return;
  if (SmartSetup()) {
    bool attempted = false, stay = false;
    AutoRegisterDDNS(&attempted, &stay);
    // stay counts only when a registration was attempted.
    if (attempted && stay) return;
  }
  // PrepareNextPage appends the following page when DDNS is the last one; false keeps the current
  // selection.
  if (PrepareNextPage(wizard::SetupPage::kDDNS)) SelectNextPage();
}
