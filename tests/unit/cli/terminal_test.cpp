// What snav shows a person at a terminal: paragraphs and tables that fit
// its width, colour only where asked for, progress redrawn in place.
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

// Splits on '\n' without adding an empty element for a trailing line feed. "a\nb\n" gives
// {"a","b"}, while "a\n\nb" gives {"a","","b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(CliTerminal, WrapFillsLinesAndIndentsTheFollowingOnes) {
  // width is the whole line, indent is the spaces put before every line after the first, and
  // first_used is the number of columns already taken on the first line. In "the first line is
  // shorter", 12 - 6 leaves 6 columns, so "aaa bbb" (7) does not fit and "aaa" stands alone. In
  // "breaks between words", "one two three" is 13 > 10, so "three" moves to a new line with 2
  // spaces of indent. The last case is 13 code points but 15 bytes, and it still fits width 13.
  struct Case {
    const char* name;
    std::string text;
    size_t width, indent, first_used;
    std::string want;
  };
  const Case cases[] = {
      {"fits", "one two", 20, 4, 0, "one two"},
      {"breaks between words", "one two three four", 10, 2, 0, "one two\n  three\n  four"},
      {"the first line is shorter", "aaa bbb ccc", 12, 0, 6, "aaa\nbbb ccc"},
      {"a long word stands alone", "a abcdefghijkl b", 8, 1, 0, "a\n abcdefghijkl\n b"},
      {"line feeds are kept and indented", "one\ntwo three", 8, 3, 0, "one\n   two\n   three"},
      {"spaces run together", "a   b", 10, 0, 0, "a b"},
      {"code points, not bytes", "C\xC3\xA2mara C\xC3\xA2mara", 13, 0, 0, "C\xC3\xA2mara C\xC3\xA2mara"},
  };
  // The case name follows each failure so a broken row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(cli::Wrap(c.text, c.width, c.indent, c.first_used), c.want) << c.name;
}

// The result never exceeds the width, and '~' takes the last column: "abcdef" at 4 keeps 3 letters
// plus the mark. The two-byte letter is kept whole rather than split. Width 0 yields nothing, not
// even the mark.
TEST(CliTerminal, ElideCutsCodePointsAndMarksTheCut) {
  EXPECT_EQ(cli::Elide("abcdef", 6), "abcdef");
  EXPECT_EQ(cli::Elide("abcdef", 4), "abc~");
  EXPECT_EQ(cli::Elide("C\xC3\xA2mara", 3), "C\xC3\xA2~");
  EXPECT_EQ(cli::Elide("abc", 0), "");
}

// Only the columns listed in cut_order (NOTE, then NAME) may shrink, and ID never does. Cells are
// padded to their column and separated by two spaces, so the full row is 4 + 18 + 2 + 26 = 50
// columns.
TEST(CliTerminal, ATableIsCutColumnByColumnToItsWidth) {
  cli::TextTable table;
  table.titles = {"ID", "NAME", "NOTE"};
  table.rows = {{"1", "a rather long name", "a note that goes on and on"}, {"22", "short", "-"}};
  table.cut_order = {2, 1};

  // Width 0 renders the table uncut.
  const std::string full = table.Render(0);
  EXPECT_EQ(Lines(full)[1], "1   a rather long name  a note that goes on and on");
  for (size_t width : {40u, 30u, 20u}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = Lines(table.Render(width));
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_LE(cli::DisplayWidth(line), width) << line;
    // The columns stay aligned: the titles stand over their cells.
    EXPECT_EQ(lines[0].find("NAME"), lines[1].find("a "));
    EXPECT_EQ(lines[0].find("NOTE"), lines[2].find("-"));
  }
  // The wider column gives first, until both are alike.
  EXPECT_EQ(Lines(table.Render(45))[1], "1   a rather long name  a note that goes on ~");
  // At 30 NAME and NOTE share 30 - 4 - 2 = 24 columns. NOTE shrinks until it matches NAME, then
  // both shrink together, ending at 12 each, as in "a rather lo~".
  EXPECT_EQ(Lines(table.Render(30))[1], "1   a rather lo~  a note that~");
  // In turn: NOTE as far as it goes before NAME.
  table.in_turn = true;
  // In turn, NOTE gives up everything first: NAME keeps its 18, and NOTE gets 24 - 18 = 6, which
  // is "a not~".
  EXPECT_EQ(Lines(table.Render(30))[1], "1   a rather long name  a not~");
  table.in_turn = false;
  // Never under the titles.
  EXPECT_EQ(Lines(table.Render(5))[0], "ID  NAME  NOTE");
  // With no least_cut, a cut column's floor is its title width. least_cut = 10 raises both cut
  // columns' floor to 10.
  EXPECT_EQ(table.LeastWidth(), 2 + 2 + 4 + 2 + 4u);
  table.least_cut = 10;
  EXPECT_EQ(table.LeastWidth(), 2 + 2 + 10 + 2 + 10u);
}

// Escape codes appear only when the last argument is true, and kPlain never gets them. ToneOf maps
// known status words to tones, and any other text, such as an address, stays plain.
TEST(CliTerminal, PaintColoursOnlyWhenAskedAndKnowsTheStatusWords) {
  EXPECT_EQ(cli::Paint("ok", cli::Tone::kGood, false), "ok");
  EXPECT_EQ(cli::Paint("ok", cli::Tone::kGood, true), "\033[32mok\033[0m");
  EXPECT_EQ(cli::Paint("failed", cli::Tone::kBad, true), "\033[31mfailed\033[0m");
  EXPECT_EQ(cli::Paint("plain", cli::Tone::kPlain, true), "plain");
  EXPECT_EQ(cli::ToneOf("ok"), cli::Tone::kGood);
  EXPECT_EQ(cli::ToneOf("problem"), cli::Tone::kBad);
  EXPECT_EQ(cli::ToneOf("unreachable"), cli::Tone::kWarn);
  EXPECT_EQ(cli::ToneOf("192.168.0.20"), cli::Tone::kPlain);

  // Tests run without a terminal: never colour, whatever NO_COLOR says.
  setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(cli::ColourOn(stdout));
  // Unset again so the variable does not leak into later tests in the same process.
  unsetenv("NO_COLOR");
}

// What a Progress wrote, control sequences and all.
class Captured {
 public:
  // data_ and size_ are declared before file_, so they are initialised before open_memstream takes
  // their addresses. The stream updates both on fflush and fclose, so Text flushes first. The
  // destructor closes before freeing, because the buffer belongs to the stream until fclose.
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(data_);
  }
  FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// Width is 20. The inner scope lets the Progress destructor run, and do its clearing, before the
// text is read. "a line much longer" is 18 columns, and with '~' the line is 19, one short of the
// width.
TEST(CliProgress, LinesAreRedrawnInPlaceAndClearedAtTheEnd) {
  Captured out;
  {
    cli::Progress progress(out.file(), 20);
    progress.Show({"first", "a line much longer than twenty columns"});
    progress.Show({"third"});
  }
  const std::string text = out.Text();
  // The second line is cut short of the width, so that the terminal never wraps it.
  EXPECT_NE(text.find("a line much longer~"), std::string::npos) << text;
  // The redraw goes up over the two lines it replaces and erases what is below.
  const size_t third = text.find("third");
  ASSERT_NE(third, std::string::npos);
  // ESC[1A moves the cursor up one line and \r returns it to column 0. ESC[J erases from the
  // cursor to the end of the screen.
  EXPECT_NE(text.rfind("\033[1A\r", third), std::string::npos) << text;
  EXPECT_NE(text.find("\033[J", third), std::string::npos) << "the end erases the last line";
  // Nothing but the two drawings and the clearing: no stray line feeds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Interrupt must clear the progress line, let the callback write its own line, and then draw the
// progress again below it.
TEST(CliProgress, ALineOfTheRunStepsInBetweenAndTheProgressComesBack) {
  Captured out;
  cli::Progress progress(out.file(), 40);
  progress.Show({"3 of 5 read"});
  progress.Interrupt([&] { std::fputs("[1/5] done\n", out.file()); });
  const std::string text = out.Text();
  const size_t said = text.find("[1/5] done\n");
  ASSERT_NE(said, std::string::npos) << text;
  EXPECT_NE(text.rfind("\r\033[J", said), std::string::npos) << "the progress line went first";
  EXPECT_NE(text.find("3 of 5 read", said), std::string::npos) << "and came back after";
}

// A default GlobalOptions also yields off here, because the test's stdout is not a terminal. json
// and quiet turn it off in any case.
TEST(CliProgress, OffWithoutATerminalOrWhenAskedForJsonOrQuiet) {
  for (const cli::GlobalOptions& g : {cli::GlobalOptions{}, cli::GlobalOptions{.json = true},
                                      cli::GlobalOptions{.quiet = true}}) {
    cli::Progress progress(g);
    EXPECT_FALSE(progress.on());
  }
}

// The count is Finished calls against the total of 3. The devices listed after "at work:" are
// those started but not yet finished, and the suffix goes once none remain.
TEST(CliProgress, FleetLineCountsAndNamesTheDevicesAtWork) {
  Captured out;
  cli::Progress lines(out.file(), 80);
  cli::FleetProgress fleet(lines, "read", 3);
  fleet.Started("192.168.0.20");
  fleet.Started("192.168.0.21");
  fleet.Finished("192.168.0.20");
  EXPECT_EQ(fleet.Line(), "1 of 3 read, at work: 192.168.0.21");
  fleet.Finished("192.168.0.21");
  EXPECT_EQ(fleet.Line(), "2 of 3 read");
}

TEST(CliProgress, UploadLineShowsTheShareAndThePace) {
  using namespace std::chrono;
  cli::Pace pace;
  const auto t0 = steady_clock::now();
  pace.Add(t0, 0);
  pace.Add(t0 + milliseconds(500), 512 * 1024);
  pace.Add(t0 + seconds(1), 1024 * 1024);
  // From 0 to 1 MiB over 1 s gives 1 MiB/s, within one byte per second.
  EXPECT_NEAR(pace.BytesPerSecond(), 1024.0 * 1024, 1);
  // Only the last two seconds count: a stall shows.
  pace.Add(t0 + seconds(4), 1024 * 1024);
  EXPECT_LT(pace.BytesPerSecond(), 1024.0 * 1024 / 2);

  // 250 of 1000 shows as 25%, and 1.5 MiB per second as "1.5 MiB/s". The address is padded to a
  // fixed column. With a total of 0, only the stage word follows the address.
  EXPECT_EQ(cli::UpgradeLine("192.168.0.20", "Uploading", 250, 1000, 1.5 * 1024 * 1024),
            "192.168.0.20             Uploading 25%, 1.5 MiB/s");
  EXPECT_EQ(cli::UpgradeLine("192.168.0.20", "Rebooting", 0, 0, 0), "192.168.0.20             Rebooting");
  // Below 1024 the rate is in B/s, and 20 * 1024 shows as KiB/s.
  EXPECT_EQ(cli::Rate(500), "500 B/s");
  EXPECT_EQ(cli::Rate(20 * 1024), "20 KiB/s");
}

TEST(CliProgress, SearchLineCountsDownTheSeconds) {
  const auto now = std::chrono::steady_clock::now();
  // 4.2 s left shows as 5 s, so the count rounds up. One device takes the singular, and a deadline
  // already past gives the closing line.
  EXPECT_EQ(cli::SearchLine(now + std::chrono::milliseconds(4200), 1), "Searching: 5 s left, 1 device found");
  EXPECT_EQ(cli::SearchLine(now - std::chrono::seconds(1), 3), "Search over, 3 devices found");
}

}  // namespace
