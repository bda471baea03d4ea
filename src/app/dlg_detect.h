#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>

class NetworkDetection;

// The analysis window: a cycling gauge until the detection thread is done.
// Ends with wxID_OK when done, wxID_CANCEL for Exit, wxID_ABORT for Cancel.
class CZN4DlgDetectNetwork : public wxDialog {
 public:
  explicit CZN4DlgDetectNetwork(NetworkDetection& detection);
  ~CZN4DlgDetectNetwork() override;

 private:
  void OnTimer(wxTimerEvent& event);
  NetworkDetection& detection_;
  std::unique_ptr<wxTimer> timer_;
};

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
