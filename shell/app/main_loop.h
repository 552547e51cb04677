// The main loop: the one place procedures run from.
//
// Menu lines, window events, timer ticks and DDE requests only push levels on the procedure
// stack and return; each pass of the loop serves the run request, then waits for a message.
// Between messages it posts itself the idle message, whose step keeps the keyboard focus on
// the current field, makes the front window current, rebuilds the menu bar when needed and
// destroys windows that were closed; an idle step that finds nothing to do posts no further
// idle message, so the settled program sleeps in get_message.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/message.h"

namespace z5::shell {

// What the idle step needs of the menus and windows; a hook left empty takes the stand-in
// beside it.
struct MainLoopHooks {
  // The menu bar must be built again (the main file's current-record flag changed since the
  // last build, or a menu popped up while busy). Stand-in: never.
  std::function<bool()> menu_bar_needs_rebuild;
  std::function<void()> rebuild_menu_bar;
  // trim_installed_menus with the draw flag.
  std::function<void()> trim_installed_menus;
  // Whether the Design menu is shown and the help file exists (F1 help); the two helps.
  std::function<bool()> help_available;
  std::function<void()> help_on_focused_control;
  std::function<void()> help_index;
  // Called once per pass when the loop has nothing left to do (tests and the headless run).
  std::function<void()> settled;
};

MainLoopHooks& main_loop_hooks();

// Runs passes until the quit message; its exit code.
int run_main_loop();
// One pass; false when the quit message arrived (its code in `exit_code`).
bool main_loop_pass(int& exit_code);

// The waiting flag: true while the loop waits in get_message and while a message it took is
// dispatched; the dispatcher clears it for events that make the program busy.
bool main_loop_waiting();
void set_main_loop_waiting(bool waiting);
// Set when the main window starts closing: no idle message is posted any more.
void set_idle_off();
bool idle_off();
// How many idle messages the loop has handled (tests).
int idle_messages_handled();
// True when the last idle step found nothing to do (the program is settled).
bool main_loop_settled();

// The focus window: the window that is to get the keyboard focus.
platform::WindowHandle focus_window();
// Records it and, when the main window is active, releases the capture and sets the focus.
void set_focus_window(platform::WindowHandle window);
// The control that took the mouse; released when the left button is found up.
void set_capture_window(platform::WindowHandle window);
platform::WindowHandle capture_window();
// The user window that last got the re-focus message.
platform::WindowHandle refocus_window();

// While the main window is minimised: flashes it (timer 1) until it is restored.
void wait_while_iconic();

void reset_main_loop_state();

}  // namespace z5::shell
