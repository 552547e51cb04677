// Menus: the menu model, measuring and drawing, the bar and the accelerator tables. This file is
// organized into divisions, each opened by a `// ----` marker:
//
//   * the model: menus, items, handles, finding an item by position or by command
//   * text: "&" mnemonics, TAB accelerator text
//   * measuring and drawing: the bar's and the popups' layouts and paint, the popup class
//   * the system menu, the bar of a window, item states
//   * menus and items (the public calls)
//   * the bar
//   * accelerators
//   * a dying window's menus, the reset
//
// The modal loop that shows the menus and follows mouse and keys, and the tracking calls that
// start it, are in menu_loop.cpp; what both files share is in menu_internal.h.
#include "platform/ui/menu.h"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/paint.h"
#include "platform/os/sound.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {

namespace menu_detail {

// ---- The model: menus, items, handles ----

MenuState& ms() {
  // Built on first use and shared by all the functions here. Menus, system menu copies,
  // accelerator tables, handle counters and open popup levels sit in this one object, which
  // reset_menu_state() replaces as a whole.
  static MenuState s;
  return s;
}

// The flag bits an item keeps from a caller's flags. MF_BYPOSITION is left out, so the bit
// append_menu() adds for the search does not end up in the stored item. 0x0080 is kept as
// MF_HILITE, which is why change_menu() has to clear MF_CHANGE first.
constexpr unsigned kKeptBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_SEPARATOR | MF_POPUP |
                               MF_MENUBREAK | MF_MENUBARBREAK | MF_BITMAP | MF_HELP;

// The pointer leads into the table's own entry, so it is dead once that handle is erased. Code
// that sends messages or destroys menus has to look the handle up again.
Menu* find_menu(MenuHandle h) {
  auto it = ms().menus.find(h);
  return it == ms().menus.end() ? nullptr : &it->second;
}

// Hands out the next free 16-bit handle, or 0 when all are taken. The counter runs on instead of
// restarting at the lowest gap, so a freed number comes back only after a wrap (0xFFFF is followed
// by 1, since 0 means "none"). The handle is not reserved: the caller must add the entry to the
// map itself.
template <class Map>
std::uint16_t new_handle(Map& map, std::uint16_t& next) {
  for (int tries = 0; tries < 0x10000; ++tries) {
    std::uint16_t h = next++;
    if (next == 0) next = 1;
    if (h != 0 && !map.count(h)) return h;
  }
  return 0;
}

// The menu and index of an item by position or (searching the popups too) by command.
struct Where {
  Menu* menu = nullptr;
  MenuHandle handle = 0;
  int index = -1;
  // Good only until the item list changes: an insert or erase can move the items or shift the
  // index, so modify_menu() locates again after detaching a popup.
  Item* item() const { return menu ? &menu->items[static_cast<std::size_t>(index)] : nullptr; }
};

// By position the search stays in `h` itself; by command it goes down through the popups. An empty
// result has a null `menu`, which callers must test before item(). The depth limit ends the
// recursion even if menus were nested in a circle.
Where locate(MenuHandle h, unsigned item, unsigned flags, int depth = 0) {
  Menu* m = find_menu(h);
  if (m == nullptr || depth > 32) return {};
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return {};
    return {m, h, static_cast<int>(item)};
  }
  // The menu's own items come before those of its popups, so with a duplicate command the
  // shallower item wins here. Popups and separators are passed over because make_item() gives them
  // no command, and a search for command 0 must not hit them.
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == item) return {m, h, static_cast<int>(i)};
  }
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    if (!(m->items[i].flags & MF_POPUP)) continue;
    // The result names the popup that really holds the item, not the menu the search began with.
    // hilite_menu_item() and modify_menu() depend on this difference.
    Where w = locate(m->items[i].popup, item, flags, depth + 1);
    if (w.menu) return w;
  }
  return {};
}

// Whether `inner` is `outer` or lies somewhere below it. Counting a menu as holding itself lets
// one call in make_item() refuse both a direct and an indirect loop.
bool holds(MenuHandle outer, MenuHandle inner, int depth = 0) {
  if (outer == inner) return true;
  Menu* m = find_menu(outer);
  if (m == nullptr || depth > 32) return false;
  for (const Item& it : m->items)
    if ((it.flags & MF_POPUP) && holds(it.popup, inner, depth + 1)) return true;
  return false;
}

// Erases the menu and everything below it. Items elsewhere that still name `h` are not touched, so
// callers first take the menu out of its parent.
void destroy_tree(MenuHandle h, int depth) {
  Menu* m = find_menu(h);
  if (m == nullptr || depth > 32) return;
  std::vector<MenuHandle> subs;
  for (const Item& it : m->items)
    if (it.flags & MF_POPUP) subs.push_back(it.popup);
  // This ends `m` and its items, which is why the submenu handles were copied out beforehand.
  // Erasing before going down also means that a handle met twice is simply not found the second
  // time.
  ms().menus.erase(h);
  for (MenuHandle s : subs) destroy_tree(s, depth + 1);
}

// Builds an item without changing any menu, so a refusal (nullopt) leaves everything as it was.
// `into` is the menu that is to receive the item.
std::optional<Item> make_item(MenuHandle into, unsigned flags, std::uint16_t id_or_popup, std::string_view text) {
  Item it;
  it.flags = flags & kKeptBits;
  if (flags & MF_SEPARATOR) {
    // All other bits are dropped, so a separator cannot be grey, checked or a popup, even when the
    // caller passed those flags too.
    it.flags = MF_SEPARATOR;
    return it;
  }
  if (flags & MF_POPUP) {
    Menu* sub = find_menu(id_or_popup);
    // A bar cannot become a submenu, and neither can a menu that already contains the target. If
    // popup A holds popup B, putting A into B is refused because holds(A, B) is true; otherwise
    // the tree would become a circle.
    if (sub == nullptr || sub->bar || holds(id_or_popup, into)) return std::nullopt;
    it.popup = id_or_popup;
  } else {
    it.id = id_or_popup;
  }
  it.text = std::string(text);
  return it;
}

// A popup may sit in one place only: taking it from wherever it was keeps the tree a tree.
void detach_popup(MenuHandle popup) {
  // Looks through every menu, since a popup keeps no record of its parent. The popup itself stays
  // alive, but item pointers and indexes found earlier may no longer fit.
  for (auto& [h, m] : ms().menus)
    std::erase_if(m.items, [&](const Item& it) { return (it.flags & MF_POPUP) && it.popup == popup; });
}

// ---- Text: "&" mnemonics, TAB accelerator text ----

struct Label {
  std::string shown;       // without the "&"
  int underline = -1;      // index into `shown`
  std::string accel;       // after the TAB
};

// Splits at the first TAB and takes the mnemonic marks out. "&Close\tAlt+F4" gives "Close",
// underline 0 and "Alt+F4"; "Save && E&xit" gives "Save & Exit" with underline 8, the index of the
// "x" in the shown text.
Label parse_label(std::string_view text) {
  Label l;
  std::string_view main = text;
  if (auto tab = text.find('\t'); tab != std::string_view::npos) {
    main = text.substr(0, tab);
    l.accel = std::string(text.substr(tab + 1));
  }
  for (std::size_t i = 0; i < main.size(); ++i) {
    // A "&" at the very end has no character to mark and is shown as it is.
    if (main[i] == '&' && i + 1 < main.size()) {
      ++i;
      // A doubled "&" stands for one literal "&" and underlines nothing. The first mark wins;
      // later ones are still removed from the text but have no other effect.
      if (main[i] != '&' && l.underline < 0) l.underline = static_cast<int>(l.shown.size());
    }
    l.shown += main[i];
  }
  return l;
}

// Upper case for Latin-1 bytes, independent of the locale: 0xE9 becomes 0xC9. 0xF7 is the division
// sign and would turn into the multiplication sign, so it is left alone, as is 0xFF, whose capital
// is not in Latin-1.
std::uint8_t fold(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 32);
  return c;
}

// The folded mnemonic, or 0 for none. A typed character has to go through fold() as well before
// the two are compared.
std::uint8_t mnemonic_of(const Item& it) {
  if (it.flags & MF_SEPARATOR) return 0;
  Label l = parse_label(it.text);
  if (l.underline < 0) return 0;
  return fold(static_cast<std::uint8_t>(l.shown[static_cast<std::size_t>(l.underline)]));
}

// ---- Measuring and drawing ----

// A DC with the menu font selected, for measuring.
class MeasureDc {
 public:
  // The DC may be 0 when none can be made; width() and metrics() then fall back to fixed numbers,
  // so layouts still get usable sizes.
  MeasureDc() : dc_(create_screen_info_dc()) {
    if (dc_) select_object(dc_, get_stock_object(SYSTEM_FONT));
  }
  ~MeasureDc() {
    if (dc_) delete_dc(dc_);
  }
  // Copying is ruled out because two objects would delete the same DC.
  MeasureDc(const MeasureDc&) = delete;
  MeasureDc& operator=(const MeasureDc&) = delete;
  DcHandle dc() const { return dc_; }
  // Without a DC each byte counts as 8 pixels, the same average width metrics() then reports.
  int width(std::string_view s) const { return dc_ ? get_text_extent(dc_, s).cx : static_cast<int>(s.size()) * 8; }
  TextMetrics metrics() const {
    TextMetrics tm;
    if (!dc_ || !get_text_metrics(dc_, tm)) {
      tm.height = 16;
      tm.ascent = 13;
      tm.ave_char_width = 8;
    }
    return tm;
  }

 private:
  DcHandle dc_;
};

// Bar rows take the system's menu height, while popup rows are derived from the font in
// popup_metrics().
int row_height() { return get_system_metrics(SM_CYMENU); }

// Bar item rectangles relative to the bar's top-left corner; `rows` how many rows they take.
std::vector<Rect> bar_layout(const Menu& m, int width, int& rows) {
  MeasureDc md;
  const int pad = md.metrics().ave_char_width;
  const int cy = row_height();
  std::vector<Rect> out;
  int x = 0, row = 0;
  // Every item gets a rectangle, separators included, so that the result can be indexed by item
  // position. With an 8 pixel pad, a 44 pixel label takes 60; in a bar 200 wide three such items
  // start at 0, 60 and 120, and a fourth would end at 240 and so opens the next row.
  for (const Item& it : m.items) {
    const int w = (it.flags & MF_SEPARATOR) ? pad : md.width(parse_label(it.text).shown) + 2 * pad;
    // The test for x > 0 keeps a break flag on the first item, or an item wider than the whole
    // bar, from leaving an empty row behind.
    if (x > 0 && ((it.flags & (MF_MENUBREAK | MF_MENUBARBREAK)) || x + w > width)) {
      x = 0;
      ++row;
    }
    out.push_back(Rect::from_size(x, row * cy, w, cy));
    x += w;
  }
  // A bar without items still counts as one row, so it keeps its height in the frame.
  rows = row + 1;
  return out;
}

// Pixel sizes shared by layout and painting. popup_metrics() replaces the item height and check
// width with values from the font; the separator height stays as given here.
struct PopupMetrics {
  int item_height = 18, separator_height = 8, check_width = 16, label_width = 0, accel_width = 0, width = 0;
};

PopupMetrics popup_metrics(const Menu& m) {
  MeasureDc md;
  const TextMetrics tm = md.metrics();
  PopupMetrics pm;
  pm.item_height = tm.height + 2;
  pm.check_width = 2 * tm.ave_char_width;
  for (const Item& it : m.items) {
    if (it.flags & MF_SEPARATOR) continue;
    Label l = parse_label(it.text);
    pm.label_width = std::max(pm.label_width, md.width(l.shown));
    if (!l.accel.empty()) pm.accel_width = std::max(pm.accel_width, md.width(l.accel));
  }
  // From left to right: check column, labels, a gap with the accelerator column if some item has
  // one, and a right margin where the submenu arrow goes. With an average width of 8, labels of 60
  // and accelerators of 50 this is 16 + 60 + 66 + 16 = 158; without accelerators it is 92.
  pm.width = pm.check_width + pm.label_width + (pm.accel_width ? 2 * tm.ave_char_width + pm.accel_width : 0) +
             2 * tm.ave_char_width;
  return pm;
}

// Item rectangles of a popup relative to its client area, and the client size.
std::vector<Rect> popup_layout(const Menu& m, Size& client) {
  // One column from top to bottom; the menu break flags play no part here. As in bar_layout(),
  // separators get a rectangle too, so indexes match item positions.
  PopupMetrics pm = popup_metrics(m);
  std::vector<Rect> out;
  int y = 0;
  for (const Item& it : m.items) {
    const int h = (it.flags & MF_SEPARATOR) ? pm.separator_height : pm.item_height;
    out.push_back(Rect::from_size(0, y, pm.width, h));
    y += h;
  }
  // An empty popup still gets a client height of 2.
  client = {pm.width, std::max(y, 2)};
  return out;
}

void fill(DcHandle dc, const Rect& r, ColorRef c) {
  GdiHandle b = create_solid_brush(c);
  fill_rect(dc, r, b);
  delete_object(b);
}

// Expects the font and text colour to be selected already: the underline is measured with that
// font and drawn in that colour. For "Ma&ximize" it starts after the width of "Ma" and is as wide
// as the "x".
void draw_label(DcHandle dc, int x, int y, const Label& l, const TextMetrics& tm) {
  text_out(dc, x, y, l.shown);
  if (l.underline >= 0) {
    const std::size_t u = static_cast<std::size_t>(l.underline);
    const int ux = x + get_text_extent(dc, std::string_view(l.shown).substr(0, u)).cx;
    const int uw = get_text_extent(dc, std::string_view(l.shown).substr(u, 1)).cx;
    fill(dc, Rect::from_size(ux, y + tm.ascent + 1, uw, 1), get_text_color(dc));
  }
}

// Grey wins over selected, so a selected grey item shows grey text on the highlight. An item that
// is MF_DISABLED without MF_GRAYED looks like a normal one.
ColorRef text_color_for(const Item& it, bool selected) {
  if (it.flags & MF_GRAYED) return get_sys_color(COLOR_GRAYTEXT);
  return get_sys_color(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
}

void paint_bar(WindowHandle hwnd, DcHandle dc, const Rect& area) {
  Menu* m = find_menu(get_window_word(hwnd, GWW_ID));
  if (m == nullptr || !m->bar) return;
  // The caller's font, colours and background mode come back with restore_dc() at the end.
  const int saved = save_dc(dc);
  select_object(dc, get_stock_object(SYSTEM_FONT));
  set_bk_mode(dc, TRANSPARENT);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  const int pad = tm.ave_char_width;
  fill(dc, area, get_sys_color(COLOR_MENU));
  int rows = 1;
  // The same layout call as in menu_bar_item_rect() and bar_height_for(), so drawn items, reported
  // rectangles and the reserved height agree as long as the width is the same.
  std::vector<Rect> rects = bar_layout(*m, area.width(), rows);
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if (it.flags & MF_SEPARATOR) continue;
    Rect r = rects[i].offset(area.left, area.top);
    // The lowest pixel line of the bar belongs to the frame line drawn last, so a highlight in the
    // bottom row stops one pixel short of it.
    r.bottom = std::min(r.bottom, area.bottom - 1);
    // In the bar the selection is kept in the item's own MF_HILITE bit; an open popup keeps it in
    // its Level instead.
    const bool sel = (it.flags & MF_HILITE) != 0;
    if (sel) fill(dc, r, get_sys_color(COLOR_HIGHLIGHT));
    set_text_color(dc, text_color_for(it, sel));
    draw_label(dc, r.left + pad, r.top + (r.height() - tm.height) / 2, parse_label(it.text), tm);
  }
  fill(dc, {area.left, area.bottom - 1, area.right, area.bottom}, get_sys_color(COLOR_WINDOWFRAME));
  restore_dc(dc, saved);
}

int bar_height_for(WindowHandle hwnd, int width) {
  // A child window uses the same window word for its control id, which could happen to equal a
  // menu handle. This has to be ruled out before the word is read as a menu.
  if (get_style(hwnd) & WS_CHILD) return 0;
  Menu* m = find_menu(get_window_word(hwnd, GWW_ID));
  if (m == nullptr || !m->bar) return 0;
  int rows = 1;
  bar_layout(*m, width, rows);
  return rows * row_height();
}

// Connects the window code to the bar's height, its painting and the menu messages. Setting the
// same functions again changes nothing, so each entry point that may come first can simply call
// this.
void install_hooks() {
  set_menu_bar_hooks(bar_height_for, paint_bar);
  set_menu_message_hook(menu_default_proc);
}

void paint_popup(WindowHandle wnd, DcHandle dc) {
  // The window itself carries no menu handle; the list of open levels tells which menu it shows. A
  // window without a level paints nothing.
  const Level* lv = nullptr;
  for (const Level& l : ms().levels)
    if (l.wnd == wnd) lv = &l;
  if (lv == nullptr) return;
  Menu* m = find_menu(lv->menu);
  if (m == nullptr) return;
  select_object(dc, get_stock_object(SYSTEM_FONT));
  set_bk_mode(dc, TRANSPARENT);
  TextMetrics tm;
  get_text_metrics(dc, tm);
  PopupMetrics pm = popup_metrics(*m);
  Size client;
  std::vector<Rect> rects = popup_layout(*m, client);
  fill(dc, Rect::from_size(0, 0, client.cx, client.cy), get_sys_color(COLOR_MENU));
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    const Rect& r = rects[i];
    if (it.flags & MF_SEPARATOR) {
      fill(dc, {r.left, r.top + r.height() / 2, r.right, r.top + r.height() / 2 + 1}, get_sys_color(COLOR_MENUTEXT));
      continue;
    }
    const bool sel = lv->sel == static_cast<int>(i);
    if (sel) fill(dc, r, get_sys_color(COLOR_HIGHLIGHT));
    const ColorRef fg = text_color_for(it, sel);
    set_text_color(dc, fg);
    const int ty = r.top + (r.height() - tm.height) / 2;
    if (it.flags & MF_CHECKED) {
      // A tick: two strokes of a small "v" in the check column.
      const int cx = r.left + pm.check_width / 2 - 3, cy = r.top + r.height() / 2;
      // Three columns going down and then five going up, each two pixels high: eight columns in
      // all, starting three pixels left of the column's middle.
      for (int k = 0; k < 3; ++k) fill(dc, Rect::from_size(cx + k, cy - 1 + k, 1, 2), fg);
      for (int k = 0; k < 5; ++k) fill(dc, Rect::from_size(cx + 3 + k, cy + 1 - k, 1, 2), fg);
    }
    Label l = parse_label(it.text);
    draw_label(dc, r.left + pm.check_width, ty, l, tm);
    // Right-aligned: the text ends one average character before the edge, whatever its length.
    if (!l.accel.empty()) text_out(dc, r.right - tm.ave_char_width - get_text_extent(dc, l.accel).cx, ty, l.accel);
    if (it.flags & MF_POPUP) {
      const int ax = r.right - tm.ave_char_width, ay = r.top + r.height() / 2;
      // A triangle pointing right, made of four one-pixel columns with heights 7, 5, 3 and 1.
      for (int k = 0; k < 4; ++k) fill(dc, {ax - 4 + k, ay - 3 + k, ax - 3 + k, ay + 4 - k}, fg);
    }
  }
}

LResult popup_proc(WindowHandle h, std::uint16_t msg, WParam wparam, LParam lparam) {
  switch (msg) {
    case WM_PAINT: {
      Painter p(h);
      paint_popup(h, p.dc());
      return 0;
    }
    // Reported as done because paint_popup() fills the whole client area itself; erasing first
    // would only add flicker.
    case WM_ERASEBKGND: return 1;
    // A press on the popup must not take the activation away from the owner window.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    default: return def_window_proc(h, msg, wparam, lparam);
  }
}

void ensure_popup_class() {
  // Registers once; later calls find the class and leave it alone.
  if (get_class_info(kPopupClass)) return;
  WindowClass c;
  c.name = kPopupClass;
  c.style = CS_SAVEBITS;
  c.proc = popup_proc;
  register_class(c);
}

// Climbs until a window is no child. The result is 0 for 0, or when a child has no parent.
WindowHandle top_level_of(WindowHandle h) {
  while (h != 0 && (get_style(h) & WS_CHILD)) h = get_parent(h);
  return h;
}

void redraw_bar(WindowHandle hwnd) {
  if (!is_window(hwnd) || !is_window_visible(hwnd)) return;
  const Rect area = frame_part_rect(hwnd, FramePart::menu_bar);
  if (area.empty()) return;
  // The bar lies in the frame, outside the client area, so it needs the whole window's DC. This
  // draws at once, without waiting for a paint message.
  DcHandle dc = get_window_dc(hwnd);
  if (dc == 0) return;
  paint_bar(hwnd, dc, area);
  release_dc(hwnd, dc);
}

// ---- The system menu, the bar of a window, item states ----

MenuHandle make_default_system_menu() {
  MenuHandle m = new_handle(ms().menus, ms().next_menu);
  if (m == 0) return 0;
  // The entry must exist before the first append, because insert_menu() refuses a handle it cannot
  // find.
  ms().menus[m].bar = false;
  append_menu(m, MF_STRING, SC_RESTORE, "&Restore");
  append_menu(m, MF_STRING, SC_MOVE, "&Move");
  append_menu(m, MF_STRING, SC_SIZE, "&Size");
  append_menu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  append_menu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  append_menu(m, MF_SEPARATOR, 0, "");
  append_menu(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  return m;
}

// The window's copy, made now when it has none; 0 for a window without a system menu.
MenuHandle system_menu_of(WindowHandle hwnd) {
  if (!is_window(hwnd) || !(get_style(hwnd) & WS_SYSMENU)) return 0;
  auto& map = ms().system_menus;
  if (auto it = map.find(hwnd); it != map.end()) {
    // The remembered handle may be dead if it was passed to destroy_menu(); then the entry is
    // dropped and a fresh menu is made below.
    if (find_menu(it->second)) return it->second;
    map.erase(it);  // the program destroyed it
  }
  MenuHandle m = make_default_system_menu();
  if (m) map[hwnd] = m;
  return m;
}

// Greys what the window's state does not allow, as each opening of the menu finds it.
void update_system_menu(WindowHandle hwnd, MenuHandle m) {
  const std::uint32_t st = get_style(hwnd);
  const bool min = (st & WS_MINIMIZE) != 0, max = (st & WS_MAXIMIZE) != 0;
  // Items are addressed by command, so the program may have reordered them; one it deleted is not
  // found and the call changes nothing. For a maximized window with a thick frame and both boxes,
  // Restore and Minimize end up enabled, and Move, Size and Maximize grey.
  const auto set = [&](unsigned id, bool on) { enable_menu_item(m, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  set(SC_RESTORE, min || max);
  set(SC_MOVE, !max);
  set(SC_SIZE, (st & WS_THICKFRAME) && !min && !max);
  set(SC_MINIMIZE, (st & WS_MINIMIZEBOX) && !min);
  set(SC_MAXIMIZE, (st & WS_MAXIMIZEBOX) && !max);
  set(SC_CLOSE, !(get_class_word(hwnd, GCW_STYLE) & CS_NOCLOSE));
}

// The window's bar, or 0 when the stored word belongs to a child window, to no living menu or to a
// popup.
MenuHandle bar_of(WindowHandle hwnd) {
  if (!is_window(hwnd) || (get_style(hwnd) & WS_CHILD)) return 0;
  MenuHandle h = get_window_word(hwnd, GWW_ID);
  Menu* m = find_menu(h);
  return (m && m->bar) ? h : 0;
}

// A bar or a system menu: something Alt and F10 can enter.
bool has_menus(WindowHandle top) { return bar_of(top) != 0 || (is_window(top) && (get_style(top) & WS_SYSMENU)); }

// Replaces just the bits in `mask`; search bits such as MF_BYPOSITION in `flags` do not reach the
// item. Enabling an item with flags 0x0009 (checked, grey) under mask 0x0003 gives `old` 1 and
// leaves 0x0008.
bool set_state(MenuHandle menu, unsigned item, unsigned flags, unsigned mask, int& old) {
  Where w = locate(menu, item, flags);
  if (!w.menu) return false;
  Item* it = w.item();
  old = static_cast<int>(it->flags & mask);
  it->flags = (it->flags & ~mask) | (flags & mask);
  return true;
}

}  // namespace menu_detail

using namespace menu_detail;

// ---- Menus and items ----

MenuHandle create_menu() {
  install_hooks();
  MenuHandle h = new_handle(ms().menus, ms().next_menu);
  // This mark decides the menu's use for good: a bar can be set in a window but not nested, a
  // popup the other way round.
  if (h) ms().menus[h].bar = true;
  return h;
}

MenuHandle create_popup_menu() {
  install_hooks();
  MenuHandle h = new_handle(ms().menus, ms().next_menu);
  if (h) ms().menus[h].bar = false;
  return h;
}

bool destroy_menu(MenuHandle menu) {
  Menu* m = find_menu(menu);
  if (m == nullptr) return false;
  // Taken out of its parent first, so that no item is left naming a dead handle.
  detach_popup(menu);
  if (m->bar) {
    // Windows let go of the bar while it still exists, and set_menu() lays out their frames
    // without it. A child window whose id equals the handle is left alone, since set_menu()
    // refuses children.
    enum_windows([&](WindowHandle w) {
      if (get_window_word(w, GWW_ID) == menu) set_menu(w, 0);
      return true;
    });
  }
  destroy_tree(menu);
  return true;
}

bool is_menu(MenuHandle menu) { return find_menu(menu) != nullptr; }

bool append_menu(MenuHandle menu, unsigned flags, std::uint16_t id_or_popup, std::string_view text) {
  // insert_menu() cuts the large position down to the item count, which is the end of the list.
  return insert_menu(menu, 0xFFFF, flags | MF_BYPOSITION, id_or_popup, text);
}

bool insert_menu(MenuHandle menu, unsigned position, unsigned flags, std::uint16_t id_or_popup,
                 std::string_view text) {
  if (!find_menu(menu)) return false;
  // Made before anything is moved, so a refused popup stays where it was.
  std::optional<Item> it = make_item(menu, flags, id_or_popup, text);
  if (!it) return false;
  if (it->flags & MF_POPUP) detach_popup(it->popup);
  // The insertion point is worked out after the detaching, which may have shortened this very
  // menu. Moving the popup at position 0 of a four-item menu to position 3 finds three items left
  // and puts it at the end.
  Menu* into = find_menu(menu);
  std::vector<Item>* items = &into->items;
  std::size_t at = items->size();
  if (flags & MF_BYPOSITION) {
    at = std::min<std::size_t>(position, items->size());
  } else {
    // The item with that command may sit in a popup; the new item then goes into that popup and
    // not into `menu`.
    Where w = locate(menu, position, MF_BYCOMMAND);
    if (!w.menu) return false;
    items = &w.menu->items;
    at = static_cast<std::size_t>(w.index);
  }
  items->insert(items->begin() + static_cast<std::ptrdiff_t>(at), std::move(*it));
  return true;
}

bool modify_menu(MenuHandle menu, unsigned position, unsigned flags, std::uint16_t id_or_popup,
                 std::string_view text) {
  Where w = locate(menu, position, flags);
  if (!w.menu) return false;
  // Checked against the menu that holds the item, which may lie below `menu`. State comes from
  // `flags` alone: a check mark or grey of the old item is lost unless passed again.
  std::optional<Item> it = make_item(w.handle, flags, id_or_popup, text);
  if (!it) return false;
  const Item old = *w.item();
  // When the popup stays the same it must not be detached, as that would remove the very item
  // being replaced.
  if ((it->flags & MF_POPUP) && it->popup != old.popup) detach_popup(it->popup);
  w = locate(menu, position, flags);  // detaching may have moved things
  if (!w.menu) return false;
  *w.item() = std::move(*it);
  // Changing just the text of a popup title passes the same handle, and its submenu then survives.
  // Any other replacement destroys the old popup's whole tree.
  if ((old.flags & MF_POPUP) && !((w.item()->flags & MF_POPUP) && w.item()->popup == old.popup))
    destroy_tree(old.popup);
  return true;
}

bool remove_menu(MenuHandle menu, unsigned position, unsigned flags) {
  Where w = locate(menu, position, flags);
  if (!w.menu) return false;
  // A popup held by the item keeps its handle and its contents. It has no parent now, so the
  // caller must insert it elsewhere or destroy it.
  w.menu->items.erase(w.menu->items.begin() + w.index);
  return true;
}

bool delete_menu(MenuHandle menu, unsigned position, unsigned flags) {
  Where w = locate(menu, position, flags);
  if (!w.menu) return false;
  // Copied because the popup's handle is still needed after the item has been erased.
  const Item old = *w.item();
  w.menu->items.erase(w.menu->items.begin() + w.index);
  if (old.flags & MF_POPUP) destroy_tree(old.popup);
  return true;
}

bool change_menu(MenuHandle menu, unsigned position, std::string_view text, std::uint16_t id_or_popup,
                 unsigned flags) {
  // MF_CHANGE and MF_HILITE, MF_APPEND and MF_OWNERDRAW, MF_DELETE and MF_USECHECKBITMAPS share
  // bits: the operation bit is taken out before the item flags are looked at.
  if (flags & MF_APPEND) return append_menu(menu, flags & ~MF_APPEND, id_or_popup, text);
  if (flags & MF_DELETE) return delete_menu(menu, position, flags & ~MF_DELETE);
  if (flags & MF_REMOVE) return remove_menu(menu, position, flags & ~MF_REMOVE);
  // Flags 0x0081 arrive as 0x0001, a grey item. Left in, 0x0080 would be stored as MF_HILITE and
  // the item would be drawn selected.
  if (flags & MF_CHANGE) return modify_menu(menu, position, flags & ~MF_CHANGE, id_or_popup, text);
  // MF_INSERT is 0 and cannot be tested for, so inserting is what remains when no operation bit is
  // set.
  return insert_menu(menu, position, flags, id_or_popup, text);
}

int check_menu_item(MenuHandle menu, unsigned item, unsigned flags) {
  int old = -1;
  return set_state(menu, item, flags, MF_CHECKED, old) ? old : -1;
}

int enable_menu_item(MenuHandle menu, unsigned item, unsigned flags) {
  int old = -1;
  if (!set_state(menu, item, flags, MF_GRAYED | MF_DISABLED, old)) return -1;
  // The old bits, from 0 to 3. 0 means the item was enabled, so a missing item has to be told by
  // -1.
  return old;
}

bool hilite_menu_item(WindowHandle hwnd, MenuHandle menu, unsigned item, unsigned flags) {
  Where w = locate(menu, item, flags);
  // An item found by command inside a popup is refused: the highlight bit is for the bar's own
  // titles, which are what paint_bar() reads it from.
  if (!w.menu || w.handle != menu) return false;
  Item* it = w.item();
  if (flags & MF_HILITE) it->flags |= MF_HILITE;
  else it->flags &= ~MF_HILITE;
  // In a menu that is not this window's bar the bit changes without any drawing. Other items keep
  // their highlight; the caller has to clear the old one.
  if (bar_of(hwnd) == menu) redraw_bar(hwnd);
  return true;
}

int get_menu_item_count(MenuHandle menu) {
  Menu* m = find_menu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

std::uint16_t get_menu_item_id(MenuHandle menu, int position) {
  Menu* m = find_menu(menu);
  if (m == nullptr || position < 0 || position >= static_cast<int>(m->items.size())) return 0xFFFF;
  const Item& it = m->items[static_cast<std::size_t>(position)];
  if (it.flags & MF_POPUP) return 0xFFFF;
  return (it.flags & MF_SEPARATOR) ? 0 : it.id;
}

MenuHandle get_sub_menu(MenuHandle menu, int position) {
  Menu* m = find_menu(menu);
  if (m == nullptr || position < 0 || position >= static_cast<int>(m->items.size())) return 0;
  const Item& it = m->items[static_cast<std::size_t>(position)];
  return (it.flags & MF_POPUP) ? it.popup : 0;
}

int get_menu_state(MenuHandle menu, unsigned item, unsigned flags) {
  Where w = locate(menu, item, flags);
  if (!w.menu) return -1;
  const Item* it = w.item();
  if (it->flags & MF_POPUP) {
    const int count = get_menu_item_count(it->popup);
    // A grey popup (0x11) with five items gives 0x0511. A count of -1, for a submenu that no
    // longer exists, is raised to 0 so the result does not turn negative and look like "no such
    // item".
    return (std::max(count, 0) << 8) | static_cast<int>(it->flags & 0xFF);
  }
  return static_cast<int>(it->flags);
}

std::string get_menu_string(MenuHandle menu, unsigned item, unsigned flags) {
  Where w = locate(menu, item, flags);
  return w.menu ? w.item()->text : std::string();
}

// ---- The bar ----

bool set_menu(WindowHandle hwnd, MenuHandle menu) {
  if (!is_window(hwnd) || (get_style(hwnd) & WS_CHILD)) return false;
  if (menu != 0) {
    Menu* m = find_menu(menu);
    if (m == nullptr || !m->bar) return false;
  }
  install_hooks();
  // Stored before the frame is laid out again, because bar_height_for() reads this word. The bar
  // that was there before is not destroyed and stays with the caller.
  set_window_word(hwnd, GWW_ID, menu);
  set_window_pos(hwnd, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return true;
}

MenuHandle get_menu(WindowHandle hwnd) { return bar_of(hwnd); }

void draw_menu_bar(WindowHandle hwnd) {
  if (bar_of(hwnd) == 0) return;
  install_hooks();
  const Rect area = frame_part_rect(hwnd, FramePart::menu_bar);
  // The bar's rectangle follows its items at once, the client area only when laid out again:
  // when they part, the bar got more or fewer rows.
  const int client_top = client_to_screen(hwnd, {0, 0}).y - get_window_rect(hwnd).top;
  // Both values are in window coordinates, and the client area starts where the bar ends. If a new
  // item wraps onto a second row, the bar's bottom moves down while the client top stays, and the
  // frame must be laid out again instead of just repainted.
  if (area.empty() || client_top != area.bottom) {
    // More or fewer rows: the client area changes.
    set_window_pos(hwnd, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return;
  }
  redraw_bar(hwnd);
}

int menu_bar_height(WindowHandle hwnd, int width) { return bar_height_for(hwnd, width); }

Rect menu_bar_item_rect(WindowHandle hwnd, int position) {
  Menu* m = find_menu(bar_of(hwnd));
  const Rect area = frame_part_rect(hwnd, FramePart::menu_bar);
  if (m == nullptr || area.empty() || position < 0 || position >= static_cast<int>(m->items.size())) return {};
  int rows = 1;
  // Computed afresh at each call, so it follows item changes even before the bar is drawn again.
  return bar_layout(*m, area.width(), rows)[static_cast<std::size_t>(position)].offset(area.left, area.top);
}

// ---- Accelerators ----

AccelHandle create_accelerator_table(std::span<const Accelerator> entries) {
  AccelHandle h = new_handle(ms().accels, ms().next_accel);
  // The entries are copied, so the caller's span need not outlive the call. Accelerator tables
  // have their own counter, and a table may carry the same number as a menu.
  if (h) ms().accels[h] = std::vector<Accelerator>(entries.begin(), entries.end());
  return h;
}

bool destroy_accelerator_table(AccelHandle table) { return ms().accels.erase(table) != 0; }

std::vector<Accelerator> accelerator_entries(AccelHandle table) {
  auto it = ms().accels.find(table);
  // A copy; an unknown handle and an empty table look the same to the caller.
  return it == ms().accels.end() ? std::vector<Accelerator>{} : it->second;
}

bool translate_accelerator(WindowHandle hwnd, AccelHandle table, const Message& msg) {
  auto found = ms().accels.find(table);
  if (found == ms().accels.end() || !is_window(hwnd)) return false;
  const bool keydown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool chr = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
  if (!keydown && !chr) return false;
  // Alt is taken from the message itself, Shift and Ctrl from the key state, where a negative
  // value means the key is down.
  const bool alt = (msg.lparam & KF_ALTDOWN_BIT) != 0;
  const bool shift = get_key_state(VK_SHIFT) < 0, ctrl = get_key_state(VK_CONTROL) < 0;
  std::optional<std::uint16_t> command;
  // The first matching entry wins, so the order of the table matters. Alt has to match both ways:
  // an entry without FALT does not fire while Alt is held.
  for (const Accelerator& a : found->second) {
    if (((a.flags & FALT) != 0) != alt) continue;
    if (a.flags & FVIRTKEY) {
      if (!keydown || a.key != msg.wparam) continue;
      // Shift and Ctrl must match exactly, too: Ctrl+Shift+S does not set off an entry for Ctrl+S.
      if (((a.flags & FSHIFT) != 0) != shift || ((a.flags & FCONTROL) != 0) != ctrl) continue;
    } else {
      // A character entry: the character already carries Shift and Ctrl.
      if (!chr || a.key != msg.wparam) continue;
    }
    // The command is copied out because the handlers called below may change or destroy the table,
    // which is not read again after this loop.
    command = a.command;
    break;
  }
  if (!command) return false;
  const MenuHandle bar = bar_of(hwnd);
  // During a menu loop the menu messages and the check for grey are skipped, and the command goes
  // straight out.
  if (bar != 0 && !ms().looping) {
    Where w = locate(bar, *command, MF_BYCOMMAND);
    if (w.menu) {
      // The handler may rebuild the menus, so from here on `w` is used for its handle alone and
      // the bar is looked up again.
      send_message(hwnd, WM_INITMENU, bar, 0);
      // The popup that holds the item, and its place in its parent.
      if (Menu* b = find_menu(bar)) {
        for (std::size_t i = 0; i < b->items.size(); ++i) {
          const Item& top = b->items[i];
          if ((top.flags & MF_POPUP) && holds(top.popup, w.handle)) {
            // wParam is the popup that directly holds the item, however deep; the low word of
            // lParam is the position of the bar title above it. The loop must end here, since the
            // handler may have changed the items it walks over.
            send_message(hwnd, WM_INITMENUPOPUP, w.handle, make_lparam(static_cast<std::uint16_t>(i), 0));
            break;
          }
        }
      }
      // A handler may have destroyed the window. The key is used up all the same, so the caller
      // must not dispatch it further.
      if (!is_window(hwnd)) return true;
      // The handlers may have greyed the item (or taken it away).
      Where again = locate(bar_of(hwnd), *command, MF_BYCOMMAND);
      if (again.menu && (again.item()->flags & (MF_GRAYED | MF_DISABLED))) return true;
    }
  }
  // The 1 in the high word tells the receiver that the command came from an accelerator; a choice
  // from a menu has lParam 0.
  send_message(hwnd, WM_COMMAND, *command, make_lparam(0, 1));
  return true;
}

// ---- A dying window's menus, the reset ----

namespace detail {

void menus_window_destroyed(WindowHandle h, std::uint16_t menu) {
  auto& map = ms().system_menus;
  if (auto it = map.find(h); it != map.end()) {
    destroy_tree(it->second);
    // The entry goes along with the menu, so a later window that gets the same handle starts with
    // a fresh system menu.
    map.erase(it);
  }
  // A word that names a popup or no menu at all is left alone; only a bar is destroyed together
  // with its window.
  if (Menu* m = find_menu(menu); m && m->bar) {
    detach_popup(menu);
    destroy_tree(menu);
  }
}

}  // namespace detail

void reset_menu_state() {
  auto& s = ms();
  // The popup windows go first, because the assignment below forgets their handles. Some may
  // already be gone, hence the check.
  for (const Level& l : s.levels)
    if (l.wnd && is_window(l.wnd)) destroy_window(l.wnd);
  // The handle counters start over too, so old handles must not be used after this: new menus can
  // get the same numbers.
  s = MenuState{};
}

}  // namespace z5::platform
