/*
 * Unit tests for the FTP protocol helpers that need no network: composing command lines, splitting
 * a byte stream into complete replies, choosing the next login step, parsing a 227 reply,
 * formatting a PORT argument and taking a path's base name. The parameterised suites use a name
 * field as the test-instance name.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "upgrade/ftp_reply.h"
#include "upgrade/upgrade_status.h"

namespace {

using upgrade::FtpCommand;

// One command case; status is the expected return, and line is checked only when that status is
// kUpgradeOk.
struct ComposeCase {
  const char* name;
  FtpCommand command;
  std::string argument;
  int32_t status;
  std::string line;
};

class ComposeTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, Line) {
  // Preset so a case can show whether the output was written; failing cases do not check it.
  std::string line = "untouched";
  EXPECT_EQ(upgrade::ComposeFtpCommand(GetParam().command, GetParam().argument, line), GetParam().status);
  if (GetParam().status == upgrade::kUpgradeOk) {
    EXPECT_EQ(line, GetParam().line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ComposeTest,
    ::testing::Values(ComposeCase{"noop", FtpCommand::kNoop, "", 0, "NOOP\r\n"},
                      ComposeCase{"list_bare", FtpCommand::kList, "", 0, "LIST\r\n"},
                      ComposeCase{"list_dir", FtpCommand::kList, "www", 0, "LIST www\r\n"},
                      ComposeCase{"type", FtpCommand::kType, "I", 0, "TYPE I\r\n"},
                      ComposeCase{"type_word", FtpCommand::kType, "IMAGE", upgrade::kFtpBadCommand, ""},
                      ComposeCase{"stor", FtpCommand::kStor, "flash.bin", 0, "STOR flash.bin\r\n"},
                      ComposeCase{"dele_empty", FtpCommand::kDele, "", upgrade::kFtpBadCommand, ""},
                      ComposeCase{"mkd_empty", FtpCommand::kMkd, "", upgrade::kFtpBadCommand, ""},
                      ComposeCase{"cwd_injection", FtpCommand::kCwd, "a\r\nDELE x", upgrade::kFtpBadCommand, ""},
                      ComposeCase{"pasv_with_argument", FtpCommand::kPasv, "x", upgrade::kFtpBadCommand, ""},
                      ComposeCase{"unknown", static_cast<FtpCommand>(99), "x", upgrade::kFtpBadCommand, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpReplyReaderTest, MultiLineRepliesInPiecesAndBackToBack) {
  upgrade::FtpReplyReader reader;
  upgrade::FtpReply reply;
  // The second piece holds an indented "230 " line, which is not a reply end; the third and fourth
  // split the closing "220 ready" between its digits and between CR and LF, and the fourth also
  // carries a whole 331 reply.
  const char* pieces[] = {"220-Welcome\r\n", "220-second line\r\n   230 indented does not count\r\n2",
                          "20 ready\r", "\n331 next\r\n"};
  ASSERT_TRUE(reader.Feed(pieces[0], strlen(pieces[0])));
  EXPECT_FALSE(reader.Next(reply));
  ASSERT_TRUE(reader.Feed(pieces[1], strlen(pieces[1])));
  EXPECT_FALSE(reader.Next(reply));
  ASSERT_TRUE(reader.Feed(pieces[2], strlen(pieces[2])));
  EXPECT_FALSE(reader.Next(reply));
  ASSERT_TRUE(reader.Feed(pieces[3], strlen(pieces[3])));
  ASSERT_TRUE(reader.Next(reply));
  EXPECT_EQ(reply.code, 220);
  // The reply text keeps every line, CR LF included, in the order received.
  EXPECT_EQ(reply.text, "220-Welcome\r\n220-second line\r\n   230 indented does not count\r\n220 ready\r\n");
  // A second reply that arrived in the same Feed is returned by the next call without more input.
  ASSERT_TRUE(reader.Next(reply));
  EXPECT_EQ(reply.code, 331);
  EXPECT_FALSE(reader.Next(reply));
}

TEST(FtpReplyReaderTest, EndlessReplyIsRefused) {
  upgrade::FtpReplyReader reader;
  std::string chunk(4096, 'x');
  bool ok = true;
  // 40 chunks of 4096 bytes without CR LF, 163840 bytes in all; Feed must return false somewhere
  // within them, and the loop stops at the first refusal.
  for (int i = 0; i < 40 && ok; ++i) ok = reader.Feed(chunk.data(), chunk.size());
  EXPECT_FALSE(ok);
}

// A reply code, whether ACCT was already sent, and the step the client should take next.
struct LoginCase {
  int code;
  bool after_acct;
  upgrade::LoginAction action;
};

TEST(FtpLoginTest, Decisions) {
  using upgrade::LoginAction;
  // A 332 after ACCT fails instead of looping, a 350 asks for an account like 332, a 1xx code
  // means wait, and a 230 still succeeds after ACCT.
  const LoginCase cases[] = {{230, false, LoginAction::kDone},   {202, false, LoginAction::kDone},
                             {331, false, LoginAction::kSendPass}, {332, false, LoginAction::kSendAcct},
                             {350, false, LoginAction::kSendAcct}, {332, true, LoginAction::kFail},
                             {530, false, LoginAction::kFail},    {421, false, LoginAction::kFail},
                             {120, false, LoginAction::kWait},    {230, true, LoginAction::kDone}};
  for (const auto& c : cases)
    EXPECT_EQ(upgrade::NextLoginAction(c.code, c.after_acct), c.action) << c.code << " " << c.after_acct;
}

struct PasvCase {
  const char* name;
  std::string text;
  bool ok;
  std::string address;
  uint16_t port;
};

class PasvTest : public ::testing::TestWithParam<PasvCase> {};

TEST_P(PasvTest, Parses) {
  std::string address;
  uint16_t port = 0;
  ASSERT_EQ(upgrade::ParsePasvReply(GetParam().text, address, port), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(address, GetParam().address);
    EXPECT_EQ(port, GetParam().port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PasvTest,
    ::testing::Values(PasvCase{"brackets", "227 Entering Passive Mode (192,168,0,20,195,80).\r\n", true,
                               "192.168.0.20", 50000},
                      PasvCase{"no_brackets", "227 =10,0,0,1,4,1\r\n", true, "10.0.0.1", 1025},
                      PasvCase{"five_numbers", "227 (1,2,3,4,5)\r\n", false, "", 0},
                      PasvCase{"over_255", "227 (1,2,3,256,5,6)\r\n", false, "", 0},
                      PasvCase{"long_number", "227 (1,2,3,0004,5,6)\r\n", false, "", 0},
                      PasvCase{"port_zero", "227 (1,2,3,4,0,0)\r\n", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtpPortTest, ArgumentAndBaseName) {
  uint32_t address_be = htonl(0xC0A80014);  // 192.168.0.20
  // The address is passed in network byte order, and the port splits as 46570 = 181*256+234.
  EXPECT_EQ(upgrade::FormatPortArgument(address_be, 46570), "192,168,0,20,181,234");
  EXPECT_EQ(upgrade::FtpBaseName("/tmp/ext1/www/index.html"), "index.html");
  EXPECT_EQ(upgrade::FtpBaseName("flash.bin"), "flash.bin");
}

}  // namespace
