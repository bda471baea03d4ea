/*
 * Tests the DDNS protocol text helpers. They compose request strings of each type from
 * RequestFields, interpret the server's retc= replies, extract and parse dotted IPv4 text, map
 * HTTP client failures to DDNS results, and give the result messages shown on the DDNS page.
 * Expected addresses are built with Be, so they are in the same network byte order that
 * ParseAddress and InterpretRegisterReply write.
 */
#include "ddns/ddns_reply.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "ddns/ddns_client.h"
#include "ddns/ddns_status.h"

namespace {

// inet_pton writes the address in network byte order. On bad text it returns 0 and leaves a at 0,
// but only valid texts are passed here.
uint32_t Be(const char* dotted) {
  uint32_t a = 0;
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// The check-IP request is "checkIP&" followed by the salt, 8 + 10 = 18 characters, and that count
// is the return value. The register and key requests put their fields in a fixed order. Type 1 is
// not a request type, so it gives -1.
TEST(DdnsRequest, ComposesEachType) {
  ddns::RequestFields f;
  f.salt = "AbCdEfGhIj";
  f.mac = "0002D1112233";
  f.email = "me@example.org";
  f.key = "k3y";
  f.host = "cam.haven77.net";
  f.firmware = "FD-0102";
  char out[ddns::kRequestMax + 1];
  EXPECT_EQ(ddns::ComposeRequest(ddns::kCheckIP, f, out), 18);
  EXPECT_STREQ(out, "checkIP&AbCdEfGhIj");
  ddns::ComposeRequest(ddns::kRegister, f, out);
  EXPECT_STREQ(out,
               "salt=AbCdEfGhIj&MAC=0002D1112233&email=me@example.org&key=k3y&hostname=cam.haven77.net"
               "&firmwareversion=FD-0102");
  ddns::ComposeRequest(ddns::kRequestKey, f, out);
  EXPECT_STREQ(out, "forgetpassword&salt=AbCdEfGhIj&email=me@example.org&hostname=cam.haven77.net");
  EXPECT_EQ(ddns::ComposeRequest(1, f, out), -1);
}

// Uncut, this request would be 15 (salt) + 17 (MAC) + 70 (email) + 25 (key) + 137 (hostname) + 48
// (firmware) = 312 characters. It is cut to 248 and still NUL-terminated, as std::string(out)
// shows, and its start is unchanged.
TEST(DdnsRequest, LongTextIsCutAt248) {
  std::string host(127, 'h');
  std::string email(63, 'e');
  ddns::RequestFields f;
  f.salt = "0123456789";
  f.host = host.c_str();
  f.email = email.c_str();
  f.key = "kkkkkkkkkkkkkkkkkkkk";
  f.mac = "0002D1112233";
  f.firmware = "0123456789012345678901234567890";
  char out[ddns::kRequestMax + 1];
  EXPECT_EQ(ddns::ComposeRequest(ddns::kRegister, f, out), 248);
  EXPECT_EQ(std::string(out).size(), 248u);
  EXPECT_EQ(std::string(out).rfind("salt=0123456789&MAC=", 0), 0u);
}

// The code comes from a retc= found anywhere in the text, even inside other characters as in
// "xretc=4x". When both retc=2 and retc=3 appear, the interval result wins. The address is written
// only when the text after the host's length and a colon is a full dotted address. Otherwise the
// sentinel stays in place.
TEST(DdnsReply, RegisterReplies) {
  struct Case {
    const char* reply;
    const char* host;
    int32_t code;
    const char* address;  // null: address out untouched
  } cases[] = {
      {"retc=0:cam.haven77.net:1.2.3.4\n", "cam.haven77.net", 0, "1.2.3.4"},
      // The host part is skipped by length, not compared.
      {"retc=0:xxxxxxxxxxxxxxx:1.2.3.4\n", "cam.haven77.net", 0, "1.2.3.4"},
      {"retc=0", "cam.haven77.net", 0, nullptr},
      {"retc=0:cam.haven77.net:", "cam.haven77.net", 0, nullptr},
      {"retc=0:cam.haven77.net:1.2.3\n", "cam.haven77.net", 0, nullptr},
      {"retc=0:cam.haven77.net:255.255.255.2555\n", "cam.haven77.net", 0, nullptr},
      {"retc=0:cam.haven77.net:1.2.3.4.5.6.7.8.9\n", "cam.haven77.net", 0, nullptr},
      {"retc=2 retc=3", "h", DDNS_R_REGISTER_INTERVAL, nullptr},
      {"retc=3", "h", DDNS_R_INVALID_MAC, nullptr},
      {"xretc=4x", "h", DDNS_R_HOSTNAME_IN_USE, nullptr},
      {"retc=1", "h", DDNS_R_UNKNOWN_RESPONSE, nullptr},
      {"", "h", DDNS_R_UNKNOWN_RESPONSE, nullptr},
  };
  for (const auto& c : cases) {
    // The sentinel shows whether the parser wrote the address at all, since no case expects
    // 0xDEADBEEF as a result.
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ddns::InterpretRegisterReply(c.reply, c.host, &address), c.code) << c.reply;
    EXPECT_EQ(address, c.address ? Be(c.address) : 0xDEADBEEF) << c.reply;
  }
}

// A retc=0 anywhere wins over an earlier retc=1. Codes other than 0 and 1, and empty text, give
// DDNS_R_UNKNOWN_RESPONSE.
TEST(DdnsReply, RequestKeyReplies) {
  EXPECT_EQ(ddns::InterpretRequestKeyReply("retc=0\n"), 0);
  EXPECT_EQ(ddns::InterpretRequestKeyReply("retc=1\n"), DDNS_R_KEY_MISMATCH);
  EXPECT_EQ(ddns::InterpretRequestKeyReply("retc=1 retc=0"), 0);
  EXPECT_EQ(ddns::InterpretRequestKeyReply("retc=4"), DDNS_R_UNKNOWN_RESPONSE);
  EXPECT_EQ(ddns::InterpretRequestKeyReply(""), DDNS_R_UNKNOWN_RESPONSE);
}

// A null marker searches from the start of the text. Otherwise the address starts at the first dot
// after the marker. From there the search steps back over digits, never past the marker, and then
// forward over the dotted run. The result must fit the 16-byte field or extraction fails.
TEST(DdnsReply, AddressExtraction) {
  struct Case {
    const char* reply;
    const char* marker;
    const char* found;  // null: extraction fails
  } cases[] = {
      {"203.0.113.1", nullptr, "203.0.113.1"},
      {"<b>Current IP Address: 203.0.113.1</b>", "Current IP Address:", "203.0.113.1"},
      {"Current Address: 10.0.0.1 ip 9.9.9.9", "Current Address:", "10.0.0.1"},
      {"IPAddress:198.51.100.7,Expiration:2030.1", "IPAddress:", "198.51.100.7"},
      // The first dot after the marker, not one before it.
      {"v1.2 IPAddress:7.7.7.7", "IPAddress:", "7.7.7.7"},
      // Stepping back stops at the marker: digits before it are not taken.
      {"99retc=0:1.2.3.4", "retc=0:", "1.2.3.4"},
      {"Current Address: 203.0.113.1", "Current IP Address:", nullptr},  // marker missing
      {"IPAddress: none", "IPAddress:", nullptr},                        // no dot
      {"", nullptr, nullptr},
      // 15 characters fit the field; 16 or more never overflow it.
      {"IPAddress:255.255.255.255", "IPAddress:", "255.255.255.255"},
      {"IPAddress:255.255.255.2555", "IPAddress:", nullptr},
      {"IPAddress:12345678901234567890.1234567890123456789012345678901234567890", "IPAddress:", nullptr},
      {"x....................................", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char address[16];
    bool ok = ddns::ExtractAddress(c.reply, c.marker, address);
    EXPECT_EQ(ok, c.found != nullptr) << c.reply;
    if (ok && c.found) {
      EXPECT_STREQ(address, c.found) << c.reply;
    }
  }
}

// An address must have exactly four decimal parts, each 0 to 255 and at most three digits, with no
// empty part and no trailing dot. "0004" fails even though its value is 4.
TEST(DdnsReply, AddressText) {
  const char* good[] = {"1.2.3.4", "255.255.255.255", "0.0.0.0", "203.0.113.1"};
  const char* bad[] = {"1.2.3", "1.2.3.4.", "256.1.1.1", "1..2.3", "1.2.3.4.5", "a.b.c.d", "1.2.3.0004", ""};
  for (const char* t : good) {
    uint32_t a = 0;
    EXPECT_TRUE(ddns::ParseAddress(t, &a)) << t;
    EXPECT_EQ(a, Be(t)) << t;
  }
  for (const char* t : bad) {
    uint32_t a = 0;
    EXPECT_FALSE(ddns::ParseAddress(t, &a)) << t;
  }
}

// Several distinct client failure codes collapse into each DDNS result. These pairs fix that
// grouping.
TEST(DdnsReply, HttpClientFailuresMapToResults) {
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010111)), DDNS_R_UNKNOWN_RESPONSE);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010115)), DDNS_R_UNKNOWN_RESPONSE);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x8001011F)), DDNS_R_UNKNOWN_RESPONSE);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010112)), DDNS_R_AUTH_FAILED);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010123)), DDNS_R_SERVER_ERROR);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010124)), DDNS_R_SERVER_ERROR);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x80010113)), DDNS_R_NETWORK);
  EXPECT_EQ(ddns::MapHttpClientFailure(static_cast<int32_t>(0x8001001D)), DDNS_R_NETWORK);
}

// Zero gives an empty message. DDNSCLIENT_E_INVALIDARG, -1 and unrelated codes all fall back to
// "Other errors."
TEST(DdnsReply, MessagesOfTheDdnsPage) {
  EXPECT_STREQ(DDNSClient_ResultMessage(0), "");
  EXPECT_STREQ(DDNSClient_ResultMessage(DDNS_R_HOSTNAME_IN_USE),
               "Hostname is already in use. Please choose another one and try again.");
  EXPECT_STREQ(DDNSClient_ResultMessage(DDNS_R_RECEIVE), "Receive error.");
  EXPECT_STREQ(DDNSClient_ResultMessage(DDNSCLIENT_E_INVALIDARG), "Other errors.");
  EXPECT_STREQ(DDNSClient_ResultMessage(-1), "Other errors.");
  EXPECT_STREQ(DDNSClient_ResultMessage(static_cast<int32_t>(0x80020016)), "Other errors.");
}

}  // namespace
