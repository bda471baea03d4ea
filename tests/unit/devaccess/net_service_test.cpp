/*
 * Drives NetService directly: connect, send, read, time-outs, closing and destruction while an
 * operation is pending, running without a worker thread, and name lookup through a scripted DNS
 * server. Each asynchronous call takes a completion callback. Outcome turns one completion into a
 * future the test thread waits on, and ConnectAndWait returns either the immediate error from
 * Connect or the status its completion delivers. FakeDns listens on a loopback UDP port, records
 * every query name, and answers, alters or ignores each query according to its mode. DnsOptions
 * points a service at FakeDns with the domain lan.
 */
#include "devaccess/net_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "devaccess/dns_message.h"
#include "devaccess/net_status.h"
#include "support/loopback_server.h"
#include "support/wait_for.h"

namespace devaccess {
namespace {

using testing_support::LoopbackServer;
using testing_support::WaitFor;

std::unique_ptr<NetService> MakeService(NetServiceOptions options = {}) {
  // read_system_dns is forced off, so lookups use only the servers given in the options.
  options.read_system_dns = false;
  std::unique_ptr<NetService> service;
  EXPECT_EQ(NetService::Create(options, service), kNetOk);
  return service;
}

// One completion, waited for by the test thread.
struct Outcome {
  std::promise<std::pair<int32_t, size_t>> promise;
  std::future<std::pair<int32_t, size_t>> future = promise.get_future();
  // The promise can be set only once, so each Outcome serves exactly one completion.
  NetCompletion Callback() {
    return [this](int32_t status, size_t bytes) { promise.set_value({status, bytes}); };
  }
  std::pair<int32_t, size_t> Get() { return future.get(); }
};

int32_t ConnectAndWait(NetService& service, const char* host, uint16_t port, uint32_t timeout, ConnectionId& id) {
  Outcome outcome;
  int32_t rc = service.Connect(host, port, timeout, outcome.Callback(), id);
  // An immediate error means there is no completion to wait for.
  return rc != kNetOk ? rc : outcome.Get().first;
}

// A port nobody listens on: connections are refused.
uint16_t ClosedPort() { return testing_support::FreeLoopbackPort(); }

// Reads in 16-byte pieces until the first status other than kNetOk, which must be kNetPeerClosed
// once the server's script has sent its reply.
TEST(NetService, ConnectSendReadAndPeerClose) {
  LoopbackServer server([](int fd, const std::string&, int) { LoopbackServer::Send(fd, "pong"); });
  auto service = MakeService();
  ConnectionId id = 0;
  ASSERT_EQ(ConnectAndWait(*service, "127.0.0.1", server.port(), 5000, id), kNetOk);
  const char request[] = "ping\r\n\r\n";
  Outcome sent;
  ASSERT_EQ(service->SendAll(id, request, sizeof request - 1, sent.Callback()), kNetOk);
  EXPECT_EQ(sent.Get(), std::make_pair(kNetOk, sizeof request - 1));
  std::string got;
  for (;;) {
    char buffer[16];
    Outcome read;
    ASSERT_EQ(service->Read(id, buffer, sizeof buffer, read.Callback()), kNetOk);
    auto [status, bytes] = read.Get();
    if (status != kNetOk) {
      EXPECT_EQ(status, kNetPeerClosed);
      break;
    }
    got.append(buffer, bytes);
  }
  EXPECT_EQ(got, "pong");
  service->Close(id);
  EXPECT_EQ(service->PendingOperations(), 0u);
}

TEST(NetService, ConnectFailures) {
  auto service = MakeService();
  ConnectionId id;
  EXPECT_EQ(ConnectAndWait(*service, "127.0.0.1", ClosedPort(), 5000, id), kNetRefused);
  // Each failed connect is followed by Close on the same id.
  service->Close(id);
  EXPECT_EQ(service->Connect("", 80, 1000, [](int32_t, size_t) {}, id), kNetInvalidArgument);
  // Numeric by its characters but no address: no lookup, no connection.
  EXPECT_EQ(ConnectAndWait(*service, "999.1.1.1", 80, 1000, id), kNetNoAddress);
  service->Close(id);
  // With no DNS servers configured, a name ends in kNetNoDnsServer.
  EXPECT_EQ(ConnectAndWait(*service, "camera", 80, 1000, id), kNetNoDnsServer);
  service->Close(id);
}

TEST(NetService, ReadTimesOutAndReadAvailableDoesNotWait) {
  LoopbackServer server([&](int fd, const std::string&, int) { server.WaitForClientClose(fd); });
  auto service = MakeService();
  ConnectionId id;
  ASSERT_EQ(ConnectAndWait(*service, "127.0.0.1", server.port(), 5000, id), kNetOk);
  Outcome sent;
  ASSERT_EQ(service->SendAll(id, "x\r\n\r\n", 5, sent.Callback()), kNetOk);
  sent.Get();
  char buffer[8];
  // Preset to 99 so that the zero-byte result is seen to be written; ReadAvailable returns without
  // waiting for data.
  size_t got = 99;
  EXPECT_EQ(service->ReadAvailable(id, buffer, sizeof buffer, got), kNetOk);
  EXPECT_EQ(got, 0u);
  Outcome read;
  // The last argument gives this read its own time-out of 50 ms.
  ASSERT_EQ(service->Read(id, buffer, sizeof buffer, read.Callback(), 50), kNetOk);
  EXPECT_EQ(read.Get().first, kNetTimedOut);
  // The connection's own time-out applies when the read names none.
  ASSERT_EQ(service->SetTimeout(id, 30), kNetOk);
  Outcome read2;
  ASSERT_EQ(service->Read(id, buffer, sizeof buffer, read2.Callback()), kNetOk);
  EXPECT_EQ(read2.Get().first, kNetTimedOut);
  service->Close(id);
}

TEST(NetService, CloseFromAnotherThreadDeliversCancellationsFirst) {
  LoopbackServer server([&](int fd, const std::string&, int) { server.WaitForClientClose(fd); });
  auto service = MakeService();
  ConnectionId id;
  ASSERT_EQ(ConnectAndWait(*service, "127.0.0.1", server.port(), 0, id), kNetOk);
  std::atomic<int32_t> status{1};
  char buffer[8];
  ASSERT_EQ(service->Read(id, buffer, sizeof buffer, [&](int32_t s, size_t) { status = s; }), kNetOk);
  // Close runs on the test thread while the read is pending. The read's callback gets
  // kNetCancelled before Close returns, and the id is refused afterwards.
  service->Close(id);
  EXPECT_EQ(status.load(), kNetCancelled);  // already delivered when Close returned
  EXPECT_EQ(service->Read(id, buffer, sizeof buffer, [](int32_t, size_t) {}), kNetInvalidArgument);
}

TEST(NetService, DestroyCompletesPendingOperations) {
  LoopbackServer server([&](int fd, const std::string&, int) { server.WaitForClientClose(fd); });
  auto service = MakeService();
  ConnectionId id;
  ASSERT_EQ(ConnectAndWait(*service, "127.0.0.1", server.port(), 0, id), kNetOk);
  std::atomic<int32_t> status{1};
  char buffer[8];
  ASSERT_EQ(service->Read(id, buffer, sizeof buffer, [&](int32_t s, size_t) { status = s; }), kNetOk);
  // Destroying the service completes the pending read with kNetShuttingDown before reset returns.
  service.reset();
  EXPECT_EQ(status.load(), kNetShuttingDown);
}

// With thread_count 0, the test advances the service by calling RunPass, up to 500 passes of 10
// each. The connect callback starts the send, the send callback starts the read, and a step of -1
// stops the loop when the read fails.
TEST(NetService, WithoutThreadTheOwnerDrivesThePasses) {
  LoopbackServer server(LoopbackServer::Reply("hello"));
  NetServiceOptions options;
  options.thread_count = 0;
  auto service = MakeService(options);
  ConnectionId id;
  std::atomic<int> step{0};
  char buffer[16];
  ASSERT_EQ(service->Connect("127.0.0.1", server.port(), 5000, [&](int32_t s, size_t) {
    ASSERT_EQ(s, kNetOk);
    step = 1;
    service->SendAll(id, "a\r\n\r\n", 5, [&](int32_t, size_t) {
      step = 2;
      service->Read(id, buffer, sizeof buffer, [&](int32_t rs, size_t n) { step = rs == kNetOk && n > 0 ? 3 : -1; });
    });
  }, id), kNetOk);
  for (int i = 0; i < 500 && step < 3 && step >= 0; ++i) service->RunPass(10);
  EXPECT_EQ(step.load(), 3);
  service->Close(id);
}

// A DNS server on loopback that answers by script and records the names asked.
class FakeDns {
 public:
  enum class Mode { kAnswer, kWrongId, kSilent };
  // Binds UDP on loopback with port 0 so the system picks a free port, which getsockname then
  // reads back.
  explicit FakeDns(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The poll loop checks stop_ at least every 20 ms, so the join returns promptly.
  ~FakeDns() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int queries() const { return queries_.load(); }
  std::string last_name() {
    std::lock_guard lock(mutex_);
    return last_name_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Datagrams shorter than 17 bytes are neither counted nor answered.
      if (n < 17) continue;
      ++queries_;
      std::string name;
      // Reads length-prefixed labels from offset 12 up to a zero byte and joins them with dots.
      for (size_t i = 12; i < static_cast<size_t>(n) && q[i] != 0; i += q[i] + 1u)
        name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(q + i + 1), q[i]);
      {
        std::lock_guard lock(mutex_);
        last_name_ = name;
      }
      // In kSilent mode the query is counted and recorded but never answered.
      if (mode_ == Mode::kSilent) continue;
      // The reply is a copy of the query with some header bytes set and a fixed record appended.
      // In kWrongId mode byte 1 is also inverted, so the reply no longer matches the query at that
      // byte.
      std::vector<uint8_t> r(q, q + n);
      r[2] = 0x81;
      r[3] = 0x80;
      r[7] = 1;
      if (mode_ == Mode::kWrongId) r[1] ^= 0xFF;
      const uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
      r.insert(r.end(), answer, answer + sizeof answer);
      sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Mode mode_;
  int fd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::string last_name_;
  std::thread thread_;
};

// servers gives how many entries point at the same FakeDns on loopback.
NetServiceOptions DnsOptions(const FakeDns& dns, int servers = 1) {
  NetServiceOptions options;
  options.dns_servers.assign(static_cast<size_t>(servers), htonl(INADDR_LOOPBACK));
  options.dns_port = dns.port();
  options.dns_domain = "lan";
  return options;
}

// A name without a dot gets the domain appended, a dotted name is asked as given, and a numeric
// address sends no query.
TEST(NetServiceDns, NameIsResolvedWithTheDomainAndConnected) {
  LoopbackServer server(LoopbackServer::Reply("x"));
  FakeDns dns(FakeDns::Mode::kAnswer);
  auto service = MakeService(DnsOptions(dns));
  ConnectionId id;
  EXPECT_EQ(ConnectAndWait(*service, "camera", server.port(), 2000, id), kNetOk);
  EXPECT_EQ(dns.last_name(), "camera.lan");
  service->Close(id);
  EXPECT_EQ(ConnectAndWait(*service, "cam.example", server.port(), 2000, id), kNetOk);
  EXPECT_EQ(dns.last_name(), "cam.example");
  service->Close(id);
  // Numeric addresses never cause a query.
  int before = dns.queries();
  EXPECT_EQ(ConnectAndWait(*service, "127.0.0.1", server.port(), 2000, id), kNetOk);
  service->Close(id);
  EXPECT_EQ(dns.queries(), before);
}

// Neither a reply that does not match the query nor a missing reply yields an address, and both
// configured servers are still asked.
TEST(NetServiceDns, BadOrMissingRepliesEndWithoutAnAddress) {
  for (auto mode : {FakeDns::Mode::kWrongId, FakeDns::Mode::kSilent}) {
    FakeDns dns(mode);
    auto service = MakeService(DnsOptions(dns, 2));
    ConnectionId id;
    // Each server gets half of the operation time-out.
    EXPECT_EQ(ConnectAndWait(*service, "camera", 80, 200, id), kNetNoAddress);
    service->Close(id);
    EXPECT_TRUE(WaitFor([&] { return dns.queries() == 2; })) << "every server is asked";
  }
}

}  // namespace
}  // namespace devaccess
