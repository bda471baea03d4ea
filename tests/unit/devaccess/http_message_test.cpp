/*
 * Checks the HTTP request text built by ComposeHttpRequest, how replies are classified, how digest
 * challenges are parsed, and the size limits on target fields. MakeTarget and Compose wrap the
 * setters and the composer so that each case compares the whole request byte for byte. kHead holds
 * the header lines that every request shares, and Rfc2617Auth fills an HttpAuthState for Digest.
 * The reply tests feed header text to ClassifyHttpReply and ParseDigestChallenge, and show one
 * HttpAuthState carrying the chosen scheme from one classification to the next.
 */
#include "devaccess/http_message.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "devaccess/base64.h"
#include "devaccess/net_status.h"

namespace devaccess {
namespace {

// Every setter result is checked, so a case whose fields do not fit fails here instead of
// producing a partial target. User and password default to empty, and the GET case without
// credentials shows that an empty user gives no Authorization line.
HttpTarget MakeTarget(const char* path, const char* query, bool post, const char* user = "",
                      const char* password = "") {
  HttpTarget t;
  EXPECT_TRUE(SetTargetHost(t, "127.0.0.1", 80));
  EXPECT_TRUE(SetTargetText(t.path, path));
  EXPECT_TRUE(SetTargetText(t.query, query));
  EXPECT_TRUE(SetTargetText(t.user, user));
  EXPECT_TRUE(SetTargetText(t.password, password));
  t.post = post ? 1 : 0;
  return t;
}

// Any status other than kNetOk becomes the text "error", which is what the refusal tests compare
// against. On success only the length the composer reports is kept, so the buffer needs no
// terminator.
std::string Compose(const HttpTarget& target, const HttpAuthState& auth = {}, const char* cnonce = "") {
  char buffer[kHttpBufferSize];
  size_t length = 0;
  int32_t rc = ComposeHttpRequest(target, auth, cnonce, buffer, sizeof buffer, length);
  if (rc != kNetOk) return "error";
  return std::string(buffer, length);
}

// Sets digest to 1 with a fixed realm and nonce. An empty qop asks for the form without the qop,
// nc and cnonce fields.
HttpAuthState Rfc2617Auth(const char* qop) {
  HttpAuthState auth;
  auth.digest = 1;
  std::strcpy(auth.realm, "testrealm@host.com");
  std::strcpy(auth.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  std::strcpy(auth.qop, qop);
  return auth;
}

// These header lines follow the request line in every composed request, before any Content-Length
// or Authorization line.
const char kHead[] = "User-Agent: ORNX (ver=40)\r\nAccept: */*\r\nHost: 127.0.0.1\r\n";

// The POST cases show that the body is the query with a leading '?' or '#' removed and any other
// first byte kept. Content-Length counts those bytes, so "a=1&b=2" gives 7, and an empty query
// gives neither a length line nor a body. A GET keeps its query on the request line, even a bare
// "?".
TEST(HttpRequest, TextsByteByByte) {
  struct Case {
    const char* name;
    HttpTarget target;
    std::string expected;
  } cases[] = {
      {"GET without credentials", MakeTarget("/cgi-bin/sysinfo.cgi", "", false),
       std::string("GET /cgi-bin/sysinfo.cgi HTTP/1.0\r\n") + kHead + "\r\n"},
      {"GET with query and Basic", MakeTarget("/cgi-bin/admin/getparam.cgi", "?system_hostname", false, "root", "pass"),
       std::string("GET /cgi-bin/admin/getparam.cgi?system_hostname HTTP/1.0\r\n") + kHead +
           "Authorization: Basic cm9vdDpwYXNz\r\n\r\n"},
      {"POST body is the query", MakeTarget("/cgi-bin/admin/setparam.cgi", "?a=1&b=2", true),
       std::string("POST /cgi-bin/admin/setparam.cgi HTTP/1.0\r\n") + kHead + "Content-Length: 7\r\n\r\na=1&b=2"},
      {"POST drops a leading #", MakeTarget("/x.cgi", "#k=v", true),
       std::string("POST /x.cgi HTTP/1.0\r\n") + kHead + "Content-Length: 3\r\n\r\nk=v"},
      {"POST keeps another first byte", MakeTarget("/x.cgi", "k=v", true),
       std::string("POST /x.cgi HTTP/1.0\r\n") + kHead + "Content-Length: 3\r\n\r\nk=v"},
      {"POST without query has no length or body", MakeTarget("/x.cgi", "", true),
       std::string("POST /x.cgi HTTP/1.0\r\n") + kHead + "\r\n"},
      {"bare ? query stays on a GET", MakeTarget("/cgi-bin/admin/getparam_cache.cgi", "?", false),
       std::string("GET /cgi-bin/admin/getparam_cache.cgi? HTTP/1.0\r\n") + kHead + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compose(c.target), c.expected) << c.name;
}

// With qop, the uri field carries only the path while the request line keeps "?x=1". nc is the
// fixed 00000001, followed by the supplied cnonce.
TEST(HttpRequest, DigestWithQopUsesThePathWithoutQuery) {
  HttpTarget t = MakeTarget("/dir/index.html", "?x=1", false, "Mufasa", "Circle Of Life");
  EXPECT_EQ(Compose(t, Rfc2617Auth("auth"), "0a4f113b"),
            std::string("GET /dir/index.html?x=1 HTTP/1.0\r\n") + kHead +
                "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=\"auth\",nc=00000001,"
                "cnonce=\"0a4f113b\",response=\"6629fae49393a05397450978507c4ef1\"\r\n\r\n");
}

// Without qop, the qop, nc and cnonce fields are all absent, so the cnonce argument "ignored"
// never appears. In the POST, the Content-Length line comes before Authorization and the body
// "a=1" follows the blank line.
TEST(HttpRequest, DigestWithoutQopAndDigestPost) {
  HttpTarget get = MakeTarget("/dir/index.html", "", false, "Mufasa", "Circle Of Life");
  EXPECT_EQ(Compose(get, Rfc2617Auth(""), "ignored"),
            std::string("GET /dir/index.html HTTP/1.0\r\n") + kHead +
                "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\","
                "response=\"670fd8c2df070c60b045671b8b24ff02\"\r\n\r\n");
  HttpTarget post = MakeTarget("/dir/index.html", "?a=1", true, "Mufasa", "Circle Of Life");
  EXPECT_EQ(Compose(post, Rfc2617Auth("auth"), "0a4f113b"),
            std::string("POST /dir/index.html HTTP/1.0\r\n") + kHead +
                "Content-Length: 3\r\n"
                "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=\"auth\",nc=00000001,"
                "cnonce=\"0a4f113b\",response=\"440c5a7b9ed304fecd2ddd39c9c7b726\"\r\n\r\na=1");
}

// 64 'u', a colon and 64 'p' make 129 characters, so only the first 127 are encoded and the last
// two 'p' are dropped.
TEST(HttpRequest, BasicPairIsCutAt127Characters) {
  std::string user(64, 'u'), password(64, 'p');
  HttpTarget t = MakeTarget("/", "", false, user.c_str(), password.c_str());
  std::string text = Compose(t);
  // Adding 6 skips the text "Basic " to reach the encoded value, which runs up to the next CRLF.
  size_t at = text.find("Basic ") + 6;
  std::string pair = (user + ":" + password).substr(0, 127);
  EXPECT_EQ(text.substr(at, text.find("\r\n", at) - at), Base64Encode(pair));
}

// A blank, CR or LF in the path or query, or a quote or CR LF in the user, would split or rewrite
// the request line or a header. Composing such a target fails and yields no text.
TEST(HttpRequest, RefusesBytesThatWouldChangeTheRequest) {
  const struct {
    const char* path;
    const char* query;
    const char* user;
  } bad[] = {
      {"/a b", "", ""},
      {"/a\r\nX-Evil: 1", "", ""},
      {"/a", "?x=1 HTTP/1.1", ""},
      {"/a", "?x=\n", ""},
      {"/a", "", "ro\"ot"},
      {"/a", "", "root\r\nX: y"},
  };
  for (const auto& b : bad) {
    HttpTarget t = MakeTarget(b.path, b.query, false, b.user, "pw");
    EXPECT_EQ(Compose(t), "error") << b.path << b.query << b.user;
  }
  // A password is Base64-encoded, so any byte is fine there.
  EXPECT_NE(Compose(MakeTarget("/a", "", false, "root", "p\r\n\"w")), "error");
  // A POST body has a length: line feeds and blanks stay data.
  EXPECT_EQ(Compose(MakeTarget("/t.cgi", "?A=\"x y\"\nB=2", true)),
            std::string("POST /t.cgi HTTP/1.0\r\n") + kHead + "Content-Length: 11\r\n\r\nA=\"x y\"\nB=2");
}

// A path of 1024 characters fits and 1025 does not; a 65-character user and a 129-character host
// are refused.
TEST(HttpRequest, TargetFieldsNeverOverflow) {
  HttpTarget t;
  EXPECT_FALSE(SetTargetText(t.path, std::string(1025, '/')));
  EXPECT_TRUE(SetTargetText(t.path, std::string(1024, '/')));
  EXPECT_FALSE(SetTargetText(t.user, std::string(65, 'u')));
  EXPECT_FALSE(SetTargetHost(t, std::string(129, 'h'), 80));
  EXPECT_TRUE(SetTargetHost(t, "127.0.0.1", 8080));
  // A numeric host is stored as its address in network order, while a name that is not numeric
  // leaves address at 0xFFFFFFFF.
  EXPECT_EQ(t.address, htonl(0x7F000001));
  EXPECT_TRUE(SetTargetHost(t, "camera.example", 80));
  EXPECT_EQ(t.address, 0xFFFFFFFFu);
}

// The header name Content-Length is matched only with that exact case, so "Content-length" gives
// 0. A value longer than 20 digits keeps its first 20, and the status line may follow leading
// bytes. A truncated or short status line is kHttpOtherStatus, and 401 and 407 end as
// kHttpAuthFailed when the challenge is Basic or missing.
TEST(HttpReply, ClassificationTable) {
  const struct {
    const char* header;
    int32_t status;
    uint64_t length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 1234\r\n\r\n", kNetOk, 1234},
      {"HTTP/1.1 200 OK\r\n\r\n", kNetOk, 0},
      {"HTTP/1.0 200 OK\r\nContent-length: 99\r\n\r\n", kNetOk, 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 123456789012345678901234\r\n\r\n", kNetOk, 12345678901234567890ull},
      {"junk HTTP/1.0 200 OK\r\n\r\n", kNetOk, 0},
      {"HTTP/1.0 404 Not Found\r\n\r\n", kHttpNotFound, 0},
      {"HTTP/1.0 503 Busy\r\n\r\n", kHttpUnavailable, 0},
      {"HTTP/1.0 405 No\r\n\r\n", kHttpMethodNotAllowed, 0},
      {"HTTP/1.0 500 Oops\r\n\r\n", kHttpServerError, 0},
      {"HTTP/1.0 302 Found\r\nLocation: /\r\n\r\n", kHttpOtherStatus, 0},
      {"HTTP/1.0 20\r\n\r\n", kHttpOtherStatus, 0},
      {"HTTP/1.", kHttpOtherStatus, 0},
      {"HTTP/2 200 OK\r\n\r\n", kHttpNotHttp, 0},
      {"SSH-2.0-OpenSSH\r\n\r\n", kHttpNotHttp, 0},
      {"HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", kHttpAuthFailed, 0},
      {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", kHttpAuthFailed, 0},
      {"HTTP/1.0 401 No\r\n\r\n", kHttpAuthFailed, 0},
  };
  for (const auto& c : cases) {
    HttpAuthState auth;
    // Preset to 7 so that each row proves the length is written even when no Content-Length is
    // found.
    uint64_t length = 7;
    EXPECT_EQ(ClassifyHttpReply(c.header, auth, length), c.status) << c.header;
    EXPECT_EQ(length, c.length) << c.header;
    // None of these headers carries a Digest challenge, so the scheme must stay Basic.
    EXPECT_EQ(auth.digest, 0) << c.header;
  }
}

// One HttpAuthState is reused across the calls, and that is how a repeated challenge is told apart
// from a first one.
TEST(HttpReply, ChallengesFlipTheSchemeOnce) {
  const char digest[] = "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n\r\n";
  const char basic[] = "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
  HttpAuthState auth;
  uint64_t length;
  // A first Digest challenge stores realm, nonce and qop and asks for a resend.
  EXPECT_EQ(ClassifyHttpReply(digest, auth, length), kNetResend);
  EXPECT_EQ(auth.digest, 1);
  EXPECT_STREQ(auth.realm, "r");
  EXPECT_STREQ(auth.nonce, "n");
  EXPECT_STREQ(auth.qop, "auth");
  // The same challenge again: the credentials were refused.
  EXPECT_EQ(ClassifyHttpReply(digest, auth, length), kHttpAuthFailed);
  // A Basic challenge after Digest goes back to Basic once.
  EXPECT_EQ(ClassifyHttpReply(basic, auth, length), kNetResend);
  EXPECT_EQ(auth.digest, 0);
  EXPECT_EQ(ClassifyHttpReply(basic, auth, length), kHttpAuthFailed);
}

// Accepted: a lower-case header name, a realm of up to 50 characters, a nonce of up to 100, and a
// qop that is either "auth" or absent. Refused: longer values, a qop list, a missing closing
// quote, CR or LF inside a quoted value, an empty or unquoted value, and the scheme word in lower
// case.
TEST(HttpReply, DigestChallengeParsing) {
  const std::string r50(50, 'r'), n100(100, 'n');
  const struct {
    std::string header;
    bool ok;
    const char* realm;
    const char* nonce;
    const char* qop;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"\r\n", true, "cam", "abc", "auth"},
      {"www-authenticate: Digest realm=\"cam\",nonce=\"abc\"\r\n", true, "cam", "abc", ""},
      {"WWW-Authenticate: Digest realm=\"" + r50 + "\", nonce=\"" + n100 + "\"\r\n", true, r50.c_str(),
       n100.c_str(), ""},
      {"WWW-Authenticate: Digest realm=\"" + r50 + "r\", nonce=\"x\"\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"" + n100 + "n\"\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"y\", qop=\"auth,auth-int\"\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"y\", qop=\"auth\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=\"x\r\nX-Evil: 1\", nonce=\"y\"\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\r\n", false, "", "", ""},
      {"WWW-Authenticate: Digest realm=x, nonce=\"y\"\r\n", false, "", "", ""},
      {"WWW-Authenticate: digest realm=\"x\", nonce=\"y\"\r\n", false, "", "", ""},
  };
  for (const auto& c : cases) {
    HttpAuthState auth;
    ASSERT_EQ(ParseDigestChallenge(c.header, auth), c.ok) << c.header;
    // A refused challenge is checked only for its result, not for what it left in the fields.
    if (!c.ok) continue;
    EXPECT_STREQ(auth.realm, c.realm);
    EXPECT_STREQ(auth.nonce, c.nonce);
    EXPECT_STREQ(auth.qop, c.qop);
  }
}

}  // namespace
}  // namespace devaccess
