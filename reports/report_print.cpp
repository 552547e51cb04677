// The report run: the steps every report is driven through, and the Print report command,
// which reads the main file's records in index order or sorts them in memory first.
#include <algorithm>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/calc/current_search.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/procedure_stack.h"
#include "reports/page_buffer.h"
#include "reports/report_run.h"
#include "reports/screen_report.h"
#include "shell/app/dispatcher.h"
#include "shell/app/working_message.h"

namespace z5::reports {

namespace {

constexpr int kDataFileSelection = 51;  // the program command that asks for the data files

// The main file's record and its state as a procedure left them (an Edit may hold values not
// yet stored): a report step prints that record and stores totals into fields, and puts
// everything back afterwards.
class MainRecordKeeper {
 public:
  MainRecordKeeper() : file_(datafile::main_file()) {
    if (file_ < 1 || !datafile::valid_file_number(file_)) {
      file_ = 0;
      return;
    }
    datafile::FileEntry& e = datafile::file_entry(file_);
    if (e.control_block == nullptr) {
      file_ = 0;
      return;
    }
    buffer_ = e.control_block->buffer;
    loaded_length_ = e.control_block->loaded_length;
    current_ = e.current;
    sequence_ = e.sequence;
    changed_ = e.changed;
    has_record_ = e.has_record;
  }
  ~MainRecordKeeper() {
    if (file_ == 0 || !datafile::valid_file_number(file_)) return;
    datafile::FileEntry& e = datafile::file_entry(file_);
    if (e.control_block == nullptr || e.control_block->buffer_locks > 0) return;
    if (datafile::main_file() != file_) datafile::set_main_file(file_);
    e.control_block->buffer = buffer_;
    e.control_block->loaded_length = loaded_length_;
    e.current = current_;
    e.sequence = sequence_;
    e.changed = changed_;
    e.has_record = has_record_;
  }
  MainRecordKeeper(const MainRecordKeeper&) = delete;
  MainRecordKeeper& operator=(const MainRecordKeeper&) = delete;

 private:
  int file_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t loaded_length_ = 0;
  datafile::DataLocation current_;
  std::uint32_t sequence_ = 0;
  bool changed_ = false;
  bool has_record_ = false;
};

// The working message the print opened itself: its text replaced, or closed with 0.
struct PrintStatus {
  bool owned = false;
  void show(int text) {
    if (!owned) return;
    if (text == 0) {
      if (shell::working_message_open()) shell::close_working_message();
      return;
    }
    if (!shell::working_message_open()) {
      shell::open_working_message(shell::WorkingSize::large, shell::WorkingPlace::above_main_bottom,
                                  shell::CancelButton::yes, shell::RecordCount::yes, 0, 0, text);
    } else {
      support::string_to_text_buffer(support::get_resource_text(text));
      shell::set_working_message_text(shell::working_message_window());
      shell::show_working_count(-shell::working_count());
    }
  }
  void count(int n) {
    if (owned && shell::working_message_open()) shell::show_working_count(n);
  }
};

int status_text_of_destination() {
  const ReportGlobals& g = report_globals();
  switch (g.destination) {
    case calc::kDestinationScreen: return g.preview ? 9115 : 9105;
    case calc::kDestinationFile: return 9103;
    case calc::kDestinationClipboard: return 9104;
    default: return 9102;
  }
}

// Makes the record found at `at` with `sequence` current in the main file; false when its
// place no longer holds that record (deleted, or reused by another workstation meanwhile).
bool make_current(int file, const datafile::DataLocation& at, std::uint32_t sequence) {
  datafile::FileEntry& e = datafile::file_entry(file);
  e.current = at;
  e.sequence = sequence;
  if (datafile::fproc(datafile::kRecordReload, file, 0) != datafile::kRecordDone) return false;
  datafile::read_connected_records();
  return true;
}

}  // namespace

void run_report_step(int step) {
  ReportGlobals& g = report_globals();
  if (step == 0) {
    if (g.state) close_report_destination();
    create_report_state();
  } else if (!g.in_progress || report_state() == nullptr) {
    return;
  }
  MainRecordKeeper keeper;
  ReportBusy busy;
  if (step == 0) {
    if (!start_report()) return;
  } else if (step == 1) {
    if (!g.cancelled) {
      print_report_record();
      ReportState* s = report_state();
      if (s != nullptr && g.destination == calc::kDestinationScreen && s->screen && s->screen->write_enabled) {
        write_screen_lines();
      }
    }
  } else if (step == 3) {
    end_report();
    return;
  } else {
    return;
  }
  if (!g.cancelled) emit_report_page();
  if (g.cancelled && g.in_progress) {
    g.in_progress = false;
    close_report_destination();
  }
}

void print_report(int level_number) {
  ReportGlobals& g = report_globals();
  if (!datafile::data_files_open()) {
    // The print waits below the data-file selection; when that brings no data files, the
    // print ends instead of asking again for ever.
    static std::uint32_t asked_serial = 0;
    const bool on_stack = proc::stack_depth() > 0 && proc::top_procedure_level().number == level_number;
    if (on_stack && proc::top_procedure_level().serial != asked_serial) {
      asked_serial = proc::top_procedure_level().serial;
      proc::push_procedure_level(kDataFileSelection, 0);
      return;
    }
    if (on_stack) proc::drop_top_level();
    calc::set_procedure_flag(false);
    return;
  }
  if (proc::stack_depth() > 0 && proc::top_procedure_level().number == level_number) proc::drop_top_level();
  // The record in hand (an Edit's unsaved values with it) is the one in hand after the print.
  MainRecordKeeper keeper;
  const int option = level_number % 100;
  bool use_search = false;
  if (option == 0) {
    if (!calc::current_search_installed()) calc::set_current_search();
    use_search = calc::current_search_installed();
  } else if (option == 2) {
    use_search = calc::current_search_installed() || calc::set_current_search();
  }
  if (g.in_progress && g.page_number > 0) run_report_step(3);

  PrintStatus status;
  // The progress shows in the program's working message, which stands in its main window.
  status.owned = !shell::working_message_open() && shell::main_window() != 0;
  const int main_before = datafile::main_file();
  int message = 0;
  auto finish = [&] {
    if (g.in_progress) run_report_step(3);
    if (datafile::main_file() != main_before && main_before >= 1) datafile::set_main_file(main_before);
    status.show(0);
    calc::set_procedure_flag(message == 0);
    if (message > 0) support::show_error(message);
  };

  if (g.current_report == 0) {
    message = 8154;
  } else if (g.destination == calc::kDestinationFile && support::slot_handle(support::kOutputSlot) <= 0) {
    message = 8159;
  } else if (g.destination == calc::kDestinationPort && support::slot_handle(support::kCommSlot) <= 0 &&
             port_descriptor() < 0) {
    message = 8162;
  }
  if (message != 0) return finish();

  // The report main file.
  const int report_main = g.current.main_file;
  if (report_main >= 1 && report_main <= datafile::highest_file_number()) {
    if (datafile::file_entry(report_main).format_block == 0 || datafile::file_entry(report_main).mode >= datafile::kModeMemoryOnly) {
      message = 8157;
      return finish();
    }
    datafile::set_main_file(report_main);
  }
  const int main = datafile::main_file();
  if (main < 1) {
    message = 8156;
    return finish();
  }

  // What to read through: the main file in record order, or the index of a single
  // ascending sort field of the main file itself. A connected file's index would reach only
  // the main records connected to something: those reports are sorted in memory instead.
  const std::vector<SortKeyPart> parts = sort_key_parts();
  int index = 0;
  bool sort = !parts.empty();
  if (parts.size() == 1 && !parts[0].descending && !parts[0].upper_case && parts[0].file == main) {
    const int i = datafile::index_number_of_field(main, parts[0].field);
    if (i != 0) {
      datafile::FileControlBlock& cb = datafile::get_file_control_block(main);
      const int field_length = cb.field(parts[0].field).length;
      if (i == 1 || cb.index(i).entry_size == field_length + datafile::kSequenceBytes) {
        index = i;
        sort = false;
      }
    }
  }
  const datafile::SearchTest test = use_search ? datafile::SearchTest::kInstalled : datafile::SearchTest::kNone;

  std::vector<SortEntry> entries;
  if (sort) {
    status.show(9100);
    int r = datafile::find_record(datafile::kRecordFirst, datafile::KeyMatch::kAny, test, main, 0);
    int read = 0;
    while (r == datafile::kFindFound) {
      const datafile::FileEntry& e = datafile::file_entry(main);
      entries.push_back({e.current, e.sequence, build_sort_key(parts)});
      if (++read % 20 == 0) {
        status.count(20);
        if (support::interruption_requested()) {
          message = -1;
          return finish();
        }
      }
      r = datafile::find_record(datafile::kRecordNext, datafile::KeyMatch::kAny, test, main, 0);
    }
    if (r == datafile::kFindInterrupted) {
      message = -1;
      return finish();
    }
    status.show(9101);
    sort_report_entries(parts, entries);
  }

  status.show(status_text_of_destination());
  run_report_step(0);
  if (!g.in_progress) {
    message = -1;
    return finish();
  }
  if (sort) {
    for (const SortEntry& entry : entries) {
      status.count(1);
      if (support::interruption_requested()) {
        cancel_report();
        message = -1;
        break;
      }
      // A record deleted meanwhile, its place perhaps holding another record now, is left out.
      if (!make_current(main, entry.at, entry.sequence)) continue;
      run_report_step(1);
      if (!g.in_progress) {
        message = -1;
        break;
      }
    }
  } else {
    int r = datafile::find_record(datafile::kRecordFirst, datafile::KeyMatch::kAny, test, main, index);
    while (r == datafile::kFindFound) {
      status.count(1);
      if (support::interruption_requested()) {
        cancel_report();
        message = -1;
        break;
      }
      run_report_step(1);
      if (!g.in_progress) {
        message = -1;
        break;
      }
      r = datafile::find_record(datafile::kRecordNext, datafile::KeyMatch::kAny, test, main, index);
    }
    if (r == datafile::kFindInterrupted) {
      cancel_report();
      message = -1;
    }
  }
  finish();
}

}  // namespace z5::reports
