// Commands over a connected device session: info, restore, status,
// test-pppoe, survey, channels. setup lives in cmd_setup.cpp.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/inventory_report.h"
#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/onvif_session.h"
#include "cli/session_commands.h"
#include "cli/terminal.h"
#include "devaccess/sm_status.h"
#include "session/access_info.h"
#include "session/site_survey.h"

namespace cli {
namespace {

using session::CServerKeeper;
using session::WirelessRecord;


// Every item of the settings model; secrets only as set or not set.
void PrintInfo(CServerKeeper& k, const std::string& where, bool json) {
  // PrintInfo queries mobile view and DDNS once, up front, so the JSON report and the text lines
  // use the same values.
  const auto& id = k.identity();
  const auto& v = k.values();
  const WirelessRecord& w = v.wireless;
  bool mobile_on = k.IsMobileViewOn();
  CServerKeeper::DDNSSettings ddns = k.GetDDNS();
  // The JSON branch returns before any text line is printed, so stdout carries the JSON document
  // alone.
  if (json) {
    InfoReport report;
    report.device = where;
    report.mac = k.MacText();
    report.identity = id;
    report.values = v;
    report.ddns = ddns;
    report.http_port = k.GetHttpPort();
    report.password_limit = k.RootPasswordLimit();
    report.mobile_view_supported = k.IsMobileViewSupported();
    report.mobile_view_on = mobile_on;
    PrintJson(InfoJson(report));
    return;
  }
  std::printf("device:           %s (%s)\n", where.c_str(), k.MacText().c_str());
  std::printf("model:            %s\n", id.model_name.c_str());
  std::printf("firmware:         %s (%s, family %d)\n", id.firmware_version.c_str(),
              id.http_api ? "HTTP-API" : "legacy", id.firmware_family);
  std::printf("hostname:         %s\n", v.hostname.c_str());
  std::printf("time:             %s\n", TimeModeName(v.time_mode));
  // Only kNetworkPPPoE prints "PPPoE"; any other type prints "LAN". The DHCP suffix is added
  // independently, so "PPPoE (DHCP)" can appear.
  std::printf("network:          %s%s\n", v.network_type == session::kNetworkPPPoE ? "PPPoE" : "LAN", v.dhcp ? " (DHCP)" : "");
  std::printf("address:          %s mask %s gateway %s\n", v.address.c_str(), v.subnet.c_str(), v.gateway.c_str());
  std::printf("dns:              %s %s\n", v.dns1.c_str(), v.dns2.c_str());
  // This line depends on whether the network type is supported, not on whether PPPoE is selected.
  // The password appears only as set or not set.
  if (v.network_type_supported)
    std::printf("pppoe:            user '%s', password %s\n", v.pppoe_user.c_str(), SetOrNot(v.pppoe_password));
  // The port is queried from the keeper again rather than taken from the values. "(alternate)" is
  // added when HasAlternateHttpPort is true.
  std::printf("http port:        %u%s\n", k.GetHttpPort(), k.HasAlternateHttpPort() ? " (alternate)" : "");
  if (v.rtsp_supported)
    std::printf("rtsp/rtp ports:   %u video %u audio %u, access name '%s'\n", v.rtsp_port, v.rtp_video_port,
                v.rtp_audio_port, v.access_name.c_str());
  if (v.port_forwarding_supported)
    std::printf("upnp forwarding:  %s\n", v.port_forwarding_enabled ? "on" : "off");
  // The line uses the ddns fetched at the top, but only when the values report DDNS support.
  if (v.ddns_supported)
    std::printf("ddns:             %s provider %s host '%s' server '%s' user '%s' key %s\n",
                ddns.enabled ? "on" : "off", ddns.provider.c_str(), ddns.hostname.c_str(), ddns.server.c_str(),
                ddns.user.c_str(), SetOrNot(ddns.password));
  // Only kWirelessAdHoc prints "ad-hoc"; every other mode value prints "infrastructure".
  if (v.wireless_supported)
    std::printf("wireless:         ssid '%s' %s channel %u %s auth %s\n", w.ssid.c_str(),
                w.mode == session::kWirelessAdHoc ? "ad-hoc" : "infrastructure", w.channel, EncryptionName(w.encryption), AuthName(w.auth));
  if (k.IsMobileViewSupported()) std::printf("mobile view:      %s\n", mobile_on ? "on" : "off");
}

// Fail builds the message as "what: status text", for example "restore: …", and returns what
// ReportError returns as the exit code.
int Fail(int32_t rc, const std::string& what) { return ReportError(rc, what + ": " + SessionStatusText(rc)); }

// An ONVIF device's model; a line a setting (a stream's URI on a line of its
// own), so that it fits 80 columns.
void PrintOnvifInfo(devaccess::onvif::OnvifDeviceModel m, const std::string& where, bool json) {
  using namespace devaccess::onvif;
  // A camera may put its login into its stream addresses.
  for (OnvifStream& st : m.streams) st.uri = session::WithoutUserinfo(st.uri);
  if (json) {
    PrintJson(OnvifInfoJson(m));
    return;
  }
  // or_dash returns a pointer into its argument, so that argument must outlive the printf. nth
  // returns "-" past the end of a list; a single DNS server prints as that address followed by
  // "-".
  auto or_dash = [](const std::string& t) { return t.empty() ? "-" : t.c_str(); };
  auto nth = [&](const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i].c_str() : "-"; };
  std::printf("device:     %s (ONVIF)\n", where.c_str());
  std::printf("maker:      %s\n", or_dash(m.info.manufacturer));
  std::printf("model:      %s\n", or_dash(m.info.model));
  std::printf("firmware:   %s\n", or_dash(m.info.firmware));
  std::printf("serial:     %s\n", or_dash(m.info.serial));
  std::printf("mac:        %s\n", or_dash(m.network.hw_address));
  if (m.Has(kOnvifHostname)) std::printf("hostname:   %s\n", or_dash(m.hostname.name));
  if (m.Has(kOnvifNetwork))
    std::printf("network:    %s, address %s mask %s\n", m.network.dhcp ? "DHCP" : "fixed", or_dash(m.network.address),
                or_dash(NetmaskOfPrefix(m.network.prefix_length)));
  if (m.Has(kOnvifGateway)) std::printf("gateway:    %s\n", nth(m.gateways, 0));
  if (m.Has(kOnvifDns)) std::printf("dns:        %s %s\n", nth(m.dns.servers, 0), nth(m.dns.servers, 1));
  // %+lld always prints the sign, so an offset of 5 shows as "+5 s" and -3 as "-3 s". The value is
  // cast to long long to match the format.
  std::printf("time:       %s, the device's clock %+lld s from the PC's\n", m.ntp_on() ? "NTP" : "manual",
              static_cast<long long>(m.clock_offset_s));
  if (m.Has(kOnvifNtp)) {
    // The label is one column short and each server brings its own leading space, so the servers
    // line up. An empty list prints " -".
    std::printf("ntp:       ");
    for (const auto& server : m.ntp.servers) std::printf(" %s", server.c_str());
    std::printf("%s\n", m.ntp.servers.empty() ? " -" : "");
  }
  // Users and streams are printed without any capability check: one line per user, two per stream.
  for (const auto& u : m.users) std::printf("user:       %s (%s)\n", u.username.c_str(), u.level.c_str());
  for (const auto& st : m.streams) {
    std::printf("stream:     %s %s %dx%d\n", st.profile.c_str(), st.encoding.c_str(), st.width, st.height);
    std::printf("            %s\n", st.uri.c_str());
  }
}

// info of an ONVIF device.
int OnvifInfo(KeeperOptions& options, bool json, bool detected) {
  OnvifSession s;
  // detected chooses Start over Open. Any result other than kExitOk is returned unchanged.
  if (int rc = detected ? s.Start(options) : s.Open(options); rc != kExitOk) return rc;
  PrintOnvifInfo(s.model(), s.where(), json);
  return kExitOk;
}

}  // namespace

int RunInfo(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperOptions& options = line.session;
  KeeperSession s;
  bool native = false;
  auto onvif = [&](bool detected) { return OnvifInfo(options, global.json, detected); };
  // Only a natively opened session reaches PrintInfo. Otherwise rc, from the open or the ONVIF
  // path, is the command's result.
  if (int rc = OpenNativeOrOnvif(options, s, onvif, native); !native) return rc;
  PrintInfo(s.keeper(), s.where(), global.json);
  return kExitOk;
}

int RunRestore(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperOptions& options = line.session;
  KeeperSession s;
  bool native = false;
  auto onvif = [&](bool detected) { return OnvifReboot(options, global, true, detected); };
  if (int rc = OpenNativeOrOnvif(options, s, onvif, native); !native) return rc;
  // Progress goes to stderr so that stdout holds only the final result, JSON or text.
  std::fprintf(stderr, "restoring factory defaults and waiting for %s to come back...\n", s.where().c_str());
  int32_t rc = s.keeper().RestoreDefaultAndWait();
  if (rc != 0) return Fail(rc, "restore");
  // The address and HTTP port are read from the keeper's values after the wait has succeeded.
  const std::string& address = s.keeper().values().address;
  if (global.json)
    PrintJson(DeviceAddressJson(address, s.keeper().values().http_port));
  else
    std::printf("restored; the device is back at %s:%u\n", address.c_str(), s.keeper().values().http_port);
  return kExitOk;
}

int RunStatus(CommandLine& line) {
  KeeperSession s;
  if (int rc = s.Open(line.session); rc != kExitOk) return rc;
  CServerKeeper& k = s.keeper();
  // Each flag starts at 0, so a failed query leaves it "not working". All four queries run, and
  // each keeps its own return code; none of them stops the command.
  int32_t ddns_ok = 0, pf_ok = 0, connected = 0, pppoe = 0;
  int32_t ddns_rc = k.GetDDNSStatus(&ddns_ok);
  int32_t pf_rc = k.GetPortForwardingStatus(&pf_ok);
  int32_t conn_rc = k.GetConnectionStatus(&connected);
  int32_t pppoe_rc = k.GetPPPoEStatus(&pppoe);
  auto code = [](int32_t rc) { return HexStatus(rc); };
  if (line.global.json) {
    StatusReport report;
    report.ddns_ok = ddns_ok;
    report.ddns_rc = ddns_rc;
    report.port_forwarding_ok = pf_ok;
    report.port_forwarding_rc = pf_rc;
    report.connected = connected;
    report.connection_rc = conn_rc;
    report.pppoe = pppoe;
    report.pppoe_rc = pppoe_rc;
    PrintJson(StatusJson(report));
  } else {
    std::printf("ddns:            %s (%s)\n", ddns_ok ? "ok" : "not working", code(ddns_rc).c_str());
    std::printf("port forwarding: %s (%s)\n", pf_ok ? "ok" : "not working", code(pf_rc).c_str());
    std::printf("connection:      %s (%s)\n", connected ? "connected" : "not connected", code(conn_rc).c_str());
    // The PPPoE state is printed as a raw number, unnamed.
    std::printf("pppoe:           state %d (%s)\n", pppoe, code(pppoe_rc).c_str());
  }
  return kExitOk;
}

int RunTestPppoe(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperSession s;
  if (int rc = s.Open(line.session); rc != kExitOk) return rc;
  int32_t success = 0;
  // success is only used in JSON; the text path judges by rc alone. In JSON mode the result is
  // printed even when rc is nonzero, and Fail then still reports.
  int32_t rc = s.keeper().TestPPPoEAccount(line.test_pppoe.user, line.test_pppoe.password, &success);
  if (global.json)
    PrintJson(TestPppoeJson(success != 0, rc));
  else if (rc == 0)
    std::printf("the PPPoE account works\n");
  if (rc != 0) return Fail(rc, "PPPoE test");
  return kExitOk;
}

int RunSurvey(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperSession s;
  if (int rc = s.Open(line.session); rc != kExitOk) return rc;
  std::string reply;
  int32_t rc = s.keeper().SiteSurvey(reply);
  if (rc != 0) return Fail(rc, "site survey");
  // The survey reply string is parsed into networks only after the call has succeeded.
  std::vector<session::SurveyNetwork> networks = session::ParseSiteSurvey(reply);
  if (global.json) {
    PrintJson(SurveyJson(networks));
  } else {
    // The words the wizard's survey list shows; "-" is an open network. A
    // name is anyone's radio: no control character of it reaches the terminal.
    TextTable table;
    // The header has six titles, and each row below must supply six cells in the same order.
    table.titles = {"SSID", "MODE", "CHANNEL", "SECURITY", "ALGORITHM", "SIGNAL"};
    // cut_order names columns 0 and 1, SSID and MODE, by index. Render receives the width from
    // TextColumns for stdout.
    table.cut_order = {0, 1};
    // Empty encryption shows "?" and empty algorithm "-". Numbers come from to_string and need no
    // TableText.
    for (const auto& n : networks)
      table.rows.push_back({TableText(n.ssid), TableText(n.mode), std::to_string(n.channel),
                            n.encryption.empty() ? "?" : TableText(n.encryption),
                            n.algorithm.empty() ? "-" : TableText(n.algorithm), std::to_string(n.signal)});
    std::fputs(table.Render(TextColumns(stdout)).c_str(), stdout);
  }
  return kExitOk;
}

int RunChannels(CommandLine& line) {
  const GlobalOptions& global = line.global;
  KeeperSession s;
  if (int rc = s.Open(line.session); rc != kExitOk) return rc;
  int first = 0, last = 0;
  // first and last start at 0. On failure the command returns through Fail before printing
  // anything.
  int32_t rc = s.keeper().GetChannelRange(&first, &last);
  if (rc != 0) return Fail(rc, "channel range");
  // JSON mode hands both bounds to ChannelsJson; text mode prints them as an inclusive range.
  if (global.json)
    PrintJson(ChannelsJson(first, last));
  else
    std::printf("channels %d to %d\n", first, last);
  return kExitOk;
}

}  // namespace cli
