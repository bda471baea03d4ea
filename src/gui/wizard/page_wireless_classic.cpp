// Manual Setup's wireless page: the settings typed in directly.
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/accessibility.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "gui/wizard/wireless_helper.h"
#include "session/server_keeper.h"
#include "session/value_rules.h"

namespace {

// The encryption choice's entries by position; Ad-Hoc offers the first two.
enum Encryption { kNone, kWEP, kWPA, kWPA2 };
// Entries are appended in this order and the handlers compare selections against Encryption
// positions, so this table and the enum must stay in step; each text also serves as the
// translation key.
const char* const kEncryptions[] = {"None", "WEP", "WPA-PSK", "WPA2-PSK"};

// The WEP key rule, and with HEX selected only hexadecimal digits.
class CRestrictWEPKeyDigits : public CRestrictWEPKey {
 public:
  // key_format points at the dialog's key_format_, which is read each time Check runs, so the hex
  // rule follows the format chosen at validation time.
  CRestrictWEPKeyDigits(const char* control, const wxString& message, const wxString& title, const uint8_t* skip,
                        const int* key_length, const int* key_format)
      : CRestrictWEPKey(control, message, title, skip, key_length, key_format), key_format_(key_format) {}
  bool Check() override {
    if (!CRestrictWEPKey::Check()) return false;
    // With no format pointer, or any format entry other than 0, the base rule's result stands;
    // only entry 0 adds the hexadecimal pattern on top.
    if (key_format_ == nullptr || *key_format_ != 0) return true;
    return session::rules::Matches(session::rules::Pattern::kHexKey, Value().utf8_string());
  }

 private:
  const int* key_format_;
};

wxChoice* Choice(wxWindow* panel, const char* name) {
  // Null when the panel is null, when no window has that XRC name, or when that window is not a
  // wxChoice; every caller tests the result.
  return panel != nullptr ? wxDynamicCast(panel->FindWindow(XRCID(name)), wxChoice) : nullptr;
}

}  // namespace

void CZN4DlgSetup::AddClassicWirelessPage() {
  wxPanel* panel = Panel("pnlNetwork_WirelessClassic");
  // Without the panel or the keeper no page is added and classic_engine_ stays unset, so the
  // change handlers and Next find no engine to use.
  if (panel == nullptr || keeper_ == nullptr) return;
  const wxString title = NextTabTitle(_("Wireless"));
  RememberDeviceWireless();

  // Kept in classic_engine_ so the mode, security and Next handlers can re-apply the link rules
  // and validate against the same engine.
  WXUIEngine* engine = classic_engine_ = NewEngine();
  auto control = [engine](const char* name) { return engine->FindControl(name); };
  engine->BindControl(wizard::kItemSSID, control("m_textCtrlSSID"));

  // For firmware families 5 and 6 the Auto entry is removed before the authentication choice is
  // bound. The match uses the case-sensitive, translated text.
  if (keeper_->identity().firmware_family == 5 || keeper_->identity().firmware_family == 6) {
    if (wxChoice* auth = Choice(panel, "m_choiceAuthMode")) {
      const int index = auth->FindString(_("Auto"), true);
      if (index != wxNOT_FOUND) auth->Delete(index);
    }
  }

  // Also read by WirelessModeChanged, which rebuilds the encryption list with the same upper
  // bound.
  wpa2_supported_ = keeper_->IsWPA2Supported() ? 1 : 0;
  if (wxChoice* encrypt = Choice(panel, "m_choiceEncrypt")) {
    encrypt->Clear();
    // Without WPA2 support the list holds None, WEP and WPA-PSK; with it, WPA2-PSK is added as
    // entry 3.
    for (int i = kNone; i <= (wpa2_supported_ != 0 ? kWPA2 : kWPA); ++i) encrypt->Append(wxGetTranslation(kEncryptions[i]));
    encrypt->SetSelection(kNone);
  }

  if (wxChoice* channel = Choice(panel, "m_choiceChannel")) {
    int first = 0, last = 0;
    keeper_->GetChannelRange(&first, &last);
    channel->Clear();
    // The loop stops at the first value outside 1..last, so a range starting below 1 leaves the
    // list empty. For example, first 1 and last 11 give the entries "1" through "11".
    for (int c = first; c >= 1 && c <= last; ++c) channel->Append(wxString::Format("%u", static_cast<unsigned>(c)));
    if (channel->GetCount() > 0) channel->SetSelection(0);
  }

  const wxString ssid_title = _("Invalid SSID Format");
  engine->AddRestriction(new CRestrictSSID(
      "m_textCtrlSSID",
      _("Invalid SSID format! It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * and space characters."),
      ssid_title, nullptr));
  // A longer SSID can only come from the device; the field shows it whole.
  engine->AddRestriction(new CRestrictLength("m_textCtrlSSID", _("The length of SSID should be 1~32 characters"),
                                             _("Incorrect SSID"), nullptr, 1, 32, true));

  engine->BindControl(wizard::kItemWirelessMode, control("m_choiceWirelessMode"));
  engine->BindControl(wizard::kItemChannel, control("m_choiceChannel"));
  engine->BindControl(wizard::kItemEncryption, control("m_choiceEncrypt"));
  engine->BindControl(wizard::kItemAuthMode, control("m_choiceAuthMode"));
  engine->BindControl(wizard::kItemKeyLength, control("m_choiceKeyLength"));
  engine->BindControl(wizard::kItemKeyFormat, control("m_choiceKeyFormat"));
  if (keeper_->IsWPASupported()) {
    engine->BindControl(wizard::kItemAlgorithm, control("m_choiceAlgorithm"));
  } else {
    // Without WPA support the algorithm choice and its label are hidden and never bound, so the
    // engine neither loads nor saves that item.
    for (const char* name : {"m_choiceAlgorithm", "m_staticText661"})
      if (wxWindow* window = control(name)) window->Hide();
  }

  const char* const keys[] = {"m_textCtrlKey1", "m_textCtrlKey2", "m_textCtrlKey3", "m_textCtrlKey4"};
  for (int i = 0; i < 4; ++i) {
    // The four keys use consecutive item ids from kItemWEPKey1. Each restriction is given pointers
    // to not_wep_ and to the key length and format, which WirelessSecurityChanged refreshes before
    // validation.
    engine->BindControl(wizard::kItemWEPKey1 + i, control(keys[i]));
    engine->AddRestriction(new CRestrictWEPKeyDigits(
        keys[i], _("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."),
        _("Invalid WEP Key Format"), &not_wep_, &key_length_, &key_format_));
  }
  engine->BindControl(wizard::kItemPresharedKey, control("m_textCtrlPreSharedKey"));
  engine->AddRestriction(new CRestrictWPAKey(
      "m_textCtrlPreSharedKey", _("Invalid WPA key format! It should contain only a~z, A~Z, and 0~9 characters."),
      _("Invalid WPA Key Format"), &not_wpa_));
  // Both WPA rules watch the same field. Each one is skipped through its own not_ flag unless its
  // encryption is the one selected.
  if (wpa2_supported_ != 0)
    engine->AddRestriction(new CRestrictWPAKey(
        "m_textCtrlPreSharedKey", _("Invalid WPA2 key format! It should contain only a~z, A~Z, and 0~9 characters."),
        _("Invalid WPA2 Key Format"), &not_wpa2_));

  engine->BindRadioGroup(wizard::kItemDefaultKey, control("m_radioBtnKey1"),
                         "m_radioBtnKey1|m_radioBtnKey2|m_radioBtnKey3|m_radioBtnKey4");
  engine->BindCommand(wizard::kItemCommitWireless);

  // Choice sources compare the entries' shown (translated) texts.
  const wxString wep = _("WEP"), wpa = _("WPA-PSK"), wpa2 = _("WPA2-PSK");
  engine->RegisterLinkRule(1, "m_choiceEncrypt|" + wep, "m_pnlWEP", 1);
  // The WPA panel's source lists WPA2-PSK only when it is offered, matching the entries the
  // encryption choice can hold.
  engine->RegisterLinkRule(1, wpa2_supported_ != 0 ? "m_choiceEncrypt|" + wpa + "|" + wpa2 : "m_choiceEncrypt|" + wpa,
                           "m_pnlWPA", 1);
  engine->RegisterLinkRule(1, "m_choiceWirelessMode|" + _("Ad-Hoc"), "m_choiceChannel", 2);

  // Loading comes first so the device values fill the fields. The link rules and both change
  // handlers then run so the panels, the Ad-Hoc list trim and the skip flags match the loaded
  // selections.
  engine->LoadControls();
  // Limits set after loading: a field would cut a longer device value.
  LimitLoadedLength(engine, "m_textCtrlSSID", 32);
  for (const char* key : keys) LimitLoadedLength(engine, key, 26);
  LimitLoadedLength(engine, "m_textCtrlPreSharedKey", 64);
  engine->ApplyLinkRules();
  WirelessSecurityChanged();
  WirelessModeChanged();

  // Created once and kept if the page is built again.
  if (!wireless_helper_) wireless_helper_ = std::make_unique<CWirelessHelper>(keeper_, this);

  if (wxChoice* mode = Choice(panel, "m_choiceWirelessMode"))
    mode->Bind(wxEVT_CHOICE, &CZN4DlgSetup::OnWirelessModeChanged, this);
  for (const char* name : {"m_choiceEncrypt", "m_choiceKeyLength", "m_choiceKeyFormat"})
    if (wxChoice* choice = Choice(panel, name)) choice->Bind(wxEVT_CHOICE, &CZN4DlgSetup::OnWirelessSecurityChanged, this);
  BindButton("m_btnNetwork_WirelessClassicNext", &CZN4DlgSetup::OnClassicWirelessNext);

  gui::MakeAccessible(panel);
  AppendPage(panel, title);
  page_shown_[kShownWireless] = 1;
}

void CZN4DlgSetup::OnWirelessModeChanged(wxCommandEvent&) { WirelessModeChanged(); }

void CZN4DlgSetup::WirelessModeChanged() {
  wxPanel* panel = Panel("pnlNetwork_WirelessClassic");
  wxChoice* mode = Choice(panel, "m_choiceWirelessMode");
  wxChoice* encrypt = Choice(panel, "m_choiceEncrypt");
  if (mode == nullptr || encrypt == nullptr) return;
  // Entries are compared by position, which is the same in every language.
  const int remembered = encrypt->GetSelection();
  // Entry 1 of the wireless mode choice is Ad-Hoc, matching the link rule that shows the channel
  // choice.
  const bool ad_hoc = mode->GetSelection() == 1;
  const int last = ad_hoc ? kWEP : (wpa2_supported_ != 0 ? kWPA2 : kWPA);
  encrypt->Clear();
  for (int i = kNone; i <= last; ++i) encrypt->Append(wxGetTranslation(kEncryptions[i]));
  // The old selection survives only if it is still in the list. For example, WPA (2) chosen and
  // then Ad-Hoc selected gives last = kWEP (1), so None is selected.
  encrypt->SetSelection(remembered >= kNone && remembered <= last ? remembered : kNone);
  if (classic_engine_ != nullptr) classic_engine_->ApplyLinkRules();
  // Called after the list rebuild so the skip flags and key settings follow the possibly reset
  // selection.
  WirelessSecurityChanged();
  panel->Layout();
}

void CZN4DlgSetup::OnWirelessSecurityChanged(wxCommandEvent&) { WirelessSecurityChanged(); }

void CZN4DlgSetup::WirelessSecurityChanged() {
  wxPanel* panel = Panel("pnlNetwork_WirelessClassic");
  if (classic_engine_ != nullptr) classic_engine_->ApplyLinkRules();
  // All flags are cleared first, so exactly one is set for WEP, WPA or WPA2, and none for None or
  // a missing choice.
  wep_selected_ = wpa_selected_ = wpa2_selected_ = 0;
  wxChoice* encrypt = Choice(panel, "m_choiceEncrypt");
  const int selected = encrypt != nullptr ? encrypt->GetSelection() : kNone;
  if (selected == kWEP) {
    wep_selected_ = 1;
    wxChoice* length = Choice(panel, "m_choiceKeyLength");
    wxChoice* format = Choice(panel, "m_choiceKeyFormat");
    // The key length and format are read only under WEP; otherwise key_length_ and key_format_
    // keep their last values, which the WEP rules ignore while not_wep_ is true.
    key_length_ = length != nullptr ? length->GetSelection() : 0;
    key_format_ = format != nullptr ? format->GetSelection() : 0;
    wxASSERT_MSG(key_length_ == 0 || key_length_ == 1, "unexpected key length entry");
    wxASSERT_MSG(key_format_ == 0 || key_format_ == 1, "unexpected key format entry");
  } else if (selected == kWPA) {
    wpa_selected_ = 1;
  } else if (selected == kWPA2) {
    wpa2_selected_ = 1;
  }
  not_wep_ = wep_selected_ == 0;
  not_wpa_ = wpa_selected_ == 0;
  not_wpa2_ = wpa2_selected_ == 0;
  if (panel != nullptr) panel->Layout();
}

void CZN4DlgSetup::OnClassicWirelessNext(wxCommandEvent&) {
  // The flags are refreshed first so the restrictions skip according to the current selection. A
  // nonzero ValidateAndSave keeps the user on the page with wireless_handed_ unchanged.
  WirelessSecurityChanged();
  if (classic_engine_ == nullptr || classic_engine_->ValidateAndSave() != 0) return;
  wireless_handed_ = 1;
  if (PrepareNextPage(wizard::SetupPage::kClassicWireless)) SelectNextPage();
}
