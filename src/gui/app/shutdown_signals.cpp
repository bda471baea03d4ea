#include "gui/app/shutdown_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <vector>

#include "platform/trace.h"

namespace {

int g_pipe[2] = {-1, -1};

void OnShutdownSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Non-blocking: a full pipe already says the same.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// The dialogs inside ShowModal, innermost last.
class ModalDialogs : public wxModalDialogHook {
 public:
  int Enter(wxDialog* dialog) override {
    open_.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    const auto it = std::find(open_.rbegin(), open_.rend(), dialog);
    if (it != open_.rend()) open_.erase(std::next(it).base());
  }
  wxDialog* Innermost() const { return open_.empty() ? nullptr : open_.back(); }

 private:
  std::vector<wxDialog*> open_;
};

ModalDialogs* g_modal = nullptr;

// Ends the modal dialogs, innermost first, one at a time: ending an outer
// one while an inner one runs would leave the outer one's event loop
// running under the inner one's for good. Code after a dialog may show
// another one (a question, the next step), so it goes on ending whatever
// becomes modal until the wizard has ended.
class ShutdownRequest : public wxEventLoopSourceHandler {
 public:
  void OnReadWaiting() override {
    char drained[64];
    while (::read(g_pipe[0], drained, sizeof drained) > 0) {
    }
    if (!requested_) {
      requested_ = true;
      platform::Trace("app", "ending on a signal");
      timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndModalDialogs(); });
      timer_.Start(100);
    }
    EndModalDialogs();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  static void EndModalDialogs() {
    // A message box the toolkit runs itself is not ended here; the one
    // under it is, once it has been answered.
    wxDialog* innermost = g_modal != nullptr ? g_modal->Innermost() : nullptr;
    if (innermost != nullptr && innermost->IsModal()) innermost->EndModal(wxID_CANCEL);
  }

  bool requested_ = false;
  wxTimer timer_;
};

}  // namespace

void EndWizardOnShutdownSignals() {
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Both live as long as the process: a signal can come at any time.
  g_modal = new ModalDialogs;
  g_modal->Register();
  static ShutdownRequest* request = new ShutdownRequest;
  if (wxEventLoopBase::AddSourceForFD(g_pipe[0], request, wxEVENT_SOURCE_INPUT) == nullptr) {
    platform::Trace("app", "cannot watch for shutdown signals");
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}
