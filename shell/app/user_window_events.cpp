#include "shell/app/user_window_events.h"

#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/ui/window.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_paint.h"
#include "shell/windows/window_values.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

constexpr int kEnterDataLevel = 5050;
constexpr int kImportLevel = 5052;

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
      windows::scroll_bar_event(data, r.message == pf::WM_HSCROLL, r.wparam, static_cast<std::int16_t>(r.lparam_low));
      break;
    case pf::WM_SIZE:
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

}  // namespace

int entry_mode_of_procedure_stack() {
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
  if (pf::WindowHandle main = main_window()) pf::set_focus(main);
  const int remembered = data->mode == windows::kModeForcedKeepField ? t[slot].saved_field : 0;
  const int focus = windows::set_window_entry_mode(*data, mode, remembered);
  if (focus < 0) {
    if (current) pf::set_focus(data->window);
    return;
  }
  t[slot].saved_field = static_cast<std::uint16_t>(focus);
  if (current) {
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
