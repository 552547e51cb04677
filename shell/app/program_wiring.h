// Joins the menu bar and the lists to the rest of the program.
#pragma once

namespace z5::shell {

// Installs the menu bar's hooks and the list commands, allocates the lists' page tables when
// expanded memory is present, gives the reversal the undo of the list records (kinds 260-263)
// and fills the lists' hooks with the shell's routines.
void install_menu_and_list_hooks();

}  // namespace z5::shell
