// What the procedures steer data entry with: the event's default action and the SNA commands
// (340-346), which set the event result #ER that data entry acts on once the procedures of a
// field event have run.
//
// The field numbers of the open user windows belong to the shell; the SNA command that names
// a field reaches them through SnaWindowFields.
#pragma once

#include <cstdint>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// The SNA commands.
inline constexpr int kSnaRemain = 340;
inline constexpr int kSnaTab = 341;
inline constexpr int kSnaShiftTab = 342;
inline constexpr int kSnaOk = 343;
inline constexpr int kSnaCancel = 344;
inline constexpr int kSnaSetCurrentField = 345;
inline constexpr int kSnaDefaultAction = 346;

// The event results (#ER) data entry acts on.
inline constexpr int kResultRemain = 1;
inline constexpr int kResultTab = 4;
inline constexpr int kResultShiftTab = 5;
inline constexpr int kResultOk = 6;
inline constexpr int kResultCancel = 7;
inline constexpr int kResultGoToField = 1000;  // + the field number

// The highest field number a window has.
inline constexpr int kHighestWindowField = 240;

// What SNA set current field needs of the user windows (a service, installed by the program's
// wiring).
class SnaWindowFields {
 public:
  virtual ~SnaWindowFields() = default;
  // Whether a user window is open.
  virtual bool user_window_open() = 0;
  // The number of the first field of the current user window that shows (file, field); files
  // above 100 compare as 100. 0 when it shows none.
  virtual int window_field(int file, int field) = 0;
};
extern support::ServiceSlot<SnaWindowFields> sna_window_fields;

// The event's default action: what "SNA perform default action" sets #ER to.
int event_default_action();
void set_event_default_action(int action);

// The event result "SNA set current field" gives for its text (already expanded): 1000 + n for
// a valid field n, else 1.
int field_result_of_text(std::string text);

void run_sna_command(CommandLine& line);
void install_sna_command_handler();

void reset_field_events_state();

}  // namespace z5::proc
