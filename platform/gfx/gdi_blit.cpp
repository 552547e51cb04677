// BitBlt, StretchBlt and PatBlt with ternary raster operations done on the pixels, and the
// device-independent bitmap calls.
#include <algorithm>
#include <cstdlib>

#include "platform/gfx/dib.h"
#include "platform/gfx/gdi_internal.h"
#include "platform/gfx/metafile.h"

namespace z5::platform {

using namespace detail;

namespace {

// Each bit of the rop's index byte is the result for one combination of pattern, source and
// destination bits. Source-set entries sit two places above their source-clear twins, so if the
// halves match, the source can't matter. SRCCOPY has index 0xCC: 0x33 against 0x00, so it needs a
// source. PATCOPY has 0xF0: 0x30 against 0x30, so it doesn't.
bool uses_source(std::uint32_t rop) {
  const unsigned i = (rop >> 16) & 0xFF;
  return ((i >> 2) & 0x33) != (i & 0x33);
}
// The same test for the pattern, whose set entries fill the upper four bits of the index. 0xF0
// compares 0x0F with 0x00 and needs a brush, while 0xCC compares 0x0C with 0x0C and doesn't.
bool uses_pattern(std::uint32_t rop) {
  const unsigned i = (rop >> 16) & 0xFF;
  return ((i >> 4) & 0x0F) != (i & 0x0F);
}

// The source of a blit: pixels already converted to the destination's colours, top-down.
struct Source {
  int width = 0;
  int height = 0;
  // Row by row, width * height entries, and left empty when either side is zero or less, so
  // readers must check the size before indexing.
  std::vector<Rgb> pixels;
};

// A destination resolved once for the whole blit. The rectangle is kept in normal order and any
// mirroring goes into the flags, so the pixel loops can run upwards.
struct BlitDest {
  Dc* dc = nullptr;
  Target t;
  Rect rect;  // surface coordinates, may be mirrored through flip flags
  bool flip_x = false;
  bool flip_y = false;
};

// Maps both corners instead of the extent, so a negative width and a mapping that reverses an axis
// are handled alike. With a plain mapping, x = 10 and w = -4 give corners 10 and 6: flip_x is set
// and the rectangle spans 6 to 10. An empty result means a bad handle or a DC without a surface,
// and the caller has to tell these apart.
std::optional<BlitDest> blit_dest(DcHandle h, int x, int y, int w, int hgt) {
  Dc* dc = find_dc(h);
  if (!dc) return std::nullopt;
  auto t = target_of(*dc);
  if (!t) return std::nullopt;
  Point a = to_device(dc->st, {x, y});
  Point b = to_device(dc->st, {x + w, y + hgt});
  BlitDest d{dc, std::move(*t), {}, false, false};
  d.flip_x = b.x < a.x;
  d.flip_y = b.y < a.y;
  // The target has been moved into d by now, so its origin has to be read from d.t and not from t.
  d.rect = normalized(Rect{a.x, a.y, b.x, b.y}).offset(d.t.origin);
  return d;
}

// The pixels of the source rectangle, converted by the mono/colour rules.
std::optional<Source> read_source(Dc& src, const Dc& dest, bool dest_mono, Rect r, bool& flip_x, bool& flip_y) {
  auto t = target_of(src);
  if (!t) return std::nullopt;
  // The mirroring must be noted before the rectangle is normalized, because the order of the
  // corners is lost afterwards.
  flip_x = r.right < r.left;
  flip_y = r.bottom < r.top;
  r = normalized(r).offset(t->origin);
  Source s;
  s.width = r.width();
  s.height = r.height();
  // An empty rectangle is a valid source without pixels; nullopt is kept for failure, which
  // stretch_blt reports as false.
  if (s.width <= 0 || s.height <= 0) return s;
  // The product is taken in 64 bits so that huge extents can't overflow past the limit of 64 Mi
  // pixels and reach the resize.
  if (static_cast<long long>(s.width) * s.height > 64LL * 1024 * 1024) return std::nullopt;
  // The pixels are copied out in full before anything is written, so a blit whose source and
  // destination overlap on one surface never reads its own output.
  s.pixels.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
  const Rgb fg = device_color(false, dest.st.text_color), bg = device_color(false, dest.st.bk_color);
  const Rgb src_bk = to_rgb(src.st.bk_color);
  const Rect bounds = t->surface->bounds();
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const int sx = r.left + x, sy = r.top + y;
      // Outside the source surface reads as white, the colour of nothing drawn.
      Rgb p = bounds.contains(Point{sx, sy}) ? t->surface->pixel(sx, sy) : 0xFFFFFF;
      // Mono to colour takes both colours from the destination DC: white becomes its background
      // colour, anything else its text colour. Colour to mono looks at the source DC instead:
      // pixels equal to its background colour become white, the rest black.
      if (t->mono && !dest_mono)
        p = p == 0xFFFFFF ? bg : fg;
      else if (!t->mono && dest_mono)
        p = p == src_bk ? 0xFFFFFF : 0x000000;
      s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] = p;
    }
  return s;
}

// The source pixel for a destination position, combining the pixels a shrink drops.
struct Sampler {
  const Source* src;
  int dw, dh;
  bool fx, fy;
  int mode;
  // dx and dy count from the top left of the destination rectangle and must lie inside dw by dh,
  // or the source index runs out of range.
  Rgb at(int dx, int dy) const {
    auto range = [](int d, int dn, int sn, bool flip, int& a, int& b) {
      if (flip) d = dn - 1 - d;
      // The source is split into dn half-open ranges. Shrinking 10 pixels to 4 gives 0-2, 2-5, 5-7
      // and 7-10, so no pixel is skipped or used twice. When enlarging, a range can come out
      // empty, and the max gives it one pixel: 2 pixels to 4 read 0, 0, 1, 1.
      a = static_cast<int>(static_cast<long long>(d) * sn / dn);
      b = std::max(a + 1, static_cast<int>(static_cast<long long>(d + 1) * sn / dn));
    };
    int x0, x1, y0, y1;
    range(dx, dw, src->width, fx, x0, x1);
    range(dy, dh, src->height, fy, y0, y1);
    auto px = [&](int x, int y) {
      return src->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(src->width) + static_cast<std::size_t>(x)];
    };
    if (mode == COLORONCOLOR || (x1 - x0 == 1 && y1 - y0 == 1)) return px(x0, y0);
    // Starts from the value that changes nothing: 0 for OR, which lets light pixels survive a
    // shrink, and white for AND, which keeps dark ones. Modes other than WHITEONBLACK and
    // COLORONCOLOR take the AND path.
    Rgb acc = mode == WHITEONBLACK ? 0 : 0xFFFFFF;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) acc = mode == WHITEONBLACK ? (acc | px(x, y)) : (acc & px(x, y));
    return acc;
  }
};

// Combines brush, source and destination for each visible pixel. src may be null when the rop
// ignores the source; the mirror flags of the two sides arrive separately and are merged here.
bool do_blit(BlitDest& d, const Source* src, bool src_fx, bool src_fy, std::uint32_t rop) {
  std::optional<Pattern> pat;
  if (uses_pattern(rop)) {
    pat = brush_pattern(*d.dc, d.dc->st.brush, d.t.mono, true);
    if (!pat) return true;  // a hollow brush paints nothing
  }
  // Brush patterns are anchored to the brush origin and not to the rectangle, so neighbouring
  // blits join without a seam in the pattern.
  const Point org{d.dc->st.brush_org.x + d.t.origin.x, d.dc->st.brush_org.y + d.t.origin.y};
  const int dw = d.rect.width(), dh = d.rect.height();
  if (dw <= 0 || dh <= 0) return true;
  // Mirroring on both sides cancels out, hence the comparison: only when one side alone is
  // reversed does the sampler flip.
  Sampler sm{src, dw, dh, d.flip_x != src_fx, d.flip_y != src_fy, d.dc->st.stretch_mode};
  // Equal sizes without a flip allow a direct index into the pixels and skip the range arithmetic
  // of the sampler.
  const bool same_size = src && src->width == dw && src->height == dh && !sm.fx && !sm.fy;
  // The clip rectangles must not overlap: a pixel found in two of them would go through the rop
  // twice, and an inverting one would undo itself.
  for (const Rect& c : d.t.clip.rects()) {
    const Rect r = intersect(c, d.rect);
    for (int y = r.top; y < r.bottom; ++y) {
      auto row = d.t.surface->row(y);
      // The remainder of a negative number is negative in C++, so 8 is added before the second
      // one. With y = 2 and an origin of 5, -3 becomes 5, a valid pattern row.
      const int py = ((y - org.y) % 8 + 8) % 8;
      for (int x = r.left; x < r.right; ++x) {
        const int dx = x - d.rect.left, dy = y - d.rect.top;
        std::uint32_t s = 0;
        if (src && src->width > 0 && src->height > 0) {
          s = same_size ? src->pixels[static_cast<std::size_t>(dy) * static_cast<std::size_t>(dw) + static_cast<std::size_t>(dx)]
                        : sm.at(dx, dy);
        }
        std::uint32_t p = 0;
        if (pat) p = pat->color[static_cast<std::size_t>(py * 8 + ((x - org.x) % 8 + 8) % 8)];
        auto& px = row[static_cast<std::size_t>(x)];
        // The rop yields 24 bits of colour, so the top byte is set again on each write.
        px = 0xFF000000u | apply_rop3(rop, p, s, px);
      }
    }
  }
  d.t.surface->mark_dirty();
  return true;
}

// Records a blit instead of drawing it. The parameters go in from last to first, as metafile
// records want them, with the rop in front. A blit that needs no source is written as a PatBlt and
// carries no bitmap.
void meta_stretch(Dc& dest, int x, int y, int w, int h, Dc* src, int xs, int ys, int ws, int hs, std::uint32_t rop) {
  std::vector<std::uint16_t> p;
  put_dword(p, rop);
  if (!src || !uses_source(rop)) {
    p.insert(p.end(), {w16(h), w16(w), w16(y), w16(x)});
    meta_record(dest, META_PATBLT, p);
    return;
  }
  auto t = target_of(*src);
  if (!t) return;
  const Point a = to_device(src->st, {xs, ys});
  const Point b = to_device(src->st, {xs + ws, ys + hs});
  const Rect area = normalized(Rect{a.x, a.y, b.x, b.y}).offset(t->origin);
  // The recorded source is the area itself, so its own coordinates start at 0.
  const auto dib = encode_dib(*t->surface, area, t->mono ? 1 : 24);
  // A mirrored source keeps its sign and starts from the far edge of the recorded area.
  const int sw = ws < 0 ? -area.width() : area.width(), sh = hs < 0 ? -area.height() : area.height();
  // For ws = -20 over a 20 pixel wide area this writes a start of 20 and an extent of -20, so
  // playback walks the recorded area from right to left.
  p.insert(p.end(), {w16(sh), w16(sw), w16(hs < 0 ? area.height() : 0), w16(ws < 0 ? area.width() : 0), w16(h), w16(w),
                     w16(y), w16(x)});
  put_bytes(p, dib);
  meta_record(dest, META_DIBSTRETCHBLT, p);
}

}  // namespace

bool stretch_blt(DcHandle dest, int x, int y, int w, int h, DcHandle src, int xs, int ys, int ws, int hs,
                 std::uint32_t rop) {
  Dc* ddc = find_dc(dest);
  if (!ddc) return false;
  // The source handle is looked up only if the rop needs it, so callers such as pat_blt can pass
  // 0. With a rop that does need it, a bad handle fails the call.
  Dc* sdc = uses_source(rop) ? find_dc(src) : nullptr;
  if (uses_source(rop) && !sdc) return false;
  if (ddc->meta) {
    meta_stretch(*ddc, x, y, w, h, sdc, xs, ys, ws, hs, rop);
    return true;
  }
  auto d = blit_dest(dest, x, y, w, h);
  // An information DC has no surface to draw on, yet the call counts as a success there; for other
  // kinds a missing target is an error.
  if (!d) return ddc->kind == DcKind::info;
  std::optional<Source> s;
  bool fx = false, fy = false;
  if (sdc) {
    const Point a = to_device(sdc->st, {xs, ys});
    const Point b = to_device(sdc->st, {xs + ws, ys + hs});
    s = read_source(*sdc, *ddc, d->t.mono, Rect{a.x, a.y, b.x, b.y}, fx, fy);
    if (!s) return false;
  }
  return do_blit(*d, s ? &*s : nullptr, fx, fy, rop);
}

bool bit_blt(DcHandle dest, int x, int y, int w, int h, DcHandle src, int xs, int ys, std::uint32_t rop) {
  Dc* ddc = find_dc(dest);
  Dc* sdc = find_dc(src);
  if (!ddc) return false;
  // Without a source DC there is no second mapping to convert through, and a recording keeps the
  // extents the caller gave.
  if (!sdc || ddc->meta) return stretch_blt(dest, x, y, w, h, src, xs, ys, w, h, rop);
  // The source rectangle covers as many device pixels as the destination does.
  const Point a = to_device(ddc->st, {x, y});
  // The destination's size in device pixels is carried over to the source and turned back into its
  // logical units. If the destination doubles its units and the source maps one to one, w = 100
  // covers 200 pixels and the source extent becomes 200, so the copy isn't stretched.
  const Point b = to_device(ddc->st, {x + w, y + h});
  const Point sa = to_device(sdc->st, {xs, ys});
  const Point sl = to_logical(sdc->st, {sa.x + (b.x - a.x), sa.y + (b.y - a.y)});
  return stretch_blt(dest, x, y, w, h, src, xs, ys, sl.x - xs, sl.y - ys, rop);
}

bool pat_blt(DcHandle dc, int x, int y, int w, int h, std::uint32_t rop) {
  if (uses_source(rop)) return false;
  return stretch_blt(dc, x, y, w, h, 0, 0, 0, 0, 0, rop);
}

// ---- DIBs ----

namespace {

// Copies the pixels as they are, without the text and background colours a blit would apply. A
// mono DIB gives a one-bit bitmap, others 24 bits. Returns 0 if the new bitmap has no surface.
GdiHandle bitmap_from_dib(const Dib& dib) {
  const int w = dib.header.width, h = dib.header.height;
  const GdiHandle bm = create_bitmap(w, h, 1, dib.mono ? 1 : 24);
  Surface* s = bitmap_surface(bm);
  if (!s) return 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s->set_pixel(x, y, dib.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]);
  s->mark_dirty();
  return bm;
}

}  // namespace

GdiHandle create_dibitmap(DcHandle, std::span<const std::uint8_t> packed) {
  auto dib = parse_dib(packed);
  if (!dib) return 0;
  return bitmap_from_dib(*dib);
}

// Returns an empty vector for an unknown bitmap or for a depth other than 1, 4, 8 or 24, and
// otherwise the whole bitmap encoded at that depth.
std::vector<std::uint8_t> get_dibits(DcHandle, GdiHandle bitmap, int bit_count) {
  const Surface* s = bitmap_surface(bitmap);
  if (!s || (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 24)) return {};
  return encode_dib(*s, s->bounds(), bit_count);
}

int set_dibits(DcHandle, GdiHandle bitmap, std::span<const std::uint8_t> packed) {
  Surface* s = bitmap_surface(bitmap);
  auto dib = parse_dib(packed);
  if (!s || !dib) return 0;
  const bool mono = bitmap_is_mono(bitmap);
  const int w = std::min(s->width(), dib->header.width);
  // Rows are counted from the bottom in a DIB; the bitmap's bottom row takes the first.
  const int rows = std::min(s->height(), dib->header.height);
  // Both images are aligned at the bottom. A DIB of 4 rows put into a bitmap of 10 writes rows 6
  // to 9 and leaves the six above untouched; columns are aligned at the left.
  for (int i = 0; i < rows; ++i) {
    const int sy = dib->header.height - 1 - i, dy = s->height() - 1 - i;
    for (int x = 0; x < w; ++x) {
      Rgb p = dib->pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(dib->header.width) + static_cast<std::size_t>(x)];
      // A mono bitmap may hold only black and white, so colours are reduced before they are
      // stored.
      if (mono) p = device_color(true, to_colorref(p));
      s->set_pixel(x, dy, p);
    }
  }
  s->mark_dirty();
  return rows;
}

int stretch_dibits(DcHandle h, const Rect& dest, const Rect& src, std::span<const std::uint8_t> packed,
                   std::uint32_t rop) {
  Dc* dc = find_dc(h);
  if (!dc) return 0;
  auto dib = parse_dib(packed);
  if (!dib) return 0;
  if (dc->meta) {
    std::vector<std::uint16_t> p;
    put_dword(p, rop);
    // The src rectangle counts rows from the top while the record counts from the bottom. Rows 10
    // to 30 of a DIB 100 high are recorded with a start of 70.
    p.insert(p.end(), {w16(DIB_RGB_COLORS), w16(src.height()), w16(src.width()), w16(dib->header.height - src.bottom),
                       w16(src.left), w16(dest.height()), w16(dest.width()), w16(dest.top), w16(dest.left)});
    // Only the bytes that belong to the DIB are recorded; the span handed in may run on past its
    // end.
    put_bytes(p, packed.first(dib->packed_size));
    meta_record(*dc, META_STRETCHDIB, p);
    return src.height();
  }
  auto d = blit_dest(h, dest.left, dest.top, dest.width(), dest.height());
  if (!d) return dc->kind == DcKind::info ? src.height() : 0;
  // The part of the DIB asked for, clipped to it; converted as a source of the DIB's kind.
  const Rect area = intersect(normalized(src), Rect{0, 0, dib->header.width, dib->header.height});
  Source s;
  s.width = area.width();
  s.height = area.height();
  const Rgb fg = to_rgb(dc->st.text_color), bg = to_rgb(dc->st.bk_color);
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      Rgb p = dib->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(dib->header.width) + static_cast<std::size_t>(x)];
      // These are the colour rules of read_source with the target DC supplying both colours, since
      // a DIB has no DC of its own.
      if (dib->mono && !d->t.mono) p = p == 0xFFFFFF ? bg : fg;
      if (d->t.mono) p = device_color(true, to_colorref(p));
      s.pixels.push_back(p);
    }
  // The source's mirroring is read from the original rectangle because area has been normalized.
  // The destination's is already in d.
  do_blit(*d, &s, src.right < src.left, src.bottom < src.top, rop);
  return area.height();
}

// The DIB is parsed here only for its size, so that source and destination get equal extents;
// stretch_dibits parses it again for the pixels.
int set_dibits_to_device(DcHandle h, int x, int y, std::span<const std::uint8_t> packed) {
  auto dib = parse_dib(packed);
  if (!dib) return 0;
  const int w = dib->header.width, hh = dib->header.height;
  return stretch_dibits(h, Rect{x, y, x + w, y + hh}, Rect{0, 0, w, hh}, packed, SRCCOPY);
}

}  // namespace z5::platform
