// The combo box: an edit line (or, for CBS_DROPDOWNLIST, the selected line drawn as static
// text) over a list box that is always shown (CBS_SIMPLE) or drops down below it. The edit
// line is the box's own: characters, Backspace and a length limit, enough for the file and
// format names dialogs take.
#include <algorithm>
#include <map>

#include "platform/ui/cursor.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/listbox.h"
#include "platform/ui/paint.h"

namespace z5::platform {

namespace {


// The state of one box, made at WM_NCCREATE and erased at WM_NCDESTROY. The lines themselves live
// in the list window; text is what the edit line shows.
struct ComboData {
  WindowHandle list = 0;
  std::uint32_t kind = CBS_SIMPLE;
  std::string text;
  std::size_t limit = 0;  // 0: no limit
  bool dropped = false;
  bool focused = false;
  int drop_height = 0;
  int edit_height = 0;
  GdiHandle font = 0;
  bool list_vscroll = false;  // the box was made with WS_VSCROLL, which belongs to its list
};

struct ComboState {
  std::map<WindowHandle, ComboData> boxes;
};

ComboState& cstate() {
  static ComboState s;
  return s;
}

// The pointer stays good while other boxes come and go, as map entries do not move, but it dies
// with its own box. A message sent out can destroy the box, so callers look it up again after a
// send before they go on using it.
ComboData* data_of(WindowHandle h) {
  auto it = cstate().boxes.find(h);
  return it == cstate().boxes.end() ? nullptr : &it->second;
}

int button_width() { return get_system_metrics(SM_CXVSCROLL); }

// The parent gets the control's id in wparam, the box's handle in the low word of lparam and the
// code in the high word.
void notify(WindowHandle h, std::uint16_t code) {
  send_message(get_parent(h), WM_COMMAND, get_dlg_ctrl_id(h), make_lparam(h, code));
}

// The caret sits after the last character, since typing and Backspace work only at the end. The
// start at 3, 2 must match where paint_combo puts the text, and the font must be the same, or the
// caret drifts from the text.
void place_caret(WindowHandle h, const ComboData& d) {
  if (d.kind == CBS_DROPDOWNLIST || !d.focused) return;
  const DcHandle dc = get_dc(h);
  int x = 3;
  if (dc != 0) {
    select_object(dc, d.font ? d.font : get_stock_object(SYSTEM_FONT));
    x += get_text_extent(dc, d.text).cx;
    release_dc(h, dc);
  }
  set_caret_pos(x, 2);
}

void changed_look(WindowHandle h) {
  invalidate_rect(h, nullptr, true);
  if (ComboData* d = data_of(h)) place_caret(h, *d);
}

// The edit line takes the selected line's text.
void take_selection(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr) return;
  const LResult sel = send_message(d->list, LB_GETCURSEL, 0, 0);
  if ((d = data_of(h)) == nullptr) return;
  // A negative answer means no line is selected, which empties the edit line.
  d->text = sel >= 0 ? list_box_text(d->list, static_cast<int>(sel)) : std::string();
  changed_look(h);
}

void close_dropdown(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr || !d->dropped) return;
  // Cleared before the capture and the window are touched, so a nested call from those steps
  // returns at once.
  d->dropped = false;
  if (get_capture() == d->list) release_capture();
  show_window(d->list, SW_HIDE);
  changed_look(h);
}

void open_dropdown(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr || d->dropped || d->kind == CBS_SIMPLE) return;
  // Sent before the list appears, so the parent can still fill it. The handler may also destroy
  // the box or open the list itself, hence the second look at the data.
  notify(h, CBN_DROPDOWN);
  if ((d = data_of(h)) == nullptr || d->dropped) return;
  const Rect r = get_window_rect(h);
  d->dropped = true;
  // The list is a popup, so it is placed in screen coordinates: directly under the box and as wide
  // as it.
  set_window_pos(d->list, HWND_TOP, r.left, r.bottom, r.width(), d->drop_height,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
  const LResult sel = send_message(d->list, LB_GETCURSEL, 0, 0);
  if (sel >= 0) send_message(d->list, LB_SETCURSEL, static_cast<WParam>(sel), 0);
  // With the capture the list also gets mouse input from outside its own window.
  if ((d = data_of(h))) set_capture(d->list);
}

void toggle_dropdown(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr) return;
  if (d->dropped) close_dropdown(h);
  else open_dropdown(h);
}

void paint_combo(WindowHandle h) {
  Painter paint(h);
  ComboData* d = data_of(h);
  const DcHandle dc = paint.dc();
  if (d == nullptr || dc == 0) return;
  const int saved = save_dc(dc);
  const Rect all = get_client_rect(h);
  const int bw = d->kind == CBS_SIMPLE ? 0 : button_width();
  // The edit line and the button share one border line: with a width of 100 and a button of 17,
  // the edit line ends at 84 and the button starts at 83. A simple box has no button and uses the
  // full width.
  const Rect edit{0, 0, all.right - (bw ? bw - 1 : 0), std::min(all.bottom, d->edit_height)};
  // The parent may set colours on the DC and return a brush. This comes after save_dc, so its
  // changes are undone at the end.
  GdiHandle brush = static_cast<GdiHandle>(send_message(get_parent(h), WM_CTLCOLOR, dc, make_lparam(h, CTLCOLOR_EDIT)));
  if ((d = data_of(h)) == nullptr) return;
  // An answer that is no brush falls back to white.
  if (brush == 0 || object_kind(brush) != GdiKind::brush) brush = get_stock_object(WHITE_BRUSH);
  fill_rect(dc, edit, brush);
  GdiHandle frame = create_solid_brush(get_sys_color(COLOR_WINDOWFRAME));
  frame_rect(dc, edit, frame);
  select_object(dc, d->font ? d->font : get_stock_object(SYSTEM_FONT));
  set_bk_mode(dc, TRANSPARENT);
  const Rect inner = edit.inflate(-2, -2);
  // A drop-down list has no caret, so the highlight and the focus rectangle show the focus
  // instead.
  if (d->kind == CBS_DROPDOWNLIST && d->focused && !d->text.empty()) {
    GdiHandle hb = create_solid_brush(get_sys_color(COLOR_HIGHLIGHT));
    fill_rect(dc, inner, hb);
    delete_object(hb);
    set_text_color(dc, get_sys_color(COLOR_HIGHLIGHTTEXT));
  } else if (!is_window_enabled(h)) {
    set_text_color(dc, get_sys_color(COLOR_GRAYTEXT));
  }
  // A second save level keeps the clipping to the text alone; the button drawn afterwards lies
  // outside that rectangle.
  int saved_clip = save_dc(dc);
  intersect_clip_rect(dc, inner.left, inner.top, inner.right, inner.bottom);
  text_out(dc, 3, 2, d->text);
  restore_dc(dc, saved_clip);
  if (d->kind == CBS_DROPDOWNLIST && d->focused) draw_focus_rect(dc, inner);
  if (bw) {
    const Rect b{all.right - bw, 0, all.right, edit.bottom};
    GdiHandle face = create_solid_brush(get_sys_color(COLOR_BTNFACE));
    fill_rect(dc, b, face);
    delete_object(face);
    frame_rect(dc, b, frame);
    // Swapping the two edge colours makes the button look pressed while the list is down.
    GdiHandle light = create_solid_brush(get_sys_color(d->dropped ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT));
    GdiHandle dark = create_solid_brush(get_sys_color(d->dropped ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
    fill_rect(dc, {b.left + 1, b.top + 1, b.right - 1, b.top + 2}, light);
    fill_rect(dc, {b.left + 1, b.top + 1, b.left + 2, b.bottom - 1}, light);
    fill_rect(dc, {b.left + 1, b.bottom - 2, b.right - 1, b.bottom - 1}, dark);
    fill_rect(dc, {b.right - 2, b.top + 1, b.right - 1, b.bottom - 1}, dark);
    delete_object(light);
    delete_object(dark);
    // The arrow: a small solid triangle pointing down.
    GdiHandle black = create_solid_brush(get_sys_color(COLOR_BTNTEXT));
    const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2 - 1;
    // The rows are 7, 5, 3 and 1 pixels wide, each one pixel further in on both sides.
    for (int i = 0; i < 4; ++i) fill_rect(dc, {cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, black);
    delete_object(black);
  }
  delete_object(frame);
  restore_dc(dc, saved);
}

// ---- The messages, one function each ----

LResult on_nccreate(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  auto* cs = lparam_pointer<CreateStruct>(lparam);
  ComboData d;
  // The low two style bits hold the kind; a box made with none of them set becomes a simple one.
  d.kind = cs ? (cs->style & 0x3) : CBS_SIMPLE;
  if (d.kind == 0) d.kind = CBS_SIMPLE;
  d.edit_height = detail::item_height_for_font(0) + 4;
  // The height asked for covers the edit line and the dropped list. With a line height of 16 the
  // edit line takes 20, so a box of 100 leaves 80 for the list, while a box of 20 leaves nothing
  // and gets the minimum of 18.
  d.drop_height = std::max(cs ? cs->cy - d.edit_height : 0, detail::item_height_for_font(0) + 2);
  d.list_vscroll = cs && (cs->style & WS_VSCROLL);
  // Stored before the creation goes on, because on_create fails without it.
  cstate().boxes[h] = std::move(d);
  // Scroll bars are the list's: the box itself draws none beside its edit line.
  if (const std::uint32_t style = get_style(h); style & (WS_VSCROLL | WS_HSCROLL))
    set_style(h, style & ~(WS_VSCROLL | WS_HSCROLL));
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_create(WindowHandle h, LParam lparam) {
  auto* cs = lparam_pointer<CreateStruct>(lparam);
  ComboData* d = data_of(h);
  if (d == nullptr || cs == nullptr) return -1;
  register_listbox_class();
  // The list holds the lines, so sorting is passed on to it as a list style.
  const std::uint32_t sort = (cs->style & CBS_SORT) ? LBS_SORT : 0;
  const std::uint32_t vscroll = d->list_vscroll ? WS_VSCROLL : 0;
  const Rect c = get_client_rect(h);
  WindowHandle list = 0;
  if (d->kind == CBS_SIMPLE) {
    // Starts one pixel up, so that its border lies on the edit line's. For a client height of 100
    // and an edit line of 20 it runs from 19 to 100, a height of 81.
    list = create_window("ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER | vscroll | LBS_NOTIFY | sort, 0,
                         d->edit_height - 1, c.width(), std::max(1, c.height() - d->edit_height + 1), h,
                         kComboListId);
  } else {
    list = create_window("ListBox", "", WS_POPUP | WS_BORDER | vscroll | LBS_NOTIFY | sort, 0, 0, c.width(),
                         d->drop_height, h, 0);
    // Ties the popup to this box; on_command handles the picked and dismissed codes that close it.
    detail::list_box_set_dropdown_of(list, h);
  }
  if ((d = data_of(h)) == nullptr || list == 0) return -1;
  d->list = list;
  // The box shrinks to its edit line here, and the rest of the height asked for lives on in
  // drop_height. A simple box keeps its size, since its list is inside it.
  if (d->kind != CBS_SIMPLE)
    set_window_pos(h, 0, 0, 0, get_window_rect(h).width(), d->edit_height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

LResult on_destroy(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  if (ComboData* d = data_of(h); d && d->list && is_window(d->list)) {
    const WindowHandle list = d->list;
    // Cleared first, so that messages arriving while the list is destroyed find no list handle in
    // the data.
    d->list = 0;
    destroy_window(list);
  }
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_ncdestroy(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  // The data lasts through WM_DESTROY and goes here; from then on data_of returns null and the
  // handlers fall back to their empty answers.
  cstate().boxes.erase(h);
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_ctlcolor(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  // The box's own list asks here (a drop-down list reports to the box): its colours are
  // the dialog's to choose, as for any other list.
  if (const WindowHandle parent = get_parent(h)) return send_message(parent, msg, wparam, lparam);
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_setfont(WindowHandle h, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  d->font = wparam;
  send_message(d->list, WM_SETFONT, wparam, lparam);
  // lparam tells whether to repaint now; without it the new font shows at the next paint.
  if (lparam) invalidate_rect(h, nullptr, true);
  return 0;
}

LResult on_getfont(WindowHandle h) {
  ComboData* d = data_of(h);
  return d ? d->font : 0;
}

LResult on_settext(WindowHandle h, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  const char* t = lparam_pointer<const char>(lparam);
  // The text of a drop-down list follows its selection and cannot be set on its own.
  if (d->kind == CBS_DROPDOWNLIST) return CB_ERR;
  d->text = t ? t : "";
  // Longer text is cut, not refused: with a limit of 8, a text of 12 characters keeps the first 8.
  if (d->limit && d->text.size() > d->limit) d->text.resize(d->limit);
  changed_look(h);
  return 1;
}

LResult on_gettext(WindowHandle h, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  char* buf = lparam_pointer<char>(lparam);
  if (d == nullptr || buf == nullptr || wparam == 0) return 0;
  // wparam counts the closing NUL: a buffer of 5 gets 4 characters of "abcdef" and the NUL, and
  // the answer is 4.
  const std::size_t n = std::min<std::size_t>(d->text.size(), wparam - 1u);
  std::copy_n(d->text.data(), n, buf);
  buf[n] = '\0';
  return static_cast<LResult>(n);
}

LResult on_gettextlength(WindowHandle h) {
  ComboData* d = data_of(h);
  return d ? static_cast<LResult>(d->text.size()) : 0;
}

LResult on_setfocus_or_killfocus(WindowHandle h, std::uint16_t msg) {
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  d->focused = msg == WM_SETFOCUS;
  if (d->kind != CBS_DROPDOWNLIST) {
    if (d->focused) {
      // The caret is created hidden, then placed, then shown, so it first appears at the right
      // spot. Its height leaves 2 pixels above and below: 16 for an edit line of 20.
      create_caret(h, 0, 1, d->edit_height - 4);
      place_caret(h, *d);
      show_caret(h);
    } else {
      destroy_caret();
    }
  }
  if (msg == WM_KILLFOCUS) close_dropdown(h);
  invalidate_rect(h, nullptr, true);
  // Comes last, because the parent may destroy the box in answer and nothing here uses the data
  // afterwards.
  notify(h, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
  return 0;
}

LResult on_lbuttondown_or_lbuttondblclk(WindowHandle h, LParam lparam) {
  // Taking the focus runs other handlers, so the data is looked up only after it.
  if (get_focus() != h) set_focus(h);
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  const Point p = lparam_to_point(lparam);
  // A drop-down list opens from a click anywhere on it, an editable one only from its button: with
  // a width of 100 and a button of 17, from x = 83 on.
  if (d->kind == CBS_DROPDOWNLIST || (d->kind == CBS_DROPDOWN && p.x >= get_client_rect(h).right - button_width()))
    toggle_dropdown(h);
  return 0;
}

LResult on_syskeydown(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  if ((wparam == VK_DOWN || wparam == VK_UP) && (lparam & KF_ALTDOWN_BIT)) {
    toggle_dropdown(h);
    return 0;
  }
  // Other system keys must reach the default procedure to keep their usual effect.
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_keydown(WindowHandle h, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  switch (wparam) {
    case VK_F4: toggle_dropdown(h); return 0;
    case VK_RETURN:
    case VK_ESCAPE: close_dropdown(h); return 0;
    case VK_HOME:
    case VK_END:
      // With an edit line and the list closed, Home and End do nothing; in the other cases they
      // move through the list.
      if (d->kind != CBS_DROPDOWNLIST && !d->dropped) return 0;
      [[fallthrough]];
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    // These keys work on the list even while it is hidden. When it reports LBN_SELCHANGE,
    // on_command brings the new line into the edit line.
    case VK_NEXT: send_message(d->list, WM_KEYDOWN, wparam, lparam); return 0;
    default: return 0;
  }
}

LResult on_char(WindowHandle h, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return 0;
  if (d->kind == CBS_DROPDOWNLIST) {
    // Typed characters go to the list; control characters are dropped.
    if (wparam >= 0x20) send_message(d->list, WM_CHAR, wparam, lparam);
    return 0;
  }
  if (wparam == VK_BACK) {
    // Nothing changed, so the parent gets no edit notifications; a character refused at the limit
    // is treated the same way.
    if (d->text.empty()) return 0;
    d->text.pop_back();
  } else if (wparam >= 0x20) {
    if (d->limit && d->text.size() >= d->limit) return 0;
    d->text.push_back(static_cast<char>(wparam));
  } else {
    return 0;
  }
  changed_look(h);
  notify(h, CBN_EDITUPDATE);
  notify(h, CBN_EDITCHANGE);
  return 0;
}

LResult on_command(WindowHandle h, LParam lparam) {
  ComboData* d = data_of(h);
  // Only messages from the box's own list count: the low word of lparam is the sender, the high
  // word its code.
  if (d == nullptr || loword(lparam) != d->list) return 0;
  switch (hiword(lparam)) {
    case LBN_SELCHANGE:
      // The text is taken over before the parent hears of it, so a parent that reads the text in
      // answer gets the new line.
      take_selection(h);
      notify(h, CBN_SELCHANGE);
      break;
    case LBN_DBLCLK: notify(h, CBN_DBLCLK); break;
    case detail::kDropdownPicked:
    case detail::kDropdownDismissed: close_dropdown(h); break;
    default: break;
  }
  return 0;
}

LResult on_cb_limittext(WindowHandle h, WParam wparam) {
  ComboData* d = data_of(h);
  if (d == nullptr || d->kind == CBS_DROPDOWNLIST) return CB_ERR;
  // Text already longer than the new limit stays; typing is refused until Backspace brings it
  // below. A limit of 0 lifts the restriction.
  d->limit = wparam;
  return 1;
}

LResult on_cb_showdropdown(WindowHandle h, WParam wparam) {
  if (wparam) open_dropdown(h);
  else close_dropdown(h);
  return 1;
}

LResult on_cb_getdroppedstate(WindowHandle h) {
  ComboData* d = data_of(h);
  return d && d->dropped ? 1 : 0;
}

LResult on_cb_geteditsel(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr || d->kind == CBS_DROPDOWNLIST) return CB_ERR;
  // There is no selected range, so start and end are both the end of the text: 3 and 3 for "abc".
  return make_lparam(static_cast<std::uint16_t>(d->text.size()), static_cast<std::uint16_t>(d->text.size()));
}

LResult on_cb_seteditsel(WindowHandle h) {
  ComboData* d = data_of(h);
  return d == nullptr || d->kind == CBS_DROPDOWNLIST ? CB_ERR : 1;
}

// The messages about the lines go on to the list, under its own numbers.
LResult on_cb_list_message(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return CB_ERR;
  // at() throws for a message that is not in the table, so a message routed here by combo_proc
  // needs an entry as well.
  static const std::map<std::uint16_t, std::uint16_t> to_list = {
      {CB_ADDSTRING, LB_ADDSTRING},       {CB_INSERTSTRING, LB_INSERTSTRING}, {CB_DELETESTRING, LB_DELETESTRING},
      {CB_DIR, LB_DIR},                   {CB_GETCOUNT, LB_GETCOUNT},         {CB_GETCURSEL, LB_GETCURSEL},
      {CB_GETLBTEXT, LB_GETTEXT},         {CB_GETLBTEXTLEN, LB_GETTEXTLEN},   {CB_FINDSTRING, LB_FINDSTRING},
      {CB_GETITEMDATA, LB_GETITEMDATA},   {CB_SETITEMDATA, LB_SETITEMDATA}};
  const WindowHandle list = d->list;
  const LResult r = send_message(list, to_list.at(msg), wparam, lparam);
  // When the list has no selection after a deletion, the edit line is emptied. The answer to the
  // deletion is already kept in r.
  if (msg == CB_DELETESTRING && send_message(list, LB_GETCURSEL, 0, 0) < 0) take_selection(h);
  return r;
}

LResult on_cb_resetcontent(WindowHandle h) {
  ComboData* d = data_of(h);
  if (d == nullptr) return CB_ERR;
  send_message(d->list, LB_RESETCONTENT, 0, 0);
  // Only a drop-down list loses its text with its lines; an editable box keeps what it shows.
  if ((d = data_of(h)) && d->kind == CBS_DROPDOWNLIST) take_selection(h);
  return CB_OKAY;
}

LResult on_cb_setcursel_or_selectstring(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ComboData* d = data_of(h);
  if (d == nullptr) return CB_ERR;
  const LResult r = send_message(d->list, msg == CB_SETCURSEL ? LB_SETCURSEL : LB_SELECTSTRING, wparam, lparam);
  // CB_SETCURSEL updates the text even on a negative answer, since clearing the selection must
  // clear the edit line too. A search that finds nothing leaves the text as it was.
  if (r >= 0 || msg == CB_SETCURSEL) take_selection(h);
  return r;
}

// ---- The procedure ----

LResult combo_proc(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  switch (msg) {
    case WM_NCCREATE: return on_nccreate(h, msg, wparam, lparam);
    case WM_CREATE: return on_create(h, lparam);
    case WM_DESTROY: return on_destroy(h, msg, wparam, lparam);
    case WM_NCDESTROY: return on_ncdestroy(h, msg, wparam, lparam);
    case WM_CTLCOLOR: return on_ctlcolor(h, msg, wparam, lparam);
    case WM_PAINT: paint_combo(h); return 0;
    // Reports the background as erased, because paint_combo fills the edit line and the button
    // itself; a separate erase would flicker.
    case WM_ERASEBKGND: return 1;
    // Asks the dialog to leave arrow keys and characters to the box instead of using them to move
    // between controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT: return on_setfont(h, wparam, lparam);
    case WM_GETFONT: return on_getfont(h);
    case WM_SETTEXT: return on_settext(h, lparam);
    case WM_GETTEXT: return on_gettext(h, wparam, lparam);
    case WM_GETTEXTLENGTH: return on_gettextlength(h);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return on_setfocus_or_killfocus(h, msg);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: return on_lbuttondown_or_lbuttondblclk(h, lparam);
    case WM_SYSKEYDOWN: return on_syskeydown(h, msg, wparam, lparam);
    case WM_KEYDOWN: return on_keydown(h, wparam, lparam);
    case WM_CHAR: return on_char(h, wparam, lparam);
    case WM_COMMAND: return on_command(h, lparam);
    case CB_LIMITTEXT: return on_cb_limittext(h, wparam);
    case CB_SHOWDROPDOWN: return on_cb_showdropdown(h, wparam);
    case CB_GETDROPPEDSTATE: return on_cb_getdroppedstate(h);
    case CB_GETEDITSEL: return on_cb_geteditsel(h);
    case CB_SETEDITSEL: return on_cb_seteditsel(h);
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_DELETESTRING:
    case CB_DIR:
    case CB_GETCOUNT:
    case CB_GETCURSEL:
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
    case CB_FINDSTRING:
    case CB_GETITEMDATA:
    case CB_SETITEMDATA: return on_cb_list_message(h, msg, wparam, lparam);
    case CB_RESETCONTENT: return on_cb_resetcontent(h);
    case CB_SETCURSEL:
    case CB_SELECTSTRING: return on_cb_setcursel_or_selectstring(h, msg, wparam, lparam);
    default: return def_window_proc(h, msg, wparam, lparam);
  }
}

}  // namespace

std::string combo_box_text(WindowHandle combo, int index) {
  ComboData* d = data_of(combo);
  return d ? list_box_text(d->list, index) : std::string();
}

void register_combobox_class() {
  // The box creates a ListBox as part of itself, so that class must exist first. Calling this
  // again is harmless, as a class already there is left alone.
  register_listbox_class();
  if (get_class_info("ComboBox")) return;
  WindowClass c;
  c.name = "ComboBox";
  // A second quick click then arrives as WM_LBUTTONDBLCLK, which is handled like a single one, so
  // fast clicks keep toggling the list.
  c.style = CS_DBLCLKS;
  c.proc = combo_proc;
  c.cursor = load_system_cursor(IDC_ARROW);
  register_class(c);
}

namespace detail {
// Forgets the data without destroying any window; a box that still exists is then treated as one
// without data.
void reset_combobox_state() { cstate() = ComboState{}; }
}  // namespace detail

}  // namespace z5::platform
