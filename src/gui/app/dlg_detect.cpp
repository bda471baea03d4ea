/*
 * Shows a moving gauge while network detection runs and closes itself when it finishes. A 5 ms
 * timer polls IsDetectionDone and steps the gauge; on completion it fills the gauge, holds it for
 * a second and ends with wxID_OK. Exit ends with wxID_CANCEL, Cancel with wxID_ABORT, and the
 * caller treats these as quitting and as going on without a network.
 */
#include "gui/app/dlg_detect.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "gui/app/network_keeper.h"
#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "gui/common/ui_engine.h"

CZN4DlgDetectNetwork::CZN4DlgDetectNetwork(NetworkDetection& detection) : detection_(detection) {
  LoadDesignedDialog(this, nullptr, "dlgDetectNetwork");
  SetIcon(ZN4Icon());
  XRCCTRL(*this, "m_btnExit", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  XRCCTRL(*this, "btnCancel", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_ABORT); });
  timer_ = std::make_unique<wxTimer>(this);
  Bind(wxEVT_TIMER, &CZN4DlgDetectNetwork::OnTimer, this);
  timer_->Start(5);
  gui::MakeAccessible(this);
}

CZN4DlgDetectNetwork::~CZN4DlgDetectNetwork() {
  if (timer_) timer_->Stop();
}

void CZN4DlgDetectNetwork::OnTimer(wxTimerEvent&) {
  auto* gauge = XRCCTRL(*this, "m_gaugeDetect", wxGauge);
  if (!detection_.IsDetectionDone()) {
    const int next = gauge->GetValue() + 1;
    // The gauge wraps: 100 plus one gives 101, which becomes 1.
    gauge->SetValue(next > 100 ? 1 : next);
    return;
  }
  // Stopped here, deleted with the window: this handler runs inside the timer.
  timer_->Stop();
  gauge->SetValue(100);
  Update();
  // The UI thread blocks for a second so the full bar stays visible.
  wxMilliSleep(1000);
  // The dialog ends itself only while it is shown modally.
  if (IsModal()) EndModal(wxID_OK);
}
