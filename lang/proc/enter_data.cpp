/*
 * Carries out the data-entry commands and runs the stack levels they push. Edit and the two
 * Inserts set a prepare mode and take the record locks; Update files refuses to work without that
 * mode, then checks and stores the changed records under the data-file semaphore. Enter data,
 * Prompted find and Import data work as levels that are run again after each user event and read
 * the outcome from event_reason. The Commands menu levels chain these same commands, one per pass,
 * with their progress kept in the level itself. Success or failure passes between the steps
 * through the procedure flag, and changes of settings are recorded for reversal before they are
 * made.
 */
#include "lang/proc/enter_data.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/record_buffer.h"
#include "core/datafile/record_locks.h"
#include "core/support/blocks.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/import_commands.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

// The commands of the group.
constexpr int kSetApplicationControl = 72;
constexpr int kClearApplicationControl = 73;
// The three prepare commands must stay consecutive and in the order of PrepareMode, because
// prepare_for_update computes the mode from the number.
constexpr int kEdit = 80;
constexpr int kInsert = 81;
constexpr int kInsertWithCurrentValues = 82;
constexpr int kEnterData = 83;
constexpr int kPrepareImportFromFile = 84;
constexpr int kUpdateFiles = 85;
constexpr int kSetWindowControl = 86;
constexpr int kUpdateFilesIfFlag = 87;
constexpr int kClearWindowControl = 88;
constexpr int kPrepareImportFromPort = 89;
constexpr int kImportFieldFromFile = 90;
constexpr int kImportFieldFromPort = 91;
constexpr int kSetTimer = 92;
constexpr int kClearTimer = 93;
constexpr int kImportData = 94;
constexpr int kPrepareImportFromClient = 95;
constexpr int kEndImport = 96;
constexpr int kSendToRemote = 97;
constexpr int kDoNotWait = 98;
constexpr int kWait = 99;
constexpr int kCancelPrepare = 102;

// The commands the Commands menu runs.
constexpr int kCmdPromptedFind = 63;
constexpr int kCmdNext = 65;
constexpr int kCmdPrevious = 66;
constexpr int kCmdDeleteConfirmed = 100;
constexpr int kCmdClearMainConnected = 121;
constexpr int kCmdRedrawWindows = 220;

// The texts.
constexpr int kTextEnterDataNoWindow = 8120;
constexpr int kTextNoProcedureNamed = 8123;
constexpr int kTextUpdateNotPrepared = 8124;
constexpr int kTextImportNoWindow = 8168;
constexpr int kTextNoMatchingRecord = 8202;
constexpr int kTextMenuNoMainFile = 8203;
constexpr int kTextMenuNoWindow = 8204;
constexpr int kTextMenuNoRecord = 8205;
constexpr int kTextMenuNoFindField = 8206;
constexpr int kTextMenuNotReadWrite = 8208;

constexpr int kHighestProcedure = 240;

struct EnterDataState {
  PrepareMode prepare = PrepareMode::kNone;
  WindowProcedure application_control;
  // Update files writes the block cache back (an import may switch it off for its records).
  bool write_back = true;
};

EnterDataState& state() {
  static EnterDataState s;
  return s;
}

EnterDataWindows& windows() { return enter_data_windows(); }

bool flag() { return calc::procedure_flag(); }
void set_flag(bool on) { calc::set_procedure_flag(on); }

bool has_current_record(int file) { return !df::file_entry(file).current.empty(); }

// ---- Control procedures ----

// The procedure a control or timer command names; nullopt after its message.
std::optional<WindowProcedure> named_procedure(const CommandLine& line) {
  const FormatReference ref = parse_format_reference(line, 0, kHighestProcedure);
  if (!ref.ok && !line.text.empty()) return std::nullopt;
  // A line that names no format means the format of the running procedure, which is the top
  // level's argument. With an empty stack there is none to fall back on, and the command ends in
  // the message.
  const std::uint16_t running = stack_depth() > 0 ? top_procedure_level().argument : 0;
  const std::uint16_t format = ref.first_block != 0 ? ref.first_block : running;
  if (ref.number < 0 || format == 0) {
    report_procedure_error(kTextNoProcedureNamed);
    return std::nullopt;
  }
  return WindowProcedure{kFirstProcedureLevel + ref.number, format};
}

// The format goes in the upper 16 bits and the level in the lower 16, so that both fit one value
// of a reversal record: format 3 with level 5 gives 3 * 65536 + 5 = 196613. A format from 0x8000
// up makes the value negative; unpacked masks after the shift and still gets it back. A level must
// fit in 16 bits.
std::int32_t packed(const WindowProcedure& p) { return static_cast<std::int32_t>(p.format) << 16 | (p.level & 0xFFFF); }
WindowProcedure unpacked(std::int32_t v) {
  return WindowProcedure{static_cast<int>(v & 0xFFFF), static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) >> 16) & 0xFFFF)};
}

// Clear stores a default WindowProcedure through the same path as Set. When the name cannot be
// resolved the function leaves before recording, so the old procedure stays and there is nothing
// to undo.
void set_application_control(const CommandLine& line, bool clear) {
  std::optional<WindowProcedure> p = WindowProcedure{};
  if (!clear) p = named_procedure(line);
  if (!p) return;
  record_reversible_state(kSetApplicationControl, packed(state().application_control), 0);
  state().application_control = *p;
}

void set_window_control(const CommandLine& line, bool clear) {
  std::optional<WindowProcedure> p = WindowProcedure{};
  if (!clear) p = named_procedure(line);
  if (!p) return;
  // The procedure belongs to the window in front at this moment, so its number is recorded with
  // the old procedure; another window may be in front when the undo runs. Without a window the
  // command does nothing and gives no message.
  const int window = windows().front_window();
  if (window == 0) return;
  record_reversible_state(kSetWindowControl, window, packed(windows().window_control_procedure(window)));
  windows().set_window_control_procedure(window, *p);
}

void set_timer(const CommandLine& line, bool clear) {
  const support::TimerProcedure& t = support::timer_procedure();
  // The timer's procedure goes beside the countdown so that the undo can set it again.
  std::uint8_t procedure[8];
  const std::uint32_t number = static_cast<std::uint32_t>(t.procedure_number);
  std::memcpy(procedure, &t.format_first_block, 4);
  std::memcpy(procedure + 4, &number, 4);
  record_reversible_state(kSetTimer, t.seconds_left, t.interval_seconds, procedure);
  // t refers to the live timer, so it had to be recorded before this stop. The old timer stops
  // even when the line then turns out to name no procedure.
  support::set_countdown_timer(0, 0, 0);
  if (clear) return;
  const std::optional<WindowProcedure> p = named_procedure(line);
  if (!p) return;
  const NumberParameter seconds = get_command_number_parameter(line, 1);
  // A low part of -1 means the parameter is one number, already complete in high. Otherwise the
  // two are bytes of one number: high 1 and low 44 give 1 * 256 + 44 = 300 seconds. An interval of
  // 0 leaves the timer off.
  const int interval = seconds.low == -1 ? seconds.high : seconds.high * 256 + seconds.low;
  if (interval >= 1) support::set_countdown_timer(p->format, p->level - kFirstProcedureLevel, interval);
}

// ---- Edit, Insert and Update files ----

void prepare_for_update(int command) {
  const int main = df::main_file();
  if (main == 0) {
    report_procedure_error(texts::kTextNoMainFile);
    return;
  }
  // The record carries no values: the undo of these three kinds only releases the semaphores and
  // does not bring back the earlier record.
  record_kind_only(static_cast<std::uint16_t>(command));
  release_all_semaphores();
  // Kinds 80, 81 and 82 become modes 1, 2 and 3. The locks of an earlier prepare were given up
  // just before, so two prepares never add up.
  state().prepare = static_cast<PrepareMode>(command - kEdit + 1);
  df::FileEntry& e = df::file_entry(main);
  if (command == kInsert) {
    df::clear_current_record(main);
    e.changed = true;
  } else if (command == kInsertWithCurrentValues) {
    // The values stay in the record while its location is emptied below, so the file has no
    // current record and update_files stores the values as a new one.
    df::settle_current_record(main);
    // A new record with the values as they stand.
    e.current = df::DataLocation{};
    e.has_record = false;
    e.changed = true;
  }
  // File 0 asks for the locks of every file. If they are not had, the mode goes back to kNone, so
  // a later Update files reports that nothing was prepared; the procedure learns of the failure
  // from the flag.
  const bool ok = data_entry_services().acquire_record_semaphores(RecordSemaphores::kLocks, 0, wait_for_semaphores());
  set_flag(ok);
  if (!ok) state().prepare = PrepareMode::kNone;
}

// Every file whose record Update files writes: the main file, then the connected ones.
std::vector<int> files_to_store(int main, bool inserting) {
  std::vector<int> files;
  // When inserting, the main file comes first whether or not it is marked changed, and the loop
  // then skips it so that it is not stored twice. With main file 3 and files 1, 3 and 5 changed,
  // an insert gives 3, 1, 5 and an edit gives 1, 3, 5.
  if (inserting) files.push_back(main);
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    if (e.changed && e.mode == df::kModeReadWrite && e.control_block != nullptr && (f != main || !inserting))
      files.push_back(f);
  }
  return files;
}

// The main record's connections follow the connected files' current records.
void connect_main_record(int main) {
  // For each connected file, the value the main record holds for the connection is compared with
  // the connected record's own value, and rewritten only if they differ: 12 held against 15
  // current stores 15. A connected file without a current record counts as 0, which removes the
  // link. An unchanged main record is therefore not marked for storing.
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const int c = f == main ? 0 : df::connection_of(f);
    if (c == 0) continue;
    std::uint32_t stored = 0;
    df::connection_value(main, c, true, stored);
    std::uint32_t current = 0;
    if (has_current_record(f)) df::connection_value(f, 0, true, current);
    if (stored != current) {
      df::connection_value(main, c, false, current);
      df::file_entry(main).changed = true;
    }
  }
}

void update_files(int command) {
  // The setting is read and switched back on before the first return, so turning it off holds for
  // one update at most, whichever way that update ends.
  const bool noted_write_back = state().write_back;
  state().write_back = true;
  if (state().prepare == PrepareMode::kNone) {
    report_procedure_error(kTextUpdateNotPrepared);
    return;
  }
  if (command == kUpdateFilesIfFlag && !flag()) {
    release_all_semaphores();
    return;
  }
  if (!data_entry_services().acquire_record_semaphores(RecordSemaphores::kDataFile, 0, wait_for_semaphores())) {
    // Nothing is kept half taken: the records being changed are let go with the update.
    set_flag(false);
    release_all_semaphores();
    return;
  }
  const int main = df::main_file();
  const bool inserting = state().prepare != PrepareMode::kEdit;
  // Must come before files_to_store: a changed connection marks the main record changed, and that
  // mark decides whether an edited main record is in the list.
  if (main != 0) connect_main_record(main);
  const std::vector<int> files = main == 0 ? std::vector<int>{} : files_to_store(main, inserting);
  // Under the data-file semaphore no other workstation stores meanwhile, so a key found free
  // here is still free when the record goes in; every file is tested before any is written.
  for (int f : files) {
    const bool new_record = f == main && inserting;
    // A changed file without a current record has nothing to update and is passed over in both
    // loops. Only the new main record may lack a location.
    if (!new_record && !has_current_record(f)) continue;
    if (duplicate_unique_key(f, windows().unique_indexes(f)) != 0) {
      support::show_error(texts::kTextDuplicateUniqueKey);
      set_flag(false);
      release_all_semaphores();
      return;
    }
  }
  bool stored = true;
  for (int f : files) {
    const bool new_record = f == main && inserting;
    if (!new_record && !has_current_record(f)) continue;
    const int r = df::store_record(new_record ? df::kRecordInsert : df::kRecordUpdate, f);
    if (r == texts::kTextDataFilesFull) {
      // Nothing of this record is on disk, and what was typed stays for another try.
      support::show_error(texts::kTextDataFilesFull);
      stored = false;
      break;
    }
    // Unlike full data files, another failure does not stop the loop: the remaining files are
    // still stored, and the flag tells the procedure that something failed.
    if (r != df::kRecordDone && r != df::kRecordRefused) stored = false;
  }
  // The blocks are written while the data-file semaphore is still held, before another workstation
  // can take it and read the files.
  if (noted_write_back) support::flush_all_blocks();
  release_all_semaphores();
  set_flag(stored);
}

// ---- Enter data ----

void enter_data(int level, int mode, int missing_text) {
  const int window = windows().front_window();
  if (window == 0) {
    report_procedure_error(missing_text);
    return;
  }
  // A window last used in another mode forgets its state, so that the level's first pass sets its
  // fields up for this mode.
  if (windows().entry_mode(window) != mode) windows().forget_entry_modes();
  push_procedure_level(level, 0);
  ProcedureLevel& top = top_procedure_level();
  // The event variables are recorded after the push and before event_reason is overwritten, so the
  // new level holds the values from before data entry. kEntryResultNone marks the coming pass as
  // the first.
  top.reversible = true;
  record_event_variables();
  calc::special_variables_state().event_reason = kEntryResultNone;
  procedure_shell_services().set_default_action(0);
}

// ---- The data-entry levels ----

void end_data_entry_level(int window, int result, bool ok_advises) {
  if (window != 0) {
    windows().show_default_button(window, result == kEntryResultOk);
    windows().set_waiting(window, false);
  }
  // The flag is true only for OK and is set before the pop, so the procedure below can test it as
  // soon as it continues.
  set_flag(result == kEntryResultOk);
  if (ok_advises && result == kEntryResultOk) calc::exchange_services().send_pending_advises();
  pop_procedure_stack(stack_depth());
}

// One pass of a data-entry level, where ch is 50 for Enter data, 51 for Prompted find and 52 for
// Import data. OK and Cancel end the level; with other results it stays on the stack and field
// entry starts again. A window that has gone counts as Cancel, so the level cannot wait for input
// that nobody can give.
void run_data_entry_level(int ch) {
  int result = calc::special_variables_state().event_reason;
  const int window = windows().front_window();
  if (window == 0) result = kEntryResultCancel;
  if (ch == 51) {
    const int main = df::main_file();
    FindTarget target = main != 0 ? find_target(main) : FindTarget{};
    if (result == kEntryResultNone && main != 0) {
      // The first pass forgets the index of an earlier find, so OK without an indexed field chosen
      // this time gives the message instead of repeating the old search.
      target.index = 0;
      set_find_target(main, target);
    } else if (result == kEntryResultOk) {
      if (target.index == 0 || target.file == 0) {
        support::show_error(kTextMenuNoFindField);
        result = kEntryResultRemain;
      } else {
        // A loop count of 1 asks for an exact match. If the value sought is 120 and the file goes
        // from 110 to 125, the find gives kRecordNextGreater: 125 is accepted in an ordinary find
        // and reported as no match in an exact one.
        const bool exact = top_procedure_level().loop_count == 1;
        const int r = df::fproc(df::kRecordFind, target.file, target.index);
        if (r == df::kRecordDone || (r == df::kRecordNextGreater && !exact)) {
          df::read_connected_records();
        } else {
          support::show_error(kTextNoMatchingRecord);
          result = kEntryResultRemain;
        }
      }
    }
    // After a failed find or Cancel the main file and its connected files are all cleared, so that
    // no record of an earlier find stays on show beside an empty main record.
    if ((result == kEntryResultRemain || result == kEntryResultCancel) && main != 0) {
      df::clear_current_record(main);
      for (int f = 1; f <= df::highest_file_number(); ++f)
        if (f != main && df::connection_of(f) != 0) df::clear_current_record(f);
      if (window != 0) windows().redraw_fields(window);
    }
  }
  if (result == kEntryResultOk || result == kEntryResultCancel) {
    if (ch == 52) advance_prepared_import();
    end_data_entry_level(window, result, ch == 50);
    return;
  }
  // Levels 50, 51 and 52 give entry modes 1, 2 and 3, the same values enter_data is given for
  // Enter data (1) and Import data (3).
  const int mode = ch - 49;
  if (result == kEntryResultNone) windows().clear_visited_marks(window);
  if (result == kEntryResultNone || windows().entry_mode(window) != mode) windows().set_entry_mode(window, mode);
  if (ch == 52) {
    // The walk goes on once the control procedures it pushed have run.
    const int walked = import_window_fields().walk_fields(window, result);
    if (walked == kEntryResultOk || walked == kEntryResultCancel) {
      advance_prepared_import();
      end_data_entry_level(window, walked, false);
    }
    return;
  }
  procedure_shell_services().close_owned_tool_windows(0);
  windows().activate(window);
  // The level is made the run base and then left on the stack while the user types.
  set_run_base(stack_depth());
  windows().set_waiting(window, true);
  set_main_loop_request(kRequestStartFieldEntry);
}

// The standard Commands menu: one command per pass, the state in the level's next-line word
// and, for the changes, the saved wait setting in its loop-count word (1 + the setting).
void run_command(int number, unsigned options = 0) {
  // The line carries no text, only the number and options. The command runs at once and may push
  // or end levels, so callers must not use a level reference after this call.
  CommandLine line{CommandLine::make_word(number, 0, options), 0, {}};
  execute_command_line(line);
}


// next_line holds the step to run on the next pass. Edit (ch 5) goes 0: check and prepare, 1:
// redraw, 2: Enter data, 3: Update files or clear, 4: finish. The single commands (2, 3, 4, 8 and
// 9) jump from 0 to 4. Each step is stored before its command runs, because Enter data pushes a
// level of its own and this one continues only when that has ended.
void run_commands_menu_state(int ch) {
  ProcedureLevel& level = top_procedure_level();
  const std::uint32_t serial = level.serial;
  const bool changes = ch >= 5 && ch <= 7;
  // The level the commands were run from, when it is still on top.
  auto same_level = [serial]() -> ProcedureLevel* {
    if (stack_depth() == 0 || top_procedure_level().serial != serial) return nullptr;
    return &top_procedure_level();
  };
  auto set_state = [&](int s) {
    if (ProcedureLevel* l = same_level()) l->next_line = static_cast<std::uint16_t>(s);
  };
  // A count of 1 restores off and 2 restores on; 0 means that nothing was saved yet. It has to run
  // before end_level, since the value is lost with the level.
  auto restore_wait = [&] {
    if (ProcedureLevel* l = same_level(); l && changes && l->loop_count > 0) set_wait_for_semaphores(l->loop_count > 1);
  };
  auto end_level = [&] {
    if (same_level()) pop_procedure_stack(stack_depth());
  };
  // These are plain message boxes, not procedure errors: the menu's user did nothing wrong.
  auto refuse = [&](int text) {
    support::show_error(text);
    end_level();
  };
  switch (level.next_line) {
    case 0: {
      const int main = df::main_file();
      if (main == 0) return refuse(kTextMenuNoMainFile);
      if (ch != 9 && windows().front_window() == 0) return refuse(kTextMenuNoWindow);
      if ((ch >= 5 && ch <= 8) && df::file_entry(main).mode != df::kModeReadWrite) return refuse(kTextMenuNotReadWrite);
      // Edit and Delete work on an existing record, so the current record is settled before it is
      // looked for. Inserts need none.
      if (ch == 5 || ch == 8) {
        df::settle_current_record(main);
        if (!has_current_record(main)) return refuse(kTextMenuNoRecord);
      }
      if (changes) {
        level.loop_count = static_cast<std::uint16_t>(1 + (wait_for_semaphores() ? 1 : 0));
        // Waiting is switched on for the whole sequence, so a record held by another user makes
        // the menu command wait rather than fail at once.
        set_wait_for_semaphores(true);
        level.next_line = 1;
        run_command(ch == 5 ? kEdit : ch == 6 ? kInsert : kInsertWithCurrentValues);
        return;
      }
      level.next_line = 4;
      const int command = ch == 2 ? kCmdNext : ch == 3 ? kCmdPrevious : ch == 4 ? kCmdPromptedFind
                          : ch == 8 ? kCmdDeleteConfirmed : kCmdClearMainConnected;
      run_command(command);
      return;
    }
    case 1:
      // The prepare failed, for example because the user broke off the wait for a lock; the level
      // ends without opening data entry.
      if (!flag()) {
        restore_wait();
        end_level();
        return;
      }
      set_state(2);
      run_command(kCmdRedrawWindows, 1);
      return;
    case 2:
      set_state(3);
      run_command(kEnterData);
      return;
    case 3:
      set_state(4);
      // The flag here is the result of Enter data: OK stores the records, Cancel throws the
      // entries away by clearing the main and connected files.
      run_command(flag() ? kUpdateFiles : kCmdClearMainConnected);
      return;
    default: {
      if ((ch == 2 || ch == 3) && !flag()) support::beep();
      release_all_semaphores();
      restore_wait();
      set_state(5);
      run_command(kCmdRedrawWindows, 1);
      end_level();
      return;
    }
  }
}

}  // namespace

support::ServiceSlot<EnterDataWindows> enter_data_windows{"proc.enter_data_windows"};

PrepareMode prepare_mode() { return state().prepare; }
void end_prepare_mode() { state().prepare = PrepareMode::kNone; }

WindowProcedure application_procedure() { return state().application_control; }

void end_locked_record_work(int file) {
  df::FileEntry& e = df::file_entry(file);
  // Only a record that is both locked and current is reloaded. If the reload fails, the file is
  // left with neither a record nor a lock, so no lock outlives the record it was for.
  if (e.locked.empty() || e.current.empty()) return;
  if (df::fproc(df::kRecordReload, file, 0) != df::kRecordDone) {
    df::clear_current_record(file);
    df::unlock_file_record(file);
  }
}

int duplicate_unique_key(int file, std::uint32_t indexes) {
  if (indexes == 0) return 0;
  const df::FileEntry& e = df::file_entry(file);
  const df::FileControlBlock* cb = e.control_block.get();
  if (cb == nullptr || e.mode != df::kModeReadWrite) return 0;
  // Bit i of indexes stands for index i, so a mask of 8 tests index 3 alone. Index 1 is never
  // tested and none above 25 is. The result is the first index with a duplicate, or 0, which is
  // also given for a file that is not open for read and write.
  for (int i = 2; i <= cb->index_count && i <= 25; ++i) {
    // The record's own entry does not count: an edited record keeping its value is no
    // duplicate of itself.
    if ((indexes & (1u << i)) != 0 && df::test_key_of_other_record(file, i) == df::kRecordDone) return i;
  }
  return 0;
}

void run_enter_data_command(CommandLine& line) {
  const int n = line.number();
  switch (n) {
    case kSetApplicationControl: set_application_control(line, false); return;
    case kClearApplicationControl: set_application_control(line, true); return;
    case kEdit:
    case kInsert:
    case kInsertWithCurrentValues: prepare_for_update(n); return;
    case kEnterData: enter_data(kEnterDataLevel, 1, kTextEnterDataNoWindow); return;
    case kUpdateFiles:
    case kUpdateFilesIfFlag: update_files(n); return;
    case kSetWindowControl: set_window_control(line, false); return;
    case kClearWindowControl: set_window_control(line, true); return;
    case kSetTimer: set_timer(line, false); return;
    case kClearTimer: set_timer(line, true); return;
    case kDoNotWait:
    case kWait:
      // Both commands are recorded under the kind of Do not wait, so one undo that restores the
      // old setting serves them both.
      record_reversible_state(kDoNotWait, wait_for_semaphores() ? 1 : 0, 0);
      set_wait_for_semaphores(n == kWait);
      return;
    case kCancelPrepare: release_all_semaphores(); return;
    case kSendToRemote: {
      const int result = calc::exchange_services().send_remote_command(
          std::span(reinterpret_cast<const std::uint8_t*>(line.text.data()), line.text.size()));
      // Results below -100 are message numbers; the others only say yes or no.
      if (result < -100) {
        report_procedure_error(-result);
        return;
      }
      set_flag(result >= 0);
      return;
    }
    case kImportData:
      enter_data(kImportDataLevel, 3, kTextImportNoWindow);
      begin_import_record();
      return;
    case kEndImport:
    case kPrepareImportFromFile:
    case kPrepareImportFromPort:
    case kPrepareImportFromClient:
    case kImportFieldFromFile:
    case kImportFieldFromPort: run_import_command(line); return;
    // Each number that the dispatch table sends to this group has a case above, so this is reached
    // only by a direct call with another number.
    default: report_command_not_available(n); return;
  }
}

void run_commands_menu_action(int level_number) {
  // The last two digits choose the action: level 5051 gives 51, the prompted find.
  const int ch = level_number % 100;
  if (ch >= 50 && ch <= 52) return run_data_entry_level(ch);
  // Level 53 lies under the command of a prompt. When it is run, that command is over, and the
  // level has only to be removed.
  if (ch == 53) return pop_procedure_stack(stack_depth());
  if (ch == 54) {
    drop_top_level();
    set_main_loop_request(kRequestStartFieldEntry);
    return;
  }
  if (ch == kCommandsMenuSetMainFile % 100) {
    // This level goes first, so the one pushed next takes its place instead of returning to it.
    // Without open data files there is no main file to choose, and the data-file dialog comes
    // instead.
    drop_top_level();
    push_procedure_level(df::data_files_open() ? 101 : kDataFileDialogCommand, 0);
    return;
  }
  if (ch >= 2 && ch <= 9) return run_commands_menu_state(ch);
  // A number without an action is dropped too; left on top it would be run again and again.
  drop_top_level();
}

void install_enter_data_command_handlers() {
  install_command_handler(CommandHandlerId::kEnterData,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_enter_data_command(line); });
  set_reversal_undo(kSetApplicationControl, [](const ReversalRecord& r) { state().application_control = unpacked(r.value_a); });
  for (std::uint16_t kind : {std::uint16_t{kEdit}, std::uint16_t{kInsert}, std::uint16_t{kInsertWithCurrentValues}})
    set_reversal_undo(kind, [](const ReversalRecord&) { release_all_semaphores(); });
  set_reversal_undo(kSetWindowControl, [](const ReversalRecord& r) {
    // The windows service may no longer be installed when an undo runs, so it is asked for first.
    if (enter_data_windows.installed()) windows().set_window_control_procedure(r.value_a, unpacked(r.value_b));
  });
  set_reversal_undo(kSetTimer, [](const ReversalRecord& r) {
    std::uint32_t format = 0;
    std::uint32_t number = 0;
    // These are the 8 bytes set_timer wrote, the format and then the procedure number. Data of
    // another size leaves the format 0, and the timer stays off.
    if (r.data.size() == 8) {
      std::memcpy(&format, r.data.data(), 4);
      std::memcpy(&number, r.data.data() + 4, 4);
    }
    support::set_countdown_timer(0, 0, 0);
    if (r.value_b < 1 || format == 0) return;
    support::set_countdown_timer(format, static_cast<int>(number), r.value_b);
    // Set after the start, so that the timer goes on where it was: an interval of 300 with 40
    // seconds left fires after 40 seconds and not after 300.
    support::timer_procedure().seconds_left = r.value_a;
  });
  set_reversal_undo(kDoNotWait, [](const ReversalRecord& r) { set_wait_for_semaphores(r.value_a != 0); });
}

void reset_enter_data_state() { state() = EnterDataState{}; }

}  // namespace z5::proc
