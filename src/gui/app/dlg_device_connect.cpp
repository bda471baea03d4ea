/*
 * Shows which kind of network the PC was found on, as a translated line of text and a matching
 * picture, and waits for the user to go on or leave. The constructor loads the designed dialog,
 * fills both controls from the network type, and binds the two buttons. PictureFor is static, so
 * the picture choice can be checked without building a window.
 */
#include "gui/app/dlg_device_connect.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "gui/common/ui_engine.h"
#include "netenv/network_analysis.h"

// Types 1 to 3 get the public picture and 4 to 5 the private one. Any other type, such as 0, picks
// by the flag: for example, 0 with a PPP link gives "bitmap_UNPublicIP.bmp".
const char* CZN4DlgDeviceConnect::PictureFor(int32_t network_type, bool pppoe_or_public) {
  switch (network_type) {
    case 1: case 2: case 3: return "bitmap_publicIP.bmp";
    case 4: case 5: return "bitmap_privateIP.bmp";
    default: return pppoe_or_public ? "bitmap_UNPublicIP.bmp" : "bitmap_UNPrivateIP.bmp";
  }
}

CZN4DlgDeviceConnect::CZN4DlgDeviceConnect(int32_t network_type, bool pppoe_or_public)
    : network_type_(network_type) {
  LoadDesignedDialog(this, nullptr, "dlgDeviceConnect");
  SetIcon(ZN4Icon());
  static const char* const kTexts[] = {wxTRANSLATE("No connection to Internet"),
                                       "PPPoE",
                                       wxTRANSLATE("Public DHCP"),
                                       wxTRANSLATE("Public Fixed IP"),
                                       wxTRANSLATE("Private DHCP"),
                                       wxTRANSLATE("Private Fixed IP")};
  // An out-of-range type, such as 7 or -1, is shown as 0 so that the index stays inside the six
  // texts. network_type_ still keeps the value as it was given.
  const int32_t type = network_type >= 0 && network_type <= 5 ? network_type : 0;
  XRCCTRL(*this, "m_staticTextNetworkType", wxStaticText)->SetLabel(wxGetTranslation(kTexts[type]));
  wxBitmap picture;
  // The picture is set only when LoadBitmap returns 0; otherwise the designed bitmap stays in
  // place.
  if (LoadBitmap(MemoryResource(PictureFor(type, pppoe_or_public)), wxBITMAP_TYPE_BMP, picture) == 0)
    XRCCTRL(*this, "m_bitmapDevConnect", wxStaticBitmap)->SetBitmap(picture);
  Layout();
  XRCCTRL(*this, "m_btnExit", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Enter goes on: the focused button takes Enter, and Exit comes first in
  // the tab order.
  XRCCTRL(*this, "m_btnNext", wxButton)->SetDefault();
  XRCCTRL(*this, "m_btnNext", wxButton)->SetFocus();
  XRCCTRL(*this, "m_btnNext", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // The note only informs: after it, the dialog still ends with wxID_OK.
    if (network_type_ == NETWORK_UNCONNECTED)
      gui::ShowMessageBox(_("You can still setup your device in manual setup mode."),
                             _("Continue setup without Internet"), wxOK, this);
    EndModal(wxID_OK);
  });
  gui::MakeAccessible(this);
}
