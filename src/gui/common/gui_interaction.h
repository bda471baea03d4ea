#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>

#include "session/interaction.h"

class wxBusyInfo;

// The session's questions as the wizard's dialogs. Called on the UI thread
// it shows them at once; called on a worker it hands them to the UI thread
// and waits for the answer.
class GuiInteraction : public session::Interaction {
 public:
  GuiInteraction();
  ~GuiInteraction() override;

  void BeginBusy(const std::string& text) override;
  void EndBusy() override;
  bool AskPassword(const std::string& title, std::string& password) override;
  bool AskLogin(const std::string& title, std::string& user, std::string& password) override;
  void ShowAuthenticationError() override;
  bool AskYesNo(const std::string& message, const std::string& title, session::Icon icon,
                bool default_yes) override;
  void ShowMessage(const std::string& message, const std::string& title, session::Icon icon) override;

  // Runs the function on the UI thread and returns when it has run; false
  // when there is no application left to run it.
  static bool OnUiThread(const std::function<void()>& function);

 private:

  std::unique_ptr<wxBusyInfo> busy_;
};
