#include "gui/wizard/wireless_helper.h"

#include "session/server_keeper.h"

CWirelessHelper::CWirelessHelper(session::CServerKeeper* keeper, CZN4DlgSetup* dialog)
    : keeper_(keeper), dialog_(dialog) {}

int32_t CWirelessHelper::SiteSurvey() {
  survey_reply.clear();
  if (keeper_ == nullptr) return -1;
  std::string reply;
  const int32_t status = keeper_->SiteSurvey(reply);
  // A failed survey leaves an empty text and so an empty list.
  if (status == 0) survey_reply = reply;
  return status;
}

int32_t CWirelessHelper::TestWirelessConnection() {
  if (keeper_ == nullptr) return -1;
  return keeper_->TestWirelessConnection(record, remote_address);
}
