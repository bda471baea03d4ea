#pragma once

#include <cstdint>
#include <string>

#include "session/settings_model.h"

class CZN4DlgSetup;
namespace session {
class CServerKeeper;
}

// The wireless pages' device work, run on workers while the UI waits. The UI thread fills the inputs before it
// starts a routine and reads the outputs after the finished flag; a routine
// touches nothing else (no window, no dialog state).
class CWirelessHelper {
 public:
  CWirelessHelper(session::CServerKeeper* keeper, CZN4DlgSetup* dialog);

  // Note: Called on the worker thread.
  // The keeper's site survey into survey_reply.
  int32_t SiteSurvey();
  // The keeper's connection test with record (the copy the UI made) and
  // remote_address; the device's findings are written into record.
  int32_t TestWirelessConnection();

  std::string survey_reply;
  session::WirelessRecord record;
  std::string remote_address;

 private:
  session::CServerKeeper* keeper_;
  CZN4DlgSetup* dialog_;
};
