/*
 * Builds the JSON documents the commands print, one function for each report, and records whether
 * any JSON was printed. Fixed-size C text fields go through Field, IPv4 addresses held as integers
 * go through Dotted, and numeric codes go through small name tables. DumpJson writes compact JSON
 * and replaces invalid UTF-8, and PrintJson uses it. The secrets in the info report appear only as
 * "set" or "not set", through SetOrNot. PrintJson sets the flag that JsonPrinted reads, and
 * FailureJson turns LastFailure into an error object.
 */
#include "cli/json.h"

#include <cstdio>
#include <cstring>

#include "cli/keeper_session.h"

namespace cli {
namespace {

// A fixed-size text field: up to its NUL, never past its end.
template <size_t N>
std::string Field(const char (&text)[N]) {
  // For example, a char[4] holding "abcd" with no NUL gives "abcd".
  return std::string(text, strnlen(text, N));
}

std::string Dotted(uint32_t be) {
  char text[16];
  FormatIpv4(be, text);
  return text;
}


// Codes 1 to 4 have names; any other value gives "unknown".
const char* AlgorithmName(int32_t a) {
  switch (a) {
    case 1: return "TKIP";
    case 2: return "AES";
    case 3: return "TKIPAES";
    case 4: return "none";
    default: return "unknown";
  }
}

// Every access entry has the same five keys, and available comes from the caller rather than from
// the entry.
Json AccessEntryJson(const char* name, const session::AccessEntry& e, bool available) {
  return Json{{"name", name}, {"url", e.url}, {"caption", e.caption}, {"warning", e.warning}, {"available", available}};
}

}  // namespace

// Only whether the secret is empty reaches the output, never its content.
const char* SetOrNot(const std::string& secret) { return secret.empty() ? "not set" : "set"; }

// Any mode other than the four session constants gives "unknown".
const char* TimeModeName(int32_t mode) {
  switch (mode) {
    case session::kTimeKeep: return "keep";
    case session::kTimeSyncPC: return "sync";
    case session::kTimeManual: return "manual";
    case session::kTimeAutomatic: return "auto";
    default: return "unknown";
  }
}

// Codes 0 to 3 have names; any other value gives "unknown".
const char* EncryptionName(int32_t e) {
  switch (e) {
    case 0: return "none";
    case 1: return "WEP";
    case 2: return "WPA-PSK";
    case 3: return "WPA2-PSK";
    default: return "unknown";
  }
}

// Codes 1 to 3 have names; any other value gives "unknown".
const char* AuthName(int32_t a) {
  switch (a) {
    case 1: return "open";
    case 2: return "shared";
    case 3: return "auto";
    default: return "unknown";
  }
}

// Indent -1 gives a single line, ensure_ascii false leaves UTF-8 as it is, and the replace handler
// writes U+FFFD in place of invalid bytes instead of throwing.
std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
// PrintJson sets this flag and nothing clears it, so JsonPrinted tells whether any JSON has gone
// to stdout during this run.
bool g_json_printed = false;
}  // namespace

void PrintJson(const Json& value) {
  std::printf("%s\n", DumpJson(value).c_str());
  g_json_printed = true;
}

bool JsonPrinted() { return g_json_printed; }

Json FailureJson() {
  // With no recorded failure, the object carries status -1 and "failed". The code is cast to
  // unsigned, so -1 appears as 4294967295 with hex 0xFFFFFFFF.
  const Failure failure = LastFailure().value_or(Failure{-1, "failed"});
  return Json{{"error", {{"code", static_cast<uint32_t>(failure.status)}, {"hex", HexStatus(failure.status)}}},
              {"message", failure.message}};
}

// Always eight uppercase hex digits: 1 gives 0x00000001 and -1 gives 0xFFFFFFFF.
std::string HexStatus(int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

Json OkJson() { return Json{{"ok", true}}; }

// Reads each record's text fields through Field, so a full field without a NUL stays in bounds;
// link_local becomes a boolean.
Json DiscoverJson(const std::vector<FoundDevice>& devices) {
  Json list = Json::array();
  for (const auto& d : devices)
    list.push_back(Json{{"mac", FormatMac(d.mac)},
                        {"ip", Field(d.ip)},
                        {"model", Field(d.model)},
                        {"product", Field(d.product)},
                        {"http_port", d.http_port},
                        {"second_port", d.second_port},
                        {"short_text", Field(d.short_text)},
                        {"flags", d.flags},
                        {"link_local", d.link_local != 0}});
  return Json{{"devices", std::move(list)}};
}

namespace {

// WS-Discovery gives no manufacturer field: cameras name their maker in the
// name scope and their model in the hardware scope.
Json OnvifDevicesJson(const std::vector<devaccess::onvif::DiscoveredDevice>& onvif) {
  Json list = Json::array();
  for (const auto& d : onvif)
    list.push_back(Json{{"protocol", "onvif"},
                        {"manufacturer", d.name},
                        {"model", d.hardware},
                        {"ip", d.address},
                        {"http_port", d.port},
                        {"endpoint", d.endpoint},
                        {"xaddr", d.xaddr}});
  return list;
}

}  // namespace

// Native devices come first, each tagged protocol native, then the ONVIF devices, which
// OnvifDevicesJson tags onvif.
Json DiscoverJson(const std::vector<FoundDevice>& native, const std::vector<devaccess::onvif::DiscoveredDevice>& onvif) {
  Json list = DiscoverJson(native)["devices"];
  for (Json& d : list) d["protocol"] = "native";
  for (Json& d : OnvifDevicesJson(onvif)) list.push_back(std::move(d));
  return Json{{"devices", std::move(list)}};
}

Json DoctorJson(const DoctorReport& r) {
  Json adapters = Json::array();
  for (const auto& a : r.adapters) {
    if (a.loopback) continue;
    Json addresses = Json::array();
    for (const auto& e : a.addresses) addresses.push_back(Dotted(e.address_be) + "/" + std::to_string(e.prefix));
    adapters.push_back(Json{{"name", a.name},
                            {"up", a.up},
                            {"carrier", a.carrier},
                            {"addresses", std::move(addresses)},
                            {"usable", doctor::UsableForSearch(a)}});
  }
  Json findings = Json::array();
  size_t problems = 0;
  for (const auto& f : r.findings) {
    if (f.severity == doctor::Severity::kProblem) ++problems;
    findings.push_back(Json{{"code", f.code},
                            {"severity", doctor::SeverityName(f.severity)},
                            {"subject", f.subject},
                            {"text", f.text},
                            {"action", f.action}});
  }
  return Json{{"adapters", std::move(adapters)},
              {"devices", DiscoverJson(r.devices)["devices"]},
              {"onvif_devices", OnvifDevicesJson(r.onvif_devices)},
              {"findings", std::move(findings)},
              {"problems", problems}};
}

// profile stays an empty object when the report has none.
Json DetectJson(const DetectReport& r) {
  Json profile = Json::object();
  if (r.profile) {
    const PCNetworkProfile& p = *r.profile;
    profile = Json{{"public", p.is_public != 0},
                   {"address", Dotted(p.address)},
                   {"mask", Dotted(p.mask)},
                   {"gateway", Dotted(p.gateway)},
                   {"dns_server", Dotted(p.dns_server)},
                   {"second_dns_server", Dotted(p.second_dns_server)}};
  }
  Json adapters = Json::array();
  for (const auto& a : r.adapters) {
    char hw[3 * 16 + 1] = {};
    // Writes each byte as two hex digits and a dash, with no dash after the last one, as in
    // 00-1A-2B. At most 16 bytes are shown, and 49 bytes hold 16 times 3 characters plus the NUL.
    // Each snprintf is limited to 4 bytes, so its NUL lands where the next byte starts or at the
    // end of the buffer.
    for (int i = 0; i < a.hw_length && i < 16; ++i)
      std::snprintf(hw + 3 * i, 4, i + 1 < a.hw_length ? "%02X-" : "%02X", a.hw_address[i]);
    Json addresses = Json::array();
    for (const auto& e : a.addresses)
      addresses.push_back(Json{{"address", Field(e.address_text)},
                               {"mask", Field(e.mask_text)},
                               {"link_local", e.link_local != 0},
                               {"public", e.is_public != 0}});
    adapters.push_back(Json{{"index", a.index},
                            {"name", Field(a.name)},
                            {"kind", a.kind},
                            {"hw_address", hw},
                            {"dhcp", a.dhcp_enabled != 0},
                            {"gateway", Field(a.gateway_text)},
                            {"addresses", std::move(addresses)}});
  }
  return Json{{"network_type", r.network_type},
              {"label", r.label},
              {"internet", r.internet},
              {"pppoe", r.pppoe},
              {"public", r.is_public},
              {"gateway_tested", r.gateway_tested},
              {"gateway_found", r.gateway_found},
              {"profile", std::move(profile)},
              {"adapters", std::move(adapters)}};
}

Json PingJson(const std::string& address, bool silent) { return Json{{"address", address}, {"silent", silent}}; }

Json FreeAddressJson(const std::string& adapter, const std::string& address) {
  return Json{{"adapter", adapter}, {"address", address}};
}

Json OpenJson(const std::string& device, const std::string& model, int32_t kind, const std::string& kind_name,
              const std::string& firmware) {
  return Json{{"device", device}, {"model", model}, {"kind", kind}, {"kind_name", kind_name}, {"firmware", firmware}};
}

Json OnvifOpenJson(const std::string& device, const std::string& model, const std::string& firmware) {
  // ONVIF is none of the maker's generations: no kind number.
  return Json{{"device", device},         {"model", model},       {"kind", nullptr},
              {"kind_name", "onvif"},     {"firmware", firmware}, {"protocol", "onvif"}};
}

Json ParamGetJson(const std::vector<std::pair<std::string, std::string>>& values) {
  Json params = Json::object();
  for (const auto& [name, value] : values) params[name] = value;
  return Json{{"params", std::move(params)}};
}

Json ParamSetJson(size_t queued, bool applied) { return Json{{"queued", queued}, {"applied", applied}}; }

Json CgiJson(std::string_view body, bool complete) {
  return Json{{"body", std::string(body)}, {"complete", complete}};
}

// service is written modulo 4, so 5 gives 1.
Json PublicIpJson(const std::string& address, std::optional<uint32_t> service) {
  Json j{{"address", address}};
  if (service) j["service"] = *service % 4;
  return j;
}

// result is always 0, and address is added only when registering.
Json DdnsJson(const std::string& host, bool registering, const std::string& address) {
  Json j{{"result", 0}, {"host", host}};
  if (registering) j["address"] = address;
  return j;
}

Json FirmwareInfoJson(const upgrade::FirmwareFileInfo& info) {
  Json texts = Json::array();
  for (const auto& text : info.texts) texts.push_back(Field(text));
  // version repeats the first entry of texts.
  return Json{{"version", Field(info.texts[0])},
              {"kind", info.kind},
              {"old_format", info.old_format},
              {"header_flag", info.header_flag},
              {"texts", std::move(texts)}};
}

// A device is skipped when it was not started, upgraded when it was started and its result is 0,
// and failed otherwise. A skipped device's status shows -1 as 0xFFFFFFFF. skipped is the device
// count minus started, so it counts the devices whose state is skipped.
Json UpgradeJson(const std::string& firmware, const std::vector<UpgradeDeviceReport>& devices) {
  Json list = Json::array();
  int upgraded = 0, started = 0;
  for (const UpgradeDeviceReport& d : devices) {
    const char* state = !d.started ? "skipped" : d.result == 0 ? "upgraded" : "failed";
    started += d.started ? 1 : 0;
    upgraded += d.started && d.result == 0 ? 1 : 0;
    list.push_back(Json{{"device", d.name},
                        {"mac", d.mac},
                        {"result", state},
                        {"status", HexStatus(d.started ? d.result : -1)},
                        {"before", d.before},
                        {"after", d.after},
                        {"note", d.note}});
    // protocol is added only when it is set, so the key is absent rather than empty.
    if (!d.protocol.empty()) list.back()["protocol"] = d.protocol;
  }
  return Json{{"firmware", firmware},
              {"devices", std::move(list)},
              {"upgraded", upgraded},
              {"started", started},
              {"skipped", static_cast<int>(devices.size()) - started}};
}

namespace {

Json StreamsJson(const std::vector<devaccess::onvif::OnvifStream>& streams) {
  Json list = Json::array();
  for (const auto& st : streams)
    list.push_back(Json{{"profile", st.profile},
                        {"encoding", st.encoding},
                        {"width", st.width},
                        {"height", st.height},
                        {"uri", st.uri}});
  return list;
}

}  // namespace

Json OnvifAccessJson(const std::string& web, const std::vector<devaccess::onvif::OnvifStream>& streams,
                     const std::optional<std::string>& html) {
  Json j{{"protocol", "onvif"}, {"web", web}, {"streams", StreamsJson(streams)}};
  if (html) j["html"] = *html;
  return j;
}

Json OnvifInfoJson(const devaccess::onvif::OnvifDeviceModel& m) {
  // nth gives an empty string for a missing entry, so gateway, dns1 and dns2 are always present.
  auto nth = [](const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : std::string(); };
  Json users = Json::array();
  for (const auto& u : m.users) users.push_back(Json{{"name", u.username}, {"level", u.level}});
  Json streams = StreamsJson(m.streams);
  return Json{{"protocol", "onvif"},
              {"manufacturer", m.info.manufacturer},
              {"model", m.info.model},
              {"firmware", m.info.firmware},
              {"serial", m.info.serial},
              {"hostname", m.hostname.name},
              {"dhcp", m.network.dhcp},
              {"address", m.network.address},
              {"netmask", devaccess::onvif::NetmaskOfPrefix(m.network.prefix_length)},
              {"gateway", nth(m.gateways, 0)},
              {"dns1", nth(m.dns.servers, 0)},
              {"dns2", nth(m.dns.servers, 1)},
              {"mac", m.network.hw_address},
              {"clock_offset_s", m.clock_offset_s},
              {"ntp", m.ntp_on()},
              {"users", std::move(users)},
              {"streams", std::move(streams)}};
}

// When wireless is not supported, the wireless object holds only supported; the other keys appear
// only when it is. All four WEP keys are joined before the test, so keys reads "set" when any one
// of them is non-empty.
Json InfoJson(const InfoReport& r) {
  const auto& id = r.identity;
  const auto& v = r.values;
  const session::WirelessRecord& w = v.wireless;
  Json wireless{{"supported", v.wireless_supported}};
  if (v.wireless_supported) {
    wireless["wpa2_supported"] = v.wpa2_supported;
    wireless["ssid"] = w.ssid;
    wireless["mode"] = w.mode == session::kWirelessAdHoc ? "adhoc" : "infrastructure";
    wireless["channel"] = w.channel;
    wireless["encryption"] = EncryptionName(w.encryption);
    wireless["auth"] = AuthName(w.auth);
    wireless["algorithm"] = AlgorithmName(w.algorithm);
    // key_format 2 is shown as ascii; every other value is shown as hex.
    wireless["key_format"] = w.key_format == 2 ? "ascii" : "hex";
    wireless["key_length"] = w.key_length;
    wireless["default_key"] = w.default_key;
    wireless["keys"] = SetOrNot(w.keys[0] + w.keys[1] + w.keys[2] + w.keys[3]);
    wireless["preshared_key"] = SetOrNot(w.preshared_key);
  }
  return Json{
      {"device", r.device},
      {"mac", r.mac},
      {"identity",
       {{"model", id.model_name},
        {"firmware", id.firmware_version},
        {"http_api", id.http_api},
        {"family", id.firmware_family},
        {"video_server", id.video_server},
        {"derivative_brand", id.derivative_brand},
        {"stream_selector", id.stream_selector}}},
      {"system",
       {{"hostname", v.hostname},
        {"time_mode", TimeModeName(v.time_mode)},
        {"password", SetOrNot(v.password)},
        {"password_limit", r.password_limit}}},
      {"network",
       {{"type", v.network_type == session::kNetworkPPPoE ? "pppoe" : "lan"},
        {"type_supported", v.network_type_supported},
        {"address", v.address},
        {"subnet", v.subnet},
        {"gateway", v.gateway},
        {"dns1", v.dns1},
        {"dns2", v.dns2},
        {"dhcp", v.dhcp},
        {"private_address", v.private_address},
        {"pppoe_user", v.pppoe_user},
        {"pppoe_password", SetOrNot(v.pppoe_password)}}},
      {"ports",
       {{"http", r.http_port},
        {"alternate_http", v.alternate_http_port},
        {"rtsp_supported", v.rtsp_supported},
        {"rtsp", v.rtsp_port},
        {"rtp_video", v.rtp_video_port},
        {"rtp_audio", v.rtp_audio_port},
        {"no_audio", v.no_audio},
        {"access_name", v.access_name}}},
      {"upnp_forwarding", {{"supported", v.port_forwarding_supported}, {"enabled", v.port_forwarding_enabled}}},
      {"ddns",
       {{"supported", v.ddns_supported},
        {"enabled", r.ddns.enabled},
        {"provider", r.ddns.provider},
        {"server", r.ddns.server},
        {"host", r.ddns.hostname},
        {"user", r.ddns.user},
        {"key", SetOrNot(r.ddns.password)}}},
      {"wireless", std::move(wireless)},
      {"mobile_view", {{"supported", r.mobile_view_supported}, {"on", r.mobile_view_on}}}};
}

Json DeviceAddressJson(const std::string& address, uint32_t http_port) {
  return Json{{"ok", true}, {"address", address}, {"http_port", http_port}};
}

Json StatusJson(const StatusReport& r) {
  // A zero code reads "ok"; any other code gets SessionStatusText.
  auto text = [](int32_t rc) { return rc == 0 ? std::string("ok") : SessionStatusText(rc); };
  return Json{
      {"ddns", {{"ok", r.ddns_ok != 0}, {"status", HexStatus(r.ddns_rc)}, {"text", text(r.ddns_rc)}}},
      {"port_forwarding",
       {{"ok", r.port_forwarding_ok != 0},
        {"status", HexStatus(r.port_forwarding_rc)},
        {"text", text(r.port_forwarding_rc)}}},
      {"connection", {{"connected", r.connected != 0}, {"status", HexStatus(r.connection_rc)}}},
      {"pppoe", {{"state", r.pppoe}, {"status", HexStatus(r.pppoe_rc)}}}};
}

Json TestPppoeJson(bool success, int32_t status) { return Json{{"success", success}, {"status", HexStatus(status)}}; }

// security_text and algorithm_text come from the network's encryption and algorithm fields.
Json SurveyJson(const std::vector<session::SurveyNetwork>& networks) {
  Json list = Json::array();
  for (const auto& n : networks)
    list.push_back(Json{{"ssid", n.ssid},
                        {"mode", n.mode},
                        {"channel", n.channel},
                        {"security", n.security},
                        {"signal", n.signal},
                        {"security_text", n.encryption},
                        {"algorithm_text", n.algorithm}});
  return Json{{"networks", std::move(list)}};
}

Json ChannelsJson(int first, int last) { return Json{{"first", first}, {"last", last}}; }

// connected is true only for status 0.
Json WirelessTestJson(int32_t status, const std::string& auth, uint32_t default_key) {
  return Json{{"connected", status == 0}, {"status", HexStatus(status)}, {"auth", auth}, {"default_key", default_key}};
}

// kError, and any value outside the enum, both give "error".
const char* InventoryStatusName(InventoryStatus status) {
  switch (status) {
    case InventoryStatus::kOk: return "ok";
    case InventoryStatus::kRefused: return "refused";
    case InventoryStatus::kUnreachable: return "unreachable";
    case InventoryStatus::kError: break;
  }
  return "error";
}

Json InventoryJson(const std::vector<InventoryEntry>& devices) {
  Json list = Json::array();
  for (const InventoryEntry& d : devices) {
    Json entry{{"mac", d.mac},
               {"address", d.address},
               {"model", d.model},
               {"firmware", d.firmware},
               {"hostname", d.hostname},
               {"network", d.network},
               {"http_port", d.http_port},
               {"rtsp_port", d.rtsp_port},
               {"rtp_video_port", d.rtp_video_port},
               {"rtp_audio_port", d.rtp_audio_port},
               {"upnp_forwarding", d.upnp_forwarding},
               {"ddns", d.ddns},
               {"ddns_host", d.ddns_host},
               {"wireless", d.wireless},
               {"wireless_mode", d.wireless_mode},
               {"ssid", d.ssid},
               {"status", InventoryStatusName(d.status)},
               {"code", HexStatus(d.code)},
               {"protocol", d.protocol},
               {"manufacturer", d.manufacturer}};
    // For an ONVIF device, each key in kInventoryNotOnvif is overwritten with null after the entry
    // is built, which matches the empty CSV fields.
    if (d.onvif())
      for (const char* key : kInventoryNotOnvif) entry[key] = nullptr;
    list.push_back(std::move(entry));
  }
  return Json{{"devices", std::move(list)}};
}

// The home entry is always available; internet follows facts.internet and stream follows
// stream_available. html is added only when the report has it.
Json AccessJson(const AccessReport& r) {
  Json j{{"mac", r.mac},
         {"network_type", r.facts.network_type},
         {"internet", r.facts.internet},
         {"gateway_found", r.facts.gateway_found},
         {"public_address", r.public_address},
         {"entries", Json::array({AccessEntryJson("home", r.home, true),
                                  AccessEntryJson("internet", r.internet, r.facts.internet),
                                  AccessEntryJson("stream", r.stream, r.stream_available)})},
         {"status",
          {{"network_type", r.status.network_type},
           {"upnp", r.status.upnp},
           {"upnp_ports", r.status.upnp_ports},
           {"ddns", r.status.ddns},
           {"pppoe", r.status.pppoe},
           {"wireless", r.status.wireless}}}};
  if (r.html) j["html"] = *r.html;
  return j;
}

}  // namespace cli
