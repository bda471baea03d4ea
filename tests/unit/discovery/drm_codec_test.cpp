/*
 * Tests for the drm codec: building queries and acknowledgements, decoding answers into
 * DRMDeviceInfo, and parsing MAC text. The helpers build datagrams from a five-byte header
 * followed by items, each a one-byte tag, a one-byte length and the value. Tag 4 is a container
 * whose value is itself a list of sub-items. Fixed tests check the decoded fields, and the
 * parametrised cases list datagrams the decoder must accept or reject.
 */
#include "discovery/drm_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Item(uint8_t tag, const Bytes& value) {
  // The size is cast to one byte, so the length is only right for values up to 255 bytes; every
  // value used here is shorter.
  Bytes b{tag, static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The header is a type byte followed by the 32-bit transaction in little-endian order. Type 1 is a
// query, 2 an answer and 3 an acknowledgement, as the Build tests below show.
const Bytes kHeader{0x02, 0x78, 0x56, 0x34, 0x12};
const Bytes kModel = Item(1, Text("ORNX-QD1234"));
const Bytes kMac = Item(2, {0x00, 0x02, 0xD1, 0x11, 0x22, 0x33});
const Bytes kAddr = Item(3, {192, 168, 0, 50});
// The port is little-endian: bytes 0x50 0x00 give 0x0050, which is 80.
const Bytes kPort = Item(6, {0x50, 0x00});  // 80

Bytes Container(const Bytes& subitems) { return Item(4, subitems); }

// Top-level tags 1, 2 and 3 carry model, MAC and address, followed by a container and a four-byte
// tag 5. In the container, tag 7 {0x2A, 0x02} decodes to 0x022A and tag 16 {01 00 0A 00} decodes
// to 0x000A0001.
Bytes FullAnswer() {
  return Cat({kHeader, kModel, kMac, kAddr,
              Container(Cat({kPort, Item(7, {0x2A, 0x02}), Item(8, Text("ab")), Item(9, Text("Cam 1")),
                             Item(16, {0x01, 0x00, 0x0A, 0x00})})),
              Item(5, {1, 2, 3, 4})});
}

bool Decode(const Bytes& b, DRMDeviceInfo& info) { return drm::DecodeAnswer(b.data(), b.size(), info); }

TEST(DrmCodec, QueryForAllIsTheHeaderAlone) {
  // A null MAC gives a query that is the header alone, with 0x12345678 written as 78 56 34 12.
  EXPECT_EQ(drm::BuildQuery(0x12345678, nullptr), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
}

TEST(DrmCodec, QueryForOneMacCarriesTheMacItem) {
  const uint8_t mac[6] = {0x00, 0x02, 0xD1, 0xAB, 0xCD, 0xEF};
  // With a MAC, the header is followed by tag 2, length 6 and the six MAC bytes.
  EXPECT_EQ(drm::BuildQuery(0xFFFFFFFE, mac),
            (Bytes{0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0x06, 0x00, 0x02, 0xD1, 0xAB, 0xCD, 0xEF}));
}

TEST(DrmCodec, AcknowledgementIsTypeThreeWithTheTransaction) {
  auto ack = drm::BuildAck(0x01020304);
  EXPECT_EQ(Bytes(ack.begin(), ack.end()), (Bytes{0x03, 0x04, 0x03, 0x02, 0x01}));
}

TEST(DrmCodec, DecodesEveryItemAndSubItem) {
  DRMDeviceInfo info;
  ASSERT_TRUE(Decode(FullAnswer(), info));
  EXPECT_STREQ(info.model, "ORNX-QD1234");
  EXPECT_EQ(Bytes(info.mac, info.mac + 6), (Bytes{0x00, 0x02, 0xD1, 0x11, 0x22, 0x33}));
  EXPECT_STREQ(info.ip, "192.168.0.50");
  EXPECT_STREQ(info.product, "Cam 1");
  EXPECT_EQ(info.http_port, 80);
  EXPECT_EQ(info.second_port, 0x022A);
  EXPECT_STREQ(info.short_text, "ab");
  EXPECT_EQ(info.flags, 0x000A0001u);
}

TEST(DrmCodec, CutsLongModelNamesToFortyBytes) {
  DRMDeviceInfo info;
  std::string model(60, 'M');
  // A 60-byte model is cut to its first 40 bytes.
  ASSERT_TRUE(Decode(Cat({kHeader, Item(1, Text(model)), kAddr, Container(kPort)}), info));
  EXPECT_EQ(std::string(info.model), std::string(40, 'M'));
}

TEST(DrmCodec, LaterItemsReplaceEarlierOnesWhole) {
  DRMDeviceInfo info;
  // The shorter second model replaces the first entirely, leaving no tail of "LONGER-NAME".
  ASSERT_TRUE(Decode(Cat({kHeader, Item(1, Text("LONGER-NAME")), Item(1, Text("AB")), Container(kPort)}), info));
  EXPECT_STREQ(info.model, "AB");
}

struct Case {
  const char* name;
  Bytes datagram;
  bool accepted;
};

// PrintTo lets gtest show the case name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DrmDecodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(DrmDecodeCases, AcceptsOrRejects) {
  DRMDeviceInfo info;
  EXPECT_EQ(Decode(GetParam().datagram, info), GetParam().accepted) << GetParam().name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The cases show the rules. A container with a nonzero port is required. MAC, address and tag 5
// must be 6, 4 and 4 bytes long, models and containers must not be empty, and unknown top-level
// tags or leftover bytes reject the whole datagram. Inside a container, an unknown or overrunning
// sub-item only ends the container. The datagram is then accepted if the port was already read,
// and decoding continues with the top-level items after it.
INSTANTIATE_TEST_SUITE_P(
    Answers, DrmDecodeCases,
    ::testing::Values(
        Case{"Empty", {}, false},
        Case{"FourBytes", {0x02, 0, 0, 0}, false},
        Case{"HeaderOnly", kHeader, false},
        Case{"NoContainer", Cat({kHeader, kModel, kMac, kAddr}), false},
        Case{"HttpPortZero", Cat({kHeader, kModel, Container(Item(6, {0, 0}))}), false},
        Case{"MinimalWithPort", Cat({kHeader, Container(kPort)}), true},
        Case{"UnknownTopLevelTag", Cat({kHeader, Container(kPort), Item(9, {1})}), false},
        Case{"MacOfFiveBytes", Cat({kHeader, Item(2, {1, 2, 3, 4, 5}), Container(kPort)}), false},
        Case{"AddressOfThreeBytes", Cat({kHeader, Item(3, {1, 2, 3}), Container(kPort)}), false},
        Case{"ValueOfTwoBytes", Cat({kHeader, Container(kPort), Item(5, {1, 2})}), false},
        Case{"EmptyModel", Cat({kHeader, Item(1, {}), Container(kPort)}), false},
        Case{"EmptyContainer", Cat({kHeader, Container({}), Container(kPort)}), false},
        Case{"LengthPastTheEnd", Cat({kHeader, Container(kPort), Bytes{1, 9, 'A', 'B'}}), false},
        Case{"OneTrailingByte", Cat({FullAnswer(), Bytes{0}}), false},
        Case{"TwoTrailingBytes", Cat({FullAnswer(), Bytes{1, 0}}), false},
        Case{"UnknownSubTagAfterPort", Cat({kHeader, Container(Cat({kPort, Item(0x63, {1, 2})}))}), true},
        Case{"UnknownSubTagBeforePort", Cat({kHeader, Container(Cat({Item(0x63, {1, 2}), kPort}))}), false},
        Case{"SubItemPastContainer", Cat({kHeader, Container(Cat({kPort, Bytes{9, 5, 'x'}}))}), true},
        Case{"WrongPortLengthEndsContainer", Cat({kHeader, Container(Item(6, {80, 0, 0}))}), false},
        Case{"ContainerParsingResumesAfterIt",
             Cat({kHeader, Container(Cat({kPort, Item(0x63, {})})), kModel, kMac}), true}),
    CaseName);

TEST(DrmCodec, SubItemLimits) {
  DRMDeviceInfo info;
  // A 41-byte product or a 6-byte short text ends the container; what came before stays.
  ASSERT_TRUE(Decode(Cat({kHeader, Container(Cat({kPort, Item(9, Text(std::string(41, 'p'))),
                                                   Item(16, {1, 0, 0, 0})}))}),
                     info));
  // The 41-byte product ends the container, so both the product and the flags item after it stay
  // unset.
  EXPECT_STREQ(info.product, "");
  EXPECT_EQ(info.flags, 0u);
  ASSERT_TRUE(Decode(Cat({kHeader, Container(Cat({kPort, Item(9, Text(std::string(40, 'p'))),
                                                   Item(8, Text("abcdef")), Item(16, {1, 0, 0, 0})}))}),
                     info));
  // A 40-byte product is kept, but the 6-byte short text ends the container before the flags item
  // is read.
  EXPECT_EQ(std::string(info.product), std::string(40, 'p'));
  EXPECT_STREQ(info.short_text, "");
  EXPECT_EQ(info.flags, 0u);
  ASSERT_TRUE(Decode(Cat({kHeader, Container(Cat({kPort, Item(8, Text("abcde"))}))}), info));
  // Five bytes is within the short-text limit.
  EXPECT_STREQ(info.short_text, "abcde");
}

TEST(DrmCodec, ParsesMacTextOfTwelveUpperCaseDigits) {
  uint8_t mac[6] = {};
  // The text must be exactly twelve upper-case hex digits. Lower case, 11 or 13 digits, dashes,
  // non-hex characters, empty text and null are all rejected.
  ASSERT_TRUE(drm::ParseMacText("0002D1ABCDEF", mac));
  EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x02, 0xD1, 0xAB, 0xCD, 0xEF}));
  for (const char* bad : {"0002d1abcdef", "0002D1ABCDE", "0002D1ABCDEF0", "00-02-D1-AB-CD", "0002D1ABCDEG", ""})
    EXPECT_FALSE(drm::ParseMacText(bad, mac)) << bad;
  EXPECT_FALSE(drm::ParseMacText(nullptr, mac));
}

}  // namespace
