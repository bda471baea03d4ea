#pragma once

#include <cstdint>
#include <string>

class CZN4DlgSetup;
namespace session {
class CServerKeeper;
}

// Makes the device try a PPPoE account while the UI waits in a progress
// window, and shows the outcome.
// Note: Test runs on the UI thread; RunPPPoETest on its worker, which sees
// only the keeper and the account copied before it started.
class CPPPoETester {
 public:
  CPPPoETester(session::CServerKeeper* keeper, CZN4DlgSetup* dialog);

  // Tests the account; *result receives the outcome when the test ran
  // (unchanged when the worker could not start). false when it did not run.
  bool Test(CZN4DlgSetup* dialog, const std::string& user, const std::string& password, int32_t* result);
  // The worker: the keeper's account test.
  int32_t RunPPPoETest();

  // The message shown for a test result.
  static const char* ResultMessage(int32_t result);

 private:
  session::CServerKeeper* keeper_;
  CZN4DlgSetup* dialog_;
  std::string user_, password_;
};
