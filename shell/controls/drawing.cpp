/*
 * Turns colour numbers, line styles and fill types into GDI pens and brushes, and draws boxes,
 * ovals, check marks and push-button frames with them. The select and restore functions hand over
 * through one static state that has a single slot for the object pen and one for the fill brush,
 * so a select needs its restore before the next select of that kind. draw_window_object shows the
 * order: brush, pen, shape, pen back, brush back. Shade rows and the display's aspect are read at
 * first use and stay until free_drawing_caches.
 */
#include "shell/controls/drawing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/appfile/application.h"
#include "platform/ui/resource_load.h"
#include "platform/ui/window.h"
#include "resources/resources.h"

namespace z5::controls {

namespace pf = z5::platform;

namespace {

// The rows of shade types 9-15, as the program's bitmaps 9-15 draw them.
constexpr std::array<std::array<std::uint8_t, 8>, 7> kShadeRows = {{
    {0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88, 0x00},
    {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88},
    {0x55, 0x22, 0x55, 0x22, 0x55, 0x22, 0x55, 0x22},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
    {0xAA, 0x77, 0xAA, 0xDD, 0xAA, 0x77, 0xAA, 0xDD},
    {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
    {0xFF, 0xDD, 0xFF, 0x77, 0xFF, 0xDD, 0xFF, 0x77},
}};

using ShadeRows = std::array<std::uint8_t, 8>;

// The handles are remembered between a select and its restore. A second select in between would
// overwrite them, and the first pen or brush could then be neither taken off the DC nor deleted.
struct DrawingState {
  GdiHandle pen = 0;  // select_pen's
  GdiHandle object_pen = 0;
  GdiHandle replaced_pen = 0;
  GdiHandle object_brush = 0;
  GdiHandle replaced_brush = 0;
  int replaced_bk_mode = 0;  // 0: select_fill_brush left the mode as it was
  std::array<std::optional<ShadeRows>, 7> shades;  // loaded at first use
  int aspect_x = 0;                                 // 0 until read
  int aspect_y = 0;
};

DrawingState& state() {
  static DrawingState s;
  return s;
}

// The top byte of a colour value tells GDI how to read the rest, so it is cleared to leave a plain
// RGB colour.
ColorRef table_colour(int n) { return appfile::settings_color(n) & 0x00FFFFFF; }

// The shade's rows from the program's bitmap of its number, read once. A bitmap that is
// missing or not 8 × 8 gives way to the rows it should hold.
const ShadeRows& shade_rows(int type) {
  // Type 9 uses slot 0 and type 15 slot 6. The index is not checked here, so the type must have
  // passed is_shade.
  std::optional<ShadeRows>& slot = state().shades[static_cast<std::size_t>(type - kFirstShade)];
  if (slot) return *slot;
  ShadeRows rows = kShadeRows[static_cast<std::size_t>(type - kFirstShade)];
  if (const pf::ImageTemplate* image = resources::bitmap(static_cast<std::uint16_t>(type))) {
    const GdiHandle bitmap = pf::load_bitmap(*image);
    const std::optional<pf::BitmapInfo> info = bitmap != 0 ? pf::get_bitmap_info(bitmap) : std::nullopt;
    // The copy below takes one byte as eight pixels, so a colour bitmap is refused.
    if (info && info->width == 8 && info->height == 8 && info->bits_pixel * info->planes == 1) {
      // Two bytes a row, the second only padding.
      std::vector<std::uint8_t> bits(static_cast<std::size_t>(info->width_bytes) * 8);
      // A short read leaves the built-in rows in place. With a stride of 2 the rows are bytes 0,
      // 2, 4 and so on to 14.
      if (pf::get_bitmap_bits(bitmap, bits) == static_cast<long>(bits.size()))
        for (std::size_t y = 0; y < 8; ++y) rows[y] = bits[y * static_cast<std::size_t>(info->width_bytes)];
    }
    if (bitmap != 0) pf::delete_object(bitmap);
  }
  // Stored even when the bitmap was of no use, so the load is not tried again until
  // free_drawing_caches empties the slot.
  slot = rows;
  return *slot;
}

bool is_shade(int type) { return type >= kFirstShade && type <= kLastShade; }
// The types for which select_fill_brush creates a brush of its own. The others get the stock
// hollow brush, which is not ours to delete.
bool makes_brush(int type) { return type == 1 || (type >= 3 && type <= kLastShade); }

void read_aspect() {
  DrawingState& s = state();
  if (s.aspect_x != 0) return;
  const DcHandle info = pf::create_screen_info_dc();
  s.aspect_x = info != 0 ? pf::get_device_caps(info, pf::ASPECTX) : 0;
  s.aspect_y = info != 0 ? pf::get_device_caps(info, pf::ASPECTY) : 0;
  if (info != 0) pf::delete_dc(info);
  // Falling back to 1:1 keeps aspect_width from dividing by zero, and a nonzero aspect_x also
  // marks the values as read.
  if (s.aspect_x <= 0 || s.aspect_y <= 0) s.aspect_x = s.aspect_y = 1;
}

void fill(DcHandle dc, const Rect& r, ColorRef colour) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  const GdiHandle brush = pf::create_solid_brush(colour);
  pf::fill_rect(dc, r, brush);
  pf::delete_object(brush);
}

}  // namespace

void set_default_text_colour(DcHandle dc) {
  pf::set_text_color(dc, pf::get_sys_color(pf::COLOR_WINDOWTEXT));
  pf::set_bk_mode(dc, pf::TRANSPARENT);
}

ColorRef colour_of_number(int n) {
  if (n < 0) {
    if (n == -1) return pf::get_sys_color(pf::COLOR_WINDOW);
    if (n == -2) return pf::get_sys_color(pf::COLOR_WINDOWFRAME);
    return 0;
  }
  // The byte 0x2C gives 12 here and 2 in application_colour; 0x20 gives 0 here, the window-text
  // colour.
  const int low = n & 0x0F;
  return low == 0 ? pf::get_sys_color(pf::COLOR_WINDOWTEXT) : table_colour(low);
}

ColorRef application_colour(int n) {
  const int high = n < 0 ? 0 : (n >> 4) & 0x0F;
  return high == 0 ? pf::get_sys_color(pf::COLOR_WINDOW) : table_colour(high);
}

void fill_background(const Rect& rectangle, DcHandle dc) { fill(dc, rectangle, pf::get_sys_color(pf::COLOR_WINDOW)); }

// ---- Pens ----

void select_pen(DcHandle dc, int width, ColorRef colour) {
  DrawingState& s = state();
  // The stock pen goes in first because GDI does not delete a pen that is still selected in a DC.
  if (dc != 0) pf::select_object(dc, pf::get_stock_object(pf::BLACK_PEN));
  if (s.pen != 0) {
    pf::delete_object(s.pen);
    s.pen = 0;
  }
  if (dc == 0 || width == 0) return;
  // Width 1 becomes 0, which GDI draws one pixel wide at any scale; 3 becomes 6, and -5 becomes 5.
  const int pixels = width == 1 ? 0 : width > 1 ? 2 * width : -width;
  s.pen = pf::create_pen(pf::PS_SOLID, pixels, colour);
  if (s.pen != 0) pf::select_object(dc, s.pen);
}

int line_width_of_style(int style) { return style >= 0 && style <= 7 ? style + 1 : 1; }

int pen_style_of(int style) { return style >= 0 && style <= 4 ? style : pf::PS_NULL; }

void select_object_pen(DcHandle dc, int style, int width_style, ColorRef colour) {
  DrawingState& s = state();
  s.object_pen = pf::create_pen(pen_style_of(style), line_width_of_style(width_style), colour);
  // When no pen could be made both handles are 0: the DC keeps its pen and restore_object_pen
  // returns at once.
  s.replaced_pen = s.object_pen != 0 ? pf::select_object(dc, s.object_pen) : 0;
}

void restore_object_pen(DcHandle dc) {
  DrawingState& s = state();
  if (s.object_pen == 0) return;
  if (s.replaced_pen != 0) pf::select_object(dc, s.replaced_pen);
  pf::delete_object(s.object_pen);
  s.object_pen = s.replaced_pen = 0;
}

// ---- Fills ----

std::uint8_t shade_row(int type, int row) {
  if (!is_shade(type) || row < 0 || row > 7) return 0;
  return kShadeRows[static_cast<std::size_t>(type - kFirstShade)][static_cast<std::size_t>(row)];
}

GdiHandle make_pattern_bitmap(DcHandle dc, int type, ColorRef colour) {
  if (!is_shade(type)) return 0;
  const ShadeRows& rows = shade_rows(type);
  const ColorRef window = pf::get_sys_color(pf::COLOR_WINDOW);
  const DcHandle memory = pf::create_compatible_dc(dc);
  const GdiHandle bitmap = memory != 0 ? pf::create_compatible_bitmap(dc, 8, 8) : 0;
  if (bitmap == 0) {
    // Without room for a coloured pattern the mono rows serve: a brush of them draws the
    // fill in the text colour and the rest in the background colour.
    if (memory != 0) pf::delete_dc(memory);
    std::array<std::uint8_t, 16> bits{};
    // create_bitmap takes rows padded to 16 bits, so row y sits at byte 2 * y and the odd bytes
    // stay 0.
    for (std::size_t y = 0; y < 8; ++y) bits[2 * y] = rows[y];
    return pf::create_bitmap(8, 8, 1, 1, bits);
  }
  const GdiHandle old = pf::select_object(memory, bitmap);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Row 0x22 has the bits for x 2 and x 6 set: those two pixels take the window colour, the
      // other six the fill colour.
      const bool background = (rows[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
      pf::set_pixel(memory, x, y, background ? window : colour);
    }
  // The bitmap has to leave the memory DC before that DC is deleted and before a brush is made
  // from it.
  pf::select_object(memory, old);
  pf::delete_dc(memory);
  return bitmap;
}

void select_fill_brush(DcHandle dc, int type, ColorRef colour) {
  DrawingState& s = state();
  const int mode = pf::get_bk_mode(dc);
  s.replaced_bk_mode = mode != pf::OPAQUE ? mode : 0;
  if (mode != pf::OPAQUE) pf::set_bk_mode(dc, pf::OPAQUE);
  GdiHandle brush = 0;
  if (is_shade(type)) {
    const GdiHandle pattern = make_pattern_bitmap(dc, type, colour);
    if (pattern != 0) {
      brush = pf::create_pattern_brush(pattern);
      pf::delete_object(pattern);
    }
  } else if (type == 1) {
    brush = pf::create_solid_brush(colour);
  } else if (type >= 3 && type <= 8) {
    static constexpr int kHatches[] = {pf::HS_BDIAGONAL, pf::HS_CROSS,      pf::HS_DIAGCROSS,
                                       pf::HS_FDIAGONAL, pf::HS_HORIZONTAL, pf::HS_VERTICAL};
    brush = pf::create_hatch_brush(kHatches[type - 3], colour);
  }
  if (brush != 0) {
    // Resets the brush's origin, which GDI wants done while the brush is not selected.
    pf::unrealize_object(brush);
    s.object_brush = brush;
  } else {
    // A slot of 0 tells restore_fill_brush that the brush in the DC is a stock one and must not be
    // deleted.
    s.object_brush = 0;
    brush = pf::get_stock_object(pf::HOLLOW_BRUSH);
  }
  s.replaced_brush = pf::select_object(dc, brush);
}

void restore_fill_brush(DcHandle dc, int type) {
  DrawingState& s = state();
  // `type` must be the one given to select_fill_brush. The old brush goes back first, since a
  // brush that is still selected cannot be deleted.
  if (s.replaced_brush != 0) pf::select_object(dc, s.replaced_brush);
  if (makes_brush(type) && s.object_brush != 0) pf::delete_object(s.object_brush);
  if (s.replaced_bk_mode != 0) pf::set_bk_mode(dc, s.replaced_bk_mode);
  s.object_brush = s.replaced_brush = 0;
  s.replaced_bk_mode = 0;
}

// ---- Shapes ----

bool round_rect(DcHandle dc, int left, int top, int right, int bottom, int corner_width, int corner_height) {
  return pf::round_rect(dc, left, top, right, bottom, corner_width, corner_height);
}

void draw_round_box(DcHandle dc, int left, int top, int right, int bottom) {
  round_rect(dc, left, top, right, bottom, 3, 3);
}

void draw_window_object(DcHandle dc, const Rect& r, int kind, int line_style, int width_style, int fill_type,
                        int colour_byte) {
  // One byte colours both parts: 0x2C fills with colour 2 and draws the line in colour 12. A kind
  // that is not listed still runs through select and restore, so the DC ends unchanged.
  select_fill_brush(dc, fill_type, application_colour(colour_byte));
  select_object_pen(dc, line_style, width_style, colour_of_number(colour_byte));
  switch (kind) {
    case kObjectRoundBox: draw_round_box(dc, r.left, r.top, r.right, r.bottom); break;
    case kObjectOval: pf::ellipse(dc, r.left, r.top, r.right, r.bottom); break;
    case kObjectLine:
      pf::move_to(dc, r.left, r.top);
      pf::line_to(dc, r.right, r.bottom);
      break;
    case kObjectBox: pf::rectangle(dc, r.left, r.top, r.right, r.bottom); break;
    default: break;
  }
  restore_object_pen(dc);
  restore_fill_brush(dc, fill_type);
}

int aspect_width(int h) {
  read_aspect();
  const DrawingState& s = state();
  // Adding half the divisor rounds to the nearest pixel: for h 11 and an aspect of 3:4, (11 * 4 *
  // 2 + 3) / 6 gives 15, where plain division would give 14.
  const long long wide = static_cast<long long>(h) * s.aspect_y * 2 + s.aspect_x;
  return static_cast<int>(wide / (2LL * s.aspect_x));
}

void draw_check_mark(DcHandle dc, int shape, int left, int top, int size, bool marked, bool heavy) {
  const int width = aspect_width(size);
  const int thin = std::max(1, size / 16);
  // A size of 32 gives an outline of 2 pixels, or 4 when heavy; a size of 10 gives 1 and 2.
  const int pen_width = heavy ? std::max(2, size / 8) : thin;
  const ColorRef text = pf::get_text_color(dc);
  const int saved = pf::save_dc(dc);
  const GdiHandle pen = pf::create_pen(pf::PS_INSIDEFRAME, pen_width, text);
  const GdiHandle brush = pf::create_solid_brush(pf::get_bk_color(dc));
  pf::select_object(dc, pen);
  pf::select_object(dc, brush);
  const int right = left + width, bottom = top + size;
  GdiHandle mark_pen = 0, mark_brush = 0;
  if (shape == kOptionShape) {
    pf::ellipse(dc, left, top, right, bottom);
    if (marked) {
      mark_pen = pf::create_pen(pf::PS_SOLID, 1, text);
      mark_brush = pf::create_solid_brush(text);
      pf::select_object(dc, mark_pen);
      pf::select_object(dc, mark_brush);
      // A quarter stays free on each side: in a 16 by 16 circle the dot runs from 4 to 12.
      pf::ellipse(dc, left + width / 4, top + size / 4, right - width / 4, bottom - size / 4);
    }
  } else {
    pf::rectangle(dc, left, top, right, bottom);
    if (marked) {
      if (heavy) {
        // The cross keeps the thin width even inside a heavy outline.
        mark_pen = pf::create_pen(pf::PS_INSIDEFRAME, thin, text);
        pf::select_object(dc, mark_pen);
      }
      pf::intersect_clip_rect(dc, left, top, right, bottom);
      pf::move_to(dc, left, top);
      pf::line_to(dc, right - 1, bottom - 1);
      pf::move_to(dc, left, bottom - 1);
      pf::line_to(dc, right - 1, top);
    }
  }
  // Puts the DC's own objects back first, so that the ones made here are no longer selected when
  // they are deleted.
  pf::restore_dc(dc, saved);
  for (const GdiHandle object : {pen, brush, mark_pen, mark_brush})
    if (object != 0) pf::delete_object(object);
}

void draw_3d_frame(DcHandle dc, bool is_default, int top, int bottom, int left, int right, bool pressed,
                   ColorRef face_colour) {
  const int saved = pf::save_dc(dc);
  pf::set_bk_mode(dc, pf::OPAQUE);
  // For a text rectangle from (10, 10) to (50, 24) the outline runs from (8, 6) to (52, 28), and
  // the face of a default button from (10, 8) to (50, 26).
  const Rect o{left - 2, top - 4, right + 2, bottom + 4};
  const int t = is_default ? 2 : 1;  // the outline's thickness, and the cut of each corner
  // The inside first, in whatever brush the caller selected, then the outline over its edge.
  const Rect face{o.left + t, o.top + t, o.right - t, o.bottom - t};
  // The face is painted with the brush the caller selected; face_colour serves only to work out
  // the shadow.
  if (face.left < face.right && face.top < face.bottom)
    pf::fill_rect(dc, face, pf::current_object(dc, pf::GdiKind::brush));
  const ColorRef black = 0;
  fill(dc, {o.left + t, o.top, o.right - t, o.top + t}, black);
  fill(dc, {o.left + t, o.bottom - t, o.right - t, o.bottom}, black);
  fill(dc, {o.left, o.top + t, o.left + t, o.bottom - t}, black);
  fill(dc, {o.right - t, o.top + t, o.right, o.bottom - t}, black);
  if (t == 2) {
    // The cut corners of the thick outline close along the diagonal.
    for (const pf::Point p : {pf::Point{o.left + 1, o.top + 1}, pf::Point{o.right - 2, o.top + 1},
                              pf::Point{o.left + 1, o.bottom - 2}, pf::Point{o.right - 2, o.bottom - 2}})
      pf::set_pixel(dc, p.x, p.y, black);
  }
  if (pressed) {
    const ColorRef grey = pf::rgb(130, 130, 130);
    fill(dc, {face.left, face.top, face.right, face.top + 1}, grey);
    fill(dc, {face.left, face.top, face.left + 1, face.bottom}, grey);
  } else {
    const ColorRef white = pf::rgb(255, 255, 255);
    // Half of each channel: a face of 192, 192, 192 gets a shadow of 96, 96, 96.
    const ColorRef shadow = pf::rgb(pf::red_of(face_colour) / 2, pf::green_of(face_colour) / 2,
                                    pf::blue_of(face_colour) / 2);
    // The dark edges take the full right and bottom sides; the light ones drawn next stop two
    // pixels before them.
    fill(dc, {face.right - 2, face.top, face.right, face.bottom}, shadow);
    fill(dc, {face.left, face.bottom - 2, face.right, face.bottom}, shadow);
    fill(dc, {face.left, face.top, face.right - 2, face.top + 2}, white);
    fill(dc, {face.left, face.top, face.left + 2, face.bottom - 2}, white);
    // Where the light edges meet the shadow, the outer corner pixel stays light.
    pf::set_pixel(dc, face.right - 2, face.top, white);
    pf::set_pixel(dc, face.left, face.bottom - 2, white);
  }
  pf::restore_dc(dc, saved);
}

void free_drawing_caches() {
  DrawingState& s = state();
  // With dc 0 select_pen only deletes the pen it made. The object pen and the fill brush are left
  // to their own restore functions.
  select_pen(0, 0, 0);
  for (auto& shade : s.shades) shade.reset();
  s.aspect_x = s.aspect_y = 0;
}

}  // namespace z5::controls
