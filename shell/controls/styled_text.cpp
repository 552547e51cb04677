/*
 * Breaks styled text into lines of runs and draws them, and draws line and box objects. lay_out
 * walks the bytes once per line, closing a run at each emphasis or colour code, and gives back
 * byte ranges and widths that draw_field_text then places and paints from the same text. Both text
 * entry points measure through a Measurer, which changes the font of the DC while it lives and
 * puts it back when it goes. draw_line_or_box stands apart: it saves the DC, paints with GDI
 * rectangles and lines, and restores it.
 */
#include "shell/controls/styled_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/support/upcalls.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"

namespace z5::controls {

namespace pf = z5::platform;

namespace {

constexpr std::uint8_t kCodeEmphasis = 14;
constexpr std::uint8_t kCodeColour = 15;
// With auto_hscroll this stands in for the rectangle's width, so a line still breaks if it grows
// wider than this.
constexpr int kNoWrap = 32767;

// The test for c > 0 keeps out 0, which strchr would find as the string's own terminator, and the
// -1 that stands for no character before.
bool is_break_character(int c) { return c > 0 && std::strchr("!&()*+,-./:;<=>?[]{|}", c) != nullptr; }

// Measures stretches of the text in the layout's font with a given emphasis.
class Measurer {
 public:
  // Keeps a reference to the layout and a view of the text, so both must outlive the measurer.
  Measurer(const FieldTextLayout& layout, DcHandle dc, std::string_view text)
      : layout_(layout), dc_(dc), text_(text) {}
  ~Measurer() { select_font_style(layout_.report_fonts, dc_, kStyleOwnFont, 0, cache_); }
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;

  void use(int emphasis) { select_font_style(layout_.report_fonts, dc_, layout_.style, emphasis, cache_); }
  int width(int emphasis, std::size_t from, std::size_t to) {
    // After a code at the very end of the text, `from` can be one past the size. Clamping `to`
    // makes such a stretch empty, and the return comes before substr could throw.
    to = std::min(to, text_.size());
    if (to <= from) return 0;
    use(emphasis);
    return pf::get_text_extent(dc_, text_.substr(from, to - from)).cx;
  }

 private:
  const FieldTextLayout& layout_;
  DcHandle dc_;
  std::string_view text_;
  FontCache cache_;
};

int line_height_of(const FieldTextLayout& layout) {
  const int h = layout.line_height != 0 ? layout.line_height : style_line_height(layout.report_fonts, layout.style);
  // Never below 1, because visible_lines divides by it.
  return std::max(1, h);
}

int visible_lines(const FieldTextLayout& layout, int h) {
  const int height = layout.rectangle.bottom - layout.rectangle.top;
  // Rounds up so that a partly visible last line counts: a height of 50 with lines of 16 gives (50
  // + 15) / 16 = 4.
  return std::max(1, (height + h - 1) / h);
}

// The layout itself, with the measurer the caller keeps for drawing.
std::vector<TextLine> lay_out(const FieldTextLayout& layout, Measurer& measure, std::string_view text) {
  const std::size_t n = text.size();
  // Reads 0 past the end, so the end of the text closes a line just as a 0 byte does.
  auto at = [&](std::size_t p) -> int { return p < n ? static_cast<std::uint8_t>(text[p]) : 0; };
  const int h = line_height_of(layout);
  const int last_line = visible_lines(layout, h) + std::max(0, layout.top_line);  // K
  const int wrap = layout.auto_hscroll ? kNoWrap : layout.rectangle.right - layout.rectangle.left;

  std::vector<TextLine> lines;
  // Emphasis and colour live outside the line loop, so a code stays in force on the lines that
  // follow.
  int emphasis = layout.emphasis;
  int colour = layout.colour & 0x0F;
  std::size_t s = 0;
  while (true) {
    TextLine line;
    line.start = s;
    std::size_t run_start = s;
    int closed = 0;  // S: the width of the closed runs
    int x = 0;       // the current run through the last character measured
    struct Saved {
      std::size_t p, run_start, runs;
      int emphasis, colour, closed;
    };
    std::optional<Saved> saved;
    int before = -1;  // the character before p; none after a code
    std::size_t p = s;
    std::size_t end = 0, next = 0;
    while (true) {
      const int c = at(p);
      // Spaces are taken in before the overflow check, so the check always happens at the
      // character after them.
      if (c == ' ') {
        x = measure.width(emphasis, run_start, p + 1);
        before = c;
        ++p;
        continue;
      }
      // Only what is already wider than the line overflows: a text exactly as wide as the
      // rectangle stays on its line and its line end makes no empty line after it.
      if (closed + x > wrap) {
        // First case: only the trailing spaces are too much. With 8-pixel characters and a wrap of
        // 40, "abcde fg" ends its line at 5 and the next starts at 6.
        std::size_t q = p;
        while (q > run_start && at(q - 1) == ' ') --q;
        if (q < p && closed + measure.width(emphasis, run_start, q) <= wrap) {
          end = q;
          next = p;
        } else if (saved && (static_cast<int>(lines.size()) < last_line - 1 || layout.auto_vscroll)) {
          // Goes back to the last word start and its whole state. With 8-pixel characters and a
          // wrap of 40, "ab cdef" overflows at 6 and returns to 3, so "cdef" opens the next line.
          // Codes passed since then are undone here and read again there.
          p = saved->p;
          run_start = saved->run_start;
          line.runs.resize(saved->runs);
          emphasis = saved->emphasis;
          colour = saved->colour;
          closed = saved->closed;
          end = next = p;
        } else {
          // Cuts inside the word, as on the last line without auto_vscroll, where "ab cdef" gives
          // "ab cd". Shortening the current run is enough, since the runs before it fitted when
          // they were closed.
          q = p;
          while (q > run_start && closed + measure.width(emphasis, run_start, q) > wrap) --q;
          end = next = q;
        }
        break;
      }
      // Tested before codes are handled, so a code right after a space moves to the next line
      // together with its word.
      if (before == ' ' || (is_break_character(before) && !is_break_character(c)))
        saved = Saved{p, run_start, line.runs.size(), emphasis, colour, closed};
      if (c < 32) {
        if (c == 0 || c == 13) {
          end = p;
          // A text that ends in 13 leaves next at n, so no empty line follows it.
          next = p + 1;
          if (c == 13 && next < n && at(next) == 10) ++next;
          break;
        }
        if (c == kCodeEmphasis || c == kCodeColour) {
          line.runs.push_back(TextRun{run_start, p, emphasis, colour, x});
          closed += x;
          x = 0;
          (c == kCodeEmphasis ? emphasis : colour) = at(p + 1) - 1;
          p += 2;
          run_start = p;
        } else {
          p += 2;
        }
        before = -1;
        continue;
      }
      x = measure.width(emphasis, run_start, p + 1);
      before = c;
      ++p;
    }
    // The last run ends before the line's trailing spaces.
    std::size_t run_end = std::max(run_start, std::min(end, n));
    while (run_end > run_start && at(run_end - 1) == ' ') --run_end;
    // Measured again because x may still include trailing spaces or characters given up by the
    // wrap.
    line.runs.push_back(TextRun{run_start, run_end, emphasis, colour, measure.width(emphasis, run_start, run_end)});
    line.end = run_end;
    line.width = 0;
    for (const TextRun& r : line.runs) line.width += r.width;
    lines.push_back(std::move(line));
    s = next;
    // The line limit ends the loop even when text remains, so lines below the visible ones are not
    // laid out.
    if (s >= n || static_cast<int>(lines.size()) >= last_line) break;
  }
  return lines;
}

}  // namespace

std::vector<TextLine> lay_out_field_text(const FieldTextLayout& layout, DcHandle dc, std::string_view text) {
  Measurer measure(layout, dc, text);
  return lay_out(layout, measure, text);
}

void draw_field_text(const FieldTextLayout& layout, int justification, DcHandle dc, std::string_view text) {
  const pf::ColorRef text_colour = pf::get_text_color(dc);
  {
    // The inner block ends the measurer's life, and with it the font change, before the function
    // returns.
    Measurer measure(layout, dc, text);
    const std::vector<TextLine> lines = lay_out(layout, measure, text);
    const Rect& r = layout.rectangle;
    const int h = line_height_of(layout);
    const int available = r.right - r.left;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, layout.top_line)); i < lines.size(); ++i) {
      const TextLine& line = lines[i];
      const int top = r.top + (static_cast<int>(i) - layout.top_line) * h;
      const Rect box{r.left, top, r.right, std::min(top + h, r.bottom)};
      if (!pf::rect_visible(dc, box)) continue;
      int offset = 0;
      // A line wider than the rectangle stays at the left whatever the justification. With 100
      // available and a width of 60, right gives 40 and centre 20.
      if (line.width <= available) {
        if (justification == kJustifyRight) offset = available - line.width;
        else if (justification == kJustifyCentre) offset = (available - line.width) / 2;
      }
      int x = r.left - layout.horizontal_offset + offset;
      for (const TextRun& run : line.runs) {
        if (run.end > run.start) {
          // Layout leaves the font of whatever it measured last in the DC, so each run selects its
          // own.
          measure.use(run.emphasis);
          pf::set_text_color(dc, colour_of_number(run.colour));
          pf::text_out(dc, x, top, text.substr(run.start, run.end - run.start));
        }
        x += run.width;
      }
    }
  }
  pf::set_text_color(dc, text_colour);
}

void draw_line_or_box(DcHandle dc, const Rect& rectangle, int line_style, LineShape shape, int colour_byte) {
  const int saved = pf::save_dc(dc);
  // Without a saved state the clip, brush and pens set below could not be put back.
  if (saved == 0) support::fatal_error(-1);
  const pf::ColorRef line = colour_of_number(colour_byte);
  pf::GdiHandle brush = 0;
  if (colour_byte > 15 && shape == LineShape::box) {
    brush = pf::create_solid_brush(application_colour(colour_byte));
    pf::select_object(dc, brush);
    pf::set_bk_mode(dc, pf::OPAQUE);
  } else {
    pf::select_object(dc, pf::get_stock_object(pf::HOLLOW_BRUSH));
  }
  Rect r = rectangle;
  // A line is the one edge of a larger box that the clip lets through.
  if (shape == LineShape::vertical_line) {
    // With left 100 and right 101 the clip spans 96 to 105 and the box 100 to 116, so its right
    // edge falls outside, as do the top and bottom edges. The margin of 4 leaves room for styles
    // that draw 2 pixels either side of the edge.
    pf::intersect_clip_rect(dc, r.left - 4, r.top, r.right + 4, r.bottom);
    r = Rect{r.left, r.top - 16, r.left + 16, r.bottom + 16};
  } else if (shape == LineShape::horizontal_line) {
    pf::intersect_clip_rect(dc, r.left, r.top - 4, r.right, r.bottom + 4);
    r = Rect{r.left - 16, r.top, r.right + 16, r.top + 16};
  }
  // Narrows the vertical gaps on a display with low cells: the double style's two top edges lie 4
  // pixels apart with g = 1 and 2 with g = 0.
  const int g = display_cell().height >= 10 ? 1 : 0;
  pf::GdiHandle dotted = 0;
  switch (line_style) {
    case kLineDotted:
      dotted = pf::create_pen(pf::PS_DOT, 1, line);
      pf::select_object(dc, dotted);
      pf::rectangle(dc, r.left, r.top, r.right, r.bottom);
      pf::select_object(dc, pf::get_stock_object(pf::BLACK_PEN));
      break;
    case kLineThin:
    case kLineMedium:
    case kLineThick:
      // Styles 2, 3 and 4 become pens 1, 2 and 3; the rounded styles 5 and 6 below become pens 1
      // and 2.
      select_pen(dc, line_style - 1, line);
      pf::rectangle(dc, r.left, r.top, r.right, r.bottom);
      break;
    case kLineRoundedThin:
    case kLineRoundedMedium:
      select_pen(dc, line_style - 4, line);
      draw_round_box(dc, r.left, r.top, r.right, r.bottom);
      break;
    case kLineDouble:
      select_pen(dc, 1, line);
      pf::rectangle(dc, r.left - 2, r.top - 3, r.right + 2, r.bottom + 2);
      pf::rectangle(dc, r.left + 2, r.top + 2 * g - 1, r.right - 2, r.bottom - 2 * g);
      break;
    case kLineThickThin:
      select_pen(dc, 2, line);
      pf::rectangle(dc, r.left - 2, r.top - 2, r.right + 2, r.bottom + 2 - g);
      select_pen(dc, 1, line);
      pf::rectangle(dc, r.left + 2, r.top + 2 * g, r.right - 3, r.bottom - 2 * g - 1);
      break;
    case kLineShadowed: {
      select_pen(dc, 1, line);
      const Rect in{r.left + 2, r.top + 1, r.right - 2, r.bottom - 1};
      pf::rectangle(dc, in.left, in.top, in.right, in.bottom);
      // The shadow runs along the right and bottom edges, starting a little in from the corners; a
      // line shows just one edge and gets none.
      if (shape == LineShape::box) {
        select_pen(dc, 2, line);
        pf::move_to(dc, in.left + 5, in.bottom + 1);
        pf::line_to(dc, in.right + 1, in.bottom + 1);
        pf::move_to(dc, in.right + 1, in.top + 3);
        pf::line_to(dc, in.right + 1, in.bottom + 1);
      }
      break;
    }
    // The fill is painted by the shape calls above, so a box without a line style is not filled
    // either.
    default: break;
  }
  select_pen(dc, 0, 0);
  // Must come before the deletions: it takes the created brush and pen out of the DC, and GDI
  // objects should not be deleted while selected.
  pf::restore_dc(dc, saved);
  if (brush != 0) pf::delete_object(brush);
  if (dotted != 0) pf::delete_object(dotted);
}

}  // namespace z5::controls
