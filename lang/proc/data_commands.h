// The data commands: Calculate, the Find family, Load connected records, Delete, the Clear
// commands, Set main file, the file-mode commands, Open data files and Prompt for data files.
//
// What these commands need of data entry, the record semaphores and the windows goes through
// DataEntryServices; EngineDataEntry serves them on the data-file engine directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/support/services.h"
#include "lang/proc/command_line.h"

namespace z5::proc {

// The program commands these commands push.
inline constexpr int kDataFileDialogCommand = 51;
inline constexpr int kPromptDataFilesCommand = 53;
inline constexpr int kPromptedFindLevel = 5051;

// Where Find, Next and Previous of a main file search: the file and index of the field that
// the last find named (0, 0 until one did).
struct FindTarget {
  int file = 0;
  int index = 0;
};

// Which semaphores acquire_record_semaphores takes: the current records' locks, the
// data-file semaphore, or both.
enum class RecordSemaphores { kLocks, kLocksAndDataFile, kDataFile };

// What the data commands need of data entry, the record semaphores and the windows (a
// service, installed by the program's wiring).
class DataEntryServices {
 public:
  virtual ~DataEntryServices() = default;
  // Releases the application semaphore, the record locks and the data-file semaphore.
  virtual void release_all_semaphores() = 0;
  // Takes the current record lock of `file` (0: every file), with kLocksAndDataFile the
  // data-file semaphore first; with `wait` it tries again until they are had or the user
  // breaks in.
  virtual bool acquire_record_semaphores(RecordSemaphores which, int file, bool wait) = 0;
  // Positions `file` by index `index` on the current value of its field `field`, ending the
  // work on the record when nothing suitable is found; the fproc result.
  virtual int load_and_lock_record(int file, int field, int index, bool exact, bool wait) = 0;
  // Changes the mode of `file`; true when done.
  virtual bool set_file_mode(int file, int mode, bool wait) = 0;
  // Whether data entry has prepared its records (Edit or Insert), so that the records read
  // must be locked.
  virtual bool records_prepared() = 0;
  // Whether the DDE advise options ask for advises after a find.
  virtual bool advise_on_find() = 0;
  // The argument of the front-most open enter-data window, 0 when none.
  virtual int enter_data_window() = 0;
  // Redraws every field of that window and makes the other enter-data windows forget their
  // remembered state.
  virtual void prepare_prompted_find_window(int argument) = 0;
  // Records the event context (kind 83) into the top level's store.
  virtual void record_event_context() = 0;
  // Runs a program command as a prompt (a nested run of the dialog).
  virtual void push_prompt_levels(int command, std::uint16_t argument) = 0;
  // Whether the program command a prompt runs (a dialog) exists; a prompt for one that does
  // not is reported as not available instead of waiting for a dialog that never comes.
  virtual bool program_command_available(int command) = 0;
};
extern support::ServiceSlot<DataEntryServices> data_entry_services;

// The data commands on the data-file engine alone, for a program without data entry in its
// windows (this edition) and for tests: no records are prepared, no advises asked for and no
// enter-data window open. Which program commands exist is left to the one that installs it.
class EngineDataEntry : public DataEntryServices {
 public:
  // The procedure stack's release_all_semaphores.
  void release_all_semaphores() override;
  // Nothing to take in single-user mode; in multi-user mode tries them all, giving back what
  // it took when one fails; with `wait` it tries again every 20 hundredths of a second (the
  // "LOCK" cursor shown) until the user breaks in, which shows 1028 and gives false.
  bool acquire_record_semaphores(RecordSemaphores which, int file, bool wait) override;
  int load_and_lock_record(int file, int field, int index, bool exact, bool wait) override;
  // A file that starts or stops storing records reads its header again; the connection table
  // and the find targets follow the mode.
  bool set_file_mode(int file, int mode, bool wait) override;
  // Edit or Insert has prepared the records (the prepare mode, enter_data.h).
  bool records_prepared() override;
  bool advise_on_find() override { return false; }
  int enter_data_window() override { return 0; }
  void prepare_prompted_find_window(int) override {}
  // The event variables (record_event_variables).
  void record_event_context() override;
  // Semaphores released, the flag false, level 5053 pushed reversible, the run base raised
  // to it and the command pushed.
  void push_prompt_levels(int command, std::uint16_t argument) override;
};

// The wait-for-semaphores setting (on when an application opens).
bool wait_for_semaphores();
void set_wait_for_semaphores(bool on);

// The find target of a main file.
FindTarget find_target(int file);
void set_find_target(int file, FindTarget target);

// ---- Handlers ----

void run_calculate_command(CommandLine& line);
void run_find_command(CommandLine& line);
void run_delete_command(CommandLine& line);
// Leaves `file` without a current record, recorded for reversal.
void clear_file_record(int file);
void run_clear_command(CommandLine& line);
void run_file_command(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset);

// Installs the handlers above for their command groups.
void install_data_command_handlers();

// ---- Pieces shared with the reversal and with tests ----

// Settles the file's current record and records it (kind 60, record_current_record).
void record_file_state(int file);
// The file number whose name equals `name`, 0 when none.
int file_number_of_name(std::string_view name);
// The name Open data files opens for `text`: upper-cased; ".ZD1" put in as the extension
// unless the text contains ".ZD1" already.
std::string data_file_name_for_open(std::string_view text);

// An application opens: the wait-for-semaphores setting is on again and no find target is
// left from the last one.
void start_application_data_commands();

void reset_data_commands_state();

}  // namespace z5::proc
