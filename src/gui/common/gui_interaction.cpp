/*
 * Carries out the session's questions with the wizard's dialogs and message boxes. Each one runs
 * through OnUiThread, so a caller on a worker thread blocks until the UI thread has shown the
 * dialog and written the answer into variables the caller owns.
 */
#include "gui/common/gui_interaction.h"

#include <wx/app.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/xrc/xmlres.h>

#include <condition_variable>
#include <mutex>

#include "gui/common/accessibility.h"
#include "gui/common/dlg_auth.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"

namespace {

long IconStyle(session::Icon icon) {
  switch (icon) {
    case session::Icon::kInformation: return wxICON_INFORMATION;
    case session::Icon::kQuestion: return wxICON_QUESTION;
    case session::Icon::kWarning: return wxICON_WARNING;
    case session::Icon::kError: return wxICON_ERROR;
    default: return 0;
  }
}

// A text with no entry in the translation catalog comes back unchanged.
wxString Tr(const std::string& text) { return wxGetTranslation(wxString::FromUTF8(text)); }

}  // namespace

GuiInteraction::GuiInteraction() = default;
GuiInteraction::~GuiInteraction() = default;

bool GuiInteraction::OnUiThread(const std::function<void()>& function) {
  if (wxIsMainThread()) {
    function();
    return true;
  }
  // Without an application object nothing can run the call. It is dropped, and the caller's
  // defaults stand.
  if (wxTheApp == nullptr) return false;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  // The lambda captures the locals by reference. They stay alive because this thread waits below
  // until done is set.
  wxTheApp->CallAfter([&] {
    function();
    // done is set under the mutex only after function has returned, so the waiter never wakes
    // before the function's writes are made.
    std::lock_guard lock(mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers a notify that comes before this thread starts waiting.
  done_cv.wait(lock, [&] { return done; });
  return true;
}

void GuiInteraction::BeginBusy(const std::string& text) {
  // busy_ is only touched on the UI thread. A second BeginBusy replaces the box that is showing.
  OnUiThread([&] { busy_ = std::make_unique<wxBusyInfo>(Tr(text)); });
}

void GuiInteraction::EndBusy() {
  OnUiThread([&] { busy_.reset(); });
}

bool GuiInteraction::AskPassword(const std::string& title, std::string& password) {
  // ok stays false on Cancel or when the call is dropped, and password is then left as it was.
  bool ok = false;
  OnUiThread([&] {
    CDlgAuth dialog(wxString::FromUTF8(title));
    if (dialog.ShowModal() == wxID_OK) {
      password = dialog.Password().utf8_string();
      ok = true;
    }
  });
  return ok;
}

bool GuiInteraction::AskLogin(const std::string& title, std::string& user, std::string& password) {
  bool ok = false;
  OnUiThread([&] {
    CDlgAuth dialog(wxString::FromUTF8(title), wxString::FromUTF8(user));
    if (dialog.ShowModal() == wxID_OK) {
      // user and password are only overwritten on OK.
      user = dialog.User().utf8_string();
      password = dialog.Password().utf8_string();
      ok = true;
    }
  });
  return ok;
}

void GuiInteraction::ShowAuthenticationError() {
  OnUiThread([] {
    CDlgAuthenticationError dialog;
    dialog.ShowModal();
  });
}

bool GuiInteraction::AskYesNo(const std::string& message, const std::string& title, session::Icon icon,
                              bool default_yes) {
  // Starts at wxNO, so a dropped call answers No.
  int answer = wxNO;
  OnUiThread([&] {
    // wxNO_DEFAULT is added only when default_yes is false.
    answer = gui::ShowMessageBox(Tr(message), Tr(title), wxYES_NO | IconStyle(icon) | (default_yes ? 0 : wxNO_DEFAULT));
  });
  return answer == wxYES;
}

void GuiInteraction::ShowMessage(const std::string& message, const std::string& title, session::Icon icon) {
  OnUiThread([&] { gui::ShowMessageBox(Tr(message), Tr(title), wxOK | IconStyle(icon)); });
}
