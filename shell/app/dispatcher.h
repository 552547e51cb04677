// The window procedures the program gives the window manager, and the one dispatcher they
// all feed.
//
// Every program window carries its WindowNumber as its control identifier. The procedures
// turn messages into dispatch_window_event(number, kind, record); the dispatcher calls the
// handler of the number's group. Menu commands and the procedure runner's levels 0-1999 come
// in the same way as EventKind::command.
//
// Most groups belong to subsystems built elsewhere (or later); their handlers are installed
// into DispatcherHooks. A handler left empty answers 0 to every event but a command, which it
// reports as not available.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"
#include "platform/ui/window.h"
#include "shell/controls/control_host.h"

namespace z5::shell {

using WindowNumber = int;  // 16-bit in every stored place; 32,767 marks a closing window

enum class EventKind : std::uint8_t {
  command = 0,         // open or act; word 3 the argument
  created = 1,         // answer 0 show+current, 1 current unshown, 2 show, 3+ leave
  closing = 2,         // non-zero answer keeps the window for the idle step
  paint = 3,
  menu = 4,            // word 2 the command; word 3 code 2 asks to refresh or save
  control = 5,         // WM_COMMAND from a control
  message = 6,         // any other window message passed on
  field_event = 7,
  field_entry = 8,
  control_colour = 9,  // answer = colour number
  idle = 10,
  activation = 11,     // word 3: 0 stops being current, 1 becomes current
  menu_owner = 12,     // word 3: 1 gained, 0 lost, 2 asked again while owner
  refresh = 13,
};

// Seven 16-bit words, zeroed by the sender unless told otherwise.
struct EventRecord {
  std::uint16_t window = 0;       // 1: window handle
  std::uint16_t message = 0;      // 2: message or command number
  std::uint16_t wparam = 0;       // 3: wParam, or the argument of a command
  std::uint16_t lparam_low = 0;   // 4
  std::uint16_t lparam_high = 0;  // 5
  std::uint16_t slot = 0;         // 6: OpenWindowSlot number, 0 none
  std::uint16_t answer = 0;       // 7: set by the handler

  platform::LParam lparam() const { return platform::make_lparam(lparam_low, lparam_high); }
  void set_lparam(platform::LParam v) {
    lparam_low = platform::loword(v);
    lparam_high = platform::hiword(v);
  }
};
static_assert(sizeof(EventRecord) == 14);

using EventHandler = std::function<int(WindowNumber, EventKind, EventRecord&)>;

// The group handlers; each answers the dispatcher's result.
struct DispatcherHooks {
  EventHandler message_dialog_proc;                    // 0-9
  EventHandler system_dialog_window_message;           // 10-19, 35, 40-49
  EventHandler select_application_window_message;      // 20-29
  EventHandler password_window_message;                // 30-34
  EventHandler select_data_file_window_message;        // 50-59
  EventHandler paste_from_file_dialog;                 // 65
  EventHandler name_list_window_message;               // 60-64, 66-69
  EventHandler colors_dialog_message;                  // 70-79
  EventHandler port_settings_dialog_message;           // 93
  EventHandler report_destination_dialog_event;        // 90-92, 94-99
  EventHandler format_list_window_message;             // 100-199
  EventHandler menu_format_editor_message;             // 200-299
  EventHandler file_format_editor_message;             // 300-399
  EventHandler window_format_editor_message;           // 400-499
  EventHandler report_format_editor_message;           // 500-599
  EventHandler search_format_window_message;           // 600-609
  EventHandler report_parameters_dialog_event;         // 610-619
  EventHandler sort_fields_dialog_event;               // 620-629
  EventHandler font_table_window_message;              // 630-639
  EventHandler add_font_window_message;                // 640-649
  EventHandler font_sizes_window_message;              // 650-699
  EventHandler open_user_window;                       // 700-799 kind 0
  EventHandler init_user_window;                       // 700-799 kind 1
  EventHandler handle_field_event;                     // 700-799 kind 7
  EventHandler user_window_event;                      // 700-799 other kinds
  EventHandler working_message_event;                  // 800-899
  EventHandler report_window_event;                    // 900-999
  EventHandler check_data_window_message;              // 1200-1299
  EventHandler application_file_window_message;        // 1300-1399
  EventHandler data_file_window_message;               // 1400-1499
  EventHandler format_browser_message;                 // 1500-1599
  EventHandler export_data_window_message;             // 1700-1799
  EventHandler import_data_window_message;             // 1800-1899
  EventHandler convert_application_window_message;     // 1900-1999

  // What the dispatcher needs of other subsystems. Stand-ins beside each.
  std::function<void()> clear_waiting;          // the main loop's waiting flag. Stand-in: nothing
  std::function<bool()> main_loop_waiting;      // Stand-in: false
  std::function<bool()> data_file_open;         // Stand-in: false
  std::function<void()> close_application;      // without the ending flag. Stand-in: nothing
  std::function<void()> close_application_ending;  // with the ending flag. Stand-in: nothing
  std::function<bool()> report_printing;        // Stand-in: false
  std::function<void()> end_report;             // run_report_step 3. Stand-in: nothing
  std::function<void()> delete_printer_dc;      // Stand-in: nothing
  std::function<bool()> printer_dc_exists;      // Stand-in: false
  std::function<bool()> semaphores_held;        // Stand-in: false
  // Stand-in: the procedure stack's own hook, else nothing.
  std::function<void()> release_all_semaphores;
  // route_menu_command (command, lParam, Shift down). Stand-in: nothing.
  std::function<void(int command, platform::LParam lparam, bool shift)> route_menu_command;
  // Help: a context (0 quits the help program), the index. Stand-ins: nothing.
  std::function<void(std::uint32_t context)> run_help_command;
  std::function<void()> show_help_index;
  // The window that is to get the keyboard focus. Stand-in: none.
  std::function<platform::WindowHandle()> focus_window;
  std::function<void(platform::WindowHandle)> set_focus_window;
  // WM_CLOSE / WM_QUERYENDSESSION of the main window: true when refused (busy). Stand-in:
  // never refused.
  std::function<bool()> refuse_close_while_busy;
  // The menu bar must be built again at the next idle step. Stand-in: nothing.
  std::function<void()> mark_menu_bar_for_rebuild;
  // The external routine's message hook: true when it consumed the message (its result in
  // `result`). Stand-in: no routine, nothing consumed.
  std::function<bool(platform::WindowHandle, std::uint16_t, platform::WParam, platform::LParam,
                     platform::LResult& result)>
      call_message_hook;
  std::function<platform::LResult(platform::WindowHandle, platform::WParam, platform::LParam)> answer_dde_initiate;
  // Ends a modal dialog run with MWNDPROC. Stand-in: the dialog manager's end_dialog.
  std::function<void(platform::WindowHandle dialog, int result)> end_dialog;
  // Whether a dialog has a control with that identifier. Stand-in: get_dlg_item.
  std::function<bool(platform::WindowHandle dialog, int id)> dialog_has_control;
  // The program's colour of a number (text of controls 990 and up). Stand-in: window text.
  std::function<std::uint32_t(int colour)> program_colour;
  // The report is printing and asks whether the user interrupted (PRABORT). Stand-in: no.
  std::function<bool()> report_interrupted;
  std::function<void()> set_report_aborted;
  // The DDE windows' own handling and their one-second tick. Stand-ins: default processing,
  // nothing.
  std::function<platform::LResult(platform::WindowHandle, std::uint16_t, platform::WParam, platform::LParam)>
      dde_server_window_message;
  std::function<platform::LResult(platform::WindowHandle, std::uint16_t, platform::WParam, platform::LParam)>
      dde_client_window_message;
  std::function<void()> dde_timer_tick;
};

DispatcherHooks& dispatcher_hooks();

// The group a number belongs to: 35 to 40, below 100 the tens, from 100 the hundreds.
// -1 for numbers whose group does nothing (negative, above 1999).
int window_group(WindowNumber number);

// A command (EventKind::command) for a number whose group has no handler installed reaches
// nothing: it is reported as not available (text 8176 through the procedure-error path,
// which ends the running procedures) and nothing is prepared for it.
int dispatch_window_event(WindowNumber number, EventKind kind, EventRecord& record);

// Whether a command for `number` reaches a handler.
bool window_command_available(WindowNumber number);
// "Command $ is not available" with `name` for "$" (the number when empty).
void report_window_command_not_available(WindowNumber number, std::string_view name = {});

// stop_running_work flags.
inline constexpr unsigned kStopCloseWindows = 1;
inline constexpr unsigned kStopEmptyStack = 2;
inline constexpr unsigned kStopReport = 4;
inline constexpr unsigned kStopSemaphores = 8;
inline constexpr unsigned kStopAll = 15;
// Runs in the order stack, semaphores, windows, report, each when its flag is set.
void stop_running_work(unsigned flags);

// ---- Window classes and procedures ----

inline constexpr std::string_view kMainWindowClass = "Q7";
inline constexpr std::string_view kFormatWindowClass = "Q7L";
inline constexpr std::string_view kPlainChildClass = "ONLYDEF";

// Registers "Q7", "Q7L" and "ONLYDEF". True when all of them are registered (again: a class
// already there counts as registered).
bool register_window_classes();
// The program's own controls offer their creation to the event-handler routine, as its
// windows offer their messages (the wiring installs this as the controls' host).
controls::ControlHost& program_control_host();

inline constexpr int kFlashTimer = 1;       // 1,000 ms, the minimised program flashing
inline constexpr int kCountdownTimer = 2;   // 1,000 ms ticks of the timer procedure
inline constexpr int kBoxCloseTimer = 3;    // 8,000 ms, closes the start-up and About boxes
inline constexpr std::uint32_t kBoxCloseMs = 8000;

// The program's private messages.
inline constexpr std::uint16_t kMsgSelectAll = platform::WM_USER + 1;
inline constexpr std::uint16_t kMsgDefaultButton = platform::WM_USER + 3;
inline constexpr std::uint16_t kMsgSetFontColours = platform::WM_USER + 19;
inline constexpr std::uint16_t kMsgUndo = platform::WM_USER + 23;
inline constexpr std::uint16_t kMsgFocusField = platform::WM_USER + 100;     // 1124
inline constexpr std::uint16_t kMsgIdle = platform::WM_USER + 101;           // 1125
inline constexpr std::uint16_t kMsgDdeFieldEntry = platform::WM_USER + 119;  // 1143
inline constexpr std::uint16_t kMsgStartFieldEntry = platform::WM_USER + 127;  // 1151
inline constexpr std::uint16_t kMsgPassOn = platform::WM_USER + 128;         // 1152
inline constexpr std::uint16_t kMsgUserClose = platform::WM_USER + 129;      // 1153
inline constexpr std::uint16_t kMsgClickElsewhere = platform::WM_USER + 130; // 1154
inline constexpr std::uint16_t kMsgReplayClick = platform::WM_USER + 131;    // 1155
inline constexpr std::uint16_t kMsgForwardedCommand = platform::WM_USER + 139;  // 1163
inline constexpr std::uint16_t kMsgMenuBarBuilt = platform::WM_USER + 140;   // 1164
inline constexpr std::uint16_t kMsgControlHelp = platform::WM_USER + 142;    // 1166
inline constexpr std::uint16_t kMsgBeforeOtherCurrent = platform::WM_USER + 143;  // 1167
inline constexpr std::uint16_t kMsgControlFocus = platform::WM_USER + 144;   // 1168
inline constexpr std::uint16_t kMsgRefocusField = platform::WM_USER + 145;   // 1169

// WNDPROC: the main window's procedure.
platform::LResult main_window_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                   platform::LParam lparam);
// DEFPROC: plain child windows (class "ONLYDEF").
platform::LResult plain_child_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                   platform::LParam lparam);
// LWNDPROC: the format windows of class "Q7L".
platform::LResult format_window_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                     platform::LParam lparam);
// MWNDPROC: the program's modal dialogs and message boxes.
platform::LResult modal_dialog_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                    platform::LParam lparam);

// DWNDPROC: the program's modeless dialogs (the result goes to the dialog manager).
platform::LResult format_dialog_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                     platform::LParam lparam);
// DDEWNDPROCBASE and DDECLIENTPROCBASE: the procedures of the DDE conversation windows;
// BASEDDETIMERFUNC: their timer.
inline constexpr std::string_view kDdeServerWindowClass = "WimbelServerDDEWinClass";
inline constexpr std::string_view kDdeClientWindowClass = "WimbelClientDDEWinClass";
platform::LResult dde_server_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                  platform::LParam lparam);
platform::LResult dde_client_proc(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                                  platform::LParam lparam);
void dde_timer_proc(platform::WindowHandle hwnd, std::uint16_t message, std::uint16_t id, std::uint32_t time);

// PRABORT: 0 stops the printing.
int printer_abort_proc();
// WFIND1 over every child of `parent`: with filter 0 every child, otherwise the visible and
// enabled children whose identifier is below the filter or which are program windows
// numbered 700-999. At most 250.
struct ChildWindowEntry {
  platform::WindowHandle window = 0;
  std::uint16_t id = 0;
};
inline constexpr std::size_t kChildWindowListMax = 250;
std::vector<ChildWindowEntry> list_child_windows(platform::WindowHandle parent, std::uint16_t filter);

// The paint values handlers draw with during EventKind::paint.
struct PaintValues {
  std::uint16_t dc = 0;
  platform::Rect rect;
};
PaintValues& paint_values();

// The main window (0 until start-up sets it).
platform::WindowHandle main_window();
void set_main_window(platform::WindowHandle hwnd);

// The help-pick mode (Shift+F1 in a menu until the next WM_COMMAND).
bool help_pick_mode();

// A modal window of the program that waits for the user (the help window) counts, while it
// waits, as the program settled, as the file dialogs do; 0 when none.
void set_waiting_dialog(platform::WindowHandle dialog);

// DialogTable: 6 (dialog, number) entries of the modal dialogs run with MWNDPROC.
inline constexpr int kDialogTableSize = 6;
WindowNumber dialog_number(platform::WindowHandle dialog);

void reset_dispatcher_state();

}  // namespace z5::shell
