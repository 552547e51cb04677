// Fonts of style words, line heights, and stored coordinates turned into pixels and back.
//
// Window and report formats keep positions and sizes in units of the System font's character
// cell: a stored horizontal unit is 1/8 of the cell's width, a vertical one 1/12 of its
// height. The cell is measured once at start-up (8 × 16 pixels on a 96-dpi display, so a
// stored vertical unit is 4/3 of a pixel there). All scaling is integer, so that layout,
// carets and drawing land on the same pixels.
//
// A FontStyleWord names the look of a text: bits 0-5 the point size (61 stands for 72), bits
// 6-10 the entry of the window or report font table, bits 11-15 extra line spacing in stored
// vertical units. 0 means the DC's own font, 1 the fixed 12-point System font whatever the
// bits say. The emphasis beside it: bit 0 bold, bit 1 italic, bit 2 underline.
#pragma once

#include <cstdint>

#include "platform/gfx/gdi.h"

namespace z5::controls {

using platform::DcHandle;
using platform::GdiHandle;
using platform::Rect;

// ---- The display ----

struct DisplayCell {
  int width = 8;        // the System font's maximum character width
  int height = 16;      // and its height
  int pixels_y = 96;    // LOGPIXELSY
};
// What start-up measured; until then the values of a 96-dpi display.
const DisplayCell& display_cell();
void set_display_cell(const DisplayCell& cell);

// ---- Scaling (16-bit results; a value past that range gives its nearer end) ----

int scale_horizontal(int h);
int scale_vertical(int v);
int unscale_horizontal(int pixels);
int unscale_vertical(int pixels);
// The logical height of a font of `points` on the display.
int font_height_of_points(int points);

// ---- Style words ----

inline constexpr std::uint16_t kStyleOwnFont = 0;
inline constexpr std::uint16_t kStyleSystem = 1;
inline constexpr std::uint16_t kStyleSystemHeight = 12;  // 12 points, entry 0: the cell height
inline constexpr int kEmphasisBold = 1, kEmphasisItalic = 2, kEmphasisUnderline = 4;

constexpr int style_points(std::uint16_t style) {
  const int points = style & 0x3F;
  return points == 61 ? 72 : points;
}
// The font-table entry. The tables have 16 entries: of the five bits only the low four count.
constexpr int style_entry(std::uint16_t style) { return (style >> 6) & 0x0F; }
constexpr int style_spacing(std::uint16_t style) { return (style >> 11) & 0x1F; }

// The logical font of a style and emphasis, from the window table or, with `report`, the
// report table; only the entry's face, pitch and family and character set are read.
platform::LogFont font_of_style(bool report, std::uint16_t style, int emphasis);

// What select_font_style selected in one DC, so that it can take it back out.
struct FontCache {
  DcHandle dc = 0;
  GdiHandle font = 0;      // the font made; 0 when none is selected
  GdiHandle replaced = 0;  // the font it replaced
  std::uint16_t style = 0;
  int emphasis = 0;
  bool report = false;     // of which table
};

// Selects the font of a style into dc, unless the cache already holds that style and
// emphasis of the same table in the same DC; the font selected earlier is put back and
// deleted first. Style 0 only does that.
// A font that cannot be made takes the fatal insufficient-memory path.
void select_font_style(bool report, DcHandle dc, std::uint16_t style, int emphasis, FontCache& cache);

// The height of a text line in a style, in pixels: the cell height for styles 0, 1 and 12,
// else the font's height and external leading with every emphasis, plus the extra spacing.
// Style -1 gives up the memory DC kept for measuring (and gives 0).
int style_line_height(bool report, int style);

// The fixed 12-point System font, made at the first call and kept.
GdiHandle create_default_field_font();

// ---- Window objects ----

// The parts of a window object that place it (stored units; see the window format).
struct WindowObjectPlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;  // 0 one line, negative that many lines of its style
  int kind = 0;
  std::uint16_t style = 0;
  std::uint16_t flags = 0;
};

// The pixel rectangles of an object: its own (where its text goes) and its control's.
void field_rectangle(const WindowObjectPlace& object, Rect& own, Rect& control);

// Gives up the default field font and the measuring DC.
void free_font_caches();

}  // namespace z5::controls
