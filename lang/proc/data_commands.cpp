/*
 * Runs the commands that calculate fields, find, delete and clear records, and open data files or
 * change their modes. The handlers installed at the end pass each line to a run_ function, which
 * checks it, saves the old state for reversal, changes records through the datafile engine and in
 * many cases reports success in the procedure flag. Locking, mode changes and prompts go through
 * the data entry service slot, and EngineDataEntry carries them out on the engine alone. The state
 * shared between commands is the wait setting, the find target of each main file and the line that
 * last asked for the data-file dialog.
 */
#include "lang/proc/data_commands.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/file_header.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_chunks.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

constexpr int kFindFirst = 60;
constexpr int kFindLast = 61;
constexpr int kFind = 62;
constexpr int kPromptedFind = 63;
constexpr int kSingleFileFind = 64;
constexpr int kNext = 65;
constexpr int kPrevious = 66;
constexpr int kLoadConnected = 68;
constexpr int kDeleteConfirmed = 100;
constexpr int kClearMain = 120;
constexpr int kClearMainConnected = 121;
constexpr int kClearAll = 122;
constexpr int kClearSelected = 123;
constexpr int kClearRange = 124;
constexpr int kSetMainFile = 160;
constexpr int kSetReadWrite = 161;
constexpr int kSetClosed = 164;
constexpr int kOpenDataFiles = 165;
constexpr int kPromptDataFiles = 166;

// These are the kinds under which old state is saved for reversal. An undo routine must be set for
// the same number, as install_data_command_handlers does for the file mode.
constexpr int kKindNumberRange = 124;
constexpr int kKindMainFile = 160;
constexpr int kKindFileMode = 161;
constexpr int kPromptLevel = 5053;

constexpr std::size_t kMaxName = 15;
constexpr std::size_t kMaxPath = 79;

// The find_targets array is indexed by main file number and remembers the file and index of that
// main file's last find, so Next and Previous can go on without naming a field. A target whose
// file is 0 has not been set yet.
struct DataCommandsState {
  bool wait_for_semaphores = true;
  std::array<FindTarget, df::kMaxFileNumber + 1> find_targets{};
  // The Set main file line that asked for the data-file dialog: the level's serial and the
  // line's offset (0 none).
  std::uint32_t asked_level = 0;
  std::uint16_t asked_line = 0;
};

DataCommandsState& state() {
  static DataCommandsState s;
  return s;
}

bool multi_user() { return support::dos_multi_user_mode(); }

bool has_current_record(int file) { return df::file_entry(file).current.segment != 0; }

bool has_control_block(int file) { return df::file_entry(file).control_block != nullptr; }

bool stores_no_records(int file) {
  const int mode = df::file_entry(file).mode;
  return mode == df::kModeMemoryOnly || mode == df::kModeClosed;
}

// The main file, then every file connected to it.
std::vector<int> main_and_connected_files() {
  std::vector<int> files;
  const int main = df::main_file();
  if (main == 0) return files;
  files.push_back(main);
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    if (f != main && df::connection_of(f) != 0) files.push_back(f);
  }
  return files;
}

// Goes through the slot at each call, so the commands use whichever implementation is installed at
// that moment.
DataEntryServices& entry() { return data_entry_services(); }

void release_semaphores() { entry().release_all_semaphores(); }

// One try at the semaphores; what it took is given back when any of them failed.
// `newly_locked` gets the files whose lock this try took.
bool try_record_semaphores(RecordSemaphores which, int file, std::vector<int>& newly_locked) {
  // The data semaphore is taken before any record lock, and when it cannot be had the try ends
  // with nothing to give back.
  const bool data = which != RecordSemaphores::kLocks;
  if (data && !df::acquire_data_semaphore(df::SemaphoreTry::kOnce)) return false;
  bool ok = true;
  const int first = file == 0 ? 1 : file;
  // A last of 0 makes the loops below empty for kDataFile. Otherwise file 0 stands for 1 up to the
  // highest file number, and file 3 for 3 alone.
  const int last = which == RecordSemaphores::kDataFile ? 0 : file == 0 ? df::highest_file_number() : file;
  newly_locked.clear();
  for (int f = first; f <= last && ok; ++f) {
    // Only a read/write file with a current record has anything to lock.
    if (df::file_entry(f).mode != df::kModeReadWrite || !has_control_block(f) || !has_current_record(f)) continue;
    // Asked before locking, because afterwards a lock that was held already could not be told from
    // a new one.
    const bool held = df::holds_record_lock(f, df::file_entry(f).current);
    ok = df::lock_current_record(f);
    if (ok && !held) newly_locked.push_back(f);
  }
  if (!ok) {
    // Unlocks the whole range, including a file whose lock was held before this try.
    for (int f = first; f <= last; ++f) df::unlock_file_record(f);
  }
  if (data && !ok) df::release_data_semaphore(false);
  return ok;
}

bool acquire_record_semaphores(RecordSemaphores which, int file, bool wait) {
  return entry().acquire_record_semaphores(which, file, wait);
}

bool records_prepared() { return entry().records_prepared(); }

int load_and_lock_record(int file, int field, int index, bool exact, bool wait) {
  return entry().load_and_lock_record(file, field, index, exact, wait);
}

bool set_file_mode(int file, int mode, bool wait) { return entry().set_file_mode(file, mode, wait); }

void send_advises_after_find() {
  if (entry().advise_on_find()) calc::exchange_services().send_pending_advises();
}

void record_event_context() { entry().record_event_context(); }

void push_prompt_levels(int command, std::uint16_t argument) { entry().push_prompt_levels(command, argument); }

}  // namespace

// ---- The data commands on the engine alone ----

void EngineDataEntry::release_all_semaphores() { proc::release_all_semaphores(); }

// Repeats try_record_semaphores until it succeeds, the user breaks off, or, without wait, the
// first try fails. Each try gives everything back on failure, so this workstation holds nothing
// from the failed try while it waits for others. A single-user system succeeds at once with no
// lock taken.
bool EngineDataEntry::acquire_record_semaphores(RecordSemaphores which, int file, bool wait) {
  if (!multi_user()) return true;
  // Paired with the restore at the end. The loop is left with break and not with return, so that
  // the restore is reached on every path.
  support::set_cursor_kind(support::kCursorSave);
  bool first_failure = true;
  bool ok = false;
  std::vector<int> newly_locked;
  for (;;) {
    if (try_record_semaphores(which, file, newly_locked)) {
      ok = true;
      break;
    }
    if (!wait) break;
    if (first_failure) {
      support::set_cursor_kind(support::kCursorLock);
      first_failure = false;
    }
    if (!support::wait_or_break()) {
      support::show_error(texts::kTextSemaphoreInterrupted);
      break;
    }
  }
  if (ok) {
    // What is read from now on must be what the other workstations stored, not this one's
    // copies from before it held anything.
    support::flush_all_blocks();
    // Taking locks alone also drops the data blocks and the unlocked view, so record contents are
    // read afresh under the new lock.
    if (which == RecordSemaphores::kLocks) {
      support::forget_data_blocks();
      df::forget_unlocked_data_view();
    }
    // Only files locked by this try are treated here; one that was locked before keeps its record
    // work as it is.
    for (int f : newly_locked) end_locked_record_work(f);
  }
  support::set_cursor_kind(support::kCursorRestore);
  return ok;
}

bool EngineDataEntry::records_prepared() { return prepare_mode() != PrepareMode::kNone; }

// Finds a record by index and locks it when records are being prepared. A next greater record
// counts as found only if exact is false. The result speaks of the find alone: a lock that could
// not be had shows only in the cleared current record.
int EngineDataEntry::load_and_lock_record(int file, int, int index, bool exact, bool wait) {
  const int result = df::fproc(df::kRecordFind, file, index);
  if (result != df::kRecordDone && !(result == df::kRecordNextGreater && !exact)) {
    df::clear_current_record(file);
    return result;
  }
  if (records_prepared() && multi_user() && !acquire_record_semaphores(RecordSemaphores::kLocks, file, wait)) {
    df::clear_current_record(file);
  }
  return result;
}

// Changes the mode and brings the control block, lock, connections and find targets into line with
// it. False means the current record could not be locked and was cleared; the new mode stays in
// force even then.
bool EngineDataEntry::set_file_mode(int file, int mode, bool wait) {
  df::FileEntry& e = df::file_entry(file);
  if (e.mode == mode) return true;
  const bool old_stores_none = e.mode == df::kModeMemoryOnly || e.mode == df::kModeClosed;
  // A file that starts or stops storing records must read its header again.
  if (mode == df::kModeClosed || (old_stores_none && mode <= df::kModeReadOnly)) {
    df::unlock_file_record(file);
    df::discard_file_control_block(file);
    e.current = df::DataLocation{};
  }
  // Must come before the locking below, since try_record_semaphores skips files whose entry is not
  // read/write.
  e.mode = mode;
  bool ok = true;
  if (records_prepared() && multi_user() && has_current_record(file) &&
      !acquire_record_semaphores(RecordSemaphores::kLocks, file, wait)) {
    df::clear_current_record(file);
    ok = false;
  }
  df::set_main_file(df::main_file());  // the connection table follows the modes
  if (mode == df::kModeMemoryOnly || mode == df::kModeClosed) {
    for (FindTarget& t : state().find_targets) {
      // Only the index is dropped. The file stays in the target, so run_find_command does not put
      // its default of index 1 on the main file back in.
      if (t.file == file) t.index = 0;
    }
  }
  return ok;
}

void EngineDataEntry::record_event_context() { record_event_variables(); }

void EngineDataEntry::push_prompt_levels(int command, std::uint16_t argument) {
  release_all_semaphores();
  calc::set_procedure_flag(false);
  // The dialog takes the user over: no window waits for input under it, so the main loop
  // does not hold the run base for a data-entry level below the dialog's.
  enter_data_windows().clear_waiting_marks();
  push_procedure_level(kPromptLevel, 0);
  top_procedure_level().reversible = true;
  record_event_context();
  // Taken after the prompt level is pushed and before the command's own level, so the base is the
  // depth of the prompt level and the command runs above it.
  set_run_base(stack_depth());
  push_procedure_level(command, argument);
}

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which characters above 127 can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Splits at commas and trims blanks, so "A, B" gives "A" and "B". An empty text gives one empty
// name and "A," gives a second, empty one; file_number_of_name answers 0 for those, so callers
// report them as bad names.
std::vector<std::string> name_list(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    names.push_back(trimmed(text.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

bool is_text_type(int type) { return support::field_type_in_class(type, 0); }
bool is_number_type(int type) { return support::field_type_in_class(type, 4); }
int kind_of(int type) { return static_cast<int>(support::field_type_kind(type) & 0xFFFF); }

// Overwrites the descriptor in the WorkingValue, so it has to be called before the value to be
// used is fetched.
int described_type(int file, int field) {
  calc::field_value(calc::kDescribeOnly, file, field);
  return calc::working_value().descriptor.type;
}

// The index on a field of a data file, 0 when none (or no control block).
int index_of_field(int file, int field) {
  // The lock on the control block must be given back after the index is read; only the null return
  // has none to release.
  df::FileControlBlock* cb = df::lock_file_control_block(file, multi_user());
  if (cb == nullptr) return 0;
  const int index = field >= 1 && field <= cb->field_count ? cb->field(field).index : 0;
  df::unlock_file_control_block(file);
  return index;
}

// ---- Calculate ----

void copy_field(calc::FieldRef source, int file, int field) {
  const int source_type = described_type(source.file, source.field);
  const int target_type = described_type(file, field);
  int mode = calc::kAsNumber;
  if (kind_of(source_type) == kind_of(target_type)) {
    mode = calc::kOwnType;
  } else if (is_text_type(target_type) || (is_text_type(source_type) && !is_number_type(target_type))) {
    mode = calc::kAsText;
  }
  calc::field_value(mode, source.file, source.field);
  // A negated mode stores the WorkingValue into the field, where the positive one fetched it.
  calc::field_value(-mode, file, field);
}

// ---- Find ----

bool search_ready() { return calc::current_search_installed() || calc::set_current_search(); }

// Moves the main file's current record by its remembered target and sets the flag to whether a
// record was found. An interrupted find leaves the flag alone and quits all procedures.
void run_search_find(const CommandLine& line, int main, bool exact, bool search) {
  int operation = df::kRecordFirst;
  switch (line.number()) {
    case kFindLast: operation = df::kRecordLast; break;
    case kFind: operation = df::kRecordFind; break;
    case kNext: operation = df::kRecordNext; break;
    case kPrevious: operation = df::kRecordPrevious; break;
    default: break;
  }
  // If no search can be installed the find still runs, only without the search test.
  if (search && !search_ready()) search = false;
  release_semaphores();
  // The old positions must be saved before df::find_record moves the main file and its connected
  // files.
  for (int f : main_and_connected_files()) record_file_state(f);
  const FindTarget target = state().find_targets[static_cast<std::size_t>(main)];
  const int result = df::find_record(operation, exact ? df::KeyMatch::kSameKey : df::KeyMatch::kAny,
                                      search ? df::SearchTest::kInstalled : df::SearchTest::kNone, target.file,
                                      target.index);
  if (result == df::kFindInterrupted) {
    quit_all_procedures();
    return;
  }
  calc::set_procedure_flag(result == df::kFindFound);
  if (result != df::kFindFound) {
    df::end_all_file_work();
    return;
  }
  send_advises_after_find();
}

void run_prompted_find(const CommandLine& line) {
  const int window = entry().enter_data_window();
  if (window == 0) {
    report_procedure_error(texts::kTextPromptedFindNoWindow);
    return;
  }
  release_semaphores();
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    if (has_control_block(f)) df::clear_current_record(f);
  }
  entry().prepare_prompted_find_window(window);
  push_procedure_level(kPromptedFindLevel, static_cast<std::uint16_t>(window));
  // Taken after the push, so the option and the reversible mark go to the new prompted-find level
  // and not to the procedure below it.
  ProcedureLevel& level = top_procedure_level();
  level.loop_count = line.option(1) ? 1 : 0;
  level.reversible = true;
  record_event_context();
  // Cleared only after record_event_context, so that the context is recorded while the old reason
  // is still in place.
  calc::special_variables_state().event_reason = 0;
  procedure_shell_services().set_default_action(0);
}

void run_single_file_find(CommandLine& line, int file, int field, bool exact) {
  if (file == df::main_file()) release_semaphores();
  record_file_state(file);
  // Puts the wanted value into the field itself, because the find that follows is given a file and
  // an index but no value. The record state is saved first, since this changes the record.
  if (!line.text.empty()) evaluate_command_calculation(line, file, field);
  const int result = load_and_lock_record(file, field, index_of_field(file, field), exact, state().wait_for_semaphores);
  calc::set_procedure_flag(result == df::kRecordDone || (result == df::kRecordNextGreater && !exact));
  send_advises_after_find();
}

void run_load_connected(const CommandLine& line, int main) {
  std::string name = line.text.substr(0, std::min(line.text.size(), kMaxName));
  // Without a name the main file itself is taken, which reads its own connected records again.
  if (name.empty()) name = df::file_entry(main).name;
  const int file = file_number_of_name(name);
  if (file == 0) {
    report_procedure_error(texts::kTextLoadConnectedBadName);
    return;
  }
  if (!stores_no_records(file) && has_current_record(file)) {
    df::settle_current_record(file);
    // Asked again because settling may leave the file without a current record.
    if (has_current_record(file)) {
      // Made the main file for a while, since reading connected records and listing connected
      // files both start from the main file. The real one is put back below, and no return may
      // come in between.
      df::set_main_file(file);
      df::read_connected_records();
      if (multi_user() && records_prepared()) {
        for (int f : main_and_connected_files()) {
          if (f == file) continue;
          // Does not wait: a connected record that cannot be locked at once is cleared, and the
          // command goes on.
          if (!acquire_record_semaphores(RecordSemaphores::kLocks, f, false)) df::clear_current_record(f);
        }
      }
      df::set_main_file(main);
    }
  }
  send_advises_after_find();
}

// ---- Clear range of fields ----

void clear_variable_range(calc::FieldRef start, calc::FieldRef end) {
  const calc::VariableRange range = calc::variable_range(start, end);
  for (int k = range.first_string; k <= range.last_string; ++k) {
    // Strings are saved for reversal one at a time, whereas the number variables below are saved
    // together as one run of bytes.
    record_stored_field_value(calc::kSpecialFile, k);
    calc::working_value().set_text("");
    calc::field_value(-calc::kAsText, calc::kSpecialFile, k);
  }
  const int first_number = range.first_number, last_number = range.last_number;
  if (last_number < first_number) return;
  auto& numbers = calc::special_variables_state().numbers;
  std::vector<std::uint8_t> saved;
  for (int n = first_number; n <= last_number; ++n) {
    const double v = numbers[static_cast<std::size_t>(n - 1)];
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    // Appends the raw bytes of each number, so with 8-byte doubles variables 3 to 5 make 24 bytes.
    // Number n sits at position n - 1. The whole run is saved before the first is set to zero.
    saved.insert(saved.end(), p, p + sizeof v);
  }
  record_reversible_state(kKindNumberRange, first_number, last_number, saved);
  for (int n = first_number; n <= last_number; ++n) numbers[static_cast<std::size_t>(n - 1)] = 0;
}

void clear_field_range(const CommandLine& line) {
  const NumberParameter p1 = get_command_number_parameter(line, 1);
  if (p1.low < 1) return;
  NumberParameter p2 = get_command_number_parameter(line, 2);
  // Without a second field the range is the first field alone.
  if (p2.low < 1) p2 = p1;
  const calc::FieldRef start{static_cast<std::uint16_t>(p1.high), static_cast<std::uint16_t>(p1.low)};
  const calc::FieldRef end{static_cast<std::uint16_t>(p2.high), static_cast<std::uint16_t>(p2.low)};
  // Both ends must be variables to take this way. One variable end and one field end have
  // different file numbers and fall into the error below.
  if (start.file >= calc::kSpecialFile && end.file >= calc::kSpecialFile) {
    clear_variable_range(start, end);
    return;
  }
  if (start.file != end.file) {
    report_procedure_error(texts::kTextClearFieldsInDifferentFiles);
    return;
  }
  // A start behind the end clears nothing and reports nothing.
  for (int j = start.field; j <= end.field; ++j) {
    record_stored_field_value(start.file, j);
    calc::working_value().set_text("");
    calc::field_value(-calc::kAsText, start.file, j);
  }
}

// ---- Open data files ----

void open_named_data_files(const CommandLine& line) {
  release_semaphores();
  if (calc::report_services().report_in_progress()) calc::report_services().cancel_report();
  // The old data files are closed before the new name is looked at, so a bad name leaves none
  // open.
  df::close_data_files();
  std::string text = load_command_text(line);
  if (text.size() > kMaxPath) text.resize(kMaxPath);
  const std::string name = data_file_name_for_open(text);
  std::string list;
  support::copy_resource_text(texts::kTextProgramName, list);
  if (list.empty()) list = "ZELPA5";
  bool opened = false;
  support::DosHandle handle = 0;
  // An empty name skips the opening and ends in the same cleanup and error as a file that cannot
  // be opened.
  if (!name.empty() &&
      support::open_on_path(handle, name, support::DosAccess::kReadWrite, list, support::DosSharing::kUsual) == 0) {
    procedure_shell_services().show_wait_cursor();
    support::FileSlot& slot = support::file_slot(support::kFirstSegmentSlot);
    // The handle and name have to be in the first segment slot before df::open_data_files, which
    // is given neither.
    slot.handle = handle;
    support::record_file_name(support::kFirstSegmentSlot, support::last_opened_name());
    opened = df::open_data_files();
  }
  if (!opened) {
    df::close_data_files();
    df::set_main_file(0);
    report_procedure_error(texts::kTextUnableToOpenDataFiles);
  }
}

// Commands 161 to 164 give modes 0 to 3 for each file in the list. A name that is unknown or not
// allowed ends the command, with the files before it already changed and the flag not set. A file
// that cannot be locked only makes the final flag false.
void set_file_modes(const CommandLine& line) {
  const int mode = line.number() - kSetReadWrite;
  bool all = true;
  for (const std::string& name : name_list(line.text)) {
    const int file = file_number_of_name(name);
    if (file == 0) {
      report_procedure_error(texts::kTextSetFileModeBadName);
      return;
    }
    if (file == df::main_file() && (mode == df::kModeMemoryOnly || mode == df::kModeClosed)) {
      report_procedure_error(texts::kTextMainFileClosedOrMemory);
      return;
    }
    // Saves the old mode, which the undo routine hands back to set_file_mode.
    record_reversible_state(kKindFileMode, file, df::file_entry(file).mode);
    if (!set_file_mode(file, mode, state().wait_for_semaphores)) all = false;
  }
  calc::set_procedure_flag(all);
}

void set_named_main_file(const CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset) {
  DataCommandsState& s = state();
  if (!df::data_files_open()) {
    // Running again needs a line inside a body and a procedure level to return to. Without them
    // the dialog is opened once and this command does not come back.
    const bool again = body != nullptr && line_offset != 0 && stack_depth() > 0;
    if (again && s.asked_line == line_offset && s.asked_level == top_procedure_level().serial) {
      // The dialog came back without a data file (cancelled, or it could not open one):
      // asking again would go round for ever.
      s.asked_line = 0;
      report_procedure_error(texts::kTextNoDataFilesSelected);
      return;
    }
    // Without the data-file dialog no data file can be selected: said at once, as the dialog
    // coming back without one would have it said.
    if (!entry().program_command_available(kDataFileDialogCommand)) {
      report_procedure_error(texts::kTextNoDataFilesSelected);
      return;
    }
    // The dialog opens a data file first; the command then runs again.
    if (again) {
      // Sets the level back to this line, so it runs again when the dialog has finished. This must
      // happen before the push, after which the top level is the dialog's.
      top_procedure_level().next_line = line_offset;
      s.asked_level = top_procedure_level().serial;
      s.asked_line = line_offset;
    }
    push_procedure_level(kDataFileDialogCommand, 0);
    return;
  }
  // Forgets the earlier question, so if the data files are closed later the same line may ask
  // again.
  s.asked_line = 0;
  std::string text = load_command_text(line);
  if (text.size() > kMaxName) text.resize(kMaxName);
  const int file = text.empty() ? 0 : file_number_of_name(text);
  if (file == 0) {
    report_procedure_error(texts::kTextSetMainFileNoName);
    return;
  }
  if (stores_no_records(file)) {
    report_procedure_error(texts::kTextMainFileClosedOrMemory);
    return;
  }
  release_semaphores();
  // Saves the old main file while it is still set.
  record_reversible_state(kKindMainFile, df::main_file(), 0);
  df::set_main_file(file);
}

}  // namespace

support::ServiceSlot<DataEntryServices> data_entry_services{"proc.data_entry_services"};

bool wait_for_semaphores() { return state().wait_for_semaphores; }
void set_wait_for_semaphores(bool on) { state().wait_for_semaphores = on; }

FindTarget find_target(int file) {
  // File numbers that cannot index the array, 0 among them, give an empty target here and are
  // ignored by set_find_target.
  if (file < 1 || file > df::kMaxFileNumber) return {};
  return state().find_targets[static_cast<std::size_t>(file)];
}

void set_find_target(int file, FindTarget target) {
  if (file < 1 || file > df::kMaxFileNumber) return;
  state().find_targets[static_cast<std::size_t>(file)] = target;
}

void record_file_state(int file) {
  if (!df::valid_file_number(file)) return;
  // Settled first, so that the position saved is the one that remains after settling. A file that
  // stores no records has nothing to settle.
  if (has_control_block(file) && !stores_no_records(file)) df::settle_current_record(file);
  record_current_record(file);
}

int file_number_of_name(std::string_view name) {
  if (name.empty()) return 0;
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    // Entries without a format block are passed over, and the comparison is exact, upper and lower
    // case included. The lowest matching number wins, and 0 means no such file.
    if (e.format_block != 0 && e.name == name) return f;
  }
  return 0;
}

// Makes the name upper case and gives it an extension ending in 1: "stock" becomes "STOCK.ZD1",
// "stock.dat" becomes "STOCK.DA1" and "stock.data" becomes "STOCK.ZD1". An extension shorter than
// three characters stays, as does a name that already contains ".ZD1".
std::string data_file_name_for_open(std::string_view text) {
  std::string name = upper(text);
  if (name.empty() || name.find(".ZD1") != std::string::npos) return name;
  const std::size_t last_separator = name.find_last_of("\\/:");
  // Searches from behind the last separator, so a dot in a directory name is not taken for the
  // start of the extension.
  const std::size_t dot = name.find('.', last_separator == std::string::npos ? 0 : last_separator + 1);
  if (dot == std::string::npos) return name + ".ZD1";
  const std::size_t extension = name.size() - dot - 1;
  if (extension > 3) return name.substr(0, dot) + ".ZD1";
  if (extension == 3) name[dot + 3] = '1';
  return name;
}

void run_calculate_command(CommandLine& line) {
  const NumberParameter p = get_command_number_parameter(line, 1);
  if (p.low < 1) return;
  int file = p.high;
  int field = p.low;
  // With option 1 the given field holds the name of the field to calculate. An empty name does
  // nothing, and one that cannot be resolved is an error.
  if (line.option(1)) {
    calc::field_value(calc::kAsText, file, field);
    const std::string name = upper(calc::working_value().full_text());
    if (name.empty()) return;
    const calc::NameResolution r = calc::resolve_field_name(name);
    if (r.error != 0 || r.field < 1) {
      report_procedure_error(texts::kTextFldNameNotFound);
      return;
    }
    file = r.file;
    field = r.field;
  }
  // Comes after the name is resolved, so the value saved is that of the field really written.
  record_stored_field_value(file, field);
  const std::string_view calc_text = line.text;
  // Exactly two bytes with a compiled lead are a single field reference. It is copied directly, so
  // that copy_field can choose the mode from both types.
  if (calc_text.size() == 2 && calc::FieldRef::is_compiled_lead(static_cast<std::uint8_t>(calc_text[0]))) {
    copy_field(calc::FieldRef::from_compiled(static_cast<std::uint8_t>(calc_text[0]), static_cast<std::uint8_t>(calc_text[1])),
               file, field);
    return;
  }
  evaluate_command_calculation(line, file, field);
}

void run_find_command(CommandLine& line) {
  const int main = df::main_file();
  if (main == 0) {
    report_procedure_error(texts::kTextNoMainFile);
    return;
  }
  const int number = line.number();
  if (number == kPromptedFind) {
    run_prompted_find(line);
    return;
  }
  if (number == kLoadConnected) {
    run_load_connected(line, main);
    return;
  }
  const bool exact = line.option(1);
  const bool search = line.option(2);
  // A reference into the state, so a field given here lasts beyond this command. A find on index 3
  // of file 2 leaves {2, 3}, and a Next without a field then steps by that index.
  FindTarget& target = state().find_targets[static_cast<std::size_t>(main)];
  if (target.file == 0) target = {main, 1};
  const NumberParameter p = get_command_number_parameter(line, 1);
  // A variable (file 100 and up) names no index to find by: it is refused like a field
  // without one, never taken for "no field given".
  if (p.low >= 1 && !df::valid_file_number(p.high)) {
    report_procedure_error(texts::kTextFindWithoutIndexedField);
    return;
  }
  const bool field_given = p.low >= 1;
  if (!field_given && number == kSingleFileFind) {
    report_procedure_error(texts::kTextCalculatedFindNoField);
    return;
  }
  if (field_given) {
    const int file = p.high;
    // A file that stores no records can have no match, so this is a failed find and not an error.
    if (stores_no_records(file)) {
      calc::set_procedure_flag(false);
      return;
    }
    const int index = index_of_field(file, p.low);
    // A find that moves the main file needs an index on the main file or on one connected to it.
    // The single-file find accepts any file, as it leaves the others where they are.
    if (index == 0 || (number != kSingleFileFind && file != main && df::connection_of(file) == 0)) {
      report_procedure_error(texts::kTextFindWithoutIndexedField);
      return;
    }
    // Leaves before target is assigned, so a single-file find does not change the index used by
    // later Next and Previous commands.
    if (number == kSingleFileFind) {
      run_single_file_find(line, file, p.low, exact);
      return;
    }
    target = {file, index};
    if (number == kFind && !line.text.empty()) evaluate_command_calculation(line, file, p.low);
  }
  if (number == kFindFirst || number == kFindLast || number == kFind || number == kNext || number == kPrevious) {
    // First and last go to an end of the index and have no key to match, so the exact option is
    // dropped for them.
    run_search_find(line, main, exact && number != kFindFirst && number != kFindLast, search);
  }
}

void run_delete_command(CommandLine& line) {
  const int main = df::main_file();
  if (main == 0) {
    report_procedure_error(texts::kTextNoMainFile);
    return;
  }
  if (df::file_entry(main).mode != df::kModeReadWrite) {
    report_procedure_error(texts::kTextDeleteWithoutReadWrite);
    return;
  }
  release_semaphores();
  // Settled before the test for a current record, which must see the state that settling leaves.
  df::settle_current_record(main);
  // Set to false in advance, so that no record, no lock and a refused question all leave it false.
  // Only a completed delete makes it true.
  calc::set_procedure_flag(false);
  if (!has_current_record(main) ||
      !acquire_record_semaphores(RecordSemaphores::kLocksAndDataFile, main, state().wait_for_semaphores))
    return;
  // Only command 100 asks first; the other delete command goes straight on.
  bool go = line.number() != kDeleteConfirmed;
  if (!go) {
    const std::string text = load_command_text(line);
    if (text.empty()) {
      go = support::message_dialog(0, 0, 1, false, texts::kTextDeleteConfirm) == 1;
    } else {
      support::string_to_text_buffer(text);
      go = support::message_dialog(0, 0, 1, false, 0) == 1;
    }
  }
  if (go) calc::set_procedure_flag(df::fproc(df::kRecordDelete, main, df::kAllIndexes) == df::kRecordDone);
  // Written out before the semaphores are released, so the next workstation to get them reads the
  // changed blocks.
  support::flush_all_blocks();
  release_semaphores();
}

void clear_file_record(int file) {
  if (!df::valid_file_number(file) || !has_control_block(file)) return;
  record_file_state(file);
  // Clearing the main file's record releases all semaphores, while another file gives up just its
  // own lock. The state is saved before either, for reversal.
  if (file == df::main_file()) {
    release_semaphores();
  } else {
    df::unlock_file_record(file);
  }
  df::clear_current_record(file);
}

void run_clear_command(CommandLine& line) {
  switch (line.number()) {
    case kClearMain:
    case kClearMainConnected: {
      if (df::main_file() == 0) {
        report_procedure_error(texts::kTextNoMainFile);
        return;
      }
      if (line.number() == kClearMain) {
        clear_file_record(df::main_file());
      } else {
        for (int f : main_and_connected_files()) clear_file_record(f);
      }
      return;
    }
    case kClearAll:
      for (int f = 1; f <= df::highest_file_number(); ++f) clear_file_record(f);
      return;
    case kClearSelected:
      // The names are copied out of the shared text buffer, so clearing records cannot disturb the
      // list. A bad name stops the loop, and the files before it stay cleared.
      for (const std::string& name : name_list(load_command_text(line))) {
        const int file = file_number_of_name(name);
        if (file == 0) {
          report_procedure_error(texts::kTextClearSelectedBadName);
          return;
        }
        clear_file_record(file);
      }
      return;
    case kClearRange:
      clear_field_range(line);
      return;
    default:
      return;  // 125-139
  }
}

void run_file_command(CommandLine& line, const ProcedureBody* body, std::uint16_t line_offset) {
  const int number = line.number();
  if (number == kSetMainFile) {
    // The only file command that needs the body and offset, because it may have to arrange for its
    // own line to run again.
    set_named_main_file(line, body, line_offset);
  } else if (number >= kSetReadWrite && number <= kSetClosed) {
    set_file_modes(line);
  } else if (number == kOpenDataFiles) {
    open_named_data_files(line);
  } else if (number == kPromptDataFiles) {
    if (!entry().program_command_available(kPromptDataFilesCommand)) {
      report_command_not_available(number);
      return;
    }
    push_prompt_levels(kPromptDataFilesCommand, 0);
  }
}

void install_data_command_handlers() {
  // The mode comes back the way the command set it, semaphores and all.
  set_reversal_undo(kKindFileMode, [](const ReversalRecord& r) {
    // The saved file number may no longer belong to a file by the time the change is reversed, so
    // an empty entry is left alone.
    if (!df::valid_file_number(r.value_a) || df::file_entry(r.value_a).format_block == 0) return;
    set_file_mode(r.value_a, r.value_b, state().wait_for_semaphores);
  });
  install_command_handler(CommandHandlerId::kCalculate,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_calculate_command(line); });
  install_command_handler(CommandHandlerId::kFind,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_find_command(line); });
  install_command_handler(CommandHandlerId::kDelete,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_delete_command(line); });
  install_command_handler(CommandHandlerId::kClear,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_clear_command(line); });
  install_command_handler(CommandHandlerId::kFile, [](CommandLine& line, const ProcedureBody* body, std::uint16_t offset) {
    run_file_command(line, body, offset);
  });
  install_enter_data_command_handlers();
}

void start_application_data_commands() {
  // Replaces the whole state: waiting for semaphores is on again, the find targets are forgotten
  // and no line counts as having asked for the dialog.
  state() = DataCommandsState{};
}

void reset_data_commands_state() { state() = DataCommandsState{}; }

}  // namespace z5::proc
