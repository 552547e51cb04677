// The program's own small dialogs: the About box (window 10, and 11, the start-up box pushed at
// start-up), the Run dialog (15) that starts the desktop's helper programs, and Exchanging Data
// Options (35). Each runs modally over the main window and gives the focus back when it ends.
//
// The Run dialog's three choices (Control, Clipboard, Spooler) start the programs that the
// section [ZELPA5 programs] of WIN.INI maps CONTROL.EXE, CLIPBRD.EXE and SPOOLER.EXE to; a
// choice with no program is hidden, and with none at all the File menu has no "Run..." line.
#pragma once

#include "shell/app/dispatcher.h"

namespace z5::shell {

int system_dialog_window_message(WindowNumber number, EventKind kind, EventRecord& record);

// The About box's version text: "Version 1.20", with "R" in the run-time edition.
std::string about_version_text();
// Whether the Run dialog has a program to offer.
bool run_dialog_has_programs();

// A program that nobody watches (headless, or ending at its first idle moment) does not keep
// the start-up box on the screen: it closes as soon as it is shown.
void set_startup_box_closes_at_once(bool at_once);

void install_system_dialog_hooks();
void reset_system_dialogs_state();

}  // namespace z5::shell
