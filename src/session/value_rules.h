#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/tr_later.h"

// The input checks of the setup pages as pure functions, shared by the
// wizard's restriction classes and by snav. Pattern rules are POSIX extended
// regular expressions that must cover the whole value. Messages and titles
// are returned untranslated; whoever shows them translates them.

namespace session::rules {

enum class Pattern {
  kIPv4,       // four numbers 0..255, at most three digits each
  kEmail,      // "([^@]+)@([[:alnum:].-_].)+([[:alnum:]]+)"
  kTime,       // "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"
  kPassword,   // "[A-Za-z0-9!$%-.@^_~]+"
  kSsid,       // letters, digits, / . _ = space + * -
  kHexKey,     // "[A-Fa-f0-9]+"
  kAlnumKey,   // "[A-Za-z0-9]+"
};

// True when one match of the pattern covers the whole text.
bool Matches(Pattern kind, const std::string& text);
// The same for any POSIX extended pattern; false when it does not compile.
bool MatchesWhole(const std::string& pattern, const std::string& text);

// ---- The restriction rules

bool IPFormatOk(const std::string& text, bool empty_allowed);
bool EmailFormatOk(const std::string& text);
// None of < > " ' & (an empty value passes).
bool HostnameOk(const std::string& text);
// A host name on the network (RFC 952 and 1123): labels of letters, digits
// and hyphens, 1 to 63 each, none beginning or ending with a hyphen, joined
// by dots; an empty value passes (the name stays as it is).
bool NetworkHostnameOk(const std::string& text);
// Length in bytes of the UTF-8 form, which on Linux is also the local code
// page's form.
bool LengthOk(const std::string& text, size_t minimum, size_t maximum);
bool TimeFormatOk(const std::string& text);
// The maker's password characters; an empty value passes.
bool PasswordOk(const std::string& text);
// 8 to 64 characters, 64 only as hexadecimal; also the password rule.
bool WPAKeyOk(const std::string& text);
// key_length_selection: 0 64 bits, 1 128 bits; key_format_selection: 0 HEX,
// 1 ASCII (the classic page's choice indexes). Other selections impose no
// length. Also the password rule.
bool WEPKeyOk(const std::string& text, int key_length_selection, int key_format_selection);
bool SSIDOk(const std::string& text);

// Mode flags of the value rule.
inline constexpr uint32_t kOddFails = 1;
inline constexpr uint32_t kEvenFails = 2;
inline constexpr uint32_t kAnythingBut = 3;
// The value rule: minimum <= value <= maximum or one of the "|"-separated
// values; with kAnythingBut: neither 0 nor one of the listed values.
bool ValueOk(const std::string& text, int32_t minimum, int32_t maximum, uint32_t mode, const std::string& list);

// ---- Helpers of the pages

struct Failure {
  std::string title;
  std::string message;
};

// A contiguous netmask in the address format (the LAN page itself checks
// only the address format).
bool IsSubnetMask(const std::string& text);
// A calendar date written "%Y/%m/%d".
bool DateOk(const std::string& text);
// A clock time written "%H:%M:%S" (the time format rule).
inline bool TimeOk(const std::string& text) { return TimeFormatOk(text); }
// Root password: the password characters and 64 bytes on HTTP-API
// firmware, 14 on legacy firmware.
bool RootPasswordOk(const std::string& text, bool http_api);
inline size_t RootPasswordLimit(bool http_api) { return http_api ? 64 : 14; }

// The System page: host name, password and confirmation; time when manual.
std::optional<Failure> CheckSystem(const std::string& hostname, const std::string& password,
                                   const std::string& confirm);
std::optional<Failure> CheckManualTime(const std::string& time);

using ::TrLater;

// A fixed address's gateway lies in the subnet of the address and netmask
// (0.0.0.0: no gateway); a gateway outside it leaves the device without a
// way out. The three are in the address format.
std::optional<Failure> CheckGatewayInSubnet(const std::string& address, const std::string& netmask,
                                            const std::string& gateway);

// The LAN page's five addresses (nothing is checked with DHCP on), then the
// gateway's subnet.
std::optional<Failure> CheckLan(bool dhcp, const std::string& address, const std::string& netmask,
                                const std::string& gateway, const std::string& dns1, const std::string& dns2);

// The PPPoE page's account.
std::optional<Failure> CheckPPPoE(const std::string& user, const std::string& password);

// The DDNS page; for_key_request checks only what a key request needs.
std::optional<Failure> CheckDDNS(const std::string& hostname, const std::string& email, const std::string& key,
                                 const std::string& confirm_key, bool for_key_request = false);

// The ports' own rules for the ports given, checked without the device:
// HTTP 80 or 1025 to 65535, RTSP 554 or 1025 to 65535, RTP even and 1025 to
// 65535 (a device with an alternate HTTP port and the conflicts between
// ports need the device: CheckPorts).
std::optional<Failure> CheckPortValues(const std::optional<std::string>& http, const std::optional<std::string>& rtsp,
                                       const std::optional<std::string>& rtp_video,
                                       const std::optional<std::string>& rtp_audio);

// The port forwarding page's manual ports, as texts. The RTCP ports are
// derived from the RTP ports as the page shows them.
struct PortInputs {
  std::string http, rtsp, rtp_video, rtp_audio;
  bool alternate_http = false;   // the HTTP field edits the alternate port
  uint32_t device_http_port = 0; // the port the wizard talks to
  bool streaming = false;        // the device has RTSP/RTP ports
  bool audio = false;            // the device has audio input
};
// The RTCP field's text for an RTP field's text: its leading digits + 1.
std::string RtcpPortText(const std::string& rtp);
std::optional<Failure> CheckPorts(const PortInputs& ports);

// The classic wireless page. encryption: 0 none, 1 WEP, 2 WPA-PSK, 3 WPA2-PSK.
struct ClassicWireless {
  std::string ssid;
  int encryption = 0;
  int key_length_selection = 0;  // 0 64 bits, 1 128 bits
  int key_format_selection = 0;  // 0 HEX, 1 ASCII
  std::string keys[4];
  std::string preshared_key;
  bool wpa2_supported = false;
};
std::optional<Failure> CheckClassicWireless(const ClassicWireless& page);

// The Smart Setup WEP key dialog: the key length decides format and length.
struct WEPKeyShape {
  int key_format = 0;   // 1 HEX, 2 ASCII
  int key_length = 0;   // 64 or 128
};
std::optional<Failure> CheckSmartWEPKey(const std::string& key, WEPKeyShape* shape);
// A hidden network's SSID typed by the user: 1 to 32 characters.
std::optional<Failure> CheckHiddenSSIDLength(const std::string& ssid);

}  // namespace session::rules
