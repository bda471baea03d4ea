/*
 * Tests the DDNS client library through its C entry points. A fake clock and a scripted fake
 * network go in through ddns::Environment, so no real traffic or real waiting happens, and one
 * further test runs over real loopback sockets. Each fixture test initialises a client, queues the
 * service's replies one connection at a time with Script, and calls a register, key-request or
 * public-address function. It then checks the result code, where the client connected, what it
 * sent (decoded back with the codec), how far the fake clock moved, and that the key never reached
 * the captured log. TearDown releases the handle after every fixture test.
 */
#include "ddns/ddns_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ddns/fake_network.h"
#include "ddns/orva_str_codec.h"
#include "ddns/public_ip.h"
#include "netenv/log_capture.h"

namespace {

using ddns_test::Connection;
using ddns_test::FakeClock;
using ddns_test::FakeNetwork;

// Returns the address in network byte order, the form that the name table, the fake connections
// and the client's results use.
uint32_t Be(const char* dotted) {
  uint32_t a = 0;
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// Drops the last two characters, the "\r\n" every client line ends with (as the register test
// checks), and decodes the hex body. The buffer holds half the encoded length plus one for the
// terminator. A failed decode becomes a marker string, so a mismatch shows up in the failure
// message.
std::string Decoded(const std::string& line) {
  std::string encoded = line.substr(0, line.size() - 2);
  std::string out(encoded.size() / 2 + 1, '\0');
  int32_t size = static_cast<int32_t>(out.size());
  int32_t n = ORVAStrCodec_Decode(encoded.data(), static_cast<int32_t>(encoded.size()), out.data(), &size);
  return n < 0 ? std::string("<undecodable>") : out.substr(0, static_cast<size_t>(n));
}

// The struct is zeroed first, so firmware and server keep a terminator after strncpy of size - 1,
// and a short MAC is left zero-padded.
DDNSClientInitInfo Info(const char* mac = "0002D1112233", const char* firmware = "FD-0102",
                        const char* server = "ddns.test") {
  DDNSClientInitInfo info;
  std::memset(&info, 0, sizeof info);
  info.version = DDNSCLIENT_VERSION;
  // All 13 bytes may carry characters: a 13-character MAC has no NUL.
  std::memcpy(info.mac, mac, std::min(std::strlen(mac), sizeof info.mac));
  std::strncpy(info.firmware, firmware, sizeof info.firmware - 1);
  std::strncpy(info.server, server, sizeof info.server - 1);
  return info;
}

class DdnsClient : public ::testing::Test {
 protected:
  // net_ is built on clock_, so clock_ must stay declared before net_. Only the names in this
  // table resolve, and any other name fails to resolve.
  DdnsClient() : net_(clock_) {
    net_.names = {{"ddns.test", Be("198.51.100.20")}, {"cam.test", Be("203.0.113.1")},
                  {"other.test", Be("198.51.100.99")}, {"checkip.dyndns.org", Be("198.51.100.23")},
                  {"ip1.dynupdate.no-ip.com", Be("198.51.100.21")}};
    env_.clock = &clock_;
    env_.sockets = &net_;
  }
  // Runs after every fixture test, including those whose Init failed and left client_ null, and
  // Release must return 0 in both cases.
  void TearDown() override { EXPECT_EQ(DDNSClient_Release(&client_), 0); }

  int32_t Init(const DDNSClientInitInfo& info) { return DDNSClient_InitialWith(&client_, &info, env_); }

  DDNSClientRequest Request(uint32_t provider = 5) {
    DDNSClientRequest r{};
    r.provider = provider;
    r.host = "cam.test";
    r.email = "me@example.org";
    r.key = "s3cret";
    return r;
  }

  // Queues one connection. The client's connections take the queued entries in order, as the loops
  // that index connections by open count rely on. pieces are the chunks the service sends. stall
  // marks a connection that goes silent after its pieces, as the silent-server tests use it.
  Connection& Script(std::deque<std::string> pieces, bool stall = false) {
    net_.connections.emplace_back();
    net_.connections.back().pieces = std::move(pieces);
    net_.connections.back().stall = stall;
    return net_.connections.back();
  }

  FakeClock clock_{{.start = 5000}};
  FakeNetwork net_;
  ddns::Environment env_;
  DDNSClientHandle client_ = nullptr;
  netenv_test::LogCapture log_;  // the key must never reach the console
};

// Checks run in order: null arguments, then the version, then the MAC, then the firmware. The MAC
// must be exactly 12 hex digits, and the list covers 11, 13, a non-hex letter, a space and empty.
// Lowercase hex is accepted. Every failure leaves client_ null.
TEST_F(DdnsClient, InitialChecksInOrder) {
  EXPECT_EQ(DDNSClient_InitialWith(nullptr, nullptr, env_), DDNSCLIENT_E_INVALIDARG);
  DDNSClientInitInfo info = Info();
  info.version = 0x03000401;
  EXPECT_EQ(Init(info), DDNSCLIENT_E_VERSION);
  for (const char* mac : {"0002D111223", "0002D11122334", "0002D111223G", "0002D1 12233", ""}) {
    EXPECT_EQ(Init(Info(mac)), DDNSCLIENT_E_MAC) << mac;
    EXPECT_EQ(client_, nullptr);
  }
  EXPECT_EQ(Init(Info("0002d1aabbcc", "")), DDNSCLIENT_E_FIRMWARE);
  EXPECT_EQ(client_, nullptr);
  EXPECT_EQ(Init(Info("0002d1aabbcc")), 0);
  EXPECT_NE(client_, nullptr);
}

// A server name that does not resolve does not fail Initial. Register then fails with
// DDNSCLIENT_E_SERVERNAME before opening any connection. With DDNSCLIENT_FLAG_SERVER, the
// request's own server is resolved at call time instead, and it fails or succeeds on its own.
TEST_F(DdnsClient, UnresolvableServerIsIgnoredAndThenMissing) {
  ASSERT_EQ(Init(Info("0002D1112233", "FD", "nowhere.test")), 0);
  DDNSClientRequest r = Request();
  uint32_t address = 0;
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), DDNSCLIENT_E_SERVERNAME);
  EXPECT_EQ(net_.opened(), 0u);
  // The request's own server name rescues it, when it resolves.
  r.flags = DDNSCLIENT_FLAG_SERVER;
  r.server = "missing.test";
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), DDNSCLIENT_E_SERVERNAME);
  r.server = "ddns.test";
  Script({"AbCdEfGhIj\n", "retc=0\n"});
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), 0);
}

// Providers 0, 4, 6, 23 and 25 are refused, while 5 and 24 work in the other tests. A missing key
// or email refuses Register, an empty host refuses RequestKey, and a null request or null output
// pointer is refused. None of these opens a connection or resolves anything beyond Initial's
// lookup.
TEST_F(DdnsClient, RequestsAreCheckedBeforeAnyTraffic) {
  ASSERT_EQ(Init(Info()), 0);
  uint32_t address = 0;
  for (uint32_t provider : {0u, 4u, 6u, 23u, 25u}) {
    DDNSClientRequest r = Request(provider);
    EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), DDNSCLIENT_E_INVALIDARG);
    EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 5), DDNSCLIENT_E_INVALIDARG);
  }
  DDNSClientRequest r = Request();
  r.key = "";
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), DDNSCLIENT_E_INVALIDARG);
  r = Request();
  r.email = nullptr;
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, &address), DDNSCLIENT_E_INVALIDARG);
  r = Request();
  r.host = "";
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 5), DDNSCLIENT_E_INVALIDARG);
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, nullptr, 5, &address), DDNSCLIENT_E_INVALIDARG);
  r = Request();
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 5, nullptr), DDNSCLIENT_E_INVALIDARG);
  EXPECT_EQ(net_.opened(), 0u);
  // Only Initial's check of the server name went out.
  EXPECT_EQ(net_.resolved, std::vector<std::string>{"ddns.test"});
}

// The service sends a salt line, and the client answers with one encoded line ending in "\r\n".
// The reply arrives split across two pieces and must be joined before "retc=0:host:address" is
// read. The address comes back in network order, and the connection is closed. A budget of 0 still
// lets an exchange whose replies are ready succeed.
TEST_F(DdnsClient, RegisterSendsTheEncodedLineAndTakesTheAddress) {
  ASSERT_EQ(Init(Info()), 0);
  Connection& c = Script({"AbCdEfGhIj\n", "retc=0:cam.test:", "198.51.100.7\n"});
  DDNSClientRequest r = Request(24);
  uint32_t address = 0;
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 0, &address), 0);
  EXPECT_EQ(address, Be("198.51.100.7"));
  EXPECT_EQ(c.address, Be("198.51.100.20"));
  EXPECT_EQ(c.port, 3495);
  ASSERT_GE(c.sent.size(), 2u);
  EXPECT_EQ(c.sent.substr(c.sent.size() - 2), "\r\n");
  EXPECT_EQ(Decoded(c.sent),
            "salt=AbCdEfGhIj&MAC=0002D1112233&email=me@example.org&key=s3cret&hostname=cam.test"
            "&firmwareversion=FD-0102");
  EXPECT_TRUE(c.closed);
  // The key must not appear anywhere in the captured log.
  EXPECT_EQ(log_.All().find("s3cret"), std::string::npos);
}

// RequestKey needs no key. Its line starts with "forgetpassword&" and carries salt, email and
// hostname. retc=1 maps to DDNS_R_KEY_MISMATCH, and a connection closed after the salt maps to
// DDNS_R_UNKNOWN_RESPONSE.
TEST_F(DdnsClient, RequestKeyResults) {
  ASSERT_EQ(Init(Info()), 0);
  Connection& ok = Script({"AbCdEfGhIj\n", "retc=0\n"});
  DDNSClientRequest r = Request();
  r.key = nullptr;  // not needed to ask for it
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 0), 0);
  EXPECT_EQ(Decoded(ok.sent), "forgetpassword&salt=AbCdEfGhIj&email=me@example.org&hostname=cam.test");
  Script({"AbCdEfGhIj\n", "retc=1\n"});
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 0), DDNS_R_KEY_MISMATCH);
  Script({"AbCdEfGhIj\n"});  // closed right after the salt: an empty reply
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 0), DDNS_R_UNKNOWN_RESPONSE);
}

TEST_F(DdnsClient, WrongSaltIsRetriedUntilTheBudgetEnds) {
  ASSERT_EQ(Init(Info()), 0);
  // None of these replies is a salt in the form the other scripts send, ten characters then a line
  // feed. Forty are queued so that the 4 s budget, not the queue, ends the run.
  for (int i = 0; i < 40; ++i) Script({i % 2 ? "0123456789ab" : "0123456789"});
  DDNSClientRequest r = Request();
  uint32_t address = 0;
  const uint32_t start = clock_.Now();
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 4, &address), DDNS_R_NETWORK);
  // A pause between tries: a few connections within 4 s, not a flood.
  EXPECT_GE(net_.opened(), 2u);
  EXPECT_LE(net_.opened(), 6u);
  EXPECT_GT(clock_.Now() - start, 4000u);
  // No try got as far as sending a request line.
  for (size_t i = 0; i < net_.opened(); ++i) EXPECT_EQ(net_.connections[i].sent, "");
}

// The first connection goes silent after its salt, so the client opens a second one and asks the
// service for the public address with "checkIP&" plus the new salt. The reply matches what
// cam.test resolves to in the name table, so Register counts as success and returns that address.
TEST_F(DdnsClient, SilentServerButTheNameAlreadyPointsAtThePublicAddress) {
  ASSERT_EQ(Init(Info()), 0);
  Script({"AbCdEfGhIj\n"}, /*stall=*/true);
  Connection& check = Script({"KlMnOpQrSt\n", "retc=0:203.0.113.1\r\n"});
  DDNSClientRequest r = Request();
  uint32_t address = 0;
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 10, &address), 0);
  EXPECT_EQ(address, Be("203.0.113.1"));
  EXPECT_EQ(Decoded(check.sent), "checkIP&KlMnOpQrSt");
}

// other.test resolves to an address other than the one the check reports, and unknown.test does
// not resolve, so it opens no check connection. Both end in DDNS_R_RECEIVE with the address left
// 0. That makes 2 + 1 = 3 connections.
TEST_F(DdnsClient, SilentServerAndTheNameElsewhereOrUnknown) {
  ASSERT_EQ(Init(Info()), 0);
  uint32_t address = 0;
  for (const char* host : {"other.test", "unknown.test"}) {
    Script({"AbCdEfGhIj\n"}, true);
    // An unknown name ends it before the check-IP exchange.
    if (std::string(host) == "other.test") Script({"KlMnOpQrSt\n", "retc=0:203.0.113.1\r\n"});
    DDNSClientRequest r = Request();
    r.host = host;
    EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 10, &address), DDNS_R_RECEIVE) << host;
    EXPECT_EQ(address, 0u);
  }
  EXPECT_EQ(net_.opened(), 3u);
  // The check-IP reply carries no address.
  Script({"AbCdEfGhIj\n"}, true);
  Script({"KlMnOpQrSt\n", "retc=0:none\r\n"});
  DDNSClientRequest r = Request();
  EXPECT_EQ(DDNSClient_ORNXRegister(client_, &r, 10, &address), DDNS_R_RECEIVE);
  EXPECT_EQ(address, 0u);
}

TEST_F(DdnsClient, RefusedConnectionIsANetworkError) {
  ASSERT_EQ(Init(Info()), 0);
  // Every queued connection refuses, and ten are queued so the retries within the 2 s budget never
  // run out of scripts.
  for (int i = 0; i < 10; ++i) net_.connections.emplace_back().refuse = true;
  DDNSClientRequest r = Request();
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client_, &r, 2), DDNS_R_NETWORK);
}

// A second argument of 0, or a null output pointer, is refused. The last argument picks the
// service. The firmware string is sent as the User-Agent. rfind(prefix, 0) == 0 is a starts-with
// test. One service answers with HTML around a "Current IP Address:" label, the other with the
// bare address.
TEST_F(DdnsClient, PublicAddressFromEachServiceByIndex) {
  ASSERT_EQ(Init(Info("0002D1112233", "0000")), 0);
  uint32_t address = 0;
  EXPECT_EQ(DDNSClient_GetPublicIP(client_, 0, &address, 2), DDNSCLIENT_E_INVALIDARG);
  EXPECT_EQ(DDNSClient_GetPublicIP(client_, 5, nullptr, 2), DDNSCLIENT_E_INVALIDARG);
  Connection& c = Script({"HTTP/1.1 200 OK\r\nContent-Length: 57\r\n\r\n"
                          "<html><body>Current IP Address: 203.0.113.1</body></html>"});
  EXPECT_EQ(DDNSClient_GetPublicIP(client_, 5, &address, 6), 0);  // 6 % 4: DynDNS
  EXPECT_EQ(address, Be("203.0.113.1"));
  EXPECT_EQ(c.address, Be("198.51.100.23"));
  EXPECT_EQ(c.port, 8245);
  EXPECT_EQ(c.sent.rfind("GET / HTTP/1.1\r\n", 0), 0u) << c.sent;
  EXPECT_NE(c.sent.find("User-Agent: 0000\r\n"), std::string::npos) << c.sent;

  Connection& noip = Script({"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.9"});
  EXPECT_EQ(DDNSClient_GetPublicIP(client_, 5, &address, 0), 0);
  EXPECT_EQ(address, Be("203.0.113.9"));
  EXPECT_EQ(noip.sent.rfind("GET /ip.php HTTP/1.1\r\n", 0), 0u);
}

// 500 maps to a server error, 401 to an auth failure and other statuses such as 404 to an unknown
// response. An empty 200 is a network error. A body without the label, with six parts, or with an
// oversized first part gives DDNSCLIENT_FAIL. The address is preset so each case can show that a
// failure leaves it unwritten.
TEST_F(DdnsClient, PublicAddressFailures) {
  ASSERT_EQ(Init(Info()), 0);
  struct Case {
    const char* reply;
    int32_t code;
  } cases[] = {
      {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", DDNS_R_SERVER_ERROR},
      {"HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n", DDNS_R_UNKNOWN_RESPONSE},
      {"HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n", DDNS_R_AUTH_FAILED},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", DDNS_R_NETWORK},
      {"HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nCurrent Address: 1.2.3.4", DDNSCLIENT_FAIL},
      {"HTTP/1.1 200 OK\r\nContent-Length: 31\r\n\r\nCurrent IP Address: 1.2.3.4.5.6", DDNSCLIENT_FAIL},
      {"HTTP/1.1 200 OK\r\nContent-Length: 37\r\n\r\nCurrent IP Address: 11111111111111.22", DDNSCLIENT_FAIL},
  };
  for (const auto& c : cases) {
    Script({c.reply});
    uint32_t address = 0x01010101;
    EXPECT_EQ(DDNSClient_GetPublicIP(client_, 5, &address, 2), c.code) << c.reply;
    EXPECT_EQ(address, 0x01010101u) << c.reply;
  }
}

// Release takes a pointer to the handle, and accepts both a null handle and a null pointer.
TEST_F(DdnsClient, ReleaseAcceptsNull) {
  DDNSClientHandle none = nullptr;
  EXPECT_EQ(DDNSClient_Release(&none), 0);
  EXPECT_EQ(DDNSClient_Release(nullptr), 0);
}

// The real sockets on loopback: a service that sends its salt, reads one
// line and answers.
TEST(DdnsClientLoopback, RegisterOverRealSockets) {
  // The address is zeroed, so port 0 lets the kernel choose a free port, and getsockname reads
  // back the one chosen. The server thread accepts once, sends a salt, reads one byte at a time up
  // to the line feed, answers and closes. line is read only after join, once the thread's writes
  // are done.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  std::string line;
  std::thread server([&] {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ::send(fd, "ZyXwVuTsRq\n", 11, MSG_NOSIGNAL);
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    const char reply[] = "retc=0:loop.test:127.0.0.9\n";
    ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(fd);
  });

  // Every name is the loopback address; everything else is the real thing.
  class Loopback final : public netenv::HttpSocketApi {
   public:
    int Resolve(const char*, uint32_t* address_be) override {
      *address_be = htonl(INADDR_LOOPBACK);
      return 0;
    }
    int OpenTcp() override { return real().OpenTcp(); }
    bool SetNonBlocking(int fd) override { return real().SetNonBlocking(fd); }
    void SetReuseAddress(int fd) override { real().SetReuseAddress(fd); }
    void Connect(int fd, uint32_t address_be, uint16_t port) override { real().Connect(fd, address_be, port); }
    int Wait(int fd, bool for_write, int64_t timeout_us) override { return real().Wait(fd, for_write, timeout_us); }
    long Send(int fd, const char* data, size_t size) override { return real().Send(fd, data, size); }
    long Recv(int fd, char* data, size_t size) override { return real().Recv(fd, data, size); }
    void Close(int fd) override { real().Close(fd); }

   private:
    static netenv::HttpSocketApi& real() { return netenv::SystemHttpSockets(); }
  } loopback;
  ddns::Environment env;
  env.sockets = &loopback;
  // sin_port is in network order, and the environment takes it in host order.
  env.service_port = ntohs(a.sin_port);
  DDNSClientHandle client = nullptr;
  DDNSClientInitInfo info = Info("0002D1112233", "FD", "loop.test");
  ASSERT_EQ(DDNSClient_InitialWith(&client, &info, env), 0);
  DDNSClientRequest r{};
  r.provider = 5;
  r.host = "loop.test";
  r.email = "e@x";
  r.key = "k";
  uint32_t address = 0;
  EXPECT_EQ(DDNSClient_ORNXRegister(client, &r, 5, &address), 0);
  EXPECT_EQ(address, Be("127.0.0.9"));
  DDNSClient_Release(&client);
  server.join();
  ::close(listener);
  EXPECT_EQ(Decoded(line), "salt=ZyXwVuTsRq&MAC=0002D1112233&email=e@x&key=k&hostname=loop.test&firmwareversion=FD");
}

}  // namespace
