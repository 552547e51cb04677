// The format lists: a small window for each kind of format that lists the application's
// formats of that kind by name, with buttons that act on the chosen one (open, print,
// install, accept, create, rename, delete, modify), the dialog that names a new format or
// renames one, and the "Set main file" dialog of the Commands menu.
//
// Window numbers: 100 + 10 × kind + f, kind 1 file formats, 2 windows, 3 reports, 4 search
// formats, 5 menus; f 0 the list, 4 the chooser a prompt command opens (134 reports, 144
// search formats), 1 the name dialog of a new format, 2 the one that renames the chosen
// format. 101 is "Set main file".
#pragma once

#include <cstdint>
#include <vector>

#include "shell/app/dispatcher.h"

namespace z5::shell {

inline constexpr WindowNumber kSetMainFileDialog = 101;

// The group's handler (100-199).
int format_list_window_message(WindowNumber number, EventKind kind, EventRecord& record);

// True when the format is protected from alteration: its directory entry's stored stamp is
// not the one this application gives its own formats. False when no format starts there.
bool format_number_changed(std::uint16_t first_block);

// The buttons a list is given: the identifier (254 for the default button), its text and its
// top in eighths of the system font's cell height.
struct FormatListButton {
  std::uint16_t id = 0;
  int text = 0;
  int top_eighths = 0;
};
// A list is restricted (a chooser, the run-time edition, or a user without access to the
// kind; never for search formats): it offers no New, Rename, Delete or Modify.
std::vector<FormatListButton> format_list_buttons(int kind, bool restricted, bool multi_user, bool chooser);

void install_format_list_hooks();

}  // namespace z5::shell
