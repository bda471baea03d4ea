#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

namespace gui {

// Every message box of the program goes through here, so that tests can
// answer them; style and result are those of wxMessageBox.
// Note: UI thread only.
int ShowMessageBox(const wxString& message, const wxString& title, long style, wxWindow* parent = nullptr);

using MessageBoxAnswerer = std::function<int(const wxString& message, const wxString& title, long style)>;
// Replaces the boxes by the answerer; an empty function restores them.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

}  // namespace gui
