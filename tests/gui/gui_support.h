#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>
#include <string>
#include <vector>

#include "netenv/netenv_detector.h"

namespace guitest {

// The PC the tests pretend to run on: one Ethernet adapter "eth0" (index 2)
// with 192.168.0.10/24 and the gateway 192.168.0.1; always 0.
int32_t ReadTestAdapterTable(AdapterTable& table);

// build/screenshots (the folder is created).
std::string ScreenshotDir();
// Saves what the screen shows of the window as PNG; false when it could not.
bool SaveScreenshot(wxWindow* window, const std::string& name);

// Handles what is queued: pending events and a few rounds of the event loop.
void Settle();

// Shown top-level window with this (XRC) name, or null.
wxWindow* FindShownTopLevel(const wxString& name);
// Sends a button click as the user's click would.
void Click(wxWindow* button);
// Controls whose best size does not fit their actual size or that reach
// outside their parent's client area, as "name: reason" lines.
std::vector<std::string> ClippedControls(wxWindow* top);

}  // namespace guitest
