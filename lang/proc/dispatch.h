// Command dispatch: from a command line's number to the handler of its group.
//
// The handlers are installed by the parts of the program that carry the commands out. A
// group whose handler is not installed yet reports each of its commands as not available; a
// number that names no command reports that, and never reaches a handler.
#pragma once

#include <cstdint>
#include <functional>

#include "lang/proc/command_line.h"

namespace z5::proc {

inline constexpr int kCommandNumbers = 360;  // numbers from 360 up name no command

enum class CommandHandlerId : std::uint8_t {
  kNone = 0,         // the number names no command
  kFormatWindow,     // run_format_window_command
  kCalculate,        // run_calculate_command
  kBuildList,        // run_build_list_command
  kReversibleBlock,  // run_flow_command: Begin and End reversible block
  kFlow,             // run_flow_command
  kList,             // run_list_command
  kProcedureStack,   // run_procedure_stack_command
  kExternalRoutine,  // run_external_routine_command
  kFind,             // run_find_command
  kEnterData,        // run_enter_data_command
  kDelete,           // run_delete_command
  kClear,            // run_clear_command
  kMessage,          // run_message_command
  kFile,             // run_file_command
  kPrint,            // run_print_command
  kRedraw,           // run_redraw_command
  kTest,             // run_test_command
  kSortList,         // run_sort_list_command
  kMenuField,        // run_menu_field_command
  kChannel,          // run_channel_command
  kShowStart,        // run_show_start_command
  kSna,              // run_sna_command
  kCount,
};

// `body` and `line_offset` are those of the procedure the line came from (null and 0 for
// lines from elsewhere). A handler may change the running level's next-line offset, push
// levels or end levels, and must not keep a reference to a level across such a change.
using CommandHandler = std::function<void(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset)>;

// The group of command n (0-511); kNone for the numbers that name no command.
CommandHandlerId command_handler_of(int number);
// True for the numbers that name a command.
bool is_command_number(int number);

void install_command_handler(CommandHandlerId id, CommandHandler handler);
bool command_handler_installed(CommandHandlerId id);

// Runs one command line by its number.
void execute_command_line(CommandLine& line, const ProcedureBody* body = nullptr, std::uint16_t line_offset = 0);

void reset_dispatch_state();

}  // namespace z5::proc
