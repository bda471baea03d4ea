// Runs the real wizard (CZN4App's whole OnInit) while a script thread plays
// the user: it waits for each window, reads what it shows and clicks. Meant
// for the lab's PC namespace with camsim devices; wizard_lab_test.py runs it.
//
//   wizard_lab_driver SCRIPT [EXPECTED_DEVICES]
//   SCRIPT: startup | exit-analysis | cancel-analysis | no-privilege | hold | soak | second
// Prints one "ok ..." or "FAIL ..." line per check; exit 0 when all passed.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/app.h"
#include "gui/app/dlg_main.h"
#include "gui/app/network_keeper.h"
#include "gui/common/message_box.h"
#include "gui_support.h"

namespace {

std::atomic<int> g_failures{0};
std::atomic<int> g_checks{0};

void Check(bool ok, const std::string& what) {
  ++g_checks;
  if (!ok) ++g_failures;
  std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
}

// Errors the application reports through the log, kept for the checks.
class RecordingLog : public wxLog {
 public:
  std::vector<wxString> errors;
  std::mutex mutex;

 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    if (level > wxLOG_Error) return;
    std::lock_guard lock(mutex);
    errors.push_back(text);
  }
};

class ScriptedApp : public CZN4App {
 public:
  std::string script;
  int expected = 0;
  RecordingLog* log = nullptr;
  std::vector<wxString> boxes;  // UI thread only
  std::atomic<bool> wizard_over{false};
  int init_result = 0;

  bool OnInit() override {
    log = new RecordingLog;
    delete wxLog::SetActiveTarget(log);
    gui::SetMessageBoxAnswerer([this](const wxString& message, const wxString& title, long style) {
      boxes.push_back(title + ": " + message);
      std::printf("box %s\n", (title + ": " + message).utf8_string().c_str());
      std::fflush(stdout);
      return (style & wxYES_NO) != 0 ? wxYES : wxOK;
    });
    script_thread_ = std::thread([this] { RunScript(); });
    init_result = InitApp();
    if (init_result == 0) RunWizard();
    wizard_over = true;
    script_thread_.join();
    return false;
  }

 private:
  // The analysis window may end by itself within milliseconds: act on it
  // from its first event loop, queued when it is shown.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_SHOW && !static_cast<wxShowEvent&>(event).IsShown() &&
        dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject()) != nullptr)
      ++searches_ended_;
    if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown()) {
      auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
      if (window != nullptr && window->GetName() == "dlgDetectNetwork") {
        CallAfter([this] {
          analysis_seen_ = guitest::SaveScreenshot(guitest::FindShownTopLevel("dlgDetectNetwork"),
                                                   "lab_dlgDetectNetwork");
          if (script == "exit-analysis") ClickIn("dlgDetectNetwork", "m_btnExit");
          if (script == "cancel-analysis") ClickIn("dlgDetectNetwork", "btnCancel");
        });
      }
    }
    return CZN4App::FilterEvent(event);
  }

  // Ends whatever window waits for the user, so that a failed run still ends.
  void Rescue() {
    Post([this] {
      ClickIn("dlgDetectNetwork", "m_btnExit");
      ClickIn("dlgDeviceConnect", "m_btnExit");
      if (main_dialog_ != nullptr && main_dialog_->IsModal()) main_dialog_->EndModal(wxID_CANCEL);
    });
  }

  // Runs fn on the UI thread and waits for it.
  bool Ui(const std::function<void()>& fn, int timeout_s = 120) {
    // Once the wizard is over the UI thread only waits for this thread.
    if (wizard_over) {
      fn();
      return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    CallAfter([&] {
      fn();
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(timeout_s), [&] { return done; });
  }
  // Queues fn for the UI thread without waiting (it may open a modal window).
  void Post(std::function<void()> fn) { CallAfter(std::move(fn)); }

  // Polls pred until it holds (true), or until timeout_s has passed or the
  // wizard is over (false). pred reads windows on the UI thread; with kHere
  // it runs on this thread and reads atomics only (wizard_over, counters).
  enum Poll { kOnUi, kHere };
  bool WaitFor(const std::function<bool()>& pred, int timeout_s = 60, Poll where = kOnUi) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
      bool ok = false;
      if (where == kHere)
        ok = pred();
      else if (!wizard_over)
        Ui([&] { ok = pred(); });
      if (ok) return true;
      if (wizard_over || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(where == kHere ? 50 : 100));
    }
  }
  bool WaitForEnd(int timeout_s) {
    return WaitFor([this] { return wizard_over.load(); }, timeout_s, kHere);
  }
  // Ends whatever window still waits for the user until the wizard is over.
  void RescueUntilOver() {
    while (!WaitForEnd(1)) Rescue();
  }

  bool Shown(const char* name) { return guitest::FindShownTopLevel(name) != nullptr; }
  void ClickIn(const char* dialog, const char* button) {
    wxWindow* d = guitest::FindShownTopLevel(dialog);
    if (d != nullptr) guitest::Click(d->FindWindow(XRCID(button)));
  }
  long Rows() { return main_dialog_ != nullptr ? static_cast<long>(main_dialog_->List()->GetItemCount()) : -1; }
  std::vector<std::string> Column(int c) {
    std::vector<std::string> out;
    for (long r = 0; r < Rows(); ++r) out.push_back(main_dialog_->List()->GetItemText(r, c).utf8_string());
    return out;
  }
  // Selects as a click would: the list reports the change afterwards.
  void SelectRows(const std::vector<long>& rows) {
    wxDataViewListCtrl* list = main_dialog_->List();
    list->UnselectAll();
    for (long r : rows) list->SelectRow(r);
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list, wxDataViewItem());
    list->GetEventHandler()->ProcessEvent(changed);
    ProcessPendingEvents();
  }
  std::string Buttons() {
    std::string s;
    for (const char* n : {"m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade",
                          "m_btnRestore"})
      s += XRCCTRL(*main_dialog_, n, wxButton)->IsEnabled() ? '1' : '0';
    return s;
  }
  // A key as the list would get it; unused there, it travels through the application.
  void Key(int code, bool shift) {
    wxWindow* target = main_dialog_->List();
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = code;
    key.SetShiftDown(shift);
    key.SetEventObject(target);
    static long stamp = 1000;
    key.SetTimestamp(++stamp);
    target->GetEventHandler()->ProcessEvent(key);
  }
  static uint32_t Numeric(const std::string& ip) {
    unsigned a, b, c, d;
    std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
  }

  // With a name server that answers, the analysis may be over before the
  // script sees its window: only the start-up script insists on seeing it.
  void ReachMain(bool see_analysis = true) {
    if (see_analysis) Check(WaitFor([&] { return analysis_seen_.load(); }), "the analysis window opens first");
    Check(WaitFor([&] { return Shown("dlgDeviceConnect"); }, 90), "the analysis ends in the network type window");
    Ui([&] { guitest::SaveScreenshot(guitest::FindShownTopLevel("dlgDeviceConnect"), "lab_dlgDeviceConnect"); });
    Post([this] { ClickIn("dlgDeviceConnect", "m_btnNext"); });
    Check(WaitFor([&] { return Shown("dlgMain"); }), "Next leads to the main window");
    Check(WaitFor([&] { return Rows() >= expected; }, 30), "the devices are listed: " + std::to_string(expected));
    bool aliases = false;
    Ui([&] { aliases = NetworkKeeper() != nullptr && NetworkKeeper()->AliasesAdded(); });
    Check(aliases, "alias addresses were added before discovery");
  }

  void CloseMain() {
    Post([this] {
      if (main_dialog_ != nullptr) main_dialog_->EndModal(wxID_CANCEL);
    });
  }

  // The main window kept for a long run (bench/soak.py): F5 every 10 s, each
  // refresh reported with the rows its search left, until a line on stdin.
  void Soak() {
    ReachMain(false);
    std::printf("holding\n");
    std::fflush(stdout);
    bool shown = false;
    Ui([&] { shown = main_dialog_ != nullptr && Shown("dlgMain"); });
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = 0;
    while (shown && !wizard_over) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      pollfd in{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&in, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0 || wizard_over) break;  // a line, the end of input, or the run ended by a signal
      next += std::chrono::seconds(10);
      ++n;
      const int before = searches_ended_.load();
      bool pressed = Ui(
          [&] {
            if (main_dialog_ != nullptr) Key(WXK_F5, false);
          },
          60);
      // The key reaches the main window queued, and its search yields only to
      // UI events: the end of the search shows as its progress window hiding.
      const bool ended = pressed && WaitFor([&] { return searches_ended_.load() > before; }, 60, kHere);
      long rows = -1;
      Ui([&] { rows = Rows(); });
      if (!ended) Check(false, "refresh " + std::to_string(n) + " ends its search within 60 s");
      std::printf("refresh %d rows %ld\n", n, rows);
      std::fflush(stdout);
    }
    CloseMain();
  }

  void Startup() {
    ReachMain();
    Ui([&] { guitest::SaveScreenshot(main_dialog_, "lab_dlgMain"); });
    std::vector<std::string> before;
    Ui([&] { before = Column(1); });
    Check(Rows() == expected, "no other brand is listed");

    // The selection drives the buttons.
    std::string none, one, two;
    Ui([&] {
      SelectRows({});
      main_dialog_->EnableButtons({.refresh = true});
      none = Buttons();
      SelectRows({0});
      one = Buttons();
      SelectRows({0, 1});
      two = Buttons();
      SelectRows({});
    });
    Check(none == "001000", "no selection: only Refresh (" + none + ")");
    Check(one.substr(1) == "11111", "one device: every action but possibly Smart Setup (" + one + ")");
    Check(one[0] == '0', "one device without Internet: no Smart Setup (" + one + ")");
    Check(two == "001010", "two devices: Refresh and Firmware Upgrade (" + two + ")");

    // The address column sorts numerically, descending first.
    std::vector<std::string> first, second;
    Ui([&] {
      wxDataViewListCtrl* list = main_dialog_->List();
      wxDataViewEvent click(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, list, list->GetColumn(1), wxDataViewItem());
      click.SetColumn(1);
      list->GetEventHandler()->ProcessEvent(click);
      first = Column(1);
      list->GetEventHandler()->ProcessEvent(click);
      second = Column(1);
    });
    bool descending = true, ascending = true;
    for (size_t i = 1; i < first.size(); ++i) descending = descending && Numeric(first[i - 1]) > Numeric(first[i]);
    for (size_t i = 1; i < second.size(); ++i) ascending = ascending && Numeric(second[i - 1]) < Numeric(second[i]);
    Check(descending && first.size() == static_cast<size_t>(expected), "first click: addresses descending");
    Check(ascending && second.size() == static_cast<size_t>(expected), "second click: addresses ascending");

    // F5 searches again: a row removed here comes back.
    Ui([&] { main_dialog_->List()->DeleteItem(0); });
    Ui([&] { Key(WXK_F5, false); }, 60);
    Check(WaitFor([&] { return Rows() == expected; }, 30), "F5 lists the devices again");

    // Shift+F12 shows every brand, without the search progress window.
    Ui([&] {
      Key(WXK_F12, true);
      ProcessPendingEvents();
    });
    Ui([&] { Key(WXK_F5, false); });
    Check(WaitFor([&] { return Rows() == expected + 1; }, 30), "after Shift+F12 and F5 the other brand is listed");
    Ui([&] {
      Key(WXK_F12, true);
      ProcessPendingEvents();
    });
    Ui([&] { Key(WXK_F5, false); }, 60);
    Check(WaitFor([&] { return Rows() == expected; }, 30), "Shift+F12 again filters it out");

    // Restore Default on the device at 192.168.0.51, answered Yes.
    long row = -1;
    Ui([&] {
      const auto ips = Column(1);
      for (size_t i = 0; i < ips.size(); ++i)
        if (ips[i] == "192.168.0.51") row = static_cast<long>(i);
    });
    Check(row >= 0, "the device to restore is listed");
    if (row >= 0) {
      size_t boxes_before = 0;
      Ui([&] {
        SelectRows({row});
        boxes_before = boxes.size();
      });
      Post([this] { ClickIn("dlgMain", "m_btnRestore"); });
      bool done = WaitFor(
          [&] {
            for (size_t i = boxes_before; i < boxes.size(); ++i)
              if (boxes[i].Contains("Restore to default setting s") || boxes[i].Contains("Restore to default setting f"))
                return true;
            return false;
          },
          180);
      std::string last;
      Ui([&] { last = boxes.empty() ? "" : boxes.back().utf8_string(); });
      Check(done && last.find("succeeded") != std::string::npos, "Restore Default reports success: " + last);
      Check(WaitFor([&] { return Rows() == expected; }, 60), "the list is refreshed after the restore");
    }
    CloseMain();
  }

  void RunScript() {
    if (script == "exit-analysis") {
      if (!WaitForEnd(30)) Check(false, "Exit did not end the run");
      RescueUntilOver();
      Check(main_dialog_ == nullptr && NetworkKeeper() != nullptr && !NetworkKeeper()->AliasesAdded(),
            "Exit in the analysis ends the run without aliases");
    } else if (script == "cancel-analysis") {
      // Cancel goes on as "no Internet"; Exit in the next window ends the run.
      Check(WaitFor([&] { return Shown("dlgDeviceConnect"); }), "Cancel leads to the network type window");
      wxString shown;
      Ui([&] {
        shown = XRCCTRL(*guitest::FindShownTopLevel("dlgDeviceConnect"), "m_staticTextNetworkType", wxStaticText)
                    ->GetLabel();
      });
      Check(shown == "No connection to Internet" && NetworkType() == 0,
            "the cancelled analysis counts as no Internet: " + shown.utf8_string());
      Post([this] { ClickIn("dlgDeviceConnect", "m_btnExit"); });
      Check(WaitForEnd(30) && !NetworkKeeper()->AliasesAdded(), "Exit there ends the run without aliases");
    } else if (script == "no-privilege") {
      // Without CAP_NET_ADMIN the aliases fail: the box names the privilege and the run ends.
      Check(WaitFor([&] { return Shown("dlgDeviceConnect"); }, 90), "the analysis ends");
      Post([this] { ClickIn("dlgDeviceConnect", "m_btnNext"); });
      const bool over = WaitForEnd(30);
      bool named = false;
      Ui([&] {
        for (const auto& b : boxes) named = named || (b.StartsWith("Fatal Error: Add Alias IP fail") && b.Contains("CAP_NET_ADMIN"));
      });
      Check(over && named, "\"Add Alias IP fail\" names the missing CAP_NET_ADMIN privilege");
      Check(main_dialog_ == nullptr, "the main window never opened");
    } else if (script == "hold") {
      ReachMain(false);
      std::printf("holding\n");
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);  // until the test says so
      CloseMain();
    } else if (script == "soak") {
      Soak();
    } else if (script == "second") {
      // Another instance holds the guard: the start-up must stop at once.
      const bool over = WaitForEnd(60);
      bool refused = false;
      {
        std::lock_guard lock(log->mutex);
        for (const auto& e : log->errors) refused = refused || e.EndsWith("Setup Navigator 4 is already running.");
      }
      Check(over && init_result != 0 && refused, "a second instance is refused with the already-running text");
      Check(guitest::FindShownTopLevel("dlgDetectNetwork") == nullptr, "and opens no window");
    } else {
      Startup();
    }
    // A run whose checks failed may still wait for the user somewhere.
    RescueUntilOver();
  }

  std::thread script_thread_;
  std::atomic<bool> analysis_seen_{false};
  std::atomic<int> searches_ended_{0};  // progress windows hidden: Refresh's searches over
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(ScriptedApp);

int main(int argc, char** argv) {
  auto* app = new ScriptedApp;
  app->script = argc > 1 ? argv[1] : "startup";
  app->expected = argc > 2 ? std::atoi(argv[2]) : 1;
  wxApp::SetInstance(app);
  int one = 1;
  char* args[] = {argv[0], nullptr};
  wxEntry(one, args);
  std::printf("%d checks, %d failed\n", g_checks.load(), g_failures.load());
  return g_failures.load() != 0 || g_checks.load() == 0 ? 1 : 0;
}
