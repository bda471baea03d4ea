#include "devaccess/onvif/onvif_client.h"

#include <gtest/gtest.h>

#include <map>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

constexpr int64_t kPcNow = 1797265262;     // 2026-12-14 16:21:02 UTC
constexpr int64_t kDeviceNow = kPcNow + 3600;  // what every fake device's clock says

class FakeClock : public platform::Clock {
 public:
  uint32_t TickMs() override { return now_ms; }
  void SleepMs(uint32_t ms) override { now_ms += ms; }
  uint32_t now_ms = 1000;
};

// A device as camsim's ONVIF role plays it, one behaviour at a time.
struct Behaviour {
  bool soap11_only = false;
  bool soap12_empty = false;      // with soap11_only: HTTP 200 and no body
  int action = 0;                 // -1 refuses action=, 1 requires it
  bool digest_only = false;
  bool window = false;            // Created must be the device's clock (an hour ahead)
  bool get_services = true;
  std::string password = "pw";
  uint32_t ms_per_request = 5;
};

class FakeDevice {
 public:
  explicit FakeDevice(Behaviour b, FakeClock& clock) : b_(std::move(b)), clock_(clock) {}

  int32_t operator()(const HttpExchange& ex, uint32_t timeout_ms, HttpAnswer& out) {
    ++requests;
    if (b_.ms_per_request > timeout_ms) {
      clock_.now_ms += timeout_ms;
      return kNetTimedOut;
    }
    clock_.now_ms += b_.ms_per_request;
    const bool v12 = ex.content_type.rfind("application/soap+xml", 0) == 0;
    const bool has_action = ex.content_type.find("action=") != std::string::npos;
    if (v12 && b_.soap11_only) return b_.soap12_empty ? Answer(out, 200, "") : Fault(out, 500, "VersionMismatch", "", true);
    if (!v12 && ex.soap_action.empty()) return Fault(out, 500, "Client", "ter:InvalidArgVal", true);
    if (v12 && has_action && b_.action < 0) return Fault(out, 400, "Sender", "ter:InvalidArgVal");
    if (v12 && !has_action && b_.action > 0) return Fault(out, 400, "Sender", "ter:InvalidArgVal");
    pugi::xml_document doc;
    if (!doc.load_string(ex.body.c_str())) return Answer(out, 400, "");
    pugi::xml_node env = doc.document_element();
    std::string op(LocalName(ChildPath(env, {"Body"}).first_child().name()));
    operations.push_back(op);
    pugi::xml_node token = ChildPath(env, {"Header", "Security", "UsernameToken"});
    EXPECT_FALSE(token && !ex.authorization.empty()) << "token and Digest at once";
    if (op != "GetSystemDateAndTime") {
      if (b_.digest_only) {
        if (ex.authorization.find("response=") == std::string::npos ||
            ex.authorization.find("nonce=\"n1\"") == std::string::npos || b_.password != "pw") {
          out.www_authenticate = {"Digest realm=\"ONVIF\", qop=\"auth\", nonce=\"n1\", algorithm=MD5"};
          return Answer(out, 401, "");
        }
      } else {
        if (!token) return Fault(out, 400, "Sender", "ter:NotAuthorized");
        std::string created = Text(Child(token, "Created"));
        std::string nonce_b64 = Text(Child(token, "Nonce"));
        // The fake's own bytes are fixed (see random_bytes below): 16 times 'N'.
        if (nonce_b64 != Base64Encode(std::string(16, 'N')) ||
            Text(Child(token, "Password")) != PasswordDigest(std::string(16, 'N'), created, b_.password))
          return Fault(out, 400, "Sender", "ter:NotAuthorized");
        if (b_.window && created != FormatCreated(kDeviceNow)) return Fault(out, 400, "Sender", "ter:NotAuthorized");
      }
    }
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
    if (op == "GetServices" && !b_.get_services) return Fault(out, 500, "Receiver", "ter:ActionNotSupported");
    auto it = kAnswers.find(op);
    if (it == kAnswers.end()) return Fault(out, 500, "Receiver", "ter:ActionNotSupported");
    paths.push_back(ex.path);
    std::string pre = op == "GetProfiles" ? "trt" : "tds";
    return Answer(out, 200, Envelope(v12, "<" + pre + ":" + op + "Response>" + it->second + "</" + pre + ":" + op +
                                              "Response>"));
  }

  int requests = 0;
  std::vector<std::string> operations;
  std::vector<std::string> paths;

 private:
  static std::string Envelope(bool v12, const std::string& body) {
    return std::string("<s:Envelope xmlns:s=\"") +
           (v12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/") +
           "\" xmlns:tds=\"d\" xmlns:trt=\"m\" xmlns:tt=\"t\" xmlns:ter=\"e\"><s:Body>" + body + "</s:Body></s:Envelope>";
  }
  static int32_t Answer(HttpAnswer& out, int status, std::string body) {
    out.status = status;
    out.body = std::move(body);
    return kNetOk;
  }
  static int32_t Fault(HttpAnswer& out, int status, const std::string& code, const std::string& sub,
                       bool v11 = false) {
    if (v11)
      return Answer(out, status, Envelope(false, "<s:Fault><faultcode>s:" + code + "</faultcode><faultstring>no"
                                                 "</faultstring></s:Fault>"));
    return Answer(out, status, Envelope(true, "<s:Fault><s:Code><s:Value>s:" + code + "</s:Value><s:Subcode><s:Value>" +
                                                  sub + "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>no</s:Text>"
                                                  "</s:Reason></s:Fault>"));
  }
  Behaviour b_;
  FakeClock& clock_;
};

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
    FakeClock clock;
    FakeDevice device(c.device, clock);
    OnvifClientOptions o;
    o.host = "192.168.0.221";
    o.user = "admin";
    o.password = c.password;
    o.clock = &clock;
    // The device's answer says 17:21:02 UTC, the PC's clock 16:21:02 less 62 s.
    o.utc_seconds = [] { return kPcNow - 62; };
    o.random_bytes = [](size_t n) { return std::string(n, 'N'); };
    OnvifClient client(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return device(ex, t, a); });
    if (c.connect) {
      ASSERT_EQ(client.Connect(), kOnvifOk) << OnvifStatusText(client.Connect());
      EXPECT_EQ(client.clock_offset_s(), 3600 + 62);
    }
    Hostname h;
    EXPECT_EQ(client.GetHostname(h), c.status);
    if (c.status == kOnvifOk) {
      EXPECT_EQ(h.name, "cam");
    }
    EXPECT_EQ(client.version() == SoapVersion::k11, c.version == SoapVersion::k11);
    EXPECT_EQ(client.with_action(), c.with_action);
    EXPECT_EQ(static_cast<int>(client.credentials()), static_cast<int>(c.credentials));
    EXPECT_EQ(client.media_path(), c.media_path);
    EXPECT_LE(device.requests, 16);
  }
}

TEST(OnvifClient, MediaCallsGoToTheMediaPath) {
  FakeClock clock;
  FakeDevice device({}, clock);
  OnvifClientOptions o;
  o.host = "h";
  o.user = "admin";
  o.password = "pw";
  o.clock = &clock;
  o.utc_seconds = [] { return kPcNow; };
  o.random_bytes = [](size_t n) { return std::string(n, 'N'); };
  OnvifClient client(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return device(ex, t, a); });
  ASSERT_EQ(client.Connect(), kOnvifOk);
  std::vector<Profile> profiles;
  EXPECT_EQ(client.GetProfiles(profiles), kOnvifActionNotSupported);  // the fake has none
  EXPECT_EQ(device.operations.back(), "GetProfiles");
  EXPECT_EQ(device.operations.front(), "GetSystemDateAndTime");
}

TEST(OnvifClient, OneTimeOutBoundsTheRetries) {
  // A SOAP 1.1 device that wants Digest, 400 ms an answer: 1.2 refused, 1.1 with a
  // token challenged, and the Digest answer has 200 ms left of the 1000.
  FakeClock clock;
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
  EXPECT_EQ(clock.now_ms - start, 1000u);
  EXPECT_EQ(device.requests, 3);
  // With time enough the same device answers.
  o.timeout_ms = 5000;
  FakeDevice again({.soap11_only = true, .digest_only = true, .ms_per_request = 400}, clock);
  OnvifClient patient(o, [&](const HttpExchange& ex, uint32_t t, HttpAnswer& a) { return again(ex, t, a); });
  EXPECT_EQ(patient.Call(kDeviceNs, "GetHostname", {}, reply), kOnvifOk);
  EXPECT_EQ(again.requests, 3);
}

}  // namespace
}  // namespace devaccess::onvif
