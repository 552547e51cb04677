/*
 * Checks the region algebra against plain pixel membership, then the normal form that makes
 * equality and kind depend on the covered pixels alone, then the point and rectangle queries.
 * Rectangles are half-open throughout: left and top belong to them, right and bottom do not.
 */
#include "platform/gfx/region.h"

#include <gtest/gtest.h>

namespace z5::platform {
namespace {

// Every pixel of a small grid, by brute force, against the combined region.
TEST(Region, CombineModesAgreeWithPixelSets) {
  // The two rectangles of a share 4 pixels in row 3, so a covers 24 + 35 - 4 = 55. Keeping the
  // overlap twice would make the area 59 under RGN_COPY and fail the sum below.
  const Region a = Region::from_rects(std::vector<Rect>{{0, 0, 6, 4}, {2, 3, 9, 8}});
  const Region b = Region::from_rects(std::vector<Rect>{{4, 1, 7, 10}, {0, 6, 3, 7}});
  struct Case {
    int mode;
    bool (*in)(bool, bool);
  } cases[] = {{RGN_AND, [](bool x, bool y) { return x && y; }},
               {RGN_OR, [](bool x, bool y) { return x || y; }},
               {RGN_XOR, [](bool x, bool y) { return x != y; }},
               {RGN_DIFF, [](bool x, bool y) { return x && !y; }},
               {RGN_COPY, [](bool x, bool) { return x; }}};
  for (const Case& c : cases) {
    Region r;
    EXPECT_NE(combine_region(r, a, b, c.mode), REGION_ERROR);
    // The grid reaches one pixel beyond the shapes, so a result that spills over an edge is caught
    // too.
    for (int y = -1; y < 11; ++y)
      for (int x = -1; x < 11; ++x)
        EXPECT_EQ(r.contains(x, y), c.in(a.contains(x, y), b.contains(x, y))) << c.mode << " " << x << "," << y;
    // Bands are disjoint: the rectangles' areas add up to the pixel count.
    int area = 0, pixels = 0;
    for (const Rect& q : r.rects()) area += q.width() * q.height();
    for (int y = -1; y < 11; ++y)
      for (int x = -1; x < 11; ++x) pixels += r.contains(x, y);
    EXPECT_EQ(area, pixels);
  }
  Region r;
  EXPECT_EQ(combine_region(r, a, b, 9), REGION_ERROR);
}

TEST(Region, SamePixelsCompareEqualAndKindsFollow) {
  // The upper two rectangles join at x = 5 into one band as wide as the lower one, and the two
  // bands then merge into a single rectangle.
  const Region split = Region::from_rects(std::vector<Rect>{{0, 0, 5, 2}, {5, 0, 10, 2}, {0, 2, 10, 4}});
  EXPECT_EQ(split, Region(Rect{0, 0, 10, 4}));
  EXPECT_EQ(split.kind(), SIMPLEREGION);
  EXPECT_EQ(Region().kind(), NULLREGION);
  EXPECT_EQ(Region(Rect{3, 3, 3, 9}).kind(), NULLREGION);
  const Region l = Region(Rect{0, 0, 4, 4}).united(Region(Rect{0, 4, 2, 8}));
  EXPECT_EQ(l.kind(), COMPLEXREGION);
  EXPECT_EQ(l.bounding_box(), (Rect{0, 0, 4, 8}));
}

TEST(Region, OffsetContainsIntersectsCovers) {
  Region r = Region(Rect{0, 0, 4, 4}).subtracted(Region(Rect{1, 1, 3, 3}));  // a ring
  EXPECT_FALSE(r.contains(1, 1));
  EXPECT_TRUE(r.contains(0, 0));
  EXPECT_FALSE(r.contains(4, 0));  // right edge excluded
  // This rectangle is exactly the hole. The next one reaches past it to (3,3), which is on the
  // ring.
  EXPECT_FALSE(r.intersects({1, 1, 3, 3}));
  EXPECT_TRUE(r.intersects({2, 2, 5, 5}));
  EXPECT_FALSE(r.covers({0, 0, 4, 4}));
  EXPECT_TRUE(r.covers({0, 0, 4, 1}));
  r.offset(10, 20);
  EXPECT_TRUE(r.contains(10, 20));
  EXPECT_EQ(r.bounding_box(), (Rect{10, 20, 14, 24}));
}

}  // namespace
}  // namespace z5::platform
