/*
 * Tests ReadFirmwareFileInfo on files written to a temporary folder. Most files are built by the
 * mkfirmware helpers from a layout, or assembled with PutLe32, PutLe16 and PutText. Before each
 * read the fixture fills the output struct with a non-zero pattern, so any field the reader leaves
 * unset shows up. Cases cover the tagged format (texts by tag, kind, header marker), cut-short and
 * oversized records, the older length-prefixed format with its checksum and version search, and
 * status codes for bad arguments and files that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/site.h"
#include "firmware_builder.h"
#include "support/temp_folder.h"
#include "upgrade/firmware_format.h"
#include "upgrade/firmware_info.h"
#include "upgrade/upgrade_status.h"

namespace {

using mkfirmware::Bytes;
using upgrade::FirmwareFileInfo;
using upgrade::ReadFirmwareFileInfo;

class FirmwareInfoTest : public ::testing::Test {
 protected:
  // Each call rewrites the same fw.bin in dir_ and returns the reader's status code.
  int32_t ReadBytes(const Bytes& bytes) {
    std::string path = dir_ / "fw.bin";
    EXPECT_TRUE(mkfirmware::WriteFile(path, bytes));
    std::memset(&info_, 0x5A, sizeof info_);  // the reader must clear it
    return ReadFirmwareFileInfo(path.c_str(), &info_);
  }
  testing_support::TempFolder dir_;
  // Shared by every read within one test; ReadBytes refills it each time.
  FirmwareFileInfo info_;
};

struct KindCase {
  const char* name;
  int kind;
  uint32_t start;
};

class FirmwareKindTest : public FirmwareInfoTest, public ::testing::WithParamInterface<KindCase> {};

// The expected values show texts stored by tag number minus one: tag 1 lands in texts[0], tag 2 in
// texts[1] and tag 5 in texts[4], whatever their order in the file.
TEST_P(FirmwareKindTest, ReadsVersionKindAndMarkerBehindTheImage) {
  mkfirmware::FirmwareLayout layout;
  layout.kind = GetParam().kind;
  layout.start_value = GetParam().start;
  layout.texts = {{2, "BUILD-77"}, {1, "FD8134-VVTK-0104a"}, {5, "extra"}};
  layout.image = std::string(3000, '\x7f');
  layout.flash_bin = std::string("\xDE\x14\x16\xF5rest", 8);  // a kind-0 image, for packages
  layout.entries = {{true, "www", ""}, {false, "index.html", "<html>"}};
  // ASSERT ends the test here, so no field is checked after a failed read.
  ASSERT_EQ(ReadBytes(mkfirmware::BuildFirmware(layout)), upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "FD8134-VVTK-0104a");
  EXPECT_STREQ(info_.texts[1], "BUILD-77");
  EXPECT_STREQ(info_.texts[4], "extra");
  EXPECT_EQ(info_.kind, static_cast<uint32_t>(GetParam().kind));
  EXPECT_EQ(info_.old_format, 0u);
  // header_flag is 1 when the marker record matched; a wrong marker leaves it 0.
  EXPECT_EQ(info_.header_flag, 1u);
  // A package's folder and file names (tags 7 and 6) are no header texts.
  EXPECT_STREQ(info_.texts[5], "");
  EXPECT_STREQ(info_.texts[6], "");
}

// Covers kinds 0 to 3, with kind 3 tried at each of its three start values.
INSTANTIATE_TEST_SUITE_P(AllStarts, FirmwareKindTest,
                         ::testing::Values(KindCase{"kind0", 0, 0}, KindCase{"kind1", 1, 0},
                                           KindCase{"package", 2, 0}, KindCase{"kind3a", 3, upgrade::kStartKind3a},
                                           KindCase{"kind3b", 3, upgrade::kStartKind3b},
                                           KindCase{"kind3c", 3, upgrade::kStartKind3c}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareInfoTest, VersionAfterImageRecordNeedsTheRightTrailer) {
  // The 0x76B539A9 image record skips 4 extra bytes, the others 12: a version
  // placed after the image is found only when the reader skips exactly that.
  for (uint32_t start : {upgrade::kStartKind3c, upgrade::kStartKind3a}) {
    mkfirmware::FirmwareLayout layout;
    layout.kind = 3;
    layout.start_value = start;
    layout.image = std::string(100, 'i');
    Bytes bytes = mkfirmware::BuildFirmware(layout);
    // Appends a scrambled tag-1 record after the built file, behind the image.
    mkfirmware::PutText(bytes, 1, "IP7133-VVTK-0200b", true);
    ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
    // The start value in hex tells which loop pass failed.
    EXPECT_STREQ(info_.texts[0], "IP7133-VVTK-0200b") << std::hex << start;
  }
}

TEST_F(FirmwareInfoTest, WrongMarkerStopsReadingWithoutHeaderFlag) {
  Bytes bytes;
  // Built by hand: a start value, then a marker record of length 4 whose value is one off from the
  // site constant, then the version.
  mkfirmware::PutLe32(bytes, upgrade::kStartKind0);
  mkfirmware::PutLe16(bytes, upgrade::kTagMarker);
  mkfirmware::PutLe32(bytes, 4);
  mkfirmware::PutLe32(bytes, site::kFirmwareHeaderMarker + 1);
  mkfirmware::PutText(bytes, 1, "FD8134-VVTK-0104a", true);
  ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
  EXPECT_EQ(info_.header_flag, 0u);
  // The status is still success, but reading stopped at the marker, so the version after it is
  // never seen.
  EXPECT_STREQ(info_.texts[0], "");
}

// kind is still reported as 2, but a flash image that is not kind 0 ends reading, so the version
// record after it stays unread.
TEST_F(FirmwareInfoTest, PackageWhoseFlashImageIsNotKind0StopsBeforeLaterTexts) {
  mkfirmware::FirmwareLayout layout;
  layout.kind = 2;
  layout.marker = false;
  layout.flash_bin = "not a kind-0 image";
  Bytes bytes = mkfirmware::BuildFirmware(layout);
  mkfirmware::PutText(bytes, 1, "FD8134-VVTK-0104a", true);
  ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "");
  EXPECT_EQ(info_.kind, 2u);
}

// A 32-byte text is skipped, not cut, while 31 bytes fit; a slot holds at most 31 characters plus
// its terminator.
TEST_F(FirmwareInfoTest, TextsOf32BytesOrMoreAreSkipped) {
  mkfirmware::FirmwareLayout layout;
  layout.texts = {{1, std::string(32, 'A')}, {2, std::string(31, 'B')}};
  ASSERT_EQ(ReadBytes(mkfirmware::BuildFirmware(layout)), upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "");
  EXPECT_EQ(std::string(info_.texts[1]), std::string(31, 'B'));
}

// Worked example: 'A' at index 0 is stored as 'A' plus the offset, and 'B' at index 1 as 'B' plus
// 1 plus the offset. An unscrambled record still goes through unscrambling, so it reads back as
// other bytes.
TEST_F(FirmwareInfoTest, UnscramblingUndoesIndexAndOffset) {
  // Stored byte = plain + index + offset; read back without the tool's help.
  std::string stored = upgrade::ScrambleHeaderText("AB");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(stored[0]), static_cast<uint8_t>('A' + site::kFirmwareTextOffset));
  EXPECT_EQ(static_cast<uint8_t>(stored[1]), static_cast<uint8_t>('B' + 1 + site::kFirmwareTextOffset));
  Bytes bytes;
  mkfirmware::PutLe32(bytes, upgrade::kStartKind1);
  mkfirmware::PutText(bytes, 1, "AB", false);  // not scrambled: reads as other bytes
  ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
  EXPECT_STRNE(info_.texts[0], "AB");
}

struct CutCase {
  const char* name;
  // Raw little-endian bytes: {0x02, 0x00, 0xFF, 0x7F, 'a'} is tag 2 claiming 0x7FFF bytes of text
  // but carrying one.
  Bytes tail;  // appended after a start value and a version record
};

class FirmwareCutTest : public FirmwareInfoTest, public ::testing::WithParamInterface<CutCase> {};

// Cut-short or oversized records end reading with success and keep what was
// read; nothing is read past the file (the sanitizer build checks that).
TEST_P(FirmwareCutTest, EndsWithTheVersionAlreadyRead) {
  Bytes bytes;
  mkfirmware::PutLe32(bytes, upgrade::kStartKind0);
  mkfirmware::PutText(bytes, 1, "FD8134-VVTK-0104a", true);
  bytes.insert(bytes.end(), GetParam().tail.begin(), GetParam().tail.end());
  ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "FD8134-VVTK-0104a");
}

// Each tail stops partway through a record or claims more bytes than follow it. The cases are a
// lone tag byte, a text length cut after one byte, a text longer than the file, a tag-0 length of
// 0xFFFFFFFF, a two-byte tag with a huge length, and a length-4 record whose value is missing.
INSTANTIATE_TEST_SUITE_P(
    Records, FirmwareCutTest,
    ::testing::Values(CutCase{"half_tag", {0x01}}, CutCase{"text_without_length", {0x02, 0x00, 0x05}},
                      CutCase{"text_longer_than_file", {0x02, 0x00, 0xFF, 0x7F, 'a'}},
                      CutCase{"image_length_huge", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
                      CutCase{"long_tag_length_huge", {0x10, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
                      CutCase{"marker_without_value", {0x03, 0x80, 0x04, 0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareInfoTest, OldFormatMarkerGivesAtMost31CharactersWithoutChecksum) {
  std::string long_version = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Bytes bytes = mkfirmware::BuildOldFormatWithMarker(long_version, "junk\x01\x02");
  bytes.push_back(0x55);  // the sum is not zero: must not matter
  ASSERT_EQ(ReadBytes(bytes), upgrade::kUpgradeOk);
  // The 36-character version is cut to its first 31 characters.
  EXPECT_EQ(std::string(info_.texts[0]), long_version.substr(0, 31));
  EXPECT_EQ(info_.old_format, 1u);
  EXPECT_EQ(info_.kind, 0u);
}

// Here the version is found by searching the body, not read from a marker.
TEST_F(FirmwareInfoTest, OldFormatChecksummedFileYieldsTheSearchedVersion) {
  ASSERT_EQ(ReadBytes(mkfirmware::BuildOldFormatChecked("IP3121-VVTK-0301a", std::string(700, 'x'))),
            upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "IP3121-VVTK-0301a");
  EXPECT_EQ(info_.old_format, 1u);
}

TEST_F(FirmwareInfoTest, OldFormatVersionWithoutTrailingCharacter) {
  ASSERT_EQ(ReadBytes(mkfirmware::BuildOldFormatChecked("IP3121-VVTK-03A1", "")), upgrade::kUpgradeOk);
  EXPECT_STREQ(info_.texts[0], "IP3121-VVTK-03A1");
}

TEST_F(FirmwareInfoTest, OldFormatBadChecksum) {
  Bytes bytes = mkfirmware::BuildOldFormatChecked("IP3121-VVTK-0301a", "body");
  // Flipping one bit in the body changes the byte sum, which the reader reports as bad data.
  bytes[6] ^= 0x01;
  EXPECT_EQ(ReadBytes(bytes), upgrade::kUpgradeBadData);
}

struct OldCase {
  const char* name;
  // The body is followed by the version, wrapped in NUL bytes, and the file then gets a valid
  // length and checksum from the builder.
  std::string body;  // between the length prefix and "\0VERSION\0"
  std::string version;
  int32_t status;
  const char* expect;
};

class OldVersionSearchTest : public FirmwareInfoTest, public ::testing::WithParamInterface<OldCase> {};

TEST_P(OldVersionSearchTest, Finds) {
  const auto& c = GetParam();
  ASSERT_EQ(ReadBytes(mkfirmware::BuildOldFormatChecked(c.version, c.body)), c.status);
  // The text is compared only when success is expected.
  if (c.status == upgrade::kUpgradeOk) {
    EXPECT_STREQ(info_.texts[0], c.expect);
  }
}

// A matching version has a prefix of at most ten characters, an alphanumeric brand, four hex
// digits and at most one trailing character. The first match in the file wins, even a short one
// like "AB-CDEF-1234". With a 505-byte body the version straddles a 512-byte block and is still
// found.
INSTANTIATE_TEST_SUITE_P(
    Patterns, OldVersionSearchTest,
    ::testing::Values(
        OldCase{"ten_character_prefix", "", "ABCDEFGHIJ-VVTK-0100", upgrade::kUpgradeOk, "ABCDEFGHIJ-VVTK-0100"},
        OldCase{"eleven_character_prefix", "", "ABCDEFGHIJK-VVTK-0100", upgrade::kUpgradeNotFound, ""},
        OldCase{"brand_not_alnum", "", "IP3121-VV_K-0100", upgrade::kUpgradeNotFound, ""},
        OldCase{"version_not_hex", "", "IP3121-VVTK-01G0", upgrade::kUpgradeNotFound, ""},
        OldCase{"two_trailing_characters", "", "IP3121-VVTK-0100ab", upgrade::kUpgradeNotFound, ""},
        OldCase{"first_of_two_wins", std::string("\0AB-CDEF-1234\0", 14) + "x", "IP3121-VVTK-0100",
                upgrade::kUpgradeOk, "AB-CDEF-1234"},
        OldCase{"across_a_512_block", std::string(505, 'p'), "IP3121-VVTK-0100", upgrade::kUpgradeOk,
                "IP3121-VVTK-0100"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadOldCase {
  const char* name;
  Bytes bytes;
  int32_t status;
};

class OldFormatRejectTest : public FirmwareInfoTest, public ::testing::WithParamInterface<BadOldCase> {};

TEST_P(OldFormatRejectTest, Rejects) { EXPECT_EQ(ReadBytes(GetParam().bytes), GetParam().status); }

// The first four bytes are a big-endian length whose top byte must be 0 and which must equal the
// file size minus 5. valid_sum_no_version passes both checks: its length is 1 = 6 - 5 and its
// bytes sum to 0x100, which is 0 modulo 256. It fails only the version search.
// length_not_size_minus_5 also sums to 0x100 but claims a length of 2.
INSTANTIATE_TEST_SUITE_P(
    Files, OldFormatRejectTest,
    ::testing::Values(BadOldCase{"empty", {}, upgrade::kUpgradeInvalid},
                      BadOldCase{"three_bytes", {0, 0, 0}, upgrade::kUpgradeInvalid},
                      BadOldCase{"first_byte_not_zero", {1, 0, 0, 1, 0xFF, 0}, upgrade::kUpgradeInvalid},
                      BadOldCase{"length_not_size_minus_5", {0, 0, 0, 2, 0xFE}, upgrade::kUpgradeInvalid},
                      BadOldCase{"huge_length", {0, 0xFF, 0xFF, 0xFF, 1}, upgrade::kUpgradeInvalid},
                      BadOldCase{"valid_sum_no_version", {0, 0, 0, 1, 0x7F, 0x80}, upgrade::kUpgradeNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareInfoTest, ArgumentsAndUnopenableFiles) {
  FirmwareFileInfo info;
  // A null path or a null output is kInvalid; a missing file and a folder both give
  // kUpgradeNoMemory.
  EXPECT_EQ(ReadFirmwareFileInfo(nullptr, &info), upgrade::kUpgradeInvalid);
  EXPECT_EQ(ReadFirmwareFileInfo("/tmp", nullptr), upgrade::kUpgradeInvalid);
  EXPECT_EQ(ReadFirmwareFileInfo((dir_ / "missing").c_str(), &info), upgrade::kUpgradeNoMemory);
  EXPECT_EQ(ReadFirmwareFileInfo(dir_.path().c_str(), &info), upgrade::kUpgradeNoMemory);  // a folder
}

}  // namespace
