#pragma once

#include <wx/dialog.h>

// dlgPasswordAndPort: OK gives wxID_OK with the typed password. With a user
// (a camera that logs in by name) its name is shown and may be changed.
class CDlgAuth : public wxDialog {
 public:
  explicit CDlgAuth(const wxString& title, const wxString& user = wxString());
  wxString Password() const;
  wxString User() const;
};

// dlgAuthenticationError.
class CDlgAuthenticationError : public wxDialog {
 public:
  CDlgAuthenticationError();
};
