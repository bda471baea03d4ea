#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <functional>
#include <optional>

#include "discovery/doctor_run.h"

class wxDataViewListCtrl;

// "Why is my device not listed?": a doctor report's findings, most severe
// first, and the PC's adapters, as tables that screen readers read cell by
// cell.
// Note: UI thread only.
class CDlgDoctor : public wxDialog {
 public:
  CDlgDoctor(wxWindow* parent, const doctor::Report& report);

  wxDataViewListCtrl* Findings() const { return findings_; }
  wxDataViewListCtrl* Adapters() const { return adapters_; }

 private:
  wxDataViewListCtrl* findings_ = nullptr;
  wxDataViewListCtrl* adapters_ = nullptr;
};

// "Problem", "Warning", "Note" (translated).
wxString SeverityText(doctor::Severity severity);

// What makes the report; tests give one of their own.
// Note: It is called on a worker thread.
using DoctorRunner = std::function<doctor::Report(const doctor::DoctorOptions&)>;

// Runs the doctor on a worker thread while a modal progress window waits;
// Cancel there ends the searches early. The report, or nothing when the
// user cancelled or no thread could run (the user has been told).
// Note: UI thread.
std::optional<doctor::Report> RunDoctorWithProgress(wxWindow* parent, const DoctorRunner& run,
                                                    doctor::DoctorOptions options);
