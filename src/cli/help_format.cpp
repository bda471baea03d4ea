#include "cli/help_format.h"

#include <regex>
#include <sstream>
#include <vector>

namespace cli {
namespace {

constexpr size_t kColumn = 30;

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Lines of text within `room` characters; a word longer than that stands alone.
std::vector<std::string> Fill(const std::string& text, size_t room) {
  std::vector<std::string> lines;
  std::istringstream paragraphs(text);
  for (std::string paragraph; std::getline(paragraphs, paragraph);) {
    std::string line;
    for (const std::string& w : Words(paragraph)) {
      if (!line.empty() && line.size() + 1 + w.size() > room) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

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

std::string WrapText(const std::string& text, size_t indent, size_t width) {
  std::string out;
  for (const std::string& line : Fill(text, width > indent + 20 ? width - indent : 20))
    out += std::string(line.empty() ? 0 : indent, ' ') + line + "\n";
  return out;
}

HelpFormatter::HelpFormatter() { column_width(kColumn); }

std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
  return HelpEntry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt), kColumn);
}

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
  static const std::regex missing(R"(^(\S+): (\d+) required (.+) missing$)");
  std::smatch m;
  if (std::regex_match(message, m, missing))
    return m[1].str() + (m[2] == "1" ? " needs a value: " : " needs " + m[2].str() + " values: ") + m[3].str();
  return message;
}

}  // namespace cli
