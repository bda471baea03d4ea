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
