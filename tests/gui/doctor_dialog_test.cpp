// "Why is my device not listed?" fed fixed reports: what its tables say, in
// which order, how a screen reader names its controls, and how it closes.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "discovery/doctor_checks.h"
#include "gui/app/dlg_doctor.h"
#include "gui/common/accessibility.h"
#include "gui_support.h"

namespace {

using guitest::Settle;

doctor::LinkState Link(const char* name, std::vector<std::pair<const char*, uint8_t>> addresses, bool up = true,
                       bool carrier = true) {
  doctor::LinkState link;
  link.name = name;
  link.up = up;
  link.carrier = carrier;
  for (const auto& [address, prefix] : addresses) link.addresses.push_back({inet_addr(address), prefix});
  return link;
}

// Reads every cell as text, row by row and column by column, so a whole table can be compared with
// one EXPECT_EQ. A table without rows gives an empty vector.
std::vector<std::vector<wxString>> Rows(wxDataViewListCtrl* table) {
  std::vector<std::vector<wxString>> rows;
  for (int row = 0; row < table->GetItemCount(); ++row) {
    std::vector<wxString> cells;
    for (unsigned c = 0; c < table->GetColumnCount(); ++c) cells.push_back(table->GetTextValue(row, c));
    rows.push_back(cells);
  }
  return rows;
}

// The column headers in column order, as the user sees them.
std::vector<wxString> Titles(wxDataViewListCtrl* table) {
  std::vector<wxString> titles;
  for (unsigned c = 0; c < table->GetColumnCount(); ++c) titles.push_back(table->GetColumn(c)->GetTitle());
  return titles;
}

// A report with four adapters: lo (marked loopback), pc-a up with a link and two addresses, pc-b
// up without carrier, and pc-c down without addresses. It also has three devices and five
// findings: two problems, one warning and two notes.
doctor::Report LabLikeReport() {
  doctor::Report report;
  doctor::LinkState lo = Link("lo", {{"127.0.0.1", 8}});
  // Link has no loopback parameter, so the flag is set afterwards; the adapter rows expected below
  // do not list lo.
  lo.loopback = true;
  report.adapters = {lo, Link("pc-a", {{"192.168.0.10", 24}, {"169.254.77.1", 16}}),
                     Link("pc-b", {{"10.20.0.10", 16}}, true, false), Link("pc-c", {}, false, false)};
  // A zeroed device: only the number of devices shows, as "Devices that answered: 3" in the
  // summary.
  FoundDevice device{};
  report.devices = {device, device, device};
  // Out of order on purpose: the dialog ranks them itself.
  report.findings = {
      {"adapter-ok", doctor::Severity::kInfo, "pc-a", "pc-a is up with a link and 192.168.0.10/24.", ""},
      {"no-carrier", doctor::Severity::kWarning, "pc-b", "pc-b has no link: no cable or the switch is off.",
       "Check the cable of pc-b."},
      {"address-conflict", doctor::Severity::kProblem, "192.168.0.60",
       "2 devices answer for 192.168.0.60: 00-02-D1-40-00-11, 00-02-D1-40-00-12. Only one of them can be reached at "
       "that address, and this sentence is long enough to need more than one line in its cell.",
       "Give each device its own address, or connect them one at a time."},
      {"firewall-ok", doctor::Severity::kInfo, "firewall", "No firewall rule drops the search.", ""},
      {"device-outside-subnets", doctor::Severity::kProblem, "00-02-D1-40-00-21",
       "00-02-D1-40-00-21 (192.168.7.50) is outside every subnet of the PC.",
       "Give the PC an address in 192.168.7.0/24."},
  };
  return report;
}

// Checks the window name and title, the column titles, the ranking of the findings (both problems
// in report order, then the warning, then both notes), the adapter rows and the summary counts. It
// then shows the dialog, turns each clipped control into a failure and saves a picture.
TEST(DoctorDialog, FindingsMostSevereFirstAndTheAdaptersAsTables) {
  CDlgDoctor dialog(nullptr, LabLikeReport());
  EXPECT_EQ(dialog.GetName(), "dlgDoctor");
  EXPECT_EQ(dialog.GetTitle(), "Why is my device not listed?");
  EXPECT_EQ(Titles(dialog.Findings()), (std::vector<wxString>{"Severity", "Finding", "What to do"}));
  const auto findings = Rows(dialog.Findings());
  ASSERT_EQ(findings.size(), 5u);
  // Problems, then warnings, then notes; equal ones keep the report's order.
  std::vector<std::vector<wxString>> expected = {
      {"Problem", findings[0][1], "Give each device its own address, or connect them one at a time."},
      {"Problem", "00-02-D1-40-00-21 (192.168.7.50) is outside every subnet of the PC.",
       "Give the PC an address in 192.168.7.0/24."},
      {"Warning", "pc-b has no link: no cable or the switch is off.", "Check the cable of pc-b."},
      {"Note", "pc-a is up with a link and 192.168.0.10/24.", ""},
      {"Note", "No firewall rule drops the search.", ""},
  };
  // The first expected row reuses the dialog's own cell for the long finding, so that text is
  // checked only by its beginning here, not in full.
  EXPECT_TRUE(findings[0][1].StartsWith("2 devices answer for 192.168.0.60"));
  EXPECT_EQ(findings, expected);

  EXPECT_EQ(Titles(dialog.Adapters()), (std::vector<wxString>{"Adapter", "State", "Addresses", "Searched"}));
  // State reads "up, link", "up, no link" or "down". Addresses are joined as address/prefix with
  // ", ", and an adapter without one reads "no IPv4 address". Only pc-a, up with a link and an
  // address, reads "yes" under Searched.
  EXPECT_EQ(Rows(dialog.Adapters()), (std::vector<std::vector<wxString>>{
                                         {"pc-a", "up, link", "192.168.0.10/24, 169.254.77.1/16", "yes"},
                                         {"pc-b", "up, no link", "10.20.0.10/16", "no"},
                                         {"pc-c", "down", "no IPv4 address", "no"},
                                     }));
  // wxDynamicCast gives null both when no window has that name and when it is not a static text,
  // so the ASSERT stops the test before the label is read.
  auto* summary = wxDynamicCast(dialog.FindWindow("m_staticTextDoctorSummary"), wxStaticText);
  ASSERT_NE(summary, nullptr);
  // Three devices, two kProblem findings and one kWarning finding; the two kInfo notes are not
  // counted in the summary.
  EXPECT_EQ(summary->GetLabel(), "Devices that answered: 3. Problems found: 2. Warnings: 1.");

  // Showing and settling first lets the dialog be laid out and painted before sizes are measured
  // and the picture is taken.
  dialog.Show();
  Settle();
  for (const std::string& problem : guitest::ClippedControls(&dialog)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(&dialog, "dlgDoctor"));
}

// For each control, the accessible name is the visible label: for the two tables it is the static
// text above them, which is also given as labelled_by. The description is the control's resource
// name, and the dialog itself is described by "dlgDoctor".
TEST(DoctorDialog, EveryControlIsNamedByItsLabelAndDescribedByItsResourceName) {
  CDlgDoctor dialog(nullptr, LabLikeReport());
  struct Case {
    const char* control;
    const char* name;
    const char* labelled_by;
  };
  const Case cases[] = {
      {"m_staticTextDoctorSummary", "Devices that answered: 3. Problems found: 2. Warnings: 1.", ""},
      {"m_staticTextFindings", "What was found, most severe first:", ""},
      {"m_listFindings", "What was found, most severe first:", "What was found, most severe first:"},
      {"m_staticTextAdapters", "Network adapters of this PC:", ""},
      {"m_listAdapters", "Network adapters of this PC:", "Network adapters of this PC:"},
      {"m_btnClose", "Close", ""},
  };
  for (const Case& c : cases) {
    // Adds the control's name to every failure reported in this round of the loop.
    SCOPED_TRACE(c.control);
    wxWindow* control = dialog.FindWindow(c.control);
    // A missing control ends the whole test here rather than only this round.
    ASSERT_NE(control, nullptr);
    const gui::AccessibleText text = gui::AccessibleTextOf(control);
    EXPECT_EQ(text.name, wxString::FromUTF8(c.name));
    EXPECT_EQ(text.description, c.control);
    EXPECT_EQ(text.labelled_by, wxString::FromUTF8(c.labelled_by));
  }
  EXPECT_EQ(gui::AccessibleTextOf(&dialog).description, "dlgDoctor");
}

// A 20 ms timer waits for the modal loop, then clicks Close once. ShowModal must return wxID_CLOSE
// and leave the dialog hidden.
TEST(DoctorDialog, CloseEndsTheModalDialog) {
  CDlgDoctor dialog(nullptr, LabLikeReport());
  wxTimer timer;
  int pressed = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // The first ticks can arrive before ShowModal has entered its loop; a click then would have no
    // modal loop to end, so the handler waits until IsModal is true.
    if (!dialog.IsModal()) return;
    // Stopped before the click so that no later tick can click again while the modal loop unwinds;
    // pressed must end at exactly 1.
    timer.Stop();
    ++pressed;
    guitest::Click(dialog.FindWindow("m_btnClose"));
  });
  timer.Start(20);
  // Blocks here, and the timer's events are handled inside the modal loop.
  EXPECT_EQ(dialog.ShowModal(), wxID_CLOSE);
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(dialog.IsShown());
}

// In the user's language a finding reads as the catalogue's format filled
// with the finding's own arguments (names, addresses, commands), nested
// phrases translated too; a finding made of texts alone stays as it is. The
// expected cells come from wx's own formatting of the catalogue's texts.
TEST(DoctorDialog, FindingsInGermanWithTheirArgumentsFilledIn) {
  // The German entry of kLanguages. Loaded fails unless "Next" translates to that catalogue's
  // word, so the comparisons below never compare English with English.
  guitest::LanguageScope german(guitest::kLanguages[4]);
  ASSERT_TRUE(german.Loaded());
  doctor::Report report;
  // eth1 without link: no-carrier, and no usable adapter at all
  report.findings = doctor::CheckAdapters({Link("eth1", {{"10.0.0.1", 8}}, true, false)});
  doctor::FirewallReport firewall;
  firewall.parsed = true;
  // One firewall hit: the devices' answers meet the policy of chain input in table inet filter,
  // described as "policy drop".
  firewall.hits = {{doctor::Traffic::kAnswers, true, "inet", "filter", "input", -1, "policy drop"}};
  // The firewall finding is appended after the adapter findings at index 2; with port 10000, its
  // texts name UDP port 10000.
  for (auto& f : doctor::FirewallFindings(firewall, 10000)) report.findings.push_back(std::move(f));
  // A note with no catalogue format behind it, at index 3; it must stay English in the German
  // dialog.
  report.findings.push_back({"made-of-texts", doctor::Severity::kInfo, "PC", "Only English here.", ""});
  CDlgDoctor dialog(nullptr, report);

  // Looks up the catalogue that the scope loaded, so the expected cells hold no German text of
  // their own.
  auto tr = [](const char* text) { return wxGetTranslation(text); };
  // The nested phrases are translated first and then inserted as arguments of the outer format, as
  // the dialog is expected to do.
  const wxString traffic = wxString::Format(tr("the devices' discovery answers (UDP from port %s)"), "10000");
  const wxString chain = wxString::Format(tr("table %s %s, chain %s"), "inet", "filter", "input");
  const std::vector<std::vector<wxString>> expected = {
      {tr("Problem"), tr("No adapter is up with a link and an IPv4 address: the search reaches no device."),
       tr("Connect the PC to the devices' network and give the adapter an address.")},
      {tr("Problem"),
       wxString::Format(tr("The policy of chain %s (%s) drops what no rule accepts, so it drops %s."), "input", chain,
                        traffic),
       wxString::Format(tr("Add a rule that accepts it, e.g. nft insert rule %s %s %s %s."), "inet", "filter", "input",
                        "udp sport 10000 accept")},
      {tr("Warning"),
       wxString::Format(tr("%s has no link (no carrier; %s): no cable, a switched-off switch or device, or a wireless "
                           "network not joined."),
                        "eth1", "10.0.0.1/8"),
       tr("Check the cable and the lights of the switch port and of the device; on a wireless adapter, join the "
          "network.")},
      {tr("Note"), "Only English here.", ""},
  };
  const auto rows = Rows(dialog.Findings());
  EXPECT_EQ(rows, expected);
  // Asserted before the indexed checks below, which read rows[1] and rows[2].
  ASSERT_EQ(rows.size(), 4u);
  // The arguments are there, in German words.
  EXPECT_TRUE(rows[2][1].StartsWith("eth1 ")) << rows[2][1];
  EXPECT_NE(rows[2][1].Find("10.0.0.1/8"), wxNOT_FOUND) << rows[2][1];
  EXPECT_NE(rows[1][1].Find("10000"), wxNOT_FOUND) << rows[1][1];
  // rows[1] shows report finding 2 and rows[2] shows report finding 0. Each check fails if a cell
  // still holds the report's English text.
  EXPECT_NE(rows[1][1], wxString::FromUTF8(report.findings[2].text)) << "still English";
  EXPECT_NE(rows[2][1], wxString::FromUTF8(report.findings[0].text)) << "still English";
  EXPECT_NE(rows[2][2], wxString::FromUTF8(report.findings[0].action)) << "still English";
  EXPECT_EQ(Titles(dialog.Findings()), (std::vector<wxString>{tr("Severity"), tr("Finding"), tr("What to do")}));

  dialog.Show();
  Settle();
  for (const std::string& problem : guitest::ClippedControls(&dialog)) ADD_FAILURE() << problem;
  EXPECT_TRUE(guitest::SaveScreenshot(&dialog, "dlgDoctor_de_findings"));
}

// An empty report still builds both tables and writes the summary, with every count at 0.
TEST(DoctorDialog, AReportWithoutFindingsOrAdaptersShowsEmptyTables) {
  CDlgDoctor dialog(nullptr, doctor::Report{});
  EXPECT_EQ(dialog.Findings()->GetItemCount(), 0);
  EXPECT_EQ(dialog.Adapters()->GetItemCount(), 0);
  auto* summary = wxDynamicCast(dialog.FindWindow("m_staticTextDoctorSummary"), wxStaticText);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->GetLabel(), "Devices that answered: 0. Problems found: 0. Warnings: 0.");
}

}  // namespace
