// snav(1) names what snav reads from files: a plan's columns and the
// configuration file's keys, all of them and (for the columns) no other.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/config_file.h"
#include "cli/plan_file.h"

namespace {

// The lines of one section of the manual's prose ("= TITLE" to the next).
std::vector<std::string> Section(const std::string& title) {
  std::ifstream manual(SNAV_MANUAL_SECTIONS);
  EXPECT_TRUE(manual) << SNAV_MANUAL_SECTIONS;
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(manual, line);) {
    if (line.rfind("= ", 0) == 0) inside = line == "= " + title;
    else if (inside) lines.push_back(line);
  }
  return lines;
}

// The `code` words of the lines.
std::set<std::string> CodeWords(const std::vector<std::string>& lines) {
  static const std::regex word("`([a-z0-9_]+)`");
  std::set<std::string> words;
  for (const std::string& line : lines)
    for (std::sregex_iterator m(line.begin(), line.end(), word), end; m != end; ++m) words.insert((*m)[1]);
  return words;
}

TEST(Manual, ListsEveryPlanColumnAndNoOther) {
  std::vector<std::string> terms;
  for (const std::string& line : Section("PLAN FILE FORMAT"))
    if (line.rfind(": ", 0) == 0) terms.push_back(line);
  const std::vector<std::string>& columns = cli::PlanColumns();
  EXPECT_EQ(CodeWords(terms), std::set<std::string>(columns.begin(), columns.end()));
}

TEST(Manual, ListsEveryConfigurationKey) {
  // the entry of the configuration file, up to the next one
  std::vector<std::string> entry;
  bool inside = false;
  for (const std::string& line : Section("FILES")) {
    if (line.rfind(": ", 0) == 0) inside = line == ": `$XDG_CONFIG_HOME/snav/config`";
    else if (inside) entry.push_back(line);
  }
  ASSERT_FALSE(entry.empty());
  const std::set<std::string> named = CodeWords(entry);
  for (std::string_view key : cli::kConfigKeys) EXPECT_TRUE(named.count(std::string(key))) << key;
}

}  // namespace
