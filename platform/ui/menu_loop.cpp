// The modal menu loop: the bar, its popups and the system menu, followed by mouse and keys
// until a command is chosen or the menu is left; and the tracking functions that start it. The
// menus themselves, their measuring and drawing live in menu.cpp.
#include <algorithm>
#include <optional>

#include "platform/gfx/gdi.h"
#include "platform/os/sound.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {

using namespace menu_detail;

namespace {

// ---- The loop ----

class Loop {
 public:
  explicit Loop(WindowHandle owner) : owner_(owner), old_capture_(set_capture(owner)) {
    ms().looping = true;
  }
  // The loop runs a system menu, opened from `anchor` (screen; the system-menu box), over
  // which the button that opened it may be let go.
  Loop(WindowHandle owner, const Rect& anchor) : Loop(owner) { anchor_ = anchor; }
  ~Loop() {
    close_from(0);
    ms().levels.clear();
    ms().looping = false;
    if (get_capture() == owner_) set_capture(old_capture_ == owner_ ? 0 : old_capture_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool start_bar(MenuHandle bar) {
    Level l;
    l.menu = bar;
    l.is_bar = true;
    l.rects = bar_rects(bar);
    ms().levels.push_back(std::move(l));
    return true;
  }

  // `sys`: the popup is the window's system menu.
  bool start_popup(MenuHandle popup, Point at, unsigned flags, bool sys = false) {
    send_message(owner_, WM_INITMENUPOPUP, popup, make_lparam(0, sys ? 1 : 0));
    if (!alive()) return false;
    return show_level(popup, at, flags, sys);
  }

  // The system-menu box, in screen coordinates (empty when the frame has none).
  Rect sys_box_rect() const {
    const Rect box = frame_part_rect(owner_, FramePart::system_menu);
    return box.empty() ? box : box.offset(get_window_rect(owner_).top_left());
  }

  // In a bar loop the system-menu box is one more stop, before the first title and after the
  // last.
  bool can_reach_sys() const {
    const auto& levels = ms().levels;
    return !levels.empty() && levels[0].is_bar && system_menu_of(owner_) != 0;
  }

  // The box is shown selected by inverting it, as the bar's titles are.
  void draw_sys_box(bool on) {
    if (on == sys_box_drawn_ || !is_window(owner_) || !is_window_visible(owner_)) return;
    const Rect box = frame_part_rect(owner_, FramePart::system_menu);
    if (box.empty()) return;
    if (DcHandle dc = get_window_dc(owner_)) {
      invert_rect(dc, box);
      release_dc(owner_, dc);
      sys_box_drawn_ = on;
    }
  }

  // Moves the bar's selection onto the system-menu box, closing whatever was open.
  void select_sys_box() {
    if (sys_box_ || !can_reach_sys()) return;
    const MenuHandle sys = system_menu_of(owner_);
    close_from(1);
    select(0, -1, false);
    sys_box_ = true;
    draw_sys_box(true);
    send_message(owner_, WM_MENUSELECT, sys,
                 make_lparam(static_cast<std::uint16_t>(MF_POPUP | MF_HILITE | MF_SYSMENU), sys));
  }

  // Drops the system menu from its box; `first` selects its first item.
  void open_sys(bool first) {
    if (!sys_box_ || ms().levels.size() != 1) return;
    const MenuHandle sys = system_menu_of(owner_);
    if (sys == 0) return;
    update_system_menu(owner_, sys);
    const Rect box = sys_box_rect();
    const Point at = box.empty() ? get_window_rect(owner_).top_left() : Point{box.left, box.bottom};
    send_message(owner_, WM_INITMENUPOPUP, sys, make_lparam(0, 1));
    if (!alive() || !sys_box_ || ms().levels.size() != 1 || !is_menu(sys)) return;
    if (show_level(sys, at, TPM_LEFTALIGN, true) && first) move(ms().levels.size() - 1, +1, -1);
  }

  // Left and Right along the bar, through the system-menu box when there is one; `open_it`
  // drops the menu of where the selection lands.
  void step_bar(int dir, bool open_it) {
    close_from(1);
    Menu* m = find_menu(ms().levels[0].menu);
    if (m == nullptr) return;
    if (sys_box_) {
      move(0, dir, -1);  // the first title going right, the last going left
      if (open_it) open(0, true);
      return;
    }
    int edge = -1;
    const int n = static_cast<int>(m->items.size());
    for (int k = 0; k < n; ++k) {
      const int i = dir > 0 ? n - 1 - k : k;
      if (!(m->items[static_cast<std::size_t>(i)].flags & MF_SEPARATOR)) {
        edge = i;
        break;
      }
    }
    const int sel = ms().levels[0].sel;
    if ((edge < 0 || sel == edge) && can_reach_sys()) {
      select_sys_box();
      if (open_it) open_sys(true);
      return;
    }
    move(0, dir);
    if (open_it) open(0, true);
  }

  std::vector<Rect> bar_rects(MenuHandle bar) {
    std::vector<Rect> out;
    Menu* m = find_menu(bar);
    const Rect area = frame_part_rect(owner_, FramePart::menu_bar);
    if (m == nullptr || area.empty()) return out;
    const Point origin = get_window_rect(owner_).top_left();
    int rows = 1;
    for (const Rect& r : bar_layout(*m, area.width(), rows)) out.push_back(r.offset(area.left + origin.x, area.top + origin.y));
    return out;
  }

  bool alive() const {
    if (!is_window(owner_)) return false;
    for (const Level& l : ms().levels)
      if (!find_menu(l.menu)) return false;
    return true;
  }

  // Selects item `index` of level `li` (-1 none), closing the popups below it.
  void select(std::size_t li, int index, bool by_mouse) {
    auto& levels = ms().levels;
    if (li >= levels.size()) return;
    if (levels[li].is_bar && sys_box_) {
      // Off the system-menu box: its menu goes.
      close_from(li + 1);
      sys_box_ = false;
      draw_sys_box(false);
    }
    if (levels.size() > li + 1 && levels[li].sel != index) close_from(li + 1);
    Level& l = levels[li];
    if (l.sel == index) return;
    Menu* m = find_menu(l.menu);
    if (m == nullptr) return;
    if (index >= static_cast<int>(m->items.size())) index = -1;
    if (index >= 0 && (m->items[static_cast<std::size_t>(index)].flags & MF_SEPARATOR)) index = -1;
    if (l.is_bar) {
      for (Item& it : m->items) it.flags &= ~MF_HILITE;
      if (index >= 0) m->items[static_cast<std::size_t>(index)].flags |= MF_HILITE;
    }
    l.sel = index;
    repaint(li);
    if (index >= 0) {
      const Item& it = m->items[static_cast<std::size_t>(index)];
      unsigned f = (it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_BITMAP)) | MF_HILITE;
      if (by_mouse) f |= MF_MOUSESELECT;
      if (l.sys) f |= MF_SYSMENU;
      send_message(owner_, WM_MENUSELECT, (it.flags & MF_POPUP) ? it.popup : it.id,
                   make_lparam(static_cast<std::uint16_t>(f), l.menu));
    }
  }

  void repaint(std::size_t li) {
    const Level& l = ms().levels[li];
    if (l.is_bar) {
      redraw_bar(owner_);
    } else if (is_window(l.wnd)) {
      invalidate_rect(l.wnd, nullptr, false);
      update_window(l.wnd);
    }
  }

  bool show_level(MenuHandle popup, Point at, unsigned flags, bool sys = false) {
    Menu* m = find_menu(popup);
    if (m == nullptr) return false;
    ensure_popup_class();
    Size client;
    std::vector<Rect> rects = popup_layout(*m, client);
    const int b = get_system_metrics(SM_CXBORDER);
    int cx = client.cx + 2 * b, cy = client.cy + 2 * b;
    if (flags & TPM_RIGHTALIGN) at.x -= cx;
    else if (flags & TPM_CENTERALIGN) at.x -= cx / 2;
    const Rect screen = get_window_rect(get_desktop_window());
    at.x = std::max(screen.left, std::min(at.x, screen.right - cx));
    at.y = std::max(screen.top, std::min(at.y, screen.bottom - cy));
    WindowHandle w = create_window(kPopupClass, "", WS_POPUP | WS_BORDER, at.x, at.y, cx, cy, owner_, 0);
    if (w == 0) return false;
    Level l;
    l.menu = popup;
    l.wnd = w;
    l.sys = sys;
    const Point origin = client_to_screen(w, {0, 0});
    for (const Rect& r : rects) l.rects.push_back(r.offset(origin));
    ms().levels.push_back(std::move(l));
    set_window_pos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    update_window(w);
    return true;
  }

  // Opens the popup of the selected item of level `li`; `first` selects its first item.
  void open(std::size_t li, bool first) {
    auto& levels = ms().levels;
    if (li >= levels.size() || levels.size() > li + 1) return;
    Level& l = levels[li];
    Menu* m = find_menu(l.menu);
    if (m == nullptr || l.sel < 0) return;
    const std::size_t idx = static_cast<std::size_t>(l.sel);
    const Item it = m->items[idx];
    if (!(it.flags & MF_POPUP) || (it.flags & (MF_GRAYED | MF_DISABLED))) return;
    const Rect r = l.rects[idx];
    const bool bar = l.is_bar;
    const bool sys = l.sys;
    send_message(owner_, WM_INITMENUPOPUP, it.popup, make_lparam(static_cast<std::uint16_t>(idx), 0));
    if (!alive() || ms().levels.size() != li + 1) return;
    const Point at = bar ? Point{r.left, r.bottom} : Point{r.right, r.top};
    if (show_level(it.popup, at, 0, sys) && first) move(ms().levels.size() - 1, +1, -1);
  }

  void close_from(std::size_t li) {
    auto& levels = ms().levels;
    while (levels.size() > li) {
      Level l = levels.back();
      levels.pop_back();
      if (l.wnd) destroy_window(l.wnd);
      if (l.is_bar) {
        if (Menu* m = find_menu(l.menu))
          for (Item& it : m->items) it.flags &= ~MF_HILITE;
        redraw_bar(owner_);
        sys_box_ = false;
        draw_sys_box(false);
      }
    }
  }

  // Moves the selection of level `li` by `dir`, skipping separators, from `from`.
  void move(std::size_t li, int dir, std::optional<int> from = std::nullopt) {
    Level& l = ms().levels[li];
    Menu* m = find_menu(l.menu);
    if (m == nullptr || m->items.empty()) return;
    const int n = static_cast<int>(m->items.size());
    int i = from.value_or(l.sel);
    for (int k = 0; k < n; ++k) {
      i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
      if (!(m->items[static_cast<std::size_t>(i)].flags & MF_SEPARATOR)) {
        select(li, i, false);
        return;
      }
    }
  }

  // Enter on, or a mnemonic of, item `index` of the deepest level.
  void activate(std::size_t li, int index, bool keyboard) {
    select(li, index, !keyboard);
    Level& l = ms().levels[li];
    Menu* m = find_menu(l.menu);
    if (m == nullptr || l.sel < 0) return;
    const Item& it = m->items[static_cast<std::size_t>(l.sel)];
    if (it.flags & MF_POPUP) {
      open(li, keyboard);
      return;
    }
    if (it.flags & (MF_GRAYED | MF_DISABLED)) return;
    chosen_ = it.id;
    chosen_sys_ = l.sys;
    done_ = true;
  }

  struct Hit {
    std::size_t level = 0;
    int index = -1;
    bool found = false;
  };

  Hit hit(Point p) const {
    const auto& levels = ms().levels;
    for (std::size_t li = levels.size(); li-- > 0;) {
      const Level& l = levels[li];
      if (!l.is_bar && !get_window_rect(l.wnd).contains(p)) continue;
      for (std::size_t i = 0; i < l.rects.size(); ++i)
        if (l.rects[i].contains(p)) return {li, static_cast<int>(i), true};
      if (!l.is_bar) return {li, -1, true};
    }
    return {};
  }

  void mouse(const Message& m) {
    const Point p = m.pt;
    const Hit h = hit(p);
    switch (m.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE:
        if (h.found && h.index >= 0 && (get_key_state(VK_LBUTTON) < 0 || ms().levels.size() > 1)) {
          select(h.level, h.index, true);
          open(h.level, false);
        }
        break;
      case WM_LBUTTONDOWN:
      case WM_NCLBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_NCLBUTTONDBLCLK:
      case WM_RBUTTONDOWN:
      case WM_NCRBUTTONDOWN:
        if (!h.found) {
          // In a bar loop a press on the system-menu box drops its menu; pressing the box again
          // closes it, as pressing anywhere else does.
          if (!sys_box_ && can_reach_sys() && sys_box_rect().contains(p)) {
            select_sys_box();
            open_sys(false);
            break;
          }
          done_ = true;
          break;
        }
        if (h.index >= 0) {
          select(h.level, h.index, true);
          open(h.level, false);
        }
        break;
      case WM_LBUTTONUP:
      case WM_NCLBUTTONUP:
      case WM_RBUTTONUP:
      case WM_NCRBUTTONUP: {
        if (!h.found) {
          // Letting go over the box that opened the menu leaves it open.
          if (!anchor_.contains(p) && !(sys_box_ && sys_box_rect().contains(p))) done_ = true;
          break;
        }
        if (h.index < 0) break;
        const Level& l = ms().levels[h.level];
        Menu* mm = find_menu(l.menu);
        if (mm == nullptr) break;
        const Item& it = mm->items[static_cast<std::size_t>(h.index)];
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR))) activate(h.level, h.index, false);
        break;
      }
      default: break;
    }
  }

  void character(std::uint8_t c) {
    const std::size_t li = ms().levels.size() - 1;
    Level& l = ms().levels[li];
    Menu* m = find_menu(l.menu);
    if (m == nullptr) return;
    const std::uint8_t want = fold(c);
    const int n = static_cast<int>(m->items.size());
    for (int k = 1; k <= n; ++k) {
      const int i = ((l.sel < 0 ? -1 : l.sel) + k + n) % n;
      if (mnemonic_of(m->items[static_cast<std::size_t>(i)]) == want) {
        activate(li, i, true);
        return;
      }
    }
    const LResult r = send_message(owner_, WM_MENUCHAR, c,
                                   make_lparam(static_cast<std::uint16_t>(l.is_bar ? 0 : MF_POPUP), l.menu));
    if (!alive()) {
      done_ = true;
      return;
    }
    switch (hiword(r)) {
      case 2:
        if (loword(r) < ms().levels[li].rects.size()) activate(li, loword(r), true);
        break;
      case 1: done_ = true; break;
      default: beep(); break;
    }
  }

  void key(const Message& m) {
    const auto vk = static_cast<std::uint8_t>(m.wparam);
    const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    if (!down) {
      if (vk == VK_MENU && alt_inside_) done_ = true;
      return;
    }
    alt_inside_ = vk == VK_MENU;
    auto& levels = ms().levels;
    const std::size_t deepest = levels.size() - 1;
    switch (vk) {
      case VK_MENU: break;
      case VK_F10: done_ = true; break;
      case VK_ESCAPE:
        // A system menu opened by itself (Alt+Space, its box) closes with the whole loop.
        if (levels.size() > 1 && !(levels.size() == 2 && levels[1].sys && opened_at_sys_))
          close_from(deepest);
        else
          done_ = true;
        break;
      case VK_UP:
      case VK_DOWN:
        if (levels[deepest].is_bar && sys_box_) open_sys(true);
        else if (levels[deepest].is_bar) open(deepest, true);
        else move(deepest, vk == VK_DOWN ? +1 : -1);
        break;
      case VK_LEFT:
      case VK_RIGHT: {
        const int dir = vk == VK_RIGHT ? +1 : -1;
        if (levels[deepest].is_bar) {
          step_bar(dir, false);
          break;
        }
        if (dir > 0) {
          // Into the selected item's submenu, or on to the next title.
          Menu* mm = find_menu(levels[deepest].menu);
          const int sel = levels[deepest].sel;
          if (mm && sel >= 0 && (mm->items[static_cast<std::size_t>(sel)].flags & MF_POPUP)) {
            open(deepest, true);
            break;
          }
        } else if (deepest >= 1 && !levels[deepest - 1].is_bar) {
          close_from(deepest);
          break;
        }
        if (levels[0].is_bar) step_bar(dir, true);
        break;
      }
      case VK_RETURN:
        if (levels[deepest].is_bar && sys_box_) open_sys(true);
        else activate(deepest, levels[deepest].sel, true);
        break;
      default: translate_message(m); break;
    }
  }

  // Runs until an item is chosen or the menu is left; the chosen command, if any.
  std::optional<std::uint16_t> run() {
    while (!done_) {
      if (!alive() || ms().levels.empty()) break;
      Message m;
      if (!peek_message(m, 0, 0, 0, PM_REMOVE)) {
        const auto& levels = ms().levels;
        send_message(owner_, WM_ENTERIDLE, MSGF_MENU, levels.empty() ? 0 : levels.back().wnd);
        if (peek_message(m, 0, 0, 0, PM_NOREMOVE)) continue;
        if (!detail::wait_for_events(std::nullopt)) break;
        continue;
      }
      if (m.message == WM_QUIT) {
        post_quit_message(static_cast<int>(m.wparam));
        break;
      }
      if ((m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
          (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMBUTTONDBLCLK)) {
        mouse(m);
      } else if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
                 m.message == WM_SYSKEYUP) {
        key(m);
      } else if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
        character(static_cast<std::uint8_t>(m.wparam));
      } else if (m.message == WM_DEADCHAR || m.message == WM_SYSDEADCHAR) {
        // dropped: a menu has no use for a dead key
      } else {
        dispatch_message(m);
      }
    }
    return chosen_;
  }

  WindowHandle owner() const { return owner_; }
  // Whether the chosen command is the system menu's (a WM_SYSCOMMAND).
  bool chosen_sys() const { return chosen_sys_; }
  // The loop was opened at the system menu: Escape there leaves it.
  void opened_at_sys() { opened_at_sys_ = true; }

 private:
  WindowHandle owner_;
  WindowHandle old_capture_;
  Rect anchor_;
  bool sys_box_ = false;        // the bar's selection is the system-menu box
  bool sys_box_drawn_ = false;  // and the box is inverted on the screen
  bool opened_at_sys_ = false;
  bool chosen_sys_ = false;
  bool done_ = false;
  bool alt_inside_ = false;
  std::optional<std::uint16_t> chosen_;
};

void finish(WindowHandle owner, std::optional<std::uint16_t> chosen, bool system = false) {
  if (!is_window(owner)) return;
  send_message(owner, WM_MENUSELECT, 0, make_lparam(0xFFFF, 0));
  if (chosen && is_window(owner)) post_message(owner, system ? WM_SYSCOMMAND : WM_COMMAND, *chosen, 0);
}

}  // namespace

// ---- Tracking ----

namespace {

// Runs a loop over the bar of `hwnd`, after `begin` has made the first move in it. When `begin`
// says false the menu is left at once: nothing is chosen and the window is not told.
template <class Begin>
void track_bar(WindowHandle hwnd, Begin begin) {
  MenuHandle bar = bar_of(hwnd);
  if (bar == 0 || ms().looping) return;
  send_message(hwnd, WM_INITMENU, bar, 0);
  if (bar_of(hwnd) != bar) return;
  std::optional<std::uint16_t> chosen;
  bool sys = false;
  {
    Loop loop(hwnd);
    loop.start_bar(bar);
    if (!begin(loop)) return;
    chosen = loop.run();
    sys = loop.chosen_sys();
  }
  finish(hwnd, chosen, sys);
}

}  // namespace

void track_menu_bar_mouse(WindowHandle hwnd, Point screen) {
  track_bar(hwnd, [&](Loop& loop) {
    auto h = loop.hit(screen);
    if (h.found && h.index >= 0) {
      loop.select(0, h.index, true);
      loop.open(0, false);
    }
    return true;
  });
}

void track_menu_bar_keys(WindowHandle hwnd, std::uint8_t character) {
  track_bar(hwnd, [&](Loop& loop) {
    if (character == 0) {
      loop.move(0, +1, -1);
    } else {
      loop.character(character);
      // A mnemonic the bar does not know leaves the menu at once.
      if (ms().levels.size() == 1 && ms().levels[0].sel < 0) return false;
    }
    return true;
  });
}

bool track_popup_menu(MenuHandle menu, unsigned flags, int x, int y, WindowHandle owner) {
  Menu* m = find_menu(menu);
  if (m == nullptr || m->bar || !is_window(owner) || ms().looping) return false;
  send_message(owner, WM_INITMENU, menu, 0);
  if (!is_menu(menu) || !is_window(owner)) return false;
  std::optional<std::uint16_t> chosen;
  {
    Loop loop(owner);
    if (!loop.start_popup(menu, {x, y}, flags)) return false;
    chosen = loop.run();
  }
  finish(owner, chosen);
  return true;
}

MenuHandle get_system_menu(WindowHandle hwnd, bool revert) {
  install_hooks();
  if (revert) {
    auto& map = ms().system_menus;
    if (auto it = map.find(hwnd); it != map.end()) {
      destroy_tree(it->second);
      map.erase(it);
    }
    return 0;
  }
  return system_menu_of(hwnd);
}

void track_system_menu(WindowHandle hwnd, bool keyboard) {
  if (ms().looping) return;
  MenuHandle m = system_menu_of(hwnd);
  if (m == 0) return;
  update_system_menu(hwnd, m);
  send_message(hwnd, WM_INITMENU, m, 0);
  if (!is_window(hwnd) || !is_menu(m)) return;
  const Rect box = frame_part_rect(hwnd, FramePart::system_menu).offset(get_window_rect(hwnd).top_left());
  Point at = box.empty() ? get_window_rect(hwnd).top_left() : Point{box.left, box.bottom};
  std::optional<std::uint16_t> chosen;
  bool sys = true;
  {
    Loop loop(hwnd, box);
    loop.opened_at_sys();
    if (const MenuHandle bar = bar_of(hwnd); bar != 0) {
      // With a bar the box is a stop of the bar: Left and Right go on to its titles.
      loop.start_bar(bar);
      loop.select_sys_box();
      loop.open_sys(keyboard);
      if (ms().levels.size() < 2) return;
    } else {
      if (!loop.start_popup(m, at, TPM_LEFTALIGN, true)) return;
      if (keyboard) loop.move(0, +1, -1);
    }
    chosen = loop.run();
    sys = loop.chosen_sys();
  }
  finish(hwnd, chosen, sys);
}

bool in_menu_loop() { return ms().looping; }

std::vector<WindowHandle> menu_popup_windows() {
  std::vector<WindowHandle> out;
  for (const Level& l : ms().levels)
    if (l.wnd) out.push_back(l.wnd);
  return out;
}

Rect popup_item_rect(MenuHandle menu, int position) {
  for (const Level& l : ms().levels)
    if (l.menu == menu && !l.is_bar && position >= 0 && position < static_cast<int>(l.rects.size()))
      return l.rects[static_cast<std::size_t>(position)];
  return {};
}

bool menu_default_proc(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam, LResult& result) {
  auto& s = ms();
  result = 0;
  switch (message) {
    case WM_SYSCOMMAND: {
      const WParam cmd = wparam & 0xFFF0;
      if (cmd == SC_MOUSEMENU && (wparam & 0x000F) == HTMENU) {
        track_menu_bar_mouse(hwnd, lparam_to_point(lparam));
        return true;
      }
      if (cmd == SC_MOUSEMENU && (wparam & 0x000F) == HTSYSMENU) {
        track_system_menu(hwnd, false);
        return true;
      }
      if (cmd == SC_KEYMENU) {
        const WindowHandle top = top_level_of(hwnd);
        const auto c = static_cast<std::uint8_t>(loword(lparam));
        const bool sys = (get_style(top) & WS_SYSMENU) != 0;
        // Alt+Space is the system menu's; Alt alone goes to the bar, or without one to the
        // system menu.
        if (c == ' ' && sys) {
          track_system_menu(top, true);
          return true;
        }
        if (bar_of(top) != 0) {
          track_menu_bar_keys(top, c);
          return true;
        }
        if (c == 0 && sys) {
          track_system_menu(top, true);
          return true;
        }
        return false;
      }
      return false;
    }
    case WM_SYSKEYDOWN:
      if (wparam == VK_MENU) {
        // Held down it repeats: only the first press arms it.
        if (!(lparam & (LParam{1} << 30))) s.alt_armed = true;
        return false;
      }
      s.alt_armed = false;
      if (wparam == VK_F10 && has_menus(top_level_of(hwnd))) {
        send_message(top_level_of(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return true;
      }
      return false;
    case WM_KEYDOWN: s.alt_armed = false; return false;
    case WM_SYSKEYUP:
    case WM_KEYUP:
      if (wparam == VK_MENU && s.alt_armed) {
        s.alt_armed = false;
        if (!has_menus(top_level_of(hwnd))) return false;
        send_message(top_level_of(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
        return true;
      }
      return false;
    case WM_SYSCHAR:
      s.alt_armed = false;
      if ((lparam & KF_ALTDOWN_BIT) && wparam != 0 &&
          (bar_of(top_level_of(hwnd)) || (wparam == ' ' && has_menus(top_level_of(hwnd))))) {
        send_message(top_level_of(hwnd), WM_SYSCOMMAND, SC_KEYMENU, wparam & 0xFF);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace z5::platform
