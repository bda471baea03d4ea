#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>

#include "session/settings_model.h"

class CZN4DlgSetup;
class wxTextCtrl;
namespace session {
class CServerKeeper;
}

// The wireless pages' device work, run on ThreadHelper<CWirelessHelper>
// workers while the UI waits. The UI thread fills the inputs before it
// starts a routine and reads the outputs after the finished flag; a routine
// touches nothing else (no window, no dialog state).
class CWirelessHelper {
 public:
  CWirelessHelper(session::CServerKeeper* keeper, CZN4DlgSetup* dialog);

  // Note: Called on the worker thread; the argument is unused.
  // The keeper's site survey into survey_reply.
  int32_t SiteSurvey(void* unused);
  // The keeper's connection test with record (the copy the UI made) and
  // remote_address; the device's findings are written into record.
  int32_t TestWirelessConnection(void* unused);

  std::string survey_reply;
  session::WirelessRecord record;
  std::string remote_address;

 private:
  session::CServerKeeper* keeper_;
  CZN4DlgSetup* dialog_;
};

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
