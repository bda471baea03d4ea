#pragma once

#include <wx/dialog.h>

#include <cstdint>

// Shows the network type; Next ends with wxID_OK, Exit with wxID_CANCEL.
class CZN4DlgDeviceConnect : public wxDialog {
 public:
  // pppoe_or_public: the PC has a PPP link or a public address.
  CZN4DlgDeviceConnect(int32_t network_type, bool pppoe_or_public);

  // The picture's file name for a network type.
  static const char* PictureFor(int32_t network_type, bool pppoe_or_public);

 private:
  int32_t network_type_;
};
