/*
 * Turns style words and stored coordinates into fonts, line heights and pixel rectangles. It all
 * rests on one shared state: the display cell, a default font made at first use and a memory DC
 * kept between measurements. The cell has to be set before sizes are taken, because a font already
 * made is not redone when the cell changes. Line heights come from selecting the real font into
 * the memory DC through select_font_style, and field_rectangle builds on those heights and on the
 * scaling.
 */
#include "shell/controls/fonts.h"

#include <algorithm>
#include <cstdlib>

#include "core/appfile/application.h"
#include "core/support/upcalls.h"
#include "shell/controls/drawing.h"

namespace z5::controls {

namespace pf = z5::platform;

namespace {

// The font and the DC are 0 until first needed; free_font_caches sets both back to 0, so a later
// call makes them anew.
struct FontState {
  DisplayCell cell;
  GdiHandle default_field_font = 0;
  DcHandle measuring_dc = 0;
};

FontState& state() {
  static FontState s;
  return s;
}

// Stored values travel in 16-bit words: a result past them gives the nearer end.
int clamp16(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

pf::LogFont system_font() {
  pf::LogFont font;
  font.face_name = "System";
  font.height = font_height_of_points(12);
  font.pitch_and_family = 0x31;
  return font;
}

}  // namespace

const DisplayCell& display_cell() { return state().cell; }

void set_display_cell(const DisplayCell& cell) {
  DisplayCell& c = state().cell;
  c = cell;
  // A cell of nothing would divide by zero below; keep the display's usual one instead.
  if (c.width <= 0) c.width = 8;
  if (c.height <= 0) c.height = 16;
  if (c.pixels_y <= 0) c.pixels_y = 96;
}

int scale_horizontal(int h) {
  const int w = state().cell.width;
  return w == 8 ? clamp16(h) : clamp16((static_cast<long long>(h) * w + 4) / 8);
}

// Adding 6, half the divisor, rounds to the nearest pixel: 10 units in a 16-pixel cell give 166 /
// 12 = 13, and unscale_vertical takes 13 back to 164 / 16 = 10.
int scale_vertical(int v) {
  const int c = state().cell.height;
  return c == 12 ? clamp16(v) : clamp16((static_cast<long long>(v) * c + 6) / 12);
}

int unscale_horizontal(int pixels) {
  const int w = state().cell.width;
  return w == 8 ? clamp16(pixels) : clamp16((static_cast<long long>(pixels) * 8 + w / 2) / w);
}

int unscale_vertical(int pixels) {
  const int c = state().cell.height;
  return c == 12 ? clamp16(pixels) : clamp16((static_cast<long long>(pixels) * 12 + c / 2) / c);
}

int font_height_of_points(int points) {
  return clamp16((static_cast<long long>(state().cell.pixels_y) * points + 36) / 72);
}

pf::LogFont font_of_style(bool report, std::uint16_t style, int emphasis) {
  pf::LogFont font;
  if (style == kStyleSystem) {
    font = system_font();
  } else {
    font.height = font_height_of_points(style_points(style));
    const appfile::FontTableEntry entry = appfile::font_table_entry(
        appfile::font_table(report ? 1 : 0), style_entry(style));
    font.face_name = entry.face;
    font.pitch_and_family = entry.pitch_and_family;
    font.char_set = entry.charset;
  }
  if ((emphasis & kEmphasisBold) != 0) font.weight = pf::FW_BOLD;
  font.italic = (emphasis & kEmphasisItalic) != 0;
  font.underline = (emphasis & kEmphasisUnderline) != 0;
  return font;
}

// The cache stands for one font in one DC and has no destructor, so whoever owns it must end with
// a call for style 0 or the font stays selected and is never deleted.
void select_font_style(bool report, DcHandle dc, std::uint16_t style, int emphasis, FontCache& cache) {
  if (cache.font != 0) {
    if (cache.style == style && cache.emphasis == emphasis && cache.dc == dc && cache.report == report) return;
    // GDI must not delete a font that a DC still has selected, so the replaced font goes back
    // first, into the cache's own DC, which may differ from dc.
    pf::select_object(cache.dc, cache.replaced);
    pf::delete_object(cache.font);
    cache = FontCache{};
  }
  if (style == kStyleOwnFont) return;
  const GdiHandle font = pf::create_font_indirect(font_of_style(report, style, emphasis));
  if (font == 0) support::fatal_error(-1);
  cache.dc = dc;
  cache.font = font;
  cache.replaced = pf::select_object(dc, font);
  cache.style = style;
  cache.emphasis = emphasis;
  cache.report = report;
}

int style_line_height(bool report, int style) {
  FontState& s = state();
  if (style == -1) {
    if (s.measuring_dc != 0) pf::delete_dc(s.measuring_dc);
    s.measuring_dc = 0;
    return 0;
  }
  const auto word = static_cast<std::uint16_t>(style);
  if (word == kStyleOwnFont || word == kStyleSystem || word == kStyleSystemHeight) return s.cell.height;
  if (s.measuring_dc == 0) s.measuring_dc = pf::create_compatible_dc(0);
  // Without a DC to measure in, the cell is the best height there is.
  if (s.measuring_dc == 0) return s.cell.height;
  FontCache cache;
  select_font_style(report, s.measuring_dc, word, kEmphasisBold | kEmphasisItalic | kEmphasisUnderline, cache);
  pf::TextMetrics tm;
  const bool measured = pf::get_text_metrics(s.measuring_dc, tm);
  select_font_style(report, s.measuring_dc, kStyleOwnFont, 0, cache);
  int height = measured ? tm.height + tm.external_leading : s.cell.height;
  // The spacing is in stored units: 3 in a 16-pixel cell adds 54 / 12 = 4 pixels.
  if (style_spacing(word) != 0) height += scale_vertical(style_spacing(word));
  return height;
}

GdiHandle create_default_field_font() {
  FontState& s = state();
  if (s.default_field_font == 0) s.default_field_font = pf::create_font_indirect(system_font());
  return s.default_field_font;
}

void field_rectangle(const WindowObjectPlace& o, Rect& own, Rect& control) {
  const int top = scale_vertical(o.top);
  own.left = scale_horizontal(o.left);
  // The sum is scaled, not the width alone, so that objects sharing a stored edge share a pixel
  // edge. In a 10-pixel cell, left 1 and width 1 give 1 and 3, where scaling each part would end
  // at 2.
  own.right = scale_horizontal(o.left + o.width);
  own.top = top;
  if (o.height == 0)
    own.bottom = top + state().cell.height;
  else if (o.height < 0)
    own.bottom = clamp16(top + static_cast<long long>(-o.height) * style_line_height(false, o.style));
  else
    own.bottom = scale_vertical(o.top + o.height);
  control = own;
  auto widen = [&control](int dx, int dy) {
    control.left -= dx;
    control.right += dx;
    control.top -= dy;
    control.bottom += dy;
  };
  switch (o.kind) {
    case 0: {
      const int frame = (o.flags >> 2) & 3;
      if (frame == 2) {
        widen(2, 1);
        if (o.height < -1) own.right -= scale_horizontal(20);
      } else if (frame == 1) {
        widen(2, scale_vertical(3));
      }
      break;
    }
    case 1:
    case 2: {
      const int mark = aspect_width(own.bottom - own.top);
      // Only the text rectangle is indented, by the mark and a quarter of it as a gap; the control
      // keeps the full width.
      own.left += mark + mark / 4;
      break;
    }
    case 3: widen(3, 4); break;
    case 5:
      widen(2, 1);
      own.right -= scale_horizontal(20);
      break;
    case 17: widen(4, 4); break;
    case 22: {
      // For this kind, width and height hold the far corner itself, not a size. The corners may
      // come in either order: own keeps their direction, while control is sorted.
      own.right = scale_horizontal(o.width);
      own.bottom = scale_vertical(o.height);
      control = own;
      if (control.left > control.right) std::swap(control.left, control.right);
      if (control.top > control.bottom) std::swap(control.top, control.bottom);
      const int line = line_width_of_style(o.style & 0xFF);
      // Widens a rectangle thinner than the line to the line's thickness. A width of 0 with a
      // 5-pixel line moves left out by 2 and right by 3.
      const int dx = std::max(0, line - (control.right - control.left));
      const int dy = std::max(0, line - (control.bottom - control.top));
      control.left -= dx / 2;
      control.right += dx - dx / 2;
      control.top -= dy / 2;
      control.bottom += dy - dy / 2;
      break;
    }
    default: break;
  }
}

void free_font_caches() {
  FontState& s = state();
  if (s.default_field_font != 0) pf::delete_object(s.default_field_font);
  s.default_field_font = 0;
  style_line_height(false, -1);
}

}  // namespace z5::controls
