/*
 * Checks how a firmware file's version text is compared with a device's model text, both of the
 * form MODEL-BRAND-VERSION. Each case covers the verdict and whether the caller is told to clear
 * the chosen path. Separate tests cover the message and title texts for each outcome, including
 * the clear_first flag, and the cutting of a selected version for display.
 */
#include <gtest/gtest.h>

#include <string>

#include "upgrade/firmware_check.h"

namespace {

using upgrade::FirmwareVerdict;

// One file text against one device text, with the derivative flag and the expected verdict and
// clear_path.
struct CheckCase {
  const char* name;
  std::string file;    // the file's version text
  std::string device;  // the device's model name text
  bool derivative;
  FirmwareVerdict verdict;
  bool clear_path;
};

class FirmwareCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FirmwareCheckTest, Verdict) {
  const auto& c = GetParam();
  // derivative narrows the brand comparison, as the derivative rows show.
  auto result = upgrade::CheckFirmwareAgainstDevice(c.file, c.device, c.derivative);
  EXPECT_EQ(result.verdict, c.verdict);
  EXPECT_EQ(result.clear_path, c.clear_path);
}

// The model is the first six bytes. Without derivative a change in the fourth brand character is a
// mismatch; with derivative only the first two brand characters count. Versions compare byte by
// byte, so an older file gives kOlder and asks to clear. A text without dashes is kInvalid without
// clearing. An empty file text is a model mismatch.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareCheckTest,
    ::testing::Values(
        CheckCase{"same_version", "FD8134-VVTK-0104a", "FD8134-VVTK-0104a", false, FirmwareVerdict::kAccepted, false},
        CheckCase{"newer", "FD8134-VVTK-0105a", "FD8134-VVTK-0104a", false, FirmwareVerdict::kAccepted, false},
        CheckCase{"older_asks", "FD8134-VVTK-0103z", "FD8134-VVTK-0104a", false, FirmwareVerdict::kOlder, true},
        // Byte order, not numbers: "-0104" sorts before "-0104a".
        CheckCase{"shorter_is_older", "FD8134-VVTK-0104", "FD8134-VVTK-0104a", false, FirmwareVerdict::kOlder, true},
        CheckCase{"model_differs", "FD8135-VVTK-0104a", "FD8134-VVTK-0104a", false, FirmwareVerdict::kModelUnmatched,
                  true},
        // Only six bytes of the model count.
        CheckCase{"model_beyond_six", "FD81349-VVTK-0104a", "FD8134X-VVTK-0104a", false, FirmwareVerdict::kAccepted,
                  false},
        CheckCase{"brand_fourth_char", "FD8134-VVTX-0104a", "FD8134-VVTK-0104a", false,
                  FirmwareVerdict::kModelUnmatched, true},
        CheckCase{"derivative_two_chars", "FD8134-VVTX-0104a", "FD8134-VVTK-0104a", true, FirmwareVerdict::kAccepted,
                  false},
        CheckCase{"derivative_second_char", "FD8134-VXTK-0104a", "FD8134-VVTK-0104a", true,
                  FirmwareVerdict::kModelUnmatched, true},
        CheckCase{"file_without_dash", "FD8134VVTK0104a", "FD8134-VVTK-0104a", false, FirmwareVerdict::kInvalid, false},
        CheckCase{"device_without_dash", "FD8134-VVTK-0104a", "FD8134", false, FirmwareVerdict::kInvalid, false},
        CheckCase{"unreadable_file", "", "FD8134-VVTK-0104a", false, FirmwareVerdict::kModelUnmatched, true},
        // Version part from the last '-': a brand part with '-' in it still works.
        CheckCase{"last_dash", "IP7133-VV-TK-0200", "IP7133-VVTK-0100", true, FirmwareVerdict::kAccepted, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same message can come from two checks that differ in clear_first: the six-byte model check
// has it false and the brand check true.
TEST(FirmwareCheckMessages, TextsAndTitles) {
  auto unmatched = upgrade::CheckFirmwareAgainstDevice("XX", "FD8134-VVTK-0104a", false);
  EXPECT_STREQ(unmatched.message, "The model is unmatched.");
  EXPECT_STREQ(unmatched.title, "Invalid Firmware");
  EXPECT_FALSE(unmatched.clear_first);  // the model check clears after its message
  auto brand = upgrade::CheckFirmwareAgainstDevice("FD8134-VVTX-0104a", "FD8134-VVTK-0104a", false);
  EXPECT_STREQ(brand.message, "The model is unmatched.");
  EXPECT_TRUE(brand.clear_first);
  auto invalid = upgrade::CheckFirmwareAgainstDevice("FD8134", "FD8134", false);
  EXPECT_STREQ(invalid.message, "Invalid firmware, please choose another one");
  auto older = upgrade::CheckFirmwareAgainstDevice("FD8134-VVTK-0100", "FD8134-VVTK-0104", false);
  EXPECT_STREQ(older.title, "Upgrade to older firmware");
  // A null message marks an accepted file with nothing to show.
  EXPECT_EQ(upgrade::CheckFirmwareAgainstDevice("FD8134-VVTK-0104", "FD8134-VVTK-0104", false).message, nullptr);
}

TEST(FirmwareCheckMessages, SelectedVersionKeeps17Characters) {
  // "FD8134-VVTK-0104a" is exactly 17 characters, so anything after them is dropped; shorter texts
  // come back unchanged.
  EXPECT_EQ(upgrade::SelectedVersionText("FD8134-VVTK-0104a-extra"), "FD8134-VVTK-0104a");
  EXPECT_EQ(upgrade::SelectedVersionText("short"), "short");
}

}  // namespace
