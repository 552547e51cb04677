// The open-window table: every window the program opens for the user holds one of its 24
// slots. The table keeps the front-to-back order, the current window (it gets the keyboard),
// the menu owner (its menus and procedures are on the menu bar), who owns whom, and the side
// windows along the main window. format_window_message is the common routine behind the
// format windows' procedures; it turns window messages into dispatcher events and field-entry
// requests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"
#include "platform/ui/window.h"
#include "shell/app/dispatcher.h"

namespace z5::shell {

inline constexpr int kWindowSlots = 24;
inline constexpr WindowNumber kClosingWindowNumber = 32767;
inline constexpr std::uint16_t kNoFormatArgument = 64000;  // arguments from here up name no format
inline constexpr int kUserWindowGroup = 700;
inline constexpr int kReportWindow = 900;

// The field-entry description a window keeps while it is not current. Its contents belong
// to field entry; the table only saves and restores it.
struct FieldInputDescription {
  std::array<std::uint16_t, 8> words{};
  std::uint16_t max_length = 0;
  bool operator==(const FieldInputDescription&) const = default;
};

struct OpenWindowSlot {
  platform::WindowHandle window = 0;  // 0: free
  std::uint16_t window_data = 0;
  std::uint16_t argument = 0;
  WindowNumber number = 0;
  std::uint16_t saved_field = 0;
  FieldInputDescription saved_input;
  bool modal = false;
  bool open = false;
  bool opened_by_procedure = false;
  std::uint8_t prev = 0;   // toward the front
  std::uint8_t next = 0;   // toward the back
  std::uint8_t owner = 0;
  std::uint8_t cascade_place = 0;
};

struct OpenWindowTable {
  std::array<OpenWindowSlot, kWindowSlots + 1> slots{};  // [0] unused: slot 0 means none
  int front = 0;
  int back = 0;
  int current = 0;
  int first_side = 0;
  int second_side = 0;
  int menu_owner = 0;
  bool menu_owner_changed = false;

  OpenWindowSlot& operator[](int s) { return slots.at(static_cast<std::size_t>(s)); }
};

struct FieldEntryRequest {
  std::uint16_t event_code = 0;
  std::uint16_t reason = 0;
  std::uint16_t field = 0;
  // The field a channel value names (the channel's message carries it).
  std::uint16_t channel_field = 0;
};

// What the table needs of subsystems built elsewhere; stand-ins beside each.
struct WindowTableHooks {
  std::function<void()> run_field_entry;                 // Stand-in: nothing
  // The main loop's "start field entry". Stand-in: run_field_entry.
  std::function<void()> start_field_entry;
  std::function<std::uint16_t()> current_field;          // Stand-in: 0
  std::function<void(std::uint16_t)> set_current_field;  // Stand-in: nothing
  std::function<void(platform::WindowHandle)> set_focus_window;  // Stand-in: nothing
  std::function<void(std::uint16_t argument)> update_recent_formats;  // operation 1
  std::function<void(platform::WindowHandle)> free_child_list_of;     // ChildWindowList owner
  std::function<void(std::uint16_t block)> free_window_data;          // the WindowData block
  // The character cell of the program's text font (width, height). Stand-in: 8 by 12.
  std::function<platform::Point()> character_cell;
  // The window's field under a point (client coordinates), 0 none. Stand-in: none.
  std::function<std::uint16_t(int slot, platform::Point)> window_at_point;
  std::function<bool()> data_entry_running;             // Stand-in: false
  // 254 or 255 when the identifier is a field object of a button kind marked OK or Cancel;
  // otherwise the identifier. Stand-in: the identifier.
  std::function<std::uint16_t(int slot, std::uint16_t id)> object_button_code;
  // A click into a user window may be replayed there (its data allow it). Stand-in: yes.
  std::function<bool(int slot)> replay_allowed;
  // The control that took the mouse. Stand-in: the platform's capture.
  std::function<void(platform::WindowHandle)> set_capture_window;
};

// The click a "go to field by a click" request was made for: the control under it and the
// point in its window's client coordinates.
struct FieldClick {
  platform::WindowHandle control = 0;
  platform::Point point;
};
FieldClick field_entry_click();

WindowTableHooks& window_table_hooks();
OpenWindowTable& window_table();
FieldEntryRequest& field_entry_request();
// The top-window name, blank when it must be looked up again.
std::string& top_window_name();
int refocus_window_slot();

// The number, argument and owner slot the next program window created takes. They are used
// once: the window that takes them clears them.
void set_next_window_params(WindowNumber number, std::uint16_t argument, int owner);
// The number set for the next window (a modal dialog's), cleared by taking it; 0 when none.
WindowNumber take_next_window_number();

// WM_CREATE / WM_INITDIALOG of a program window; `dialog` for WM_INITDIALOG. False when the
// window must not live: no slot was free (1037 shown); the caller refuses the creation or
// destroys the window.
bool open_window_slot(platform::WindowHandle window, bool dialog);
// WM_DESTROY.
void free_window_data(platform::WindowHandle window);
// WM_CLOSE of the window in slot s (owned windows first).
void close_window_slot(int slot);

// The field-entry description of the current window, and its reset before field entry
// (cleared, maximum length 240).
FieldInputDescription& field_input();
void reset_field_input();

// The stacking places 1-24 of user windows. A place outside 1-24 is never marked (the slot
// keeps none).
bool mark_cascade_place(int slot, int place);
void free_cascade_place(int slot);
bool cascade_place_in_use(int place);

platform::LResult format_window_message(platform::WindowHandle window, std::uint16_t message, platform::WParam wparam,
                                        platform::LParam lparam);

void activate_window_slot(int slot);  // negative: make current without showing
void set_menu_owner(int slot);
int find_window_slot(WindowNumber number, std::uint16_t argument);
int slot_of_window(platform::WindowHandle window);
int free_slot_count();
// Whether a slot is a user window (number 700-799).
bool is_user_window(int slot);

void close_window(platform::WindowHandle window);  // posts WM_CLOSE
void close_owned_tool_windows(int owner);
void close_top_windows();
void close_all_windows();
void close_design_windows();

void set_side_window(int slot);
void set_second_side_window(int slot);
void activate_side_windows(std::uint16_t field);

void place_window(platform::WindowHandle window);
void place_window_at_bottom(platform::WindowHandle window);
void limit_window_size(int& height, int& width);
void limit_maximised_size(platform::MinMaxInfo& info);
void show_or_update(platform::WindowHandle window, int command);
void invalidate_client(platform::WindowHandle window);

void add_window_system_menu(platform::WindowHandle window);
// The radio group of a button among the window's children: a group runs from a control with
// WS_GROUP to the last radio button before the next one.
struct ButtonState {
  bool in_radio_group = false;
  std::uint16_t first = 0, last = 0, checked = 0;
  std::vector<std::uint16_t> buttons;  // the group's radio buttons in order
};
ButtonState button_state(platform::WindowHandle window, std::uint16_t id);
// Posts WM_COMMAND (identifier, lParam high word) to the record's window.
void post_window_message(std::uint16_t id, std::uint16_t lparam_high, const EventRecord& record);

void save_all_changes();
void cycle_windows(bool forward);

// The idle step's part: destroys the windows whose open flag is clear.
void destroy_closed_windows();

void reset_window_table_state();

}  // namespace z5::shell
