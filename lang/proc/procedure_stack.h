// The one procedure stack on which every procedure, program command, data-entry step and
// report print of the program runs.
//
// Menu lines, window and field events, the timer, prompts and DDE push levels and return at
// once; only the main loop runs them (run_procedure_stack, runner.h). The stack owns each
// level's body and reversal store.
//
// What the stack needs of the shell (windows, menus, semaphores, the cursor) goes through
// ProcedureShellServices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/support/services.h"
#include "lang/proc/command_line.h"
#include "lang/proc/reversal.h"

namespace z5::proc {

inline constexpr int kMaxLevels = 24;
inline constexpr int kMaxLoops = 6;

// ---- Level numbers ----

inline constexpr int kLastProgramCommand = 1999;  // 0-1999: a program command for a window
inline constexpr int kFirstIgnoredLevel = 2000;   // 2000-4999 (and below 0): dropped
inline constexpr int kFirstCommandsMenuLevel = 5000;  // 5000-5099: Commands menu, data entry
inline constexpr int kLastCommandsMenuLevel = 5099;
inline constexpr int kFirstPrintLevel = 5100;  // 5100-5999: printing a report
inline constexpr int kLastPrintLevel = 5999;
inline constexpr int kFirstProcedureLevel = 6000;  // 6000 + n: procedure n of a format
inline constexpr int kCommandSequenceLevel = 31000;
inline constexpr int kTimerRearmLevel = 31001;

constexpr bool is_format_procedure_level(int number) {
  return number >= kFirstProcedureLevel && number != kCommandSequenceLevel && number != kTimerRearmLevel;
}

// ---- Main loop requests ----

inline constexpr int kRequestNone = 0;
inline constexpr int kRequestRun = 1;
inline constexpr int kRequestStartFieldEntry = 2;
inline constexpr int kRequestRunAfterFieldExit = 3;

struct ProcedureLevel {
  std::int16_t number = 0;
  // 0 until the level starts, then the offset of the next line (1 and up); a data-entry
  // level keeps its state here.
  std::uint16_t next_line = 0;
  std::uint16_t loop_count = 0;  // 0-6
  // The OpenWindowSlot of the window whose procedure this level runs (0 none): its reversal
  // store goes to that window when the level ends.
  std::uint16_t window_slot = 0;
  // A procedure's format (first block), a program command's event argument, the timer's
  // interval.
  std::uint16_t argument = 0;
  std::unique_ptr<ReversalStore> reversal;
  // Shared so that a command still reading its body survives the level's end.
  std::shared_ptr<const ProcedureBody> body;
  bool reversible = false;
  std::array<std::int16_t, kMaxLoops> loop_starts{};
  // Tells one push from another; not part of the level's meaning.
  std::uint32_t serial = 0;
};

// What the stack and its runner need of the shell: windows, menus, semaphores, the cursor (a
// service, installed by the program's wiring).
class ProcedureShellServices {
 public:
  virtual ~ProcedureShellServices() = default;
  // Levels 0-1999: the central dispatcher with that window number, event kind 0 (command) and
  // an event record whose third word is `argument`.
  virtual void dispatch_window_command(int window_number, std::uint16_t argument) = 0;
  // Levels 5000-5099. The action ends its level, or raises the run base to wait for the user;
  // a level it leaves as it was runs again at the next pass.
  virtual void run_commands_menu_action(int level_number) = 0;
  // Closes the tool windows before a report prints.
  virtual void close_design_windows() = 0;
  // Window 900 (the report window) is open.
  virtual bool report_window_open() = 0;
  // Window 800 (the working message) is open with its Cancel button (control 901).
  virtual bool working_message_cancellable() = 0;
  // The wait cursor while procedures run.
  virtual void show_wait_cursor() = 0;
  virtual bool main_window_minimised() = 0;
  // Waits while the main window stays minimised.
  virtual void wait_while_iconic() = 0;
  // Every open user window gets the current data-entry mode again, front to back.
  virtual void set_window_entry_modes() = 0;
  // Closes the open windows 800 and 900 when the stack has run empty.
  virtual void close_run_windows() = 0;
  // The event's default action (1: remain on the current field).
  virtual void set_default_action(int action) = 0;
  // The pending-break mark of the interruption check.
  virtual void clear_pending_break() = 0;
  // The application semaphore, the record locks and the data-file semaphore.
  virtual void release_all_semaphores() = 0;
  // True while an external routine is being called.
  virtual bool external_routine_running() = 0;
  // Ends every level, releases semaphores, closes every closable window, ends a running
  // report.
  virtual void close_all_windows() = 0;
  // Closes the windows that procedures opened without an argument for `owner` (0 the current
  // menu owner).
  virtual void close_owned_tool_windows(int owner) = 0;
  // A window's procedure level ended: the window keeps its store (possibly none) and undoes it
  // when it closes.
  virtual void hand_reversal_to_window(int window_slot, std::unique_ptr<ReversalStore> store) = 0;
};
extern support::ServiceSlot<ProcedureShellServices> procedure_shell_services;

// Every lock this workstation holds: the record locks, the data-file semaphore and the
// application semaphore.
void release_workstation_locks();
// The shell's release_all_semaphores.
void release_all_semaphores();

// ---- The stack ----

int stack_depth();
int run_base();
void set_run_base(int base);
// Level n (1 to the depth); the top level is level stack_depth().
ProcedureLevel& procedure_level(int n);
ProcedureLevel& top_procedure_level();

// With 24 levels in use: fatal 8111. Else a cleared level with this number and argument goes
// on top and the main loop is asked to run the stack. Nothing runs here.
void push_procedure_level(int level_number, std::uint16_t argument);
// A command sequence built at run time, run as level 31000 (which owns the body).
void push_command_sequence(ProcedureBody body);
// Ends the levels from the top down to `level`, inclusive: bodies are freed, the reversal
// stores undone (a command sequence's only freed, a window's procedure's handed to the
// window).
void pop_procedure_stack(int level);
// The top level leaves the stack without ending: nothing undone.
void drop_top_level();
// Closes the windows procedures opened for the current menu owner and ends every level.
void quit_all_procedures();

// The main loop's run request (kRequest...).
int main_loop_request();
void set_main_loop_request(int request);

// The stack empty, the hooks and the reverser the stand-ins.
void reset_procedure_stack_state();
// The stack and its hooks, the dispatch table, the reverser and control flow; proc_layer.h
// resets the lists and the data commands too, and the layers beneath.
void reset_proc_state();

}  // namespace z5::proc
