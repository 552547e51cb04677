// What the menu files share: the menus and the loop's levels (menu.cpp keeps the model, the
// measuring and the drawing; menu_loop.cpp the modal loop and the tracking that starts it).
// Nothing outside platform/ui/menu*.cpp includes this.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/rect.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace z5::platform::menu_detail {

struct Item {
  unsigned flags = 0;  // MF_ state and kind bits
  std::uint16_t id = 0;
  MenuHandle popup = 0;
  std::string text;
};

struct Menu {
  bool bar = false;
  std::vector<Item> items;
};

// One menu shown by the loop: the bar (no window of its own) or a popup window.
struct Level {
  MenuHandle menu = 0;
  int sel = -1;
  bool is_bar = false;
  WindowHandle wnd = 0;
  bool sys = false;         // the system menu or a popup of it: its commands are WM_SYSCOMMANDs
  std::vector<Rect> rects;  // screen coordinates, one per item
};

struct MenuState {
  std::map<MenuHandle, Menu> menus;
  std::map<AccelHandle, std::vector<Accelerator>> accels;
  std::uint16_t next_menu = 1;
  std::uint16_t next_accel = 1;
  bool looping = false;
  std::vector<Level> levels;
  bool alt_armed = false;  // Alt went down and nothing else since: its release enters the bar
  std::map<WindowHandle, MenuHandle> system_menus;  // each window's own copy, made when first wanted
};

MenuState& ms();
// nullptr for 0 and for handles of no menu.
Menu* find_menu(MenuHandle h);
// Destroys a menu and its popups.
void destroy_tree(MenuHandle h, int depth = 0);

// The letter after "&" in an item's text, folded as typed characters are (0 for none).
std::uint8_t fold(std::uint8_t c);
std::uint8_t mnemonic_of(const Item& it);

// Bar item rectangles relative to the bar's top-left corner; `rows` how many rows they take.
std::vector<Rect> bar_layout(const Menu& m, int width, int& rows);
// Item rectangles of a popup relative to its client area, and the client size.
std::vector<Rect> popup_layout(const Menu& m, Size& client);
// The bar draws through the window's frame: the hooks are installed when a bar is first used.
void install_hooks();
// The class of the loop's popup windows.
inline constexpr char kPopupClass[] = "ZelpaMenuPopup";
void ensure_popup_class();
void redraw_bar(WindowHandle hwnd);
// The top-level window a child belongs to.
WindowHandle top_level_of(WindowHandle h);

// The window's copy of the system menu, made now when it has none; 0 for a window without one.
MenuHandle system_menu_of(WindowHandle hwnd);
// Greys what the window's state does not allow, as each opening of the menu finds it.
void update_system_menu(WindowHandle hwnd, MenuHandle m);
// The window's bar; 0 for none.
MenuHandle bar_of(WindowHandle hwnd);
// A bar or a system menu: something Alt and F10 can enter.
bool has_menus(WindowHandle top);

}  // namespace z5::platform::menu_detail
