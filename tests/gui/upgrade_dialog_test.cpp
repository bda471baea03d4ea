// The upgrade dialog driven in-process: its pages, the file checks, a run
// over devices on loopback (one gone, one failing, one succeeding) and a
// worker that cannot be started. Workers are scripted; the connections
// are real keepers talking to small CGI responders on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/net_service.h"
#include "devaccess/net_status.h"
#include "gui/app/app.h"
#include "gui/common/accessibility.h"
#include "gui/common/gui_interaction.h"
#include "gui/common/message_box.h"
#include "gui/common/resources.h"
#include "gui/upgrade/dlg_upgrade.h"
#include "gui_support.h"
#include "session/server_keeper.h"
#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/http_api_camera.h"
#include "support/keeper_setup.h"

namespace {

using guitest::Settle;
using testing_support::HttpApiCamera;

// The static_cast has no runtime check, so this relies on the running wxApp being a CZN4App; the
// dialog takes its title and subtitle fonts from it.
CZN4App& App() { return static_cast<CZN4App&>(*wxTheApp); }

// Every recorded device and every loopback camera reports kOld, and runs choose kNew, so a page
// showing kNew marks a device whose worker ended with result 0.
constexpr const char* kOld = "FD7131-VVTK-0100";
constexpr const char* kNew = "FD7131-VVTK-0200";

// A device's CGI on 127.0.0.1: enough for a keeper to connect and load.
class LoopbackCamera {
 public:
  uint16_t port() const { return camera_.port(); }

 private:
  static HttpApiCamera::Params Params() {
    HttpApiCamera::Params params = HttpApiCamera::DefaultParams(kOld);
    params["system_hostname"] = "cam";
    return params;
  }

  // Built at construction from Params() and kept for the object's lifetime, so the port stays
  // served while the keeper connects and loads.
  HttpApiCamera camera_{Params()};
};

// Message boxes answered (No to questions, OK otherwise) and recorded.
struct Boxes {
  // The answerer receives (message, title) but stores (title, message), so records compare
  // directly with expected lists written title first.
  std::vector<std::pair<wxString, wxString>> shown;  // (title, message)
  // Consumed front first: {wxNO, wxYES} answers the first question No and the second Yes; any
  // further question gets No.
  std::vector<int> yes_answers;                       // for Yes/No boxes, in order; No when used up
  Boxes() {
    // The answerer captures this, so the destructor clears it before the object goes away.
    gui::SetMessageBoxAnswerer([this](const wxString& m, const wxString& t, long style) {
      shown.emplace_back(t, m);
      // A box whose style has neither wxYES nor wxNO is answered OK and takes no entry from
      // yes_answers.
      if ((style & wxYES_NO) == 0) return wxOK;
      if (yes_answers.empty()) return wxNO;
      int a = yes_answers.front();
      yes_answers.erase(yes_answers.begin());
      return a;
    });
  }
  ~Boxes() { gui::SetMessageBoxAnswerer({}); }
  // Keeps the order of display, so a single expected title compares as a one-element vector.
  std::vector<wxString> Titles() const {
    std::vector<wxString> out;
    for (const auto& s : shown) out.push_back(s.first);
    return out;
  }
};

// mkfirmware is looked up beside the test executable; Firmware quotes this path for the shell.
std::string Mkfirmware() {
  return (std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path() /
          "mkfirmware")
      .string();
}

// A worker the test controls: it reports two stages, then ends with the
// device's scripted result once the gate opens. The devices connect at once,
// so that results go by device, not by start order.
struct ScriptedWorkers {
  // Each worker thread waits here before storing its result; the progress loop's first pause opens
  // it.
  testing_support::Gate gate;
  // Keys are MAC text as the keeper gives it, e.g. "00-02-D1-00-00-02"; at() throws for a started
  // device with no entry.
  std::map<std::string, int32_t> results;  // by MAC
  std::string fail_mac;                    // this device's start fails with -2
  // Opened before the fail check, so even a start that returns -2 counts as the first start.
  testing_support::Gate started;           // opens with the first start
  std::vector<std::thread> threads;

  // Opening the gate first lets any thread still waiting return; otherwise join would block.
  ~ScriptedWorkers() {
    gate.Open();
    for (auto& t : threads) t.join();
  }
  // A failing device gets -2 and no thread; any other device gets a thread that reports stage 7
  // and 1000 of 4000 bytes, waits for the gate, then stores its result before setting finished.
  int32_t Start(session::CServerKeeper* keeper, std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
    started.Open();
    if (keeper->MacText() == fail_mac) return -2;
    const int32_t outcome = results.at(keeper->MacText());
    threads.emplace_back([this, keeper, finished, result, outcome] {
      session::CServerKeeper::OnUpgradeStage(keeper, 7);
      keeper->NoteUpgradeBytes(1000, 4000);
      // The wait must succeed, or the test fails but the thread still stores its outcome.
      EXPECT_TRUE(gate.Wait());
      result->store(outcome);
      finished->store(1);
    });
    return 0;
  }
};

class UpgradeDialogTest : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with a unique name; the "image" file written here is the --image
  // input of every firmware built in this fixture.
  void SetUp() override {
    char templ[] = "/tmp/snav-gui-upgrade-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    folder_ = templ;
    std::FILE* f = std::fopen((folder_ + "/image").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("image bytes", f);
    std::fclose(f);
  }
  // Removes the folder with every firmware file built in it.
  void TearDown() override {
    std::filesystem::remove_all(folder_);
  }

  // A firmware file of this version made by mkfirmware.
  std::string Firmware(const std::string& version) {
    const std::string path = folder_ + "/" + version + ".bin";
    // Paths and version are single-quoted for the shell, and the tool's output is discarded.
    const std::string command = "'" + Mkfirmware() + "' -o '" + path + "' --kind 0 --version '" + version +
                                "' --image '" + folder_ + "/image' >/dev/null";
    // A nonzero exit fails the test, but the path is still returned.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  // Zero-initialised; snprintf truncates the model and address to their fields. mac_last 2 gives
  // the MAC text "00-02-D1-00-00-02" used in workers_.results.
  static FoundDevice Record(uint8_t mac_last, uint16_t port, const char* ip) {
    FoundDevice d{};
    std::snprintf(d.model, sizeof d.model, "%s", kOld);
    std::snprintf(d.ip, sizeof d.ip, "%s", ip);
    const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x00, 0x00, mac_last};
    std::memcpy(d.mac, mac, 6);
    d.http_port = port;
    return d;
  }

  // Without SetUpLibrary the library and service stay null, as in the file-check test; choose_file
  // hands back next_file_ instead of asking the user, and every worker start goes to workers_.
  std::unique_ptr<CZN4DlgUpgrade> Dialog(bool derivative, const std::vector<FoundDevice>& devices) {
    UpgradeContext context;
    context.title_font = &App().TitleFont();
    context.subtitle_font = &App().SubtitleFont();
    context.library = library_ != nullptr ? library_->handle() : nullptr;
    context.service = library_ != nullptr ? library_->service() : nullptr;
    context.interaction = &interaction_;
    context.icon = ZN4Icon();
    context.choose_file = [this] { return wxString::FromUTF8(next_file_); };
    context.batch.clock = &poll_clock_;
    context.batch.keeper = testing_support::QuietKeeperEnvironment(&keeper_clock_);
    context.batch.start_worker = [this](session::CServerKeeper* keeper, const std::string*,
                                        std::atomic<int32_t>* finished, std::atomic<int32_t>* result) {
      return workers_.Start(keeper, finished, result);
    };
    // Only when a MAC is set is connecting replaced; otherwise the dialog's own connect is used
    // and every device connects at once.
    if (!connect_after_first_start_.empty()) {
      // That device connects only once another one has been started.
      context.batch.connect = [this, keeper = context.batch.keeper](
                                  const session::UpgradeDevice& device, session::TurnInteraction& ui,
                                  int32_t& status, std::string&) -> std::shared_ptr<session::CServerKeeper> {
        // The named device blocks until a worker has been started, so another device's start
        // always comes before its own.
        if (FormatMac(device.record.mac) == connect_after_first_start_) {
          EXPECT_TRUE(workers_.started.Wait());
        }
        session::ConnectParams params;
        params.http_port = device.record.http_port;
        params.address = device.record.ip;
        // This path dereferences library_, so SetUpLibrary must have been called.
        params.library = library_->handle();
        params.service = library_->service();
        params.mac = device.record.mac;
        // The raw keeper from Connect is owned by the returned shared_ptr; status receives
        // Connect's outcome.
        return std::shared_ptr<session::CServerKeeper>(session::CServerKeeper::Connect(params, ui, keeper, &status));
      };
    }
    auto dialog = std::make_unique<CZN4DlgUpgrade>(std::move(context), nullptr, derivative);
    // The devices must be set before Prepare, which the test expects to succeed.
    dialog->SetDevices(devices);
    EXPECT_TRUE(dialog->Prepare());
    dialog->Show();
    Settle();
    return dialog;
  }

  // choose_file returns next_file_, so the button click picks this file; Settle lets any check box
  // run and be answered.
  void Choose(CZN4DlgUpgrade& dialog, const std::string& file) {
    next_file_ = file;
    guitest::Click(XRCCTRL(dialog, "m_btnSelectFirmware", wxButton));
    Settle();
  }

  static wxString Label(wxWindow* root, const char* name) {
    auto* text = dynamic_cast<wxStaticText*>(root->FindWindow(XRCID(name)));
    return text != nullptr ? text->GetLabel() : wxString("<none>");
  }
  static wxNotebook* Pages(CZN4DlgUpgrade& dialog) { return XRCCTRL(dialog, "m_nbUpdateDeviceList", wxNotebook); }
  // The page is selected and events settled before its label is read.
  static wxString PageVersion(CZN4DlgUpgrade& dialog, int page) {
    Pages(dialog)->SetSelection(page);
    Settle();
    return Label(Pages(dialog)->GetPage(page), "m_staticTextServerFirmwareVer");
  }

  // Only tests that really connect call this; Dialog then passes its handle and service.
  void SetUpLibrary() { library_ = std::make_unique<testing_support::KeeperLibrary>(32); }

  std::string folder_;
  std::string next_file_;
  GuiInteraction interaction_;
  // No waiting in the keeper's probes.
  testing_support::FakeClock keeper_clock_{{.step_per_read = 1}};
  // The progress loop's one-second pauses, shortened to real 30 ms ones; a
  // test's OnFirstSleep photographs the progress dialog and lets the workers go.
  testing_support::FakeClock poll_clock_{{.sleeps_move_time = false, .real_sleep_cap_ms = 30}};
  ScriptedWorkers workers_;
  std::string connect_after_first_start_;  // MAC text; empty: every device at once
  std::unique_ptr<testing_support::KeeperLibrary> library_;
};

// Three devices give three pages, each titled with its address; the model name drops the version
// suffix.
TEST_F(UpgradeDialogTest, PagesAndFileChecks) {
  Boxes boxes;
  auto dialog = Dialog(false, {Record(1, 80, "192.168.0.31"), Record(2, 80, "192.168.0.32"),
                               Record(3, 80, "192.168.0.33")});
  auto* start = XRCCTRL(*dialog, "m_btnUpgrade", wxButton);
  auto* path = XRCCTRL(*dialog, "m_textCtrlFirmwarePath", wxTextCtrl);
  ASSERT_EQ(Pages(*dialog)->GetPageCount(), 3u);
  EXPECT_EQ(Pages(*dialog)->GetPageText(1), "192.168.0.32");
  EXPECT_EQ(Label(dialog.get(), "m_staticTextModelName"), "FD7131");
  EXPECT_EQ(Label(dialog.get(), "m_staticTextSelFirmwareVersion"), "(unspecified)");
  // Upgrade stays disabled and the path read-only until a file is accepted.
  EXPECT_FALSE(start->IsEnabled());
  EXPECT_FALSE(path->IsEditable());
  EXPECT_EQ(PageVersion(*dialog, 2), kOld);
  EXPECT_EQ(Label(Pages(*dialog)->GetPage(2), "m_staticTextMAC"), "00-02-D1-00-00-03");
  Pages(*dialog)->SetSelection(0);
  EXPECT_TRUE(guitest::SaveScreenshot(dialog.get(), "upgrade_dialog_pages"));

  // Screen readers find each control by its resource name and read a name.
  struct Named {
    wxWindow* root;
    const char* control;
    const char* name;
  };
  // On a device page the MAC label's accessible name is the MAC text itself.
  const Named named[] = {{dialog.get(), "m_btnSelectFirmware", "Select firmware"},
                         {dialog.get(), "m_textCtrlFirmwarePath", "Firmware file"},
                         {dialog.get(), "m_btnUpgrade", "Start upgrade"},
                         {dialog.get(), "m_btnUpgradeCancel", "Cancel"},
                         {Pages(*dialog)->GetPage(1), "m_staticTextMAC", "00-02-D1-00-00-02"}};
  for (const Named& n : named) {
    SCOPED_TRACE(n.control);
    wxWindow* control = n.root->FindWindow(XRCID(n.control));
    ASSERT_NE(control, nullptr);
    const gui::AccessibleText text = gui::AccessibleTextOf(control);
    // The accessible description must equal the resource name.
    EXPECT_EQ(text.description, n.control);
    EXPECT_EQ(text.name, n.name);
  }

  struct Step {
    const char* version;
    std::vector<int> answers;
    bool accepted;
    const char* box;  // title of the box shown, "" for none
  };
  // Versions are compared against kOld's "0100": "0090" is older, so a question box appears and
  // its answer decides; the last one's version part equals kOld's, so it is accepted with no box.
  const Step steps[] = {
      {"FD7131-VVXX-0200", {}, false, "Invalid Firmware"},           // brand differs
      {"FD6131-VVTK-0200", {}, false, "Invalid Firmware"},           // model differs
      {"FD7131-VVTK-0090", {wxNO}, false, "Upgrade to older firmware"},
      {"FD7131-VVTK-0090", {wxYES}, true, "Upgrade to older firmware"},
      {"FD7131-VVTK-0100-abcdefghijklmn", {}, true, ""},  // 31 characters, shown whole
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.version);
    // Cleared each step, so a step sees only its own boxes.
    boxes.shown.clear();
    boxes.yes_answers = s.answers;
    const std::string file = Firmware(s.version);
    Choose(*dialog, file);
    EXPECT_EQ(start->IsEnabled(), s.accepted);
    // A rejected file leaves the path empty.
    EXPECT_EQ(path->GetValue(), s.accepted ? wxString(file) : wxString());
    EXPECT_EQ(Label(dialog.get(), "m_staticTextSelFirmwareVersion"), s.accepted ? s.version : "(unspecified)");
    // An empty title means no box may appear at all.
    if (std::string(s.box).empty()) {
      EXPECT_TRUE(boxes.shown.empty());
    } else {
      EXPECT_EQ(boxes.Titles(), std::vector<wxString>{s.box});
    }
  }
  // Each clipped control is reported as its own failure.
  for (const std::string& problem : guitest::ClippedControls(dialog.get())) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(dialog.get(), "upgrade_dialog_file_accepted"));
  // Hidden so that the derivative dialog's controls are the ones found.
  dialog->Hide();

  // The derivative brand compares only two characters of the brand part.
  auto derivative = Dialog(true, {Record(1, 80, "192.168.0.31")});
  boxes.shown.clear();
  // The same brand-differing version rejected above is accepted here without any box.
  Choose(*derivative, Firmware("FD7131-VVXX-0200"));
  EXPECT_TRUE(XRCCTRL(*derivative, "m_btnUpgrade", wxButton)->IsEnabled());
  EXPECT_TRUE(boxes.shown.empty());
  derivative->Hide();
}

TEST_F(UpgradeDialogTest, RunWithOneGoneOneFailingOneSucceeding) {
  // Real keepers connect in this test, so the library is needed.
  SetUpLibrary();
  Boxes boxes;
  LoopbackCamera failing, succeeding;
  // Device 2's worker ends with this nonzero value and device 3's with 0.
  workers_.results = {{"00-02-D1-00-00-02", static_cast<int32_t>(0x800A0006)}, {"00-02-D1-00-00-03", 0}};
  // Nothing listens on the free port, so device 1 cannot be reached.
  auto dialog = Dialog(false, {Record(1, testing_support::FreeLoopbackPort(), "127.0.0.1"),
                               Record(2, failing.port(), "127.0.0.1"), Record(3, succeeding.port(), "127.0.0.1")});
  Choose(*dialog, Firmware(kNew));
  ASSERT_TRUE(XRCCTRL(*dialog, "m_btnUpgrade", wxButton)->IsEnabled());
  // Boxes from choosing the file are dropped so that only the run's boxes are compared.
  boxes.shown.clear();

  wxString progress_text;
  // Both workers wait at the gate until the first pause, so the photographed message shows none
  // completed and two running.
  poll_clock_.OnFirstSleep([&] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (auto* p = dynamic_cast<wxProgressDialog*>(w); p != nullptr && p->IsShown()) {
        progress_text = p->GetMessage();
        EXPECT_TRUE(guitest::SaveScreenshot(p, "upgrade_dialog_progress"));
      }
    }
    // Without this the workers would never finish and the run would not end.
    workers_.gate.Open();
  });
  guitest::Click(XRCCTRL(*dialog, "m_btnUpgrade", wxButton));
  Settle();

  EXPECT_NE(progress_text.Find("0/2 upgrade is completed..2/2 is on going..."), wxNOT_FOUND) << progress_text;
  // The timeout question gets Boxes' default No, which leads to the "Connect Error" box; the
  // summary counts device 3 as succeeded, device 2 as failed and device 1 as skipped.
  const std::vector<std::pair<wxString, wxString>> expected = {
      // Refused until the connect's two minutes have run out.
      {"Connect timeout", "Connecting to the device timeout.\nDo you want to try again?"},
      {"Connect Error", "Cannot connect to the device 00-02-D1-00-00-01. Ignore the upgrade of this device!"},
      {"Upgrade Firmware", "Firmware upgrade for the device  (MAC = 00-02-D1-00-00-02 ) Failed!"},
      {"Upgrade Firmware",
       "1 devices are upgraded successfully. 1 devices are upgraded failed.\n1 devices are skipped.\n"},
  };
  EXPECT_EQ(boxes.shown, expected);
  // A finished run relabels Cancel as Close.
  EXPECT_EQ(XRCCTRL(*dialog, "m_btnUpgradeCancel", wxButton)->GetLabel(), "Close");
  // Only the device that was upgraded shows the new version.
  EXPECT_EQ(PageVersion(*dialog, 0), kOld);
  EXPECT_EQ(PageVersion(*dialog, 1), kOld);
  EXPECT_EQ(PageVersion(*dialog, 2), kNew);
  EXPECT_TRUE(guitest::SaveScreenshot(dialog.get(), "upgrade_dialog_finished"));
  dialog->Hide();
}

// Device 2's start fails with -2 after device 1's worker has started, yet device 1's result still
// reaches the summary.
TEST_F(UpgradeDialogTest, WorkerThatCannotRunStillShowsTheStartedOnesResult) {
  SetUpLibrary();
  Boxes boxes;
  LoopbackCamera first, second;
  // Device 2 needs no entry, because the fail check comes before the lookup.
  workers_.results = {{"00-02-D1-00-00-01", 0}};
  workers_.fail_mac = "00-02-D1-00-00-02";
  connect_after_first_start_ = "00-02-D1-00-00-02";
  auto dialog = Dialog(false, {Record(1, first.port(), "127.0.0.1"), Record(2, second.port(), "127.0.0.1")});
  Choose(*dialog, Firmware(kNew));
  boxes.shown.clear();
  // The gate opens at the first pause, letting device 1's worker finish.
  poll_clock_.OnFirstSleep([&] { workers_.gate.Open(); });
  guitest::Click(XRCCTRL(*dialog, "m_btnUpgrade", wxButton));
  Settle();
  // The start that could not run counts as skipped, not failed.
  const std::vector<std::pair<wxString, wxString>> expected = {
      {"Fatal Error", "Cannot run thread!"},
      {"Upgrade Firmware",
       "1 devices are upgraded successfully. 0 devices are upgraded failed.\n1 devices are skipped.\n"},
  };
  EXPECT_EQ(boxes.shown, expected);
  // Only device 1, whose worker stored 0, shows the new version.
  EXPECT_EQ(PageVersion(*dialog, 0), kNew);
  EXPECT_EQ(PageVersion(*dialog, 1), kOld);
  dialog->Hide();
}

}  // namespace
