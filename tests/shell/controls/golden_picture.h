// Compares a drawn surface with a picture kept in tests/shell/controls/golden: a pixel may
// differ a little in colour, and a few pixels outright (a font package's hinting touching a
// glyph), but the picture as a whole must be the same. Z5_UPDATE_GOLDEN=1 writes the picture
// anew instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/png.h"
#include "platform/gfx/surface.h"
#include "tests/support/temp_dir.h"

namespace z5::controls::testing {

inline void expect_golden_picture(const platform::Surface& surface, const std::string& name,
                                  int channel_tolerance = 8, double pixel_tolerance = 0.002) {
  const std::string golden = std::string(Z5_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("Z5_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(platform::write_png(surface, golden)) << golden;
    return;
  }
  // Through PNG, as the picture went, so that both are compared as stored.
  z5::testing::TempDir dir;
  ASSERT_TRUE(platform::write_png(surface, dir.file(name + ".png")));
  const auto drawn = platform::read_png(dir.file(name + ".png"));
  const auto expected = platform::read_png(golden);
  ASSERT_NE(drawn, nullptr);
  ASSERT_NE(expected, nullptr) << "no picture " << golden;
  ASSERT_EQ(drawn->width(), expected->width()) << name;
  ASSERT_EQ(drawn->height(), expected->height()) << name;
  int differing = 0;
  std::string first;
  for (int y = 0; y < drawn->height(); ++y)
    for (int x = 0; x < drawn->width(); ++x) {
      const platform::Rgb a = drawn->pixel(x, y), b = expected->pixel(x, y);
      bool close = true;
      for (int shift : {0, 8, 16})
        close = close && std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) <= channel_tolerance;
      if (!close && differing++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  const int allowed = static_cast<int>(pixel_tolerance * drawn->width() * drawn->height());
  EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ, the first at " << first;
}

}  // namespace z5::controls::testing
