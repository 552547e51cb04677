/*
 * Checks how text is broken into lines and how positions move within it, using made-up character
 * widths instead of real fonts. A helper gives a layout its measuring function, width and line
 * limit, then its text, and tables of cases compare line starts, steps and points with values
 * worked out by hand. Line starts are read both from a full break and one line at a time. The last
 * test makes random edits to one layout and compares the table it keeps with a full break after
 * each edit.
 */
#include "shell/controls/text_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace z5::controls {
namespace {

// Every byte 8 pixels wide, as the System font's cell.
int fixed_extent(std::string_view run) { return static_cast<int>(run.size()) * 8; }

// A proportional face: the width of a byte depends on the byte, 3 to 12 pixels.
int proportional_extent(std::string_view run) {
  // The cast keeps bytes above 127 positive, since a negative remainder would take the width below
  // 3. For example, 'a' is 97, so it is 3 + 7 = 10 wide.
  int w = 0;
  for (char c : run) w += 3 + static_cast<unsigned char>(c) % 10;
  return w;
}

TextLayout layout_of(std::string text, int width, int most_lines = kEditMostLines,
                     TextLayout::Extent extent = fixed_extent) {
  TextLayout layout;
  layout.set_metrics(std::move(extent), width, most_lines);
  layout.set_text(std::move(text));
  return layout;
}

// The final entry is the length + 1, not the length, so an empty last line still has a start of
// its own: "ab\r" has length 3, its last line starts at 3 and the table ends with 4.
TEST(TextLayoutTest, LinesBreakAtParagraphsSpacesAndBreakCharacters) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<int> starts;  // ending with the length + 1 of "no such line"
  };
  // At 8 pixels a byte, width 40 holds "ab, c" but not "ab, cd", so the line ends after the space
  // and the next starts at 4. The literals after \x0e are split because a following A or b would
  // be read as more hex digits.
  const Case cases[] = {
      {"empty text: one line", "", 80, {0, 1}},
      {"ends in CR: an empty last line", "ab\r", 80, {0, 3, 4}},
      {"CR LF is one line end", "a\r\nb", 80, {0, 3, 5}},
      {"empty paragraphs", "\r\n\r\n", 80, {0, 2, 4, 5}},
      {"wrapped after the space", "ab, cd", 40, {0, 4, 7}},
      {"spaces run to the end of the line", "ab     cd", 24, {0, 7, 10}},
      {"a long word is cut inside", "abcdefghij", 40, {0, 5, 11}},
      {"wrapped after a break character", "one-two", 40, {0, 4, 8}},
      {"a field narrower than a character", "abc", 3, {0, 1, 2, 4}},
      {"a width of nothing", "ab\r\ncd", 0, {0, 1, 4, 5, 7}},
      {"the style pair is not measured", std::string("\x0e" "Aabcd", 6), 32, {0, 7}},
      {"a style pair stays whole on a narrow line", std::string("\x0e" "Ab", 3), 2, {0, 2, 4}},
      {"a TAB is a character of its own", "a\tb", 16, {0, 2, 4}},
  };
  for (const Case& c : cases) {
    TextLayout layout = layout_of(c.text, c.width);
    EXPECT_EQ(layout.full_break(), c.starts) << c.name;
    // The lazy table comes to the same lines.
    for (std::size_t n = 0; n < c.starts.size(); ++n) EXPECT_EQ(layout.line_start(static_cast<int>(n)), c.starts[n]) << c.name << " line " << n;
  }
}

// With room for two lines, the second takes the rest of the text, CRs included: it starts at 2 and
// the table ends at 7 + 1 = 8.
TEST(TextLayoutTest, TheMostLinesEndTheText) {
  TextLayout layout = layout_of("a\rb\rc\rd", 80, 2);
  EXPECT_EQ(layout.full_break(), (std::vector<int>{0, 2, 8}));
  EXPECT_EQ(layout.line_of(7), 1);
}

TEST(TextLayoutTest, SteppingKeepsPairsWholeAndNeverPassesTheEnd) {
  struct Case {
    const char* name;
    std::string text;
    int from;
    int forward;
    int back;
  };
  // A style code takes the byte after it except before a CR, which must stay joined to its LF.
  // Steps at either end of the text stay where they are.
  const Case cases[] = {
      {"CR LF forward", "a\r\nb", 1, 3, 0},
      {"CR LF back", "a\r\nb", 3, 4, 1},
      {"a TAB does not take the next byte", "a\tb", 1, 2, 0},
      {"a lone LF does not either", "a\nb", 1, 2, 0},
      {"a style code at the end", std::string("ab\x0e", 3), 2, 3, 1},
      {"a style code takes its byte", std::string("a\x0f" "bc", 4), 1, 3, 0},
      {"back over a style pair", std::string("a\x0f" "bc", 4), 3, 4, 1},
      {"a style code before CR stays alone", std::string("a\x0e\r\nb", 5), 1, 2, 0},
      {"the end", "ab", 2, 2, 1},
      {"the start", "ab", 0, 1, 0},
  };
  for (const Case& c : cases) {
    TextLayout layout = layout_of(c.text, 80);
    EXPECT_EQ(layout.step_forward(c.from), c.forward) << c.name;
    EXPECT_EQ(layout.step_back(c.from), c.back) << c.name;
  }
  // A position inside a pair settles on the pair's first byte, so 2 becomes 1 in both texts.
  TextLayout layout = layout_of("a\r\nb", 80);
  EXPECT_EQ(layout.settle(2), 1) << "between CR and LF";
  TextLayout styled = layout_of(std::string("a\x0e" "bc", 4), 80);
  EXPECT_EQ(styled.settle(2), 1) << "inside a style pair";
}

TEST(TextLayoutTest, PositionsOfPoints) {
  // "abcd e" wraps after the space at width 48: lines "abcd " and "e"; then a paragraph.
  TextLayout layout = layout_of("abcd efgh\r\nxy", 48);
  ASSERT_EQ(layout.full_break(), (std::vector<int>{0, 5, 11, 14}));
  struct Case {
    const char* name;
    int line;
    int x;
    int position;
  };
  // Character edges lie 8 pixels apart, so the edges at 8 and 16 meet at 12: x 11 gives position 1
  // and x 13 gives 2. Past the first line the answer is 4, because 5 already belongs to the next
  // line.
  const Case cases[] = {
      {"x 0 is the line's start", 1, 0, 5},
      {"the nearer edge of a character: left half", 0, 11, 1},
      {"the nearer edge of a character: right half", 0, 13, 2},
      {"beyond a wrapped line: before its last character", 0, 400, 4},
      {"beyond a line ending in CR LF: at the CR, not between CR and LF", 1, 400, 9},
      {"beyond the last line: the text's end", 2, 400, 13},
      {"below the last line", 9, 4, 13},
  };
  for (const Case& c : cases) EXPECT_EQ(layout.position_of_x(c.line, c.x), c.position) << c.name;
  // The loop includes the length itself, as the place after the last byte is a position too.
  for (int pos = 0; pos <= layout.length(); ++pos) {
    if (pos == 10) continue;  // inside CR LF: no position
    const int line = layout.line_of(pos);
    if (pos == layout.line_start(line + 1) - 1 && line < 2 && pos != 9) continue;  // a wrapped line's end
    EXPECT_EQ(layout.position_of_x(line, layout.x_of_position(pos)), pos) << "round trip at " << pos;
  }
}

// The strongest check of the reflow: after many random edits the table kept up edit by edit
// is the table of the final text broken afresh, in every face and width.
TEST(TextLayoutTest, IncrementalReflowEqualsAFreshBreak) {
  std::mt19937 rng(20261227);
  const std::string alphabet = "abcdefgh ij, k.l-m   \r\r\n\t\x0e";
  for (int round = 0; round < 60; ++round) {
    const bool proportional = round % 2 == 1;
    const int width = std::uniform_int_distribution<int>(0, 160)(rng);
    // Every seventh round limits the text to 5 lines. Those rounds alternate between even and odd,
    // so the limit is tried with both faces.
    TextLayout layout = layout_of("", width, round % 7 == 0 ? 5 : kEditMostLines,
                                  proportional ? TextLayout::Extent(proportional_extent) : TextLayout::Extent(fixed_extent));
    for (int step = 0; step < 300; ++step) {
      const int len = layout.length();
      // The edit may start inside a CR LF or style pair, so edits can split pairs as well as form
      // new ones.
      const int a = std::uniform_int_distribution<int>(0, len)(rng);
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      std::string inserted;
      int b = a;
      // Six edits in ten insert one byte, two delete up to 12 bytes and two insert 1 to 30. A
      // deletion may be empty, which must leave the lines unchanged.
      if (kind < 6) {
        inserted = std::string(1, alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)]);
      } else if (kind < 8) {
        b = std::min(len, a + std::uniform_int_distribution<int>(0, 12)(rng));
      } else {
        const int n = std::uniform_int_distribution<int>(1, 30)(rng);
        for (int i = 0; i < n; ++i)
          inserted.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)]);
      }
      // Sometimes only part of the table is known, as after scrolling to the top.
      if (step % 17 == 0) layout.line_start(std::uniform_int_distribution<int>(0, 40)(rng));
      const int stop = std::uniform_int_distribution<int>(2, 30)(rng);
      layout.replace(a, b, inserted, stop);
      const std::vector<int> fresh = layout.full_break();
      const std::vector<int>& table = layout.table();
      // The kept table may stop early, so it need only match the beginning of the fresh one. It is
      // compared before the line_start call below, which may extend it.
      ASSERT_LE(table.size(), fresh.size() + 0) << "round " << round << " step " << step;
      for (std::size_t n = 0; n < table.size(); ++n)
        ASSERT_EQ(table[n], fresh[n]) << "round " << round << " step " << step << " line " << n << " width " << width;
      // Every line holds a character, and asking for more lines finishes the same table.
      for (std::size_t n = 1; n + 1 < fresh.size(); ++n) ASSERT_GT(fresh[n], fresh[n - 1]);
      // This index is one past the last line, so the value expected is the length + 1; for empty
      // text, {0, 1}, line_start(1) is 1. The layout carries on into the next step, so a wrong
      // entry could not hide behind a rebuilt one.
      const int last = static_cast<int>(fresh.size()) - 1;
      ASSERT_EQ(layout.line_start(last), fresh.back());
    }
  }
}

}  // namespace
}  // namespace z5::controls
