#pragma once

#include <wx/dialog.h>

#include <cstdint>

#include "session/settings_model.h"

class wxTextCtrl;

// Asks for the key of a WEP network (dlgNetwork_WEP2).
class CDlgWEPAuth : public wxDialog {
 public:
  explicit CDlgWEPAuth(wxWindow* parent, const wxString& resource = "dlgNetwork_WEP2");
  // A valid key goes into the record (default key 1, key 1, its format and
  // length) and gives 0; otherwise the user is told why and it gives -1.
  int32_t CheckKey(session::WirelessRecord& record);
  wxTextCtrl* KeyField() const { return key_; }

 private:
  wxTextCtrl* key_ = nullptr;
};

// Asks for the pre-shared key of a WPA network (dlgNetwork_WPA).
class CDlgWPAAuth : public wxDialog {
 public:
  explicit CDlgWPAAuth(wxWindow* parent, const wxString& resource = "dlgNetwork_WPA");
  // A valid key goes into the record and gives 0; -1 otherwise, silently
  // (the dialog is simply shown again).
  int32_t CheckKey(session::WirelessRecord& record);
  wxTextCtrl* KeyField() const { return key_; }

 private:
  wxTextCtrl* key_ = nullptr;
};
