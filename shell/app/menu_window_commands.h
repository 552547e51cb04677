// The menu bar and the user windows as the procedures' test, menu-line, field, title and
// switch commands see them.
#pragma once

#include "lang/proc/menu_field_commands.h"

namespace z5::shell {

// The program's one instance, installed by the wiring.
proc::MenuWindowServices& menu_window_commands();

}  // namespace z5::shell
