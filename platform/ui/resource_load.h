// Platform objects built from compiled resources (resource_templates.h): menus, accelerator
// tables, bitmaps, icons and cursors. The caller finds the template (resources/resources.h)
// and owns what is made, as with Windows' Load* calls. Icons and cursors keep the template's
// pixels by reference: compiled templates live as long as the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/cursor.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource_templates.h"

namespace z5::platform {

// A menu bar and its popups (destroy_menu frees it); 0 for a template that does not hold
// together (a popup with no items, a level without its end mark, items after the last end).
MenuHandle load_menu(const MenuTemplate& tmpl);
// A popup menu of the same items (for track_popup_menu).
MenuHandle load_popup_menu(const MenuTemplate& tmpl);
AccelHandle load_accelerators(std::span<const Accelerator> entries);

// The palette index of a pixel character, kTransparentPixel, kInvertedPixel, or nullopt.
inline constexpr int kTransparentPixel = 16;
inline constexpr int kInvertedPixel = 17;
std::optional<int> image_pixel_code(char c);
// The colour of palette index 0-15.
ColorRef palette_color(int index);

// A GDI bitmap (delete_object frees it): mono when the picture holds only black and white,
// else colour. 0 for a picture with transparent or inverted pixels or a size that is wrong.
GdiHandle load_bitmap(const ImageTemplate& tmpl);

using IconHandle = std::uint16_t;  // 0 is "none"
// An icon (32 × 32 pixels); 0 for a picture of another size or with unknown characters.
IconHandle load_icon(const ImageTemplate& tmpl);
bool destroy_icon(IconHandle icon);
// Draws the icon with its top-left at (x, y): transparent pixels leave the screen, inverted
// ones invert it.
bool draw_icon(DcHandle dc, int x, int y, IconHandle icon);

// The program cursor `name` with its picture kept for the screen; 0 when the cursor module has
// no program cursor of that name (see set_program_cursor_names) or the picture is not 32 × 32.
CursorHandle load_cursor(std::string_view name, const ImageTemplate& tmpl);
// The picture a loaded cursor shows, or nullptr. A program cursor made by name
// (load_program_cursor) takes its picture from the installed cursor lookup.
const ImageTemplate* cursor_image(CursorHandle cursor);

// Where the program's own icons and cursors are: lookups by resource name (without regard to
// case), nullptr for none; resources/resources.h's icon and cursor are made for this.
struct ProgramImages {
  std::function<const ImageTemplate*(std::string_view name)> icon;
  std::function<const ImageTemplate*(std::string_view name)> cursor;
};
// Makes them the program's: SS_ICON statics draw the icons by name (each loaded once, at its
// first use), and load_program_cursor knows every cursor resource, with its picture.
void install_program_images(ProgramImages images);

// Every icon and cursor picture goes, and what install_program_images installed.
void reset_resource_load_state();

}  // namespace z5::platform
