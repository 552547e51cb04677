// The pre-translation of every message the main loop takes from the queue: the installed
// external routine, the accelerators of the installed menus, F1 help, Alt+letter mnemonics and
// the field character filter get their turn, and keyboard and mouse input of controls is
// steered to the window that owns them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/message.h"
#include "platform/gfx/rect.h"
#include "shell/app/dispatcher.h"

namespace z5::shell {

// ControlKind: what a window is, from its class and style.
inline constexpr int kKindOther = 0;  // group box or another class
inline constexpr int kKindPushButton = 1;
inline constexpr int kKindEdit = 2;
inline constexpr int kKindStatic = 3;
inline constexpr int kKindList = 4;
inline constexpr int kKindRadioButton = 5;
inline constexpr int kKindMultiLineEdit = 6;
inline constexpr int kKindCheckBox = 7;
inline constexpr int kKindPicture = 14;
inline constexpr int kKindProgramWindow = -100;  // a program window numbered 700-999

int control_kind_of_window(platform::WindowHandle window);

// What the character filter reads of the field being edited.
struct FieldFilterInput {
  int value_type = 0;
  int decimals = 0;
  bool upper_case = false;
  bool minus_allowed = false;
  bool accepts_return = false;
  bool exponent_allowed = false;
};

enum class FilterResult { accept, redirect, drop };

// The field character filter: `c` may be changed (upper-cased). Drop means it beeped.
FilterResult filter_field_character(std::uint8_t& c, const FieldFilterInput& field, char thousands_char,
                                    char decimal_char);

// The accelerator table of the installed menus, as the menus answer for a key.
struct AcceleratorMatch {
  bool enabled = true;
  std::uint16_t command = 0;
};

struct MessageFilterHooks {
  // The installed external routine's message hook: it sees every message taken from the
  // queue first, may change it, and sets `consumed` when it took it. Empty: no routine.
  std::function<platform::LResult(platform::Message&, bool& consumed)> call_message_hook;
  // The accelerator entry for the key (searched from the last entry to the first); the menus
  // highlight its menu position until the command is done. Empty: no accelerators.
  std::function<std::optional<AcceleratorMatch>(std::uint16_t key)> find_accelerator_entry;
  // The description of the field being edited. Empty: no field is edited.
  std::function<std::optional<FieldFilterInput>()> field_input;
  // Help (F1, Shift+F1): the help file exists and the Design menu is shown; the two helps.
  std::function<bool()> help_available;
  std::function<void()> help_on_focused_control;
  std::function<void()> help_index;
  // Whether the user window in that slot takes a click on a window behind it (the byte its
  // window settings carry). Empty: it does not.
  std::function<bool(int slot)> user_window_takes_clicks;
};

MessageFilterHooks& message_filter_hooks();

// The accelerator key of a key-down message: the virtual key, plus 0x200 with Shift, 0x400
// with Ctrl, 0x800 with Alt (bit 29 of lParam).
std::uint16_t accelerator_key(const platform::Message& msg);
bool find_accelerator(const platform::Message& msg);
// Alt+letter; false when the message was consumed. The message may be changed.
bool press_mnemonic(platform::Message& msg);
// Pre-translates and dispatches one message.
void pretranslate_message(platform::Message msg);

// Field entry took the first click of a double click (message 1155): the double click that
// follows reaches the window.
void note_click_handed_on();

// ---- The ChildWindowList ----

// The visible, enabled children of `window` whose identifier is below 256, and the program
// windows numbered 700-999 among them (WFIND1); with `force` false nothing is done when the
// list already belongs to this window.
void fill_child_window_list(platform::WindowHandle window, bool force);
const std::vector<ChildWindowEntry>& child_window_list();
platform::WindowHandle child_window_list_owner();
void clear_child_window_list_owner();
// The first listed child whose rectangle holds the point (client coordinates of `window`),
// else the window itself when the point lies in it, else 0.
platform::WindowHandle child_window_at(platform::WindowHandle window, platform::Point point);

// Sends (field positive) or posts (negative: its magnitude is the field) message 1124 with the
// field to the window; a field whose control is missing or hidden becomes 0.
void focus_field(platform::WindowHandle window, int field);

void reset_message_filter_state();

}  // namespace z5::shell
