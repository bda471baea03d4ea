// The setup dialog's wireless pages against a scripted device on loopback:
// the survey list, choosing an access point with its dialogs, the
// connection test, the status page and the classic page of Manual Setup.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "devaccess/server_manager.h"
#include "gui/common/message_box.h"
#include "gui/wizard/dlg_setup.h"
#include "gui/wizard/wireless_helper.h"
#include "gui_support.h"
#include "session/server_keeper.h"
#include "session/thread_helper.h"
#include "support/fake_clock.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"

namespace {

using guitest::Settle;
using testing_support::HttpApiCamera;

// An HTTP-API camera with wireless on 127.0.0.1: parameters, setparam,
// the site survey, the channel range and the connection test.
class WirelessCam {
 public:
  // An override of "<none>" removes the parameter.
  explicit WirelessCam(const HttpApiCamera::Params& overrides = {}) {
    // Starts from the camera helper's default parameters, drops firmwareversion, then layers the
    // wireless set on top.
    HttpApiCamera::Params params = HttpApiCamera::DefaultParams("FD7131-ORNX-0100");
    params.erase("firmwareversion");
    // The device's current wireless state. Later tests compare what apply sends against these
    // values to prove the device was left as it was.
    const HttpApiCamera::Params wireless = {
        {"capability_api_httpversion", "0301a"},
        {"system_hostname", "porch"},
        {"mobile_accessname", "mobile.sdp"},
        {"capability_network_wireless", "1"},
        {"capability_wireless_encrypt_wpa2", "1"},
        {"wireless_ssid", "HomeAP"},
        {"wireless_wlmode", "Infra"},
        {"wireless_channel", "6"},
        {"wireless_domain", "E"},
        {"wireless_encrypt", "0"},
        {"wireless_authmode", "open"},
        {"wireless_keylength", "64"},
        {"wireless_keyformat", "hex"},
        {"wireless_keyselect", "1"},
        {"wireless_key1", ""},
        {"wireless_key2", ""},
        {"wireless_key3", ""},
        {"wireless_key4", ""},
        {"wireless_presharedkey", ""},
        {"wireless_algorithm", "TKIP"},
    };
    // Assignment overwrites any default with the same name.
    for (const auto& [name, value] : wireless) params[name] = value;
    for (const auto& [name, value] : overrides) {
      if (value == "<none>")
        params.erase(name);
      else
        params[name] = value;
    }
    camera_.SetParams(params);
    // The handler locks mutex_ because SetSurvey may replace the text while a request is being
    // served.
    camera_.Serve("/cgi-bin/admin/sitesurvey.cgi", [this](const testing_support::CameraRequest&) {
      std::lock_guard lock(mutex_);
      return HttpApiCamera::Ok(survey_);
    });
    // A channel range of 1 to 13. The classic page test expects exactly 13 entries in its channel
    // choice because of it.
    camera_.ServeText("/cgi-bin/admin/wlan_ch.cgi", "wlan_beginchannel=1\nwlan_endchannel=13\n");
    camera_.ServeText("/cgi-bin/admin/wlconn_test_start.cgi", "OK\r\n");
    // The reply depends on test_code_. "00" returns the OK text; any other code, such as "01",
    // returns "'01 Failed".
    camera_.Serve("/cgi-bin/admin/wlconn_test_getresult.cgi", [this](const testing_support::CameraRequest&) {
      std::lock_guard lock(mutex_);
      return HttpApiCamera::Ok("'" + test_code_ + (test_code_ == "00" ? " OK\nOpen 1\n" : " Failed\n"));
    });
  }
  uint16_t port() const { return camera_.port(); }

  void SetSurvey(const std::string& text) {
    std::lock_guard lock(mutex_);
    survey_ = text;
  }
  // The result code of the next connection tests.
  void SetTestCode(const std::string& code) {
    std::lock_guard lock(mutex_);
    test_code_ = code;
  }
  // Both accessors return the request bodies recorded for their path, in order.
  std::vector<std::string> TestStarts() const { return camera_.Sent("/cgi-bin/admin/wlconn_test_start.cgi"); }
  std::vector<std::string> SetParams() const { return camera_.Sent("/cgi-bin/admin/setparam.cgi"); }
  // Counting survey requests lets a test check that the automatic survey on entering the page ran
  // only once.
  int Surveys() const { return camera_.Count("/cgi-bin/admin/sitesurvey.cgi"); }

 private:
  // Guards survey_ and test_code_, which the test thread writes and the request handlers read.
  mutable std::mutex mutex_;
  std::string survey_;
  std::string test_code_ = "00";
  // Members are destroyed in reverse order, so the camera and its handlers go first. They capture
  // this and use mutex_, survey_ and test_code_.
  HttpApiCamera camera_;  // last: serves until destroyed
};

// One survey line at the device's fixed columns.
std::string SurveyLine(const char* number, char mode, const std::string& ssid, const char* bssid, const char* channel,
                       const char* security, const char* signal, int ssid_length = -1) {
  // Builds 68 columns of blanks and writes each field at a fixed offset. The offsets are: number
  // at 0, mode at 4, SSID at 6 (at most 33 characters), SSID length at 39, BSSID at 42, channel at
  // 60, security at 63, signal at 66.
  std::string line(68, ' ');
  line.replace(0, 2, number);
  line[4] = mode;
  // An SSID longer than 33 characters is cut to fit its column.
  line.replace(6, std::min<size_t>(ssid.size(), 33), ssid.substr(0, 33));
  char length[3];
  // The length field defaults to the real SSID length, so "HomeNet" writes "07". Passing
  // ssid_length lets a line claim more: 40 for "Overlong" makes the reader take 40 characters.
  std::snprintf(length, sizeof length, "%02d", ssid_length < 0 ? static_cast<int>(ssid.size()) : ssid_length);
  line.replace(39, 2, length);
  line.replace(42, 17, bssid);
  line.replace(60, 2, channel);
  line.replace(63, 2, security);
  line.replace(66, 2, signal);
  return line;
}

// Answers the modal dialogs the page opens (key dialogs, SSID and channel
// entries) in order; a dialog nobody expected is cancelled and reported.
class ModalScript : public wxTimer {
 public:
  // Acts on the shown modal dialog and ends it.
  using Step = std::function<void(wxDialog*)>;
  // A modal dialog runs its own event loop while the code that opened it waits. A timer firing
  // every 30 ms is how scripted answers reach such a dialog.
  ModalScript() { Start(30); }
  // Stops the timer, then fails the test if any scripted answer was never used.
  ~ModalScript() override {
    Stop();
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " dialog answers not used";
  }
  void Add(Step step) { steps_.push_back(std::move(step)); }
  std::vector<wxString> seen;

  void Notify() override {
    // A step that clicks OK runs event handling, and the timer may fire again inside it. This flag
    // keeps that nested call from acting a second time.
    if (acting_) return;
    wxDialog* dialog = nullptr;
    // Picks the last shown modal dialog in the top-level window list.
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = wxDynamicCast(w, wxDialog); d != nullptr && d->IsModal() && d->IsShown()) dialog = d;
    if (dialog == nullptr) return;
    acting_ = true;
    // Records the window name unless it is the generic "dialog", in which case the title is used.
    // This is what Answer compares with, e.g. "dlgNetwork_WPA" or "Select Channel".
    seen.push_back(dialog->GetName() == "dialog" ? dialog->GetTitle() : dialog->GetName());
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected dialog " << seen.back();
      // An unexpected dialog is cancelled so the page's code returns instead of blocking the test.
      dialog->EndModal(wxID_CANCEL);
    } else {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step(dialog);
    }
    acting_ = false;
  }

 private:
  std::deque<Step> steps_;
  bool acting_ = false;
};

// Types text into the dialog's text field (or spin control) and presses
// its OK button; cancel presses Cancel instead.
ModalScript::Step Answer(const wxString& expected, const wxString& text, bool ok = true,
                         const std::string& screenshot = "") {
  // Captures by value, because the step runs later from the timer, after the arguments are gone.
  return [=](wxDialog* dialog) {
    const wxString shown = dialog->GetName() == "dialog" ? dialog->GetTitle() : dialog->GetName();
    EXPECT_EQ(shown, expected);
    wxWindow* field = nullptr;
    // Looks first for the known key fields by name. If neither exists, it walks the children depth
    // first and takes the first text or spin control.
    for (const char* name : {"m_textCtrlKey1", "m_textCtrlPreSharedKey"})
      if (!field) field = dialog->FindWindow(XRCID(name));
    std::function<void(wxWindow*)> find = [&](wxWindow* w) {
      for (wxWindow* c : w->GetChildren()) {
        // Only the first match is kept; the recursion still visits the remaining children but
        // changes nothing.
        if (field == nullptr && (wxDynamicCast(c, wxTextCtrl) || wxDynamicCast(c, wxSpinCtrl))) field = c;
        find(c);
      }
    };
    if (field == nullptr) find(dialog);
    // ChangeValue sets the text without a change event; the dialog reads the field when OK is
    // pressed.
    if (auto* t = wxDynamicCast(field, wxTextCtrl)) t->ChangeValue(text);
    // A spin control gets the number parsed from text. Text that does not parse leaves v at 0.
    if (auto* s = wxDynamicCast(field, wxSpinCtrl)) {
      long v = 0;
      text.ToLong(&v);
      s->SetValue(static_cast<int>(v));
    }
    // When a screenshot name is given, the dialog is checked for clipped controls and saved while
    // it is still open.
    if (!screenshot.empty()) {
      for (const std::string& problem : guitest::ClippedControls(dialog)) ADD_FAILURE() << screenshot << ": " << problem;
      EXPECT_TRUE(guitest::SaveScreenshot(dialog, screenshot));
    }
    wxWindow* button = nullptr;
    if (ok) {
      // Tries the dialog-specific button names, then the stock ID.
      for (const char* name : {"m_btnOK", "m_btnPresharedKeyOK"})
        if (!button) button = dialog->FindWindow(XRCID(name));
      if (!button) button = dialog->FindWindow(wxID_OK);
    } else {
      for (const char* name : {"m_btnCancel", "m_btnPresharedKeyCancel"})
        if (!button) button = dialog->FindWindow(XRCID(name));
      if (!button) button = dialog->FindWindow(wxID_CANCEL);
    }
    // This ASSERT returns only from the step lambda, leaving the dialog open and the failure
    // recorded.
    ASSERT_NE(button, nullptr) << shown;
    guitest::Click(button);
  };
}

// Message boxes recorded as (title, message); Yes/No answers in order.
struct Boxes {
  std::vector<std::pair<wxString, wxString>> shown;
  std::deque<int> answers;
  // Records every message box. A box without Yes/No gets wxOK. A question takes the next queued
  // answer; with none left it is reported as a failure and answered No.
  Boxes() {
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long style) {
      shown.emplace_back(t, m);
      if ((style & wxYES_NO) == 0) return wxOK;
      if (answers.empty()) {
        ADD_FAILURE() << "unanswered question " << t;
        return wxNO;
      }
      int a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  // Removes the answerer, so a box shown after this object is gone does not call into freed
  // memory.
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
  std::vector<wxString> Titles() const {
    std::vector<wxString> titles;
    for (const auto& [t, m] : shown) titles.push_back(t);
    return titles;
  }
};

// MAC address given to the loopback device.
const uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x55, 0x66, 0x77};
// The connection test's start request is expected to carry this as EZ_RemoteIP=192.168.0.10.
constexpr uint32_t kPcAddress = 0x0A00A8C0;  // 192.168.0.10, network order

class WirelessPages : public testing::Test {
 protected:
  // The dialog goes first and events are settled, so any deferred window destruction happens. Then
  // pending helper threads are awaited. The keeper, whose raw pointer the dialog holds, is
  // released last.
  void TearDown() override {
    if (dialog_ != nullptr) dialog_->Destroy();
    Settle();
    WaitForThreadHelpers();
    keeper_.reset();
  }

  // Connects a keeper to the scripted camera and requires wireless support. It then builds the
  // setup dialog with the smart flag (1 for Smart Setup, 0 for Manual Setup) and shows it.
  // start_override lets a test make worker starts fail.
  void Open(WirelessCam& cam, int32_t smart, std::function<int32_t()> start_override = {}) {
    session::ConnectParams params = testing_support::LoopbackDevice(library_, cam.port(), kMac);
    params.type_byte = 2;
    keeper_.reset(session::CServerKeeper::Connect(params, ui_, testing_support::QuietKeeperEnvironment(&clock_)));
    ASSERT_NE(keeper_, nullptr);
    ASSERT_TRUE(keeper_->IsWirelessSupported());
    SetupContext context;
    context.profile.address = kPcAddress;
    context.interaction = &ui_;
    context.start_override = std::move(start_override);
    // The dialog receives only keeper_.get(), so keeper_ must outlive it. The tests that loop
    // destroy the dialog before keeper_.reset() for that reason.
    dialog_ = new CZN4DlgSetup(nullptr, context, keeper_.get(), smart);
    ASSERT_EQ(dialog_->InitPages(), 0);
    dialog_->Show();
    Settle();
  }

  // Appends the Smart Setup survey page and moves to it (which surveys).
  void EnterSurvey() {
    dialog_->AddSmartWirelessPage();
    dialog_->SelectNextPage();
    Settle();
    ASSERT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_Wireless");
  }

  wxWindow* Control(const char* name) { return dialog_->FindWindow(XRCID(name)); }
  wxDataViewListCtrl* List() { return wxDynamicCast(Control("m_listCtrlSiteList"), wxDataViewListCtrl); }
  void Click(const char* name) {
    wxWindow* button = Control(name);
    ASSERT_NE(button, nullptr) << name;
    guitest::Click(button);
    Settle();
  }

  // Selects a row as a click would.
  void SelectRow(int row) {
    wxDataViewListCtrl* list = List();
    if (row < 0)
      list->UnselectAll();
    else
      list->SelectRow(row);
    // The dialog acts on the selection-changed event, so the test sends that event after changing
    // the selection in code. A negative row sends an empty item, meaning nothing is selected.
    wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, list,
                          row < 0 ? wxDataViewItem() : list->RowToItem(row));
    list->ProcessWindowEvent(event);
    Settle();
  }

  // Reads one column's text from every row, top to bottom.
  std::vector<wxString> Column(int column) {
    std::vector<wxString> texts;
    for (int row = 0; row < List()->GetItemCount(); ++row) texts.push_back(List()->GetTextValue(row, column));
    return texts;
  }

  testing_support::KeeperLibrary library_;
  testing_support::FakeClock clock_{{.step_per_read = 1}};  // no real waits
  testing_support::SilentInteraction ui_;
  std::unique_ptr<session::CServerKeeper> keeper_;
  CZN4DlgSetup* dialog_ = nullptr;
};

const char* kBssid = "00:11:22:33:44:55";

TEST_F(WirelessPages, SurveyLinesBecomeRowsBottomUp) {
  WirelessCam cam;
  cam.SetSurvey(SurveyLine("01", '0', "HomeNet", kBssid, " 6", "22", "80") + "\n" +
                SurveyLine("02", '1', "Peer", kBssid, "11", "41", "35") + "\n" +
                SurveyLine("03", '2', "BadMode", kBssid, " 1", "00", "10") + "\n" +
                SurveyLine("04", '0', "", kBssid, " 3", "13", "55") + "\n" +
                SurveyLine("05", '0', "Overlong", kBssid, " 9", "00", "20", 40) + "\n" +
                SurveyLine("06", '0', "Cafe", kBssid, "13", "0 ", "99") + "\n" + "short line\n");
  Open(cam, 1);
  EnterSurvey();
  // Entering the page surveys once on its own.
  EXPECT_EQ(cam.Surveys(), 1);
  ASSERT_EQ(List()->GetItemCount(), 5);
  EXPECT_EQ(Column(0), (std::vector<wxString>{"06", "05", "04", "02", "01"}));
  EXPECT_EQ(Column(2), (std::vector<wxString>{"Infrastructure", "Infrastructure", "Infrastructure", "Ad-Hoc",
                                              "Infrastructure"}));
  EXPECT_EQ(Column(3)[4], kBssid);
  // Channel " 9" is shown as "9", without the padding.
  EXPECT_EQ(Column(4), (std::vector<wxString>{"13", "9", "3", "11", "6"}));
  // Security codes "0 " and "00" both show as "-", while the raw codes stay in hidden column 8.
  EXPECT_EQ(Column(5), (std::vector<wxString>{"-", "-", "WPA1", "WEP", "WPA2"}));
  EXPECT_EQ(Column(6), (std::vector<wxString>{"99%", "20%", "55%", "35%", "80%"}));
  EXPECT_EQ(Column(7), (std::vector<wxString>{"", "", "TKIP/AES", "TKIP", "AES"}));
  EXPECT_EQ(Column(8), (std::vector<wxString>{"0 ", "00", "13", "41", "22"}));
  EXPECT_EQ(Column(1)[2], "");
  EXPECT_EQ(Column(1)[4], "HomeNet");
  // The length field said 40: more than the SSID column holds.
  EXPECT_EQ(Column(1)[1].length(), 40u);
  // Hidden columns keep their data but are not shown.
  for (int c : {0, 3, 7, 8}) EXPECT_TRUE(List()->GetColumn(c)->IsHidden()) << c;
  for (int c : {1, 2, 4, 5, 6}) EXPECT_FALSE(List()->GetColumn(c)->IsHidden()) << c;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_survey"));

  // Refresh surveys again and rebuilds the list.
  cam.SetSurvey(SurveyLine("01", '0', "Only", kBssid, " 1", "00", "50"));
  // Refresh surveys again, and the single new line replaces all five rows.
  Click("m_btnNetwork_WirelessSiteSurvey");
  EXPECT_EQ(cam.Surveys(), 2);
  EXPECT_EQ(Column(1), (std::vector<wxString>{"Only"}));
}

// One access-point selection. security and mode go into the survey line. dialogs and boxes are the
// expected modal answers and message-box titles. The remaining fields are the expected
// WirelessRecord, where zeros and empty strings mean an untouched record.
struct SelectCase {
  const char* name;
  std::string security;
  char mode;
  std::string ssid;
  bool wpa2_device;
  std::vector<ModalScript::Step> dialogs;
  std::vector<wxString> boxes;  // titles, in order
  bool chosen;
  bool ssid_valid;
  int encryption, algorithm, mode_value, channel;
  std::string security_after, key1, psk, ssid_after;
  int key_format, key_length;
};

// Each case gets a fresh camera and dialog whose survey holds one row. Selecting that row runs the
// case's scripted dialogs. The test then compares the chosen record field by field.
TEST_F(WirelessPages, SelectingAnAccessPointAsksForWhatIsMissing) {
  const std::string hex26 = "0123456789abcdefABCDEF0123";
  const std::string too_long_ssid(33, 'a');
  const std::vector<SelectCase> cases = {
      {"open", "00", '0', "Cafe", true, {}, {}, true, true, 0, 2, 1, 0, "00", "", "", "Cafe", 0, 0},
      {"wep hex 128 after a short key and a hex key with a g",
       "40",
       '0',
       "Shop",
       true,
       {Answer("dlgNetwork_WEP2", "abcdefghijkl", true, "dlgNetwork_WEP2"),
        Answer("dlgNetwork_WEP2", "0123456789abcdefABCDEF012g"), Answer("dlgNetwork_WEP2", hex26)},
       {"Invalid WEP key length", "Invalid WEP key Format"},
       true,
       true,
       1,
       2,
       1,
       0,
       "40",
       hex26,
       "",
       "Shop",
       1,
       128},
      {"wep ascii 64", "40", '0', "Shop", true, {Answer("dlgNetwork_WEP2", "ab1C9")}, {}, true, true, 1, 2, 1, 0,
       "40", "ab1C9", "", "Shop", 2, 64},
      {"wep cancelled", "40", '0', "Shop", true, {Answer("dlgNetwork_WEP2", "ab1C9", false)}, {}, false, true, 0, 0,
       0, 0, "", "", "", "", 0, 0},
      {"wpa1 aes after a short key", "12", '0', "Office", true,
       {Answer("dlgNetwork_WPA", "short", true, "dlgNetwork_WPA"), Answer("dlgNetwork_WPA", "goodkey123")}, {}, true,
       true, 2, 1, 1, 0, "11", "", "goodkey123", "Office", 0, 0},
      {"wpa2 aes", "22", '0', "Office", true, {Answer("dlgNetwork_WPA", "goodkey123")}, {}, true, true, 3, 2, 1, 0,
       "22", "", "goodkey123", "Office", 0, 0},
      {"wpa2 auto tkip", "31", '0', "Office", true, {Answer("dlgNetwork_WPA", "goodkey123")}, {}, true, true, 3, 1,
       1, 0, "21", "", "goodkey123", "Office", 0, 0},
      {"wpa2 auto on a wpa-only device", "32", '0', "Office", false, {Answer("dlgNetwork_WPA", "goodkey123")}, {},
       true, true, 2, 1, 1, 0, "11", "", "goodkey123", "Office", 0, 0},
      {"wpa2 on a wpa-only device", "22", '0', "Office", false, {}, {"Incorrect AP"}, false, true, 0, 0, 0, 0, "",
       "", "", "", 0, 0},
      {"ad hoc asks the channel", "00", '1', "Peer", true, {Answer("Select Channel", "9")}, {}, true, true, 0, 2, 2,
       9, "00", "", "", "Peer", 0, 0},
      {"hidden ssid: empty, 33 characters, a bad character, then a name",
       "00",
       '0',
       "",
       true,
       {Answer("SSID for hidden AP", ""), Answer("SSID for hidden AP", too_long_ssid),
        Answer("SSID for hidden AP", "bad!name"), Answer("SSID for hidden AP", "Hidden Net")},
       {"Incorrect SSID", "Incorrect SSID", "Invalid SSID Format"},
       true,
       true,
       0,
       2,
       1,
       0,
       "00",
       "",
       "",
       "Hidden Net",
       0,
       0},
      {"hidden ssid cancelled", "00", '0', "", true, {Answer("SSID for hidden AP", "x", false)}, {}, false, true, 0,
       0, 0, 0, "", "", "", "", 0, 0},
      {"bad characters in a surveyed ssid", "00", '0', "caf\xC3\xA9", true, {}, {}, true, false, 0, 0, 0, 0, "00",
       "", "", "", 0, 0},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The WPA2 capability is switched per case. A WPA2-only network on a device without it is
    // refused with "Incorrect AP"; WPA2 "auto" is taken as WPA instead.
    WirelessCam cam(std::map<std::string, std::string>{{"capability_wireless_encrypt_wpa2", c.wpa2_device ? "1" : "0"}});
    cam.SetSurvey(SurveyLine("01", c.mode, c.ssid, kBssid, " 6", c.security.c_str(), "70"));
    Open(cam, 1);
    EnterSurvey();
    ASSERT_EQ(List()->GetItemCount(), 1);
    // Boxes is created before the script and outlives it, so boxes raised while the key dialogs
    // are being answered are recorded.
    Boxes boxes;
    {
      // The inner scope ends the script right after the selection. Its destructor checks that
      // every scripted answer was used before the record is compared.
      ModalScript script;
      for (const auto& step : c.dialogs) script.Add(step);
      SelectRow(0);
    }
    EXPECT_EQ(boxes.Titles(), c.boxes);
    EXPECT_EQ(dialog_->APChosen(), c.chosen);
    // SSIDValid is only meaningful once something was chosen.
    if (c.chosen) { EXPECT_EQ(dialog_->SSIDValid(), c.ssid_valid); }
    const session::WirelessRecord& ap = dialog_->ChosenAP();
    EXPECT_EQ(ap.encryption, c.encryption);
    EXPECT_EQ(ap.algorithm, c.algorithm);
    EXPECT_EQ(ap.mode, c.mode_value);
    EXPECT_EQ(ap.channel, c.channel);
    EXPECT_EQ(ap.security, c.security_after);
    EXPECT_EQ(ap.keys[0], c.key1);
    EXPECT_EQ(ap.preshared_key, c.psk);
    EXPECT_EQ(ap.ssid, c.ssid_after);
    EXPECT_EQ(ap.key_format, c.key_format);
    EXPECT_EQ(ap.key_length, c.key_length);
    // Every case that sets a WEP key length also expects default key 1.
    if (c.key_length != 0) { EXPECT_EQ(ap.default_key, 1); }
    // A cancelled choice leaves no row selected, so the row can be chosen again.
    EXPECT_EQ(List()->GetSelectedRow() != wxNOT_FOUND, c.chosen);
    // A hidden-network SSID typed into the dialog also fills the row's SSID cell.
    if (c.ssid.empty() && c.chosen) { EXPECT_EQ(List()->GetTextValue(0, 1), c.ssid_after); }
    // The dialog is destroyed before the keeper it points to, as in TearDown.
    dialog_->Destroy();
    dialog_ = nullptr;
    Settle();
    keeper_.reset();
  }
}

// The survey line claims an SSID length of 40. Selecting it counts as chosen, with an invalid and
// empty SSID, and shows the length box. Next shows the same box again and stays on the survey
// page.
TEST_F(WirelessPages, AnOverlongSurveyedSSIDIsRefusedAtSelectionAndAtNext) {
  WirelessCam cam;
  cam.SetSurvey(SurveyLine("01", '0', "Overlong", kBssid, " 9", "00", "20", 40));
  Open(cam, 1);
  EnterSurvey();
  Boxes boxes;
  SelectRow(0);
  EXPECT_TRUE(dialog_->APChosen());
  EXPECT_FALSE(dialog_->SSIDValid());
  EXPECT_TRUE(dialog_->ChosenAP().ssid.empty());
  Click("m_btnNetwork_WirelessNext");
  EXPECT_EQ(boxes.shown, (std::vector<std::pair<wxString, wxString>>{
                             {"Incorrect SSID", "The length of SSID should be 1~32 characters"},
                             {"Incorrect SSID", "The length of SSID should be 1~32 characters"}}));
  EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_Wireless");
}

// Test code "01" makes the first connection test fail, and the status page reports the failure.
// After going back, code "00" makes the second test pass. Neither a second survey nor a second
// status page is expected.
TEST_F(WirelessPages, ConnectionTestFailsThenPassesWithRealButtons) {
  WirelessCam cam;
  cam.SetSurvey(SurveyLine("01", '0', "LabNet", kBssid, " 6", "22", "90"));
  cam.SetTestCode("01");
  Open(cam, 1);
  EnterSurvey();
  {
    ModalScript script;
    script.Add(Answer("dlgNetwork_WPA", "labkey1234"));
    SelectRow(0);
  }
  ASSERT_TRUE(dialog_->APChosen());
  Boxes boxes;
  // Yes to switching to the wireless connection starts the test.
  boxes.answers = {wxYES};
  Click("m_btnNetwork_WirelessNext");
  EXPECT_EQ(boxes.Titles(), (std::vector<wxString>{"Wireless Connection Testing"}));
  ASSERT_EQ(cam.TestStarts().size(), 1u);
  const std::string start = cam.TestStarts()[0];
  // The test start body is expected to carry the chosen SSID, mode, security code, typed key and
  // this PC's address.
  for (const char* line : {"EZ_SSID=\"LabNet\"", "EZ_NetworkType=Infra", "EZ_Encrypt=22", "EZ_Key=\"labkey1234\"",
                           "EZ_RemoteIP=192.168.0.10"})
    EXPECT_NE(start.find(line), std::string::npos) << line << " in " << start;
  EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_WirelessUnplug");
  // The status page is appended as the third notebook page.
  EXPECT_EQ(dialog_->Notebook()->GetPageText(2), "Step3>> Wireless Status");
  EXPECT_FALSE(dialog_->ConnectionSucceeded());
  EXPECT_FALSE(Control("m_staticTextWirelessConnectSuccess")->IsShown());
  EXPECT_TRUE(Control("m_staticTextWirelessConnectFailed")->IsShown());
  EXPECT_FALSE(Control("m_staticTextWirelessNoSelected")->IsShown());
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_status_failed"));

  // Back to the survey page, the device can connect now: Next again.
  Click("m_btnNetwork_WirelessUnplugBack");
  EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_Wireless");
  EXPECT_EQ(cam.Surveys(), 1) << "the automatic survey runs once";
  cam.SetTestCode("00");
  boxes.answers = {wxYES};
  Click("m_btnNetwork_WirelessNext");
  EXPECT_EQ(cam.TestStarts().size(), 2u);
  EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 3u) << "the status page is appended once";
  EXPECT_TRUE(dialog_->ConnectionSucceeded());
  EXPECT_TRUE(Control("m_staticTextWirelessConnectSuccess")->IsShown());
  EXPECT_FALSE(Control("m_staticTextWirelessConnectFailed")->IsShown());
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_status_success"));
  for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << problem;

  // The record went to the model: apply would send the chosen network.
  EXPECT_EQ(keeper_->GetWireless().ssid, "LabNet");
  EXPECT_EQ(keeper_->GetWireless().encryption, 3);
}

// Two paths that never start a connection test. If nothing is chosen, Next shows only "Keep
// Original Wireless Setting"; if a row is chosen, No is answered to the test question. Both end on
// the status page with "nothing selected", and the model keeps HomeAP.
TEST_F(WirelessPages, NoChoiceOrNoToTheTestKeepsTheDeviceSettings) {
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "No to the test" : "nothing chosen");
    WirelessCam cam;
    cam.SetSurvey(SurveyLine("01", '0', "LabNet", kBssid, " 6", "00", "90"));
    Open(cam, 1);
    EnterSurvey();
    Boxes boxes;
    if (choose) {
      SelectRow(0);
      boxes.answers = {wxNO};
    }
    Click("m_btnNetwork_WirelessNext");
    EXPECT_EQ(boxes.Titles(), std::vector<wxString>{choose ? "Wireless Connection Testing"
                                                           : "Keep Original Wireless Setting"});
    EXPECT_TRUE(cam.TestStarts().empty());
    EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_WirelessUnplug");
    EXPECT_TRUE(Control("m_staticTextWirelessNoSelected")->IsShown());
    EXPECT_FALSE(Control("m_staticTextWirelessConnectSuccess")->IsShown());
    EXPECT_FALSE(Control("m_staticTextWirelessConnectFailed")->IsShown());
    EXPECT_EQ(keeper_->GetWireless().ssid, "HomeAP");
    if (!choose) { EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_status_none")); }
    dialog_->Destroy();
    dialog_ = nullptr;
    Settle();
    keeper_.reset();
  }
}

// What the apply step would send of the wireless parameters.
std::map<std::string, std::string> SentWireless(WirelessCam& cam, session::CServerKeeper& keeper) {
  // Pushes the model to the device, expecting 0, then splits each setparam body at '&' and the
  // first '='. Only names starting with "wireless_" are kept, and a later body overwrites an
  // earlier value of the same name. For example, "wireless_ssid=LabNet&system_x=1" gives
  // {wireless_ssid: LabNet}. Values are not URL-decoded.
  EXPECT_EQ(ServerManager_UpdateRemoteConfigBlock(keeper.server()), 0);
  std::map<std::string, std::string> sent;
  for (const std::string& body : cam.SetParams()) {
    size_t start = 0;
    while (start < body.size()) {
      size_t amp = body.find('&', start);
      const std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      const size_t eq = pair.find('=');
      // rfind with position 0 can only match at the start, so it is a prefix test.
      if (pair.rfind("wireless_", 0) == 0 && eq != std::string::npos) sent[pair.substr(0, eq)] = pair.substr(eq + 1);
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
  }
  return sent;
}

// The device starts on WEP with key "abcde". A WPA2 network is then chosen and tested. Four ways
// follow: keep it; go back and answer No; go back, unselect and press Next; or call
// KeepDeviceWireless. Only keeping it may send the tested network.
TEST_F(WirelessPages, BackAndNoAfterATestLeavesTheDeviceAsItWas) {
  enum Way { kKeep, kNoToTheTest, kNoAPChosen, kDeclined };
  for (const Way way : {kKeep, kNoToTheTest, kNoAPChosen, kDeclined}) {
    // The trace shows the enum's number, 0 to 3, in declaration order.
    SCOPED_TRACE(way);
    WirelessCam cam(std::map<std::string, std::string>{
        {"wireless_encrypt", "1"}, {"wireless_key1", "abcde"}, {"wireless_keyformat", "ascii"}});
    cam.SetSurvey(SurveyLine("01", '0', "LabNet", kBssid, " 6", "22", "90"));
    Open(cam, 1);
    EnterSurvey();
    {
      ModalScript script;
      script.Add(Answer("dlgNetwork_WPA", "labkey1234"));
      SelectRow(0);
    }
    Boxes boxes;
    boxes.answers = {wxYES};
    Click("m_btnNetwork_WirelessNext");
    ASSERT_EQ(cam.TestStarts().size(), 1u);
    // The record is in the model and the test has queued its findings.
    EXPECT_EQ(keeper_->GetWireless().ssid, "LabNet");
    if (way == kNoToTheTest || way == kNoAPChosen) {
      Click("m_btnNetwork_WirelessUnplugBack");
      if (way == kNoAPChosen) SelectRow(-1);
      boxes.answers = {wxNO};
      // With nothing chosen, Next shows a box that is not a Yes/No question (as in the previous
      // test), so no answer is queued.
      if (way == kNoAPChosen) boxes.answers.clear();
      Click("m_btnNetwork_WirelessNext");
      EXPECT_TRUE(Control("m_staticTextWirelessNoSelected")->IsShown());
    }
    if (way == kDeclined) dialog_->KeepDeviceWireless();
    const auto sent = SentWireless(cam, *keeper_);
    if (way == kKeep) {
      EXPECT_EQ(sent.at("wireless_ssid"), "LabNet");
      EXPECT_EQ(sent.at("wireless_presharedkey"), "labkey1234");
    } else {
      // Whatever is sent is what the device already has.
      const std::map<std::string, std::string> device = {
          {"wireless_ssid", "HomeAP"},    {"wireless_wlmode", "Infra"},    {"wireless_encrypt", "1"},
          {"wireless_key1", "abcde"},     {"wireless_keyformat", "ascii"}, {"wireless_presharedkey", ""},
          {"wireless_algorithm", "TKIP"}, {"wireless_authmode", "open"},   {"wireless_keylength", "64"},
          {"wireless_keyselect", "1"},    {"wireless_key2", ""},           {"wireless_key3", ""},
          {"wireless_key4", ""},          {"wireless_channel", "6"}};
      // Every wireless parameter that is sent must equal the device's current value. Parameters
      // left unsent are allowed.
      for (const auto& [name, value] : sent) {
        ASSERT_TRUE(device.count(name)) << name;
        EXPECT_EQ(value, device.at(name)) << name;
      }
      EXPECT_EQ(keeper_->GetWireless().ssid, "HomeAP");
      EXPECT_EQ(keeper_->GetWireless().encryption, 1);
    }
    dialog_->Destroy();
    dialog_ = nullptr;
    Settle();
    keeper_.reset();
  }
}

// Worker start results of -1 and -2 are expected to give distinct "Fatal Error" messages, first
// for the automatic survey and then for the connection test.
TEST_F(WirelessPages, AWorkerThatCannotStartIsReportedAndThePageStays) {
  struct Case {
    int32_t started;
    const char* message;
  };
  for (const Case c : {Case{-1, "Insufficient resource when create new thread!"}, Case{-2, "Cannot run thread!"}}) {
    SCOPED_TRACE(c.message);
    WirelessCam cam;
    cam.SetSurvey(SurveyLine("01", '0', "LabNet", kBssid, " 6", "00", "90"));
    // The flag is shared, so flipping *fail later changes what the dialog's copy of the lambda
    // returns.
    auto fail = std::make_shared<bool>(true);
    Open(cam, 1, [fail, c] { return *fail ? c.started : 0; });
    Boxes boxes;
    dialog_->AddSmartWirelessPage();
    dialog_->SelectNextPage();
    Settle();
    // The automatic survey could not start: told, and no wait was left open.
    EXPECT_EQ(boxes.shown, (std::vector<std::pair<wxString, wxString>>{{"Fatal Error", c.message}}));
    // The failed start sent no survey request and left the list empty.
    EXPECT_EQ(cam.Surveys(), 0);
    EXPECT_EQ(List()->GetItemCount(), 0);

    *fail = false;
    // Once workers can start, the refresh button surveys and fills the list.
    Click("m_btnNetwork_WirelessSiteSurvey");
    ASSERT_EQ(List()->GetItemCount(), 1);
    SelectRow(0);

    *fail = true;
    boxes.shown.clear();
    boxes.answers = {wxYES};
    // The test question is asked first and answered Yes. The failed start then shows the error,
    // sends no start request, and adds no status page (two pages remain).
    Click("m_btnNetwork_WirelessNext");
    EXPECT_EQ(boxes.shown, (std::vector<std::pair<wxString, wxString>>{
                               {"Wireless Connection Testing",
                                "Do you need to switch to WLAN connection now?\nPress \"Yes\", then your device will "
                                "try to connect to the AP."},
                               {"Fatal Error", c.message}}));
    EXPECT_TRUE(cam.TestStarts().empty());
    EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_Wireless");
    EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 2u);
    dialog_->Destroy();
    dialog_ = nullptr;
    Settle();
    keeper_.reset();
  }
}

// ---- Classic page

class ClassicPage : public WirelessPages {
 protected:
  // Opens in Manual Setup (smart 0), appends the classic page and moves to it.
  void OpenClassic(WirelessCam& cam) {
    Open(cam, 0);
    dialog_->AddClassicWirelessPage();
    dialog_->SelectNextPage();
    Settle();
    ASSERT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_WirelessClassic");
  }
  wxChoice* ChoiceCtrl(const char* name) { return wxDynamicCast(Control(name), wxChoice); }
  wxTextCtrl* Text(const char* name) { return wxDynamicCast(Control(name), wxTextCtrl); }
  // Selects an entry as the user would.
  void Choose(const char* name, int index) {
    wxChoice* choice = ChoiceCtrl(name);
    ASSERT_NE(choice, nullptr) << name;
    ASSERT_LT(index, static_cast<int>(choice->GetCount())) << name;
    // The event is sent by hand, after the programmatic SetSelection, so the page's choice handler
    // runs as it would for a click.
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->ProcessWindowEvent(event);
    Settle();
  }
  std::vector<wxString> Entries(const char* name) {
    std::vector<wxString> entries;
    for (const wxString& e : ChoiceCtrl(name)->GetStrings()) entries.push_back(e);
    return entries;
  }
};

// The device is Ad-Hoc on channel 12, using WEP with key 3 as default. The channel choice lists 1
// to 13 from wlan_ch.cgi. In Ad-Hoc the channel is enabled and the encryption choice offers only
// None and WEP.
TEST_F(ClassicPage, LoadsTheDeviceSettingsWithTheDeviceChannelRange) {
  WirelessCam cam(std::map<std::string, std::string>{{"wireless_wlmode", "Adhoc"}, {"wireless_channel", "12"}, {"wireless_encrypt", "1"},
                   {"wireless_key1", "0123456789"}, {"wireless_keyselect", "3"}});
  OpenClassic(cam);
  EXPECT_EQ(Text("m_textCtrlSSID")->GetValue(), "HomeAP");
  EXPECT_EQ(ChoiceCtrl("m_choiceChannel")->GetCount(), 13u);
  EXPECT_EQ(ChoiceCtrl("m_choiceChannel")->GetStringSelection(), "12");
  EXPECT_EQ(ChoiceCtrl("m_choiceWirelessMode")->GetStringSelection(), "Ad-Hoc");
  EXPECT_TRUE(Control("m_choiceChannel")->IsEnabled());
  EXPECT_EQ(Entries("m_choiceEncrypt"), (std::vector<wxString>{"None", "WEP"}));
  EXPECT_EQ(ChoiceCtrl("m_choiceEncrypt")->GetStringSelection(), "WEP");
  EXPECT_TRUE(Control("m_pnlWEP")->IsShown());
  EXPECT_FALSE(Control("m_pnlWPA")->IsShown());
  EXPECT_TRUE(wxDynamicCast(Control("m_radioBtnKey3"), wxRadioButton)->GetValue());
  EXPECT_EQ(Text("m_textCtrlKey1")->GetValue(), "0123456789");
  // The default-key radio buttons are one group: choosing one clears the others.
  wxDynamicCast(Control("m_radioBtnKey2"), wxRadioButton)->SetValue(true);
  EXPECT_FALSE(wxDynamicCast(Control("m_radioBtnKey3"), wxRadioButton)->GetValue());
  EXPECT_FALSE(wxDynamicCast(Control("m_radioBtnKey1"), wxRadioButton)->GetValue());
  for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_classic_wep"));
}

// With the default open Infrastructure setup, all four encryption entries are offered and the
// channel choice is disabled.
TEST_F(ClassicPage, LinkRulesFollowTheEncryptionAndTheMode) {
  WirelessCam cam;
  OpenClassic(cam);
  EXPECT_EQ(Entries("m_choiceEncrypt"), (std::vector<wxString>{"None", "WEP", "WPA-PSK", "WPA2-PSK"}));
  EXPECT_FALSE(Control("m_choiceChannel")->IsEnabled());
  struct Case {
    int encryption;
    bool wep, wpa;
  };
  // Index 1 shows only the WEP panel, indexes 2 and 3 show only the WPA panel, and 0 shows
  // neither.
  for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, false, true}}) {
    SCOPED_TRACE(c.encryption);
    Choose("m_choiceEncrypt", c.encryption);
    EXPECT_EQ(Control("m_pnlWEP")->IsShown(), c.wep);
    EXPECT_EQ(Control("m_pnlWPA")->IsShown(), c.wpa);
  }
  Choose("m_choiceEncrypt", 2);
  EXPECT_TRUE(Control("m_choiceAlgorithm")->IsShown());
  for (const std::string& problem : guitest::ClippedControls(dialog_)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog_, "setup_wireless_classic_wpa"));
  // Ad-Hoc offers no WPA: the choice falls back to None and the WPA panel goes.
  Choose("m_choiceWirelessMode", 1);
  EXPECT_EQ(Entries("m_choiceEncrypt"), (std::vector<wxString>{"None", "WEP"}));
  EXPECT_EQ(ChoiceCtrl("m_choiceEncrypt")->GetSelection(), 0);
  EXPECT_FALSE(Control("m_pnlWPA")->IsShown());
  EXPECT_TRUE(Control("m_choiceChannel")->IsEnabled());
  // WEP survives the way back to Infrastructure.
  Choose("m_choiceEncrypt", 1);
  Choose("m_choiceWirelessMode", 0);
  EXPECT_EQ(ChoiceCtrl("m_choiceEncrypt")->GetSelection(), 1);
  EXPECT_TRUE(Control("m_pnlWEP")->IsShown());
  EXPECT_FALSE(Control("m_choiceChannel")->IsEnabled());
}

// All cases run on one dialog. A refused case must show exactly one box, whose title is given by
// refused, and stay on the page. An accepted case must show no box and save the page's values into
// the model.
TEST_F(ClassicPage, RestrictionsFollowTheEncryptionChoice) {
  struct Case {
    const char* name;
    std::string ssid;
    int encryption, key_length, key_format;
    std::vector<std::string> keys;
    std::string psk;
    const char* refused;  // title, or null when Next goes on
  };
  // k10 and k26 are hex keys of 10 and 26 characters. g26 and g64 each end in 'g', which is not a
  // hex digit.
  const std::string k10 = "0123456789", k26 = "0123456789abcdefABCDEF0123", g26 = "0123456789abcdefABCDEF012g";
  const std::string hex64(64, 'a'), g64 = std::string(63, 'a') + "g";
  const std::vector<Case> cases = {
      {"empty ssid", "", 0, 0, 0, {"", "", "", ""}, "", "Invalid SSID Format"},
      {"bad ssid", "bad!", 0, 0, 0, {"", "", "", ""}, "", "Invalid SSID Format"},
      {"none ignores keys", "Lab", 0, 0, 0, {"x", "", "", ""}, "", nullptr},
      {"wep 64 hex", "Lab", 1, 0, 0, {k10, k10, k10, k10}, "", nullptr},
      {"wep 64 hex with 5", "Lab", 1, 0, 0, {"abcde", k10, k10, k10}, "", "Invalid WEP Key Format"},
      {"wep 64 ascii", "Lab", 1, 0, 1, {"abcde", "ABCDE", "12345", "a1b2c"}, "", nullptr},
      {"wep 64 ascii with 10", "Lab", 1, 0, 1, {k10, "ABCDE", "12345", "a1b2c"}, "", "Invalid WEP Key Format"},
      {"wep 128 hex", "Lab", 1, 1, 0, {k26, k26, k26, k26}, "", nullptr},
      {"wep 128 hex with a g", "Lab", 1, 1, 0, {k26, k26, g26, k26}, "", "Invalid WEP Key Format"},
      {"wep 64 hex with a z", "Lab", 1, 0, 0, {k10, "012345678z", k10, k10}, "", "Invalid WEP Key Format"},
      {"wep empty fourth key", "Lab", 1, 0, 0, {k10, k10, k10, ""}, "", "Invalid WEP Key Format"},
      {"wpa 7", "Lab", 2, 0, 0, {"", "", "", ""}, "abcdefg", "Invalid WPA Key Format"},
      {"wpa 64 hex", "Lab", 2, 0, 0, {"", "", "", ""}, hex64, nullptr},
      {"wpa 64 with a g", "Lab", 2, 0, 0, {"", "", "", ""}, g64, "Invalid WPA Key Format"},
      {"wpa2 7", "Lab", 3, 0, 0, {"", "", "", ""}, "abcdefg", "Invalid WPA2 Key Format"},
      {"wpa2 8", "Lab", 3, 0, 0, {"", "", "", ""}, "abcdefgh", nullptr},
  };
  WirelessCam cam;
  OpenClassic(cam);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ChangeValue sends no event; the page reads the fields when Next is pressed.
    Text("m_textCtrlSSID")->ChangeValue(c.ssid);
    Choose("m_choiceEncrypt", c.encryption);
    // Key length and format are set only for WEP. Per the case names, length index 0 is 64 and 1
    // is 128, while format index 0 is hex and 1 is ASCII.
    if (c.encryption == 1) {
      Choose("m_choiceKeyLength", c.key_length);
      Choose("m_choiceKeyFormat", c.key_format);
    }
    const char* keys[] = {"m_textCtrlKey1", "m_textCtrlKey2", "m_textCtrlKey3", "m_textCtrlKey4"};
    for (int i = 0; i < 4; ++i) Text(keys[i])->ChangeValue(c.keys[i]);
    Text("m_textCtrlPreSharedKey")->ChangeValue(c.psk);
    Boxes boxes;
    Click("m_btnNetwork_WirelessClassicNext");
    if (c.refused != nullptr) {
      EXPECT_EQ(boxes.Titles(), std::vector<wxString>{c.refused});
      EXPECT_EQ(dialog_->SelectedPanelName(), "pnlNetwork_WirelessClassic");
    } else {
      // The streamed message is only evaluated when the expectation fails, so shown[0] is read
      // only when a box exists.
      EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].first;
      // Saved through the batch item: the model holds the page's values.
      EXPECT_EQ(keeper_->GetWireless().ssid, c.ssid);
      EXPECT_EQ(keeper_->GetWireless().encryption, c.encryption);
      if (c.encryption == 1) { EXPECT_EQ(keeper_->GetWireless().keys[3], c.keys[3]); }
      if (c.encryption >= 2) { EXPECT_EQ(keeper_->GetWireless().preshared_key, c.psk); }
      // The Apply page may follow; come back for the next case.
      if (dialog_->SelectedPanelName() != "pnlNetwork_WirelessClassic") {
        dialog_->SelectPreviousPage();
        Settle();
      }
    }
  }
}

// A 35-character SSID from the device is shown in full, but Next refuses it until it is shortened.
// Without wireless_algorithm the algorithm choice and its label are hidden, and 0 is saved.
// Without the WPA2 capability, WPA2-PSK is not offered.
TEST_F(ClassicPage, ALongerDeviceSSIDIsShownWholeAndRefusedOnNext) {
  const std::string ssid35(35, 'S');
  WirelessCam cam(std::map<std::string, std::string>{{"wireless_ssid", ssid35}, {"wireless_algorithm", "<none>"},
                   {"capability_wireless_encrypt_wpa2", "0"}});
  OpenClassic(cam);
  EXPECT_EQ(Text("m_textCtrlSSID")->GetValue(), ssid35);
  // Without wireless_algorithm the algorithm is neither shown nor saved.
  EXPECT_FALSE(Control("m_choiceAlgorithm")->IsShown());
  EXPECT_FALSE(Control("m_staticText661")->IsShown());
  EXPECT_EQ(Entries("m_choiceEncrypt"), (std::vector<wxString>{"None", "WEP", "WPA-PSK"}));
  Boxes boxes;
  Click("m_btnNetwork_WirelessClassicNext");
  EXPECT_EQ(boxes.shown, (std::vector<std::pair<wxString, wxString>>{
                             {"Incorrect SSID", "The length of SSID should be 1~32 characters"}}));
  Text("m_textCtrlSSID")->ChangeValue("Short");
  boxes.shown.clear();
  Click("m_btnNetwork_WirelessClassicNext");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(keeper_->GetWireless().ssid, "Short");
  EXPECT_EQ(keeper_->GetWireless().algorithm, 0);
}

}  // namespace
