// Joins the menu bar, the lists and the built-in functions to the rest of the program.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lang/calc/evaluator.h"

namespace z5::shell {

// What the list commands build their lines from: the open user windows front to back (format
// name and description) and the installed menus' format names in slot order.
std::vector<std::pair<std::string, std::string>> open_user_window_formats();
std::vector<std::string> installed_menu_format_names();
// The interruption as a list command sees it: it ends the procedures only while the cancel
// test is on.
bool list_interruption_ends();
// SYS for the codes that name the file slots, the installed menus, the open user windows, the
// current search format, the main file's name and record count, the mouse, the default
// printer and the screen size.
bool program_system_value(int code, calc::Operand& result);

// Installs the menu bar's hooks and the list commands, allocates the lists' page tables when
// expanded memory is present and gives the reversal the undo of the list records (kinds
// 260-263) (the lists' services are the wiring's, wiring.h). Installs the built-in functions.
void install_menu_list_and_function_hooks();

}  // namespace z5::shell
