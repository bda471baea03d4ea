// The exchange with the DDNS service ends within its budget even when the
// service sends its reply a byte at a time.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ddns/ddns_client.h"
#include "ddns/ddns_status.h"
#include "netenv/http_client.h"
#include "support/fake_clock.h"

namespace {

using testing_support::FakeClock;

// One service connection: the salt at once, then one reply byte every 50 ms
// of virtual time for as long as the client waits; the connection is never
// closed. A wait shorter than the gap moves time by the wait and finds
// nothing.
class TricklingService final : public netenv::HttpSocketApi {
 public:
  explicit TricklingService(FakeClock& clock) : clock_(clock) {}

  int Resolve(const char*, uint32_t* address_be) override {
    *address_be = 0x1464330A;
    return 0;
  }
  int OpenTcp() override { return 100 + opened_++; }
  bool SetNonBlocking(int) override { return true; }
  void SetReuseAddress(int) override {}
  void Connect(int, uint32_t, uint16_t) override {}
  int Wait(int, bool for_write, int64_t timeout_us) override {
    if (for_write || !salt_sent_) return 1;
    if (timeout_us >= kGapMs * 1000) {
      clock_.Advance(kGapMs);
      return 1;
    }
    clock_.Advance(static_cast<uint32_t>(timeout_us / 1000));
    return 0;
  }
  long Send(int, const char*, size_t size) override { return static_cast<long>(size); }
  long Recv(int, char* data, size_t size) override {
    if (!salt_sent_) {
      salt_sent_ = true;
      std::memcpy(data, "AbCdEfGhIj\n", 11);
      return 11;
    }
    if (size == 0) return -EINVAL;
    data[0] = 'r';
    ++trickled_;
    return 1;
  }
  void Close(int) override {}

  int trickled() const { return trickled_; }
  int opened() const { return opened_; }

  static constexpr uint32_t kGapMs = 50;

 private:
  FakeClock& clock_;
  bool salt_sent_ = false;
  int trickled_ = 0;
  int opened_ = 0;
};

TEST(DdnsDeadlineTest, ATricklingReplyEndsWithTheReceiveFailureWithinTheBudget) {
  FakeClock clock;  // sleeps move virtual time; waits move it through the fake
  TricklingService service(clock);
  ddns::Environment env;
  env.clock = &clock;
  env.sockets = &service;
  DDNSClientInitInfo info{};
  info.version = DDNSCLIENT_VERSION;
  std::memcpy(info.mac, "0002D1112233", 12);
  std::strcpy(info.firmware, "FD-0102");
  std::strcpy(info.server, "ddns.test");
  DDNSClientHandle client = nullptr;
  ASSERT_EQ(DDNSClient_InitialWith(&client, &info, env), 0);
  DDNSClientRequest request{};
  request.provider = 5;
  request.host = "cam.test";
  request.email = "me@example.org";

  constexpr uint32_t kBudgetS = 2;
  const uint32_t start = clock.Now();
  EXPECT_EQ(DDNSClient_ORNXRequestKey(client, &request, kBudgetS), DDNS_R_RECEIVE);
  // Every single wait was far shorter than the budget: only the budget of
  // the whole exchange ended it, long before the 5840-byte buffer was full.
  EXPECT_EQ(service.opened(), 1);
  EXPECT_LE(clock.Now() - start, kBudgetS * 1000);
  EXPECT_GT(service.trickled(), 0);
  EXPECT_LE(service.trickled(), static_cast<int>(kBudgetS * 1000 / TricklingService::kGapMs));
  EXPECT_EQ(DDNSClient_Release(&client), 0);
}

}  // namespace
