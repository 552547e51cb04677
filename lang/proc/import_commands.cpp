/*
 * Imports data from a file, a port or a client through the exchange services, either field by
 * field on command or as a prepared import that feeds a window's records. prepare_import checks
 * the format and source and stores both only once the import has begun. For each record,
 * begin_import_record clears the counters, take_imported_field_value then fetches one value per
 * call and stores it, and advance_prepared_import moves to the next record. The import ends by
 * command, when the data run out, or when another one is prepared. Import field commands need just
 * an open file or port, not a prepared import.
 */
#include "lang/proc/import_commands.h"

#include <string>

#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/field_names.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/procedure_errors.h"

namespace z5::proc {

support::ServiceSlot<ImportWindowFields> import_window_fields{"proc.import_window_fields"};

namespace {

namespace sp = z5::support;

constexpr int kPrepareFromFile = 84;
constexpr int kPrepareFromPort = 89;
constexpr int kImportFieldFromFile = 90;
constexpr int kImportFieldFromPort = 91;
constexpr int kPrepareFromClient = 95;
constexpr int kEndImport = 96;

// These source numbers are shared with the commands that close the import file and the port, which
// compare them with prepared_import_source.
constexpr int kSourceFile = 2;
constexpr int kSourcePort = 3;
constexpr int kSourceClient = 6;

constexpr int kTextNoPortSelected = 8162;
constexpr int kTextServerDisabled = 8163;
constexpr int kTextNoImportFile = 8164;
constexpr int kTextInvalidFormatName = 8167;
constexpr int kTextSourceIncompatible = 8170;
// The exchange formats' names, 10001 up to the first empty text.
constexpr int kFirstFormatName = 10001;
constexpr int kLastFormatName = 10020;

constexpr int kTypeNumber = 1;
constexpr int kTypeLongText = 8;

// The format decides whether an import is prepared; the source has a meaning only while the format
// is not 0.
struct ImportState {
  int format = 0;  // 0: none prepared
  int source = 0;
};

ImportState& state() {
  static ImportState s;
  return s;
}

// The record being imported into a window: the values it gave so far, and whether it has
// ended. It outlives the import itself, which ends with the data.
struct RecordState {
  int values = 0;
  bool ended = false;
};

RecordState& record() {
  static RecordState r;
  return r;
}

std::string upper(std::string text) {
  sp::string_upper(text);
  return text;
}

// Expects the name in upper case already and returns its place in the list counted from 1, so a
// match with text 10003 gives 3. An unknown name gives 0, and so does an empty one, because the
// first empty text ends the search before it is compared.
int format_named(const std::string& name) {
  for (int t = kFirstFormatName; t <= kLastFormatName; ++t) {
    const std::string& text = sp::get_resource_text(t);
    if (text.empty()) break;
    if (upper(text) == name) return t - kFirstFormatName + 1;
  }
  return 0;
}

bool file_selected() { return sp::file_slot(sp::kInputSlot).handle > 0; }
bool port_selected() { return sp::file_slot(sp::kCommSlot).handle > 0; }

// The source is ready to be read, or the procedure error says what is missing.
bool source_ready(int source) {
  if (source == kSourceFile && !file_selected()) {
    report_procedure_error(kTextNoImportFile);
    return false;
  }
  if (source == kSourcePort && !port_selected()) {
    report_procedure_error(kTextNoPortSelected);
    return false;
  }
  if (source == kSourceClient && !calc::exchange_services().serve_channel_import()) {
    report_procedure_error(kTextServerDisabled);
    return false;
  }
  return true;
}

// The former import ends first, so whichever check fails below, none is left prepared. The checks
// that show an error leave the procedure flag alone; only the attempt to begin the import sets it.
void prepare_import(const CommandLine& line) {
  end_prepared_import();
  const int format = format_named(upper(load_command_text(line)));
  if (format == 0) {
    report_procedure_error(kTextInvalidFormatName);
    return;
  }
  const int source = line.number() == kPrepareFromFile ? kSourceFile
                     : line.number() == kPrepareFromPort ? kSourcePort
                                                         : kSourceClient;
  if (!source_ready(source)) return;
  calc::ExchangeServices& exchange = calc::exchange_services();
  if (!exchange.check_import_source(format, source)) {
    sp::show_error(kTextSourceIncompatible);
    return;
  }
  int count = 0;
  if (exchange.begin_import(source, format, count) != 0) {
    // The state is not set yet, so end_prepared_import would not close this source later; it has
    // to be closed here.
    exchange.close_import(source);
    calc::set_procedure_flag(false);
    return;
  }
  state() = {format, source};
  calc::set_procedure_flag(true);
}

void import_field(const CommandLine& line) {
  const bool port = line.number() == kImportFieldFromPort;
  if (!(port ? port_selected() : file_selected())) {
    report_procedure_error(port ? kTextNoPortSelected : kTextNoImportFile);
    return;
  }
  const int source = port ? kSourcePort : kSourceFile;
  calc::ExchangeServices& exchange = calc::exchange_services();
  // Option 3 starts the port's reading afresh.
  if (port && line.option(3)) exchange.close_import(source);
  // Options 1, 2 and 4 become bits 1, 2 and 8, so options 1 and 4 together give 9. Option 3 has no
  // bit, as it was dealt with above.
  const int options = (line.option(1) ? 1 : 0) | (line.option(2) ? 2 : 0) | (line.option(4) ? 8 : 0);
  const bool read = exchange.read_from_format_buffer(source, options) == 0;
  calc::set_procedure_flag(read);
  const NumberParameter target = get_command_number_parameter(line, 1);
  // The flag already tells whether the read succeeded; without a target field the value is just
  // not stored.
  if (read && target.low != 0) calc::field_value(-calc::kAsText, target.high, target.low);
}

// One imported value into its field, by the kind of value the source read.
void store_imported_value(const ImportTarget& target, int value_type) {
  calc::WorkingValue& wv = calc::working_value();
  const int field_kind = calc::value_kind(calc::get_field_descriptor(target.file, target.field).type);
  const bool text_field = field_kind == calc::kKindText || field_kind == calc::kKindNational;
  // A number bound for a text field does not stop here but falls through to the text branch, where
  // it is stored as text.
  if (value_type == kTypeNumber && !text_field) {
    calc::field_value(-calc::kAsNumber, target.file, target.field);
    return;
  }
  // Tested before the text branch, which would otherwise take a picture meant for a text field and
  // convert it to text.
  if (value_type == calc::kKindPicture) {
    calc::field_value(-calc::kWithBlock, target.file, target.field);
    return;
  }
  if (value_type == calc::kKindText || value_type == kTypeLongText || text_field) {
    std::string text = wv.full_text();
    if (text_field && target.upper_case) sp::string_upper(text);
    // Only text going into a field of another kind is cut to the short text limit; a text or
    // national field gets the full text.
    if (!text_field && text.size() > calc::kMaxShortText) text.resize(calc::kMaxShortText);
    wv.set_text(text);
    calc::field_value(-calc::kAsText, target.file, target.field);
    return;
  }
  if (value_type == field_kind) {
    calc::field_value(-calc::kOwnType, target.file, target.field);
    return;
  }
  // What is left are values of a kind that differs from the field's, with no text on either side;
  // they go through their number.
  calc::field_value(-calc::kAsNumber, target.file, target.field);
}

}  // namespace

bool is_import_command(int number) {
  switch (number) {
    case kPrepareFromFile: case kPrepareFromPort: case kImportFieldFromFile: case kImportFieldFromPort:
    case kPrepareFromClient: case kEndImport:
      return true;
    default:
      return false;
  }
}

void run_import_command(CommandLine& line) {
  switch (line.number()) {
    case kPrepareFromFile: case kPrepareFromPort: case kPrepareFromClient: return prepare_import(line);
    case kImportFieldFromFile: case kImportFieldFromPort: return import_field(line);
    case kEndImport: return end_prepared_import();
    default: return;
  }
}

// Needed before the first field of each record: the ended mark stays set otherwise, and each
// further field would be answered without reading the source.
void begin_import_record() { record() = {}; }

// Gives kImportedValue for a value stored. At the end of the record it gives OK if at least one
// value came, otherwise cancel. If three values came and the fourth read fails, that call and
// those after it return OK, and the source is not asked again for this record.
int take_imported_field_value(const ImportTarget& target) {
  RecordState& r = record();
  const ImportState s = state();
  const auto ended = [&r] {
    r.ended = true;
    return r.values > 0 ? kEntryResultOk : kEntryResultCancel;
  };
  if (s.format == 0 || r.ended) return ended();
  int value_type = 0;
  // Values are asked for by position from 1, and the count rises only after a successful read, so
  // it is also the number of values taken.
  const int result = calc::exchange_services().import_field_value(s.source, r.values + 1, value_type);
  if (result != 0) {
    // Result 2 ends the whole import; another failure ends just this record and leaves the import
    // prepared for the next.
    if (result == 2) end_prepared_import();
    return ended();
  }
  ++r.values;
  store_imported_value(target, value_type);
  return kImportedValue;
}

void advance_prepared_import() {
  const ImportState s = state();
  // A result of 0 or 1 keeps the import prepared; a higher one ends it.
  if (s.format != 0 && calc::exchange_services().next_import_record(s.source) > 1) end_prepared_import();
}

int prepared_import_source() { return state().format != 0 ? state().source : 0; }

// The state is copied and cleared before the source is closed, so a further call finds nothing to
// end. With no import prepared this does nothing.
void end_prepared_import() {
  const ImportState s = state();
  state() = {};
  if (s.format != 0) calc::exchange_services().close_import(s.source);
}

// Only forgets the state; closing the source is left to end_prepared_import.
void reset_import_commands_state() {
  state() = {};
  record() = {};
}

}  // namespace z5::proc
