/*
 * Checks how bitmaps store their bits and how memory DCs draw into them. Raw bytes go in through
 * set_bitmap_bits and are read back either with get_bitmap_bits or pixel by pixel from the
 * bitmap's surface. Drawing goes through a memory DC, which has to have the bitmap selected first.
 * The results also pin down row padding, partial input and the reduction of colours to black or
 * white in a mono bitmap.
 */
#include <gtest/gtest.h>

#include "platform/gfx/gdi.h"
#include "tests/platform/gfx/gdi_fixture.h"

namespace z5::platform {
namespace {

using testing::GdiTest;

// Rows are padded to whole 16-bit words. Five pixels need 5 bits at depth 1, so 2 bytes; 20 bits
// at depth 4, so 4 bytes; 5 bytes at depth 8, so 6; and 15 at depth 24, so 16.
TEST_F(GdiTest, BitmapBitsRoundTripInTheDeviceLayouts) {
  struct Case {
    int bpp;
    int width_bytes;
  } cases[] = {{1, 2}, {4, 4}, {8, 6}, {24, 16}, {32, 20}};
  for (const Case& c : cases) {
    const GdiHandle bm = create_bitmap(5, 2, 1, c.bpp);
    auto info = get_bitmap_info(bm);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width_bytes, c.width_bytes) << c.bpp;
    EXPECT_EQ(info->bits_pixel, c.bpp);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(info->width_bytes * 2));
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : 0);
    if (c.bpp == 8)
      for (auto& b : bits) b = b ? 15 : 0;  // two of the colours 8-bit bitmaps can hold exactly
    if (c.bpp == 1 || c.bpp == 4 || c.bpp == 8) {
      // Only the pixels' own bits are kept: padding reads back as 0.
      for (int y = 0; y < 2; ++y) {
        auto* row = bits.data() + y * info->width_bytes;
        // Five mono pixels use the top five bits of the first byte, hence 0xF8. At depth 4 the
        // fifth pixel is the high half of byte 2, and at depth 8 byte 5 is padding.
        if (c.bpp == 1) row[0] &= 0xF8, row[1] = 0;
        if (c.bpp == 4) row[2] &= 0xF0, row[3] = 0;
        if (c.bpp == 8) row[5] = 0;
      }
    } else {
      // n is the bytes per pixel, so bytes from 5 * n on are padding. At 32 bits the fourth byte
      // of a pixel carries no colour and is expected back as 0.
      const int n = c.bpp / 8;
      for (int y = 0; y < 2; ++y)
        for (int b = 0; b < info->width_bytes; ++b)
          if (b >= 5 * n || (n == 4 && b % 4 == 3)) bits[static_cast<std::size_t>(y * info->width_bytes + b)] = 0;
    }
    EXPECT_EQ(set_bitmap_bits(bm, bits), static_cast<long>(bits.size()));
    std::vector<std::uint8_t> out(bits.size());
    EXPECT_EQ(get_bitmap_bits(bm, out), static_cast<long>(bits.size()));
    EXPECT_EQ(out, bits) << c.bpp;
  }
  // Creation fails with handle 0 for an empty size, for a depth of 3 bits, and for a size that
  // would need about 30 GB.
  EXPECT_EQ(create_bitmap(0, 4, 1, 1), 0);
  EXPECT_EQ(create_bitmap(4, 4, 1, 3), 0);
  EXPECT_EQ(create_bitmap(100000, 100000, 1, 24), 0);
}

TEST_F(GdiTest, ShortBitsSetOnlyWholeRows) {
  const GdiHandle bm = create_bitmap(16, 3, 1, 1);
  const std::uint8_t bits[3] = {0xFF, 0xFF, 0xFF};  // one row and a half
  EXPECT_EQ(set_bitmap_bits(bm, bits), 2);
  EXPECT_EQ(bitmap_surface(bm)->pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(bitmap_surface(bm)->pixel(0, 1), 0u);
}

TEST_F(GdiTest, MemoryDcsDrawIntoTheirBitmapAndMonoMapsColoursToBlackOrWhite) {
  const DcHandle mem = create_compatible_dc(0);
  EXPECT_EQ(get_device_caps(mem, BITSPIXEL), 1);  // the 1 × 1 mono bitmap it starts with
  const GdiHandle colour = create_compatible_bitmap(0, 4, 4);
  EXPECT_FALSE(bitmap_is_mono(colour));
  const GdiHandle old = select_object(mem, colour);
  EXPECT_NE(old, 0);
  fill_rect(mem, {0, 0, 4, 4}, create_solid_brush(rgb(10, 20, 30)));
  EXPECT_EQ(get_pixel(mem, 3, 3), rgb(10, 20, 30));
  EXPECT_EQ(get_pixel(mem, 4, 4), CLR_INVALID);
  const GdiHandle mono = create_compatible_bitmap(create_compatible_dc(0), 4, 4);
  EXPECT_TRUE(bitmap_is_mono(mono));
  // This also releases the colour bitmap from the memory DC, so the refusal at the end comes from
  // the window DC and not from the bitmap being in use elsewhere.
  select_object(mem, mono);
  fill_rect(mem, {0, 0, 2, 4}, create_solid_brush(rgb(200, 200, 200)));
  fill_rect(mem, {2, 0, 4, 4}, create_solid_brush(rgb(60, 60, 60)));
  EXPECT_EQ(get_pixel(mem, 0, 0), rgb(255, 255, 255));
  EXPECT_EQ(get_pixel(mem, 3, 0), rgb(0, 0, 0));
  // A bitmap cannot go into a window DC.
  DcHandle dc = make_dc();
  EXPECT_EQ(select_object(dc, colour), 0);
}

}  // namespace
}  // namespace z5::platform
