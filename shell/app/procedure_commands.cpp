/*
 * Carries out the message, menu and show/start commands of procedures, and reverses the menu
 * commands. A menu command first records the old state with record_reversible_state, then changes
 * the installed entries or the standard menu switches; undo_menu_record later reads that record,
 * so both must agree on what its values and bytes mean. Most menu changes only ask for a rebuild
 * through a flag in the menu options or go through install_menu and remove_menu. The Working
 * message keeps the identity of the line that opened it, so that a repeated line updates the box
 * instead of opening it again.
 */
#include "shell/app/procedure_commands.h"

#include <string>
#include <vector>

#include "core/appfile/layout.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/program_commands.h"
#include "platform/ui/window.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "shell/windows/user_window.h"

namespace z5::shell {

namespace pf = z5::platform;

namespace {

constexpr int kOkMessage = 140;
constexpr int kYesNoMessage = 141;
constexpr int kNoYesMessage = 142;
constexpr int kWorkingMessage = 143;
constexpr int kSoundBell = 144;
constexpr int kCloseWorkingMessage = 146;

constexpr int kShowMaximized = 320;
constexpr int kShowNormal = 321;
constexpr int kStartNormal = 322;
constexpr int kStartMaximized = 323;
constexpr int kStartMinimized = 324;
constexpr int kShowMinimized = 325;

constexpr std::uint16_t kReverseOpenWindow = 184;

// The two replace commands share one action; replacement_of tells them apart later by the command
// number.
enum class MenuAction { install, remove, remove_final, remove_all, replace };

struct ProcedureCommandsState {
  // The Working message line that opened the box now open: its level and line offset, and
  // its text as written (Redraw working message expands it again).
  bool identity_set = false;
  // 0 when the line ran with no procedure on the stack.
  int level = 0;
  std::uint16_t line_offset = 0;
  std::string raw_text;
};

ProcedureCommandsState& state() {
  static ProcedureCommandsState s;
  return s;
}

// ---- Messages ----

void message_box_command(const proc::CommandLine& line) {
  // The kind follows from the command number: 0 for 140, 1 for 141, 2 for 142. Only the two
  // questions set the procedure flag, to whether the answer was 1, so an OK message leaves an
  // earlier flag intact.
  const int number = line.number();
  proc::load_command_text(line);
  const int kind = number == kOkMessage ? 0 : number == kYesNoMessage ? 1 : 2;
  const int answer = support::message_dialog(line.option(2) ? 0 : 1, line.option(1) ? 1 : 0, kind, line.option(3), 0);
  if (number != kOkMessage) calc::set_procedure_flag(answer == 1);
}

// Does nothing while a report goes to the screen. Otherwise the box is opened only for a line
// other than the one that opened it, while the count call at the end runs every time. A line at
// level 2, offset 40, repeated ten times in a loop opens the box once and makes ten count calls.
void working_message_command(const proc::CommandLine& line, std::uint16_t line_offset) {
  calc::ReportServices& reports = calc::report_services();
  if (reports.report_in_progress() && reports.report_destination() == calc::kDestinationScreen) return;
  ProcedureCommandsState& s = state();
  // A box that has been closed in the meantime must open again even for the same line, so its
  // identity is dropped.
  if (!working_message_open()) s.identity_set = false;
  const int level = proc::stack_depth() > 0 ? proc::top_procedure_level().number : 0;
  // The offset alone would confuse two procedures that have a Working message at the same place,
  // so the level is compared as well.
  if (!s.identity_set || s.level != level || s.line_offset != line_offset) {
    s.identity_set = true;
    s.level = level;
    s.line_offset = line_offset;
    s.raw_text = line.text;
    proc::load_command_text(line);
    open_working_message(line.option(2) ? WorkingSize::large : WorkingSize::small,
                         line.option(1) ? WorkingPlace::template_place : WorkingPlace::above_main_bottom,
                         line.option(3) ? CancelButton::yes : CancelButton::no,
                         line.option(4) ? RecordCount::yes : RecordCount::no, static_cast<std::uint16_t>(level),
                         line_offset, 0);
  }
  show_working_count(1);
}

// ---- Menus ----

bool& standard_switch(int menu) {
  MenuOptions& o = menu_options();
  switch (menu) {
    case 1: return o.design_on;
    case 2: return o.commands_on;
    case 3: return o.defaults_on;
    case 4: return o.utilities_on;
    case 5: return o.file_on;
    default: return o.edit_on;
  }
}

bool multi_user() { return support::dos_multi_user_mode(); }

// Runtime mode locks the Design menu by itself; the hook can add a lock but not lift that one, and
// counts as no when it is not installed.
bool design_locked() {
  const auto& lock = menu_bar_hooks().lock_design_toggles;
  return support::runtime_mode() || (lock && lock());
}

// A switch that already has the wanted value causes no rebuild of the bar.
void set_standard_switch(int menu, bool on) {
  bool& sw = standard_switch(menu);
  if (sw == on) return;
  sw = on;
  menu_options().rebuild_wanted = true;
}

void change_standard_menu(int command, int menu, bool install) {
  if (install) {
    // Utilities cannot be installed in multi-user mode, and Design neither there nor while it is
    // locked. A refusal clears the procedure flag and leaves no record. Removing a menu is never
    // refused and does not touch the flag.
    if ((menu == 4 && multi_user()) || (menu == 1 && (multi_user() || design_locked()))) {
      calc::set_procedure_flag(false);
      return;
    }
    calc::set_procedure_flag(true);
  }
  // The old switch value is recorded before the change, with the menu number positive for install
  // and negative for remove. Installing menu 3 while it is off records 0 and 3; undoing that sets
  // switch 3 to off again.
  proc::record_reversible_state(static_cast<std::uint16_t>(command), standard_switch(menu) ? 1 : 0, install ? menu : -menu);
  set_standard_switch(menu, install);
}

// The entry (1-12) that holds the menu, 0 none.
int entry_holding(std::uint16_t first_block) {
  for (int m = 1; m <= kInstalledMenus; ++m)
    if (installed_menu(m).first_block == first_block) return m;
  return 0;
}

// A free entry has first block 0, so looking for block 0 finds the lowest free one. The result is
// 0 when all are taken.
int first_free_entry() { return entry_holding(0); }

// The entry's 18 bytes and, behind them, its number, so that the undo can put the menu back
// where it was when that entry is free.
void record_entry(int command, int number) {
  const auto bytes = installed_menu_bytes(number);
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  data.push_back(static_cast<std::uint8_t>(number));
  proc::record_reversible_state(static_cast<std::uint16_t>(command), menu_options().file_replacement,
                                menu_options().edit_replacement, data);
}

// The inverse of installed_menu_bytes: a two-byte block number, then four little-endian words at
// 2, 6, 10 and 14. `b` must hold at least 18 bytes; the callers check the size first.
InstalledMenu menu_from_bytes(std::span<const std::uint8_t> b) {
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
  };
  InstalledMenu m;
  m.first_block = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  m.disabled = word(2);
  m.checked = word(6);
  m.effective = word(10);
  m.clearing = word(14);
  return m;
}

// Takes the menu out of entry `number`: the replacement it was is gone with it.
void remove_entry(int number) {
  if (number < 1 || number > kInstalledMenus || installed_menu(number).first_block == 0) return;
  MenuOptions& o = menu_options();
  if (current_menu_format() == installed_menu(number).first_block) current_menu_format() = 0;
  if (o.file_replacement == number) o.file_replacement = 0;
  if (o.edit_replacement == number) o.edit_replacement = 0;
  remove_menu(number);
}

// Installs the menu into the first free entry and pushes its procedure 0; the entry, 0 when
// all twelve are taken.
int install_entry(std::uint16_t first_block) {
  const int number = first_free_entry();
  if (number == 0) return 0;
  install_menu(number, first_block);
  proc::push_procedure_level(proc::kFirstProcedureLevel, first_block);
  if (current_menu_format() == 0) current_menu_format() = first_block;
  return number;
}

// The record must come first, since remove_entry changes the bytes and replacement numbers it
// saves. Entry 0 leaves no record.
void remove_recorded(int command, int number) {
  if (number == 0) return;
  record_entry(command, number);
  remove_entry(number);
}

// Anything but the File command gives the Edit replacement, so only the two replace commands may
// be passed.
int& replacement_of(int command) {
  return command == kReplaceFileMenuCommand ? menu_options().file_replacement : menu_options().edit_replacement;
}

MenuAction action_of(int command) {
  switch (command) {
    case kInstallMenuCommand: return MenuAction::install;
    case kRemoveMenuCommand: return MenuAction::remove;
    case kRemoveFinalMenuCommand: return MenuAction::remove_final;
    case kRemoveAllMenusCommand: return MenuAction::remove_all;
    default: return MenuAction::replace;
  }
}

}  // namespace

// An invalid number gives 18 zeros, which reads back as a free entry.
std::array<std::uint8_t, 18> installed_menu_bytes(int number) {
  std::array<std::uint8_t, 18> b{};
  if (number < 1 || number > kInstalledMenus) return b;
  const InstalledMenu& m = installed_menu(number);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = static_cast<std::uint8_t>(m.first_block);
  b[1] = static_cast<std::uint8_t>(m.first_block >> 8);
  put(2, m.disabled);
  put(6, m.checked);
  put(10, m.effective);
  put(14, m.clearing);
  return b;
}

// The range test relies on the install and remove commands having consecutive numbers.
bool is_menu_command(int number) {
  return number == kReplaceFileMenuCommand || number == kReplaceEditMenuCommand ||
         (number >= kInstallMenuCommand && number <= kRemoveAllMenusCommand);
}

// The two commands without an argument are dealt with first. A marked line then means a standard
// menu, and any other line refers to a menu format. Except for a refused standard menu, each path
// that changes something records the old state before it.
void run_menu_command(proc::CommandLine& line) {
  const int command = line.number();
  const MenuAction action = action_of(command);
  if (action == MenuAction::remove_final) {
    // Searches downwards for the highest occupied entry, which need not be the newest menu: with 1
    // to 3 taken, freeing 1 and installing another puts that one into 1, yet entry 3 is removed
    // here.
    for (int m = kInstalledMenus; m >= 1; --m) {
      if (installed_menu(m).first_block != 0) {
        remove_recorded(command, m);
        break;
      }
    }
    return;
  }
  if (action == MenuAction::remove_all) {
    // All records are made before the first removal. In a single loop, removing the File
    // replacement would set its number to 0 and the records of later entries would save that 0.
    // The standard menu switches are not affected.
    for (int m = 1; m <= kInstalledMenus; ++m)
      if (installed_menu(m).first_block != 0) record_entry(command, m);
    for (int m = 1; m <= kInstalledMenus; ++m) remove_entry(m);
    return;
  }
  if (proc::strip_line_marker(line)) {
    if (action == MenuAction::replace) {
      // The standard menu comes back: the replacement goes as Remove menu takes a menu away,
      // recorded so that the reversal puts it back.
      if (const int r = replacement_of(command); r > 0) remove_recorded(kRemoveMenuCommand, r);
      return;
    }
    // A name that is no standard menu gives 0, and the line is ignored without a record.
    const int menu = proc::find_standard_menu(proc::load_command_text(line));
    if (menu != 0) change_standard_menu(command, menu, action == MenuAction::install);
    return;
  }
  const proc::FormatReference ref = proc::parse_format_reference(line, appfile::kKindMenu, 0);
  if (!ref.ok || ref.first_block == 0) return;
  const std::uint16_t block = ref.first_block;
  switch (action) {
    case MenuAction::install:
      // A menu that is already installed is left alone without a record; otherwise undoing this
      // line would remove a menu it did not install.
      if (entry_holding(block) != 0) return;
      // The second value is 0 so that undo does not take the record for one of a standard menu,
      // which has 1 to 6 there. If no entry was free, undo finds no entry with this block and does
      // nothing.
      proc::record_reversible_state(static_cast<std::uint16_t>(command), block, 0);
      install_entry(block);
      return;
    case MenuAction::remove:
      remove_recorded(command, entry_holding(block));
      return;
    case MenuAction::replace: {
      // An installed menu is reused in its own entry; otherwise k is the free entry that
      // install_entry will pick. With entries 1 and 2 taken, a new menu gets k = 3 and 18 zero
      // bytes are saved. With all entries taken k is 0 and the replacement stays as it was.
      int k = entry_holding(block);
      if (k == 0) k = first_free_entry();
      const std::array<std::uint8_t, 18> saved = k != 0 ? installed_menu_bytes(k) : std::array<std::uint8_t, 18>{};
      proc::record_reversible_state(static_cast<std::uint16_t>(command), replacement_of(command), k, saved);
      if (k != 0 && installed_menu(k).first_block == block) {
        replacement_of(command) = k;
      } else if (const int installed = install_entry(block); installed != 0) {
        replacement_of(command) = installed;
      }
      menu_options().rebuild_wanted = true;
      return;
    }
    default:
      return;
  }
}

// Returns true for the record kinds it knows, even when there was nothing left to reverse, and
// false for other kinds.
bool undo_menu_record(const proc::ReversalRecord& r) {
  MenuOptions& o = menu_options();
  switch (r.kind) {
    case kInstallMenuCommand:
      // A second value of 1 to 6 means a standard menu with its old switch state in the first
      // value. Otherwise the first value is the block of the installed menu, which is looked up
      // again because it may sit in another entry by now.
      if (r.value_b >= 1 && r.value_b <= 6) set_standard_switch(r.value_b, r.value_a > 0);
      else remove_entry(entry_holding(static_cast<std::uint16_t>(r.value_a)));
      return true;
    case kRemoveMenuCommand:
    case kRemoveFinalMenuCommand:
    case kRemoveAllMenusCommand: {
      // Without the 19 bytes this is the removal of a standard menu, whose number was stored
      // negative: -4 with an old value of 1 turns menu 4 on again.
      if (r.data.size() != 19) {
        if (r.value_b <= -1 && r.value_b >= -6) set_standard_switch(-r.value_b, r.value_a > 0);
        return true;
      }
      const InstalledMenu m = menu_from_bytes(r.data);
      int free = r.data[18];
      // The menu goes back to its old entry if that is still free, else to the first free one;
      // with none free it is not restored.
      if (free < 1 || free > kInstalledMenus || installed_menu(free).first_block != 0) free = first_free_entry();
      if (free != 0 && m.first_block != 0) {
        install_menu(free, m.first_block);
        // install_menu is given only the block, so the saved disabled, checked and other words are
        // copied over its entry afterwards. No procedure level is pushed, unlike at a first
        // installation.
        installed_menu(free) = m;
      }
      o.file_replacement = r.value_a;
      o.edit_replacement = r.value_b;
      o.rebuild_wanted = true;
      return true;
    }
    case kReplaceFileMenuCommand:
    case kReplaceEditMenuCommand: {
      const int k = r.value_b;
      if (k >= 1 && k <= kInstalledMenus && r.data.size() == 18) {
        const InstalledMenu m = menu_from_bytes(r.data);
        // Saved zeros mean that the entry was free before the replacement, so the menu is removed.
        // Otherwise the entry gets its old contents back.
        if (m.first_block == 0) remove_entry(k);
        else installed_menu(k) = m;
      }
      // Has to follow remove_entry, which sets the replacement to 0 when it names the removed
      // entry.
      replacement_of(r.kind) = r.value_a;
      o.rebuild_wanted = true;
      return true;
    }
    case kReverseOpenWindow: {
      const int s = find_window_slot(windows::kUserWindowNumber, static_cast<std::uint16_t>(r.value_a));
      // A window that is gone or already closed needs nothing. WM_CLOSE is sent, not posted, so
      // the window has handled it before this returns.
      if (s != 0 && window_table()[s].open) pf::send_message(window_table()[s].window, pf::WM_CLOSE, 0, 0);
      return true;
    }
    default:
      return false;
  }
}

// The line offset matters only to the Working message, which uses it to recognise its own line.
// Other numbers are ignored.
void run_message_command(proc::CommandLine& line, std::uint16_t line_offset) {
  switch (line.number()) {
    case kOkMessage:
    case kYesNoMessage:
    case kNoYesMessage:
      message_box_command(line);
      return;
    case kWorkingMessage:
      working_message_command(line, line_offset);
      return;
    case kSoundBell:
      support::beep();
      return;
    case kCloseWorkingMessage:
      close_owned_tool_windows(0);
      return;
    default:
      return;
  }
}

// Loads the stored raw text again, so values in it that have changed since show up in the open
// box. The identity stays as it is, and the line that opened the box still counts as its owner.
void redraw_working_message() {
  if (!working_message_open() || !state().identity_set) return;
  proc::CommandLine line;
  line.text = state().raw_text;
  proc::load_command_text(line);
  set_working_message_text(working_message_window());
}

// The show commands act on the main window and leave the procedure flag alone. The start commands
// pass the same kind of show mode to another program and set the flag from the result.
void run_show_start_command(proc::CommandLine& line) {
  switch (line.number()) {
    case kShowMaximized:
      pf::show_window(main_window(), pf::SW_SHOWMAXIMIZED);
      return;
    case kShowNormal:
      pf::show_window(main_window(), pf::SW_SHOWNORMAL);
      return;
    case kShowMinimized:
      pf::show_window(main_window(), pf::SW_SHOWMINIMIZED);
      return;
    case kStartNormal:
    case kStartMaximized:
    case kStartMinimized: {
      const int mode = line.number() == kStartNormal      ? pf::SW_SHOWNORMAL
                       : line.number() == kStartMaximized ? pf::SW_SHOWMAXIMIZED
                                                          : pf::SW_SHOWMINIMIZED;
      calc::set_procedure_flag(proc::start_program_command(mode, line));
      return;
    }
    default:
      return;
  }
}

// Adapts the two functions to the common handler signature. Neither uses the procedure body, and
// only messages need the offset.
void install_procedure_command_handlers() {
  proc::install_command_handler(proc::CommandHandlerId::kMessage,
                                [](proc::CommandLine& line, const proc::ProcedureBody*, std::uint16_t offset) {
                                  run_message_command(line, offset);
                                });
  proc::install_command_handler(proc::CommandHandlerId::kShowStart,
                                [](proc::CommandLine& line, const proc::ProcedureBody*, std::uint16_t) {
                                  run_show_start_command(line);
                                });
}

// Forgets which line opened the Working message, without closing the box. The next Working message
// line then opens it anew.
void reset_procedure_commands_state() { state() = ProcedureCommandsState{}; }

}  // namespace z5::shell
