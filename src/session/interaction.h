#pragma once

#include <functional>
#include <string>

// How the session asks and tells the user things. Workers call it from their
// own thread; each implementation decides how to reach the user (the wizard
// hands the question to the UI thread and waits, snav answers from its flags
// or the terminal, tests script it). Texts arrive already translated: the
// session passes each through Tr() before asking.

namespace session {

enum class Icon { kNone, kInformation, kQuestion, kWarning, kError };

class Interaction {
 public:
  virtual ~Interaction() = default;

  // The busy indicator without a parent; stays until EndBusy.
  virtual void BeginBusy(const std::string& text) = 0;
  virtual void EndBusy() = 0;

  // dlgPasswordAndPort: true with the typed password on OK, false on anything else.
  virtual bool AskPassword(const std::string& title, std::string& password) = 0;
  // A camera that logs in by name (ONVIF): the user's name (given as the
  // default, editable) and password; true on OK. Without a form of its own
  // the name stays as given and only the password is asked.
  virtual bool AskLogin(const std::string& title, std::string& /*user*/, std::string& password) {
    return AskPassword(title, password);
  }
  // dlgAuthenticationError, modal.
  virtual void ShowAuthenticationError() = 0;
  // A Yes/No box; true for Yes.
  virtual bool AskYesNo(const std::string& message, const std::string& title, Icon icon, bool default_yes) = 0;
  // An OK box.
  virtual void ShowMessage(const std::string& message, const std::string& title, Icon icon) = 0;
};

// Turns a text into the user's language; the GUI installs its catalogue's.
using Translator = std::function<std::string(const std::string&)>;
void SetTranslator(Translator translate);

// The text through the installed translator, else itself.
std::string Tr(const std::string& text);

}  // namespace session
