/*
 * Sends every message box through one answerer held in a function-local static. Tests can set it
 * to return results without showing a box.
 */
#include "gui/common/message_box.h"

#include <wx/msgdlg.h>

namespace gui {
namespace {
MessageBoxAnswerer& Answerer() {
  static MessageBoxAnswerer answerer;
  return answerer;
}
}  // namespace

int ShowMessageBox(const wxString& message, const wxString& title, long style, wxWindow* parent) {
  if (Answerer()) return Answerer()(message, title, style);
  return wxMessageBox(message, title, style, parent);
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) { Answerer() = std::move(answerer); }

}  // namespace gui
