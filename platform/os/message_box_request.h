// What a message box shows, as plain data: the program's messages describe their boxes with it
// in every layer, and the window system shows it (platform/ui/msgbox.h), so the request
// crosses from the one to the other as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/window_handle.h"

namespace z5::platform {

enum class MessageIcon { none, question, exclamation, stop, information };

struct MessageButton {
  std::string label;  // Windows-1252, "&" marks the mnemonic
  int id = 0;
};

struct MessageBoxRequest {
  // Windows-1252. Lines are separated by "\n"; the caller turns its own line marks into "\n".
  std::string text;
  std::string caption;                 // empty: the box's own
  std::vector<MessageButton> buttons;  // in the order shown
  std::size_t default_button = 0;      // index into buttons
  // The button Esc chooses; none means Esc does nothing and the box stays up.
  std::optional<int> escape_id;
  MessageIcon icon = MessageIcon::none;
  bool system_modal = false;
  // Layout hints of the numbered message dialogs: layout 0 large, 1 small; position 0-2.
  int layout = 0;
  int position = 0;
  // A numbered message dialog: its own fixed box (300 by 50 dialog units large, 220 by 30
  // small), the text in control 900, the buttons with their own ids as control ids, at the
  // right in a row (large) or a column (small), the box's bottom 10 pixels above the bottom
  // of `owner` (the main window; the screen when 0).
  bool numbered = false;
  WindowHandle owner = 0;
};

}  // namespace z5::platform
