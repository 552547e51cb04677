// The program's help: one page of text for each help context, compiled in with the program's
// resources and shown in a help window of the program (there is no help viewer of the other
// kind here). The pages are the help file: they are always present.
//
// Contexts are 32-bit: a window or command number in the high word and a control or topic in
// the low word, or a plain topic number. A context without a page of its own shows the page
// of its window (the high word alone), else the index.
#pragma once

#include <cstdint>
#include <string>

namespace z5::shell {

bool help_file_exists();
// The page a context shows (its text, lines parted by CR LF).
std::string help_page_text(std::uint32_t context);
// The Help menu's commands 201-209; 0 closes the help window; any other value is a context.
void run_help_command(std::uint32_t command);
void show_help_context(std::uint16_t high, std::uint16_t low);
// Help on the focused control: its window's number (of the open-window table, or the
// dialog's) and the control's identifier (0 when the window itself has the focus).
void help_on_focused_control();
// The context last shown (0 none), for those who watch the help.
std::uint32_t last_help_context();

// Installs the dispatcher's, the menu bar's and the message filter's help hooks.
void install_help_hooks();
void reset_help_state();

}  // namespace z5::shell
