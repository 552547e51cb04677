// The numbered message dialogs, the cursor kinds and small shell utilities.
//
// A `text` argument names what to show: a positive number loads that resource text, a
// negative number -n shows the decimal n, and 0 shows the resource-text buffer as it stands
// (a caller prepares it with get_resource_text and insert_at_dollar).
#pragma once

#include <cstdint>
#include <functional>

namespace z5::support {

// ---- Messages ----

// Kind 0: one "Ok" button, returns 0. Kinds 1 and 2: "YES" and "NO" (1 makes YES the
// default, 2 makes NO the default); returns 1 for Yes, 2 for No. Layout 0 large, 1 small;
// position 0-2.
int message_dialog(int layout, int position, int kind, bool beep_first, int text);
bool ask_yes_no(int text, bool default_yes);
void show_error(int text);
void warning_box(int text);
void wait_while_minimised();
void beep();
bool message_shown();
void set_message_shown(bool shown);

// ---- Cursors ----

void set_cursor_kind(int kind);

// ---- Small utilities ----

bool main_file_has_record();
void set_countdown_timer(std::uint32_t format_first_block, int procedure_number, int interval_seconds);
void set_runtime_mode();
bool runtime_mode();
std::uint32_t field_type_kind(int type);
bool field_type_in_class(int type, int field_class);
int real_sign(double value, int decimal_places);
void scale_by_power_of_ten(double& value, int exponent_a, int exponent_b);

// ---- What the windows provide (installed by the shell; the defaults stand in until then) ----

// Timers of the main window: set (true when the timer could be set) and kill. Default: every
// timer can be set; killing does nothing.
void set_main_timer_hooks(std::function<bool(int timer_id, int milliseconds)> set_timer,
                          std::function<void(int timer_id)> kill_timer);
// Whether the main window is minimised (default: never), and one tick of the wait while it is:
// flash the caption, dispatch the main window's messages until the next timer 1 tick.
void set_minimised_hooks(std::function<bool()> is_minimised, std::function<void()> wait_one_tick);
// The current-record byte of the main file (default: no main file, so false).
void set_main_file_record_query(std::function<bool()> has_record);

// The procedure timer 2 runs; all zero when none is set. The countdown code lowers
// seconds_left.
struct TimerProcedure {
  std::uint32_t format_first_block = 0;
  int procedure_number = 0;
  int interval_seconds = 0;
  int seconds_left = 0;
};
TimerProcedure& timer_procedure();

// The timer the message-box waits and the procedure timer use.
inline constexpr int kMinimisedWaitTimer = 1;
inline constexpr int kProcedureTimer = 2;

void reset_messages_state();

}  // namespace z5::support
