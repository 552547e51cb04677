// The import commands: Prepare for import from file (84), from port (89) and from client
// (95) name an exchange format and begin reading its records from the import file, the port
// or a DDE client; Import data (94) reads one record into the fields of the front user
// window; End import (96) ends the prepared import; Import field from file (90) and from port
// (91) read one raw value without any format.
//
// One import is prepared at a time. Import data walks the window's fields as data entry does
// (the program's field-entry engine): each field it stands on takes the record's next value,
// is looked up in its connected file and has the calculated list-line fields after it worked
// out again, and the application's and the window's control procedures see every step. The
// record's end ends the Import data level as OK, the data's end (or a record with no value)
// as Cancel, and the source is closed at the data's end.
#pragma once

#include <vector>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// One field of a user window that takes an imported value.
struct ImportTarget {
  int file = 0;
  int field = 0;
  bool upper_case = false;  // the entry field turns what is typed into capitals
  int object = 0;           // its field number in the window
};

// What the import asks of the user windows, installed by the program.
class ImportWindowFields {
 public:
  virtual ~ImportWindowFields() = default;
  // The fields of the user window in slot `window` that an import fills, in their order:
  // entry fields that are not calculated, check boxes, radio groups (once) and pictures, each
  // naming a field and neither hidden nor disabled.
  virtual std::vector<ImportTarget> import_targets(int window) = 0;
  // One pass of Import data's walk through the window's fields, going on from the event
  // result `reason` (#ER; 0 a record's start): kEntryResultOk or kEntryResultCancel when the
  // walk has ended, 0 when it pushed control procedures and goes on once they have run.
  virtual int walk_fields(int window, int reason) = 0;
};
extern support::ServiceSlot<ImportWindowFields> import_window_fields;

bool is_import_command(int number);
void run_import_command(CommandLine& line);

// Import data: the record's values are counted from its first again.
void begin_import_record();
// What taking an imported value gave.
inline constexpr int kImportedValue = 0;
// The record's next value stored into `target` by the kind of value the source read:
// kImportedValue; or, at the record's end, kEntryResultOk, or kEntryResultCancel when the
// record gave no value at all (or nothing is prepared). The data's end closes the source.
int take_imported_field_value(const ImportTarget& target);
// The level ended with OK or Cancel: the import moves to its next record (ended at the
// data's end).
void advance_prepared_import();

// The prepared import's source (2 the import file, 3 the port, 6 a DDE client), 0 none.
int prepared_import_source();
// Ends the prepared import and closes its source's reading.
void end_prepared_import();

void reset_import_commands_state();

}  // namespace z5::proc
