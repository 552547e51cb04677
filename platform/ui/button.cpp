// The "Button" control class: push and default push buttons, check boxes (two- and
// three-state), radio buttons and group boxes, drawn as Windows 3.0 drew them.
//
// A button clicks (BN_CLICKED to its parent) only when it is released from the pressed
// state: a press by the mouse released over it, or Space pressed and released while it has
// the focus. A stray button-up or key-up does nothing.
#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace z5::platform {
namespace {

// Window words: the font, then the state.
constexpr int kFontWord = 0;
constexpr int kStateWord = 2;
// Holds 0 for clear, 1 for checked and 2 for the third state.
constexpr std::uint16_t kCheckMask = 0x0003;
// The pressed look, kept apart from kMouseDown and kSpaceDown: dragging the mouse off the button
// clears this bit while the press goes on.
constexpr std::uint16_t kPushed = 0x0004;
constexpr std::uint16_t kFocus = 0x0008;
constexpr std::uint16_t kMouseDown = 0x0010;  // pressed by the left button (captured)
constexpr std::uint16_t kSpaceDown = 0x0020;  // pressed by the space bar

std::uint32_t type_of(WindowHandle hwnd) { return get_style(hwnd) & BS_TYPEMASK; }
std::uint16_t state_of(WindowHandle hwnd) { return get_window_word(hwnd, kStateWord); }
void set_state(WindowHandle hwnd, std::uint16_t s) { set_window_word(hwnd, kStateWord, s); }

bool is_radio(std::uint32_t t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool is_check(std::uint32_t t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }

void redraw(WindowHandle hwnd) {
  invalidate_rect(hwnd, nullptr, false);
  update_window(hwnd);
}

// The single path for state changes after creation. Bits are cleared before others are set, and a
// call that changes nothing returns without painting. With 0x0009 (checked, focused), clearing
// 0x0003 and setting 2 gives 0x000A.
void change_state(WindowHandle hwnd, std::uint16_t clear, std::uint16_t set) {
  const std::uint16_t old = state_of(hwnd);
  const std::uint16_t now = static_cast<std::uint16_t>((old & ~clear) | set);
  if (now == old) return;
  set_state(hwnd, now);
  // kMouseDown and kSpaceDown are not drawn, so a change in them alone needs no repaint.
  if ((old ^ now) & (kCheckMask | kPushed | kFocus)) redraw(hwnd);
}

// Auto buttons change their own check before the owner hears of the click.
void click(WindowHandle hwnd) {
  const std::uint32_t t = type_of(hwnd);
  const std::uint16_t check = state_of(hwnd) & kCheckMask;
  if (t == BS_AUTOCHECKBOX) {
    send_message(hwnd, BM_SETCHECK, check ? 0 : 1, 0);
  } else if (t == BS_AUTO3STATE) {
    // Cycles 0, 1, 2 and back to 0.
    send_message(hwnd, BM_SETCHECK, static_cast<WParam>((check + 1) % 3), 0);
  } else if (t == BS_AUTORADIOBUTTON) {
    // Check this one and clear the other automatic radio buttons of its group.
    const WindowHandle parent = get_parent(hwnd);
    // Walks back to the sibling that carries WS_GROUP, or to the first sibling when none does, as
    // that is where the group starts.
    WindowHandle first = hwnd;
    while (!(get_style(first) & WS_GROUP)) {
      WindowHandle prev = get_window(first, GW_HWNDPREV);
      if (prev == 0) break;
      first = prev;
    }
    for (WindowHandle c = first; c != 0; c = get_window(c, GW_HWNDNEXT)) {
      // The next WS_GROUP sibling starts another group. The first one may carry the flag itself
      // and must not stop the loop.
      if (c != first && (get_style(c) & WS_GROUP)) break;
      if (c != hwnd && get_parent(c) == parent && get_class_name(c) == "Button" && type_of(c) == BS_AUTORADIOBUTTON)
        send_message(c, BM_SETCHECK, 0, 0);
    }
    send_message(hwnd, BM_SETCHECK, 1, 0);
  }
  // This comes last because the parent's handler may destroy the button; nothing in click or its
  // callers uses the handle afterwards.
  if (WindowHandle parent = get_parent(hwnd))
    send_message(parent, WM_COMMAND, get_dlg_ctrl_id(hwnd), make_lparam(hwnd, BN_CLICKED));
}

// ---- Drawing ----

GdiHandle control_brush(WindowHandle hwnd, DcHandle dc) {
  // The parent may set text colours in the DC while answering, so callers apply the disabled grey
  // after this. A zero answer becomes the white brush. Callers do not delete what they get.
  const WindowHandle parent = get_parent(hwnd);
  LResult b = parent ? send_message(parent, WM_CTLCOLOR, dc, make_lparam(hwnd, CTLCOLOR_BTN))
                     : def_window_proc(hwnd, WM_CTLCOLOR, dc, make_lparam(hwnd, CTLCOLOR_BTN));
  return b ? static_cast<GdiHandle>(b) : get_stock_object(WHITE_BRUSH);
}

void fill_color(DcHandle dc, const Rect& r, ColorRef c) {
  if (r.empty()) return;
  GdiHandle b = create_solid_brush(c);
  fill_rect(dc, r, b);
  delete_object(b);
}

// The far end is left out: from 0 to 10 covers pixels 0 to 9. vline works alike.
void hline(DcHandle dc, int x1, int x2, int y, ColorRef c) { fill_color(dc, {x1, y, x2, y + 1}, c); }
void vline(DcHandle dc, int x, int y1, int y2, ColorRef c) { fill_color(dc, {x, y1, x + 1, y2}, c); }

void focus_around(DcHandle dc, Rect text, const Rect& client) {
  Rect f{text.left - 1, text.top, text.right + 1, text.bottom};
  f = intersect(f, client);
  if (!f.empty()) draw_focus_rect(dc, f);
}

void paint_push(WindowHandle hwnd, DcHandle dc, std::uint16_t state, bool is_default) {
  const Rect r = get_client_rect(hwnd);
  if (r.width() < 4 || r.height() < 4) return;
  const ColorRef frame = get_sys_color(COLOR_WINDOWFRAME);
  // The black border with its corners cut, twice as thick for the default button.
  const int thick = is_default ? 2 : 1;
  for (int i = 0; i < thick; ++i) {
    // The lines stop one pixel short of the corners, which stay unpainted: at 40 by 20 the top
    // line covers x 1 to 38 and the left one y 1 to 18.
    hline(dc, r.left + 1, r.right - 1, r.top + i, frame);
    hline(dc, r.left + 1, r.right - 1, r.bottom - 1 - i, frame);
    vline(dc, r.left + i, r.top + 1, r.bottom - 1, frame);
    vline(dc, r.right - 1 - i, r.top + 1, r.bottom - 1, frame);
  }
  const Rect face = r.inflate(-thick, -thick);
  fill_color(dc, face, get_sys_color(COLOR_BTNFACE));
  const ColorRef light = get_sys_color(COLOR_BTNHIGHLIGHT), shadow = get_sys_color(COLOR_BTNSHADOW);
  int shift = 0;
  if (state & kPushed) {
    hline(dc, face.left, face.right, face.top, shadow);
    vline(dc, face.left, face.top, face.bottom, shadow);
    shift = 1;
  } else {
    hline(dc, face.left, face.right - 1, face.top, light);
    vline(dc, face.left, face.top, face.bottom - 1, light);
    // Two shadow lines along the bottom and right; the inner pair starts one pixel further in,
    // which gives the ends a slanted edge.
    for (int i = 0; i < 2; ++i) {
      hline(dc, face.left + i, face.right, face.bottom - 1 - i, shadow);
      vline(dc, face.right - 1 - i, face.top + i, face.bottom, shadow);
    }
  }
  // A zero font word means none was set, and the DC keeps its own font.
  if (GdiHandle font = get_window_word(hwnd, kFontWord)) select_object(dc, font);
  set_bk_mode(dc, TRANSPARENT);
  set_text_color(dc, is_window_enabled(hwnd) ? get_sys_color(COLOR_BTNTEXT) : get_sys_color(COLOR_GRAYTEXT));
  const Rect area = face.inflate(-2, -1).offset(shift, shift);
  const Rect text = draw_control_text(dc, window_text_raw(hwnd), area, TEXT_CENTER | TEXT_VCENTER);
  if (state & kFocus) focus_around(dc, text, face.inflate(-1, -1));
}

void paint_box(WindowHandle hwnd, DcHandle dc, std::uint16_t state, std::uint32_t type) {
  const Rect r = get_client_rect(hwnd);
  const GdiHandle brush = control_brush(hwnd, dc);  // also sets the DC's text colours
  fill_rect(dc, r, brush);
  if (GdiHandle font = get_window_word(hwnd, kFontWord)) select_object(dc, font);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  // The box is 12 pixels, or the window's height if that is less: in a height of 20 it starts 4
  // pixels down, in a height of 8 it fills it.
  const int box = std::min(12, std::max(0, r.height()));
  const bool left_text = (get_style(hwnd) & BS_LEFTTEXT) != 0;
  const int bx = left_text ? r.right - box : r.left;
  const int by = r.top + (r.height() - box) / 2;
  const ColorRef frame = get_sys_color(COLOR_WINDOWFRAME);
  const int check = state & kCheckMask;
  if (is_radio(type)) {
    GdiHandle pen = create_pen(PS_SOLID, 1, frame);
    // The former pen and brush are kept so they can be selected back before the new pen is
    // deleted, since GDI objects must not be deleted while selected into a DC.
    GdiHandle op = select_object(dc, pen);
    GdiHandle ob = select_object(dc, brush);
    ellipse(dc, bx, by, bx + box, by + box);
    if (check) {
      GdiHandle dot = create_solid_brush(frame);
      select_object(dc, dot);
      ellipse(dc, bx + 3, by + 3, bx + box - 3, by + box - 3);
      select_object(dc, brush);
      delete_object(dot);
    }
    if (state & kPushed) {
      GdiHandle thick = create_pen(PS_SOLID, 1, frame);
      // Without the null brush the inner ring would be filled and cover the dot.
      select_object(dc, get_stock_object(NULL_BRUSH));
      select_object(dc, thick);
      ellipse(dc, bx + 1, by + 1, bx + box - 1, by + box - 1);
      select_object(dc, pen);
      delete_object(thick);
    }
    select_object(dc, ob);
    select_object(dc, op);
    delete_object(pen);
  } else {
    const Rect b{bx, by, bx + box, by + box};
    GdiHandle fb = create_solid_brush(frame);
    frame_rect(dc, b, fb);
    if (state & kPushed) frame_rect(dc, b.inflate(-1, -1), fb);
    delete_object(fb);
    if (check == 2) {
      fill_color(dc, b.inflate(-2, -2), get_sys_color(COLOR_BTNSHADOW));
    } else if (check == 1) {
      // Windows 3.0 marks a check box with a cross.
      GdiHandle pen = create_pen(PS_SOLID, 1, frame);
      GdiHandle op = select_object(dc, pen);
      // GDI lines leave out their end point, so the ends lie one step beyond: in a box of 12 at
      // 0,0 the strokes run from 1,1 to 10,10 and from 10,1 to 1,10, inside the frame.
      move_to(dc, b.left + 1, b.top + 1);
      line_to(dc, b.right - 1, b.bottom - 1);
      move_to(dc, b.right - 2, b.top + 1);
      line_to(dc, b.left, b.bottom - 1);
      select_object(dc, op);
      delete_object(pen);
    }
  }
  set_bk_mode(dc, TRANSPARENT);
  if (!is_window_enabled(hwnd)) set_text_color(dc, get_sys_color(COLOR_GRAYTEXT));
  const int gap = box + tm.ave_char_width / 2;
  Rect area = left_text ? Rect{r.left, r.top, r.right - gap, r.bottom} : Rect{r.left + gap, r.top, r.right, r.bottom};
  const Rect text = draw_control_text(dc, window_text_raw(hwnd), area, TEXT_VCENTER | (left_text ? TEXT_RIGHT : 0));
  if (state & kFocus) focus_around(dc, text, r);
}

// The order matters: the frame is drawn, the stretch behind the label is wiped, and the label is
// written there. The inside is not filled, so what is already there stays.
void paint_group(WindowHandle hwnd, DcHandle dc) {
  const Rect r = get_client_rect(hwnd);
  const GdiHandle brush = control_brush(hwnd, dc);
  if (GdiHandle font = get_window_word(hwnd, kFontWord)) select_object(dc, font);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  GdiHandle fb = create_solid_brush(get_sys_color(COLOR_WINDOWFRAME));
  // The top line runs through the middle of the label: at a text height of 16 it lies 8 pixels
  // down.
  frame_rect(dc, {r.left, r.top + tm.height / 2, r.right, r.bottom}, fb);
  delete_object(fb);
  const std::string& label = window_text_raw(hwnd);
  if (label.empty()) return;
  const Rect area{r.left + tm.ave_char_width, r.top, r.right - tm.ave_char_width, r.top + tm.height};
  Rect need = draw_control_text(dc, label, area, TEXT_CALCRECT);
  need.right = std::min(need.right + 2, area.right);
  fill_rect(dc, {need.left - 1, r.top, need.right, r.top + tm.height}, brush);
  set_bk_mode(dc, TRANSPARENT);
  if (!is_window_enabled(hwnd)) set_text_color(dc, get_sys_color(COLOR_GRAYTEXT));
  draw_control_text(dc, label, area, 0);
}

// A type that is neither group, check nor radio is painted as a push button, in step with the
// default in dlg_code.
void paint(WindowHandle hwnd, DcHandle dc) {
  const std::uint32_t t = type_of(hwnd);
  const std::uint16_t s = state_of(hwnd);
  if (t == BS_GROUPBOX) paint_group(hwnd, dc);
  else if (is_check(t) || is_radio(t)) paint_box(hwnd, dc, s, t);
  else paint_push(hwnd, dc, s, t == BS_DEFPUSHBUTTON);
}

LResult dlg_code(std::uint32_t t) {
  switch (t) {
    case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX: return DLGC_STATIC;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: return DLGC_BUTTON;
    default: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  }
}

// Lets go of a press without clicking (focus lost, mode cancelled).
void cancel_press(WindowHandle hwnd) {
  const std::uint16_t s = state_of(hwnd);
  // Capture is released only if this button still holds it, so another window's capture is left
  // alone.
  if (s & kMouseDown && get_capture() == hwnd) release_capture();
  if (s & (kMouseDown | kSpaceDown)) change_state(hwnd, kMouseDown | kSpaceDown | kPushed, 0);
}

LResult button_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam) {
  const std::uint32_t t = type_of(hwnd);
  switch (message) {
    case WM_CREATE: set_state(hwnd, 0); return 0;
    case WM_PAINT: {
      Painter p(hwnd);
      paint(hwnd, p.dc());
      return 0;
    }
    // Reports the background as done; the paint code fills what it needs, and erasing first would
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return dlg_code(t);
    case WM_NCHITTEST:
      // A group box is only a picture: clicks go through to what lies beneath.
      if (t == BS_GROUPBOX) return HTTRANSPARENT;
      return def_window_proc(hwnd, message, wparam, lparam);
    // With CS_DBLCLKS the second of two quick presses arrives as a double click; treating it as a
    // press keeps fast clicking from losing clicks.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (t == BS_GROUPBOX) return 0;
      if (get_focus() != hwnd) set_focus(hwnd);
      // Moving the focus sends messages whose handlers may destroy the button.
      if (!is_window(hwnd)) return 0;
      set_capture(hwnd);
      change_state(hwnd, 0, kMouseDown | kPushed);
      return 0;
    case WM_MOUSEMOVE:
      // Dragging out lifts the button and dragging back presses it again, while kMouseDown
      // remembers that the press began here.
      if (state_of(hwnd) & kMouseDown) {
        const bool inside = get_client_rect(hwnd).contains(lparam_to_point(lparam));
        change_state(hwnd, inside ? 0 : kPushed, inside ? kPushed : 0);
      }
      return 0;
    case WM_LBUTTONUP: {
      // Read before the state is cleared, because kPushed decides below. The clearing comes before
      // click, so the parent finds the button already released.
      const std::uint16_t s = state_of(hwnd);
      if (!(s & kMouseDown)) return 0;
      if (get_capture() == hwnd) release_capture();
      const bool inside = get_client_rect(hwnd).contains(lparam_to_point(lparam));
      change_state(hwnd, kMouseDown | kPushed, 0);
      if (inside && (s & kPushed)) click(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      // Auto-repeat sends more key-downs while Space is held, and a mouse press may be under way;
      // both are ignored.
      if (wparam == VK_SPACE && t != BS_GROUPBOX && !(state_of(hwnd) & (kSpaceDown | kMouseDown)))
        change_state(hwnd, 0, kSpaceDown | kPushed);
      return 0;
    case WM_KEYUP:
      if (wparam == VK_SPACE && (state_of(hwnd) & kSpaceDown)) {
        // BM_SETSTATE can lift the button while Space is down, and then the release does not
        // click.
        const bool pushed = state_of(hwnd) & kPushed;
        change_state(hwnd, kSpaceDown | kPushed, 0);
        if (pushed) click(hwnd);
      }
      return 0;
    case WM_CHAR: return 0;
    case WM_SETFOCUS: change_state(hwnd, 0, kFocus); return 0;
    case WM_KILLFOCUS:
      cancel_press(hwnd);
      change_state(hwnd, kFocus, 0);
      return 0;
    case WM_CANCELMODE: cancel_press(hwnd); return 0;
    case WM_ENABLE:
      if (!wparam) cancel_press(hwnd);
      redraw(hwnd);
      return 0;
    case WM_SETTEXT: {
      LResult r = def_window_proc(hwnd, message, wparam, lparam);
      redraw(hwnd);
      return r;
    }
    case WM_SETFONT:
      // The handle is stored, not owned: the button never deletes the font.
      set_window_word(hwnd, kFontWord, wparam);
      if (lparam) redraw(hwnd);
      return 0;
    case WM_GETFONT: return get_window_word(hwnd, kFontWord);
    case BM_GETCHECK: return (is_check(t) || is_radio(t)) ? (state_of(hwnd) & kCheckMask) : 0;
    case BM_SETCHECK: {
      if (!is_check(t) && !is_radio(t)) return 0;
      int v = wparam;
      // A value above 2 counts as checked, and 2 becomes 1 on a type without a third state.
      if (v > 2) v = 1;
      if (v == 2 && t != BS_3STATE && t != BS_AUTO3STATE) v = 1;
      change_state(hwnd, kCheckMask, static_cast<std::uint16_t>(v));
      return 0;
    }
    case BM_GETSTATE: return state_of(hwnd) & (kCheckMask | kPushed | kFocus);
    case BM_SETSTATE:
      // Changes the look alone: it neither starts a press nor sends a click.
      change_state(hwnd, wparam ? 0 : kPushed, wparam ? kPushed : 0);
      return 0;
    case BM_SETSTYLE: {
      const std::uint32_t style = get_style(hwnd);
      // Replaces the type bits and keeps the rest of the style, so the default look can move from
      // one push button to another.
      const std::uint32_t now = (style & ~BS_TYPEMASK) | (wparam & BS_TYPEMASK);
      if (now != style) {
        set_style(hwnd, now);
        if (lparam) redraw(hwnd);
      }
      return 0;
    }
    default: return def_window_proc(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void register_button_class() {
  if (get_class_info("Button")) return;
  WindowClass c;
  c.name = "Button";
  c.style = CS_GLOBALCLASS | CS_DBLCLKS;
  c.proc = button_proc;
  // Room for two 16-bit words, the font at offset 0 and the state at offset 2.
  c.window_extra = 4;
  c.cursor = load_system_cursor(IDC_ARROW);
  register_class(c);
}

}  // namespace z5::platform
