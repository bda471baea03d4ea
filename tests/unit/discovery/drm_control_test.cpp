/*
 * Exercises the discovery client end to end over loopback. Each test builds a client with
 * DRMControl_CreateWith and an environment from LoopbackEnvironment, in which the test chooses the
 * listed interfaces, the clock and the query target. It points the client's callback at a
 * CallbackLog and then drives Start, Search, SearchByMAC and Stop. A FakeDevice collects the
 * client's queries and acknowledgements and sends answers back to the socket a query came from.
 * The client runs its own thread, so every check polls with WaitFor, and TearDown ends each
 * fixture test with Stop and then Release.
 */
#include "discovery/drm_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "discovery/fake_device.h"
#include "support/wait_for.h"

namespace {

using namespace testing_support;

// Returns a loopback UDP port the kernel had free a moment ago; the probing socket is released on
// return, so the client can bind that number itself.
uint16_t FreePort() {
  // Bind to port 0 and release: the kernel's choice is free right now.
  platform::UniqueFd fd = platform::OpenUdpSocket(htonl(INADDR_LOOPBACK), 0, false);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len);
  return ntohs(local.sin_port);
}

class DrmClientTest : public ::testing::Test {
 protected:
  // The client gets a fresh free port in its options and the fake device's port as query target,
  // with clock_ so the test sets the tick used in queries.
  void Create(std::vector<platform::NetInterface> interfaces) {
    DRMCreateOptions options{0, FreePort(), 1};
    ASSERT_EQ(DRMControl_CreateWith(&handle_, &options, LoopbackEnvironment(interfaces, device_.port(), &clock_)),
              0);
    ASSERT_EQ(DRMControl_SetCallback(handle_, &log_, &CallbackLog::Callback), 0);
  }
  // Stop comes before Release, and Release must also null the handle; a test that already released
  // leaves handle_ null and is skipped here.
  void TearDown() override {
    if (handle_ != nullptr) {
      DRMControl_Stop(handle_);
      EXPECT_EQ(DRMControl_Release(&handle_), 0);
      EXPECT_EQ(handle_, nullptr);
    }
  }
  // Waits for `count` datagrams at the device.
  std::vector<FakeDevice::Datagram> Receive(size_t count) {
    // Drains the device repeatedly until count datagrams have arrived; if WaitFor gives up, fewer
    // are returned, which is why callers assert the size before indexing.
    std::vector<FakeDevice::Datagram> got;
    WaitFor([&] {
      for (auto& d : device_.Drain()) got.push_back(std::move(d));
      return got.size() >= count;
    });
    return got;
  }

  FakeDevice device_;
  FakeClock clock_{kDiscoveryClock};
  // Each sleep of the receive cycle takes a minute of real time unless it is woken.
  FakeClock held_clock_{{.start = 1000, .sleeps_move_time = false, .wakeable_real_ms = 60000}};
  CallbackLog log_;
  // Null until a test creates the client; TearDown relies on that to know whether there is
  // anything to stop.
  DRMHandle handle_ = nullptr;
};

TEST_F(DrmClientTest, SendsEachQueryThreeTimesPerInterfaceWithPositionPlusTick) {
  // The loopback entry gets no socket, so only the two LAN addresses count.
  Create({Loopback(), Lan("127.0.0.1"), Lan("127.0.0.2")});
  EXPECT_EQ(DRMControl_SocketCount(handle_), 2);
  clock_.Set(0xFFFFFFFF);  // wraps: position 1 gives 0, position 2 gives 1
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  // Six datagrams: three sends on each of the two sockets.
  auto got = Receive(6);
  ASSERT_EQ(got.size(), 6u);
  std::map<std::string, std::vector<Bytes>> by_source;
  for (const auto& d : got) by_source[platform::Ipv4ToText(d.from.sin_addr.s_addr)].push_back(d.bytes);
  EXPECT_EQ(by_source["127.0.0.1"], std::vector<Bytes>(3, Bytes({1, 0, 0, 0, 0})));
  EXPECT_EQ(by_source["127.0.0.2"], std::vector<Bytes>(3, Bytes({1, 1, 0, 0, 0})));
}

TEST_F(DrmClientTest, DeliversAnswersAndAcknowledgesTheLastTransaction) {
  Create({Lan("127.0.0.1")});
  // With one interface at position 0, the transaction equals the tick, 0x01020300.
  clock_.Set(0x01020300);
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  auto queries = Receive(3);
  ASSERT_EQ(queries.size(), 3u);
  // The answer goes to the query's source, the client's socket; Answer(0x33) puts 0x33 as both the
  // last MAC byte and the last IP byte, hence 192.168.0.51.
  device_.SendTo(queries[0].from, Answer(0x33));
  ASSERT_TRUE(WaitFor([&] { return log_.DeviceCount() == 1; }));
  {
    // The callback appends from the client's thread, so the log is read under its mutex.
    std::lock_guard lock(log_.mutex);
    EXPECT_STREQ(log_.devices[0].model, "ORNX-QD1");
    EXPECT_STREQ(log_.devices[0].ip, "192.168.0.51");
    EXPECT_EQ(log_.devices[0].mac[5], 0x33);
  }
  // After delivering the device, the client sends one more datagram: byte 3, then 0x01020300 low
  // byte first.
  auto acks = Receive(1);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].bytes, (Bytes{3, 0x00, 0x03, 0x02, 0x01}));  // transaction of position 0
}

TEST_F(DrmClientTest, DropsMalformedAndOversizedAnswersSilently) {
  Create({Lan("127.0.0.1")});
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  auto queries = Receive(3);
  ASSERT_FALSE(queries.empty());
  // One stray byte past an otherwise well-formed answer.
  Bytes trailing = Answer(1);
  trailing.push_back(0);
  // A 150-character model; its length still fits the single length byte, so only the model's size
  // makes it bad.
  Bytes oversized = Answer(2, 80, std::string(150, 'X').c_str());
  // Empty, too short, trailing byte, HTTP port 0, oversized model and 2000 bytes of 0xFF: none may
  // yield a device.
  for (const Bytes& bad : {Bytes{}, Bytes{1, 2}, trailing, Answer(3, 0), oversized, Bytes(2000, 0xFF)})
    device_.SendTo(queries[0].from, bad);
  device_.SendTo(queries[0].from, Answer(9));
  // Datagrams are taken in order: once the good one is in, the bad ones
  // before it have been judged.
  ASSERT_TRUE(WaitFor([&] { return log_.DeviceCount() >= 1; }));
  std::lock_guard lock(log_.mutex);
  ASSERT_EQ(log_.devices.size(), 1u);
  EXPECT_EQ(log_.devices[0].mac[5], 9);
  // Dropping the bad datagrams must not have led to any reported send failure.
  EXPECT_EQ(std::count(log_.events.begin(), log_.events.end(), DRM_EVENT_SEND_FAILED), 0);
}

TEST_F(DrmClientTest, MacSearchFiltersThisAndEveryLaterSearch) {
  Create({Lan("127.0.0.1")});
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  // Tick 7 with the only interface at position 0, so the header bytes are 1,7,0,0,0.
  clock_.Set(7);
  ASSERT_EQ(DRMControl_SearchByMAC(handle_, "0002D1000005"), 0);
  auto queries = Receive(3);
  ASSERT_EQ(queries.size(), 3u);
  // After the header the MAC search appends 2, then 6, then the six bytes parsed from the twelve
  // hex digits.
  EXPECT_EQ(queries[0].bytes, (Bytes{1, 7, 0, 0, 0, 2, 6, 0x00, 0x02, 0xD1, 0x00, 0x00, 0x05}));
  // Only the answer ending 5 matches 0002D1000005; 4 and 6 must be dropped.
  for (uint8_t last : {4, 5, 6}) device_.SendTo(queries[0].from, Answer(last));
  ASSERT_TRUE(WaitFor([&] { return log_.DeviceCount() == 1; }));

  auto ack = Receive(1);
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].bytes[0], 3);

  // A plain search: its queries carry no MAC item, yet the filter from the MAC search must still
  // apply.
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  queries = Receive(3);
  ASSERT_EQ(queries.size(), 3u);
  for (const auto& q : queries) EXPECT_EQ(q.bytes.size(), 5u) << "a search for all sends no MAC item";
  // The match last: once it is in, the others were taken and dropped.
  for (uint8_t last : {6, 4, 5}) device_.SendTo(queries[0].from, Answer(last));
  ASSERT_TRUE(WaitFor([&] { return log_.DeviceCount() == 2; }));
  std::lock_guard lock(log_.mutex);
  ASSERT_EQ(log_.devices.size(), 2u);
  // Both deliveries, one from each search, carry the MAC ending 5, so the plain search also
  // dropped 6 and 4.
  for (const auto& d : log_.devices) EXPECT_EQ(d.mac[5], 5);
}

TEST_F(DrmClientTest, AnswersOnTwoInterfacesAreBothDelivered) {
  Create({Lan("127.0.0.1"), Lan("127.0.0.2")});
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  // Six queries, three from each socket; one answer with the same MAC is sent to each distinct
  // source.
  auto queries = Receive(6);
  std::set<uint32_t> sources;
  for (const auto& q : queries)
    if (sources.insert(q.from.sin_addr.s_addr).second) device_.SendTo(q.from, Answer(1));
  ASSERT_EQ(sources.size(), 2u);
  // Two deliveries for one MAC: answers arriving on different interfaces are not merged.
  EXPECT_TRUE(WaitFor([&] { return log_.DeviceCount() == 2; }));
}

TEST_F(DrmClientTest, TakesABurstOfAnswersWithoutLosingAny) {
  // Real clock: every ready datagram is taken in one pass, however many
  // came at once.
  DRMCreateOptions options{0, FreePort(), 1};
  // A null clock gives the client the real clock, as the comment above says.
  ASSERT_EQ(DRMControl_CreateWith(&handle_, &options,
                                  LoopbackEnvironment({Lan("127.0.0.1")}, device_.port(), nullptr)),
            0);
  ASSERT_EQ(DRMControl_SetCallback(handle_, &log_, &CallbackLog::Callback), 0);
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  auto queries = Receive(3);
  ASSERT_FALSE(queries.empty());
  // 200 answers, each with a different last MAC byte, so every one counts as its own device within
  // the 3 s limit.
  for (int i = 0; i < 200; ++i) device_.SendTo(queries[0].from, Answer(static_cast<uint8_t>(i)));
  EXPECT_TRUE(WaitFor([&] { return log_.DeviceCount() == 200; }, std::chrono::seconds(3)))
      << log_.DeviceCount() << " of 200";
}

// The cycle's pause is a minute long here: a search, an answer and a stop
// must each end it long before then.
TEST_F(DrmClientTest, TheCyclePauseEndsForACommandAndForAnAnswer) {
  DRMCreateOptions options{0, FreePort(), 1};
  ASSERT_EQ(DRMControl_CreateWith(&handle_, &options,
                                  LoopbackEnvironment({Lan("127.0.0.1")}, device_.port(), &held_clock_)),
            0);
  ASSERT_EQ(DRMControl_SetCallback(handle_, &log_, &CallbackLog::Callback), 0);
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  // One sleep means the thread is in its first minute-long pause before any command.
  ASSERT_TRUE(WaitFor([&] { return held_clock_.Sleeps() == 1; }));
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  auto queries = Receive(3);
  ASSERT_EQ(queries.size(), 3u);
  // The second pause starts after the queries went out; the answer must now cut it short.
  ASSERT_TRUE(WaitFor([&] { return held_clock_.Sleeps() == 2; }));
  device_.SendTo(queries[0].from, Answer(1));
  // 30 s is half the pause, so passing shows a wake and not a pause that ran out.
  EXPECT_TRUE(WaitFor([&] { return log_.DeviceCount() == 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(DRMControl_Stop(handle_), 0);
  EXPECT_TRUE(WaitFor([&] { return log_.EventCount(DRM_EVENT_THREAD_END) == 1; }, std::chrono::seconds(30)));
}

TEST_F(DrmClientTest, LoopbackOnlyHostOpensNoSocketsAndSearchesSucceed) {
  Create({Loopback()});
  // The only interface is loopback, so no socket is opened.
  EXPECT_EQ(DRMControl_SocketCount(handle_), 0);
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  // Both searches are accepted although there is no socket to send them on.
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  ASSERT_EQ(DRMControl_SearchByMAC(handle_, "0002D1000001"), 0);
  ASSERT_EQ(DRMControl_Stop(handle_), 0);
  ASSERT_TRUE(WaitFor([&] { return log_.EventCount(DRM_EVENT_THREAD_END) == 1; }));
  // With no socket there is no attempt to send, so no failure is reported and nothing reaches the
  // device.
  EXPECT_EQ(log_.EventCount(DRM_EVENT_SEND_FAILED), 0u);
  EXPECT_TRUE(device_.Drain().empty());
}

TEST_F(DrmClientTest, FailedSendIsReportedAndTheThreadGoesOn) {
  DRMCreateOptions options{0, FreePort(), 1};
  // Port 0 cannot be sent to, so every search fails without any packet leaving.
  ASSERT_EQ(DRMControl_CreateWith(&handle_, &options, LoopbackEnvironment({Lan("127.0.0.1")}, 0, &clock_)), 0);
  ASSERT_EQ(DRMControl_SetCallback(handle_, &log_, &CallbackLog::Callback), 0);
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  // Two failure events show the thread went on to the second search after the first failed.
  EXPECT_TRUE(WaitFor([&] { return log_.EventCount(DRM_EVENT_SEND_FAILED) == 2; }));
}

TEST_F(DrmClientTest, QueueHoldsTenCommandsAndAFullStopForcesTheThread) {
  Create({Lan("127.0.0.1")});
  // Not started: commands wait in the queue.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(DRMControl_Search(handle_), 0) << i;
  // The eleventh command is refused: the queue holds ten.
  EXPECT_EQ(DRMControl_Search(handle_), DRM_QUEUE_FULL);
  EXPECT_EQ(DRMControl_SearchByMAC(handle_, "0002D1000001"), DRM_QUEUE_FULL);
  // Stop is queued like a search, so a full queue refuses it too.
  EXPECT_EQ(DRMControl_Stop(handle_), DRM_QUEUE_FULL);
  // Release still succeeds on a never-started client whose queue is full.
  EXPECT_EQ(DRMControl_Release(&handle_), 0);
  EXPECT_EQ(handle_, nullptr);
  EXPECT_TRUE(device_.Drain().empty()) << "a never-started client sends nothing";
}

TEST_F(DrmClientTest, SearchQueuedBeforeStartRunsAtStart) {
  Create({Lan("127.0.0.1")});
  ASSERT_EQ(DRMControl_Search(handle_), 0);
  // Nothing runs the client's thread before the start, and a send from the
  // calling thread would be in the device's socket already.
  EXPECT_TRUE(device_.Drain().empty());
  ASSERT_EQ(DRMControl_Start(handle_), 0);
  EXPECT_EQ(Receive(3).size(), 3u);
}

TEST(DrmClientArguments, NullAndForeignHandlesAreRefused) {
  DRMHandle null_handle = nullptr;
  // A zeroed buffer cast to a handle: the client must refuse handles it did not create.
  uint32_t not_a_client[8] = {};
  auto* foreign = reinterpret_cast<DRMHandle>(not_a_client);
  for (DRMHandle h : {null_handle, foreign}) {
    EXPECT_EQ(DRMControl_SetCallback(h, nullptr, &CallbackLog::Callback), DRM_FAIL);
    EXPECT_EQ(DRMControl_Start(h), DRM_FAIL);
    EXPECT_EQ(DRMControl_Search(h), DRM_FAIL);
    EXPECT_EQ(DRMControl_SearchByMAC(h, "0002D1000001"), DRM_FAIL);
    EXPECT_EQ(DRMControl_Stop(h), DRM_FAIL);
    EXPECT_EQ(DRMControl_Release(&h), DRM_FAIL);
  }
  EXPECT_EQ(DRMControl_Release(nullptr), DRM_FAIL);
  EXPECT_EQ(DRMControl_Create(nullptr, nullptr), DRM_FAIL);
}

TEST(DrmClientCreate, FailsCleanlyWhenInterfacesCannotBeUsed) {
  FakeClock clock{kDiscoveryClock};
  auto try_create = [&](DRMEnvironment env) {
    // Preset to a non-null value, so the check below proves a failed create writes nullptr.
    DRMHandle h = reinterpret_cast<DRMHandle>(0x1);
    DRMCreateOptions options{0, FreePort(), 1};
    int32_t rc = DRMControl_CreateWith(&h, &options, env);
    EXPECT_EQ(h, nullptr);
    return rc;
  };
  DRMEnvironment unreadable = LoopbackEnvironment({}, 1, &clock);
  // Listing interfaces fails, so create must fail.
  unreadable.list_interfaces = [](std::vector<platform::NetInterface>&) { return -1; };
  EXPECT_EQ(try_create(unreadable), DRM_FAIL);
  // 21 interfaces are refused while the 20 accepted below pass, which sets the limit at 20.
  EXPECT_EQ(try_create(LoopbackEnvironment(std::vector<platform::NetInterface>(21, Loopback()), 1, &clock)),
            DRM_FAIL);
  // An address this host does not have cannot be bound.
  EXPECT_EQ(try_create(LoopbackEnvironment({Lan("127.0.0.1"), Lan("192.0.2.1")}, 1, &clock)), DRM_FAIL);

  DRMHandle h = nullptr;
  DRMCreateOptions options{0, FreePort(), 1};
  ASSERT_EQ(DRMControl_CreateWith(&h, &options,
                                  LoopbackEnvironment(std::vector<platform::NetInterface>(20, Loopback()), 1, &clock)),
            0);
  // A null callback is refused.
  EXPECT_EQ(DRMControl_SetCallback(h, nullptr, nullptr), DRM_FAIL);
  // A dashed MAC is refused; the accepted form in these tests is twelve plain hex digits.
  EXPECT_EQ(DRMControl_SearchByMAC(h, "00-02-D1-00-00-01"), DRM_FAIL);
  EXPECT_EQ(DRMControl_Release(&h), 0);
}

}  // namespace
