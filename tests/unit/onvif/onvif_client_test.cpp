/*
 * Drives OnvifClient against FakeDevice, a scripted device that answers each SOAP request
 * according to a Behaviour and records what it was sent. The client's transport is a lambda
 * forwarding to the fake. A FakeClock shared by both moves only when the fake spends time on a
 * request or the client sleeps, so timeouts and upload delays come out exact. The tests cover how
 * Connect and the first call learn the SOAP version, the action parameter, the credential kind and
 * the media path. They also cover how writes build their bodies and read their replies, the
 * firmware upload sequence, and duration parsing.
 */
#include "devaccess/onvif/onvif_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

constexpr int64_t kPcNow = 1797265262;     // 2026-12-14 16:21:02 UTC
// The fake's GetSystemDateAndTime answer spells out this instant, so a client whose utc_seconds
// returns kPcNow works out an offset of 3600 s.
constexpr int64_t kDeviceNow = kPcNow + 3600;  // what every fake device's clock says

// TickMs reads now_ms and SleepMs only adds to it, so a client's waits take no real time and show
// up exactly in now_ms. FakeDevice also advances now_ms for every request.
class FakeClock : public platform::Clock {
 public:
  uint32_t TickMs() override { return now_ms; }
  void SleepMs(uint32_t ms) override { now_ms += ms; }
  uint32_t now_ms = 1000;
};

// A device as camsim's ONVIF role plays it, one behaviour at a time.
struct Behaviour {
  // A SOAP 1.2 request is refused, by default with a SOAP 1.1 VersionMismatch fault and status
  // 500.
  bool soap11_only = false;
  bool soap12_empty = false;      // with soap11_only: HTTP 200 and no body
  int action = 0;                 // -1 refuses action=, 1 requires it
  bool digest_only = false;
  bool window = false;            // Created must be the device's clock (an hour ahead)
  // When false, GetServices answers ActionNotSupported, and the media path must come from
  // GetCapabilities.
  bool get_services = true;
  // The admin password the fake checks against; a SetUser for admin replaces it.
  std::string password = "pw";
  // Fake milliseconds each request costs. A cost above the timeout the client passes makes the
  // request time out.
  uint32_t ms_per_request = 5;
  // The writes.
  std::string reboot_needed = {};    // SetNetworkInterfaces' RebootNeeded, left out when empty
  std::string fault_on = {};         // this operation answers ter:InvalidArgVal
  std::string misnamed = {};         // this operation answers with another element
  // The fake answers StartFirmwareUpgrade with these two values plus ExpectedDownTime PT1M5S.
  std::string upload_uri = "http://192.0.2.77:8080/onvif/upload";
  std::string upload_delay = "PT3S";
  // The HTTP status the fake gives the firmware POST.
  int upload_status = 200;
};

// A firmware POST as it arrived, and the fake-clock time right after its cost was added.
struct Upload {
  HttpExchange ex;
  uint32_t at_ms;
};

// Holds its own copy of the Behaviour, which SetUser may change, and a reference to a clock that
// must outlive it. The public fields fill up as requests arrive.
class FakeDevice {
 public:
  explicit FakeDevice(Behaviour b, FakeClock& clock) : b_(std::move(b)), clock_(clock) {}

  // Works through its checks in a fixed order: time, upload, SOAP version, action parameter, body,
  // authentication, then the operation itself. Every answer returns kNetOk with the HTTP status in
  // out, except the timeout, which returns kNetTimedOut.
  int32_t operator()(const HttpExchange& ex, uint32_t timeout_ms, HttpAnswer& out) {
    // Counted before any check, so refused and timed-out requests count too.
    ++requests;
    // Charging exactly timeout_ms keeps the client's budget exact: a 400 ms request with 200 ms
    // left moves the clock by 200.
    if (b_.ms_per_request > timeout_ms) {
      clock_.now_ms += timeout_ms;
      return kNetTimedOut;
    }
    clock_.now_ms += b_.ms_per_request;
    // The firmware POST is recognized by its content type alone and skips the SOAP and
    // authentication checks.
    if (ex.content_type == "application/octet-stream") {
      uploads.push_back({ex, clock_.now_ms});
      return Answer(out, b_.upload_status, "");
    }
    // SOAP 1.2 is recognized by the content type prefix; anything else counts as 1.1, which must
    // carry a SOAPAction.
    const bool v12 = ex.content_type.rfind("application/soap+xml", 0) == 0;
    const bool has_action = ex.content_type.find("action=") != std::string::npos;
    if (v12 && b_.soap11_only) return b_.soap12_empty ? Answer(out, 200, "") : Fault(out, 500, "VersionMismatch", "", true);
    if (!v12 && ex.soap_action.empty()) return Fault(out, 500, "Client", "ter:InvalidArgVal", true);
    // action < 0 refuses a 1.2 request that names the action in its content type, and action > 0
    // refuses one that doesn't; 0 accepts both.
    if (v12 && has_action && b_.action < 0) return Fault(out, 400, "Sender", "ter:InvalidArgVal");
    if (v12 && !has_action && b_.action > 0) return Fault(out, 400, "Sender", "ter:InvalidArgVal");
    pugi::xml_document doc;
    // XML that doesn't parse gets a bare 400.
    if (!doc.load_string(ex.body.c_str())) return Answer(out, 400, "");
    pugi::xml_node env = doc.document_element();
    // The operation is the local name of the Body's first child, so the client's choice of prefix
    // doesn't matter.
    std::string op(LocalName(ChildPath(env, {"Body"}).first_child().name()));
    operations.push_back(op);
    bodies[op] = ex.body;
    pugi::xml_node token = ChildPath(env, {"Header", "Security", "UsernameToken"});
    // A client must send either a token or a Digest header, never both at once.
    EXPECT_FALSE(token && !ex.authorization.empty()) << "token and Digest at once";
    // GetSystemDateAndTime goes unauthenticated, which lets Connect read the device clock before
    // it knows which credentials work.
    if (op != "GetSystemDateAndTime") {
      if (b_.digest_only) {
        const std::string challenge = "Digest realm=\"ONVIF\", qop=\"auth\", nonce=\"n1\", algorithm=MD5";
        // The Authorization header must match the fake's own computation exactly. Anything else,
        // including no header at all, gets a 401 carrying the challenge.
        if (ex.authorization != ExpectedDigest(challenge, ex)) {
          out.www_authenticate = {challenge};
          return Answer(out, 401, "");
        }
      } else {
        // Without a token the fake answers with a NotAuthorized fault rather than a 401.
        if (!token) return Fault(out, 400, "Sender", "ter:NotAuthorized");
        std::string created = Text(Child(token, "Created"));
        std::string nonce_b64 = Text(Child(token, "Nonce"));
        // The fake's own bytes are fixed (see random_bytes below): 16 times 'N'.
        if (nonce_b64 != Base64Encode(std::string(16, 'N')) ||
            Text(Child(token, "Password")) != PasswordDigest(std::string(16, 'N'), created, b_.password))
          return Fault(out, 400, "Sender", "ter:NotAuthorized");
        // window demands that Created equal the device's time to the second, so the client must
        // add the offset it learned from the device's clock.
        if (b_.window && created != FormatCreated(kDeviceNow)) return Fault(out, 400, "Sender", "ter:NotAuthorized");
      }
    }
    // Canned answer bodies. The media service shows up at different paths through GetServices and
    // GetCapabilities, so media_path tells which of the two the client used.
    static const std::map<std::string, std::string> kAnswers = {
        {"GetSystemDateAndTime",
         "<tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType><tt:UTCDateTime><tt:Time><tt:Hour>17"
         "</tt:Hour><tt:Minute>21</tt:Minute><tt:Second>2</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year>"
         "<tt:Month>12</tt:Month><tt:Day>14</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"},
        {"GetServices",
         "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>"
         "http://192.0.2.77/onvif/media_from_services</tds:XAddr></tds:Service>"},
        {"GetCapabilities",
         "<tds:Capabilities><tt:Device><tt:XAddr>http://h/onvif/device_service</tt:XAddr></tt:Device><tt:Media>"
         "<tt:XAddr>http://h/onvif/media_from_caps</tt:XAddr></tt:Media></tds:Capabilities>"},
        {"GetHostname", "<tds:HostnameInformation><tt:Name>cam</tt:Name></tds:HostnameInformation>"},
    };
    // Checked after authentication, so these faults reach only a client that got through.
    if (op == "GetServices" && !b_.get_services) return Fault(out, 500, "Receiver", "ter:ActionNotSupported");
    if (op == b_.fault_on) return Fault(out, 400, "Sender", "ter:InvalidArgVal");
    std::string inner;
    if (auto it = kAnswers.find(op); it != kAnswers.end()) {
      inner = it->second;
    } else if (op == "SetNetworkInterfaces") {
      if (!b_.reboot_needed.empty()) inner = "<tds:RebootNeeded>" + b_.reboot_needed + "</tds:RebootNeeded>";
    } else if (op == "SystemReboot") {
      // The write test expects this text back in SystemReboot's message.
      inner = "<tds:Message>Rebooting in 2 seconds</tds:Message>";
    } else if (op == "StartFirmwareUpgrade") {
      inner = "<tds:UploadUri>" + b_.upload_uri + "</tds:UploadUri><tds:UploadDelay>" + b_.upload_delay +
              "</tds:UploadDelay><tds:ExpectedDownTime>PT1M5S</tds:ExpectedDownTime>";
    } else if (op == "SetUser") {
      pugi::xml_node user = ChildPath(env, {"Body", "SetUser", "User"});
      // Only a change to admin's password takes effect in the fake, which the login test relies
      // on.
      if (Text(Child(user, "Username")) == "admin") b_.password = Text(Child(user, "Password"));
    } else if (op.rfind("Set", 0) != 0) {
      return Fault(out, 500, "Receiver", "ter:ActionNotSupported");
    }
    // Only answered SOAP requests add their path.
    paths.push_back(ex.path);
    std::string pre = op == "GetProfiles" ? "trt" : "tds";
    // misnamed swaps the response element for Other, so the client's check of the answer's name
    // can be exercised.
    std::string name = op == b_.misnamed ? "Other" : op + "Response";
    return Answer(out, 200, Envelope(v12, "<" + pre + ":" + name + ">" + inner + "</" + pre + ":" + name + ">"));
  }

  // Every request seen, refused and timed-out ones included.
  int requests = 0;
  std::vector<std::string> operations;
  std::map<std::string, std::string> bodies;  // the last request of each operation
  std::vector<Upload> uploads;
  // Request paths of answered SOAP requests, in arrival order.
  std::vector<std::string> paths;

 private:
  // The answer to challenge with the device's password, for the client's cnonce and nc.
  std::string ExpectedDigest(const std::string& challenge, const HttpExchange& ex) const {
    // Reads the value after " name=" in the client's Authorization header. The start skips the
    // space, the name and the '='. A leading quote means the value ends at the next quote;
    // otherwise it ends at a comma or the end of the header. For " nc=00000001," it returns
    // 00000001.
    auto field = [&](const std::string& name) {
      size_t at = ex.authorization.find(" " + name + "=");
      if (at == std::string::npos) return std::string();
      at += name.size() + 2;
      bool quoted = ex.authorization[at] == '"';
      size_t end = ex.authorization.find(quoted ? '"' : ',', at + quoted);
      return ex.authorization.substr(at + quoted, end == std::string::npos ? end : end - at - quoted);
    };
    // The fake answers as user admin with its current password, POST and the request path, reusing
    // the client's own cnonce and nc so both sides hash the same inputs.
    auto parsed = ParseDigestChallenges({challenge});
    if (parsed.empty()) return "no challenge";
    return DigestAuthorization(parsed[0], "admin", b_.password, "POST", ex.path, field("cnonce"), field("nc"));
  }
  // Wraps a body in a 1.2 or 1.1 envelope that declares the prefixes the canned answers use.
  static std::string Envelope(bool v12, const std::string& body) {
    return std::string("<s:Envelope xmlns:s=\"") +
           (v12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/") +
           "\" xmlns:tds=\"d\" xmlns:trt=\"m\" xmlns:tt=\"t\" xmlns:ter=\"e\"><s:Body>" + body + "</s:Body></s:Envelope>";
  }
  // Transport success; the caller reads the status and body from out.
  static int32_t Answer(HttpAnswer& out, int status, std::string body) {
    out.status = status;
    out.body = std::move(body);
    return kNetOk;
  }
  // v11 gives a 1.1 fault carrying only a faultcode. Otherwise it gives a 1.2 fault with Code,
  // Subcode and Reason.
  static int32_t Fault(HttpAnswer& out, int status, const std::string& code, const std::string& sub,
                       bool v11 = false) {
    if (v11)
      return Answer(out, status, Envelope(false, "<s:Fault><faultcode>s:" + code + "</faultcode><faultstring>no"
                                                 "</faultstring></s:Fault>"));
    return Answer(out, status, Envelope(true, "<s:Fault><s:Code><s:Value>s:" + code + "</s:Value><s:Subcode><s:Value>" +
                                                  sub + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>no</s:Text>"
                                                  "</s:Reason></s:Fault>"));
  }
  // A mutable copy, since SetUser changes its password.
  Behaviour b_;
  FakeClock& clock_;
};

// password is the client's, and connect says whether Connect runs before GetHostname. The
// remaining fields are what the client should have learned afterwards, with an empty media path
// when it never connected.
struct ClientCase {
  const char* name;
  Behaviour device;
  std::string password;
  bool connect;
  int32_t status;  // of GetHostname
  SoapVersion version;
  bool with_action;
  CredentialKind credentials;
  std::string media_path;
};

TEST(OnvifClient, LearnsTheDevicesWays) {
  const ClientCase cases[] = {
      {"plain", {}, "pw", true, kOnvifOk, SoapVersion::k12, true, CredentialKind::kUsernameToken,
       "/onvif/media_from_services"},
      {"SOAP 1.1 only", {.soap11_only = true}, "pw", true, kOnvifOk, SoapVersion::k11, true,
       CredentialKind::kUsernameToken, "/onvif/media_from_services"},
      {"1.2 answered empty", {.soap11_only = true, .soap12_empty = true}, "pw", true, kOnvifOk, SoapVersion::k11,
       true, CredentialKind::kUsernameToken, "/onvif/media_from_services"},
      {"refuses action=", {.action = -1}, "pw", true, kOnvifOk, SoapVersion::k12, false,
       CredentialKind::kUsernameToken, "/onvif/media_from_services"},
      {"requires action=", {.action = 1}, "pw", true, kOnvifOk, SoapVersion::k12, true,
       CredentialKind::kUsernameToken, "/onvif/media_from_services"},
      {"Digest only", {.digest_only = true}, "pw", true, kOnvifOk, SoapVersion::k12, true, CredentialKind::kDigest,
       "/onvif/media_from_services"},
      {"token Created by the device's clock", {.window = true}, "pw", true, kOnvifOk,
       SoapVersion::k12, true, CredentialKind::kUsernameToken, "/onvif/media_from_services"},
      {"the same without reading the clock", {.window = true}, "pw", false,
       kOnvifNotAuthorized, SoapVersion::k12, true, CredentialKind::kUsernameToken, ""},
      {"no GetServices", {.get_services = false}, "pw", true, kOnvifOk, SoapVersion::k12, true,
       CredentialKind::kUsernameToken, "/onvif/media_from_caps"},
      {"wrong password, token", {}, "bad", false, kOnvifNotAuthorized, SoapVersion::k12, true,
       CredentialKind::kUsernameToken, ""},
      {"wrong password, Digest", {.digest_only = true, .password = "other"}, "pw", false, kOnvifNotAuthorized,
       SoapVersion::k12, true, CredentialKind::kDigest, ""},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock and device for each case, so nothing the client learned carries over.
    FakeClock clock;
    FakeDevice device(c.device, clock);
    OnvifClientOptions o;
    o.host = "192.168.0.221";
    o.user = "admin";
    o.password = c.password;
    o.clock = &clock;
    // The device's answer says 17:21:02 UTC, the PC's clock 16:21:02 less 62 s.
    o.utc_seconds = [] { return kPcNow - 62; };
    // Fixed nonce bytes, the 16 'N's the fake expects.
    o.random_bytes = [](size_t n) { return std::string(n, 'N'); };
    OnvifClient client(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return device(ex, t, a); });
    if (c.connect) {
      ASSERT_EQ(client.Connect(), kOnvifOk) << OnvifStatusText(client.Connect());
      // The device reports kDeviceNow while the PC reports kPcNow - 62, so the offset is 3600 + 62
      // = 3662 s.
      EXPECT_EQ(client.clock_offset_s(), 3600 + 62);
    }
    Hostname h;
    EXPECT_EQ(client.GetHostname(h), c.status);
    if (c.status == kOnvifOk) {
      EXPECT_EQ(h.name, "cam");
    }
    // Compared only as whether both are SOAP 1.1.
    EXPECT_EQ(client.version() == SoapVersion::k11, c.version == SoapVersion::k11);
    EXPECT_EQ(client.with_action(), c.with_action);
    // Cast so that a mismatch prints as numbers.
    EXPECT_EQ(static_cast<int>(client.credentials()), static_cast<int>(c.credentials));
    EXPECT_EQ(client.media_path(), c.media_path);
    // Bounds the probing: learning all of the device's ways must take no more than 16 requests.
    EXPECT_LE(device.requests, 16);
  }
}

// A connected client of a fake device, the PC's clock at kPcNow.
struct Connected {
  // clock is declared before device, so it is built first and device's reference to it is valid.
  // The transport lambda captures this, so a Connected must stay where it was built.
  explicit Connected(Behaviour b = {}) : device(std::move(b), clock) {
    OnvifClientOptions o;
    o.host = "192.0.2.77";
    o.user = "admin";
    o.password = "pw";
    o.clock = &clock;
    // No skew against the PC's clock here, so clock_offset_s comes out 3600 after Connect.
    o.utc_seconds = [] { return kPcNow; };
    o.random_bytes = [](size_t n) { return std::string(n, 'N'); };
    client = std::make_unique<OnvifClient>(
        o, [this](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return device(ex, t, a); });
    EXPECT_EQ(client->Connect(), kOnvifOk);
  }
  FakeClock clock;
  FakeDevice device;
  std::unique_ptr<OnvifClient> client;
};

TEST(OnvifClient, MediaCallsGoToTheMediaPath) {
  Connected d;
  std::vector<Profile> profiles;
  // GetProfiles is not a Set operation and has no canned answer, so the fake records it and then
  // refuses it.
  EXPECT_EQ(d.client->GetProfiles(profiles), kOnvifActionNotSupported);  // the fake has none
  EXPECT_EQ(d.device.operations.back(), "GetProfiles");
  // Connect starts by reading the device's clock.
  EXPECT_EQ(d.device.operations.front(), "GetSystemDateAndTime");
}

TEST(OnvifClient, OneTimeOutBoundsTheRetries) {
  // A SOAP 1.1 device that wants Digest, 400 ms an answer: 1.2 refused, 1.1 with a
  // token challenged, and the Digest answer has 200 ms left of the 1000.
  FakeClock clock;
  // No random_bytes option is set here; the Digest-only fake never looks at the token's nonce.
  FakeDevice device({.soap11_only = true, .digest_only = true, .ms_per_request = 400}, clock);
  OnvifClientOptions o;
  o.host = "h";
  o.user = "admin";
  o.password = "pw";
  o.timeout_ms = 1000;
  o.clock = &clock;
  o.utc_seconds = [] { return kPcNow; };
  OnvifClient client(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return device(ex, t, a); });
  const uint32_t start = clock.now_ms;
  SoapReply reply;
  EXPECT_EQ(client.Call(kDeviceNs, "GetUsers", {}, reply), kOnvifTimedOut);
  // Three requests: 400 + 400, and the third is charged only the 200 ms left, landing at 1000.
  EXPECT_EQ(clock.now_ms - start, 1000u);
  EXPECT_EQ(device.requests, 3);
  // With time enough the same device answers.
  o.timeout_ms = 5000;
  FakeDevice again({.soap11_only = true, .digest_only = true, .ms_per_request = 400}, clock);
  OnvifClient patient(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return again(ex, t, a); });
  // With 5000 ms the same three requests take 1200 ms and the Digest request succeeds. No Connect
  // is needed, because this first call learns the version and credentials itself.
  EXPECT_EQ(patient.Call(kDeviceNs, "GetHostname", {}, reply), kOnvifOk);
  EXPECT_EQ(again.requests, 3);
}


// The namespace a node's prefix stands for, looked up through its ancestors.
std::string NamespaceOf(pugi::xml_node node) {
  std::string name = node.name();
  size_t colon = name.find(':');
  std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
  for (pugi::xml_node n = node; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  return {};
}

// One value to find below an operation's element: the element path, the expected text, and the
// namespace its last element must be in.
struct Expect {
  std::vector<std::string_view> path;  // below the operation's element
  std::string text;
  std::string_view ns = kDeviceNs;     // of the path's last element
};

// call runs the write, and op is the body element the fake must record last. absent lists paths
// that must not exist below that element.
struct WriteCase {
  const char* name;
  std::function<int32_t(OnvifClient&)> call;
  const char* op;
  std::vector<Expect> expect;
  std::vector<std::vector<std::string_view>> absent;
};

TEST(OnvifClient, WritesSendTheirSettings) {
  // reboot and message are shared by the cases that capture them by reference; message is checked
  // after the loop.
  bool reboot = true;
  std::string message;
  // Values containing '<' and '&' check that the client escapes them, because they must read back
  // unchanged after the fake's parse. The PC-time case expects unpadded fields from utc_seconds,
  // Hour 16 and Second 2, not the device's clock. In the NTP case a host name goes in as type DNS
  // with DNSname.
  const WriteCase cases[] = {
      {"SetHostname", [](OnvifClient& c) { return c.SetHostname("cam-<2>"); }, "SetHostname",
       {{{"Name"}, "cam-<2>"}}, {}},
      {"SetNetworkInterfaces, fixed",
       [&](OnvifClient& c) { return c.SetNetworkInterfaces({"eth0", false, "192.0.2.80", 24}, reboot); },
       "SetNetworkInterfaces",
       {{{"InterfaceToken"}, "eth0"},
        {{"NetworkInterface", "Enabled"}, "true", kSchemaNs},
        {{"NetworkInterface", "IPv4", "Enabled"}, "true", kSchemaNs},
        {{"NetworkInterface", "IPv4", "DHCP"}, "false", kSchemaNs},
        {{"NetworkInterface", "IPv4", "Manual", "Address"}, "192.0.2.80", kSchemaNs},
        {{"NetworkInterface", "IPv4", "Manual", "PrefixLength"}, "24", kSchemaNs}},
       {}},
      {"SetNetworkInterfaces, DHCP",
       [&](OnvifClient& c) { return c.SetNetworkInterfaces({"eth0", true, "192.0.2.80", 24}, reboot); },
       "SetNetworkInterfaces", {{{"NetworkInterface", "IPv4", "DHCP"}, "true", kSchemaNs}},
       {{"NetworkInterface", "IPv4", "Manual"}}},
      {"SetNetworkDefaultGateway", [](OnvifClient& c) { return c.SetNetworkDefaultGateway({"192.0.2.1"}); },
       "SetNetworkDefaultGateway", {{{"IPv4Address"}, "192.0.2.1"}}, {}},
      {"SetDNS, manual", [](OnvifClient& c) { return c.SetDns(false, {"192.0.2.53", "192.0.2.54"}); }, "SetDNS",
       {{{"FromDHCP"}, "false"},
        {{"DNSManual", "Type"}, "IPv4", kSchemaNs},
        {{"DNSManual", "IPv4Address"}, "192.0.2.53", kSchemaNs}},
       {}},
      {"SetDNS, DHCP", [](OnvifClient& c) { return c.SetDns(true, {}); }, "SetDNS", {{{"FromDHCP"}, "true"}},
       {{"DNSManual"}}},
      {"SetNTP, name and address", [](OnvifClient& c) { return c.SetNtp(false, {"pool.ntp.org", "192.0.2.123"}); },
       "SetNTP",
       {{{"FromDHCP"}, "false"},
        {{"NTPManual", "Type"}, "DNS", kSchemaNs},
        {{"NTPManual", "DNSname"}, "pool.ntp.org", kSchemaNs}},
       {{"NTPManual", "IPv4Address"}}},
      {"SetSystemDateAndTime, the PC's UTC",
       [](OnvifClient& c) { return c.SetSystemDateAndTime(false, false, "CET-1CEST,M3.5.0,M10.5.0/3"); },
       "SetSystemDateAndTime",
       {{{"DateTimeType"}, "Manual"},
        {{"DaylightSavings"}, "false"},
        {{"TimeZone", "TZ"}, "CET-1CEST,M3.5.0,M10.5.0/3", kSchemaNs},
        {{"UTCDateTime", "Date", "Year"}, "2026", kSchemaNs},
        {{"UTCDateTime", "Date", "Month"}, "12", kSchemaNs},
        {{"UTCDateTime", "Date", "Day"}, "14", kSchemaNs},
        {{"UTCDateTime", "Time", "Hour"}, "16", kSchemaNs},
        {{"UTCDateTime", "Time", "Minute"}, "21", kSchemaNs},
        {{"UTCDateTime", "Time", "Second"}, "2", kSchemaNs}},
       {}},
      {"SetSystemDateAndTime, a given UTC",
       [](OnvifClient& c) { return c.SetSystemDateAndTime(false, false, "", 1893553445); },  // 2030-01-02 03:04:05
       "SetSystemDateAndTime",
       {{{"DateTimeType"}, "Manual"},
        {{"UTCDateTime", "Date", "Year"}, "2030", kSchemaNs},
        {{"UTCDateTime", "Date", "Day"}, "2", kSchemaNs},
        {{"UTCDateTime", "Time", "Hour"}, "3", kSchemaNs},
        {{"UTCDateTime", "Time", "Second"}, "5", kSchemaNs}},
       {}},
      {"SetSystemDateAndTime, NTP", [](OnvifClient& c) { return c.SetSystemDateAndTime(true, false, ""); },
       "SetSystemDateAndTime", {{{"DateTimeType"}, "NTP"}}, {{"UTCDateTime"}, {"TimeZone"}}},
      {"SetUser", [](OnvifClient& c) { return c.SetUser("operator", "n&w", "Operator"); }, "SetUser",
       {{{"User", "Username"}, "operator", kSchemaNs},
        {{"User", "Password"}, "n&w", kSchemaNs},
        {{"User", "UserLevel"}, "Operator", kSchemaNs}},
       {}},
      {"SystemReboot", [&](OnvifClient& c) { return c.SystemReboot(message); }, "SystemReboot", {}, {}},
      {"SetSystemFactoryDefault", [](OnvifClient& c) { return c.SetSystemFactoryDefault("Soft"); },
       "SetSystemFactoryDefault", {{{"FactoryDefault"}, "Soft"}}, {}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connected device for each case, so the recorded bodies and operations belong to this
    // write alone.
    Connected d;
    ASSERT_EQ(c.call(*d.client), kOnvifOk);
    ASSERT_EQ(d.device.operations.back(), c.op);
    pugi::xml_document doc;
    // The body the fake recorded is parsed again, to check what actually went over the wire.
    ASSERT_TRUE(doc.load_string(d.device.bodies[c.op].c_str()));
    pugi::xml_node op = ChildPath(doc.document_element(), {"Body", c.op});
    // The operation element must be in the device namespace, whatever prefix the client chose.
    EXPECT_EQ(NamespaceOf(op), kDeviceNs);
    for (const Expect& e : c.expect) {
      pugi::xml_node n = op;
      for (std::string_view step : e.path) n = Child(n, step);
      SCOPED_TRACE(e.path.back());
      EXPECT_EQ(Text(n), e.text);
      // Each expected value also checks its namespace, which is the schema namespace for nested
      // types.
      EXPECT_EQ(NamespaceOf(n), e.ns);
    }
    for (const auto& path : c.absent) {
      pugi::xml_node n = op;
      for (std::string_view step : path) n = Child(n, step);
      // For an absent path the walk must end at an empty node.
      EXPECT_FALSE(n) << path.back();
    }
  }
  EXPECT_EQ(message, "Rebooting in 2 seconds");
}

TEST(OnvifClient, WritesReadTheirReplies) {
  const InterfaceSettings fixed{"eth0", false, "192.0.2.80", 24};
  struct Case {
    const char* name;
    Behaviour device;
    int32_t status;
    bool reboot_needed;
  } cases[] = {
      {"RebootNeeded true", {.reboot_needed = "true"}, kOnvifOk, true},
      {"RebootNeeded false", {.reboot_needed = "false"}, kOnvifOk, false},
      {"RebootNeeded left out", {}, kOnvifOk, false},
      {"fault", {.fault_on = "SetNetworkInterfaces"}, kOnvifFault, false},
      {"another answer", {.reboot_needed = "true", .misnamed = "SetNetworkInterfaces"}, kOnvifBadResponse, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connected d(c.device);
    // reboot starts at the opposite of the expected value, so a client that leaves it unset fails
    // the check.
    bool reboot = !c.reboot_needed;
    EXPECT_EQ(d.client->SetNetworkInterfaces(fixed, reboot), c.status);
    if (c.status == kOnvifOk) {
      EXPECT_EQ(reboot, c.reboot_needed);
    }
  }
  // The plain writes check their answer's name as well.
  Connected misnamed({.misnamed = "SetHostname"});
  EXPECT_EQ(misnamed.client->SetHostname("cam"), kOnvifBadResponse);
  // A fault on a write gives kOnvifFault.
  Connected refused({.fault_on = "SetDNS"});
  EXPECT_EQ(refused.client->SetDns(false, {"192.0.2.53"}), kOnvifFault);
}

TEST(OnvifClient, WritesThatChangeTheLogin) {
  // A new password of the user logged in with: the next calls use it (token and Digest).
  for (bool digest : {false, true}) {
    SCOPED_TRACE(digest ? "Digest" : "token");
    Connected d({.digest_only = digest});
    ASSERT_EQ(d.client->SetUser("admin", "pw", "Administrator"), kOnvifOk);  // settles the credentials
    // The fake now holds "new" for admin, so GetHostname passing shows the client signs with the
    // new password too.
    ASSERT_EQ(d.client->SetUser("admin", "new", "Administrator"), kOnvifOk);
    Hostname h;
    EXPECT_EQ(d.client->GetHostname(h), kOnvifOk);
    // Another user's password leaves ours alone.
    ASSERT_EQ(d.client->SetUser("operator", "other", "Operator"), kOnvifOk);
    EXPECT_EQ(d.client->GetHostname(h), kOnvifOk);
  }
  // Setting the clock to the PC's makes the tokens' offset none.
  Connected d;
  // Connect saw the device at kDeviceNow with the PC at kPcNow.
  ASSERT_EQ(d.client->clock_offset_s(), 3600);
  // NTP mode sends no time, so the offset stays.
  ASSERT_EQ(d.client->SetSystemDateAndTime(true, false, ""), kOnvifOk);
  EXPECT_EQ(d.client->clock_offset_s(), 3600);
  // Manual mode with no given time sends the PC's time, so the client now counts the device's
  // clock as equal to the PC's.
  ASSERT_EQ(d.client->SetSystemDateAndTime(false, false, ""), kOnvifOk);
  EXPECT_EQ(d.client->clock_offset_s(), 0);
  // A clock set to another time: the tokens follow it.
  ASSERT_EQ(d.client->SetSystemDateAndTime(false, false, "", kPcNow + 120), kOnvifOk);
  EXPECT_EQ(d.client->clock_offset_s(), 120);
}

TEST(OnvifClient, FirmwareUpload) {
  struct Case {
    const char* name;
    Behaviour device;
    int32_t status;
  } cases[] = {
      {"accepted", {}, kOnvifOk},
      {"no delay", {.upload_delay = "PT0S"}, kOnvifOk},
      {"415", {.upload_status = 415}, kOnvifUploadRefused},
      {"500", {.upload_status = 500}, kOnvifUploadRefused},
      {"404", {.upload_status = 404}, kOnvifHttpStatus},
      {"https", {.upload_uri = "https://192.0.2.77/onvif/upload"}, kOnvifBadUploadUri},
      {"no port", {.upload_uri = "http://192.0.2.77:/u"}, kOnvifBadUploadUri},
      {"malformed delay", {.upload_delay = "3 seconds"}, kOnvifBadResponse},
      {"refused", {.fault_on = "StartFirmwareUpgrade"}, kOnvifFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connected d(c.device);
    const uint32_t start = d.clock.now_ms;
    FirmwareUpload upload;
    // 15 bytes: 13 of text, a zero byte and 0xff. The length-taking constructor keeps them all, so
    // the binary content is checked whole.
    EXPECT_EQ(d.client->UpgradeFirmware(std::string("ONVIF-FW 2.0\n\0\xff", 15), upload), c.status);
    // The POST happens whatever status it then gets; only a bad URI, a bad delay or a fault stop
    // the upgrade before it. 415 and 500 read as a refused upload, and 404 as a plain HTTP status.
    const bool posted = c.status == kOnvifOk || c.status == kOnvifUploadRefused || c.status == kOnvifHttpStatus;
    ASSERT_EQ(d.device.uploads.size(), posted ? 1u : 0u);
    if (!posted) continue;
    // The POST's own status stays for the caller's words.
    EXPECT_EQ(upload.http_status, c.device.upload_status);
    const Upload& u = d.device.uploads[0];
    // Host, port and path all come from the UploadUri.
    EXPECT_EQ(u.ex.host, "192.0.2.77");
    EXPECT_EQ(u.ex.port, 8080);
    EXPECT_EQ(u.ex.path, "/onvif/upload");
    EXPECT_EQ(u.ex.body, std::string("ONVIF-FW 2.0\n\0\xff", 15));
    // The upload carries no Authorization.
    EXPECT_TRUE(u.ex.authorization.empty());
    // ExpectedDownTime PT1M5S is 60 + 5 = 65 s.
    EXPECT_EQ(upload.expected_down_time_s, 65);
    // The POST waited for UploadDelay after the StartFirmwareUpgrade's answer.
    const int64_t delay_ms = c.device.upload_delay == "PT3S" ? 3000 : 0;
    // Two requests of 5 ms each plus the delay: 10 + 3000 = 3010 for PT3S and 10 for PT0S. The
    // upload's time is taken after its own 5 ms.
    EXPECT_EQ(u.at_ms - start, 2 * 5 + delay_ms);
  }
}

TEST(OnvifResponses, Durations) {
  // Days, hours, minutes and seconds add up, as in P1DT1S = 86400 + 1. Fractional seconds are
  // allowed, and PT1.5S gives 2.
  const std::pair<const char*, int64_t> good[] = {
      {"PT0S", 0}, {"PT30S", 30}, {"PT1M5S", 65}, {"PT2H", 7200}, {"P1DT1S", 86401}, {"PT1.5S", 2}, {"PT0.0S", 0},
  };
  for (auto [text, want] : good) {
    int64_t s = -1;
    EXPECT_TRUE(ParseDuration(text, s)) << text;
    EXPECT_EQ(s, want) << text;
  }
  // Rejected: empty text, no component, a time unit with no T before it, a number without a unit,
  // a missing P, a fraction outside seconds, a doubled T, non-digits and a sign.
  for (const char* bad : {"", "P", "PT", "30S", "PT5", "P5S", "PT1.5M", "PTT1S", "PTxS", "PT-1S"}) {
    int64_t s = 0;
    EXPECT_FALSE(ParseDuration(bad, s)) << bad;
  }
}

}  // namespace
}  // namespace devaccess::onvif
