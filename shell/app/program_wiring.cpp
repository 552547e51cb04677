#include "shell/app/program_wiring.h"

#include <string>
#include <utility>
#include <vector>

#include "core/appfile/charmap.h"
#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/record_buffer.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "lang/calc/current_search.h"
#include "lang/calc/functions.h"
#include "lang/proc/flow.h"
#include "lang/proc/lists.h"
#include "lang/proc/reversal.h"
#include "platform/os/profile.h"
#include "platform/ui/window.h"
#include "shell/app/menu_bar.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"

namespace z5::shell {

namespace {

// The interruption seen by a list command ends the procedures only while the cancel test is
// on; with it off the sort or build runs to its end, as a loop does. Esc stops a sort as it
// stops a search: neither opens a working message of its own.
bool list_interruption_ends_procedures() {
  const bool interrupted = check_interruption(kBreakCounts | kEscapeCounts);
  return interrupted && proc::cancel_test_at_loops();
}

std::vector<std::string> installed_menu_names() {
  std::vector<std::string> names;
  for (int m = 1; m <= kInstalledMenus; ++m) {
    const std::uint16_t block = installed_menu(m).first_block;
    if (block == 0) continue;
    const appfile::DirectoryRequest found = appfile::find_format_by_block(block);
    if (!found.name.empty()) names.push_back(found.name);
  }
  return names;
}

// ---- The system values SYS answers from the shell and the engine ----

constexpr int kFirstFileSlotCode = 10;
constexpr int kLastFileSlotCode = 23;
constexpr int kFirstMenuCode = 30;
constexpr int kLastMenuCode = 49;
constexpr int kFirstWindowCode = 50;
constexpr int kLastWindowCode = 79;
constexpr int kCurrentSearchFormatCode = 81;
constexpr int kCurrentFileNameCode = 82;
constexpr int kCurrentFileRecordsCode = 83;
constexpr int kMousePresentCode = 100;
constexpr int kDefaultPrinterCode = 101;
constexpr int kScreenWidthCode = 104;
constexpr int kScreenHeightCode = 105;
constexpr int kEditionCode = 2;

constexpr std::size_t kFileNameLimit = 80;
constexpr std::size_t kFormatNameLimit = 15;
constexpr std::size_t kPrinterLimit = 254;
constexpr WindowNumber kUserWindowNumber = 700;

std::string cut(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string format_name(std::uint16_t first_block) {
  if (first_block == 0) return {};
  return cut(appfile::find_format_by_block(first_block).name, kFormatNameLimit);
}

// The first block of installed menu n, counting only the used entries (0 when fewer).
std::uint16_t nth_installed_menu(int n) {
  for (int m = 1; m <= kInstalledMenus; ++m) {
    const std::uint16_t block = installed_menu(m).first_block;
    if (block != 0 && --n == 0) return block;
  }
  return 0;
}

// The open user windows from the front to the back, by slot.
std::vector<int> open_user_window_slots() {
  OpenWindowTable& t = window_table();
  std::vector<int> slots;
  for (int s = t.front; s != 0 && slots.size() < static_cast<std::size_t>(kWindowSlots); s = t[s].next) {
    const OpenWindowSlot& w = t[s];
    if (w.window != 0 && w.open && w.number == kUserWindowNumber) slots.push_back(s);
  }
  return slots;
}

// The name of the format a user window shows; windows opened without a format have none.
std::string user_window_name(int slot) {
  const std::uint16_t argument = window_table()[slot].argument;
  return argument < kNoFormatArgument ? format_name(argument) : std::string();
}

// The open user windows front to back: their formats' names and descriptions.
std::vector<std::pair<std::string, std::string>> open_user_windows() {
  std::vector<std::pair<std::string, std::string>> windows;
  for (const int s : open_user_window_slots()) {
    const std::uint16_t argument = window_table()[s].argument;
    if (argument == 0 || argument >= kNoFormatArgument) {
      windows.emplace_back();
      continue;
    }
    const appfile::DirectoryRequest found = appfile::find_format_by_block(argument);
    windows.emplace_back(found.name, found.description);
  }
  return windows;
}

// Stored units from pixels: the cell of the system font is 8 units wide and 12 high. Worked
// in int, so a wide screen on a wide cell does not wrap.
int unscale(int pixels, int cell, int units) {
  if (cell == units || cell <= 0) return pixels;
  return (pixels * units + cell / 2) / cell;
}

std::string digits(long long value) { return std::to_string(value); }

bool answer_system_value(int code, calc::Operand& result) {
  if (code == kEditionCode) {
    // The program file is found to hold the application only after the hooks are in, so the
    // edition follows the program's finding whenever it is asked for.
    calc::set_bound_application(program_values().bound);
    return false;
  }
  if (code >= kFirstFileSlotCode && code <= kLastFileSlotCode) {
    result = calc::Operand::of_text(cut(support::file_slot(code - kFirstFileSlotCode).name, kFileNameLimit));
    return true;
  }
  if (code >= kFirstMenuCode && code <= kLastMenuCode) {
    result = calc::Operand::of_text(format_name(nth_installed_menu(code - kFirstMenuCode + 1)));
    return true;
  }
  if (code >= kFirstWindowCode && code <= kLastWindowCode) {
    const std::vector<int> slots = open_user_window_slots();
    const auto n = static_cast<std::size_t>(code - kFirstWindowCode);
    result = calc::Operand::of_text(n < slots.size() ? user_window_name(slots[n]) : std::string());
    return true;
  }
  switch (code) {
    case kCurrentSearchFormatCode:
      result = calc::Operand::of_text(format_name(calc::search_format_choice().current_search_format()));
      return true;
    case kCurrentFileNameCode: {
      const int file = datafile::main_file();
      result = calc::Operand::of_text(
          datafile::valid_file_number(file) ? cut(datafile::file_entry(file).name, kFormatNameLimit) : std::string());
      return true;
    }
    case kCurrentFileRecordsCode: {
      const int file = datafile::main_file();
      std::uint32_t count = 0;
      if (datafile::valid_file_number(file)) {
        if (const datafile::FileControlBlock* cb = datafile::lock_file_control_block(file, program_values().multi_user)) {
          count = cb->record_count;
          datafile::unlock_file_control_block(file);
        }
      }
      result = calc::Operand::number(count, 0);
      return true;
    }
    case kMousePresentCode:
      result = calc::Operand::of_text(platform::get_system_metrics(platform::SM_MOUSEPRESENT) != 0 ? "1" : "0");
      return true;
    case kDefaultPrinterCode:
      result = calc::Operand::of_text(cut(platform::profile_string("windows", "device", ""), kPrinterLimit));
      return true;
    case kScreenWidthCode:
      result = calc::Operand::of_text(
          digits(unscale(platform::get_system_metrics(platform::SM_CXSCREEN), program_values().cell_width, 8)));
      return true;
    case kScreenHeightCode:
      result = calc::Operand::of_text(
          digits(unscale(platform::get_system_metrics(platform::SM_CYSCREEN), program_values().cell_height, 12)));
      return true;
    default:
      // The current report format (80) waits for the report engine; every other code keeps
      // the built-in answer.
      return false;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> open_user_window_formats() { return open_user_windows(); }
std::vector<std::string> installed_menu_format_names() { return installed_menu_names(); }
bool list_interruption_ends() { return list_interruption_ends_procedures(); }
bool program_system_value(int code, calc::Operand& result) { return answer_system_value(code, result); }

void install_menu_list_and_function_hooks() {
  install_menu_bar_hooks();
  menu_bar_hooks().ems_present = [] { return support::ems_present(); };

  proc::install_list_handlers();
  if (support::ems_present()) proc::init_list_page_tables();

  // The built-in functions, and LST, TOT and TOTC reading the lists.
  calc::install_builtin_functions();
  calc::set_bound_application(program_values().bound);
}

}  // namespace z5::shell
