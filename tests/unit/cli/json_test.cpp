// The --json documents of every command, built from plain data.
#include "cli/json.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using cli::Json;

const std::string kCamara = "C\xC3\xA2mara";          // UTF-8, kept as it is
const std::string kBroken = "caf\xE9!";               // Latin-1 byte: not UTF-8
const std::string kReplaced = "caf\xEF\xBF\xBD!";    // ... becomes U+FFFD

// Zeroes the whole array first, then copies at most N-1 bytes, so the field is always
// NUL-terminated. For example, with N = 4, "abcdef" becomes "abc" followed by a zero.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Each byte that cannot start or continue a valid sequence becomes its own U+FFFD. An overlong
// pair gives two, an encoded surrogate three and a code point above U+10FFFF four. A sequence cut
// off at the end gives one.
TEST(CliJson, TextsKeepUtf8AndReplaceInvalidBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // the dumped string, quotes included
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"specials", "a\"b\\c\nd\x01", "\"a\\\"b\\\\c\\nd\\u0001\""},
      {"two-byte", kCamara, "\"" + kCamara + "\""},
      {"three-and-four-byte", "\xE2\x82\xAC \xF0\x9F\x93\xB7", "\"\xE2\x82\xAC \xF0\x9F\x93\xB7\""},
      {"lone-latin1", kBroken, "\"" + kReplaced + "\""},
      {"truncated-at-end", "x\xE2\x82", "\"x" + fffd + "\""},
      {"overlong", "\xC0\xAF", "\"" + fffd + fffd + "\""},
      {"surrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
      {"above-max", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::DumpJson(Json(c.in)), c.out) << c.name;
  // Keys too, and nothing is thrown for them.
  EXPECT_EQ(cli::DumpJson(Json{{kBroken, kCamara}}), "{\"" + kReplaced + "\":\"" + kCamara + "\"}");
}

// The MAC's last byte is the hex tail. The flags 0x00050001 appear in the JSON as the decimal
// 327681. d{} leaves link_local at zero, which dumps as false.
FoundDevice Device(const std::string& mac_tail, const std::string& ip, const std::string& model,
                   const std::string& product) {
  FoundDevice d{};
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, static_cast<uint8_t>(std::stoi(mac_tail, nullptr, 16))};
  std::memcpy(d.mac, mac, 6);
  Put(d.ip, ip);
  Put(d.model, model);
  Put(d.product, product);
  d.http_port = 80;
  d.second_port = 554;
  Put(d.short_text, "ab");
  d.flags = 0x00050001;
  return d;
}

struct Writer {
  const char* name;
  Json value;
  std::string expected;
};

TEST(CliJson, EveryCommandsDocument) {
  // A non-zero link_local dumps as true, and the invalid product byte becomes U+FFFD.
  FoundDevice link_local = Device("34", "169.254.1.2", "ORNX-QD1234", kBroken);
  link_local.link_local = 1;

  // profile is never set on this report, so it dumps as an empty object. The unset flags pppoe,
  // public and gateway_found come out false.
  cli::DetectReport detect;
  detect.network_type = 4;
  detect.label = "Private DHCP";
  detect.internet = true;
  detect.gateway_tested = true;
  AdapterRecord adapter;
  adapter.index = 2;
  Put(adapter.name, kCamara);
  adapter.kind = 6;
  adapter.hw_length = 6;
  // The hardware address is written as six uppercase hex pairs joined by dashes:
  // "02-00-00-00-00-0A".
  const uint8_t hw[6] = {0x02, 0, 0, 0, 0, 0x0A};
  std::memcpy(adapter.hw_address, hw, 6);
  adapter.dhcp_enabled = 1;
  Put(adapter.gateway_text, "192.168.0.1");
  IPAddrEntry entry;
  Put(entry.address_text, "192.168.0.10");
  Put(entry.mask_text, "255.255.255.0");
  adapter.addresses.push_back(entry);
  detect.adapters.push_back(adapter);
  cli::DetectReport detect_profile;
  PCNetworkProfile profile;
  profile.is_public = 1;
  profile.address = 0x0A00A8C0;  // 192.168.0.10 in network order
  profile.mask = 0x00FFFFFF;
  detect_profile.profile = profile;

  // All eight texts are dumped in order. Empty slots stay "", and slot 2's invalid byte is
  // replaced.
  upgrade::FirmwareFileInfo firmware{};
  Put(firmware.texts[0], "FD8134-VVTK-0102a");
  Put(firmware.texts[2], kBroken);
  firmware.kind = 2;
  firmware.header_flag = 1;

  // By position, the fields are device, MAC, version before, version after, note, started, status
  // code and protocol. The result is "failed" when a started device has a non-zero code, and
  // "skipped" when it was not started. A skipped device's status dumps as 0xFFFFFFFF even though
  // its code is 0.
  cli::UpgradeDeviceReport upgraded{"192.168.0.2", "00-02-D1-11-22-33", "1.0", "1.1", "", true, 0, ""};
  cli::UpgradeDeviceReport failed{"192.168.0.3", "00-02-D1-11-22-34", "1.0", "", "0x80000001 upgrade failed", true,
                                  static_cast<int32_t>(0x80000001), ""};
  cli::UpgradeDeviceReport skipped{"192.168.0.4", "", "", "", "older " + kBroken, false, 0, ""};
  // A non-empty protocol adds a "protocol" key as the device's last field. Empty protocols add
  // nothing.
  cli::UpgradeDeviceReport onvif_same{"10.0.0.7", "02:4c:5a:00:00:07", "1.0.0", "1.0.0",
                                      "the device reports the version it had before", true, 0, "onvif"};

  // A zero ddns_ok would make ddns "ok" false. The port-forwarding code becomes both its status
  // and a text. pppoe_rc of -1 dumps as "0xFFFFFFFF" beside the state number.
  cli::StatusReport status;
  status.ddns_ok = 1;
  status.port_forwarding_rc = static_cast<int32_t>(0x80006019);
  status.connected = 1;
  status.pppoe = 3;
  status.pppoe_rc = -1;

  // security_text comes from encryption and algorithm_text from algorithm. An unset algorithm
  // dumps as "".
  session::SurveyNetwork open_net;
  open_net.ssid = kCamara;
  open_net.mode = "Infrastructure";
  open_net.channel = 6;
  open_net.security = "00";
  open_net.encryption = "-";
  open_net.signal = 80;
  session::SurveyNetwork wpa2;
  wpa2.ssid = kBroken;
  wpa2.mode = "Ad-Hoc";
  wpa2.channel = 11;
  wpa2.security = "22";
  wpa2.encryption = "WPA2";
  wpa2.algorithm = "AES";
  wpa2.signal = 5;

  // home, internet and stream become three entries, named in that order, each with its URL,
  // caption and warning. Only internet is expected as unavailable.
  cli::AccessReport access;
  access.mac = "00-02-D1-11-22-33";
  access.facts.network_type = 5;
  access.facts.internet = false;
  access.facts.gateway_found = true;
  access.public_address = "203.0.113.7";
  access.home = {"http://192.168.0.2/", "http://192.168.0.2/", "home", ""};
  access.internet = {"http://cam9.example/", "http://cam9.example/", "net", "no " + kCamara};
  access.stream = {"rtsp://192.168.0.2/live.sdp", "", "phone", ""};
  access.stream_available = true;
  access.status = {"Private Fixed IP", "OK", "80, 554", "-", "-", "-"};
  // A copy with an HTML path set, checked after the table of cases.
  cli::AccessReport access_html = access;
  access_html.html = "/tmp/a.html";

  cli::InventoryEntry read_ok;
  read_ok.mac = "00-02-D1-11-22-33";
  read_ok.address = "192.168.0.50";
  read_ok.model = "ORNX-QD1234";
  read_ok.http_port = 8080;
  read_ok.firmware = "FD7131-ORNX-0100";
  read_ok.hostname = kCamara;
  read_ok.network = "dhcp";
  read_ok.rtsp_port = 554;
  read_ok.rtp_video_port = 5556;
  read_ok.rtp_audio_port = 5558;
  read_ok.upnp_forwarding = true;
  read_ok.ddns = true;
  read_ok.ddns_host = "cam9.example";
  read_ok.wireless = true;
  read_ok.wireless_mode = "adhoc";
  read_ok.ssid = kBroken;
  read_ok.status = cli::InventoryStatus::kOk;
  cli::InventoryEntry refused;
  refused.mac = "00-02-D1-11-22-34";
  refused.address = "192.168.0.51";
  refused.model = "ORNX-QD1234";
  refused.http_port = 80;
  refused.status = cli::InventoryStatus::kRefused;
  refused.code = static_cast<int32_t>(0x80090009);
  // Copies of refused differ only in status and code, so the expected rows repeat its MAC and
  // address.
  cli::InventoryEntry unreachable = refused;
  unreachable.status = cli::InventoryStatus::kUnreachable;
  unreachable.code = static_cast<int32_t>(0x8009000A);
  cli::InventoryEntry broken = refused;
  broken.status = cli::InventoryStatus::kError;
  broken.code = static_cast<int32_t>(0x80006009);
  // In JSON, a device that was not read keeps its http_port. Its texts are "", its numbers 0 and
  // its flags false, unlike the nulls an ONVIF device gets.
  const std::string not_read =
      R"(,"firmware":"","hostname":"","network":"","http_port":80,"rtsp_port":0,"rtp_video_port":0,)"
      R"("rtp_audio_port":0,"upnp_forwarding":false,"ddns":false,"ddns_host":"","wireless":false,)"
      R"("wireless_mode":"","ssid":"",)";

  // An ONVIF device's native-only settings dump as null, even rtsp_port, which is set here. A
  // refused camera without a MAC dumps "mac":"" and empty read texts.
  cli::InventoryEntry camera;
  camera.protocol = "onvif";
  camera.manufacturer = "Lumenza";
  camera.mac = "02-4C-5A-00-00-3D";
  camera.address = "192.168.0.61";
  camera.model = "LZ-100";
  camera.http_port = 80;
  camera.firmware = "1.0.0";
  camera.hostname = "onvif-61";
  camera.network = "dhcp";
  camera.rtsp_port = 554;  // never shown: ONVIF has no such setting
  camera.status = cli::InventoryStatus::kOk;
  cli::InventoryEntry camera_refused;
  camera_refused.protocol = "onvif";
  camera_refused.manufacturer = "Lumenza";
  camera_refused.address = "192.168.0.62";
  camera_refused.model = "LZ-100";
  camera_refused.http_port = 80;
  camera_refused.status = cli::InventoryStatus::kRefused;
  camera_refused.code = static_cast<int32_t>(0x800C0001);

  devaccess::onvif::OnvifDeviceModel onvif;
  onvif.info = {"Lumenza", "LZ-100", "1.0.0", "SN1", "LZ"};
  onvif.hostname.name = "cam";
  onvif.network.dhcp = true;
  onvif.network.address = "10.0.0.7";
  onvif.network.prefix_length = 16;
  onvif.network.hw_address = "02:4c:5a:00:00:07";
  onvif.gateways = {"10.0.0.1"};
  onvif.dns.servers = {"10.0.0.53"};
  onvif.time.type = "NTP";
  onvif.clock_offset_s = -3600;
  onvif.users = {{"admin", "Administrator"}};
  onvif.streams = {{"P1", "H264", "rtsp://10.0.0.7/s1", 1920, 1080}};

  // Results are compared as dumped text, so key order counts. For example, param-get keeps
  // "system_hostname" before "b_first", in the order given, not sorted. An optional left empty,
  // such as the public-ip service or the ONVIF html, leaves its key out, while an empty string
  // keeps it.
  const Writer cases[] = {
      {"discover", cli::DiscoverJson({Device("33", "192.168.0.50", kCamara, ""), link_local}),
       R"({"devices":[{"mac":"00-02-D1-11-22-33","ip":"192.168.0.50","model":")" + kCamara +
           R"(","product":"","http_port":80,"second_port":554,"short_text":"ab","flags":327681,"link_local":false},)"
           R"({"mac":"00-02-D1-11-22-34","ip":"169.254.1.2","model":"ORNX-QD1234","product":")" +
           kReplaced + R"(","http_port":80,"second_port":554,"short_text":"ab","flags":327681,"link_local":true}]})"},
      {"discover-none", cli::DiscoverJson({}), R"({"devices":[]})"},
      {"detect", cli::DetectJson(detect),
       R"({"network_type":4,"label":"Private DHCP","internet":true,"pppoe":false,"public":false,)"
       R"("gateway_tested":true,"gateway_found":false,"profile":{},"adapters":[{"index":2,"name":")" +
           kCamara +
           R"(","kind":6,"hw_address":"02-00-00-00-00-0A","dhcp":true,"gateway":"192.168.0.1","addresses":)"
           R"([{"address":"192.168.0.10","mask":"255.255.255.0","link_local":false,"public":false}]}]})"},
      {"detect-profile", cli::DetectJson(detect_profile),
       R"({"network_type":0,"label":"","internet":false,"pppoe":false,"public":false,"gateway_tested":false,)"
       R"("gateway_found":false,"profile":{"public":true,"address":"192.168.0.10","mask":"255.255.255.0",)"
       R"("gateway":"0.0.0.0","dns_server":"0.0.0.0","second_dns_server":"0.0.0.0"},"adapters":[]})"},
      {"ping", cli::PingJson("192.168.0.1", true), R"({"address":"192.168.0.1","silent":true})"},
      {"free-address", cli::FreeAddressJson("pc-a", "192.168.0.3"), R"({"adapter":"pc-a","address":"192.168.0.3"})"},
      {"open", cli::OpenJson("192.168.0.2:80", kBroken, 0, "HTTP-API", "FD8134-VVTK-0102a"),
       R"({"device":"192.168.0.2:80","model":")" + kReplaced +
           R"(","kind":0,"kind_name":"HTTP-API","firmware":"FD8134-VVTK-0102a"})"},
      {"info-onvif", cli::OnvifInfoJson(onvif),
       R"({"protocol":"onvif","manufacturer":"Lumenza","model":"LZ-100","firmware":"1.0.0","serial":"SN1",)"
       R"("hostname":"cam","dhcp":true,"address":"10.0.0.7","netmask":"255.255.0.0","gateway":"10.0.0.1",)"
       R"("dns1":"10.0.0.53","dns2":"","mac":"02:4c:5a:00:00:07","clock_offset_s":-3600,"ntp":true,)"
       R"("users":[{"name":"admin","level":"Administrator"}],"streams":[{"profile":"P1","encoding":"H264",)"
       R"("width":1920,"height":1080,"uri":"rtsp://10.0.0.7/s1"}]})"},
      {"param-get", cli::ParamGetJson({{"system_hostname", kCamara}, {"b_first", kBroken}}),
       R"({"params":{"system_hostname":")" + kCamara + R"(","b_first":")" + kReplaced + R"("}})"},
      {"param-set", cli::ParamSetJson(2, false), R"({"queued":2,"applied":false})"},
      {"cgi", cli::CgiJson("a=1\r\n" + kBroken, false), R"({"body":"a=1\r\n)" + kReplaced + R"(","complete":false})"},
      {"ok", cli::OkJson(), R"({"ok":true})"},
      {"public-ip-all", cli::PublicIpJson("203.0.113.7", std::nullopt), R"({"address":"203.0.113.7"})"},
      {"public-ip-one", cli::PublicIpJson("203.0.113.7", 6u), R"({"address":"203.0.113.7","service":2})"},
      {"ddns-register", cli::DdnsJson("cam9.example", true, "203.0.113.7"),
       R"({"result":0,"host":"cam9.example","address":"203.0.113.7"})"},
      {"ddns-request-key", cli::DdnsJson("cam9.example", false, ""), R"({"result":0,"host":"cam9.example"})"},
      {"firmware-info", cli::FirmwareInfoJson(firmware),
       R"({"version":"FD8134-VVTK-0102a","kind":2,"old_format":0,"header_flag":1,"texts":["FD8134-VVTK-0102a","",")" +
           kReplaced + R"(","","","","",""]})"},
      {"upgrade", cli::UpgradeJson("1.1", {upgraded, failed, skipped}),
       R"({"firmware":"1.1","devices":[)"
       R"({"device":"192.168.0.2","mac":"00-02-D1-11-22-33","result":"upgraded","status":"0x00000000","before":"1.0","after":"1.1","note":""},)"
       R"({"device":"192.168.0.3","mac":"00-02-D1-11-22-34","result":"failed","status":"0x80000001","before":"1.0","after":"","note":"0x80000001 upgrade failed"},)"
       R"({"device":"192.168.0.4","mac":"","result":"skipped","status":"0xFFFFFFFF","before":"","after":"","note":"older )" +
           kReplaced + R"("}],"upgraded":1,"started":2,"skipped":1})"},
      {"upgrade-onvif", cli::UpgradeJson("fw.bin", {onvif_same}),
       R"({"firmware":"fw.bin","devices":[{"device":"10.0.0.7","mac":"02:4c:5a:00:00:07","result":"upgraded",)"
       R"("status":"0x00000000","before":"1.0.0","after":"1.0.0","note":"the device reports the version it had )"
       R"(before","protocol":"onvif"}],"upgraded":1,"started":1,"skipped":0})"},
      {"access-onvif", cli::OnvifAccessJson("http://10.0.0.7:8080/", onvif.streams, std::nullopt),
       R"({"protocol":"onvif","web":"http://10.0.0.7:8080/","streams":[{"profile":"P1","encoding":"H264",)"
       R"("width":1920,"height":1080,"uri":"rtsp://10.0.0.7/s1"}]})"},
      {"access-onvif-html", cli::OnvifAccessJson("http://10.0.0.7/", {}, ""),
       R"({"protocol":"onvif","web":"http://10.0.0.7/","streams":[],"html":""})"},
      {"restore", cli::DeviceAddressJson("192.168.0.99", 80), R"({"ok":true,"address":"192.168.0.99","http_port":80})"},
      {"status", cli::StatusJson(status),
       R"({"ddns":{"ok":true,"status":"0x00000000","text":"ok"},)"
       R"("port_forwarding":{"ok":false,"status":"0x80006019","text":"no port forwarding status page"},)"
       R"("connection":{"connected":true,"status":"0x00000000"},"pppoe":{"state":3,"status":"0xFFFFFFFF"}})"},
      {"test-pppoe", cli::TestPppoeJson(false, static_cast<int32_t>(0x8000600D)),
       R"({"success":false,"status":"0x8000600D"})"},
      {"survey", cli::SurveyJson({open_net, wpa2}),
       R"({"networks":[{"ssid":")" + kCamara +
           R"(","mode":"Infrastructure","channel":6,"security":"00","signal":80,"security_text":"-","algorithm_text":""},)"
           R"({"ssid":")" + kReplaced +
           R"(","mode":"Ad-Hoc","channel":11,"security":"22","signal":5,"security_text":"WPA2","algorithm_text":"AES"}]})"},
      {"channels", cli::ChannelsJson(1, 13), R"({"first":1,"last":13})"},
      {"test-wireless", cli::WirelessTestJson(0, "shared", 2),
       R"({"connected":true,"status":"0x00000000","auth":"shared","default_key":2})"},
      {"test-wireless-failed", cli::WirelessTestJson(-1, "open", 1),
       R"({"connected":false,"status":"0xFFFFFFFF","auth":"open","default_key":1})"},
      {"access", cli::AccessJson(access),
       R"({"mac":"00-02-D1-11-22-33","network_type":5,"internet":false,"gateway_found":true,)"
       R"("public_address":"203.0.113.7","entries":[)"
       R"({"name":"home","url":"http://192.168.0.2/","caption":"home","warning":"","available":true},)"
       R"({"name":"internet","url":"http://cam9.example/","caption":"net","warning":"no )" +
           kCamara +
           R"(","available":false},)"
           R"({"name":"stream","url":"rtsp://192.168.0.2/live.sdp","caption":"phone","warning":"","available":true}],)"
           R"("status":{"network_type":"Private Fixed IP","upnp":"OK","upnp_ports":"80, 554","ddns":"-","pppoe":"-","wireless":"-"}})"},
      {"inventory", cli::InventoryJson({read_ok, refused, unreachable, broken}),
       R"({"devices":[{"mac":"00-02-D1-11-22-33","address":"192.168.0.50","model":"ORNX-QD1234",)"
       R"("firmware":"FD7131-ORNX-0100","hostname":")" + kCamara +
           R"(","network":"dhcp","http_port":8080,"rtsp_port":554,"rtp_video_port":5556,"rtp_audio_port":5558,)"
           R"("upnp_forwarding":true,"ddns":true,"ddns_host":"cam9.example","wireless":true,)"
           R"("wireless_mode":"adhoc","ssid":")" + kReplaced + R"(","status":"ok","code":"0x00000000","protocol":"native","manufacturer":""},)"
           R"({"mac":"00-02-D1-11-22-34","address":"192.168.0.51","model":"ORNX-QD1234")" + not_read +
           R"("status":"refused","code":"0x80090009","protocol":"native","manufacturer":""},)"
           R"({"mac":"00-02-D1-11-22-34","address":"192.168.0.51","model":"ORNX-QD1234")" + not_read +
           R"("status":"unreachable","code":"0x8009000A","protocol":"native","manufacturer":""},)"
           R"({"mac":"00-02-D1-11-22-34","address":"192.168.0.51","model":"ORNX-QD1234")" + not_read +
           R"("status":"error","code":"0x80006009","protocol":"native","manufacturer":""}]})"},
      {"inventory-onvif", cli::InventoryJson({camera, camera_refused}),
       R"({"devices":[{"mac":"02-4C-5A-00-00-3D","address":"192.168.0.61","model":"LZ-100","firmware":"1.0.0",)"
       R"("hostname":"onvif-61","network":"dhcp","http_port":80,"rtsp_port":null,"rtp_video_port":null,)"
       R"("rtp_audio_port":null,"upnp_forwarding":null,"ddns":null,"ddns_host":null,"wireless":null,)"
       R"("wireless_mode":null,"ssid":null,"status":"ok","code":"0x00000000","protocol":"onvif",)"
       R"("manufacturer":"Lumenza"},)"
       R"({"mac":"","address":"192.168.0.62","model":"LZ-100","firmware":"","hostname":"","network":"",)"
       R"("http_port":80,"rtsp_port":null,"rtp_video_port":null,"rtp_audio_port":null,"upnp_forwarding":null,)"
       R"("ddns":null,"ddns_host":null,"wireless":null,"wireless_mode":null,"ssid":null,"status":"refused",)"
       R"("code":"0x800C0001","protocol":"onvif","manufacturer":"Lumenza"}]})"},
      {"inventory-none", cli::InventoryJson({}), R"({"devices":[]})"},
  };
  // The case name in the message shows which command's document differs.
  for (const Writer& c : cases) EXPECT_EQ(cli::DumpJson(c.value), c.expected) << c.name;

  // --html adds the page written, last.
  const Json with_html = cli::AccessJson(access_html);
  EXPECT_EQ(with_html.back(), "/tmp/a.html");
  EXPECT_EQ((--with_html.end()).key(), "html");
}

// Collects the keys in the object's own iteration order, so the tests can check order and that no
// key is missing or extra.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Passwords and keys appear only as "set" or "not set", never as their values. Key order is fixed
// at each level.
TEST(CliJson, InfoShowsSecretsOnlyAsSetOrNotSet) {
  cli::InfoReport r;
  r.device = "192.168.0.2:80";
  r.mac = "00-02-D1-11-22-33";
  r.identity.model_name = "ORNX-QD1234";
  r.identity.http_api = true;
  r.values.hostname = kCamara;
  r.values.password = "root-secret";
  r.values.pppoe_user = kBroken;
  // An empty secret dumps as "not set" rather than as an empty string.
  r.values.pppoe_password = "";
  r.values.wireless_supported = true;
  r.values.wireless.encryption = 3;
  r.values.wireless.algorithm = 2;
  r.values.wireless.auth = 1;
  r.values.wireless.mode = 2;
  r.values.wireless.keys[2] = "wep-secret";
  r.values.wireless.preshared_key = "psk-secret";
  r.ddns.enabled = true;
  r.ddns.hostname = "cam9.example";
  r.ddns.password = "ddns-secret";
  r.http_port = 8080;
  r.password_limit = 64;
  r.mobile_view_supported = true;

  const Json j = cli::InfoJson(r);
  const std::string text = cli::DumpJson(j);
  for (const char* secret : {"root-secret", "wep-secret", "psk-secret", "ddns-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"device", "mac", "identity", "system", "network", "ports",
                                               "upnp_forwarding", "ddns", "wireless", "mobile_view"}));
  EXPECT_EQ(Keys(j["identity"]), (std::vector<std::string>{"model", "firmware", "http_api", "family", "video_server",
                                                           "derivative_brand", "stream_selector"}));
  EXPECT_EQ(Keys(j["network"]),
            (std::vector<std::string>{"type", "type_supported", "address", "subnet", "gateway", "dns1", "dns2", "dhcp",
                                      "private_address", "pppoe_user", "pppoe_password"}));
  EXPECT_EQ(Keys(j["wireless"]),
            (std::vector<std::string>{"supported", "wpa2_supported", "ssid", "mode", "channel", "encryption", "auth",
                                      "algorithm", "key_format", "key_length", "default_key", "keys", "preshared_key"}));
  // The system object must match exactly from where the "system" key starts, with no members
  // before or after. time_mode is "keep" although it is never set here.
  EXPECT_EQ(text.find(R"("system":{"hostname":")" + kCamara + R"(","time_mode":"keep","password":"set","password_limit":64})"),
            text.find(R"("system")")) << text;
  EXPECT_NE(text.find(R"("pppoe_user":")" + kReplaced + R"(","pppoe_password":"not set")"), std::string::npos);
  EXPECT_NE(text.find(R"("ports":{"http":8080,)"), std::string::npos);
  EXPECT_NE(text.find(R"("ddns":{"supported":false,"enabled":true,"provider":"","server":"","host":"cam9.example","user":"","key":"set"})"),
            std::string::npos);
  // The numeric wireless settings come out as names. Setting one of the WEP keys makes "keys" dump
  // as "set". Channel, key length and default key were left unset and dump as 0.
  EXPECT_NE(text.find(R"("mode":"adhoc","channel":0,"encryption":"WPA2-PSK","auth":"open","algorithm":"AES",)"
                      R"("key_format":"hex","key_length":0,"default_key":0,"keys":"set","preshared_key":"set"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(j["identity"]["http_api"], true);
  // mobile_view reports on as false, since only supported was set.
  EXPECT_EQ(j["mobile_view"], (Json{{"supported", true}, {"on", false}}));

  // Without a wireless interface only "supported" is there.
  r.values.wireless_supported = false;
  // With wireless_supported false, all the other wireless members are left out.
  EXPECT_EQ(cli::DumpJson(cli::InfoJson(r)["wireless"]), R"({"supported":false})");
}

}  // namespace
