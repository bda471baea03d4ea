/*
 * Loads the WEP and WPA key dialogs from XRC resources and checks the key the user types.
 * LoadKeyDialog binds each dialog's OK and Cancel buttons to EndModal and returns the dialog's key
 * field. The caller shows the dialog and then calls CheckKey, which validates the text and writes
 * it into the WirelessRecord it was given. The WEP check shows the reason when it refuses a key;
 * the WPA check only returns -1.
 */
#include "gui/wizard/dlg_wireless_key.h"

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "session/value_rules.h"

namespace {

// The rules' titles and messages are UTF-8 strings; they are converted here before the translation
// lookup.
wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

// Loads a key dialog and wires its two buttons to the dialog's results.
wxTextCtrl* LoadKeyDialog(wxDialog* dialog, wxWindow* parent, const wxString& resource, const char* field,
                          const char* ok, const char* cancel) {
  // A resource that fails to load gives nullptr, so the constructor's key_ stays null and CheckKey
  // then checks an empty key.
  if (!wxXmlResource::Get()->LoadDialog(dialog, parent, resource)) return nullptr;
  if (auto* button = wxDynamicCast(dialog->FindWindow(XRCID(ok)), wxButton))
    button->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->EndModal(wxID_OK); });
  if (auto* button = wxDynamicCast(dialog->FindWindow(XRCID(cancel)), wxButton))
    button->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->EndModal(wxID_CANCEL); });
  // Escape and the default button map to the same ids as the two buttons, so closing from the
  // keyboard gives the same wxID_CANCEL or wxID_OK result.
  dialog->SetEscapeId(XRCID(cancel));
  dialog->SetAffirmativeId(XRCID(ok));
  gui::MakeAccessible(dialog);
  return wxDynamicCast(dialog->FindWindow(XRCID(field)), wxTextCtrl);
}

}  // namespace

CDlgWEPAuth::CDlgWEPAuth(wxWindow* parent, const wxString& resource) {
  key_ = LoadKeyDialog(this, parent, resource, "m_textCtrlKey1", "m_btnOK", "m_btnCancel");
}

int32_t CDlgWEPAuth::CheckKey(session::WirelessRecord& record) {
  // A missing field is read as an empty string and checked like any other value.
  const std::string key = key_ != nullptr ? key_->GetValue().utf8_string() : std::string();
  session::rules::WEPKeyShape shape;
  if (auto failure = session::rules::CheckSmartWEPKey(key, &shape)) {
    gui::ShowMessageBox(wxGetTranslation(Wide(failure->message)), wxGetTranslation(Wide(failure->title)),
                           wxOK | wxCENTRE, this);
    return -1;
  }
  // 10 and 26 characters are hexadecimal keys: letters past F are refused.
  if (shape.key_format == 1 && !session::rules::Matches(session::rules::Pattern::kHexKey, key)) {
    gui::ShowMessageBox(_("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."),
                           _("Invalid WEP key Format"), wxOK | wxCENTRE, this);
    return -1;
  }
  // On success key 1 is made the default and holds the typed key; the format and length come from
  // the shape CheckSmartWEPKey reported.
  record.default_key = 1;
  record.key_format = shape.key_format;
  record.key_length = static_cast<uint16_t>(shape.key_length);
  record.keys[0] = key;
  return 0;
}

CDlgWPAAuth::CDlgWPAAuth(wxWindow* parent, const wxString& resource) {
  key_ = LoadKeyDialog(this, parent, resource, "m_textCtrlPreSharedKey", "m_btnPresharedKeyOK",
                       "m_btnPresharedKeyCancel");
}

int32_t CDlgWPAAuth::CheckKey(session::WirelessRecord& record) {
  const std::string key = key_ != nullptr ? key_->GetValue().utf8_string() : std::string();
  // A refused key leaves the record unchanged.
  if (!session::rules::WPAKeyOk(key)) return -1;
  record.preshared_key = key;
  return 0;
}
