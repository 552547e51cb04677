// Whole panels of shared drawing compared with pictures made once with the bundled fonts:
// every fill and object kind, every line style with marks and push-button faces, and styled
// text in each emphasis, colour and justification. A pixel may differ by a little in colour,
// and a few pixels may differ outright (a font package's hinting touching one glyph), but the
// panel as a whole must be the picture.
//
// Z5_UPDATE_GOLDEN=1 writes the pictures anew into the source folder instead of comparing.
#include <gtest/gtest.h>

#include <string>

#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "shell/controls/styled_text.h"
#include "tests/shell/controls/controls_fixture.h"
#include "tests/shell/controls/golden_picture.h"

namespace z5::controls::testing {
namespace {

constexpr int kChannelTolerance = 8;     // per colour channel
constexpr double kPixelTolerance = 0.002; // of all pixels, beyond the channel tolerance

class GoldenTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    saved_cell_ = display_cell();
    set_display_cell({8, 16, 96});
    // The colours a new installation has, so that the pictures look as a user sees them.
    for (int n = 1; n < 16; ++n) appfile::set_settings_color(n, appfile::default_color(n));
    saved_table_ = appfile::font_table(0);
    appfile::set_font_table_entry(appfile::font_table(0), 0, {"System", 0, 0x31, 0});
    appfile::set_font_table_entry(appfile::font_table(0), 1, {"Helv", 0, 0x22, 0});
    appfile::set_font_table_entry(appfile::font_table(0), 2, {"Tms Rmn", 0, 0x12, 0});
    appfile::set_font_table_entry(appfile::font_table(0), 3, {"Courier", 0, 0x31, 0});
  }
  void TearDown() override {
    free_font_caches();
    free_drawing_caches();
    appfile::font_table(0) = saved_table_;
    set_display_cell(saved_cell_);
    ControlsTest::TearDown();
  }

  // Compares the surface with golden/<name>.png (or writes it there).
  void expect_picture(const std::string& name) {
    expect_golden_picture(*surface_, name, kChannelTolerance, kPixelTolerance);
  }

 private:
  DisplayCell saved_cell_;
  appfile::FontTable saved_table_;
};

TEST_F(GoldenTest, FillsAndObjectKinds) {
  make_dc(420, 150, 0xFFFFFF);
  fill_background(surface_->bounds(), dc_);
  // Every fill type in a box of its own, with line colour 1 and a fill colour by turns.
  for (int type = 0; type < 16; ++type) {
    const int x = 4 + 26 * type;
    draw_window_object(dc_, {x, 4, x + 24, 44}, kObjectBox, 0, 0, type, 0x01 | ((1 + type % 15) << 4));
  }
  // The four kinds in three line styles and width styles.
  const int kinds[] = {kObjectRoundBox, kObjectOval, kObjectLine, kObjectBox};
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 3; ++s) {
      const int x = 4 + 104 * k + 34 * s, y = 52;
      draw_window_object(dc_, {x, y, x + 30, y + 40}, kinds[k], s, 2 * s, 9 + s, 0x21 + s);
    }
  // The marks and a push button's frames.
  pf::set_text_color(dc_, 0);
  pf::set_bk_color(dc_, kWindow);
  for (int i = 0; i < 4; ++i) {
    draw_check_mark(dc_, kCheckBoxShape, 4 + 22 * i, 104, 13 + i, (i & 1) != 0, i >= 2);
    draw_check_mark(dc_, kOptionShape, 100 + 22 * i, 104, 13 + i, (i & 1) != 0, i >= 2);
  }
  const pf::GdiHandle face = pf::create_solid_brush(pf::rgb(192, 192, 192));
  pf::select_object(dc_, face);
  for (int i = 0; i < 3; ++i) draw_3d_frame(dc_, i == 1, 110, 134, 200 + 70 * i, 256 + 70 * i, i == 2, pf::rgb(192, 192, 192));
  pf::select_object(dc_, pf::get_stock_object(pf::WHITE_BRUSH));
  pf::delete_object(face);
  expect_picture("fills_and_objects");
}

TEST_F(GoldenTest, LineAndBoxStyles) {
  make_dc(420, 120, 0xFFFFFF);
  fill_background(surface_->bounds(), dc_);
  for (int style = 0; style < 10; ++style) {
    const int x = 8 + 41 * style;
    draw_line_or_box(dc_, {x, 8, x + 32, 48}, style, LineShape::box, style % 2 == 0 ? 0x31 : 0x02);
    draw_line_or_box(dc_, {x, 64, x + 32, 64}, style, LineShape::horizontal_line, 0x04);
    draw_line_or_box(dc_, {x + 16, 76, x + 16, 112}, style, LineShape::vertical_line, 0x05);
  }
  expect_picture("line_and_box_styles");
}

TEST_F(GoldenTest, StyledTextInEveryEmphasisColourAndJustification) {
  make_dc(480, 384, 0xFFFFFF);
  fill_background(surface_->bounds(), dc_);
  const std::string text =
      "Plain \x0e\x02" "bold \x0e\x03" "italic \x0e\x05" "underlined \x0e\x08" "all three\x0e\x01 "
      "and \x0f\x05" "colour four, \x0f\x0a" "nine\x0f\x01 back to the default.\r\n"
      "Sales 1991/92 report: (figures) in thousands; see page 3-4.";
  const std::uint16_t styles[] = {0x0040 + 10, 0x0080 + 12, 0x00C0 + 10, 1};
  for (int j = 0; j < 3; ++j)
    for (int s = 0; s < 4; ++s) {
      FieldTextLayout l;
      l.style = styles[s];
      l.colour = 0;
      // The last line that the rectangle shows a part of is drawn whole: room below for it.
      l.rectangle = {4 + 160 * j, 4 + 96 * s, 4 + 160 * j + 152, 4 + 96 * s + 70};
      draw_field_text(l, j, dc_, text);
    }
  expect_picture("styled_text");
}

}  // namespace
}  // namespace z5::controls::testing
