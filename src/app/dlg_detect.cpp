/*
 * Two modal dialogs built from designed XRC layouts. The detection dialog polls a NetworkDetection
 * object on a 5 ms wxTimer and cycles a gauge until detection reports done. It then fills the
 * gauge, pauses for a second and ends with wxID_OK. The device-connect dialog picks a label and a
 * picture from the network type and ends on Next or Exit.
 */
#include "app/dlg_detect.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "app/network_keeper.h"
#include "app/resources.h"
#include "wizard/accessibility.h"
#include "wizard/message_box.h"
#include "wizard/ui_engine.h"

CZN4DlgDetectNetwork::CZN4DlgDetectNetwork(NetworkDetection& detection) : detection_(detection) {
  LoadDesignedDialog(this, nullptr, "dlgDetectNetwork");
  SetIcon(ZN4Icon());
  XRCCTRL(*this, "m_btnExit", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  XRCCTRL(*this, "btnCancel", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_ABORT); });
  timer_ = std::make_unique<wxTimer>(this);
  Bind(wxEVT_TIMER, &CZN4DlgDetectNetwork::OnTimer, this);
  // Each tick advances the gauge by one step, so at the nominal rate one full sweep of 100 steps
  // takes about half a second.
  timer_->Start(5);
  wizard::MakeAccessible(this);
}

CZN4DlgDetectNetwork::~CZN4DlgDetectNetwork() {
  if (timer_) timer_->Stop();
}

void CZN4DlgDetectNetwork::OnTimer(wxTimerEvent&) {
  auto* gauge = XRCCTRL(*this, "m_gaugeDetect", wxGauge);
  if (!detection_.IsDetectionDone()) {
    const int next = gauge->GetValue() + 1;
    // The gauge runs from 1 to 100 and wraps: a value of 100 becomes 101, which is shown as 1.
    gauge->SetValue(next > 100 ? 1 : next);
    return;
  }
  // Stopped here, deleted with the window: this handler runs inside the timer.
  timer_->Stop();
  gauge->SetValue(100);
  // The full gauge is painted before the one-second sleep, which blocks the UI thread.
  Update();
  wxMilliSleep(1000);
  // EndModal is called only while the dialog is running modally.
  if (IsModal()) EndModal(wxID_OK);
}

const char* CZN4DlgDeviceConnect::PictureFor(int32_t network_type, bool pppoe_or_public) {
  switch (network_type) {
    // Types 1–3 get the public picture and 4–5 the private one. Any other value, including 0,
    // chooses one of the "UN" pictures by pppoe_or_public.
    case 1: case 2: case 3: return "bitmap_publicIP.bmp";
    case 4: case 5: return "bitmap_privateIP.bmp";
    default: return pppoe_or_public ? "bitmap_UNPublicIP.bmp" : "bitmap_UNPrivateIP.bmp";
  }
}

CZN4DlgDeviceConnect::CZN4DlgDeviceConnect(int32_t network_type, bool pppoe_or_public)
    : network_type_(network_type) {
  LoadDesignedDialog(this, nullptr, "dlgDeviceConnect");
  SetIcon(ZN4Icon());
  static const char* const kTexts[] = {"No connection to Internet", "PPPoE", "Public DHCP",
                                       "Public Fixed IP", "Private DHCP", "Private Fixed IP"};
  // Out-of-range types fall back to 0, so kTexts is never indexed past its six entries. For
  // example, 7 shows "No connection to Internet", and with pppoe_or_public set it gets
  // bitmap_UNPublicIP.bmp.
  const int32_t type = network_type >= 0 && network_type <= 5 ? network_type : 0;
  XRCCTRL(*this, "m_staticTextNetworkType", wxStaticText)->SetLabel(wxGetTranslation(kTexts[type]));
  wxBitmap picture;
  // The control is replaced only when LoadBitmap returns 0. Otherwise the designed bitmap stays.
  if (LoadBitmap(MemoryResource(PictureFor(type, pppoe_or_public)), wxBITMAP_TYPE_BMP, picture) == 0)
    XRCCTRL(*this, "m_bitmapDevConnect", wxStaticBitmap)->SetBitmap(picture);
  Layout();
  XRCCTRL(*this, "m_btnExit", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Enter goes on: the focused button takes Enter, and Exit comes first in
  // the tab order.
  XRCCTRL(*this, "m_btnNext", wxButton)->SetDefault();
  XRCCTRL(*this, "m_btnNext", wxButton)->SetFocus();
  XRCCTRL(*this, "m_btnNext", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // network_type_ keeps the unclamped value, so only a real 0 shows this note. A type of 7 shows
    // the label of index 0 but no note.
    if (network_type_ == 0)
      wizard::ShowMessageBox(_("You can still setup your device in manual setup mode."),
                             _("Continue setup without Internet"), wxOK, this);
    EndModal(wxID_OK);
  });
  wizard::MakeAccessible(this);
}
