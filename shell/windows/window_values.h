// The values of a user window's fields shown in their controls, the redraw requests of the
// procedures, the entry modes applied to a window, and the held list through which list-line
// fields show a line of their list.
//
// Held list: while fields are drawn at most one list is held at a line. Holding saves the
// list's column fields in the list's line 0 and loads the wanted line into them; releasing
// loads line 0 back, so the column fields end as they were before.
#pragma once

#include <cstdint>
#include <string>

#include "shell/windows/user_window.h"

namespace z5::windows {

// Shows fields first to last (clamped to the window's fields). `justify` false shows entry
// fields left-justified (the field that has the focus), true with their own justification.
void show_field_values(WindowData& data, int first, int last, bool justify);

// The redraw modes of the procedures' commands.
enum class RedrawMode : int {
  range = 0,       // fields from to to
  file_fields = 1, // the fields of one file: high byte of from the file (100 every variable),
                   // the low bytes of from and to the field numbers
  lists = 2,       // the list fields of lists from to to, with their list-line fields
  visibility = 3,  // fields from to to shown unless hidden, the frames of framed fields redrawn
};
void redraw_user_window_fields(int slot, int from, int to, RedrawMode mode);

// Applies an entry mode to one user window's controls and makes it the current mode of all of
// them. Returns the field that is to get the focus (0: the window itself), or -1 when the
// window was in that mode already and nothing changed. `remembered` is the field to keep when
// it can take the focus (0 none).
int set_window_entry_mode(WindowData& data, int mode, int remembered);

// The object's value block as text (empty when it has none).
std::string field_text_of_object(const WindowData& data, int object);

// For a list-line field, the list field it belongs to (the nearest list field before it with
// only list-line fields between), or 0; that list becomes the current list and, with `load`,
// is held at its current line.
int load_line_of_list_field(WindowData& data, int field, bool load);
// Shows the run of list-line fields after a field.
void show_list_line_fields(WindowData& data, int field);

void hold_list_line(int list, int line);
void release_held_list();
void forget_held_list();
// n when 1-8, else 1.
constexpr int list_number_of_field(int n) { return n >= 1 && n <= 8 ? n : 1; }

}  // namespace z5::windows
