// Text: realising the DC's font, measuring, and drawing glyphs where the measure says.
#include <algorithm>

#include "platform/gfx/font.h"
#include "platform/gfx/gdi_internal.h"
#include "platform/gfx/metafile.h"

namespace z5::platform {

using namespace detail;

namespace {

// Without a selected font this falls back to a default LogFont with the face "System", so callers
// get a font to measure with either way. It is realised afresh from the DC state on each call, so
// a change of mapping or font shows in the next measurement.
std::shared_ptr<const RealFont> font_of(const Dc& dc) {
  const GdiObject* o = find_object(dc.st.font, GdiKind::font);
  LogFont lf = o ? o->font : LogFont{};
  if (!o) lf.face_name = "System";
  // Heights are logical units; the realised font is in device pixels.
  const int dev = height_to_device(dc.st, lf.height);
  // The sign of a height carries meaning in a LogFont, so it is put back after the conversion,
  // which is taken as a magnitude: -12 converting to 24 gives -24.
  lf.height = lf.height < 0 ? -dev : dev;
  lf.width = width_to_device(dc.st, lf.width);
  return realize_font(lf, dc.device.logpixels_y);
}

// Device advances of each character, with the character extra, justification and `dx`.
std::vector<int> advances(const Dc& dc, const RealFont& f, std::string_view text, std::span<const int> dx) {
  // Drawing and measuring both take their widths from here, which is what keeps get_text_extent in
  // step with the pixels.
  std::vector<int> out(text.size());
  const int extra = width_to_device(dc.st, dc.st.char_extra) * (dc.st.char_extra < 0 ? -1 : 1);
  int breaks = 0;
  const int brk = f.metrics().break_char;
  for (char c : text)
    if (static_cast<std::uint8_t>(c) == brk) ++breaks;
  const int just = width_to_device(dc.st, dc.st.just_extra);
  // Capped at the breaks really present, so a short string still shares out the whole extra. It is
  // zero when no justification is set, and the test on nb below then guards the division.
  const int nb = dc.st.just_breaks > 0 ? std::min(breaks, dc.st.just_breaks) : 0;
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    // A caller's spacing replaces the whole advance: neither the character extra nor justification
    // is added, and a break character here does not use up a share. Characters past the end of dx
    // fall through to the font's own advance.
    if (i < dx.size()) {
      out[i] = width_to_device(dc.st, dx[i]) * (dx[i] < 0 ? -1 : 1);
      continue;
    }
    int a = f.advance(c) + extra;
    // With just = 7 and nb = 3 the breaks get 3, 2 and 2 extra pixels; breaks after the third get
    // none.
    if (nb > 0 && c == brk && seen < nb) {
      // The extra is shared out, the remainder going to the first breaks.
      a += just / nb + (seen < just % nb ? 1 : 0);
      ++seen;
    }
    out[i] = a;
  }
  return out;
}

int sum(const std::vector<int>& v) {
  int s = 0;
  for (int a : v) s += a;
  return s;
}

// Works in device coordinates until painting, then adds the target's origin to reach the surface.
// Paint order matters: opaque rectangle, cell background, then glyphs and lines on top.
void draw_text(Dc& dc, int x, int y, int options, const Rect* rect, std::string_view text, std::span<const int> dx) {
  auto t = target_of(dc);
  const auto f = font_of(dc);
  const TextMetrics& tm = f->metrics();
  const auto adv = advances(dc, *f, text, dx);
  const int width = sum(adv);
  const bool update_cp = dc.st.text_align & TA_UPDATECP;
  // Under TA_UPDATECP the x and y passed in are ignored and the text starts at the current
  // position.
  Point dev = to_device(dc.st, update_cp ? dc.st.position : Point{x, y});
  // The reference point: left, right or centre; top, baseline or bottom of the cell.
  int left = dev.x;
  // TA_CENTER includes TA_RIGHT's bit, so it serves as the mask for the horizontal field; testing
  // for TA_RIGHT alone would also match centred text. TA_BASELINE does the same for the vertical
  // field below.
  switch (dc.st.text_align & TA_CENTER) {
    case TA_RIGHT: left = dev.x - width; break;
    case TA_CENTER: left = dev.x - width / 2; break;
    default: break;
  }
  int top = dev.y;
  switch (dc.st.text_align & TA_BASELINE) {
    case TA_BASELINE: top = dev.y - tm.ascent; break;
    case TA_BOTTOM: top = dev.y - tm.height; break;
    default: break;
  }
  if (update_cp) {
    // The position moves past the text (back over it when aligned right).
    const int nx = (dc.st.text_align & TA_CENTER) == TA_RIGHT ? dev.x - width : dev.x + width;
    dc.st.position = to_logical(dc.st, {(dc.st.text_align & TA_CENTER) == TA_CENTER ? dev.x : nx, dev.y});
  }
  // Comes after the position update, so a DC with no pixels to write still advances its position.
  if (!t) return;
  Target tgt = std::move(*t);
  Region clip_save = tgt.clip;
  Rect opaque_rect;
  if (rect) {
    // The mapping may flip an axis, so the corners are put back in order after conversion.
    const Point a = to_device(dc.st, rect->top_left());
    const Point b = to_device(dc.st, rect->bottom_right());
    opaque_rect = normalized(Rect{a.x, a.y, b.x, b.y}).offset(tgt.origin);
  }
  if (rect && (options & ETO_OPAQUE))
    paint_solid(tgt, rect_spans(opaque_rect), device_color(tgt.mono, dc.st.bk_color), R2_COPYPEN);
  // Narrows only this call's copy of the clip; the DC's own clip region is untouched. From here on
  // the cell background is confined to the rectangle as well as the glyphs.
  if (rect && (options & ETO_CLIPPED)) tgt.clip &= Region(opaque_rect);
  const Point o = tgt.origin;
  if (dc.st.bk_mode == OPAQUE)
    paint_solid(tgt, rect_spans(Rect{left + o.x, top + o.y, left + width + o.x, top + tm.height + o.y}),
                device_color(tgt.mono, dc.st.bk_color), R2_COPYPEN);
  const Rgb ink = device_color(tgt.mono, dc.st.text_color);
  std::vector<Span> spans;
  int pen_x = left + o.x;
  // The baseline in surface coordinates; glyph rows are placed upwards from it by g.top.
  const int base = top + tm.ascent + o.y;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = f->glyph(static_cast<std::uint8_t>(text[i]));
    for (int gy = 0; gy < g.height; ++gy) {
      int gx = 0;
      while (gx < g.width) {
        while (gx < g.width && !g.bits[static_cast<std::size_t>(gy * g.width + gx)]) ++gx;
        // A row of bits 0 1 1 0 1 yields the runs 1 to 3 and 4 to 5, right ends excluded. A row
        // ending in clear pixels leaves an empty run, which the test below drops.
        const int s = gx;
        while (gx < g.width && g.bits[static_cast<std::size_t>(gy * g.width + gx)]) ++gx;
        if (gx > s) spans.push_back({base - g.top + gy, pen_x + g.left + s, pen_x + g.left + gx});
      }
    }
    pen_x += adv[i];
  }
  // These lines span the summed advances, spaces included. Where they cross a glyph the ink is
  // written twice, which changes nothing under R2_COPYPEN.
  const int th = f->line_thickness();
  if (tm.underlined)
    for (int k = 0; k < th; ++k) spans.push_back({base + f->underline_offset() + k, left + o.x, left + o.x + width});
  if (tm.struck_out)
    for (int k = 0; k < th; ++k) spans.push_back({base + f->strikeout_offset() + k, left + o.x, left + o.x + width});
  paint_solid(tgt, spans, ink, R2_COPYPEN);
}

// Coordinates and spacing are recorded in logical units, unconverted, so the mapping is left to
// playback.
void record_text(Dc& dc, int x, int y, int options, const Rect* rect, std::string_view text, std::span<const int> dx,
                 bool ext) {
  std::vector<std::uint16_t> p;
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!ext) {
    // Here the count and text come before y and x, unlike the extended record: "abc" makes five
    // words, the count, two of padded text, then y and x.
    p.push_back(w16(static_cast<int>(text.size())));
    put_bytes(p, bytes);
    p.insert(p.end(), {w16(y), w16(x)});
    meta_record(dc, META_TEXTOUT, p);
    return;
  }
  p.insert(p.end(), {w16(y), w16(x), w16(static_cast<int>(text.size())), w16(options)});
  // The rectangle's four words are present only when one of these options is set, since the
  // options word is how a reader knows to expect them.
  if (rect && (options & (ETO_OPAQUE | ETO_CLIPPED)))
    p.insert(p.end(), {w16(rect->left), w16(rect->top), w16(rect->right), w16(rect->bottom)});
  put_bytes(p, bytes);
  if (!dx.empty())
    for (std::size_t i = 0; i < text.size(); ++i) p.push_back(w16(i < dx.size() ? dx[i] : 0));
  meta_record(dc, META_EXTTEXTOUT, p);
}

}  // namespace

bool text_out(DcHandle h, int x, int y, std::string_view text) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  if (dc->meta) {
    record_text(*dc, x, y, 0, nullptr, text, {}, false);
    return true;
  }
  draw_text(*dc, x, y, 0, nullptr, text, {});
  return true;
}

bool ext_text_out(DcHandle h, int x, int y, int options, const Rect* rect, std::string_view text,
                  std::span<const int> dx) {
  Dc* dc = find_dc(h);
  if (!dc) return false;
  // Without a rectangle these flags must go, or the metafile record would announce four words that
  // were not written.
  if (!rect) options &= ~(ETO_OPAQUE | ETO_CLIPPED);
  if (dc->meta) {
    record_text(*dc, x, y, options, rect, text, dx, true);
    return true;
  }
  draw_text(*dc, x, y, options, rect, text, dx);
  return true;
}

Size get_text_extent(DcHandle h, std::string_view text) {
  const Dc* dc = find_dc(h);
  if (!dc) return {};
  const auto f = font_of(*dc);
  const int w = sum(advances(*dc, *f, text, {}));
  // Subtracting the mapped origin cancels the window and viewport offsets, and the absolute value
  // covers axes that run upwards. Empty text has zero width but still the font's height.
  return {width_to_logical(dc->st, w),
          static_cast<int>(std::llabs(to_logical(dc->st, {0, f->metrics().height}).y - to_logical(dc->st, {0, 0}).y))};
}

bool get_text_metrics(DcHandle h, TextMetrics& m) {
  const Dc* dc = find_dc(h);
  if (!dc) return false;
  m = font_of(*dc)->metrics();
  // Reported in logical units, as the caller measures in them.
  if (dc->st.map_mode != MM_TEXT) {
    // Measures a distance as the gap between two mapped points, so origins drop out and the result
    // is not negative.
    auto hy = [&](int v) {
      return static_cast<int>(std::llabs(to_logical(dc->st, {0, v}).y - to_logical(dc->st, {0, 0}).y));
    };
    m.height = hy(m.height);
    m.ascent = hy(m.ascent);
    m.descent = hy(m.descent);
    m.internal_leading = hy(m.internal_leading);
    m.external_leading = hy(m.external_leading);
    m.ave_char_width = width_to_logical(dc->st, m.ave_char_width);
    m.max_char_width = width_to_logical(dc->st, m.max_char_width);
  }
  return true;
}

std::string get_text_face(DcHandle h) {
  const Dc* dc = find_dc(h);
  if (!dc) return {};
  return font_of(*dc)->face_name();
}

// Both ends are included, so 65 to 67 needs room for three widths. These are the font's own
// advances, without the character extra or justification that get_text_extent counts.
bool get_char_widths(DcHandle h, int first, int last, std::span<int> widths) {
  const Dc* dc = find_dc(h);
  if (!dc || first < 0 || last > 255 || last < first || widths.size() < static_cast<std::size_t>(last - first + 1))
    return false;
  const auto f = font_of(*dc);
  for (int c = first; c <= last; ++c)
    widths[static_cast<std::size_t>(c - first)] = width_to_logical(dc->st, f->advance(static_cast<std::uint8_t>(c)));
  return true;
}

// Returns 0 for a bad DC or when the callback stops the walk, and 1 when it runs to the end, even
// if no family matched.
int enum_fonts(DcHandle h, std::string_view face,
               const std::function<bool(const LogFont&, const TextMetrics&)>& callback) {
  const Dc* dc = find_dc(h);
  if (!dc) return 0;
  int last = 1;
  // A face asked for by name is looked up by itself, not picked out of every family there is.
  std::vector<std::string> families;
  if (face.empty()) {
    families = font_families();
  } else if (std::optional<std::string> named = font_family_named(face)) {
    families.push_back(std::move(*named));
  }
  for (const std::string& fam : families) {
    LogFont lf;
    lf.face_name = fam;
    lf.height = 16;
    const auto f = realize_font(lf, dc->device.logpixels_y);
    lf.width = f->metrics().ave_char_width;
    // The low bit of the metrics' pitch field is set for variable pitch, the reverse of what its
    // Windows name suggests.
    lf.pitch_and_family = (f->metrics().pitch_and_family & 1) ? VARIABLE_PITCH : FIXED_PITCH;
    lf.weight = FW_NORMAL;
    last = callback(lf, f->metrics()) ? 1 : 0;
    if (!last) break;
  }
  return last;
}

}  // namespace z5::platform
