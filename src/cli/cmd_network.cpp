/*
 * Three network commands, each printing either text or a JSON document when the global json option
 * is set. RunDetect reads the adapter table and hands it to NetworkAnalysis with the system
 * probes. Detect must run before the profile, gateway and PPPoE results are read. RunPing either
 * asks once whether an IPv4 address answers or waits until it falls silent, and maps the probe's
 * result to an exit code in the manner of ping(8). RunFreeAddress picks the PC's own address and
 * lets FindFreeAddress try candidates in that subnet through an ARP probe callback.
 */
#include <arpa/inet.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/json.h"
#include "discovery/alias_addresses.h"
#include "netenv/network_analysis.h"
#include "platform/probe.h"

namespace cli {
namespace {

std::string Dotted(uint32_t be) {
  char text[16];
  FormatIpv4(be, text);
  return text;
}

}  // namespace

int RunDetect(CommandLine& line) {
  AdapterTable table;
  int32_t rc = NetenvDetector_GetAdapterTable(table);
  if (rc != 0) return ReportError(rc, "cannot read the network adapters");
  NetworkAnalysis analysis(table, NetworkAnalysis::SystemProbes());
  int32_t type = analysis.Detect();
  PCNetworkProfile profile;
  bool has_profile = analysis.GetNetworkProfile(profile) == 0;
  // Every network type other than NETWORK_UNCONNECTED counts as a connection to the Internet.
  const bool internet = type != NETWORK_UNCONNECTED;
  const bool gateway_found = analysis.GatewayResult() == 1;

  if (line.global.json) {
    DetectReport report;
    report.network_type = type;
    report.label = NetworkTypeLabel(type);
    report.internet = internet;
    report.pppoe = analysis.PPPoE();
    report.is_public = analysis.Public();
    report.gateway_tested = analysis.GatewayTested();
    report.gateway_found = gateway_found;
    if (has_profile) report.profile = profile;
    report.adapters = analysis.Table();
    PrintJson(DetectJson(report));
    return kExitOk;
  }
  std::printf("Network type: %d %s\n", type,
              type == NETWORK_UNCONNECTED ? "No connection to Internet" : NetworkTypeLabel(type));
  if (has_profile)
    std::printf("PC address:   %s/%s gateway %s DNS %s\n", Dotted(profile.address).c_str(), Dotted(profile.mask).c_str(),
                Dotted(profile.gateway).c_str(), Dotted(profile.dns_server).c_str());
  std::printf("UPnP gateway: %s\n",
              !analysis.GatewayTested() ? "not tested" : gateway_found ? "found" : "not found");
  for (const auto& a : analysis.Table()) {
    std::printf("Adapter %u %s kind %d%s gateway %s\n", a.index, a.name, a.kind, a.dhcp_enabled ? " DHCP" : "",
                a.gateway_text);
    for (const auto& e : a.addresses) std::printf("  %s/%s\n", e.address_text, e.mask_text);
  }
  return kExitOk;
}

int RunPing(CommandLine& line) {
  const std::string& address = line.ping.address;
  const long until_silent = line.ping.until_silent_ms;
  uint32_t be = 0;
  // inet_pton returns 1 only for a valid dotted IPv4 address, so host names and IPv6 are refused
  // as usage errors.
  if (inet_pton(AF_INET, address.c_str(), &be) != 1) return UsageError("ping takes an IPv4 address");
  // Without --until-silent the question is only whether it answers.
  int32_t rc = until_silent >= 0 ? PingUntilSilent(static_cast<uint32_t>(until_silent), address.c_str())
                                 : PingAnswers(500, address.c_str());
  // In answer mode PingAnswers gives 1 for an answer and 0 for none. For example, 1 becomes
  // PING_STILL_ANSWERS ("answers", exit ok), and 0 stays 0 ("is silent", exit failed below). Any
  // other value is left as an error status.
  if (until_silent < 0 && (rc == 0 || rc == 1)) rc = rc == 1 ? PING_STILL_ANSWERS : 0;
  if (rc == PING_OPEN_FAILED) return ReportError(rc, "cannot open an ICMP socket: needs CAP_NET_RAW or ping_group_range");
  // PING_STILL_ANSWERS is a result rather than a failure, so it passes on to the output.
  if (rc != 0 && rc != PING_STILL_ANSWERS) return ReportError(rc, "ICMP send or receive failed");
  const bool silent = rc == 0;
  if (line.global.json) {
    PrintJson(PingJson(address, silent));
  } else {
    std::printf("%s %s\n", address.c_str(), silent ? "is silent" : "answers");
  }
  // Waiting for silence that never came is a failed operation; otherwise,
  // as ping(8), an address that did not answer.
  if (until_silent >= 0 && !silent) return ReportError(rc, "still answering");
  if (until_silent < 0 && silent) {
    RecordFailure(-1, address + " did not answer");
    return kExitFailed;
  }
  return kExitOk;
}

int RunFreeAddress(CommandLine& line) {
  const std::string& adapter_name = line.free_address.adapter;
  const std::string& device = line.free_address.device;
  AdapterTable table;
  int32_t rc = NetenvDetector_GetAdapterTable(table);
  if (rc != 0) return ReportError(rc, "cannot read the network adapters");
  // The PC's side: the named adapter, else the first with a routable address.
  const AdapterRecord* adapter = nullptr;
  const IPAddrEntry* own = nullptr;
  // When an adapter name is given, only that adapter is considered. The first address that is not
  // link-local is taken, and both loops stop there.
  for (const auto& a : table) {
    if (!adapter_name.empty() && adapter_name != a.name) continue;
    for (const auto& e : a.addresses)
      if (!e.link_local) {
        adapter = &a;
        own = &e;
        break;
      }
    if (own != nullptr) break;
  }
  // Reached when the named adapter does not exist, or when no adapter has a non-link-local
  // address.
  if (own == nullptr) return ReportError(-1, "no adapter with a usable address");

  FreeAddressQuery query;
  query.pc_address = own->address;
  query.pc_mask = own->mask;
  query.pc_public = own->is_public == 1;
  query.device_address = device;
  int arp_error = 0;
  query.answers_arp = [&](uint32_t candidate) {
    int r = platform::ArpProbe(adapter->index, own->address, candidate, 1000);
    // arp_error keeps the last negative probe result so it can explain a failed search afterwards.
    if (r < 0) arp_error = r;
    return r != 0;  // an ARP failure must not hand out an address in use
  };
  int32_t found = 0;
  std::string address;
  rc = FindFreeAddress(query, &found, &address);
  // ARP errors are blamed only when the search also failed. If a free address was still found
  // despite some failed probes, it is printed.
  if (arp_error != 0 && rc != 0)
    return ReportError(arp_error, "ARP requests failed: needs CAP_NET_RAW");
  if (rc != 0) return ReportError(rc, "no free address in the PC's subnet");
  if (line.global.json) {
    PrintJson(FreeAddressJson(adapter->name, address));
  } else {
    std::printf("%s\n", address.c_str());
  }
  return kExitOk;
}

}  // namespace cli
