// The special variables of file 100: the number variables #1-#60 with their remembered
// decimals, the text variables #S1-#S5, and the computed values (#P, #R, #D, #T, #F, the
// list and window attributes and the event tests).
//
// Values that other parts of the program own are reached through the ListAccess service
// (list_access.h) and the ProgramEnvironment service (the front window, the workstation number, the current
// user, the entry mode), which the program's wiring installs. The values that have no other owner yet (the
// procedure flag, the event codes, the date and time pictures, #RAD and #RATE) live here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/support/services.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/working_value.h"

namespace z5::calc {

inline constexpr int kMaxStringRoom = 80;
inline constexpr int kMaxPictureLength = 15;

// How a computed special variable is typed: in its field descriptor (what names, layouts and
// the decompiler see) and in the WorkingValue when it is read. A code not listed in
// special_variable_type is a plain number. #1-#60 and #S1-#S5 carry per-variable decimals and
// rooms, which their callers add.
struct SpecialVariableType {
  std::uint8_t type = kNumber;      // a field type; Number is a Real number in the WorkingValue
  std::uint8_t decimals = 0;
  std::uint16_t field_length = 11;  // the field descriptor's length
  std::uint16_t value_length = 20;  // the WorkingValue descriptor's length
};
SpecialVariableType special_variable_type(int field);
inline constexpr int kMaxListLines = 30000;
inline constexpr double kDefaultRate = 0.05;
inline constexpr int kDefaultFloatDigits = 12;

// What the special variables need of the windows, the data file and the users.
class ProgramEnvironment {
 public:
  virtual ~ProgramEnvironment() = default;
  // Name of the window format of the front user window; empty when there is none.
  virtual std::string front_window_format_name() = 0;
  // This program's workstation number in the data file (multi-user mode only).
  virtual int workstation_number() = 0;
  // The current user: 0 the master, 1-8 a user.
  virtual int current_user() = 0;
  // The global entry mode of user windows (1: entering data).
  virtual int entry_mode() = 0;
};
extern support::ServiceSlot<ProgramEnvironment> program_environment;

struct SpecialVariablesState {
  std::array<double, kNumberVariables> numbers{};
  std::array<std::uint8_t, kNumberVariables> number_decimals{};
  // #S1-#S5 as stored Character values of their room (NUL-ended when shorter).
  std::array<std::array<std::uint8_t, kMaxStringRoom>, kStringVariables> strings{};
  // "PRDSTFL" (text 703), read at start-up.
  std::string letters = "PRDSTFL";
  int last_hit_file = 0;
  // The front user window's format name for #TOP; a single blank: look it up again.
  std::string top_window_name = " ";

  bool procedure_flag = false;
  int event_code = 0;
  int event_reason = 0;
  // The reason as the event set it; the event tests read this, not later writes to #ER.
  int event_reason_at_event = 0;
  int event_field = 0;
  std::string date_picture;
  std::string time_picture;
  bool radians = false;
  double rate = kDefaultRate;

};

SpecialVariablesState& special_variables_state();
// Start-up state: all variables cleared, letters from text 703, stand-in hooks.
void reset_special_variables_state();
// What opening an application does: #FDP 12, #RAD NO, #RATE 0.05.
void reset_variables_for_application();
// Registers the re-encoding of #S1-#S5 for when the character map or its form changes.
void install_string_variable_recoder();

// ---- The values kept here, for their owners ----

bool procedure_flag();
void set_procedure_flag(bool on);
// What data entry and window events set: the event code, its reason and field.
void set_field_event(int code, int reason, int field);
const std::string& date_picture();
const std::string& time_picture();
bool trigonometry_in_radians();
double default_interest_rate();
// The window routines call this whenever the front window changes.
void forget_top_window_name();
// The remembered decimals of #n (1-60): 0-15 or 24.
int number_variable_decimals(int n);

// The stored bytes of #S1-#S5 (k = 1-5), its room long.
std::span<std::uint8_t> string_variable_bytes(int k);

// ---- Reading and writing (used by field_value) ----

// Sets the WorkingValue's descriptor for the variable (file >= 100): type, decimals, length.
// For #1-#60 through files 101-116 and 124 the remembered decimals are set first.
void describe_variable_value(int file, int field);
// The computed value of a variable without storage (not #1-#60 or #S1-#S5) into the
// WorkingValue, whose descriptor describe_variable_value has set.
void read_computed_variable(int field);
// A settable computed variable takes the WorkingValue (as its type); others ignore it.
void write_computed_variable(int field);

// The event test of code 69-82.
bool event_test(int code);

}  // namespace z5::calc
