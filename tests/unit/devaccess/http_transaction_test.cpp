/*
 * Runs RunHttpTransaction and the body readers against LoopbackServer scripts to check how one
 * request and its reply travel through a NetService. The fixture builds one service per test.
 * Fetch runs a transaction, reads the body only when the transaction returns kNetOk, and then
 * asserts that the service has no pending operations. The cases cover exact header and body
 * splitting, replies that arrive in small pieces, malformed or silent servers, refused
 * connections, the single Digest resend on a new connection, trace lines written from the worker,
 * and many concurrent transactions through one service.
 */
#include "devaccess/http_transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "devaccess/net_status.h"
#include "platform/trace.h"
#include "support/loopback_server.h"
#include "support/wait_for.h"

namespace devaccess {
namespace {

using testing_support::LoopbackServer;

// Holds what a Fetch saw: the transaction status, the raw header up to and including the blank
// line, the body, and the Content-Length the reply gave.
struct Fetched {
  int32_t status;
  std::string header;
  std::string body;
  uint64_t content_length;
};

class HttpTransactionTest : public ::testing::Test {
 protected:
  // Every target here is a numeric loopback address, and the service is built with read_system_dns
  // off.
  void SetUp() override {
    NetServiceOptions options;
    options.read_system_dns = false;
    ASSERT_EQ(NetService::Create(options, service_), kNetOk);
  }

  // The setter results are ignored, so a value that does not fit leaves that field as it was. The
  // defaults give Basic credentials.
  HttpTarget Target(const LoopbackServer& server, const char* path = "/cgi-bin/test.cgi", const char* user = "root",
                    const char* password = "pass") {
    HttpTarget t;
    SetTargetHost(t, "127.0.0.1", server.port());
    SetTargetText(t.path, path);
    SetTargetText(t.user, user);
    SetTargetText(t.password, password);
    return t;
  }

  // The body is read through the connection left in result, and only on kNetOk. The pending check
  // after every path shows that success and failure alike leave no operation outstanding.
  Fetched Fetch(const HttpTarget& target, uint32_t timeout = 5000) {
    HttpResult result;
    Fetched f{};
    f.status = RunHttpTransaction(*service_, target, timeout, result, &f.header);
    f.content_length = result.content_length;
    if (f.status == kNetOk) {
      EXPECT_EQ(ReadBodyGrowable(*service_, result.connection, f.body), kNetOk);
    }
    EXPECT_EQ(service_->PendingOperations(), 0u);
    return f;
  }

  std::unique_ptr<NetService> service_;
};

// Builds a 200 reply whose Content-Length is the body's byte count.
std::string Ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of key="..." in an Authorization header.
std::string Field(const std::string& request, const std::string& key) {
  size_t at = request.find(key + "=\"");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  // Without a closing quote, the substring runs to the end of the request.
  return request.substr(at, request.find('"', at) - at);
}

// The body itself contains a blank line, so only the first CRLF CRLF may end the header, and the
// header text keeps that terminator.
TEST_F(HttpTransactionTest, HeaderAndBodyAreSeparatedExactly) {
  LoopbackServer server(LoopbackServer::Reply(Ok("line1\r\n\r\nline2")));
  Fetched f = Fetch(Target(server));
  EXPECT_EQ(f.status, kNetOk);
  EXPECT_EQ(f.header, "HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\n");
  EXPECT_EQ(f.body, "line1\r\n\r\nline2");
  EXPECT_EQ(f.content_length, 14u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /cgi-bin/test.cgi HTTP/1.0\r\nUser-Agent: ORNX (ver=40)\r\nAccept: */*\r\nHost: 127.0.0.1\r\n"
            "Authorization: Basic cm9vdDpwYXNz\r\n\r\n");
}

TEST_F(HttpTransactionTest, RepliesFedInSmallPieces) {
  const std::string reply = Ok(std::string(3000, 'b') + "end");
  // The first 80 bytes go out in pieces of 1 + at % 3 bytes: at 0 sends 1, at 1 sends 2, at 3
  // sends 1. The rest go out in 700-byte pieces, with a pause after each so that the pieces arrive
  // separately.
  LoopbackServer server([&](int fd, const std::string&, int) {
    for (size_t at = 0; at < reply.size();) {
      size_t piece = at < 80 ? 1 + at % 3 : 700;
      LoopbackServer::Send(fd, reply.substr(at, piece));
      at += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(at < 80 ? 1 : 5));
    }
  });
  Fetched f = Fetch(Target(server));
  EXPECT_EQ(f.status, kNetOk);
  EXPECT_EQ(f.body, std::string(3000, 'b') + "end");
}

// Each case must end with its listed status after exactly one connection. A 51-character realm is
// over the limit, so that challenge is refused without a resend.
TEST_F(HttpTransactionTest, BrokenServersEndWithCleanCodes) {
  const struct {
    const char* name;
    LoopbackServer::Script script;
    int32_t status;
  } cases[] = {
      {"header over 20000 bytes",
       LoopbackServer::Reply("HTTP/1.0 200 OK\r\nX-Long: " + std::string(25000, 'x') + "\r\n\r\nbody"), kHttpNotHttp},
      // 20 + 19975 + 4 = 19999 bytes fill the buffer up to its terminating NUL.
      {"header of exactly the room",
       LoopbackServer::Reply("HTTP/1.0 200 OK\r\nX: " + std::string(19975, 'x') + "\r\n\r\n"), kNetOk},
      {"header one byte over the room",
       LoopbackServer::Reply("HTTP/1.0 200 OK\r\nX: " + std::string(19976, 'x') + "\r\n\r\n"), kHttpNotHttp},
      {"not HTTP", LoopbackServer::Reply("SSH-2.0-OpenSSH_9.2\r\n\r\n"), kHttpNotHttp},
      {"closes without a reply", [](int, const std::string&, int) {}, kNetPeerClosed},
      {"closes inside the header", LoopbackServer::Reply("HTTP/1.0 200 OK\r\nContent-Le"), kNetPeerClosed},
      {"302", LoopbackServer::Reply("HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n"), kHttpOtherStatus},
      {"404", LoopbackServer::Reply("HTTP/1.0 404 Not Found\r\n\r\n"), kHttpNotFound},
      {"digest challenge with an over-long realm",
       LoopbackServer::Reply("HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"" + std::string(51, 'r') +
                             "\", nonce=\"n\"\r\n\r\n"),
       kHttpAuthFailed},
      {"digest challenge with an over-long nonce",
       LoopbackServer::Reply("HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"" +
                             std::string(5000, 'n') + "\"\r\n\r\n"),
       kHttpAuthFailed},
      {"digest challenge without closing quote",
       LoopbackServer::Reply("HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r, nonce=n\r\n\r\n"), kHttpAuthFailed},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.script);
    Fetched f = Fetch(Target(server));
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(server.connections(), 1) << c.name;
  }
}

TEST_F(HttpTransactionTest, SilentServerTimesOut) {
  // The server holds the connection open without replying until the client closes it.
  LoopbackServer server([&](int fd, const std::string&, int) { server.WaitForClientClose(fd); });
  HttpTarget target = Target(server);
  // A 100 ms receive time-out ends the wait long before the 60 s operation time-out.
  target.receive_timeout_ms = 100;
  EXPECT_EQ(Fetch(target, 60000).status, kNetTimedOut);
  // Without a receive time-out the operation time-out applies.
  target.receive_timeout_ms = 0;
  EXPECT_EQ(Fetch(target, 100).status, kNetTimedOut);
}

// The server is destroyed at the end of this scope, so its port has no listener when the connect
// runs.
TEST_F(HttpTransactionTest, RefusedConnection) {
  uint16_t port;
  {
    LoopbackServer gone(LoopbackServer::Reply(""));
    port = gone.port();
  }
  HttpTarget t;
  SetTargetHost(t, "127.0.0.1", port);
  SetTargetText(t.path, "/");
  EXPECT_EQ(Fetch(t).status, kNetRefused);
}

// Runs once with qop and once without. The first connection always gets the challenge. Later
// connections get 200 only if the response field equals the digest computed from the request's own
// cnonce, and the challenge again otherwise, so a wrong digest ends in failure.
TEST_F(HttpTransactionTest, DigestChallengeGetsExactlyOneResendOnANewConnection) {
  for (const char* qop : {"auth", ""}) {
    std::string challenge = std::string("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", ") +
                            "nonce=\"abc123\"" + (*qop ? ", qop=\"auth\"" : "") + "\r\n\r\n";
    LoopbackServer server([&](int fd, const std::string& request, int index) {
      if (index == 0) return LoopbackServer::Send(fd, challenge);
      std::string expected = DigestResponse("root", "cam", "pass", "GET", "/cgi-bin/test.cgi", "abc123",
                                            *qop ? "00000001" : "", Field(request, "cnonce"), qop);
      LoopbackServer::Send(fd, Field(request, "response") == expected ? Ok("in") : challenge);
    });
    HttpTarget target = Target(server);
    SetTargetText(target.query, "?a=1");
    Fetched f = Fetch(target);
    EXPECT_EQ(f.status, kNetOk) << qop;
    EXPECT_EQ(f.body, "in");
    // Exactly two connections: the resend uses a new one and there is no third.
    ASSERT_EQ(server.connections(), 2);
    std::string second = server.requests()[1];
    EXPECT_NE(second.find("GET /cgi-bin/test.cgi?a=1 HTTP/1.0\r\n"), std::string::npos);
    // The request line keeps ?a=1, but the digest uri is the path alone.
    EXPECT_EQ(Field(second, "uri"), "/cgi-bin/test.cgi");
    if (*qop) {
      EXPECT_NE(second.find("qop=\"auth\",nc=00000001,cnonce=\""), std::string::npos);
      // The generated cnonce is 32 characters long.
      EXPECT_EQ(Field(second, "cnonce").size(), 32u);
    } else {
      EXPECT_EQ(second.find("cnonce"), std::string::npos);
    }
  }
}

// The resend and the end run on the service's worker, for the caller's device.
TEST_F(HttpTransactionTest, TheWorkersLinesNameTheStartersDevice) {
  const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n\r\n";
  LoopbackServer server([&](int fd, const std::string&, int index) {
    LoopbackServer::Send(fd, index == 0 ? challenge : Ok("in"));
  });
  // Trace lines go to stderr, which is captured while tracing is on and the TraceDevice is in
  // scope.
  platform::SetTraceEnabled(true);
  testing::internal::CaptureStderr();
  {
    platform::TraceDevice traced("192.168.0.21");
    EXPECT_EQ(Fetch(Target(server)).status, kNetOk);
  }
  platform::SetTraceEnabled(false);
  std::istringstream lines(testing::internal::GetCapturedStderr());
  int requests = 0, done = 0;
  // Every HttpTransaction line, including those the worker writes for the resend and the end, must
  // name the device set on the starting thread. The two GET lines are the first request and the
  // resend, and the single done line carries status 0.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[HttpTransaction]") == std::string::npos) continue;
    EXPECT_NE(line.find(" 192.168.0.21 [HttpTransaction] "), std::string::npos) << line;
    requests += line.find("] GET /cgi-bin/test.cgi") != std::string::npos ? 1 : 0;
    done += line.find(" done 0x00000000") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(done, 1);
}

// Every case ends in kHttpAuthFailed. A repeated Digest challenge allows one resend, a Basic
// challenge to Basic credentials allows none, and an empty user resends once with no Authorization
// line. Alternating schemes allow two resends, and a 407 Digest challenge without a nonce allows
// none.
TEST_F(HttpTransactionTest, AuthenticationFailures) {
  const std::string digest = "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n\r\n";
  const std::string basic = "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
  const struct {
    const char* name;
    const char* user;
    std::vector<std::string> replies;  // by connection, the last repeats
    int connections;
    int with_authorization;
  } cases[] = {
      {"the same digest challenge twice", "root", {digest}, 2, 2},
      {"basic challenge to basic credentials", "root", {basic}, 1, 1},
      {"empty user never sends credentials", "", {digest}, 2, 0},
      {"a server that keeps switching schemes", "root", {digest, basic}, 3, 3},
      {"proxy challenge", "root", {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: Digest realm=\"p\"\r\n\r\n"}, 1, 1},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](int fd, const std::string&, int index) {
      // Each connection gets replies[index % size], so with two replies the server alternates
      // between Digest and Basic.
      LoopbackServer::Send(fd, c.replies[static_cast<size_t>(index) % c.replies.size()]);
    });
    EXPECT_EQ(Fetch(Target(server, "/p", c.user)).status, kHttpAuthFailed) << c.name;
    EXPECT_EQ(server.connections(), c.connections) << c.name;
    int with = 0;
    // Counts the requests that carry an Authorization line.
    for (const auto& r : server.requests()) with += r.find("Authorization: ") != std::string::npos;
    EXPECT_EQ(with, c.with_authorization) << c.name;
  }
}

// The buffer reader keeps one byte of the capacity for a terminating NUL. A 99-byte body in 100
// bytes is read whole yet still reports kNetMoreData, 98 bytes give kNetOk, and a capacity of 1
// leaves room for no data.
TEST_F(HttpTransactionTest, BufferReaderStopsOneByteShortOfTheCapacity) {
  const struct {
    size_t body;
    size_t capacity;
    int32_t status;
    size_t received;
  } cases[] = {
      {99, 100, kNetMoreData, 99},  // fits exactly, and still "more data"
      {98, 100, kNetOk, 98},
      {5000, 100, kNetMoreData, 99},
      {0, 1, kNetMoreData, 0},
      {0, 10, kNetOk, 0},
  };
  for (const auto& c : cases) {
    std::string body;
    for (size_t i = 0; i < c.body; ++i) body += static_cast<char>('a' + i % 26);
    LoopbackServer server(LoopbackServer::Reply(Ok(body)));
    HttpResult result;
    ASSERT_EQ(RunHttpTransaction(*service_, Target(server), 5000, result), kNetOk);
    // The 16 guard bytes past the capacity must stay '#', and received starts at 7 so that a read
    // of nothing is seen to write 0.
    std::string buffer(c.capacity + 16, '#');
    size_t received = 7;
    EXPECT_EQ(ReadBodyToBuffer(*service_, result.connection, buffer.data(), c.capacity, received), c.status)
        << c.body << "/" << c.capacity;
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(buffer.substr(0, received), body.substr(0, received));
    EXPECT_EQ(buffer[received], '\0');
    EXPECT_EQ(buffer.substr(c.capacity), std::string(16, '#')) << "wrote past the buffer";
    // Waits, rather than checking once, until the service reports no pending operations before the
    // next case starts.
    EXPECT_TRUE(testing_support::WaitFor([&] { return service_->PendingOperations() == 0; }));
  }
}

TEST_F(HttpTransactionTest, GrowableReaderTakesLargeBodies) {
  std::string body;
  // The body grows until it is at least 300000 bytes.
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
  LoopbackServer server(LoopbackServer::Reply(Ok(body)));
  Fetched f = Fetch(Target(server));
  EXPECT_EQ(f.status, kNetOk);
  EXPECT_EQ(f.body, body);
}

// Sixteen threads each run 20 transactions against their own server through one service. Each body
// must name that thread's server, so a reply delivered to the wrong caller is not counted.
TEST_F(HttpTransactionTest, SixteenServersFromSixteenThreadsThroughOneWorker) {
  constexpr int kServers = 16, kRounds = 20;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  for (int i = 0; i < kServers; ++i)
    servers.push_back(std::make_unique<LoopbackServer>(LoopbackServer::Reply(Ok("server " + std::to_string(i)))));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kServers; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        HttpResult result;
        HttpTarget target = Target(*servers[static_cast<size_t>(i)]);
        // A failed transaction is skipped and is then simply missing from good.
        if (RunHttpTransaction(*service_, target, 10000, result) != kNetOk) continue;
        std::string body;
        if (ReadBodyGrowable(*service_, result.connection, body) == kNetOk && body == "server " + std::to_string(i))
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kServers * kRounds);
  // Each server saw one connection per round.
  for (const auto& s : servers) EXPECT_EQ(s->connections(), kRounds);
  EXPECT_EQ(service_->PendingOperations(), 0u);
}

// An empty path, or one containing a blank, is refused with kNetInvalidArgument before any
// connection is made.
TEST_F(HttpTransactionTest, InvalidTargetsStartNothing) {
  LoopbackServer server(LoopbackServer::Reply(Ok("")));
  HttpTarget no_path = Target(server, "");
  HttpResult result;
  EXPECT_EQ(RunHttpTransaction(*service_, no_path, 1000, result), kNetInvalidArgument);
  HttpTarget bad = Target(server, "/a b");
  EXPECT_EQ(RunHttpTransaction(*service_, bad, 1000, result), kNetInvalidArgument);
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace devaccess
