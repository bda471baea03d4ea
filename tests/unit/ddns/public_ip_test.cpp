/*
 * Tests LookupPublicIP, which looks up the public address by asking several check-IP services over
 * an injected socket API. Each test builds a CannedServices stub and points Environment::sockets
 * at it. It then calls LookupPublicIP with a MAC text and checks both the return code and the
 * address string. Lookup workers keep running after the call returns, so each test ends with
 * DrainWorkers to keep the stub alive until every worker has finished.
 */
#include "ddns/public_ip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "support/wait_for.h"

namespace {

// Thread-safe stand-in for the four check-IP services: each host name has
// one canned HTTP reply, handed out whole to every connection to it.
class CannedServices final : public netenv::HttpSocketApi {
 public:
  // The reply map is never changed after construction, so the map order that Resolve and Connect
  // both use to turn a host into a fake address and back stays fixed.
  explicit CannedServices(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {}

  int Resolve(const char* host, uint32_t* address_be) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The fake address is the host's 1-based position in the sorted map: the host that sorts first
    // gets 1, the next gets 2, and so on. Unknown hosts fail with -1.
    auto it = replies_.find(host);
    if (it == replies_.end()) return -1;
    *address_be = static_cast<uint32_t>(std::distance(replies_.begin(), it) + 1);
    return 0;
  }
  int OpenTcp() override { return next_fd_++; }
  bool SetNonBlocking(int) override { return true; }
  void SetReuseAddress(int) override {}
  // This reverses Resolve by stepping address_be - 1 places from the start of the map. It queues
  // that host's whole reply on the descriptor, so every connection to a host gets its own full
  // copy.
  void Connect(int fd, uint32_t address_be, uint16_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = replies_.begin();
    std::advance(it, address_be - 1);
    pending_[fd] = it->second;
  }
  int Wait(int, bool, int64_t) override { return 1; }
  long Send(int, const char*, size_t size) override { return static_cast<long>(size); }
  // Hands out up to size bytes of the queued reply and returns 0 once it is drained, which reads
  // as the peer closing. A descriptor with nothing queued gets an empty entry and returns 0
  // straight away.
  long Recv(int fd, char* data, size_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    std::string& left = pending_[fd];
    size_t n = left.size() < size ? left.size() : size;
    std::memcpy(data, left.data(), n);
    left.erase(0, n);
    return static_cast<long>(n);
  }
  void Close(int) override {}

 private:
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::map<int, std::string> pending_;
  // The counter is atomic because workers may open sockets at the same time. Numbers start at 10
  // and are never reused, so pending_ entries never collide.
  std::atomic<int> next_fd_{10};
};

// Builds a 200 reply whose Content-Length matches the body. For example, Ok("") yields
// "Content-Length: 0" and an empty body.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Workers outlive the call; the stand-in must outlive them.
void DrainWorkers() {
  EXPECT_TRUE(testing_support::WaitFor([] { return ddns::PublicIPWorkersRunning() == 0; }));
}

// Only one of the four bodies holds a dotted address after its marker. The 500 status and the
// bodies without a dot must not stop the lookup, and the stale text is replaced.
TEST(LookupPublicIP, TakesTheServiceThatAnswers) {
  CannedServices services({{"ip1.dynupdate.no-ip.com", Ok("no address")},
                           {"ipdetect.dnspark.com", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"},
                           {"checkip.dyndns.org", Ok("Current IP Address: 203.0.113.1")},
                           {"echo.tzo.com", Ok("IPAddress: none")}});
  ddns::Environment env;
  env.sockets = &services;
  std::string address = "stale";
  EXPECT_EQ(ddns::LookupPublicIP(address, "0002D1112233", 2, env), 0);
  EXPECT_EQ(address, "203.0.113.1");
  DrainWorkers();
}

// No body holds a usable dotted address, so the lookup returns -1 and clears the address text
// rather than leaving "stale".
TEST(LookupPublicIP, FailsOnlyWhenAllFail) {
  CannedServices services({{"ip1.dynupdate.no-ip.com", Ok("no address")},
                           {"ipdetect.dnspark.com", Ok("Current Address: 1.2.3")},
                           {"checkip.dyndns.org", Ok("")},
                           {"echo.tzo.com", Ok("IPAddress: 1234567890123.45")}});
  ddns::Environment env;
  env.sockets = &services;
  std::string address = "stale";
  EXPECT_EQ(ddns::LookupPublicIP(address, "0002D1112233", 2, env), -1);
  EXPECT_EQ(address, "");
  DrainWorkers();
}

// With the 11-character MAC text, every worker returns DDNSCLIENT_E_MAC, so the lookup fails even
// though one service answers. The same worker arguments with the 12-character text return 0, which
// shows the canned reply itself was usable.
TEST(LookupPublicIP, AnInvalidMacFailsEveryWorker) {
  CannedServices services({{"checkip.dyndns.org", Ok("Current IP Address: 203.0.113.1")}});
  ddns::Environment env;
  env.sockets = &services;
  std::string address;
  EXPECT_EQ(ddns::LookupPublicIP(address, "0002D111223", 2, env), -1);
  uint32_t be = 0;
  EXPECT_EQ(ddns::PublicAddressWorker("0002D111223", 2, 2, &be, env), DDNSCLIENT_E_MAC);
  EXPECT_EQ(ddns::PublicAddressWorker("0002D1112233", 2, 2, &be, env), 0);
  DrainWorkers();
}

}  // namespace
