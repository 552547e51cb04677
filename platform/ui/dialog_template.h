// The shape of a dialog template: the dialog's own frame and its controls, in dialog units.
//
// Templates are plain constant data. The resource compiler writes them from the DIALOG
// sections of resources/*.rc, and code (tests, dialogs built at run time) can write them as
// aggregates; the dialog manager (platform/dialog.h) builds windows from either. Texts are
// Windows-1252 bytes and must outlive the dialog they create only while it is being built.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace z5::platform {

// A dialog unit is a quarter of the dialog's character width across and an eighth of its
// character height down (see map_dialog_rect).
struct DialogItemTemplate {
  std::string_view class_name;  // "Button", "Static", "Edit", ... or any registered class
  std::string_view text;        // the window text; for SS_ICON statics the icon's name
  std::uint16_t id = 0;
  std::uint32_t style = 0;      // WS_CHILD is always added
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t ex_style = 0;
};

struct DialogTemplate {
  std::uint32_t style = 0;  // WS_ and DS_ bits
  int x = 0, y = 0, cx = 0, cy = 0;  // cx, cy: the client area
  std::string_view caption;
  std::string_view class_name;  // empty: the standard dialog class
  std::span<const DialogItemTemplate> items;
  int font_points = 0;          // with DS_SETFONT: the font the controls get (WM_SETFONT)
  std::string_view font_face;
  std::uint32_t ex_style = 0;
};

}  // namespace z5::platform
