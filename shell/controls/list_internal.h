// What the list's store and painting (list_control.cpp) share with its selection, scrolling,
// mouse, keys and type-ahead (list_select.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/controls/list_control.h"

namespace z5::controls::list_detail {

namespace p = platform;

struct TypeAheadBuffer {
  std::string text;  // upper-cased, at most 30 characters
  p::WindowHandle owner = 0;
};

// The state of a list, or null when it has none (or is gone). Fetch it again after anything
// that can dispatch messages: the window may have been destroyed meanwhile.
ListControlData* data_of(p::WindowHandle hwnd);
TypeAheadBuffer& type_ahead();
ListBinding* binding();

// A bulk fill is under way: the lines are not all there, and nothing reads them.
inline bool filling(const ListControlData& d) { return d.top_line < 0; }

bool line_mark(const ListControlData& d, int line);
void put_line_mark(ListControlData& d, int line, bool mark);
// The stored text of a plain list's line.
std::string stored_text(const ListControlData& d, int line);

// Repaints lines first..last (line numbers, clipped to the rows shown; nothing while redraw
// is off).
void repaint_lines(p::WindowHandle hwnd, int first, int last);
void repaint_all(p::WindowHandle hwnd);
// Range and position of the vertical scroll bar.
void set_vertical_bar(p::WindowHandle hwnd, const ListControlData& d);
void move_heading(p::WindowHandle hwnd, const ListControlData& d);
void notify(p::WindowHandle hwnd, std::uint16_t code);

// A bound list's current list, its current line and the values of its column fields, saved
// for one caller and put back when it goes, whatever way it goes. Each caller has its own
// copy, so a repaint that comes in the middle of a search saves and restores for itself and
// leaves the search's state as it found it; line 0 of the list, where other commands park
// the column fields, is left as it was too.
class BoundListScope {
 public:
  explicit BoundListScope(int list);
  ~BoundListScope();
  BoundListScope(const BoundListScope&) = delete;
  BoundListScope& operator=(const BoundListScope&) = delete;
  // Loads line `line` (0 the first) into the column fields and makes it the list's current line.
  void load(int line);

 private:
  int list_;
  int saved_list_;
  std::uint16_t saved_current_line_;
  bool had_store_;
  std::vector<std::uint8_t> saved_line0_;
  std::vector<std::uint8_t> fields_;
};

// The text of a line as painting and the search see it: the stored text, or for a bound list
// (with its scope open) the calculation over the line.
std::string shown_text(p::WindowHandle hwnd, const ListControlData& d, BoundListScope* scope, int line);

}  // namespace z5::controls::list_detail
