/*
 * Translates configuration parameter names into numeric identifiers, then identifiers into the
 * section and key of a legacy model's configuration file. TranslateName lower-cases a name, splits
 * it at underscores and matches either a numbered-entry pattern or the fixed kNames table. It
 * picks the identifier by kind: kinds 3 and 4 share identifiers, and kinds 1 and 4 each have one
 * extra case. ResolveName looks up the low 16 bits in the Keys table under the model class
 * character and appends the high 16 bits to the section. ConvertReadValue and ConvertWriteValue
 * adjust the few values spelled differently per class. Both tables are built once on first use.
 */
#include "devaccess/legacy/name_map.h"

#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "devaccess/legacy/config_file.h"
#include "devaccess/legacy/legacy_status.h"

namespace devaccess::legacy {
namespace {

// A name over 256 characters is an invalid argument; more than 10 parts, or an entry number above
// 999, makes the name not accepted.
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxComponents = 10;
constexpr int kMaxEntryNumber = 999;

// Fixed names: identifier for kinds 1 and 2, and for kinds 3 and 4 where the
// two differ (0: the same). Kind-1-only differences are handled in code.
struct NameRow {
  // Compared with the whole lower-cased name, underscores included.
  const char* name;
  uint16_t id;
  // Used instead of id on kinds 3 and 4 when non-zero: system_ntp gives 17 on kinds 1 and 2 and 75
  // on kinds 3 and 4.
  uint16_t id34;
};

// Searched by exact match, and the first match wins. Some names share an identifier:
// network_rtp_videoport and network_videoport both give 78, and ddns_customenable and
// upnp_customenable both give 197.
const NameRow kNames[] = {
    {"system_info_webpageversion", 0, 0}, {"system_hostname", 1, 0}, {"system_reset", 2, 0},
    {"system_date", 3, 0}, {"system_time", 4, 0}, {"system_timezoneindex", 5, 0},
    {"system_info_firmwareversion", 6, 0}, {"system_ledoff", 7, 0}, {"system_demoenabled", 10, 0},
    {"system_enableir", 11, 0}, {"system_viewmode", 12, 0}, {"system_info_serialnumber", 13, 0},
    {"system_info_language_default", 16, 0}, {"system_ntp", 17, 75}, {"system_updateinterval", 18, 72},
    {"system_info_supportscriptversion", 19, 0}, {"system_info_scriptversion", 20, 0},
    {"system_info_modelname", 21, 0}, {"capability_ptzenabled", 8, 0},
    {"network_resetip", 41, 0}, {"network_ipaddress", 42, 0}, {"network_subnet", 43, 0},
    {"network_router", 44, 0}, {"network_dns1", 45, 0}, {"network_dns2", 46, 0},
    {"network_ftp_port", 56, 0}, {"network_http_port", 69, 0}, {"network_bandwidthlimit", 70, 0},
    {"network_controlport", 71, 0}, {"network_ntpenabled", 73, 0}, {"network_pppenabled", 74, 0},
    {"network_audioport", 76, 0}, {"network_rtp_audioport", 77, 0}, {"network_rtp_videoport", 78, 0},
    {"network_videoport", 78, 0}, {"network_type", 79, 0}, {"network_pppoe_user", 80, 0},
    {"network_pppoe_pass", 81, 0}, {"network_rtsp_port", 82, 0}, {"network_rtsp_accessname", 83, 0},
    {"network_rtsp_s0_accessname", 83, 0}, {"network_ethernetaddress", 84, 0}, {"network_publicip", 85, 0},
    {"network_pppoe_status", 87, 0}, {"network_rtsp_s1_accessname", 88, 0},
    {"videoin_whitebalance", 101, 0}, {"videoin_defaultsize", 102, 0}, {"videoin_defaultvideo", 103, 0},
    {"videoin_isopen", 104, 0}, {"videoin_maptocom", 105, 0}, {"videoin_maptoid", 106, 0},
    {"videoin_modulation", 107, 0}, {"videoin_udpslowstart", 108, 0}, {"videoin_videomode", 109, 0},
    {"videoin_defaultsource", 110, 0}, {"videoin_videoenable", 111, 0}, {"videoin_imageoverlay", 112, 0},
    {"videoin_c0_text", 113, 0}, {"videoin_c0_color", 114, 0}, {"videoin_c0_imprinttimestamp", 115, 0},
    {"videoin_c0_flip", 116, 0}, {"videoin_c0_mirror", 117, 0}, {"videoin_c0_quant", 118, 0},
    {"videoin_c0_ratecontrolmode", 119, 0}, {"videoin_c0_bitrate", 120, 0}, {"videoin_c0_maxframe", 121, 0},
    {"videoin_c0_resolution", 122, 0}, {"videoin_c0_codectype", 123, 0}, {"videoin_c0_intraperiod", 124, 0},
    {"status_videoactualmodulation", 125, 0},
    {"wireless_ssid", 151, 0}, {"wireless_wlmode", 152, 0}, {"wireless_channel", 153, 0},
    {"wireless_txrate", 154, 0}, {"wireless_encrypt", 156, 0}, {"wireless_authmode", 157, 0},
    {"wireless_keylength", 158, 0}, {"wireless_keyformat", 159, 0}, {"wireless_keyselect", 160, 0},
    {"wireless_key1", 161, 0}, {"wireless_key2", 162, 0}, {"wireless_key3", 163, 0}, {"wireless_key4", 164, 0},
    {"wireless_domain", 165, 0}, {"wireless_presharedkey", 166, 0}, {"wireless_algorithm", 167, 0},
    {"ddns_enable", 191, 0}, {"ddns_provider", 192, 0}, {"ddns_hostname", 193, 0},
    {"ddns_usernameemail", 194, 0}, {"ddns_passwordkey", 195, 0}, {"ddns_customenable", 197, 0},
    {"ddns_servername", 198, 0}, {"upnp_enable", 196, 0}, {"upnp_customenable", 197, 0},
    {"upnp_servername", 198, 0}, {"upnpportforwarding_enable", 199, 0},
    {"ddns_ornx_email", 220, 0}, {"ddns_ornx_key", 221, 0}, {"ddns_ornx_hostname", 222, 0},
    {"ddns_ornx_servername", 223, 0}, {"ddns_ornx_domainname", 224, 0}, {"ddns_ornx_customserver", 225, 0},
    {"ddns_ornx_registerstatus", 226, 0}, {"ddns_ornx_requestkeystatus", 227, 0},
    {"ddns_ornx_temphostnameonly", 228, 0}, {"ddns_ornx_tempservername", 229, 0},
    {"ddns_ornx_tempdomainname", 230, 0}, {"ddns_ornx_tempcustomserver", 231, 0},
    {"feature_event", 241, 0}, {"feature_wpa2", 242, 0},
    {"camctrl_c0_autospeed", 271, 0}, {"camctrl_c0_zoomspeed", 272, 0}, {"camctrl_c0_focusspeed", 273, 0},
    {"camctrl_c0_panspeed", 274, 0}, {"camctrl_c0_tiltspeed", 275, 0}, {"camctrl_c0_axisx", 276, 0},
    {"camctrl_c0_axisy", 277, 0}, {"camctrl_c0_dwelling", 278, 0},
    {"layout_fontcolor", 311, 0}, {"layout_backgroundcolor", 312, 0}, {"layout_logotype", 313, 0},
    {"layout_backgroundtype", 314, 0}, {"layout_logosource", 315, 0}, {"layout_backgroundsource", 316, 0},
    {"layout_logolink", 317, 0}, {"layout_com1speedlinkname", 318, 0}, {"layout_layouttype", 319, 0},
    {"layout_com2speedlinkname", 320, 0}, {"layout_buttonname", 321, 0}, {"layout_linkcolor", 322, 0},
    {"layout_videolinkname", 323, 0},
    {"alert_appmode", 351, 0}, {"alert_uploadmethod", 352, 0}, {"alert_timetosnapthotafterevent", 353, 0},
    {"alert_secdelaybetweenevent", 354, 0}, {"alert_secperiodicsnapshot", 355, 0},
    {"alert_timetostartsnapshot", 356, 0}, {"alert_timetostopsnapshot", 357, 0},
    {"alert_visualalert", 358, 0}, {"alert_percentofobjsize", 359, 0}, {"alert_percentsensitivity", 360, 0},
    {"alert_scritpenabled", 361, 0}, {"alert_mdchannelenabled", 362, 0},
    {"alert_snapshotchannelenabled", 363, 0}, {"alert_seriessnapshotchannelenabled", 364, 0},
    {"demo_ptzenable", 391, 0}, {"demo_doctrlenabled", 392, 0}, {"demo_demoenabled", 393, 0},
    {"demo_videoopen", 394, 0},
    {"audio_lowbandwidth", 421, 0}, {"audio_enableaec", 422, 0}, {"audio_sendclientaudio", 423, 0},
    {"audioin_c0_mute", 424, 0}, {"audioin_c0_bitrate", 425, 0}, {"audioin_c0_codectype", 426, 0},
    {"audioin_c0_source", 427, 0},
    {"security_usercount", 451, 0},
    {"image_c0_brightness", 551, 0}, {"image_c0_contrast", 552, 0}, {"image_c0_hue", 553, 0},
    {"image_c0_saturation", 554, 0},
    {"motion_c0_enable", 581, 0},
    {"capability_audio_extmic", 611, 0},
    {"camctrl_c0_osdzoom", 641, 0}, {"camctrl_c0_homex", 642, 0}, {"camctrl_c0_homey", 643, 0},
    {"camctrl_c0_defaulthome", 644, 0}, {"camctrl_c0_drivers", 645, 0}, {"camctrl_c0_uart", 646, 0},
    {"camctrl_c0_cameraid", 647, 0}, {"camctrl_c0_isptz", 648, 0}, {"camctrl_c0_enableir", 649, 0},
    {"camctrl_c0_preset_i0_name", 650, 0}, {"camctrl_c0_preset_i0_pan", 651, 0},
    {"camctrl_c0_preset_i0_tilt", 652, 0}, {"camctrl_c0_patrol_i0_name", 653, 0},
    {"network_rtsp_s0_multicast_videoport", 690, 0}, {"network_rtsp_s0_multicast_audioport", 691, 0},
    {"network_rtsp_s0_multicast_ipaddress", 692, 0}, {"network_rtsp_s0_multicast_ttl", 693, 0},
    {"network_rtsp_s0_multicast_alwaysmulticast", 694, 0},
    {"mobile_accessname", 750, 0}, {"mobile_resolution", 751, 0}, {"mobile_maxframe", 752, 0},
    {"mobile_keyinterval", 753, 0}, {"mobile_bitrate", 754, 0}, {"mobile_amrbitrate", 755, 0},
};

// Numbered entries: "security_user_i<N>_<item>", "server_i<N>_<kind>_<item>"
// (two slots, eleven items each) and "motion_c0_win_i<N>_<item>".
const char* const kServerItems[] = {"email_address",  "email_recipientemail", "email_username",
                                    "email_passwd",   "email_senderemail",    "ftp_address",
                                    "ftp_port",       "ftp_username",         "ftp_passwd",
                                    "ftp_location",   "ftp_passive"};
// 56 is network_ftp_port, so the slots step around it; slot 1's last item
// lies past the network block.
const uint16_t kServerIds[2][11] = {{47, 48, 49, 50, 51, 52, 53, 54, 55, 57, 58},
                                    {59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 86}};
// Item i of a motion window becomes identifier 582 + i, from enable at 582 to renew at 590.
const char* const kMotionItems[] = {"enable", "name", "left", "top", "width",
                                    "height", "objsize", "sensitivity", "renew"};

// Where an identifier lives, per model class: section and key, or none.
struct Place {
  // Both section and key empty means the identifier has no place on that class.
  std::string section;
  std::string key;
};
// Places for model classes '7', '6', '3' and '2'; ResolveName picks one by the ModelClass
// character.
struct KeyRow {
  Place c7, c6, c3, c2;
};

Place None() { return {}; }

// Any identifier not added here resolves to kCfgNotMapped on every class.
std::map<uint16_t, KeyRow> BuildKeys() {
  std::map<uint16_t, KeyRow> k;
  // Compact lower-case form on classes 6 and 7 only: the older models keep
  // only the settings the wizard edits.
  auto low = [&k](uint16_t id, const char* section, const char* key) {
    // Classes 3 and 2 get empty places, so ResolveName reports these identifiers as not mapped
    // there.
    k[id] = {{section, key}, {section, key}, None(), None()};
  };
  // Both forms.
  auto both = [&k](uint16_t id, const char* section, const char* key, const char* usection, const char* ukey) {
    // Classes 7 and 6 share the lower-case form; classes 3 and 2 share the upper-case section with
    // its spaced key.
    k[id] = {{section, key}, {section, key}, {usection, ukey}, {usection, ukey}};
  };
  low(0, "system", "webpageversion");
  both(1, "system", "hostname", "SYSTEM", "host name");
  low(2, "system", "reset");
  low(3, "system", "date");
  low(4, "system", "time");
  low(5, "system", "timezoneindex");
  both(6, "system", "firmwareversion", "SYSTEM", "software version");
  low(7, "system", "ledoff");
  // Identifiers 8 and 9 resolve to the same place; TranslateName gives 9 instead of 8 for
  // capability_ptzenabled on kind 4 only.
  both(8, "system", "ptzenabled", "SYSTEM", "ptz enabled");
  both(9, "system", "ptzenabled", "SYSTEM", "ptz enabled");
  both(10, "system", "demoenabled", "SYSTEM", "demo enabled");
  low(11, "system", "enableir");
  low(12, "system", "viewmode");
  low(13, "system", "serialnumber");
  both(14, "security", "username", "SYSTEM", "user name");
  both(15, "security", "userpass", "SYSTEM", "user password");
  low(16, "system", "language");
  both(17, "system", "ntp", "NETWORK", "ntp server");
  // Identifiers 18 and 72 hold a yes/no "ntp enabled" on classes 3 and 2, which ConvertReadValue
  // turns into an interval.
  both(18, "system", "updateinterval", "NETWORK", "ntp enabled");
  low(19, "system", "supportscriptversion");
  low(20, "system", "scriptversion");
  low(21, "system", "modelname");

  both(41, "network", "resetip", "NETWORK", "install enabled");
  both(42, "network", "ipaddress", "NETWORK", "host ip");
  both(43, "network", "subnet", "NETWORK", "subnet mask");
  both(44, "network", "router", "NETWORK", "gateway ip");
  both(45, "network", "dns1", "NETWORK", "primary name server");
  both(46, "network", "dns2", "NETWORK", "secondary name server");
  // Server keys drop the item's underscores and put the slot first: slot 1 "ftp_port" becomes key
  // "i1ftpport" in section "server" under identifier 65.
  for (int slot = 0; slot < 2; ++slot) {
    for (int item = 0; item < 11; ++item) {
      std::string key = "i" + std::to_string(slot);
      for (const char* c = kServerItems[item]; *c != '\0'; ++c)
        if (*c != '_') key += *c;
      k[kServerIds[slot][item]] = {{"server", key}, {"server", key}, None(), None()};
    }
  }
  // The FTP port has a place on all four classes, with a different key on class 2.
  k[56] = {{"network", "localftpport"}, {"network", "localftpport"}, {"NETWORK", "ftp port"},
           {"NETWORK", "local ftp port"}};
  both(69, "network", "httpport", "NETWORK", "http server port");
  low(70, "network", "bandwidthlimit");
  // The control, audio and video channel ports exist on class 3 but not on class 2.
  k[71] = {{"network", "controlport"}, {"network", "controlport"}, {"NETWORK", "control channel port"}, None()};
  both(72, "system", "updateinterval", "NETWORK", "ntp enabled");
  low(73, "network", "ntpenabled");
  low(74, "network", "pppenabled");
  both(75, "system", "ntp", "NETWORK", "ntp server");
  low(76, "audio", "audioport");
  k[77] = {{"network", "audioport"}, {"network", "audioport"}, {"NETWORK", "audio channel port"}, None()};
  k[78] = {{"network", "videoport"}, {"network", "videoport"}, {"NETWORK", "video channel port"}, None()};
  // Classes 7 and 6 spell the network type key differently.
  k[79] = {{"network", "type"}, {"network", "networktype"}, None(), None()};
  low(80, "network", "pppoeuser");
  low(81, "network", "pppoepass");
  // The class-6 firmware spells this key so.
  k[82] = {{"network", "rtspport"}, {"network", "rstpport"}, None(), None()};
  low(83, "network", "accessname");
  low(84, "network", "ethernetaddress");
  low(85, "network", "publicip");
  low(87, "network", "pppoestatus");
  low(88, "network", "accessname1");

  const char* video[] = {"whitebalance", "defaultsize", "defaultvideo", "isopen", "maptocom",
                         "maptoid", "modulation", "udpslowstart", "videomode", "defaultsource",
                         "videoenable", "imageoverlay", "text", "color", "imprinttimestamp",
                         "flip", "mirror", "quant", "ratecontrolmode", "bitrate",
                         "maxframe", "resolution", "codectype", "intraperiod", "actualmodulation"};
  // The 25 video items take identifiers 101 to 125 in array order; the last, actualmodulation at
  // 125, is the identifier kNames gives status_videoactualmodulation.
  for (uint16_t i = 0; i < 25; ++i) low(static_cast<uint16_t>(101 + i), "video", video[i]);

  both(151, "wireless", "ssid", "WIRELESS", "SSID");
  both(152, "wireless", "wlmode", "WIRELESS", "wireless mode");
  both(153, "wireless", "channel", "WIRELESS", "channel");
  both(154, "wireless", "txrate", "WIRELESS", "tx rate");
  both(156, "wireless", "encrypt", "WIRELESS", "data encryption");
  both(157, "wireless", "authmode", "WIRELESS", "authentication mode");
  both(158, "wireless", "keylength", "WIRELESS", "key length");
  both(159, "wireless", "keyformat", "WIRELESS", "key format");
  both(160, "wireless", "keyselect", "WIRELESS", "key select");
  both(161, "wireless", "key1", "WIRELESS", "key 1");
  both(162, "wireless", "key2", "WIRELESS", "key 2");
  both(163, "wireless", "key3", "WIRELESS", "key 3");
  both(164, "wireless", "key4", "WIRELESS", "key 4");
  both(165, "wireless", "domain", "WIRELESS", "domain");
  both(166, "wireless", "presharedkey", "WIRELESS", "pre shared key");
  both(167, "wireless", "algorithm", "WIRELESS", "algorithm");

  both(191, "ddns", "enable", "DDNS", "enable");
  both(192, "ddns", "provider", "DDNS", "provider");
  both(193, "ddns", "hostname", "DDNS", "hostname");
  both(194, "ddns", "usernameemail", "DDNS", "username/email");
  both(195, "ddns", "passwordkey", "DDNS", "password/key");
  both(196, "upnp", "enable", "UPNP", "enable");
  // On the older classes these would fall on unrelated UPNP keys; reported
  // unavailable rather than written there.
  k[197] = {{"ddns", "customenable"}, {"upnp", "customenable"}, None(), None()};
  // Identifiers 197 and 198 sit in section "ddns" on class 7 but "upnp" on class 6.
  k[198] = {{"ddns", "servername"}, {"upnp", "servername"}, None(), None()};
  // Identifier 199 has no place on any class; TranslateName turns it into 720 on kind 1, and 720
  // has a place only on class 7.
  k[199] = {None(), None(), None(), None()};

  const char* ornx[] = {"email", "key", "hostname", "servername", "domainname", "customserver",
                        "registerstatus", "requestkeystatus", "temphostnameonly", "tempservername",
                        "tempdomainname", "tempcusomserver"};
  // The twelve provider items, 220 to 231, have a place only on class 6, in section "ddnsornx".
  for (uint16_t i = 0; i < 12; ++i) k[static_cast<uint16_t>(220 + i)] = {None(), {"ddnsornx", ornx[i]}, None(), None()};

  both(241, "feature", "event", "FEATURE", "event");
  both(242, "feature", "wpa2", "FEATURE", "wpa2");

  const char* cam[] = {"autospeed", "zoomspeed", "focusspeed", "panspeed", "tiltspeed", "axisx", "axisy", "dwelling"};
  for (uint16_t i = 0; i < 8; ++i) low(static_cast<uint16_t>(271 + i), "camctrl", cam[i]);
  const char* layout[] = {"fontcolor", "backgroundcolor", "logotype", "backgroundtype", "logosource",
                          "backgroundsource", "logolink", "com1speedlinkname", "layouttype",
                          "com2speedlinkname", "buttonname", "linkcolor", "videolinkname"};
  for (uint16_t i = 0; i < 13; ++i) low(static_cast<uint16_t>(311 + i), "layout", layout[i]);
  const char* alert[] = {"appmode", "uploadmethod", "timetosnapthotafterevent", "secdelaybetweenevent",
                         "secperiodicsnapshot", "timetostartsnapshot", "timetostopsnapshot", "visualalert",
                         "percentofobjsize", "percentsensitivity", "scritpenabled", "mdchannelenabled",
                         "snapshotchannelenabled", "seriessnapshotchannelenabled"};
  for (uint16_t i = 0; i < 14; ++i) low(static_cast<uint16_t>(351 + i), "alert", alert[i]);
  const char* demo[] = {"ptzenable", "doctrlenabled", "demoenabled", "videoopen"};
  for (uint16_t i = 0; i < 4; ++i) low(static_cast<uint16_t>(391 + i), "demo", demo[i]);
  const char* audio[] = {"lowbandwidth", "enableaec", "sendclientaudio", "mute", "bitrate", "codectype", "source"};
  for (uint16_t i = 0; i < 7; ++i) low(static_cast<uint16_t>(421 + i), "audio", audio[i]);
  low(451, "security", "usercount");
  // Identifiers 453 and 454 name the same keys as 14 and 15; TranslateName gives 14 and 15 on
  // kinds 3 and 4, and 453 and 454 on other kinds.
  both(453, "security", "username", "SYSTEM", "user name");
  both(454, "security", "userpass", "SYSTEM", "user password");
  const char* image[] = {"brightness", "contrast", "hue", "saturation"};
  for (uint16_t i = 0; i < 4; ++i) low(static_cast<uint16_t>(551 + i), "image", image[i]);
  low(581, "motion", "enable");
  // The window number is not part of these keys; TranslateName returns it separately as index.
  for (uint16_t i = 0; i < 9; ++i) low(static_cast<uint16_t>(582 + i), "motion", kMotionItems[i]);
  low(611, "system", "extmic");
  const char* cam2[] = {"osdzoom", "homex", "homey", "defaulthome", "drivers", "uart", "cameraid",
                        "isptz", "enableir", "presetname", "presetpan", "presettilt", "patrolname"};
  for (uint16_t i = 0; i < 13; ++i) low(static_cast<uint16_t>(641 + i), "camctrl", cam2[i]);
  const char* mcast[] = {"videoport", "audioport", "ipaddress", "ttl", "alwaysmulticast"};
  for (uint16_t i = 0; i < 5; ++i) low(static_cast<uint16_t>(690 + i), "multicast", mcast[i]);
  k[720] = {{"upnp", "enable"}, None(), None(), None()};
  // Mobile streaming keeps lower-case names on every class.
  const char* mobile[] = {"accessname", "resolution", "maxframe", "keyinterval", "bitrate", "amrbitrate"};
  // Mobile entries share one place on all four classes.
  for (uint16_t i = 0; i < 6; ++i) {
    Place p{"mobile", mobile[i]};
    k[static_cast<uint16_t>(750 + i)] = {p, p, p, p};
  }
  return k;
}

// The language initializes the function-local static once, even with concurrent first callers, and
// the map is only read afterwards.
const std::map<uint16_t, KeyRow>& Keys() {
  static const std::map<uint16_t, KeyRow> keys = BuildKeys();
  return keys;
}

// Patterns in the order AcceptedPattern exposes them: every fixed name, then the numbered forms,
// with <N> where the entry number goes.
std::vector<std::string> BuildPatterns() {
  std::vector<std::string> out;
  for (const auto& row : kNames) out.emplace_back(row.name);
  out.emplace_back("security_user_i<N>_name");
  out.emplace_back("security_user_i<N>_pass");
  for (const char* item : kServerItems) out.push_back(std::string("server_i<N>_") + item);
  for (const char* item : kMotionItems) out.push_back(std::string("motion_c0_win_i<N>_") + item);
  return out;
}

const std::vector<std::string>& Patterns() {
  static const std::vector<std::string> patterns = BuildPatterns();
  return patterns;
}

// ASCII-only lower-casing that does not depend on locale; other bytes pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// "i" followed by a decimal number.
bool EntryNumber(std::string_view comp, int& n) {
  // Accepts "i" plus one to three characters, all parsed as a decimal in 0..999: "i12" gives 12,
  // "i" and "i1000" fail on length, "i1x" fails on the leftover "x", and "i-1" fails the range
  // check.
  if (comp.size() < 2 || comp.size() > 4 || comp[0] != 'i') return false;
  auto [end, ec] = std::from_chars(comp.data() + 1, comp.data() + comp.size(), n);
  return ec == std::errc() && end == comp.data() + comp.size() && n >= 0 && n <= kMaxEntryNumber;
}

// Joins the parts from first onward with '_': {"server", "i0", "ftp", "port"} from 2 gives
// "ftp_port".
std::string JoinFrom(const std::vector<std::string_view>& comps, size_t first) {
  std::string out;
  for (size_t i = first; i < comps.size(); ++i) {
    if (i > first) out += '_';
    out += comps[i];
  }
  return out;
}

bool IsKind34(int32_t kind) { return kind == 3 || kind == 4; }

}  // namespace

// Clears out first, so a failed call leaves no identifier from an earlier one.
int32_t TranslateName(std::string_view name, int32_t kind, LegacyName& out) {
  out = LegacyName{};
  if (name.size() > kMaxNameLength) return kSmInvalidArgument;
  const std::string lower = LowerText(name);
  std::vector<std::string_view> comps;
  size_t pos = 0;
  for (;;) {
    size_t us = lower.find('_', pos);
    // Each part is a view into lower, which outlives the loop; the limit check runs after each
    // push, so an eleventh part ends the parse.
    comps.emplace_back(std::string_view(lower).substr(pos, us == std::string::npos ? std::string::npos : us - pos));
    if (comps.size() > kMaxComponents) return kSmNameNotAccepted;
    if (us == std::string::npos) break;
    pos = us + 1;
  }
  // A leading, trailing or doubled underscore makes an empty part and refuses the name.
  for (auto c : comps)
    if (c.empty()) return kSmNameNotAccepted;

  std::string canonical = lower;
  const std::string_view group = comps[0];
  if (group == "security" && comps.size() == 4 && comps[1] == "user") {
    int n = 0;
    if (!EntryNumber(comps[2], n)) return kSmNameNotAccepted;
    if (comps[3] != "name" && comps[3] != "pass") return kSmNameNotAccepted;
    bool pass = comps[3] == "pass";
    // Kinds 3 and 4 give 14 for name and 15 for pass; other kinds give 453 and 454; index carries
    // N.
    out.id = IsKind34(kind) ? (pass ? 15 : 14) : (pass ? 454 : 453);
    out.index = n;
    return kSmOk;
  }
  if (group == "server" && comps.size() == 4) {
    int n = 0;
    // Only slots i0 and i1 exist; the slot is folded into the identifier from kServerIds, and
    // index stays 0.
    if (!EntryNumber(comps[1], n) || n > 1) return kSmNameNotAccepted;
    // Every server item has exactly one underscore, so the last two parts are joined:
    // "server_i1_ftp_port" gives "ftp_port", position 6, identifier 65.
    std::string item = JoinFrom(comps, 2);
    for (size_t i = 0; i < 11; ++i) {
      if (item == kServerItems[i]) {
        out.id = kServerIds[n][i];
        return kSmOk;
      }
    }
    return kSmNameNotAccepted;
  }
  if (group == "motion" && comps.size() == 5 && comps[1] == "c0" && comps[2] == "win") {
    int n = 0;
    if (!EntryNumber(comps[3], n)) return kSmNameNotAccepted;
    for (uint16_t i = 0; i < 9; ++i) {
      if (comps[4] == kMotionItems[i]) {
        // "motion_c0_win_i2_width" gives identifier 582 + 4 = 586 and index 2.
        out.id = 582u + i;
        out.index = n;
        return kSmOk;
      }
    }
    return kSmNameNotAccepted;
  }
  // The item of a DDNS provider setting may follow a provider word.
  if (group == "ddns" && comps.size() == 3 && comps[1] != "ornx") canonical = "ddns_" + std::string(comps[2]);

  // By this point a three-part DDNS name has lost its middle word unless that word is "ornx":
  // "ddns_abc_hostname" matches as "ddns_hostname" with 193, while "ddns_ornx_email" matches
  // whole.
  for (const auto& row : kNames) {
    if (canonical != row.name) continue;
    // The kind-3/4 identifier applies only where id34 is non-zero; otherwise every kind gets id.
    uint16_t id = (IsKind34(kind) && row.id34 != 0) ? row.id34 : row.id;
    // On kind 1, upnpportforwarding_enable uses 720 instead of 199.
    if (id == 199 && kind == 1) id = 720;
    // On kind 4, capability_ptzenabled uses 9 instead of 8.
    if (id == 8 && kind == 4) id = 9;
    out.id = id;
    return kSmOk;
  }
  return kSmNameNotAccepted;
}

int32_t ResolveName(uint32_t id, std::string_view model, LegacyLocation& out) {
  out = LegacyLocation{};
  // Only the low 16 bits select the row; the high 16 bits are applied at the end.
  auto it = Keys().find(static_cast<uint16_t>(id & 0xFFFF));
  if (it == Keys().end()) return kCfgNotMapped;
  // Only the characters '7', '6', '3' and '2' from ModelClass have places; any other resolves
  // nothing.
  const char cls = ModelClass(model);
  const Place* p = nullptr;
  switch (cls) {
    case '7': p = &it->second.c7; break;
    case '6': p = &it->second.c6; break;
    case '3': p = &it->second.c3; break;
    case '2': p = &it->second.c2; break;
    default: return kCfgNotMapped;
  }
  // An empty place on the chosen class means the setting does not exist there.
  if (p->section.empty() || p->key.empty()) return kCfgNotMapped;
  out.section = p->section;
  out.key = p->key;
  // Class-3 models whose name begins with "GV", ignoring case, use "key hex-format";
  // ConvertWriteValue gives them Yes/No values to match.
  if ((id & 0xFFFF) == 159 && cls == '3' && model.size() >= 2 && EqualNoCase(model.substr(0, 2), "GV"))
    out.key = "key hex-format";
  // A non-zero high half is appended to the section in decimal: id 0x2002A on class '7' resolves
  // to section "network2", key "ipaddress".
  if ((id >> 16) != 0) out.section += std::to_string(id >> 16);
  return kSmOk;
}

std::string ConvertReadValue(uint32_t id, std::string_view model, std::string_view value) {
  const uint16_t item = static_cast<uint16_t>(id & 0xFFFF);
  const char cls = ModelClass(model);
  // On classes 2 and 3, "yes" in any case reads as an interval of "3600" and "no" as "0"; other
  // values come back lower-cased.
  if ((item == 72 || item == 18) && (cls == '2' || cls == '3')) {
    std::string v = LowerText(value);
    if (v == "yes") return "3600";
    if (v == "no") return "0";
    return v;
  }
  // For the key format, YES and NO in any case read as HEX and ASCII on every class; other values
  // pass unchanged.
  if (item == 159) {
    if (EqualNoCase(value, "YES")) return "HEX";
    if (EqualNoCase(value, "NO")) return "ASCII";
  }
  return std::string(value);
}

std::string ConvertWriteValue(uint32_t id, std::string_view model, std::string_view value) {
  // Only class-3 models beginning with "GV" are converted: HEX in any case writes Yes, anything
  // else writes No; every other case passes the value unchanged.
  if ((id & 0xFFFF) == 159 && ModelClass(model) == '3' && model.size() >= 2 && EqualNoCase(model.substr(0, 2), "GV"))
    return EqualNoCase(value, "HEX") ? "Yes" : "No";
  return std::string(value);
}

size_t AcceptedPatternCount() { return Patterns().size(); }

// An out-of-range index gives an empty view; valid views point into the static list and stay valid
// for the program's life.
std::string_view AcceptedPattern(size_t i) { return i < Patterns().size() ? Patterns()[i] : std::string_view(); }

}  // namespace devaccess::legacy
