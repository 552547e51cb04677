// The procedure commands whose state is the report engine's: the print commands (200-203),
// the texts sent to the print file and the port (206, 207), the report settings (208-218),
// the destinations (2, 5, 19, 70, 179, 189-191), the current report (187, 188), the printer
// (50) and the sort fields (204, 205). The procedures reach them through
// calc::ReportServices::run_report_command; the undo of what they record comes here through
// the program's reversal service.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lang/proc/reversal.h"

namespace z5::reports {

// Prompts (program commands pushed as a nested run).
inline constexpr int kPromptDestinationCommand = 90;
inline constexpr int kPromptReportCommand = 134;

// `command_line` is the stored form of the line.
void run_report_command(std::span<const std::uint8_t> command_line);

// Select printer's check: the name (upper case) is the default printer's, the built-in one's
// or a key of WIN.INI's [devices].
bool printer_known(std::string_view name);

// Undoes a record of a kind these commands own; false for any other kind.
bool undo_report_record(const proc::ReversalRecord& record);

}  // namespace z5::reports
