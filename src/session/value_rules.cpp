/*
 * Checks the text of setup-page fields against fixed rules. Single rules return yes or no, and the
 * page checks return the first Failure found, with a TrLater title and message. Character rules go
 * through Matches, which picks a POSIX extended pattern and hands it to MatchesWhole. MatchesWhole
 * anchors, compiles and frees the pattern on each call under a temporary C locale, so no compiled
 * state survives between calls. Numeric rules go through ValueOk, which reads decimal text with
 * DecimalOrZero and consults a '|'-separated list. The Check functions run their rules in a fixed
 * order and stop at the first failure, so that order decides which message is shown.
 */
#include "session/value_rules.h"

#include <locale.h>
#include <arpa/inet.h>
#include <regex.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace session::rules {
namespace {

// One octet as 0 to 255 with at most three digits: 250-255, 200-249, or up to three digits with an
// optional leading 0 or 1, so "007" and "199" pass but "256" and "0000" do not.
constexpr const char* kOctet = "(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])";

// Built once on first use and reused: four octets joined by literal dots, with no anchors because
// MatchesWhole adds them.
const std::string& IPv4Pattern() {
  static const std::string pattern =
      std::string(kOctet) + "\\." + kOctet + "\\." + kOctet + "\\." + kOctet;
  return pattern;
}

// Bracket ranges such as "%-." and ".-_" mean byte ranges only in the C
// locale; the rules must not change with the user's language.
class CLocaleScope {
 public:
  // Switches only the calling thread's locale through uselocale. The C locale object is created
  // once and kept for the process. If newlocale fails, previous_ stays zero and nothing is
  // switched or restored.
  CLocaleScope() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale != static_cast<locale_t>(0)) previous_ = uselocale(c_locale);
  }
  // Puts back whatever locale was in effect when the scope began, which may itself be the global
  // locale handle.
  ~CLocaleScope() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  // Not copyable, since two copies would both restore the same previous_.
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  // Zero means no switch happened, so the destructor leaves the thread's locale alone.
  locale_t previous_ = static_cast<locale_t>(0);
};

// True when any one of the given characters appears anywhere in text.
bool Contains(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

// The whole text as a signed decimal number; text that is not one counts as 0.
int64_t DecimalOrZero(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Refuses out-of-range values (errno set), text with no digits, trailing characters, and a
  // leading space or '+' that strtoll itself would accept. So "42" gives 42, while " 42", "+42",
  // "42a" and a 20-digit number all give 0. A leading '-' is kept, so "-5" gives -5.
  if (errno != 0 || end == text.c_str() || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(text[0])) || text[0] == '+')
    return 0;
  return v;
}

// Walks the '|'-separated list and skips empty entries, so "80||554" has two entries and an empty
// list matches nothing. An entry matches when it equals text exactly. When numerically is set, it
// also matches when both read as the same non-zero number: against "8080", the text "08080"
// matches only numerically.
bool Listed(const std::string& text, const std::string& list, bool numerically) {
  size_t start = 0;
  // After a trailing '|', start equals list.size(), which yields one last empty entry that is
  // skipped.
  while (start <= list.size()) {
    size_t bar = list.find('|', start);
    std::string entry = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!entry.empty()) {
      if (entry == text) return true;
      if (numerically && DecimalOrZero(entry) != 0 && DecimalOrZero(entry) == DecimalOrZero(text)) return true;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

// Wraps the two texts in a Failure, so a rule can return it directly as the engaged optional.
std::optional<Failure> Fail(const char* title, const char* message) { return Failure{title, message}; }

}  // namespace

// Compiles the pattern anew on every call and frees it before returning. A pattern that fails to
// compile makes every text fail.
bool MatchesWhole(const std::string& pattern, const std::string& text) {
  CLocaleScope c_locale;
  regex_t rx;
  // The group keeps an alternation inside the pattern under both anchors: "a|b" becomes "^(a|b)$"
  // rather than "^a|b$".
  const std::string anchored = "^(" + pattern + ")$";
  if (regcomp(&rx, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  // A value with an embedded NUL byte can never be wholly matched.
  bool ok = text.find('\0') == std::string::npos && regexec(&rx, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&rx);
  return ok;
}

// Maps each Pattern to its expression. Bracket ranges such as "%-." and ".-_" depend on the C
// locale that MatchesWhole sets.
bool Matches(Pattern kind, const std::string& text) {
  switch (kind) {
    case Pattern::kIPv4: return MatchesWhole(IPv4Pattern(), text);
    case Pattern::kEmail: return MatchesWhole("([^@]+)@([[:alnum:].-_].)+([[:alnum:]]+)", text);
    case Pattern::kTime: return MatchesWhole("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]", text);
    // In the C locale the range "%-." admits every byte from '%' to '.', including & ' ( ) * + and
    // ','. PasswordOk refuses those with a separate check before this pattern runs.
    case Pattern::kPassword: return MatchesWhole("[A-Za-z0-9!$%-.@^_~]+", text);
    // The asterisk is written as itself: the C library knows no collating
    // name "[.asterisk.]", and inside brackets both mean the same character.
    case Pattern::kSsid: return MatchesWhole("[A-Za-z0-9/._= +*-]+", text);
    case Pattern::kHexKey: return MatchesWhole("[A-Fa-f0-9]+", text);
    case Pattern::kAlnumKey: return MatchesWhole("[A-Za-z0-9]+", text);
  }
  // Reached only for a value outside the enumerators, which matches nothing.
  return false;
}

bool IPFormatOk(const std::string& text, bool empty_allowed) {
  if (text.empty()) return empty_allowed;
  return Matches(Pattern::kIPv4, text);
}

bool EmailFormatOk(const std::string& text) { return !text.empty() && Matches(Pattern::kEmail, text); }

// Refuses only the five markup characters. Any other byte passes, including spaces, and so does an
// empty name.
bool HostnameOk(const std::string& text) { return !Contains(text, "<>\"'&"); }

// Splits on dots and checks each label in turn. An empty label from a leading, trailing or doubled
// dot fails, so "cam..local" and "cam." are refused while "cam-01.local" passes. No overall length
// limit is applied.
bool NetworkHostnameOk(const std::string& text) {
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Counts bytes, not characters, so a multibyte character counts once for each of its bytes.
bool LengthOk(const std::string& text, size_t minimum, size_t maximum) {
  return minimum <= text.size() && text.size() <= maximum;
}

// The pattern admits hours 00 to 29, and the second test refuses 24 to 29: "23:59:59" passes and
// "24:00:00" fails.
bool TimeFormatOk(const std::string& text) {
  if (text.empty() || !Matches(Pattern::kTime, text)) return false;
  return !(text[0] == '2' && text[1] > '3');
}

// Empty passes, so a left-blank password field is not an error. Characters such as '&' and '*' lie
// inside the pattern's "%-." range, so they are refused here first. What remains is letters,
// digits and ! $ % - . @ ^ _ ~.
bool PasswordOk(const std::string& text) {
  if (text.empty()) return true;
  if (Contains(text, "[]=#&*+(,)'")) return false;
  return Matches(Pattern::kPassword, text);
}

// Lengths 8 to 63 must be letters and digits only, and exactly 64 must be hexadecimal, so a
// 64-character key containing 'g' fails. The password rule then runs on top.
bool WPAKeyOk(const std::string& text) {
  if (text.size() < 8 || text.size() > 64) return false;
  const bool shape = text.size() == 64 ? Matches(Pattern::kHexKey, text) : Matches(Pattern::kAlnumKey, text);
  return shape && PasswordOk(text);
}

// Maps the page's selections to a required length: ASCII 64-bit needs 5, ASCII 128-bit 13, HEX
// 64-bit 10, HEX 128-bit 26. Any other pair leaves need at 0 and skips the length test, so only
// the letters-and-digits and password checks apply.
bool WEPKeyOk(const std::string& text, int key_length_selection, int key_format_selection) {
  if (text.empty()) return false;
  size_t need = 0;
  if (key_format_selection == 1 && key_length_selection == 0) need = 5;
  if (key_format_selection == 1 && key_length_selection == 1) need = 13;
  if (key_format_selection == 0 && key_length_selection == 0) need = 10;
  if (key_format_selection == 0 && key_length_selection == 1) need = 26;
  if (need != 0 && text.size() != need) return false;
  return Matches(Pattern::kAlnumKey, text) && PasswordOk(text);
}

// Non-empty, and only letters, digits and / . _ = space + * -. No length limit applies here.
bool SSIDOk(const std::string& text) { return !text.empty() && Matches(Pattern::kSsid, text); }

// Example with 1025..65535, mode 0 and list "80": "80" passes through the list and "1024" fails.
// "0080" also fails, because this branch compares the list by exact text. Text that is not a
// decimal number reads as 0, so it passes only if 0 is in range.
bool ValueOk(const std::string& text, int32_t minimum, int32_t maximum, uint32_t mode, const std::string& list) {
  const int64_t value = DecimalOrZero(text);
  // kAnythingBut is tested by equality before the bit tests, so its value 3 is never read as both
  // parity flags.
  if (mode == kAnythingBut) {
    // A listed port also conflicts when typed with leading zeros.
    return value != 0 && !Listed(text, list, true);
  }
  // The range or the list decides first; the parity flags can only narrow what already passed.
  if (!((minimum <= value && value <= maximum) || Listed(text, list, false))) return false;
  // With kOddFails, "1025" fails and "1026" passes. A negative odd value has remainder -1, so it
  // fails too.
  if ((mode & kOddFails) != 0 && value % 2 != 0) return false;
  if ((mode & kEvenFails) != 0 && value % 2 == 0) return false;
  return true;
}

// The octets are already known to be 0..255 when sscanf reads them, so each shift fits in 32 bits.
bool IsSubnetMask(const std::string& text) {
  if (!IPFormatOk(text, false)) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
  const uint32_t mask = (a << 24) | (b << 16) | (c << 8) | d;
  // Ones from the top, then only zeros: inverting gives 2^n - 1.
  const uint32_t inverted = ~mask;
  return (inverted & (inverted + 1)) == 0;
}

// The pattern fixes the layout, so year, month and day sit at offsets 0, 5 and 8, and atoi reads
// only digits.
bool DateOk(const std::string& text) {
  if (!MatchesWhole("[0-9]{4}/[0-9]{2}/[0-9]{2}", text)) return false;
  const int year = std::atoi(text.substr(0, 4).c_str());
  const int month = std::atoi(text.substr(5, 2).c_str());
  const int day = std::atoi(text.substr(8, 2).c_str());
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so "1900/02/29" fails and
  // "2000/02/29" passes.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Byte length is checked against 64 or 14, then the usual password characters. An empty password
// passes both.
bool RootPasswordOk(const std::string& text, bool http_api) {
  return text.size() <= RootPasswordLimit(http_api) && PasswordOk(text);
}

// Rules run in order and stop at the first failure: hostname length 0 to 40 bytes, hostname
// characters, password characters, then byte-for-byte equality with the confirmation.
std::optional<Failure> CheckSystem(const std::string& hostname, const std::string& password,
                                   const std::string& confirm) {
  if (!LengthOk(hostname, 0, 40))
    return Fail(TrLater("Hostname Error"),
                TrLater("The length of hostname is incorrect, the maximum length of hostname is 40."));
  if (!HostnameOk(hostname))
    return Fail(TrLater("Hostname Error"),
                TrLater("The content of hostname is incorrect, contains invalid characters:\"'<>&"));
  if (!PasswordOk(password))
    return Fail(TrLater("Password Error"),
                TrLater("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"));
  if (password != confirm)
    return Fail(TrLater("Password Confirmation Error"),
                TrLater("The two passwords do not match! Please retype the password in both \"Password\" and \"Confirm "
                        "password\" fields."));
  return std::nullopt;
}

// The manual time must pass TimeFormatOk, and every malformed value gets the same generic message.
std::optional<Failure> CheckManualTime(const std::string& time) {
  if (!TimeFormatOk(time)) return Fail(TrLater("Error"), TrLater("Incorrect Time format"));
  return std::nullopt;
}

std::optional<Failure> CheckGatewayInSubnet(const std::string& address, const std::string& netmask,
                                            const std::string& gateway) {
  in_addr ip{}, mask{}, via{};
  if (inet_pton(AF_INET, address.c_str(), &ip) != 1 || inet_pton(AF_INET, netmask.c_str(), &mask) != 1 ||
      inet_pton(AF_INET, gateway.c_str(), &via) != 1)
    return std::nullopt;  // the format rules speak first
  if (via.s_addr == 0 || (via.s_addr & mask.s_addr) == (ip.s_addr & mask.s_addr)) return std::nullopt;
  return Fail(TrLater("Invalid Default Gateway"),
              TrLater("The default gateway is outside the subnet of the IP address and netmask, so the device could not "
                 "reach other networks. Enter a gateway in the same subnet, or 0.0.0.0 for none."));
}

// With DHCP on, nothing is checked. Address, netmask and gateway must be present, while the two
// DNS servers may be empty. The subnet test runs last, so any format error is reported ahead of
// it.
std::optional<Failure> CheckLan(bool dhcp, const std::string& address, const std::string& netmask,
                                const std::string& gateway, const std::string& dns1, const std::string& dns2) {
  if (dhcp) return std::nullopt;
  if (!IPFormatOk(address, false))
    return Fail(TrLater("Invalid IP Address Format"),
                TrLater("Invalid IP address format! It should be between 0.0.0.0 ~ 255.255.255.255."));
  if (!IPFormatOk(netmask, false))
    return Fail(TrLater("Invalid netmask Format"),
                TrLater("Invalid netmask format! It should be between 0.0.0.0 ~ 255.255.255.255."));
  if (!IPFormatOk(gateway, false))
    return Fail(TrLater("Invalid Default Gateway Format"),
                TrLater("Invalid default gateway format! It should be between 0.0.0.0 ~ 255.255.255.255."));
  if (!IPFormatOk(dns1, true))
    return Fail(TrLater("Invalid Domain Name Server 1 Format"),
                TrLater("Invalid Domain Name Server 1 format! It should be between 0.0.0.0 ~ 255.255.255.255."));
  if (!IPFormatOk(dns2, true))
    return Fail(TrLater("Invalid Domain Name Server 2 Format"),
                TrLater("Invalid Domain Name Server 2 format! It should be between 0.0.0.0 ~ 255.255.255.255."));
  return CheckGatewayInSubnet(address, netmask, gateway);
}

// Lengths are checked before content, so an empty or over-32-byte username gets the format message
// even if it also holds a refused character. The username uses the hostname rule, so only < > " '
// & are refused.
std::optional<Failure> CheckPPPoE(const std::string& user, const std::string& password) {
  if (!LengthOk(user, 1, 32))
    return Fail(
        TrLater("Invalid Username Format"),
        TrLater("Invalid username format! It should be an e-mail address or an account name which contains only "
                "a~z, A~Z, 0~9, _, -, . characters with maximum length 32-characters."));
  if (!LengthOk(password, 1, 32))
    return Fail(
        TrLater("Invalid Password Format"),
        TrLater("Invalid password format! It should contain only a~z, A~Z, and 0~9 characters with maximum length "
                "32-characters."));
  if (!HostnameOk(user))
    return Fail(TrLater("Username Error"),
                TrLater("The content of hostname is incorrect, contains invalid characters:\"'<>&"));
  if (!PasswordOk(password))
    return Fail(TrLater("Password Error"),
                TrLater("The content of password is incorrect, only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"));
  return std::nullopt;
}

// A hostname of 1 to 256 bytes without markup characters and a well-formed e-mail are needed in
// every case. A key request stops there. Otherwise the key must be 1 to 32 password characters and
// equal its confirmation.
std::optional<Failure> CheckDDNS(const std::string& hostname, const std::string& email, const std::string& key,
                                 const std::string& confirm_key, bool for_key_request) {
  if (!LengthOk(hostname, 1, 256)) return Fail(TrLater("Hostname Error"), TrLater("The hostname cannot be empty"));
  if (!HostnameOk(hostname)) return Fail(TrLater("Hostname Error"), TrLater("The format of hostname is incorrect"));
  if (!EmailFormatOk(email))
    return Fail(TrLater("Username Error"), TrLater("The format of username(e-mail) is incorrect"));
  if (for_key_request) return std::nullopt;
  if (!PasswordOk(key) || !LengthOk(key, 1, 32))
    return Fail(TrLater("Password Error"), TrLater("The format of password is incorrect."));
  if (key != confirm_key)
    return Fail(TrLater("Password Error"), TrLater("Password and Confirm Password are dismatched"));
  return std::nullopt;
}

// Example: "5000" gives "5001" and "50x" gives "51". "" or "abc" gives "1", because strtol returns
// 0 when no digits lead.
std::string RtcpPortText(const std::string& rtp) {
  // The leading digits, as the page reads the field while it is typed.
  long value = std::strtol(rtp.c_str(), nullptr, 10);
  // 24 bytes hold any 64-bit long with its sign and terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value + 1);
  return text;
}

namespace {

// Each port's own rule, as the port forwarding page has it.
std::optional<Failure> HttpPortRule(const std::string& http) {
  // Port 80 is reached only through the list, by exact text, so "080" fails.
  if (!ValueOk(http, 1025, 65535, 0, "80"))
    return Fail(TrLater("Invalid UPnP HTTP Port"),
                TrLater("The UPnP HTTP port number must be 80 or within 1025 ~ 65535"));
  return std::nullopt;
}

std::optional<Failure> RtspPortRule(const std::string& rtsp) {
  if (!ValueOk(rtsp, 1025, 65535, 0, "554"))
    return Fail(TrLater("Invalid RTSP Port"), TrLater("The RTSP port number must be 554 or within 1025 ~ 65535"));
  return std::nullopt;
}

std::optional<Failure> RtpVideoPortRule(const std::string& video) {
  // kOddFails makes odd ports fail, so 5000 passes and 5001 does not. The list is empty, so only
  // the range can admit a value.
  if (!ValueOk(video, 1025, 65535, kOddFails, ""))
    return Fail(TrLater("Invalid RTP Video Port"),
                TrLater("The RTP Video port number must be even and within 1025 ~ 65535"));
  return std::nullopt;
}

std::optional<Failure> RtpAudioPortRule(const std::string& audio) {
  if (!ValueOk(audio, 1025, 65535, kOddFails, ""))
    return Fail(TrLater("Invalid RTP Audio Port"),
                TrLater("The RTP Audio port number must be even and within 1025 ~ 65535"));
  return std::nullopt;
}

}  // namespace

// Each port given is checked in the order HTTP, RTSP, RTP video, RTP audio, and the first failure
// is returned. Absent ports are skipped, so passing only rtsp checks only RTSP.
std::optional<Failure> CheckPortValues(const std::optional<std::string>& http, const std::optional<std::string>& rtsp,
                                       const std::optional<std::string>& rtp_video,
                                       const std::optional<std::string>& rtp_audio) {
  if (http)
    if (auto f = HttpPortRule(*http)) return f;
  if (rtsp)
    if (auto f = RtspPortRule(*rtsp)) return f;
  if (rtp_video)
    if (auto f = RtpVideoPortRule(*rtp_video)) return f;
  if (rtp_audio)
    if (auto f = RtpAudioPortRule(*rtp_audio)) return f;
  return std::nullopt;
}

// HTTP comes first. An alternate port must differ numerically from the device's own HTTP port and
// lie in 1025 to 65535, with 80 not allowed. Otherwise the plain HTTP rule applies. Streaming
// ports and their conflicts are checked only when the device streams.
std::optional<Failure> CheckPorts(const PortInputs& p) {
  if (p.alternate_http) {
    const std::string device_port = std::to_string(p.device_http_port);
    // With device port 80, "80" and "080" both conflict. So do "0" and any non-numeric text,
    // because kAnythingBut refuses a value that reads as zero.
    if (!ValueOk(p.http, 0, 0, kAnythingBut, device_port))
      return Failure{TrLater("Invalid UPnP HTTP Port"), "The UPnP HTTP port is conflicted with HTTP port " +
                                                            device_port + ", please correct the HTTP port number."};
    if (!ValueOk(p.http, 1025, 65535, 0, ""))
      return Fail(TrLater("Invalid UPnP HTTP Port"), TrLater("The UPnP HTTP port number must within 1025 ~ 65535"));
  } else if (auto f = HttpPortRule(p.http)) {
    return f;
  }
  if (!p.streaming) return std::nullopt;
  const bool audio = p.audio;
  // HTTP is passed as absent because it was already checked above under its own rule. The audio
  // port is checked only when the device has audio.
  if (auto f = CheckPortValues(std::nullopt, p.rtsp, p.rtp_video,
                               audio ? std::optional<std::string>(p.rtp_audio) : std::nullopt))
    return f;

  // Both RTCP texts are derived even without audio; the audio one is then never compared.
  const std::string rtcp_video = RtcpPortText(p.rtp_video);
  const std::string rtcp_audio = RtcpPortText(p.rtp_audio);
  // The references bind to p's fields and to the two local RTCP strings, all of which outlive the
  // loop.
  struct Pair {
    bool applies;
    const std::string& a;
    const std::string& b;
    const char* message;
  };
  const Pair pairs[] = {
      {true, p.http, p.rtsp, TrLater("The HTTP and RTSP port are conflicted")},
      {true, p.http, p.rtp_video, TrLater("The HTTP and RTP Video port are conflicted")},
      {true, p.http, rtcp_video, TrLater("The HTTP and RTCP Video port are conflicted")},
      {true, p.rtsp, p.rtp_video, TrLater("The RTSP and RTP Video port are conflict")},
      {true, p.rtsp, rtcp_video, TrLater("The RTSP and RTCP Video port are conflict")},
      {audio, p.http, p.rtp_audio, TrLater("The HTTP and RTP audio port are conflicted")},
      {audio, p.http, rtcp_audio, TrLater("The HTTP and RTCP audio port are conflicted")},
      {audio, p.rtsp, p.rtp_audio, TrLater("The RTSP and RTP audio port are conflict")},
      {audio, p.rtsp, rtcp_audio, TrLater("The RTSP and RTCP audio port are conflict")},
      {audio, p.rtp_audio, p.rtp_video, TrLater("The RTP video and RTP audio port are conflict")},
  };
  // Conflicts are compared as text, so "5000" and "05000" count as different. With RTP video
  // "5000", an HTTP port "5001" conflicts with the derived RTCP video port.
  for (const Pair& pair : pairs)
    if (pair.applies && pair.a == pair.b) return Fail(TrLater("Port Conflicts"), pair.message);
  return std::nullopt;
}

// The SSID is checked for every encryption. WEP checks all four key slots with the page's single
// length and format selection, and WEPKeyOk refuses empty text, so an empty slot fails. WPA-PSK
// always checks the preshared key, WPA2-PSK only when wpa2_supported, and other encryption values
// check nothing more.
std::optional<Failure> CheckClassicWireless(const ClassicWireless& page) {
  if (!SSIDOk(page.ssid))
    return Fail(
        TrLater("Invalid SSID Format"),
        TrLater("Invalid SSID format! It should contain only a~z, A~Z, 0~9, /, -, _, =, +, * and space characters."));
  if (page.encryption == 1) {
    for (const auto& key : page.keys)
      if (!WEPKeyOk(key, page.key_length_selection, page.key_format_selection))
        return Fail(TrLater("Invalid WEP Key Format"),
                    TrLater("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."));
  }
  if (page.encryption == 2 && !WPAKeyOk(page.preshared_key))
    return Fail(TrLater("Invalid WPA Key Format"),
                TrLater("Invalid WPA key format! It should contain only a~z, A~Z, and 0~9 characters."));
  if (page.encryption == 3 && page.wpa2_supported && !WPAKeyOk(page.preshared_key))
    return Fail(TrLater("Invalid WPA2 Key Format"),
                TrLater("Invalid WPA2 key format! It should contain only a~z, A~Z, and 0~9 characters."));
  return std::nullopt;
}

// The length alone decides the shape. 10 or 26 characters mean HEX (1), and 5 or 13 mean ASCII
// (2). 5 or 10 mean 64 bits, and 13 or 26 mean 128, so a 26-character key gives format 1 and
// length 128. shape may be null, and is written only on success.
std::optional<Failure> CheckSmartWEPKey(const std::string& key, WEPKeyShape* shape) {
  const size_t n = key.size();
  if (n != 5 && n != 10 && n != 13 && n != 26)
    return Fail(TrLater("Invalid WEP key length"), TrLater("Your WEP key should be 5, 10, 13 or 26 characters."));
  if (!Matches(Pattern::kAlnumKey, key))
    return Fail(TrLater("Invalid WEP key Format"),
                TrLater("Invalid WEP key format! It should contain only a~z, A~Z, and 0~9 characters."));
  if (shape != nullptr) {
    shape->key_format = n == 10 || n == 26 ? 1 : 2;
    shape->key_length = n == 5 || n == 10 ? 64 : 128;
  }
  return std::nullopt;
}

// Length is counted in bytes, so 32 is a byte limit; an empty SSID fails.
std::optional<Failure> CheckHiddenSSIDLength(const std::string& ssid) {
  if (ssid.empty() || ssid.size() > 32)
    return Fail(TrLater("Incorrect SSID"), TrLater("The length of SSID should be 1~32 characters"));
  return std::nullopt;
}

}  // namespace session::rules
