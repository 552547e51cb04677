/*
 * Implements a window class whose buttons are push buttons, check boxes, radio buttons or user
 * buttons painted by their parent. The window procedure finds each window's control data through a
 * window word and turns messages into changes of its pressed, checked and focus flags, which the
 * drawing code then shows. Sizing runs first, at creation and again after a change of text or
 * font, because it computes the text and focus rectangles that painting relies on. A press from
 * the mouse or the space bar is marked as the button's own, and ending such a press sends the
 * parent WM_COMMAND. Calls that can run other code may destroy the window, so the data is looked
 * up again after them.
 */
#include "shell/controls/button.h"

#include <algorithm>
#include <string>

#include "core/support/messages.h"
#include "platform/ui/controls.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/controls/control_host.h"
#include "shell/controls/drawing.h"
#include "shell/controls/list_control.h"
#include "shell/controls/fonts.h"

namespace z5::controls {

namespace p = platform;

namespace {

// Measuring and drawing both take the text through button_text, so both see the same cut at this
// length.
constexpr std::size_t kLongestText = 255;
// The grayed look's two raster operations: the text's dots or the gray pattern (DPo), then
// only the source's black dots take the brush (PSDPxax).
constexpr std::uint32_t kRopPatternOrDest = 0x00FA0089;
constexpr std::uint32_t kRopBrushWhereSourceBlack = 0x00B8074A;

struct ButtonState {
  ControlBlocks<ButtonControlData, kButtonStateWord> blocks;
};

// Function-local, so the shared state is built on first use.
ButtonState& state() {
  static ButtonState s;
  return s;
}

ButtonControlData* data_of(p::WindowHandle hwnd) { return state().blocks.of(hwnd); }

bool is_push(ButtonKind k) { return k == ButtonKind::push_button || k == ButtonKind::default_push_button; }

std::string button_text(p::WindowHandle hwnd) {
  std::string text = p::window_text_raw(hwnd);
  if (text.size() > kLongestText) text.resize(kLongestText);
  return text;
}

// Selects the text's font into the DC for as long as the object lives.
class TextFont {
 public:
  // Style word 0 leaves the DC's present font alone. The destructor makes its restoring call in
  // either case.
  TextFont(p::DcHandle dc, int style_word, int emphasis) : dc_(dc) {
    if (style_word != 0) select_font_style(false, dc_, style_word, emphasis, cache_);
  }
  ~TextFont() { select_font_style(false, dc_, 0, 0, cache_); }
  // A copy would undo the font selection a second time when it died.
  TextFont(const TextFont&) = delete;
  TextFont& operator=(const TextFont&) = delete;

 private:
  p::DcHandle dc_;
  FontCache cache_;
};

// The gray brush as a one-bit device has it: every other dot black, in a checkerboard.
p::GdiHandle halftone_brush() {
  std::uint8_t rows[16] = {};
  // A one-bit bitmap pads each row to 16 bits, so the eight dots of row y lie in byte 2*y and the
  // byte after it stays unused. Even rows get 0xAA and odd rows 0x55, which shifts the dots by one
  // from row to row.
  for (int y = 0; y < 8; ++y) rows[2 * y] = y % 2 ? 0x55 : 0xAA;
  const p::GdiHandle pattern = p::create_bitmap(8, 8, 1, 1, rows);
  const p::GdiHandle brush = p::create_pattern_brush(pattern);
  // A pattern brush keeps its own copy of the pattern, so the bitmap can go at once.
  p::delete_object(pattern);
  return brush;
}

// One run of text, drawn plainly or in the grayed look; returns its width.
int draw_run(p::DcHandle dc, int x, int y, std::string_view run, bool grayed, bool draw) {
  if (run.empty()) return 0;
  const p::Size extent = p::get_text_extent(dc, run);
  // Measuring stops here; callers use it to fit and centre text before they draw it.
  if (!draw) return extent.cx;
  if (grayed) {
    // The grayed text is composed in a one-bit bitmap 8 pixels larger each way than the measured
    // extent, then laid over the face.
    const int w = extent.cx + 8, h = extent.cy + 8;
    const p::DcHandle mem = p::create_compatible_dc(dc);
    const p::GdiHandle bitmap = mem ? p::create_bitmap(w, h, 1, 1) : 0;
    if (mem && bitmap) {
      const p::GdiHandle old_bitmap = p::select_object(mem, bitmap);
      // A new memory DC starts with the system font, so the target's current font is carried over;
      // otherwise the shape would not match the measured extent.
      const p::GdiHandle old_font = p::select_object(mem, p::current_object(dc, p::GdiKind::font));
      p::pat_blt(mem, 0, 0, w, h, p::WHITENESS);
      p::set_text_color(mem, p::rgb(0, 0, 0));
      p::set_bk_color(mem, p::rgb(255, 255, 255));
      p::text_out(mem, 0, 0, run);
      const p::GdiHandle gray = halftone_brush();
      const p::GdiHandle old_mem_brush = p::select_object(mem, gray);
      // The text is black (0) on white (1). ORing the checkerboard in turns every text dot under a
      // white pattern dot white, so about half of the text's dots stay black.
      p::pat_blt(mem, 0, 0, w, h, kRopPatternOrDest);
      p::select_object(mem, old_mem_brush);
      p::delete_object(gray);
      // The mono source must arrive as pure black and white for the mask to work.
      const p::ColorRef text_colour = p::get_text_color(dc);
      const p::ColorRef old_text = p::set_text_color(dc, p::rgb(0, 0, 0));
      const p::ColorRef old_bk = p::set_bk_color(dc, p::rgb(255, 255, 255));
      // The brush carries the caller's text colour, read before the DC was switched to black. The
      // blit puts it on the black dots and leaves the face showing through the white ones.
      const p::GdiHandle brush = p::create_solid_brush(text_colour);
      const p::GdiHandle old_brush = p::select_object(dc, brush);
      p::bit_blt(dc, x, y, w, h, mem, 0, 0, kRopBrushWhereSourceBlack);
      p::select_object(dc, old_brush);
      p::delete_object(brush);
      p::set_text_color(dc, old_text);
      p::set_bk_color(dc, old_bk);
      if (old_font) p::select_object(mem, old_font);
      p::select_object(mem, old_bitmap);
      p::delete_object(bitmap);
      p::delete_dc(mem);
      return extent.cx;
    }
    // If either the memory DC or the bitmap could not be made, whatever exists is freed and the
    // run is drawn plainly below, so the label still appears.
    if (bitmap) p::delete_object(bitmap);
    if (mem) p::delete_dc(mem);
  }
  p::text_out(dc, x, y, run);
  return extent.cx;
}

// The client rectangle of a button in its parent's client coordinates.
p::Rect rect_in_parent(p::WindowHandle hwnd) {
  const p::Rect r = p::get_window_rect(hwnd);
  const p::WindowHandle parent = p::get_parent(hwnd);
  // A window without a parent keeps its screen coordinates.
  if (!parent) return r;
  const p::Point tl = p::screen_to_client(parent, r.top_left());
  return p::Rect::from_size(tl.x, tl.y, r.width(), r.height());
}

// A user button's place is painted by its parent: its rectangle is invalidated there, and
// when the inside of it was not already due to be painted, only the ring around it is.
void repaint_user_button_place(p::WindowHandle hwnd) {
  const p::WindowHandle parent = p::get_parent(hwnd);
  if (!parent) return;
  const p::Rect r = rect_in_parent(hwnd);
  const p::Rect inner = r.inflate(-2, -2);
  p::Region update;
  p::get_update_rgn(parent, update, false);
  // This has to be read before the invalidation below, which would itself put the inner rectangle
  // into the update region. Validating the inside without the test would cancel a repaint the
  // parent still owed.
  const bool met = update.intersects(inner);
  p::invalidate_rect(parent, &r, true);
  if (!met) p::validate_rect(parent, &inner);
}

void invalidate_face(p::WindowHandle hwnd, const ButtonControlData& d) {
  if ((p::get_style(hwnd) & p::WS_VISIBLE) == 0) return;
  const p::Rect client = p::get_client_rect(hwnd);
  switch (d.kind) {
    case ButtonKind::check_box:
    case ButtonKind::radio_button: {
      // Pressing or checking changes the mark alone, so the label beside it is not invalidated.
      const p::Rect mark{client.left, client.top, client.left + aspect_width(client.height()), client.bottom};
      p::invalidate_rect(hwnd, &mark, true);
      break;
    }
    case ButtonKind::user_button: repaint_user_button_place(hwnd); break;
    default: p::invalidate_rect(hwnd, nullptr, true); break;
  }
}

// The label moves one pixel right and down while pressed, and the frame moves with it. Code that
// removes the frame must therefore ask for it before the pressed flag changes.
p::Rect focus_frame(const ButtonControlData& d) { return d.pressed ? d.frame_rect.offset(1, 1) : d.frame_rect; }

void draw_focus_frame(p::DcHandle dc, const ButtonControlData& d) {
  p::frame_rect(dc, focus_frame(d), p::get_stock_object(p::GRAY_BRUSH));
}

void button_draw(p::WindowHandle hwnd, p::DcHandle dc, const ButtonControlData& d) {
  const p::Rect client = p::get_client_rect(hwnd);
  if (d.kind == ButtonKind::user_button) {
    // The parent has painted the face, so the pressed look is an inversion of what is already
    // there.
    if (d.pressed) p::invert_rect(dc, client);
    return;
  }
  const std::uint32_t style = p::get_style(hwnd);
  const bool grayed_flag = p::get_window_word(hwnd, kButtonGrayedWord) == 1;
  // Disabling the window grays a push button. Check boxes and radio buttons look at the grayed
  // word alone.
  const bool grayed = is_push(d.kind) ? (grayed_flag || (style & p::WS_DISABLED) != 0) : grayed_flag;
  std::string text = button_text(hwnd);
  const int saved = p::save_dc(dc);
  const TextFont font(dc, d.style_word, d.emphasis);
  const p::ColorRef text_colour = colour_of_number(d.colour_number);
  // The fixed light gray needs a push button, a colour number below 16 and a display of at least
  // 96 dots per inch. Number 7 shifted right by four is 0 and qualifies; 23 gives 1 and takes the
  // application colour.
  const bool light_gray_face = is_push(d.kind) && (d.colour_number >> 4) == 0 && p::get_device_caps(dc, p::LOGPIXELSY) >= 96;
  const p::ColorRef face = light_gray_face ? p::rgb(192, 192, 192) : application_colour(d.colour_number);
  p::set_text_color(dc, text_colour);
  p::set_bk_color(dc, face);
  const p::GdiHandle brush = p::create_solid_brush(face);
  const int pressed_shift = d.pressed ? 1 : 0;
  if (!is_push(d.kind)) {
    p::fill_rect(dc, client, brush);
    draw_check_mark(dc, d.kind == ButtonKind::radio_button ? 1 : 0, client.left, client.top, client.height(),
                    d.checked, d.pressed);
    // Set again so that the label gets these colours whatever drawing the mark left in the DC.
    p::set_text_color(dc, text_colour);
    p::set_bk_color(dc, face);
    draw_mnemonic_text(dc, d.text_rect.left + pressed_shift, d.text_rect.top + pressed_shift, text, grayed, true,
                       d.style_word, d.emphasis);
  } else {
    // Drops characters from the end until the label fits. With a start of 0 and drawing off, the
    // returned x position is the label's width.
    while (!text.empty() &&
           draw_mnemonic_text(dc, 0, 0, text, false, false, d.style_word, d.emphasis) > d.text_rect.width())
      text.pop_back();
    const p::GdiHandle old_brush = p::select_object(dc, brush);
    draw_3d_frame(dc, d.kind == ButtonKind::default_push_button, client.top + 4, client.bottom - 4, client.left + 2,
                  client.right - 2, d.pressed, face);
    p::select_object(dc, old_brush);
    p::select_object(dc, p::get_stock_object(p::BLACK_PEN));
    p::set_bk_color(dc, face);
    p::set_text_color(dc, text_colour);
    const int width = draw_mnemonic_text(dc, 0, 0, text, false, false, d.style_word, d.emphasis);
    // Centres the label: between 3 and 97, a width of 40 gives (3 + 97 - 40) / 2 = 30, or 31 once
    // the pressed shift is added.
    const int x = (d.text_rect.left + d.text_rect.right - width) / 2;
    draw_mnemonic_text(dc, x + pressed_shift, d.text_rect.top + pressed_shift, text, grayed, true, d.style_word,
                       d.emphasis);
  }
  // The brush is deleted only after the DC has its earlier objects back, since GDI does not delete
  // an object that is still selected.
  p::restore_dc(dc, saved);
  p::delete_object(brush);
}

// Paints the face now (and the focus frame while focused), when redrawing is on.
void repaint_now(p::WindowHandle hwnd, const ButtonControlData& d) {
  if (!d.redraw || (p::get_style(hwnd) & p::WS_VISIBLE) == 0) return;
  const p::DcHandle dc = p::get_dc(hwnd);
  if (!dc) return;
  button_draw(hwnd, dc, d);
  if (d.focus) draw_focus_frame(dc, d);
  p::release_dc(hwnd, dc);
}

// A change of the pressed state is shown: a user button's client area is inverted, the face
// of any other button invalidated.
void show_pressed_change(p::WindowHandle hwnd, const ButtonControlData& d, p::DcHandle user_dc = 0) {
  if (d.kind == ButtonKind::user_button) {
    const p::DcHandle dc = user_dc ? user_dc : p::get_dc(hwnd);
    if (!dc) return;
    p::invert_rect(dc, p::get_client_rect(hwnd));
    if (!user_dc) p::release_dc(hwnd, dc);
    return;
  }
  invalidate_face(hwnd, d);
}

void notify_click(p::WindowHandle hwnd) {
  const p::WindowHandle parent = p::get_parent(hwnd);
  if (!parent) return;
  // The high word of 0 is the standard clicked notification; the low word names the button's
  // window.
  p::send_message(parent, p::WM_COMMAND, p::get_dlg_ctrl_id(hwnd), p::make_lparam(hwnd, 0));
}

// Sets the pressed state and shows it; a release of a press that began on the button clicks.
void button_set_pressed(p::WindowHandle hwnd, bool pressed) {
  ButtonControlData* d = data_of(hwnd);
  if (!d) return;
  // Taken before own_press is cleared below. A button pressed by BM_SETSTATE has no press of its
  // own, so releasing it does not click.
  const bool click = !pressed && d->own_press;
  if (!pressed) d->own_press = false;
  if (d->pressed != pressed) {
    d->pressed = pressed;
    show_pressed_change(hwnd, *d);
  }
  // Comes last, because the parent's handler may destroy the button; the data is not touched
  // afterwards.
  if (click) notify_click(hwnd);
}

// Follows the pointer until the button goes up, then clicks if the control is still pressed. The
// body runs at least once, so even a very short press is registered.
void button_track_mouse(p::WindowHandle hwnd) {
  ButtonControlData* d = data_of(hwnd);
  if (!d) return;
  d->own_press = true;
  const bool user = d->kind == ButtonKind::user_button;
  const p::DcHandle dc = user ? p::get_dc(hwnd) : 0;
  // No capture: the loop reads the pointer itself until the button goes up.
  do {
    d = data_of(hwnd);
    if (!d) break;
    const p::Point at = p::screen_to_client(hwnd, p::get_cursor_pos());
    // A radio button stays pressed wherever the pointer goes, so releasing outside it still
    // clicks. The other kinds follow the pointer, and a release outside cancels the press.
    const bool now = d->kind == ButtonKind::radio_button || p::get_client_rect(hwnd).contains(at);
    if (now != d->pressed) {
      d->pressed = now;
      show_pressed_change(hwnd, *d, dc);
      // The loop does not return to the message loop, so an invalidated face would stay stale
      // without this. A user button has already been inverted directly.
      if (!user) p::update_window(hwnd);
    }
  } while (!support::left_button_released());
  if (dc) p::release_dc(hwnd, dc);
  d = data_of(hwnd);
  if (!d) return;
  if (d->pressed)
    button_set_pressed(hwnd, false);
  else
    d->own_press = false;
}

int text_width(p::WindowHandle hwnd, const ButtonControlData& d, const std::string& text) {
  // Style word 0 counts fixed character cells: five characters in 8-pixel cells make 40. The same
  // estimate serves when no DC can be had.
  if (d.style_word == 0) return static_cast<int>(text.size()) * display_cell().width;
  const p::DcHandle dc = p::get_dc(hwnd);
  if (!dc) return static_cast<int>(text.size()) * display_cell().width;
  int width = 0;
  {
    // The inner block makes the font go back before the DC is released.
    const TextFont font(dc, d.style_word, d.emphasis);
    width = p::get_text_extent(dc, text).cx;
  }
  p::release_dc(hwnd, dc);
  return width;
}

// Computes where the label and the focus frame go, and enlarges a push button that is too low for
// its text line. It finds the data through the window, so the block must already be attached.
void button_autosize(p::WindowHandle hwnd) {
  ButtonControlData* d = data_of(hwnd);
  if (!d) return;
  p::Rect client = p::get_client_rect(hwnd);
  d->frame_rect = d->text_rect = client;
  if (d->kind == ButtonKind::user_button) return;
  const std::string text = button_text(hwnd);
  // The minimum of half a cell keeps the focus frame visible when the text is empty.
  int width = std::max(text_width(hwnd, *d, text), display_cell().width / 2);
  if (!is_push(d->kind)) {
    const int mark = aspect_width(client.height());
    // One and a quarter times the mark's width in whole numbers: 16 gives 80, 40, then 20. The
    // label begins there and may run to the right edge, while the focus frame closes around the
    // measured width.
    const int gap = mark * 5 / 2 / 2;
    width = std::min(width, client.width() - gap);
    d->frame_rect.left += gap;
    d->text_rect = d->frame_rect;
    d->frame_rect.right = d->frame_rect.left + width;
    return;
  }
  const int line = d->style_word == 0 ? display_cell().height : style_line_height(false, d->style_word);
  const int spare = (client.height() - line) / 2;
  // A push button needs at least 3 pixels above and below its line, a default one 4, to leave room
  // for its border.
  const int needed = std::max(d->kind == ButtonKind::default_push_button ? 4 : 3, spare);
  p::Rect frame = client;
  frame.top += needed;
  frame.bottom = frame.top + line;
  frame = frame.inflate(-3, 0);
  d->text_rect = frame;
  width = std::min(width, frame.width());
  const int narrow = (frame.width() - width) / 2;
  d->frame_rect = frame.inflate(-narrow, 0);
  if (needed > spare) {
    // Grows the window evenly about its middle. A default button 14 high with a 12-pixel line has
    // spare 1 and needs 4, so it moves up 3 and becomes 20 high. The line at 4 to 16 computed
    // above is then centred, and another call finds spare 4 and changes nothing.
    const int grow = needed - spare;
    const p::Rect r = rect_in_parent(hwnd);
    p::move_window(hwnd, r.left, r.top - grow, r.width(), r.height() + 2 * grow, false);
    client = p::get_client_rect(hwnd);
  }
}

p::LResult button_create(p::WindowHandle hwnd) {
  ButtonState& s = state();
  const std::uint16_t block = s.blocks.make();
  ButtonControlData& d = s.blocks.at(block);
  d.kind = button_kind_of_style(p::get_style(hwnd));
  // Attached before the sizing call below, which would otherwise find no data and return without
  // setting the rectangles.
  s.blocks.attach(hwnd, block);
  p::set_window_word(hwnd, kButtonGrayedWord, 0);
  button_autosize(hwnd);
  return 0;
}

}  // namespace

// Tests single bits in a fixed order, so the first match wins: style 3 has bits 2 and 1 set and
// gives a check box, not a default push button.
ButtonKind button_kind_of_style(std::uint32_t style) {
  if (style & 8) return ButtonKind::user_button;
  if (style & 2) return ButtonKind::check_box;
  if (style & 4) return ButtonKind::radio_button;
  if (style & 1) return ButtonKind::default_push_button;
  return ButtonKind::push_button;
}

// Draws or measures text in which "&" underlines the next character and "&&" stands for one "&".
// It returns the x position after the last run. "&Save" becomes an underlined "S" and then "ave",
// while "A&&B" stays one run, "A&B".
int draw_mnemonic_text(p::DcHandle dc, int x, int y, std::string_view text, bool grayed, bool draw, int style_word,
                       int emphasis) {
  std::string run;
  const auto flush = [&] {
    x += draw_run(dc, x, y, run, grayed, draw);
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      run += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '&') {
      run += '&';
      ++i;
      continue;
    }
    flush();
    if (i + 1 >= text.size()) break;  // a trailing "&" underlines nothing
    FontCache underline;
    // Style word 0 is the restoring call, so at least 1 is passed to get an underlined font even
    // for text in the default style.
    select_font_style(false, dc, std::max(style_word, 1), emphasis | 4, underline);
    x += draw_run(dc, x, y, text.substr(i + 1, 1), grayed, draw);
    select_font_style(false, dc, 0, 0, underline);
    ++i;
  }
  flush();
  return x;
}

const ButtonControlData* button_data(p::WindowHandle hwnd) { return data_of(hwnd); }

bool register_button_class() {
  return register_control_class(kButtonClassName, BUTTQ7, kButtonExtraBytes, p::IDC_ARROW);
}

p::LResult BUTTQ7(p::WindowHandle hwnd, std::uint16_t message, p::WParam wparam, p::LParam lparam) {
  // Handled before the lookup, because a window being created has no data yet.
  if (message == p::WM_CREATE) return create_control(hwnd, message, wparam, lparam, button_create);
  ButtonControlData* d = data_of(hwnd);
  // A button whose creation the event handler took has no state: it behaves as a plain window.
  if (!d) return p::def_window_proc(hwnd, message, wparam, lparam);
  switch (message) {
    case p::WM_DESTROY:
      state().blocks.drop(hwnd);
      return p::def_window_proc(hwnd, message, wparam, lparam);
    case p::WM_SETFOCUS: {
      p::Rect client = p::get_client_rect(hwnd);
      if (const p::WindowHandle parent = p::get_parent(hwnd))
        p::send_message(parent, kButtonFocusNotice, hwnd, reinterpret_cast<p::LParam>(&client));
      // The parent's handler ran inside the send and may have destroyed the button, so the earlier
      // pointer cannot be used.
      d = data_of(hwnd);
      if (d && !d->focus) {
        d->focus = true;
        forget_last_list();
        if (const p::DcHandle dc = p::get_dc(hwnd)) {
          draw_focus_frame(dc, *d);
          p::release_dc(hwnd, dc);
        }
      }
      return 0;
    }
    case p::WM_KILLFOCUS:
      if (d->focus) {
        d->focus = false;
        if (d->kind == ButtonKind::user_button) {
          repaint_user_button_place(hwnd);
        } else {
          // Computed while the pressed flag still holds, so it covers the place where the frame
          // was drawn.
          const p::Rect frame = focus_frame(*d);
          p::invalidate_rect(hwnd, &frame, false);
        }
        // Losing the focus abandons a press: letting go of the space bar afterwards does not
        // click.
        d->own_press = false;
        if (d->pressed) {
          d->pressed = false;
          show_pressed_change(hwnd, *d);
        }
      }
      return 0;
    // The flag is obeyed by repaint_now; invalidate_face does not consult it.
    case p::WM_SETREDRAW: d->redraw = wparam != 0; return 0;
    case p::WM_SETTEXT:
      if (d->kind == ButtonKind::user_button) return 0;
      // The default procedure stores the text first, because the sizing call reads it back from
      // the window.
      p::def_window_proc(hwnd, message, wparam, lparam);
      button_autosize(hwnd);
      if ((d = data_of(hwnd))) invalidate_face(hwnd, *d);
      return 0;
    case p::WM_PAINT: {
      p::PaintStruct ps;
      const p::DcHandle dc = p::begin_paint(hwnd, ps);
      if (dc) {
        button_draw(hwnd, dc, *d);
        if (d->focus) draw_focus_frame(dc, *d);
      }
      p::end_paint(hwnd, ps);
      return 0;
    }
    case p::WM_ERASEBKGND:
    // Neither background nor border is drawn separately. A user button depends on this, as its
    // face is what the parent painted.
    case p::WM_NCPAINT: return 0;
    case p::WM_KEYDOWN:
      if (wparam == p::VK_SPACE) {
        d->own_press = true;
        // A held key repeats this message; the test keeps a user button from being inverted again
        // each time.
        if (!d->pressed) {
          d->pressed = true;
          show_pressed_change(hwnd, *d);
        }
      }
      return 0;
    case p::WM_KEYUP:
      if (wparam == p::VK_SPACE && d->own_press) button_set_pressed(hwnd, false);
      return 0;
    case p::WM_LBUTTONDOWN:
    // The second press of a double click is a press like the first, so a double click
    // clicks twice, each time from a press on the button.
    case p::WM_LBUTTONDBLCLK: button_track_mouse(hwnd); return 0;
    case p::WM_LBUTTONUP:
      if (d->own_press) button_set_pressed(hwnd, false);
      return 0;
    case p::BM_GETCHECK: return d->checked ? 1 : 0;
    case p::BM_SETCHECK:
      // Clicking does not change the mark; the parent has to answer the click by sending this
      // message. Any nonzero value checks.
      if (d->kind != ButtonKind::user_button && d->checked != (wparam != 0)) {
        d->checked = wparam != 0;
        invalidate_face(hwnd, *d);
      }
      return 0;
    case p::BM_GETSTATE: return d->pressed ? 1 : 0;
    case p::BM_SETSTATE:
      if (d->kind != ButtonKind::user_button && d->pressed != (wparam != 0)) {
        d->pressed = wparam != 0;
        // A press ended by message is forgotten, so a later key or mouse release does not click.
        if (!d->pressed) d->own_press = false;
        repaint_now(hwnd, *d);
      }
      return 0;
    case kButtonSetFontAndColours:
      d->style_word = wparam;
      // The low byte of lparam is the emphasis and bits 16 to 23 are the colour number: 0x00070001
      // gives emphasis 1 and colour 7. No repaint is requested here, so the new look appears with
      // the next painting.
      d->emphasis = static_cast<std::uint8_t>(lparam & 0xFF);
      d->colour_number = static_cast<std::uint8_t>((lparam >> 16) & 0xFF);
      button_autosize(hwnd);
      return 0;
    default: return p::def_window_proc(hwnd, message, wparam, lparam);
  }
}

void reset_button_state() { state() = ButtonState{}; }

}  // namespace z5::controls
