/*
 * Tests the UPnP control point's gateway search in two setups. Over real loopback sockets,
 * FakeGatewayUdp answers SSDP searches and ScriptServer serves the device description. Through
 * UPnPEnvironment, FakeSsdp and FakeHttpSockets replace the transports and share a FakeClock, so
 * time-outs pass without sleeping and any sender address can be staged. RunSearch makes the public
 * calls in a caller's order: initialise, search, read the result and the WAN service, then
 * release, which must reset the handle to null.
 */
#include "netenv/upnp_control_point.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netenv/fake_http_sockets.h"
#include "netenv/script_server.h"

namespace {

using netenv_test::FakeClock;
using netenv_test::FakeHttpSockets;
using netenv_test::ScriptServer;
using netenv_test::Send;

// Reads a whole test data file from the directory named by SNAV_NETENV_TEST_DATA, opened in binary
// mode.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(SNAV_NETENV_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps a body in a 200 reply whose Content-Length is the body's size, so the client can tell
// where the description ends.
std::string HttpOk(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Builds an SSDP answer naming an InternetGatewayDevice. Only LOCATION varies; the description is
// fetched from its port and path.
std::string SsdpAnswer(const std::string& location) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "USN: uuid:12345678-0000-4000-8000-020000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "EXT:\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\nLOCATION: " +
         location + "\r\n\r\n";
}

// These are the exact search bytes every attempt must send, whatever its destination.
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";

// Builds a valid record. It is zeroed first, so the character arrays are terminated and unset
// fields are 0, then given the current version, the gateway, a loopback local address and a
// twelve-digit MAC.
UPNPControlPointInfo Record(uint32_t gateway_be) {
  UPNPControlPointInfo info;
  std::memset(&info, 0, sizeof info);
  info.version = UPNPCP_VERSION;
  info.ulDefaultRouterIPAddress = gateway_be;
  std::strcpy(info.acLocalIPAddress, "127.0.0.1");
  info.setting_a = 3;
  info.setting_b = 60;
  std::strcpy(info.acMACAddress, "0002D1000001");
  return info;
}

// Plays the gateway's SSDP side on 127.0.0.1: receives the searches and
// answers the n-th one (counting from 1; 0 = never).
class FakeGatewayUdp {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, reads it back with getsockname, then
  // serves on its own thread.
  FakeGatewayUdp(int answer_on, std::string answer) : answer_on_(answer_on), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeGatewayUdp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Stops and joins the thread before reading searches_, which only that thread writes, so call it
  // after the search has finished; no datagram is recorded afterwards.
  std::vector<std::string> searches() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return searches_;
  }

 private:
  // Polls in 10 ms steps so stop_ is seen promptly. Each datagram is recorded, and only the
  // answer_on_-th one is answered, to its sender, so 0 never answers.
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      searches_.emplace_back(buffer, static_cast<size_t>(n));
      if (static_cast<int>(searches_.size()) == answer_on_)
        ::sendto(fd_, answer_.data(), answer_.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int answer_on_;
  std::string answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> searches_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Everything on loopback: both the unicast and the "multicast" attempts go
// to the fake gateway's port on 127.0.0.1.
netenv::UPnPEnvironment LoopbackEnvironment(uint16_t ssdp_port) {
  // Setting the multicast address to loopback as well sends both kinds of attempt to the fake;
  // answer_wait_ms bounds each wait for an answer.
  netenv::UPnPEnvironment env;
  env.multicast_address_be = htonl(INADDR_LOOPBACK);
  env.ssdp_port = ssdp_port;
  env.answer_wait_ms = 300;
  return env;
}

struct Search {
  int32_t code;
  int32_t result;
  UPnPWANService service;
};

// Runs one search end to end and returns its code, the stored result and the service GetWANService
// reports; the release checks confirm each search frees its handle.
Search RunSearch(const netenv::UPnPEnvironment& env, uint32_t timeout_s, uint32_t gateway_be) {
  UPNPControlPoint* cp = nullptr;
  UPNPControlPointInfo info = Record(gateway_be);
  EXPECT_EQ(UPNPControlPoint_InitialWith(&cp, &info, env), UPNPCP_OK);
  Search s{};
  s.code = UPNPControlPoint_SearchIGD(cp, timeout_s);
  s.result = UPNPControlPoint_GetSearchResult(cp);
  UPNPControlPoint_GetWANService(cp, &s.service);
  EXPECT_EQ(UPNPControlPoint_Release(&cp), UPNPCP_OK);
  EXPECT_EQ(cp, nullptr);
  return s;
}

// The answer names loopback and the ScriptServer port, so the control host carries that port;
// exactly one search is sent because the first is answered.
TEST(UpnpSearchLoopback, FindsTheGatewayAndItsWanIpService) {
  ScriptServer http({Send(HttpOk(Fixture("igd_wanip.xml")))});
  FakeGatewayUdp udp(1, SsdpAnswer("http://127.0.0.1:" + std::to_string(http.port()) + "/rootDesc.xml"));
  Search s = RunSearch(LoopbackEnvironment(udp.port()), 5, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(s.code, UPNPCP_OK);
  EXPECT_EQ(s.result, UPNPCP_RESULT_FOUND);
  EXPECT_EQ(s.service.kind, 1);
  EXPECT_STREQ(s.service.control_path, "/ctl/IPConn");
  EXPECT_EQ(std::string(s.service.control_host), "127.0.0.1:" + std::to_string(http.port()));
  std::vector<std::string> searches = udp.searches();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0], kSearch);
  EXPECT_EQ(http.request().rfind("GET /rootDesc.xml HTTP/1.1\r\n", 0), 0u) << http.request();
}

// Only the second search is answered, so an unanswered first wait must not end the search; this
// description yields service kind 2.
TEST(UpnpSearchLoopback, AGatewayThatAnswersOnlyTheSecondSearchIsFound) {
  ScriptServer http({Send(HttpOk(Fixture("igd_ip_and_ppp.xml")))});
  FakeGatewayUdp udp(2, SsdpAnswer("http://127.0.0.1:" + std::to_string(http.port()) + "/desc.xml"));
  Search s = RunSearch(LoopbackEnvironment(udp.port()), 5, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(s.code, UPNPCP_OK);
  EXPECT_EQ(s.service.kind, 2);
  EXPECT_EQ(udp.searches().size(), 2u);
}

// The description is fetched but lacks the needed device, so the result is NOT_FOUND.
TEST(UpnpSearchLoopback, ADescriptionWithoutWanConnectionDeviceIsNoGateway) {
  ScriptServer http({Send(HttpOk(Fixture("igd_no_wanconnection.xml")))});
  FakeGatewayUdp udp(1, SsdpAnswer("http://127.0.0.1:" + std::to_string(http.port()) + "/rootDesc.xml"));
  Search s = RunSearch(LoopbackEnvironment(udp.port()), 5, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(s.code, UPNPCP_FAIL);
  EXPECT_EQ(s.result, UPNPCP_RESULT_NOT_FOUND);
  EXPECT_EQ(http.request().rfind("GET /rootDesc.xml HTTP/1.1\r\n", 0), 0u) << "the description was read";
}

TEST(UpnpSearchLoopback, FailedDescriptionFetchesAreNoGateway) {
  struct FetchCase {
    const char* name;
    std::string reply;
  };
  // Each reply fails differently: an error status, an empty body, XML that never closes and a
  // 6000-byte body; all must end as NOT_FOUND.
  const FetchCase cases[] = {
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"unfinished XML", HttpOk("<root><device>")},
      {"larger than the buffer", HttpOk(std::string(6000, ' '))},
  };
  for (const FetchCase& c : cases) {
    ScriptServer http({Send(c.reply)});
    FakeGatewayUdp udp(1, SsdpAnswer("http://127.0.0.1:" + std::to_string(http.port()) + "/rootDesc.xml"));
    Search s = RunSearch(LoopbackEnvironment(udp.port()), 5, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(s.code, UPNPCP_FAIL) << c.name;
    EXPECT_EQ(s.result, UPNPCP_RESULT_NOT_FOUND) << c.name;
  }
}

// The fake never answers: a 12 s time-out yields four searches, two for each six seconds.
TEST(UpnpSearchLoopback, ASilentGatewayIsSearchedTwiceAPerSixSeconds) {
  FakeGatewayUdp udp(0, "");
  netenv::UPnPEnvironment env = LoopbackEnvironment(udp.port());
  env.answer_wait_ms = 50;
  Search s = RunSearch(env, 12, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(s.code, UPNPCP_FAIL);
  EXPECT_EQ(s.result, UPNPCP_RESULT_NOT_FOUND);
  EXPECT_EQ(udp.searches().size(), 4u);
}

// SSDP over a scripted transport: any sender address can be staged without a
// packet leaving the process.
class FakeSsdp final : public netenv::SsdpTransport {
 public:
  // One scripted attempt, taken by the SendTo that starts it.
  struct Attempt {
    uint32_t from_be = 0;  // 0 = no answer within the wait
    std::string answer;
    bool send_fails = false;
  };
  struct Sent {
    uint32_t to_be;
    uint16_t port;
    std::string data;
  };

  explicit FakeSsdp(FakeClock& clock) : clock_(clock) {}

  // Descriptors are a rising positive count, so opened and closed can be compared.
  int Open() override { return open_fails ? -EMFILE : ++opened; }
  // Each send takes the next scripted attempt. With the queue empty, the default attempt has no
  // answer, so extra attempts only wait out their timeout.
  long SendTo(int, const char* data, size_t size, uint32_t address_be, uint16_t port) override {
    sent.push_back({address_be, port, std::string(data, size)});
    current = attempts.empty() ? Attempt{} : attempts.front();
    if (!attempts.empty()) attempts.pop_front();
    return current.send_fails ? -ENETUNREACH : static_cast<long>(size);
  }
  // Advances the shared fake clock instead of sleeping: by wait_ms_with_answer when the attempt
  // answers, otherwise by the full timeout. It reports readable only when there is an answer.
  int WaitReadable(int, uint32_t timeout_ms) override {
    clock_.Advance(current.from_be != 0 ? wait_ms_with_answer : timeout_ms);
    return current.from_be != 0 ? 1 : 0;
  }
  // Copies at most size bytes of the answer and reports the scripted sender, which the search
  // compares with the gateway.
  long RecvFrom(int, char* data, size_t size, uint32_t* from_be) override {
    size_t n = current.answer.size() < size ? current.answer.size() : size;
    std::memcpy(data, current.answer.data(), n);
    *from_be = current.from_be;
    return static_cast<long>(n);
  }
  void Close(int) override { ++closed; }

  std::deque<Attempt> attempts;
  std::vector<Sent> sent;
  Attempt current;
  uint32_t wait_ms_with_answer = 10;
  bool open_fails = false;
  int opened = 0;
  int closed = 0;

 private:
  FakeClock& clock_;
};

class UpnpSearchFake : public ::testing::Test {
 protected:
  // Both the SSDP and HTTP sides use fakes on clock_, so time spent waiting for answers counts
  // against the same time-out as the description fetch.
  netenv::UPnPEnvironment Environment() {
    netenv::UPnPEnvironment env;
    env.clock = &clock_;
    env.ssdp = &ssdp_;
    env.http.clock = &clock_;
    env.http.sockets = &http_;
    return env;
  }

  // Addresses in these tests are only values handed between fakes.
  const uint32_t gateway_ = inet_addr("192.168.0.1");
  // It is declared before ssdp_ and http_, which hold references to it, so it is constructed
  // first.
  FakeClock clock_{{.start = 1000}};
  FakeSsdp ssdp_{clock_};
  FakeHttpSockets http_{clock_};
};

// With no attempts scripted nothing answers; T = 12 gives four attempts alternating between the
// gateway and the SSDP group, all to port 1900 with the same bytes.
TEST_F(UpnpSearchFake, SearchesAlternateBetweenGatewayAndMulticastGroup) {
  Search s = RunSearch(Environment(), 12, gateway_);
  EXPECT_EQ(s.code, UPNPCP_FAIL);
  ASSERT_EQ(ssdp_.sent.size(), 4u);
  const uint32_t group = inet_addr("239.255.255.250");
  const uint32_t expected[] = {gateway_, group, gateway_, group};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ssdp_.sent[i].to_be, expected[i]) << i;
    EXPECT_EQ(ssdp_.sent[i].port, 1900) << i;
    EXPECT_EQ(ssdp_.sent[i].data, kSearch) << i;
  }
  EXPECT_EQ(ssdp_.closed, 4) << "one socket per attempt";
}

// Both answers come from addresses other than the gateway, so neither is used: no HTTP connection
// is made and the search fails.
TEST_F(UpnpSearchFake, AnswersFromOtherDevicesAreIgnored) {
  ssdp_.attempts = {{inet_addr("192.168.0.7"), SsdpAnswer("http://192.168.0.7:80/d.xml")},
                    {inet_addr("192.168.0.8"), SsdpAnswer("http://192.168.0.8:80/d.xml")}};
  Search s = RunSearch(Environment(), 5, gateway_);
  EXPECT_EQ(s.code, UPNPCP_FAIL);
  EXPECT_EQ(ssdp_.sent.size(), 2u) << "each foreign answer costs its attempt";
  EXPECT_EQ(http_.connected_port, 0) << "no description was fetched";
}

// The answer's LOCATION names another host, but the connection goes to the gateway's address on
// the LOCATION port, and both the Host header and the control host name the gateway.
TEST_F(UpnpSearchFake, TheDescriptionComesFromTheGatewayWhateverHostTheAnswerNamed) {
  ssdp_.attempts = {{gateway_, SsdpAnswer("http://192.168.0.50:8080/desc.xml")}};
  http_.pieces = {HttpOk(Fixture("igd_wanip.xml"))};
  Search s = RunSearch(Environment(), 5, gateway_);
  EXPECT_EQ(s.code, UPNPCP_OK);
  EXPECT_EQ(http_.connected_address, gateway_);
  EXPECT_EQ(http_.connected_port, 8080);
  EXPECT_EQ(http_.sent.rfind("GET /desc.xml HTTP/1.1\r\nAccept: */*\r\nHost: 192.168.0.1:8080\r\n", 0), 0u)
      << http_.sent;
  EXPECT_STREQ(s.service.control_host, "192.168.0.1:8080");
}

TEST_F(UpnpSearchFake, AnAnswerAfterTheTimeOutIsTooLate) {
  // T = 5: the first search waits its full 3 s in vain, the answer to the
  // second comes after another 2.5 s.
  ssdp_.wait_ms_with_answer = 2500;
  // The empty first Attempt has no answer, so its wait advances the clock by its full timeout.
  ssdp_.attempts = {{}, {gateway_, SsdpAnswer("http://192.168.0.1:5000/rootDesc.xml")}};
  http_.pieces = {HttpOk(Fixture("igd_wanip.xml"))};
  Search s = RunSearch(Environment(), 5, gateway_);
  EXPECT_EQ(s.code, UPNPCP_FAIL);
  EXPECT_EQ(http_.connected_port, 0) << "no description was fetched";
}

// A failed send ends only that attempt, and the next attempt's answer still finds the gateway; a
// socket that cannot be opened ends the whole search.
TEST_F(UpnpSearchFake, SendAndSocketFailuresEndTheAttemptOrTheSearch) {
  ssdp_.attempts = {{0, "", true}, {gateway_, SsdpAnswer("http://192.168.0.1:5000/rootDesc.xml")}};
  http_.pieces = {HttpOk(Fixture("igd_wanip.xml"))};
  EXPECT_EQ(RunSearch(Environment(), 5, gateway_).code, UPNPCP_OK);

  ssdp_.open_fails = true;
  EXPECT_EQ(RunSearch(Environment(), 5, gateway_).code, UPNPCP_FAIL);
}

// Without LOCATION there is no description to fetch, so an answer from the gateway alone is not
// enough.
TEST_F(UpnpSearchFake, AnAnswerWithoutLocationIsNoGateway) {
  ssdp_.attempts = {{gateway_, "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"}};
  EXPECT_EQ(RunSearch(Environment(), 5, gateway_).code, UPNPCP_FAIL);
  EXPECT_EQ(http_.connected_port, 0) << "no description was fetched";
}

TEST_F(UpnpSearchFake, TheDescriptionGetsWhatIsLeftOfTheTimeOut) {
  struct BudgetCase {
    uint32_t answer_after_ms;
    uint32_t budget_us;
  };
  // T = 5; 2.5 s into the search 2 whole seconds are gone: 3 s remain.
  // With exactly 5 s gone nothing remains, and the fetch gets 6 s.
  const BudgetCase cases[] = {{2500, 3'000'000}, {5000, 6'000'000}, {10, 5'000'000}};
  // With an answer after 10 ms no whole second has passed, so the fetch gets all 5 s.
  for (const BudgetCase& c : cases) {
    // Forwards every call to the fake sockets and records only the first Wait's timeout, which is
    // the time the fetch was given; -1 means no Wait has happened yet.
    class BudgetProbe final : public netenv::HttpSocketApi {
     public:
      explicit BudgetProbe(FakeHttpSockets& inner) : inner_(inner) {}
      int Resolve(const char* h, uint32_t* a) override { return inner_.Resolve(h, a); }
      int OpenTcp() override { return inner_.OpenTcp(); }
      bool SetNonBlocking(int fd) override { return inner_.SetNonBlocking(fd); }
      void SetReuseAddress(int fd) override { inner_.SetReuseAddress(fd); }
      void Connect(int fd, uint32_t a, uint16_t p) override { inner_.Connect(fd, a, p); }
      int Wait(int fd, bool w, int64_t timeout_us) override {
        if (first_wait_us < 0) first_wait_us = timeout_us;
        return inner_.Wait(fd, w, timeout_us);
      }
      long Send(int fd, const char* d, size_t n) override { return inner_.Send(fd, d, n); }
      long Recv(int fd, char* d, size_t n) override { return inner_.Recv(fd, d, n); }
      void Close(int fd) override { inner_.Close(fd); }
      int64_t first_wait_us = -1;

     private:
      FakeHttpSockets& inner_;
    } probe(http_);
    ssdp_.wait_ms_with_answer = c.answer_after_ms;
    ssdp_.attempts = {{gateway_, SsdpAnswer("http://192.168.0.1:5000/rootDesc.xml")}};
    http_.pieces = {HttpOk(Fixture("igd_wanip.xml"))};
    netenv::UPnPEnvironment env = Environment();
    // Only the HTTP sockets are swapped; the clock and the SSDP fake stay shared with the fixture.
    env.http.sockets = &probe;
    EXPECT_EQ(RunSearch(env, 5, gateway_).code, UPNPCP_OK) << c.answer_after_ms;
    EXPECT_EQ(probe.first_wait_us, static_cast<int64_t>(c.budget_us)) << c.answer_after_ms;
  }
}

TEST(UpnpControlPoint, InitialChecksItsRecordInOrder) {
  struct InitCase {
    const char* name;
    void (*edit)(UPNPControlPointInfo&);
    int32_t code;
  };
  // Each case breaks one field of a valid record; a local address of sixteen '1' characters has no
  // terminator and must still be rejected.
  const InitCase cases[] = {
      {"version", [](UPNPControlPointInfo& i) { i.version = 0x03000101; }, UPNPCP_E_VERSION},
      {"gateway", [](UPNPControlPointInfo& i) { i.ulDefaultRouterIPAddress = 0; }, UPNPCP_E_INVALIDARG},
      {"local address", [](UPNPControlPointInfo& i) { std::strcpy(i.acLocalIPAddress, "1.2.3.256"); },
       UPNPCP_E_INVALIDARG},
      {"unterminated local address", [](UPNPControlPointInfo& i) { std::memset(i.acLocalIPAddress, '1', 16); },
       UPNPCP_E_INVALIDARG},
      {"MAC", [](UPNPControlPointInfo& i) { std::strcpy(i.acMACAddress, "00-02-D1-00"); }, UPNPCP_E_INVALIDARG},
  };
  for (const InitCase& c : cases) {
    UPNPControlPointInfo info = Record(htonl(INADDR_LOOPBACK));
    c.edit(info);
    // The handle starts non-null, so the test sees Initial reset it to null on every failure.
    UPNPControlPoint* cp = reinterpret_cast<UPNPControlPoint*>(&info);
    EXPECT_EQ(UPNPControlPoint_Initial(&cp, &info), c.code) << c.name;
    EXPECT_EQ(cp, nullptr) << c.name;
  }
  UPNPControlPoint* cp = nullptr;
  // A null record or null handle is rejected, and releasing a handle that is already null is an
  // error.
  EXPECT_EQ(UPNPControlPoint_Initial(&cp, nullptr), UPNPCP_E_INVALIDARG);
  EXPECT_EQ(UPNPControlPoint_SearchIGD(nullptr, 5), UPNPCP_E_INVALIDARG);
  EXPECT_EQ(UPNPControlPoint_Release(nullptr), UPNPCP_E_INVALIDARG);
  EXPECT_EQ(UPNPControlPoint_Release(&cp), UPNPCP_E_INVALIDARG);

  UPNPControlPointInfo info = Record(htonl(INADDR_LOOPBACK));
  ASSERT_EQ(UPNPControlPoint_Initial(&cp, &info), UPNPCP_OK);
  // A zero time-out is rejected; before any search the result is NONE and no WAN service can be
  // read.
  EXPECT_EQ(UPNPControlPoint_SearchIGD(cp, 0), UPNPCP_E_INVALIDARG);
  EXPECT_EQ(UPNPControlPoint_GetSearchResult(cp), UPNPCP_RESULT_NONE);
  UPnPWANService service;
  EXPECT_EQ(UPNPControlPoint_GetWANService(cp, &service), UPNPCP_FAIL);
  EXPECT_EQ(UPNPControlPoint_Release(&cp), UPNPCP_OK);
  EXPECT_EQ(cp, nullptr);
}

TEST(UpnpControlPoint, MakeUpHttpClientInfoFillsOnlyWhatTheSearchNeeds) {
  HTTPClientInfo info;
  // Every byte starts non-zero, so the fields later checked as zero must have been written by the
  // call.
  std::memset(&info, 0x5A, sizeof info);
  char buffer[16];
  // The size and time-out are stored as given: 15 stays 15 and 4 s becomes 4'000'000 us.
  UPnPControlPoint_MakeUpHTTPClientInfo(&info, "192.168.0.1", 5000, "/rootDesc.xml", buffer, 15, 4);
  EXPECT_STREQ(info.host, "192.168.0.1");
  EXPECT_EQ(info.port, 5000);
  EXPECT_STREQ(info.path, "/rootDesc.xml");
  EXPECT_EQ(info.buffer, buffer);
  EXPECT_EQ(info.buffer_size, 15);
  EXPECT_EQ(info.timeout_us, 4'000'000u);
  EXPECT_EQ(info.keep_alive, 0);
  EXPECT_EQ(info.connection_mode, 0);
  EXPECT_EQ(info.user_agent[0], '\0');
  EXPECT_EQ(info.host_address, 0u);
}

}  // namespace
