#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>

#include "session/interaction.h"
#include "session/server_keeper.h"

class wxGauge;
class wxStaticText;

// The window the wizard shows while it connects to a device: what the
// connect is doing, a bar that moves, the time so far, and Cancel. It ends
// with wxID_OK once finished() is true, with wxID_CANCEL on Cancel, the close
// box, Escape or a shutdown signal (which ends every modal dialog).
// Note: UI thread only.
class CDlgConnecting : public wxDialog {
 public:
  CDlgConnecting(wxWindow* parent, const wxString& title, std::function<bool()> finished,
                 std::function<wxString()> doing);

 private:
  void OnTick();

  std::function<bool()> finished_;
  std::function<wxString()> doing_;
  wxStaticText* message_ = nullptr;
  wxGauge* gauge_ = nullptr;
  wxStaticText* elapsed_ = nullptr;
  wxTimer timer_;
  std::chrono::steady_clock::time_point started_;
};

// How a connect is made: a connected keeper or nullptr; cancelled() turns
// true once the user gave the connect up.
// Note: It is called on the connect's worker thread.
using ConnectFunction = std::function<session::CServerKeeper*(
    const session::ConnectParams& params, session::Interaction& ui, const std::function<bool()>& cancelled)>;

// The wizard's connects: each runs on a worker thread of its own while the
// UI thread waits in CDlgConnecting, so that the windows keep repainting and
// answering, the user can cancel, and a shutdown signal ends the wait. The
// connect asks its questions through ui on the UI thread; a cancelled one
// asks nothing more and ends on its worker once its request does.
// Note: UI thread only.
class CConnectWait {
 public:
  explicit CConnectWait(session::Interaction& ui);
  ~CConnectWait();
  CConnectWait(const CConnectWait&) = delete;
  CConnectWait& operator=(const CConnectWait&) = delete;

  // The connected keeper, or nullptr when the connect failed (the connect
  // procedure has told the user why), the wait was cancelled, or no thread
  // could run (the user has been told). The keeper asks through this object
  // and must go before the next Run or its destruction.
  session::CServerKeeper* Run(wxWindow* parent, const session::ConnectParams& params, const ConnectFunction& connect);

 private:
  struct Job;
  session::Interaction& ui_;
  std::shared_ptr<Job> job_;  // the last connect's, which its keeper asks through
};

// Waits until every connect worker has ended, at most limit_ms; true when
// none is left. Those left still use the device library and its network
// service, which must then stay.
bool WaitForConnectWorkers(int limit_ms);
