// A password file is taken only when it is the user's own regular file that
// nobody else may touch, as ssh takes a key; the password is its first line
// and never appears in a refusal.
#include "cli/password_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/case_name.h"
#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;

// One row of the table: the file's content and mode, which entry of the test folder is asked for,
// and the outcome; an empty `password` means a refusal is expected, so no case can expect an empty
// password to be taken.
struct FileCase {
  std::string name;
  std::string content;  // written to "secret"
  mode_t mode = 0600;
  std::string given = "secret";  // the path asked for, in the folder
  std::string password;          // "" when refused
  std::string error;             // after "FOLDER/GIVEN: "
};

class PasswordFile : public testing::TestWithParam<FileCase> {};

// Every case gets a fresh folder holding "secret", a 0700 "folder" and a fifo, so `given` can name
// a file, a directory, a fifo or a missing entry without setup of its own.
TEST_P(PasswordFile, TakesTheFirstLineOfAPrivateFileOnly) {
  const FileCase& c = GetParam();
  TempFolder folder;
  const std::string secret = folder / "secret";
  std::ofstream(secret, std::ios::binary) << c.content;
  // The mode is set after writing, so the file ends with exactly the case's mode rather than
  // whatever the stream created it with.
  ASSERT_EQ(chmod(secret.c_str(), c.mode), 0);
  std::filesystem::create_directory(folder / "folder");
  ASSERT_EQ(chmod((folder / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);

  // The password starts non-empty, so a refusal must also clear it, which the check against ""
  // shows.
  std::string password = "left over", error;
  const bool taken = cli::ReadPasswordFile(folder / c.given, password, error);
  EXPECT_EQ(taken, !c.password.empty());
  EXPECT_EQ(password, c.password);
  if (!taken) {
    std::string expected = c.error;
    // "SECRET" in an expected error stands for the full path asked for; the 6 replaced characters
    // are its length, giving e.g. "(chmod 600 FOLDER/secret)".
    if (size_t at = expected.find("SECRET"); at != std::string::npos) expected.replace(at, 6, folder / c.given);
    EXPECT_EQ(error, folder / c.given + ": " + expected);
    if (!c.content.empty()) {
      // Only the first six characters are looked for: "pa$$-w" for "pa$$-word\n", or "\npa$$-"
      // when the first line is empty.
      EXPECT_EQ(error.find(c.content.substr(0, 6)), std::string::npos) << "the password shows";
    }
  }
}

// The rows show the limits: 0600 and 0400 are taken but any group or other bit (0620, 0601, 0644)
// is refused; 64 characters pass and 65 fail; a CR before the line end is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFile,
    testing::Values(
        FileCase{"Mode0600", "pa$$-word\nsecond line\n", 0600, "secret", "pa$$-word", ""},
        FileCase{"Mode0400NoLineEnd", "pa$$-word", 0400, "secret", "pa$$-word", ""},
        FileCase{"CrLf", "pa$$-word\r\n", 0600, "secret", "pa$$-word", ""},
        FileCase{"SixtyFourCharacters", std::string(64, 'p') + "\n", 0600, "secret", std::string(64, 'p'), ""},
        FileCase{"Mode0644", "pa$$-word\n", 0644, "secret", "",
                 "permissions 0644 are too open; it must be readable by its owner only (chmod 600 SECRET)"},
        FileCase{"Mode0620", "pa$$-word\n", 0620, "secret", "",
                 "permissions 0620 are too open; it must be readable by its owner only (chmod 600 SECRET)"},
        FileCase{"Mode0601", "pa$$-word\n", 0601, "secret", "",
                 "permissions 0601 are too open; it must be readable by its owner only (chmod 600 SECRET)"},
        FileCase{"AFolder", "", 0600, "folder", "", "Is a directory"},
        FileCase{"AFifo", "", 0600, "fifo", "", "not a regular file"},
        FileCase{"Missing", "", 0600, "missing", "", "No such file or directory"},
        FileCase{"EmptyFirstLine", "\npa$$-word\n", 0600, "secret", "", "the first line is empty"},
        FileCase{"EmptyFile", "", 0600, "secret", "", "the first line is empty"},
        FileCase{"TooLong", std::string(65, 'p') + "\n", 0600, "secret", "",
                 "the password on its first line is longer than 64 characters"}),
    test_support::CaseName());

// Only root can chown a file away, so other users skip; the uid set here is the one the message
// must quote.
TEST(PasswordFileOwner, AnotherUsersFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempFolder folder;
  const std::string secret = folder / "secret";
  std::ofstream(secret) << "pa$$-word\n";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chown(secret.c_str(), 65534, 65534), 0);
  std::string password, error;
  EXPECT_FALSE(cli::ReadPasswordFile(secret, password, error));
  EXPECT_EQ(error, secret + ": owned by another user (uid 65534); a password file must be your own");
  EXPECT_EQ(password, "");
}

}  // namespace
