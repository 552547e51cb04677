// Lines, shapes, fills and pixels, and the raster operations they write through. Shapes are
// turned into runs of pixels (cairo rasterises the curved ones into a mask without
// antialiasing, sampling at pixel centres) and the runs are written by hand, so every raster
// operation, pattern and clip region works the same for all of them.
#include <cairo.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <functional>
#include <numbers>

#include "platform/gfx/gdi_internal.h"
#include "platform/gfx/metafile.h"

namespace z5::platform {

using namespace detail;

namespace detail {

// R2 codes are one more than a four-bit truth table, with one bit for each pair of pen and
// destination bits. R2_COPYPEN is 13, so n = 12 selects p & ~d and p & d, which together are p.
// R2_XORPEN is 7, so n = 6 selects the two terms where the bits differ.
std::uint32_t apply_rop2(int rop2, std::uint32_t p, std::uint32_t d) {
  const int n = rop2 - 1;
  std::uint32_t r = 0;
  if (n & 1) r |= ~p & ~d;
  if (n & 2) r |= ~p & d;
  if (n & 4) r |= p & ~d;
  if (n & 8) r |= p & d;
  return r & 0xFFFFFF;
}

// Only the index byte in bits 16 to 23 decides the result. The common operations are answered
// directly because this runs once per pixel; the rest go through the truth table below.
std::uint32_t apply_rop3(std::uint32_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  const unsigned idx = (rop >> 16) & 0xFF;
  switch (idx) {
    case 0xCC: return s & 0xFFFFFF;
    case 0xF0: return p & 0xFFFFFF;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x33: return ~s & 0xFFFFFF;
    case 0x66: return (s ^ d) & 0xFFFFFF;
    case 0x88: return s & d & 0xFFFFFF;
    case 0xEE: return (s | d) & 0xFFFFFF;
    case 0x5A: return (p ^ d) & 0xFFFFFF;
    default: break;
  }
  std::uint32_t r = 0;
  // Bit i of the index stands for the case where the pattern equals bit 2 of i, the source bit 1
  // and the destination bit 0. Index 0xC0 has bits 6 and 7, giving p & s & ~d and p & s & d, which
  // add up to p & s.
  for (unsigned i = 0; i < 8; ++i) {
    if (!(idx & (1u << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

// One span per row with the right end excluded, as for Rect. An empty rectangle must leave early,
// since its height may be negative and would turn into a huge reserve.
std::vector<Span> rect_spans(const Rect& r) {
  std::vector<Span> out;
  if (r.empty()) return out;
  out.reserve(static_cast<std::size_t>(r.height()));
  for (int y = r.top; y < r.bottom; ++y) out.push_back({y, r.left, r.right});
  return out;
}

namespace {

// Hands fn the visible pieces of each span, so one span may lead to several calls. The pieces are
// not empty and lie inside the clip; the painters index rows with them unchecked, so the clip
// itself must stay within the surface.
template <typename Fn>
void for_clipped(Target& t, const std::vector<Span>& spans, Fn&& fn) {
  const Rect box = t.clip.bounding_box();
  const auto& rects = t.clip.rects();
  for (const Span& s : spans) {
    // Spans wholly outside the bounding box are dropped before the loop over the rectangles, which
    // matters when the clip is made of many.
    if (s.y < box.top || s.y >= box.bottom || s.x1 <= box.left || s.x0 >= box.right) continue;
    for (const Rect& c : rects) {
      if (s.y < c.top || s.y >= c.bottom) continue;
      const int a = std::max(s.x0, c.left), b = std::min(s.x1, c.right);
      if (a < b) fn(s.y, a, b);
    }
  }
}

}  // namespace

// Paints spans with an 8 by 8 pattern anchored at org, which is in surface coordinates. Cells
// whose draw flag is off leave the pixel as it was, as in the gaps of a transparent hatch.
void paint_spans(Target& t, const std::vector<Span>& spans, const Pattern& pat, Point org, int rop2) {
  // R2_NOP leaves the destination unchanged, so the surface isn't marked dirty either.
  if (rop2 == R2_NOP) return;
  for_clipped(t, spans, [&](int y, int a, int b) {
    auto row = t.surface->row(y);
    // Index of the first cell of the pattern row; adding 8 keeps it from going negative to the
    // left of or above the origin.
    const auto line = static_cast<std::size_t>(((y - org.y) % 8 + 8) % 8) * 8;
    // A pattern row that draws one colour everywhere (every solid brush) is a plain fill:
    // whole windows are erased with one, and pixel by pixel that was most of their paint.
    if (rop2 == R2_COPYPEN) {
      bool uniform = true;
      // All eight cells must be drawn and share one colour. A single undrawn cell rules the fill
      // out, because it would cover a pixel that has to stay.
      for (std::size_t k = 0; k < 8 && uniform; ++k)
        uniform = pat.draw[line + k] && pat.color[line + k] == pat.color[line];
      if (uniform) {
        std::fill(row.begin() + a, row.begin() + b, 0xFF000000u | pat.color[line]);
        return;
      }
    }
    auto column = static_cast<std::size_t>(((a - org.x) % 8 + 8) % 8);
    // The column wraps from 7 to 0 with the mask, so the remainder is needed only once per run.
    for (int x = a; x < b; ++x, column = (column + 1) & 7) {
      const std::size_t i = line + column;
      if (!pat.draw[i]) continue;
      const std::uint32_t d = row[static_cast<std::size_t>(x)];
      row[static_cast<std::size_t>(x)] = 0xFF000000u | (rop2 == R2_COPYPEN ? pat.color[i] : apply_rop2(rop2, pat.color[i], d));
    }
  });
  t.surface->mark_dirty();
}

// The counterpart of paint_spans for a single colour, used for pens and for inverting. Overlapping
// spans are harmless with R2_COPYPEN, but with XOR a pixel covered twice returns to its old value,
// so callers should list each pixel once.
void paint_solid(Target& t, const std::vector<Span>& spans, Rgb color, int rop2) {
  if (rop2 == R2_NOP) return;
  for_clipped(t, spans, [&](int y, int a, int b) {
    auto row = t.surface->row(y);
    if (rop2 == R2_COPYPEN) {
      std::fill(row.begin() + a, row.begin() + b, 0xFF000000u | color);
      return;
    }
    for (int x = a; x < b; ++x) {
      auto& px = row[static_cast<std::size_t>(x)];
      px = 0xFF000000u | apply_rop2(rop2, color, px);
    }
  });
  t.surface->mark_dirty();
}

}  // namespace detail

namespace {

// A DC together with its target, looked up afresh for each call. The pointer is borrowed and must
// not outlive the DC.
struct Drawing {
  Dc* dc = nullptr;
  Target t;
};

// Gives nothing both for a bad handle and for a DC without a surface. Functions that treat an
// information DC as success look up the DC first and check its kind.
std::optional<Drawing> drawing(DcHandle h) {
  Dc* dc = find_dc(h);
  if (!dc) return std::nullopt;
  auto t = target_of(*dc);
  if (!t) return std::nullopt;
  return Drawing{dc, std::move(*t)};
}

// Logical units are mapped to device units first and then moved by the target's origin; spans,
// masks and clips all use the resulting surface coordinates.
Point to_surface(const Drawing& d, Point p) {
  const Point q = to_device(d.dc->st, p);
  return {q.x + d.t.origin.x, q.y + d.t.origin.y};
}

// The brush origin is already in device units, so it is only shifted and not mapped.
Point brush_origin(const Drawing& d) {
  return {d.dc->st.brush_org.x + d.t.origin.x, d.dc->st.brush_org.y + d.t.origin.y};
}

// Spans of a path filled by cairo without antialiasing, inside `limit` (surface coordinates).
std::vector<Span> mask_spans(const Rect& limit, const std::function<void(cairo_t*)>& draw) {
  std::vector<Span> out;
  // Shapes outside the clip arrive here with an empty limit and cost no cairo work.
  if (limit.empty()) return out;
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, limit.width(), limit.height());
  // On failure cairo returns an error surface and not null, and that has to be destroyed as well.
  if (cairo_surface_status(m) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(m);
    return out;
  }
  cairo_t* cr = cairo_create(m);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The mask covers only the limit, and this shift lets draw work in surface coordinates. The left
  // and top of the limit are added back when the spans are made.
  cairo_translate(cr, -limit.left, -limit.top);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_destroy(cr);
  // Pending drawing must be flushed before the pixels are read directly.
  cairo_surface_flush(m);
  const unsigned char* data = cairo_image_surface_get_data(m);
  const int stride = cairo_image_surface_get_stride(m);
  for (int y = 0; y < limit.height(); ++y) {
    // Rows are found through the stride, since cairo may pad them beyond the width.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    int x = 0;
    while (x < limit.width()) {
      while (x < limit.width() && row[x] < 128) ++x;
      const int start = x;
      while (x < limit.width() && row[x] >= 128) ++x;
      // Runs come out from top to bottom and left to right without overlap, so each pixel of the
      // shape is painted once, even where the path crosses itself. That keeps XOR drawing
      // reversible.
      if (x > start) out.push_back({y + limit.top, start + limit.left, x + limit.left});
    }
  }
  cairo_surface_destroy(m);
  return out;
}

// One pixel is added around the shape so that rounding at the edge isn't cut off. Limiting the
// mask to the clip box keeps it small when a large shape is mostly hidden.
Rect clip_limit(const Drawing& d, const Rect& shape) { return intersect(shape.inflate(1, 1), d.t.clip.bounding_box()); }

struct PenInfo {
  // Stays true if the DC's pen handle finds no pen, so such a DC draws no outlines.
  bool null = true;
  int width = 1;  // device pixels, 1 for hairlines
  int style = PS_SOLID;
  Rgb color = 0;
};

PenInfo pen_of(const Drawing& d) {
  PenInfo p;
  const GdiObject* o = find_object(d.dc->st.pen, GdiKind::pen);
  if (!o || o->pen.style == PS_NULL) return p;
  p.null = false;
  p.style = o->pen.style;
  // A width of 0, or one that scales down to nothing, still draws a line of one pixel.
  p.width = std::max(1, width_to_device(d.dc->st, o->pen.width.x));
  p.color = device_color(d.t.mono, o->pen.color);
  return p;
}

// The dash pattern of a styled hairline, in pixels on/off.
std::vector<int> dash_of(int style) {
  // Entries alternate between ink and gap, starting with ink, and each list has an even length so
  // that the roles hold when it repeats. An empty list means a solid line.
  switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

// A one-pixel line from a to b without its last point, styled; `phase` runs on across segments.
void hairline(Drawing& d, const PenInfo& pen, Point a, Point b, int& phase) {
  // Steps from a to b one pixel at a time with an integer error term, collecting inked and gap
  // pixels separately. From (0,0) to (3,1) it gives (0,0), (1,0) and (2,1). If a equals b it draws
  // nothing.
  const auto dash = dash_of(pen.style);
  int period = 0;
  for (int v : dash) period += v;
  const Rgb bk = device_color(d.t.mono, d.dc->st.bk_color);
  std::vector<Span> on, off;
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy;
  Point p = a;
  while (p != b) {
    bool ink = true;
    if (period > 0) {
      // Finds the entry the phase falls in. For {9, 6, 3, 6} and phase 16, taking off 9 and 6
      // leaves 1 in entry 2, which is even and so inked.
      int k = phase % period, i = 0;
      while (k >= dash[static_cast<std::size_t>(i)]) k -= dash[static_cast<std::size_t>(i++)];
      ink = i % 2 == 0;
      ++phase;
    }
    (ink ? on : off).push_back({p.y, p.x, p.x + 1});
    const int e2 = 2 * err;
    // Both tests use the e2 taken before either step, so a diagonal move changes x and y in the
    // same pass.
    if (e2 >= dy) err += dy, p.x += sx;
    if (e2 <= dx) err += dx, p.y += sy;
  }
  paint_solid(d.t, on, pen.color, d.dc->st.rop2);
  // Gaps show the background colour only in OPAQUE mode; otherwise they keep what was there.
  if (!off.empty() && d.dc->st.bk_mode == OPAQUE) paint_solid(d.t, off, bk, d.dc->st.rop2);
}

// Draws the whole line as a single stroke, so joints and crossings are painted once even with XOR.
// Unlike a hairline it covers its last point through the round cap. The pen's style isn't looked
// at, so wide lines are solid.
void wide_polyline(Drawing& d, const PenInfo& pen, std::span<const Point> pts, bool closed) {
  if (pts.empty()) return;
  Rect box{pts[0].x, pts[0].y, pts[0].x + 1, pts[0].y + 1};
  for (Point p : pts) box = bounding_union(box, Rect{p.x, p.y, p.x + 1, p.y + 1});
  // The points alone don't bound a thick line; growing the box by the full pen width leaves room
  // for the round caps and joins.
  const Rect limit = clip_limit(d, box.inflate(pen.width, pen.width));
  auto spans = mask_spans(limit, [&](cairo_t* cr) {
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Half a pixel is added so that the line runs through pixel centres, where cairo samples.
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    if (closed) cairo_close_path(cr);
    cairo_stroke(cr);
  });
  paint_solid(d.t, spans, pen.color, d.dc->st.rop2);
}

// Points are in surface coordinates. Each hairline leaves its end to the next segment, so shared
// corners are painted once; the closing segment fills in the last one. Fewer than two points draw
// nothing.
void stroke_polyline(Drawing& d, const PenInfo& pen, std::span<const Point> pts, bool closed) {
  if (pen.null || pts.size() < 2) return;
  if (pen.width > 1) return wide_polyline(d, pen, pts, closed);
  // Kept outside the loop so that dashes run on around corners instead of starting again at each
  // point.
  int phase = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) hairline(d, pen, pts[i - 1], pts[i], phase);
  if (closed) hairline(d, pen, pts.back(), pts.front(), phase);
}

// A hollow brush has no pattern and leaves the inside alone. The DC's rop2 applies here, unlike in
// fill_device_spans.
void fill_with_brush(Drawing& d, const std::vector<Span>& spans) {
  auto pat = brush_pattern(*d.dc, d.dc->st.brush, d.t.mono);
  if (pat) paint_spans(d.t, spans, *pat, brush_origin(d), d.dc->st.rop2);
}

// A closed shape drawn inside `box` (surface coordinates, right and bottom excluded): the
// brush fills the inside, the pen draws a ring of its width along the edge.
using ShapePath = std::function<void(cairo_t*, double l, double t, double r, double b)>;

// The same path function is called with the outer and the inner box, so fill and ring are cut
// along one edge and neither overlap nor leave a gap. The brush goes first and the pen second.
void closed_shape(Drawing& d, Rect box, const ShapePath& path) {
  const PenInfo pen = pen_of(d);
  if (pen.null) {
    // Without a pen the shape is one pixel smaller each way, where the pen would have been.
    box.right -= 1;
    box.bottom -= 1;
  } else if (pen.width > 1 && pen.style != PS_INSIDEFRAME) {
    // A wide pen straddles the outline.
    const int out = pen.width / 2;
    // A solid pen of width 5 on a box from 10 to 30 grows it to 8 to 32, and the inside becomes 13
    // to 27. With PS_INSIDEFRAME the box stays at 10 to 30 and the inside is 15 to 25.
    box = box.inflate(out, out);
  }
  if (box.empty()) return;
  const Rect limit = clip_limit(d, box);
  const int w = pen.null ? 0 : pen.width;
  const Rect inner = box.inflate(-w, -w);
  // If the pen is as thick as the shape, no inside is left and the ring below covers the whole
  // shape.
  if (!inner.empty()) {
    auto spans = mask_spans(limit, [&](cairo_t* cr) {
      path(cr, inner.left, inner.top, inner.right, inner.bottom);
      cairo_fill(cr);
    });
    fill_with_brush(d, spans);
  }
  if (pen.null) return;
  if (pen.style != PS_SOLID && pen.style != PS_INSIDEFRAME && pen.width == 1) {
    // Styled hairlines follow the outline as a polyline (rectangles exactly, curves closely).
    cairo_surface_t* dummy = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    // The context only builds the path and draws nothing, so one pixel of surface is enough.
    cairo_t* cr = cairo_create(dummy);
    // The half pixel puts the path on the centres of the edge pixels, and the floor below turns
    // each point back into its pixel. For a box from 10 to 30 the edges are 10.5 and 29.5, so
    // pixels 10 and 29.
    path(cr, box.left + 0.5, box.top + 0.5, box.right - 0.5, box.bottom - 0.5);
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    std::vector<Point> pts;
    // A path element is a header followed by its points, and the header's length counts itself;
    // the first point is therefore at i + 1. Close elements are passed over because
    // stroke_polyline closes the outline itself.
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
      const auto& hdr = flat->data[i].header;
      if (hdr.type == CAIRO_PATH_MOVE_TO || hdr.type == CAIRO_PATH_LINE_TO) {
        const auto& pt = flat->data[i + 1].point;
        pts.push_back({static_cast<int>(std::floor(pt.x)), static_cast<int>(std::floor(pt.y))});
      }
    }
    cairo_path_destroy(flat);
    cairo_destroy(cr);
    cairo_surface_destroy(dummy);
    stroke_polyline(d, pen, pts, true);
    return;
  }
  auto ring = mask_spans(limit, [&](cairo_t* cr) {
    path(cr, box.left, box.top, box.right, box.bottom);
    cairo_fill(cr);
    if (!inner.empty()) {
      // The outer shape is filled and the inside then cleared from the mask, which leaves just the
      // ring. Stroking instead could place the edge differently from the fill.
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      path(cr, inner.left, inner.top, inner.right, inner.bottom);
      cairo_fill(cr);
    }
  });
  paint_solid(d.t, ring, pen.color, d.dc->st.rop2);
}

void rect_path(cairo_t* cr, double l, double t, double r, double b) { cairo_rectangle(cr, l, t, r - l, b - t); }

void ellipse_path(cairo_t* cr, double l, double t, double r, double b) {
  // A scale of zero would put the cairo context into an error state and stop later drawing, so
  // flat boxes are left out.
  if (r <= l || b <= t) return;
  cairo_save(cr);
  cairo_translate(cr, (l + r) / 2, (t + b) / 2);
  cairo_scale(cr, (r - l) / 2, (b - t) / 2);
  // Without a new sub-path cairo would join the current point to the start of the arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  // Restoring brings back the old transformation but keeps the path, since the path isn't part of
  // the saved state.
  cairo_restore(cr);
}

ShapePath round_rect_path(double ew, double eh) {
  // The sizes are captured by value because the returned function outlives this call.
  return [ew, eh](cairo_t* cr, double l, double t, double r, double b) {
    // Each radius is at most half the box. A corner width of 20 in a box 12 wide gives 6 instead
    // of 10, so opposite corners meet without crossing.
    const double rx = std::min(ew / 2, (r - l) / 2), ry = std::min(eh / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) return rect_path(cr, l, t, r, b);
    auto corner = [&](double cx, double cy, double a0) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, a0, a0 + std::numbers::pi / 2);
      cairo_restore(cr);
    };
    cairo_new_sub_path(cr);
    // The corners follow one another clockwise from the top right, and cairo_arc adds the straight
    // edge from the end of one to the start of the next.
    corner(r - rx, t + ry, -std::numbers::pi / 2);
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, std::numbers::pi / 2);
    corner(l + rx, t + ry, std::numbers::pi);
    cairo_close_path(cr);
  };
}

// Normalized after the mapping, so corners given in either order, or swapped by a reversed axis,
// give the same box.
Rect surface_box(const Drawing& d, int l, int t, int r, int b) {
  const Point a = to_surface(d, {l, t});
  const Point c = to_surface(d, {r, b});
  return normalized(Rect{a.x, a.y, c.x, c.y});
}

enum class ArcKind { arc, pie, chord };

bool arc_shape(DcHandle h, ArcKind kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  auto d = drawing(h);
  if (!d) return false;
  const Rect box = surface_box(*d, l, t, r, b);
  const Point s = to_surface(*d, {xs, ys});
  const Point e = to_surface(*d, {xe, ye});
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = box.width() / 2.0, ry = box.height() / 2.0;
  if (rx <= 0 || ry <= 0) return true;
  // Dividing by the radii measures the angle on the unit circle that is later scaled to the
  // ellipse. In a box 200 by 100, the corner (200,0) becomes (1,-1), an angle of -45 degrees, and
  // the arc ends where the ray to that corner crosses the ellipse. Raw distances would give about
  // -27 degrees and miss it.
  const double a0 = std::atan2((s.y - cy) / ry, (s.x - cx) / rx);
  const double a1 = std::atan2((e.y - cy) / ry, (e.x - cx) / rx);
  auto path = [&](cairo_t* cr, double inset) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // The lower bound keeps the scale above zero when the inset uses up the radius, as with a
    // thick pen on a small arc.
    cairo_scale(cr, std::max(rx - inset, 0.01), std::max(ry - inset, 0.01));
    if (kind == ArcKind::pie) cairo_move_to(cr, 0, 0);
    // Counter-clockwise on the screen is the negative direction with y downwards.
    cairo_arc_negative(cr, 0, 0, 1, a0, a1 == a0 ? a0 - 2 * std::numbers::pi : a1);
    if (kind != ArcKind::arc) cairo_close_path(cr);
    // The scale is undone before the caller strokes, so the pen has the same width all round and
    // isn't stretched with the ellipse.
    cairo_restore(cr);
  };
  const Rect limit = clip_limit(*d, box);
  if (kind != ArcKind::arc) {
    auto spans = mask_spans(limit, [&](cairo_t* cr) {
      path(cr, 0.5);
      cairo_fill(cr);
    });
    fill_with_brush(*d, spans);
  }
  const PenInfo pen = pen_of(*d);
  if (!pen.null) {
    auto spans = mask_spans(limit, [&](cairo_t* cr) {
      // Moves the centre of the stroke inwards so that its outer edge touches the box. A width of
      // 5 gives an inset of 2.5, and the pen covers 0 to 5 pixels from the edge.
      path(cr, 0.5 + (pen.width - 1) / 2.0);
      cairo_set_line_width(cr, pen.width);
      cairo_stroke(cr);
    });
    paint_solid(d->t, spans, pen.color, d->dc->st.rop2);
  }
  return true;
}

// Points are stored x before y and in their given order, unlike the reversed scalar parameters of
// other records.
std::vector<std::uint16_t> point_words(std::span<const Point> pts) {
  std::vector<std::uint16_t> p;
  for (Point q : pts) p.insert(p.end(), {w16(q.x), w16(q.y)});
  return p;
}

}  // namespace

// Returns the previous position, in logical units. The position is kept up to date while recording
// too, so queries on a metafile DC still answer.
Point move_to(DcHandle h, int x, int y) {
  Dc* dc = find_dc(h);
  if (!dc) return {};
  if (dc->meta) meta_record(*dc, META_MOVETO, {w16(y), w16(x)});
  return std::exchange(dc->st.position, Point{x, y});
}

Point get_current_position(DcHandle h) {
  const Dc* dc = find_dc(h);
  return dc ? dc->st.position : Point{};
}

bool line_to(DcHandle h, int x, int y) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    meta_record(*dc, META_LINETO, {w16(y), w16(x)});
    dc->st.position = {x, y};
    return true;
  }
  const Point from = dc->st.position;
  // The position moves before the target is looked up, so it also advances on a DC that has
  // nothing to draw on.
  dc->st.position = {x, y};
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  const Point pts[2] = {to_surface(*d, from), to_surface(*d, {x, y})};
  stroke_polyline(*d, pen_of(*d), pts, false);
  return true;
}

// Neither starts from the current position nor changes it.
bool polyline(DcHandle h, std::span<const Point> points) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    auto p = point_words(points);
    p.insert(p.begin(), w16(static_cast<int>(points.size())));
    meta_record(*dc, META_POLYLINE, p);
    return true;
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  std::vector<Point> pts;
  for (Point p : points) pts.push_back(to_surface(*d, p));
  stroke_polyline(*d, pen_of(*d), pts, false);
  return true;
}

// counts splits points into polygons. A negative count, or more points than were given, fails
// before anything is recorded or drawn; surplus points are ignored.
bool poly_polygon(DcHandle h, std::span<const Point> points, std::span<const int> counts) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  std::size_t total = 0;
  for (int c : counts) {
    if (c < 0) return false;
    total += static_cast<std::size_t>(c);
  }
  if (total > points.size()) return false;
  if (dc->meta) {
    std::vector<std::uint16_t> p;
    // A single polygon gets the simpler record. With several, the number of polygons and all their
    // counts come before the points.
    if (counts.size() == 1) {
      p.push_back(w16(counts[0]));
      auto q = point_words(points.first(total));
      p.insert(p.end(), q.begin(), q.end());
      meta_record(*dc, META_POLYGON, p);
      return true;
    }
    p.push_back(w16(static_cast<int>(counts.size())));
    for (int c : counts) p.push_back(w16(c));
    auto q = point_words(points.first(total));
    p.insert(p.end(), q.begin(), q.end());
    meta_record(*dc, META_POLYPOLYGON, p);
    return true;
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  std::vector<Point> pts;
  Rect box;
  for (std::size_t i = 0; i < total; ++i) {
    pts.push_back(to_surface(*d, points[i]));
    box = bounding_union(box, Rect{pts.back().x, pts.back().y, pts.back().x + 1, pts.back().y + 1});
  }
  const Rect limit = clip_limit(*d, box);
  auto spans = mask_spans(limit, [&](cairo_t* cr) {
    // All polygons form one path, so the fill rule works across them: with the even-odd rule, a
    // polygon inside another makes a hole.
    cairo_set_fill_rule(cr, d->dc->st.poly_fill == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    std::size_t k = 0;
    for (int c : counts) {
      for (int i = 0; i < c; ++i, ++k) {
        if (i == 0)
          cairo_move_to(cr, pts[k].x, pts[k].y);
        else
          cairo_line_to(cr, pts[k].x, pts[k].y);
      }
      cairo_close_path(cr);
    }
    cairo_fill(cr);
  });
  fill_with_brush(*d, spans);
  const PenInfo pen = pen_of(*d);
  std::size_t k = 0;
  // Outlines are drawn polygon by polygon after the shared fill, with k marking where each one
  // starts in pts.
  for (int c : counts) {
    stroke_polyline(*d, pen, std::span<const Point>(pts).subspan(k, static_cast<std::size_t>(c)), true);
    k += static_cast<std::size_t>(c);
  }
  return true;
}

bool polygon(DcHandle h, std::span<const Point> points) {
  const int counts[1] = {static_cast<int>(points.size())};
  return poly_polygon(h, points, counts);
}

bool rectangle(DcHandle h, int l, int t, int r, int b) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    meta_record(*dc, META_RECTANGLE, {w16(b), w16(r), w16(t), w16(l)});
    return true;
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  closed_shape(*d, surface_box(*d, l, t, r, b), rect_path);
  return true;
}

bool round_rect(DcHandle h, int l, int t, int r, int b, int ew, int eh) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    // The record keeps the corner size in logical units; only direct drawing converts it to device
    // pixels.
    meta_record(*dc, META_ROUNDRECT, {w16(eh), w16(ew), w16(b), w16(r), w16(t), w16(l)});
    return true;
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  closed_shape(*d, surface_box(*d, l, t, r, b),
               round_rect_path(width_to_device(dc->st, ew), height_to_device(dc->st, eh)));
  return true;
}

bool ellipse(DcHandle h, int l, int t, int r, int b) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    meta_record(*dc, META_ELLIPSE, {w16(b), w16(r), w16(t), w16(l)});
    return true;
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  closed_shape(*d, surface_box(*d, l, t, r, b), ellipse_path);
  return true;
}

namespace {
bool arc_common(DcHandle h, int function, ArcKind kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    meta_record(*dc, function, {w16(ye), w16(xe), w16(ys), w16(xs), w16(b), w16(r), w16(t), w16(l)});
    return true;
  }
  // Answered here because arc_shape returns false for any DC without a target.
  if (dc->kind == DcKind::info) return true;
  return arc_shape(h, kind, l, t, r, b, xs, ys, xe, ye);
}
}  // namespace

bool arc(DcHandle h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_common(h, META_ARC, ArcKind::arc, l, t, r, b, xs, ys, xe, ye);
}
bool pie(DcHandle h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_common(h, META_PIE, ArcKind::pie, l, t, r, b, xs, ys, xe, ye);
}
bool chord(DcHandle h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_common(h, META_CHORD, ArcKind::chord, l, t, r, b, xs, ys, xe, ye);
}

ColorRef set_pixel(DcHandle h, int x, int y, ColorRef color) {
  Dc* dc = find_dc(h);
  if (!dc) return CLR_INVALID;
  if (dc->meta) {
    std::vector<std::uint16_t> p;
    put_colorref(p, color);
    p.insert(p.end(), {w16(y), w16(x)});
    meta_record(*dc, META_SETPIXEL, p);
    return color;
  }
  auto d = drawing(h);
  if (!d) return CLR_INVALID;
  const Point p = to_surface(*d, {x, y});
  // A pixel outside the clip is neither read nor written, which also keeps the surface access in
  // range.
  if (!d->t.clip.contains(p)) return CLR_INVALID;
  const Rgb c = device_color(d->t.mono, color);
  d->t.surface->set_pixel(p.x, p.y, c);
  d->t.surface->mark_dirty();
  // Returns the colour that was stored, which on a mono target can differ from the one asked for.
  return to_colorref(c);
}

ColorRef get_pixel(DcHandle h, int x, int y) {
  auto d = drawing(h);
  if (!d) return CLR_INVALID;
  const Point p = to_surface(*d, {x, y});
  if (!d->t.clip.contains(p)) return CLR_INVALID;
  return to_colorref(d->t.surface->pixel(p.x, p.y));
}

namespace {

// FillRect and friends on a metafile DC: the brush is selected, a PatBlt drawn, the old brush
// selected back.
bool meta_brush_patblt(Dc& dc, GdiHandle brush, const Rect& r, std::uint32_t rop) {
  // The old brush is read before the new one is selected, so that it can be put back. A brush of 0
  // leaves the selection alone, for operations such as DSTINVERT that use no pattern.
  const GdiHandle old = dc.st.brush;
  if (brush) meta_select(dc, brush);
  std::vector<std::uint16_t> p;
  put_dword(p, rop);
  p.insert(p.end(), {w16(r.height()), w16(r.width()), w16(r.top), w16(r.left)});
  meta_record(dc, META_PATBLT, p);
  if (brush && old) meta_select(dc, old);
  return true;
}

// Copies the brush whatever rop2 is set in the DC. A hollow brush paints nothing and still counts
// as success.
bool fill_device_spans(Drawing& d, const std::vector<Span>& spans, GdiHandle brush) {
  auto pat = brush_pattern(*d.dc, brush, d.t.mono);
  if (!pat) return true;
  paint_spans(d.t, spans, *pat, brush_origin(d), R2_COPYPEN);
  return true;
}

// A row crossed by several rectangles gives one span for each of them. The offset is added to
// every coordinate.
std::vector<Span> region_spans(const Region& r, Point offset) {
  std::vector<Span> out;
  for (const Rect& q : r.rects())
    for (int y = q.top; y < q.bottom; ++y) out.push_back({y + offset.y, q.left + offset.x, q.right + offset.x});
  return out;
}

}  // namespace

bool fill_rect(DcHandle h, const Rect& r, GdiHandle brush) {
  Dc* dc = find_dc(h);
  // The brush is checked before the metafile branch, so a bad handle leaves no record behind.
  if (!dc || !find_object(brush, GdiKind::brush)) return false;
  if (dc->meta) return meta_brush_patblt(*dc, brush, r, PATCOPY);
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  return fill_device_spans(*d, rect_spans(surface_box(*d, r.left, r.top, r.right, r.bottom)), brush);
}

bool frame_rect(DcHandle h, const Rect& r, GdiHandle brush) {
  Dc* dc = find_dc(h);
  if (!dc || !find_object(brush, GdiKind::brush)) return false;
  if (dc->meta) {
    // Four strips one logical unit thick. They overlap at the corners, which does no harm because
    // PATCOPY gives the same result twice.
    meta_brush_patblt(*dc, brush, {r.left, r.top, r.right, r.top + 1}, PATCOPY);
    meta_brush_patblt(*dc, brush, {r.left, r.bottom - 1, r.right, r.bottom}, PATCOPY);
    meta_brush_patblt(*dc, brush, {r.left, r.top, r.left + 1, r.bottom}, PATCOPY);
    return meta_brush_patblt(*dc, brush, {r.right - 1, r.top, r.right, r.bottom}, PATCOPY);
  }
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  const Rect b = surface_box(*d, r.left, r.top, r.right, r.bottom);
  if (b.empty()) return true;
  // On a surface the frame is one pixel thick whatever the mapping, as the inset is taken after
  // conversion.
  const Region ring = Region(b).subtracted(Region(b.inflate(-1, -1)));
  return fill_device_spans(*d, region_spans(ring, {}), brush);
}

bool invert_rect(DcHandle h, const Rect& r) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) return meta_brush_patblt(*dc, 0, r, DSTINVERT);
  auto d = drawing(h);
  if (!d) return dc->kind == DcKind::info;
  // XOR with white flips all 24 colour bits, so a second call on the same rectangle restores it.
  paint_solid(d->t, rect_spans(surface_box(*d, r.left, r.top, r.right, r.bottom)), 0xFFFFFF, R2_XORPEN);
  return true;
}

bool draw_focus_rect(DcHandle h, const Rect& r) {
  auto d = drawing(h);
  if (!d) return is_dc(h);
  const Rect b = surface_box(*d, r.left, r.top, r.right, r.bottom);
  if (b.empty()) return true;
  // Every other pixel along the frame, so a second call puts the pixels back.
  std::vector<Span> dots;
  for (int x = b.left; x < b.right; ++x) {
    // A dot is set where x + y is even in surface coordinates. With left 10 and top 5 the first
    // one is at x = 11.
    if ((x + b.top) % 2 == 0) dots.push_back({b.top, x, x + 1});
    // If the frame is one row high, the bottom row is the top row, and drawing it again would
    // cancel the dots. The right column is guarded in the same way.
    if (b.bottom - 1 > b.top && (x + b.bottom - 1) % 2 == 0) dots.push_back({b.bottom - 1, x, x + 1});
  }
  // The corner rows belong to the horizontal edges, so the sides skip them and no pixel is
  // inverted twice.
  for (int y = b.top + 1; y < b.bottom - 1; ++y) {
    if ((b.left + y) % 2 == 0) dots.push_back({y, b.left, b.left + 1});
    if (b.right - 1 > b.left && (b.right - 1 + y) % 2 == 0) dots.push_back({y, b.right - 1, b.right});
  }
  paint_solid(d->t, dots, 0xFFFFFF, R2_XORPEN);
  return true;
}

namespace {
std::optional<Region> device_region(const Drawing& d, GdiHandle rgn) {
  const Region* r = region_of(rgn);
  if (!r) return std::nullopt;
  // Region objects are in logical units; with MM_TEXT and no offsets they are device units.
  Region out;
  // Each rectangle is mapped on its own and the region built anew, since a mapping may scale or
  // reverse it. The result is in surface coordinates, so callers pass no further offset to
  // region_spans.
  std::vector<Rect> rects;
  for (const Rect& q : r->rects()) rects.push_back(surface_box(d, q.left, q.top, q.right, q.bottom));
  return Region::from_rects(rects);
}
}  // namespace

bool fill_rgn(DcHandle h, GdiHandle rgn, GdiHandle brush) {
  auto d = drawing(h);
  if (!d) return false;
  auto r = device_region(*d, rgn);
  if (!r || !find_object(brush, GdiKind::brush)) return false;
  return fill_device_spans(*d, region_spans(*r, {}), brush);
}

bool paint_rgn(DcHandle h, GdiHandle rgn) {
  auto d = drawing(h);
  // The lookup is needed only to reach the selected brush; fill_rgn does its own checks again.
  if (!d) return false;
  return fill_rgn(h, rgn, d->dc->st.brush);
}

bool invert_rgn(DcHandle h, GdiHandle rgn) {
  auto d = drawing(h);
  if (!d) return false;
  auto r = device_region(*d, rgn);
  if (!r) return false;
  paint_solid(d->t, region_spans(*r, {}), 0xFFFFFF, R2_XORPEN);
  return true;
}

bool frame_rgn(DcHandle h, GdiHandle rgn, GdiHandle brush, int width, int height) {
  auto d = drawing(h);
  if (!d) return false;
  auto r = device_region(*d, rgn);
  if (!r || !find_object(brush, GdiKind::brush)) return false;
  // The frame is the region less itself shrunk by the width and height each way.
  Region inner = *r;
  // A pixel is inside only if it stays in the region under every shift. Width 2 and height 1 try
  // dx = -2, 0, 2 with dy = -1, 0, 1, so columns 0 to 100 keep 2 to 98. The max keeps the step
  // above zero: a width of 0 makes one pass at dx = 0 instead of looping for ever.
  for (int dx = -width; dx <= width; dx += std::max(1, width))
    for (int dy = -height; dy <= height; dy += std::max(1, height)) {
      Region moved = *r;
      moved.offset(dx, dy);
      inner &= moved;
    }
  return fill_device_spans(*d, region_spans(r->subtracted(inner), {}), brush);
}

}  // namespace z5::platform
