/*
 * Routes the messages of the main window, the program windows and the modal dialogs to handlers
 * that other modules set as hooks. dispatch_window_event first reports a command without a
 * handler, then lets a preparation step stop running work or drop the event, and finally calls the
 * handler of the number's group. Modal dialogs go past it: modal_dialog_proc takes the number set
 * before the dialog was opened, keeps it in a table and calls the handler itself. Everything
 * shares one DispatcherState, and hooks are tested before they are called, so an unset one falls
 * back to a default.
 */
#include "shell/app/dispatcher.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/support/messages.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/dialog.h"
#include "platform/gfx/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "resources/text_names.h"
#include "shell/app/fatal.h"
#include "shell/app/main_loop.h"
#include "shell/app/window_table.h"
#include "shell/controls/button.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/list_control.h"
#include "shell/controls/picture_control.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

// The same number as the remembered data file's window command, which opens that file or falls
// back to the selection dialog.
constexpr int kDataFileSelectionLevel = 51;

void file_dialog_idle(pf::WindowHandle dialog);

// A format's procedure runs at this base plus its number: procedure 12 is level 6012.
constexpr int kFormatProcedureLevelBase = 6000;
// The program's own Close item in the system menu. Its choice arrives as WM_SYSCOMMAND with 10,
// which main_window_proc passes to main_command.
constexpr std::uint16_t kSystemMenuItemClose = 10;

// An entry is free when its dialog is 0. Message box 0 is kept as -1, and dialog_number turns it
// back into 0.
struct DialogEntry {
  pf::WindowHandle dialog = 0;
  WindowNumber number = 0;  // 0 stored as -1
};

struct DispatcherState {
  DispatcherHooks hooks;
  pf::WindowHandle main_window = 0;
  // Set by Shift+F1 in an open menu. The next menu command then shows help instead of running, and
  // clears it.
  bool help_pick = false;
  std::array<DialogEntry, kDialogTableSize> dialogs{};
  // A dialog outside the table that still counts as waiting for the user in file_dialog_idle.
  pf::WindowHandle waiting_dialog = 0;
  // Filled by plain_child_proc just before its paint event. The device context is only good while
  // that event runs.
  PaintValues paint;
  // The tool command that waits behind level 51 for a data file to be opened.
  WindowNumber tool_waiting_for_data_file = 0;
};

DispatcherState& state() {
  static DispatcherState s;
  return s;
}

// Without the hook the program counts as busy: menus turn grey and clicks on the menu bar are
// ignored.
bool waiting() {
  auto& f = state().hooks.main_loop_waiting;
  return f && f();
}
bool report_printing() {
  auto& f = state().hooks.report_printing;
  return f && f();
}
// The key state is negative when its top bit is set, which means that the key is down.
bool shift_down() { return pf::get_key_state(pf::VK_SHIFT) < 0; }

int call(const EventHandler& handler, WindowNumber number, EventKind kind, EventRecord& record) {
  return handler ? handler(number, kind, record) : 0;
}

bool is_tool_command_number(WindowNumber n) {
  switch (n) {
    case 20: case 30: case 1200: case 1250: case 1300: case 1400: case 1700: case 1820: return true;
    default: return false;
  }
}
// 1800 counts as a tool window when the menu owner changes, but its command goes through
// prepare_command without the checks for tools.
bool is_tool_window_number(WindowNumber n) { return is_tool_command_number(n) || n == 1800; }
// The search-format editor is the one design editor of this edition; the others open nothing,
// so a request for one stops no running work and needs no free slots.
bool is_editor_number(WindowNumber n) { return n == 600; }

// Kind 0 before the handler; false when the command ends here.
bool prepare_command(WindowNumber n, EventRecord& record) {
  auto& s = state();
  auto& h = s.hooks;
  if (is_tool_command_number(n)) {
    // A tool that already has a window is not opened twice: the command ends before any work is
    // stopped.
    if (find_window_slot(n, 0) != 0) return false;
    stop_running_work(kStopAll);
    if (n == 20) {
      if (h.close_application) h.close_application();
      return true;
    }
    // These two go on without a data file, so they skip the detour through level 51.
    if (n == 30 || n == 1300) return true;
    const bool data_file = h.data_file_open && h.data_file_open();
    if (data_file) {
      s.tool_waiting_for_data_file = 0;
      return true;
    }
    // Level 51 runs first and opens a data file or asks for one; the command comes back after
    // it. When it comes back still without a data file the user cancelled: asking again would
    // bring the dialog back for ever, so the command is dropped.
    if (s.tool_waiting_for_data_file == n) {
      s.tool_waiting_for_data_file = 0;
      return false;
    }
    s.tool_waiting_for_data_file = n;
    // The stack runs its top level first, so the command is pushed below level 51. For 1400, level
    // 51 runs, then 1400 comes back here and finds either an open data file or its own number in
    // tool_waiting_for_data_file.
    proc::push_procedure_level(n, 0);
    proc::push_procedure_level(kDataFileSelectionLevel, 0);
    return false;
  }
  if (n == 50 || n == 90 || n == 130) {
    stop_running_work(kStopReport);
    return true;
  }
  if (is_editor_number(n)) {
    // An editor that already has a window needs no new slot and stops nothing. A new one needs
    // four: with three free, the message asks to close windows and the command ends.
    int needed = 0;
    if (find_window_slot(n, record.wparam) == 0) {
      needed = 4;
      stop_running_work(kStopEmptyStack | kStopReport | kStopSemaphores);
    }
    if (free_slot_count() < needed) {
      support::show_error(texts::kTextCloseSomeWindows);
      return false;
    }
  }
  return true;
}

// Kind 12 before the handler; false when the event ends here.
bool prepare_menu_owner_change(WindowNumber n, EventRecord& record) {
  if (is_tool_window_number(n)) {
    // With wparam 0 a tool window closes itself if the current window is neither in 100 to 199 nor
    // the report window. The event ends here because the window may be gone once WM_CLOSE returns.
    // Without a current window it stays open.
    if (record.wparam == 0) {
      const auto& t = window_table();
      if (t.current != 0) {
        const WindowNumber cur = t.slots[static_cast<std::size_t>(t.current)].number;
        if (!(cur >= 100 && cur <= 199) && cur != kReportWindow) {
          pf::send_message(record.window, pf::WM_CLOSE, 0, 0);
          return false;
        }
      }
    }
    return true;
  }
  if (is_editor_number(n) && record.wparam == 1) stop_running_work(kStopReport | kStopSemaphores);
  if (n == 1500 && record.wparam == 1) stop_running_work(kStopSemaphores);
  return true;
}

// The handler of the number's group for that kind of event; null for the groups where
// nothing lives (1000, 1100, 1600 and the numbers outside 0-1999).
const EventHandler* group_handler(WindowNumber n, EventKind kind) {
  auto& h = state().hooks;
  switch (window_group(n)) {
    case 0: return &h.message_dialog_proc;
    case 10: return &h.system_dialog_window_message;
    case 20: return &h.select_application_window_message;
    case 30: return &h.password_window_message;
    case 40: return &h.system_dialog_window_message;
    case 50: return &h.select_data_file_window_message;
    case 60: return n == 65 ? &h.paste_from_file_dialog : &h.name_list_window_message;
    case 70: return &h.colors_dialog_message;
    case 90: return n == 93 ? &h.port_settings_dialog_message : &h.report_destination_dialog_event;
    case 100: return &h.format_list_window_message;
    case 200: return &h.menu_format_editor_message;
    case 300: return &h.file_format_editor_message;
    case 400: return &h.window_format_editor_message;
    case 500: return &h.report_format_editor_message;
    case 600:
      // The bounds are tried in rising order, each taking what the one before left: 625 passes 610
      // and 620 and goes to the sort fields, and 650 to 699 reach the last line.
      if (n < 610) return &h.search_format_window_message;
      if (n < 620) return &h.report_parameters_dialog_event;
      if (n < 630) return &h.sort_fields_dialog_event;
      if (n < 640) return &h.font_table_window_message;
      if (n < 650) return &h.add_font_window_message;
      return &h.font_sizes_window_message;
    case 700:
      // User windows are the only group where the kind of event chooses the handler. The other
      // groups hand the kind on as an argument.
      switch (kind) {
        case EventKind::command: return &h.open_user_window;
        case EventKind::created: return &h.init_user_window;
        case EventKind::field_event: return &h.handle_field_event;
        default: return &h.user_window_event;
      }
    case 800: return &h.working_message_event;
    case 900: return &h.report_window_event;
    case 1200: return &h.check_data_window_message;
    case 1300: return &h.application_file_window_message;
    case 1400: return &h.data_file_window_message;
    case 1500: return &h.format_browser_message;
    case 1700: return &h.export_data_window_message;
    case 1800: return &h.import_data_window_message;
    case 1900: return &h.convert_application_window_message;
    default: return nullptr;  // 1000, 1100, 1600: nothing lives there
  }
}

int call_group(WindowNumber n, EventKind kind, EventRecord& record) {
  const EventHandler* handler = group_handler(n, kind);
  return handler != nullptr ? call(*handler, n, kind, record) : 0;
}

// The brush is created for this one fill and must be deleted, since GDI objects stay allocated
// until then.
void fill_client(pf::WindowHandle hwnd, std::uint16_t dc, std::uint32_t colour) {
  const pf::GdiHandle brush = pf::create_solid_brush(colour);
  pf::fill_rect(dc, pf::get_client_rect(hwnd), brush);
  pf::delete_object(brush);
}

// True means the hook took the message, and the caller returns result at once. On false the result
// is not used.
bool offer_to_hook(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam,
                   pf::LResult& result) {
  auto& f = state().hooks.call_message_hook;
  return f && f(hwnd, message, wparam, lparam, result);
}

pf::WindowHandle current_window() {
  const auto& t = window_table();
  return t.current ? t.slots[static_cast<std::size_t>(t.current)].window : 0;
}

// Answers 0 also when the front slot is not marked open, so no activation message goes to such a
// window.
pf::WindowHandle open_front_window() {
  const auto& t = window_table();
  if (t.front == 0) return 0;
  const auto& s = t.slots[static_cast<std::size_t>(t.front)];
  return s.open ? s.window : 0;
}

// default_without decides what happens when no focus window is known: WM_ACTIVATE goes to the
// default procedure, which sets the focus itself, while WM_ACTIVATEAPP does nothing.
void set_focus_to_focus_window(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam,
                               bool default_without) {
  auto& h = state().hooks;
  const pf::WindowHandle focus = h.focus_window ? h.focus_window() : 0;
  if (focus != 0)
    pf::set_focus(focus);
  else if (default_without)
    pf::def_window_proc(hwnd, message, wparam, lparam);
}

void main_command(int command, pf::LParam lparam) {
  auto& s = state();
  auto& h = s.hooks;
  // Help pick lasts for one command, and that command is not carried out. The first group passes
  // its id in the low word, the second in the high word: 50 becomes 50 * 65536 = 3276800. Anything
  // else opens the index.
  if (s.help_pick) {
    s.help_pick = false;
    switch (command) {
      case 42: case 47: case 48: case 61: case 62:
        if (h.run_help_command) h.run_help_command(static_cast<std::uint32_t>(command));
        return;
      case 50: case 60: case 90: case 1500:
        if (h.run_help_command) h.run_help_command(static_cast<std::uint32_t>(command) << 16);
        return;
      default:
        if (h.show_help_index) h.show_help_index();
        return;
    }
  }
  // Commands 1 to 6, 60 and 65 go to route_menu_command even with a window open. Others are sent
  // to the current window first, if there is one, which can then react to them.
  const bool straight = (command >= 1 && command <= 6) || command == 60 || command == 65;
  if (const pf::WindowHandle cur = current_window(); cur != 0 && !straight) {
    pf::send_message(cur, kMsgForwardedCommand, static_cast<pf::WParam>(command), lparam);
    return;
  }
  if (h.route_menu_command) h.route_menu_command(command, lparam, shift_down());
}

// Timer 2: one tick of the timer procedure's countdown.
void countdown_tick() {
  auto& tp = support::timer_procedure();
  // Counting stops at 0. If the program is busy then, the value stays 0 and each later tick tries
  // again. The -1 set after firing keeps the procedure from being pushed again until something
  // sets a new count.
  if (tp.seconds_left > 0) --tp.seconds_left;
  if (!waiting() || tp.format_first_block == 0 || tp.seconds_left != 0) return;
  const auto& t = window_table();
  // Only a user window may be in front. The division drops the last two digits, so 712 gives 700.
  // With another window in front the count stays at 0 and the procedure waits.
  if (t.front != 0) {
    const WindowNumber front = t.slots[static_cast<std::size_t>(t.front)].number;
    if (front / 100 * 100 != kUserWindowGroup) return;
  }
  // Pushed first, so it lies below the procedure and comes up after it, carrying the interval. The
  // next countdown therefore starts when the procedure has finished, not while it runs.
  proc::push_procedure_level(proc::kTimerRearmLevel, static_cast<std::uint16_t>(tp.interval_seconds));
  proc::push_procedure_level(kFormatProcedureLevelBase + tp.procedure_number,
                             static_cast<std::uint16_t>(tp.format_first_block));
  tp.seconds_left = -1;
}

void init_menu_popup(pf::MenuHandle menu, pf::LParam lparam) {
  auto& h = state().hooks;
  const bool system_menu = pf::hiword(lparam) != 0;
  if (system_menu) {
    // Closing is offered only while the program waits for the user and no report is printing.
    const unsigned flag = (waiting() && !report_printing()) ? pf::MF_ENABLED : pf::MF_GRAYED;
    pf::enable_menu_item(menu, static_cast<unsigned>(pf::SC_CLOSE), pf::MF_BYCOMMAND | flag);
    pf::enable_menu_item(menu, kSystemMenuItemClose, pf::MF_BYCOMMAND | flag);
    return;
  }
  if (waiting()) return;
  // During a report, a menu whose title in the bar is not grey stays usable. A negative state
  // means there is no such title, and the menu is greyed like the others.
  if (report_printing()) {
    const pf::MenuHandle bar = pf::get_menu(state().main_window);
    const int title = pf::get_menu_state(bar, pf::loword(lparam), pf::MF_BYPOSITION);
    if (title >= 0 && (title & pf::MF_GRAYED) == 0) return;
  }
  // Greys at most the first 31 items. The grey state stays in the menu after the work ends, so the
  // menu bar is marked for rebuilding.
  const int count = std::min(pf::get_menu_item_count(menu), 31);
  for (int i = 0; i < count; ++i)
    pf::enable_menu_item(menu, static_cast<unsigned>(i), pf::MF_BYPOSITION | pf::MF_GRAYED);
  if (h.mark_menu_bar_for_rebuild) h.mark_menu_bar_for_rebuild();
}

}  // namespace

DispatcherHooks& dispatcher_hooks() { return state().hooks; }
PaintValues& paint_values() { return state().paint; }

// Below 100 the groups are tens, above that hundreds: 65 gives 60, 625 gives 600 and 1910 gives
// 1900. 35 is an exception, joining the system dialogs of group 40 instead of the passwords of
// group 30. Numbers outside 0 to 1999 give -1, for which group_handler has no handler.
int window_group(WindowNumber number) {
  if (number < 0 || number > 1999) return -1;
  if (number == 35) return 40;
  return number < 100 ? number / 10 * 10 : number / 100 * 100;
}

bool window_command_available(WindowNumber number) {
  // Of the system dialogs' numbers only the About box (10, and 11 at start-up), Run (15) and
  // Exchanging Data Options (35) exist; the rest belong to the design tools.
  const int group = window_group(number);
  // The shared hook of groups 10 and 40 would accept any of their numbers, so 12 or 42 must be
  // refused by name here.
  if ((group == 10 || group == 40) && number != 10 && number != 11 && number != 15 && number != 35) return false;
  const EventHandler* handler = group_handler(number, EventKind::command);
  return handler != nullptr && static_cast<bool>(*handler);
}

void report_window_command_not_available(WindowNumber number, std::string_view name) {
  const std::string shown = name.empty() ? std::to_string(number) : std::string(name);
  proc::report_not_available(shown);
}

// Answers 0 when the event was dropped as well as when its handler answered 0, so a caller cannot
// tell the two apart.
int dispatch_window_event(WindowNumber number, EventKind kind, EventRecord& record) {
  auto& h = state().hooks;
  // Paint, message and idle events can arrive while the program goes on waiting for the user, so
  // they leave the waiting state alone. The other kinds count as work beginning.
  if (kind != EventKind::paint && kind != EventKind::message && kind != EventKind::idle && h.clear_waiting)
    h.clear_waiting();
  // Cleared before the handler runs, so that the settings of the field left behind do not carry
  // over to the one being entered.
  if (kind == EventKind::field_entry) reset_field_input();
  // A command whose window or dialog is not built says so, before its preparation closes or
  // stops anything for it (Open Application would close the application for nothing).
  if (kind == EventKind::command && !window_command_available(number)) {
    report_window_command_not_available(number);
    return 0;
  }
  if (kind == EventKind::command && !prepare_command(number, record)) return 0;
  if (kind == EventKind::menu_owner && !prepare_menu_owner_change(number, record)) return 0;
  return call_group(number, kind, record);
}

// The flags can be combined, and a part with nothing to stop is skipped: an empty stack, no
// semaphores held, no report printing. Without the semaphores_held hook no semaphore is released.
// Windows are closed before the report is ended.
void stop_running_work(unsigned flags) {
  auto& h = state().hooks;
  if ((flags & kStopEmptyStack) && proc::stack_depth() > 0) proc::pop_procedure_stack(1);
  if ((flags & kStopSemaphores) && h.semaphores_held && h.semaphores_held()) {
    if (h.release_all_semaphores)
      h.release_all_semaphores();
    else
      proc::release_all_semaphores();
  }
  if (flags & kStopCloseWindows) close_top_windows();
  if ((flags & kStopReport) && report_printing() && h.end_report) h.end_report();
}

bool register_window_classes() {
  struct Entry {
    std::string_view name;
    std::uint16_t style;
    pf::WindowProc proc;
  };
  const Entry entries[] = {
      {kMainWindowClass, pf::CS_DBLCLKS, main_window_proc},
      {kFormatWindowClass, pf::CS_DBLCLKS, format_window_proc},
      {kPlainChildClass, 0, plain_child_proc},
  };
  bool ok = true;
  for (const Entry& e : entries) {
    // A class that exists already is skipped, so calling this a second time does not fail.
    if (pf::get_class_info(e.name)) continue;
    pf::WindowClass c;
    c.name = std::string(e.name);
    c.style = e.style;
    c.proc = e.proc;
    c.cursor = 0;  // the program sets its cursors itself (WM_SETCURSOR)
    // register_class stands before ok, so it runs even after an earlier failure. The remaining
    // classes are still registered, and the result is false if one of them failed.
    ok = pf::register_class(c) && ok;
  }
  // The program's own button, list, edit and picture controls, whose creation the event
  // handler is offered first (the wiring's control host); the window runtime adds the entry
  // mode a picture's caret follows.
  if (!pf::get_class_info(controls::kButtonClassName)) ok = controls::register_button_class() && ok;
  if (!pf::get_class_info(controls::kListClassName)) ok = controls::register_list_class() && ok;
  if (!pf::get_class_info(controls::kEditClassName)) ok = controls::register_edit_class() && ok;
  if (!pf::get_class_info(controls::kPictureClassName)) ok = controls::register_picture_class() && ok;
  return ok;
}

// One host for the whole program, living until it ends, so controls may keep the reference. It
// passes their creation to the same hook that the window procedures ask first.
controls::ControlHost& program_control_host() {
  class OfferedToTheEventHandler final : public controls::ControlHost {
    bool offer_creation(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam,
                        pf::LResult& result) override {
      return offer_to_hook(hwnd, message, wparam, lparam, result);
    }
  };
  static OfferedToTheEventHandler host;
  return host;
}

pf::LResult main_window_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  auto& s = state();
  auto& h = s.hooks;
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  switch (message) {
    case pf::WM_NULL:
      return 0;
    case pf::WM_DESTROY:
      if (h.run_help_command) h.run_help_command(0);
      // Puts WM_QUIT in the queue, which ends the message loop. Destroying the window alone would
      // leave the program running without one.
      pf::post_quit_message(0);
      support::set_cursor_kind(support::kCursorIdle);
      return 0;
    case pf::WM_SIZE:
      if (const int slot = find_window_slot(kReportWindow, 0); slot != 0) {
        // The record names the main window: the report window lays itself out again.
        EventRecord rec;
        rec.window = hwnd;
        rec.message = message;
        rec.wparam = wparam;
        rec.set_lparam(lparam);
        rec.slot = static_cast<std::uint16_t>(slot);
        dispatch_window_event(kReportWindow, EventKind::message, rec);
      }
      return pf::def_window_proc(hwnd, message, wparam, lparam);
    case pf::WM_ACTIVATE: {
      const bool minimised = pf::hiword(lparam) != 0;
      const pf::WindowHandle front = open_front_window();
      if (wparam != pf::WA_INACTIVE && !minimised) {
        // The front program window is told as well, so that its title bar changes together with
        // the main window's. Deactivation below sends the opposite.
        if (front) pf::send_message(front, pf::WM_NCACTIVATE, 1, 0);
        support::set_cursor_kind(support::kCursorShowIfWaiting);
        set_focus_to_focus_window(hwnd, message, wparam, lparam, true);
      } else {
        support::set_cursor_kind(support::kCursorIdle);
        if (front) pf::send_message(front, pf::WM_NCACTIVATE, 0, 0);
      }
      return 0;
    }
    case pf::WM_CLOSE:
      // The refusal must come first, because close_all_windows cannot be undone. Only then does
      // the default procedure destroy the main window.
      if (h.refuse_close_while_busy && h.refuse_close_while_busy()) return 0;
      close_all_windows();
      return pf::def_window_proc(hwnd, message, wparam, lparam);
    case pf::WM_QUERYENDSESSION:
      // Answering 0 keeps the session from ending. Nothing is closed yet, as another program may
      // still refuse; that waits for WM_ENDSESSION.
      return (h.refuse_close_while_busy && h.refuse_close_while_busy()) ? 0 : 1;
    case pf::WM_ENDSESSION:
      // A wparam of 0 means that the session goes on after all. Otherwise the windows are closed
      // before the application they belong to.
      if (wparam) {
        close_all_windows();
        if (h.close_application_ending) h.close_application_ending();
      }
      return 0;
    case pf::WM_ERASEBKGND:
      fill_client(hwnd, static_cast<std::uint16_t>(wparam), pf::rgb(192, 192, 192));
      return 1;
    case pf::WM_WININICHANGE: {
      const char* section = lparam ? pf::lparam_pointer<const char>(lparam) : nullptr;
      // The default printer is kept in the windows section, and no section name means that
      // anything may have changed. The printer's device context is then dropped, but not during a
      // report, which may still be drawing on it.
      const bool windows = section == nullptr || std::string_view(section) == "windows";
      if (windows && !report_printing() && h.printer_dc_exists && h.printer_dc_exists() && h.delete_printer_dc)
        h.delete_printer_dc();
      return 0;
    }
    case pf::WM_ACTIVATEAPP:
      if (wparam == 0)
        support::set_cursor_kind(support::kCursorIdle);
      else
        set_focus_to_focus_window(hwnd, message, wparam, lparam, false);
      return 0;
    case pf::WM_SETCURSOR:
      // Only the main window's own client area gets the program's cursor. Answering 1 stops
      // further handling, which would set another one; borders and child windows keep the default.
      if (wparam == hwnd && pf::loword(lparam) == pf::HTCLIENT) {
        support::set_cursor_kind(support::kCursorAgain);
        return 1;
      }
      return pf::def_window_proc(hwnd, message, wparam, lparam);
    case pf::WM_NCLBUTTONDOWN:
    case pf::WM_NCLBUTTONUP:
    case pf::WM_NCLBUTTONDBLCLK:
      // Clicks on the menu bar are swallowed while the program is busy, so no menu opens by mouse.
      if (wparam == pf::HTMENU && !waiting()) return 0;
      return pf::def_window_proc(hwnd, message, wparam, lparam);
    case pf::WM_COMMAND:
      main_command(wparam, lparam);
      return 0;
    // Goes straight to the router. Through main_command it would be sent on to the current window
    // again.
    case kMsgForwardedCommand:
      if (h.route_menu_command) h.route_menu_command(wparam, lparam, shift_down());
      return 0;
    case pf::WM_SYSCOMMAND:
      // Ids the program uses itself; the system's own commands start at 0xF000, so they cannot be
      // mistaken for these.
      if (wparam == 10 || wparam == 12) {
        main_command(wparam, lparam);
        return 0;
      }
      return pf::def_window_proc(hwnd, message, wparam, lparam);
    case pf::WM_TIMER:
      if (wparam == kCountdownTimer) countdown_tick();
      return 0;
    case pf::WM_INITMENUPOPUP:
      init_menu_popup(wparam, lparam);
      return 0;
    case pf::WM_ENTERIDLE:
      if (wparam == pf::MSGF_DIALOGBOX) {
        file_dialog_idle(static_cast<pf::WindowHandle>(lparam));
        return 0;
      }
      // Reached while a menu is open. The posted Return chooses the highlighted item, and its
      // WM_COMMAND arrives in main_command with help_pick set, which shows help for it.
      if (pf::get_key_state(pf::VK_F1) < 0 && shift_down()) {
        s.help_pick = true;
        pf::post_message(static_cast<pf::WindowHandle>(lparam), pf::WM_KEYDOWN, pf::VK_RETURN, 1);
      }
      return 0;
    case pf::WM_DDE_INITIATE:
      return h.answer_dde_initiate ? h.answer_dde_initiate(hwnd, wparam, lparam) : 0;
    default:
      return pf::def_window_proc(hwnd, message, wparam, lparam);
  }
}

pf::LResult plain_child_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  if (message != pf::WM_PAINT) return pf::def_window_proc(hwnd, message, wparam, lparam);
  // The painter must live until the function ends: its device context is what the paint handler
  // draws on through paint_values.
  pf::Painter painter(hwnd);
  state().paint = PaintValues{painter.dc(), painter.paint().paint};
  EventRecord rec;
  rec.window = hwnd;
  rec.message = message;
  // The child's control id serves as the window number, so the id alone decides which group paints
  // it.
  dispatch_window_event(pf::get_dlg_ctrl_id(hwnd), EventKind::paint, rec);
  return 0;
}

pf::LResult format_window_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  // Answering -1 makes the system give up creating the window, which is what happens when no slot
  // could be taken.
  if (message == pf::WM_CREATE) return open_window_slot(hwnd, false) ? 0 : -1;
  // A 0 counts as not handled and goes on to the default procedure.
  if (const pf::LResult r = format_window_message(hwnd, message, wparam, lparam); r != 0) return r;
  return pf::def_window_proc(hwnd, message, wparam, lparam);
}

pf::LResult format_dialog_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  // A dialog's life as a program window starts at WM_INITDIALOG, once the dialog manager has
  // sized it and made its controls: taking the slot at WM_CREATE would build the window only
  // for the dialog manager to size it to its template afterwards.
  if (message == pf::WM_CREATE) return 0;
  // Unlike in format_window_proc, a 0 is returned as it is: for a dialog procedure it tells the
  // dialog manager to do the default handling.
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  return format_window_message(hwnd, message, wparam, lparam);
}

namespace {

DialogEntry* dialog_entry(pf::WindowHandle dialog) {
  // The test for 0 is needed because free entries hold 0 and would otherwise match a missing
  // dialog.
  for (auto& e : state().dialogs)
    if (e.dialog == dialog && dialog != 0) return &e;
  return nullptr;
}

// The result becomes what the call that opened the dialog gets back. A hook, when set, replaces
// the platform's call completely.
void end_modal(pf::WindowHandle dialog, int result) {
  auto& h = state().hooks;
  if (h.end_dialog)
    h.end_dialog(dialog, result);
  else
    pf::end_dialog(dialog, result);
}

bool has_control(pf::WindowHandle dialog, int id) {
  auto& h = state().hooks;
  if (h.dialog_has_control) return h.dialog_has_control(dialog, id);
  return pf::get_dlg_item(dialog, static_cast<std::uint16_t>(id)) != 0;
}

// The application-file, password and data-file dialogs run modal: their creation and their
// controls' events go to their group's handler.
const EventHandler* file_dialog_handler(WindowNumber n) {
  auto& h = state().hooks;
  switch (window_group(n)) {
    case 20: return &h.select_application_window_message;
    case 30: return n == 35 ? nullptr : &h.password_window_message;
    case 50: return &h.select_data_file_window_message;
    default: return nullptr;
  }
}

// The modal dialogs whose handlers take their creation and control events themselves: the
// report destination, parameters and sort-field dialogs, the Export data and Import data
// windows and their file dialogs.
const EventHandler* own_modal_dialog_handler(WindowNumber n) {
  auto& h = state().hooks;
  if (n >= 90 && n < 100 && n != 93) return &h.report_destination_dialog_event;
  if (n >= 610 && n < 620) return &h.report_parameters_dialog_event;
  if (n >= 620 && n < 630) return &h.sort_fields_dialog_event;
  if (n >= 1700 && n < 1800) return &h.export_data_window_message;
  if (n >= 1800 && n < 1900) return &h.import_data_window_message;
  if (n == 1900 || n == 1910) return &h.convert_application_window_message;
  return nullptr;
}

// A file dialog waiting for the user is the program settled: what waits for the program to
// settle (a test's next step, the end of a run that nobody answers) comes now, inside the
// dialog.
void file_dialog_idle(pf::WindowHandle dialog) {
  const DialogEntry* e = dialog_entry(dialog);
  const bool waiting = dialog != 0 && dialog == state().waiting_dialog;
  // Two kinds qualify: the dialog named by set_waiting_dialog, and one in the table whose number
  // belongs to a file dialog. Other modal dialogs do not count as the program waiting.
  if (!waiting && (e == nullptr || file_dialog_handler(e->number) == nullptr)) return;
  // The program waits for the user as its main loop does: it may be closed meanwhile.
  set_main_loop_waiting(true);
  if (auto& settled = main_loop_hooks().settled) settled();
}

}  // namespace

// 0 stands both for message box 0 and for a dialog without an entry.
WindowNumber dialog_number(pf::WindowHandle dialog) {
  const DialogEntry* e = dialog_entry(dialog);
  if (e == nullptr) return 0;
  return e->number == -1 ? 0 : e->number;
}

pf::LResult modal_dialog_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  auto& s = state();
  auto& h = s.hooks;
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  auto record = [&] {
    EventRecord rec;
    rec.window = hwnd;
    rec.message = message;
    rec.wparam = wparam;
    rec.set_lparam(lparam);
    return rec;
  };
  switch (message) {
    case pf::WM_INITDIALOG: {
      // The number is taken here, once. Whoever opens the dialog must set it just before, or its
      // events go to the wrong handler.
      const WindowNumber n = take_next_window_number();
      auto free = std::find_if(s.dialogs.begin(), s.dialogs.end(), [](const DialogEntry& e) { return e.dialog == 0; });
      if (free == s.dialogs.end()) {
        // Without an entry its messages would read as message box 0, whose commands end
        // nothing: the dialog could never be left. It ends at once instead.
        end_modal(hwnd, 0);
        return 0;
      }
      *free = DialogEntry{hwnd, n == 0 ? -1 : n};
      EventRecord rec = record();
      // The special numbers must be tested before the general n >= 10, which would otherwise take
      // them all: 55 goes to the data file handler, 93 to the port settings, 620 to the sort
      // fields, 10 to the system dialogs, and 3 is left for the message boxes.
      if (const EventHandler* file_dialog = file_dialog_handler(n))
        call(*file_dialog, n, EventKind::created, rec);
      else if (n == 65)
        call(h.paste_from_file_dialog, n, EventKind::created, rec);
      else if (n == 93)
        call(h.port_settings_dialog_message, n, EventKind::created, rec);
      else if (const EventHandler* own = own_modal_dialog_handler(n))
        call(*own, n, EventKind::created, rec);
      else if (n >= 10)
        call(h.system_dialog_window_message, n, EventKind::created, rec);
      else
        call(h.message_dialog_proc, n, EventKind::created, rec);
      // Boxes 10 and 11 ignore commands and close by timer or click. If no timer can be had, the
      // box ends at once.
      if ((n == 10 || n == 11) && pf::set_timer(hwnd, kBoxCloseTimer, kBoxCloseMs) == 0) end_modal(hwnd, 0);
      // Answering 0 tells the dialog manager not to set the focus, so a focus set by the created
      // handler stays.
      return 0;
    }
    case pf::WM_DESTROY:
      if (h.set_focus_window) h.set_focus_window(s.main_window);
      // Frees the entry for the next dialog. Without this the table would fill up and later
      // dialogs would end at once.
      if (DialogEntry* e = dialog_entry(hwnd)) *e = DialogEntry{};
      pf::kill_timer(hwnd, kBoxCloseTimer);
      return 0;
    case pf::WM_ERASEBKGND: {
      fill_client(hwnd, static_cast<std::uint16_t>(wparam), pf::get_sys_color(pf::COLOR_WINDOW));
      const WindowNumber n = dialog_number(hwnd);
      // Message boxes draw their contents right after the background is filled, on the device
      // context in wparam.
      if (n < 10) {
        EventRecord rec = record();
        call(h.message_dialog_proc, n, EventKind::paint, rec);
      }
      return 1;
    }
    case pf::WM_CTLCOLOR: {
      const int type = pf::hiword(lparam);
      // Types 5 and 6 are scroll bars and static texts, and 0 leaves them their default colours.
      // For the others the returned brush fills the background.
      if (type >= 5) return 0;
      const auto control = static_cast<pf::WindowHandle>(pf::loword(lparam));
      const auto dc = static_cast<std::uint16_t>(wparam);
      std::uint32_t text = pf::get_sys_color(pf::COLOR_WINDOWTEXT);
      if (pf::get_dlg_ctrl_id(control) >= 990 && h.program_colour) text = h.program_colour(2);
      pf::set_text_color(dc, text);
      pf::set_bk_color(dc, pf::get_sys_color(pf::COLOR_WINDOW));
      return static_cast<pf::LResult>(pf::get_stock_object(pf::WHITE_BRUSH));
    }
    case pf::WM_COMMAND: {
      const WindowNumber n = dialog_number(hwnd);
      EventRecord rec = record();
      if (n == 10 || n == 11) return 0;
      if (n == 15 || n == 35) return call(h.system_dialog_window_message, n, EventKind::control, rec);
      if (const EventHandler* file_dialog = file_dialog_handler(n)) return call(*file_dialog, n, EventKind::control, rec);
      if (n == 65) return call(h.paste_from_file_dialog, n, EventKind::control, rec);
      // The port settings dialog expects its controls' events as field events, hence the different
      // kind.
      if (n == 93) return call(h.port_settings_dialog_message, n, EventKind::field_event, rec);
      if (const EventHandler* own = own_modal_dialog_handler(n)) return call(*own, n, EventKind::control, rec);
      if (n <= 0) return 0;
      int id = wparam;
      // Escape arrives as id 2. Boxes 2 and 3 read it as their button 3, boxes 4 and 5 as button
      // 1.
      if (n < 10 && id == 2) {
        if (n == 2 || n == 3) id = 3;
        if (n == 4 || n == 5) id = 1;
      }
      // An id without a control in the box does not end it, so Escape does nothing where no button
      // stands for it. In a message box button 3 is reported as 2: Escape in box 2 turns from 2
      // into 3, and the box ends with 2.
      if (has_control(hwnd, id)) end_modal(hwnd, (n < 10 && id == 3) ? 2 : id);
      return 0;
    }
    case pf::WM_ENTERIDLE:
      if (wparam == pf::MSGF_DIALOGBOX) file_dialog_idle(static_cast<pf::WindowHandle>(lparam));
      return 0;
    case pf::WM_TIMER:
      if (wparam != kBoxCloseTimer) return 0;
      [[fallthrough]];
    case pf::WM_LBUTTONUP:
      // A click closes only boxes 10 and 11; in other dialogs it is ignored. The timer is stopped
      // before the box ends, so no further tick ends it twice.
      if (message == pf::WM_LBUTTONUP && dialog_number(hwnd) != 10 && dialog_number(hwnd) != 11) return 0;
      pf::kill_timer(hwnd, kBoxCloseTimer);
      end_modal(hwnd, 0);
      return 0;
    default:
      return 0;
  }
}

pf::LResult dde_server_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  auto& f = state().hooks.dde_server_window_message;
  // A 0 from the hook is final here, unlike in format_window_proc. The default procedure runs only
  // when no hook is set.
  return f ? f(hwnd, message, wparam, lparam) : pf::def_window_proc(hwnd, message, wparam, lparam);
}

pf::LResult dde_client_proc(pf::WindowHandle hwnd, std::uint16_t message, pf::WParam wparam, pf::LParam lparam) {
  if (pf::LResult r = 0; offer_to_hook(hwnd, message, wparam, lparam, r)) return r;
  auto& f = state().hooks.dde_client_window_message;
  return f ? f(hwnd, message, wparam, lparam) : pf::def_window_proc(hwnd, message, wparam, lparam);
}

void dde_timer_proc(pf::WindowHandle, std::uint16_t, std::uint16_t, std::uint32_t) {
  if (auto& f = state().hooks.dde_timer_tick) f();
}

// The printing system calls this between parts of a job: 0 cancels it, 1 goes on. The report is
// marked as aborted first, so the code producing it can see why printing stopped.
int printer_abort_proc() {
  auto& h = state().hooks;
  if (report_printing() && h.report_interrupted && h.report_interrupted()) {
    if (h.set_report_aborted) h.set_report_aborted();
    return 0;
  }
  return 1;
}

std::vector<ChildWindowEntry> list_child_windows(pf::WindowHandle parent, std::uint16_t filter) {
  std::vector<ChildWindowEntry> out;
  pf::enum_child_windows(parent, [&](pf::WindowHandle child) {
    if (out.size() >= kChildWindowListMax) return false;
    const std::uint16_t id = pf::get_dlg_ctrl_id(child);
    // Filter 0 lists every child. Otherwise a child must be visible and enabled, with an id below
    // the filter or from 700 to 999: with filter 100, ids 50 and 750 are listed and 300 is not.
    const bool listed = filter == 0 || (pf::is_window_visible(child) && pf::is_window_enabled(child) &&
                                        (id < filter || (id >= 700 && id <= 999)));
    if (listed) out.push_back({child, id});
    // Answering false ends the enumeration, so the list stops at kChildWindowListMax entries and
    // children beyond that are dropped without notice.
    return out.size() < kChildWindowListMax;
  });
  return out;
}

pf::WindowHandle main_window() { return state().main_window; }
void set_main_window(pf::WindowHandle hwnd) { state().main_window = hwnd; }
bool help_pick_mode() { return state().help_pick; }
void set_waiting_dialog(pf::WindowHandle dialog) { state().waiting_dialog = dialog; }

// Also empties the hooks and forgets the main window, so both must be set again before events
// reach a handler. References from dispatcher_hooks stay valid, because the same object is
// overwritten.
void reset_dispatcher_state() { state() = DispatcherState{}; }

}  // namespace z5::shell
