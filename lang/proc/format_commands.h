// The procedure commands that choose the search format and open or close the print file,
// the import file and the port; and the current search format they choose.
//
// The format-window handler of the shell (windows and menus) passes these numbers on here:
//   13 Reinitialize search format, 18 Set search as calculation, 194 Set search name,
//   195 Prompt for search format, 196 Clear search format;
//   6 Close print file, 192 Set print file name, 193 Prompt for print file;
//   197 Set import file name, 198 Prompt for import file, 199 Close import file;
//   3 Set port name, 4 Prompt for port name, 7 Close port, 8 Set port parameters.
// Failures of the file and port calls are not reported: they only make the procedure flag
// false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/calc/current_search.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// Prompts (program commands pushed as a nested run).
inline constexpr int kPromptPrintFileCommand = 91;
inline constexpr int kPromptImportFileCommand = 92;
inline constexpr int kPromptPortCommand = 93;
inline constexpr int kPromptSearchCommand = 144;

// Record kinds of these commands' changes.
inline constexpr std::uint16_t kReversePrintFile = 192;
inline constexpr std::uint16_t kReverseImportFile = 197;
// The format-choice slot of the current search format (kind 187, value A).
inline constexpr int kSearchFormatSlot = 4;

// True for the command numbers run_file_slot_command carries out.
bool is_file_slot_command(int number);
void run_file_slot_command(CommandLine& line);

// The commands of the format-window group that are neither window nor menu commands: those
// above, and the destination, report, printer and sort-field commands, which go to the
// report engine. Numbers of the group that name none of them do nothing.
void run_format_command(CommandLine& line);
// A command of the report engine's (those, the print commands and the report settings).
void run_report_command(const CommandLine& line);
// The print commands' handler (200-218): the report engine's.
void install_print_command_handler();

// The current search format (first block, 0 none), as the search commands left it.
std::uint16_t current_search_format();
void set_current_search_format(std::uint16_t first_block);

// The search format the commands chose, for those who ask calc::search_format_choice.
class ProcedureSearchFormat final : public calc::SearchFormatChoice {
 public:
  std::uint16_t current_search_format() override { return proc::current_search_format(); }
};

// Whether `name` (a print file about to be made) is a file the program holds open: the
// application, a data segment or the import file, the same device and inode. Deleting and
// making such a file anew would leave the open one orphaned and what is written to it lost.
bool names_an_open_file(std::string_view name);

// Installs the undo of the print file, the import file and the port (their slots close).
void install_file_slot_reversal();

void reset_format_commands_state();

}  // namespace z5::proc
