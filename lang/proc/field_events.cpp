/*
 * Turns the SNA commands into the event result that data entry acts on, kept in the special
 * variables as the event reason. Four commands set a fixed result, and the default action copies
 * the value stored here through set_event_default_action. Set current field expands its text and
 * has it resolved, as a number or as a field name, into 1000 plus a field number. The window
 * service is asked only for names, and text that leads to no field means remain.
 */
#include "lang/proc/field_events.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "lang/calc/field_names.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"

namespace z5::proc {

support::ServiceSlot<SnaWindowFields> sna_window_fields("proc.sna_window_fields");

namespace {

constexpr std::size_t kMaxFieldText = 15;
constexpr int kVariablesFile = 100;

struct FieldEventsState {
  // Remain holds until an action is set, so performing the default action then leaves the user on
  // the field.
  int default_action = kResultRemain;
};

FieldEventsState& state() {
  static FieldEventsState s;
  return s;
}

void set_event_result(int result) { calc::special_variables_state().event_reason = result; }

}  // namespace

int event_default_action() { return state().default_action; }
void set_event_default_action(int action) { state().default_action = action; }


// A leading digit rules out a field name: "12" gives 1012, while "0", "241" and "12A" all give 1.
int field_result_of_text(std::string text) {
  if (text.size() > kMaxFieldText) text.resize(kMaxFieldText);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text.empty()) return kResultRemain;
  if (std::isdigit(static_cast<unsigned char>(text.front()))) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return kResultRemain;
    // At most 15 digits: no overflow of a long long.
    const long long n = std::stoll(text);
    return n >= 1 && n <= kHighestWindowField ? kResultGoToField + static_cast<int>(n) : kResultRemain;
  }
  const calc::NameResolution name = calc::resolve_field_name(text);
  // A name can resolve without an error and still give no field, so both are tested. The window
  // lookup runs only with a user window open.
  if (name.error != 0 || name.field == 0 || !sna_window_fields().user_window_open()) return kResultRemain;
  const int n = sna_window_fields().window_field(std::min(name.file, kVariablesFile), name.field);
  return n >= 1 ? kResultGoToField + n : kResultRemain;
}

void run_sna_command(CommandLine& line) {
  switch (line.number()) {
    case kSnaRemain: set_event_result(kResultRemain); break;
    case kSnaTab: set_event_result(kResultTab); break;
    case kSnaShiftTab: set_event_result(kResultShiftTab); break;
    case kSnaOk: set_event_result(kResultOk); break;
    case kSnaCancel: set_event_result(kResultCancel); break;
    case kSnaSetCurrentField: set_event_result(field_result_of_text(load_command_text(line))); break;
    case kSnaDefaultAction: set_event_result(event_default_action()); break;
    default: break;  // 347-359 do nothing
  }
  // The procedure that steered the field event must not hold a nested run at its base: data
  // entry takes the result as soon as the procedures have run.
  set_run_base(0);
}

void install_sna_command_handler() {
  install_command_handler(CommandHandlerId::kSna,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_sna_command(line); });
}

void reset_field_events_state() { state() = FieldEventsState{}; }

}  // namespace z5::proc
