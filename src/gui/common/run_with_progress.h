#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>

class wxWindow;

namespace gui {

struct RunOptions {
  // The bar: `steps` steps of step_ms each; it stops one short of its end
  // until the work has ended.
  int steps = 100;
  int step_ms = 1000;
  // Told when no thread could be created (as marked for the catalogue);
  // "Cannot run thread!" for any other start failure.
  const char* no_thread_text = wxTRANSLATE("Insufficient resource when create new thread!");
  // Tests stand in for the start: a non-zero result is taken as its failure.
  std::function<int32_t()> start_override;
};

// Runs work on a worker while a modal progress window shows title and text,
// and returns what the work returned once it has ended. The window has no
// Cancel: it stays until the work has ended, and meanwhile the queued calls
// that carry a worker's questions and busy texts are served. nullopt when
// no worker could start; the user has been told ("Fatal Error").
std::optional<int32_t> RunWithProgress(wxWindow* parent, const wxString& title, const wxString& text,
                                       std::function<int32_t()> work, const RunOptions& options = {});

}  // namespace gui
