/*
 * Builds the password dialog and the authentication-error dialog from their XRC resources. Their
 * buttons end ShowModal with wxID_OK or wxID_CANCEL, and Password and User read the text fields
 * afterwards, so they must be called before the dialog is destroyed.
 */
#include "gui/common/dlg_auth.h"

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "gui/common/accessibility.h"
#include "gui/common/resources.h"

CDlgAuth::CDlgAuth(const wxString& title, const wxString& user) {
  wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgPasswordAndPort");
  SetIcon(ZN4Icon());
  SetTitle(title);
  // Only when a user is given is the name field filled, capped at 64 characters and enabled.
  if (!user.empty()) {
    auto* name = XRCCTRL(*this, "m_textCtrl3", wxTextCtrl);
    name->SetMaxLength(64);
    name->SetValue(user);
    name->Enable();
  }
  // The controls decide the height; the width stays that of the design.
  Fit();
  // Fit can make the dialog narrower than 384 pixels. A fitted width of 300 becomes 384, while 420
  // stays 420.
  SetSize(std::max(GetSize().GetWidth(), 384), GetSize().GetHeight());
  Centre();
  XRCCTRL(*this, "m_btnOK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
  XRCCTRL(*this, "m_btnCancel", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  XRCCTRL(*this, "m_textCtrlPassword", wxTextCtrl)->SetFocus();
  // Done last, after the dialog is loaded, sized and its fields filled.
  gui::MakeAccessible(this);
}

wxString CDlgAuth::Password() const { return XRCCTRL(*this, "m_textCtrlPassword", wxTextCtrl)->GetValue(); }

wxString CDlgAuth::User() const { return XRCCTRL(*this, "m_textCtrl3", wxTextCtrl)->GetValue(); }

CDlgAuthenticationError::CDlgAuthenticationError() {
  wxXmlResource::Get()->LoadDialog(this, nullptr, "dlgAuthenticationError");
  SetIcon(ZN4Icon());
  Fit();
  Centre();
  XRCCTRL(*this, "m_btnOK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
  gui::MakeAccessible(this);
}
