// Data entry: the field-by-field walk through a window's fields.
//
// The window messages and the procedure commands set an event code, a reason and an event
// field (field_entry_request); run_field_entry leaves the current field (reading and
// checking what was typed), hands the window its field event (EventKind 7), goes where the
// reason says and enters the next field (EventKind 8). It serves every program window built
// from controls; the user windows' field events (handle_field_event) store the values, look
// records up in connected files, test unique indexes and push the procedures that react to
// the event. What those procedures decide comes back as the event result #ER, with which the
// main loop's "start field entry" (start_field_entry) goes on.
//
// Event codes (#EM): 1 before a field (first time in this entry), 2 before it again, 3 after
// it, 4 click, 5 double click, 6 and 7 click and double click given by a reason, 8 a channel
// value, 10 a click on another window, 12 the window came to the top.
// Reasons (#ER): 1 enter, 2 stay (after a failed check, with a beep), 3 enter by a click,
// 4 Tab, 5 Shift+Tab, 6 OK, 7 Cancel, 8 a channel value, 9 the window of a window click,
// 10 close, 1000 + n go to field n, 2000 + n go to it by a click, 3000 + n and 4000 + n
// events 6 and 7 on field n, 10000 + s a click on the window of slot s, 11000 + n menu
// request n.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/proc/import_commands.h"
#include "shell/app/dispatcher.h"
#include "shell/windows/user_window.h"

namespace z5::shell {

inline constexpr int kEventBefore = 1;
inline constexpr int kEventBeforeAgain = 2;
inline constexpr int kEventAfter = 3;
inline constexpr int kEventClick = 4;
inline constexpr int kEventDoubleClick = 5;
inline constexpr int kEventReasonClick = 6;
inline constexpr int kEventReasonDoubleClick = 7;
inline constexpr int kEventChannel = 8;
inline constexpr int kEventWindowClick = 10;
inline constexpr int kEventToTop = 12;

inline constexpr int kReasonNone = 0;
inline constexpr int kReasonEnter = 1;
inline constexpr int kReasonStay = 2;
inline constexpr int kReasonEnterByClick = 3;
inline constexpr int kReasonTab = 4;
inline constexpr int kReasonShiftTab = 5;
inline constexpr int kReasonOk = 6;
inline constexpr int kReasonCancel = 7;
inline constexpr int kReasonChannel = 8;
inline constexpr int kReasonWindowOfClick = 9;
inline constexpr int kReasonClose = 10;
inline constexpr int kReasonGoToField = 1000;
inline constexpr int kReasonGoToFieldByClick = 2000;
inline constexpr int kReasonClickOn = 3000;
inline constexpr int kReasonDoubleClickOn = 4000;
inline constexpr int kReasonWindowClick = 10000;
inline constexpr int kReasonMenuRequest = 11000;

// The level a field event pushes in display mode before its procedures: once they have run it
// takes their #ER and starts field entry again.
inline constexpr int kFieldEventResumeLevel = 5054;
// The levels a click on a user window's OK or Cancel button pushes.
inline constexpr int kOkLevel = 5000;
inline constexpr int kCancelLevel = 5001;

// What the character filter and the engine read of the field being edited, as the field-input
// description's words hold it.
struct FieldInput {
  int value_type = 0;
  int decimals = 0;
  int length = 0;
  bool upper_case = false;
  bool minus_allowed = false;
  bool accepts_return = false;
  bool option = false;
  bool exponent = false;
  int max_length = 240;
};
FieldInput field_input_of_window();
void set_field_input_of_window(const FieldInput& input);

// The engine, for the request as the window messages set it.
void run_field_entry();
// "Start field entry" (the main loop's run request 2): the current field is entered anew,
// going where the event result (#ER) of the procedures says.
void start_field_entry();

// The field that has (or is to get) the focus in the current window.
std::uint16_t current_entry_field();
void set_current_entry_field(std::uint16_t field);

// EventKind 8 of a user window: word 3 of the record 0 describes the field only, 1 enters
// it, 2 enters it again after a failed check.
int enter_user_field(WindowNumber number, EventKind kind, EventRecord& record);
// EventKind 7 of a user window: answers 1 in the record when the event was taken.
int handle_field_event(WindowNumber number, EventKind kind, EventRecord& record);

// The value of a check box (1 checked, 0 not) or of a radio group (the checked button's
// position, 0 the first) stored into its field when it differs from the field's value;
// true when it was stored.
bool store_button_value(windows::WindowData& data, int field);

// What a typed text becomes: valid or not, and the value in the WorkingValue. The text loses
// its leading and trailing blanks and is cut to 254 characters; a number of a numeric type
// below 0 is not valid unless minus is allowed.
bool convert_typed_text(std::string_view typed, int type, int decimals, int length, bool minus_allowed);

// The tab stops of a window: its controls in tab order, a radio group one stop.
struct TabControl {
  std::uint16_t id = 0;
  bool radio = false;
  bool first_of_group = false;  // a radio button that starts a group
};
// The position (1 to the count) that Tab (forward) or Shift+Tab reaches from `from` (a
// position, 0 none): radio groups are skipped over whole, and the ends wrap.
int next_tab_position(const std::vector<TabControl>& controls, int from, bool forward);

// One pass of Import data's walk through a user window's fields (`stops`, the fields that
// take values, in tab order), going on from the event result `reason` (0: a record starts at
// the first of them). Each step (going to a field, or the field taking the record's next
// value, with its look-up and the calculated list-line fields after it) is a field event
// that the application's and the window's control procedures see: kEntryResultOk or
// kEntryResultCancel when the walk has ended, 0 when it pushed them.
int walk_import_fields(int slot, int reason, const std::vector<proc::ImportTarget>& stops);

void install_data_entry();
void reset_data_entry_state();

}  // namespace z5::shell
