// Procedure errors: the messages 8100-8175 and their report, which ends all procedures.
#pragma once

#include <string_view>

namespace z5::proc {

// A command that this program does not carry out yet (texts::kTextCommandNotAvailable, with
// the command's name for "$"), and a command number that names no command
// (texts::kTextNoSuchCommand, with the number for "$"). When the string table lacks them the
// texts below stand in.
inline constexpr const char* kCommandNotAvailableText = "Command $ is not available";
inline constexpr const char* kNoSuchCommandText = "Command number $ is not a command";

// The message is kept to this many characters behind the procedure's name.
inline constexpr int kMaxKeptMessage = 200;

// Shows message `message_number` (0: the message already in the resource-text buffer) in the
// OK box, behind text 8100 with the format's name and procedure number when a format's
// procedure is running, then ends all procedures. While an external routine runs, the fatal
// path ends it instead (fatal_error -2). A handler that reports an error returns at once and
// changes nothing further.
void report_procedure_error(int message_number);

// The not-available report for command `number`.
void report_command_not_available(int number);
// The same for a command of the program (a dialog, a menu command) named `name`.
void report_not_available(std::string_view name);

}  // namespace z5::proc
