/*
 * Checks the drawing calls, clipping, coordinate mapping, saved state and object lifetimes of a
 * device context. The usual path is to make a DC over a small surface, select pens and brushes or
 * set modes, draw, and then read the surface directly with px, box_of and count_of. A bounding box
 * shows where the edges fall, and a pixel count shows that the area inside is filled or left open
 * as expected. Selections and modes stay in the DC between calls, so the order of calls within a
 * test matters.
 */
#include "platform/gfx/gdi.h"

#include <gtest/gtest.h>

#include "tests/platform/gfx/gdi_fixture.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

// Surface pixels are 0xRRGGBB words, while the drawing calls take colours made by rgb(). Values
// read with px are compared with these constants, and values from get_pixel with rgb().
constexpr Rgb red = 0xFF0000, black = 0, white = 0xFFFFFF, blue = 0x0000FF;

TEST_F(GdiTest, FillsLeaveOutTheRightColumnAndBottomRow) {
  DcHandle dc = make_dc();
  const GdiHandle brush = create_solid_brush(rgb(255, 0, 0));
  ASSERT_TRUE(fill_rect(dc, {2, 3, 7, 9}, brush));
  EXPECT_EQ(box_of(red), (Rect{2, 3, 7, 9}));
  EXPECT_EQ(count_of(red), 5 * 6);
}

TEST_F(GdiTest, RectangleFramesWithThePenAndFillsInsideWithTheBrush) {
  DcHandle dc = make_dc();
  select_object(dc, create_solid_brush(rgb(0, 0, 255)));
  ASSERT_TRUE(rectangle(dc, 1, 1, 9, 7));
  EXPECT_EQ(box_of(black), (Rect{1, 1, 9, 7}));  // the frame covers up to right-1, bottom-1
  EXPECT_EQ(box_of(blue), (Rect{2, 2, 8, 6}));
  // The frame is 8 wide and 6 high: two full rows of 8, plus two columns of 4 between them. The
  // corners are counted once.
  EXPECT_EQ(count_of(black), 2 * 8 + 2 * 4);
}

// With no pen, the last row and column that the frame would have covered are not filled either, so
// a box up to 8 ends at 7 and one up to 12 ends at 11.
TEST_F(GdiTest, WithoutAPenRectangleAndEllipseAreOnePixelSmaller) {
  DcHandle dc = make_dc();
  select_object(dc, get_stock_object(NULL_PEN));
  select_object(dc, get_stock_object(BLACK_BRUSH));
  rectangle(dc, 0, 0, 8, 8);
  EXPECT_EQ(box_of(black), (Rect{0, 0, 7, 7}));
  fill_rect(dc, {0, 0, 16, 16}, get_stock_object(WHITE_BRUSH));
  ellipse(dc, 0, 0, 12, 12);
  EXPECT_EQ(box_of(black), (Rect{0, 0, 11, 11}));
}

TEST_F(GdiTest, EllipseStaysInsideItsBoxAndTouchesEachSide) {
  DcHandle dc = make_dc(24, 24);
  select_object(dc, get_stock_object(NULL_BRUSH));
  ellipse(dc, 2, 3, 20, 15);
  EXPECT_EQ(box_of(black), (Rect{2, 3, 20, 15}));
  EXPECT_EQ(px(11, 9), white);  // hollow
}

TEST_F(GdiTest, LinesLeaveOutTheirLastPointAndFollowTheRop) {
  DcHandle dc = make_dc();
  move_to(dc, 1, 1);
  line_to(dc, 6, 1);
  EXPECT_EQ(box_of(black), (Rect{1, 1, 6, 2}));
  // The position moves to the end point although that pixel is not drawn, so a following line_to
  // would start there and connected lines do not draw a joint twice. That matters for modes that
  // invert.
  EXPECT_EQ(get_current_position(dc), (Point{6, 1}));
  // Drawn twice with XOR, a line vanishes.
  set_rop2(dc, R2_NOT);
  // R2_NOT inverts what is on the surface and ignores the pen's colour: white becomes black on the
  // first pass and white again on the second.
  move_to(dc, 0, 5);
  line_to(dc, 10, 5);
  EXPECT_EQ(px(3, 5), black);
  move_to(dc, 0, 5);
  line_to(dc, 10, 5);
  EXPECT_EQ(px(3, 5), white);
}

TEST_F(GdiTest, BinaryRasterOperations) {
  // Pen red (FF0000) over a destination of 00FF00 (as 0x00RRGGBB words).
  const Rgb dst = 0x00FF00, pen = 0xFF0000;
  // The colour bytes act as separate cases: red is set in the pen alone, green in the destination
  // alone, blue in neither. R2_MASKPENNOT, pen AND NOT destination, is thus FF0000 & FF00FF =
  // FF0000.
  struct Case {
    int rop;
    Rgb want;
  } cases[] = {{R2_BLACK, 0x000000},       {R2_WHITE, 0xFFFFFF},         {R2_COPYPEN, pen},
               {R2_NOTCOPYPEN, 0x00FFFF},  {R2_NOP, dst},                {R2_NOT, 0xFF00FF},
               {R2_XORPEN, 0xFFFF00},      {R2_NOTXORPEN, 0x0000FF},     {R2_MASKPEN, 0x000000},
               {R2_MERGEPEN, 0xFFFF00},    {R2_NOTMASKPEN, 0xFFFFFF},    {R2_NOTMERGEPEN, 0x0000FF},
               {R2_MASKNOTPEN, 0x00FF00},  {R2_MASKPENNOT, 0xFF0000},    {R2_MERGENOTPEN, 0x00FFFF},
               {R2_MERGEPENNOT, 0xFF00FF}};
  for (const Case& c : cases) {
    // Drops the previous case's pen and DC, so no raster mode or selection carries over into the
    // next one.
    reset_gdi_state();
    DcHandle dc = make_dc(4, 4, dst);
    select_object(dc, create_pen(PS_SOLID, 1, rgb(255, 0, 0)));
    set_rop2(dc, c.rop);
    move_to(dc, 0, 0);
    line_to(dc, 3, 0);
    EXPECT_EQ(px(1, 0), c.want) << "rop2 " << c.rop;
    EXPECT_EQ(px(1, 1), dst);
  }
}

TEST_F(GdiTest, PatternBrushFollowsTheBrushOriginAndMonoBitsTakeTheDcColours) {
  // A mono 8 × 8 pattern with one white (1) pixel at (0, 0); the rest are 0 bits.
  std::vector<std::uint8_t> bits(16, 0);
  // A row of 8 mono pixels takes 2 bytes because rows are word aligned, which is why 8 rows need
  // 16 bytes. The top bit of the first byte is the leftmost pixel.
  bits[0] = 0x80;
  const GdiHandle bm = create_bitmap(8, 8, 1, 1, bits);
  const GdiHandle brush = create_pattern_brush(bm);
  delete_object(bm);  // the brush keeps its own copy
  DcHandle dc = make_dc();
  set_text_color(dc, rgb(0, 0, 255));  // 0 bits
  set_bk_color(dc, rgb(255, 0, 0));    // 1 bits
  fill_rect(dc, {0, 0, 16, 16}, brush);
  // The 8 × 8 pattern repeats four times in 16 × 16, with one red pixel in each copy. Moving the
  // origin to (3, 5) later puts red at (3, 5) and, one period on, at (11, 13).
  EXPECT_EQ(count_of(red), 4);
  EXPECT_EQ(px(0, 0), red);
  EXPECT_EQ(px(8, 8), red);
  EXPECT_EQ(px(1, 0), blue);
  set_brush_org(dc, 3, 5);
  fill_rect(dc, {0, 0, 16, 16}, brush);
  EXPECT_EQ(px(3, 5), red);
  EXPECT_EQ(px(11, 13), red);
  EXPECT_EQ(px(0, 0), blue);
}

// Every pixel of a pattern fill is the pattern's pixel at its place from the brush origin,
// whatever column a fill starts at: rows that are all one colour and rows of mixed bits alike.
TEST_F(GdiTest, PatternFillsTakeEachPixelFromItsPlaceInThePattern) {
  const std::uint8_t rows[8] = {0xFF, 0x00, 0x80, 0x01, 0xA5, 0x3C, 0x0F, 0x42};
  std::vector<std::uint8_t> bits(16, 0);
  for (int r = 0; r < 8; ++r) bits[static_cast<std::size_t>(r) * 2] = rows[r];
  const GdiHandle bm = create_bitmap(8, 8, 1, 1, bits);
  const GdiHandle brush = create_pattern_brush(bm);
  delete_object(bm);
  const Point origins[] = {{0, 0}, {3, 5}, {7, 1}};
  for (const Point org : origins) {
    // Starts 0 to 8 cover each column of the pattern and the first one of its next repeat. The
    // width grows along with the start, from 3 to 11, so the right edge falls on different columns
    // too; the furthest is 19, inside the 24-pixel surface.
    for (int left = 0; left < 9; ++left) {
      DcHandle dc = make_dc(24, 10);
      set_text_color(dc, rgb(0, 0, 255));  // 0 bits
      set_bk_color(dc, rgb(255, 0, 0));    // 1 bits
      set_brush_org(dc, org.x, org.y);
      const Rect r{left, 1, left + 3 + left, 9};
      fill_rect(dc, r, brush);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 24; ++x) {
          Rgb want = white;
          if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            // C++ remainders keep the sign of the dividend, so 8 is added before the second
            // remainder. With origin 3 and x = 0, -3 becomes 5, the pattern column that belongs
            // there.
            const int py = ((y - org.y) % 8 + 8) % 8, px_in = ((x - org.x) % 8 + 8) % 8;
            want = (rows[py] >> (7 - px_in)) & 1 ? red : blue;
          }
          ASSERT_EQ(px(x, y), want) << "origin " << org.x << "," << org.y << " fill from " << left << " at " << x << "," << y;
        }
      }
    }
  }
  delete_object(brush);
}

TEST_F(GdiTest, HatchGapsShowThroughInTransparentMode) {
  DcHandle dc = make_dc(8, 8, 0x00FF00);
  const GdiHandle hatch = create_hatch_brush(HS_HORIZONTAL, rgb(0, 0, 0));
  set_bk_mode(dc, TRANSPARENT);
  fill_rect(dc, {0, 0, 8, 8}, hatch);
  // The hatch has one line in 8 rows, so 8 pixels are black and 56 are gaps. Transparent mode
  // leaves the green in the gaps, while opaque mode paints them in the background colour.
  EXPECT_EQ(count_of(black), 8);
  EXPECT_EQ(count_of(0x00FF00), 56);
  set_bk_mode(dc, OPAQUE);
  set_bk_color(dc, rgb(255, 255, 255));
  fill_rect(dc, {0, 0, 8, 8}, hatch);
  EXPECT_EQ(count_of(white), 56);
}

TEST_F(GdiTest, ClipRegionsLimitDrawing) {
  DcHandle dc = make_dc();
  intersect_clip_rect(dc, 2, 2, 10, 10);
  // Cutting a hole makes the region complex but leaves its bounding box alone. A rectangle wholly
  // inside the hole is not visible, though one that merely touches the region is, and a full fill
  // then paints 64 - 4 pixels.
  exclude_clip_rect(dc, 4, 4, 6, 6);
  Rect box;
  EXPECT_EQ(get_clip_box(dc, box), COMPLEXREGION);
  EXPECT_EQ(box, (Rect{2, 2, 10, 10}));
  EXPECT_FALSE(rect_visible(dc, {4, 4, 6, 6}));
  EXPECT_TRUE(rect_visible(dc, {0, 0, 3, 3}));
  fill_rect(dc, {0, 0, 16, 16}, get_stock_object(BLACK_BRUSH));
  EXPECT_EQ(count_of(black), 64 - 4);
  EXPECT_EQ(px(4, 4), white);
  // Handle 0 removes the application's clip, which leaves the whole surface drawable again.
  select_clip_rgn(dc, 0);
  EXPECT_EQ(get_clip_box(dc, box), SIMPLEREGION);
  EXPECT_EQ(box, (Rect{0, 0, 16, 16}));
}

TEST_F(GdiTest, SurfaceDcOriginAndSystemClip) {
  Surface s(20, 20);
  // Logical (0, 0) is surface pixel (5, 6), and the region is given in surface coordinates. The
  // oversized fill is cut off at (10, 10). Reading logical (6, 0) means surface (11, 6), which
  // exists but lies outside the clip.
  const DcHandle dc = create_surface_dc(s, {5, 6}, Region(Rect{5, 6, 10, 10}));
  fill_rect(dc, {0, 0, 100, 100}, get_stock_object(BLACK_BRUSH));
  Rect b;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (s.pixel(x, y) == 0) b = bounding_union(b, Rect{x, y, x + 1, y + 1});
  EXPECT_EQ(b, (Rect{5, 6, 10, 10}));
  EXPECT_EQ(get_pixel(dc, 0, 0), rgb(0, 0, 0));
  EXPECT_EQ(get_pixel(dc, 6, 0), CLR_INVALID);  // outside the clip
  EXPECT_TRUE(delete_dc(dc));
  EXPECT_FALSE(delete_dc(dc));
}

TEST_F(GdiTest, MappingModes) {
  DcHandle dc = make_dc();
  set_map_mode(dc, MM_ANISOTROPIC);
  set_window_ext(dc, 100, 100);
  set_viewport_ext(dc, 10, 20);
  set_viewport_org(dc, 3, 4);
  // Device = logical × viewport extent / window extent + viewport origin: x is 50 × 10 / 100 + 3 =
  // 8, and y is 50 × 20 / 100 + 4 = 14. Both conversions overwrite the array, so the second one
  // undoes the first.
  Point p[] = {{50, 50}, {0, 0}};
  lp_to_dp(dc, p);
  EXPECT_EQ(p[0], (Point{8, 14}));
  EXPECT_EQ(p[1], (Point{3, 4}));
  dp_to_lp(dc, p);
  EXPECT_EQ(p[0], (Point{50, 50}));

  // Isotropic: the viewport shrinks along the axis that would stretch more.
  set_map_mode(dc, MM_ISOTROPIC);
  // The window extent comes before the viewport extent because the viewport is fitted to it. Equal
  // window sides need equal viewport sides, so 10 × 20 shrinks to 10 × 10.
  set_window_ext(dc, 100, 100);
  set_viewport_ext(dc, 10, 20);
  EXPECT_EQ(get_viewport_ext(dc), (Size{10, 10}));

  // LOMETRIC: tenths of a millimetre, y upwards; 254 units are one inch, 96 pixels.
  set_map_mode(dc, MM_LOMETRIC);
  // The origin set for the earlier mode would otherwise still shift the result by (3, 4).
  set_viewport_org(dc, 0, 0);
  Point q[] = {{254, -254}};
  lp_to_dp(dc, q);
  EXPECT_EQ(q[0], (Point{96, 96}));
  EXPECT_EQ(set_map_mode(dc, MM_TEXT), MM_LOMETRIC);
  EXPECT_EQ(get_window_ext(dc), (Size{1, 1}));
}

TEST_F(GdiTest, SaveAndRestoreBringBackAttributesAndObjects) {
  DcHandle dc = make_dc();
  const GdiHandle pen = create_pen(PS_DASH, 1, rgb(1, 2, 3));
  const int level = save_dc(dc);
  select_object(dc, pen);
  set_text_color(dc, rgb(9, 9, 9));
  set_map_mode(dc, MM_TWIPS);
  intersect_clip_rect(dc, 0, 0, 1, 1);
  // A second state is saved on top, so that restoring to the first level has to discard both. That
  // is why the restore to 1 at the end finds nothing.
  save_dc(dc);
  EXPECT_TRUE(restore_dc(dc, level));
  EXPECT_EQ(get_text_color(dc), rgb(0, 0, 0));
  EXPECT_EQ(get_map_mode(dc), MM_TEXT);
  EXPECT_EQ(current_object(dc, GdiKind::pen), get_stock_object(BLACK_PEN));
  Rect box;
  EXPECT_EQ(get_clip_box(dc, box), SIMPLEREGION);
  EXPECT_EQ(box, (Rect{0, 0, 16, 16}));
  EXPECT_FALSE(restore_dc(dc, 1));  // nothing saved any more
}

TEST_F(GdiTest, DeletingASelectedObjectWaitsForItsRelease) {
  DcHandle dc = make_dc();
  const GdiHandle brush = create_solid_brush(rgb(255, 0, 0));
  select_object(dc, brush);
  EXPECT_TRUE(delete_object(brush));
  // The deleted brush still counts as live while the DC holds it, and selecting another brush is
  // what finally frees it. Stock objects are not in the count, which can therefore reach 0.
  EXPECT_EQ(live_object_count(), 1);
  rectangle(dc, 0, 0, 4, 4);  // still draws with it
  EXPECT_EQ(px(1, 1), red);
  select_object(dc, get_stock_object(WHITE_BRUSH));
  EXPECT_EQ(live_object_count(), 0);
  EXPECT_FALSE(delete_object(get_stock_object(BLACK_PEN)));  // stock objects stay
  EXPECT_NE(object_kind(get_stock_object(BLACK_PEN)), GdiKind::none);
}

TEST_F(GdiTest, DeviceCapsOfTheScreenAndAnInformationDc) {
  DcHandle dc = create_screen_info_dc();
  EXPECT_EQ(get_device_caps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(get_device_caps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(get_device_caps(dc, HORZRES), 1024);
  EXPECT_GT(get_device_caps(dc, HORZSIZE), 0);
  EXPECT_GT(get_device_caps(dc, VERTSIZE), 0);
  DeviceInfo printer;
  printer.technology = DT_RASPRINTER;
  printer.logpixels_x = printer.logpixels_y = 300;
  printer.horz_res = 2400;
  printer.vert_res = 3300;
  DcHandle ic = create_info_dc(printer);
  EXPECT_EQ(get_device_caps(ic, LOGPIXELSY), 300);
  // 2400 pixels at 300 per inch are 8 inches, or 203.2 mm, reported as the whole number 203.
  EXPECT_EQ(get_device_caps(ic, HORZSIZE), 203);
  EXPECT_TRUE(rectangle(ic, 0, 0, 10, 10));  // draws nothing, but succeeds
}

TEST_F(GdiTest, InvertRectTwiceRestoresAndFocusRectIsDotted) {
  DcHandle dc = make_dc(8, 8, 0x123456);
  invert_rect(dc, {0, 0, 4, 4});
  EXPECT_EQ(px(0, 0), 0xEDCBA9u);
  invert_rect(dc, {0, 0, 4, 4});
  EXPECT_EQ(px(0, 0), 0x123456u);
  // The dots are made by inverting pixels, so the same call a second time removes them and all 64
  // pixels are back to the fill colour.
  draw_focus_rect(dc, {0, 0, 8, 8});
  EXPECT_NE(px(0, 0), px(1, 0));
  draw_focus_rect(dc, {0, 0, 8, 8});
  EXPECT_EQ(count_of(0x123456), 64);
}

TEST_F(GdiTest, PolygonFillsByRuleAndRoundRectStaysInItsBox) {
  DcHandle dc = make_dc();
  select_object(dc, get_stock_object(NULL_PEN));
  select_object(dc, get_stock_object(BLACK_BRUSH));
  const Point square[] = {{2, 2}, {10, 2}, {10, 10}, {2, 10}};
  polygon(dc, square);
  // With no pen, the square covers 2 to 9 both ways: 8 × 8 = 64 pixels, leaving out the right and
  // bottom edges.
  EXPECT_EQ(box_of(black), (Rect{2, 2, 10, 10}));
  EXPECT_EQ(count_of(black), 64);
  fill_rect(dc, {0, 0, 16, 16}, get_stock_object(WHITE_BRUSH));
  select_object(dc, get_stock_object(BLACK_PEN));
  select_object(dc, get_stock_object(WHITE_BRUSH));
  round_rect(dc, 1, 1, 15, 12, 6, 6);
  EXPECT_EQ(box_of(black), (Rect{1, 1, 15, 12}));
  EXPECT_EQ(px(1, 1), white);  // the corner is rounded off
}

}  // namespace
}  // namespace z5::platform
