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

// The object kinds of the fields.
enum FieldKind : int {
  kEntryField = 0,
  kCheckBox = 1,
  kRadioButton = 2,
  kPushButton = 3,
  kUserButton = 4,
  kListField = 5,
  kPictureField = 6,
};

// The bits of a field's flag word the entry modes read.
inline constexpr std::uint16_t kFlagShownEnteringData = 1u << 11;
inline constexpr std::uint16_t kFlagShownInDisplay = 1u << 12;
inline constexpr std::uint16_t kFlagOnlyWithRecord = 1u << 13;
inline constexpr std::uint16_t kFlagHideWhenUnavailable = 1u << 14;

// The FieldState bits.
inline constexpr std::uint8_t kStateFirstRadio = 1u << 0;
inline constexpr std::uint8_t kStateDisabled = 1u << 1;
inline constexpr std::uint8_t kStateHidden = 1u << 2;
inline constexpr std::uint8_t kStateVisited = 1u << 3;
inline constexpr std::uint8_t kStateListLine = 1u << 4;
inline constexpr std::uint8_t kStateFramed = 1u << 5;

// Byte 8 of a push or user button.
inline constexpr int kDefaultButtonByte = 1;
inline constexpr int kCancelButtonByte = 2;

enum class ButtonRole { kNone, kDefault, kCancel };

struct FieldModeCase {
  int kind = kEntryField;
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

constexpr bool is_button(int kind) { return kind >= kCheckBox && kind <= kUserButton; }

// The outcome for one field that is not hidden (a hidden field is left alone by every mode).
FieldModeOutcome field_mode_outcome(int mode, const FieldModeCase& field);

// The one current entry mode of all user windows (the procedure runner applies it to each
// window after every run), and the controls' view of it.
int current_entry_mode();
void set_current_entry_mode(int mode);
controls::EntryModeSource& window_entry_mode_source();
void reset_entry_mode_state();

}  // namespace z5::windows
