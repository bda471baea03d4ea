// The port forwarding page: UPnP port forwarding by the device, or the
// device's ports set by hand for a router the user configures himself.
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <cctype>
#include <cstdlib>

#include "gui/common/accessibility.h"
#include "gui/common/restrict.h"
#include "gui/common/ui_engine.h"
#include "gui/wizard/dlg_setup.h"
#include "session/server_keeper.h"

namespace {

// Control names on the port page, shared by the engine bindings, the restrictions and the text and
// radio handlers.
constexpr const char* kAuto = "m_radioBtnAutoUPnPPortForwarding";
constexpr const char* kManual = "m_radioBtnManualUPnPPortForwarding";
constexpr const char* kHttp = "m_textCtrlNetwork_UPnP_HTTPPort";
constexpr const char* kRtsp = "m_textCtrlNetwork_UPnP_RTSPPort";
constexpr const char* kRtpVideo = "m_textCtrlNetwork_UPnP_RTPVPort";
constexpr const char* kRtcpVideo = "m_textCtrlNetwork_UPnP_RTCPVPort";
constexpr const char* kRtpAudio = "m_textCtrlNetwork_UPnP_RTPAPort";
constexpr const char* kRtcpAudio = "m_textCtrlNetwork_UPnP_RTCPAPort";
// Five digits hold 65535, the highest port any restriction here accepts.
constexpr unsigned long kPortFieldMax = 5;

// The RTCP port shown for an RTP field's text: its leading digits plus one.
wxString RtcpText(const wxString& rtp) {
  // Worked cases: "8000" gives 8001, "12ab" gives 13, and "", "abc", " 5" or "-5" give 1, because
  // text whose first character is not a digit counts as 0.
  const std::string text = rtp.utf8_string();
  long value = 0;
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) != 0)
    value = std::strtol(text.c_str(), nullptr, 10);
  return wxString::Format("%ld", value + 1);
}

}  // namespace

void CZN4DlgSetup::AddPortForwardingPage() {
  const wxString title = NextTabTitle(_("Ports"));
  wxPanel* panel = Panel("pnlNetwork_UPnP");
  if (panel == nullptr) return;
  // Exactly one of the two gateway notes is shown, by whether a gateway was found.
  const bool gateway = context_.gateway_found;
  if (wxWindow* yes = panel->FindWindow(XRCID("m_staticSupportIGDInfo"))) yes->Show(gateway);
  if (wxWindow* no = panel->FindWindow(XRCID("m_staticNotSupportIGDInfo"))) no->Show(!gateway);
  BuildPortForwardingEngine();
  // The loaded radio state seeds auto_forwarding_; the engine's bindings and restrictions hold its
  // address, so they read whatever value the radio handlers set later.
  auto_forwarding_ = upnp_engine_->IsControlChecked(kAuto) ? 1 : 0;

  if (wxWindow* radio = upnp_engine_->FindControl(kAuto))
    radio->Bind(wxEVT_RADIOBUTTON, &CZN4DlgSetup::OnAutoForwardingSelected, this);
  if (wxWindow* radio = upnp_engine_->FindControl(kManual))
    radio->Bind(wxEVT_RADIOBUTTON, &CZN4DlgSetup::OnManualForwardingSelected, this);
  if (wxWindow* field = upnp_engine_->FindControl(kRtpVideo))
    field->Bind(wxEVT_TEXT, &CZN4DlgSetup::OnRTPVideoPortChanged, this);
  if (wxWindow* field = upnp_engine_->FindControl(kRtpAudio))
    field->Bind(wxEVT_TEXT, &CZN4DlgSetup::OnRTPAudioPortChanged, this);
  BindButton("m_btnNetwork_UPnPNext", &CZN4DlgSetup::OnPortForwardingNext);

  // Layout after the gateway notes change visibility, so the shown one takes the space.
  panel->Layout();
  gui::MakeAccessible(panel);
  AppendPage(panel, title);
  page_shown_[kShownUPnP] = 1;
}

// keeper_ must be non-null here, since it is dereferenced without a check. The result is
// ApplyLinkRules' return value once the controls are loaded.
int CZN4DlgSetup::BuildPortForwardingEngine() {
  WXUIEngine* e = upnp_engine_ = NewEngine();
  const session::SettingsValues& v = keeper_->values();
  const bool streaming = keeper_->IsRtspSupported();
  // Only HTTP-API firmware tells that it has no audio input.
  const bool audio = !(keeper_->identity().http_api && v.no_audio);
  const bool alternate = keeper_->HasAlternateHttpPort();
  const uint32_t device_port = v.http_port;

  // The HTTP port field is always bound; the streaming fields only when the device supports RTSP.
  e->BindControl(wizard::kItemHttpPort, e->FindControl(kHttp), &auto_forwarding_);
  const std::pair<wizard::BindItem, const char*> stream_fields[] = {{wizard::kItemRtspPort, kRtsp},
                                                                    {wizard::kItemRtpVideoPort, kRtpVideo},
                                                                    {wizard::kItemRtcpVideoPort, kRtcpVideo},
                                                                    {wizard::kItemRtpAudioPort, kRtpAudio},
                                                                    {wizard::kItemRtcpAudioPort, kRtcpAudio}};
  // Without RTSP the five streaming fields are disabled and left unbound, and no stream
  // restriction or conflict check is added below.
  if (streaming) {
    for (const auto& [item, name] : stream_fields) e->BindControl(item, e->FindControl(name), &auto_forwarding_);
  } else {
    for (const auto& stream : stream_fields)
      if (wxWindow* field = e->FindControl(stream.second)) field->Disable();
  }
  e->BindRadioGroup(wizard::kItemPortForwarding, e->FindControl(kAuto), wxString(kAuto) + "|" + kManual);

  const uint8_t* skip = &auto_forwarding_;
  const wxString http_title = _("Invalid UPnP HTTP Port");
  // Example: with an alternate HTTP port and device_port 8080, a UPnP HTTP port of 8080 is refused
  // as a conflict while 8081 passes. Without it, the message allows 80 as well as 1025 ~ 65535.
  if (alternate) {
    e->AddRestriction(new CRestrictValue(
        kHttp,
        wxString::Format(_("The UPnP HTTP port is conflicted with HTTP port %u, please correct the HTTP port number."),
                         device_port),
        http_title, skip, 0, 0, CRestrictValue::kAnythingBut, wxString::Format("%u", device_port)));
    e->AddRestriction(new CRestrictValue(kHttp, _("The UPnP HTTP port number must within 1025 ~ 65535"), http_title,
                                         skip, 1025, 65535, 0, wxString()));
  } else {
    e->AddRestriction(new CRestrictValue(kHttp, _("The UPnP HTTP port number must be 80 or within 1025 ~ 65535"),
                                         http_title, skip, 1025, 65535, 0, "80"));
  }
  if (streaming) {
    e->AddRestriction(new CRestrictValue(kRtsp, _("The RTSP port number must be 554 or within 1025 ~ 65535"),
                                         _("Invalid RTSP Port"), skip, 1025, 65535, 0, "554"));
    e->AddRestriction(new CRestrictValue(kRtpVideo, _("The RTP Video port number must be even and within 1025 ~ 65535"),
                                         _("Invalid RTP Video Port"), skip, 1025, 65535, CRestrictValue::kNoOdd,
                                         wxString()));
    // The RTP audio check, like the audio conflicts below, is added only when the device has audio
    // input.
    if (audio)
      e->AddRestriction(new CRestrictValue(kRtpAudio,
                                           _("The RTP Audio port number must be even and within 1025 ~ 65535"),
                                           _("Invalid RTP Audio Port"), skip, 1025, 65535, CRestrictValue::kNoOdd,
                                           wxString()));
    // applies gates each pair: five pairs always apply, five only with audio.
    struct Conflict {
      bool applies;
      const char* a;
      const char* b;
      const char* message;
    };
    // wxTRANSLATE marks the messages for extraction without translating them; wxGetTranslation
    // translates each one when its restriction is made.
    const Conflict conflicts[] = {
        {true, kHttp, kRtsp, wxTRANSLATE("The HTTP and RTSP port are conflicted")},
        {true, kHttp, kRtpVideo, wxTRANSLATE("The HTTP and RTP Video port are conflicted")},
        {true, kHttp, kRtcpVideo, wxTRANSLATE("The HTTP and RTCP Video port are conflicted")},
        {true, kRtsp, kRtpVideo, wxTRANSLATE("The RTSP and RTP Video port are conflict")},
        {true, kRtsp, kRtcpVideo, wxTRANSLATE("The RTSP and RTCP Video port are conflict")},
        {audio, kHttp, kRtpAudio, wxTRANSLATE("The HTTP and RTP audio port are conflicted")},
        {audio, kHttp, kRtcpAudio, wxTRANSLATE("The HTTP and RTCP audio port are conflicted")},
        {audio, kRtsp, kRtpAudio, wxTRANSLATE("The RTSP and RTP audio port are conflict")},
        {audio, kRtsp, kRtcpAudio, wxTRANSLATE("The RTSP and RTCP audio port are conflict")},
        {audio, kRtpAudio, kRtpVideo, wxTRANSLATE("The RTP video and RTP audio port are conflict")},
    };
    for (const Conflict& c : conflicts)
      if (c.applies)
        e->AddRestriction(new CRestrictNonEqual(c.a, wxGetTranslation(c.message), _("Port Conflicts"), skip, c.b));
  }

  // Registered before loading; ApplyLinkRules at the end of this method and in both radio handlers
  // applies it once the radio state is known.
  e->RegisterLinkRule(1, kManual, "m_pnlManualPortMapping", 1);
  // Without audio the audio port fields and their labels are hidden and disabled, and no
  // restriction refers to them.
  if (!audio) {
    for (const char* name : {kRtpAudio, kRtcpAudio})
      if (wxWindow* field = e->FindControl(name)) {
        field->Disable();
        field->Hide();
      }
    for (const char* name : {"m_TextRTPAPort", "m_TextRTCPAPort"})
      if (wxWindow* label = e->FindControl(name)) label->Hide();
  }

  e->LoadControls();
  // The read-only RTCP fields show what the RTP fields give; no limit to cut it.
  for (const char* name : {kHttp, kRtsp, kRtpVideo, kRtpAudio}) LimitLoadedLength(e, name, kPortFieldMax);
  // The rules run after LoadControls, so the panel first reflects the mode loaded from the device.
  const int linked = e->ApplyLinkRules();
  // Layout again because applying the rules can change which controls are shown.
  if (wxPanel* panel = Panel("pnlNetwork_UPnP")) panel->Layout();
  return linked;
}

void CZN4DlgSetup::OnAutoForwardingSelected(wxCommandEvent&) {
  // The two buttons are one group: selecting this one has cleared the other.
  upnp_engine_->ApplyLinkRules();
  if (wxPanel* panel = Panel("pnlNetwork_UPnP")) panel->Layout();
  auto_forwarding_ = 1;
}

void CZN4DlgSetup::OnManualForwardingSelected(wxCommandEvent&) {
  // Same steps as the Auto handler, ending with auto_forwarding_ at 0.
  upnp_engine_->ApplyLinkRules();
  if (wxPanel* panel = Panel("pnlNetwork_UPnP")) panel->Layout();
  auto_forwarding_ = 0;
}

void CZN4DlgSetup::OnRTPVideoPortChanged(wxCommandEvent& event) {
  // ChangeValue fills the read-only RTCP field without raising a text event of its own.
  if (auto* rtcp = wxDynamicCast(upnp_engine_->FindControl(kRtcpVideo), wxTextCtrl))
    rtcp->ChangeValue(RtcpText(event.GetString()));
}

void CZN4DlgSetup::OnRTPAudioPortChanged(wxCommandEvent& event) {
  if (auto* rtcp = wxDynamicCast(upnp_engine_->FindControl(kRtcpAudio), wxTextCtrl))
    rtcp->ChangeValue(RtcpText(event.GetString()));
}

void CZN4DlgSetup::OnPortForwardingNext(wxCommandEvent&) {
  // A nonzero result from validation or saving keeps the page; otherwise the next page is prepared
  // and selected.
  if (upnp_engine_->ValidateAndSave() != 0) return;
  if (PrepareNextPage(wizard::SetupPage::kPortForwarding)) SelectNextPage();
}
