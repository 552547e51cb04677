// Regions: sets of pixels made of rectangles, for update regions and clipping. A region is
// kept as disjoint rectangles in bands (sorted by top, then left; rectangles of one band share
// their top and bottom; neighbouring bands with the same spans are merged), so two regions
// covering the same pixels compare equal and the bounding box is exact.
#pragma once

#include <span>
#include <vector>

#include "platform/gfx/rect.h"

namespace z5::platform {

// The combine modes and region kinds, with the Windows numbers.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int REGION_ERROR = 0;  // Windows' ERROR
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

class Region {
 public:
  Region() = default;
  explicit Region(const Rect& r);  // an empty rectangle gives an empty region
  static Region from_rects(std::span<const Rect> rects);  // their union

  bool empty() const { return rects_.empty(); }
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int kind() const;
  Rect bounding_box() const;  // all zero when empty
  const std::vector<Rect>& rects() const { return rects_; }

  bool contains(Point p) const;
  bool contains(int x, int y) const { return contains(Point{x, y}); }
  // Some pixel of `r` is in the region (RectInRegion).
  bool intersects(const Rect& r) const;
  // Every pixel of `r` is in the region.
  bool covers(const Rect& r) const;

  void offset(int dx, int dy);
  void set_rect(const Rect& r);
  void clear() { rects_.clear(); }

  Region united(const Region& o) const;
  Region intersected(const Region& o) const;
  Region subtracted(const Region& o) const;
  Region xored(const Region& o) const;
  Region& operator|=(const Region& o) { return *this = united(o); }
  Region& operator&=(const Region& o) { return *this = intersected(o); }
  Region& operator-=(const Region& o) { return *this = subtracted(o); }

  friend bool operator==(const Region&, const Region&) = default;

 private:
  std::vector<Rect> rects_;
};

// dest = a (mode) b, with the RGN_ modes (RGN_COPY copies a); returns the kind of the result,
// or REGION_ERROR for an unknown mode (dest unchanged). dest may be a or b.
int combine_region(Region& dest, const Region& a, const Region& b, int mode);

}  // namespace z5::platform
