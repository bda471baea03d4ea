/*
 * Table-driven tests for the session's value rules, in two layers. Single-field rules return a
 * verdict for one text. Page checks combine those rules and return an optional failure carrying a
 * title and a message; when several fields are wrong, only the first failing field in the page's
 * order is reported. One test switches the process locale and restores it afterwards.
 */
#include "session/value_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

namespace r = session::rules;

// One input text and the verdict the rule under test is expected to give for it.
struct TextCase {
  std::string text;
  bool ok;
};

// Runs a single-argument rule over every case; the name is printed with the failing text so that
// cases of different rules stay apart in the output.
void ExpectAll(bool (*rule)(const std::string&), std::initializer_list<TextCase> cases, const char* name) {
  for (const TextCase& c : cases) EXPECT_EQ(rule(c.text), c.ok) << name << " '" << c.text << "'";
}

// Four dot-separated decimal parts, each 0..255 and at most three digits long: "001" passes but
// "0001" fails. Surrounding spaces, missing or extra parts, and empty parts are refused.
TEST(ValueRules, AddressFormat) {
  const TextCase cases[] = {
      {"001.002.003.004", true}, {"0.0.0.0", true},     {"255.255.255.255", true}, {"192.168.0.99", true},
      {"256.0.0.1", false},      {"1.2.3", false},      {"1.2.3.4 ", false},       {" 1.2.3.4", false},
      {"1.2.3.4.5", false},      {"0001.2.3.4", false}, {"a.b.c.d", false},        {"1..2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(r::IPFormatOk(c.text, false), c.ok) << c.text;
  EXPECT_TRUE(r::IPFormatOk("", true));
  EXPECT_FALSE(r::IPFormatOk("", false));
}

// HH:MM:SS with a two-digit hour, so "7:00:00" fails. Hours 20..23 pass while 24 and 29 fail, and
// minutes or seconds of 60 fail.
TEST(ValueRules, TimeFormat) {
  ExpectAll(r::TimeFormatOk,
            {{"23:59:59", true}, {"00:00:00", true}, {"20:00:00", true}, {"19:59:59", true}, {"24:00:00", false},
             {"29:00:00", false}, {"12:60:00", false}, {"12:00:60", false}, {"7:00:00", false}, {"1:00:00", false},
             {"", false}, {"12:00:00 ", false}, {"30:00:00", false}},
            "time");
}

// Only letters, digits and !$%-.@^_~ pass; the empty text passes. Spaces, other punctuation and
// non-ASCII bytes such as the two bytes of an accented e are refused.
TEST(ValueRules, PasswordCharacters) {
  ExpectAll(r::PasswordOk,
            {{"", true}, {"Abc123", true}, {"!$%-.@^_~", true}, {"a b", false}, {"a#b", false}, {"a[b", false},
             {"a]b", false}, {"a=b", false}, {"a&b", false}, {"a*b", false}, {"a+b", false}, {"a(b", false},
             {"a,b", false}, {"a)b", false}, {"a'b", false}, {"a/b", false}, {"a\"b", false}, {"a?b", false},
             {"\xc3\xa9", false}},
            "password");
  // The length limit depends on the flag: 64 characters with true, 14 with false. The character
  // rule still applies, as "a#" shows.
  EXPECT_TRUE(r::RootPasswordOk(std::string(64, 'a'), true));
  EXPECT_FALSE(r::RootPasswordOk(std::string(65, 'a'), true));
  EXPECT_TRUE(r::RootPasswordOk(std::string(14, 'a'), false));
  EXPECT_FALSE(r::RootPasswordOk(std::string(15, 'a'), false));
  EXPECT_FALSE(r::RootPasswordOk("a#", true));
}

// HostnameOk refuses only the characters " ' < > & and accepts the empty text.
TEST(ValueRules, HostnameAndLength) {
  ExpectAll(r::HostnameOk,
            {{"", true}, {"cam-1.local", true}, {"a&b", false}, {"a<b", false}, {"a>b", false}, {"a\"b", false},
             {"a'b", false}},
            "hostname");
  // 63 characters is the longest label NetworkHostnameOk accepts; one more fails.
  const std::string label63(63, 'a');
  // Dot-separated labels of letters, digits and hyphens, with no empty label and no hyphen at
  // either end of a label. A leading digit is allowed; underscores, spaces and non-ASCII bytes
  // fail.
  ExpectAll(r::NetworkHostnameOk,
            {{"", true}, {"cam-1", true}, {"lobby.cam-2.site", true}, {"9lives", true}, {label63, true},
             {label63 + "a", false}, {"-cam", false}, {"cam-", false}, {"cam..site", false}, {".cam", false},
             {"cam.", false}, {"cam_1", false}, {"cam 1", false}, {"caf\xc3\xa9", false}},
            "network hostname");
  // LengthOk counts bytes, inclusive at both bounds.
  EXPECT_TRUE(r::LengthOk("ab", 2, 2));
  EXPECT_FALSE(r::LengthOk("\xc3\xa9", 0, 1));  // a two-byte character counts twice
  EXPECT_TRUE(r::LengthOk("\xc3\xa9", 2, 2));
  // An empty text fails any minimum of 1 or more.
  EXPECT_FALSE(r::LengthOk("", 1, 32));
}

TEST(ValueRules, EmailAndSsid) {
  // The domain is pairs of (a character from alnum or '.'..'_', any
  // character) and then letters or digits: a hyphen passes only as the second
  // of a pair, while '/' or '?' fall inside the range.
  ExpectAll(r::EmailFormatOk,
            {{"me@example.com", true}, {"a.b@mail1.example.de", true}, {"me@e-xample.com", true},
             {"me@ex-ample.com", false}, {"me@ex/ample.com", true}, {"", false}, {"@example.com", false},
             {"me.example.com", false}, {"me@ex", false}, {"me@example.", false}},
            "email");
  // SSIDs take spaces and the punctuation in the first case, but '#', ':' and non-ASCII bytes
  // fail, as does the empty text.
  ExpectAll(r::SSIDOk,
            {{"My Net_1/x=y+z*-.", true}, {"a", true}, {"", false}, {"a#b", false}, {"a:b", false},
             {"caf\xc3\xa9", false}},
            "ssid");
}

// Exactly 64 characters must all be hex: 63 'a' plus 'g' fails, while 63 'F' plus '0' passes.
// Lengths 8..63 take letters and digits, so a space or '!' fails, as do 7 or 65 characters.
TEST(ValueRules, WpaKey) {
  ExpectAll(r::WPAKeyOk,
            {{std::string(64, 'a'), true}, {std::string(63, 'a') + "g", false}, {std::string(63, 'F') + "0", true},
             {"1234567", false}, {"12345678", true}, {std::string(63, 'z'), true}, {std::string(65, 'a'), false},
             {"pass word", false}, {"passw0rd!", false}},
            "wpa");
}

// Length selection 0 is the short key: 5 characters with format 1, or 10 hex digits with format 0.
// Selection 1 is the long key: 13 characters or 26 hex digits. With selection 5 any non-empty key
// passes. In format 1, "ab-de" fails on its hyphen.
TEST(ValueRules, WepKeyByLengthAndFormat) {
  struct Case {
    std::string key;
    int length_selection, format_selection;
    bool ok;
  };
  const Case cases[] = {
      {"abcde", 0, 1, true},          {"abcd", 0, 1, false},           {"abcdef", 0, 1, false},
      {"0123456789", 0, 0, true},     {"abcde", 0, 0, false},          {"0123456789", 0, 1, false},
      {std::string(13, 'a'), 1, 1, true}, {std::string(26, 'f'), 1, 0, true}, {std::string(25, 'f'), 1, 0, false},
      {"abc", 5, 0, true},            {"", 5, 0, false},               {"ab-de", 0, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r::WEPKeyOk(c.key, c.length_selection, c.format_selection), c.ok)
        << c.key << " " << c.length_selection << "/" << c.format_selection;
}

// In kAnythingBut mode the range is not consulted, and the text must be a number outside the
// '|'-separated list; "0", "080" and letters also fail. kOddFails refuses odd values and
// kEvenFails refuses even ones. In mode 0 the value must lie within minimum..maximum or equal a
// list entry, so "80" passes against 1025..65535 because the list holds 80.
TEST(ValueRules, ValueRule) {
  struct Case {
    std::string text;
    int32_t minimum, maximum;
    uint32_t mode;
    std::string list;
    bool ok;
  };
  const Case cases[] = {
      {"0", 0, 0, r::kAnythingBut, "80|554", false},     {"80", 0, 0, r::kAnythingBut, "80|554", false},
      {"554", 0, 0, r::kAnythingBut, "80|554", false},   {"81", 0, 0, r::kAnythingBut, "80|554", true},
      {"abc", 0, 0, r::kAnythingBut, "80", false},       {"080", 0, 0, r::kAnythingBut, "80", false},
      {"8001", 1, 65535, r::kOddFails, "", false},       {"8000", 1, 65535, r::kOddFails, "", true},
      {"8001", 1, 65535, r::kEvenFails, "", true},       {"8000", 1, 65535, r::kEvenFails, "", false},
      {"80", 1025, 65535, 0, "80", true},                {"1024", 1025, 65535, 0, "80", false},
      {"1025", 1025, 65535, 0, "80", true},              {"65535", 1025, 65535, 0, "80", true},
      {"65536", 1025, 65535, 0, "80", false},            {"", 1025, 65535, 0, "80", false},
      {"12abc", 0, 10, 0, "", true},                     {"-5", 0, 10, 0, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r::ValueOk(c.text, c.minimum, c.maximum, c.mode, c.list), c.ok)
        << "'" << c.text << "' " << c.minimum << ".." << c.maximum << " mode " << c.mode << " [" << c.list << "]";
}

TEST(ValueRules, SubnetMaskAndDate) {
  ExpectAll(r::IsSubnetMask,
            {{"255.255.255.0", true}, {"255.255.128.0", true}, {"0.0.0.0", true}, {"255.255.255.255", true},
             {"255.0.255.0", false}, {"255.255.255.1", false}, {"255.255.256.0", false}, {"", false}},
            "mask");
  // YYYY/MM/DD with two-digit month and day; days are checked against the month. February 29
  // follows the century rule: 2000 passes, 1900 fails.
  ExpectAll(r::DateOk,
            {{"2026/12/13", true}, {"2024/02/29", true}, {"2000/02/29", true}, {"2023/02/29", false},
             {"1900/02/29", false}, {"2026/13/01", false}, {"2026/00/10", false}, {"2026/04/31", false},
             {"2026/1/01", false}, {"2026-12-13", false}, {"", false}},
            "date");
}

// Checks that the rules' character classes give the same verdicts under a UTF-8 locale. If that
// locale is missing, setlocale returns null without changing the current one, so skipping leaves
// nothing to restore.
TEST(ValueRules, SameResultsUnderAUtf8Locale) {
  // The current locale name is copied into a string because the next setlocale call may overwrite
  // the buffer it points to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_TRUE(r::PasswordOk("%-."));
  EXPECT_FALSE(r::PasswordOk("a/b"));
  EXPECT_FALSE(r::SSIDOk("caf\xc3\xa9"));
  EXPECT_TRUE(r::EmailFormatOk("me@example.com"));
  std::setlocale(LC_ALL, before.c_str());
}

// ---- Page checks

TEST(PageChecks, PortsAsThePageOrdersThem) {
  // Each failure names the first port rule broken, in the order the page checks them; a null
  // message means the inputs pass.
  struct Case {
    const char* name;
    r::PortInputs ports;
    const char* message;  // nullptr: passes
  };
  // Builds inputs with streaming and audio both on and the device's HTTP port at 80.
  auto manual = [](std::string http, std::string rtsp, std::string video, std::string audio) {
    r::PortInputs p;
    p.http = std::move(http);
    p.rtsp = std::move(rtsp);
    p.rtp_video = std::move(video);
    p.rtp_audio = std::move(audio);
    p.streaming = true;
    p.audio = true;
    p.device_http_port = 80;
    return p;
  };
  // With the alternate HTTP port, the UPnP port may not equal the device port 80 and must lie in
  // 1025..65535. A non-number is reported as the conflict with 80.
  auto alternate = [&manual](std::string http) {
    r::PortInputs p = manual(std::move(http), "554", "5000", "5002");
    p.alternate_http = true;
    return p;
  };
  // With streaming off, the "x" RTSP and RTP texts are never checked; only the HTTP port is.
  auto http_only = [&manual](std::string http) {
    r::PortInputs p = manual(std::move(http), "x", "x", "x");
    p.streaming = false;
    return p;
  };
  // With audio off, an audio port equal to the video port is not a conflict.
  auto no_audio = [&manual](std::string http, std::string rtsp, std::string video, std::string audio) {
    r::PortInputs p = manual(std::move(http), std::move(rtsp), std::move(video), std::move(audio));
    p.audio = false;
    return p;
  };
  // Each RTCP port is its RTP port plus one: an HTTP port of 5001 clashes with the RTCP port of
  // video 5000, and RTSP 5003 clashes with the RTCP port of audio 5002.
  const Case cases[] = {
      {"http 80", manual("80", "554", "5000", "5002"), nullptr},
      {"http 1024", manual("1024", "554", "5000", "5002"),
       "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"http 65535", manual("65535", "554", "5000", "5002"), nullptr},
      {"http 65536", manual("65536", "554", "5000", "5002"),
       "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"rtsp 553", manual("80", "553", "5000", "5002"), "The RTSP port number must be 554 or within 1025 ~ 65535"},
      {"video odd", manual("80", "554", "5001", "5002"),
       "The RTP Video port number must be even and within 1025 ~ 65535"},
      {"audio odd", manual("80", "554", "5000", "5003"),
       "The RTP Audio port number must be even and within 1025 ~ 65535"},
      {"http = rtsp", manual("8080", "8080", "5000", "5002"), "The HTTP and RTSP port are conflicted"},
      {"http = rtcp video", manual("5001", "554", "5000", "5002"), "The HTTP and RTCP Video port are conflicted"},
      {"rtsp = rtp video", manual("80", "5000", "5000", "5002"), "The RTSP and RTP Video port are conflict"},
      {"http = rtp audio", manual("5002", "554", "5000", "5002"), "The HTTP and RTP audio port are conflicted"},
      {"rtsp = rtcp audio", manual("80", "5003", "5000", "5002"), "The RTSP and RTCP audio port are conflict"},
      {"video = audio", manual("80", "554", "5000", "5000"), "The RTP video and RTP audio port are conflict"},
      {"no audio ignores audio", no_audio("80", "554", "5000", "5000"), nullptr},
      {"no streaming ports", http_only("8080"), nullptr},
      {"no streaming ports, bad http", http_only("1"), "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"},
      {"alternate equals device port", alternate("80"),
       "The UPnP HTTP port is conflicted with HTTP port 80, please correct the HTTP port number."},
      {"alternate below range", alternate("81"), "The UPnP HTTP port number must within 1025 ~ 65535"},
      {"alternate not a number", alternate("x"),
       "The UPnP HTTP port is conflicted with HTTP port 80, please correct the HTTP port number."},
      {"alternate fine", alternate("8080"), nullptr},
  };
  for (const Case& c : cases) {
    auto failure = r::CheckPorts(c.ports);
    if (c.message == nullptr) {
      EXPECT_FALSE(failure.has_value()) << c.name << ": " << (failure ? failure->message : "");
    } else {
      ASSERT_TRUE(failure.has_value()) << c.name;
      EXPECT_EQ(failure->message, c.message) << c.name;
    }
  }
  // The leading digits are read as a number and one is added: "12ab" gives 13, and the empty text
  // counts as 0, giving "1".
  EXPECT_EQ(r::RtcpPortText("5000"), "5001");
  EXPECT_EQ(r::RtcpPortText("12ab"), "13");
  EXPECT_EQ(r::RtcpPortText(""), "1");
}

TEST(PageChecks, TheGatewayLiesInTheAddresssSubnet) {
  struct Case {
    const char* address;
    const char* netmask;
    const char* gateway;
    bool refused;
  } cases[] = {
      {"192.168.0.77", "255.255.255.0", "192.168.0.1", false},
      {"192.168.0.77", "255.255.255.0", "10.0.0.1", true},
      {"192.168.0.77", "255.255.255.0", "192.168.1.1", true},
      {"192.168.0.77", "255.255.0.0", "192.168.1.1", false},
      {"10.20.30.40", "255.255.255.252", "10.20.30.41", false},
      {"10.20.30.40", "255.255.255.252", "10.20.30.44", true},
      {"192.168.0.77", "255.255.255.0", "0.0.0.0", false},  // no gateway
      {"192.168.0.77", "255.255.255.0", "192.168.0.1.1", false},  // the format rule's
  };
  for (const Case& c : cases) {
    auto failure = r::CheckGatewayInSubnet(c.address, c.netmask, c.gateway);
    EXPECT_EQ(failure.has_value(), c.refused) << c.address << "/" << c.netmask << " via " << c.gateway;
    if (failure) {
      EXPECT_EQ(failure->title, "Invalid Default Gateway");
    }
  }
  // The LAN page's whole check ends with it, after the formats.
  auto lan = r::CheckLan(false, "192.168.0.77", "255.255.255.0", "10.0.0.1", "", "");
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->title, "Invalid Default Gateway");
  // The second DNS format failure wins over the gateway outside the subnet, so format checks come
  // before the subnet check.
  lan = r::CheckLan(false, "192.168.0.77", "255.255.255.0", "10.0.0.1", "", "1.2.3");
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->title, "Invalid Domain Name Server 2 Format");
  // With the first argument true, no failure comes back even for a gateway outside the subnet.
  EXPECT_FALSE(r::CheckLan(true, "192.168.0.77", "255.255.255.0", "10.0.0.1", "", ""));
}

TEST(PageChecks, LanPppoeDdnsSystem) {
  // With the first argument true, even junk in every field passes.
  EXPECT_FALSE(r::CheckLan(true, "junk", "junk", "", "x", "y"));
  auto lan = r::CheckLan(false, "", "255.255.255.0", "192.168.0.1", "", "");
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->title, "Invalid IP Address Format");
  EXPECT_FALSE(r::CheckLan(false, "192.168.0.5", "255.255.255.0", "192.168.0.1", "", ""));
  lan = r::CheckLan(false, "192.168.0.5", "255.255.255.0", "192.168.0.1", "", "1.2.3");
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->title, "Invalid Domain Name Server 2 Format");

  // An empty username is refused first, and the password is held to the password character rule.
  auto pppoe = r::CheckPPPoE("", "pw");
  ASSERT_TRUE(pppoe);
  EXPECT_EQ(pppoe->title, "Invalid Username Format");
  for (const char* bad : {"pass word", "pass#"}) {
    pppoe = r::CheckPPPoE("user", bad);
    ASSERT_TRUE(pppoe) << bad;
    EXPECT_EQ(pppoe->message, "The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid");
  }
  EXPECT_FALSE(r::CheckPPPoE("me@isp.example", "secret"));

  // The DDNS username must pass the e-mail rule, and both keys must match.
  auto ddns = r::CheckDDNS("cam", "", "k", "k");
  ASSERT_TRUE(ddns);
  EXPECT_EQ(ddns->message, "The format of username(e-mail) is incorrect");
  EXPECT_EQ(ddns->title, "Username Error");
  ddns = r::CheckDDNS("cam", "me@example.com", "key1", "key2");
  ASSERT_TRUE(ddns);
  EXPECT_EQ(ddns->message, "Password and Confirm Password are dismatched");
  // Keys of up to 32 characters pass; 33 gives a failure.
  EXPECT_FALSE(r::CheckDDNS("cam", "me@example.com", std::string(32, 'k'), std::string(32, 'k')));
  EXPECT_TRUE(r::CheckDDNS("cam", "me@example.com", std::string(33, 'k'), std::string(33, 'k')));
  // With the fifth argument true, empty keys pass.
  EXPECT_FALSE(r::CheckDDNS("cam", "me@example.com", "", "", true));  // a key request needs no key
  EXPECT_EQ(r::CheckDDNS("", "me@example.com", "k", "k")->message, "The hostname cannot be empty");

  // The hostname is limited to 40 bytes: 39 'h' plus a two-byte accented e make 41 and fail.
  auto system = r::CheckSystem(std::string(40, 'h'), "", "");
  EXPECT_FALSE(system);
  system = r::CheckSystem(std::string(39, 'h') + "\xc3\xa9", "", "");  // 41 bytes
  ASSERT_TRUE(system);
  EXPECT_EQ(system->message, "The length of hostname is incorrect, the maximum length of hostname is 40.");
  system = r::CheckSystem("a<b", "", "");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->message, "The content of hostname is incorrect, contains invalid characters:\"'<>&");
  // A password that differs from its confirmation is refused under its own title.
  system = r::CheckSystem("cam", "abc", "abd");
  ASSERT_TRUE(system);
  EXPECT_EQ(system->title, "Password Confirmation Error");
  // The manual time uses the same rule as TimeFormatOk.
  EXPECT_EQ(r::CheckManualTime("24:00:00")->message, "Incorrect Time format");
  EXPECT_FALSE(r::CheckManualTime("23:59:59"));
}

// Encryption 0 ignores the keys. 1 checks WEP keys against the length and format selections, 2
// checks the WPA key, and 3 checks the WPA2 key only when WPA2 is supported; otherwise it passes.
TEST(PageChecks, ClassicWirelessPage) {
  struct Case {
    const char* name;
    int encryption, length_selection, format_selection;
    std::string key, psk;
    bool wpa2;
    const char* title;  // nullptr: passes
  };
  const Case cases[] = {
      {"wep 64 hex 10", 1, 0, 0, "0123456789", "", false, nullptr},
      {"wep 64 hex 5", 1, 0, 0, "abcde", "", false, "Invalid WEP Key Format"},
      {"wep 64 ascii 5", 1, 0, 1, "abcde", "", false, nullptr},
      {"wep 64 ascii 10", 1, 0, 1, "0123456789", "", false, "Invalid WEP Key Format"},
      {"wep empty key", 1, 0, 1, "", "", false, "Invalid WEP Key Format"},
      {"none ignores keys", 0, 0, 0, "x", "", false, nullptr},
      {"wpa 7", 2, 0, 0, "", "1234567", false, "Invalid WPA Key Format"},
      {"wpa 64 hex", 2, 0, 0, "", std::string(64, 'a'), false, nullptr},
      {"wpa2 bad key", 3, 0, 0, "", "short", true, "Invalid WPA2 Key Format"},
      {"wpa2 unsupported", 3, 0, 0, "", "short", false, nullptr},
  };
  for (const Case& c : cases) {
    r::ClassicWireless page;
    page.ssid = "home";
    page.encryption = c.encryption;
    page.key_length_selection = c.length_selection;
    page.key_format_selection = c.format_selection;
    // Every key slot holds the same text, so whichever slot the check reads sees the case's key.
    for (auto& k : page.keys) k = c.key;
    page.preshared_key = c.psk;
    page.wpa2_supported = c.wpa2;
    auto failure = r::CheckClassicWireless(page);
    if (c.title == nullptr) {
      EXPECT_FALSE(failure) << c.name;
    } else {
      ASSERT_TRUE(failure) << c.name;
      EXPECT_EQ(failure->title, c.title) << c.name;
    }
  }
  // A default page with a bad SSID is refused on the SSID whatever the other fields hold.
  r::ClassicWireless bad_ssid;
  bad_ssid.ssid = "a#b";
  EXPECT_EQ(r::CheckClassicWireless(bad_ssid)->title, "Invalid SSID Format");
}

TEST(PageChecks, SmartWepKeyAndHiddenSsid) {
  // CheckSmartWEPKey infers the key's shape from its length: 5 or 13 characters give format 2, 10
  // or 26 give format 1; 5 and 10 mean 64 bits, 13 and 26 mean 128. Any other length is refused
  // with its own message, and a hyphen is refused under the format title.
  r::WEPKeyShape shape;
  auto failure = r::CheckSmartWEPKey(std::string(12, 'a'), &shape);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Your WEP key should be 5, 10, 13 or 26 characters.");
  failure = r::CheckSmartWEPKey("ab-de", &shape);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title, "Invalid WEP key Format");
  struct Case {
    size_t length;
    int format, bits;
  };
  for (const Case& c : {Case{5, 2, 64}, Case{10, 1, 64}, Case{13, 2, 128}, Case{26, 1, 128}}) {
    shape = {};
    EXPECT_FALSE(r::CheckSmartWEPKey(std::string(c.length, 'a'), &shape)) << c.length;
    EXPECT_EQ(shape.key_format, c.format) << c.length;
    EXPECT_EQ(shape.key_length, c.bits) << c.length;
  }
  // A failure comes back for an empty SSID or one over 32 characters; 32 characters pass.
  EXPECT_TRUE(r::CheckHiddenSSIDLength(""));
  EXPECT_TRUE(r::CheckHiddenSSIDLength(std::string(33, 's')));
  EXPECT_FALSE(r::CheckHiddenSSIDLength(std::string(32, 's')));
}

TEST(ValueRules, GenericPatternMatchCoversTheWholeValue) {
  // MatchesWhole anchors the pattern at both ends: "ab|abc" matches "abc" through its second
  // alternative, while "ab" alone does not. A pattern that cannot compile gives false.
  EXPECT_TRUE(r::MatchesWhole("ab|abc", "abc"));
  EXPECT_FALSE(r::MatchesWhole("ab", "abc"));
  EXPECT_FALSE(r::MatchesWhole("(", "("));  // does not compile
  // The whole five-byte string is matched, so its embedded NUL fails the alnum key pattern.
  EXPECT_FALSE(r::Matches(r::Pattern::kAlnumKey, std::string("ab\0cd", 5)));
  EXPECT_TRUE(r::Matches(r::Pattern::kHexKey, "09afAF"));
  EXPECT_FALSE(r::Matches(r::Pattern::kHexKey, "09afAG"));
}

}  // namespace
