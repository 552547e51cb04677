// The dialogs that choose and create the application file and the data file, and those of the
// user's password and of the users' passwords and access.
//
// Window numbers: 20 Select application, 24 Close Application (a command without a dialog),
// 25 Name of new application, 30 (and 32) Change user password, 31 Change passwords &
// access, 34 long or short menus, 50 Select data file (53, the prompt's, acts as 50; 51 opens
// the remembered data file without asking when it can), 55 Name of new data file. The other
// numbers of these groups belong to the design tools, which this edition does not have: they
// do nothing.
//
// The dialogs are modal: the command that opens one returns once the user has chosen, so a
// procedure that asked for a data file goes on with the data file open (or without one, when
// the user cancelled).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app/dispatcher.h"

namespace z5::shell {

// ---- Names ----

// The name an application is opened or created under: upper case, ".DAP" added unless the name
// holds it already (SALES.OLD becomes SALES.OLD.DAP).
std::string complete_application_name(std::string_view typed);
// A data file's name: one holding ".ZD1" stays; one without "." gets ".ZD1"; one whose
// extension does not end in "1" at its third character becomes empty (refused).
std::string complete_data_file_name(std::string_view name);
// The name the data-file dialog offers first: the data file the application remembers (cut to
// 75 characters), else the application file's name before its first "."; completed.
std::string default_data_file_name();

// ---- New files ----

// Writes a new application file of 20 blocks into the file open in file slot 0 (created under
// `name`): the format directory in block 0 and the settings format in block 1. False (the file
// deleted, the message shown) when the disk refused the blocks.
bool create_application_file(std::string_view name);
// Writes a new data file of 20 blocks into file slot 1: its header block and an empty
// directory in block 1. False (the file deleted, the message shown) when the disk refused.
bool create_data_file(std::string_view name);

// ---- The dispatcher's handlers ----

int select_application_window_message(WindowNumber number, EventKind kind, EventRecord& record);
int password_window_message(WindowNumber number, EventKind kind, EventRecord& record);
int select_data_file_window_message(WindowNumber number, EventKind kind, EventRecord& record);

// The current user's access mask for the menus, and the user number #USER reads.
std::uint16_t user_access_mask();
int user_number();

// Installs the three handlers into the dispatcher and the access mask into the menu bar.
void install_file_dialog_hooks();

}  // namespace z5::shell
