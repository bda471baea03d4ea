/*
 * Checks the two-step translation of wizard parameter names into legacy configuration locations.
 * TranslateName turns a name, matched regardless of case, and a server kind into a numeric
 * identifier plus an index for numbered names. ResolveName turns that identifier and a model text
 * into a section and key chosen by the model's class. Kinds 1 to 4 are paired here with classes 7,
 * 6, 3 and 2. ConvertReadValue and ConvertWriteValue then adjust values for some identifiers and
 * models.
 */
#include "devaccess/legacy/name_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devaccess/legacy/legacy_status.h"

using namespace devaccess;
using namespace devaccess::legacy;

namespace {

// One model text per class, and the server kind that class has.
struct ClassCase {
  const char* model;
  int32_t kind;
};
// Each model text yields its class through ModelClass and is paired with that class's kind. Kind 4
// with a class-2 model is what the server test reports for CV2100.
const ClassCase kClass7{"XY7100-A", 1}, kClass6{"XY6100-A", 2}, kClass3{"XY3100-A", 3}, kClass2{"XY2100-A", 4};

// "section / key", "(none)", or the translation's failure.
std::string Where(const char* name, const ClassCase& c) {
  // Runs both steps for one name. kCfgNotMapped from ResolveName prints as "(none)", and any other
  // failure prints with its step and code, so a mismatch shows where it broke.
  LegacyName id;
  int32_t rc = TranslateName(name, c.kind, id);
  if (rc != kSmOk) return "translate " + std::to_string(rc);
  LegacyLocation loc;
  rc = ResolveName(id.id, c.model, loc);
  if (rc == kCfgNotMapped) return "(none)";
  if (rc != kSmOk) return "resolve " + std::to_string(rc);
  return loc.section + " / " + loc.key;
}

struct Row {
  const char* name;
  const char* c7;
  const char* c6;
  const char* c3;
  const char* c2;
};

// Expected location per class for each name the wizard uses. Classes 7 and 6 use lower-case
// sections and keys, while 3 and 2 mostly use upper-case sections with spaced keys. Rows that
// differ within a pair, such as network_type between 7 and 6 or network_ftp_port and the RTP ports
// between 3 and 2, are where the exact class matters.
const Row kWizardNames[] = {
    {"system_hostname", "system / hostname", "system / hostname", "SYSTEM / host name", "SYSTEM / host name"},
    {"system_info_firmwareversion", "system / firmwareversion", "system / firmwareversion",
     "SYSTEM / software version", "SYSTEM / software version"},
    {"system_updateinterval", "system / updateinterval", "system / updateinterval", "NETWORK / ntp enabled",
     "NETWORK / ntp enabled"},
    {"security_user_i0_pass", "security / userpass", "security / userpass", "SYSTEM / user password",
     "SYSTEM / user password"},
    {"network_resetip", "network / resetip", "network / resetip", "NETWORK / install enabled",
     "NETWORK / install enabled"},
    {"network_ipaddress", "network / ipaddress", "network / ipaddress", "NETWORK / host ip", "NETWORK / host ip"},
    {"network_subnet", "network / subnet", "network / subnet", "NETWORK / subnet mask", "NETWORK / subnet mask"},
    {"network_router", "network / router", "network / router", "NETWORK / gateway ip", "NETWORK / gateway ip"},
    {"network_dns1", "network / dns1", "network / dns1", "NETWORK / primary name server",
     "NETWORK / primary name server"},
    {"network_dns2", "network / dns2", "network / dns2", "NETWORK / secondary name server",
     "NETWORK / secondary name server"},
    {"network_ftp_port", "network / localftpport", "network / localftpport", "NETWORK / ftp port",
     "NETWORK / local ftp port"},
    {"network_http_port", "network / httpport", "network / httpport", "NETWORK / http server port",
     "NETWORK / http server port"},
    {"network_type", "network / type", "network / networktype", "(none)", "(none)"},
    {"network_pppoe_user", "network / pppoeuser", "network / pppoeuser", "(none)", "(none)"},
    {"network_pppoe_pass", "network / pppoepass", "network / pppoepass", "(none)", "(none)"},
    {"network_rtsp_port", "network / rtspport", "network / rstpport", "(none)", "(none)"},
    {"network_rtp_videoport", "network / videoport", "network / videoport", "NETWORK / video channel port", "(none)"},
    {"network_rtp_audioport", "network / audioport", "network / audioport", "NETWORK / audio channel port", "(none)"},
    {"ddns_enable", "ddns / enable", "ddns / enable", "DDNS / enable", "DDNS / enable"},
    {"ddns_provider", "ddns / provider", "ddns / provider", "DDNS / provider", "DDNS / provider"},
    {"ddns_hostname", "ddns / hostname", "ddns / hostname", "DDNS / hostname", "DDNS / hostname"},
    {"ddns_usernameemail", "ddns / usernameemail", "ddns / usernameemail", "DDNS / username/email",
     "DDNS / username/email"},
    {"ddns_passwordkey", "ddns / passwordkey", "ddns / passwordkey", "DDNS / password/key", "DDNS / password/key"},
    {"ddns_customenable", "ddns / customenable", "upnp / customenable", "(none)", "(none)"},
    {"ddns_servername", "ddns / servername", "upnp / servername", "(none)", "(none)"},
    {"upnp_enable", "upnp / enable", "upnp / enable", "UPNP / enable", "UPNP / enable"},
    {"ddns_ornx_email", "(none)", "ddnsornx / email", "(none)", "(none)"},
    {"ddns_ornx_hostname", "(none)", "ddnsornx / hostname", "(none)", "(none)"},
    {"ddns_ornx_servername", "(none)", "ddnsornx / servername", "(none)", "(none)"},
    {"ddns_ornx_domainname", "(none)", "ddnsornx / domainname", "(none)", "(none)"},
    {"ddns_ornx_customserver", "(none)", "ddnsornx / customserver", "(none)", "(none)"},
    {"ddns_ornx_temphostnameonly", "(none)", "ddnsornx / temphostnameonly", "(none)", "(none)"},
    {"ddns_ornx_tempservername", "(none)", "ddnsornx / tempservername", "(none)", "(none)"},
    {"ddns_ornx_tempdomainname", "(none)", "ddnsornx / tempdomainname", "(none)", "(none)"},
    {"ddns_ornx_tempcustomserver", "(none)", "ddnsornx / tempcusomserver", "(none)", "(none)"},
    {"mobile_accessname", "mobile / accessname", "mobile / accessname", "mobile / accessname", "mobile / accessname"},
    {"feature_wpa2", "feature / wpa2", "feature / wpa2", "FEATURE / wpa2", "FEATURE / wpa2"},
    {"wireless_ssid", "wireless / ssid", "wireless / ssid", "WIRELESS / SSID", "WIRELESS / SSID"},
    {"wireless_wlmode", "wireless / wlmode", "wireless / wlmode", "WIRELESS / wireless mode", "WIRELESS / wireless mode"},
    {"wireless_channel", "wireless / channel", "wireless / channel", "WIRELESS / channel", "WIRELESS / channel"},
    {"wireless_encrypt", "wireless / encrypt", "wireless / encrypt", "WIRELESS / data encryption",
     "WIRELESS / data encryption"},
    {"wireless_authmode", "wireless / authmode", "wireless / authmode", "WIRELESS / authentication mode",
     "WIRELESS / authentication mode"},
    {"wireless_keylength", "wireless / keylength", "wireless / keylength", "WIRELESS / key length",
     "WIRELESS / key length"},
    {"wireless_keyformat", "wireless / keyformat", "wireless / keyformat", "WIRELESS / key format",
     "WIRELESS / key format"},
    {"wireless_keyselect", "wireless / keyselect", "wireless / keyselect", "WIRELESS / key select",
     "WIRELESS / key select"},
    {"wireless_key1", "wireless / key1", "wireless / key1", "WIRELESS / key 1", "WIRELESS / key 1"},
    {"wireless_key2", "wireless / key2", "wireless / key2", "WIRELESS / key 2", "WIRELESS / key 2"},
    {"wireless_key3", "wireless / key3", "wireless / key3", "WIRELESS / key 3", "WIRELESS / key 3"},
    {"wireless_key4", "wireless / key4", "wireless / key4", "WIRELESS / key 4", "WIRELESS / key 4"},
    {"wireless_domain", "wireless / domain", "wireless / domain", "WIRELESS / domain", "WIRELESS / domain"},
    {"wireless_presharedkey", "wireless / presharedkey", "wireless / presharedkey", "WIRELESS / pre shared key",
     "WIRELESS / pre shared key"},
    {"wireless_algorithm", "wireless / algorithm", "wireless / algorithm", "WIRELESS / algorithm",
     "WIRELESS / algorithm"},
    {"upnpportforwarding_enable", "upnp / enable", "(none)", "(none)", "(none)"},
};

TEST(NameMap, WizardNamesPerClass) {
  for (const auto& r : kWizardNames) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Where(r.name, kClass7), r.c7);
    EXPECT_EQ(Where(r.name, kClass6), r.c6);
    EXPECT_EQ(Where(r.name, kClass3), r.c3);
    EXPECT_EQ(Where(r.name, kClass2), r.c2);
  }
}

// Returns the identifier, and writes the parsed index through index when it is given. A failed
// translation is recorded as a test failure, but n.id is still returned.
uint32_t Id(const char* name, int32_t kind, int* index = nullptr) {
  LegacyName n;
  EXPECT_EQ(TranslateName(name, kind, n), kSmOk) << name;
  if (index != nullptr) *index = n.index;
  return n.id;
}

// The same name can get a different identifier per kind. For example, system_ntp is 17 on kinds 1
// and 2 and 75 on kinds 3 and 4, while system_hostname is 1 on all four.
TEST(NameMap, KindDependentIdentifiers) {
  struct {
    const char* name;
    uint32_t k1, k2, k3, k4;
  } rows[] = {
      {"system_ntp", 17, 17, 75, 75},
      {"system_updateinterval", 18, 18, 72, 72},
      {"security_user_i0_name", 453, 453, 14, 14},
      {"security_user_i0_pass", 454, 454, 15, 15},
      {"upnpportforwarding_enable", 720, 199, 199, 199},
      {"capability_ptzenabled", 8, 8, 8, 9},
      {"system_hostname", 1, 1, 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Id(r.name, 1), r.k1);
    EXPECT_EQ(Id(r.name, 2), r.k2);
    EXPECT_EQ(Id(r.name, 3), r.k3);
    EXPECT_EQ(Id(r.name, 4), r.k4);
  }
}

TEST(NameMap, NumberedEntries) {
  // index starts at -2 so a call that never writes it would show.
  int index = -2;
  // The i<N> part of security_user names becomes the index and leaves the identifier alone: i3 on
  // kind 1 still gives 454, with index 3.
  EXPECT_EQ(Id("security_user_i3_pass", 1, &index), 454u);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(Id("security_user_i0_pass", 3, &index), 15u);
  EXPECT_EQ(index, 0);
  // For server_iN_ftp_address the number changes the identifier, unlike the motion windows below,
  // where only the index changes.
  EXPECT_NE(Id("server_i0_ftp_address", 1), Id("server_i1_ftp_address", 1));
  EXPECT_NE(Id("server_i0_ftp_port", 1), Id("network_ftp_port", 1));
  const uint32_t left0 = Id("motion_c0_win_i0_left", 1, &index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Id("motion_c0_win_i2_left", 1, &index), left0);
  EXPECT_EQ(index, 2);
  LegacyName n;
  // server_i2 is refused while i0 and i1 are accepted. A non-digit, missing or over-long number,
  // or an unknown last part, is also refused.
  EXPECT_EQ(TranslateName("server_i2_ftp_address", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("security_user_ix_pass", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("security_user_i_pass", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("security_user_i99999999999_pass", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("security_user_i0_secret", 1, n), kSmNameNotAccepted);
}

TEST(NameMap, NamesAreLowerCasedAndWhole) {
  // Matching ignores case, and ddns_Haven77_hostname is an alias of ddns_hostname. Names must
  // match a whole pattern, so a shorter name, an extra character or a doubled underscore is
  // refused.
  EXPECT_EQ(Id("System_HostName", 2), Id("system_hostname", 2));
  EXPECT_EQ(Id("ddns_Haven77_hostname", 2), Id("ddns_hostname", 2));
  EXPECT_EQ(Id("ddns_1_hostname", 3), 193u);
  EXPECT_EQ(Id("ddns_ornx_hostname", 2), 222u);
  LegacyName n;
  EXPECT_EQ(TranslateName("capability_api_httpversion", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("system_host", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("system_hostnamex", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("system__hostname", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName("", 1, n), kSmNameNotAccepted);
  // An eleven-part name is refused as unknown, and length is checked before matching: 256
  // characters is still looked up, while 257 is an invalid argument.
  EXPECT_EQ(TranslateName("a_b_c_d_e_f_g_h_i_j_k", 1, n), kSmNameNotAccepted);
  EXPECT_EQ(TranslateName(std::string(257, 'a'), 1, n), kSmInvalidArgument);
  EXPECT_EQ(TranslateName(std::string(256, 'a'), 1, n), kSmNameNotAccepted);
}

TEST(NameMap, EveryAcceptedPatternTranslatesAndResolvesSomewhere) {
  // Every distinct accepted pattern once (the list has 210 of them).
  EXPECT_EQ(AcceptedPatternCount(), 210u);
  std::set<std::string> seen;
  for (size_t i = 0; i < AcceptedPatternCount(); ++i) {
    std::string name(AcceptedPattern(i));
    EXPECT_TRUE(seen.insert(name).second) << name;
    size_t n = name.find("<N>");
    // The <N> placeholder is filled with 1 so each numbered pattern becomes a concrete name to
    // translate and resolve.
    if (n != std::string::npos) name.replace(n, 3, "1");
    SCOPED_TRACE(name);
    // Every accepted name has a place on at least the class-6 firmware, or
    // on class 7 where class 6 lacks it.
    bool somewhere = false;
    for (const ClassCase* c : {&kClass7, &kClass6, &kClass3, &kClass2}) {
      LegacyName id;
      ASSERT_EQ(TranslateName(name, c->kind, id), kSmOk);
      LegacyLocation loc;
      int32_t rc = ResolveName(id.id, c->model, loc);
      // Resolution may only succeed or report no mapping for a class; any other code means the
      // identifier from TranslateName is not handled by ResolveName.
      ASSERT_TRUE(rc == kSmOk || rc == kCfgNotMapped) << rc;
      if (rc == kSmOk) {
        somewhere = true;
        const bool newer = c == &kClass7 || c == &kClass6;
        EXPECT_FALSE(loc.section.empty());
        EXPECT_FALSE(loc.key.empty());
        // Upper-case sections only on the older classes, apart from mobile.
        if (newer) {
          EXPECT_EQ(loc.section.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
        }
      }
    }
    // Patterns starting with upnpportforwarding are not required to resolve on any class.
    if (name.rfind("upnpportforwarding", 0) != 0) {
      EXPECT_TRUE(somewhere);
    }
  }
}

TEST(NameMap, ModelClass) {
  // The class is read from the model text regardless of case and suffix, and a model too short to
  // give one yields 0. Resolution fails with kCfgNotMapped for it, and likewise for KM9100.
  EXPECT_EQ(ModelClass("rb5510-x"), '6');
  EXPECT_EQ(ModelClass("KM3302"), '3');
  EXPECT_EQ(ModelClass("KM"), 0);
  LegacyLocation loc;
  EXPECT_EQ(ResolveName(1, "KM", loc), kCfgNotMapped);
  EXPECT_EQ(ResolveName(1, "KM9100", loc), kCfgNotMapped);
  EXPECT_EQ(ResolveName(1, "RB5510", loc), kSmOk);
  EXPECT_EQ(loc.section, "system");
  EXPECT_EQ(ResolveName(9999, "KM6100", loc), kCfgNotMapped);
  // A channel number goes after the section name.
  ASSERT_EQ(ResolveName((2u << 16) | 120u, "KM6100", loc), kSmOk);
  EXPECT_EQ(loc.section, "video2");
  EXPECT_EQ(loc.key, "bitrate");
}

TEST(NameMap, ReadConversions) {
  const uint32_t interval34 = Id("system_updateinterval", 3);
  // For kinds 3 and 4, the ntp enabled flag reads as an interval: YES gives 3600 and no gives 0,
  // regardless of case. Any other value comes back lower-cased, and kind 1's identifier is left as
  // is.
  EXPECT_EQ(ConvertReadValue(interval34, kClass3.model, "YES"), "3600");
  EXPECT_EQ(ConvertReadValue(interval34, kClass2.model, "no"), "0");
  EXPECT_EQ(ConvertReadValue(interval34, kClass3.model, "Maybe"), "maybe");
  EXPECT_EQ(ConvertReadValue(Id("system_updateinterval", 1), kClass7.model, "YES"), "YES");
  const uint32_t keyformat = Id("wireless_keyformat", 1);
  // Key format reads Yes/No as HEX/ASCII regardless of case on both classes tried, and a value
  // already HEX passes through.
  EXPECT_EQ(ConvertReadValue(keyformat, kClass7.model, "Yes"), "HEX");
  EXPECT_EQ(ConvertReadValue(keyformat, kClass2.model, "NO"), "ASCII");
  EXPECT_EQ(ConvertReadValue(keyformat, kClass2.model, "HEX"), "HEX");
  EXPECT_EQ(ConvertReadValue(Id("system_hostname", 1), kClass2.model, "YES"), "YES");
  // Writes pass unchanged, but for the hex-format key of GV models.
  EXPECT_EQ(ConvertWriteValue(interval34, kClass3.model, "3600"), "3600");
  EXPECT_EQ(ConvertWriteValue(keyformat, kClass3.model, "HEX"), "HEX");
  // For GV3100, whose location is "key hex-format", HEX and ASCII are written as Yes and No,
  // ignoring case, while GV2100 and XY3100 keep the value as given.
  EXPECT_EQ(ConvertWriteValue(keyformat, "GV3100", "hex"), "Yes");
  EXPECT_EQ(ConvertWriteValue(keyformat, "GV3100", "ASCII"), "No");
  EXPECT_EQ(ConvertWriteValue(keyformat, "GV2100", "HEX"), "HEX");
  LegacyLocation loc;
  ASSERT_EQ(ResolveName(keyformat, "GV3100", loc), kSmOk);
  EXPECT_EQ(loc.key, "key hex-format");
  EXPECT_EQ(ConvertReadValue(keyformat, "GV3100", "Yes"), "HEX");
}

}  // namespace
