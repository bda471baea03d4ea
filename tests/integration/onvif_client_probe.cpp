// Runs the ONVIF client of src/devaccess/onvif from the lab's PC for the lab
// tests, printing what it learned as one JSON document:
//   onvif_client_probe search WAIT_MS
//   onvif_client_probe read HOST PORT PATH USER PASSWORD TIMEOUT_MS
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "devaccess/net_service.h"
#include "devaccess/onvif/onvif_client.h"
#include "devaccess/onvif/onvif_search.h"
#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_transport.h"

using namespace devaccess;
using namespace devaccess::onvif;
using nlohmann::json;

namespace {

// Reinterprets the status as unsigned so negative codes show their two's-complement bits, e.g. -1
// prints as "0xFFFFFFFF"; the 16-byte buffer holds the ten characters plus the terminator.
std::string Hex(int32_t status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(status));
  return buf;
}

// Runs one discovery pass that waits wait_ms for answers, then prints one JSON line holding the
// status and one object per device in found. The exit code is 0 only when the search returned 0,
// but the device list is printed whatever the status.
int Search(uint32_t wait_ms) {
  OnvifSearchOptions o;
  o.wait_ms = wait_ms;
  std::vector<DiscoveredDevice> found;
  int32_t rc = SearchOnvifDevices(o, found);
  json devices = json::array();
  for (const DiscoveredDevice& d : found)
    devices.push_back({{"endpoint", d.endpoint}, {"address", d.address}, {"port", d.port}, {"path", d.path},
                       {"xaddr", d.xaddr}, {"name", d.name}, {"hardware", d.hardware}});
  std::printf("%s\n", json{{"status", Hex(rc)}, {"devices", devices}}.dump().c_str());
  return rc == 0 ? 0 : 1;
}

// argv points at HOST here, so argv[0..5] are HOST PORT PATH USER PASSWORD TIMEOUT_MS; main calls
// this only with exactly eight arguments, so all six exist.
int Read(char** argv) {
  std::unique_ptr<NetService> service;
  // The client sends its requests through this service, so a failure here ends the probe with exit
  // 1 and nothing on stdout.
  if (int32_t rc = NetService::Create(NetServiceOptions{}, service); rc != kNetOk) {
    std::fprintf(stderr, "onvif_client_probe: network service: %s\n", Hex(rc).c_str());
    return 1;
  }
  OnvifClientOptions o;
  o.host = argv[0];
  // atoi gives 0 for text that is not a number, and the cast keeps only the low 16 bits, e.g.
  // "70000" becomes 4464.
  o.port = static_cast<uint16_t>(std::atoi(argv[1]));
  o.device_path = argv[2];
  o.user = argv[3];
  o.password = argv[4];
  o.timeout_ms = static_cast<uint32_t>(std::atol(argv[5]));
  OnvifClient client(o, NetServiceTransport(*service));
  json out;
  // Stores each call's hex status under "status", adds readable text under "text" only for
  // failures, and returns success so the caller decides whether to print the result fields.
  auto step = [&](const char* name, int32_t status) {
    out["status"][name] = Hex(status);
    if (status != kOnvifOk) out["text"][name] = OnvifStatusText(status);
    return status == kOnvifOk;
  };
  // Every query needs a successful Connect, but each later query runs whatever the earlier ones
  // returned, so one failing call doesn't hide the rest.
  if (step("connect", client.Connect())) {
    DeviceInformation info;
    if (step("device_information", client.GetDeviceInformation(info)))
      out["info"] = {info.manufacturer, info.model, info.firmware};
    Hostname host;
    if (step("hostname", client.GetHostname(host))) out["hostname"] = host.name;
    std::vector<NetworkInterface> itfs;
    if (step("network_interfaces", client.GetNetworkInterfaces(itfs)) && !itfs.empty())
      out["address"] = itfs[0].address + "/" + std::to_string(itfs[0].prefix_length);
    std::vector<std::string> gateways;
    if (step("gateway", client.GetNetworkDefaultGateway(gateways))) out["gateways"] = gateways;
    DnsInformation dns;
    if (step("dns", client.GetDns(dns))) out["dns"] = dns.servers;
    NtpInformation ntp;
    if (step("ntp", client.GetNtp(ntp))) out["ntp"] = ntp.servers;
    std::vector<User> users;
    // Each user becomes "name:level"; when the list is empty the "users" key is never created.
    if (step("users", client.GetUsers(users)))
      for (const User& u : users) out["users"].push_back(u.username + ":" + u.level);
    std::vector<Profile> profiles;
    if (step("profiles", client.GetProfiles(profiles)) && !profiles.empty()) {
      out["profiles"] = profiles.size();
      std::string uri;
      if (step("stream_uri", client.GetStreamUri(profiles[0].token, uri))) out["stream_uri"] = uri;
    }
  }
  // These fields are printed even when Connect failed, and the exit code is 0 whenever the network
  // service exists, so callers must read the per-step statuses.
  out["soap"] = client.version() == SoapVersion::k12 ? "1.2" : "1.1";
  out["with_action"] = client.with_action();
  out["credentials"] = client.credentials() == CredentialKind::kDigest ? "digest" : "usernametoken";
  out["clock_offset_s"] = client.clock_offset_s();
  out["media_path"] = client.media_path();
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  // Each mode needs an exact argument count; anything else prints the usage line and exits 2.
  if (what == "search" && argc == 3) return Search(static_cast<uint32_t>(std::atol(argv[2])));
  if (what == "read" && argc == 8) return Read(argv + 2);
  std::fprintf(stderr, "usage: onvif_client_probe search WAIT_MS | read HOST PORT PATH USER PASSWORD TIMEOUT_MS\n");
  return 2;
}
