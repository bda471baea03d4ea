#pragma once

#include <wx/dialog.h>

// dlgPasswordAndPort: OK gives wxID_OK with the typed password.
class CDlgAuth : public wxDialog {
 public:
  explicit CDlgAuth(const wxString& title);
  wxString Password() const;
};

// dlgAuthenticationError.
class CDlgAuthenticationError : public wxDialog {
 public:
  CDlgAuthenticationError();
};
