/*
 * Unit tests for DeviceRegistry and its text helpers. Each test builds device records with Record
 * and feeds them to AddDevice, then checks the stored entries, the model-name rewriting, the
 * accept filter and the events sent to the sink. The fixture installs a sink in SetUp that appends
 * every (event, index) pair to events_, so a test can compare the exact sequence of events.
 * FormatMac and ShownModel are checked on a single record.
 */
#include "discovery/device_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The record is zeroed first, so every field it doesn't set starts at zero, link_local included.
// The MAC differs only in its last byte, so tests pick the same or a different mac_last to stand
// for the same or another device.
FoundDevice Record(const char* model, uint8_t mac_last, const char* ip, const char* product = "") {
  FoundDevice d;
  std::memset(&d, 0, sizeof d);
  std::strncpy(d.model, model, 40);
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0x11, 0x22, mac_last};
  std::memcpy(d.mac, mac, 6);
  std::strncpy(d.ip, ip, 19);
  std::strncpy(d.product, product, 40);
  d.http_port = 80;
  return d;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this and records events in the order the registry reports them.
    registry_.SetEventSink([this](DeviceRegistry::Event e, int32_t index) { events_.emplace_back(e, index); });
  }
  DeviceRegistry registry_;
  std::vector<std::pair<DeviceRegistry::Event, int32_t>> events_;
};

// A link-local answer followed by a routable one from the same MAC stays one entry. It takes the
// new address but keeps link_local at 1, and it reports Added and then Updated, both at index 0.
TEST_F(RegistryTest, LinkLocalFirstThenRoutableIsOneEntryThatKeepsTheFlag) {
  registry_.AddDevice(Record("ORNX-1", 1, "169.254.10.20"));
  registry_.AddDevice(Record("ORNX-1", 1, "192.168.1.50"));
  ASSERT_EQ(registry_.Count(), 1u);
  auto d = registry_.At(0);
  EXPECT_STREQ(d->ip, "192.168.1.50");
  EXPECT_EQ(d->link_local, 1);
  using E = DeviceRegistry::Event;
  EXPECT_EQ(events_, (std::vector<std::pair<E, int32_t>>{{E::kAdded, 0}, {E::kUpdated, 0}}));
}

// Once a routable address is stored, a link-local answer from the same MAC changes neither address
// nor model, and it fires no event beyond the first Added.
TEST_F(RegistryTest, LaterLinkLocalAnswerChangesNothing) {
  registry_.AddDevice(Record("ORNX-1", 1, "192.168.1.50"));
  registry_.AddDevice(Record("ORNX-2", 1, "169.254.3.4"));
  auto d = registry_.At(0);
  EXPECT_STREQ(d->ip, "192.168.1.50");
  EXPECT_STREQ(d->model, "ORNX-1");
  EXPECT_EQ(d->link_local, 0);
  EXPECT_EQ(events_.size(), 1u);
}

// MAC tails 1 and 2 make two entries at indexes 0 and 1. Repeating tail 1 yields an Updated at
// index 0 and no third entry.
TEST_F(RegistryTest, SameDeviceThroughTwoInterfacesIsOneEntryAndAnUpdate) {
  registry_.AddDevice(Record("ORNX-1", 1, "192.168.1.50"));
  registry_.AddDevice(Record("ORNX-1", 2, "192.168.1.51"));
  registry_.AddDevice(Record("ORNX-1", 1, "192.168.1.50"));
  ASSERT_EQ(registry_.Count(), 2u);
  using E = DeviceRegistry::Event;
  EXPECT_EQ(events_, (std::vector<std::pair<E, int32_t>>{{E::kAdded, 0}, {E::kAdded, 1}, {E::kUpdated, 0}}));
}

TEST_F(RegistryTest, NormalisesOldModelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"KM1100-OA-X", "RB6620-OA-X"},  // 'A' at position 8
      {"KM1100-ORNX", "RB6610-ORNX"},
      {"RB5100-4V-ORNX", "RB5500-4V-ORNX"},
      {"RB5101-ORNX", "RB5101-ORNX"},
  };
  // Show-all is turned on so that each name is listed whether or not the filter would accept it.
  registry_.SetShowAllModels(true);
  // Each case gets a new MAC tail, so it becomes a new entry whose index is mac - 1.
  uint8_t mac = 1;
  for (const auto& [received, listed] : cases) {
    registry_.AddDevice(Record(received, mac, "10.0.0.1"));
    EXPECT_STREQ(registry_.At(mac - 1)->model, listed) << received;
    ++mac;
  }
}

TEST_F(RegistryTest, FilterTestsTheNameAsReceived) {
  // "KM1100-XAXQ" is accepted for "XQ"; after normalisation it still lists.
  registry_.AddDevice(Record("KM1100-XAXQ", 1, "10.0.0.1"));
  ASSERT_EQ(registry_.Count(), 1u);
  EXPECT_STREQ(registry_.At(0)->model, "RB6620-XAXQ");
}

// The table shows that position matters: "CAM-QD12" and "--CAM--QD12" pass while "QD12" and
// "QD12-CAM" do not. Empty and unrelated names are rejected.
TEST(RegistryFilter, AcceptsTheMakersModelsOnly) {
  DeviceRegistry registry;
  const std::pair<const char*, bool> cases[] = {
      {"ORNX", true},         {"XX-ORNX9", true},  {"ABXQ", true},       {"A7PAB", true},
      {"CAM-QD12", true},     {"--CAM--QD12", true}, {"CAM-ORNX", true}, {"QD12", false},
      {"QD12-CAM", false},    {"CAM-XQD", true},     {"CAM-AQD", false}, {"", false},
      {"GENERIC-IPCAM", false}, {"CAM", false},
  };
  for (const auto& [model, accepted] : cases) EXPECT_EQ(registry.IsAcceptedModel(model), accepted) << model;
}

TEST(RegistryFilter, ReadsAtMostFortyFourBytesOfTheName) {
  DeviceRegistry registry;
  // The name is 48 bytes with ORNX at offsets 44 to 47, so the filter never reaches it. Dropping
  // four leading bytes moves ORNX inside the first 44 bytes, and the name is then accepted.
  std::string name = std::string(44, 'A') + "ORNX";
  EXPECT_FALSE(registry.IsAcceptedModel(name));
  EXPECT_TRUE(registry.IsAcceptedModel(name.substr(4)));
}

TEST_F(RegistryTest, ShowAllModelsListsForeignDevices) {
  // Without show-all, a name the filter rejects is not stored. After show-all is set, the same
  // record is.
  registry_.AddDevice(Record("GENERIC-IPCAM", 1, "10.0.0.1"));
  EXPECT_EQ(registry_.Count(), 0u);
  registry_.SetShowAllModels(true);
  registry_.AddDevice(Record("GENERIC-IPCAM", 1, "10.0.0.1"));
  EXPECT_EQ(registry_.Count(), 1u);
}

TEST_F(RegistryTest, ClearStartsIndexesAgain) {
  registry_.AddDevice(Record("ORNX-1", 1, "10.0.0.1"));
  registry_.AddDevice(Record("ORNX-1", 2, "10.0.0.2"));
  // Clear removes every entry, so At(0) returns an empty optional.
  registry_.Clear();
  EXPECT_EQ(registry_.Count(), 0u);
  EXPECT_FALSE(registry_.At(0).has_value());
  // Events are cleared so that the assertion sees only the next add. That add gets index 0 again,
  // although this MAC held index 1 before Clear.
  events_.clear();
  registry_.AddDevice(Record("ORNX-1", 2, "10.0.0.2"));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], std::make_pair(DeviceRegistry::Event::kAdded, 0));
}

TEST(RegistryText, FormatsMacAndShownModel) {
  FoundDevice d = Record("ORNX-QD1234-X", 0xAB, "10.0.0.1");
  // The MAC is printed as upper-case hex pairs joined by dashes.
  EXPECT_EQ(FormatMac(d.mac), "00-02-D1-11-22-AB");
  // ShownModel gives the model up to its first dash, the whole model when there is no dash, and
  // the product text whenever product is non-empty.
  EXPECT_EQ(ShownModel(d), "ORNX");
  std::strcpy(d.model, "NODASH");
  EXPECT_EQ(ShownModel(d), "NODASH");
  std::strcpy(d.product, "Garden Cam");
  EXPECT_EQ(ShownModel(d), "Garden Cam");
}

}  // namespace
