#include "platform/gfx/surface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gfx/png.h"
#include "tests/support/temp_dir.h"

namespace z5::platform {
namespace {

TEST(Surface, PixelsFillAndBounds) {
  Surface s(4, 3, 0x123456);
  EXPECT_EQ(s.pixel(3, 2), 0x123456u);
  s.fill({-5, 1, 2, 10}, 0xFF0000);  // clipped to the surface
  EXPECT_EQ(s.pixel(0, 1), 0xFF0000u);
  EXPECT_EQ(s.pixel(1, 2), 0xFF0000u);
  EXPECT_EQ(s.pixel(2, 1), 0x123456u);  // right edge excluded
  EXPECT_EQ(s.pixel(0, 0), 0x123456u);
  EXPECT_EQ(s.pixel(-1, 0), 0u);  // outside reads 0
  s.set_pixel(9, 9, 0xFFFFFF);    // and writing does nothing
}

TEST(Surface, OverlappingCopyWithinOneSurfaceKeepsTheSource) {
  Surface s(1, 6);
  for (int y = 0; y < 6; ++y) s.set_pixel(0, y, static_cast<Rgb>(y));
  s.copy_from(s, {0, 0, 1, 4}, {0, 2});  // downwards, overlapping
  for (int y = 2; y < 6; ++y) EXPECT_EQ(s.pixel(0, y), static_cast<Rgb>(y - 2)) << y;
  s.copy_from(s, {0, 2, 1, 6}, {0, 0});  // and back up
  for (int y = 0; y < 4; ++y) EXPECT_EQ(s.pixel(0, y), static_cast<Rgb>(y)) << y;
}

TEST(Surface, ScreenHasTheDefaultSizeAndASettingChangesIt) {
  reset_surface_state();
  EXPECT_EQ(screen_surface().width(), 1024);
  EXPECT_EQ(screen_surface().height(), 768);
  set_screen_size(640, 480);
  EXPECT_EQ(screen_surface().width(), 640);
  reset_surface_state();
  EXPECT_EQ(screen_size(), (Size{1024, 768}));
}

TEST(Surface, PngRoundTripKeepsEveryPixel) {
  Surface s(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) s.set_pixel(x, y, static_cast<Rgb>(x * 0x330000 + y * 0x004400 + 7));
  const z5::testing::TempDir dir;
  const std::string path = dir.file("round-trip.png");
  ASSERT_TRUE(s.save_png(path));
  auto back = read_png(path);
  ASSERT_TRUE(back);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(back->pixel(x, y), s.pixel(x, y));
  EXPECT_FALSE(encode_png(s).empty());
  EXPECT_FALSE(s.save_png("/nonexistent-dir/x.png"));
}

// The screen is saved as RGB; a surface with a pixel that is not opaque keeps its alpha channel
// in the file, and reads back as that pixel shows on white.
TEST(Surface, APngIsRgbUnlessAPixelIsTranslucent) {
  const z5::testing::TempDir dir;
  auto colour_type = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(26);
    in.read(head.data(), 26);
    return in ? static_cast<int>(head[25]) : -1;
  };
  Surface s(3, 2, 0x123456);
  ASSERT_TRUE(s.save_png(dir.file("opaque.png")));
  EXPECT_EQ(colour_type(dir.file("opaque.png")), 2);
  s.row(1)[2] = 0x80000000u;  // black at half coverage, premultiplied
  s.mark_dirty();
  ASSERT_TRUE(s.save_png(dir.file("alpha.png")));
  EXPECT_EQ(colour_type(dir.file("alpha.png")), 6);
  auto back = read_png(dir.file("alpha.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0), 0x123456u);
  EXPECT_EQ(back->pixel(2, 1), 0x7F7F7Fu);
}

}  // namespace
}  // namespace z5::platform
