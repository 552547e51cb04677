// What an entry mode makes of each field of a user window: whether its control is enabled,
// shown or greyed, and which buttons become the default and the cancel button.
//
// The modes are those of controls/entry_mode.h: 0 display, 1 enter data, 2 prompted find,
// 3 import. A button that is not available is either greyed (its grayed look, still shown)
// or hidden, as its flag bit 14 chooses.
#pragma once

#include <cstdint>

#include "shell/controls/entry_mode.h"

namespace z5::windows {

// The bits of a field's flag word the entry modes read.
inline constexpr std::uint16_t kFlagShownEnteringData = 1u << 11;
inline constexpr std::uint16_t kFlagShownInDisplay = 1u << 12;
inline constexpr std::uint16_t kFlagOnlyWithRecord = 1u << 13;
inline constexpr std::uint16_t kFlagHideWhenUnavailable = 1u << 14;
// The FieldState bit the entry modes read: the field takes no input.
inline constexpr std::uint8_t kFieldStateDisabled = 1u << 1;

// Byte 8 of a push or user button.
inline constexpr int kDefaultButtonByte = 1;
inline constexpr int kCancelButtonByte = 2;

enum class ButtonRole { kNone, kDefault, kCancel };

// The object kinds of the fields: 0 entry field, 1 check box, 2 radio button, 3 push button,
// 4 user button, 5 list field, 6 picture field.
struct FieldModeCase {
  int kind = 0;
  std::uint16_t flags = 0;
  std::uint8_t state = 0;
  int button_byte = 0;        // byte 8: the file number, or a button's default/cancel mark
  bool main_has_record = false;
  // Prompted find: the field's file is below 100, the main file or one connected to it, and
  // the field has an index.
  bool findable = false;
};

struct FieldModeOutcome {
  bool disabled = false;
  bool shown = true;
  bool grey = false;
  bool grey_style = false;  // a button made unavailable by greying, not hiding
  ButtonRole role = ButtonRole::kNone;
};

// Check boxes, radio buttons, push and user buttons.
constexpr bool is_button_kind(int kind) { return kind >= 1 && kind <= 4; }

// The outcome for one field that is not hidden (a hidden field is left alone by every mode).
FieldModeOutcome field_mode_outcome(int mode, const FieldModeCase& field);

// The one current entry mode of all user windows (the procedure runner applies it to each
// window after every run), and the controls' view of it.
int current_entry_mode();
void set_current_entry_mode(int mode);
controls::EntryModeSource& window_entry_mode_source();
void reset_entry_mode_state();

}  // namespace z5::windows
