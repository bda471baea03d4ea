// The small HTTP client over fake sockets: exact receive boundaries and
// exact timing, without a network.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netenv/fake_http_sockets.h"
#include "netenv/http_client.h"

namespace {

using netenv_test::FakeClock;
using netenv_test::FakeHttpSockets;

// size is the record's buffer_size after the call; body is the buffer text up to its first NUL.
struct Result {
  int32_t code;
  int32_t size;
  std::string body;
};

// The client is built on clock_ and sockets_, so every wait moves only clock_ and every receive
// takes the next piece from sockets_.pieces.
class HttpClientFake : public ::testing::Test {
 protected:
  void SetUp() override {
    netenv::HttpClientEnvironment env;
    env.clock = &clock_;
    env.sockets = &sockets_;
    ASSERT_EQ(HTTPClient_CreateWith(&client_, HTTPCLIENT_VERSION, env), HTTPCLIENT_OK);
  }
  void TearDown() override { EXPECT_EQ(HTTPClient_Release(&client_), HTTPCLIENT_OK); }

  // Each call gets a new zeroed buffer, so a reply that writes nothing gives an empty body, and
  // strnlen bounds a body that fills the whole buffer.
  Result Run(const char* host = "127.0.0.1", uint32_t budget_us = 1'000'000, size_t buffer_size = 256) {
    std::vector<char> buffer(buffer_size);
    HTTPClientInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.host, host);
    info.port = 8080;
    std::strcpy(info.path, "/x");
    info.timeout_us = budget_us;
    info.buffer = buffer.data();
    info.buffer_size = static_cast<int32_t>(buffer.size());
    int32_t code = HTTPClient_Get(client_, &info);
    return Result{code, info.buffer_size, std::string(buffer.data(), strnlen(buffer.data(), buffer.size()))};
  }

  // The clock starts at 1000 rather than 0.
  FakeClock clock_{{.start = 1000}};
  FakeHttpSockets sockets_{clock_};
  HTTPClientHandle client_ = nullptr;
};

struct SplitCase {
  const char* name;
  std::string reply;
  int32_t code;
  std::string body;
};

// Every receive boundary, one or two of them anywhere in the reply, must
// give the same outcome as the reply in one piece.
TEST_F(HttpClientFake, EveryReceiveBoundaryGivesTheSameReply) {
  // The 404 case expects the client's own nonzero code and still expects the body to be delivered.
  const SplitCase cases[] = {
      {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", HTTPCLIENT_OK, "hello world"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
       "0\r\n\r\n",
       HTTPCLIENT_OK, "Wikipedia in\r\n\r\nchunks."},
      {"until close", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nmissing", static_cast<int32_t>(0x80010115),
       "missing"},
  };
  for (const SplitCase& c : cases) {
    const std::string& expected_body = c.body;
    size_t n = c.reply.size();
    // All single splits, and a coarse grid of double splits.
    std::vector<std::vector<size_t>> splits;
    // For a reply of n bytes this gives all n - 1 single cuts, each leaving a non-empty first and
    // last piece.
    for (size_t i = 1; i < n; ++i) splits.push_back({i});
    // Double cuts take every seventh first position from 1 and every eleventh second position
    // after it; for n = 50 the first cut runs 1, 8, ..., 43.
    for (size_t i = 1; i < n; i += 7)
      for (size_t j = i + 1; j < n; j += 11) splits.push_back({i, j});
    for (const auto& at : splits) {
      // Cleared first so pieces left unread by the previous split cannot run into this reply.
      sockets_.pieces.clear();
      size_t from = 0;
      for (size_t cut : at) {
        sockets_.pieces.push_back(c.reply.substr(from, cut - from));
        from = cut;
      }
      // The tail always becomes the last piece; once the deque is empty, Recv returns 0, which
      // ends the until-close reply.
      sockets_.pieces.push_back(c.reply.substr(from));
      // An 8192-byte buffer keeps every case clear of HTTPCLIENT_E_BUFFERFULL.
      Result r = Run("127.0.0.1", 1'000'000, 8192);
      ASSERT_EQ(r.code, c.code) << c.name << " split at " << at[0] << (at.size() > 1 ? "," + std::to_string(at[1]) : "");
      ASSERT_EQ(r.body, expected_body) << c.name << " split at " << at[0];
      ASSERT_EQ(r.size, static_cast<int32_t>(expected_body.size())) << c.name;
    }
  }
}

TEST_F(HttpClientFake, ChunkSizeLineSplitAfterThePreviousChunkIsReadWhole) {
  // "\r\n1000\r" fills the seven bytes the size is first looked for in;
  // the line's "\n" comes with the next receive.
  std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk 0x1000 holds 4096 'z' bytes, so the expected body is "ab" followed by 4096 'z'.
  sockets_.pieces = {header + "2\r\nab", "\r\n1000\r", "\n" + std::string(0x1000, 'z'), "\r\n0\r\n\r\n"};
  Result r = Run("127.0.0.1", 1'000'000, 8192);
  EXPECT_EQ(r.code, HTTPCLIENT_OK);
  EXPECT_EQ(r.body, "ab" + std::string(0x1000, 'z'));
}

TEST_F(HttpClientFake, NonHexCharactersInAChunkSizeAreSkipped) {
  // "1x2" reads as 0x12, so the chunk is 18 bytes and the 'x' does not stop the size.
  sockets_.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1x2\r\n" + std::string(0x12, 'k') +
                     "\r\n0\r\n\r\n"};
  Result r = Run();
  EXPECT_EQ(r.code, HTTPCLIENT_OK);
  EXPECT_EQ(r.body, std::string(0x12, 'k'));
  EXPECT_EQ(r.size, 0x12);
}

TEST_F(HttpClientFake, AFirstChunkSizeFailureEndsTheRequest) {
  sockets_.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnot a size line"};
  Result r = Run();
  EXPECT_EQ(r.code, HTTPCLIENT_E_CHUNKLEN);
  // 256 is Run's default buffer size; the buffer stays zeroed, so the body is empty.
  EXPECT_EQ(r.size, 256) << "the caller's size is kept after a failure";
  EXPECT_EQ(r.body, "");
}

TEST_F(HttpClientFake, PartialSendsAreContinued) {
  // Five bytes per Send means the request goes out in many partial sends; it starts with the GET
  // line and ends with the blank line only if every piece was sent in order.
  sockets_.send_piece = 5;
  sockets_.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"};
  EXPECT_EQ(Run().code, HTTPCLIENT_OK);
  EXPECT_EQ(sockets_.sent.rfind("GET /x HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(sockets_.sent.substr(sockets_.sent.size() - 4), "\r\n\r\n");
}

TEST_F(HttpClientFake, AHostNameIsLookedUpOnceAndADottedTextNever) {
  sockets_.pieces = {"HTTP/1.1 200 OK\r\n\r\nx"};
  // A name goes through Resolve once, and the Host line carries that name with the port.
  EXPECT_EQ(Run("gateway.invalid").code, HTTPCLIENT_OK);
  EXPECT_EQ(sockets_.resolves, 1);
  EXPECT_EQ(sockets_.resolved_host, "gateway.invalid");
  EXPECT_NE(sockets_.sent.find("Host: gateway.invalid:8080\r\n"), std::string::npos);

  // The counter is reset so the next check shows that dotted text is parsed without Resolve being
  // called.
  sockets_.resolves = 0;
  sockets_.pieces = {"HTTP/1.1 200 OK\r\n\r\nx"};
  EXPECT_EQ(Run("10.0.0.138").code, HTTPCLIENT_OK);
  EXPECT_EQ(sockets_.resolves, 0);
  EXPECT_EQ(sockets_.connected_address, 0x8A00000Au);  // 10.0.0.138, network order
  EXPECT_EQ(sockets_.connected_port, 8080);
}

TEST_F(HttpClientFake, SocketSetupFailuresEndTheRequest) {
  // The dotted default host used after this never reaches Resolve, so only the open failure
  // decides the second code.
  sockets_.resolve_fails = true;
  EXPECT_EQ(Run("nowhere.invalid").code, HTTPCLIENT_E_RESOLVE);
  sockets_.resolve_fails = false;
  sockets_.open_fails = true;
  EXPECT_EQ(Run().code, HTTPCLIENT_E_SOCKETCREATE);
}

// One budget covers connecting, sending and receiving.
TEST_F(HttpClientFake, TheBudgetIsSharedByEveryWait) {
  struct BudgetCase {
    const char* name;
    uint32_t connect_ms;
    uint32_t receive_ms;
    int32_t code;
    bool request_sent;
    int receives;
  };
  // The budget is 1,000,000 us, or 1000 ms. 1500 ms of connecting exceeds it before anything is
  // sent. 700 + 400 = 1100 ms runs out during the wait for the reply, so Recv is never called. 500
  // + 400 = 900 ms leaves room for one receive. Each case closes the socket exactly once.
  const BudgetCase cases[] = {
      {"connect takes it all", 1500, 0, HTTPCLIENT_E_CONNECTTIMEOUT, false, 0},
      // The wait for the reply uses up the rest: nothing is read after it.
      {"connect leaves too little for the reply", 700, 400, HTTPCLIENT_E_RECVTIMEOUT, true, 0},
      {"connect leaves enough", 500, 400, HTTPCLIENT_OK, true, 1},
  };
  for (const BudgetCase& c : cases) {
    sockets_.sent.clear();
    sockets_.receives = 0;
    sockets_.closes = 0;
    // connect_delay_ms is charged only on the first write wait, so the flag is cleared for each
    // case.
    sockets_.connect_waited = false;
    sockets_.connect_delay_ms = c.connect_ms;
    sockets_.receive_delay_ms = c.receive_ms;
    sockets_.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    Result r = Run("127.0.0.1", 1'000'000);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(!sockets_.sent.empty(), c.request_sent) << c.name;
    EXPECT_EQ(sockets_.receives, c.receives) << c.name;
    EXPECT_EQ(sockets_.closes, 1) << c.name;
  }
}

TEST_F(HttpClientFake, ABudgetAlreadySpentFailsBeforeTheWait) {
  // The clock jumps between the connect step's mark and its first charge.
  FakeClock clock({.step_per_read = 600, .sleeps_move_time = false});
  FakeHttpSockets sockets(clock_);
  netenv::HttpClientEnvironment env;
  env.clock = &clock;
  env.sockets = &sockets;
  HTTPClientHandle client = nullptr;
  ASSERT_EQ(HTTPClient_CreateWith(&client, HTTPCLIENT_VERSION, env), HTTPCLIENT_OK);
  std::vector<char> buffer(16);
  HTTPClientInfo info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.host, "127.0.0.1");
  info.port = 80;
  std::strcpy(info.path, "/");
  info.timeout_us = 500'000;
  info.buffer = buffer.data();
  info.buffer_size = 16;
  EXPECT_EQ(HTTPClient_Get(client, &info), HTTPCLIENT_E_CONNECTTIMEOUT);
  // No wait was made, yet the socket was still closed once.
  EXPECT_FALSE(sockets.connect_waited);
  EXPECT_EQ(sockets.closes, 1);
  EXPECT_EQ(HTTPClient_Release(&client), HTTPCLIENT_OK);
}

}  // namespace
