// Menus, accelerators, bitmaps, icons and cursors from compiled resources. See resource_load.h.
#include "platform/ui/resource_load.h"

#include <array>
#include <map>
#include <vector>

#include "platform/os/codepage.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace z5::platform {
namespace {

// Owns copies of the loaded pictures, keyed by handle. Cursor pictures get in through load_cursor
// or on demand through cursor_image, while program_icons only maps names to handles whose pictures
// sit in icons.
struct ResourceLoadState {
  std::map<IconHandle, ImageTemplate> icons;
  IconHandle next_icon = 1;
  std::map<CursorHandle, ImageTemplate> cursors;
  ProgramImages program;
  std::map<std::string, IconHandle> program_icons;  // by upper-case name; 0: none such
};

ResourceLoadState& state() {
  static ResourceLoadState s;
  return s;
}

// The standard 16 colours, in the order of the 4-bit palette.
constexpr std::array<ColorRef, 16> kPalette = {
    rgb(0, 0, 0),       rgb(128, 0, 0),   rgb(0, 128, 0),   rgb(128, 128, 0),
    rgb(0, 0, 128),     rgb(128, 0, 128), rgb(0, 128, 128), rgb(192, 192, 192),
    rgb(128, 128, 128), rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(255, 255, 0),
    rgb(0, 0, 255),     rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255),
};

// Appends the items of one menu level starting at items[pos] to `menu`; advances pos past the
// level's end mark. False when the template does not hold together.
bool build_level(MenuHandle menu, std::span<const MenuItemTemplate> items, std::size_t& pos, int depth) {
  if (depth > 16) return false;  // deeper than any menu can show; a template gone wrong
  for (;;) {
    // Running out of items before an end mark means the template is broken.
    if (pos >= items.size()) return false;
    const MenuItemTemplate& it = items[pos++];
    // Remembered before going down, because a popup's own items follow it in the list. For File
    // (popup, end), Open, Exit (end), the top level reads File, the inner call takes the other
    // two, and the top level then ends with pos at 3.
    const bool last = (it.flags & kMenuEnd) != 0;
    const unsigned flags = it.flags & ~static_cast<unsigned>(kMenuEnd);
    if (flags & MF_POPUP) {
      const MenuHandle sub = create_popup_menu();
      if (!sub || !build_level(sub, items, pos, depth + 1) || !append_menu(menu, flags, sub, it.text)) {
        if (sub) destroy_menu(sub);  // not yet the menu's: it goes on its own
        return false;
      }
    } else if (flags & MF_SEPARATOR) {
      if (!append_menu(menu, MF_SEPARATOR, 0, "")) return false;
    } else if (!append_menu(menu, flags, it.id, it.text)) {
      return false;
    }
    if (last) return true;
  }
}

// Takes over `menu` and destroys it on failure, so the caller gets either a complete menu or 0.
// Items left after the top level's end mark count as failure too.
MenuHandle load_into(MenuHandle menu, const MenuTemplate& tmpl) {
  if (!menu) return 0;
  std::size_t pos = 0;
  if (tmpl.items.empty() || !build_level(menu, tmpl.items, pos, 0) || pos != tmpl.items.size()) {
    destroy_menu(menu);
    return 0;
  }
  return menu;
}

// The drawing and converting code dereferences image_pixel_code without a check and relies on this
// test having passed. Without `screen_pixels` only the palette codes 0 to 15 are accepted.
bool valid_picture(const ImageTemplate& t, bool screen_pixels) {
  if (t.width <= 0 || t.height <= 0 || t.pixels.size() != static_cast<std::size_t>(t.width) * t.height) return false;
  for (char c : t.pixels) {
    const std::optional<int> code = image_pixel_code(c);
    if (!code || (!screen_pixels && *code > 15)) return false;
  }
  return true;
}

bool icon_sized(const ImageTemplate& t) {
  return t.width == get_system_metrics(SM_CXICON) && t.height == get_system_metrics(SM_CYICON);
}

// The hot spot must lie on the picture: for a width of 32, hot_x runs from 0 to 31.
bool valid_cursor(const ImageTemplate& t) {
  return valid_picture(t, true) && icon_sized(t) && t.hot_x >= 0 && t.hot_y >= 0 && t.hot_x < t.width &&
         t.hot_y < t.height;
}

}  // namespace

MenuHandle load_menu(const MenuTemplate& tmpl) { return load_into(create_menu(), tmpl); }
MenuHandle load_popup_menu(const MenuTemplate& tmpl) { return load_into(create_popup_menu(), tmpl); }

AccelHandle load_accelerators(std::span<const Accelerator> entries) { return create_accelerator_table(entries); }

std::optional<int> image_pixel_code(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c == '.') return kTransparentPixel;
  if (c == '~') return kInvertedPixel;
  return std::nullopt;
}

// The mask keeps any index inside the table: 17 gives entry 1 and -1 gives entry 15.
ColorRef palette_color(int index) { return kPalette[static_cast<std::size_t>(index) & 15]; }

// A picture that uses only codes 0 and 15 becomes a bitmap of one bit per pixel; a single other
// colour makes it 24 bits per pixel.
GdiHandle load_bitmap(const ImageTemplate& t) {
  if (!valid_picture(t, false)) return 0;
  bool mono = true;
  for (char c : t.pixels) {
    const int code = *image_pixel_code(c);
    if (code != 0 && code != 15) mono = false;
  }
  const int w = t.width, h = t.height;
  if (mono) {
    // Rows are padded to whole 16-bit words: 17 pixels take 4 bytes.
    const int row = ((w + 15) / 16) * 2;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(row) * h, 0);
    // A set bit is white and the leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in
    // byte 1.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (*image_pixel_code(t.pixels[static_cast<std::size_t>(y) * w + x]) == 15)
          bits[static_cast<std::size_t>(y) * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return create_bitmap(w, h, 1, 1, bits);
  }
  // Three bytes per pixel, rounded up to an even count: 3 pixels need 9 bytes and take 10.
  const int row = ((w * 3 + 1) / 2) * 2;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(row) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const ColorRef c = palette_color(*image_pixel_code(t.pixels[static_cast<std::size_t>(y) * w + x]));
      std::uint8_t* p = &bits[static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 3];
      p[0] = static_cast<std::uint8_t>(c >> 16);  // B
      p[1] = static_cast<std::uint8_t>(c >> 8);   // G
      p[2] = static_cast<std::uint8_t>(c);        // R
    }
  return create_bitmap(w, h, 1, 24, bits);
}

IconHandle load_icon(const ImageTemplate& t) {
  if (!valid_picture(t, true) || !icon_sized(t)) return 0;
  auto& s = state();
  // The limit leaves the search below a free number even with 16-bit handles. The search steps
  // over 0, which means failure, and over numbers in use, so a live icon is not replaced.
  if (s.icons.size() >= 0xFFFE) return 0;
  while (s.next_icon == 0 || s.icons.count(s.next_icon)) ++s.next_icon;
  const IconHandle h = s.next_icon++;
  s.icons[h] = t;
  return h;
}

bool destroy_icon(IconHandle icon) { return state().icons.erase(icon) != 0; }

// False only for an unknown handle; pixels that cannot be drawn do not change the result.
bool draw_icon(DcHandle dc, int x, int y, IconHandle icon) {
  const auto it = state().icons.find(icon);
  if (it == state().icons.end()) return false;
  const ImageTemplate& t = it->second;
  for (int row = 0; row < t.height; ++row)
    for (int col = 0; col < t.width; ++col) {
      const int code = *image_pixel_code(t.pixels[static_cast<std::size_t>(row) * t.width + col]);
      if (code == kTransparentPixel) continue;
      if (code == kInvertedPixel) {
        const ColorRef under = get_pixel(dc, x + col, y + row);
        // Flips the three colour bytes, so 0x0000FF becomes 0xFFFF00. CLR_INVALID is no colour, so
        // a pixel that could not be read is left alone.
        if (under != CLR_INVALID) set_pixel(dc, x + col, y + row, under ^ 0x00FFFFFF);
        continue;
      }
      set_pixel(dc, x + col, y + row, palette_color(code));
    }
  return true;
}

CursorHandle load_cursor(std::string_view name, const ImageTemplate& t) {
  // Checked before the name is registered, so a bad picture does not leave a cursor name behind.
  if (name.empty() || !valid_cursor(t)) return 0;
  // A cursor resource exists by being loaded: its name is the program's from now on.
  add_program_cursor_name(name);
  const CursorHandle c = load_program_cursor(name);
  if (c) state().cursors[c] = t;
  return c;
}

// Answers from the stored pictures first and asks the program's callback only for a cursor of
// program shape. The pointer leads into the map and holds until the state is reset; a later
// load_cursor for the same handle changes the picture behind it.
const ImageTemplate* cursor_image(CursorHandle cursor) {
  auto& s = state();
  if (const auto it = s.cursors.find(cursor); it != s.cursors.end()) return &it->second;
  if (!s.program.cursor || cursor_shape(cursor) != CursorShape::program) return nullptr;
  const std::string name = cursor_name(cursor);
  const ImageTemplate* t = name.empty() ? nullptr : s.program.cursor(name);
  // A miss is not stored, so the callback is asked again next time.
  if (t == nullptr || !valid_cursor(*t)) return nullptr;
  return &(s.cursors[cursor] = *t);
}

namespace {

std::string upper_name(std::string_view name) {
  std::string out;
  // The cast to unsigned comes first because char may be signed, and bytes above 127 would
  // otherwise turn negative.
  for (char c : name) out += static_cast<char>(ansi_upper(static_cast<std::uint8_t>(c)));
  return out;
}

// The program icon `name`, loaded at its first use; 0 when there is none (remembered too).
IconHandle program_icon(std::string_view name) {
  auto& s = state();
  if (!s.program.icon || name.empty()) return 0;
  std::string key = upper_name(name);
  if (const auto it = s.program_icons.find(key); it != s.program_icons.end()) return it->second;
  const ImageTemplate* t = s.program.icon(name);
  // A picture that load_icon refuses is stored as 0 just like a missing one, so later draws of
  // that name do not ask the callback again.
  const IconHandle h = t ? load_icon(*t) : 0;
  state().program_icons[std::move(key)] = h;
  return h;
}

}  // namespace

// Replaces the program's callbacks and sets or clears the two hooks to match. Icons loaded through
// the old callback are freed and their names forgotten, so the next draw asks the new one; icons
// from direct load_icon calls stay.
void install_program_images(ProgramImages images) {
  auto& s = state();
  for (const auto& [name, icon] : s.program_icons)
    if (icon) s.icons.erase(icon);
  s.program_icons.clear();
  s.program = std::move(images);
  if (s.program.icon)
    set_program_icon_drawer([](DcHandle dc, int x, int y, std::string_view name) {
      const IconHandle icon = program_icon(name);
      return icon != 0 && draw_icon(dc, x, y, icon);
    });
  else
    set_program_icon_drawer(nullptr);
  if (s.program.cursor)
    set_program_cursor_lookup([](std::string_view name) {
      // Read from the state at each call instead of being captured, so the hook uses the callback
      // installed at that moment. A name counts as a cursor only if its picture is valid.
      const auto& find = state().program.cursor;
      const ImageTemplate* t = find ? find(name) : nullptr;
      return t != nullptr && valid_cursor(*t);
    });
  else
    set_program_cursor_lookup(nullptr);
}

// The hooks are held outside this state, so they are cleared separately. Icon numbering starts at
// 1 again, and handles from before the reset must not be used.
void reset_resource_load_state() {
  state() = ResourceLoadState{};
  set_program_icon_drawer(nullptr);
  set_program_cursor_lookup(nullptr);
}

}  // namespace z5::platform
