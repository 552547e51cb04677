/*
 * Holds the state behind the special variables and moves their values to and from the
 * WorkingValue. A read has two halves: describe_variable_value sets the descriptor, and
 * read_computed_variable puts the value in the member that fits the type. write_computed_variable
 * takes the value back, and there each variable has its own rule for bad input: clamp it, cut it
 * or ignore it. Values owned elsewhere, such as lists, report counters and the channel item name,
 * go through service slots, which must be filled before those variables are used. All other state
 * sits in one shared object, without locking.
 */
#include "lang/calc/special_variables.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/appfile/charmap.h"
#include "core/support/dos_files.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/dates.h"
#include "lang/calc/list_access.h"
#include "lang/calc/services.h"
#include "resources/text_names.h"

namespace z5::calc {

namespace {

constexpr int kAttributeLength = 15;

// The computed variables that are not plain numbers: the one table behind both descriptors.
struct SpecialTypeRow {
  int field;
  SpecialVariableType type;
};
// A field without a row gets a default SpecialVariableType from special_variable_type, so a new
// variable needs a row only when that default does not suit it.
constexpr SpecialTypeRow kSpecialTypes[] = {
    {kToday, {kDate1980, 0, 9, 20}},
    {kTimeOfDay, {kTime, 0, 5, 20}},
    {kEventName, {kCharacter, 0, kAttributeLength, kAttributeLength}},
    {kDatePicture, {kCharacter, 0, kAttributeLength, kAttributeLength}},
    {kTimePicture, {kCharacter, 0, kAttributeLength, kAttributeLength}},
    {kTopWindow, {kCharacter, 0, kAttributeLength, kAttributeLength}},
    {kPi, {kNumber, 15, 11, 20}},
    {kRate, {kNumber, 15, 11, 20}},
    {kRadians, {kBoolean, 0, 11, 20}},
    {kUnknownVariable, {kCharacter, 0, 11, 20}},
};

// Built on first use, so it can be called before the other globals of the program are initialised.
SpecialVariablesState& the_state() {
  static SpecialVariablesState state;
  return state;
}

bool is_string_variable(int field) { return field >= kFirstStringVariable && field <= kLastStringVariable; }

// Rounded half to even into 32 bits; out of range gives the largest count.
std::uint32_t to_record_count(double value) {
  const double r = round_half_even(value);
  // The negated test also catches NaN, for which both comparisons are false. Negative values
  // within range pass and wrap in the cast below: 2.5 gives 2, but -1 gives 4294967295.
  if (!(r >= -2147483647.0 && r <= 2147483647.0)) return 2147483647u;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(r));
}

}  // namespace

support::ServiceSlot<ProgramEnvironment> program_environment{"calc.program_environment"};

SpecialVariablesState& special_variables_state() { return the_state(); }

// Replaces everything, the string variables and event values included. The letters must be set
// after the assignment, which would otherwise overwrite them; a resource text shorter than 7
// characters leaves the default letters.
void reset_special_variables_state() {
  SpecialVariablesState& s = the_state();
  s = SpecialVariablesState{};
  const std::string& letters = support::get_resource_text(texts::kTextSpecialLetters);
  if (letters.size() >= 7) s.letters = letters.substr(0, 7);
}

// Resets only these three settings and keeps the other variables. The exponent digits live in the
// support layer, so reset_special_variables_state does not touch them.
void reset_variables_for_application() {
  support::set_exponent_digits(kDefaultFloatDigits);
  the_state().radians = false;
  the_state().rate = kDefaultRate;
}

// Keeps string variables readable when the character map changes: each is decoded with the old map
// and encoded again with the new one, in place.
void install_string_variable_recoder() {
  appfile::set_memory_recoder(appfile::RecoderSlot::kStringVariables, [](const appfile::RecodeRequest& r) {
    if (!r.text_changed) return;
    for (int k = 1; k <= kStringVariables; ++k) {
      const std::span<std::uint8_t> bytes = string_variable_bytes(k);
      // A value that fills its whole room has no closing zero; find then returns the end and the
      // full room is taken.
      const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
      const std::string_view stored(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<std::size_t>(end - bytes.begin()));
      const std::string shown = appfile::shown_text(stored, r.old_map, r.old_mapping_off);
      const std::string again = appfile::stored_text(shown, r.new_map, r.new_mapping_off);
      // Clearing first leaves no tail of the old value when the new text is shorter. A longer text
      // is cut at the room's size.
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
      std::copy_n(again.begin(), std::min(again.size(), bytes.size()), bytes.begin());
    }
  });
}

bool procedure_flag() { return the_state().procedure_flag; }
void set_procedure_flag(bool on) { the_state().procedure_flag = on; }

// Records an event for event_test and the event variables. The reason is kept twice because a
// calculation may overwrite event_reason, while event_test goes on using the reason the event came
// with.
void set_field_event(int code, int reason, int field) {
  SpecialVariablesState& s = the_state();
  s.event_code = code;
  s.event_reason = reason;
  s.event_reason_at_event = reason;
  s.event_field = field;
  // A field event ends the handling of a channel item; the window-click event keeps it.
  if (code != 10) exchange_services().set_channel_event_item_name("");
}

// The picture as stored, which may be empty; reading the variable goes through
// current_date_picture instead.
const std::string& date_picture() { return the_state().date_picture; }
const std::string& time_picture() { return the_state().time_picture; }
bool trigonometry_in_radians() { return the_state().radians; }
double default_interest_rate() { return the_state().rate; }
// A single space marks the name as not fetched; the next read of kTopWindow asks for it again.
void forget_top_window_name() { the_state().top_window_name.assign(1, ' '); }

int number_variable_decimals(int n) {
  if (n < kFirstNumberVariable || n > kLastNumberVariable) return 0;
  return the_state().number_decimals[static_cast<std::size_t>(n - 1)];
}

// Gives a view of the stored bytes themselves, so writing through it changes the variable. k
// counts from 1; a number outside the array, 0 included, makes at() throw before the room table is
// read.
std::span<std::uint8_t> string_variable_bytes(int k) {
  auto& room = the_state().strings.at(static_cast<std::size_t>(k - 1));
  return std::span<std::uint8_t>(room).first(static_cast<std::size_t>(kStringVariableRoom[static_cast<std::size_t>(k - 1)]));
}

// Tests by event code see a value that a calculation has written to kEventCode, whereas tests by
// reason do not see one written to kEventReason.
bool event_test(int code) {
  const SpecialVariablesState& s = the_state();
  const int e = s.event_code;
  const int r = s.event_reason_at_event;
  switch (code) {
    case kEventBefore: return e == 1 || e == 2;
    case kEventBefore1: return e == 1;
    case kEventBefore2: return e == 2;
    case kEventAfter: return e == 3;
    case kEventClick: return e == 4 || e == 6;
    case kEventDoubleClick: return e == 5 || e == 7;
    case kEventTab: return r == 4;
    case kEventShiftTab: return r == 5;
    case kEventOk: return r == 6;
    case kEventCancel: return r == 7;
    case kEventClose: return r == 10;
    case kEventWindowClick: return e == 10;
    // Depends on the present entry mode and not on the recorded event.
    case kEventEnteringData: return program_environment().entry_mode() == 1;
    case kEventToTop: return e == 12;
    default: return false;
  }
}

SpecialVariableType special_variable_type(int field) {
  for (const SpecialTypeRow& row : kSpecialTypes)
    if (row.field == field) return row.type;
  return {};
}

// Sets only the descriptor. The table's shape is applied first, then number and string variables
// override parts of it.
void describe_variable_value(int file, int field) {
  SpecialVariablesState& s = the_state();
  ValueDescriptor& d = working_value().descriptor;
  const SpecialVariableType shape = special_variable_type(field);
  // The table's kNumber becomes kRealNumber because read_computed_variable delivers numbers in the
  // real member.
  d.type = shape.type == kNumber ? std::uint8_t{kRealNumber} : shape.type;
  d.decimals = shape.decimals;
  d.length = shape.value_length;
  if (field >= kFirstNumberVariable && field <= kLastNumberVariable) {
    std::uint8_t& remembered = s.number_decimals[static_cast<std::size_t>(field - 1)];
    // Only a number-variable file brings new decimals. Described once through a file with 2
    // decimals, the variable keeps 2 when it is later described through any other kind of file.
    if (is_number_variable_file(file)) remembered = static_cast<std::uint8_t>(decimals_of_variable_file(file));
    d.decimals = remembered;
    d.length = 8;
    return;
  }
  if (is_string_variable(field)) {
    d.type = kCharacter;
    // The length is the variable's full room, not the length of its present text.
    d.length = static_cast<std::uint16_t>(kStringVariableRoom[static_cast<std::size_t>(field - kFirstStringVariable)]);
    return;
  }
  if (field == kNoVariable) {
    d.type = kCharacter;
    d.length = 0;
  }
}

// Fills only the value member that fits the field and leaves the descriptor alone.
void read_computed_variable(int field) {
  SpecialVariablesState& s = the_state();
  WorkingValue& wv = working_value();
  if (field >= kEventBefore && field <= kEventToTop) {
    wv.real = event_test(field) ? 1 : 0;
    return;
  }
  switch (field) {
    case kPageNumber:
      wv.real = report_services().report_page_number();
      break;
    case kRecordCount:
      wv.real = report_services().report_record_count();
      break;
    case kToday: {
      int day = 0, month = 0, year = 0;
      support::get_date(day, month, year);
      wv.date = {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(year)};
      break;
    }
    case kTimeOfDay: {
      const int hm = support::time_hour_minute();
      // The high byte is stored one higher, the low byte as it is: 0x0E1E, which is 14 and 30,
      // becomes 15 and 30.
      wv.time = {static_cast<std::uint8_t>((hm >> 8) + 1), static_cast<std::uint8_t>(hm & 0xFF)};
      break;
    }
    case kProcedureFlag:
      wv.real = s.procedure_flag ? 1 : 0;
      break;
    case kListLine:
      wv.real = list_access().current_line(list_access().current_list());
      break;
    case kListMaximum:
      wv.real = list_access().maximum_lines(list_access().current_list());
      break;
    case kListCount:
      wv.real = list_access().line_count(list_access().current_list());
      break;
    case kEventCode:
      wv.real = s.event_code;
      break;
    case kEventReason:
      wv.real = s.event_reason;
      break;
    case kEventField:
      wv.real = s.event_field;
      break;
    case kEventName:
      wv.text = exchange_services().channel_event_item_name();
      break;
    // An empty picture is the one dates and times become text with.
    case kDatePicture:
      wv.text = current_date_picture();
      break;
    case kTimePicture:
      wv.text = current_time_picture();
      break;
    case kWorkstation:
      if (support::dos_multi_user_mode()) {
        const int n = program_environment().workstation_number();
        // In multi-user mode a number of 0 is shown as 1, so that 0 is left to mean single-user
        // mode.
        wv.real = n == 0 ? 1 : n;
      } else {
        wv.real = 0;
      }
      break;
    case kUserNumber:
      wv.real = program_environment().current_user();
      break;
    case kPi:
      wv.real = std::numbers::pi;
      break;
    case kFloatDigits:
      wv.real = support::exponent_digits();
      break;
    case kRadians:
      wv.boolean = s.radians ? kBooleanYes : kBooleanNo;
      break;
    case kRate:
      wv.real = s.rate;
      break;
    case kCurrentList:
      wv.real = list_access().current_list();
      break;
    case kClockTicks:
      // Turns hundredths into sixtieths of a second: 100 hundredths give 60 ticks.
      wv.real = support::time_hundredths() * 0.6;
      break;
    case kTopWindow:
      // Fetched once and then kept, so a change of window shows only after forget_top_window_name.
      // An empty name is kept too, as it differs from the single-space mark.
      if (s.top_window_name == " ") s.top_window_name = program_environment().front_window_format_name().substr(0, kAttributeLength);
      wv.text = s.top_window_name;
      break;
    case kUnknownVariable:
      wv.text.clear();
      break;
    default:
      // Left as the WorkingValue held it.
      break;
  }
}

// Takes the value from the WorkingValue member that fits the field, without checking the
// descriptor. Fields with no case here are read-only in effect: writing them does nothing.
void write_computed_variable(int field) {
  SpecialVariablesState& s = the_state();
  const WorkingValue& wv = working_value();
  auto short_text = [&] { return wv.text.substr(0, kAttributeLength); };
  switch (field) {
    case kRecordCount:
      report_services().set_report_record_count(to_record_count(wv.real));
      break;
    case kProcedureFlag:
      s.procedure_flag = wv.real != 0;
      break;
    case kListLine: {
      const int v = to_command_integer(wv.real);
      const int list = list_access().current_list();
      // One past the last line is allowed: with 5 lines, 0 to 6 are accepted, and 7 or -1 leaves
      // the current line as it was.
      if (v >= 0 && v <= list_access().line_count(list) + 1) list_access().set_current_line(list, v);
      break;
    }
    case kListMaximum: {
      int v = to_command_integer(wv.real);
      if (v < 1) v = 1;
      const int list = list_access().current_list();
      // The maximum never drops below the lines already there: asking for 3 with 12 lines gives
      // 12. The cap comes last, so it wins over both lower limits.
      if (v < list_access().line_count(list)) v = list_access().line_count(list);
      if (v > kMaxListLines) v = kMaxListLines;
      list_access().set_maximum_lines(list, v);
      break;
    }
    case kEventCode:
      // Changes what event_test answers from here on, until the next set_field_event.
      s.event_code = to_command_integer(wv.real);
      break;
    case kEventReason:
      s.event_reason = to_command_integer(wv.real);
      break;
    case kEventField:
      s.event_field = to_command_integer(wv.real);
      break;
    case kEventName:
      exchange_services().set_channel_event_item_name(short_text());
      break;
    case kDatePicture:
      s.date_picture = short_text();
      break;
    case kTimePicture:
      s.time_picture = short_text();
      break;
    case kFloatDigits:
      // Clamped before the cast, so a large number ends at 20 or -20 instead of wrapping in 16
      // bits.
      support::set_exponent_digits(static_cast<std::int16_t>(std::clamp(to_command_integer(wv.real), -20, 20)));
      break;
    case kRadians:
      s.radians = wv.boolean == kBooleanYes;
      break;
    case kRate:
      // Both limits are excluded. A value outside them, or NaN, leaves the old rate in force
      // without any message.
      if (wv.real > -1 && wv.real < 100) s.rate = wv.real;
      break;
    default:
      break;
  }
}

}  // namespace z5::calc
