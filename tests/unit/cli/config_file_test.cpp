// snav's configuration file: what its lines give, and how it fills the
// options a command line leaves out (the line wins; a bad value is a usage
// error naming the file, line and key; an unknown key only a warning).
#include "cli/config_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/case_name.h"
#include "support/temp_folder.h"

namespace {

using cli::CommandLine;
using testing_support::TempFolder;

struct TextCase {
  std::string name;
  std::string text;
  std::map<std::string, std::pair<std::string, int>> entries;  // key: value, line
  std::vector<std::string> warnings;
  std::string error;  // "" when the text is taken
};

class ConfigText : public testing::TestWithParam<TextCase> {};

// ReadConfigText must return true exactly when the case expects no error, and the error text must
// equal the case's text even when that text is empty. A successful read therefore has to leave
// error empty. Entries and warnings are compared only after a successful read, because a failed
// read is judged by its message alone.
TEST_P(ConfigText, GivesTheKeysWithTheirLines) {
  const TextCase& c = GetParam();
  cli::ConfigFile config;
  std::string error;
  // "/etc/c" is the file name that every message is prefixed with, as in "/etc/c:3: ...".
  EXPECT_EQ(cli::ReadConfigText(c.text, "/etc/c", config, error), c.error.empty());
  EXPECT_EQ(error, c.error);
  if (!c.error.empty()) return;
  std::map<std::string, std::pair<std::string, int>> entries;
  // The entries are copied into a plain map of (value, line) pairs so that they compare with the
  // case's table in one EXPECT_EQ, whatever type config.entries holds.
  for (const auto& [key, entry] : config.entries) entries[key] = {entry.value, entry.line};
  EXPECT_EQ(entries, c.entries);
  EXPECT_EQ(config.warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigText,
    testing::Values(
        TextCase{"TopLevelWithComments",
                 "# snav\n\nuser = admin\n; parallel = 3\nwait=2.5\ntimeout = 5000 ; five seconds\n"
                 "password_file = ~/.config/snav/password\n",
                 {{"user", {"admin", 3}},
                  {"wait", {"2.5", 5}},
                  {"timeout", {"5000", 6}},
                  {"password_file", {"~/.config/snav/password", 7}}},
                 {},
                 ""},
        TextCase{"SnavSectionAndCrLf", "[snav]\r\nparallel = 4\r\n", {{"parallel", {"4", 2}}}, {}, ""},
        TextCase{"TheLastOfAKeyWins", "wait = 1\n[snav]\nwait = 3\n", {{"wait", {"3", 3}}}, {}, ""},
        // Without this an indented line would continue the value above it.
        TextCase{"AnIndentedKeyIsAKey", "user = admin\n  wait = 3\n", {{"user", {"admin", 1}}, {"wait", {"3", 2}}}, {}, ""},
        TextCase{"UnknownKeyAndOtherSectionAreWarnedOf",
                 "wait = 2\npasword_file = /x\n[wizard]\nuser = a\nwait = 9\n[snav]\nparallel = 2\n",
                 {{"wait", {"2", 1}}, {"parallel", {"2", 7}}},
                 {"/etc/c:2: unknown key 'pasword_file' is ignored",
                  "/etc/c:4: section [wizard] is not snav's; its keys are ignored"},
                 ""},
        TextCase{"EmptyText", "", {}, {}, ""},
        TextCase{"ALineThatIsNoKey", "wait = 2\n\nparallel 4\n", {}, {},
                 "/etc/c:3: not 'key = value', a [section] or a comment"},
        TextCase{"AnOpenSection", "[snav\nwait = 2\n", {}, {}, "/etc/c:1: not 'key = value', a [section] or a comment"},
        TextCase{"ALineTooLong", "wait = 2\npassword_file = /" + std::string(300, 'p') + "\nparallel 4\n", {}, {},
                 "/etc/c:2: the line is too long (at most 198 characters)"}),
    test_support::CaseName());

// A missing file counts as success with no entries. A directory fails, and the message is the path
// followed by the system's text for that error. The same config and error objects are reused for
// both calls.
TEST(ConfigFile, AMissingFileHasNoKeysAndAFolderIsRefused) {
  TempFolder folder;
  cli::ConfigFile config;
  std::string error;
  EXPECT_TRUE(cli::ReadConfigFile(folder / "none", config, error));
  EXPECT_TRUE(config.entries.empty());
  EXPECT_FALSE(cli::ReadConfigFile(folder.path(), config, error));
  EXPECT_EQ(error, folder.path() + ": Is a directory");
}

// ParseCommandLine with a configuration file in a folder of its own.
class ConfigCommandLine : public testing::Test {
 protected:
  // XDG_CONFIG_HOME points the parser at <folder>/snav/config, which is the path Config() returns
  // and the one error messages name. HOME makes "~/" resolve under <folder>/home. SNAV_PASSWORD is
  // cleared so that a value from the caller's environment does not win over the file. The folders
  // must exist before WriteConfig, because an ofstream creates no directories.
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    setenv("HOME", (folder_ / "home").c_str(), 1);
    unsetenv("SNAV_PASSWORD");
    std::filesystem::create_directories(folder_ / "snav");
    std::filesystem::create_directories(folder_ / "home");
  }
  // The variables are unset so that a later test does not read this fixture's configuration or
  // password.
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("SNAV_PASSWORD");
  }

  // This is the exact path the parser's messages must contain.
  std::string Config() const { return folder_ / "snav/config"; }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before Parse reads it. An existing file is truncated.
  void WriteConfig(const std::string& text) const { std::ofstream(Config()) << text; }
  // The file is written first and then chmod-ed. The default 0600 leaves it readable only by its
  // owner. The tests pass 0644 when they want the file refused as too open.
  void WriteSecret(const std::string& path, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }

  // argv[0] is "snav", and the word pointers stay valid because words outlives the call. Standard
  // output is captured and thrown away, while standard error is returned in err. Every accepted
  // case expects -1, and usage errors expect kExitUsage.
  int Parse(const std::vector<std::string>& words, CommandLine& line, std::string& err) const {
    std::vector<const char*> argv{"snav"};
    for (const auto& w : words) argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line);
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  // Every path these tests use lies under this temporary folder.
  TempFolder folder_;
};

// One case of the config-filling test. An empty config means the file is removed and not written
// again. check inspects the parsed CommandLine.
struct Filled {
  std::string name;
  std::string config;  // "" for no file at all
  std::vector<std::string> words;
  std::function<void(const CommandLine&)> check;
};

// Each case removes the file first, so a previous case's file cannot leak into the next one.
TEST_F(ConfigCommandLine, TheFileFillsWhatTheLineLeavesOut) {
  const std::string every = "user = admin\nwait = 2.5\nparallel = 3\ntimeout = 7000\n";
  const Filled cases[] = {
      {"inventory takes every key", every, {"inventory"},
       [](const CommandLine& l) {
         // With no options, inventory takes wait into search.wait_seconds, parallel and timeout
         // into its own fields, and user into the session, marked as coming from the file.
         EXPECT_EQ(l.inventory.search.wait_seconds, 2.5);
         EXPECT_EQ(l.inventory.parallel, 3);
         EXPECT_EQ(l.inventory.timeout_ms, 7000);
         EXPECT_EQ(l.session.user, "admin");
         EXPECT_TRUE(l.session.user_from_config);
       }},
      {"the command line wins", every, {"inventory", "--parallel", "5", "--wait", "1", "--user", "ops"},
       [](const CommandLine& l) {
         // Options given on the command line override the file. timeout is not given there, so it
         // stays at 7000 from the file. A user given with --user clears user_from_config.
         EXPECT_EQ(l.inventory.parallel, 5);
         EXPECT_EQ(l.inventory.search.wait_seconds, 1.0);
         EXPECT_EQ(l.inventory.timeout_ms, 7000);
         EXPECT_EQ(l.session.user, "ops");
         EXPECT_FALSE(l.session.user_from_config);
       }},
      {"plan apply and discover", every, {"plan", "apply", "p.csv"},
       [](const CommandLine& l) {
         // plan apply reads parallel and wait into the plan's own fields.
         EXPECT_EQ(l.plan.parallel, 3);
         EXPECT_EQ(l.plan.wait_seconds, 2.5);
       }},
      {"discover's wait", every, {"discover"}, [](const CommandLine& l) { EXPECT_EQ(l.discover.wait_seconds, 2.5); }},
      {"a session command's timeout", every, {"info", "192.168.0.50"},
       [](const CommandLine& l) { EXPECT_EQ(l.session.timeout_ms, 7000); }},
      // The maker's devices log in as root: the file's user is for ONVIF devices.
      {"a device command keeps root", every, {"open", "192.168.0.50"},
       [](const CommandLine& l) {
         // The file's timeout applies to a device command, but its user stays "root" with
         // user_given false. The file's user still lands in session.user.
         EXPECT_EQ(l.device.timeout_ms, 7000);
         EXPECT_EQ(l.device.user, "root");
         EXPECT_FALSE(l.device.user_given);
         EXPECT_EQ(l.session.user, "admin");
       }},
      // Seconds there, not milliseconds.
      {"public-ip's timeout is left alone", every, {"public-ip"},
       [](const CommandLine& l) { EXPECT_EQ(l.public_ip.timeout_s, 10u); }},
      {"no file", "", {"inventory"},
       [](const CommandLine& l) {
         // These are the values when no file exists: parallel 8, wait 5 seconds and no user.
         EXPECT_EQ(l.inventory.parallel, 8);
         EXPECT_EQ(l.inventory.search.wait_seconds, 5.0);
         EXPECT_EQ(l.session.user, "");
       }},
  };
  for (const Filled& c : cases) {
    SCOPED_TRACE(c.name);
    // std::filesystem::remove returns false without throwing when the file is already absent.
    std::filesystem::remove(Config());
    if (!c.config.empty()) WriteConfig(c.config);
    CommandLine line;
    std::string err;
    // A successful parse returns -1. If it fails, streaming err shows what the parser printed.
    EXPECT_EQ(Parse(c.words, line, err), -1) << err;
    EXPECT_EQ(err, "");
    c.check(line);
  }
}

TEST_F(ConfigCommandLine, ABadValueIsAUsageErrorNamingFileLineAndKey) {
  const struct {
    std::string config;
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {"user = admin\nwait = soon\n", {"discover"}, "2: wait: 'soon' is not a number of seconds"},
      // Also a key the chosen command does not take.
      {"parallel = 0\n", {"discover"}, "1: parallel: '0' is not a number from 1 to 64"},
      {"\n\ntimeout = 5s\n", {"info", "192.168.0.50"}, "3: timeout: '5s' is not a number of milliseconds"},
      {"password_file = secret.txt\n", {"info", "192.168.0.50"},
       "1: password_file: 'secret.txt' is not an absolute path or one beginning with ~/"},
      {"user =\n", {"inventory"}, "1: user: '' is not a user name of 1 to 64 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // Every case writes the file anew, so no removal is needed here.
    WriteConfig(c.config);
    CommandLine line;
    std::string err;
    EXPECT_EQ(Parse(c.words, line, err), cli::kExitUsage);
    // The comparison is exact: the whole of stderr is one line ending in a newline.
    EXPECT_EQ(err, "snav: " + Config() + ":" + c.message + "\n");
  }
}

TEST_F(ConfigCommandLine, AnUnknownKeyIsAWarningOnly) {
  WriteConfig("wait = 1\nparalel = 4\n");
  CommandLine line;
  std::string err;
  EXPECT_EQ(Parse({"inventory"}, line, err), -1);
  EXPECT_EQ(err, "snav: " + Config() + ":2: unknown key 'paralel' is ignored\n");
  EXPECT_EQ(line.inventory.parallel, 8);
  EXPECT_EQ(line.inventory.search.wait_seconds, 1.0);
}

// --password, --password-file, SNAV_PASSWORD, then the file's password_file.
TEST_F(ConfigCommandLine, ThePasswordComesFromTheFirstSourceInOrder) {
  // "~/configured" in the file reaches this path because HOME is <folder>/home. Both files are
  // 0600 and end in a newline, while the expected passwords have none, so the newline must be
  // dropped when the file is read.
  WriteSecret(folder_ / "home/configured", "from-config\n");
  WriteSecret(folder_ / "given", "from-option\n");
  WriteConfig("password_file = ~/configured\n");
  const struct {
    std::string name;
    std::vector<std::string> words;
    const char* environment;
    std::string expected;
  } cases[] = {
      {"the configuration's file", {"info", "192.168.0.50"}, nullptr, "from-config"},
      {"SNAV_PASSWORD before it", {"info", "192.168.0.50"}, "from-env", "from-env"},
      {"--password-file before SNAV_PASSWORD", {"info", "192.168.0.50", "--password-file", folder_ / "given"},
       "from-env", "from-option"},
      {"--password first", {"inventory", "--password", "typed"}, "from-env", "typed"},
  };
  // The cases add sources one at a time in order of precedence. A null environment value unsets
  // SNAV_PASSWORD. password_given is true even when the password came only from the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.environment != nullptr)
      setenv("SNAV_PASSWORD", c.environment, 1);
    else
      unsetenv("SNAV_PASSWORD");
    CommandLine line;
    std::string err;
    EXPECT_EQ(Parse(c.words, line, err), -1) << err;
    EXPECT_TRUE(line.session.password_given);
    EXPECT_EQ(line.session.password, c.expected);
  }
  // A device command's password too.
  CommandLine line;
  std::string err;
  // The last case set SNAV_PASSWORD, so it is cleared before this check.
  unsetenv("SNAV_PASSWORD");
  EXPECT_EQ(Parse({"param", "get", "192.168.0.50", "system_hostname"}, line, err), -1) << err;
  EXPECT_EQ(line.device.password, "from-config");
}

TEST_F(ConfigCommandLine, ARefusedPasswordFileIsAUsageErrorThatShowsNoPassword) {
  // A mode of 0644 is refused as too open. The check uses find because other text may surround the
  // message, and the file's content must never appear in the output.
  WriteSecret(folder_ / "open", "s3cret-pw\n", 0644);
  CommandLine line;
  std::string err;
  EXPECT_EQ(Parse({"info", "192.168.0.50", "--password-file", folder_ / "open"}, line, err), cli::kExitUsage);
  EXPECT_NE(err.find("snav info: --password-file: " + (folder_ / "open") + ": permissions 0644 are too open"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos);

  WriteConfig("\npassword_file = " + (folder_ / "open") + "\n");
  // line is reset before each parse, and Parse overwrites err each time.
  line = CommandLine();
  EXPECT_EQ(Parse({"info", "192.168.0.50"}, line, err), cli::kExitUsage);
  EXPECT_EQ(err.find("snav: " + Config() + ":2: password_file: " + (folder_ / "open") + ": permissions 0644"), 0u)
      << err;
  EXPECT_EQ(err.find("s3cret"), std::string::npos);
  // Not read when a password came first, nor by a command without one.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"info", "192.168.0.50", "--password", "pw"}, {"discover"}}) {
    // Neither parse reads the 0644 file: one already has --password, and discover takes no
    // password. Both therefore succeed.
    line = CommandLine();
    EXPECT_EQ(Parse(words, line, err), -1) << err;
  }
  // Both on one line is a mistake.
  line = CommandLine();
  // Giving --password and --password-file on one command line is a usage error.
  EXPECT_EQ(Parse({"info", "192.168.0.50", "--password", "pw", "--password-file", folder_ / "open"}, line, err),
            cli::kExitUsage);
}

}  // namespace
