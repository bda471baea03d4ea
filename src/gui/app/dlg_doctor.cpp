/*
 * Builds the "Why is my device not listed?" report window and runs the doctor behind a progress
 * window. RunDoctorWithProgress starts the runner on a worker thread and polls a finished flag
 * from the UI thread. The Cancel button feeds a shared atomic flag into the options' interrupted
 * predicate. The resulting doctor::Report goes to CDlgDoctor, which copies its findings, sorts
 * them by severity, and fills two wxDataViewListCtrl tables, one of findings and one of
 * non-loopback adapters, with translated text.
 */
#include "gui/app/dlg_doctor.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "gui/common/accessibility.h"
#include "gui/common/message_box.h"
#include "session/thread_helper.h"

namespace {

// The address is taken in network byte order, which is the form inet_ntop reads.
wxString Dotted(uint32_t address_be) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address_be, text, sizeof text);
  return text;
}

wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }

// A finding's text in the user's language: the catalogue's format filled
// with the finding's own arguments. A finding made of texts alone is shown
// as it is.
wxString Shown(const Phrase& phrase, const std::string& text) {
  if (phrase.empty()) return Wide(text);
  // Each format string the phrase uses is translated through the catalogue as UTF-8 before the
  // phrase fills it.
  return Wide(phrase.Render(
      [](const std::string& format) { return wxGetTranslation(wxString::FromUTF8(format)).utf8_string(); }));
}

// Long findings wrap inside their cell (of this width) instead of running
// out of sight.
void WrapColumn(wxDataViewColumn* column, int width) {
#ifdef __WXGTK__
  // Wrapping uses the column width less 12 pixels of cell padding, with a floor of 40. For
  // example, 340 gives 328, and 30 gives 40.
  if (auto* cell = GTK_CELL_RENDERER(column->GetRenderer()->GetGtkHandle()))
    g_object_set(cell, "wrap-mode", PANGO_WRAP_WORD_CHAR, "wrap-width", std::max(width - 12, 40), nullptr);
#else
  (void)column, (void)width;
#endif
}

// Gives three outcomes: "down" when the adapter is not up, and otherwise "up, link" or "up, no
// link" depending on carrier.
wxString AdapterState(const doctor::LinkState& link) {
  if (!link.up) return _("down");
  return link.carrier ? _("up, link") : _("up, no link");
}

wxString AdapterAddresses(const doctor::LinkState& link) {
  wxString text;
  for (const auto& a : link.addresses)
    text += (text.empty() ? "" : ", ") + Dotted(a.address_be) + wxString::Format("/%u", unsigned{a.prefix});
  return text.empty() ? _("no IPv4 address") : text;
}

wxStaticText* Label(wxWindow* parent, const char* name, const wxString& text) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->SetName(name);
  return label;
}

}  // namespace

// kInfo, and any value not listed, falls through to "Note".
wxString SeverityText(doctor::Severity severity) {
  switch (severity) {
    case doctor::Severity::kProblem:
      return _("Problem");
    case doctor::Severity::kWarning:
      return _("Warning");
    case doctor::Severity::kInfo:
      break;
  }
  return _("Note");
}

CDlgDoctor::CDlgDoctor(wxWindow* parent, const doctor::Report& report)
    : wxDialog(parent, wxID_ANY, _("Why is my device not listed?"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dlgDoctor") {
  // The report is left untouched. stable_sort puts higher Severity values first and keeps the
  // report's order within each severity.
  std::vector<doctor::Finding> findings = report.findings;
  std::stable_sort(findings.begin(), findings.end(),
                   [](const doctor::Finding& a, const doctor::Finding& b) { return a.severity > b.severity; });
  // Only problems and warnings are counted for the summary; kInfo findings are listed but not
  // counted.
  size_t problems = 0, warnings = 0;
  for (const auto& f : findings) {
    if (f.severity == doctor::Severity::kProblem) ++problems;
    if (f.severity == doctor::Severity::kWarning) ++warnings;
  }

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const wxString summary =
      wxString::Format(_("Devices that answered: %zu. Problems found: %zu. Warnings: %zu."), report.devices.size(),
                       problems, warnings);
  sizer->Add(Label(this, "m_staticTextDoctorSummary", summary), wxSizerFlags().Border(wxLEFT | wxRIGHT | wxTOP, 12));

  sizer->Add(Label(this, "m_staticTextFindings", _("What was found, most severe first:")),
             wxSizerFlags().Border(wxLEFT | wxRIGHT | wxTOP, 12));
  findings_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(760, 300)),
                                     wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VARIABLE_LINE_HEIGHT);
  findings_->SetName("m_listFindings");
  // The column is as wide as its title in the user's language.
  const wxString severity = _("Severity");
  // The width is the larger of 90 DIP and the title's text width plus 24 DIP of padding.
  findings_->AppendTextColumn(severity, wxDATAVIEW_CELL_INERT,
                              std::max(FromDIP(90), findings_->GetTextExtent(severity).x + FromDIP(24)));
  // Only these two columns wrap, each at its own width; the severity column stays on one line.
  for (const auto& [title, width] : {std::pair{_("Finding"), FromDIP(340)}, std::pair{_("What to do"), FromDIP(310)}})
    WrapColumn(findings_->AppendTextColumn(title, wxDATAVIEW_CELL_INERT, width), width);
  for (const auto& f : findings) {
    wxVector<wxVariant> cells;
    cells.push_back(SeverityText(f.severity));
    cells.push_back(Shown(f.text_phrase, f.text));
    cells.push_back(Shown(f.action_phrase, f.action));
    findings_->AppendItem(cells);
  }
  sizer->Add(findings_, wxSizerFlags(1).Expand().Border(wxALL, 12));

  sizer->Add(Label(this, "m_staticTextAdapters", _("Network adapters of this PC:")),
             wxSizerFlags().Border(wxLEFT | wxRIGHT, 12));
  adapters_ = new wxDataViewListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(760, 110)),
                                     wxDV_SINGLE | wxDV_ROW_LINES);
  adapters_->SetName("m_listAdapters");
  adapters_->AppendTextColumn(_("Adapter"), wxDATAVIEW_CELL_INERT, FromDIP(150));
  adapters_->AppendTextColumn(_("State"), wxDATAVIEW_CELL_INERT, FromDIP(120));
  adapters_->AppendTextColumn(_("Addresses"), wxDATAVIEW_CELL_INERT, FromDIP(330));
  adapters_->AppendTextColumn(_("Searched"), wxDATAVIEW_CELL_INERT, FromDIP(90));
  // Loopback adapters are left out of the table; "Searched" shows what doctor::UsableForSearch
  // says of each remaining adapter.
  for (const auto& link : report.adapters) {
    if (link.loopback) continue;
    wxVector<wxVariant> cells;
    cells.push_back(Wide(link.name));
    cells.push_back(AdapterState(link));
    cells.push_back(AdapterAddresses(link));
    cells.push_back(doctor::UsableForSearch(link) ? _("yes") : _("no"));
    adapters_->AppendItem(cells);
  }
  sizer->Add(adapters_, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, 12));

  auto* close = new wxButton(this, wxID_CLOSE, _("Close"));
  close->SetName("m_btnClose");
  // The button works both when the dialog is shown modally and when it is shown modelessly.
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (IsModal())
      EndModal(wxID_CLOSE);
    else
      Hide();
  });
  // Escape ends the dialog with the same id as Close.
  SetEscapeId(wxID_CLOSE);
  close->SetDefault();
  sizer->Add(close, wxSizerFlags().Right().Border(wxLEFT | wxRIGHT | wxBOTTOM, 12));
  SetSizerAndFit(sizer);
  Centre();
  gui::MakeAccessible(this);
}

namespace {

// The worker's side of one run; lives on the waiting UI thread's stack.
struct DoctorJob {
  // Points at the caller's runner without owning it. The caller keeps the job alive until the
  // worker's finished flag is set.
  const DoctorRunner* run = nullptr;
  doctor::DoctorOptions options;
  doctor::Report report;
  // The report's status becomes the thread's result code.
  int32_t Run(void*) {
    report = (*run)(options);
    return report.status;
  }
};

}  // namespace

std::optional<doctor::Report> RunDoctorWithProgress(wxWindow* parent, const DoctorRunner& run,
                                                    doctor::DoctorOptions options) {
  // The flag is shared by pointer, so copies of the interrupted predicate all see the same cancel.
  // The predicate stops the run when either the user cancels here or the caller's own predicate
  // asks for it.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto asked = options.interrupted;
  options.interrupted = [cancelled, asked] { return cancelled->load() || (asked && asked()); };
  DoctorJob job{&run, std::move(options), {}};
  std::atomic<int32_t> finished{0}, result{0};
  // A return of 0 means the worker is running. -1 is reported as a resource shortage, and any
  // other nonzero value as a thread failure; in both cases no report is returned.
  const int32_t started = StartThreadHelper(&job, &DoctorJob::Run, nullptr, &finished, &result);
  if (started != 0) {
    gui::ShowMessageBox(started == -1 ? _("Insufficient resource!") : _("Cannot run thread!"), _("Fatal Error"),
                           wxOK, parent);
    return std::nullopt;
  }
  {
    wxProgressDialog progress(_("Why is my device not listed?"), _("Checking the network, please wait a moment."),
                              100, parent, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME);
    // Polls every 50 ms until the worker sets finished, so job, which lives on this stack, is read
    // only after the worker is done. Pulse returns false once Cancel is pressed, and from then on
    // the cancel text is shown.
    while (finished.load() == 0) {
      if (!progress.Pulse(cancelled->load() ? _("Canceling, Please wait...") : wxString()))
        cancelled->store(true);
      // Queued calls (rows of the running search) are served meanwhile.
      if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
      wxMilliSleep(50);
    }
  }
  // A cancelled run yields nothing, even when the worker finished with a full report.
  if (cancelled->load()) return std::nullopt;
  return std::move(job.report);
}
