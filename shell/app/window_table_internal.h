// What the window table's two files share: the table's state and the small steps the common
// message routine of the format windows (format_window_proc.cpp) takes on it. Nothing outside
// shell/app/window_table.cpp and format_window_proc.cpp includes this.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/gfx/rect.h"
#include "platform/ui/message.h"
#include "shell/app/window_table.h"

namespace z5::shell::table_detail {

inline constexpr std::uint16_t kFieldInputMaxLength = 240;
inline constexpr std::uint16_t kOkButton = 254;
inline constexpr std::uint16_t kCancelButton = 255;
inline constexpr int kCascadePlaces = 24;

struct NextWindowParams {
  WindowNumber number = 0;
  std::uint16_t argument = 0;
  int owner = 0;
};

struct TableState {
  WindowTableHooks hooks;
  OpenWindowTable table;
  FieldEntryRequest request;
  FieldInputDescription input;
  NextWindowParams next;
  std::string top_name;
  int refocus = 0;
  std::array<bool, kCascadePlaces + 1> cascade{};  // [0] unused
  platform::Point click_point;
  int clicked_slot = 0;                       // the window a click elsewhere was handed past
  platform::WindowHandle clicked_child = 0;   // the control a click went to field entry for
  bool click_went_to_field_entry = false;
};

TableState& state();
OpenWindowSlot& slot_at(int s);
// Hands an event to the window of slot `s` through the dispatcher; `answer` takes the answer
// the window's routine gave.
int event_to(int s, EventKind kind, std::uint16_t message = 0, std::uint16_t wparam = 0, platform::LParam lparam = 0,
             std::uint16_t* answer = nullptr);
// Field entry, through the table's hooks (nothing happens when a hook is not installed).
std::uint16_t current_field();
void set_current_field(std::uint16_t field);
void run_field_entry();
// Asks field entry for an event with its reason, and runs it.
void request(std::uint16_t event_code, std::uint16_t reason);
// A window's rectangle in the main window's client coordinates.
platform::Rect rect_in_main_client(platform::WindowHandle hwnd);
// Slot `s` is one of the two side windows.
bool is_side(int s);

}  // namespace z5::shell::table_detail
