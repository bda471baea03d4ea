/*
 * Formats CLI11 help output and parser messages for a terminal. HelpEntry and WrapText wrap their
 * text through Fill, which splits the output of the terminal Wrap helper into lines.
 * HelpFormatter's overrides send options and subcommands through HelpEntry at a fixed column of
 * 30, and descriptions and footers through WrapText. PlainParseMessage rewrites one form of CLI11
 * message, and ClosestName, given the names from LongOptions, picks a suggestion for a mistyped
 * word.
 */
#include "cli/help_format.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "cli/terminal.h"

namespace cli {
namespace {

// Column at which option and subcommand descriptions start; the constructor also hands it to CLI11
// as the column width.
constexpr size_t kColumn = 30;

// Lines of text within `room` characters; a word longer than that stands alone.
std::vector<std::string> Fill(const std::string& text, size_t room) {
  // Each newline in Wrap's output ends one entry; getline does not keep the newline itself.
  std::vector<std::string> lines;
  std::istringstream wrapped(Wrap(text, room, 0));
  for (std::string line; std::getline(wrapped, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The text gets width minus column characters, but never fewer than 20. With column 30 and width
// 80 that is 50; with width 45 it is 20, so lines run past the width. A left part that reaches the
// column moves the text to a new line indented to the column. "  --x" (5 characters) is padded
// with 25 spaces. An empty text gives only the left part and a newline.
std::string HelpEntry(const std::string& left, const std::string& text, size_t column, size_t width) {
  std::string out = "  " + left;
  const std::vector<std::string> lines = Fill(text, width > column + 20 ? width - column : 20);
  if (lines.empty() || (lines.size() == 1 && lines[0].empty())) return out + "\n";
  if (out.size() >= column)
    out += "\n" + std::string(column, ' ');
  else
    out += std::string(column - out.size(), ' ');
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(column, ' ') : "") + lines[i] + "\n";
  return out;
}

// Uses the same room rule as HelpEntry. Empty lines get no indent, so no line ends in spaces.
std::string WrapText(const std::string& text, size_t indent, size_t width) {
  std::string out;
  for (const std::string& line : Fill(text, width > indent + 20 ? width - indent : 20))
    out += std::string(line.empty() ? 0 : indent, ' ') + line + "\n";
  return out;
}

HelpFormatter::HelpFormatter() { column_width(kColumn); }

// Lays out every option with HelpEntry at kColumn and the default width of 80, in place of CLI11's
// own layout.
std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
  return HelpEntry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt), kColumn);
}

// The option's own option text comes first. Flags (type size 0) and positionals show nothing.
// Otherwise the type name is shown, followed by " ..." when the option takes an unlimited number
// of values.
std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
  if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
  if (opt->get_type_size() == 0 || opt->get_positional()) return "";
  std::string out;
  if (!opt->get_type_name().empty()) out += " " + opt->get_type_name();
  if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
  return out;
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  return HelpEntry(sub->get_display_name(true), sub->get_description(), kColumn);
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string text = app->get_description();
  return text.empty() ? std::string() : WrapText(text, 0);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const std::string text = app->get_footer();
  return text.empty() ? std::string() : "\n" + WrapText(text, 0);
}

std::string PlainParseMessage(const std::string& message) {
  // The regex is static, so it is compiled only once. A second example: "-x: 2 required N missing"
  // becomes "-x needs 2 values: N".
  static const std::regex missing(R"(^(\S+): (\d+) required (.+) missing$)");
  std::smatch m;
  if (std::regex_match(message, m, missing))
    return m[1].str() + (m[2] == "1" ? " needs a value: " : " needs " + m[2].str() + " values: ") + m[3].str();
  return message;
}

// A single strict-prefix match wins when word has at least three characters: "rep" among "report"
// and "reboot" gives "report". Otherwise the closest name by edit distance is chosen; its distance
// must be under 3 and under half the name's length, and on a tie the earliest name is kept.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
  std::string prefixed;
  size_t begun = 0;
  for (const std::string& name : names)
    if (name.size() > word.size() && name.compare(0, word.size(), word) == 0) {
      prefixed = name;
      ++begun;
    }
  if (begun == 1 && word.size() >= 3) return prefixed;
  // Levenshtein distance, with a swap of neighbours as one edit.
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j) {
        // Each cell takes the cheapest of deletion, insertion and substitution, and substitution
        // is free when the two characters match.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // Swapping two neighbouring characters counts as one edit, so "ipnut" against "input"
        // gives 1, not 2.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[a.size()][b.size()];
  };
  std::string best;
  // Starting at 3 means that only distances 0 to 2 can be accepted.
  size_t best_distance = 3;
  for (const std::string& name : names)
    if (const size_t n = distance(word, name); n < best_distance && n < name.size() / 2) {
      best = name;
      best_distance = n;
    }
  return best;
}

// Walks from app up through its parents, so the closest command's names come first; a name defined
// at several levels appears more than once.
std::vector<std::string> LongOptions(const CLI::App* app) {
  std::vector<std::string> names;
  for (; app != nullptr; app = app->get_parent())
    for (const CLI::Option* opt : app->get_options())
      for (const std::string& name : opt->get_lnames()) names.push_back("--" + name);
  return names;
}

}  // namespace cli
