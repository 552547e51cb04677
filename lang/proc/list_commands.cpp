// The list commands, the builds and Sort list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/appfile/charmap.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/datafile_semaphore.h"
#include "core/datafile/find.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/record_locks.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "core/support/upcalls.h"
#include "lang/calc/current_search.h"
#include "lang/calc/field_names.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/working_value.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/codepage.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

// Runs the list commands, the list builds and Sort list on the current list, routed by command
// number from the handlers installed at the end. Lines and fields trade values: loading a line
// fills the fields its columns name, and appending or storing a line takes those fields' present
// values, so a build sets fields and then appends. prepare_build_list hands the old lines and
// descriptor to the reversal records before it clears a list, and reverse_list_record puts them
// back. A sort keeps its state in a SortRun that sort_state points to while the sort runs, so
// nested comparisons use the same ranks.
constexpr int kBuildExportList = 9;
constexpr int kMergeList = 16;
constexpr int kSwapLists = 17;
constexpr int kSetCurrentList = 260;
constexpr int kDefineList = 261;
constexpr int kClearList = 262;
constexpr int kLoadFromList = 263;
constexpr int kReplaceLine = 264;
constexpr int kAddLine = 265;
constexpr int kInsertLine = 266;
constexpr int kDeleteLine = 267;
constexpr int kClearLine = 268;
constexpr int kBuildFromFile = 269;
constexpr int kBuildMenuList = 270;
constexpr int kBuildInstalledMenus = 275;
constexpr int kBuildOpenWindows = 276;
constexpr int kSetFinalLine = 278;
constexpr int kSearchList = 279;

// Kinds under which list state is recorded for reversal and handed back to reverse_list_record.
// They are a separate numbering from the commands: 261 is a list's saved lines here, but Define
// list as a command.
constexpr int kKindCurrentList = 260;
constexpr int kKindListLines = 261;
constexpr int kKindListDescriptor = 262;
constexpr int kKindListPages = 263;

// Export format names are taken from this range of resource texts in order, and the first empty
// text ends the build early.
constexpr int kFirstExportText = 10001;
constexpr int kLastExportText = 10020;
// The builds pass their values to append_list_line through these string variables: kS5 takes a
// format, menu or window name, kS1 its description and kS4 an export text.
constexpr int kS1 = calc::kFirstStringVariable;
constexpr int kS4 = calc::kFirstStringVariable + 3;
constexpr int kS5 = calc::kFirstStringVariable + 4;

ListServices& services() { return list_services(); }

bool interruption_ends() { return services().interruption_ends_procedures(); }

// The sort's progress step divides its counter by 100 and can come out as 0, which is dropped
// here.
void add_to_working_count(int n) {
  if (n > 0) services().add_to_working_count(n);
}

// Uses the search already installed, or else tries to install one. On false the callers drop the
// test and take every line or record they read.
bool search_ready() { return calc::current_search_installed() || calc::set_current_search(); }

// The list number of a plain-number parameter; 0 when the parameter is no plain number.
int list_number_parameter(const CommandLine& line) {
  // A low part of -1 marks a plain number held in the high part. With any other low part the
  // parameter names a field, as Build list from file reads it.
  const NumberParameter p = get_command_number_parameter(line, 1);
  return p.low == -1 ? p.high : 0;
}

// The line a line command works on (see the command notes above each use).
int command_line_number(const CommandLine& line) {
  // No calculation, a negative value or one that rounds down to 0 gives the current line, which
  // may itself be 0. A value above maximum_lines gives one past it: with a maximum of 100, 250
  // becomes 101 and 7.9 becomes 7. The result is not checked against line_count, so callers must
  // test it themselves.
  const ListDescriptor& d = list_descriptor(current_list());
  if (line.text.empty()) return d.current_line;
  evaluate_command_calculation(line, 0, 0);
  const double v = calc::working_value().real;
  if (v < 0) return d.current_line;
  if (v > d.maximum_lines) return d.maximum_lines + 1;
  const int n = static_cast<int>(std::floor(v));
  return n == 0 ? d.current_line : n;
}

// Copies line `from` onto line `to` through a one-line buffer (expanded memory maps only one
// line's pages at a time).
void copy_line(int list, int from, int to, std::vector<std::uint8_t>& buffer) {
  if (read_list_line(list, from, buffer)) write_list_line(list, to, buffer);
}

// The text goes through the shared working value into a field of the special file, so whatever the
// working value held before is lost.
void set_string_variable(int field, std::string_view text) {
  calc::working_value().set_text(text);
  calc::field_value(-calc::kAsText, calc::kSpecialFile, field);
}

// Lets the builds leave a string variable untouched when the list has no column to receive it.
bool list_has_column(int list, int file, int field) {
  const ListDescriptor& d = list_descriptor(list);
  for (int c = 0; c < d.column_count; ++c) {
    if (d.columns[static_cast<std::size_t>(c)].file == file && d.columns[static_cast<std::size_t>(c)].field == field) return true;
  }
  return false;
}

// Gives the current list a single character column at offset 0, so the line width equals the
// column's length. The old definition is recorded by prepare_build_list first, so the change can
// be reversed.
void redefine_with_one_column(int field, int length) {
  prepare_build_list(true);
  ListDescriptor& d = list_descriptor(current_list());
  d.columns[0] = ListColumn{static_cast<std::uint8_t>(calc::kSpecialFile), static_cast<std::uint8_t>(field),
                            static_cast<std::uint8_t>(calc::kCharacter), 0, static_cast<std::uint8_t>(length), 0, 0};
  d.column_count = 1;
  d.width = static_cast<std::uint16_t>(length);
}

void release_semaphores() { release_all_semaphores(); }

// ---- Line commands ----

void run_set_current_list(const CommandLine& line) {
  // The number in force is recorded before it changes, because the undo passes this value straight
  // to set_current_list.
  record_reversible_state(kKindCurrentList, current_list(), 0);
  const int list = list_number_parameter(line);
  if (list < 1 || list > kListTotal) {
    report_procedure_error(texts::kTextBadListNumber);
    return;
  }
  set_current_list(list);
}

void run_add_or_insert(const CommandLine& line) {
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  const int old_count = d.line_count;
  int n = line.number() == kAddLine ? old_count + 1 : command_line_number(line);
  // A missing current line, or a number past the end, turns Insert into Add.
  if (n == 0 || n > old_count + 1) n = old_count + 1;
  if (!append_list_line()) {
    calc::set_procedure_flag(false);
    return;
  }
  if (n <= old_count) {
    std::vector<std::uint8_t> buffer(d.width);
    for (int k = old_count; k >= n; --k) copy_line(list, k, k + 1, buffer);
    store_list_line(list, n);
  }
  calc::set_procedure_flag(true);
}

void run_delete_line(const CommandLine& line) {
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  const int n = command_line_number(line);
  if (n == 0 || n > d.line_count) {
    calc::set_procedure_flag(false);
    return;
  }
  std::vector<std::uint8_t> buffer(d.width);
  for (int k = n; k < d.line_count; ++k) copy_line(list, k + 1, k, buffer);
  --d.line_count;
  if (d.current_line > d.line_count) d.current_line = d.line_count;
  calc::set_procedure_flag(true);
}

// Sets the line count outright, cutting the list or lengthening it with cleared lines. The store
// is resized before any count changes, so a failed allocation leaves the descriptor's counts as
// they were.
void run_set_final_line(const CommandLine& line) {
  evaluate_command_calculation(line, 0, 0);
  const double v = calc::working_value().real;
  if (v < 0 || v > kMaxListLineCount) {
    report_procedure_error(texts::kTextBadFinalLine);
    return;
  }
  const int n = static_cast<int>(std::floor(v));
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  const int old_count = d.line_count;
  if (!resize_list_exactly(list, n)) {
    report_procedure_error(texts::kTextListMemory);
    return;
  }
  for (int k = old_count + 1; k <= n; ++k) clear_list_line_values(list, k);
  d.line_count = static_cast<std::uint16_t>(n);
  // Keeps the current line within the new count and raises the maximum when the new count exceeds
  // it.
  if (d.current_line > n) d.current_line = static_cast<std::uint16_t>(n);
  if (d.maximum_lines < n) d.maximum_lines = static_cast<std::uint16_t>(n);
}

void run_search_list(const CommandLine& line) {
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  const bool search = search_ready();
  calc::set_procedure_flag(false);
  const int start = line.option(1) ? 1 : d.current_line + 1;
  // The scan below overwrites the fields, so their values are put away first for
  // load_current_list_line to bring back.
  store_current_list_line(list);
  for (int k = start; k <= d.line_count; ++k) {
    // Interruption is tested at each line number divisible by 100; ending here leaves the flag
    // false.
    if (k % 100 == 0 && interruption_ends()) {
      quit_all_procedures();
      return;
    }
    load_list_line(list, k);
    if (!search || calc::test_current_search()) {
      d.current_line = static_cast<std::uint16_t>(k);
      calc::set_procedure_flag(true);
      return;
    }
  }
  load_current_list_line(list);
}

// Merge passes the other list's lines through the fields: loading a line fills them, the search
// tests them, and append_list_line adds them to the current list. The two lists must differ, which
// is checked before anything changes.
void run_merge_or_swap(const CommandLine& line) {
  const int other = list_number_parameter(line);
  const int list = current_list();
  if (other < 1 || other > kListTotal) {
    report_procedure_error(texts::kTextBadListNumber);
    return;
  }
  if (other == list) {
    report_procedure_error(texts::kTextMergeSameList);
    return;
  }
  if (line.number() == kSwapLists) {
    // The descriptors carry the column definitions and line counts, so these change places without
    // any line being copied. Page maps are kept outside the descriptor and need their own swap.
    std::swap(list_descriptor(list), list_descriptor(other));
    if (list_page_count(list) > 0 || list_page_count(other) > 0) swap_list_page_maps(list, other);
    return;
  }
  // Option 1 empties the current list and gives it the other list's columns, offsets and width, so
  // the lines that follow fit column for column.
  if (line.option(1)) {
    clear_list(list, true);
    ListDescriptor& d = list_descriptor(list);
    const ListDescriptor& m = list_descriptor(other);
    d.columns = m.columns;
    d.column_count = m.column_count;
    d.width = m.width;
  }
  const bool search = line.option(2) && search_ready();
  const int count = list_descriptor(other).line_count;
  // Loading the other list's lines overwrites the fields its columns name; their values are stored
  // here and loaded back after the loop.
  store_current_list_line(other);
  for (int k = 1; k <= count; ++k) {
    if (k % 20 == 0 && interruption_ends()) {
      quit_all_procedures();
      return;
    }
    load_list_line(other, k);
    if (search && !calc::test_current_search()) continue;
    // A list that cannot grow ends the merge but keeps the lines added so far.
    if (!append_list_line()) break;
  }
  load_current_list_line(other);
}

// ---- Build commands ----

void run_clear_list(const CommandLine& line) {
  if (!line.option(1)) {
    prepare_build_list(false);
    return;
  }
  // prepare_build_list works on the current list, so each list is made current in turn and the
  // caller's choice is put back at the end.
  const int current = current_list();
  for (int list = 1; list <= kListTotal; ++list) {
    set_current_list(list);
    prepare_build_list(false);
  }
  set_current_list(current);
}

// Appends one line per record found, reading through find_record so that its file, index, key
// match and search decide which records count. The flag becomes true at the end even if no record
// was found or the list filled up; an interrupted find leaves it unset and quits the procedures.
void run_build_from_file(const CommandLine& line) {
  const int main = df::main_file();
  if (main == 0) {
    report_procedure_error(texts::kTextNoMainFile);
    return;
  }
  release_semaphores();
  const bool exact = line.option(1);
  const bool search = line.option(2) && search_ready();
  const NumberParameter p = get_command_number_parameter(line, 1);
  int file = main;
  int index = 0;
  // A field parameter names the index to read by: high is the file, low the field. The field must
  // be indexed, and a file other than the main one must be connected.
  if (p.low > 0) {
    file = p.high;
    index = df::index_number_of_field(file, p.low);
    if (index == 0 || (file != main && df::connection_of(file) == 0)) {
      report_procedure_error(texts::kTextBuildListNoIndex);
      return;
    }
  } else if (exact) {
    // An exact match compares index keys, so it cannot run without an indexed field.
    report_procedure_error(texts::kTextBuildListNoIndex);
    return;
  }
  const bool quiet = services().working_message_open() || procedure_shell_services().report_window_open();
  if (!quiet) procedure_shell_services().show_wait_cursor();
  // The expanded-memory setting outlives this command, so the old value is kept and put back after
  // the loop. Without option 3 it is turned off while the list is built.
  const bool saved_ems = list_ems_access();
  if (!line.option(3)) set_list_ems_access(false);
  int lines = 0;
  const df::KeyMatch keys = exact ? df::KeyMatch::kSameKey : df::KeyMatch::kAny;
  const df::SearchTest test = search ? df::SearchTest::kInstalled : df::SearchTest::kNone;
  int result = df::find_record(exact ? df::kRecordFind : df::kRecordFirst, keys, test, file, index);
  while (result == df::kFindFound) {
    if (!append_list_line()) break;
    // Progress is reported in tens: 25 records add 10 twice, and the last 5 are not reported.
    if (++lines % 10 == 0) add_to_working_count(10);
    result = df::find_record(df::kRecordNext, keys, test, file, index);
  }
  set_list_ems_access(saved_ems);
  if (df::data_semaphore_count() > 0) df::release_data_semaphore(true);
  if (result == df::kFindInterrupted) {
    quit_all_procedures();
    return;
  }
  calc::set_procedure_flag(true);
}

void run_build_format_list(const CommandLine& line) {
  // Maps commands 270 to 274 to the format kinds for_each_format expects: 270 gives 5, 271 gives 2
  // and 274 gives 1. The dispatcher admits just these five numbers, which keeps the index in
  // range.
  static constexpr int kKinds[] = {5, 2, 3, 4, 1};
  if (line.option(1)) redefine_with_one_column(kS5, 15);
  const int list = current_list();
  const bool name = list_has_column(list, calc::kSpecialFile, kS5);
  const bool description = list_has_column(list, calc::kSpecialFile, kS1);
  bool full = false;
  services().for_each_format(kKinds[line.number() - kBuildMenuList], [&](const std::string& n, const std::string& text) {
    // The callback has no way to stop the enumeration, so once an append fails the remaining
    // formats are passed over here.
    if (full) return;
    if (name) set_string_variable(kS5, std::string_view(n).substr(0, 15));
    if (description) set_string_variable(kS1, text);
    full = !append_list_line();
  });
}

void run_build_installed_menus() {
  // Unlike the format and window builds, this one sets kS5 without asking whether the list has a
  // column for it.
  for (const std::string& n : services().installed_menu_names()) {
    set_string_variable(kS5, n);
    if (!append_list_line()) break;
  }
}

void run_build_open_windows() {
  const int list = current_list();
  const bool name = list_has_column(list, calc::kSpecialFile, kS5);
  const bool description = list_has_column(list, calc::kSpecialFile, kS1);
  for (const auto& [n, text] : services().open_user_windows()) {
    if (name) set_string_variable(kS5, n);
    if (description) set_string_variable(kS1, text);
    if (!append_list_line()) break;
  }
}

void run_build_export_list(const CommandLine& line) {
  if (line.option(1)) redefine_with_one_column(kS4, 20);
  for (int t = kFirstExportText; t <= kLastExportText; ++t) {
    const std::string text = support::get_resource_text(t);
    if (text.empty()) break;
    set_string_variable(kS4, text);
    if (!append_list_line()) break;
  }
}

// ---- Sort ----

bool is_text_type(int type) { return type == 0 || type == 5 || type == 8 || type == 13; }
// These types are compared through the rank table whenever a key asks for capitals; other text
// types use it only when the data mapping is off.
bool is_national(int type) { return type == 5 || type == 13; }

// The significant length of a text value: trailing blanks and NULs do not count.
std::size_t significant_length(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

// Everything one sort needs, and also the context of comparisons made outside a sort, which use
// just the ranks and the mapping setting.
struct SortRun {
  int list = 0;
  std::uint32_t width = 0;
  std::vector<ListSortKey> keys;
  std::uint8_t* base = nullptr;  // the locked memory store; null for expanded memory
  // Holds one line of width bytes: the pivot during quicksort, then the line being placed during
  // the insertion pass.
  std::uint8_t* pivot = nullptr;
  // Line copies for expanded memory and for moving lines. The insertion pass reads through line_a
  // and line_c and writes from line_b; an exchange needs line_a and line_b together.
  std::vector<std::uint8_t> line_a, line_b, line_c;
  // Inverse of the national order: rank[c] is the place of byte c. If order[5] is 'B', rank['B']
  // is 5.
  std::array<std::uint8_t, 256> rank{};
  bool mapping_off = false;
  // counter counts comparisons since the last progress step. limit is the count that triggers the
  // next one, and ranked comparisons lower it.
  int counter = 0;
  int limit = 500;
  bool interrupted = false;
};

// The sort under way, and the ranks that comparisons outside a sort use, made again when the
// order in force changes.
struct SortState {
  SortRun* active_sort = nullptr;
  SortRun idle;
  // The order the idle ranks were made from, compared with the order in force to tell when they
  // are out of date.
  appfile::NationalOrder ranked_order{};
  bool ranked = false;
};

SortState& sort_state() {
  static SortState s;
  return s;
}

// Converts a column's bytes to text by way of the working value and raises it to ANSI capitals.
// The working value is overwritten, so nothing may be kept there across a comparison.
std::string column_text(const ListSortKey& key, const std::uint8_t* line) {
  calc::WorkingValue& wv = calc::working_value();
  wv.descriptor.type = static_cast<std::uint16_t>(key.type);
  wv.descriptor.length = static_cast<std::uint16_t>(key.length);
  wv.descriptor.decimals = 0;
  std::vector<std::uint8_t> bytes(line + key.offset, line + key.offset + key.length);
  calc::field_to_value(nullptr, 0, bytes, key.type, 0, true, false);
  std::string text = wv.full_text();
  for (char& c : text) c = static_cast<char>(platform::ansi_upper(static_cast<std::uint8_t>(c)));
  return text;
}

// Returns -1, 0 or 1, or compare_keys' own result. Keys that ask for capitals are compared as
// converted text, byte by byte or rank by rank. Other keys go to compare_keys on the raw column
// bytes, with text cut to its significant length first.
int compare_key(SortRun* run, const ListSortKey& key, const std::uint8_t* a, const std::uint8_t* b) {
  if (key.upper_case) {
    const std::string x = column_text(key, a);
    const std::string y = column_text(key, b);
    const bool ranked = is_national(key.type) || (run != nullptr && run->mapping_off);
    // Ranked comparisons bring the next progress step nearer. With one such key the counter passes
    // the limit at comparison 167, because 500 - 2 * 167 is 166.
    if (ranked && run != nullptr) run->limit -= 2;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
      int cx = static_cast<std::uint8_t>(x[i]);
      int cy = static_cast<std::uint8_t>(y[i]);
      if (ranked && run != nullptr) {
        cx = run->rank[static_cast<std::size_t>(cx)];
        cy = run->rank[static_cast<std::size_t>(cy)];
      }
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    // When the common part is equal, the shorter text comes first.
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  }
  const std::uint8_t* x = a + key.offset;
  const std::uint8_t* y = b + key.offset;
  const auto length = static_cast<std::size_t>(key.length);
  if (!is_text_type(key.type)) {
    return df::compare_keys(key.type, 0, std::span(x, length), std::span(y, length), length);
  }
  // Columns are padded to a fixed length, so the padding must not decide. "AB" followed by blanks
  // equals "AB", and "AB" comes before "ABC" because the first two bytes tie and the length
  // settles it.
  const std::size_t lx = significant_length(x, length);
  const std::size_t ly = significant_length(y, length);
  const int c = df::compare_keys(key.type, 0, std::span(x, lx), std::span(y, ly), std::min(lx, ly));
  if (c != 0) return c;
  return lx == ly ? 0 : (lx < ly ? -1 : 1);
}

// The first key that differs decides, with its sign turned for a descending key; 0 means the lines
// tie on all keys.
int compare_with_keys(SortRun* run, std::span<const ListSortKey> keys, const std::uint8_t* a, const std::uint8_t* b) {
  for (const ListSortKey& key : keys) {
    const int c = compare_key(run, key, a, b);
    if (c != 0) return key.descending ? -c : c;
  }
  return 0;
}

// One comparison of the running sort, with its progress count and cancel test.
int sort_compare(SortRun& run, const std::uint8_t* a, const std::uint8_t* b) {
  const int c = compare_with_keys(&run, run.keys, a, b);
  // At 501 unranked comparisons this reports 5 and keeps 1 in the counter, so the remainder is not
  // lost. The interruption test sits here too; it just sets a mark, which the sorting loops look
  // at between steps.
  if (++run.counter > run.limit) {
    add_to_working_count(run.counter / 100);
    run.counter %= 100;
    run.limit = 500;
    if (interruption_ends()) run.interrupted = true;
  }
  return c;
}

// Line n of the running sort (0: the pivot buffer). In expanded memory the line is copied into
// `buffer`, so two lines fetched at once need two buffers.
const std::uint8_t* fetch_sort_line(SortRun& run, int n, std::vector<std::uint8_t>& buffer) {
  if (n == 0) return run.pivot;
  if (run.base != nullptr) return run.base + static_cast<std::size_t>(n) * run.width;
  read_list_line(run.list, n, buffer);
  return buffer.data();
}

// Writes to the store directly or through write_list_line, whichever way the run reaches its
// lines. bytes must hold a full line of width bytes.
void put_sort_line(SortRun& run, int n, const std::uint8_t* bytes) {
  if (run.base != nullptr) {
    std::memmove(run.base + static_cast<std::size_t>(n) * run.width, bytes, run.width);
  } else {
    write_list_line(run.list, n, std::span(bytes, run.width));
  }
}

void exchange_lines(SortRun& run, int i, int j) {
  if (run.base != nullptr) {
    std::swap_ranges(run.base + static_cast<std::size_t>(i) * run.width, run.base + static_cast<std::size_t>(i + 1) * run.width,
                     run.base + static_cast<std::size_t>(j) * run.width);
    return;
  }
  read_list_line(run.list, i, run.line_a);
  read_list_line(run.list, j, run.line_b);
  write_list_line(run.list, i, run.line_b);
  write_list_line(run.list, j, run.line_a);
}

// Splits the range until parts have 10 lines or fewer and leaves those unsorted for
// insertion_pass. Waiting parts lie on an explicit stack. Going on with the smaller part at least
// halves the range each time, which keeps the stack short.
void quicksort(SortRun& run, int first, int last) {
  std::vector<std::pair<int, int>> stack;
  for (;;) {
    while (last - first + 1 > 10 && !run.interrupted) {
      const int q = (last - first) / 4;
      const int c1 = first + q, c2 = first + 2 * q, c3 = first + 3 * q;
      // The median of the three candidates.
      std::vector<std::uint8_t> x(run.width), y(run.width), z(run.width);
      const std::uint8_t* a = fetch_sort_line(run, c1, x);
      const std::uint8_t* b = fetch_sort_line(run, c2, y);
      const std::uint8_t* c = fetch_sort_line(run, c3, z);
      const std::uint8_t* m = b;
      if (sort_compare(run, a, b) < 0) {
        if (sort_compare(run, b, c) >= 0) m = sort_compare(run, a, c) < 0 ? c : a;
      } else {
        if (sort_compare(run, a, c) < 0) m = a;
        else m = sort_compare(run, b, c) < 0 ? c : b;
      }
      // The pivot is copied out because the exchanges below may move the line it came from.
      std::memcpy(run.pivot, m, run.width);
      int i = first;
      int j = last;
      // Both scans stop at a line equal to the pivot, so they cannot run past the range: the
      // pivot's own value, and later the lines already exchanged, hold them. Equal lines do get
      // exchanged, so their earlier order is not kept.
      while (i <= j && !run.interrupted) {
        while (sort_compare(run, fetch_sort_line(run, i, run.line_c), run.pivot) < 0) ++i;
        while (sort_compare(run, fetch_sort_line(run, j, run.line_c), run.pivot) > 0) --j;
        if (i <= j) {
          if (i != j) exchange_lines(run, i, j);
          ++i;
          --j;
        }
      }
      // The larger part waits; the smaller one goes on now.
      if (j - first > last - i) {
        stack.emplace_back(first, j);
        first = i;
      } else {
        stack.emplace_back(i, last);
        last = j;
      }
    }
    // After an interruption the waiting parts are dropped. Lines have moved only by whole
    // exchanges, so none is lost, but the list stays partly sorted.
    if (stack.empty() || run.interrupted) break;
    std::tie(first, last) = stack.back();
    stack.pop_back();
  }
}

// Finishes the order after quicksort. Lines are already in their final part of at most 10, so each
// moves just a few places. The line being placed waits in pivot while larger ones shift up.
// Interruption is checked between lines, not during a shift, so the waiting line is always written
// back.
void insertion_pass(SortRun& run, int count) {
  for (int k = 2; k <= count && !run.interrupted; ++k) {
    std::memcpy(run.pivot, fetch_sort_line(run, k, run.line_c), run.width);
    int j = k - 1;
    while (j >= 1) {
      const std::uint8_t* line = fetch_sort_line(run, j, run.line_a);
      if (sort_compare(run, line, run.pivot) <= 0) break;
      std::memcpy(run.line_b.data(), line, run.width);
      put_sort_line(run, j + 1, run.line_b.data());
      --j;
    }
    if (j + 1 != k) put_sort_line(run, j + 1, run.pivot);
  }
}

}  // namespace

// ---- Interfaces ----

void define_list_columns(const std::string& compiled_names) {
  // Each item is a mark byte, a file byte and a field byte, with commas between items. Columns are
  // added behind those the list already has, so Define list clears the old definition first.
  // Pictures, malformed items and items beyond kMaxListColumns are passed over.
  ListDescriptor& d = list_descriptor(current_list());
  const std::string& s = compiled_names;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = start;
    // A comma two bytes after a "+" is an item's field byte, not a separator.
    while (end < s.size() && !(s[end] == ',' && !(end == start + 2 && static_cast<std::uint8_t>(s[start]) == calc::kListItemMark))) ++end;
    if (end - start >= 3 && static_cast<std::uint8_t>(s[start]) == calc::kListItemMark && d.column_count < kMaxListColumns) {
      const calc::FieldRef ref = calc::FieldRef::from_compiled(static_cast<std::uint8_t>(s[start + 1]), static_cast<std::uint8_t>(s[start + 2]));
      const int file = std::min<int>(ref.file, calc::kSpecialFile);
      // Only the field's description is wanted: its type, length and decimals arrive in the
      // working value's descriptor.
      calc::field_value(calc::kDescribeOnly, file, ref.field);
      const calc::ValueDescriptor& v = calc::working_value().descriptor;
      int type = v.type;
      if (type != calc::kPicture) {
        // Long types are kept as their ordinary counterparts, cut to the longest length a column
        // may have.
        if (type == calc::kLongCharacter) type = calc::kCharacter;
        if (type == calc::kLongNational) type = calc::kNational;
        const int length = std::min<int>(v.length, kMaxListColumnLength);
        ListColumn& col = d.columns[d.column_count++];
        // The width so far is the new column's offset. Columns of length 10 and 4 get offsets 0
        // and 10 and make a line of 14 bytes.
        col = ListColumn{static_cast<std::uint8_t>(file), static_cast<std::uint8_t>(ref.field), static_cast<std::uint8_t>(type),
                         static_cast<std::uint8_t>(v.decimals), static_cast<std::uint8_t>(length), 0, d.width};
        d.width = static_cast<std::uint16_t>(d.width + length);
      }
    }
    start = end + 1;
  }
  // A list without columns still gets lines of one byte, so that line sizes and addresses do not
  // collapse to zero.
  if (d.width == 0) d.width = 1;
}

// Clears the current list ahead of a build, dropping its columns too when redefine is set. Inside
// a reversible procedure level its contents are recorded first, as clear_list would otherwise
// destroy what the undo needs.
void prepare_build_list(bool redefine) {
  const int list = current_list();
  const ListDescriptor& d = list_descriptor(list);
  if (stack_depth() > 0 && top_procedure_level().reversible) {
    // The lines first: their undo must run after the descriptor's, which clears the list.
    if (d.store != 0 || list_page_count(list) > 0) {
      std::vector<std::uint8_t> lines(static_cast<std::size_t>(d.line_count + 1) * d.width);
      for (int k = 0; k <= d.line_count; ++k) {
        read_list_line(list, k, std::span(lines).subspan(static_cast<std::size_t>(k) * d.width, d.width));
      }
      record_reversible_state(kKindListLines, list, 0, lines);
    }
    record_reversible_state(kKindListDescriptor, list, 0, list_descriptor_bytes(d));
  }
  clear_list(list, redefine);
}

// Returns false for a kind that is not a list's, so that the caller can tell it was not handled
// here. A list number out of range counts as handled and changes nothing.
bool reverse_list_record(std::uint16_t kind, std::int32_t value_a, std::int32_t /*value_b*/, std::span<const std::uint8_t> data) {
  if (kind == kKindCurrentList) {
    set_current_list(value_a);
    return true;
  }
  if (kind != kKindListLines && kind != kKindListDescriptor && kind != kKindListPages) return false;
  if (value_a < 1 || value_a > kListTotal) return true;
  const int list = value_a;
  if (kind == kKindListDescriptor) {
    clear_list(list, true);
    ListDescriptor d = list_descriptor_from_bytes(data);
    // The recorded store handle belonged to memory the list has since given up. The descriptor
    // returns without a store, and the lines record then attaches a new block.
    d.store = 0;
    d.allocated = 0;
    list_descriptor(list) = d;
    return true;
  }
  if (kind == kKindListLines) {
    ListDescriptor& d = list_descriptor(list);
    // Whatever the list holds now, in a store or in pages, is released before the recorded lines
    // take its place.
    if (d.store != 0) support::free_handle(d.store, true);
    if (list_page_count(list) > 0) shrink_list_pages(1, list);
    const support::Handle h = support::alloc_handle(-static_cast<std::int32_t>(std::max<std::size_t>(data.size(), 1)));
    if (h == 0) {
      // Without memory for the lines the list is emptied, so the restored line count does not
      // refer to lines that are not there.
      clear_list(list, false);
      return true;
    }
    std::uint8_t* p = support::lock_handle(h);
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    support::unlock_handle(h);
    d.store = h;
    d.allocated = static_cast<std::uint32_t>(data.size());
    return true;
  }
  return true;  // kind 263 is not recorded by this edition: its lines are kept as kind 261
}

// Matches the chosen sort fields to the current list's columns, in the order of the sort fields.
// If fields were chosen but none is a column, the result is empty and the sort does nothing. With
// no field chosen, up to the first nine columns serve, ascending and without capitals.
std::vector<ListSortKey> build_sort_keys() {
  const ListDescriptor& d = list_descriptor(current_list());
  std::vector<ListSortKey> keys;
  // The wish for capitals is dropped for columns that are not text, so that compare_key sends them
  // to the typed comparison.
  auto key_of = [&](int c, bool descending, bool upper) {
    const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
    return ListSortKey{col.file, col.field, col.type, col.length, col.offset, descending, upper && is_text_type(col.type), c + 1};
  };
  {
    const std::array<ListSortField, 9> fields = services().sort_fields();
    for (const ListSortField& f : fields) {
      if (f.field == 0) continue;
      for (int c = 0; c < d.column_count; ++c) {
        const ListColumn& col = d.columns[static_cast<std::size_t>(c)];
        if (col.file == f.file && col.field == f.field) keys.push_back(key_of(c, f.descending, f.upper_case));
      }
    }
    if (!keys.empty()) return keys;
    bool any = false;
    for (const ListSortField& f : fields) any = any || f.field != 0;
    if (any) return keys;
  }
  for (int c = 0; c < d.column_count && c < 9; ++c) keys.push_back(key_of(c, false, false));
  return keys;
}

// Inside a sort this borrows the sort's ranks, so lines compare just as the sort itself compares
// them, but without its progress count or interruption test. Outside one it uses the idle run.
int compare_list_lines(const std::uint8_t* a, const std::uint8_t* b, std::span<const ListSortKey> keys) {
  SortState& s = sort_state();
  if (s.active_sort != nullptr) return compare_with_keys(s.active_sort, keys, a, b);
  // Outside a sort the ranks are those of the order in force, made again when it changes.
  const appfile::NationalOrder& order = appfile::charmap_state().current_order;
  if (!s.ranked || order != s.ranked_order) {
    for (int i = 1; i < 256; ++i) s.idle.rank[order[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
    s.ranked_order = order;
    s.ranked = true;
  }
  // Read afresh at each call, because the mapping setting can change without the order changing.
  s.idle.mapping_off = appfile::charmap_state().data_mapping_off;
  return compare_with_keys(&s.idle, keys, a, b);
}

// The run of a comparison made outside a sort.
struct ListLineComparisonRun {
  SortRun run;
};

// Takes its own copy of the ranks and the mapping setting, so one object keeps comparing the same
// way even if the order in force changes during its life.
ListLineComparison::ListLineComparison(std::vector<ListSortKey> keys) : run_(std::make_unique<ListLineComparisonRun>()) {
  SortRun& run = run_->run;
  run.keys = std::move(keys);
  const appfile::NationalOrder& order = appfile::charmap_state().current_order;
  for (int i = 1; i < 256; ++i) run.rank[order[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
  run.mapping_off = appfile::charmap_state().data_mapping_off;
}

// Defined here because destroying the owned run needs its complete type.
ListLineComparison::~ListLineComparison() = default;

int ListLineComparison::operator()(const std::uint8_t* a, const std::uint8_t* b) {
  return compare_with_keys(&run_->run, run_->run.keys, a, b);
}

// Needs the active run that run_sort_list_command sets up, and gives false without one. False also
// reports an interruption, after which the lines are only partly ordered.
bool sort_list_lines(int first, int last) {
  if (sort_state().active_sort == nullptr) return false;
  SortRun& run = *sort_state().active_sort;
  quicksort(run, first, last);
  if (!run.interrupted) insertion_pass(run, last);
  return !run.interrupted;
}

// Prepares the run, makes it the active one and sorts all lines. Order matters: the keys and width
// come from the descriptor, the buffers need the width, and the ranks must be ready before the
// first comparison. An empty list or an empty key set ends the command before anything is
// allocated.
void run_sort_list_command() {
  const int list = current_list();
  const ListDescriptor& d = list_descriptor(list);
  SortRun run;
  run.list = list;
  run.width = d.width;
  run.keys = build_sort_keys();
  if (d.line_count == 0 || run.keys.empty()) return;
  if (list_page_count(list) == 0) {
    run.base = get_list_line_address(list, 0);
    if (run.base == nullptr) return;
  }
  run.pivot = support::scratch_buffer(4, support::kScratchListSort, static_cast<std::int32_t>(std::max<std::uint32_t>(run.width, 1)));
  if (run.pivot == nullptr) return;
  run.line_a.resize(run.width);
  run.line_b.resize(run.width);
  run.line_c.resize(run.width);
  const appfile::NationalOrder& order = appfile::charmap_state().current_order;
  for (int i = 1; i < 256; ++i) run.rank[order[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
  run.mapping_off = appfile::charmap_state().data_mapping_off;
  bool done = false;
  {
    // A fatal error inside the sort must not leave the comparisons pointing at this frame.
    struct ActiveSort {
      explicit ActiveSort(SortRun& r) { sort_state().active_sort = &r; }
      ~ActiveSort() { sort_state().active_sort = nullptr; }
      ActiveSort(const ActiveSort&) = delete;
      ActiveSort& operator=(const ActiveSort&) = delete;
    } active(run);
    done = sort_list_lines(1, d.line_count);
  }
  support::release_scratch_buffer(4, false);
  if (!done) quit_all_procedures();
}

void run_list_command(CommandLine& line) {
  const int list = current_list();
  ListDescriptor& d = list_descriptor(list);
  switch (line.number()) {
    case kMergeList:
    case kSwapLists: run_merge_or_swap(line); break;
    case kSetCurrentList: run_set_current_list(line); break;
    case kLoadFromList: {
      const int n = command_line_number(line);
      // The flag tells whether the line exists; the load itself is not made to depend on it.
      calc::set_procedure_flag(n >= 1 && n <= d.line_count);
      load_list_line(list, n);
      break;
    }
    case kReplaceLine: {
      const int n = command_line_number(line);
      // Replace line and Clear line change nothing when the line does not exist, and the flag
      // reports which case it was.
      const bool ok = n >= 1 && n <= d.line_count;
      calc::set_procedure_flag(ok);
      if (ok) store_list_line(list, n);
      break;
    }
    case kAddLine:
    case kInsertLine: run_add_or_insert(line); break;
    case kDeleteLine: run_delete_line(line); break;
    case kClearLine: {
      const int n = command_line_number(line);
      const bool ok = n >= 1 && n <= d.line_count;
      calc::set_procedure_flag(ok);
      if (ok) clear_list_line_values(list, n);
      break;
    }
    case kSetFinalLine: run_set_final_line(line); break;
    case kSearchList: run_search_list(line); break;
    default: break;
  }
}

void run_build_list_command(CommandLine& line) {
  switch (line.number()) {
    case kBuildExportList: run_build_export_list(line); break;
    case kDefineList:
      // The old columns must be gone before the new ones are added, since define_list_columns
      // appends at column_count and width.
      prepare_build_list(true);
      define_list_columns(line.text);
      break;
    case kClearList: run_clear_list(line); break;
    case kBuildFromFile: run_build_from_file(line); break;
    case kBuildInstalledMenus: run_build_installed_menus(); break;
    case kBuildOpenWindows: run_build_open_windows(); break;
    default:
      // Commands 270 to 274 share one build and differ only in the format kind they list.
      if (line.number() >= kBuildMenuList && line.number() < kBuildInstalledMenus) run_build_format_list(line);
      break;
  }
}

void install_list_handlers_of_commands() {
  install_command_handler(CommandHandlerId::kList, [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_list_command(line); });
  install_command_handler(CommandHandlerId::kBuildList,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_build_list_command(line); });
  install_command_handler(CommandHandlerId::kSortList, [](CommandLine&, const ProcedureBody*, std::uint16_t) { run_sort_list_command(); });
}

// Forgets the active sort and the cached ranks, so the next comparison outside a sort makes its
// ranks anew.
void reset_list_commands_state() { sort_state() = SortState{}; }

}  // namespace z5::proc
