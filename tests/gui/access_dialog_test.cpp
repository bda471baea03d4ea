#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/xrc/xmlres.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/access/dlg_access_info.h"
#include "gui/access/dlg_camera_access.h"
#include "gui/app/app.h"
#include "gui/common/message_box.h"
#include "gui_support.h"
#include "session/session_status.h"

namespace {

namespace fs = std::filesystem;

CZN4App& App() { return static_cast<CZN4App&>(*wxTheApp); }

using guitest::Settle;

struct Box {
  wxString message, title;
};
struct Boxes {
  std::vector<Box> shown;
  Boxes() {
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long) {
      shown.push_back({m, t});
      return wxOK;
    });
  }
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
};

class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A private DHCP network behind a UPnP gateway; the device forwards no ports
// and has DDNS off: the Internet and stream entries carry a warning.
session::AccessInputs Camera() {
  session::AccessInputs in;
  in.network = {4, true, true};
  in.mac_text = "00-02-D1-11-22-33";
  in.device_address = "192.168.0.50";
  in.device_private = true;
  in.public_address = "203.0.113.7";
  in.http_port = 8080;
  in.internet_http_port = 8080;
  in.rtsp_supported = true;
  in.rtsp_port = 554;
  in.rtp_video_port = 5556;
  in.rtp_audio_port = 5558;
  in.access_name = "live.sdp";
  in.ddns_supported = true;
  in.port_forwarding_result = session::kPortForwardStatus1 + 1;
  in.wireless_supported = true;
  in.mobile = true;
  return in;
}

const char kWarning[] =
    "The device may not be accessed on the Internet now due to UPnP port forwarding is disabled.You can enable port "
    "mapping or set up port mapping in the router manually.IP may be changed after reboot. You can set up DDNS on "
    "DDNS page to solve this problem.";

class AccessDialog : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/access_dialog_test.XXXXXX";
    home_ = mkdtemp(pattern);
    CZN4DlgAccessInfo::SetLinkOpener([this](const wxString& url) {
      opened_.push_back(url);
      return open_result_;
    });
    CZN4DlgAccessInfo::SetSchemeHandlerProbe([this](const wxString& scheme) { return scheme != "rtsp" || rtsp_; });
  }
  void TearDown() override {
    if (dialog_ != nullptr) dialog_->Destroy();
    Settle();
    CZN4DlgAccessInfo::SetLinkOpener({});
    CZN4DlgAccessInfo::SetSchemeHandlerProbe({});
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void Open(const session::AccessInputs& in) {
    AccessDialogContext context;
    context.title_font = &App().TitleFont();
    context.subtitle_font = &App().SubtitleFont();
    context.network = in.network;
    dialog_ = new CZN4DlgAccessInfo(nullptr, context, session::BuildAccessInfo(in),
                                    [this](const session::AccessInfo& info) {
                                      ++status_reads_;
                                      session::AccessStatusReadings r;
                                      r.pppoe_status = status_reads_ == 1 ? 2 : 0;
                                      r.connected = 1;
                                      return session::StatusTexts(info, r);
                                    });
    dialog_->FillLinks();
    dialog_->Show();
    Settle();
  }
  template <class T>
  T* Control(const char* name) {
    auto* control = dynamic_cast<T*>(dialog_->FindWindow(XRCID(name)));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  void ExpectLaidOut(const std::string& name) {
    Settle();
    for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << name << ": " << problem;
    EXPECT_TRUE(guitest::SaveScreenshot(dialog_, name)) << name;
  }

  std::string home_;
  CZN4DlgAccessInfo* dialog_ = nullptr;
  std::vector<wxString> opened_;
  bool open_result_ = true;
  bool rtsp_ = false;
  int status_reads_ = 0;
};

TEST_F(AccessDialog, LinksCaptionsAndWarningButtonsFollowTheEntries) {
  Boxes boxes;
  Open(Camera());
  struct Want {
    const char* link;
    const char* warn;
    wxString url, tip;
    bool warned;
  };
  const Want wants[] = {
      {"m_wxlinkHome", "m_bbtnWarnHome", "http://192.168.0.50:8080", "Click here to link to your device from your home.",
       false},
      {"m_wxlinkInternet", "m_bbtnWarnInternet", "http://203.0.113.7:8080", "", true},
      {"m_wxlinkMobile", "m_bbtnWarnMobile", "rtsp://203.0.113.7:554/live.sdp",
       "Click here to link to your device from your mobile.", true},
  };
  for (const Want& w : wants) {
    auto* link = Control<wxHyperlinkCtrl>(w.link);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->IsShown()) << w.link;
    EXPECT_EQ(link->GetURL(), w.url) << w.link;
    EXPECT_EQ(link->GetLabel(), w.url) << w.link;
    const wxToolTip* tip = link->GetToolTip();
    EXPECT_EQ(tip != nullptr ? tip->GetTip() : wxString(), w.tip) << w.link;
    EXPECT_EQ(Control<wxBitmapButton>(w.warn)->IsShown(), w.warned) << w.warn;
  }
  for (const char* name : {"m_staticTextLinkHomeUnavail", "m_staticTextLinkInternetUnavail",
                           "m_staticTextLinkMobileUnavail"})
    EXPECT_FALSE(Control<wxStaticText>(name)->IsShown()) << name;
  ExpectLaidOut("dlgAccessInfo_warnings");

  guitest::Click(Control<wxBitmapButton>("m_bbtnWarnInternet"));
  guitest::Click(Control<wxBitmapButton>("m_bbtnWarnMobile"));
  ASSERT_EQ(boxes.shown.size(), 2u);
  for (const Box& b : boxes.shown) {
    EXPECT_EQ(b.message, kWarning);
    EXPECT_EQ(b.title, "Access warning");
  }
}

TEST_F(AccessDialog, NothingToWarnAboutAndAStreamlessDevice) {
  session::AccessInputs in = Camera();
  in.network = {3, true, false};  // public fixed address
  in.device_private = false;
  in.http_port = in.internet_http_port = 80;
  Open(in);
  for (const char* warn : {"m_bbtnWarnHome", "m_bbtnWarnInternet", "m_bbtnWarnMobile"})
    EXPECT_FALSE(Control<wxBitmapButton>(warn)->IsShown()) << warn;
  EXPECT_EQ(Control<wxHyperlinkCtrl>("m_wxlinkInternet")->GetURL(), "http://192.168.0.50");
  ExpectLaidOut("dlgAccessInfo_basic");
  dialog_->Destroy();

  Boxes boxes;
  in.rtsp_supported = false;
  Open(in);
  EXPECT_FALSE(Control<wxHyperlinkCtrl>("m_wxlinkMobile")->IsShown());
  EXPECT_TRUE(Control<wxStaticText>("m_staticTextLinkMobileUnavail")->IsShown());
  EXPECT_TRUE(Control<wxBitmapButton>("m_bbtnWarnMobile")->IsShown());
  ExpectLaidOut("dlgAccessInfo_no_rtsp");
  guitest::Click(Control<wxBitmapButton>("m_bbtnWarnMobile"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "The device does not support RTSP protocol.");
}

TEST_F(AccessDialog, AdvancedPanelIsReadAgainEachTimeItOpens) {
  Open(Camera());
  auto* panel = Control<wxPanel>("m_pnlAccessInfoAdv");
  auto* button = Control<wxButton>("m_btnAdvInfo");
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(Control<wxStaticText>("m_staticTextStatus_PPPoE")->GetLabel(), "-");

  guitest::Click(button);
  Settle();
  EXPECT_TRUE(dialog_->AdvancedShown());
  EXPECT_TRUE(panel->IsShown());
  EXPECT_EQ(button->GetLabel(), "Hide advanced information");
  EXPECT_EQ(status_reads_, 1);
  const std::pair<const char*, const char*> texts[] = {
      {"m_staticStatus_NetworkType", "Fixed IP"},
      {"m_staticTextStatus_UPnP", "Disabled"},
      {"m_staticTextStatus_UPnPPort", "8080, 554, 5556, 5557, 5558, 5559"},
      {"m_staticTextStatus_DDNS", "Success"},
      {"m_staticTextStatus_PPPoE", "Disabled"},
      {"m_staticTextStatus_Wireless", "Disconnected"},
  };
  for (const auto& [name, text] : texts) EXPECT_EQ(Control<wxStaticText>(name)->GetLabel(), text) << name;
  ExpectLaidOut("dlgAccessInfo_advanced");

  guitest::Click(button);
  Settle();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(button->GetLabel(), "Advanced information");
  EXPECT_EQ(status_reads_, 1);

  guitest::Click(button);
  Settle();
  EXPECT_EQ(status_reads_, 2);
  EXPECT_EQ(Control<wxStaticText>("m_staticTextStatus_PPPoE")->GetLabel(), "Success");
  EXPECT_EQ(Control<wxStaticText>("m_staticStatus_NetworkType")->GetLabel(), "PPPoE");
}

TEST_F(AccessDialog, ExportsWriteWhereTheDesktopSaysAndReportFailures) {
  Boxes boxes;
  EnvVar home("HOME", home_);
  EnvVar config("XDG_CONFIG_HOME", home_ + "/.config");
  EnvVar data("XDG_DATA_HOME", home_ + "/data");
  fs::create_directories(home_ + "/.config");
  fs::create_directories(home_ + "/Arbeitsfläche");
  std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n";
  Open(Camera());

  guitest::Click(Control<wxButton>("m_btnExportDesktop"));
  const std::string page = home_ + "/Arbeitsfläche/OrvanteDevice_00-02-D1-11-22-33.html";
  EXPECT_TRUE(fs::exists(page));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "HTML access files had been created on your desktop.\n" + wxString::FromUTF8(page));
  EXPECT_EQ(boxes.shown[0].title, "Export to desktop");

  guitest::Click(Control<wxButton>("m_btnAddToFavorite"));
  const std::string folder = home_ + "/data/setup-navigator/Favorites/Orvante Device 00-02-D1-11-22-33";
  for (const char* file : {"Access Device From Home", "Access Device From Internet", "Access Device From Mobile"})
    EXPECT_TRUE(fs::exists(folder + "/" + file + ".desktop")) << file;
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].message, "The links had been added to my favorite.\n" + wxString::FromUTF8(folder));
  EXPECT_EQ(boxes.shown[1].title, "Add to my favorite");

  // The desktop folder named by the user's settings is gone; the favourites
  // folder cannot be made.
  fs::remove_all(home_ + "/Arbeitsfläche");
  std::ofstream(home_ + "/data-file") << "x";
  EnvVar broken_data("XDG_DATA_HOME", home_ + "/data-file");
  EXPECT_EQ(dialog_->ExportToDesktop(), -1);
  EXPECT_EQ(dialog_->AddToFavorites(), -1);
  ASSERT_EQ(boxes.shown.size(), 4u);
  EXPECT_TRUE(boxes.shown[2].message.StartsWith("Create HTML access file on your desktop failed!\n"))
      << boxes.shown[2].message;
  EXPECT_TRUE(boxes.shown[3].message.StartsWith("Adding the links to my favorite failed!\n")) << boxes.shown[3].message;
  EXPECT_FALSE(fs::exists("/OrvanteDevice_00-02-D1-11-22-33.html"));
}

TEST_F(AccessDialog, LinksOpenWithTheDesktopOrOfferTheAddress) {
  Boxes boxes;
  Open(Camera());
  // A click on the link reaches the opener as the user's click would.
  wxHyperlinkCtrl* home = Control<wxHyperlinkCtrl>("m_wxlinkHome");
  wxHyperlinkEvent click(home, home->GetId(), home->GetURL());
  home->GetEventHandler()->ProcessEvent(click);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "http://192.168.0.50:8080");
  EXPECT_TRUE(boxes.shown.empty());

  // No program for rtsp: nothing is launched, the address is offered.
  dialog_->OpenLink(2);
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].message.Contains("No program on this computer opens rtsp addresses."));
  EXPECT_TRUE(boxes.shown[0].message.EndsWith("\nrtsp://203.0.113.7:554/live.sdp"));
  if (wxTheClipboard->Open()) {
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    EXPECT_EQ(text.GetText(), "rtsp://203.0.113.7:554/live.sdp");
    wxTheClipboard->Close();
  }

  // With a player it opens; a launch that fails also offers the address.
  rtsp_ = true;
  dialog_->OpenLink(2);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1], "rtsp://203.0.113.7:554/live.sdp");
  open_result_ = false;
  dialog_->OpenLink(1);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_TRUE(boxes.shown[1].message.StartsWith("The address could not be opened."));
}

TEST_F(AccessDialog, ControlsKeepTheirNamesAndVisibleLabels) {
  Open(Camera());
  const char* labelled[] = {"m_staticTextAccessInfo_Info1", "m_staticTextAccessFromHome", "m_staticText16",
                            "m_staticTextAcCellphone", "m_btnAddToFavorite", "m_btnExportDesktop", "m_btnAdvInfo",
                            "m_btnAccessInfoExit", "m_wxlinkHome", "m_wxlinkInternet", "m_wxlinkMobile",
                            "m_staticTextUPnPStatusName"};
  for (const char* name : labelled) {
    wxWindow* w = dialog_->FindWindow(XRCID(name));
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->GetName(), name);
    EXPECT_FALSE(w->GetLabel().empty()) << name;
  }
  for (const char* name : {"m_bbtnWarnHome", "m_bbtnWarnInternet", "m_bbtnWarnMobile"}) {
    wxWindow* w = dialog_->FindWindow(XRCID(name));
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->GetName(), name);
    ASSERT_NE(w->GetToolTip(), nullptr) << name;
    EXPECT_EQ(w->GetToolTip()->GetTip(), "Access warning");
  }
  guitest::Click(Control<wxButton>("m_btnAccessInfoExit"));
  Settle();
  EXPECT_FALSE(dialog_->IsShown());
}

}  // namespace

namespace {

// Another maker's camera: its web page and its streams, one of which carries
// the camera's login in its address.
devaccess::onvif::OnvifDeviceModel Lumenza() {
  devaccess::onvif::OnvifDeviceModel m;
  m.info.manufacturer = "Lumenza";
  m.info.model = "LZ-100";
  m.streams = {{"Profile_1", "H264", "rtsp://admin:Secret-1@192.168.0.80:554/stream1", 1920, 1080},
               {"Profile_2", "H265", "rtsp://192.168.0.80/stream2", 640, 360}};
  return m;
}

}  // namespace

TEST_F(AccessDialog, ACameraShowsItsPageAndStreamsAndExportsThem) {
  Boxes boxes;
  EnvVar home("HOME", home_);
  EnvVar config("XDG_CONFIG_HOME", home_ + "/.config");
  EnvVar data("XDG_DATA_HOME", home_ + "/data");
  fs::create_directories(home_ + "/Desktop");
  fs::create_directories(home_ + "/.config");
  std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
  auto* dialog = new CDlgCameraAccess(nullptr, session::CameraAccessOf(Lumenza(), "192.168.0.80", 8080));
  dialog->Show();
  Settle();
  wxDataViewListCtrl* table = dialog->Table();
  ASSERT_EQ(table->GetItemCount(), 3u);
  const std::vector<std::pair<wxString, wxString>> rows = {
      {"Web page", "http://192.168.0.80:8080/"},
      {"Stream Profile_1 H264 1920x1080", "rtsp://192.168.0.80:554/stream1"},
      {"Stream Profile_2 H265 640x360", "rtsp://192.168.0.80/stream2"}};
  for (unsigned row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(table->GetTextValue(row, 0), rows[row].first) << row;
    EXPECT_EQ(table->GetTextValue(row, 1), rows[row].second) << row;
  }
  for (const std::string& problem : guitest::ClippedControls(dialog)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog, "dlgCameraAccess"));

  // Open and Copy take the selected row; the login never leaves the dialog.
  table->SelectRow(1);
  guitest::Click(wxWindow::FindWindowByName("m_btnCameraAccess_Open", dialog));
  EXPECT_EQ(opened_, (std::vector<wxString>{"rtsp://192.168.0.80:554/stream1"}));
  guitest::Click(wxWindow::FindWindowByName("m_btnCameraAccess_Copy", dialog));
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject text;
  EXPECT_TRUE(wxTheClipboard->GetData(text));
  wxTheClipboard->Close();
  EXPECT_EQ(text.GetText(), "rtsp://192.168.0.80:554/stream1");

  EXPECT_EQ(dialog->ExportToDesktop(), 0);
  const std::string page = home_ + "/Desktop/Lumenza LZ-100 192.168.0.80.html";
  std::ifstream in(page);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("<title>Access your camera Lumenza LZ-100 192.168.0.80:8080</title>"), std::string::npos)
      << html;
  EXPECT_NE(html.find("rtsp://192.168.0.80:554/stream1"), std::string::npos);
  EXPECT_EQ(html.find("Secret-1"), std::string::npos);
  EXPECT_EQ(dialog->AddToFavorites(), 0);
  const std::string folder = home_ + "/data/setup-navigator/Favorites/Lumenza LZ-100 192.168.0.80";
  for (const char* file : {"Web page", "Stream Profile_1 H264 1920x1080", "Stream Profile_2 H265 640x360"})
    EXPECT_TRUE(fs::exists(folder + "/" + file + ".desktop")) << file;
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].title, "Export to desktop");
  EXPECT_EQ(boxes.shown[1].title, "Add to my favorite");
  dialog->Destroy();
}
