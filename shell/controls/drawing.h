// The drawing every window, control and report shares: colour numbers turned into colours,
// the window background, pens and brushes of the line, box, rounded-box and oval objects, the
// shade patterns, the marks of check boxes and option buttons and the frame of push buttons.
//
// Colour numbers: 0 is the default (the window-text colour for a line or text, the window
// colour for a fill), 1-15 the application's colour table, -1 the window colour, -2 the
// window-frame colour, any other negative number black. An object's colour byte holds its line
// or text colour in bits 0-3 and its fill colour in bits 4-7. Colours 1-7 and 8-15 are the two
// halves of the one colour table the settings record keeps, which the application's "#COLORS"
// replaces when it opens: every caller reads them through here.
//
// Every routine leaves the device context as it found it, except the select_ ones, whose
// matching restore_ puts it back.
#pragma once

#include <cstdint>

#include "platform/gfx/gdi.h"

namespace z5::controls {

using platform::ColorRef;
using platform::DcHandle;
using platform::GdiHandle;
using platform::Rect;

// Text colour the window-text colour, background mode transparent.
void set_default_text_colour(DcHandle dc);
// The line or text colour of a colour number: for n >= 0 its low 4 bits (0 the window text,
// 1-15 the colour table); -1 the window colour, -2 the window-frame colour, others black.
ColorRef colour_of_number(int n);
// The fill colour of bits 4-7 of n: 0 (and a negative n) the window colour, 1-15 the table.
ColorRef application_colour(int n);
// Fills the rectangle with the window colour.
void fill_background(const Rect& rectangle, DcHandle dc);

// ---- Pens ----

// Selects the stock black pen and deletes the pen the previous call made. Width 0 leaves the
// black pen; 1 selects a solid hairline of `colour`, a width above 1 a pen twice as wide, a
// negative width a pen of its magnitude. With dc 0 it only deletes its pen. The pen it made
// stays alive while another DC still holds it.
void select_pen(DcHandle dc, int width, ColorRef colour);
// Width style s of 0-7 draws s + 1 pixels wide, any other 1.
int line_width_of_style(int style);
// Line style 0 solid, 1 dashed, 2 dotted, 3 dash-dot, 4 dash-dot-dot, any other no line.
int pen_style_of(int style);
// The pen of a line, box, rounded-box or oval object, until restore_object_pen.
void select_object_pen(DcHandle dc, int style, int width_style, ColorRef colour);
void restore_object_pen(DcHandle dc);

// ---- Fills ----

// Fill type 1 solid, 3-8 the hatches (HS_BDIAGONAL, HS_CROSS, HS_DIAGCROSS, HS_FDIAGONAL,
// HS_HORIZONTAL, HS_VERTICAL), 9-15 the shade patterns covering 7/8 down to 1/8 of the area
// with the fill colour; 0, 2 and any other value no fill.
inline constexpr int kFirstShade = 9;
inline constexpr int kLastShade = 15;
// The rows of shade type 9-15, top to bottom; a set bit (the high bit leftmost) shows the
// window colour, a clear one the fill colour. The program's bitmaps 9-15 hold the same rows.
std::uint8_t shade_row(int type, int row);
// An 8 × 8 bitmap of the shade (the caller deletes it), or 0 for a type that is no shade.
GdiHandle make_pattern_bitmap(DcHandle dc, int type, ColorRef colour);
// The fill brush of a type, drawn with an opaque background (hatches show the DC's background
// colour between their lines), until restore_fill_brush puts back the brush and the mode.
void select_fill_brush(DcHandle dc, int type, ColorRef colour);
void restore_fill_brush(DcHandle dc, int type);

// ---- Shapes ----

// Object kinds of draw_window_object.
inline constexpr int kObjectRoundBox = 20, kObjectOval = 21, kObjectLine = 22, kObjectBox = 23;

bool round_rect(DcHandle dc, int left, int top, int right, int bottom, int corner_width, int corner_height);
// A box with 3 × 3 corners in the DC's pen and brush.
void draw_round_box(DcHandle dc, int left, int top, int right, int bottom);
// One rounded box, oval, line (from the top left to the bottom right) or box: the pen from
// the line style, the width style and the low nibble of the colour byte, the fill from the
// fill type and its high nibble. Other kinds draw nothing.
void draw_window_object(DcHandle dc, const Rect& rectangle, int kind, int line_style, int width_style,
                        int fill_type, int colour_byte);

// A width of h pixels high that looks as wide as it is high on the display.
int aspect_width(int h);

// The box of a check box (shape 0) or option button (shape 1), size pixels high and
// aspect_width(size) wide from (left, top), in the DC's text colour on its background colour,
// with its mark when `marked`; `heavy` draws the thicker outline.
inline constexpr int kCheckBoxShape = 0, kOptionShape = 1;
void draw_check_mark(DcHandle dc, int shape, int left, int top, int size, bool marked, bool heavy);
// The frame of a push button around the rectangle of its text: a black outline with cut
// corners (2 pixels thick for the default button) filled with the DC's brush, then the raised
// face, or the pressed one, in `face_colour`.
void draw_3d_frame(DcHandle dc, bool is_default, int top, int bottom, int left, int right, bool pressed,
                   ColorRef face_colour);

// Gives up the pens, brushes, shade bitmaps and display values kept (the program's end, an
// application closing); the next use makes them again.
void free_drawing_caches();

}  // namespace z5::controls
