// The procedure commands that work on the shell's windows and menus: the message boxes and
// the working message (140-146, Redraw working message 225), showing the main window and
// starting programs (320-325), and installing, removing and replacing menus (180-183, 67,
// 69) with the undo of what they record.
#pragma once

#include <array>
#include <cstdint>

#include "lang/proc/command_line.h"
#include "lang/proc/reversal.h"

namespace z5::shell {

inline constexpr int kInstallMenuCommand = 180;
inline constexpr int kRemoveMenuCommand = 181;
inline constexpr int kRemoveFinalMenuCommand = 182;
inline constexpr int kRemoveAllMenusCommand = 183;
inline constexpr int kReplaceFileMenuCommand = 67;
inline constexpr int kReplaceEditMenuCommand = 69;
inline constexpr int kRedrawWorkingMessageCommand = 225;

bool is_menu_command(int number);
void run_menu_command(proc::CommandLine& line);

void run_message_command(proc::CommandLine& line, std::uint16_t line_offset);
void redraw_working_message();
void run_show_start_command(proc::CommandLine& line);

// An installed menu's entry as a record keeps it (18 bytes).
std::array<std::uint8_t, 18> installed_menu_bytes(int number);

// Undoes a record of the menus and windows (kinds 180-184, 67, 69); false for other kinds.
bool undo_menu_record(const proc::ReversalRecord& record);

// Installs the handlers of the message and show-and-start groups.
void install_procedure_command_handlers();

void reset_procedure_commands_state();

}  // namespace z5::shell
