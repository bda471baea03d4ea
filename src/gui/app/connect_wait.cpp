#include "gui/app/connect_wait.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "gui/common/accessibility.h"
#include "gui/common/gui_interaction.h"
#include "gui/common/message_box.h"
#include "platform/thread.h"

namespace {

constexpr int kTickMs = 100;

platform::DetachedThreads& Workers() {
  // Never destroyed: a connect the user gave up may outlive the wizard.
  static auto* workers = new platform::DetachedThreads;
  return *workers;
}

wxString ElapsedText(std::chrono::steady_clock::duration elapsed) {
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  return wxString::Format(_("Elapsed time: %s"), wxString::Format("%ld:%02ld", seconds / 60, seconds % 60));
}

}  // namespace

CDlgConnecting::CDlgConnecting(wxWindow* parent, const wxString& title, std::function<bool()> finished,
                               std::function<wxString()> doing)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dlgConnecting"),
      finished_(std::move(finished)),
      doing_(std::move(doing)),
      timer_(this),
      started_(std::chrono::steady_clock::now()) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  message_ = new wxStaticText(this, wxID_ANY, doing_(), wxDefaultPosition, wxDefaultSize, 0,
                              "m_staticTextConnecting");
  sizer->Add(message_, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxTOP, 12));
  gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, FromDIP(wxSize(380, -1)),
                       wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "m_gaugeConnecting");
  sizer->Add(gauge_, wxSizerFlags().Expand().Border(wxALL, 12));
  elapsed_ = new wxStaticText(this, wxID_ANY, ElapsedText({}), wxDefaultPosition, wxDefaultSize, 0,
                              "m_staticTextElapsed");
  sizer->Add(elapsed_, wxSizerFlags().Border(wxLEFT | wxRIGHT, 12));
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "m_btnCancel");
  sizer->Add(cancel, wxSizerFlags().Right().Border(wxALL, 12));
  SetSizerAndFit(sizer);
  CentreOnParent();
  gui::MakeAccessible(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
  gauge_->Pulse();
  timer_.Start(kTickMs);
}

void CDlgConnecting::OnTick() {
  if (!IsModal()) return;
  if (finished_()) {
    timer_.Stop();
    EndModal(wxID_OK);
    return;
  }
  gauge_->Pulse();
  const wxString doing = doing_();
  // GTK keeps the texts' accessible names in step with their labels.
  if (!doing.empty() && doing != message_->GetLabel()) {
    message_->SetLabel(doing);
    Layout();
  }
  const wxString elapsed = ElapsedText(std::chrono::steady_clock::now() - started_);
  if (elapsed != elapsed_->GetLabel()) elapsed_->SetLabel(elapsed);
}

namespace {

// The connect's questions reach the user through the wizard's interaction
// as long as the wait runs and afterwards (the keeper keeps asking through
// it); the busy text goes to the waiting window instead of a busy box. Once
// the user gave up, nothing is asked: every question gets its "no".
class ConnectUi : public session::Interaction {
 public:
  enum State { kWaiting, kConnected, kGivenUp };

  explicit ConnectUi(session::Interaction& inner) : inner_(inner) {}

  // Note: UI thread.
  void SetState(State state) { state_.store(state); }
  std::string Doing() const {
    std::lock_guard lock(mutex_);
    return doing_;
  }

  void BeginBusy(const std::string& text) override {
    if (state_.load() == kConnected) {
      inner_.BeginBusy(text);
      return;
    }
    std::lock_guard lock(mutex_);
    doing_ = text;
  }
  void EndBusy() override {
    if (state_.load() == kConnected) inner_.EndBusy();
  }
  bool AskPassword(const std::string& title, std::string& password) override {
    bool ok = false;
    Ask([&] { ok = inner_.AskPassword(title, password); });
    return ok;
  }
  bool AskLogin(const std::string& title, std::string& user, std::string& password) override {
    bool ok = false;
    Ask([&] { ok = inner_.AskLogin(title, user, password); });
    return ok;
  }
  void ShowAuthenticationError() override {
    Ask([&] { inner_.ShowAuthenticationError(); });
  }
  bool AskYesNo(const std::string& message, const std::string& title, session::Icon icon, bool yes) override {
    bool answer = false;
    Ask([&] { answer = inner_.AskYesNo(message, title, icon, yes); });
    return answer;
  }
  void ShowMessage(const std::string& message, const std::string& title, session::Icon icon) override {
    Ask([&] { inner_.ShowMessage(message, title, icon); });
  }

 private:
  // The state is looked at again on the UI thread, where Cancel sets it, so
  // that a question queued just before Cancel is not shown after it.
  void Ask(const std::function<void()>& ask) {
    if (state_.load() == kConnected) {
      ask();
      return;
    }
    if (state_.load() == kGivenUp) return;
    GuiInteraction::OnUiThread([&] {
      if (state_.load() != kGivenUp) ask();
    });
  }

  session::Interaction& inner_;
  std::atomic<State> state_{kWaiting};
  mutable std::mutex mutex_;
  std::string doing_;
};

}  // namespace

struct CConnectWait::Job {
  explicit Job(session::Interaction& inner) : ui(inner) {}
  session::ConnectParams params;
  uint8_t mac[6] = {};
  ConnectUi ui;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::unique_ptr<session::CServerKeeper> keeper;
};

CConnectWait::CConnectWait(session::Interaction& ui) : ui_(ui) {}

CConnectWait::~CConnectWait() {
  if (job_) {
    job_->cancelled.store(true);
    job_->ui.SetState(ConnectUi::kGivenUp);
  }
}

session::CServerKeeper* CConnectWait::Run(wxWindow* parent, const session::ConnectParams& params,
                                          const ConnectFunction& connect) {
  if (job_) job_->ui.SetState(ConnectUi::kGivenUp);
  auto job = std::make_shared<Job>(ui_);
  job_ = job;
  job->params = params;
  if (params.mac != nullptr) {
    std::copy(params.mac, params.mac + 6, job->mac);
    job->params.mac = job->mac;
  }
  std::weak_ptr<Job> weak = job;
  auto cancelled = [weak] {
    const std::shared_ptr<Job> j = weak.lock();
    return !j || j->cancelled.load();
  };

  // A detached thread of its own: a connect the user gave up may wait for
  // its request's time-out after the wizard has ended.
  const bool running = Workers().Start([job, connect = ConnectFunction(connect), cancelled]() mutable {
    session::CServerKeeper* keeper = connect(job->params, job->ui, cancelled);
    {
      std::lock_guard lock(job->mutex);
      job->keeper.reset(keeper);
    }
    job->finished.store(true);
    // A keeper nobody waits for any more goes here, on this thread.
    job.reset();
    connect = nullptr;
  });
  if (!running) {
    job_.reset();
    gui::ShowMessageBox(_("Cannot run thread!"), _("Fatal Error"), wxOK, parent);
    return nullptr;
  }

  wxString title = _("Connecting to the device");
  if (params.mac != nullptr) {
    char mac[18];
    const uint8_t* m = params.mac;
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    title += " " + wxString(mac);
  }
  int answer = wxID_CANCEL;
  {
    CDlgConnecting dialog(
        parent, title, [job] { return job->finished.load(); },
        [job] {
          const std::string doing = job->ui.Doing();
          return doing.empty() ? _("Trying to connect to the device...") : wxString::FromUTF8(doing);
        });
    answer = dialog.ShowModal();
  }
  std::lock_guard lock(job->mutex);
  if (answer != wxID_OK) {
    job->cancelled.store(true);
    job->ui.SetState(ConnectUi::kGivenUp);
    job->keeper.reset();  // connected meanwhile: the user has gone on
    return nullptr;
  }
  job->ui.SetState(ConnectUi::kConnected);
  return job->keeper.release();
}

bool WaitForConnectWorkers(int limit_ms) { return Workers().WaitUntilNoneRunning(static_cast<uint32_t>(limit_ms)); }
