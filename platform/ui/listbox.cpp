// The list box control and the directory lists of dialogs.
#include "platform/ui/listbox.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/os/codepage.h"
#include "platform/ui/cursor.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/os/paths.h"

namespace z5::platform {

namespace {

constexpr int kTextMargin = 2;

struct Item {
  std::string text;
  // The program's own value; it moves with the line when others are inserted or removed.
  std::uint32_t data = 0;
  bool selected = false;  // multiple selection only
};

// One list window's state, made at WM_NCCREATE and erased at WM_NCDESTROY. Any call that can send
// messages may destroy the window, so a ListData pointer has to be fetched again with data_of
// after such a call.
struct ListData {
  std::vector<Item> items;
  int caret = -1;  // the current line; in single selection also the selected one
  // Index of the first line shown; update_scroll keeps it within 0 .. lines - visible lines.
  int top = 0;
  // 0 stands for the System font. The list does not own the handle and never deletes it.
  GdiHandle font = 0;
  int item_height = 0;
  // Off between WM_SETREDRAW 0 and 1: contents and positions go on changing, but repaint does
  // nothing.
  bool redraw = true;
  bool focused = false;
  bool tracking = false;       // the left button went down on the list
  bool wants_vscroll = false;  // created with WS_VSCROLL: the bar shows when lines overflow
  WindowHandle combo = 0;      // the combo box this list drops down for
};

struct ListboxState {
  // A map keeps its entries in place when others come and go, so creating or destroying another
  // list does not move this one's data.
  std::map<WindowHandle, ListData> lists;
};

ListboxState& lstate() {
  static ListboxState s;
  return s;
}

// Null before creation, after destruction and for windows that are no list box.
ListData* data_of(WindowHandle h) {
  auto& m = lstate().lists;
  auto it = m.find(h);
  return it == m.end() ? nullptr : &it->second;
}

bool is_multi(WindowHandle h) { return (get_style(h) & LBS_MULTIPLESEL) != 0; }

// Sorted lines compare as Windows-1252 upper case, byte by byte.
int compare_upper(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Through unsigned bytes, so accented letters above 0x7F sort after ASCII instead of as
    // negative numbers.
    const int x = ansi_upper(static_cast<std::uint8_t>(a[i]));
    const int y = ansi_upper(static_cast<std::uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal beginning the shorter text comes first: "ABC" before "abcd".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An empty prefix matches any line.
bool starts_with_upper(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && compare_upper(text.substr(0, prefix.size()), prefix) == 0;
}

// Counts whole lines only, but at least one so that paging and scrolling still move in a tiny
// window. A height of 100 with lines of 16 gives 6.
int visible_lines(WindowHandle h, const ListData& d) {
  return std::max(1, get_client_rect(h).height() / std::max(1, d.item_height));
}

void repaint(WindowHandle h, const ListData& d) {
  if (d.redraw) invalidate_rect(h, nullptr, true);
}

// Clamps the top line, shows or hides the scroll bar and sets its range.
void update_scroll(WindowHandle h) {
  ListData* d = data_of(h);
  if (d == nullptr) return;
  const int n = static_cast<int>(d->items.size());
  const int vis = visible_lines(h, *d);
  // With 10 lines and 4 visible, the top line can be 0 to 6.
  const int max_top = std::max(0, n - vis);
  d->top = std::clamp(d->top, 0, max_top);
  if (d->wants_vscroll) {
    const std::uint32_t style = get_style(h);
    // The bar is there only while lines overflow. The style is set only when it differs, which
    // keeps the frame from changing on every update.
    const bool need = n > vis;
    if (need != ((style & WS_VSCROLL) != 0)) set_style(h, need ? style | WS_VSCROLL : style & ~WS_VSCROLL);
    // The style change may have run code that destroyed the list.
    if ((d = data_of(h)) == nullptr) return;
  }
  set_scroll_range(h, SB_VERT, 0, max_top, false);
  set_scroll_pos(h, SB_VERT, d->top, d->redraw);
}

// Takes any number, since update_scroll clamps it, and repaints only if the top line really moved.
void set_top(WindowHandle h, int top) {
  ListData* d = data_of(h);
  if (d == nullptr) return;
  const int old = d->top;
  d->top = top;
  update_scroll(h);
  if ((d = data_of(h)) && d->top != old) repaint(h, *d);
}

void ensure_visible(WindowHandle h, int index) {
  ListData* d = data_of(h);
  if (d == nullptr || index < 0) return;
  const int vis = visible_lines(h, *d);
  if (index < d->top) set_top(h, index);
  else if (index >= d->top + vis) set_top(h, index - vis + 1);
}

// Whom the list reports to: its parent, or the combo box it drops down for.
WindowHandle owner_of(WindowHandle h) {
  const ListData* d = data_of(h);
  return d && d->combo ? d->combo : get_parent(h);
}

// Reports without LBS_NOTIFY are dropped, except LBN_ERRSPACE. The receiver runs before this
// returns and may destroy the list, so callers do this last or check afterwards.
void notify(WindowHandle h, std::uint16_t code) {
  if (code != LBN_ERRSPACE && !(get_style(h) & LBS_NOTIFY)) return;
  send_message(owner_of(h), WM_COMMAND, get_dlg_ctrl_id(h), make_lparam(h, code));
}

// Gives the index where the line ended up. Inserting can send messages through update_scroll, so
// `d` must not be used after that call.
int add_line(WindowHandle h, ListData& d, std::string text, int at, bool sorted) {
  const int n = static_cast<int>(d.items.size());
  if (sorted) {
    // Puts a line after those equal to it: "b" into "A", "B", "C" goes to index 2. The search
    // relies on the lines being in order already.
    auto it = std::upper_bound(d.items.begin(), d.items.end(), text,
                               [](const std::string& t, const Item& i) { return compare_upper(t, i.text) < 0; });
    at = static_cast<int>(it - d.items.begin());
  } else if (at < 0 || at > n) {
    at = n;
  }
  d.items.insert(d.items.begin() + at, Item{std::move(text), 0, false});
  // Keeps the current line on the same text when the new line lands at or above it.
  if (d.caret >= at) ++d.caret;
  update_scroll(h);
  if (ListData* dd = data_of(h)) repaint(h, *dd);
  return at;
}

// The first line after `start` (wrapping round; -1 from the first line) whose text begins
// with `prefix`.
int find_prefix(const ListData& d, int start, std::string_view prefix) {
  const int n = static_cast<int>(d.items.size());
  if (n == 0) return -1;
  if (start < -1 || start >= n) start = -1;
  // The start line itself comes last: with 3 lines and start 1 the order is 2, 0, 1. A single
  // match is therefore found even when it is the current line.
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    if (starts_with_upper(d.items[static_cast<std::size_t>(i)].text, prefix)) return i;
  }
  return -1;
}

// Moves the current line; single selection selects it. True when it changed.
bool move_caret(WindowHandle h, int index) {
  // Sends no notification; that is left to the caller, because changes made by the program are not
  // reported while those made by the user are.
  ListData* d = data_of(h);
  if (d == nullptr || d->items.empty()) return false;
  // Callers may ask for a line beyond either end, such as one before the first with the Up key.
  index = std::clamp(index, 0, static_cast<int>(d->items.size()) - 1);
  if (index == d->caret) return false;
  d->caret = index;
  repaint(h, *d);
  ensure_visible(h, index);
  return true;
}

// True only when the current line moved, so Down on the last line reports nothing. Without a
// current line, the arrow and page keys go to the first line.
bool key_moves(WindowHandle h, std::uint8_t vk) {
  ListData* d = data_of(h);
  if (d == nullptr || d->items.empty()) return false;
  const int n = static_cast<int>(d->items.size());
  const int vis = visible_lines(h, *d);
  const int c = d->caret;
  int to = c;
  switch (vk) {
    case VK_UP:
    case VK_LEFT: to = c < 0 ? 0 : c - 1; break;
    case VK_DOWN:
    case VK_RIGHT: to = c < 0 ? 0 : c + 1; break;
    case VK_PRIOR: to = c < 0 ? 0 : c - std::max(1, vis - 1); break;
    case VK_NEXT: to = c < 0 ? 0 : c + std::max(1, vis - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return false;
  }
  return move_caret(h, to);
}

// -1 above the list or below its last line. With top 5, height 16 and y 40 the line is 5 + 2 = 7.
int line_at(WindowHandle, const ListData& d, int y) {
  if (y < 0) return -1;
  const int i = d.top + y / std::max(1, d.item_height);
  return i < static_cast<int>(d.items.size()) ? i : -1;
}

void paint_list(WindowHandle h) {
  Painter paint(h);
  ListData* d = data_of(h);
  const DcHandle dc = paint.dc();
  if (d == nullptr || dc == 0) return;
  const Rect all = get_client_rect(h);
  const int saved = save_dc(dc);
  // The owner gives the background brush and may set the text colour in the DC meanwhile, so the
  // colour is read only after this. Anything that is not a brush falls back to white.
  GdiHandle brush = static_cast<GdiHandle>(send_message(owner_of(h), WM_CTLCOLOR, dc, make_lparam(h, CTLCOLOR_LISTBOX)));
  if ((d = data_of(h)) == nullptr) return;
  if (brush == 0 || object_kind(brush) != GdiKind::brush) brush = get_stock_object(WHITE_BRUSH);
  fill_rect(dc, all, brush);
  const ColorRef text_color = is_window_enabled(h) ? get_text_color(dc) : get_sys_color(COLOR_GRAYTEXT);
  select_object(dc, d->font ? d->font : get_stock_object(SYSTEM_FONT));
  set_bk_mode(dc, TRANSPARENT);
  const bool multi = is_multi(h);
  const int n = static_cast<int>(d->items.size());
  const int ih = std::max(1, d->item_height);
  // Goes on while a line's top edge is inside the window, so the last one may be cut off at the
  // bottom.
  for (int i = d->top, y = 0; i < n && y < all.bottom; ++i, y += ih) {
    const Item& item = d->items[static_cast<std::size_t>(i)];
    const Rect r{0, y, all.right, y + ih};
    // In single selection the current line is the selection and the `selected` flags are not
    // looked at.
    const bool selected = multi ? item.selected : i == d->caret;
    if (selected) {
      // The brush is made for this one line and must be deleted again, or each repaint would leave
      // GDI objects behind.
      GdiHandle hb = create_solid_brush(get_sys_color(COLOR_HIGHLIGHT));
      fill_rect(dc, r, hb);
      delete_object(hb);
      set_text_color(dc, get_sys_color(COLOR_HIGHLIGHTTEXT));
    } else {
      set_text_color(dc, text_color);
    }
    text_out(dc, kTextMargin, y, item.text);
    if (i == d->caret && d->focused) draw_focus_rect(dc, r);
  }
  restore_dc(dc, saved);
}

// Mouse: pick the line under the pointer (single selection, the tracking of a drag).
void track_to(WindowHandle h, int y) {
  ListData* d = data_of(h);
  if (d == nullptr || d->items.empty() || is_multi(h)) return;
  const int vis = visible_lines(h, *d);
  const int ih = std::max(1, d->item_height);
  int index = d->top + (y < 0 ? -1 : std::min(y / ih, vis));
  if (move_caret(h, index)) notify(h, LBN_SELCHANGE);
}

LResult button_down(WindowHandle h, LParam lparam, bool dbl) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  const Point p = lparam_to_point(lparam);
  if (d->combo != 0) {
    // A press outside a dropped list is not for its lines; the combo box is told so that it can
    // close the list.
    if (!get_client_rect(h).contains(p)) {
      send_message(d->combo, WM_COMMAND, 0, make_lparam(h, detail::kDropdownDismissed));
      return 0;
    }
    d->tracking = true;
    track_to(h, p.y);
    return 0;
  }
  if (get_focus() != h) set_focus(h);
  // Taking the focus sends messages to both windows, and their handlers may have destroyed this
  // list.
  if ((d = data_of(h)) == nullptr) return 0;
  const int index = line_at(h, *d, p.y);
  if (index < 0) return 0;
  if (is_multi(h)) {
    // The second press of a double click does not flip the line again, so it stays as the first
    // press left it.
    if (!dbl) {
      d->items[static_cast<std::size_t>(index)].selected = !d->items[static_cast<std::size_t>(index)].selected;
      d->caret = index;
      repaint(h, *d);
      notify(h, LBN_SELCHANGE);
    }
  } else {
    d->tracking = true;
    // With the capture, moves and the release arrive even when the pointer leaves the list.
    set_capture(h);
    if (move_caret(h, index)) notify(h, LBN_SELCHANGE);
  }
  // The handler of LBN_SELCHANGE may have closed the window already.
  if (dbl && is_window(h)) notify(h, LBN_DBLCLK);
  return 0;
}

// ---- The messages, one function each ----

LResult on_nccreate(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  auto* cs = lparam_pointer<CreateStruct>(lparam);
  ListData d;
  // Remembered here because update_scroll takes WS_VSCROLL off the window while all lines fit,
  // after which the style no longer tells.
  d.wants_vscroll = cs && (cs->style & WS_VSCROLL);
  d.redraw = !(cs && (cs->style & LBS_NOREDRAW));
  d.item_height = detail::item_height_for_font(0);
  // Has to be in place before the messages that follow creation, which look it up. Assigning also
  // replaces anything left under a reused handle.
  lstate().lists[h] = std::move(d);
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_ncdestroy(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  lstate().lists.erase(h);
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_setfont(WindowHandle h, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  d->font = wparam;
  d->item_height = detail::item_height_for_font(wparam);
  // Another line height changes how many lines fit, and with it the highest top line.
  update_scroll(h);
  if (lparam != 0) if ((d = data_of(h))) invalidate_rect(h, nullptr, true);
  return 0;
}

LResult on_getfont(WindowHandle h) {
  ListData* d = data_of(h);
  return d ? d->font : 0;
}

LResult on_setredraw(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  d->redraw = wparam != 0;
  // Shows in one go what changed while drawing was off.
  if (d->redraw) {
    update_scroll(h);
    invalidate_rect(h, nullptr, true);
  }
  return 0;
}

LResult on_mouseactivate(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  // Clicking a dropped list must not take the activation from the window its combo box is in.
  if (d && d->combo) return MA_NOACTIVATE;
  return def_window_proc(h, msg, wparam, lparam);
}

LResult on_setfocus_or_killfocus(WindowHandle h, std::uint16_t msg) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  d->focused = msg == WM_SETFOCUS;
  // The focus shows only as a rectangle on the current line; without one there is nothing to
  // redraw.
  if (d->caret >= 0) repaint(h, *d);
  notify(h, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
  return 0;
}

LResult on_mousemove(WindowHandle h, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  const Point p = lparam_to_point(lparam);
  // A dropped list follows the pointer whenever it is over the lines.
  if (d->combo != 0) {
    // Once the button is down the line also follows a pointer outside, which is how a dropped list
    // scrolls.
    if (get_client_rect(h).contains(p) || d->tracking) track_to(h, p.y);
  } else if (d->tracking && (wparam & MK_LBUTTON)) {
    track_to(h, p.y);
  }
  return 0;
}

LResult on_lbuttonup(WindowHandle h, LParam lparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  const bool was = d->tracking;
  // Cleared before anything is sent, as the combo box may do away with the list while it handles
  // the pick.
  d->tracking = false;
  if (d->combo != 0) {
    // A release counts as a pick inside the list if the press began there too, or else if it is
    // over a line. This allows pressing on the combo box, dragging into the list and letting go.
    if (get_client_rect(h).contains(lparam_to_point(lparam)) && (was || line_at(h, *d, lparam_to_point(lparam).y) >= 0))
      send_message(d->combo, WM_COMMAND, 0, make_lparam(h, detail::kDropdownPicked));
    return 0;
  }
  if (was && get_capture() == h) release_capture();
  return 0;
}

LResult on_cancelmode(WindowHandle h) {
  // Ends the drag but keeps the line it had reached.
  if (ListData* d = data_of(h)) d->tracking = false;
  if (get_capture() == h) release_capture();
  return 0;
}

LResult on_vscroll(WindowHandle h, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  const int vis = visible_lines(h, *d);
  const int n = static_cast<int>(d->items.size());
  // The targets may lie outside the range, since set_top clamps them: SB_BOTTOM asks for n and
  // ends at the last full page.
  switch (wparam) {
    case SB_LINEUP: set_top(h, d->top - 1); break;
    case SB_LINEDOWN: set_top(h, d->top + 1); break;
    case SB_PAGEUP: set_top(h, d->top - std::max(1, vis - 1)); break;
    case SB_PAGEDOWN: set_top(h, d->top + std::max(1, vis - 1)); break;
    case SB_TOP: set_top(h, 0); break;
    case SB_BOTTOM: set_top(h, n); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: set_top(h, static_cast<std::int16_t>(loword(lparam))); break;
    default: break;
  }
  return 0;
}

LResult on_keydown(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  if (wparam == VK_RETURN) {
    // Enter in a dialog list acts on the line as a double click does.
    if (d->combo == 0 && d->caret >= 0) notify(h, LBN_DBLCLK);
    return 0;
  }
  const std::uint8_t vk = static_cast<std::uint8_t>(wparam);
  // In multiple selection the keys move only the current line and not the selection, so no change
  // is reported.
  if (key_moves(h, vk) && !is_multi(h)) notify(h, LBN_SELCHANGE);
  return 0;
}

LResult on_char(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  // Control characters such as Return and Backspace are no search text.
  if (d == nullptr || wparam < 0x20) return 0;
  if (is_multi(h) && wparam == ' ') {
    if (d->caret >= 0) {
      Item& it = d->items[static_cast<std::size_t>(d->caret)];
      it.selected = !it.selected;
      repaint(h, *d);
      notify(h, LBN_SELCHANGE);
    }
    return 0;
  }
  const char c = static_cast<char>(wparam);
  const int to = find_prefix(*d, d->caret, std::string_view(&c, 1));
  if (to >= 0 && move_caret(h, to) && !is_multi(h)) notify(h, LBN_SELCHANGE);
  return 0;
}

// ---- The list messages ----

LResult on_lb_addstring_or_insertstring(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  const char* text = lparam_pointer<const char>(lparam);
  if (d == nullptr) return LB_ERR;
  const int n = static_cast<int>(d->items.size());
  // Taken as signed 16 bits, so 0xFFFF is -1 and add_line appends.
  const int at = static_cast<std::int16_t>(wparam);
  if (msg == LB_INSERTSTRING && at > n) return LB_ERR;
  // LB_INSERTSTRING keeps the place asked for even in a list with LBS_SORT.
  const bool sorted = msg == LB_ADDSTRING && (get_style(h) & LBS_SORT);
  return add_line(h, *d, text ? std::string(text) : std::string(), msg == LB_ADDSTRING ? n : at, sorted);
}

LResult on_lb_deletestring(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  const int at = static_cast<std::int16_t>(wparam);
  if (d == nullptr || at < 0 || at >= static_cast<int>(d->items.size())) return LB_ERR;
  d->items.erase(d->items.begin() + at);
  if (d->caret == at) d->caret = -1;
  else if (d->caret > at) --d->caret;
  update_scroll(h);
  if ((d = data_of(h)) == nullptr) return LB_ERR;
  repaint(h, *d);
  return static_cast<LResult>(d->items.size());
}

LResult on_lb_resetcontent(WindowHandle h) {
  ListData* d = data_of(h);
  if (d == nullptr) return 0;
  d->items.clear();
  d->caret = -1;
  d->top = 0;
  update_scroll(h);
  if ((d = data_of(h))) repaint(h, *d);
  return 0;
}

LResult on_lb_getcount(WindowHandle h) {
  ListData* d = data_of(h);
  return d ? static_cast<LResult>(d->items.size()) : 0;
}

LResult on_lb_gettext_or_gettextlen(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  const int at = static_cast<std::int16_t>(wparam);
  if (d == nullptr || at < 0 || at >= static_cast<int>(d->items.size())) return LB_ERR;
  const std::string& t = d->items[static_cast<std::size_t>(at)].text;
  if (msg == LB_GETTEXT) {
    char* buf = lparam_pointer<char>(lparam);
    if (buf == nullptr) return LB_ERR;
    // The message carries no buffer size: the caller must have room for the length from
    // LB_GETTEXTLEN plus one byte for the zero.
    std::memcpy(buf, t.data(), t.size());
    buf[t.size()] = '\0';
  }
  return static_cast<LResult>(t.size());
}

LResult on_lb_setcursel(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  if (d == nullptr || is_multi(h)) return LB_ERR;
  const int at = static_cast<std::int16_t>(wparam);
  // An index out of range, usually -1, clears the selection, and the answer is LB_ERR even then.
  if (at < 0 || at >= static_cast<int>(d->items.size())) {
    if (d->caret >= 0) {
      d->caret = -1;
      repaint(h, *d);
    }
    return LB_ERR;
  }
  move_caret(h, at);
  // move_caret returns early when the line is already current, yet it may have been scrolled out
  // of view.
  ensure_visible(h, at);
  return at;
}

LResult on_lb_getcursel(WindowHandle h) {
  ListData* d = data_of(h);
  return d && d->caret >= 0 ? d->caret : LB_ERR;
}

LResult on_lb_setsel(WindowHandle h, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  if (d == nullptr || !is_multi(h)) return LB_ERR;
  // Here the index is in lParam and wParam is the on or off flag. -1 means every line and leaves
  // the current line where it is.
  const int at = static_cast<std::int16_t>(loword(lparam));
  const int n = static_cast<int>(d->items.size());
  if (at >= n || at < -1) return LB_ERR;
  if (at == -1) {
    for (Item& it : d->items) it.selected = wparam != 0;
  } else {
    d->items[static_cast<std::size_t>(at)].selected = wparam != 0;
    d->caret = at;
  }
  repaint(h, *d);
  return 0;
}

LResult on_lb_getsel(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  const int at = static_cast<std::int16_t>(wparam);
  if (d == nullptr || at < 0 || at >= static_cast<int>(d->items.size())) return LB_ERR;
  return is_multi(h) ? (d->items[static_cast<std::size_t>(at)].selected ? 1 : 0) : (at == d->caret ? 1 : 0);
}

LResult on_lb_getselcount(WindowHandle h) {
  ListData* d = data_of(h);
  if (d == nullptr || !is_multi(h)) return LB_ERR;
  return std::count_if(d->items.begin(), d->items.end(), [](const Item& i) { return i.selected; });
}

LResult on_lb_getselitems(WindowHandle h, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  int* out = lparam_pointer<int>(lparam);
  if (d == nullptr || !is_multi(h) || out == nullptr) return LB_ERR;
  int k = 0;
  // wParam is the room in the caller's array, counted in ints. Indices come in rising order and
  // those that do not fit are left out.
  for (int i = 0; i < static_cast<int>(d->items.size()) && k < static_cast<int>(wparam); ++i)
    if (d->items[static_cast<std::size_t>(i)].selected) out[k++] = i;
  return k;
}

LResult on_lb_findstring_or_selectstring(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  const char* text = lparam_pointer<const char>(lparam);
  if (d == nullptr || text == nullptr) return LB_ERR;
  const int at = find_prefix(*d, static_cast<std::int16_t>(wparam), text);
  if (at < 0) return LB_ERR;
  if (msg == LB_SELECTSTRING) {
    // In multiple selection only the current line moves; no line's `selected` flag changes.
    if (is_multi(h)) {
      d->caret = at;
      repaint(h, *d);
    } else {
      move_caret(h, at);
    }
    ensure_visible(h, at);
  }
  return at;
}

LResult on_lb_settopindex(WindowHandle h, WParam wparam) {
  ListData* d = data_of(h);
  const int at = static_cast<std::int16_t>(wparam);
  if (d == nullptr || at < 0 || at >= static_cast<int>(d->items.size())) return LB_ERR;
  // The top line can end up lower than asked: of 10 lines with 4 visible, asking for 8 gives 6.
  set_top(h, at);
  return 0;
}

LResult on_lb_gettopindex(WindowHandle h) {
  ListData* d = data_of(h);
  return d ? d->top : LB_ERR;
}

LResult on_lb_setitemdata_or_getitemdata(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  ListData* d = data_of(h);
  const int at = static_cast<std::int16_t>(wparam);
  if (d == nullptr || at < 0 || at >= static_cast<int>(d->items.size())) return LB_ERR;
  Item& it = d->items[static_cast<std::size_t>(at)];
  if (msg == LB_GETITEMDATA) return static_cast<LResult>(it.data);
  it.data = static_cast<std::uint32_t>(lparam);
  return 0;
}

LResult on_lb_dir(WindowHandle h, WParam wparam, LParam lparam) {
  const char* spec = lparam_pointer<const char>(lparam);
  LResult last = LB_ERR;
  for (const std::string& e : dir_list_entries(spec ? spec : "", wparam)) {
    // Goes through the list's own message, so LBS_SORT applies to directory entries too. The
    // result is the index of the last one added.
    last = send_message(h, LB_ADDSTRING, 0, pointer_lparam(e.c_str()));
    if (last < 0) break;
  }
  return last;
}

// ---- The procedure ----

LResult list_proc(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  switch (msg) {
    case WM_NCCREATE: return on_nccreate(h, msg, wparam, lparam);
    case WM_CREATE: update_scroll(h); return 0;
    case WM_NCDESTROY: return on_ncdestroy(h, msg, wparam, lparam);
    case WM_SIZE: update_scroll(h); if (ListData* d = data_of(h)) repaint(h, *d); return 0;
    case WM_PAINT: paint_list(h); return 0;
    // Claims the background is done, because paint_list fills the whole client area itself;
    // erasing first would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: return on_setfont(h, wparam, lparam);
    case WM_GETFONT: return on_getfont(h);
    case WM_SETREDRAW: return on_setredraw(h, wparam);
    case WM_ENABLE: invalidate_rect(h, nullptr, true); return 0;
    // Asks a dialog to leave arrows and characters to the list, where they move the line and
    // search.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_MOUSEACTIVATE: return on_mouseactivate(h, msg, wparam, lparam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return on_setfocus_or_killfocus(h, msg);
    case WM_LBUTTONDOWN: return button_down(h, lparam, false);
    case WM_LBUTTONDBLCLK: return button_down(h, lparam, true);
    case WM_MOUSEMOVE: return on_mousemove(h, wparam, lparam);
    case WM_LBUTTONUP: return on_lbuttonup(h, lparam);
    case WM_CANCELMODE: return on_cancelmode(h);
    case WM_VSCROLL: return on_vscroll(h, wparam, lparam);
    case WM_KEYDOWN: return on_keydown(h, wparam);
    case WM_CHAR: return on_char(h, wparam);

    // The list messages
    case LB_ADDSTRING:
    case LB_INSERTSTRING: return on_lb_addstring_or_insertstring(h, msg, wparam, lparam);
    case LB_DELETESTRING: return on_lb_deletestring(h, wparam);
    case LB_RESETCONTENT: return on_lb_resetcontent(h);
    case LB_GETCOUNT: return on_lb_getcount(h);
    case LB_GETTEXT:
    case LB_GETTEXTLEN: return on_lb_gettext_or_gettextlen(h, msg, wparam, lparam);
    case LB_SETCURSEL: return on_lb_setcursel(h, wparam);
    case LB_GETCURSEL: return on_lb_getcursel(h);
    case LB_SETSEL: return on_lb_setsel(h, wparam, lparam);
    case LB_GETSEL: return on_lb_getsel(h, wparam);
    case LB_GETSELCOUNT: return on_lb_getselcount(h);
    case LB_GETSELITEMS: return on_lb_getselitems(h, wparam, lparam);
    case LB_FINDSTRING:
    case LB_SELECTSTRING: return on_lb_findstring_or_selectstring(h, msg, wparam, lparam);
    case LB_SETTOPINDEX: return on_lb_settopindex(h, wparam);
    case LB_GETTOPINDEX: return on_lb_gettopindex(h);
    case LB_SETITEMDATA:
    case LB_GETITEMDATA: return on_lb_setitemdata_or_getitemdata(h, msg, wparam, lparam);
    case LB_DIR: return on_lb_dir(h, wparam, lparam);
    default: return def_window_proc(h, msg, wparam, lparam);
  }
}

// ---- Directory lists ----

// DOS wildcard matching without regard to case; "*.*" and a pattern ending in ".*" also take
// names without an extension, as DOS did.
bool wild_match(std::string_view pat, std::string_view name) {
  if (pat == "*.*" || pat == "*") return true;
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
    return wild_match(pat.substr(0, pat.size() - 2), name);
  // On a mismatch the last '*' swallows one more character and matching resumes behind it; `mark`
  // is where that attempt began. "*.TXT" on "A.B.TXT" first tries the dot after A, fails at B, and
  // succeeds from the second dot.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || ansi_upper(static_cast<std::uint8_t>(pat[p])) ==
                                                 ansi_upper(static_cast<std::uint8_t>(name[n])))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // The name is used up; the pattern must be too, apart from trailing stars.
  return p == pat.size();
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits "C:\DATA\*.TXT" into the folder part ("C:\DATA") and the pattern ("*.TXT").
// A name without wildcards that is a folder is all folder.
void split_spec(std::string_view spec, std::string& folder, std::string& pattern) {
  if (spec.empty()) spec = "*.*";
  if (!has_wildcards(spec)) {
    std::error_code ec;
    const ResolvedPath r = resolve_dos_path(spec);
    if (!r.bad_drive && !r.folder_missing && std::filesystem::is_directory(r.host, ec)) {
      folder = std::string(spec);
      pattern = "*.*";
      return;
    }
  }
  std::size_t cut = spec.find_last_of("\\/");
  // "A:*.TXT" has no separator, so it is cut behind the colon into "A:" and "*.TXT".
  if (cut == std::string_view::npos && spec.size() >= 2 && spec[1] == ':') cut = 1;
  if (cut == std::string_view::npos) {
    folder.clear();
    pattern = std::string(spec);
    return;
  }
  // The separator stays with the folder, so "\*.TXT" gives "\", the root, rather than an empty
  // folder, which would mean the current one.
  folder = std::string(spec.substr(0, cut + 1));
  pattern = std::string(spec.substr(cut + 1));
  if (pattern.empty()) pattern = "*.*";
}

int drive_of(std::string_view name) {
  // Not checked against the number of drives: "1:" gives -16. Callers test the range before they
  // use it.
  if (name.size() >= 2 && name[1] == ':') return ansi_upper(static_cast<std::uint8_t>(name[0])) - 'A';
  return current_drive_number();
}

std::string same_path(const std::string& p) {
  std::error_code ec;
  // Lets two spellings of one folder compare equal, links included. When the path cannot be
  // resolved it is compared as written.
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c.string();
}

}  // namespace

// Files come first, then folders in brackets, then drives. An unreadable or absent folder gives no
// files or folders, but drives are still listed if asked for.
std::vector<std::string> dir_list_entries(std::string_view path_spec, unsigned attrs) {
  std::string folder, pattern;
  split_spec(path_spec, folder, pattern);
  const int drive = drive_of(folder);
  std::vector<std::string> files, dirs, drives;
  const ResolvedPath r = resolve_dos_path(folder.empty() ? std::string_view(".") : std::string_view(folder));
  std::error_code ec;
  if (!r.bad_drive && !r.folder_missing && std::filesystem::is_directory(r.host, ec)) {
    // The error_code forms throw nothing; an error while reading ends the loop and keeps the
    // entries found so far.
    for (auto it = std::filesystem::directory_iterator(r.host, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      const std::string host_name = it->path().filename().string();
      // The pattern is matched against the DOS form of the name, not the host's.
      const std::string name = file_name_upper(dos_name_from_host(host_name));
      const bool hidden = !host_name.empty() && host_name[0] == '.';
      if (hidden && !(attrs & DDL_HIDDEN)) continue;
      std::error_code e2;
      if (it->is_directory(e2)) {
        // Folders are listed whatever the pattern says, so the user can still move about with
        // "*.TXT" set.
        if (attrs & DDL_DIRECTORY) dirs.push_back("[" + name + "]");
        continue;
      }
      // With this flag no files are listed, just the folders and drives asked for.
      if (attrs & DDL_EXCLUSIVE) continue;
      if (!it->is_regular_file(e2)) continue;
      const auto perms = it->status(e2).permissions();
      const bool read_only = (perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
      if (read_only && !(attrs & DDL_READONLY)) continue;
      if (wild_match(pattern, name)) files.push_back(name);
    }
    // The parent entry is left out at the drive's top folder. Host paths are compared, since the
    // spec may name that folder in several ways.
    if ((attrs & DDL_DIRECTORY) && drive >= 0 && drive < kDriveCount &&
        same_path(r.host) != same_path(drive_folder(static_cast<char>('A' + drive))))
      dirs.push_back("[..]");
  }
  if (attrs & DDL_DRIVES) {
    for (int i = 0; i < kDriveCount; ++i) {
      const char letter = static_cast<char>('A' + i);
      // Drive C (i = 2) and the current drive are always listed, any other only if its folder is
      // not the host's root.
      if (i == 2 || i == current_drive_number() || drive_folder(letter) != "/")
        drives.push_back(std::string("[-") + static_cast<char>('a' + i) + "-]");
    }
  }
  auto by_upper = [](const std::string& a, const std::string& b) { return compare_upper(a, b) < 0; };
  std::sort(files.begin(), files.end(), by_upper);
  std::sort(dirs.begin(), dirs.end(), by_upper);
  std::vector<std::string> out = std::move(files);
  out.insert(out.end(), dirs.begin(), dirs.end());
  out.insert(out.end(), drives.begin(), drives.end());
  return out;
}

bool dlg_dir_list(WindowHandle dlg, std::string& path_spec, int list_id, int static_id, unsigned attrs) {
  std::string folder, pattern;
  split_spec(path_spec, folder, pattern);
  if (!folder.empty()) {
    int drive = current_drive_number();
    std::string rest = folder;
    if (folder.size() >= 2 && folder[1] == ':') {
      drive = drive_of(folder);
      if (drive < 0 || drive >= kDriveCount) return false;
      // What follows the drive. For "A:" alone it is empty, so only the drive changes and its
      // current folder stays.
      rest = folder.substr(2);
    }
    if (!rest.empty()) {
      // "C:\DATA\" names the folder "C:\DATA"; a lone "\" is the root.
      std::string dir = folder;
      while (dir.size() > 1 && is_separator(dir.back()) && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
      // Tried before the drive is switched, so a folder that cannot be entered leaves the current
      // drive number alone.
      if (set_current_directory(dir) != 0) return false;
    }
    if (set_current_drive_number(drive) != 0) return false;
  }
  // The folder is current now, so the caller gets back the bare pattern. On the failures above,
  // the spec keeps its old text.
  path_spec = pattern;
  if (list_id != 0) {
    const WindowHandle list = get_dlg_item(dlg, static_cast<std::uint16_t>(list_id));
    if (list == 0) return false;
    // With drawing off the refill causes one repaint at the end instead of one per line.
    send_message(list, WM_SETREDRAW, 0, 0);
    send_message(list, LB_RESETCONTENT, 0, 0);
    send_message(list, LB_DIR, static_cast<WParam>(attrs), pointer_lparam(pattern.c_str()));
    send_message(list, WM_SETREDRAW, 1, 0);
  }
  if (static_id != 0) {
    const int drive = current_drive_number();
    std::string where = std::string(1, static_cast<char>('A' + drive)) + ":\\" + current_directory_of(drive);
    if (WindowHandle st = get_dlg_item(dlg, static_cast<std::uint16_t>(static_id))) set_window_text(st, where);
  }
  return true;
}

// True for a folder or drive, with `out` ready to have a pattern appended; false for a file name.
// False with `out` empty means there was no list or no selection.
bool dlg_dir_select(WindowHandle dlg, std::string& out, int list_id) {
  out.clear();
  const WindowHandle list = get_dlg_item(dlg, static_cast<std::uint16_t>(list_id));
  if (list == 0) return false;
  const LResult sel = send_message(list, LB_GETCURSEL, 0, 0);
  if (sel < 0) return false;
  const std::string text = list_box_text(list, static_cast<int>(sel));
  // "[-c-]" gives "c:". This must be tested before folders, whose brackets it has as well.
  if (text.size() == 5 && text.starts_with("[-") && text.ends_with("-]")) {
    out = std::string(1, text[2]) + ":";
    return true;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    // "[DATA]" gives "DATA\" and "[..]" gives "..\".
    out = text.substr(1, text.size() - 2) + "\\";
    return true;
  }
  out = text;
  return false;
}

// Reads the stored line directly without a message; the result is a copy, empty for a bad index or
// a window that is no list box.
std::string list_box_text(WindowHandle list, int index) {
  ListData* d = data_of(list);
  if (d == nullptr || index < 0 || index >= static_cast<int>(d->items.size())) return {};
  return d->items[static_cast<std::size_t>(index)].text;
}

void register_listbox_class() {
  if (get_class_info("ListBox")) return;
  WindowClass c;
  c.name = "ListBox";
  // Without this style route makes no double clicks in the client area, and LBN_DBLCLK would come
  // only from Return.
  c.style = CS_DBLCLKS;
  c.proc = list_proc;
  c.cursor = load_system_cursor(IDC_ARROW);
  register_class(c);
}

void reset_listbox_state() {
  // Drops the data without destroying windows; a list still open afterwards finds none and answers
  // as an unknown one.
  lstate() = ListboxState{};
  detail::reset_combobox_state();
}

namespace detail {

// From here on the list reports to the combo box, refuses activation and follows the pointer
// without a button held.
void list_box_set_dropdown_of(WindowHandle list, WindowHandle combo) {
  if (ListData* d = data_of(list)) d->combo = combo;
}

int item_height_for_font(std::uint16_t font) {
  const DcHandle dc = create_screen_info_dc();
  // A fixed height when there is no screen to measure on, so lists still work out their lines.
  if (dc == 0) return 16;
  select_object(dc, font ? font : get_stock_object(SYSTEM_FONT));
  TextMetrics tm;
  get_text_metrics(dc, tm);
  delete_dc(dc);
  // At least 1, since the height is used as a divisor.
  return std::max(1, tm.height);
}

}  // namespace detail

}  // namespace z5::platform
