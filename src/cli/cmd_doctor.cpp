// snav doctor: runs the search as `discover --aliases` does (the ONVIF
// search beside it) and explains what may keep a device out of the list.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/device_search.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "discovery/doctor_run.h"

namespace cli {
namespace {

using doctor::Severity;

// The address is kept in network byte order, which is what inet_ntop reads.
std::string Dotted(uint32_t be) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &be, text, sizeof text);
  return text;
}

void PrintText(const DoctorReport& report, size_t width) {
  const bool colour = ColourOn(stdout);
  std::printf("Adapters:\n");
  for (const auto& a : report.adapters) {
    // Loopback adapters are left out of the list.
    if (a.loopback) continue;
    std::string addresses;
    for (const auto& e : a.addresses) addresses += (addresses.empty() ? "" : ", ") + Dotted(e.address_be) + "/" + std::to_string(e.prefix);
    std::printf("  %-15s %-4s %-10s %-34s %s\n", a.name.c_str(), a.up ? "up" : "down", a.carrier ? "link" : "no link",
                addresses.empty() ? "no IPv4 address" : addresses.c_str(),
                doctor::UsableForSearch(a) ? "searched" : "not searched");
  }
  std::printf("Devices that answered: %zu\n", report.devices.size());
  for (const auto& d : report.devices)
    std::printf("  %-17s  %-15s  %s\n", FormatMac(d.mac).c_str(), d.ip,
                std::string(d.model, strnlen(d.model, sizeof d.model)).c_str());
  // The ONVIF heading appears only when at least one camera answered, while its count of rows is
  // always printed.
  if (!report.onvif_devices.empty()) std::printf("ONVIF cameras that answered: %zu\n", report.onvif_devices.size());
  for (const auto& d : report.onvif_devices)
    std::printf("  %-15s  %s\n", d.address.c_str(), (d.name + " " + d.hardware).c_str());
  std::printf("Findings:\n");
  size_t problems = 0, warnings = 0;
  for (const auto& f : report.findings) {
    // Only problems and warnings are counted; findings of other severities are listed but not
    // tallied.
    if (f.severity == Severity::kProblem) ++problems;
    if (f.severity == Severity::kWarning) ++warnings;
    // Long texts wrap under the finding, so that a terminal's width holds them.
    const std::string severity = doctor::SeverityName(f.severity);
    // Only the length of head is used: it is built from the severity without colour, so escape
    // codes do not shift the column where wrapped lines continue.
    const std::string head = "  [" + severity + "] " + f.code + ": ";
    std::printf("  [%s] %s: %s\n", Paint(severity, ToneOf(severity), colour).c_str(), f.code.c_str(),
                Wrap(f.text, width, 6, head.size()).c_str());
    // The 18 is the width of the "      What to do: " prefix, so continuation lines line up under
    // the advice.
    if (!f.action.empty()) std::printf("      What to do: %s\n", Wrap(f.action, width, 6, 18).c_str());
  }
  std::printf("%zu problem%s, %zu warning%s\n", problems, problems == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

}  // namespace

int RunDoctor(CommandLine& line) {
  doctor::DoctorOptions options;
  options.device = line.doctor.device;
  options.wait_seconds = line.doctor.wait_seconds;
  // The doctor run adds link-local aliases of its own, as `discover --aliases` does.
  options.aliases = doctor::AliasPolicy::kAddOwn;
  options.onvif = true;
  if (!line.session.user.empty()) options.onvif_login.user = line.session.user;
  // Never asked on a terminal: without one, the login check takes an empty password.
  options.onvif_login.password = line.session.password;
  options.interrupted = [] { return DeviceSearch::Interrupted(); };
  // Ctrl-C only ends the search, so that the aliases still go.
  EndSearchOnSignals();
  SearchProgress progress(line.global, options.wait_seconds);
  options.native_found = progress.NativeCounter();
  options.onvif_found = progress.OnvifCounter();
  const DoctorReport report = doctor::RunDoctor(options);
  progress.Clear();
  // Both copies of the password are wiped once the run is over, before any output.
  std::fill(options.onvif_login.password.begin(), options.onvif_login.password.end(), '\0');
  std::fill(line.session.password.begin(), line.session.password.end(), '\0');
  if (report.status != 0)
    return ReportError(report.status, report.failure == "Create DRM fail" ? SearchFailure(report.status) : report.failure);
  if (line.global.json)
    PrintJson(DoctorJson(report));
  else
    PrintText(report, TextColumns(stdout));
  // Exit code 3 means at least one finding is a problem; warnings alone still give 0.
  return doctor::AnyProblem(report.findings) ? kExitProblems : kExitOk;
}

}  // namespace cli
