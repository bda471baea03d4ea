#pragma once

#include <wx/event.h>

// Discovery -> application: extra long = index into the discovery keeper's records.
wxDECLARE_EVENT(EVT_DEVICE_FOUND, wxCommandEvent);
// ONVIF search -> application: extra long = the search's number, client data =
// new std::vector<devaccess::onvif::DiscoveredDevice>; the receiver deletes it.
wxDECLARE_EVENT(EVT_ONVIF_FOUND, wxCommandEvent);
// Application -> main dialog: client data = new int32_t holding the registry index;
// the receiver deletes it.
wxDECLARE_EVENT(EVT_DEVICE_ADDED, wxCommandEvent);
wxDECLARE_EVENT(EVT_DEVICE_UPDATED, wxCommandEvent);
// Application -> main dialog: client data = new int32_t holding the index in
// OnvifDevices(); the receiver deletes it.
wxDECLARE_EVENT(EVT_ONVIF_ADDED, wxCommandEvent);
