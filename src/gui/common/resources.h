#pragma once

#include <wx/icon.h>
#include <wx/string.h>

// "memory:XRC_resource/ZN4Res.h$" + file name.
wxString MemoryResource(const wxString& file_name);

// Places the built-in documents and pictures in the memory file system and
// loads the two XRC documents; false when a document does not load.
bool RegisterResources();

// The program's icon (IDI_ZN4LOGO, also the about box's).
wxIcon ZN4Icon();

class wxDialog;
class wxWindow;
// Loads a dialog of the XRC documents at the size its design gives it (the
// XRC loader would shrink it to its controls' size).
bool LoadDesignedDialog(wxDialog* dialog, wxWindow* parent, const char* resource);
