#pragma once

#include <wx/event.h>

// Discovery -> application: extra long = index into the discovery keeper's records.
wxDECLARE_EVENT(EVT_DEVICE_FOUND, wxCommandEvent);
// Application -> main dialog: client data = new int32_t holding the registry index;
// the receiver deletes it.
wxDECLARE_EVENT(EVT_DEVICE_ADDED, wxCommandEvent);
wxDECLARE_EVENT(EVT_DEVICE_UPDATED, wxCommandEvent);
