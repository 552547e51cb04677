// Rectangles, points and sizes in device pixels.
//
// A rectangle covers the pixels from (left, top) up to but not including (right, bottom): a
// rectangle of width 0 or height 0 is empty and covers nothing, and two rectangles that share
// an edge do not overlap. Every window rectangle, update region, clip box and fill follows this
// rule, so measuring, clipping and drawing agree to the pixel.
#pragma once

#include <algorithm>
#include <cstdint>

namespace z5::platform {

struct Point {
  int x = 0;
  int y = 0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
  friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
};

struct Size {
  int cx = 0;
  int cy = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  static constexpr Rect from_size(int x, int y, int cx, int cy) { return {x, y, x + cx, y + cy}; }

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  // Empty when it covers no pixel, which includes inverted rectangles.
  constexpr bool empty() const { return right <= left || bottom <= top; }
  constexpr bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  // Every pixel of `r` is also a pixel of this rectangle (an empty `r` is contained in anything).
  constexpr bool contains(const Rect& r) const {
    return r.empty() || (r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom);
  }
  constexpr Point top_left() const { return {left, top}; }
  constexpr Point bottom_right() const { return {right, bottom}; }

  constexpr Rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  constexpr Rect offset(Point d) const { return offset(d.x, d.y); }
  // Grows each side outwards by dx or dy (negative values shrink it).
  constexpr Rect inflate(int dx, int dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The common pixels; an all-zero rectangle when there are none.
constexpr Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r.empty() ? Rect{} : r;
}

constexpr bool intersects(const Rect& a, const Rect& b) { return !intersect(a, b).empty(); }

// The smallest rectangle holding both; an empty one does not count.
constexpr Rect bounding_union(const Rect& a, const Rect& b) {
  if (a.empty()) return b.empty() ? Rect{} : b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Puts left <= right and top <= bottom.
constexpr Rect normalized(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

}  // namespace z5::platform
