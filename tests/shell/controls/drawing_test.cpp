// Pens, fills, shade patterns, objects, marks and push-button frames at known pixels.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/ui/resource_load.h"
#include "resources/resources.h"
#include "shell/controls/drawing.h"
#include "tests/shell/controls/controls_fixture.h"

namespace z5::controls::testing {
namespace {

using PenTest = ControlsTest;
using FillTest = ControlsTest;
using ObjectTest = ControlsTest;
using MarkTest = ControlsTest;
using FrameTest = ControlsTest;

// The rows of the table of shades, top to bottom, a set bit (high bit leftmost) background.
constexpr std::array<std::array<std::uint8_t, 8>, 7> kTable = {{
    {0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88, 0x00},
    {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88},
    {0x55, 0x22, 0x55, 0x22, 0x55, 0x22, 0x55, 0x22},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
    {0xAA, 0x77, 0xAA, 0xDD, 0xAA, 0x77, 0xAA, 0xDD},
    {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
    {0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF, 0x77},
}};
// Valid for types 9 to 15 and for x and y from 0 to 7. Type 12 has 0x55 as row 0: x = 0 tests
// 0x80, which is clear, so the pixel is fill; x = 1 tests 0x40, which is set, so it is background.
bool table_background(int type, int x, int y) { return (kTable[type - 9][y] & (0x80 >> x)) != 0; }
// The other reading of the same rows: pixel (x, y) from bit y, least significant first, of the
// 16-bit word of row x.
bool transposed_background(int type, int x, int y) {
  // Here x picks the row and y the bit. For type 12 at (0, 0) bit 0 of 0x55 is set, giving
  // background where table_background gives fill.
  const unsigned word = kTable[type - 9][x];  // the row's second byte is padding
  return ((word >> y) & 1) != 0;
}

// How many rows of column x are `c`: a pen's width across a horizontal line.
int rows_of(const ControlsTest& t, int x, pf::ColorRef c) {
  // Counts matches over the whole column, not one unbroken run, so for a box the top and bottom
  // edges are added together.
  int n = 0;
  for (int y = 0; y < t.surface_->height(); ++y) n += t.cr(x, y) == c;
  return n;
}

TEST_F(PenTest, SelectPenWidths) {
  struct Case {
    int width;
    int pixels;  // across a horizontal line
    int logical_width;
  };
  // Width 1 becomes a pen of logical width 0, which still draws one pixel. The larger positive
  // widths are doubled, 2 to 4 and 3 to 6, while a negative width gives its size undoubled, -3 to
  // 3.
  const Case cases[] = {{1, 1, 0}, {2, 4, 4}, {3, 6, 6}, {-3, 3, 3}};
  for (const Case& c : cases) {
    const pf::DcHandle dc = make_dc(40, 40);
    const pf::ColorRef colour = table_colour(4);
    select_pen(dc, c.width, colour);
    const auto info = pf::get_pen_info(pf::current_object(dc, pf::GdiKind::pen));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width.x, c.logical_width) << c.width;
    EXPECT_EQ(info->color, colour);
    pf::move_to(dc, 5, 20);
    pf::line_to(dc, 35, 20);
    EXPECT_EQ(rows_of(*this, 20, colour), c.pixels) << c.width;
    // Width 0 lets go of the pen before its DC is deleted. The DC in turn goes before the next
    // make_dc replaces the surface it draws on, and dc_ is cleared so that TearDown does not
    // delete it again.
    select_pen(dc, 0, 0);
    pf::delete_dc(dc);
    dc_ = 0;
  }
}

TEST_F(PenTest, WidthZeroLeavesTheStockPenAndFreesTheLastOne) {
  const pf::DcHandle dc = make_dc();
  const int before = pf::live_object_count();
  select_pen(dc, 3, table_colour(1));
  EXPECT_EQ(pf::live_object_count(), before + 1);
  select_pen(dc, 2, table_colour(1));
  // Still one object more than at the start, not two: selecting a new pen frees the one selected
  // before it.
  EXPECT_EQ(pf::live_object_count(), before + 1);
  select_pen(dc, 0, table_colour(1));
  EXPECT_EQ(pf::current_object(dc, pf::GdiKind::pen), pf::get_stock_object(pf::BLACK_PEN));
  EXPECT_EQ(pf::live_object_count(), before);
  // A pen still selected in another DC lives on there until that DC lets it go.
  select_pen(dc, 1, table_colour(2));
  const pf::DcHandle other = pf::create_compatible_dc(0);
  pf::select_object(other, pf::current_object(dc, pf::GdiKind::pen));
  select_pen(0, 0, 0);
  EXPECT_NE(pf::get_pen_info(pf::current_object(other, pf::GdiKind::pen)), std::nullopt);
  pf::delete_dc(other);
}

TEST_F(PenTest, StyleTables) {
  // Styles 0 to 7 give widths 1 to 8; 8, 9 and the negative style fall back to 1. The pen styles
  // below fall back differently: 7 and -1 give the null pen, so they draw no line at all.
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1};
  for (int s = 0; s < 10; ++s) EXPECT_EQ(line_width_of_style(s), widths[s]) << s;
  EXPECT_EQ(line_width_of_style(-1), 1);
  const int styles[] = {pf::PS_SOLID, pf::PS_DASH, pf::PS_DOT, pf::PS_DASHDOT, pf::PS_DASHDOTDOT, pf::PS_NULL};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(pen_style_of(s), styles[s]) << s;
  EXPECT_EQ(pen_style_of(7), pf::PS_NULL);
  EXPECT_EQ(pen_style_of(-1), pf::PS_NULL);
}

// Fills an 8 × 8 box at the origin with the fill type; the surface starts black, so an
// unpainted pixel stays black.
void fill_cell(pf::DcHandle dc, int type, pf::ColorRef colour) {
  select_fill_brush(dc, type, colour);
  // The null pen keeps an outline from adding pixels to the counts. It stays selected afterwards,
  // as only the brush is restored.
  pf::select_object(dc, pf::get_stock_object(pf::NULL_PEN));
  pf::rectangle(dc, 0, 0, 9, 9);  // a null pen's box covers 8 × 8
  restore_fill_brush(dc, type);
}

TEST_F(FillTest, EachShadeCoversItsShareWithTheFillColour) {
  for (int type = 9; type <= 15; ++type) {
    make_dc(8, 8, 0x000000);
    const pf::ColorRef fill = table_colour(3);
    fill_cell(dc_, type, fill);
    // Type 9 fills 8 * 7 = 56 of the 64 pixels and type 15 only 8. The sum checked next shows that
    // the rest got the window colour and none stayed black.
    EXPECT_EQ(count_of(fill), 8 * (16 - type)) << type;
    EXPECT_EQ(count_of(fill) + count_of(kWindow), 64) << type;
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(FillTest, ShadesAreDrawnAsTheTablePicturesThemNotTransposed) {
  // The bitmaps the program carries hold the table's rows.
  for (int type = 9; type <= 15; ++type) {
    for (int row = 0; row < 8; ++row) EXPECT_EQ(shade_row(type, row), kTable[type - 9][row]);
    const pf::ImageTemplate* image = resources::bitmap(static_cast<std::uint16_t>(type));
    ASSERT_NE(image, nullptr) << type;
    const pf::GdiHandle bitmap = pf::load_bitmap(*image);
    std::array<std::uint8_t, 16> bits{};
    // Each row of a one-bit bitmap is padded to 16 bits, so 8 rows take 16 bytes and row r is
    // found at byte 2 * r.
    ASSERT_EQ(pf::get_bitmap_bits(bitmap, bits), 16);
    for (int row = 0; row < 8; ++row) EXPECT_EQ(bits[2 * row], kTable[type - 9][row]) << type << " " << row;
    pf::delete_object(bitmap);
  }
  // Drawn both ways: the program's pattern is the table's picture, pixel for pixel, and the
  // transposed reading is a different picture for every shade.
  int transposed_differs = 0;
  for (int type = 9; type <= 15; ++type) {
    const pf::ColorRef fill = table_colour(5);
    // Twice the pattern's size in each direction, so the comparison also covers how the 8 × 8 tile
    // repeats; hence the % 8 when the table is consulted.
    make_dc(16, 16, 0x000000);
    select_fill_brush(dc_, type, fill);
    pf::pat_blt(dc_, 0, 0, 16, 16, pf::PATCOPY);
    restore_fill_brush(dc_, type);
    // The transposed reading as a brush of its own, drawn beside it.
    const pf::DcHandle memory = pf::create_compatible_dc(dc_);
    const pf::GdiHandle other = pf::create_compatible_bitmap(dc_, 8, 8);
    const pf::GdiHandle old = pf::select_object(memory, other);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) pf::set_pixel(memory, x, y, transposed_background(type, x, y) ? kWindow : fill);
    // The bitmap is taken out of the memory DC before that DC is deleted and before a brush is
    // made from it.
    pf::select_object(memory, old);
    pf::delete_dc(memory);
    std::vector<bool> transposed_picture;
    {
      pf::Surface other_surface(16, 16, 0x000000);
      const pf::DcHandle odc = pf::create_surface_dc(other_surface, {0, 0}, pf::Region(other_surface.bounds()));
      const pf::GdiHandle brush = pf::create_pattern_brush(other);
      pf::select_object(odc, brush);
      pf::pat_blt(odc, 0, 0, 16, 16, pf::PATCOPY);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) transposed_picture.push_back(pf::to_colorref(other_surface.pixel(x, y)) == kWindow);
      // The DC goes first, because the brush is still selected in it and its surface ends with
      // this block. The brush and its bitmap can then be deleted.
      pf::delete_dc(odc);
      pf::delete_object(brush);
      pf::delete_object(other);
    }
    bool differs = false;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The expected picture comes from kTable rather than from the drawing code. One differing
        // pixel among the 256 is enough to count the transposed picture as different for this
        // shade.
        const bool background = table_background(type, x % 8, y % 8);
        EXPECT_EQ(cr(x, y), background ? kWindow : fill) << "type " << type << " at " << x << "," << y;
        differs = differs || transposed_picture[static_cast<std::size_t>(y * 16 + x)] != background;
      }
    transposed_differs += differs;
    pf::delete_dc(dc_);
    dc_ = 0;
  }
  EXPECT_EQ(transposed_differs, 7);  // even the checkerboard: the other reading mirrors it too
}

TEST_F(FillTest, FillTypesAtKnownPixels) {
  struct Case {
    int type;
    int fill_pixels;  // of 64
    std::vector<pf::Point> filled;
    std::vector<pf::Point> background;
  };
  // Cross-hatching fills one row and one column that share a pixel, 8 + 8 - 1 = 15. The two
  // diagonals of an 8 × 8 cell never meet in a pixel, so they fill 16. Types 0, 2, 16 and -1 paint
  // nothing.
  const Case cases[] = {
      {0, 0, {}, {}},
      {1, 64, {{0, 0}, {7, 7}}, {}},
      {2, 0, {}, {}},
      {3, 8, {{7, 0}, {0, 7}}, {{0, 0}}},             // BDIAGONAL
      {4, 15, {{0, 0}, {0, 5}, {5, 0}}, {{1, 1}}},    // CROSS
      {5, 16, {{0, 0}, {7, 0}}, {{1, 0}}},            // DIAGCROSS
      {6, 8, {{0, 0}, {7, 7}}, {{7, 0}}},             // FDIAGONAL
      {7, 8, {{0, 0}, {7, 0}}, {{0, 1}}},             // HORIZONTAL
      {8, 8, {{0, 0}, {0, 7}}, {{1, 0}}},             // VERTICAL
      {12, 32, {{0, 0}, {1, 1}}, {{1, 0}, {0, 1}}},   // the checkerboard
      {16, 0, {}, {}},
      {-1, 0, {}, {}},
  };
  const pf::ColorRef fill = table_colour(6);
  for (const Case& c : cases) {
    make_dc(8, 8, 0x000000);
    // The gaps of a hatch take the DC's background colour, so it is set to the colour the
    // background points are compared with.
    pf::set_bk_color(dc_, kWindow);
    fill_cell(dc_, c.type, fill);
    EXPECT_EQ(count_of(fill), c.fill_pixels) << c.type;
    for (const pf::Point p : c.filled) EXPECT_EQ(cr(p.x, p.y), fill) << c.type << " " << p.x << "," << p.y;
    for (const pf::Point p : c.background) EXPECT_EQ(cr(p.x, p.y), kWindow) << c.type << " " << p.x << "," << p.y;
    if (c.fill_pixels == 0) {
      // All 64 pixels must still be black, which tells painting nothing apart from painting the
      // background.
      EXPECT_EQ(count_of(0), 64) << "type " << c.type << " paints nothing";
    }
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(FillTest, HatchesShowTheBackgroundEvenInATransparentDc) {
  make_dc(8, 8, 0x000000);
  pf::set_bk_mode(dc_, pf::TRANSPARENT);
  pf::set_bk_color(dc_, kWindow);
  fill_cell(dc_, 7, table_colour(6));
  EXPECT_EQ(count_of(table_colour(6)), 8);
  // One row of 8 is hatch and the other 56 pixels are background, though a transparent DC would
  // leave such gaps alone. The fill switches to opaque for the drawing, and the last check sees
  // the mode put back.
  EXPECT_EQ(count_of(kWindow), 56);
  EXPECT_EQ(pf::get_bk_mode(dc_), pf::TRANSPARENT);
}

TEST_F(FillTest, BrushesAndTheModeAreGivenBack) {
  make_dc();
  const int before = pf::live_object_count();
  const pf::GdiHandle original = pf::current_object(dc_, pf::GdiKind::brush);
  // Both modes are tried because a restore that simply set one fixed mode would pass with the
  // other left out. Types -1, 0 and 16 are included since select and restore must balance even
  // where no brush is chosen.
  for (const int mode : {pf::TRANSPARENT, pf::OPAQUE})
    for (int type = -1; type <= 16; ++type) {
      pf::set_bk_mode(dc_, mode);
      select_fill_brush(dc_, type, table_colour(1));
      EXPECT_EQ(pf::get_bk_mode(dc_), pf::OPAQUE);
      restore_fill_brush(dc_, type);
      EXPECT_EQ(pf::live_object_count(), before) << type;
      EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::brush), original) << type;
      EXPECT_EQ(pf::get_bk_mode(dc_), mode) << type;
    }
  // Window objects likewise.
  pf::set_bk_mode(dc_, pf::TRANSPARENT);
  draw_window_object(dc_, {2, 2, 20, 20}, kObjectBox, 0, 0, 4, 0x21);
  EXPECT_EQ(pf::get_bk_mode(dc_), pf::TRANSPARENT);
  EXPECT_EQ(pf::current_object(dc_, pf::GdiKind::brush), original);
  EXPECT_EQ(pf::live_object_count(), before);
}

TEST_F(ObjectTest, KindsOutlineAndFillInTheColourByte) {
  // Colour byte 0x21: outline colour 1, fill colour 2.
  const pf::ColorRef line = table_colour(1), fill = table_colour(2);
  struct Case {
    int kind;
    bool filled;    // the middle pixel
    bool outlined;  // the top-left corner region
  };
  // The fill type passed is 1, solid, for every kind, so the line's empty middle comes from its
  // kind. Kinds 19 and 24 draw neither part.
  const Case cases[] = {{kObjectRoundBox, true, true}, {kObjectOval, true, true}, {kObjectBox, true, true},
                        {kObjectLine, false, true}, {19, false, false}, {24, false, false}};
  for (const Case& c : cases) {
    make_dc(40, 40);
    const int before = pf::live_object_count();
    draw_window_object(dc_, {4, 4, 36, 36}, c.kind, 0, 0, 1, 0x21);
    EXPECT_EQ(pf::live_object_count(), before);
    EXPECT_EQ(cr(20, 20) == fill, c.filled) << c.kind;
    EXPECT_EQ(count_of(line) > 0, c.outlined) << c.kind;
    if (c.kind == kObjectBox) {
      // The one-pixel outline takes the outermost pixels of the rectangle, and the fill begins one
      // pixel further in on each side.
      EXPECT_EQ(box_of(line), (pf::Rect{4, 4, 36, 36}));
      EXPECT_EQ(box_of(fill), (pf::Rect{5, 5, 35, 35}));
    }
    if (c.kind == kObjectLine) {
      EXPECT_EQ(cr(4, 4), line);
      EXPECT_EQ(cr(20, 20), line);
    }
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(ObjectTest, LineStyleSevenFillsWithoutOutlineAndWidthStyleNineIsOnePixel) {
  make_dc(40, 40);
  draw_window_object(dc_, {4, 4, 36, 36}, kObjectBox, 7, 0, 1, 0x21);
  EXPECT_EQ(count_of(table_colour(1)), 0);
  // Without a pen the box ends one pixel short at the right and bottom, 35 instead of 36, the same
  // effect that makes fill_cell ask for 9 to cover 8.
  EXPECT_EQ(box_of(table_colour(2)), (pf::Rect{4, 4, 35, 35}));
  // Wipes the earlier box so that the next count sees only the new one. It also paints the window
  // colour that the last check finds inside the unfilled box.
  fill_background({0, 0, 40, 40}, dc_);
  draw_window_object(dc_, {4, 4, 36, 36}, kObjectBox, 0, 9, 2, 0x21);
  EXPECT_EQ(rows_of(*this, 20, table_colour(1)), 2);  // top and bottom edge, one pixel each
  fill_background({0, 0, 40, 40}, dc_);
  draw_window_object(dc_, {4, 4, 36, 36}, kObjectBox, 0, 3, 2, 0x21);
  // Width style 3 stands for 4 in line_width_of_style, and each edge is 4 pixels thick: the width
  // is not doubled here as positive widths given to select_pen are.
  EXPECT_EQ(rows_of(*this, 20, table_colour(1)), 8);  // four pixels each
  EXPECT_EQ(cr(20, 20), kWindow);                     // fill type 2 leaves the inside
}

TEST_F(MarkTest, AspectWidthOfASquareDisplay) {
  for (int h : {0, 1, 8, 13, 16, 100}) EXPECT_EQ(aspect_width(h), h);
}

// The width of the ring of an option button along its middle row, from the left.
int ring_width(const ControlsTest& t, int y, pf::ColorRef ink) {
  // Skips to the first ink pixel and measures the run from there. The bound is tested before each
  // pixel is read, so a row without ink gives 0 and nothing beyond the surface is read.
  int x = 0;
  while (x < t.surface_->width() && t.cr(x, y) != ink) ++x;
  int n = 0;
  while (x < t.surface_->width() && t.cr(x, y) == ink) ++x, ++n;
  return n;
}

TEST_F(MarkTest, OptionRingsAndDots) {
  struct Case {
    int size;
    bool heavy;
    int ring;
  };
  // The light rings are a sixteenth of the size, 1 for 16 and 2 for 32. The heavy ones are an
  // eighth, 2 and 4, except that size 8 gets 2 rather than 1.
  const Case cases[] = {{16, true, 2}, {16, false, 1}, {8, true, 2}, {32, false, 2}, {32, true, 4}};
  const pf::ColorRef ink = table_colour(7), paper = table_colour(8);
  for (const Case& c : cases) {
    make_dc(40, 40);
    pf::set_text_color(dc_, ink);
    pf::set_bk_color(dc_, paper);
    const int before = pf::live_object_count();
    draw_check_mark(dc_, kOptionShape, 2, 2, c.size, false, c.heavy);
    EXPECT_EQ(ring_width(*this, 2 + c.size / 2, ink), c.ring) << c.size << " " << c.heavy;
    EXPECT_EQ(cr(2 + c.size / 2, 2 + c.size / 2), paper);
    // Drawn over the unchecked mark at the same place. The box of ink must still be exactly the
    // mark's size, so the dot adds nothing outside the ring.
    draw_check_mark(dc_, kOptionShape, 2, 2, c.size, true, c.heavy);
    EXPECT_EQ(cr(2 + c.size / 2, 2 + c.size / 2), ink) << "the dot";
    EXPECT_EQ(box_of(ink), (pf::Rect{2, 2, 2 + c.size, 2 + c.size}));
    EXPECT_EQ(pf::live_object_count(), before);
    EXPECT_EQ(pf::get_text_color(dc_), ink);
    pf::delete_dc(dc_);
    dc_ = 0;
  }
}

TEST_F(MarkTest, CheckBoxWithItsCross) {
  const pf::ColorRef ink = table_colour(7), paper = table_colour(8);
  make_dc(40, 40);
  pf::set_text_color(dc_, ink);
  pf::set_bk_color(dc_, paper);
  draw_check_mark(dc_, kCheckBoxShape, 4, 4, 16, false, true);
  EXPECT_EQ(box_of(ink), (pf::Rect{4, 4, 20, 20}));
  // The box starts at x = 4, so a two-pixel edge covers 4 and 5, and 6 is the first paper pixel.
  EXPECT_EQ(cr(5, 12), ink);
  EXPECT_EQ(cr(6, 12), paper);  // a 2-pixel outline in the heavy style
  EXPECT_EQ(cr(12, 12), paper);
  draw_check_mark(dc_, kCheckBoxShape, 4, 4, 16, true, true);
  EXPECT_EQ(box_of(ink), (pf::Rect{4, 4, 20, 20}));  // the cross stays inside the box
  EXPECT_EQ(cr(8, 8), ink);
  // The box spans 4 to 19, so the rising stroke runs where x + y = 23, through (15, 8) and (8,
  // 15); the falling stroke runs where x = y.
  EXPECT_EQ(cr(15, 8), ink);
  EXPECT_EQ(cr(8, 15), ink);
  EXPECT_EQ(cr(9, 8), paper);  // the cross of the heavy style is drawn with the thin pen
  EXPECT_EQ(cr(12, 6), paper);
}

TEST_F(FrameTest, RaisedAndPressedFaces) {
  const pf::ColorRef face = pf::rgb(192, 192, 192), half = pf::rgb(96, 96, 96);
  const pf::ColorRef white = pf::rgb(255, 255, 255), black = 0, grey = pf::rgb(130, 130, 130);
  struct Case {
    bool is_default;
    bool pressed;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    make_dc(60, 40, 0x123456);
    const pf::GdiHandle brush = pf::create_solid_brush(face);
    pf::select_object(dc_, brush);
    // The text rectangle (10, 10)-(50, 30): the outline lies at (8, 6)-(52, 34).
    draw_3d_frame(dc_, c.is_default, 10, 30, 10, 50, c.pressed, face);
    // The outline's thickness, 2 for a default button and 1 otherwise. Inside it the first column
    // is 8 + t and the last 51 - t, the first row 6 + t and the last 33 - t.
    const int t = c.is_default ? 2 : 1;
    const std::string what = std::string(c.is_default ? "default" : "plain") + (c.pressed ? " pressed" : "");
    EXPECT_EQ(box_of(black), (pf::Rect{8, 6, 52, 34})) << what;
    // The corner keeps the surface's starting colour. box_of still reports the full rectangle,
    // since the edges themselves reach all four sides.
    EXPECT_EQ(cr(8, 6), pf::to_colorref(0x123456)) << what << ": the corner is cut";
    EXPECT_EQ(cr(30, 6 + t - 1), black) << what;
    EXPECT_EQ(cr(8 + t - 1, 20), black) << what;
    EXPECT_EQ(cr(30, 6 + t), c.pressed ? grey : white) << what;
    if (c.pressed) {
      // A pressed face has a single grey line at the top and left, with plain face right after it
      // and at the far side. The raised one has white at the left and a half-bright shadow two
      // pixels wide at the right.
      EXPECT_EQ(cr(8 + t, 20), grey) << what;
      EXPECT_EQ(cr(30, 6 + t + 1), face) << what;
      EXPECT_EQ(cr(51 - t, 20), face) << what;
    } else {
      EXPECT_EQ(cr(8 + t + 1, 20), white) << what;
      EXPECT_EQ(cr(51 - t, 20), half) << what;
      EXPECT_EQ(cr(50 - t, 20), half) << what;
      EXPECT_EQ(cr(30, 33 - t), half) << what;
      EXPECT_EQ(cr(50 - t, 6 + t), white) << what << ": the light corner";
      EXPECT_EQ(cr(8 + t, 32 - t), white) << what << ": the light corner";
      EXPECT_EQ(cr(30, 20), face) << what;
    }
    EXPECT_EQ(pf::get_bk_mode(dc_), pf::OPAQUE);  // as the caller had it (the DC's default)
    // The brush is still selected in the DC, so the DC is deleted before it.
    pf::delete_dc(dc_);
    dc_ = 0;
    pf::delete_object(brush);
  }
}

}  // namespace
}  // namespace z5::controls::testing
