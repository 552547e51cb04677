// Control flow and the commands that act on the procedure stack itself.
//
// If, Else, the loops and Break are ordinary command lines: a command finds its partner by
// scanning the procedure's lines forward from itself each time it runs, counting the
// nesting depth on the way. Nothing is compiled or cached, so a body is always read as it
// stands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// Command numbers of this group.
inline constexpr int kCmdBeginReversible = 10;
inline constexpr int kCmdEndReversible = 11;
inline constexpr int kCmdUntilBreak = 14;
inline constexpr int kCmdIfFlagTrue = 20;
inline constexpr int kCmdIfFlagFalse = 21;
inline constexpr int kCmdIfCalculation = 22;
inline constexpr int kCmdElseIfFlagTrue = 23;
inline constexpr int kCmdElseIfFlagFalse = 24;
inline constexpr int kCmdElseIfCalculation = 25;
inline constexpr int kCmdElse = 26;
inline constexpr int kCmdEndIf = 27;
inline constexpr int kCmdRepeat = 28;
inline constexpr int kCmdUntilFlagTrue = 29;
inline constexpr int kCmdUntilFlagFalse = 30;
inline constexpr int kCmdUntilCalculation = 31;
inline constexpr int kCmdWhileFlagTrue = 32;
inline constexpr int kCmdWhileFlagFalse = 33;
inline constexpr int kCmdWhileCalculation = 34;
inline constexpr int kCmdEndWhile = 35;
inline constexpr int kCmdBreak = 36;
inline constexpr int kCmdJumpToStart = 37;
inline constexpr int kCmdIfCanceled = 38;
inline constexpr int kCmdCallProcedure = 40;
inline constexpr int kCmdQuitProcedure = 41;
inline constexpr int kCmdQuitProcedureFlagSet = 42;
inline constexpr int kCmdQuitProcedureFlagClear = 43;
inline constexpr int kCmdQuitAllProcedures = 44;
inline constexpr int kCmdQuitAllIfCanceled = 45;
inline constexpr int kCmdQuitToApplication = 46;
inline constexpr int kCmdQuitProgram = 47;
inline constexpr int kCmdClearProcedureStack = 48;
inline constexpr int kCmdQuitToEnterData = 49;

// The application file's extension (text 2) and the longest name Quit to an application takes.
inline constexpr const char* kApplicationExtension = ".DAP";
inline constexpr std::size_t kMaxApplicationName = 80;

// What the flow commands need of the shell (a service, installed by the program's wiring).
class FlowServices {
 public:
  virtual ~FlowServices() = default;
  // The interruption check (flag bit 0: a Ctrl+Break seen earlier counts).
  virtual bool interruption_requested(unsigned flags) = 0;
  // The application is bound into the program file (Quit to an application then stays).
  virtual bool application_bound() = 0;
  // Quit to a Zelpa 5 application with the prepared name (upper-cased, ".DAP" in it): false
  // when the file cannot be found, which the command reports as 8115.
  virtual bool quit_to_application(const std::string& name) = 0;
  // Asks the main window to close (the program ends).
  virtual void close_main_window() = 0;
};
extern support::ServiceSlot<FlowServices> flow_services;

// The cancel test at loops (on when an application opens): with it on, an interruption seen
// by a loop ends all procedures; with it off the interruption is kept for If canceled.
bool cancel_test_at_loops();
void set_cancel_test_at_loops(bool on);
// An interruption a loop saw while the cancel test was off, not yet seen by If canceled or
// Quit all if canceled.
bool loop_break_pending();

// Kind 0 the procedure flag, 1 its negation, 2 the line's calculation (true when not 0), any
// other the interruption test.
bool test_flow_condition(int kind, const CommandLine& line);

// Commands 10, 11, 14 and 20-38.
void run_flow_command(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset);
// Commands 40-49.
void run_procedure_stack_command(CommandLine& line);

// Installs the two handlers for the flow, reversible-block and procedure-stack groups.
void install_flow_command_handlers();

// The name Quit to an application opens for `text` (already expanded): at most 80
// characters, upper-cased, ".DAP" appended unless it occurs in it.
std::string application_name_for_quit(std::string_view text);

void reset_flow_state();

}  // namespace z5::proc
