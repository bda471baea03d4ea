/*
 * Checks three text helpers from the argument module: turning a MAC address into twelve upper-case
 * hex digits, reading a number of seconds, and giving the system's reason a file cannot be read.
 * Each test passes accepted and refused inputs and compares the optional or string that comes
 * back.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(CliArgs, MacTextForms) {
  const std::pair<const char*, const char*> good[] = {
      {"00-02-D1-11-22-33", "0002D1112233"},
      {"00:02:d1:11:22:33", "0002D1112233"},
      {"0002d1112233", "0002D1112233"},
  };
  // value_or("none") makes a refused input compare unequal to any expected MAC, and the streamed
  // input names the failing case.
  for (const auto& [in, out] : good) EXPECT_EQ(cli::NormaliseMacText(in).value_or("none"), out) << in;
  // Each of these must give nullopt: empty, eleven or thirteen digits, a non-hex digit, separators
  // in the wrong place, a leading or trailing dash, and a doubled dash.
  for (const char* bad : {"", "0002D111223", "0002D11122334", "00-02-D1-11-22-3G", "0-002-D1-11-22-33",
                          "00-02-D1-11-22-33-", "00--02D1112233", "-0002D1112233"})
    EXPECT_FALSE(cli::NormaliseMacText(bad).has_value()) << bad;
}

TEST(CliArgs, Seconds) {
  EXPECT_EQ(cli::ParseSeconds("5").value_or(-1), 5.0);
  EXPECT_EQ(cli::ParseSeconds("1.5").value_or(-1), 1.5);
  EXPECT_EQ(cli::ParseSeconds("0").value_or(-1), 0.0);
  // "100000" is refused while "5" passes, so there is an upper bound between them; a leading
  // space, a trailing letter and inf or nan are refused as well.
  for (const char* bad : {"", "-1", "x", "1x", "inf", "nan", " 1", "100000"})
    EXPECT_FALSE(cli::ParseSeconds(bad).has_value()) << bad;
}

// A file error carries the system's reason, in English (snav keeps the C locale).
TEST(CliArgs, UnreadableFilesSayWhy) {
  // mkdtemp rewrites the six X's in place, so the template must be a writable array.
  char folder[] = "/tmp/args_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string readable = std::string(folder) + "/f";
  std::ofstream(readable) << "x";
  // An empty reason means the file can be read.
  EXPECT_EQ(cli::UnreadableReason(readable), "");
  EXPECT_EQ(cli::UnreadableReason(std::string(folder) + "/missing"), "No such file or directory");
  EXPECT_EQ(cli::UnreadableReason(folder), "Is a directory");
  std::filesystem::remove_all(folder);
}

}  // namespace
