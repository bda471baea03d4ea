/*
 * Tests the legacy config text format: sections in square brackets and keys in angle brackets,
 * each followed on the next line by its value, or by "(n)value" lines for indexed keys. ConfigGet
 * and ConfigSet work on text in memory and return kSmOk or an error code. ConfigFileGet,
 * ConfigFileSet, ReadConfigFile and WriteConfigFile do the same on a file in a temporary
 * directory. The cases cover names that ignore case, where new keys and sections go, values that
 * would add lines, overlong lines and line endings.
 */
#include "devaccess/legacy/config_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devaccess/legacy/legacy_status.h"

using namespace devaccess;
using namespace devaccess::legacy;

namespace {

const char kSample[] =
    "[SYSTEM]\n"
    "<host name>\n"
    "cam1\n"
    "<software version>\n"
    "KM2100-X-1.02\n"
    "\n"
    "[NETWORK]\n"
    "<host ip>\n"
    "192.168.0.20\n"
    "<ftp port>\n"
    "21\n";

// v starts as "junk" so a leftover shows; a failure returns "<rc>", so a mismatch prints the code.
std::string Get(std::string_view text, std::string_view s, std::string_view k, int index = kNoIndex) {
  std::string v = "junk";
  int32_t rc = ConfigGet(text, s, k, index, v);
  return rc == kSmOk ? v : "<" + std::to_string(rc) + ">";
}

// The form Get returns when kCfgNotFound comes back.
const std::string kMissing = "<" + std::to_string(kCfgNotFound) + ">";

TEST(ConfigFile, NamesCompareWithoutCase) {
  std::string text = "[system]\n<Host Name>\ncam2\n";
  EXPECT_EQ(Get(text, "SYSTEM", "host name"), "cam2");
  EXPECT_EQ(Get(text, "System", "HOST NAME"), "cam2");
}

TEST(ConfigFile, ReadsOnlyInsideTheSection) {
  EXPECT_EQ(Get(kSample, "SYSTEM", "software version"), "KM2100-X-1.02");
  EXPECT_EQ(Get(kSample, "NETWORK", "ftp port"), "21");
  // A key of another section is not found.
  EXPECT_EQ(Get(kSample, "SYSTEM", "ftp port"), kMissing);
  EXPECT_EQ(Get(kSample, "NOPE", "host name"), kMissing);
  std::string v = "x";
  EXPECT_EQ(ConfigGet(kSample, "NOPE", "x", kNoIndex, v), kCfgNotFound);
  // Not found also clears the output.
  EXPECT_TRUE(v.empty());
}

TEST(ConfigFile, CrLfLinesRead) {
  std::string text = "[a]\r\n<k>\r\nv1\r\n";
  EXPECT_EQ(Get(text, "a", "k"), "v1");
}

TEST(ConfigFile, IndexedValues) {
  // Indexes 0, 1 and 3 exist; 2 does not.
  std::string text = "[security]\n<userpass>\n(0)root\n(1)guest\n(3)third\n<other>\nx\n";
  EXPECT_EQ(Get(text, "security", "userpass", 0), "root");
  EXPECT_EQ(Get(text, "security", "userpass", 3), "third");
  EXPECT_EQ(Get(text, "security", "userpass", 2), kMissing);
  // The next key ends the search.
  EXPECT_EQ(Get(text, "security", "other", 0), kMissing);
}

TEST(ConfigFile, IndexedInsertKeepsOrder) {
  std::string text = "[security]\n<userpass>\n(0)a\n(1)b\n(3)d\n<other>\nx\n";
  // Index 2 goes between (1) and (3), keeping ascending order.
  ASSERT_EQ(ConfigSet(text, "security", "userpass", 2, "c"), kSmOk);
  EXPECT_EQ(text, "[security]\n<userpass>\n(0)a\n(1)b\n(2)c\n(3)d\n<other>\nx\n");
  // An existing index is replaced in place.
  ASSERT_EQ(ConfigSet(text, "security", "userpass", 1, "B"), kSmOk);
  EXPECT_EQ(Get(text, "security", "userpass", 1), "B");
  // An index past the last goes after (3), before the next key.
  ASSERT_EQ(ConfigSet(text, "security", "userpass", 7, "h"), kSmOk);
  EXPECT_EQ(text, "[security]\n<userpass>\n(0)a\n(1)B\n(2)c\n(3)d\n(7)h\n<other>\nx\n");
}

TEST(ConfigFile, ReplacesExistingValue) {
  std::string text = kSample;
  ASSERT_EQ(ConfigSet(text, "system", "HOST NAME", kNoIndex, "renamed"), kSmOk);
  EXPECT_EQ(Get(text, "SYSTEM", "host name"), "renamed");
  EXPECT_EQ(Get(text, "SYSTEM", "software version"), "KM2100-X-1.02");
  // "renamed" is three characters longer than "cam1", so nothing else changed size.
  EXPECT_EQ(text.size(), std::string(kSample).size() + 3);
}

TEST(ConfigFile, NewKeyGoesToTheEndOfItsSection) {
  std::string text = kSample;
  // The new key goes before the blank line that ends SYSTEM.
  ASSERT_EQ(ConfigSet(text, "SYSTEM", "location", kNoIndex, "hall"), kSmOk);
  EXPECT_EQ(text,
            "[SYSTEM]\n<host name>\ncam1\n<software version>\nKM2100-X-1.02\n<location>\nhall\n\n"
            "[NETWORK]\n<host ip>\n192.168.0.20\n<ftp port>\n21\n");
}

TEST(ConfigFile, NewSectionIsAppended) {
  std::string text = kSample;
  ASSERT_EQ(ConfigSet(text, "DDNS", "enable", kNoIndex, "1"), kSmOk);
  // A new section is appended after a blank line.
  EXPECT_EQ(text, std::string(kSample) + "\n[DDNS]\n<enable>\n1\n");
  std::string t2 = "[a]\n<k>\nv\n";
  // An indexed key in a new section is written with its "(4)" prefix.
  ASSERT_EQ(ConfigSet(t2, "b", "list", 4, "x"), kSmOk);
  EXPECT_EQ(t2, "[a]\n<k>\nv\n\n[b]\n<list>\n(4)x\n");
}

TEST(ConfigFile, ImageSectionGetsMode) {
  std::string text = "[system]\n<hostname>\nc\n";
  // Creating the image section also writes <mode> with value save.
  ASSERT_EQ(ConfigSet(text, "image", "brightness", kNoIndex, "5"), kSmOk);
  EXPECT_EQ(Get(text, "image", "mode"), "save");
  EXPECT_EQ(Get(text, "image", "brightness"), "5");
  // An existing mode is left alone, and other sections get none.
  std::string t2 = "[image1]\n<mode>\nview\n";
  ASSERT_EQ(ConfigSet(t2, "image1", "hue", kNoIndex, "2"), kSmOk);
  EXPECT_EQ(Get(t2, "image1", "mode"), "view");
  // The video section is created without a mode.
  ASSERT_EQ(ConfigSet(t2, "video", "hue", kNoIndex, "2"), kSmOk);
  EXPECT_EQ(Get(t2, "video", "mode"), kMissing);
}

TEST(ConfigFile, ValuesThatLookLikeStructureStayValues) {
  std::string text = kSample;
  // These values look like a section marker and a key, yet reading still finds them as values and
  // leaves the other keys where they were.
  ASSERT_EQ(ConfigSet(text, "SYSTEM", "host name", kNoIndex, "[NETWORK]"), kSmOk);
  ASSERT_EQ(ConfigSet(text, "SYSTEM", "user password", kNoIndex, "<ftp port>"), kSmOk);
  EXPECT_EQ(Get(text, "SYSTEM", "host name"), "[NETWORK]");
  EXPECT_EQ(Get(text, "SYSTEM", "user password"), "<ftp port>");
  EXPECT_EQ(Get(text, "SYSTEM", "software version"), "KM2100-X-1.02");
  EXPECT_EQ(Get(text, "NETWORK", "ftp port"), "21");
}

TEST(ConfigFile, RefusesInputThatWouldAddLines) {
  std::string text = kSample;
  EXPECT_EQ(ConfigSet(text, "SYSTEM", "host name", kNoIndex, "a\n[NETWORK]\n<ftp port>\n2121"), kSmInvalidArgument);
  EXPECT_EQ(ConfigSet(text, "SYSTEM", "host name", kNoIndex, "a\rb"), kSmInvalidArgument);
  EXPECT_EQ(ConfigSet(text, "SYS]\n[X", "k", kNoIndex, "v"), kSmInvalidArgument);
  EXPECT_EQ(ConfigSet(text, "SYSTEM", "", kNoIndex, "v"), kSmInvalidArgument);
  // All four refused calls leave the text unchanged.
  EXPECT_EQ(text, kSample);
}

TEST(ConfigFile, OverlongLinesAreNotSplit) {
  // A reader with a fixed line buffer would see the tail as a line of its own.
  std::string tail = "[NETWORK]";
  std::string text = "[SYSTEM]\n<host name>\n" + std::string(300, 'x') + tail + "\n<k>\nv\n";
  EXPECT_EQ(Get(text, "SYSTEM", "k"), "v");
  EXPECT_EQ(Get(text, "NETWORK", "k"), kMissing);
  EXPECT_EQ(Get(text, "SYSTEM", "host name"), std::string(300, 'x') + tail);
  // Writing keeps the long line whole.
  ASSERT_EQ(ConfigSet(text, "SYSTEM", "k", kNoIndex, "w"), kSmOk);
  EXPECT_NE(text.find(std::string(300, 'x') + tail + "\n"), std::string::npos);
  // A section marker past the limit does not count.
  std::string late = "[a]\n" + std::string(kLineLimit, ' ') + "[b]\n<k>\nv\n";
  EXPECT_EQ(Get(late, "a", "k"), "v");
}

TEST(ConfigFile, KeyAtTheEndWithoutValue) {
  std::string text = "[a]\n<k>";
  // A key with no value line is not found.
  EXPECT_EQ(Get(text, "a", "k"), kMissing);
  ASSERT_EQ(ConfigSet(text, "a", "k", kNoIndex, "v"), kSmOk);
  // Setting it adds the value and a final newline.
  EXPECT_EQ(text, "[a]\n<k>\nv\n");
}

TEST(ConfigFile, LineEndings) {
  // CRLF and "\r\r\n" both become "\n", the last line gets a newline, and empty input stays empty.
  EXPECT_EQ(NormaliseLines("a\r\nb\r\r\nc"), "a\nb\nc\n");
  EXPECT_EQ(NormaliseLines(""), "");
  // An existing CRLF is not doubled.
  EXPECT_EQ(WithCrLf("a\nb\r\n"), "a\r\nb\r\n");
}

class ConfigFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX with a unique name and creates the directory; TearDown removes it
    // with its contents.
    char tmpl[] = "/tmp/snav-cfg-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/config.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(ConfigFileOnDisk, WriteLeavesNoTemporaryFiles) {
  ASSERT_EQ(WriteConfigFile(path_, kSample), kSmOk);
  ASSERT_EQ(ConfigFileSet(path_, "NETWORK", "host ip", kNoIndex, "10.0.0.2"), kSmOk);
  std::string v;
  ASSERT_EQ(ConfigFileGet(path_, "network", "HOST IP", kNoIndex, v), kSmOk);
  EXPECT_EQ(v, "10.0.0.2");
  // Counts directory entries: after the write and the set, only config.ini may remain.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigFileOnDisk, MissingCopy) {
  std::string v = "x";
  // Without a file both calls report kCfgNoLocalCopy, and the set does not create one.
  EXPECT_EQ(ConfigFileGet(path_, "a", "b", kNoIndex, v), kCfgNoLocalCopy);
  EXPECT_EQ(ConfigFileSet(path_, "a", "b", kNoIndex, "c"), kCfgNoLocalCopy);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ConfigFileOnDisk, RefusedWriteKeepsTheOldCopy) {
  ASSERT_EQ(WriteConfigFile(path_, kSample), kSmOk);
  // The refused value leaves the file exactly as written.
  EXPECT_EQ(ConfigFileSet(path_, "SYSTEM", "host name", kNoIndex, "a\nb"), kSmInvalidArgument);
  std::string text;
  ASSERT_EQ(ReadConfigFile(path_, text), kSmOk);
  EXPECT_EQ(text, kSample);
}

}  // namespace

namespace {

TEST(ConfigFile, NewKeyAfterAKeyWithoutValue) {
  std::string text = "[a]\n<k>";
  ASSERT_EQ(ConfigSet(text, "a", "j", kNoIndex, "v"), kSmOk);
  EXPECT_EQ(Get(text, "a", "j"), "v");
  // Adding j after a key with no value line gives k an empty value, read as "" rather than
  // missing.
  EXPECT_EQ(Get(text, "a", "k"), "");
  // An empty value at the end of a section stays with its key.
  std::string t2 = "[a]\n<k>\n\n[b]\n";
  ASSERT_EQ(ConfigSet(t2, "a", "j", kNoIndex, "v"), kSmOk);
  // The empty line after <k> is k's value, so j goes after it and no blank line is left before
  // [b].
  EXPECT_EQ(t2, "[a]\n<k>\n\n<j>\nv\n[b]\n");
}

}  // namespace
