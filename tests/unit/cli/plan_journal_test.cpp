// The journal of snav plan apply: which devices a rerun skips.
#include "cli/plan_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// One row of the table: the gtest name suffix, the journal text handed to DoneInJournal, and the
// exact set of MACs it must report as done.
struct JournalCase {
  const char* name;
  std::string text;
  std::set<std::string> done;
};

class PlanJournal : public ::testing::TestWithParam<JournalCase> {};

// Each row runs through DoneInJournal alone, and EXPECT_EQ on the sets fails on a missing MAC as
// well as on an extra one.
TEST_P(PlanJournal, DoneDevices) { EXPECT_EQ(cli::DoneInJournal(GetParam().text), GetParam().done); }

// The rows pin the rules a rerun depends on. Only "ok" counts, and the latest entry for a MAC wins
// either way. A last line cut off mid-object, with no line feed, is dropped. Lines whose mac is
// not a string, or which are arrays rather than objects, add nothing. The lambda turns each row's
// name into the test name, so the names must stay unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanJournal,
    ::testing::Values(
        JournalCase{"Empty", "", {}},
        JournalCase{"OkAndFailed",
                    "{\"mac\":\"0002D1000001\",\"result\":\"ok\",\"time\":\"t\"}\n"
                    "{\"mac\":\"0002D1000002\",\"result\":\"failed\",\"time\":\"t\"}\n",
                    {"0002D1000001"}},
        JournalCase{"TornLastLineIgnored",
                    "{\"mac\":\"0002D1000001\",\"result\":\"ok\",\"time\":\"t\"}\n{\"mac\":\"0002D1000002\",\"resu",
                    {"0002D1000001"}},
        JournalCase{"LaterFailureUndoesSuccess",
                    "{\"mac\":\"0002D1000001\",\"result\":\"ok\"}\n{\"mac\":\"0002D1000001\",\"result\":\"failed\"}\n",
                    {}},
        JournalCase{"FailureThenSuccess",
                    "{\"mac\":\"0002D1000001\",\"result\":\"failed\"}\n{\"mac\":\"0002D1000001\",\"result\":\"ok\"}\n",
                    {"0002D1000001"}},
        JournalCase{"WrongTypesSkipped", "{\"mac\":1,\"result\":\"ok\"}\n[\"0002D1000003\",\"ok\"]\n", {}}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

// Streams the whole file buffer into a string, so the test sees the bytes exactly as written, line
// feeds included.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The plan path is only used to derive the journal path, which is the plan path with ".journal"
// appended. Reading before the first append must give an empty set rather than fail. A fragment
// with no line feed is written between two appends, as if a run had been killed mid-write. The
// second append must still produce a whole line that parses as its own entry, and the fragment's
// MAC must not appear.
TEST(PlanJournalFile, AppendAfterTornLineKeepsNewLineWhole) {
  char dir[] = "/tmp/plan-journal-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = cli::PlanJournalPath(std::string(dir) + "/plan.csv");
  EXPECT_EQ(path, std::string(dir) + "/plan.csv.journal");
  EXPECT_TRUE(cli::ReadJournalFile(path).empty());  // no file yet
  ASSERT_TRUE(cli::AppendJournal(path, cli::JournalLine("0002D1000001", "ok")));
  {
    std::ofstream torn(path, std::ios::app);
    torn << "{\"mac\":\"0002D1000002\",\"res";  // killed while writing
  }
  ASSERT_TRUE(cli::AppendJournal(path, cli::JournalLine("0002D1000003", "ok")));
  EXPECT_EQ(cli::ReadJournalFile(path), (std::set<std::string>{"0002D1000001", "0002D1000003"}));
  const std::string text = ReadAll(path);
  // The file ends in a line feed, so a later append starts on a fresh line.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"time\":\""), std::string::npos);
  // The file is removed first because rmdir only removes an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
