#pragma once

#include <wx/string.h>

class wxWindow;

namespace gui {

// Makes a window's controls readable in the desktop's accessibility tree:
// each control's accessible name is its visible label (a text field takes the
// label beside it) and its accessible description its resource name.
// Call after a dialog or panel is loaded from the resources.
void MakeAccessible(wxWindow* root);

// Names a control for the accessibility tree when its label is not the text
// to read: a wrapped text's label carries the line breaks of its wrapping.
// The name then stays until named again.
void NameAccessible(wxWindow* control, const wxString& name);

// What the accessibility tree shows of one control, for checks: its name,
// its description and the name of the label it is labelled by (empty when
// none).
struct AccessibleText {
  wxString name, description, labelled_by;
};
AccessibleText AccessibleTextOf(wxWindow* control);

}  // namespace gui
