// Scaling of stored coordinates, fonts of style words, line heights and object rectangles.
#include <gtest/gtest.h>

#include "core/appfile/application.h"
#include "platform/gfx/font.h"
#include "shell/controls/fonts.h"
#include "tests/shell/controls/controls_fixture.h"

namespace z5::controls::testing {
namespace {

class FontsTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    saved_cell_ = display_cell();
    for (int t = 0; t < 2; ++t) saved_tables_[t] = appfile::font_table(t);
    set_table(0, 0, {"System", 0, 0x31, 0});
    set_table(0, 1, {"Helv", 0, 0x22, 0});
    set_table(0, 2, {"Tms Rmn", 0, 0x12, 0});
    set_table(1, 0, {"Courier", 0, 0x31, 0});
    set_table(1, 1, {"Tms Rmn", 0, 0x12, 2});
  }
  void TearDown() override {
    free_font_caches();
    set_display_cell(saved_cell_);
    for (int t = 0; t < 2; ++t) appfile::font_table(t) = saved_tables_[t];
    ControlsTest::TearDown();
  }
  static void set_table(int table, int entry, const appfile::FontTableEntry& e) {
    appfile::set_font_table_entry(appfile::font_table(table), entry, e);
  }
  // The font a DC holds now.
  static pf::LogFont selected(pf::DcHandle dc) {
    return pf::get_font_info(pf::current_object(dc, pf::GdiKind::font)).value_or(pf::LogFont{});
  }

 private:
  DisplayCell saved_cell_;
  appfile::FontTable saved_tables_[2];
};

TEST_F(FontsTest, ScalingByTheCell) {
  struct Case {
    int cell_width, cell_height;
    int value;
    int h, v;      // scale_horizontal, scale_vertical of value
    int uh, uv;    // unscale_horizontal, unscale_vertical of value
  };
  const Case cases[] = {
      // Stored units are pixels with the cell of 8 × 12.
      {8, 12, 0, 0, 0, 0, 0},
      {8, 12, 37, 37, 37, 37, 37},
      {8, 12, -5, -5, -5, -5, -5},
      // A cell of 10 × 16.
      {10, 16, 8, 10, 11, 6, 6},
      {10, 16, 9, 11, 12, 7, 7},
      {10, 16, 12, 15, 16, 10, 9},
      {10, 16, 10, 13, 13, 8, 8},
      {10, 16, 15, 19, 20, 12, 11},
      // The display's own cell of 8 × 16: horizontal units are pixels, twelve vertical ones
      // make sixteen pixels.
      {8, 16, 12, 12, 16, 12, 9},
      {8, 16, 3, 3, 4, 3, 2},
      {8, 16, 16, 16, 21, 16, 12},
      // Divisions cut towards zero.
      {10, 16, -9, -10, -11, -6, -6},
      // Beyond 16 bits: the nearer end.
      {10, 16, 30000, 32767, 32767, 24000, 22500},
      {10, 16, -30000, -32768, -32768, -23999, -22499},
  };
  for (const Case& c : cases) {
    set_display_cell({c.cell_width, c.cell_height, 96});
    const std::string at = std::to_string(c.cell_width) + "x" + std::to_string(c.cell_height) + " " +
                           std::to_string(c.value);
    EXPECT_EQ(scale_horizontal(c.value), c.h) << at;
    EXPECT_EQ(scale_vertical(c.value), c.v) << at;
    EXPECT_EQ(unscale_horizontal(c.value), c.uh) << at;
    EXPECT_EQ(unscale_vertical(c.value), c.uv) << at;
  }
}

TEST_F(FontsTest, StoredCoordinatesComeBackFromTheirPixels) {
  // A stored position scaled to pixels and back is the position again, for every cell whose
  // pixels are at least as fine as the stored units. (Below 0 the divisions cut towards zero,
  // so -1 stored is 0 pixels with a wide cell: positions are not negative.)
  const std::pair<int, int> cells[] = {{8, 12}, {8, 16}, {10, 16}, {16, 32}, {9, 15}};
  for (const auto& [w, h] : cells) {
    set_display_cell({w, h, 96});
    for (int v = 0; v <= 2000; ++v) {
      ASSERT_EQ(unscale_horizontal(scale_horizontal(v)), v) << w << "x" << h << " " << v;
      ASSERT_EQ(unscale_vertical(scale_vertical(v)), v) << w << "x" << h << " " << v;
    }
  }
  // Scaling is monotonic, so edges laid out in stored units never cross as pixels.
  set_display_cell({10, 16, 96});
  for (int v = -500; v < 500; ++v) {
    ASSERT_LE(scale_horizontal(v), scale_horizontal(v + 1));
    ASSERT_LE(scale_vertical(v), scale_vertical(v + 1));
  }
}

TEST_F(FontsTest, PointsToHeight) {
  set_display_cell({8, 16, 96});
  EXPECT_EQ(font_height_of_points(12), 16);
  EXPECT_EQ(font_height_of_points(10), 13);
  EXPECT_EQ(font_height_of_points(72), 96);
  set_display_cell({8, 16, 120});
  EXPECT_EQ(font_height_of_points(10), 17);
}

TEST_F(FontsTest, StyleWordsNameTheirFonts) {
  set_display_cell({8, 16, 96});
  struct Case {
    bool report;
    std::uint16_t style;
    int emphasis;
    const char* face;
    int height;
    int pitch_and_family;
    int weight;
    bool italic, underline;
    int char_set;
  };
  const Case cases[] = {
      {false, 1, 0, "System", 16, 0x31, 0, false, false, 0},
      {true, 1, 0, "System", 16, 0x31, 0, false, false, 0},
      {false, 0x0040 + 10, 0, "Helv", 13, 0x22, 0, false, false, 0},
      {false, 61, 0, "System", 96, 0x31, 0, false, false, 0},
      {false, 0x0080 + 24 + (3 << 11), 7, "Tms Rmn", 32, 0x12, 700, true, true, 0},
      {true, 0x0040 + 9, 2, "Tms Rmn", 12, 0x12, 0, true, false, 2},
      {true, 10, 1, "Courier", 13, 0x31, 700, false, false, 0},
      // Entries 16-31 name no entry of the 16: the low four bits choose.
      {false, static_cast<std::uint16_t>((17 << 6) + 10), 0, "Helv", 13, 0x22, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    const pf::LogFont f = font_of_style(c.report, c.style, c.emphasis);
    EXPECT_EQ(f.face_name, c.face) << c.style;
    EXPECT_EQ(f.height, c.height) << c.style;
    EXPECT_EQ(f.width, 0) << c.style;
    EXPECT_EQ(f.pitch_and_family, c.pitch_and_family) << c.style;
    EXPECT_EQ(f.weight, c.weight) << c.style;
    EXPECT_EQ(f.italic, c.italic) << c.style;
    EXPECT_EQ(f.underline, c.underline) << c.style;
    EXPECT_EQ(f.char_set, c.char_set) << c.style;
  }
}

TEST_F(FontsTest, SelectingAStyleTwiceMakesOneFontAndStyleZeroGivesItBack) {
  make_dc();
  const pf::GdiHandle original = pf::current_object(dc_, pf::GdiKind::font);
  const int before = pf::live_object_count();
  FontCache cache;
  select_font_style(false, dc_, 0x0040 + 10, 1, cache);
  const pf::GdiHandle made = pf::current_object(dc_, pf::GdiKind::font);
  EXPECT_NE(made, original);
  EXPECT_EQ(selected(dc_).face_name, "Helv");
  EXPECT_EQ(selected(dc_).weight, 700);
  select_font_style(false, dc_, 0x0040 + 10, 1, cache);
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::font), made);
  EXPECT_EQ(pf::live_object_count(), before + 1);
  select_font_style(false, dc_, 0x0040 + 10, 2, cache);  // another emphasis: another font
  EXPECT_TRUE(selected(dc_).italic);
  EXPECT_EQ(pf::live_object_count(), before + 1);
  // The same style word of the other table is another font.
  select_font_style(true, dc_, 0x0040 + 10, 2, cache);
  EXPECT_EQ(selected(dc_).face_name, "Tms Rmn");
  EXPECT_EQ(pf::live_object_count(), before + 1);
  select_font_style(false, dc_, 0, 0, cache);
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::font), original);
  EXPECT_EQ(pf::live_object_count(), before);
  EXPECT_EQ(cache.font, 0);
}

TEST_F(FontsTest, LineHeights) {
  set_display_cell({8, 16, 96});
  make_dc();
  // Measured in the style's font with every emphasis.
  auto measured = [&](bool report, std::uint16_t style) {
    FontCache cache;
    select_font_style(report, dc_, style, 7, cache);
    pf::TextMetrics tm;
    pf::get_text_metrics(dc_, tm);
    select_font_style(report, dc_, 0, 0, cache);
    return tm.height + tm.external_leading;
  };
  EXPECT_EQ(style_line_height(false, 0), 16);
  EXPECT_EQ(style_line_height(false, 1), 16);
  EXPECT_EQ(style_line_height(false, 12), 16);
  const std::uint16_t helv10 = 0x0040 + 10;
  EXPECT_EQ(style_line_height(false, helv10), measured(false, helv10));
  EXPECT_GE(style_line_height(false, helv10), 13);
  // Extra spacing of 2 stored units adds their pixels.
  EXPECT_EQ(style_line_height(false, helv10 + (2 << 11)), measured(false, helv10) + scale_vertical(2));
  EXPECT_EQ(style_line_height(false, helv10 + (2 << 11)) - style_line_height(false, helv10), 3);
  // The report table is another table.
  EXPECT_EQ(style_line_height(true, 0x0040 + 20), measured(true, 0x0040 + 20));
  EXPECT_NE(style_line_height(true, 0x0040 + 20), style_line_height(false, 0x0040 + 20) + 100);
  const int live = pf::live_dc_count();
  EXPECT_EQ(style_line_height(false, -1), 0);
  EXPECT_EQ(pf::live_dc_count(), live - 1);
  EXPECT_EQ(style_line_height(false, helv10), measured(false, helv10));  // the DC comes back
}

TEST_F(FontsTest, DefaultFieldFontIsMadeOnce) {
  set_display_cell({8, 16, 96});
  const pf::GdiHandle font = create_default_field_font();
  ASSERT_NE(font, 0);
  EXPECT_EQ(create_default_field_font(), font);
  const pf::LogFont f = pf::get_font_info(font).value();
  EXPECT_EQ(f.face_name, "System");
  EXPECT_EQ(f.height, 16);
  EXPECT_EQ(f.pitch_and_family, 0x31);
  make_dc();
  pf::select_object(dc_, font);
  pf::TextMetrics tm;
  pf::get_text_metrics(dc_, tm);
  EXPECT_EQ(tm.height, 16);
  EXPECT_EQ(tm.max_char_width, 8);
}

TEST_F(FontsTest, ObjectRectangles) {
  set_display_cell({10, 16, 96});
  const std::uint16_t helv10 = 0x0040 + 10;
  const int line = style_line_height(false, helv10);
  struct Case {
    WindowObjectPlace o;
    pf::Rect own, control;
  };
  const Case cases[] = {
      // Plain entry field, one cell high.
      {{8, 12, 16, 0, 0, helv10, 0}, {10, 16, 30, 32}, {10, 16, 30, 32}},
      // Three lines of its style, framed with scrolling: the control is wider, the text
      // leaves room for the scroll bar.
      {{8, 12, 80, -3, 0, helv10, 2 << 2}, {10, 16, 110 - 25, 16 + 3 * line}, {8, 15, 112, 16 + 3 * line + 1}},
      // Framed.
      {{8, 12, 16, 12, 0, helv10, 1 << 2}, {10, 16, 30, 32}, {8, 12, 32, 36}},
      // Check box and option button: room for the mark (5/4 of its height).
      {{8, 12, 80, 12, 1, helv10, 0}, {10 + 20, 16, 110, 32}, {10, 16, 110, 32}},
      {{8, 12, 80, 12, 2, helv10, 0}, {10 + 20, 16, 110, 32}, {10, 16, 110, 32}},
      // Push button.
      {{8, 12, 80, 12, 3, helv10, 0}, {10, 16, 110, 32}, {7, 12, 113, 36}},
      // List field: room for its scroll bar.
      {{8, 12, 80, 24, 5, helv10, 0}, {10, 16, 85, 48}, {8, 15, 112, 49}},
      // Line or box.
      {{8, 12, 80, 24, 17, 0, 0}, {10, 16, 110, 48}, {6, 12, 114, 52}},
      // A line from (8, 24) to (8, 12) stored, 4 pixels wide (width style 3).
      {{8, 24, 8, 12, 22, 3, 0}, {10, 32, 10, 16}, {8, 16, 12, 32}},
      // Text: no change.
      {{8, 12, 80, 24, 16, helv10, 0}, {10, 16, 110, 48}, {10, 16, 110, 48}},
  };
  for (const Case& c : cases) {
    pf::Rect own, control;
    field_rectangle(c.o, own, control);
    EXPECT_EQ(own, c.own) << "kind " << c.o.kind << " flags " << c.o.flags;
    EXPECT_EQ(control, c.control) << "kind " << c.o.kind << " flags " << c.o.flags;
  }
}

}  // namespace
}  // namespace z5::controls::testing
