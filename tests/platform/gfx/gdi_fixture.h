// A small surface with a DC on it, fresh drawing state per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/gfx/gdi.h"
#include "platform/gfx/metafile.h"

namespace z5::platform::testing {

class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_gdi_state(); }
  void TearDown() override { reset_gdi_state(); }

  // A white w × h surface and a DC covering all of it.
  DcHandle make_dc(int w = 16, int h = 16, Rgb fill = 0xFFFFFF) {
    surface_ = std::make_unique<Surface>(w, h, fill);
    return create_surface_dc(*surface_, {0, 0}, Region(surface_->bounds()));
  }
  Rgb px(int x, int y) const { return surface_->pixel(x, y); }
  // The pixels of the surface equal to `c` in rectangle form: their bounding box.
  Rect box_of(Rgb c) const {
    Rect b;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x)
        if (px(x, y) == c) b = bounding_union(b, Rect{x, y, x + 1, y + 1});
    return b;
  }
  int count_of(Rgb c) const {
    int n = 0;
    for (int y = 0; y < surface_->height(); ++y)
      for (int x = 0; x < surface_->width(); ++x) n += px(x, y) == c;
    return n;
  }

  std::unique_ptr<Surface> surface_;
};

}  // namespace z5::platform::testing
