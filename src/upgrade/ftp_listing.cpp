/*
 * Turns a LIST reply into entries. ParseFtpListing cuts the text into lines and strips a trailing
 * CR from each. ParseLine then picks the layout from the first character: a digit means an MS-DOS
 * line, a Unix type letter means an "ls -l" line. SkipFields finds where the name starts, and
 * UsableName drops any name that could not be sent in a command.
 */
#include "upgrade/ftp_listing.h"

#include <cctype>

namespace upgrade {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Skips `count` blank-separated fields and the blanks after them; npos when
// the line has fewer.
size_t SkipFields(std::string_view line, int count) {
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size()) return std::string_view::npos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  }
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  // Example with "a b  c": count 2 stops at 'c', index 5. Count 3 reaches the end and gives npos,
  // because nothing follows the third field.
  return pos < line.size() ? pos : std::string_view::npos;
}

bool UsableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

bool ParseLine(std::string_view line, FtpListEntry& entry) {
  if (line.empty()) return false;
  char first = line[0];
  if (std::isdigit(static_cast<unsigned char>(first))) {
    // MS-DOS: date, time, "<DIR>" or size, name.
    size_t pos = SkipFields(line, 3);
    if (pos == std::string_view::npos) return false;
    // The size-or-"<DIR>" column starts after two skipped fields. It surely exists, since three
    // fields were already found before the name.
    size_t kind = SkipFields(line, 2);
    entry.folder = line.substr(kind, 5) == "<DIR>";
    entry.name = std::string(line.substr(pos));
    return UsableName(entry.name);
  }
  if (std::string_view("-dlbcps").find(first) == std::string_view::npos) return false;  // "total 12" and such
  // Permissions, links, owner, group, size, month, day, time or year.
  size_t pos = SkipFields(line, 8);
  if (pos == std::string_view::npos) return false;
  std::string_view name = line.substr(pos);
  // A link line reads "name -> target", and only the part before the first " -> " is kept. With no
  // arrow, find gives npos and substr keeps the whole rest.
  if (first == 'l') name = name.substr(0, name.find(" -> "));
  entry.folder = first == 'd';
  entry.name = std::string(name);
  return UsableName(entry.name);
}

}  // namespace

std::vector<FtpListEntry> ParseFtpListing(std::string_view listing) {
  std::vector<FtpListEntry> out;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    // The last line may lack a newline. Npos then leaves an empty listing and the loop ends.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    FtpListEntry entry;
    if (ParseLine(line, entry)) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace upgrade
