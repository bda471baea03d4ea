#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <string>
#include <vector>

namespace guitest {

// build/screenshots (the folder is created).
std::string ScreenshotDir();
// Saves what the screen shows of the window as PNG; false when it could not.
bool SaveScreenshot(wxWindow* window, const std::string& name);

// Shown top-level window with this (XRC) name, or null.
wxWindow* FindShownTopLevel(const wxString& name);
// Sends a button click as the user's click would.
void Click(wxWindow* button);
// Controls whose best size does not fit their actual size or that reach
// outside their parent's client area, as "name: reason" lines.
std::vector<std::string> ClippedControls(wxWindow* top);

}  // namespace guitest
