// Commands over a connected device session: info, restore, status,
// test-pppoe, survey, channels. setup lives in cmd_setup.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/keeper_session.h"
#include "cli/session_commands.h"
#include "session/site_survey.h"

namespace cli {
namespace {

using session::CServerKeeper;
using session::WirelessRecord;

const char* TimeModeName(int32_t mode) {
  switch (mode) {
    case 0: return "keep";
    case 1: return "sync";
    case 2: return "manual";
    case 3: return "auto";
    default: return "unknown";
  }
}

const char* EncryptionName(int32_t e) {
  switch (e) {
    case 0: return "none";
    case 1: return "WEP";
    case 2: return "WPA-PSK";
    case 3: return "WPA2-PSK";
    default: return "unknown";
  }
}

const char* AuthName(int32_t a) {
  switch (a) {
    case 1: return "open";
    case 2: return "shared";
    case 3: return "auto";
    default: return "unknown";
  }
}

const char* AlgorithmName(int32_t a) {
  switch (a) {
    case 1: return "TKIP";
    case 2: return "AES";
    case 3: return "TKIPAES";
    case 4: return "none";
    default: return "unknown";
  }
}

const char* SetOrNot(const std::string& secret) { return secret.empty() ? "not set" : "set"; }

// Every item of the settings model; secrets only as set or not set.
void PrintInfo(CServerKeeper& k, const std::string& where, bool json) {
  const auto& id = k.identity();
  const auto& v = k.values();
  const WirelessRecord& w = v.wireless;
  bool mobile_on = k.IsMobileViewOn();
  CServerKeeper::DDNSSettings ddns = k.GetDDNS();
  if (json) {
    JsonWriter j;
    j.BeginObject().Key("device").String(where).Key("mac").String(k.MacText());
    j.Key("identity").BeginObject()
        .Key("model").String(id.model_name)
        .Key("firmware").String(id.firmware_version)
        .Key("http_api").Bool(id.http_api != 0)
        .Key("family").Number(id.firmware_family)
        .Key("video_server").Bool(id.video_server != 0)
        .Key("derivative_brand").Bool(id.derivative_brand != 0)
        .Key("stream_selector").Number(id.stream_selector)
        .EndObject();
    j.Key("system").BeginObject()
        .Key("hostname").String(v.hostname)
        .Key("time_mode").String(TimeModeName(v.time_mode))
        .Key("password").String(SetOrNot(v.password))
        .Key("password_limit").Number(static_cast<long long>(k.RootPasswordLimit()))
        .EndObject();
    j.Key("network").BeginObject()
        .Key("type").String(v.network_type == 1 ? "pppoe" : "lan")
        .Key("type_supported").Bool(v.network_type_supported != 0)
        .Key("address").String(v.address)
        .Key("subnet").String(v.subnet)
        .Key("gateway").String(v.gateway)
        .Key("dns1").String(v.dns1)
        .Key("dns2").String(v.dns2)
        .Key("dhcp").Bool(v.dhcp != 0)
        .Key("private_address").Bool(v.private_address != 0)
        .Key("pppoe_user").String(v.pppoe_user)
        .Key("pppoe_password").String(SetOrNot(v.pppoe_password))
        .EndObject();
    j.Key("ports").BeginObject()
        .Key("http").Number(k.GetHttpPort())
        .Key("alternate_http").Number(v.alternate_http_port)
        .Key("rtsp_supported").Bool(v.rtsp_supported != 0)
        .Key("rtsp").Number(v.rtsp_port)
        .Key("rtp_video").Number(v.rtp_video_port)
        .Key("rtp_audio").Number(v.rtp_audio_port)
        .Key("no_audio").Bool(v.no_audio != 0)
        .Key("access_name").String(v.access_name)
        .EndObject();
    j.Key("upnp_forwarding").BeginObject()
        .Key("supported").Bool(v.port_forwarding_supported != 0)
        .Key("enabled").Bool(v.port_forwarding_enabled != 0)
        .EndObject();
    j.Key("ddns").BeginObject()
        .Key("supported").Bool(v.ddns_supported != 0)
        .Key("enabled").Bool(ddns.enabled != 0)
        .Key("provider").String(ddns.provider)
        .Key("server").String(ddns.server)
        .Key("host").String(ddns.hostname)
        .Key("user").String(ddns.user)
        .Key("key").String(SetOrNot(ddns.password))
        .EndObject();
    j.Key("wireless").BeginObject().Key("supported").Bool(v.wireless_supported != 0);
    if (v.wireless_supported) {
      j.Key("wpa2_supported").Bool(v.wpa2_supported != 0)
          .Key("ssid").String(w.ssid)
          .Key("mode").String(w.mode == 2 ? "adhoc" : "infrastructure")
          .Key("channel").Number(w.channel)
          .Key("encryption").String(EncryptionName(w.encryption))
          .Key("auth").String(AuthName(w.auth))
          .Key("algorithm").String(AlgorithmName(w.algorithm))
          .Key("key_format").String(w.key_format == 2 ? "ascii" : "hex")
          .Key("key_length").Number(w.key_length)
          .Key("default_key").Number(w.default_key)
          .Key("keys").String(SetOrNot(w.keys[0] + w.keys[1] + w.keys[2] + w.keys[3]))
          .Key("preshared_key").String(SetOrNot(w.preshared_key));
    }
    j.EndObject();
    j.Key("mobile_view").BeginObject()
        .Key("supported").Bool(k.IsMobileViewSupported())
        .Key("on").Bool(mobile_on)
        .EndObject();
    j.EndObject();
    std::printf("%s\n", j.str().c_str());
    return;
  }
  std::printf("device:           %s (%s)\n", where.c_str(), k.MacText().c_str());
  std::printf("model:            %s\n", id.model_name.c_str());
  std::printf("firmware:         %s (%s, family %d)\n", id.firmware_version.c_str(),
              id.http_api ? "HTTP-API" : "legacy", id.firmware_family);
  std::printf("hostname:         %s\n", v.hostname.c_str());
  std::printf("time:             %s\n", TimeModeName(v.time_mode));
  std::printf("network:          %s%s\n", v.network_type == 1 ? "PPPoE" : "LAN", v.dhcp ? " (DHCP)" : "");
  std::printf("address:          %s mask %s gateway %s\n", v.address.c_str(), v.subnet.c_str(), v.gateway.c_str());
  std::printf("dns:              %s %s\n", v.dns1.c_str(), v.dns2.c_str());
  if (v.network_type_supported)
    std::printf("pppoe:            user '%s', password %s\n", v.pppoe_user.c_str(), SetOrNot(v.pppoe_password));
  std::printf("http port:        %u%s\n", k.GetHttpPort(), k.HasAlternateHttpPort() ? " (alternate)" : "");
  if (v.rtsp_supported)
    std::printf("rtsp/rtp ports:   %u video %u audio %u, access name '%s'\n", v.rtsp_port, v.rtp_video_port,
                v.rtp_audio_port, v.access_name.c_str());
  if (v.port_forwarding_supported)
    std::printf("upnp forwarding:  %s\n", v.port_forwarding_enabled ? "on" : "off");
  if (v.ddns_supported)
    std::printf("ddns:             %s provider %s host '%s' server '%s' user '%s' key %s\n",
                ddns.enabled ? "on" : "off", ddns.provider.c_str(), ddns.hostname.c_str(), ddns.server.c_str(),
                ddns.user.c_str(), SetOrNot(ddns.password));
  if (v.wireless_supported)
    std::printf("wireless:         ssid '%s' %s channel %u %s auth %s\n", w.ssid.c_str(),
                w.mode == 2 ? "ad-hoc" : "infrastructure", w.channel, EncryptionName(w.encryption), AuthName(w.auth));
  if (k.IsMobileViewSupported()) std::printf("mobile view:      %s\n", mobile_on ? "on" : "off");
}

int Fail(int32_t rc, const std::string& what) { return ReportError(rc, what + ": " + SessionStatusText(rc)); }

}  // namespace

int RunInfo(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("info: unexpected '" + rest[0] + "'");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  PrintInfo(s.keeper(), s.where(), global.json);
  return kExitOk;
}

int RunRestore(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("restore: unexpected '" + rest[0] + "'");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  std::fprintf(stderr, "restoring factory defaults and waiting for %s to come back...\n", s.where().c_str());
  int32_t rc = s.keeper().RestoreDefaultAndWait(nullptr);
  if (rc != 0) return Fail(rc, "restore");
  const std::string& address = s.keeper().values().address;
  if (global.json)
    std::printf("{\"ok\":true,\"address\":\"%s\",\"http_port\":%u}\n", JsonEscape(address).c_str(),
                s.keeper().values().http_port);
  else
    std::printf("restored; the device is back at %s:%u\n", address.c_str(), s.keeper().values().http_port);
  return kExitOk;
}

int RunStatus(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("status: unexpected '" + rest[0] + "'");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  CServerKeeper& k = s.keeper();
  int32_t ddns_ok = 0, pf_ok = 0, connected = 0, pppoe = 0;
  int32_t ddns_rc = k.GetDDNSStatus(&ddns_ok);
  int32_t pf_rc = k.GetPortForwardingStatus(&pf_ok);
  int32_t conn_rc = k.GetConnectionStatus(&connected);
  int32_t pppoe_rc = k.GetPPPoEStatus(&pppoe);
  auto code = [](int32_t rc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
    return std::string(text);
  };
  if (global.json) {
    JsonWriter j;
    j.BeginObject()
        .Key("ddns").BeginObject().Key("ok").Bool(ddns_ok != 0).Key("status").String(code(ddns_rc))
        .Key("text").String(ddns_rc == 0 ? "ok" : SessionStatusText(ddns_rc)).EndObject()
        .Key("port_forwarding").BeginObject().Key("ok").Bool(pf_ok != 0).Key("status").String(code(pf_rc))
        .Key("text").String(pf_rc == 0 ? "ok" : SessionStatusText(pf_rc)).EndObject()
        .Key("connection").BeginObject().Key("connected").Bool(connected != 0).Key("status").String(code(conn_rc))
        .EndObject()
        .Key("pppoe").BeginObject().Key("state").Number(pppoe).Key("status").String(code(pppoe_rc)).EndObject()
        .EndObject();
    std::printf("%s\n", j.str().c_str());
  } else {
    std::printf("ddns:            %s (%s)\n", ddns_ok ? "ok" : "not working", code(ddns_rc).c_str());
    std::printf("port forwarding: %s (%s)\n", pf_ok ? "ok" : "not working", code(pf_rc).c_str());
    std::printf("connection:      %s (%s)\n", connected ? "connected" : "not connected", code(conn_rc).c_str());
    std::printf("pppoe:           state %d (%s)\n", pppoe, code(pppoe_rc).c_str());
  }
  return kExitOk;
}

int RunTestPppoe(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (rest.size() != 2) return UsageError("test-pppoe: DEVICE USER PASS");
  if (rest[0].size() > 32 || rest[1].size() > 64)
    return UsageError("test-pppoe: the user has at most 32 characters, the password at most 64");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  int32_t success = 0;
  int32_t rc = s.keeper().TestPPPoEAccount(rest[0], rest[1], &success);
  if (global.json)
    std::printf("{\"success\":%s,\"status\":\"0x%08X\"}\n", success != 0 ? "true" : "false", static_cast<unsigned>(rc));
  else if (rc == 0)
    std::printf("the PPPoE account works\n");
  if (rc != 0) return Fail(rc, "PPPoE test");
  return kExitOk;
}

int RunSurvey(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("survey: unexpected '" + rest[0] + "'");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  std::string reply;
  int32_t rc = s.keeper().SiteSurvey(reply);
  if (rc != 0) return Fail(rc, "site survey");
  std::vector<session::SurveyNetwork> networks = session::ParseSiteSurvey(reply);
  if (global.json) {
    JsonWriter j;
    j.BeginObject().Key("networks").BeginArray();
    for (const auto& n : networks) {
      j.BeginObject().Key("ssid").String(n.ssid).Key("mode").String(n.mode).Key("channel").Number(n.channel)
          .Key("security").String(n.security).Key("signal").Number(n.signal).EndObject();
    }
    j.EndArray().EndObject();
    std::printf("%s\n", j.str().c_str());
  } else {
    std::printf("%-32s %-8s %7s %-10s %s\n", "SSID", "MODE", "CHANNEL", "SECURITY", "SIGNAL");
    for (const auto& n : networks)
      std::printf("%-32s %-8s %7d %-10s %d\n", n.ssid.c_str(), n.mode.c_str(), n.channel, n.security.c_str(), n.signal);
  }
  return kExitOk;
}

int RunChannels(const std::vector<std::string>& args, const GlobalOptions& global) {
  KeeperOptions options;
  std::vector<std::string> rest;
  if (int rc = ParseKeeperOptions(args, options, rest, {}, {}); rc != kExitOk) return rc;
  if (!rest.empty()) return UsageError("channels: unexpected '" + rest[0] + "'");
  KeeperSession s;
  if (int rc = s.Start(options); rc != kExitOk) return rc;
  int first = 0, last = 0;
  int32_t rc = s.keeper().GetChannelRange(&first, &last);
  if (rc != 0) return Fail(rc, "channel range");
  if (global.json)
    std::printf("{\"first\":%d,\"last\":%d}\n", first, last);
  else
    std::printf("channels %d to %d\n", first, last);
  return kExitOk;
}

}  // namespace cli
