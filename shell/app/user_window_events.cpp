/*
 * Carries an open user window through the events that follow its building and runs the procedures'
 * Redraw commands over its fields. user_window_event finds the window's data by slot, passes the
 * event on and puts the current list back afterwards. The entry mode is worked out from the
 * procedure stack and applied when a window is activated or to all user windows at once; the
 * slot's saved field, field entry and the focus then follow it. Redraw commands become number
 * ranges for windows::redraw_user_window_fields.
 */
#include "shell/app/user_window_events.h"

#include <algorithm>

#include "lang/calc/field_ref.h"
#include "lang/proc/command_line.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/ui/window.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/procedure_commands.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_paint.h"
#include "shell/windows/window_values.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

constexpr int kEnterDataLevel = 5050;
constexpr int kImportLevel = 5052;

// Only a window whose commands_menu flag is set switches the commands menu off; closing another
// user window leaves the menu as it is.
void end_user_window(windows::WindowData& data) {
  if (data.commands_menu) {
    data.commands_menu = false;
    menu_options().commands_on = false;
    menu_options().rebuild_wanted = true;
  }
  // What a procedure recorded while the window entered data is undone as the window goes.
  if (auto store = std::move(data.reversal_store)) store->undo();
}

void on_message(windows::WindowData& data, EventRecord& r) {
  switch (r.message) {
    case pf::WM_ENABLE:
      if (r.wparam != 0) menu_options().rebuild_wanted = true;
      break;
    case pf::WM_HSCROLL:
    case pf::WM_VSCROLL:
      // The low word is taken as signed, so 0xFFFF reaches the scrolling code as -1 and not as
      // 65535.
      windows::scroll_bar_event(data, r.message == pf::WM_HSCROLL, r.wparam, static_cast<std::int16_t>(r.lparam_low));
      break;
    case pf::WM_SIZE:
      // Without scroll bars there is nothing to adjust, and the answer stays as it came.
      if (data.horizontal_bar || data.vertical_bar) {
        windows::user_window_resized(data, r.lparam_low, r.lparam_high);
        r.answer = 0;
      }
      break;
    case kMsgControlFocus:
      if (pf::WindowHandle control = r.wparam) windows::scroll_field_into_view(data, control);
      break;
    case windows::kPaintTextTooLong: report_out_of_memory();
    default: break;
  }
}

constexpr int kRedrawWindows = 220;
constexpr int kRedrawNumberedFields = 221;
constexpr int kRedrawNamedFields = 222;
constexpr int kRedrawLists = 223;
constexpr int kRedrawMenus = 224;
constexpr int kAllFields = 9999;
constexpr int kVariables = 100;
constexpr int kTextNoWindowToRedraw = 8133;
constexpr int kTextFieldsInDifferentFiles = 8125;

// The front-most open user window's slot, 0 none.
int front_user_window() {
  OpenWindowTable& t = window_table();
  // Having window data is what marks a slot as a user window here; slots that are not open are
  // passed over.
  for (int s = t.front; s != 0; s = t[s].next)
    if (t[s].open && windows::user_window_data(s)) return s;
  return 0;
}

// The front-most user window, or with `every` each open one.
void redraw_window_fields(int from, int to, windows::RedrawMode mode, bool every) {
  if (!every) {
    if (const int s = front_user_window()) windows::redraw_user_window_fields(s, from, to, mode);
    return;
  }
  OpenWindowTable& t = window_table();
  for (int s = t.front; s != 0; s = t[s].next)
    if (t[s].open && windows::user_window_data(s)) windows::redraw_user_window_fields(s, from, to, mode);
}

// Variables are redrawn as the range commands take them in: the strings, then the numbers.
// A start among the other variables (#D, #T, ...) redraws those up to the end.
void redraw_variable_fields(calc::FieldRef start, calc::FieldRef end, bool every) {
  // The start of a file_fields range holds the file in its high byte and the field in its low
  // byte, while the end is a bare field number. String variable 3 therefore starts at 25600 | 3 =
  // 25603.
  constexpr int kInVariables = kVariables << 8;
  const calc::VariableRange r = calc::variable_range(start, end);
  const bool strings = r.last_string >= r.first_string;
  if (strings) redraw_window_fields(kInVariables | r.first_string, r.last_string, windows::RedrawMode::file_fields, every);
  // A range that began among the strings takes up the numbers from their first variable, never
  // below it.
  const int first_number = std::max(r.first_number, int{calc::kFirstNumberVariable});
  if (r.last_number >= first_number)
    redraw_window_fields(kInVariables | first_number, r.last_number, windows::RedrawMode::file_fields, every);
  if (!strings && start.field > calc::kLastNumberVariable)
    redraw_window_fields(kInVariables | start.field, end.field, windows::RedrawMode::file_fields, every);
}

}  // namespace

void run_redraw_command(proc::CommandLine& line) {
  const bool every = line.option(1);
  switch (line.number()) {
    case kRedrawWindows: redraw_window_fields(1, kAllFields, windows::RedrawMode::range, every); break;
    case kRedrawNumberedFields: {
      // Tested before the parameters are read. The other field commands do nothing when no user
      // window is open; this one reports it.
      if (front_user_window() == 0) {
        proc::report_procedure_error(kTextNoWindowToRedraw);
        return;
      }
      const proc::NumberParameter a = proc::get_command_number_parameter(line, 1);
      const proc::NumberParameter b = proc::get_command_number_parameter(line, 2);
      // A low part of -1 means that the high part is the field number: high 12 with low -1 starts
      // at 12. With any other low part the bound falls back to the full range, 1 to 9999.
      const int from = a.low == -1 ? a.high : 1;
      const int to = b.low == -1 ? b.high : kAllFields;
      redraw_window_fields(from, to, windows::RedrawMode::range, every);
      break;
    }
    case kRedrawNamedFields: {
      const proc::NumberParameter a = proc::get_command_number_parameter(line, 1);
      proc::NumberParameter b = proc::get_command_number_parameter(line, 2);
      // Without a second parameter the range is the one field: 3 and 7 alone redraw from (3 << 8)
      // | 7 = 775 to field 7.
      if (b.high == 0 && b.low == 0) b = a;
      // Files from 100 upwards are all taken as the variables, so a range may run from one of them
      // to another; below 100 both ends must name the same file.
      const int file = std::min(a.high, kVariables);
      if (std::min(b.high, kVariables) != file) {
        proc::report_procedure_error(kTextFieldsInDifferentFiles);
        return;
      }
      if (file < kVariables) {
        redraw_window_fields((file << 8) | a.low, b.low, windows::RedrawMode::file_fields, every);
      } else {
        // The references keep the file number as it was given, not the one limited to 100, because
        // variable_range has to tell the variables apart.
        const auto ref = [](const proc::NumberParameter& n) {
          return calc::FieldRef{static_cast<std::uint16_t>(n.high), static_cast<std::uint16_t>(n.low)};
        };
        redraw_variable_fields(ref(a), ref(b), every);
      }
      break;
    }
    case kRedrawLists: {
      const int first = line.option(2) ? 1 : proc::current_list();
      const int last = line.option(2) ? proc::kListTotal : proc::current_list();
      redraw_window_fields(first, last, windows::RedrawMode::lists, every);
      break;
    }
    case kRedrawMenus: rebuild_menu_bar(); break;
    case kRedrawWorkingMessageCommand: redraw_working_message(); break;
    default: break;
  }
}

int entry_mode_of_procedure_stack() {
  // The search goes down from the top, so levels stacked above a data-entry level do not hide it,
  // and the topmost of several decides.
  for (int n = proc::stack_depth(); n >= 1; --n) {
    const int level = proc::procedure_level(n).number;
    if (level >= kEnterDataLevel && level <= kImportLevel) return level - kEnterDataLevel + 1;
  }
  return 0;
}

void set_window_entry_mode(int slot, int mode) {
  windows::WindowData* data = windows::user_window_data(slot);
  if (!data) return;
  OpenWindowTable& t = window_table();
  const bool current = t.current == slot;
  // The focus leaves the window's controls before the mode changes them; each way out below puts
  // it back if the window is current.
  if (pf::WindowHandle main = main_window()) pf::set_focus(main);
  // The current window's field being typed lives in field entry; the slot's saved field is
  // only brought up to date when the window stops being the current one.
  int remembered = 0;
  // Tested on the mode being left, so it must come before the new one is applied. From other modes
  // 0 is passed.
  if (data->mode == windows::kModeForcedKeepField) {
    const auto& current_field = window_table_hooks().current_field;
    remembered = current && current_field ? current_field() : t[slot].saved_field;
  }
  const int focus = windows::set_window_entry_mode(*data, mode, remembered);
  // A negative result means that no field was chosen: the saved field and field entry keep what
  // they had.
  if (focus < 0) {
    if (current) pf::set_focus(data->window);
    return;
  }
  // During an activation this is also the value that activate_window_slot hands to field entry
  // once the activation event has returned.
  t[slot].saved_field = static_cast<std::uint16_t>(focus);
  if (current) {
    // The field the mode chose is where field entry starts.
    if (auto& f = window_table_hooks().set_current_field) f(static_cast<std::uint16_t>(focus));
    // With field 0, or a field that has no control, the window itself takes the focus.
    const pf::WindowHandle control = focus ? pf::get_dlg_item(data->window, static_cast<std::uint16_t>(focus)) : 0;
    pf::set_focus(control ? control : data->window);
  }
}

void set_user_window_entry_modes() {
  const int mode = entry_mode_of_procedure_stack();
  for (int s = 1; s <= windows::kUserWindowSlots; ++s)
    if (windows::WindowData* data = windows::user_window_data(s); data && data->mode != mode) set_window_entry_mode(s, mode);
}

int user_window_event(WindowNumber, EventKind kind, EventRecord& r) {
  windows::WindowData* data = windows::user_window_data(r.slot);
  if (!data) return 0;
  // Painting and scrolling may work through other lists, so the held list and the current list are
  // bracketed: forgotten and noted here, released and restored at the end. A case that returned
  // early would leave the procedures on the wrong list.
  windows::forget_held_list();
  const int list = proc::current_list();
  switch (kind) {
    case EventKind::closing:
      if (window_table()[r.slot].open) {
        free_cascade_place(r.slot);
        end_user_window(*data);
      }
      break;
    case EventKind::paint: windows::paint_user_window_event(*data, paint_values().dc); break;
    case EventKind::message: on_message(*data, r); break;
    case EventKind::activation:
      // The value is 1 when the window becomes current and 0 when it stops being so; the mode is
      // compared only on the way in.
      if (r.wparam == 1) {
        const int mode = entry_mode_of_procedure_stack();
        if (mode != data->mode) set_window_entry_mode(r.slot, mode);
      }
      break;
    case EventKind::menu_owner:
      if (r.wparam == 1) activate_side_windows(0);
      break;
    default: break;
  }
  windows::release_held_list();
  proc::set_current_list(list);
  return 0;
}

}  // namespace z5::shell
