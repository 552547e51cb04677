// Joins the menu bar, the lists and the built-in functions to the rest of the program.
#pragma once

namespace z5::shell {

// Installs the menu bar's hooks and the list commands, allocates the lists' page tables when
// expanded memory is present, gives the reversal the undo of the list records (kinds 260-263)
// and fills the lists' hooks with the shell's routines. Installs the built-in functions with
// the system values that come from here: the file slots' names, the installed menus, the open
// user windows, the current search format, the main file's name and record count, the mouse,
// the default printer and the screen size.
void install_menu_list_and_function_hooks();

}  // namespace z5::shell
