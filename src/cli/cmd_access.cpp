// snav access: how the device is reached from home, from the Internet and
// with a streaming player, as the wizard's access information shows it; an
// ONVIF device's web page and streams (onvif_access.cpp).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "netenv/netenv_detector.h"
#include "netenv/network_analysis.h"
#include "session/access_info.h"

namespace cli {
namespace {

// The PC's network as the wizard's start-up analyses it.
int AnalyseNetwork(session::NetworkFacts& facts) {
  AdapterTable table;
  int32_t rc = NetenvDetector_GetAdapterTable(table);
  if (rc != 0) return ReportError(rc, "cannot read the network adapters");
  NetworkAnalysis analysis(table, NetworkAnalysis::SystemProbes());
  facts.network_type = analysis.Detect();
  facts.internet = facts.network_type != NETWORK_UNCONNECTED;
  facts.gateway_found = analysis.GatewayResult() == 1;
  return kExitOk;
}

void PrintEntry(const char* label, const session::AccessEntry& e, bool available) {
  std::printf("%-22s %s\n", label, available ? e.url.c_str() : "Unavailable");
  if (!e.warning.empty()) {
    // Warnings may hold line feeds; indent every line.
    std::string text = e.warning;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, std::string(25, ' '));
    std::printf("%-22s   %s\n", "", ("warning: " + text).c_str());
  }
}

}  // namespace

int RunAccess(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperOptions& options = line.session;
  const std::string& html_path = line.access.html_path;
  const int network_type = line.access.network_type;
  if (int rc = ResolvePassword(options); rc != kExitOk) return rc;
  // Asked once: the session's own Open does not ask again.
  options.password_given = true;
  auto onvif = [&](bool) { return OnvifAccess(options, line.access, global.json); };
  if (options.protocol == "onvif") return onvif(false);

  session::NetworkFacts facts;
  if (int rc = AnalyseNetwork(facts); rc != kExitOk) return rc;
  // As the wizard's network type choice: the type changes, the Internet
  // flag and the gateway stay as detected.
  if (network_type >= 0) facts.network_type = network_type;

  KeeperSession s;
  bool native = false;
  if (int rc = OpenNativeOrOnvif(options, s, onvif, native); !native) return rc;
  const session::AccessInfo info = session::BuildAccessInfo(session::GatherAccessInputs(s.keeper(), facts));
  const session::AccessStatusTexts status = session::ReadAccessStatus(s.keeper(), info);

  session::ExportResult exported;
  if (!html_path.empty()) exported = session::ExportHtmlTo(info, html_path);

  if (global.json) {
    AccessReport report;
    report.mac = info.inputs.mac_text;
    report.facts = facts;
    report.public_address = info.inputs.public_address;
    report.home = info.home;
    report.internet = info.internet;
    report.stream = info.stream;
    report.stream_available = info.stream_available;
    report.status = status;
    if (!html_path.empty()) report.html = exported.ok ? exported.path : "";
    PrintJson(AccessJson(report));
  } else {
    PrintEntry("Access from Home:", info.home, true);
    if (facts.internet && info.internet_address_unknown) {
      // The LAN address again would mislead: say what is missing.
      std::printf("%-22s %s\n", "Access from Internet:", "unknown: the PC's public address could not be found");
      std::printf("%-22s   %s\n", "", "snav public-ip asks again; DDNS gives the device a name that stays");
    } else {
      PrintEntry("Access from Internet:", info.internet, facts.internet);
    }
    PrintEntry("Access from Cellphone:", info.stream, info.stream_available);
    std::printf("Network type:                 %s\n", status.network_type.c_str());
    std::printf("UPnP port forwarding status:  %s\n", status.upnp.c_str());
    std::printf("                              %s\n", status.upnp_ports.c_str());
    std::printf("DDNS status:                  %s\n", status.ddns.c_str());
    std::printf("PPPoE status:                 %s\n", status.pppoe.c_str());
    std::printf("Wireless status:              %s\n", status.wireless.c_str());
    if (exported.ok) std::printf("page written to %s\n", exported.path.c_str());
  }
  if (!html_path.empty() && !exported.ok) return ReportError(-1, exported.error);
  return kExitOk;
}

}  // namespace cli
