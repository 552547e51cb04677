// The "Field and function names" window (number 60): while a calculation or a field reference
// is typed, the user picks a field of an open file, a "#" variable, a function or a channel
// keyword instead of typing it; a double click pastes the name into the field being typed and
// closes the window.
#pragma once

#include <string>
#include <vector>

#include "shell/app/dispatcher.h"

namespace z5::tools {

inline constexpr shell::WindowNumber kNamesWindow = 60;

// Takes window number 60 of its group; the other numbers of the group go on to the handler
// that was installed before.
void install_names_window(shell::DispatcherHooks& hooks);

// The lines of the names list for the categories other than a file's: the "#" variables, the
// functions (lower case, "(" behind) and the channel keywords, in their listed order.
std::vector<std::string> special_variable_names();
std::vector<std::string> function_names();
std::vector<std::string> keyword_names();

// The text the last paste handed on (it outlives the window: the receiver reads it later).
const char* names_paste_buffer();

// The remembered category line, forgotten when the program starts again.
void reset_names_window_state();

}  // namespace z5::tools
