// What the controls need to know of data entry: the entry mode the user windows are in, and
// what each control makes of it.
//
// The modes are those of the user windows: 0 display, 1 enter data, 2 prompted find, 3 import.
// The picture control and the edit control ask different questions of the mode, on purpose:
// a picture takes input only while data is entered (in find mode it is disabled, in import
// mode the import fills it), so its caret shows only in mode 1; an entry field takes typed text
// in every mode but display (a find value, an imported value corrected by hand), so its text
// cursor shows whenever the mode is not 0.
#pragma once

#include "core/support/services.h"

namespace z5::controls {

inline constexpr int kDisplayMode = 0;
inline constexpr int kEnterDataMode = 1;
inline constexpr int kPromptedFindMode = 2;
inline constexpr int kImportMode = 3;

class EntryModeSource {
 public:
  virtual ~EntryModeSource() = default;
  // The current entry mode of the user windows.
  virtual int current_entry_mode() = 0;
};
extern support::ServiceSlot<EntryModeSource> entry_mode_source;

// The picture control's caret is shown.
constexpr bool picture_shows_caret(int mode) { return mode == kEnterDataMode; }
// The edit control shows its text cursor (the I-beam) over itself.
constexpr bool edit_shows_text_cursor(int mode) { return mode != kDisplayMode; }

}  // namespace z5::controls
