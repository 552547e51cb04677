// Text objects and line or box objects of window and report formats: the styled text laid
// out in a rectangle and the nine line styles of a line or box.
//
// Styled text is a byte string in which 13 (with a 10 after it) and 0 end a line, 14 b sets the
// emphasis to b − 1 and 15 b the colour number to b − 1 from there on (neither pair is drawn),
// and any other byte below 32 takes the next byte with it, both drawn as they are. Lines wrap
// at spaces and before a letter that follows a break character (! & ( ) * + , - . / : ; < = >
// ? [ ] { | }); a word wider than the line is cut where it no longer fits.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gfx/gdi.h"

namespace z5::controls {

using platform::DcHandle;
using platform::Rect;

// How a text is laid out: the style at its start, where it goes and what of it is scrolled off.
struct FieldTextLayout {
  std::uint16_t style = 0;    // FontStyleWord
  bool report_fonts = false;  // the report font table instead of the window one
  int colour = 0;             // colour number at the start (its low 4 bits count)
  int emphasis = 0;           // at the start
  Rect rectangle;
  int top_line = 0;           // the first line drawn
  int horizontal_offset = 0;  // pixels hidden at the left
  int line_height = 0;        // 0: the style's line height
  bool auto_hscroll = false;  // no wrapping
  bool auto_vscroll = false;  // words wrap also on the last line drawn
};

inline constexpr int kJustifyLeft = 0, kJustifyRight = 1, kJustifyCentre = 2;

// One stretch of a line in one emphasis and colour, as laid out.
struct TextRun {
  std::size_t start = 0;
  std::size_t end = 0;
  int emphasis = 0;
  int colour = 0;
  int width = 0;
};
struct TextLine {
  std::size_t start = 0;  // where the line begins in the text
  std::size_t end = 0;    // where its drawn part ends (trailing spaces left out)
  int width = 0;          // of its runs together
  std::vector<TextRun> runs;
};

// The lines of the text up to the last one visible, measured in dc with the layout's fonts.
// There is no limit to the runs of a line other than its length.
std::vector<TextLine> lay_out_field_text(const FieldTextLayout& layout, DcHandle dc, std::string_view text);

// Lays out the text in the rectangle and draws its visible lines justified left, right (1) or
// centred (2). The DC's font and text colour are as they were afterwards.
void draw_field_text(const FieldTextLayout& layout, int justification, DcHandle dc, std::string_view text);

// ---- Line and box objects ----

// Line styles: 0 none, 1 dotted, 2 thin, 3 medium, 4 thick, 5 rounded thin, 6 rounded medium,
// 7 double, 8 thick and thin, 9 shadowed; 10-15 none.
inline constexpr int kLineNone = 0, kLineDotted = 1, kLineThin = 2, kLineMedium = 3, kLineThick = 4,
                     kLineRoundedThin = 5, kLineRoundedMedium = 6, kLineDouble = 7, kLineThickThin = 8,
                     kLineShadowed = 9;

// What an object of the line-or-box kind stands for: a box, or a line along its left or top
// edge when it is too narrow or too low to be a box.
enum class LineShape { box, vertical_line, horizontal_line };
// The shape of an object `width` wide and `height` high (the units the caller stores them in):
// 1 or less across is a line; an object that is neither wide nor high is a vertical line.
constexpr LineShape line_shape_of(int width, int height) {
  if (width <= 1) return LineShape::vertical_line;
  if (height <= 1) return LineShape::horizontal_line;
  return LineShape::box;
}

// Draws a line or box object in its line style and the line colour of the low nibble of the
// colour byte; a box with a fill colour (colour byte above 15) is filled with it. Windows and
// reports both call it, with the shape from line_shape_of.
void draw_line_or_box(DcHandle dc, const Rect& rectangle, int line_style, LineShape shape, int colour_byte);

}  // namespace z5::controls
