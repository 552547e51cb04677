// The procedure commands that reach outside the procedures: the external routines (51-58)
// and starting another program (322-324).
//
// External routines are libraries of the user's: a procedure text (which may come from field
// values) names one, so the library is only looked for in the application's own folder and
// in the folders the setting [ZELPA5] routinefolders= of WIN.INI lists (separated by ";"),
// never along the system's library path; and a command sequence that came from outside (a
// DDE execute) may load or call none unless [ZELPA5] ddeexternalroutines=1.
//
// Starting a program goes through an argument vector (posix_spawn), never a shell. The
// command's first word is a DOS program name ("QKERMIT.EXE"); the section [ZELPA5 programs]
// of WIN.INI maps such names to the programs to run (QKERMIT=/usr/bin/kermit, the name with
// or without its folder and ".EXE"). The section is empty unless the user fills it, and a
// name it does not map starts nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/proc/command_line.h"

namespace z5::proc {

inline constexpr int kApplicationDialogCommand = 20;
inline constexpr int kPasswordDialogCommand = 30;
inline constexpr int kAboutBoxCommand = 10;

inline constexpr std::uint16_t kReverseEventHandler = 52;
inline constexpr std::uint16_t kReverseExternalRoutine = 54;

// The host path of the library an external routine's name ("LIBRARY/ROUTINE") names, looked
// for (as written, then with ".so", a name ending in ".DLL" also as its stem with ".so",
// without regard to case) in `folders` in order; "" when none holds it or the library part is
// no plain file name.
std::string find_routine_library(std::string_view routine_name, const std::vector<std::string>& folders);
// The folders external routines are loaded from: the application's folder, then the setting's.
std::vector<std::string> routine_folders();

void run_external_routine_command(CommandLine& line, const ProcedureBody* body);

// The program a DOS program name maps to in [ZELPA5 programs]; "" when it maps to none.
std::string mapped_program(std::string_view dos_name);
// Start program with the show mode: the text (brackets expanded, at most 80 characters,
// upper-cased) is the command. Only a command holding "QKERMIT" is started (the other way in,
// a DOS module loaded at start-up, never exists here), and only when its program is mapped.
// True when a program was started.
bool start_program_command(int show_mode, const CommandLine& line);

void install_external_routine_handler();
void install_external_routine_reversal();
// The channel commands (300-318, 326, 327) go to the data exchange with their stored line,
// and so do the undo steps of the states they record.
void install_channel_command_handler();
void reset_program_commands_state();

}  // namespace z5::proc
