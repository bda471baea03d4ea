#pragma once

// What snav prints for a person at a terminal: tables and paragraphs that
// fit its width, status words in colour. Piped output stays plain.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The width tables and paragraphs are fitted to when nothing else is known.
constexpr size_t kTextColumns = 80;

bool IsTerminal(FILE* stream);

// The terminal's columns when stream is one (at least 40), else kTextColumns.
size_t TextColumns(FILE* stream);

// Colour on stream: a terminal, NO_COLOR unset or empty, TERM not "dumb".
bool ColourOn(FILE* stream);

// Code points: the columns a text takes on a terminal (no wide characters
// are expected from devices; a wrong guess only costs alignment).
size_t DisplayWidth(std::string_view utf8);

// The first columns code points of text, "~" in the last one when cut.
std::string Elide(std::string_view utf8, size_t columns);

// Words filled into lines of at most width columns; every line after the
// first starts with indent spaces, and so does every line after a line feed
// in text. A word longer than a line stands alone on its line.
std::string Wrap(std::string_view text, size_t width, size_t indent, size_t first_used = 0);

enum class Tone { kPlain, kGood, kBad, kWarn };

// The word in the tone's colour when on, else the word as it is.
std::string Paint(std::string_view word, Tone tone, bool on);

// The tone of a status word snav prints: ok, failed, refused, unreachable,
// problem, warning...
Tone ToneOf(std::string_view word);

// A table with a title row, columns two spaces apart. Over max_width (0: no
// limit) the widest of the columns in cut_order is narrowed a column at a
// time, none below its title's width, their cells elided with "~". paint,
// when given, colours a cell's text after it was fitted (column, text).
struct TextTable {
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  std::vector<size_t> cut_order;  // the columns that may be cut; earlier first on a tie
  // Cut one column after another in cut_order, each as far as it goes, rather
  // than the widest first: the later ones matter more.
  bool in_turn = false;
  std::function<std::string(size_t column, const std::string& text)> paint;
  size_t least_cut = 0;  // what LeastWidth leaves a cut column

  std::string Render(size_t max_width) const;
  // The width with every cut column at most least_cut wide (never under its
  // title): the narrowest a caller still finds readable.
  size_t LeastWidth() const;
};

}  // namespace cli
