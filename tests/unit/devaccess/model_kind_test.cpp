/*
 * Checks the model-text helpers that take a model name from a firmware version, classify it into a
 * kind, read single characters by position and rename some prefixes. Also checks the tables that
 * map implementation, get-parameter and update result codes. Each test is a table of inputs and
 * expected outputs, and the buffer tests fill unused bytes with '#' to show that a helper writes
 * only within the size it was given.
 */
#include "devaccess/model_kind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devaccess/sm_status.h"

namespace devaccess {
namespace {

// The model is the text before the second '-': "KM6020-ORNX-0213" gives "KM6020-ORNX", 11
// characters that need size 12 with the NUL. Size 11 cuts it to "KM6020-ORN" and returns
// kApiModelCut. A version without a second '-' leaves the buffer untouched and also returns
// kApiModelCut.
TEST(ModelText, FromFirmwareVersion) {
  const struct {
    const char* version;
    size_t size;
    int32_t status;
    const char* model;
  } cases[] = {
      {"KM6020-ORNX-0213", 48, kSmOk, "KM6020-ORNX"},
      {"KM6020-ORNX-0213-extra", 48, kSmOk, "KM6020-ORNX"},
      {"KM6020-ORNX-0213", 12, kSmOk, "KM6020-ORNX"},
      {"KM6020-ORNX-0213", 11, kApiModelCut, "KM6020-ORN"},
      {"--", 48, kSmOk, "-"},
      {"KM6020-ORNX", 48, kApiModelCut, "untouched"},
      {"KM6020", 48, kApiModelCut, "untouched"},
      {"", 48, kApiModelCut, "untouched"},
  };
  for (const auto& c : cases) {
    char model[64];
    std::strcpy(model, "untouched");
    // "untouched" and its NUL fill bytes 0 to 9, and every byte after that is '#'.
    std::memset(model + 10, '#', sizeof model - 10);
    EXPECT_EQ(ModelFromFirmwareVersion(c.version, model, c.size), c.status) << c.version << " " << c.size;
    EXPECT_STREQ(model, c.model) << c.version << " " << c.size;
    // No byte at or beyond the larger of the given size and 10 may change.
    for (size_t i = std::max<size_t>(c.size, 10); i < sizeof model; ++i) ASSERT_EQ(model[i], '#') << c.version;
  }
}

// KindFromModelText may rewrite the buffer: the KM1100 and RB5100 forms come back renamed, and
// every other model is left as it was.
TEST(ModelText, KindTable) {
  const struct {
    const char* model;
    int32_t kind;
    const char* after;
  } cases[] = {
      {"RB5510-ORNX", kKindLegacy2, "RB5510-ORNX"},
      {"km3305-x", kKindLegacy2, "km3305-x"},
      {"KM3302", kKindLegacy2, "KM3302"},
      {"KM33X5-y", kKindLegacy2, "KM33X5-y"},
      {"KM33x2", kKindLegacy2, "KM33x2"},
      {"KM1100-BA", kKindLegacy3, "RB6620"},
      {"KM1100-AB", kKindLegacy3, "RB6610"},
      {"km1100", kKindLegacy3, "RB6610"},
      {"rb5100-4v", kKindLegacy4, "RB5500"},
      {"XX7000-Z", kKindLegacy1, "XX7000-Z"},
      {"ab6", kKindLegacy2, "ab6"},
      {"ab3x", kKindLegacy3, "ab3x"},
      {"ab2", kKindLegacy4, "ab2"},
      {"ab9", kKindUnknown, "ab9"},
      {"ab", kKindUnknown, "ab"},
      {"", kKindUnknown, ""},
  };
  for (const auto& c : cases) {
    char model[48];
    std::strcpy(model, c.model);
    EXPECT_EQ(KindFromModelText(model, sizeof model), c.kind) << c.model;
    EXPECT_STREQ(model, c.after) << c.model;
  }
  // Only the buffer's own bytes are read: "KM1100A" seen through 4 bytes is "KM11".
  char tiny[8] = "KM1100A";
  EXPECT_EQ(KindFromModelText(tiny, 4), kKindUnknown);
  EXPECT_STREQ(tiny, "KM1100A");
}

// ModelSeries is the third character ('5' for "KM520") and NUL for texts shorter than three
// characters. ModelClass matches the series except for RB5510, which gives '6' in either case. A
// QD prefix counts as series 7 even with series '2' or no third character.
TEST(ModelText, PositionRules) {
  const struct {
    const char* model;
    char series;
    char model_class;
    bool series7;
    bool wireless;
  } cases[] = {
      {"KM7202-ORNX", '7', '7', true, false},
      {"KM7204-ORNX", '7', '7', true, true},
      {"XX7007", '7', '7', true, true},
      {"QD2000-ORNX", '2', '2', true, false},
      {"qd7000", '7', '7', true, false},
      {"RB5510-ORNX", '5', '6', false, false},
      {"rb5510", '5', '6', false, false},
      {"KM3303", '3', '3', false, true},
      {"KM6204-X", '6', '6', false, true},
      {"KM6205", '6', '6', false, false},
      {"KM2202", '2', '2', false, false},
      {"KM520", '5', '5', false, false},
      {"KM", '\0', '\0', false, false},
      {"Q", '\0', '\0', false, false},
      {"QD", '\0', '\0', true, false},
      {"", '\0', '\0', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelSeries(c.model), c.series) << c.model;
    EXPECT_EQ(ModelClass(c.model), c.model_class) << c.model;
    EXPECT_EQ(IsSeries7Model(c.model), c.series7) << c.model;
    EXPECT_EQ(ModelNameSaysWireless(c.model), c.wireless) << c.model;
  }
}

// Prefixes are compared with case unless ignore_case is set, and an empty result means no rename.
// "KM110" is too short to match KM1100.
TEST(ModelText, Renames) {
  const struct {
    const char* model;
    bool ignore_case;
    const char* renamed;
  } cases[] = {
      {"KM1100-BA", false, "RB6620"},
      {"KM1100-AB", false, "RB6610"},
      {"KM1100", false, "RB6610"},
      {"km1100-BA", false, ""},
      {"km1100-BA", true, "RB6620"},
      {"RB5100-4V", false, "RB5500"},
      {"rb5100", true, "RB5500"},
      {"rb5100", false, ""},
      {"RB5510-ORNX", true, ""},
      {"KM110", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RenamedModelPrefix(c.model, c.ignore_case), c.renamed) << c.model << " " << c.ignore_case;
}

// Listed codes map to their replacement, and unlisted ones come back unchanged.
TEST(StatusMapping, ImplementationResults) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0x8004020B, 0x8009000A}, {0x80040201, 0x80090009}, {0x80060301, 0x80090009}, {0x80070082, 0x80090009},
      {0x80070043, 0x80090012}, {0x80040205, 0x80090008}, {0x80070042, 0x80090008}, {0x80070073, 0x80090008},
      {0x80040206, 0x8009000B}, {0x80070083, 0x8009000B}, {0x80080001, 0x80090014},
      // unlisted codes pass
      {0x00000000, 0x00000000}, {0x00080020, 0x00080020}, {0x80070071, 0x80070071}, {0x8007007B, 0x8007007B},
      {0x80070087, 0x80070087}, {0x80080012, 0x80080012},
  };
  for (const auto& [in, out] : table)
    EXPECT_EQ(static_cast<uint32_t>(MapImplementationResult(static_cast<int32_t>(in))), out) << std::hex << in;
}

TEST(StatusMapping, GetParamAndUpdateResults) {
  // These three codes become kSmNoSuchParam; the codes in the next loop pass through unchanged.
  for (uint32_t code : {0x8006030Au, 0x80060315u, 0x80080012u})
    EXPECT_EQ(MapGetParamResult(static_cast<int32_t>(code)), kSmNoSuchParam) << std::hex << code;
  for (uint32_t code : {0x80080013u, 0x80080010u, 0x80070082u, 0u})
    EXPECT_EQ(static_cast<uint32_t>(MapGetParamResult(static_cast<int32_t>(code))), code) << std::hex << code;

  const struct {
    uint32_t in;
    bool ends;
    uint32_t out;
  } update[] = {
      {0x80070082, true, 0x80090009}, {0x80040201, true, 0x80090009}, {0x80060301, true, 0x80090009},
      {0x80040205, true, 0x80090008}, {0x80070042, true, 0x80090008}, {0x80070073, true, 0x80090008},
      {0x80070083, false, 0x80070083}, {0x80070071, false, 0x80070071}, {0, false, 0},
  };
  for (const auto& u : update) {
    // Preset to 1 so that each row shows mapped is written: with the replacement when the result
    // ends the update, and with the input otherwise.
    int32_t mapped = 1;
    EXPECT_EQ(MapUpdateResult(static_cast<int32_t>(u.in), mapped), u.ends) << std::hex << u.in;
    EXPECT_EQ(static_cast<uint32_t>(mapped), u.out) << std::hex << u.in;
  }
}

}  // namespace
}  // namespace devaccess
