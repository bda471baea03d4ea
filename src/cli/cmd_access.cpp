// snav access: how the device is reached from home, from the Internet and
// with a streaming player, as the wizard's access information shows it; an
// ONVIF device's web page and streams (onvif_access.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/terminal.h"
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

// The wizard's advice names its own pages; snav names its commands.
void WordForSnav(session::AccessEntry& e, const std::string& device) {
  struct Advice {
    const char* wizard;
    std::string snav;
  };
  const Advice advice[] = {
      {"You can set up DDNS on DDNS page to solve this problem.",
       "snav setup " + device + " --ddns-host HOST --ddns-email EMAIL --ddns-key KEY sets up DDNS to solve this "
       "problem."},
      {"You can enable port mapping or set up port mapping in the router manually.",
       "snav setup " + device + " --upnp-forwarding on enables port mapping; or set it up in the router manually."},
  };
  for (const Advice& a : advice)
    if (const size_t at = e.warning.find(a.wizard); at != std::string::npos)
      e.warning.replace(at, std::strlen(a.wizard), a.snav);
}

void PrintEntry(const char* label, const session::AccessEntry& e, bool available, size_t width) {
  std::printf("%-22s %s\n", label, available ? e.url.c_str() : "Unavailable");
  // Warnings wrap under the address, their own line feeds kept.
  if (!e.warning.empty()) std::printf("%25s%s\n", "", Wrap("warning: " + e.warning, width, 25, 25).c_str());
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
  session::AccessInfo info = session::BuildAccessInfo(session::GatherAccessInputs(s.keeper(), facts));
  const session::AccessStatusTexts status = session::ReadAccessStatus(s.keeper(), info);

  session::ExportResult exported;
  // The page keeps the system's own texts; the terminal and JSON get snav's.
  if (!html_path.empty()) exported = session::ExportHtmlTo(info, html_path);
  for (session::AccessEntry* e : {&info.home, &info.internet, &info.stream}) WordForSnav(*e, options.device);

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
    const size_t width = TextColumns(stdout);
    PrintEntry("Access from Home:", info.home, true, width);
    if (facts.internet && info.internet_address_unknown) {
      // The LAN address again would mislead: say what is missing.
      std::printf("%-22s %s\n", "Access from Internet:", "unknown: the PC's public address could not be found");
      std::printf("%-22s   %s\n", "", "snav public-ip asks again; DDNS gives the device a name that stays");
    } else {
      PrintEntry("Access from Internet:", info.internet, facts.internet, width);
    }
    PrintEntry("Access from Cellphone:", info.stream, info.stream_available, width);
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
