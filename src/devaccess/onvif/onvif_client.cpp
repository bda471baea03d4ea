/*
 * Talks SOAP to one ONVIF device over an injected transport. Exchange does the work for every
 * call: it builds the envelope, adds a UsernameToken or an HTTP Digest answer, posts it, and
 * reacts to refusals by switching the SOAP version, the action= parameter or the credential kind.
 * Those switches are kept in members, so later calls start from what the device accepted. Connect
 * fills in the clock offset used in each token's Created and the media service path; before it
 * runs, the offset is zero and media calls go to the device path. Read and Write wrap Call to
 * parse or check an answer. UpgradeFirmware bypasses SOAP and posts the image straight through the
 * transport.
 */
#include "devaccess/onvif/onvif_client.h"

#include <cstdio>
#include <ctime>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

// Enough for every way of asking: 1.2 with and without action=, 1.1, Digest.
constexpr int kMaxAttempts = 6;

std::string PathOf(const std::string& xaddr) {
  size_t scheme = xaddr.find("://");
  size_t slash = xaddr.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? std::string() : xaddr.substr(slash);
}

// "http://host[:port]/path"; the host may be a bracketed IPv6 address.
bool SplitHttpUri(const std::string& uri, std::string& host, uint16_t& port, std::string& path) {
  constexpr std::string_view kScheme = "http://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return false;
  size_t slash = uri.find('/', kScheme.size());
  std::string authority = uri.substr(kScheme.size(), slash == std::string::npos ? std::string::npos
                                                                                 : slash - kScheme.size());
  path = slash == std::string::npos ? "/" : uri.substr(slash);
  port = 80;
  size_t colon = authority.rfind(':');
  // A ']' after the last colon means that colon is inside a bracketed IPv6 address with no port:
  // "[fe80::1]" keeps port 80, while "[fe80::1]:8080" takes 8080.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    int p = 0;
    for (size_t i = colon + 1; i < authority.size(); ++i) {
      // Fails on the first non-digit, and as soon as the running value passes 65535, so p cannot
      // overflow.
      if (authority[i] < '0' || authority[i] > '9' || (p = p * 10 + (authority[i] - '0')) > 65535) return false;
    }
    // "host:" (empty port) and port 0 are both refused.
    if (colon + 1 == authority.size() || p == 0) return false;
    port = static_cast<uint16_t>(p);
    authority.resize(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  host = authority;
  return !host.empty();
}

// Signs that the device does not take SOAP 1.2: a version-mismatch fault, an empty answer, or HTTP
// 415 (its content type refused).
bool IsVersionRefusal(const SoapReply& r, int http) {
  return r.status == kOnvifVersionMismatch || r.status == kOnvifEmptyResponse || http == 415;
}

}  // namespace

// Fills each unset hook with its default, so later code calls them without checking. With no user,
// credentials start as kNone, and Call then never sends any.
OnvifClient::OnvifClient(OnvifClientOptions options, SoapTransport transport)
    : options_(std::move(options)), transport_(std::move(transport)) {
  if (!options_.clock) options_.clock = &platform::SystemClock();
  if (!options_.utc_seconds) options_.utc_seconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
  if (!options_.random_bytes) options_.random_bytes = RandomBytes;
  if (options_.user.empty()) credentials_ = CredentialKind::kNone;
}

// Returns kOnvifOk or a failure status; reply holds the parsed answer. Each fallback (Digest, SOAP
// 1.1, flipped action=) is taken at most once, so at most three retries follow the first post.
// Every attempt rebuilds the headers, giving each post a fresh nonce, Created time or Digest
// count.
int32_t OnvifClient::Exchange(std::string_view ns, std::string_view op, std::string_view inner,
                              bool with_credentials, SoapReply& reply) {
  // A single start time bounds all attempts. The unsigned subtraction below still gives the
  // elapsed time if the tick counter wraps.
  const uint32_t start = options_.clock->TickMs();
  const std::string body = Operation(ns, op, inner);
  const std::string action = Action(ns, op);
  bool tried_other_action = false;
  bool tried_11 = false;
  bool tried_digest = false;
  int32_t last = kOnvifTimedOut;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint32_t spent = options_.clock->TickMs() - start;
    // The transport gets only what is left, e.g. with timeout_ms 10000 and 7000 spent, it gets
    // 3000.
    if (spent >= options_.timeout_ms) return kOnvifTimedOut;
    // Decided on each attempt, because a 401 may switch credentials_ in the middle of the loop.
    const bool token = with_credentials && credentials_ == CredentialKind::kUsernameToken;
    const bool digest = with_credentials && credentials_ == CredentialKind::kDigest;
    std::string header;
    if (token) {
      // The device checks Created against its own clock.
      std::string created = FormatCreated(options_.utc_seconds() + clock_offset_s_);
      header = UsernameTokenHeader(options_.user, options_.password, options_.random_bytes(16), created);
    }
    HttpExchange ex;
    ex.host = options_.host;
    ex.port = options_.port;
    // Media calls use the path Connect learned. Every other call, and a media call when no path
    // was learned, uses device_path.
    ex.path = ns == kMediaNs && !media_path_.empty() ? media_path_ : options_.device_path;
    ex.content_type = ContentType(version_, action, with_action_);
    // SOAP 1.1 carries the action in a quoted SOAPAction header; 1.2 carries it in the content
    // type when with_action_ is set.
    if (version_ == SoapVersion::k11) ex.soap_action = "\"" + action + "\"";
    if (digest) {
      char nc[9];
      // The nonce count is 8 hex digits, raised for each Digest post and reset when a new
      // challenge is taken, so the first post sends "00000001".
      std::snprintf(nc, sizeof nc, "%08x", ++nc_);
      std::string cnonce = Base64Encode(options_.random_bytes(12));
      ex.authorization = DigestAuthorization(challenge_, options_.user, options_.password, "POST", ex.path,
                                             cnonce, nc);
    }
    ex.body = BuildEnvelope(version_, header, body);
    HttpAnswer answer;
    int32_t net = transport_(ex, options_.timeout_ms - spent, answer);
    // A network failure ends the call without a retry. A transport timeout becomes kOnvifTimedOut;
    // any other code passes through.
    if (net != kNetOk) return net == kNetTimedOut ? kOnvifTimedOut : net;

    if (answer.status == 401 && with_credentials && !options_.user.empty()) {
      // A device that wants HTTP Digest says so with a challenge: answer it, and
      // drop the token (never both). A stale nonce gets one new try as well.
      auto best = StrongestChallenge(ParseDigestChallenges(answer.www_authenticate));
      // When no challenge parses, or one was already answered in this call, the 401 falls through
      // and is parsed like any other answer.
      if (best && !tried_digest) {
        tried_digest = true;
        // The switch outlives this call, so every later call starts with Digest and sends no
        // token.
        credentials_ = CredentialKind::kDigest;
        challenge_ = *best;
        nc_ = 0;
        continue;
      }
    }
    ParseSoapReply(answer.status, answer.body, reply);
    last = reply.status;
    // The switch to 1.1 is kept in version_ and never reverts, so later calls start at 1.1.
    if (version_ == SoapVersion::k12 && IsVersionRefusal(reply, answer.status) && !tried_11) {
      tried_11 = true;
      version_ = SoapVersion::k11;
      continue;
    }
    // For example, a 400 on 1.2 flips with_action_ and posts again. A NotAuthorized fault is left
    // alone, since it is about credentials and not the request's form.
    if (version_ == SoapVersion::k12 && (answer.status == 400 || answer.status == 415) &&
        reply.status != kOnvifNotAuthorized && !tried_other_action) {
      // Some devices refuse the action= parameter, others require it.
      tried_other_action = true;
      with_action_ = !with_action_;
      continue;
    }
    // Success and any other fault both end here with the parsed status.
    return last;
  }
  return last;
}

// Credentials are sent unless there is no user.
int32_t OnvifClient::Call(std::string_view ns, std::string_view op, std::string_view inner, SoapReply& reply) {
  return Exchange(ns, op, inner, credentials_ != CredentialKind::kNone, reply);
}

// Runs Call, then hands the response element to reader, which fills out and returns the final
// status.
template <typename T, typename Reader>
int32_t OnvifClient::Read(std::string_view ns, std::string_view op, std::string_view inner, Reader reader,
                          T& out) {
  SoapReply reply;
  if (int32_t status = Call(ns, op, inner, reply); status != kOnvifOk) return status;
  return reader(reply.response, out);
}

int32_t OnvifClient::GetSystemDateAndTime(SystemDateAndTime& out) {
  SoapReply reply;
  // Without credentials: the token's Created depends on this answer.
  int32_t status = Exchange(kDeviceNs, "GetSystemDateAndTime", {}, false, reply);
  if (status == kOnvifNotAuthorized)  // some devices want credentials all the same
    status = Call(kDeviceNs, "GetSystemDateAndTime", {}, reply);
  if (status != kOnvifOk) return status;
  return ReadSystemDateAndTime(reply.response, out);
}

// Ends at the first failure, with that status.
int32_t OnvifClient::Connect() {
  SystemDateAndTime& now = device_time_;
  if (int32_t status = GetSystemDateAndTime(now); status != kOnvifOk) return status;
  // The offset is device UTC minus PC UTC, e.g. a device 90 s ahead gives 90, which is added to
  // each token's Created. With no UTC in the answer, the offset is left as it was.
  if (now.has_utc) clock_offset_s_ = now.utc_seconds - options_.utc_seconds();
  std::vector<Service> services;
  int32_t status = GetServices(services);
  if (status == kOnvifOk) {
    for (const Service& s : services)
      if (s.ns == kMediaNs) media_path_ = PathOf(s.xaddr);
    // Succeeds even with no media entry; media calls then go to device_path.
    return kOnvifOk;
  }
  // NotAuthorized and timeouts end Connect. Any other failure, such as a device without
  // GetServices, falls back to GetCapabilities.
  if (status == kOnvifNotAuthorized || status == kOnvifTimedOut) return status;
  Capabilities caps;
  if (status = GetCapabilities(caps); status != kOnvifOk) return status;
  // An empty media XAddr leaves media_path_ empty, so media calls go to device_path.
  media_path_ = PathOf(caps.media_xaddr);
  return kOnvifOk;
}

int32_t OnvifClient::GetDeviceInformation(DeviceInformation& out) {
  return Read(kDeviceNs, "GetDeviceInformation", {}, ReadDeviceInformation, out);
}
int32_t OnvifClient::GetServices(std::vector<Service>& out) {
  return Read(kDeviceNs, "GetServices", "<IncludeCapability>false</IncludeCapability>", ReadServices, out);
}
int32_t OnvifClient::GetCapabilities(Capabilities& out) {
  return Read(kDeviceNs, "GetCapabilities", "<Category>All</Category>", ReadCapabilities, out);
}
int32_t OnvifClient::GetHostname(Hostname& out) { return Read(kDeviceNs, "GetHostname", {}, ReadHostname, out); }
int32_t OnvifClient::GetNetworkInterfaces(std::vector<NetworkInterface>& out) {
  return Read(kDeviceNs, "GetNetworkInterfaces", {}, ReadNetworkInterfaces, out);
}
int32_t OnvifClient::GetNetworkDefaultGateway(std::vector<std::string>& out) {
  return Read(kDeviceNs, "GetNetworkDefaultGateway", {}, ReadNetworkDefaultGateway, out);
}
int32_t OnvifClient::GetDns(DnsInformation& out) { return Read(kDeviceNs, "GetDNS", {}, ReadDns, out); }
int32_t OnvifClient::GetNtp(NtpInformation& out) { return Read(kDeviceNs, "GetNTP", {}, ReadNtp, out); }
int32_t OnvifClient::GetUsers(std::vector<User>& out) { return Read(kDeviceNs, "GetUsers", {}, ReadUsers, out); }
int32_t OnvifClient::GetProfiles(std::vector<Profile>& out) {
  return Read(kMediaNs, "GetProfiles", {}, ReadProfiles, out);
}
// The token is escaped because it comes from the device's profile list. The request asks for RTP
// unicast over RTSP.
int32_t OnvifClient::GetStreamUri(std::string_view profile_token, std::string& uri) {
  std::string inner =
      "<StreamSetup><Stream xmlns=\"http://www.onvif.org/ver10/schema\">RTP-Unicast</Stream>"
      "<Transport xmlns=\"http://www.onvif.org/ver10/schema\"><Protocol>RTSP</Protocol></Transport>"
      "</StreamSetup><ProfileToken>" +
      XmlEscape(profile_token) + "</ProfileToken>";
  return Read(kMediaNs, "GetStreamUri", inner, ReadStreamUri, uri);
}

int32_t OnvifClient::Write(std::string_view op, std::string_view inner) {
  SoapReply reply;
  if (int32_t status = Call(kDeviceNs, op, inner, reply); status != kOnvifOk) return status;
  // The answer of a write is an empty element of its name; anything else means
  // the request went somewhere it was not understood.
  return LocalName(reply.response.name()) == std::string(op) + "Response" ? kOnvifOk : kOnvifBadResponse;
}

int32_t OnvifClient::SetHostname(std::string_view name) { return Write("SetHostname", SetHostnameBody(name)); }

// Cleared first, so a failed call leaves it false.
int32_t OnvifClient::SetNetworkInterfaces(const InterfaceSettings& settings, bool& reboot_needed) {
  reboot_needed = false;
  return Read(kDeviceNs, "SetNetworkInterfaces", SetNetworkInterfacesBody(settings), ReadRebootNeeded,
              reboot_needed);
}

int32_t OnvifClient::SetNetworkDefaultGateway(const std::vector<std::string>& ipv4) {
  return Write("SetNetworkDefaultGateway", SetNetworkDefaultGatewayBody(ipv4));
}

int32_t OnvifClient::SetDns(bool from_dhcp, const std::vector<std::string>& servers) {
  return Write("SetDNS", SetDnsBody(from_dhcp, servers));
}

int32_t OnvifClient::SetNtp(bool from_dhcp, const std::vector<std::string>& servers) {
  return Write("SetNTP", SetNtpBody(from_dhcp, servers));
}

int32_t OnvifClient::SetSystemDateAndTime(bool ntp, bool daylight_savings, std::string_view time_zone,
                                          std::optional<int64_t> utc_seconds) {
  // Read once, so the body and the new offset use the same instant.
  const int64_t now = options_.utc_seconds();
  DateTimeSettings s{ntp, daylight_savings, std::string(time_zone), utc_seconds.value_or(now)};
  int32_t status = Write("SetSystemDateAndTime", SetSystemDateAndTimeBody(s));
  // The offset becomes the set time minus the PC's time, e.g. setting the clock 60 s ahead gives
  // 60; with no utc_seconds it gives 0. With NTP the offset is left unchanged.
  if (status == kOnvifOk && !ntp) clock_offset_s_ = utc_seconds.value_or(now) - now;
  return status;
}

int32_t OnvifClient::SetUser(std::string_view username, std::string_view password, std::string_view level) {
  int32_t status = Write("SetUser", SetUserBody(username, password, level));
  // Only an exact username match updates the stored password, so later tokens and Digest answers
  // use the new one.
  if (status == kOnvifOk && username == options_.user) {
    options_.password = password;
  }
  return status;
}

int32_t OnvifClient::SystemReboot(std::string& message) {
  SoapReply reply;
  if (int32_t status = Call(kDeviceNs, "SystemReboot", {}, reply); status != kOnvifOk) return status;
  if (LocalName(reply.response.name()) != "SystemRebootResponse") return kOnvifBadResponse;
  message = Text(Child(reply.response, "Message"));
  return kOnvifOk;
}

int32_t OnvifClient::SetSystemFactoryDefault(std::string_view kind) {
  return Write("SetSystemFactoryDefault", SetSystemFactoryDefaultBody(kind));
}

// The upload uses neither Exchange's time budget nor its learned Digest challenge. Each POST gets
// the full timeout_ms, and any challenge is answered here.
int32_t OnvifClient::UpgradeFirmware(std::string_view image, FirmwareUpload& upload) {
  if (int32_t status = Read(kDeviceNs, "StartFirmwareUpgrade", {}, ReadStartFirmwareUpgrade, upload);
      status != kOnvifOk)
    return status;
  HttpExchange ex;
  // The device's UploadUri must be plain http with a valid port.
  if (!SplitHttpUri(upload.upload_uri, ex.host, ex.port, ex.path)) return kOnvifBadUploadUri;
  ex.content_type = "application/octet-stream";
  ex.body = std::string(image);
  // The device may need the delay to make ready for the image.
  if (upload.upload_delay_s > 0) options_.clock->SleepMs(static_cast<uint32_t>(upload.upload_delay_s * 1000));
  HttpAnswer answer;
  // At most one Digest retry. Each challenge is fresh, so the count is always "00000001".
  for (bool challenged = false;;) {
    answer = {};
    int32_t net = transport_(ex, options_.timeout_ms, answer);
    if (net != kNetOk) return net == kNetTimedOut ? kOnvifTimedOut : net;
    // Stops when the answer is not 401, when a challenge was already answered, or when there is no
    // user to answer with.
    if (answer.status != 401 || challenged || options_.user.empty()) break;
    auto best = StrongestChallenge(ParseDigestChallenges(answer.www_authenticate));
    if (!best) break;
    challenged = true;
    ex.authorization = DigestAuthorization(*best, options_.user, options_.password, "POST", ex.path,
                                           Base64Encode(options_.random_bytes(12)), "00000001");
  }
  // Kept for the caller whatever the outcome, so 415 and 500 can be told apart.
  upload.http_status = answer.status;
  if (answer.status >= 200 && answer.status < 300) return kOnvifOk;
  if (answer.status == 401) return kOnvifNotAuthorized;
  if (answer.status == 415 || answer.status == 500) return kOnvifUploadRefused;
  return kOnvifHttpStatus;
}

}  // namespace devaccess::onvif
