// The events of an open user window other than its command, its creation and its fields'
// entry and exit: closing, painting, scrolling and resizing, the focus moving to a control,
// activation (which applies the entry mode of the procedures' data entry) and gaining the
// menu. Also the entry mode applied to every open user window after a run of the procedures.
#pragma once

#include "lang/proc/command_line.h"
#include "shell/app/dispatcher.h"

namespace z5::shell {

int user_window_event(WindowNumber number, EventKind kind, EventRecord& record);

// The procedures' Redraw commands: the fields of the front-most user window (option 1: of
// every open one) by range, by a file's fields or by list; and the menu bar. A file's or the
// variables' fields are redrawn by their field numbers.
void run_redraw_command(proc::CommandLine& line);

// The entry mode the procedure stack asks for: that of the topmost data-entry level (5050
// enter data 1, 5051 prompted find 2, 5052 import 3), 0 without one.
int entry_mode_of_procedure_stack();
// Applies an entry mode to the user window of a slot: its controls, its focus field, the
// slot's saved field.
void set_window_entry_mode(int slot, int mode);
// The procedures' mode applied to every open user window.
void set_user_window_entry_modes();

}  // namespace z5::shell
