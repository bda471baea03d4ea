// The setup dialog with its System, Network, PPPoE and Apply pages, driven
// through its buttons against a keeper connected to a scripted device on
// loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "devaccess/server_manager.h"
#include "gui/common/gui_interaction.h"
#include "gui/common/message_box.h"
#include "gui/wizard/dlg_setup.h"
#include "gui/wizard/pppoe_tester.h"
#include "gui_support.h"
#include "session/server_keeper.h"
#include "session/session_status.h"
#include "support/fake_clock.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"

namespace {

using guitest::Settle;
using testing_support::HttpApiCamera;

// An HTTP-API device on loopback: Basic credentials root:pass, its
// parameters, setparam, and the PPPoE test pages with scripted codes.
class ScriptedDevice {
 public:
  // Registers three pages on the camera. The stop page answers empty. The start page takes the
  // next scripted code into code_. The result page returns code_ in quotes with CRLF. With
  // ScriptPPPoE({"02", "00"}), the first start makes the result "'02'\r\n", the second "'00'\r\n",
  // and every later start "'00'\r\n" because the queue is empty.
  ScriptedDevice() {
    camera_.ServeText("/cgi-bin/admin/pppoe_test_stop.cgi", "");
    // The handler shares pppoe_codes_ and code_ with ScriptPPPoE and the result handler, so every
    // access takes mutex_.
    camera_.Serve("/cgi-bin/admin/pppoe_test_start.cgi", [this](const testing_support::CameraRequest&) {
      std::lock_guard lock(mutex_);
      // The code is picked when a test starts, not when the result is read, so repeated result
      // polls within one test all see the same code.
      code_ = pppoe_codes_.empty() ? "00" : pppoe_codes_.front();
      if (!pppoe_codes_.empty()) pppoe_codes_.pop_front();
      return HttpApiCamera::Ok("");
    });
    // Returns whatever the last start picked, or the initial "00" if no test has started yet.
    camera_.Serve("/cgi-bin/admin/pppoe_test_getresult.cgi", [this](const testing_support::CameraRequest&) {
      std::lock_guard lock(mutex_);
      return HttpApiCamera::Ok("'" + code_ + "'\r\n");
    });
  }
  // SetUp hands this port to the loopback connection so the keeper talks to this device.
  uint16_t port() const { return camera_.port(); }
  // Codes the PPPoE result page gives, one per test; "00" when none is left.
  void ScriptPPPoE(std::deque<std::string> codes) {
    std::lock_guard lock(mutex_);
    pppoe_codes_ = std::move(codes);
  }
  int Count(const std::string& path) const { return camera_.Count(path); }

 private:
  // Starts from the camera's default parameters, adds a PPPoE account and removes one RTSP key.
  // The PPPoE tests expect "isp-user" to appear in the username field.
  static HttpApiCamera::Params Params() {
    HttpApiCamera::Params params = HttpApiCamera::DefaultParams();
    params["network_pppoe_user"] = "isp-user";
    params["network_pppoe_pass"] = "secret";
    params.erase("network_rtsp_s1_accessname");
    return params;
  }

  std::mutex mutex_;
  std::deque<std::string> pppoe_codes_;
  std::string code_ = "00";
  // Members are destroyed in reverse order, so the camera goes first, before mutex_, pppoe_codes_
  // and code_, which its handlers read.
  HttpApiCamera camera_{Params(), "pass"};  // last: serves until destroyed
};

// Message boxes, answered by title, recorded in order.
struct Box {
  wxString message, title;
  long style;
};
// Installs the answerer for its own lifetime. A test makes one per case, so answers and records
// never leak between cases.
class Boxes {
 public:
  std::vector<Box> shown;
  std::map<wxString, std::deque<int>> answers;  // by title; wxNO when none is left

  Boxes() {
    // Every box is recorded. A box without wxYES_NO gets wxOK. A yes/no box pops the queue for its
    // exact title. For example, with answers["Network Type"] = {wxYES}, the first "Network Type"
    // question gets wxYES and any later one gets wxNO.
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long style) {
      shown.push_back({m, t, style});
      if ((style & wxYES_NO) == 0) return static_cast<int>(wxOK);
      // operator[] creates an empty queue for a title that was never scripted, which then falls
      // through to wxNO.
      auto& queue = answers[t];
      if (queue.empty()) return static_cast<int>(wxNO);
      const int answer = queue.front();
      queue.pop_front();
      return answer;
    });
  }
  // Clears the answerer so that no box shown after this object is gone calls into its dangling
  // this.
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
  // Returns the titles in the order shown, so a test can compare the full sequence of questions,
  // duplicates included.
  std::vector<wxString> Titles() const {
    std::vector<wxString> titles;
    for (const Box& b : shown) titles.push_back(b.title);
    return titles;
  }
  // Matches the whole message text exactly, not a prefix.
  bool Saw(const wxString& message) const {
    for (const Box& b : shown)
      if (b.message == message) return true;
    return false;
  }
};

// Fails the queueing of one parameter.
class FailingParams : public ParamAccess {
 public:
  explicit FailingParams(std::string failing) : failing_(std::move(failing)) {}
  int32_t Get(const std::string&, std::string& value) override {
    value.clear();
    return -1;
  }
  int32_t Set(const std::string& name, const std::string&) override { return name == failing_ ? -1 : 0; }

 private:
  std::string failing_;
};

const wxString kUnknownError = "Unknown error. Please check the connection status of your cable/DSL modem.";

class SetupDialog : public testing::Test {
 protected:
  // Connects the keeper to the scripted device with password "pass", the same one the camera
  // checks.
  void SetUp() override {
    session::ConnectParams params = testing_support::LoopbackDevice(library_, device_.port(), kMac, "pass");
    // Nothing may broadcast or ping from here: the reboot wait finds nothing.
    session::KeeperEnvironment env = testing_support::QuietKeeperEnvironment(&clock_);
    keeper_.reset(session::CServerKeeper::Connect(params, ui_, env));
    // A failed assertion in SetUp ends the test here, so no test body runs with a null keeper_.
    ASSERT_NE(keeper_, nullptr);
    // Without DDNS and wireless the flow reaches the Apply page by itself.
    keeper_->values().ddns_supported = false;
    keeper_->values().wireless_supported = false;
  }
  // The dialog was given keeper_.get(), so it is hidden and destroyed before the keeper. Settle
  // drains events that are still queued before the keeper goes away.
  void TearDown() override {
    if (dialog_) {
      dialog_->Hide();
      dialog_.reset();
    }
    Settle();
    keeper_.reset();
  }

  CZN4DlgSetup* Open(int32_t smart, int32_t network_type) {
    SetupContext context;
    // inet_addr yields the address in network byte order, matching the address_be parameter the
    // ARP callback receives.
    context.profile.address = inet_addr("192.168.0.10");
    context.profile.mask = inet_addr("255.255.255.0");
    context.profile.gateway = inet_addr("192.168.0.1");
    context.profile.dns_server = inet_addr("192.168.0.1");
    context.profile.second_dns_server = inet_addr("8.8.8.8");
    context.interaction = &ui_;
    // Counts each probe, then defers to arp_ at call time, so a test may replace arp_ after Open
    // and the next probe uses the new answer.
    context.answers_arp = [this](uint32_t address_be) {
      ++arp_probes_;
      return arp_(address_be);
    };
    // Also read at call time: a test sets start_result_ to -1 or -2 to make worker starts fail
    // with their own messages.
    context.start_override = [this] { return start_result_; };
    dialog_ = std::make_unique<CZN4DlgSetup>(nullptr, std::move(context), keeper_.get(), smart);
    dialog_->SetNetworkType(network_type);
    EXPECT_EQ(dialog_->InitPages(), 0);
    dialog_->Show();
    Settle();
    return dialog_.get();
  }

  wxWindow* Find(const char* name) const { return dialog_->FindWindow(XRCID(name)); }
  // Refuses hidden buttons, so a test cannot press a button on a page that is not the selected
  // one. Settle runs the events the click queued before the test looks at the result.
  void Click(const char* name) {
    wxWindow* button = Find(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->IsShownOnScreen()) << name << " is not on the shown page";
    guitest::Click(button);
    Settle();
  }
  // ChangeValue sends no text event, so the text is seen only when a button handler reads the
  // field. It also works on disabled fields.
  void Type(const char* name, const wxString& text) {
    auto* field = wxDynamicCast(Find(name), wxTextCtrl);
    ASSERT_NE(field, nullptr) << name;
    field->ChangeValue(text);
  }
  wxString Text(const char* name) const {
    auto* field = wxDynamicCast(Find(name), wxTextCtrl);
    return field != nullptr ? field->GetValue() : wxString("<none>");
  }
  // SetValue alone sends no event. The checkbox event is built and processed by hand so that the
  // dialog's handler enables or disables its fields.
  void SetCheck(const char* name, bool on) {
    auto* box = wxDynamicCast(Find(name), wxCheckBox);
    ASSERT_NE(box, nullptr);
    box->SetValue(on);
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetEventObject(box);
    click.SetInt(on ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(click);
    Settle();
  }
  // Page titles in order. The notebook grows as the wizard advances: one page at the start, three
  // after a manual LAN step.
  std::vector<wxString> Tabs() const {
    std::vector<wxString> titles;
    for (size_t i = 0; i < dialog_->Notebook()->GetPageCount(); ++i)
      titles.push_back(dialog_->Notebook()->GetPageText(i));
    return titles;
  }
  wxString Page() const { return dialog_->SelectedPanelName(); }
  // Each clipped control becomes a separate non-fatal failure tagged with the shot name. The
  // screenshot is saved even when controls are clipped.
  void Shoot(const std::string& name) {
    Settle();
    for (const std::string& problem : guitest::ClippedControls(dialog_.get())) ADD_FAILURE() << name << ": " << problem;
    EXPECT_TRUE(guitest::SaveScreenshot(dialog_.get(), name)) << name;
  }

  static constexpr uint8_t kMac[6] = {0x00, 0x02, 0xD1, 0x12, 0x34, 0x56};
  ScriptedDevice device_;
  testing_support::KeeperLibrary library_;
  // Waits cost nothing: the keeper's polls and reboot wait run at once.
  testing_support::FakeClock clock_{{.step_per_read = 1}};
  GuiInteraction ui_;
  std::unique_ptr<session::CServerKeeper> keeper_;
  std::unique_ptr<CZN4DlgSetup> dialog_;
  // By default no address answers ARP, so the first candidate is free.
  std::function<bool(uint32_t)> arp_ = [](uint32_t) { return false; };
  int arp_probes_ = 0;
  // Zero lets workers start normally.
  int32_t start_result_ = 0;
};

TEST_F(SetupDialog, ManualPagesCarryStepTitlesHeadersAndTheirSummary) {
  Boxes boxes;
  // Declining PPPoE sends the manual flow to the LAN page.
  boxes.answers["Network Type"] = {wxNO};
  Open(0, 5);
  EXPECT_EQ(Tabs(), (std::vector<wxString>{"Step 1>> System"}));
  EXPECT_EQ(dialog_->DrawnHeader(), std::make_pair(wxString("General Settings"), wxString("System, date, and time setup")));
  EXPECT_TRUE(Find("m_pnlDateTime")->IsShownOnScreen());
  Shoot("setup_manual_system");

  Click("m_btnSystem_Next");
  EXPECT_EQ(boxes.Titles(), (std::vector<wxString>{"Network Type"}));
  EXPECT_EQ(Page(), "pnlNetwork_LAN");
  EXPECT_EQ(dialog_->DrawnHeader(), std::make_pair(wxString("Network Settings"), wxString("Setup network configuration")));
  // The field shows the device's current address, which is the loopback address it was reached on.
  EXPECT_EQ(Text("m_textCtrlIPAddr"), "127.0.0.1");
  Shoot("setup_manual_lan");

  Click("m_btnNetwork_LANNext");
  EXPECT_EQ(Page(), "pnlApply");
  EXPECT_EQ(Tabs(), (std::vector<wxString>{"Step 1>> System", "Step 2>> Network Setting", "Step 3>> Apply"}));
  EXPECT_EQ(dialog_->DrawnHeader(), std::make_pair(wxString("Apply Settings"), wxString("Apply settings to the device")));
  EXPECT_EQ(XRCCTRL(*dialog_, "m_staticTextApply_System", wxStaticText)->GetLabel(), "System/Date/Time");
  // Only System and Network are expected. PPPoE was declined, and SetUp turned off DDNS and
  // wireless. Each row's label and bitmap are checked together.
  const std::pair<const char*, bool> rows[] = {{"System", true}, {"PPPoE", false}, {"Network", true},
                                               {"UPnP", false},  {"DDNS", false},  {"Wireless", false}};
  for (const auto& [row, shown] : rows) {
    EXPECT_EQ(Find(("m_staticTextApply_" + std::string(row)).c_str())->IsShown(), shown) << row;
    EXPECT_EQ(Find(("m_bitmapApply_" + std::string(row)).c_str())->IsShown(), shown) << row;
  }
  Shoot("setup_manual_apply");

  // Back and Next again: the same pages, no second Apply page.
  Click("m_btnNetwork_ApplyBack");
  EXPECT_EQ(Page(), "pnlNetwork_LAN");
  Click("m_btnNetwork_LANNext");
  EXPECT_EQ(Page(), "pnlApply");
  EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 3u);
  Click("m_btnNetwork_ApplyBack");
  Click("m_btnNetwork_LANBack");
  EXPECT_EQ(Page(), "pnlSystem");
  Click("m_btnSystem_Next");
  EXPECT_EQ(Page(), "pnlNetwork_LAN");
  // No second PPPoE question, no second mobile question.
  EXPECT_EQ(boxes.Titles(), (std::vector<wxString>{"Network Type", "Mobile Access Setup"}));
}

// The pages the wizard starts with, in each language of its catalogues: the
// step titles translated, nothing cut, photographed as lang_CODE_setup_*.
TEST_F(SetupDialog, SystemAndNetworkPagesInEveryLanguage) {
  // Each language gets a fresh dialog, and the dialog is destroyed at the end of the iteration, so
  // the next Open builds its pages under the next catalogue.
  for (const guitest::Language& language : guitest::kLanguages) {
    SCOPED_TRACE(language.code);
    guitest::LanguageScope scope(language);
    ASSERT_TRUE(scope.Loaded());
    const std::string prefix = std::string("lang_") + language.code + "_setup_";
    Boxes boxes;
    // The dialog shows translated titles, so the answer must be keyed by the translated title or
    // the answerer would fall back to wxNO by chance.
    boxes.answers[wxGetTranslation("Network Type")] = {wxNO};
    Open(0, 5);
    ASSERT_EQ(Tabs().size(), 1u);
    EXPECT_TRUE(Tabs()[0].StartsWith(wxGetTranslation("Step") + " 1>> ")) << Tabs()[0];
    // Proves the catalogue was applied and the tab did not fall back to the English title.
    EXPECT_NE(Tabs()[0], "Step 1>> System");
    Shoot(prefix + "system");
    Click("m_btnSystem_Next");
    EXPECT_EQ(Page(), "pnlNetwork_LAN");
    Shoot(prefix + "network");
    dialog_->Hide();
    dialog_.reset();
    Settle();
  }
}

TEST_F(SetupDialog, SmartSetupHidesDateTimeAndItsSummarySaysSystem) {
  Boxes boxes;
  // Answering yes must set mobile_view_wanted, which is checked after Next.
  boxes.answers["Mobile Access Setup"] = {wxYES};
  Open(1, 4);
  EXPECT_FALSE(Find("m_pnlDateTime")->IsShown());
  EXPECT_EQ(dialog_->DrawnHeader().second, "System setup");
  Shoot("setup_smart_system");
  Click("m_btnSystem_Next");
  // A DHCP network: no LAN page, DHCP on, straight on to Apply.
  EXPECT_EQ(Tabs(), (std::vector<wxString>{"Step 1>> System", "Step 2>> Apply"}));
  EXPECT_TRUE(keeper_->GetDHCP());
  EXPECT_TRUE(keeper_->values().mobile_view_wanted);
  EXPECT_EQ(XRCCTRL(*dialog_, "m_staticTextApply_System", wxStaticText)->GetLabel(), "System");
  EXPECT_FALSE(Find("m_staticTextApply_Network")->IsShown());
  Shoot("setup_smart_apply");
}

// Open(1, 2) with nothing scripted: the mobile question gets wxNO, and Next goes straight to
// Apply.
TEST_F(SetupDialog, TabClicksAreRefusedWithTheirMessage) {
  Boxes boxes;
  Open(1, 2);
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlApply");
  // The earlier questions are cleared so that only the refusal triggered by the tab change is
  // counted.
  boxes.shown.clear();
  dialog_->Notebook()->SetSelection(0);  // what a click on the first tab asks for
  Settle();
  EXPECT_EQ(Page(), "pnlApply");
  EXPECT_EQ(dialog_->DrawnHeader().first, "Apply Settings");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "Please use \"Next\" or \"Back\" button to go to other pages!\n");
  EXPECT_EQ(boxes.shown[0].title, "Go to other pages");
}

TEST_F(SetupDialog, SmartNetworkStepFollowsTheNetworkType) {
  struct Case {
    int32_t type;
    const char* next_page;
    bool dhcp;
    bool address_searched;
    std::vector<wxString> questions;
  };
  // Type 1 leads to the PPPoE page. Types 2 and 4 switch on DHCP. Types 3, 5 and 0 search for a
  // free static address by ARP. Type 3 also asks the DDNS question.
  const Case cases[] = {
      {1, "pnlNetwork_PPPoE", false, false, {}},
      {2, "pnlApply", true, false, {"Mobile Access Setup"}},
      {4, "pnlApply", true, false, {"Mobile Access Setup"}},
      {3, "pnlApply", false, true, {"DDNS", "Mobile Access Setup"}},
      {5, "pnlApply", false, true, {"Mobile Access Setup"}},
      {0, "pnlApply", false, true, {"Mobile Access Setup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Boxes boxes;
    // Earlier cases change the keeper's address and DHCP flag, so both are reset. DHCP starts at
    // the opposite of the expected value so that the change is visible.
    keeper_->values().address = "127.0.0.1";
    keeper_->values().dhcp = !c.dhcp;
    arp_probes_ = 0;
    Open(1, c.type);
    Click("m_btnSystem_Next");
    EXPECT_EQ(Page(), c.next_page);
    EXPECT_EQ(boxes.Titles(), c.questions);
    // Type 1 stops on the PPPoE page, so its DHCP flag is not checked.
    if (c.type != 1) {
      EXPECT_EQ(keeper_->GetDHCP(), c.dhcp);
    }
    // In smart setup the Network page is never shown, whatever the type.
    EXPECT_FALSE(dialog_->PageShown(CZN4DlgSetup::kShownNetwork));
    if (c.address_searched) {
      // A free address on the PC's subnet, with the PC's netmask, gateway and DNS.
      EXPECT_GT(arp_probes_, 0);
      // rfind with position 0 tests for the prefix: the found address must be on the PC's
      // 192.168.0.x subnet and must differ from the PC's own 192.168.0.10.
      EXPECT_EQ(keeper_->GetAddress().rfind("192.168.0.", 0), 0u) << keeper_->GetAddress();
      EXPECT_NE(keeper_->GetAddress(), "192.168.0.10");
      EXPECT_EQ(keeper_->values().subnet, "255.255.255.0");
      EXPECT_EQ(keeper_->values().gateway, "192.168.0.1");
      EXPECT_EQ(keeper_->values().dns1, "192.168.0.1");
      EXPECT_EQ(keeper_->values().dns2, "8.8.8.8");
    } else {
      EXPECT_EQ(arp_probes_, 0);
      EXPECT_EQ(keeper_->GetAddress(), "127.0.0.1");
    }
    dialog_.reset();
  }
}

TEST_F(SetupDialog, ManualNetworkStepAsksAboutPPPoEOnlyWhenTheDeviceHasANetworkType) {
  struct Case {
    bool has_network_type;
    int answer;
    const char* next_page;
    bool asked;
  };
  // Without network_type_supported no PPPoE question is shown, even with wxYES queued, and the
  // flow goes to the LAN page.
  const Case cases[] = {{true, wxYES, "pnlNetwork_PPPoE", true},
                        {true, wxNO, "pnlNetwork_LAN", true},
                        {false, wxYES, "pnlNetwork_LAN", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.has_network_type << " " << c.answer);
    Boxes boxes;
    boxes.answers["Network Type"] = {c.answer};
    keeper_->values().network_type_supported = c.has_network_type;
    Open(0, 4);
    Click("m_btnSystem_Next");
    EXPECT_EQ(Page(), c.next_page);
    EXPECT_EQ(boxes.Saw("Do you want to setup PPPoE for the device?"), c.asked);
    // Expects network type 1 only when the question was asked and answered yes; otherwise 6,
    // whatever type Open set.
    EXPECT_EQ(dialog_->NetworkType(), c.answer == wxYES && c.asked ? 1 : 6);
    // The second tab is step 2 whether it is the PPPoE or the LAN page.
    EXPECT_EQ(Tabs().at(1).BeforeFirst('>'), "Step 2");
    dialog_.reset();
  }
}

TEST_F(SetupDialog, LanPageChecksAddressesUnlessDHCPIsChecked) {
  Boxes boxes;
  boxes.answers["Network Type"] = {wxNO};
  Open(0, 5);
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlNetwork_LAN");
  // Field order matters: Case::values is typed into these in the same order.
  const char* const fields[] = {"m_textCtrlIPAddr", "m_textCtrlNetmask", "m_textCtrlGateway", "m_textCtrlDNS1",
                                "m_textCtrlDNS2"};
  // The check box switches exactly the five fields.
  for (const char* f : fields) EXPECT_TRUE(Find(f)->IsEnabled()) << f;
  SetCheck("m_chkNetwork_EnableDHCP", true);
  for (const char* f : fields) EXPECT_FALSE(Find(f)->IsEnabled()) << f;
  SetCheck("m_chkNetwork_EnableDHCP", false);
  for (const char* f : fields) EXPECT_TRUE(Find(f)->IsEnabled()) << f;

  struct Case {
    bool dhcp;
    std::vector<const char*> values;  // the five fields
    const char* refusal;              // null: Next moves on
  };
  // Checked DHCP accepts garbage in every field. Static mode refuses an empty, out-of-range,
  // three-part or space-padded address, an empty netmask and an empty gateway. It accepts empty
  // DNS fields but refuses malformed ones. Leading zeros are accepted and kept exactly as typed.
  const char* kIp = "Invalid IP address format! It should be between 0.0.0.0 ~ 255.255.255.255.";
  const Case cases[] = {
      {true, {"x", "y", "", "z", "1.2.3"}, nullptr},
      {false, {"", "255.255.255.0", "192.168.0.1", "", ""}, kIp},
      {false, {"256.1.1.1", "255.255.255.0", "192.168.0.1", "", ""}, kIp},
      {false, {"1.2.3", "255.255.255.0", "192.168.0.1", "", ""}, kIp},
      {false, {"192.168.0.5 ", "255.255.255.0", "192.168.0.1", "", ""}, kIp},
      {false, {"192.168.0.5", "", "192.168.0.1", "", ""},
       "Invalid netmask format! It should be between 0.0.0.0 ~ 255.255.255.255."},
      {false, {"192.168.0.5", "255.255.255.0", "", "", ""},
       "Invalid default gateway format! It should be between 0.0.0.0 ~ 255.255.255.255."},
      {false, {"192.168.0.5", "255.255.255.0", "192.168.0.1", "8.8.8", ""},
       "Invalid Domain Name Server 1 format! It should be between 0.0.0.0 ~ 255.255.255.255."},
      {false, {"192.168.0.5", "255.255.255.0", "192.168.0.1", "", "1.1.1.1.1"},
       "Invalid Domain Name Server 2 format! It should be between 0.0.0.0 ~ 255.255.255.255."},
      {false, {"001.002.003.004", "255.255.255.0", "192.168.0.1", "", ""}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0]);
    // Set each case, so the field enabling and the DHCP flag match c.dhcp before the values are
    // typed.
    SetCheck("m_chkNetwork_EnableDHCP", c.dhcp);
    for (int i = 0; i < 5; ++i) Type(fields[i], c.values[i]);
    boxes.shown.clear();
    Click("m_btnNetwork_LANNext");
    if (c.refusal == nullptr) {
      EXPECT_EQ(Page(), "pnlApply");
      EXPECT_EQ(keeper_->GetDHCP(), c.dhcp);
      if (!c.dhcp) {
        EXPECT_EQ(keeper_->GetAddress(), std::string(c.values[0]));
      }
      // An accepted case returns to the LAN page so that the next case starts there.
      Click("m_btnNetwork_ApplyBack");
    } else {
      EXPECT_EQ(Page(), "pnlNetwork_LAN");
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].message, c.refusal);
    }
  }
  // Repeated Back and Next cycles never add a page beyond System, Network and Apply.
  EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 3u);
}

TEST_F(SetupDialog, PPPoEPageRefusesBadAccountsBeforeAnythingIsSent) {
  Boxes boxes;
  boxes.answers["Network Type"] = {wxYES};
  // With flag_byte set to 1 the Test button is shown in manual setup, as the next test checks.
  keeper_->identity().flag_byte = 1;  // the device can test accounts
  Open(0, 4);
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
  EXPECT_EQ(Text("m_textPPPoE_Username"), "isp-user");
  EXPECT_TRUE(Find("m_btnNetwork_PPPoETest")->IsShownOnScreen());
  Shoot("setup_manual_pppoe");
  struct Case {
    const char* user;
    const char* password;
    const char* title;  // null: accepted
  };
  // Refused: an empty username, an empty password, '<' in the username, and a space or '#' in the
  // password. The last case is the only accepted one, so it ends on Apply with the account in the
  // keeper.
  const Case cases[] = {
      {"", "secret", "Invalid Username Format"},
      {"user", "", "Invalid Password Format"},
      {"us<er", "secret", "Username Error"},
      {"user", "sec ret", "Password Error"},
      {"user", "sec#ret", "Password Error"},
      {"user@isp.example", "s3cret!", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.password);
    Type("m_textPPPoE_Username", c.user);
    Type("m_textPPPoE_Password", c.password);
    boxes.shown.clear();
    Click("m_btnNetwork_PPPoENext");
    if (c.title == nullptr) {
      EXPECT_EQ(Page(), "pnlApply");
      EXPECT_EQ(keeper_->values().pppoe_user, c.user);
      EXPECT_EQ(keeper_->GetNetworkType(), 1);
    } else {
      EXPECT_EQ(Page(), "pnlNetwork_PPPoE");
      ASSERT_FALSE(boxes.shown.empty());
      EXPECT_EQ(boxes.shown[0].title, c.title);
    }
  }
  // In manual setup Next validates without starting a test on the device.
  EXPECT_EQ(device_.Count("pppoe_test_start"), 0);
  EXPECT_TRUE(dialog_->PageShown(CZN4DlgSetup::kShownPPPoE));
  EXPECT_FALSE(dialog_->PageShown(CZN4DlgSetup::kShownNetwork));
}

TEST_F(SetupDialog, PPPoETestButtonOnlyInManualSetupOnDevicesThatCanTest) {
  struct Case {
    int32_t smart;
    uint8_t flag_byte;
    bool shown;
  };
  // The button and its hint appear only for manual setup (smart 0) on a device with flag_byte 1.
  for (const Case& c : {Case{0, 1, true}, Case{0, 0, false}, Case{1, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.smart << " " << int(c.flag_byte));
    Boxes boxes;
    boxes.answers["Network Type"] = {wxYES};
    keeper_->identity().flag_byte = c.flag_byte;
    Open(c.smart, 1);
    Click("m_btnSystem_Next");
    ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
    EXPECT_EQ(Find("m_btnNetwork_PPPoETest")->IsShown(), c.shown);
    EXPECT_EQ(Find("m_staticTextPPPoETestHint")->IsShown(), c.shown);
    if (c.smart == 1) Shoot("setup_smart_pppoe");
    dialog_.reset();
  }
}

TEST_F(SetupDialog, SmartSetupTestsTheAccountOnNextAndAsksAgainAfterAFailure) {
  Boxes boxes;
  // The first test fails with code "02" and the second succeeds with "00". The yes/no answers are
  // queued by the titles the smart flow asks under.
  device_.ScriptPPPoE({"02", "00"});
  boxes.answers["PPPoE Setting"] = {wxYES};
  boxes.answers["Verify PPPoE Username and Password"] = {wxYES};
  boxes.answers["Test PPPoE Account"] = {wxNO};
  Open(1, 1);
  EXPECT_EQ(dialog_->LastPPPoETestResult(), CZN4DlgSetup::kPPPoENotTested);
  // The "not tested" marker differs from 0, so it cannot be mistaken for the success code.
  EXPECT_NE(CZN4DlgSetup::kPPPoENotTested, 0);
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
  Type("m_textPPPoE_Username", "first");
  Type("m_textPPPoE_Password", "pw1");

  // First Next: the test runs, fails, and the user stays.
  Click("m_btnNetwork_PPPoENext");
  EXPECT_EQ(Page(), "pnlNetwork_PPPoE");
  // The code "02" from the device is reported as kPppoeTest1 + 1.
  EXPECT_EQ(dialog_->LastPPPoETestResult(), session::kPppoeTest1 + 1);
  EXPECT_TRUE(keeper_->GetPPPoETested());
  EXPECT_TRUE(boxes.Saw("Username/password is incorrect."));
  EXPECT_TRUE(boxes.Saw("Do you want to remain on the PPPoE setting page?"));
  EXPECT_EQ(device_.Count("pppoe_test_start"), 1);

  // Second Next: asked whether to verify again; the device now accepts.
  boxes.shown.clear();
  Click("m_btnNetwork_PPPoENext");
  EXPECT_TRUE(boxes.Saw("Do you want to verify PPPoE username and password again?"));
  EXPECT_TRUE(boxes.Saw("Username and password are correct."));
  EXPECT_FALSE(boxes.Saw("Do you want to remain on the PPPoE setting page?"));
  EXPECT_EQ(dialog_->LastPPPoETestResult(), 0);
  EXPECT_EQ(device_.Count("pppoe_test_start"), 2);
  EXPECT_EQ(Page(), "pnlApply");

  // Back with the same account: no new test, no question.
  Click("m_btnNetwork_ApplyBack");
  boxes.shown.clear();
  // The account is unchanged since the last successful test, so no question is shown and no
  // request is sent.
  Click("m_btnNetwork_PPPoENext");
  EXPECT_EQ(boxes.shown.size(), 0u);
  EXPECT_EQ(Page(), "pnlApply");

  // Back with another account: the modified-account question.
  Click("m_btnNetwork_ApplyBack");
  Type("m_textPPPoE_Username", "second");
  boxes.shown.clear();
  // The modified-account question is answered wxNO, so no third test runs. The new username is
  // still stored and the flow moves on.
  Click("m_btnNetwork_PPPoENext");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "Your PPPoE account information is modified.\nDo you want to test PPPoE account again?");
  EXPECT_EQ(boxes.shown[0].title, "Test PPPoE Account");
  EXPECT_EQ(device_.Count("pppoe_test_start"), 2);
  EXPECT_EQ(Page(), "pnlApply");
  EXPECT_EQ(keeper_->values().pppoe_user, "second");
}

TEST_F(SetupDialog, ManualTestCountsAsARunAndAChangedAccountIsOfferedAnotherTest) {
  Boxes boxes;
  boxes.answers["Network Type"] = {wxYES};
  boxes.answers["Test PPPoE Account"] = {wxYES};
  keeper_->identity().flag_byte = 1;
  // The manual test gets "00". The retest after the change gets "04", which is reported as a
  // connection failure, yet Next still moves to Apply.
  device_.ScriptPPPoE({"00", "04"});
  Open(0, 4);
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
  Click("m_btnNetwork_PPPoETest");
  EXPECT_TRUE(boxes.Saw("Username and password are correct."));
  EXPECT_TRUE(keeper_->GetPPPoETested());
  // The automatic test's result is not the manual test's.
  EXPECT_EQ(dialog_->LastPPPoETestResult(), CZN4DlgSetup::kPPPoENotTested);

  Type("m_textPPPoE_Password", "changed");
  boxes.shown.clear();
  Click("m_btnNetwork_PPPoENext");
  ASSERT_GE(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].title, "Test PPPoE Account");
  EXPECT_EQ(boxes.shown[1].message,
            "Build PPPoE connection failed. Please check the connection status of your cable/DSL modem.");
  EXPECT_EQ(device_.Count("pppoe_test_start"), 2);
  EXPECT_EQ(Page(), "pnlApply");
}

TEST_F(SetupDialog, WorkersThatCannotStartAreReportedWithoutWaiting) {
  struct Case {
    int32_t start;
    const char* message;
  };
  // Each start result has its own message: -1 and -2 are tried in turn.
  for (const Case& c : {Case{-1, "Insufficient resource when create new thread!"}, Case{-2, "Cannot run thread!"}}) {
    SCOPED_TRACE(c.start);
    Boxes boxes;
    boxes.answers["Network Type"] = {wxYES};
    boxes.answers["PPPoE Setting"] = {wxYES};
    keeper_->identity().flag_byte = 1;
    // Resets the flag that the previous iteration's flow could have changed.
    keeper_->SetPPPoETested(false);
    start_result_ = c.start;

    // Manual Setup's Test button.
    Open(0, 1);
    Click("m_btnSystem_Next");
    ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
    Click("m_btnNetwork_PPPoETest");
    // The first box is the Network Type question. The second is the start failure.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].message, c.message);
    EXPECT_EQ(boxes.shown[1].title, "Fatal Error");
    EXPECT_FALSE(keeper_->GetPPPoETested());

    // The Apply button: the dialog stays open on its page.
    boxes.shown.clear();
    keeper_->values().ddns_supported = false;
    Click("m_btnNetwork_PPPoENext");
    ASSERT_EQ(Page(), "pnlApply");
    boxes.shown.clear();
    Click("m_btnNetwork_ApplyApply");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].message, c.message);
    EXPECT_TRUE(dialog_->IsShown());
    // A failed worker start at Apply keeps the modal result away from kSetupDialogEnd, so the
    // dialog is not closed.
    EXPECT_NE(dialog_->GetReturnCode(), kSetupDialogEnd);
    dialog_.reset();

    // Smart Setup's automatic test: no result, so the user is asked to stay.
    boxes.shown.clear();
    Open(1, 1);
    Click("m_btnSystem_Next");
    Click("m_btnNetwork_PPPoENext");
    EXPECT_EQ(dialog_->LastPPPoETestResult(), CZN4DlgSetup::kPPPoENotTested);
    EXPECT_TRUE(boxes.Saw(c.message));
    EXPECT_TRUE(boxes.Saw("Do you want to remain on the PPPoE setting page?"));
    EXPECT_EQ(Page(), "pnlNetwork_PPPoE");
    dialog_.reset();
  }
  // No worker ever ran, so the device got neither a PPPoE start nor any setparam.
  EXPECT_EQ(device_.Count("pppoe_test_start"), 0);
  EXPECT_EQ(device_.Count("setparam.cgi"), 0);
}

TEST_F(SetupDialog, CancelAndApplyEndTheModalDialog) {
  Boxes boxes;
  Open(1, 2);
  // Clicks inside the modal loop; a click that does not end it ends it with -1.
  auto click_in_loop = [this](const char* name) {
    wxTheApp->CallAfter([this, name] {
      wxWindow* button = Find(name);
      if (button != nullptr && button->IsShownOnScreen()) guitest::Click(button);
      if (dialog_->IsModal()) dialog_->EndModal(-1);
    });
  };
  dialog_->Hide();
  click_in_loop("m_btnSystem_Cancel");
  EXPECT_EQ(dialog_->ShowModal(), kSetupDialogEnd);

  dialog_->Show();
  Settle();
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlApply");
  dialog_->Hide();
  // The reboot wait finds nothing in this test: the apply fails.
  click_in_loop("m_btnNetwork_ApplyApply");
  // Applying still ends the dialog with kSetupDialogEnd even though the apply fails.
  EXPECT_EQ(dialog_->ShowModal(), kSetupDialogEnd);
  EXPECT_TRUE(boxes.Saw("Applying settings to the device failed!"));
  EXPECT_EQ(boxes.shown.back().title, "Apply Setting Status");
  EXPECT_GE(device_.Count("setparam.cgi"), 1);  // the changes went out
}

TEST_F(SetupDialog, AnUnknownPageDrawsEmptyHeaderLinesWithoutAMessage) {
  Boxes boxes;
  Open(1, 2);
  // HeaderLines gives an empty pair for a panel name it does not know.
  EXPECT_EQ(CZN4DlgSetup::HeaderLines("pnlOther", true), std::make_pair(wxString(), wxString()));
  auto* other = new wxPanel(dialog_->Notebook(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                            "pnlOther");
  dialog_->Notebook()->AddPage(other, "other");
  // The extra panel sits after the wizard's pages, so SelectNextPage reaches it without any wizard
  // step. Refresh and Update force a repaint so that DrawnHeader reflects the new page.
  dialog_->SelectNextPage();
  dialog_->Refresh();
  dialog_->Update();
  Settle();
  EXPECT_EQ(Page(), "pnlOther");
  EXPECT_EQ(dialog_->DrawnHeader(), std::make_pair(wxString(), wxString()));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SetupDialog, NoFreeAddressKeepsTheDeviceAddressAndTheSystemPage) {
  Boxes boxes;
  // Every probe answers, so no candidate address is free.
  arp_ = [](uint32_t) { return true; };  // every address is taken
  Open(1, 5);
  Click("m_btnSystem_Next");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "Cannot find available IP. Please release an IP and try again.");
  EXPECT_EQ(boxes.shown[0].title, "Find Available IP Error");
  EXPECT_EQ(Page(), "pnlSystem");
  // A failed search adds no pages and leaves the keeper's address and DHCP flag untouched, so the
  // user can simply press Next again.
  EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 1u);
  EXPECT_EQ(keeper_->GetAddress(), "127.0.0.1");
  EXPECT_FALSE(keeper_->GetDHCP());

  // Once an address is free, Next goes on.
  arp_ = [](uint32_t) { return false; };
  boxes.shown.clear();
  Click("m_btnSystem_Next");
  EXPECT_EQ(Page(), "pnlApply");
  EXPECT_EQ(keeper_->GetAddress().rfind("192.168.0.", 0), 0u);
}

TEST_F(SetupDialog, AFailingAddressSetterIsReportedAndTheUserStays) {
  Boxes boxes;
  // Only the subnet setter fails, so the message carries the candidate address that was being set.
  FailingParams failing("network_subnet");
  keeper_->AttachParams(&failing);
  Open(1, 5);
  Click("m_btnSystem_Next");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Find Available IP Error");
  EXPECT_TRUE(boxes.shown[0].message.StartsWith("Cannot set the address 192.168.0."));
  EXPECT_EQ(Page(), "pnlSystem");
  EXPECT_EQ(dialog_->Notebook()->GetPageCount(), 1u);
  // The dialog goes first, then the keeper drops its pointer to failing, a local that ends with
  // this test before TearDown resets the keeper.
  dialog_.reset();
  keeper_->AttachParams(nullptr);
}

TEST_F(SetupDialog, SystemPageChecksHostnameAndPasswords) {
  Boxes boxes;
  boxes.answers["Network Type"] = {wxNO};
  Open(0, 5);
  EXPECT_EQ(Text("m_textSystem_Hostname"), "lobby");
  // The user name comes in as "root" and is not editable.
  EXPECT_EQ(Text("m_textCtrl36"), "root");
  EXPECT_FALSE(Find("m_textCtrl36")->IsEnabled());
  struct Case {
    const char* hostname;
    const char* password;
    const char* confirm;
    const char* time;  // with "Set date and time manually"
    const char* title;  // null: accepted
  };
  // Refused: '<' in the hostname, an over-long hostname, '#' in the password, a mismatched
  // confirmation, hour 24, minute 60 and a one-digit hour. Only the last case is accepted, so no
  // Back is needed after it.
  const Case cases[] = {
      {"lo<bby", "", "", "12:00:00", "Hostname Error"},
      {"l\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6"
       "\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6",
       "", "", "12:00:00", "Hostname Error"},  // 22 letters, 43 bytes
      {"lobby", "abc#", "abc#", "12:00:00", "Password Error"},
      {"lobby", "abc", "abd", "12:00:00", "Password Confirmation Error"},
      {"lobby", "", "", "24:00:00", "Error"},
      {"lobby", "", "", "12:60:00", "Error"},
      {"lobby", "", "", "1:00:00", "Error"},
      {"garden", "abc", "abc", "23:59:59", nullptr},
  };
  // Manual date and time must be chosen through the radio event so that the time field becomes
  // editable before any time is typed.
  auto* manual = XRCCTRL(*dialog_, "m_radioBtnSystem_DateTime_Manual", wxRadioButton);
  manual->SetValue(true);
  wxCommandEvent select(wxEVT_RADIOBUTTON, manual->GetId());
  select.SetEventObject(manual);
  manual->GetEventHandler()->ProcessEvent(select);
  EXPECT_TRUE(static_cast<wxTextCtrl*>(Find("m_textCtrlTime"))->IsEditable());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostname + std::string(" ") + c.password + " " + c.time);
    Type("m_textSystem_Hostname", wxString::FromUTF8(c.hostname));
    Type("m_textSystem_Password", c.password);
    Type("m_textSystem_ConfirmPwd", c.confirm);
    Type("m_textCtrlTime", c.time);
    boxes.shown.clear();
    Click("m_btnSystem_Next");
    if (c.title == nullptr) {
      EXPECT_EQ(Page(), "pnlNetwork_LAN");
      EXPECT_EQ(keeper_->GetHostname(), c.hostname);
      // Accepting with the manual radio selected stores time mode 2 and the typed time.
      EXPECT_EQ(keeper_->GetTimeMode(), 2);
      EXPECT_EQ(keeper_->values().manual_time, c.time);
    } else {
      EXPECT_EQ(Page(), "pnlSystem");
      ASSERT_FALSE(boxes.shown.empty());
      EXPECT_EQ(boxes.shown[0].title, c.title);
    }
  }
}

TEST_F(SetupDialog, TimeModesAreOneGroupAndTheClockRunsWhileReadOnly) {
  Boxes boxes;
  Open(0, 5);
  const char* const modes[] = {"m_radioBtnSystem_DateTime_Keep", "m_radioBtnSystem_DateTime_Sync",
                               "m_radioBtnSystem_DateTime_Manual", "m_radioBtnSystem_DateTime_Auto"};
  auto radio = [&](const char* name) { return XRCCTRL(*dialog_, name, wxRadioButton); };
  // Keep is the default mode, and no radio button has wxRB_SINGLE, so all four share one group.
  EXPECT_TRUE(radio(modes[0])->GetValue());
  for (const char* name : modes) EXPECT_FALSE(radio(name)->HasFlag(wxRB_SINGLE)) << name;
  auto* time = static_cast<wxTextCtrl*>(Find("m_textCtrlTime"));
  auto* date = static_cast<wxDatePickerCtrl*>(Find("m_datePickerCtrl"));
  EXPECT_FALSE(time->IsEditable());
  EXPECT_FALSE(date->IsEnabled());
  wxDateTime shown;
  // Even while read-only, the time field holds a valid H:M:S value.
  EXPECT_TRUE(shown.ParseFormat(time->GetValue(), "%H:%M:%S")) << time->GetValue();
  struct Step {
    int mode;
    bool editable;
    bool date_enabled;
  };
  // Manual makes both the time and the date editable. Auto makes only the time editable. Sync and
  // Keep make both read-only. After each selection exactly one radio stays set.
  for (const Step& s : {Step{2, true, true}, Step{3, true, false}, Step{1, false, false}, Step{0, false, false}}) {
    radio(modes[s.mode])->SetValue(true);
    wxCommandEvent select(wxEVT_RADIOBUTTON, radio(modes[s.mode])->GetId());
    select.SetEventObject(radio(modes[s.mode]));
    radio(modes[s.mode])->GetEventHandler()->ProcessEvent(select);
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(radio(modes[other])->GetValue(), other == s.mode) << modes[s.mode] << " selected, " << modes[other];
    EXPECT_EQ(time->IsEditable(), s.editable) << modes[s.mode];
    EXPECT_EQ(date->IsEnabled(), s.date_enabled) << modes[s.mode];
  }
}

TEST_F(SetupDialog, PasswordFieldsTakeTheFirmwaresLimit) {
  for (bool http_api : {true, false}) {
    SCOPED_TRACE(http_api);
    Boxes boxes;
    keeper_->identity().http_api = http_api;
    Open(0, 5);
    // Twenty characters, more than either limit, typed one by one.
    const wxString twenty(wxT('a'), 20);
    auto* password = static_cast<wxTextCtrl*>(Find("m_textSystem_Password"));
    password->Clear();
    for (wxUniChar c : twenty) password->WriteText(wxString(c));  // as typed: the field stops at its limit
    // The HTTP-API firmware takes 20 characters; otherwise the field stops at 14.
    EXPECT_EQ(password->GetValue().length(), http_api ? 20u : 14u);
    dialog_.reset();
  }
}

TEST_F(SetupDialog, LongDeviceValuesAreShownWholeAndRefusedNotCut) {
  Boxes boxes;
  boxes.answers["Network Type"] = {wxYES};
  // Both values are longer than the dialog accepts: 45 hostname characters against a maximum of
  // 40, and a 40-character PPPoE password.
  const std::string hostname(45, 'h');
  keeper_->values().hostname = hostname;
  keeper_->values().pppoe_password = std::string(40, 'p');
  Open(0, 1);
  // The over-long hostname is shown whole, not cut to the limit.
  EXPECT_EQ(Text("m_textSystem_Hostname"), hostname);
  Click("m_btnSystem_Next");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].message, "The length of hostname is incorrect, the maximum length of hostname is 40.");
  EXPECT_EQ(Page(), "pnlSystem");
  // The refusal leaves the keeper's hostname unchanged.
  EXPECT_EQ(keeper_->GetHostname(), hostname);

  Type("m_textSystem_Hostname", "lobby");
  Click("m_btnSystem_Next");
  ASSERT_EQ(Page(), "pnlNetwork_PPPoE");
  // The PPPoE password is also shown at its full 40 characters, and only Next refuses it.
  EXPECT_EQ(Text("m_textPPPoE_Password").length(), 40u);
  boxes.shown.clear();
  Click("m_btnNetwork_PPPoENext");
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_EQ(boxes.shown[0].title, "Invalid Password Format");
  EXPECT_EQ(Page(), "pnlNetwork_PPPoE");
}

}  // namespace
