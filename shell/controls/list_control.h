// The program's own list: one window class ("lboxq7") for the plain lists of system dialogs,
// format lists and tool windows, whose texts live in the control's own item store, and for
// the list fields of user windows, which store nothing and show the lines of one of the eight
// program lists through the field's calculation. One current line, single selection or a
// mark on any number of lines, optional horizontal scrolling that moves a heading, bulk fills
// for big lists, and a type-ahead search.
//
// The item store is one block: a table of 4-byte entries (bits 0-23 the offset of the line's
// text in the string area, 0 for an empty line; bits 24-31 the mark), then the string area:
// one byte never used, so that no text has offset 0, then length-prefixed texts of at most
// 255 characters in any order.
//
// Bulk fills are per control: each ends with its own list_end_bulk_fill, and while one is
// under way nothing paints, scrolls or searches the lines not yet there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/support/services.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace z5::controls {

inline constexpr char kListClassName[] = "lboxq7";

// The style bits the control reads.
inline constexpr std::uint32_t kListSorted = 0x0002;
inline constexpr std::uint32_t kListMultiple = 0x0008;
inline constexpr std::uint32_t kListHeading = 0x00100000;  // WS_HSCROLL

// Messages (WM_USER + n); +4 and +5 go to the default procedure, so there is no "clear all".
inline constexpr std::uint16_t kListAdd = 0x0400 + 1;
inline constexpr std::uint16_t kListInsert = 0x0400 + 2;
inline constexpr std::uint16_t kListDelete = 0x0400 + 3;
inline constexpr std::uint16_t kListSetMark = 0x0400 + 6;
inline constexpr std::uint16_t kListSetCurrent = 0x0400 + 7;
inline constexpr std::uint16_t kListGetMark = 0x0400 + 8;
inline constexpr std::uint16_t kListGetCurrent = 0x0400 + 9;
inline constexpr std::uint16_t kListGetText = 0x0400 + 10;
inline constexpr std::uint16_t kListGetTextLength = 0x0400 + 11;
inline constexpr std::uint16_t kListGetCount = 0x0400 + 12;
inline constexpr std::uint16_t kListNothing = 0x0400 + 13;
// wParam the FontStyleWord, lParam's low word the emphasis and high word the colour word.
inline constexpr std::uint16_t kListSetFontAndColours = 0x0400 + 19;
// wParam the line; lParam the text (plain lists).
inline constexpr std::uint16_t kListPutLine = 0x0400 + 102;
// Sent to the parent when the list gets the focus: wParam the list, lParam its client rectangle.
inline constexpr std::uint16_t kListFocusNotice = 0x0400 + 144;

// Notification codes of WM_COMMAND to the parent.
inline constexpr std::uint16_t kListSelectionChanged = 1;
inline constexpr std::uint16_t kListDoubleClicked = 2;

inline constexpr int kListStateWord = 0;
inline constexpr int kListExtraBytes = 2;
inline constexpr int kLongestListText = 255;
inline constexpr int kLongestTypeAhead = 30;
// A line count is a 16-bit number: a plain list holds at most this many lines.
inline constexpr int kMostListLines = 32767;
inline constexpr int kLastHorizontalOffset = 299;
// The heading of a list with horizontal scrolling is its sibling with the list's id + this.
inline constexpr std::uint16_t kHeadingIdOffset = 900;

struct ListControlData {
  std::int16_t lines_visible = 0;
  std::int16_t line_count = 0;
  std::int16_t top_line = 0;  // -1 while a bulk fill is under way
  std::int16_t horizontal_offset = 0;  // characters, 0-299
  std::int16_t current_line = -1;
  std::int16_t line_height = 0;
  std::uint16_t partial_line = 0;  // 1 when the last row shows only part of a line
  std::uint16_t style_word = 1;  // 0 leaves the DC's own font
  std::uint16_t emphasis = 0;
  std::uint16_t colour_word = 0;  // text colour bits 0-3, background bits 4-7
  bool sorted = false;
  bool multiple = false;
  bool focus = false;
  bool redraw = true;
  bool heading = false;
  std::uint32_t table_bytes = 0;
  std::uint32_t string_bytes = 1;
  bool has_store = false;
  std::vector<std::uint8_t> store;  // the item store; its size is the block's size
  platform::WindowHandle heading_window = 0;
  bool bound = false;
  std::uint16_t control_id = 0;
  std::int16_t list_number = 0;  // 1-8 when bound
  platform::WindowHandle parent = 0;
  // The bulk fill of this control: on from list_begin_bulk_fill(on) to list_end_bulk_fill.
  bool bulk = false;
  int bulk_capacity = 0;
};

// What a bound list needs of the window runtime above it, installed by the program's wiring. A
// list whose parent is not a user window is not bound.
class ListBinding {
 public:
  virtual ~ListBinding() = default;
  // The parent is a user window (its open-window slot has window number 700).
  virtual bool is_user_window(platform::WindowHandle parent) = 0;
  // The parent still has an open-window slot.
  virtual bool has_window_slot(platform::WindowHandle parent) = 0;
  // The list field's calculation (of the object with this id) evaluated over the column
  // fields as they are now, as text.
  virtual std::string line_text(platform::WindowHandle parent, std::uint16_t control_id) = 0;
  // The interruption test of long searches (it may dispatch messages); true: stop.
  virtual bool interrupted() = 0;
  // Type-ahead of a list whose owner searches itself: true when the text was handed over
  // (the list then searches nothing). `text` holds the typed characters, with a leading 1
  // for "+" or 2 for "-".
  virtual bool take_type_ahead(platform::WindowHandle parent, std::uint16_t control_id, const std::string& text) = 0;
};
extern support::ServiceSlot<ListBinding> list_binding;

// Registers the class (CS_DBLCLKS, two extra bytes, the arrow cursor, no background); false
// when it is registered already.
bool register_list_class();
platform::LResult LBOXQ7(platform::WindowHandle hwnd, std::uint16_t message, platform::WParam wparam,
                         platform::LParam lparam);

// The event-handler routine is offered WM_CREATE first (control_host.h); when it consumes
// the message the list gets no state.

// Bulk filling of a plain list. Every fill starts with list_begin_bulk_fill; with on false the
// following list_add_string calls put one line at a time. A negative index adds at the end.
void list_begin_bulk_fill(platform::WindowHandle hwnd, int expected, bool on);
void list_add_string(platform::WindowHandle hwnd, int index, std::string_view text);
// Ends the fill; a line of 0 or more becomes current.
void list_end_bulk_fill(platform::WindowHandle hwnd, int line);

// Part of the selection and movement operations, for the owners.
void list_set_current(platform::WindowHandle hwnd, int line, bool select, bool keep_scroll);
void list_set_mark(platform::WindowHandle hwnd, int line, bool mark, bool repaint);

// The state of a list, or null for a window that has none.
const ListControlData* list_data(platform::WindowHandle hwnd);
// A line's text as the list holds it (empty outside the lines and for bound lists).
std::string list_line_text(platform::WindowHandle hwnd, int line);
// The typed search text and the list it belongs to.
std::string list_type_ahead_text();
// The type-ahead text belongs to no list any more (another kind of control took the focus).
void forget_last_list();

void reset_list_state();

}  // namespace z5::controls
