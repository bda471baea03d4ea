/*
 * Terminal helpers for snav's output to a person: they detect a terminal and its width, decide on
 * colour, measure and cut UTF-8 text by code point, fill words into indented lines and lay out
 * tables. Widths are counted in code points throughout, so DisplayWidth feeds Elide, Wrap and both
 * table methods. Render first narrows columns, then elides each cell to its final width. Paint and
 * the table's paint callback run only after fitting, so escape codes never count toward a width.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cli {

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

size_t TextColumns(FILE* stream) {
  winsize size{};
  // Any failure falls back to kTextColumns: not a terminal, an ioctl error or a zero column count.
  // A real width below 40 is raised to 40.
  if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kTextColumns;
  return std::max<size_t>(size.ws_col, 40);
}

bool ColourOn(FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // NO_COLOR counts only when non-empty, so NO_COLOR= still leaves colour on for a terminal.
  if (no_colour != nullptr && *no_colour != '\0') return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return IsTerminal(stream);
}

size_t DisplayWidth(std::string_view utf8) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (two bytes) counts
  // 1; invalid UTF-8 still gives a count rather than failing.
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Elide(std::string_view utf8, size_t columns) {
  if (DisplayWidth(utf8) <= columns) return std::string(utf8);
  // With no room at all, not even the "~" fits, so the result is empty.
  if (columns == 0) return {};
  // The bytes of the first columns - 1 code points.
  size_t end = 0, points = 0;
  while (end < utf8.size()) {
    // points++ counts each lead byte, and the loop stops at the lead byte of the columns-th code
    // point. For example, "abcdef" at 4 columns stops at 'd' (end 3) and gives "abc~", exactly 4
    // columns.
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80 && points++ == columns - 1) break;
    ++end;
  }
  return std::string(utf8.substr(0, end)) + "~";
}

std::string Wrap(std::string_view text, size_t width, size_t indent, size_t first_used) {
  const std::string margin(indent, ' ');
  std::string out;
  // first_used counts the columns the caller already printed on the first line. line_empty still
  // starts true, so the first word always goes there, even if it overflows.
  size_t used = first_used;
  bool line_empty = true;
  size_t at = 0;
  // The <= lets text ending in a line feed get its final empty paragraph and the margin after it;
  // an empty text returns "" at once through the break below.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view paragraph = text.substr(at, end - at);
    size_t word_at = 0;
    while (word_at < paragraph.size()) {
      // Runs of spaces collapse: leading and repeated spaces are skipped, and one space is put
      // back between words.
      if (paragraph[word_at] == ' ') {
        ++word_at;
        continue;
      }
      size_t word_end = paragraph.find(' ', word_at);
      if (word_end == std::string_view::npos) word_end = paragraph.size();
      const std::string_view word = paragraph.substr(word_at, word_end - word_at);
      const size_t w = DisplayWidth(word);
      // A break happens only when the line already holds a word, so an over-wide word is placed
      // alone instead of looping. For example, at width 10 with 7 used, a 3-column word needs
      // 7+1+3=11 > 10 and starts a new indented line.
      if (!line_empty && used + 1 + w > width) {
        out += "\n" + margin;
        used = indent;
        line_empty = true;
      }
      if (!line_empty) {
        out += ' ';
        ++used;
      }
      out += word;
      used += w;
      line_empty = false;
      word_at = word_end;
    }
    if (end == text.size()) break;
    out += "\n" + margin;
    used = indent;
    line_empty = true;
    at = end + 1;
  }
  return out;
}

std::string Paint(std::string_view word, Tone tone, bool on) {
  const char* colour = nullptr;
  switch (tone) {
    // ANSI colour codes: green, red and yellow; "\033[0m" below resets them.
    case Tone::kGood: colour = "\033[32m"; break;
    case Tone::kBad: colour = "\033[31m"; break;
    case Tone::kWarn: colour = "\033[33m"; break;
    case Tone::kPlain: break;
  }
  if (!on || colour == nullptr) return std::string(word);
  return colour + std::string(word) + "\033[0m";
}

// Only exact, case-sensitive matches count: "OK" or "ok." stay plain.
Tone ToneOf(std::string_view word) {
  for (const char* good : {"ok", "done", "upgraded"})
    if (word == good) return Tone::kGood;
  for (const char* bad : {"failed", "problem", "error"})
    if (word == bad) return Tone::kBad;
  for (const char* warn : {"refused", "unreachable", "warning", "skipped"})
    if (word == warn) return Tone::kWarn;
  return Tone::kPlain;
}

size_t TextTable::LeastWidth() const {
  // The same two-column gaps Render puts between columns.
  size_t total = titles.empty() ? 0 : 2 * (titles.size() - 1);
  for (size_t c = 0; c < titles.size(); ++c) {
    size_t width = DisplayWidth(titles[c]);
    for (const auto& row : rows)
      if (c < row.size()) width = std::max(width, DisplayWidth(row[c]));
    if (std::find(cut_order.begin(), cut_order.end(), c) != cut_order.end())
      width = std::min(width, std::max(least_cut, DisplayWidth(titles[c])));
    total += width;
  }
  return total;
}

std::string TextTable::Render(size_t max_width) const {
  const size_t n = titles.size();
  constexpr size_t kGap = 2;
  std::vector<size_t> width(n, 0);
  for (size_t c = 0; c < n; ++c) width[c] = DisplayWidth(titles[c]);
  for (const auto& row : rows)
    for (size_t c = 0; c < n && c < row.size(); ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
  size_t total = n == 0 ? 0 : kGap * (n - 1);
  for (size_t w : width) total += w;
  // The widest column that may be cut (or, in turn, the first that still
  // may) loses a column at a time, so that the cut ones end up alike.
  while (max_width != 0 && total > max_width) {
    size_t next = n;
    for (size_t c : cut_order)
      if (width[c] > DisplayWidth(titles[c]) && (next == n || (!in_turn && width[c] > width[next]))) next = c;
    // When nothing is left to narrow, the table stays wider than max_width rather than cutting
    // below its titles.
    if (next == n) break;
    --width[next];
    --total;
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells, bool title) {
    std::string text;
    size_t pending = 0;  // spaces owed before the next cell; none after the last
    for (size_t c = 0; c < n; ++c) {
      // A missing cell is drawn empty; Elide adds the "~" where the width was narrowed.
      const std::string cell = Elide(c < cells.size() ? cells[c] : std::string(), width[c]);
      // An empty last cell is dropped, so the line ends without trailing spaces.
      if (cell.empty() && c + 1 == n) break;
      text += std::string(pending, ' ');
      // paint sees the fitted text, so its escape codes stay out of the widths computed above.
      text += title || !paint ? cell : paint(c, cell);
      // Padding is held in pending, so the last cell drawn is never followed by spaces; Elide has
      // already made DisplayWidth(cell) no more than width[c].
      pending = width[c] - DisplayWidth(cell) + kGap;
    }
    out += text + "\n";
  };
  line(titles, true);
  for (const auto& row : rows) line(row, false);
  return out;
}

}  // namespace cli
