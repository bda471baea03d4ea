/*
 * Tests for DiscoveryKeeper and SearchAnswers, run against a FakeDevice on loopback addresses.
 * LoopbackEnvironment supplies the interface list, the device port and a FakeClock. Keeper tests
 * create and start a discovery, let the fake device answer the queries it has drained, and then
 * check the posted record indexes, how client ports are drawn and what a restart clears.
 * SearchAnswers tests run the blocking search through std::async and end it in three ways: the
 * callback returns true, an interrupt predicate fires, or the interface listing fails. Results
 * come from other threads, so tests use WaitFor and guard shared vectors with a mutex.
 */
#include "discovery/discovery_keeper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "discovery/fake_device.h"
#include "platform/socket.h"
#include "support/wait_for.h"

namespace {

using namespace testing_support;

TEST(DiscoveryKeeper, PostsRecordsButNotZeroAddresses) {
  FakeDevice device;
  FakeClock clock{kDiscoveryClock};
  std::mutex mutex;
  std::vector<int32_t> posted;
  // The post callback runs on the keeper's thread, so the posted vector is locked on both sides.
  DiscoveryKeeper keeper(
      [&](int32_t index) {
        std::lock_guard lock(mutex);
        posted.push_back(index);
      },
      LoopbackEnvironment({Lan("127.0.0.2"), Lan("127.0.0.1", 7)}, device.port(), &clock));
  ASSERT_EQ(keeper.CreateDiscovery(), 0);
  EXPECT_EQ(keeper.State(), DiscoveryKeeper::kAccepting);
  ASSERT_EQ(keeper.StartDiscovery(), 0);

  // Answered on the second interface's socket.
  std::vector<FakeDevice::Datagram> queries;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& d : device.Drain())
      if (d.from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) queries.push_back(d);
    return !queries.empty();
  }));
  Bytes zero = Answer(1);
  zero[zero.size() - 10] = 0;  // the address item: 0.0.0.0
  zero[zero.size() - 9] = 0;
  zero[zero.size() - 8] = 0;
  zero[zero.size() - 7] = 0;
  device.SendTo(queries[0].from, zero);
  // The zero-address answer is dropped, so exactly one index is posted, and it belongs to MAC tail
  // 2.
  device.SendTo(queries[0].from, Answer(2));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return posted.size() == 1;
  }));
  auto record = keeper.Record(posted[0]);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mac[5], 2);
  EXPECT_EQ(record->arrival_ifindex, 7u) << "the interface the answer came in on";
  // No second record exists, because the zero-address answer never became one.
  EXPECT_FALSE(keeper.Record(1).has_value());

  ASSERT_EQ(keeper.RestartDiscovery(), 0);
  EXPECT_FALSE(keeper.Record(0).has_value()) << "a restart empties the received records";
  EXPECT_EQ(keeper.State(), DiscoveryKeeper::kAccepting);
}

// The first drawn port is held by another socket, so binding fails and the keeper draws again. The
// second draw returns 0, which binds any free port, giving two draws and one socket.
TEST(DiscoveryKeeper, DrawsAgainWhenAnotherRunHoldsThePort) {
  FakeDevice device;
  FakeClock clock{kDiscoveryClock};
  // Another run's client on the first port drawn.
  platform::UniqueFd taken = platform::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, true);
  ASSERT_TRUE(taken.valid());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(taken.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const uint32_t busy = ntohs(bound.sin_port);

  std::vector<uint32_t> draws;
  DiscoveryKeeper keeper([](int32_t) {}, LoopbackEnvironment({Lan("127.0.0.1")}, device.port(), &clock));
  keeper.SetPortDraw([&] {
    // The first draw returns the busy port and every later draw returns 0.
    draws.push_back(draws.empty() ? busy : 0);  // 0: any free port
    return draws.back();
  });
  ASSERT_EQ(keeper.CreateDiscovery(), 0);
  EXPECT_EQ(draws.size(), 2u);
  EXPECT_EQ(DRMControl_SocketCount(keeper.Handle()), 1);

  // With every draw taken, the failure is reported, not an empty search.
  draws.clear();
  keeper.SetPortDraw([&] {
    draws.push_back(busy);
    return busy;
  });
  EXPECT_NE(keeper.RestartDiscovery(), 0);
  // With every draw busy, the keeper makes eight draws before RestartDiscovery reports a failure.
  EXPECT_EQ(draws.size(), 8u);
}

// Each of 200 draws lies in 1000 to 9999, and more than 100 distinct values show the draw is not
// stuck on a few ports.
TEST(DiscoveryKeeper, RandomPortsStayInRange) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    uint32_t port = RandomDiscoveryPort();
    ASSERT_GE(port, 1000u);
    ASSERT_LE(port, 9999u);
    seen.insert(port);
  }
  EXPECT_GT(seen.size(), 100u);
}

// Answers the first query that reaches the fake device with `answers`.
void AnswerFirstQuery(FakeDevice& device, const std::vector<uint8_t>& answers) {
  // Waits until at least one query has arrived, then sends each answer in order to the first
  // query's source.
  std::vector<FakeDevice::Datagram> queries;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& d : device.Drain()) queries.push_back(d);
    return !queries.empty();
  }));
  for (uint8_t mac_last : answers) device.SendTo(queries[0].from, Answer(mac_last));
}

TEST(SearchAnswers, StopsAtTheRecordTakenAndEndsWhenInterrupted) {
  FakeClock clock{kDiscoveryClock};
  // The deadline is 30 seconds away, so a search that returns well before it was ended by
  // something else.
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  {
    FakeDevice device;
    std::vector<uint8_t> taken;
    // Returning true for MAC tail 2 ends the search, so the answer with tail 3 is never passed in.
    auto look_for_2 = [&](const FoundDevice& found) {
      taken.push_back(found.mac[5]);
      return found.mac[5] == 2;
    };
    // SearchAnswers blocks until it ends, so it runs on its own thread while this thread answers
    // as the device.
    auto search = std::async(std::launch::async, [&] {
      return SearchAnswers(nullptr, far, look_for_2, {}, LoopbackEnvironment({Lan("127.0.0.1")}, device.port(), &clock));
    });
    AnswerFirstQuery(device, {1, 2, 3});
    EXPECT_EQ(search.get(), 0);
    EXPECT_EQ(taken, (std::vector<uint8_t>{1, 2})) << "nothing after the record taken";
  }
  {
    // An interruption ends the search long before its deadline.
    FakeDevice device;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::vector<uint8_t> taken;
    auto keep = [&](const FoundDevice& found) {
      taken.push_back(found.mac[5]);
      ++seen;
      return false;
    };
    auto search = std::async(std::launch::async, [&] {
      return SearchAnswers(nullptr, far, keep, [&] { return stop.load(); },
                           LoopbackEnvironment({Lan("127.0.0.1")}, device.port(), &clock));
    });
    AnswerFirstQuery(device, {4, 5});
    // Both answers must be seen before stopping, otherwise the interrupt could end the search
    // before tail 5 arrives.
    ASSERT_TRUE(WaitFor([&] { return seen.load() == 2; }));
    stop = true;
    EXPECT_EQ(search.get(), 0);
    EXPECT_LT(std::chrono::steady_clock::now(), far) << "the interruption ended the search";
    EXPECT_EQ(taken, (std::vector<uint8_t>{4, 5}));
  }
  {
    // Without a client there is no search: the error comes back, nothing is taken.
    DRMEnvironment broken;
    // A failing interface listing leaves no socket to search from, so SearchAnswers returns
    // nonzero and never calls the callback.
    broken.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
    bool called = false;
    auto any = [&](const FoundDevice&) { return called = true; };
    EXPECT_NE(SearchAnswers(nullptr, far, any, {}, broken), 0);
    EXPECT_FALSE(called);
  }
}

}  // namespace
