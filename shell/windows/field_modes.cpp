/*
 * Works out what an entry mode does to one field without touching a window, and holds the current
 * mode shared by the user windows. field_mode_outcome starts from the field's own disabled bit and
 * its choice of greying or hiding, then the mode's branch overrides them. The controls read the
 * shared mode through window_entry_mode_source.
 */
#include "shell/windows/field_modes.h"

namespace z5::windows {

namespace {

constexpr int kEntry = 0;
constexpr int kCheck = 1;
constexpr int kRadio = 2;
constexpr int kPush = 3;
constexpr int kUser = 4;
constexpr int kPicture = 6;

int g_current_mode = controls::kDisplayMode;

class WindowEntryModeSource final : public controls::EntryModeSource {
 public:
  int current_entry_mode() override { return g_current_mode; }
};

bool shown_by(std::uint16_t flags, std::uint16_t shown_bit, bool main_has_record) {
  // With bits 12 and 13 set, display mode shows the button while the main file has a record and
  // hides it otherwise.
  if ((flags & shown_bit) == 0) return false;
  return (flags & kFlagOnlyWithRecord) == 0 || main_has_record;
}

// A push or user button that is not available: greyed and disabled in grey style; a user
// button is disabled as well.
void unavailable_button(const FieldModeCase& f, FieldModeOutcome& o) {
  // A user button keeps `grey` false even in grey style. A push button that hides is left enabled,
  // as `shown` is already false here.
  if (f.kind == kUser) o.disabled = true;
  else if (o.grey_style) o.grey = o.disabled = true;
}

}  // namespace

FieldModeOutcome field_mode_outcome(int mode, const FieldModeCase& f) {
  FieldModeOutcome o;
  o.disabled = (f.state & kFieldStateDisabled) != 0;
  o.grey_style = is_button_kind(f.kind) && (f.flags & kFlagHideWhenUnavailable) == 0;
  const bool choice = f.kind == kCheck || f.kind == kRadio;
  const bool command = f.kind == kPush || f.kind == kUser;
  const bool default_or_cancel =
      command && (f.button_byte == kDefaultButtonByte || f.button_byte == kCancelButtonByte);
  // Clears even the field's own disabled bit, so the default and cancel buttons work while data is
  // entered or a find is prompted.
  const auto make_default_or_cancel = [&] {
    o.role = f.button_byte == kDefaultButtonByte ? ButtonRole::kDefault : ButtonRole::kCancel;
    o.shown = true;
    o.disabled = false;
  };
  switch (mode) {
    case controls::kEnterDataMode:
      if (default_or_cancel) {
        make_default_or_cancel();
      } else if (command) {
        o.shown = shown_by(f.flags, kFlagShownEnteringData, f.main_has_record);
        if (!o.shown) unavailable_button(f, o);
      }
      break;
    case controls::kPromptedFindMode:
      if (f.kind == kEntry || choice) {
        if (!f.findable) o.disabled = true;
      } else if (default_or_cancel) {
        make_default_or_cancel();
      } else if (command) {
        o.shown = false;
        unavailable_button(f, o);
      } else {
        o.disabled = true;  // list and picture fields
      }
      break;
    case controls::kImportMode:
      if (f.kind != kEntry && f.kind != kPicture) o.disabled = true;
      break;
    // An unknown mode number is treated as display too. List fields match no branch below and keep
    // their own disabled bit.
    default:  // display
      if (f.kind == kEntry || choice) {
        o.disabled = true;
        if (choice && o.grey_style) o.grey = true;
      } else if (f.kind == kPicture) {
        o.disabled = false;
      } else if (default_or_cancel) {
        o.shown = false;
        // Unlike unavailable_button, this greys a user button too.
        if (o.grey_style) o.grey = o.disabled = true;
      } else if (command) {
        o.shown = shown_by(f.flags, kFlagShownInDisplay, f.main_has_record);
        if (!o.shown) unavailable_button(f, o);
      }
      break;
  }
  // A check box or radio button that takes no input in find or import mode looks it, as in
  // display mode: only its grayed look tells the user it does not react.
  if ((mode == controls::kPromptedFindMode || mode == controls::kImportMode) && choice && o.disabled &&
      o.grey_style)
    o.grey = true;
  return o;
}

int current_entry_mode() { return g_current_mode; }
void set_current_entry_mode(int mode) { g_current_mode = mode; }
void reset_entry_mode_state() { g_current_mode = controls::kDisplayMode; }

controls::EntryModeSource& window_entry_mode_source() {
  static WindowEntryModeSource source;
  return source;
}

}  // namespace z5::windows
