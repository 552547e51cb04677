#include <gtest/gtest.h>

#include "platform/gfx/gdi.h"
#include "tests/platform/gfx/gdi_fixture.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

// A memory DC with a 1 × 1 colour bitmap of `c` selected.
DcHandle one_pixel_dc(ColorRef c, GdiHandle& bm) {
  const DcHandle dc = create_compatible_dc(0);
  bm = create_compatible_bitmap(0, 1, 1);
  select_object(dc, bm);
  set_pixel(dc, 0, 0, c);
  return dc;
}

TEST_F(GdiTest, TernaryRasterOperations) {
  // Pattern P = F0F0F0 in RGB terms, source S = CCCCCC, destination D = AAAAAA: the result's
  // every byte is the operation's own index, so the table reads as the named operations.
  struct Case {
    std::uint32_t rop;
    Rgb want;
  } cases[] = {{SRCCOPY, 0xCCCCCC},  {NOTSRCCOPY, 0x333333}, {DSTINVERT, 0x555555}, {WHITENESS, 0xFFFFFF},
               {BLACKNESS, 0x000000}, {SRCAND, 0x888888},    {SRCPAINT, 0xEEEEEE},  {SRCINVERT, 0x666666},
               {PATCOPY, 0xF0F0F0},  {PATINVERT, 0x5A5A5A},  {MERGECOPY, 0xC0C0C0}, {0x00FA0089, 0xFAFAFA},
               {0x00B8074A, 0xB8B8B8}, {SRCERASE, 0x444444}, {MERGEPAINT, 0xBBBBBB}, {PATPAINT, 0xFBFBFB}};
  for (const Case& c : cases) {
    reset_gdi_state();
    DcHandle dc = make_dc(2, 2, 0xAAAAAA);
    select_object(dc, create_solid_brush(rgb(0xF0, 0xF0, 0xF0)));
    GdiHandle bm;
    DcHandle src = one_pixel_dc(rgb(0xCC, 0xCC, 0xCC), bm);
    ASSERT_TRUE(bit_blt(dc, 1, 1, 1, 1, src, 0, 0, c.rop));
    EXPECT_EQ(px(1, 1), c.want) << std::hex << c.rop;
    EXPECT_EQ(px(0, 0), 0xAAAAAAu);
  }
}

TEST_F(GdiTest, MonoSourceTakesTheDestinationsTextAndBackgroundColours) {
  // Mono 8 × 1: pixels 0-3 are 1 (white), 4-7 are 0.
  const std::uint8_t bits[2] = {0xF0, 0};
  const GdiHandle mono = create_bitmap(8, 1, 1, 1, bits);
  const DcHandle src = create_compatible_dc(0);
  select_object(src, mono);
  DcHandle dc = make_dc(8, 1);
  set_text_color(dc, rgb(0, 0, 255));
  set_bk_color(dc, rgb(255, 0, 0));
  bit_blt(dc, 0, 0, 8, 1, src, 0, 0, SRCCOPY);
  EXPECT_EQ(px(0, 0), 0xFF0000u);  // 1 bits: background colour
  EXPECT_EQ(px(3, 0), 0xFF0000u);
  EXPECT_EQ(px(4, 0), 0x0000FFu);  // 0 bits: text colour
}

TEST_F(GdiTest, ColourSourceOnMonoGivesWhiteWhereItMatchesTheSourceBackground) {
  DcHandle dc = make_dc(3, 1);
  set_pixel(dc, 0, 0, rgb(255, 0, 0));
  set_pixel(dc, 1, 0, rgb(0, 255, 0));
  set_pixel(dc, 2, 0, rgb(255, 255, 255));
  set_bk_color(dc, rgb(255, 0, 0));
  const DcHandle mem = create_compatible_dc(0);
  const GdiHandle mono = create_bitmap(3, 1, 1, 1);
  select_object(mem, mono);
  bit_blt(mem, 0, 0, 3, 1, dc, 0, 0, SRCCOPY);
  std::uint8_t out[2] = {};
  get_bitmap_bits(mono, out);
  EXPECT_EQ(out[0], 0x80);  // only the red pixel, the background colour, is 1
}

TEST_F(GdiTest, StretchModesDecideWhatAShrinkKeeps) {
  // A 4 × 1 source of white, black, white, white shrunk to 2 × 1.
  struct Case {
    int mode;
    Rgb left;
  } cases[] = {{BLACKONWHITE, 0x000000}, {WHITEONBLACK, 0xFFFFFF}, {COLORONCOLOR, 0xFFFFFF}};
  for (const Case& c : cases) {
    reset_gdi_state();
    DcHandle dc = make_dc(6, 2);
    set_pixel(dc, 1, 1, rgb(0, 0, 0));
    set_stretch_blt_mode(dc, c.mode);
    stretch_blt(dc, 0, 0, 2, 1, dc, 0, 1, 4, 1, SRCCOPY);
    EXPECT_EQ(px(0, 0), c.left) << c.mode;
    EXPECT_EQ(px(1, 0), 0xFFFFFFu);
  }
}

TEST_F(GdiTest, StretchEnlargesAndMirrors) {
  DcHandle dc = make_dc(8, 4);
  set_pixel(dc, 0, 0, rgb(255, 0, 0));
  set_pixel(dc, 1, 0, rgb(0, 0, 255));
  stretch_blt(dc, 0, 2, 4, 2, dc, 0, 0, 2, 1, SRCCOPY);  // doubled
  EXPECT_EQ(px(1, 3), 0xFF0000u);
  EXPECT_EQ(px(2, 2), 0x0000FFu);
  stretch_blt(dc, 7, 0, -2, 1, dc, 0, 0, 2, 1, SRCCOPY);  // mirrored into x 5..6
  EXPECT_EQ(px(6, 0), 0xFF0000u);
  EXPECT_EQ(px(5, 0), 0x0000FFu);
}

TEST_F(GdiTest, PatBltAndOverlappingBitBltLikeAScroll) {
  DcHandle dc = make_dc(4, 6);
  for (int y = 0; y < 6; ++y) set_pixel(dc, 0, y, rgb(y, 0, 0));
  bit_blt(dc, 0, 1, 4, 5, dc, 0, 0, SRCCOPY);  // scroll down one row
  for (int y = 1; y < 6; ++y) EXPECT_EQ(px(0, y), static_cast<Rgb>((y - 1) << 16)) << y;
  select_object(dc, get_stock_object(BLACK_BRUSH));
  EXPECT_TRUE(pat_blt(dc, 0, 0, 4, 1, PATCOPY));
  EXPECT_EQ(px(3, 0), 0u);
  EXPECT_FALSE(pat_blt(dc, 0, 0, 4, 1, SRCCOPY));  // needs a source
}

}  // namespace
}  // namespace z5::platform
