// The shapes of the compiled resources the platform builds objects from: menus, bitmaps,
// icons and cursors (accelerators are plain Accelerator entries, see menu.h).
//
// Like dialog templates they are constant data: the resource compiler writes them from the
// MENU, BITMAP, ICON and CURSOR sections of resources/*.rc, and code can write them by hand.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace z5::platform {

// One item of a menu template. Items are listed depth first: an item with MF_POPUP is
// followed by the items of its submenu; kMenuEnd marks the last item of each menu.
struct MenuItemTemplate {
  std::uint16_t flags = 0;  // MF_ bits (MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED, ...)
  std::uint16_t id = 0;     // the command (none for popups and separators)
  std::string_view text;    // "&" before the mnemonic, TAB before the accelerator text
};
inline constexpr std::uint16_t kMenuEnd = 0x0080;  // Windows' MF_END

struct MenuTemplate {
  std::span<const MenuItemTemplate> items;
};

// A picture as rows of characters, one a pixel, top row first: a hexadecimal digit is a colour
// of the 16-colour palette (0 black, 7 light grey, 8 dark grey, F white, ...), "." lets the
// screen show through and "~" inverts it (icons and cursors only).
struct ImageTemplate {
  int width = 0;
  int height = 0;
  std::string_view pixels;  // width × height characters
  int hot_x = 0, hot_y = 0; // cursors: the point that is the cursor's position
};

}  // namespace z5::platform
