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

void WriteAdapters(JsonWriter& json, const AdapterTable& table) {
  json.BeginArray();
  for (const auto& a : table) {
    char hw[3 * 16 + 1] = {};
    for (int i = 0; i < a.hw_length && i < 16; ++i)
      std::snprintf(hw + 3 * i, 4, i + 1 < a.hw_length ? "%02X-" : "%02X", a.hw_address[i]);
    json.BeginObject()
        .Key("index").Number(a.index)
        .Key("name").String(a.name)
        .Key("kind").Number(a.kind)
        .Key("hw_address").String(hw)
        .Key("dhcp").Bool(a.dhcp_enabled != 0)
        .Key("gateway").String(a.gateway_text)
        .Key("addresses").BeginArray();
    for (const auto& e : a.addresses)
      json.BeginObject()
          .Key("address").String(e.address_text)
          .Key("mask").String(e.mask_text)
          .Key("link_local").Bool(e.link_local != 0)
          .Key("public").Bool(e.is_public != 0)
          .EndObject();
    json.EndArray().EndObject();
  }
  json.EndArray();
}

}  // namespace

int RunDetect(const std::vector<std::string>& args, const GlobalOptions& options) {
  if (!args.empty()) return UsageError("detect takes no arguments");
  AdapterTable table;
  int32_t rc = NetenvDetector_GetAdapterTable(table);
  if (rc != 0) return ReportError(rc, "cannot read the network adapters");
  NetworkAnalysis analysis(table, NetworkAnalysis::SystemProbes());
  int32_t type = analysis.Detect();
  PCNetworkProfile profile;
  bool has_profile = analysis.GetNetworkProfile(profile) == 0;
  const bool internet = type != NETWORK_UNCONNECTED;
  const bool gateway_found = analysis.GatewayResult() == 1;

  if (options.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("network_type").Number(type)
        .Key("label").String(NetworkTypeLabel(type))
        .Key("internet").Bool(internet)
        .Key("pppoe").Bool(analysis.PPPoE())
        .Key("public").Bool(analysis.Public())
        .Key("gateway_tested").Bool(analysis.GatewayTested())
        .Key("gateway_found").Bool(gateway_found)
        .Key("profile");
    if (has_profile) {
      json.BeginObject()
          .Key("public").Bool(profile.is_public != 0)
          .Key("address").String(Dotted(profile.address))
          .Key("mask").String(Dotted(profile.mask))
          .Key("gateway").String(Dotted(profile.gateway))
          .Key("dns_server").String(Dotted(profile.dns_server))
          .Key("second_dns_server").String(Dotted(profile.second_dns_server))
          .EndObject();
    } else {
      json.BeginObject().EndObject();
    }
    json.Key("adapters");
    WriteAdapters(json, analysis.Table());
    json.EndObject();
    std::printf("%s\n", json.str().c_str());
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

int RunPing(const std::vector<std::string>& args, const GlobalOptions& options) {
  std::string address;
  long until_silent = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--until-silent" && i + 1 < args.size()) {
      auto s = ParseSeconds(args[++i]);
      if (!s || *s != static_cast<long>(*s)) return UsageError("--until-silent takes milliseconds");
      until_silent = static_cast<long>(*s);
    } else if (address.empty() && args[i][0] != '-') {
      address = args[i];
    } else {
      return UsageError("ping: unexpected '" + args[i] + "'");
    }
  }
  uint32_t be = 0;
  if (inet_pton(AF_INET, address.c_str(), &be) != 1) return UsageError("ping takes an IPv4 address");
  int32_t rc = PingUntilSilent(until_silent >= 0 ? static_cast<uint32_t>(until_silent) : 500, address.c_str());
  if (rc == PING_OPEN_FAILED) return ReportError(rc, "cannot open an ICMP socket: needs CAP_NET_RAW or ping_group_range");
  if (rc != 0 && rc != PING_STILL_ANSWERS) return ReportError(rc, "ICMP send or receive failed");
  const bool silent = rc == 0;
  if (options.json) {
    JsonWriter json;
    json.BeginObject().Key("address").String(address).Key("silent").Bool(silent).EndObject();
    std::printf("%s\n", json.str().c_str());
  } else {
    std::printf("%s %s\n", address.c_str(), silent ? "is silent" : "answers");
  }
  // Waiting for silence that never came is a failed operation.
  if (until_silent >= 0 && !silent) return ReportError(rc, "still answering");
  return kExitOk;
}

int RunFreeAddress(const std::vector<std::string>& args, const GlobalOptions& options) {
  std::string adapter_name, device = "192.168.0.99";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--adapter" && i + 1 < args.size())
      adapter_name = args[++i];
    else if (args[i] == "--device" && i + 1 < args.size())
      device = args[++i];
    else
      return UsageError("free-address: unexpected '" + args[i] + "'");
  }
  AdapterTable table;
  int32_t rc = NetenvDetector_GetAdapterTable(table);
  if (rc != 0) return ReportError(rc, "cannot read the network adapters");
  // The PC's side: the named adapter, else the first with a routable address.
  const AdapterRecord* adapter = nullptr;
  const IPAddrEntry* own = nullptr;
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
  if (own == nullptr) return ReportError(-1, "no adapter with a usable address");

  FreeAddressQuery query;
  query.pc_address = own->address;
  query.pc_mask = own->mask;
  query.pc_public = own->is_public == 1;
  query.device_address = device;
  int arp_error = 0;
  query.answers_arp = [&](uint32_t candidate) {
    int r = platform::ArpProbe(adapter->index, own->address, candidate, 1000);
    if (r < 0) arp_error = r;
    return r != 0;  // an ARP failure must not hand out an address in use
  };
  int32_t found = 0;
  std::string address;
  rc = FindFreeAddress(query, &found, &address);
  if (arp_error != 0 && rc != 0)
    return ReportError(arp_error, "ARP requests failed: needs CAP_NET_RAW");
  if (rc != 0) return ReportError(rc, "no free address in the PC's subnet");
  if (options.json) {
    JsonWriter json;
    json.BeginObject().Key("adapter").String(adapter->name).Key("address").String(address).EndObject();
    std::printf("%s\n", json.str().c_str());
  } else {
    std::printf("%s\n", address.c_str());
  }
  return kExitOk;
}

}  // namespace cli
