// The numbered message dialogs, the cursor kinds and small shell utilities.
//
// A `text` argument names what to show: a positive number loads that resource text, a
// negative number -n shows the decimal n, and 0 shows the resource-text buffer as it stands
// (a caller prepares it with get_resource_text and insert_at_dollar).
#pragma once

#include <cstdint>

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

void reset_messages_state();

}  // namespace z5::support
