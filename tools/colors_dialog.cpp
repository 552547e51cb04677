/*
 * Lets the user recolour entries 1 to 15 of the application's colour table. Edits go straight into
 * the live settings table, while a copy taken at creation makes it possible to undo them.
 * Selecting an entry sets the scale, the scroll bar and the preview from the table; scrolling runs
 * the other way, from bar position to colour to table. One static state object serves the dialog,
 * and its ok flag has to be set before the window closes, because the closing event reads it to
 * choose between storing and restoring.
 */
#include "tools/colors_dialog.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/appfile/application.h"
#include "core/support/texts.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/window_table.h"
#include "shell/controls/fonts.h"
#include "tools/font_tables.h"

namespace z5::tools {

namespace p = platform;

namespace {

// The controls with ids 1 to 15 are the entries themselves, so field_event uses a clicked id as an
// entry number unchanged.
constexpr int kEntries = 15;
constexpr std::uint16_t kScaleBar = 20;
constexpr std::uint16_t kDefaultsButton = 21;
constexpr std::uint16_t kOkButton = 254;
constexpr std::uint16_t kCancelButton = 255;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextPreviewWord = 311;

// Reset as a whole at each creation. Index 0 of saved stays unused, so that entry numbers index it
// directly.
struct ColorsDialog {
  int scale = kEightColourScale;
  int current = 0;  // 1-15, 0 none
  std::array<std::uint32_t, kEntries + 1> saved{};  // [1]-[15] as the dialog found them
  std::uint32_t colour = 0;                         // the preview's
  bool ok = false;                                  // closed by Ok
};

ColorsDialog& dialog_state() {
  static ColorsDialog d;
  return d;
}

std::uint32_t table_colour(int entry) { return appfile::settings_color(entry); }

// Compares with the saved copy instead of noting edits, so a colour moved away and back again
// counts as unchanged.
bool table_changed() {
  const ColorsDialog& d = dialog_state();
  for (int n = 1; n <= kEntries; ++n)
    if (table_colour(n) != d.saved[static_cast<std::size_t>(n)]) return true;
  return false;
}

p::WindowHandle open_dialog() {
  const int s = shell::find_window_slot(kColorsDialog, 0);
  return s == 0 ? 0 : shell::window_table()[s].window;
}

// A swatch is two bands: the upper shows text in the colour on the window background, the lower
// the colour itself.
struct SwatchPlace {
  p::Rect frame;
  int band = 0;  // the height of each band
  int drop = 0;  // from the upper band's top to the lower band's
};

// Everything is derived from the display font's cell. Entry 0 is the preview; the others stand in
// a row, 2 cells wide and 3 apart. With an 8-pixel cell, entry 1 starts at 10 and entry 3 at 10 +
// 3 * 2 * 8 = 58.
SwatchPlace swatch_place(int a) {
  const int cw = controls::display_cell().width;
  const int ch = controls::display_cell().height;
  SwatchPlace s;
  if (a == 0) {
    const int left = 69 * cw / 4, top = 52 * ch / 8;
    s.band = 12 * ch / 8;
    s.drop = 2 * ch;
    s.frame = {left, top, left + 50 * cw / 4, top + s.drop + s.band};
  } else {
    const int left = 10 * cw / 8 + 3 * (a - 1) * cw, top = 5 * ch / 8;
    s.band = ch + 2;
    s.drop = 3 * ch / 2;
    s.frame = {left, top, left + 2 * cw, top + 5 * ch / 2};
  }
  return s;
}

// The brush is deleted after use, otherwise each repaint would leak GDI objects.
void outline(p::DcHandle dc, const p::Rect& r, p::ColorRef colour) {
  const p::GdiHandle brush = p::create_solid_brush(colour);
  p::frame_rect(dc, r, brush);
  p::delete_object(brush);
}

void fill(p::DcHandle dc, const p::Rect& r, p::ColorRef colour) {
  const p::GdiHandle brush = p::create_solid_brush(colour);
  p::fill_rect(dc, r, brush);
  p::delete_object(brush);
}

void draw_color_swatch(p::DcHandle dc, int a) {
  const ColorsDialog& d = dialog_state();
  const SwatchPlace s = swatch_place(a);
  const p::ColorRef background = p::get_sys_color(p::COLOR_WINDOW);
  const p::ColorRef black = p::rgb(0, 0, 0);
  // The selection mark is a frame one pixel outside the swatch. Other entries get it in the
  // background colour, which wipes out an earlier mark.
  if (a != 0) outline(dc, s.frame.inflate(1, 1), a == d.current ? black : background);
  const p::ColorRef colour = a == 0 ? d.colour : table_colour(a);
  const p::Rect upper{s.frame.left, s.frame.top, s.frame.right, s.frame.top + s.band};
  fill(dc, upper, background);
  outline(dc, upper, black);
  // Entries 1 to 15 are lettered A to O: entry 3 gives character 67, C.
  const std::string word = a == 0 ? support::get_resource_text(kTextPreviewWord) : std::string(1, static_cast<char>(64 + a));
  p::set_bk_mode(dc, p::TRANSPARENT);
  const p::ColorRef old = p::set_text_color(dc, colour);
  const p::Size extent = p::get_text_extent(dc, word);
  p::text_out(dc, upper.left + (upper.width() - extent.cx) / 2, upper.top + (a == 0 ? 2 : 1), word);
  p::set_text_color(dc, old);
  const p::Rect lower{s.frame.left, s.frame.top + s.drop, s.frame.right, s.frame.top + s.drop + s.band};
  fill(dc, lower, colour);
  outline(dc, lower, black);
}

void redraw_swatch(p::WindowHandle dialog, int a) {
  p::WindowDc dc(dialog);
  if (dc.dc() != 0) draw_color_swatch(dc.dc(), a);
}

void set_color_scale(p::WindowHandle dialog, int scale) {
  dialog_state().scale = scale;
  // The bar is not redrawn here; the set_scroll_pos call in select_color_entry does that once the
  // position fits the new range.
  p::set_scroll_range(p::get_dlg_item(dialog, kScaleBar), p::SB_CTL, 0, scale - 1, false);
}

void select_color_entry(p::WindowHandle dialog, int entry) {
  ColorsDialog& d = dialog_state();
  // Selecting the current entry again does nothing, so a caller that wants a refresh clears
  // current first, as set_defaults does.
  if (entry == d.current) return;
  if (d.current != 0) {
    const int was = d.current;
    // Cleared before the redraw, so that the old entry is drawn without its mark.
    d.current = 0;
    redraw_swatch(dialog, was);
  }
  d.current = entry;
  if (entry <= 0) return;
  if (d.scale != scale_of_entry(entry)) set_color_scale(dialog, scale_of_entry(entry));
  // A stored colour need not lie on the scale. The bar then shows the step computed for it, while
  // the table and the preview keep the exact colour until the bar is moved.
  p::set_scroll_pos(p::get_dlg_item(dialog, kScaleBar), p::SB_CTL, scale_position_of_colour(d.scale, table_colour(entry)),
                    true);
  d.colour = table_colour(entry);
  redraw_swatch(dialog, 0);
  redraw_swatch(dialog, entry);
}

// The codes are the Windows scroll bar codes. A page is an eighth of the scale: 1 step of 8
// colours, 15 steps of 125.
void scroll_color_scale(p::WindowHandle dialog, int code, int thumb) {
  ColorsDialog& d = dialog_state();
  if (d.current < 1) return;
  const p::WindowHandle bar = p::get_dlg_item(dialog, kScaleBar);
  const int at = p::get_scroll_pos(bar, p::SB_CTL);
  const int n = d.scale;
  int to = at;
  switch (code) {
    case 0: to = at - 1; break;
    case 1: to = at + 1; break;
    case 2: to = at - n / 8; break;
    case 3: to = at + n / 8; break;
    case 4: to = thumb; break;
    case 6: to = 0; break;
    case 7: to = n - 1; break;
    default: break;  // thumb tracking: the colour follows when the thumb is let go
  }
  // A step past either end is clamped back, and the next test then leaves the table untouched.
  to = std::clamp(to, 0, n - 1);
  if (to == at) return;
  p::set_scroll_pos(bar, p::SB_CTL, to, true);
  d.colour = colour_of_scale_position(n, to);
  appfile::set_settings_color(d.current, d.colour);
  redraw_swatch(dialog, 0);
  redraw_swatch(dialog, d.current);
}

void set_defaults(p::WindowHandle dialog) {
  for (int n = 1; n <= kEntries; ++n) {
    appfile::set_settings_color(n, appfile::default_color(n));
    redraw_swatch(dialog, n);
  }
  ColorsDialog& d = dialog_state();
  const int was = d.current;
  // Without this the reselection would return early, and the scale bar and preview would keep the
  // colour from before the reset.
  d.current = 0;
  select_color_entry(dialog, was);
}

void restore_saved() {
  const ColorsDialog& d = dialog_state();
  for (int n = 1; n <= kEntries; ++n) appfile::set_settings_color(n, d.saved[static_cast<std::size_t>(n)]);
}

// Closing: every open window repaints in the table's colours. Only Ok after a change writes
// the table into the application; any other way out puts the colours back, so that the
// screen and the stored application never disagree.
void save_color_table() {
  ColorsDialog& d = dialog_state();
  // After Cancel this repeats field_event's restore; a window closed in another way without Ok
  // depends on it.
  if (!d.ok) restore_saved();
  const shell::OpenWindowTable& t = shell::window_table();
  for (int s = 1; s <= shell::kWindowSlots; ++s)
    if (const p::WindowHandle w = t.slots[static_cast<std::size_t>(s)].window) shell::invalidate_client(w);
  if (d.ok && table_changed()) appfile::store_color_table();
}

// False when the colour table may not be changed (said); the dialog closes then.
bool created(p::WindowHandle dialog) {
  ColorsDialog& d = dialog_state();
  d = ColorsDialog{};
  p::set_dlg_item_text(dialog, kCancelButton, support::get_resource_text(kTextCancel));
  p::set_dlg_item_text(dialog, kOkButton, support::get_resource_text(kTextOk));
  set_color_scale(dialog, kEightColourScale);
  // Saved before the protection test: a refusal closes the dialog with ok still false, and the
  // closing event then writes saved back. Left at zero, it would turn all fifteen entries black.
  for (int n = 1; n <= kEntries; ++n) d.saved[static_cast<std::size_t>(n)] = table_colour(n);
  // Protected as the font tables are: refused before anything can be changed.
  if (table_format_protected("#COLORS", texts::kTextColorTableProtected)) return false;
  d.current = 0;
  select_color_entry(dialog, 1);
  return true;
}

// The control a click of field entry is about: the field it names, else the control that has
// the keyboard.
int clicked_control(p::WindowHandle dialog, std::uint16_t field) {
  if (field != 0) return field;
  const p::WindowHandle focus = p::get_focus();
  return focus != 0 && p::get_parent(focus) == dialog ? p::get_dlg_ctrl_id(focus) : 0;
}

void field_event(p::WindowHandle dialog) {
  shell::FieldEntryRequest& r = shell::field_entry_request();
  if (r.reason == shell::kReasonOk || r.reason == shell::kReasonCancel) {
    // Set before close_window, since save_color_table reads it on closing.
    dialog_state().ok = r.reason == shell::kReasonOk;
    if (!dialog_state().ok) restore_saved();
    shell::close_window(dialog);
    return;
  }
  if (r.event_code != shell::kEventClick) return;
  const int id = clicked_control(dialog, r.field);
  if (id >= 1 && id <= kEntries) {
    if (id != dialog_state().current) select_color_entry(dialog, id);
  } else if (id == kDefaultsButton) {
    set_defaults(dialog);
  }
}

int colors_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number != kColorsDialog) {
    // The rest of the group has no window.
    if (kind == shell::EventKind::command) shell::report_window_command_not_available(number);
    return 0;
  }
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  // With no dialog in the window table, a command creates it and created passes on to the switch;
  // the rest is ignored. A command while it is open reaches the default case, so no second dialog
  // appears.
  if (open_dialog() == 0 && kind != shell::EventKind::created) {
    if (kind != shell::EventKind::command) return 0;
    shell::set_next_window_params(kColorsDialog, 0, 0);
    const p::DialogTemplate* form = resources::dialog(kColorsDialog);
    if (form == nullptr || p::create_dialog(*form, shell::main_window(), shell::format_dialog_proc) == 0)
      shell::report_out_of_memory();
    return 1;
  }
  switch (kind) {
    case shell::EventKind::created:
      if (created(dialog)) return 0;
      shell::close_window(dialog);
      return 3;
    case shell::EventKind::closing: save_color_table(); return 0;
    case shell::EventKind::paint:
      for (int a = 0; a <= kEntries; ++a) draw_color_swatch(shell::paint_values().dc, a);
      return 1;
    case shell::EventKind::message:
      // The high part of lparam names the scroll bar, wparam holds the scroll code and the low
      // part the thumb position.
      if (record.message == p::WM_HSCROLL && p::get_dlg_ctrl_id(static_cast<p::WindowHandle>(record.lparam_high)) == kScaleBar) {
        scroll_color_scale(dialog, record.wparam, record.lparam_low);
        return 1;
      }
      return 0;
    case shell::EventKind::field_event: field_event(dialog); return 0;
    default: return 0;
  }
}

}  // namespace

int scale_of_entry(int entry) { return entry <= 7 ? kEightColourScale : kFullScale; }

// On the small scale the position's bits 1, 2 and 4 switch red, green and blue. On the full scale
// it is a base 5 number with red as the lowest digit: 38 = 3 + 5 * 2 + 25 * 1 gives red 192, green
// 128, blue 64.
std::uint32_t colour_of_scale_position(int scale, int position) {
  if (scale == kEightColourScale)
    return p::rgb(position & 1 ? 255 : 0, position & 2 ? 255 : 0, position & 4 ? 255 : 0);
  // Digit 4 would give 256, which does not fit a colour byte.
  const auto level = [](int digit) { return digit == 4 ? 255 : 64 * digit; };
  return p::rgb(level(position % 5), level(position / 5 % 5), level(position / 25 % 5));
}

// The inverse of colour_of_scale_position, which also accepts colours between the steps. The small
// scale splits each component at 128; the full one rounds to the nearest level, so 255 gives (255
// + 32) / 64 = 4 and 192, 128, 64 gives 38 again.
int scale_position_of_colour(int scale, std::uint32_t colour) {
  const int r = p::red_of(colour), g = p::green_of(colour), b = p::blue_of(colour);
  if (scale == kEightColourScale) return r / 128 + 2 * (g / 128) + 4 * (b / 128);
  return (r + 32) / 64 + 5 * ((g + 32) / 64) + 25 * ((b + 32) / 64);
}

void install_colors_dialog(shell::DispatcherHooks& hooks) { hooks.colors_dialog_message = colors_dialog_event; }

}  // namespace z5::tools
