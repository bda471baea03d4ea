#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Help as a person reads it on an 80-column terminal: descriptions wrapped
// under their column, an option shown with its value's name only (the
// parser's REQUIRED, Needs: and Excludes: notes left out: the texts say so).
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_option_opts(const CLI::Option* opt) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
};

// "  left" in a column of `column` characters, then text wrapped to `width`
// with its continuation lines under the column; text's own line breaks stay.
std::string HelpEntry(const std::string& left, const std::string& text, size_t column, size_t width = 80);
// text wrapped to width, each line indented by indent.
std::string WrapText(const std::string& text, size_t indent, size_t width = 80);

// A parser message in the words of the help ("--wait needs a value:
// SECONDS" for "--wait: 1 required SECONDS missing"); others unchanged.
std::string PlainParseMessage(const std::string& message);

// The name a mistyped word most likely meant: the one it begins (when only
// one does), else one at most two edits away; "" when none is close.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

// The long options (--name) of app and of the commands above it.
std::vector<std::string> LongOptions(const CLI::App* app);

}  // namespace cli
