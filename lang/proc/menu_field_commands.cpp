/*
 * Carries out the commands that change menu lines, window fields, titles, the About entry and
 * program switches, and puts the earlier state back when a reversal record is undone.
 * run_menu_field_command picks a worker by command number; the worker reads the present state,
 * mostly through shell(), records it and only then changes it. install_undo_steps ties record
 * kinds to the code that reads their values back, so a change to what a worker records needs the
 * same change in its undo. The enter and escape switch is the one piece of state held here.
 */
#include "lang/proc/menu_field_commands.h"

#include <span>
#include <string>
#include <vector>

#include "core/datafile/open_datafile.h"
#include "core/support/handles.h"
#include "core/support/texts.h"
#include "lang/proc/dispatch.h"
#include "lang/proc/flow.h"
#include "lang/proc/menu_field_internal.h"
#include "lang/proc/procedure_errors.h"
#include "lang/proc/procedure_stack.h"
#include "lang/proc/reversal.h"
#include "resources/text_names.h"

namespace z5::proc {
namespace {

constexpr std::uint16_t kOnlyOneUserHold = 243;
// These numbers serve both as command numbers and as record kinds. 280 to 283 must stay
// consecutive, because install_undo_steps registers their undo by counting from the first to the
// last.
constexpr int kDisableMenuLine = 280;
constexpr int kEnableMenuLine = 281;
constexpr int kCheckMenuLine = 282;
constexpr int kUncheckMenuLine = 283;
constexpr int kDisableAllMenus = 284;
constexpr int kEnableAllMenus = 285;
constexpr int kHideFields = 286;
constexpr int kShowFields = 287;
constexpr int kDisableEnterEscape = 288;
constexpr int kEnableEnterEscape = 289;
constexpr int kSetAbout = 290;
constexpr int kSetMainTitle = 291;
constexpr int kHideDesignMenus = 292;
constexpr int kSetExpandedMemory = 293;
constexpr int kDisableCancelTest = 294;
constexpr int kEnableCancelTest = 295;
constexpr int kSetTopTitle = 296;
constexpr int kDisableFields = 297;
constexpr int kEnableFields = 298;
constexpr int kTranslateInputOutput = 299;

// The limit, in bytes, on a title stored in a reversal record.
constexpr std::size_t kMaxTitle = 250;

struct MenuFieldState {
  bool enter_escape_keys = true;
};

MenuFieldState& state() {
  static MenuFieldState s;
  return s;
}

MenuWindowServices& shell() { return menu_window_services(); }

// Gives a view, not a copy, so the text must outlive its use. The title commands pass a temporary
// string, which lives until the end of the whole recording statement.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const ReversalRecord& r) { return std::string(r.data.begin(), r.data.end()); }

// ---- Menu lines ----

MenuLineSet set_of(int command) {
  // Any number other than 280 and 281 selects the checked set, so callers must pass only 280 to
  // 283.
  return command == kDisableMenuLine || command == kEnableMenuLine ? MenuLineSet::kDisabled : MenuLineSet::kChecked;
}
bool sets_bit(int command) { return command == kDisableMenuLine || command == kCheckMenuLine; }

void change_menu_line(const CommandLine& line, int command) {
  const std::optional<MenuLineReference> menu = read_menu_line_reference(line);
  if (!menu) return;
  // This must come before the shift below, since shifting a 32-bit value by 32 or more is
  // undefined.
  if (menu->line > kHighestMenuLine) return;
  const std::optional<MenuLineSets> sets = shell().installed_menu_lines(menu->menu);
  if (!sets) {
    report_procedure_error(texts::kTextMenuLineNotInstalled);
    return;
  }
  const std::uint32_t bit = 1u << menu->line;
  const bool on = (set_of(command) == MenuLineSet::kDisabled ? sets->disabled : sets->checked) & bit;
  // The undo writes the opposite of the command without knowing the earlier bit. Recording a
  // command that changed nothing would make the undo clear a bit that was set beforehand, or the
  // reverse.
  if (on == sets_bit(command)) return;
  record_reversible_state(static_cast<std::uint16_t>(command), menu->menu, menu->line);
  static_cast<void>(shell().set_menu_line(menu->menu, set_of(command), menu->line, sets_bit(command)));
}

// ---- Fields ----

bool hides_or_disables(int command) { return command == kHideFields || command == kDisableFields; }
bool is_visibility(int command) { return command == kHideFields || command == kShowFields; }

void change_fields(const CommandLine& line, int command) {
  const int slot = shell().front_user_window();
  if (slot == 0) {
    report_procedure_error(texts::kTextFieldsNoWindow);
    return;
  }
  int first = get_command_number_parameter(line, 1).high;
  int last = get_command_number_parameter(line, 2).high;
  // A missing first field means field 1 and a missing last field means the first alone: 0 and 0
  // give field 1, 3 and 0 give field 3.
  if (first == 0) first = 1;
  if (last == 0) last = first;
  const int count = shell().field_count(slot);
  if (last > count) last = count;
  // Also catches a window without fields, where last was cut to 0 while first is at least 1.
  if (first > last) return;

  std::vector<std::uint8_t> states;
  for (int f = first; f <= last; ++f) states.push_back(shell().field_state(slot, f));
  // Both field numbers share one value, a byte each: fields 2 to 5 give 2 + 1280 = 1282, which
  // undo_fields splits into 2 and 5 again. The states are collected before the loop below alters
  // them.
  record_reversible_state(static_cast<std::uint16_t>(command), shell().window_argument(slot), first + 256 * last, states);

  const std::uint8_t bit = is_visibility(command) ? kFieldHidden : kFieldDisabled;
  for (int f = first; f <= last; ++f) {
    const std::uint8_t s = shell().field_state(slot, f);
    shell().set_field_state(slot, f, hides_or_disables(command) ? s | bit : s & ~bit);
  }
  // The redraw goes by the field states, so it has to follow the loop that sets them.
  if (is_visibility(command)) shell().redraw_field_visibility(slot, first, last);
  shell().keep_field_at_next_mode(slot);
  if (hides_or_disables(command)) shell().leave_fields(slot, first, last);
}

// Restores only the bit that the command dealt with, so other changes made to the fields since
// then survive. The window is found by its format, as the record holds no slot number.
void undo_fields(const ReversalRecord& r) {
  const int slot = shell().user_window_of_format(static_cast<std::uint16_t>(r.value_a));
  if (slot == 0) return;  // the window has closed: its fields are gone with it
  const int first = r.value_b & 0xFF;
  const int last = (r.value_b >> 8) & 0xFF;
  const int count = shell().field_count(slot);
  const std::uint8_t bit = is_visibility(r.kind) ? kFieldHidden : kFieldDisabled;
  bool lost = false;
  // The window may now have fewer fields than were recorded, so the loop stops at whichever end
  // comes first.
  for (int f = first; f <= last && f <= count; ++f) {
    const std::size_t at = static_cast<std::size_t>(f - first);
    if (at >= r.data.size()) break;
    const std::uint8_t now = shell().field_state(slot, f);
    // With the hidden bit 4, a present state of 2 and a saved state of 4 give 6: the field is
    // hidden again and stays disabled.
    const std::uint8_t then = static_cast<std::uint8_t>((now & ~bit) | (r.data[at] & bit));
    // Undoing a show or enable command can hide or disable fields again. Then the keyboard focus
    // must leave them, just as after a direct hide.
    if ((then & bit) != 0 && (now & bit) == 0) lost = true;
    shell().set_field_state(slot, f, then);
  }
  const int shown_last = last < count ? last : count;
  if (first > shown_last) return;
  if (is_visibility(r.kind)) shell().redraw_field_visibility(slot, first, shown_last);
  shell().keep_field_at_next_mode(slot);
  if (lost) shell().leave_fields(slot, first, shown_last);
}

// ---- Switches and titles ----

void set_all_menus(int command) {
  const bool disabled = command == kDisableAllMenus;
  // The undo derives the old setting from the command number alone, which holds only if a record
  // is made just for real changes.
  if (shell().all_menus_disabled() == disabled) return;
  record_kind_only(static_cast<std::uint16_t>(command));
  shell().set_all_menus_disabled(disabled);
}

void set_enter_escape(int command) {
  const bool on = command == kEnableEnterEscape;
  if (state().enter_escape_keys == on) return;
  record_kind_only(static_cast<std::uint16_t>(command));
  state().enter_escape_keys = on;
}

void set_cancel_test(int command) {
  const bool on = command == kEnableCancelTest;
  if (cancel_test_at_loops() == on) return;
  record_kind_only(static_cast<std::uint16_t>(command));
  set_cancel_test_at_loops(on);
}

void set_about(const CommandLine& line) {
  const FormatReference r = parse_format_reference(line, 0, kHighestProcedureNumber);
  if (!r.ok) return;
  if (r.number < 0) {
    report_procedure_error(texts::kTextMenuLineNoNumber);
    return;
  }
  // A reference without a format of its own means the format whose procedure is running.
  const std::uint16_t format = r.first_block != 0 ? r.first_block : running_format();
  // The packed value passes through a signed field; the undo casts it back to unsigned before
  // splitting it, so a high top bit does no harm to the shift.
  record_reversible_state(kSetAbout, static_cast<std::int32_t>(shell().about_procedure()), 0);
  shell().set_about_procedure(format, r.number);
}

// Cuts only the copy kept for the undo. A title of 300 bytes comes back as its first 250, while a
// new title is set at full length.
std::string cut_title(std::string title) {
  if (title.size() > kMaxTitle) title.resize(kMaxTitle);
  return title;
}

void set_main_title(const CommandLine& line) {
  record_reversible_state(kSetMainTitle, 0, 0, bytes_of(cut_title(shell().main_title())));
  shell().set_main_title(load_command_text(line));
}

void set_top_title(const CommandLine& line) {
  const int slot = shell().front_user_window();
  if (slot == 0) {
    report_procedure_error(texts::kTextSetTitleNoWindow);
    return;
  }
  // The window is recorded by its argument rather than its slot, so the undo can look up where
  // that format is shown by then.
  record_reversible_state(kSetTopTitle, shell().window_argument(slot), 0, bytes_of(cut_title(shell().window_title(slot))));
  shell().set_window_title(slot, load_command_text(line));
}

void hide_design_menus() {
  const DesignMenus menus = shell().design_menus();
  // With both switches off there is nothing to record, and the other two switches are left
  // untouched as well.
  if (!menus.design && !menus.commands) return;
  record_reversible_state(kHideDesignMenus, menus.design ? 1 : 0, menus.commands ? 1 : 0);
  shell().set_design_menus(DesignMenus{});
}

// Only turns switches on. One that was off before the hide keeps whatever value it has now, so a
// menu switched on meanwhile is not lost.
void undo_design_menus(const ReversalRecord& r) {
  DesignMenus menus = shell().design_menus();
  if (r.value_a > 0) menus.design = true;
  if (r.value_b > 0) menus.commands = true;
  shell().set_design_menus(menus);
}

void set_expanded_memory(const CommandLine& line) {
  record_reversible_state(kSetExpandedMemory, shell().expanded_memory_used() ? 1 : 0, 0);
  // Without expanded memory present the switch goes off even when the option asks for it.
  shell().set_expanded_memory_used(line.option(1) && support::ems_present());
}

void set_translation(const CommandLine& line) {
  record_reversible_state(kTranslateInputOutput, shell().translate_input_output() ? 1 : 0, 0);
  shell().set_translate_input_output(line.option(1));
}

void install_undo_steps() {
  set_reversal_undo(kOnlyOneUserHold, [](const ReversalRecord&) { datafile::end_only_one_user_hold(); });
  for (int kind = kDisableMenuLine; kind <= kUncheckMenuLine; ++kind) {
    set_reversal_undo(static_cast<std::uint16_t>(kind), [](const ReversalRecord& r) {
      // The line number becomes a bit position, so a record outside 0 to 31 is ignored.
      if (r.value_b < 0 || r.value_b > kHighestMenuLine) return;
      static_cast<void>(shell().set_menu_line(static_cast<std::uint16_t>(r.value_a), set_of(r.kind), r.value_b, !sets_bit(r.kind)));
    });
  }
  // One function serves both kinds by inverting the command: undoing 285, enable, disables the
  // menus, and undoing 284 enables them.
  const auto all_menus = [](const ReversalRecord& r) { shell().set_all_menus_disabled(r.kind == kEnableAllMenus); };
  set_reversal_undo(kDisableAllMenus, all_menus);
  set_reversal_undo(kEnableAllMenus, all_menus);
  for (const int kind : {kHideFields, kShowFields, kDisableFields, kEnableFields})
    set_reversal_undo(static_cast<std::uint16_t>(kind), undo_fields);
  const auto enter_escape = [](const ReversalRecord& r) { state().enter_escape_keys = r.kind == kDisableEnterEscape; };
  set_reversal_undo(kDisableEnterEscape, enter_escape);
  set_reversal_undo(kEnableEnterEscape, enter_escape);
  set_reversal_undo(kSetAbout, [](const ReversalRecord& r) {
    // Splits the packed value: 196615 is 3 × 65536 + 7, giving format 7 and procedure 3.
    const auto about = static_cast<std::uint32_t>(r.value_a);
    shell().set_about_procedure(static_cast<std::uint16_t>(about & 0xFFFF), static_cast<int>(about >> 16));
  });
  set_reversal_undo(kSetMainTitle, [](const ReversalRecord& r) { shell().set_main_title(text_of(r)); });
  set_reversal_undo(kSetTopTitle, [](const ReversalRecord& r) {
    // Slot 0 means that no open window shows the format any more, and the title is dropped.
    if (const int slot = shell().user_window_of_format(static_cast<std::uint16_t>(r.value_a)))
      shell().set_window_title(slot, text_of(r));
  });
  set_reversal_undo(kHideDesignMenus, undo_design_menus);
  set_reversal_undo(kSetExpandedMemory, [](const ReversalRecord& r) { shell().set_expanded_memory_used(r.value_a > 0); });
  set_reversal_undo(kTranslateInputOutput,
                    [](const ReversalRecord& r) { shell().set_translate_input_output(r.value_a > 0); });
}

}  // namespace

support::ServiceSlot<MenuWindowServices> menu_window_services{"proc.menu_window_services"};

// Dispatches on the number alone; a number without a case does nothing and reports nothing.
void run_menu_field_command(CommandLine& line) {
  const int command = line.number();
  switch (command) {
    case kDisableMenuLine:
    case kEnableMenuLine:
    case kCheckMenuLine:
    case kUncheckMenuLine:
      change_menu_line(line, command);
      break;
    case kDisableAllMenus:
    case kEnableAllMenus:
      set_all_menus(command);
      break;
    case kHideFields:
    case kShowFields:
    case kDisableFields:
    case kEnableFields:
      change_fields(line, command);
      break;
    case kDisableEnterEscape:
    case kEnableEnterEscape:
      set_enter_escape(command);
      break;
    case kSetAbout:
      set_about(line);
      break;
    case kSetMainTitle:
      set_main_title(line);
      break;
    case kHideDesignMenus:
      hide_design_menus();
      break;
    case kSetExpandedMemory:
      set_expanded_memory(line);
      break;
    case kDisableCancelTest:
    case kEnableCancelTest:
      set_cancel_test(command);
      break;
    case kSetTopTitle:
      set_top_title(line);
      break;
    case kTranslateInputOutput:
      set_translation(line);
      break;
    default:
      break;
  }
}

// The undo steps are registered before the handlers, so no command can leave a record through them
// before its undo is known.
void install_menu_field_command_handlers() {
  install_undo_steps();
  install_command_handler(CommandHandlerId::kTest,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_test_command(line); });
  install_command_handler(CommandHandlerId::kMenuField,
                          [](CommandLine& line, const ProcedureBody*, std::uint16_t) { run_menu_field_command(line); });
}

bool enter_escape_keys_enabled() { return state().enter_escape_keys; }
// Sets the switch directly, without a reversal record, so the end of a procedure level does not
// take it back.
void set_enter_escape_keys_enabled(bool on) { state().enter_escape_keys = on; }

// A fresh state object brings back the default of the member, which is on.
void start_application_menu_field_commands() { state() = MenuFieldState{}; }

void reset_menu_field_commands_state() { state() = MenuFieldState{}; }

}  // namespace z5::proc
