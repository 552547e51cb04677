/*
 * Combines pixel sets held as lists of rectangles. Union, intersection, difference and XOR go
 * through `build`, which cuts the plane into horizontal bands at every top and bottom edge,
 * combines the two inputs' spans in each band, and joins neighbouring bands with equal spans.
 * Results therefore come out in one canonical form, which equality and `kind` rely on. These
 * operations return new regions and leave their inputs alone.
 */
#include "platform/gfx/region.h"

#include <algorithm>

namespace z5::platform {

namespace {

struct Span {
  int left;
  int right;
  friend bool operator==(const Span&, const Span&) = default;
};

// The spans of `rects` over the band [y0, y1), merged. Every rectangle crossing the band
// covers all of it, because the bands are cut at every top and bottom.
std::vector<Span> band_spans(const std::vector<Rect>& rects, int y0, int y1) {
  std::vector<Span> spans;
  for (const Rect& r : rects)
    if (r.top <= y0 && r.bottom >= y1) spans.push_back({r.left, r.right});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // Spans are sorted by left edge, so only the last merged one can touch the next. The max
    // matters for nesting: [0, 10) then [2, 5) must stay [0, 10).
    if (!merged.empty() && s.left <= merged.back().right)
      merged.back().right = std::max(merged.back().right, s.right);
    else
      merged.push_back(s);
  }
  return merged;
}

bool in_spans(const std::vector<Span>& spans, int x) {
  for (const Span& s : spans)
    if (x >= s.left && x < s.right) return true;
  return false;
}

// Between neighbouring edges membership cannot change, so testing the left end decides a whole
// piece. For [0, 10) and [5, 15) the cuts are 0, 5, 10, 15: XOR keeps [0, 5) and [10, 15), while
// OR rejoins its three pieces into [0, 15).
std::vector<Span> combine_spans(const std::vector<Span>& a, const std::vector<Span>& b, int mode) {
  std::vector<int> xs;
  for (const Span& s : a) xs.insert(xs.end(), {s.left, s.right});
  for (const Span& s : b) xs.insert(xs.end(), {s.left, s.right});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<Span> out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    const bool ia = in_spans(a, xs[i]);
    const bool ib = in_spans(b, xs[i]);
    bool in = false;
    switch (mode) {
      case RGN_AND: in = ia && ib; break;
      case RGN_OR: in = ia || ib; break;
      case RGN_XOR: in = ia != ib; break;
      case RGN_DIFF: in = ia && !ib; break;
      default: in = ia; break;
    }
    if (!in) continue;
    if (!out.empty() && out.back().right == xs[i])
      out.back().right = xs[i + 1];
    else
      out.push_back({xs[i], xs[i + 1]});
  }
  return out;
}

std::vector<Rect> build(const std::vector<Rect>& a, const std::vector<Rect>& b, int mode) {
  std::vector<int> ys;
  for (const Rect& r : a) ys.insert(ys.end(), {r.top, r.bottom});
  for (const Rect& r : b) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<Rect> out;
  std::vector<Span> last;
  std::size_t last_start = 0;  // first rectangle of the last band in `out`
  // Bands with no spans are skipped, so this tells a band that touches the last one from one
  // across a gap.
  int last_bottom = 0;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    const int y0 = ys[i];
    const int y1 = ys[i + 1];
    const auto spans = combine_spans(band_spans(a, y0, y1), band_spans(b, y0, y1), mode);
    if (spans.empty()) continue;
    // Equal spans just grow the last band: [0, 10) over rows 0 to 5 and again over 5 to 8 becomes
    // one rectangle of 8 rows.
    if (!out.empty() && last_bottom == y0 && spans == last) {
      for (std::size_t k = last_start; k < out.size(); ++k) out[k].bottom = y1;
    } else {
      last_start = out.size();
      for (const Span& s : spans) out.push_back({s.left, y0, s.right, y1});
      last = spans;
    }
    last_bottom = y1;
  }
  return out;
}

}  // namespace

Region::Region(const Rect& r) {
  if (!r.empty()) rects_.push_back(r);
}

// The input may overlap and come in any order, since `build` merges it; the second operand is
// empty.
Region Region::from_rects(std::span<const Rect> rects) {
  std::vector<Rect> in;
  for (const Rect& r : rects)
    if (!r.empty()) in.push_back(r);
  Region out;
  out.rects_ = build(in, {}, RGN_OR);
  return out;
}

// Counting works because `build` never leaves a plain rectangle split in pieces.
int Region::kind() const {
  if (rects_.empty()) return NULLREGION;
  return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

Rect Region::bounding_box() const {
  Rect box;
  for (const Rect& r : rects_) box = bounding_union(box, r);
  return box;
}

bool Region::contains(Point p) const {
  for (const Rect& r : rects_)
    if (r.contains(p)) return true;
  return false;
}

bool Region::intersects(const Rect& r) const {
  for (const Rect& q : rects_)
    if (z5::platform::intersects(q, r)) return true;
  return false;
}

// Several rectangles may cover `r` jointly, so testing them one by one would not do; what is left
// after subtraction decides.
bool Region::covers(const Rect& r) const {
  if (r.empty()) return true;
  return Region(r).subtracted(*this).empty();
}

// One shift for all keeps their order and bands, so no rebuild is needed.
void Region::offset(int dx, int dy) {
  for (Rect& r : rects_) r = r.offset(dx, dy);
}

void Region::set_rect(const Rect& r) {
  rects_.clear();
  if (!r.empty()) rects_.push_back(r);
}

Region Region::united(const Region& o) const {
  Region out;
  out.rects_ = build(rects_, o.rects_, RGN_OR);
  return out;
}

Region Region::intersected(const Region& o) const {
  Region out;
  out.rects_ = build(rects_, o.rects_, RGN_AND);
  return out;
}

Region Region::subtracted(const Region& o) const {
  Region out;
  out.rects_ = build(rects_, o.rects_, RGN_DIFF);
  return out;
}

Region Region::xored(const Region& o) const {
  Region out;
  out.rects_ = build(rects_, o.rects_, RGN_XOR);
  return out;
}

// Each result is complete before it is assigned, which is why `dest` may be one of the operands.
int combine_region(Region& dest, const Region& a, const Region& b, int mode) {
  switch (mode) {
    case RGN_AND: dest = a.intersected(b); break;
    case RGN_OR: dest = a.united(b); break;
    case RGN_XOR: dest = a.xored(b); break;
    case RGN_DIFF: dest = a.subtracted(b); break;
    case RGN_COPY: dest = a; break;
    default: return REGION_ERROR;
  }
  return dest.kind();
}

}  // namespace z5::platform
