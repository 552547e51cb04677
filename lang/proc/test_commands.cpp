// The test commands (240-252): each answers in the procedure flag.
#include <string>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/menu_field_commands.h"
#include "lang/proc/menu_field_internal.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "platform/os/processes.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

namespace df = z5::datafile;

constexpr int kTestCurrentRecord = 240;
constexpr int kTestSearch = 241;
constexpr int kTestUniqueIndex = 242;
constexpr int kTestOnlyOneUser = 243;
constexpr int kTestMenuLineEnabled = 244;
constexpr int kTestMenuLineChecked = 245;
constexpr int kTestFieldEnabled = 246;
constexpr int kTestFieldVisible = 247;
constexpr int kTestMenuInstalled = 248;
constexpr int kTestWindowOpen = 249;
constexpr int kTestFileExists = 250;
constexpr int kTestProgramOpen = 251;
constexpr int kTestBackground = 252;

// A longer name is cut to its first 15 characters before the file is looked up.
constexpr std::size_t kMaxFileName = 15;
constexpr int kMenuKind = 5;
constexpr int kWindowKind = 2;

// Paths that return without calling this leave the flag as the previous command set it, so a
// procedure can then read an old answer.
void answer(bool result) { calc::set_procedure_flag(result); }

MenuWindowServices& shell() { return menu_window_services(); }

// Files in these two modes are answered without looking at records: the current-record test gives
// false for them, and the unique-index test gives true because no stored record can clash.
bool stores_no_records(int file) {
  const int mode = df::file_entry(file).mode;
  return mode == df::kModeMemoryOnly || mode == df::kModeClosed;
}

// With no name the question is about the main file, and a main file number of 0 answers false.
// With a name, an unknown file is an error and gives no answer, while a known file without stored
// records answers false.
void test_current_record(const CommandLine& line) {
  std::string name = load_command_text(line);
  if (name.size() > kMaxFileName) name.resize(kMaxFileName);
  if (name.empty()) {
    const int main = df::main_file();
    answer(main != 0 && df::file_entry(main).has_record);
    return;
  }
  const int file = file_number_of_name(name);
  if (file == 0) {
    report_procedure_error(texts::kTextCurrentRecordBadName);
    return;
  }
  if (stores_no_records(file)) {
    answer(false);
    return;
  }
  // has_record is read only after the file's current record has been settled, so the order of
  // these two lines matters.
  df::settle_current_record(file);
  answer(df::file_entry(file).has_record);
}

// An installed search is tested as it is; otherwise an attempt is made to set one. If neither
// gives a search, the answer is true, as no condition exists for the record to fail.
void test_search() {
  const bool ready = calc::current_search_installed() || calc::set_current_search();
  answer(!ready || calc::test_current_search());
}

// The parameter carries the file in its high part and the field in its low part. A field without
// an index is refused with the same message as a missing field or a bad file number, since the
// test works through the index.
void test_unique_index(const CommandLine& line) {
  const NumberParameter p = get_command_number_parameter(line, 1);
  const int file = p.high;
  const int field = p.low;
  if (field <= 0 || !df::valid_file_number(file)) {
    report_procedure_error(texts::kTextUniqueIndexNoField);
    return;
  }
  if (stores_no_records(file)) {
    answer(true);
    return;
  }
  const int index = df::index_number_of_field(file, field);
  if (index == 0) {
    report_procedure_error(texts::kTextUniqueIndexNoField);
    return;
  }
  df::settle_current_record(file);
  // The record being edited is not a duplicate of itself.
  answer(df::test_key_of_other_record(file, index) != df::kRecordDone);
}

// The hold count is compared before and after the test to learn whether this call took a new hold
// on the join gate. A new hold must either have a record in the top level's reversal store, which
// ties it to the end of that level, or be ended here.
void test_only_one_user() {
  const int holds = df::join_gate_holds();
  if (!df::test_only_one_user()) {
    answer(false);
    return;
  }
  answer(true);
  if (df::join_gate_holds() == holds) return;  // single-user, or nothing to hold
  // The hold lasts until the level that took it ends, reversible block or not. A level whose
  // changes are never undone (no level, a command sequence from another program) would hold
  // the join gate for good and keep every other workstation out: it gives the hold up at once.
  if (stack_depth() == 0 || top_procedure_level().number == kCommandSequenceLevel) {
    df::end_only_one_user_hold();
    return;
  }
  // Recording can end the procedures, so the level is recognised afterwards by its serial and
  // fetched again each time instead of being kept as a reference.
  const std::uint32_t serial = top_procedure_level().serial;
  const bool reversible = top_procedure_level().reversible;
  // Switched on only for the recording call, so that the record is stored even outside a
  // reversible block. The old value is put back below if the same level is still on top.
  top_procedure_level().reversible = true;
  record_kind_only(kTestOnlyOneUser);
  // A store that could not take the record has reported it and ended the procedures: nothing
  // is left to end the hold.
  const bool level_stays = stack_depth() > 0 && top_procedure_level().serial == serial;
  if (level_stays) top_procedure_level().reversible = reversible;
  const ReversalStore* store = level_stays ? top_procedure_level().reversal.get() : nullptr;
  // The hold stays only if the newest record in the level's store is the one just made. With no
  // level, no store or another kind on top, nothing would end it later, so it is ended now.
  if (store == nullptr || store->empty() || store->records().back().kind != kTestOnlyOneUser) df::end_only_one_user_hold();
}

// A menu that is not installed, or a line number above the highest, answers false for both
// commands. An unreadable reference gives no answer.
void test_menu_line(const CommandLine& line, int command) {
  const std::optional<MenuLineReference> menu = read_menu_line_reference(line);
  if (!menu) return;
  bool result = false;
  if (menu->line <= kHighestMenuLine) {
    // The enabled test reads the effective set, so a menu bar rebuild that is still pending has to
    // be done first. The checked test does without it.
    if (command == kTestMenuLineEnabled) shell().rebuild_pending_menu_bar();
    if (const std::optional<MenuLineSets> sets = shell().installed_menu_lines(menu->menu)) {
      const std::uint32_t bit = 1u << menu->line;
      result = command == kTestMenuLineEnabled ? (sets->effective & bit) == 0 : (sets->checked & bit) != 0;
    }
  }
  answer(result);
}

// The state bits say disabled and hidden, so each answer is true when its bit is clear. The two
// are independent: a hidden field that is not disabled still counts as enabled. Without a front
// user window, or with a field number outside 1 to the field count, the answer is false.
void test_field(const CommandLine& line, int command) {
  const int slot = shell().front_user_window();
  if (slot == 0) {
    answer(false);
    return;
  }
  const int field = get_command_number_parameter(line, 1).high;
  if (field < 1 || field > shell().field_count(slot)) {
    answer(false);
    return;
  }
  const std::uint8_t state = shell().field_state(slot, field);
  answer((state & (command == kTestFieldEnabled ? kFieldDisabled : kFieldHidden)) == 0);
}

// A leading star selects a standard menu by the name after it, so "*Edit" looks up "Edit"; other
// text is read as a reference to a menu format. Empty text and a failed reference leave the flag
// alone.
void test_menu_installed(CommandLine& line) {
  const std::string text = load_command_text(line);
  if (text.empty()) return;
  if (text[0] == '*') {
    const int menu = find_standard_menu(std::string_view(text).substr(1));
    if (menu == 0) {
      report_procedure_error(texts::kTextTestMenuNoMenu);
      return;
    }
    answer(shell().standard_menu_on(menu));
    return;
  }
  const FormatReference r = parse_format_reference(line, kMenuKind, 0);
  if (!r.ok) return;
  answer(shell().installed_menu_lines(r.first_block).has_value());
}

void test_window_open(const CommandLine& line) {
  const FormatReference r = parse_format_reference(line, kWindowKind, 0);
  if (!r.ok) return;
  answer(shell().user_window_of_format(r.first_block) != 0);
}

// Opening a file and closing it again leaves every lock this program holds on it: the
// platform's byte locks belong to the open file they were taken through, not to the process.
void test_file_exists(const CommandLine& line) {
  const std::string name = load_command_text(line);
  if (name.empty()) {
    report_procedure_error(texts::kTextFileExistsNoName);
    return;
  }
  std::string list;
  support::copy_resource_text(texts::kTextProgramName, list);
  if (list.empty()) list = "ZELPA5";
  support::DosHandle handle = 0;
  // Existence is judged by whether a read-only open succeeds, so a file that is present but cannot
  // be opened answers false.
  const bool found = support::open_on_path(handle, name, support::DosAccess::kReadOnly, list, support::DosSharing::kUsual) == 0;
  if (found) support::close_dos_file(handle);
  answer(found);
}

// The name is cut at its first dot before the lookup: "tools.exe" is looked for as "tools".
void test_program_open(const CommandLine& line) {
  std::string name = load_command_text(line);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  answer(platform::program_running(name));
}

}  // namespace

// A reference without a line number is an error. One without a format, where the first block is 0,
// means the format of the running procedure.
std::optional<MenuLineReference> read_menu_line_reference(const CommandLine& line) {
  const FormatReference r = parse_format_reference(line, kMenuKind, kHighestProcedureNumber);
  if (!r.ok) return std::nullopt;
  if (r.number < 0) {
    report_procedure_error(texts::kTextMenuLineNoNumber);
    return std::nullopt;
  }
  return MenuLineReference{r.first_block != 0 ? r.first_block : running_format(), r.number};
}

// For a level that runs a format's procedure, the argument is the first block from which the
// runner loads that format. An empty stack gives 0.
std::uint16_t running_format() { return stack_depth() > 0 ? top_procedure_level().argument : 0; }

void run_test_command(CommandLine& line) {
  const int command = line.number();
  switch (command) {
    case kTestCurrentRecord:
      test_current_record(line);
      break;
    case kTestSearch:
      test_search();
      break;
    case kTestUniqueIndex:
      test_unique_index(line);
      break;
    case kTestOnlyOneUser:
      test_only_one_user();
      break;
    case kTestMenuLineEnabled:
    case kTestMenuLineChecked:
      test_menu_line(line, command);
      break;
    case kTestFieldEnabled:
    case kTestFieldVisible:
      test_field(line, command);
      break;
    case kTestMenuInstalled:
      test_menu_installed(line);
      break;
    case kTestWindowOpen:
      test_window_open(line);
      break;
    case kTestFileExists:
      test_file_exists(line);
      break;
    case kTestProgramOpen:
      test_program_open(line);
      break;
    case kTestBackground:
      answer(shell().running_in_background());
      break;
    default:
      break;  // 253-259 leave the flag as it was
  }
}

}  // namespace z5::proc
