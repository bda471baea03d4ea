/*
 * Tests the HTTP client against a real loopback server that plays a script of acts (Send, Pause,
 * Stall) and records the request it received. The checks cover the exact request text, how each
 * shape of reply ends (code, the record's buffer-size field and body), running out of the budget,
 * the order of argument checks, and creating and releasing a handle. One client handle is created
 * in SetUp and released in TearDown; Get fills a record and reads back the results, and Play
 * starts a server for a single request. Buffers start filled with 'x', so bytes the client clears
 * or leaves alone can be told apart.
 */
#include "netenv/http_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netenv/script_server.h"

namespace {

using netenv_test::Act;
using netenv_test::Pause;
using netenv_test::ScriptServer;
using netenv_test::Send;
using netenv_test::Stall;

// The 200 ms budget is used where the server stalls, so each stall ends quickly.
constexpr uint32_t kBudgetUs = 3'000'000;
constexpr uint32_t kShortBudgetUs = 200'000;

struct Outcome {
  int32_t code;
  int32_t size;  // the record's buffer-size field afterwards
  std::string body;
  int32_t server_auth;
};

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(HTTPClient_Create(&client_, HTTPCLIENT_VERSION), HTTPCLIENT_OK); }
  void TearDown() override { EXPECT_EQ(HTTPClient_Release(&client_), HTTPCLIENT_OK); }

  // The record is zeroed first, so user agent, referer, content type, proxy fields, keep_alive and
  // host_address start empty or 0 unless a test sets them.
  static void Fill(HTTPClientInfo& info, int port, std::vector<char>& buffer, uint32_t budget_us) {
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.host, "127.0.0.1");
    info.port = port;
    std::strcpy(info.path, "/rootDesc.xml");
    info.timeout_us = budget_us;
    info.buffer = buffer.data();
    info.buffer_size = static_cast<int32_t>(buffer.size());
  }

  // strnlen bounds the body by the buffer size, so a reply that fills the buffer without a NUL
  // still yields a body of buffer_size bytes.
  Outcome Get(int port, size_t buffer_size = 1024, uint32_t budget_us = kBudgetUs) {
    std::vector<char> buffer(buffer_size, 'x');
    HTTPClientInfo info;
    Fill(info, port, buffer, budget_us);
    int32_t code = HTTPClient_Get(client_, &info);
    size_t length = strnlen(buffer.data(), buffer.size());
    return Outcome{code, info.buffer_size, std::string(buffer.data(), length), info.server_auth};
  }

  // The server lives only for this call; its request is saved after Get returns, for tests that
  // check what was sent.
  Outcome Play(std::vector<Act> script, size_t buffer_size = 1024, uint32_t budget_us = kBudgetUs) {
    ScriptServer server(std::move(script));
    Outcome o = Get(server.port(), buffer_size, budget_us);
    last_request_ = server.request();
    return o;
  }

  HTTPClientHandle client_ = nullptr;
  std::string last_request_;
};

// Has no blank line, so each case adds its own Content-Length and the "\r\n" that ends the header.
const std::string kOkHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";

TEST_F(HttpClient, SendsTheRequestLinesInOrder) {
  ScriptServer server({Send(kOkHeader + "Content-Length: 2\r\n\r\nok")});
  Outcome o = Get(server.port());
  EXPECT_EQ(o.code, HTTPCLIENT_OK);
  // With nothing optional set, the User-Agent line has its default text and keep_alive 0 gives
  // "Connection: close".
  EXPECT_EQ(server.request(),
            "GET /rootDesc.xml HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: ORNX (ver=10)\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST_F(HttpClient, SendsTheOptionalLinesWhenSet) {
  ScriptServer server({Send(kOkHeader + "Content-Length: 0\r\n\r\n")});
  std::vector<char> buffer(64);
  HTTPClientInfo info;
  Fill(info, server.port(), buffer, kBudgetUs);
  std::strcpy(info.user_agent, "check/1.0");
  std::strcpy(info.referer, "http://example.invalid/");
  std::strcpy(info.content_type, "text/plain");
  info.keep_alive = 1;
  EXPECT_EQ(HTTPClient_Get(client_, &info), HTTPCLIENT_OK);
  // Optional lines take fixed places: Content-Type after Accept, Referer after Cache-Control, and
  // keep_alive 1 turns the last line into "Connection: Keep-Alive".
  EXPECT_EQ(server.request(),
            "GET /rootDesc.xml HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Content-Type: text/plain\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: check/1.0\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Referer: http://example.invalid/\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
}

TEST_F(HttpClient, HostLineNamesTheAddressWhenNoHostTextIsGiven) {
  ScriptServer server({Send(kOkHeader + "Content-Length: 0\r\n\r\n")});
  std::vector<char> buffer(64);
  HTTPClientInfo info;
  Fill(info, server.port(), buffer, kBudgetUs);
  // With empty host text the Host line is built from host_address, here the loopback address in
  // network order.
  info.host[0] = '\0';
  info.host_address = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(HTTPClient_Get(client_, &info), HTTPCLIENT_OK);
  EXPECT_NE(server.request().find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
}

struct ReplyCase {
  const char* name;
  std::vector<Act> script;
  size_t buffer_size;
  int32_t code;
  int32_t size;  // expected buffer-size field afterwards
  std::string body;
};

class HttpReplies : public HttpClient, public ::testing::WithParamInterface<ReplyCase> {};

// Codes are compared as unsigned: equality is unchanged, and codes with the high bit set print as
// positive numbers. The cases show that the body must be at least one byte shorter than the buffer
// (7 of 8 is OK, 8 of 8 is HTTPCLIENT_E_BUFFERFULL), that failures before the body leave the size
// field at the caller's 64 with no body, and that a close in mid-body keeps what had arrived.
TEST_P(HttpReplies, EndAsExpected) {
  const ReplyCase& c = GetParam();
  Outcome o = Play(c.script, c.buffer_size);
  EXPECT_EQ(static_cast<uint32_t>(o.code), static_cast<uint32_t>(c.code)) << c.name;
  EXPECT_EQ(o.size, c.size) << c.name;
  EXPECT_EQ(o.body, c.body) << c.name;
}

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpReplies,
    ::testing::Values(
        ReplyCase{"sized body", {Send(kOkHeader + "Content-Length: 5\r\n\r\nhello")}, 64, HTTPCLIENT_OK, 5, "hello"},
        ReplyCase{"status line split across receives",
                  {Send("HTT"), Pause(30), Send("P/1.1 20"), Pause(30), Send("0 OK\r\nContent-Len"), Pause(30),
                   Send("gth: 4\r"), Pause(30), Send("\n\r\nbody")},
                  64, HTTPCLIENT_OK, 4, "body"},
        ReplyCase{"version 1.0 status line", {Send("HTTP/1.0 200 OK\r\n\r\nabc")}, 64, HTTPCLIENT_OK, 3, "abc"},
        ReplyCase{"header fields in any case", {Send("HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabcdef")}, 64,
                  HTTPCLIENT_OK, 3, "abc"},
        ReplyCase{"body until close", {Send(kOkHeader + "\r\nfirst "), Pause(30), Send("second")}, 64, HTTPCLIENT_OK,
                  12, "first second"},
        ReplyCase{"body larger than one piece",
                  {Send(kOkHeader + "Content-Length: 3000\r\n\r\n" + std::string(3000, 'b'))}, 4096, HTTPCLIENT_OK,
                  3000, std::string(3000, 'b')},
        ReplyCase{"chunks across receives",
                  {Send(kChunked + "5\r\nhello\r\n"), Pause(30), Send("1"), Pause(30), Send("0\r\n0123456789abcdef"),
                   Pause(30), Send("\r\n0\r\n\r\n"), Stall()},
                  64, HTTPCLIENT_OK, 21, "hello0123456789abcdef"},
        ReplyCase{"chunk size in hex either case", {Send(kChunked + "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n")},
                  64, HTTPCLIENT_OK, 21, "0123456789abcdefghijk"},
        ReplyCase{"empty chunked body ends at close", {Send(kChunked + "0\r\n\r\n")}, 64, HTTPCLIENT_OK, 0, ""},
        ReplyCase{"closed before anything", {}, 64, HTTPCLIENT_OK, 0, ""},
        ReplyCase{"content length 0 then close", {Send(kOkHeader + "Content-Length: 0\r\n\r\n")}, 64, HTTPCLIENT_OK, 0,
                  ""},
        ReplyCase{"body one byte short of the buffer", {Send(kOkHeader + "Content-Length: 7\r\n\r\n1234567")}, 8,
                  HTTPCLIENT_OK, 7, "1234567"},
        ReplyCase{"body exactly the buffer", {Send(kOkHeader + "Content-Length: 8\r\n\r\n12345678")}, 8,
                  HTTPCLIENT_E_BUFFERFULL, 8, "12345678"},
        ReplyCase{"unsized body filling the buffer", {Send(kOkHeader + "\r\n" + std::string(100, 'z'))}, 50,
                  HTTPCLIENT_E_BUFFERFULL, 50, std::string(50, 'z')},
        ReplyCase{"404 keeps its body", {Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")}, 64,
                  static_cast<int32_t>(0x80010115), 9, "not found"},
        ReplyCase{"500 keeps its body", {Send("HTTP/1.1 500 Internal Server Error\r\n\r\noops")}, 64,
                  static_cast<int32_t>(0x80010123), 4, "oops"},
        ReplyCase{"306 is not in the list", {Send("HTTP/1.1 306 Switch Proxy\r\nContent-Length: 4\r\n\r\nbody")}, 64,
                  HTTPCLIENT_E_STATUS, 64, ""},
        ReplyCase{"511 is not in the list", {Send("HTTP/1.1 511 Auth\r\n\r\nbody")}, 64, HTTPCLIENT_E_STATUS, 64, ""},
        ReplyCase{"no status line at all", {Send("garbage line here\r\n\r\nbody")}, 64, HTTPCLIENT_E_STATUS, 64, ""},
        ReplyCase{"401 is not read further",
                  {Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied")}, 64,
                  HTTPCLIENT_E_UNAUTHORIZED, 64, ""},
        ReplyCase{"407 is not read further", {Send("HTTP/1.1 407 Proxy\r\n\r\n")}, 64, HTTPCLIENT_E_PROXYUNAUTHORIZED,
                  64, ""},
        ReplyCase{"header line longer than the header buffer",
                  {Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(2100, 'a') + "\r\n\r\n"), Stall()}, 64,
                  HTTPCLIENT_E_RECVBUF, 64, ""},
        ReplyCase{"chunk-size text longer than seven characters", {Send(kChunked + "00000005\r\nhello\r\n0\r\n\r\n")},
                  64, HTTPCLIENT_E_CHUNKLEN, 64, ""},
        ReplyCase{"chunk extension past the size limit", {Send(kChunked + "5;name=value\r\nhello\r\n0\r\n\r\n")}, 64,
                  HTTPCLIENT_E_CHUNKLEN, 64, ""},
        ReplyCase{"sized body cut short by a close", {Send(kOkHeader + "Content-Length: 10\r\n\r\nshort")}, 64,
                  HTTPCLIENT_E_RECV, 64, "short"},
        ReplyCase{"chunk cut short by a close", {Send(kChunked + "a\r\nshort")}, 64, HTTPCLIENT_E_RECV, 64,
                  "short"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
      // gtest accepts only letters, digits and '_' in a test name, so "404 keeps its body" becomes
      // "404_keeps_its_body".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(HttpClient, RecordsTheAuthenticationKindOf401) {
  Outcome digest = Play({Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n")});
  EXPECT_EQ(digest.code, HTTPCLIENT_E_UNAUTHORIZED);
  // A Digest challenge records 2 and a Basic challenge records 1.
  EXPECT_EQ(digest.server_auth, 2);
  Outcome basic = Play({Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n")});
  EXPECT_EQ(basic.code, HTTPCLIENT_E_UNAUTHORIZED);
  EXPECT_EQ(basic.server_auth, 1);
}

TEST_F(HttpClient, AStatusOutsideTheListFails) {
  EXPECT_EQ(Play({Send("HTTP/1.1 306 Switch Proxy\r\n\r\n")}).code, HTTPCLIENT_E_STATUS);
}

TEST_F(HttpClient, ReadsATwoDigitChunkSize) {
  // "1f" is 31, so the chunk holds 31 'c' bytes.
  Outcome o = Play({Send(kChunked + "1f\r\n" + std::string(31, 'c') + "\r\n0\r\n\r\n")});
  EXPECT_EQ(o.code, HTTPCLIENT_OK);
  EXPECT_EQ(o.body, std::string(31, 'c'));
  EXPECT_EQ(o.size, 31);
}

// Replies that never end run into the one budget of the request.
TEST_F(HttpClient, StalledServersRunOutTheBudget) {
  struct StallCase {
    const char* name;
    std::vector<Act> script;
  };
  const StallCase cases[] = {
      {"no header", {Stall()}},
      {"half a header", {Send("HTTP/1.1 200 OK\r\n"), Stall()}},
      {"content length 0 kept open", {Send(kOkHeader + "Content-Length: 0\r\n\r\n"), Stall()}},
      {"body short of its length", {Send(kOkHeader + "Content-Length: 10\r\n\r\nabc"), Stall()}},
      {"chunked without its last chunk", {Send(kChunked + "3\r\nabc\r\n"), Stall()}},
  };
  // Each reply stops short of an end the client accepts, including a zero Content-Length while the
  // connection stays open. Each gives HTTPCLIENT_E_RECVTIMEOUT within the short budget and leaves
  // the size field at 64.
  for (const StallCase& c : cases) {
    Outcome o = Play(c.script, 64, kShortBudgetUs);
    EXPECT_EQ(o.code, HTTPCLIENT_E_RECVTIMEOUT) << c.name;
    EXPECT_EQ(o.size, 64) << c.name;
  }
}

TEST_F(HttpClient, ARefusedConnectionFailsAtTheFirstSend) {
  // A listener that is closed again leaves a port nobody accepts on.
  int port = ScriptServer({}, false).port();
  Outcome o = Get(port, 64, kBudgetUs);
  // Nothing is accepted on the port, and the request fails at sending rather than connecting.
  EXPECT_EQ(o.code, HTTPCLIENT_E_SEND);
  EXPECT_EQ(o.size, 64);
}

TEST_F(HttpClient, TheContextServesTheNextRequestAfterAFailure) {
  // One handle serves a timeout, a failing status and then a good reply in a row.
  EXPECT_EQ(Play({Stall()}, 64, kShortBudgetUs).code, HTTPCLIENT_E_RECVTIMEOUT);
  EXPECT_EQ(Play({Send("HTTP/1.1 404 Not Found\r\n\r\n")}).code, static_cast<int32_t>(0x80010115));
  Outcome o = Play({Send(kOkHeader + "Content-Length: 2\r\n\r\nok")});
  EXPECT_EQ(o.code, HTTPCLIENT_OK);
  EXPECT_EQ(o.body, "ok");
}

TEST_F(HttpClient, ClearsTheReplyBufferOverItsDeclaredSize) {
  ScriptServer server({Send("HTTP/1.1 200 OK\r\n\r\nab")});
  std::vector<char> buffer(16, 'x');
  HTTPClientInfo info;
  Fill(info, server.port(), buffer, kBudgetUs);
  // Only the declared 8 bytes are cleared: "ab" is followed by six NULs, and the last 8 of the 16
  // bytes keep their 'x'.
  info.buffer_size = 8;
  EXPECT_EQ(HTTPClient_Get(client_, &info), HTTPCLIENT_OK);
  EXPECT_EQ(std::string(buffer.data(), 8), std::string("ab\0\0\0\0\0\0", 8));
  EXPECT_EQ(std::string(buffer.data() + 8, 8), "xxxxxxxx");
}

TEST_F(HttpClient, ChecksTheRecordInOrder) {
  std::vector<char> buffer(16);
  struct ArgCase {
    const char* name;
    void (*edit)(HTTPClientInfo&);
    int32_t code;
  };
  // Each case breaks one field of an otherwise valid record; cases that break later fields rely on
  // earlier checks passing. Port 65616 does not fit in 16 bits, an empty host with host_address
  // 0xFFFFFFFF counts as no host, and a fully set proxy record still ends with HTTPCLIENT_E_INFO.
  const ArgCase cases[] = {
      {"time-out 0", [](HTTPClientInfo& i) { i.timeout_us = 0; }, HTTPCLIENT_E_TIMEOUTARG},
      {"no buffer", [](HTTPClientInfo& i) { i.buffer = nullptr; }, HTTPCLIENT_E_BUFFERARG},
      {"size 0", [](HTTPClientInfo& i) { i.buffer_size = 0; }, HTTPCLIENT_E_BUFFERSIZEARG},
      {"negative size", [](HTTPClientInfo& i) { i.buffer_size = -5; }, HTTPCLIENT_E_BUFFERSIZEARG},
      {"port 0", [](HTTPClientInfo& i) { i.port = 0; }, HTTPCLIENT_E_PORT},
      {"port past 65535", [](HTTPClientInfo& i) { i.port = 65536 + 80; }, HTTPCLIENT_E_PORT},
      {"no host", [](HTTPClientInfo& i) { i.host[0] = '\0'; }, HTTPCLIENT_E_HOST},
      {"broadcast host address counts as none",
       [](HTTPClientInfo& i) {
         i.host[0] = '\0';
         i.host_address = 0xFFFFFFFFu;
       },
       HTTPCLIENT_E_HOST},
      {"no path", [](HTTPClientInfo& i) { i.path[0] = '\0'; }, HTTPCLIENT_E_PATH},
      {"proxy without port", [](HTTPClientInfo& i) { i.connection_mode = 1; }, HTTPCLIENT_E_PROXYPORT},
      {"proxy without host",
       [](HTTPClientInfo& i) {
         i.connection_mode = 1;
         i.proxy_port = 8080;
       },
       HTTPCLIENT_E_PROXYHOST},
      {"proxy mode is not built",
       [](HTTPClientInfo& i) {
         i.connection_mode = 1;
         i.proxy_port = 8080;
         std::strcpy(i.proxy_host, "127.0.0.1");
       },
       HTTPCLIENT_E_INFO},
  };
  for (const ArgCase& c : cases) {
    HTTPClientInfo info;
    Fill(info, 80, buffer, kBudgetUs);
    c.edit(info);
    EXPECT_EQ(HTTPClient_Get(client_, &info), c.code) << c.name;
  }
  HTTPClientInfo info;
  Fill(info, 80, buffer, kBudgetUs);
  // A null handle is reported before a null record.
  EXPECT_EQ(HTTPClient_Get(nullptr, &info), HTTPCLIENT_E_HANDLE);
  EXPECT_EQ(HTTPClient_Get(client_, nullptr), HTTPCLIENT_E_INFO);
}

TEST(HttpClientLifetime, CreateAndReleaseCheckTheirArguments) {
  HTTPClientHandle h = nullptr;
  EXPECT_EQ(HTTPClient_Create(nullptr, HTTPCLIENT_VERSION), HTTPCLIENT_E_HANDLE);
  // A wrong version fails and leaves h null; releasing a null pointer or a pointer to a null
  // handle fails too, and a successful release sets the handle back to null.
  EXPECT_EQ(HTTPClient_Create(&h, 0x03020002), HTTPCLIENT_E_VERSION);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(HTTPClient_Release(nullptr), HTTPCLIENT_E_HANDLE);
  EXPECT_EQ(HTTPClient_Release(&h), HTTPCLIENT_E_HANDLE);
  ASSERT_EQ(HTTPClient_Create(&h, HTTPCLIENT_VERSION), HTTPCLIENT_OK);
  EXPECT_EQ(HTTPClient_Release(&h), HTTPCLIENT_OK);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
