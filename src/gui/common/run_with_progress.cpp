#include "gui/common/run_with_progress.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "gui/common/message_box.h"
#include "session/thread_helper.h"

namespace gui {
namespace {

// How often the end of the work is looked for and queued calls are served.
constexpr int kServeMs = 20;

}  // namespace

std::optional<int32_t> RunWithProgress(wxWindow* parent, const wxString& title, const wxString& text,
                                       std::function<int32_t()> work, const RunOptions& options) {
  std::atomic<int32_t> finished{0}, result{0};
  int32_t started = options.start_override ? options.start_override() : 0;
  if (started == 0) started = StartWorker(std::move(work), &finished, &result);
  if (started != 0) {
    ShowMessageBox(started == -1 ? wxGetTranslation(options.no_thread_text) : _("Cannot run thread!"),
                   _("Fatal Error"), wxOK, parent);
    return std::nullopt;
  }

  const int steps = std::max(options.steps, 2);
  const auto step = std::chrono::milliseconds(std::max(options.step_ms, 1));
  wxProgressDialog dialog(title, text, steps, parent, wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
  int count = 0;
  auto next_step = std::chrono::steady_clock::now() + step;
  while (finished.load() == 0) {
    if (std::chrono::steady_clock::now() >= next_step) {
      next_step += step;
      count = std::min(count + 1, steps - 1);
    }
    // Update yields to input only; a worker's question comes as a queued
    // call and must be served here, or the worker waits for ever.
    dialog.Update(count);
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    wxMilliSleep(kServeMs);
  }
  dialog.Hide();
  return result.load();
}

}  // namespace gui
