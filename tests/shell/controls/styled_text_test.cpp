// Styled field text laid out and drawn in a rectangle, and the line styles of line and box
// objects, on the headless surface with the bundled fonts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/appfile/application.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/styled_text.h"
#include "tests/shell/controls/controls_fixture.h"

namespace z5::controls::testing {
namespace {

// Style word 1 is the fixed System font: 8 pixels a character in every emphasis, lines 16
// pixels high, so positions are easy to tell.
constexpr std::uint16_t kSystem = 1;
constexpr int kChar = 8;
constexpr int kLine = 16;

class StyledTextTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    saved_cell_ = display_cell();
    set_display_cell({8, 16, 96});
  }
  void TearDown() override {
    free_font_caches();
    set_display_cell(saved_cell_);
    ControlsTest::TearDown();
  }
  FieldTextLayout layout(int width, int lines = 4) const {
    FieldTextLayout l;
    l.style = kSystem;
    l.rectangle = {0, 0, width, lines * kLine};
    return l;
  }
  // The texts of the laid-out lines (their drawn parts, codes included).
  static std::vector<std::string> texts(const std::vector<TextLine>& lines, std::string_view text) {
    std::vector<std::string> out;
    for (const TextLine& l : lines) out.emplace_back(text.substr(l.start, l.end - l.start));
    return out;
  }
  // Whether any pixel of the rectangle is not white.
  bool inked(const pf::Rect& r) const {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (px(x, y) != 0xFFFFFF) return true;
    return false;
  }
  // The rectangle holding every pixel that is not white.
  pf::Rect ink_box() const {
    pf::Rect b;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x)
        if (px(x, y) != 0xFFFFFF) b = pf::bounding_union(b, pf::Rect{x, y, x + 1, y + 1});
    return b;
  }

 private:
  DisplayCell saved_cell_;
};

using LineOrBoxTest = StyledTextTest;

TEST_F(StyledTextTest, WrapsAtSpacesAndAfterBreakCharacters) {
  make_dc(200, 100);
  struct Case {
    std::string text;
    int width;
    bool auto_vscroll;
    int lines_high;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Wide enough for "Sales 1991/9" (96) but not for "Sales 1991/92" (104).
      {"Sales 1991/92 report", 100, false, 4, {"Sales 1991/", "92 report"}},
      {"one two three", 64, false, 4, {"one two", "three"}},
      // Spaces at the end of a line are not part of it.
      {"one     two", 48, false, 4, {"one", "two"}},
      // A line exactly as wide as the rectangle stays one line, also before a line end.
      {"abcde\rfg", 40, false, 4, {"abcde", "fg"}},
      // Line ends: 13 with the 10 after it, 0; the text's end.
      {"ab\r\ncd\re", 200, false, 4, {"ab", "cd", "e"}},
      {std::string("ab\0cd", 5), 200, false, 4, {"ab", "cd"}},
      // A word wider than the line is cut where it no longer fits.
      {"abcdefghijkl", 40, false, 4, {"abcde", "fghij", "kl"}},
      // On the last line drawn a word is cut rather than moved to a line no one sees; with
      // vertical scrolling it moves on all the same.
      {"abc defghijkl", 40, false, 1, {"abc d"}},
      {"abc defghijkl", 40, true, 1, {"abc"}},
      {"abc defghijkl", 40, false, 2, {"abc", "defgh"}},
      // A break character followed by another stays with it.
      {"a--b c", 24, false, 4, {"a--", "b c"}},
  };
  for (const Case& c : cases) {
    FieldTextLayout l = layout(c.width, c.lines_high);
    l.auto_vscroll = c.auto_vscroll;
    EXPECT_EQ(texts(lay_out_field_text(l, dc_, c.text), c.text), c.lines) << c.text << " in " << c.width;
  }
}

TEST_F(StyledTextTest, AutomaticHorizontalScrollingDoesNotWrap) {
  make_dc();
  FieldTextLayout l = layout(40);
  l.auto_hscroll = true;
  const std::string text = "a long line of text\rnext";
  EXPECT_EQ(texts(lay_out_field_text(l, dc_, text), text), (std::vector<std::string>{"a long line of text", "next"}));
}

TEST_F(StyledTextTest, EmptyTextDrawsNothing) {
  make_dc(100, 40);
  draw_field_text(layout(100, 2), kJustifyLeft, dc_, "");
  EXPECT_FALSE(inked(surface_->bounds()));
  draw_field_text(layout(100, 2), kJustifyCentre, dc_, "   ");
  EXPECT_FALSE(inked(surface_->bounds()));
}

TEST_F(StyledTextTest, BreakAfterTheSlashIsDrawnWhereItWasLaidOut) {
  make_dc(120, 40);
  draw_field_text(layout(100, 2), kJustifyLeft, dc_, "Sales 1991/92 report");
  // "Sales 1991/" on the first line, "92 report" on the second.
  EXPECT_TRUE(inked({10 * kChar, 0, 11 * kChar, kLine}));   // the slash
  EXPECT_FALSE(inked({11 * kChar, 0, 120, kLine}));
  EXPECT_TRUE(inked({0, kLine, kChar, 2 * kLine}));         // the 9
  EXPECT_FALSE(inked({9 * kChar, kLine, 120, 2 * kLine}));
}

TEST_F(StyledTextTest, JustificationLeavesTrailingSpacesOut) {
  struct Case {
    int justification;
    int left;  // of the ink of "ab", which is 16 wide
  };
  for (const Case c : {Case{kJustifyLeft, 0}, Case{kJustifyRight, 64}, Case{kJustifyCentre, 32}, Case{7, 0}}) {
    make_dc(80, 16);
    draw_field_text(layout(80, 1), c.justification, dc_, "ab    ");
    const pf::Rect ink = ink_box();
    EXPECT_GE(ink.left, c.left) << c.justification;
    EXPECT_LE(ink.right, c.left + 2 * kChar) << c.justification;
    EXPECT_TRUE(inked({c.left, 0, c.left + kChar, kLine})) << c.justification;
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(StyledTextTest, TextWiderThanTheRectangleStartsAtItsLeft) {
  make_dc(80, 16);
  FieldTextLayout l = layout(24, 1);
  l.auto_hscroll = true;
  l.rectangle = {8, 0, 32, 16};
  draw_field_text(l, kJustifyRight, dc_, "abcdef");
  EXPECT_TRUE(inked({8, 0, 16, 16}));
  // The horizontal offset hides pixels at the left.
  pf::delete_dc(dc_);
  make_dc(80, 16);
  l.horizontal_offset = 16;
  l.rectangle = {16, 0, 80, 16};
  draw_field_text(l, kJustifyLeft, dc_, "abcdef");
  EXPECT_TRUE(inked({0, 0, 8, 16}));  // "a" lands left of the rectangle
}

// Draws `text` in System with the emphasis and colour given straight through the DC, as a
// reference for what the codes should produce.
void draw_reference(pf::DcHandle dc, int x, int y, std::string_view text, int emphasis, pf::ColorRef colour) {
  const pf::GdiHandle font = pf::create_font_indirect(font_of_style(false, kSystem, emphasis));
  const pf::GdiHandle old = pf::select_object(dc, font);
  const pf::ColorRef old_colour = pf::set_text_color(dc, colour);
  pf::text_out(dc, x, y, text);
  pf::set_text_color(dc, old_colour);
  pf::select_object(dc, old);
  pf::delete_object(font);
}

TEST_F(StyledTextTest, EachStyleWordChangesWhatFollowsAndIsNotDrawn) {
  // "Ab" in each emphasis and colour, each switched on by its codes in the middle of a line.
  struct Case {
    std::string codes;
    int emphasis;
    int colour;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"\x0e\x02", kEmphasisBold, 0},
      {"\x0e\x03", kEmphasisItalic, 0},
      {"\x0e\x05", kEmphasisUnderline, 0},
      {"\x0e\x08", kEmphasisBold | kEmphasisItalic | kEmphasisUnderline, 0},
      {"\x0f\x05", 0, 4},
      {"\x0f\x0c\x0e\x02", kEmphasisBold, 11},
  };
  pf::Surface reference(120, 16);
  for (const Case& c : cases) {
    make_dc(120, 16);
    FieldTextLayout l = layout(120, 1);
    l.colour = 0x30;  // only the low four bits: the window text colour
    draw_field_text(l, kJustifyLeft, dc_, "xy" + c.codes + "Ab");
    reference.fill(reference.bounds(), 0xFFFFFF);
    const pf::DcHandle ref = pf::create_surface_dc(reference, {0, 0}, pf::Region(reference.bounds()));
    draw_reference(ref, 0, 0, "xy", 0, kWindowText);
    draw_reference(ref, 2 * kChar, 0, "Ab", c.emphasis, colour_of_number(c.colour));
    pf::delete_dc(ref);
    int differing = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 120; ++x) differing += px(x, y) != reference.pixel(x, y);
    EXPECT_EQ(differing, 0) << "codes of emphasis " << c.emphasis << " colour " << c.colour;
    if (c.colour != 0) {
      EXPECT_GT(count_of(table_colour(c.colour)), 0);
    }
    EXPECT_FALSE(inked({4 * kChar, 0, 120, 16})) << "the codes take no room";
    pf::delete_dc(dc_);
    dc_ = 0;
  }
  // The emphases really differ from one another.
  make_dc(120, 16);
  draw_reference(dc_, 0, 0, "Ab", 0, 0);
  const int plain = count_of(0);
  for (int emphasis : {kEmphasisBold, kEmphasisItalic, kEmphasisUnderline}) {
    fill_background(surface_->bounds(), dc_);
    draw_reference(dc_, 0, 0, "Ab", emphasis, 0);
    EXPECT_NE(count_of(0), plain) << emphasis;
  }
}

TEST_F(StyledTextTest, RunsCarryTheirStyles) {
  make_dc();
  const std::string text = "ab\x0e\x03" "cd\x0f\x05" "ef";
  const std::vector<TextLine> lines = lay_out_field_text(layout(200), dc_, text);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].runs.size(), 3u);
  EXPECT_EQ(lines[0].runs[0].emphasis, 0);
  EXPECT_EQ(lines[0].runs[1].emphasis, kEmphasisItalic);
  EXPECT_EQ(lines[0].runs[1].colour, 0);
  EXPECT_EQ(lines[0].runs[2].emphasis, kEmphasisItalic);
  EXPECT_EQ(lines[0].runs[2].colour, 4);
  EXPECT_EQ(lines[0].width, 6 * kChar);
  // Another code below 32 keeps the byte after it and both are measured as text.
  const std::string other = std::string("a\x01") + "bc";
  const std::vector<TextLine> kept = lay_out_field_text(layout(200), dc_, other);
  EXPECT_EQ(kept[0].end, other.size());
  EXPECT_EQ(kept[0].width, pf::get_text_extent(dc_, other).cx);
}

TEST_F(StyledTextTest, WidthsAddUpInAProportionalFace) {
  // Helv 10: every run's width is the sum of its characters' advances in its emphasis, so a
  // caret placed by adding widths lands where the drawing put the characters.
  appfile::FontTable saved = appfile::font_table(0);
  appfile::set_font_table_entry(appfile::font_table(0), 1, {"Helv", 0, 0x22, 0});
  make_dc(400, 20);
  FieldTextLayout l = layout(400, 1);
  l.style = 0x0040 + 10;
  const std::string text = "Wavy iiii " "WWW mm " "lil";
  const std::vector<TextLine> lines = lay_out_field_text(l, dc_, text);
  ASSERT_EQ(lines.size(), 1u);
  int total = 0;
  for (const TextRun& run : lines[0].runs) {
    const pf::GdiHandle font = pf::create_font_indirect(font_of_style(false, l.style, run.emphasis));
    const pf::GdiHandle old = pf::select_object(dc_, font);
    int sum = 0;
    for (std::size_t p = run.start; p < run.end; ++p) sum += pf::get_text_extent(dc_, text.substr(p, 1)).cx;
    EXPECT_EQ(run.width, sum);
    pf::select_object(dc_, old);
    pf::delete_object(font);
    total += run.width;
  }
  EXPECT_EQ(lines[0].width, total);
  // Drawn, the bold run begins where the plain one's width ends: the W's left column of ink.
  draw_field_text(l, kJustifyLeft, dc_, text);
  const int bold_start = lines[0].runs[0].width;
  EXPECT_TRUE(inked({bold_start, 0, bold_start + 3, 20}));
  EXPECT_FALSE(inked({lines[0].width + 1, 0, 400, 20}));
  appfile::font_table(0) = saved;
}

TEST_F(StyledTextTest, LinesAboveTheTopLineAreSkippedButTheirCodesCount) {
  make_dc(100, 32);
  FieldTextLayout l = layout(100, 2);
  l.top_line = 2;
  draw_field_text(l, kJustifyLeft, dc_, "a\x0f\x03\r\x0e\x02" "b\rc\rd\re");
  // Lines 2 and 3 ("c", "d") fill the two visible lines in colour 2, bold.
  pf::Surface reference(100, 32);
  const pf::DcHandle ref = pf::create_surface_dc(reference, {0, 0}, pf::Region(reference.bounds()));
  draw_reference(ref, 0, 0, "c", kEmphasisBold, table_colour(2));
  draw_reference(ref, 0, kLine, "d", kEmphasisBold, table_colour(2));
  pf::delete_dc(ref);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(px(x, y), reference.pixel(x, y)) << x << "," << y;
}

TEST_F(StyledTextTest, ManyCodesOnOneLineAllTakeEffect) {
  make_dc(1200, 16);
  std::string text;
  for (int i = 0; i < 120; ++i) text += std::string("\x0f") + static_cast<char>(1 + (i % 15) + 1) + "x";
  const std::vector<TextLine> lines = lay_out_field_text(layout(1200, 1), dc_, text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].width, 120 * kChar);
  draw_field_text(layout(1200, 1), kJustifyLeft, dc_, text);
  // The last x is drawn in its own colour.
  const pf::ColorRef last = table_colour(1 + (119 % 15));
  bool found = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 119 * kChar; x < 120 * kChar; ++x) found = found || cr(x, y) == last;
  EXPECT_TRUE(found);
}

TEST_F(StyledTextTest, TheDcIsLeftAsItWas) {
  make_dc(100, 32);
  const pf::GdiHandle font = pf::current_object(dc_, pf::GdiKind::font);
  pf::set_text_color(dc_, table_colour(9));
  const int objects = pf::live_object_count();
  draw_field_text(layout(100, 2), kJustifyLeft, dc_, "a\x0f\x03" "b\x0e\x02" "c");
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::font), font);
  EXPECT_EQ(pf::get_text_color(dc_), table_colour(9));
  EXPECT_EQ(pf::live_object_count(), objects);
}

TEST_F(StyledTextTest, AnyBytesInAnyRectangleLayOutInOrderAndEnd) {
  // Field values come from data files, imports and other programs: codes at the very end, a
  // code without its byte, rectangles too narrow for one character, lines of nothing.
  std::mt19937 random(1991);
  const std::string alphabet("aW .-/(){}!\r\n\t\0\x01\x0e\x0f\x1f", 19);
  make_dc(200, 80);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      text += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
    }
    FieldTextLayout l = layout(static_cast<int>(random() % 90), 1 + static_cast<int>(random() % 4));
    l.top_line = static_cast<int>(random() % 4);
    l.auto_hscroll = random() % 5 == 0;
    l.auto_vscroll = random() % 2 == 0;
    l.emphasis = static_cast<int>(random() % 8);
    const std::vector<TextLine> lines = lay_out_field_text(l, dc_, text);
    const int visible = (l.rectangle.bottom - l.rectangle.top + kLine - 1) / kLine;
    ASSERT_GE(lines.size(), 1u);
    ASSERT_LE(static_cast<int>(lines.size()), visible + l.top_line);
    std::size_t start = 0;
    for (const TextLine& line : lines) {
      ASSERT_GE(line.start, start);
      ASSERT_LE(line.start, text.size());
      ASSERT_LE(line.end, text.size() + 1);
      for (const TextRun& run : line.runs) {
        ASSERT_LE(run.start, run.end + 2);
        if (run.end > run.start) {
          ASSERT_LE(run.end, text.size());
        }
      }
      start = line.start;
    }
    draw_field_text(l, static_cast<int>(random() % 3), dc_, text);
  }
}

// ---- Lines and boxes ----

TEST_F(LineOrBoxTest, ShapesOfWindowAndReportObjects) {
  EXPECT_EQ(line_shape_of(1, 40), LineShape::vertical_line);
  EXPECT_EQ(line_shape_of(0, 40), LineShape::vertical_line);
  EXPECT_EQ(line_shape_of(40, 1), LineShape::horizontal_line);
  EXPECT_EQ(line_shape_of(40, 0), LineShape::horizontal_line);
  EXPECT_EQ(line_shape_of(40, 2), LineShape::box);
  EXPECT_EQ(line_shape_of(0, 0), LineShape::vertical_line);
}

TEST_F(LineOrBoxTest, AReportRuleOfNoHeightIsAHorizontalLine) {
  // A rule 60 wide and 0 high, as a report stores it, comes out along its whole width.
  make_dc(100, 40);
  const pf::Rect rule{20, 20, 80, 20};
  draw_line_or_box(dc_, rule, kLineThin, line_shape_of(rule.right - rule.left, rule.bottom - rule.top), 0x01);
  EXPECT_EQ(box_of(table_colour(1)), (pf::Rect{20, 20, 80, 21}));
  // And one of no width a vertical line along its height.
  fill_background(surface_->bounds(), dc_);
  const pf::Rect post{50, 5, 50, 35};
  draw_line_or_box(dc_, post, kLineThin, line_shape_of(0, 30), 0x01);
  EXPECT_EQ(box_of(table_colour(1)), (pf::Rect{50, 5, 51, 35}));
}

TEST_F(LineOrBoxTest, StylesAtKnownPixels) {
  struct Case {
    int style;
    int top_rows;   // ink rows crossing the middle column, top half
    int left_cols;  // ink columns crossing the middle row, left half
  };
  const Case cases[] = {
      {kLineNone, 0, 0},   {kLineThin, 1, 1},         {kLineMedium, 4, 4},       {kLineThick, 6, 6},
      {kLineRoundedThin, 1, 1}, {kLineRoundedMedium, 4, 4}, {kLineDouble, 2, 2}, {kLineThickThin, 2, 2},
      {kLineShadowed, 1, 1}, {10, 0, 0}, {15, 0, 0},
  };
  const pf::ColorRef line = table_colour(1);
  for (const Case& c : cases) {
    make_dc(80, 80);
    draw_line_or_box(dc_, {20, 20, 60, 60}, c.style, LineShape::box, 0x01);
    int rows = 0, cols = 0;
    for (int y = 0; y < 40; ++y) rows += cr(40, y) == line;
    for (int x = 0; x < 40; ++x) cols += cr(x, 40) == line;
    if (c.style == kLineThickThin) {
      // The outer line is 4 pixels, the inner 1.
      EXPECT_EQ(rows, 5) << c.style;
      EXPECT_EQ(cols, 5) << c.style;
    } else {
      EXPECT_EQ(rows, c.top_rows) << c.style;
      EXPECT_EQ(cols, c.left_cols) << c.style;
    }
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(LineOrBoxTest, DottedLines) {
  make_dc(80, 80);
  draw_line_or_box(dc_, {20, 20, 60, 60}, kLineDotted, LineShape::box, 0x01);
  int on = 0;
  for (int x = 20; x < 60; ++x) on += cr(x, 20) == table_colour(1);
  EXPECT_GT(on, 10);
  EXPECT_LT(on, 30);
}

TEST_F(LineOrBoxTest, ANarrowDoubleBoxShowsTwoLinesBesideItsLeftEdge) {
  make_dc(80, 80);
  draw_line_or_box(dc_, {30, 20, 31, 60}, kLineDouble, LineShape::vertical_line, 0x01);
  const pf::ColorRef line = table_colour(1);
  std::vector<int> columns;
  for (int x = 0; x < 80; ++x)
    if (cr(x, 40) == line) columns.push_back(x);
  EXPECT_EQ(columns, (std::vector<int>{28, 32}));
}

TEST_F(LineOrBoxTest, ShadowOnBoxesOnly) {
  const pf::ColorRef line = table_colour(1);
  make_dc(80, 80);
  draw_line_or_box(dc_, {20, 20, 60, 60}, kLineShadowed, LineShape::box, 0x01);
  // The box (22, 21)-(58, 59); the shadow 4 pixels wide along y = 60 from x = 27 and along
  // x = 59 from y = 24.
  EXPECT_EQ(cr(22, 21), line);
  int shadow_rows = 0;
  for (int y = 55; y < 66; ++y) shadow_rows += cr(40, y) == line;
  EXPECT_EQ(shadow_rows, 4 + 1 - 1);  // the shadow covers the box's own bottom edge
  EXPECT_EQ(cr(24, 61), 0xFFFFFFu & pf::to_colorref(0xFFFFFF));
  EXPECT_EQ(cr(30, 61), line);
  EXPECT_EQ(cr(60, 40), line);
  EXPECT_NE(cr(60, 22), line);
  pf::delete_dc(dc_);
  make_dc(80, 80);
  draw_line_or_box(dc_, {20, 40, 60, 41}, kLineShadowed, LineShape::horizontal_line, 0x01);
  EXPECT_EQ(box_of(line).bottom - box_of(line).top, 1);  // a line has no shadow
}

TEST_F(LineOrBoxTest, FillOnlyForBoxes) {
  make_dc(80, 80);
  draw_line_or_box(dc_, {20, 20, 60, 60}, kLineThin, LineShape::box, 0x21);
  EXPECT_EQ(cr(40, 40), table_colour(2));
  EXPECT_EQ(cr(20, 40), table_colour(1));
  EXPECT_EQ(box_of(table_colour(2)), (pf::Rect{21, 21, 59, 59}));
  pf::delete_dc(dc_);
  make_dc(80, 80);
  draw_line_or_box(dc_, {20, 40, 60, 41}, kLineThin, LineShape::horizontal_line, 0x21);
  EXPECT_EQ(count_of(table_colour(2)), 0);
  EXPECT_EQ(box_of(table_colour(1)), (pf::Rect{20, 40, 60, 41}));
}

TEST_F(LineOrBoxTest, TheDcIsLeftAsItWas) {
  make_dc(80, 80);
  const pf::GdiHandle pen = pf::current_object(dc_, pf::GdiKind::pen);
  const pf::GdiHandle brush = pf::current_object(dc_, pf::GdiKind::brush);
  pf::set_bk_mode(dc_, pf::TRANSPARENT);
  const int objects = pf::live_object_count();
  for (int style = 0; style < 16; ++style)
    draw_line_or_box(dc_, {20, 20, 60, 60}, style, LineShape::box, 0x21);
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::pen), pen);
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::brush), brush);
  EXPECT_EQ(pf::get_bk_mode(dc_), pf::TRANSPARENT);
  EXPECT_EQ(pf::live_object_count(), objects);
  // Drawing still clips nowhere.
  pf::Rect box;
  pf::get_clip_box(dc_, box);
  EXPECT_EQ(box, (pf::Rect{0, 0, 80, 80}));
}

}  // namespace
}  // namespace z5::controls::testing
