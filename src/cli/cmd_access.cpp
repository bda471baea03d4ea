// snav access: how the device is reached from home, from the Internet and
// with a streaming player, as the wizard's access information shows it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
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

void WriteEntry(JsonWriter& j, const char* name, const session::AccessEntry& e, bool available) {
  j.BeginObject()
      .Key("name").String(name)
      .Key("url").String(e.url)
      .Key("caption").String(e.caption)
      .Key("warning").String(e.warning)
      .Key("available").Bool(available)
      .EndObject();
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

int RunAccess(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {"--html", "--network-type"}); rc != kExitOk) return rc;
  std::string html_path;
  int network_type = -1;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--html" && i + 1 < rest.size()) {
      html_path = rest[++i];
    } else if (rest[i] == "--network-type" && i + 1 < rest.size()) {
      const std::string& v = rest[++i];
      if (v.size() != 1 || v[0] < '0' || v[0] > '5') return UsageError("access: --network-type takes 0 to 5");
      network_type = v[0] - '0';
    } else {
      return UsageError("access: unexpected '" + rest[i] + "'");
    }
  }
  if (html_path == "-") return UsageError("access: --html needs a file name");

  session::NetworkFacts facts;
  if (int rc = AnalyseNetwork(facts); rc != kExitOk) return rc;
  // As the wizard's network type choice: the type changes, the Internet
  // flag and the gateway stay as detected.
  if (network_type >= 0) facts.network_type = network_type;

  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  const session::AccessInfo info = session::BuildAccessInfo(session::GatherAccessInputs(s.keeper(), facts));
  const session::AccessStatusTexts status = session::ReadAccessStatus(s.keeper(), info);

  session::ExportResult exported;
  if (!html_path.empty()) exported = session::ExportHtmlTo(info, html_path);

  if (global.json) {
    JsonWriter j;
    j.BeginObject()
        .Key("mac").String(info.inputs.mac_text)
        .Key("network_type").Number(facts.network_type)
        .Key("internet").Bool(facts.internet)
        .Key("gateway_found").Bool(facts.gateway_found)
        .Key("public_address").String(info.inputs.public_address)
        .Key("entries").BeginArray();
    WriteEntry(j, "home", info.home, true);
    WriteEntry(j, "internet", info.internet, facts.internet);
    WriteEntry(j, "stream", info.stream, info.stream_available);
    j.EndArray()
        .Key("status").BeginObject()
        .Key("network_type").String(status.network_type)
        .Key("upnp").String(status.upnp)
        .Key("upnp_ports").String(status.upnp_ports)
        .Key("ddns").String(status.ddns)
        .Key("pppoe").String(status.pppoe)
        .Key("wireless").String(status.wireless)
        .EndObject();
    if (!html_path.empty()) j.Key("html").String(exported.ok ? exported.path : "");
    j.EndObject();
    std::printf("%s\n", j.str().c_str());
  } else {
    PrintEntry("Access from Home:", info.home, true);
    PrintEntry("Access from Internet:", info.internet, facts.internet);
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
