/*
 * Runs the modal dialogs that choose where a report goes: the destination itself, the print or
 * import file, the page size and the printer. Each has an event function with three cases: command
 * opens the dialog and waits for its end, created fills its controls, and control handles buttons
 * and keys. Choices go into the report globals, the file slots and the chosen printer name. Except
 * for the page size, success is told through the procedure flag, cleared before a dialog opens and
 * set when it is confirmed; the destination dialog relies on this to decide whether it may close
 * behind the one it opened.
 */
#include "reports/destination_dialogs.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/format_commands.h"
#include "platform/os/profile.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/printer.h"
#include "reports/report_records.h"
#include "resources/resources.h"
#include "shell/app/window_table.h"

namespace z5::reports {

namespace p = platform;

namespace {

// Each number is both the dialog's resource and its window number in the shell's dispatching. The
// port dialog is only named here, so that it can be opened; its events are not handled below.
constexpr int kDestinationDialog = 90;
constexpr int kPrintFileDialog = 91;
constexpr int kImportFileDialog = 92;
constexpr int kPortDialog = 93;
constexpr int kPageSizeDialog = 94;
constexpr int kPrinterDialog = 99;

constexpr std::uint16_t kFirstRadio = 1;
constexpr std::uint16_t kLastRadio = 7;
constexpr std::uint16_t kPageSizeButton = 253;
constexpr std::uint16_t kOk = 254;
constexpr std::uint16_t kCancel = 255;
constexpr std::uint16_t kEnter = 1;
constexpr std::uint16_t kEscape = 2;
// Control numbers are unique only within one dialog: 10 is the name edit in one and the paging
// check box in another, and 20 serves three dialogs.
constexpr std::uint16_t kNameEdit = 10;
constexpr std::uint16_t kFileList = 20;
constexpr std::uint16_t kFolderText = 901;
constexpr std::uint16_t kNamePrompt = 910;
constexpr std::uint16_t kPagedCheck = 10;
constexpr std::uint16_t kFormFeedCheck = 11;
constexpr std::uint16_t kLinesEdit = 12;
constexpr std::uint16_t kLinesPrompt = 912;
constexpr std::uint16_t kWidthCheck = 20;
constexpr std::uint16_t kCharactersEdit = 22;
constexpr std::uint16_t kCharactersPrompt = 922;
constexpr std::uint16_t kPrinterList = 20;

constexpr int kTextNamePrompt = 225;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextPageSize = 714;
// Names are cut to this length both when stored and when compared, so that a long name still
// matches itself.
constexpr std::size_t kPrinterNameLimit = 40;
constexpr int kDefaultLines = 66;
constexpr int kDefaultCharacters = 80;
constexpr const char* kFilePattern = "*.TXT";

// The destination dialog's own: the destination it opened with, which Cancel gives back.
int& saved_destination() {
  // There is one value for the whole program, so it belongs to the latest opening of the dialog.
  static int d = 0;
  return d;
}

// Each answer comes under two numbers, the button's and the key's. In the destination dialog 1 and
// 2 are also radio buttons, so clicks on those must be sorted out before these tests.
bool is_ok(std::uint16_t id) { return id == kOk || id == kEnter; }
bool is_cancel(std::uint16_t id) { return id == kCancel || id == kEscape; }

// Runs dialog `number` modally over `owner`; its end value, or -1 when it could not be made
// (the memory message shown).
int run_dialog(int number, p::WindowHandle owner) {
  // dialog_box is not given the number, so it is handed to the shell beforehand; the created event
  // arrives while dialog_box is still running.
  shell::set_next_window_params(number, 0, 0);
  const p::DialogTemplate* form = resources::dialog(number);
  // A dialog without a template is treated like one that could not be created. Otherwise the call
  // returns only when end_dialog has been called, with the value given there.
  const int chosen = form == nullptr ? -1 : p::dialog_box(*form, owner, shell::modal_dialog_proc);
  if (chosen == -1) support::show_insufficient_memory();
  return chosen;
}

void set_button_texts(p::WindowHandle dialog) {
  p::set_dlg_item_text(dialog, kOk, support::get_resource_text(kTextOk));
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
}

int current_destination() {
  const ReportGlobals& g = report_globals();
  // The preview is a separate flag beside the stored destination and wins over it, so callers can
  // compare a single number.
  return g.preview ? calc::kDestinationPagePreview : static_cast<int>(g.destination);
}

// ---- The destination (90) ----

void show_page_size_button(p::WindowHandle dialog) {
  const int d = current_destination();
  const bool shown = d == calc::kDestinationFile || d == calc::kDestinationPort;
  p::show_window(p::get_dlg_item(dialog, kPageSizeButton), shown ? p::SW_SHOWNORMAL : p::SW_HIDE);
}

// The destination of the highest checked button (button n is destination n - 1).
int checked_destination(p::WindowHandle dialog) {
  // Counts down from 7 to 2, so a checked button 3 gives destination 2. Button 1 is not tested:
  // the printer is the answer for it and also when no button is checked.
  for (std::uint16_t id = kLastRadio; id > kFirstRadio; --id)
    if (p::is_dlg_button_checked(dialog, id) != 0) return id - 1;
  return calc::kDestinationPrinter;
}

void confirm_destination(p::WindowHandle dialog) {
  // The radio buttons have already stored their choice, so it is read from the report globals and
  // not from the dialog.
  const int d = current_destination();
  int next = 0;
  // The print file and the port stay as a procedure left them unless a new one is chosen:
  // a report sent to the screen must not take away the port a procedure opened.
  if (d == calc::kDestinationPrinter) next = kPrinterDialog;
  if (d == calc::kDestinationFile) {
    // The old file is closed before a new one is chosen, so cancelling the file dialog leaves the
    // slot closed. The port below is treated alike.
    support::close_file_slot(support::kOutputSlot);
    next = kPrintFileDialog;
  }
  if (d == calc::kDestinationPort) {
    support::close_file_slot(support::kCommSlot);
    next = kPortDialog;
  }
  if (next == 0) {
    // A destination that needs no further choice succeeds at once.
    calc::set_procedure_flag(true);
    p::end_dialog(dialog, kOk);
    return;
  }
  // Cleared so that only the dialog opened next can set it. If that one is cancelled, the flag
  // stays clear and the destination dialog remains open.
  calc::set_procedure_flag(false);
  if (next == kPortDialog) {
    // The port dialog is opened by a command event through the dispatcher, as its event function
    // is not among those run from here.
    shell::EventRecord record;
    shell::dispatch_window_event(kPortDialog, shell::EventKind::command, record);
  } else {
    run_dialog(next, dialog);
  }
  // The dialog behind closes once the one it opened succeeded.
  if (calc::procedure_flag()) p::end_dialog(dialog, kOk);
}

int destination_dialog_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      // Saved before the dialog is made, because the created event checks the button that belongs
      // to it: destination 2 checks button 3.
      saved_destination() = current_destination();
      calc::set_procedure_flag(false);
      run_dialog(kDestinationDialog, shell::main_window());
      return 1;
    case shell::EventKind::created:
      p::check_radio_button(dialog, kFirstRadio, kLastRadio, static_cast<std::uint16_t>(saved_destination() + 1));
      p::set_dlg_item_text(dialog, kPageSizeButton, support::get_resource_text(kTextPageSize));
      set_button_texts(dialog);
      show_page_size_button(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      // The first two buttons share their numbers with Enter and Esc, which come without a
      // control.
      const bool from_control = record.lparam_low != 0;
      if (from_control && id >= kFirstRadio && id <= kLastRadio) {
        p::check_radio_button(dialog, kFirstRadio, kLastRadio, id);
        // A click takes effect at once, not at Ok: the page size button and the page size dialog
        // both go by the current destination. That is why Cancel has to set the saved one again.
        set_report_destination(checked_destination(dialog));
        show_page_size_button(dialog);
        return 1;
      }
      if (is_cancel(id)) {
        set_report_destination(saved_destination());
        p::end_dialog(dialog, kCancel);
        return 1;
      }
      if (is_ok(id)) {
        confirm_destination(dialog);
        return 1;
      }
      if (id == kPageSizeButton) run_dialog(kPageSizeDialog, dialog);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- The print file and import file names (91, 92) ----

bool has_pattern(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The pattern is taken by value, since the Windows listing call this follows may write into the
// string it is given.
void list_files(p::WindowHandle dialog, std::string spec) {
  p::dlg_dir_list(dialog, spec, kFileList, kFolderText, p::DDL_READWRITE | p::DDL_DIRECTORY | p::DDL_DRIVES);
}

// The name keeps its case and its length: Linux tells names apart by both.
void read_print_file_name(p::WindowHandle dialog, int number) {
  // An empty name beeps, a pattern refreshes the list, and any other text is opened as a file.
  // Only a successful opening closes the dialog.
  const std::string name = p::get_dlg_item_text(dialog, kNameEdit);
  if (name.empty()) {
    support::beep();
    return;
  }
  if (has_pattern(name)) {
    list_files(dialog, name);
    p::set_dlg_item_text(dialog, kNameEdit, "");
    return;
  }
  bool opened = false;
  if (number == kPrintFileDialog) {
    // Making the application, a data segment or the import file anew would lose them.
    if (proc::names_an_open_file(name)) {
      support::beep();
      return;
    }
    opened = support::open_file_slot(support::kOutputSlot, name, support::SlotOpen::kCreate, support::DosAccess::kReadWrite);
  } else {
    opened = support::open_file_slot(support::kInputSlot, name, support::SlotOpen::kExisting, support::DosAccess::kReadOnly);
  }
  // The dialog stays open with the name still in the edit, so it can be corrected; the list goes
  // back to the text files.
  if (!opened) {
    list_files(dialog, kFilePattern);
    return;
  }
  calc::set_procedure_flag(true);
  p::end_dialog(dialog, kOk);
}

int file_name_dialog_event(int number, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      // Opened from the destination dialog, this case is passed over: confirm_destination clears
      // the flag itself and makes the dialog its own child, not the main window's.
      calc::set_procedure_flag(false);
      run_dialog(number, shell::main_window());
      return 1;
    case shell::EventKind::created:
      p::set_dlg_item_text(dialog, kNamePrompt, support::get_resource_text(kTextNamePrompt));
      set_button_texts(dialog);
      list_files(dialog, kFilePattern);
      // Ok pressed straight away finds the * in this text, so it lists files again and does not
      // try to open one.
      p::set_dlg_item_text(dialog, kNameEdit, kFilePattern);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      if (is_cancel(id)) {
        p::end_dialog(dialog, kCancel);
        return 1;
      }
      if (id == kFileList) {
        std::string selected;
        const bool folder = p::dlg_dir_select(dialog, selected, kFileList);
        // A folder gets the pattern appended, so that confirming it lists its files instead of
        // opening it as one.
        p::set_dlg_item_text(dialog, kNameEdit, folder ? selected + kFilePattern : selected);
        // The edit must be filled before this call, which reads the name from there. A single
        // click only shows the name.
        if (record.lparam_high == p::LBN_DBLCLK) read_print_file_name(dialog, number);
        return 1;
      }
      if (is_ok(id)) read_print_file_name(dialog, number);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- The page size (94) ----

void show_page_size_fields(p::WindowHandle dialog) {
  const int paged = p::is_dlg_button_checked(dialog, kPagedCheck) != 0 ? p::SW_SHOWNORMAL : p::SW_HIDE;
  const int limited = p::is_dlg_button_checked(dialog, kWidthCheck) != 0 ? p::SW_SHOWNORMAL : p::SW_HIDE;
  // Hidden fields keep their text, so ticking the box again brings back what was typed.
  for (std::uint16_t id : {kFormFeedCheck, kLinesEdit, kLinesPrompt}) p::show_window(p::get_dlg_item(dialog, id), paged);
  for (std::uint16_t id : {kCharactersEdit, kCharactersPrompt}) p::show_window(p::get_dlg_item(dialog, id), limited);
}

void page_size_dialog_fill(p::WindowHandle dialog) {
  const TextPageSize size = report_globals().page_size;
  p::check_dlg_button(dialog, kPagedCheck, size.lines() > 0 ? 1 : 0);
  p::check_dlg_button(dialog, kFormFeedCheck, size.form_feed() ? 1 : 0);
  // Zero lines means no paging. The box is then clear and the edit, hidden for now, holds 66,
  // ready for when the box is ticked; the width works likewise with 80.
  p::set_dlg_item_text(dialog, kLinesEdit, std::to_string(size.lines() > 0 ? size.lines() : kDefaultLines));
  p::check_dlg_button(dialog, kWidthCheck, size.characters() > 0 ? 1 : 0);
  p::set_dlg_item_text(dialog, kCharactersEdit, std::to_string(size.characters() > 0 ? size.characters() : kDefaultCharacters));
  // Comes last, as it reads the check boxes set above.
  show_page_size_fields(dialog);
}

// The first three characters of the edit as a whole number; 0 when they do not read as one.
int three_digit_number(p::WindowHandle dialog, std::uint16_t id) {
  std::string text = p::get_dlg_item_text(dialog, id);
  // The cut comes before the conversion, so "1234" gives 123. Text that is no number and negative
  // values give 0, and the final cast drops any fraction.
  if (text.size() > 3) text.resize(3);
  double value = 0;
  int places = 0;
  if (!support::text_to_number(text, value, places) || value < 0) return 0;
  return static_cast<int>(value);
}

void page_size_dialog_read(p::WindowHandle dialog) {
  // A clear box gives 0, which stands for no limit. A ticked box with unreadable text gives the
  // same 0, so it ends up as if it were clear.
  const int lines = p::is_dlg_button_checked(dialog, kPagedCheck) != 0 ? three_digit_number(dialog, kLinesEdit) : 0;
  const bool form_feed = p::is_dlg_button_checked(dialog, kFormFeedCheck) != 0;
  const int characters = p::is_dlg_button_checked(dialog, kWidthCheck) != 0 ? three_digit_number(dialog, kCharactersEdit) : 0;
  ReportGlobals& g = report_globals();
  g.page_size = TextPageSize::make(lines, form_feed, characters);
  // The page size belongs to the file or the port chosen: choosing the destination again
  // (as the Ok that follows does) would otherwise bring back the old one.
  const int d = current_destination();
  if (d == calc::kDestinationFile) g.file_page_size = g.page_size;
  if (d == calc::kDestinationPort) g.port_page_size = g.page_size;
  p::end_dialog(dialog, kOk);
}

// This dialog leaves the procedure flag alone, so opening it from the destination dialog does not
// count as confirming anything. Cancel changes nothing, because the globals are written only on
// Ok.
int page_size_dialog_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      run_dialog(kPageSizeDialog, shell::main_window());
      return 1;
    case shell::EventKind::created:
      set_button_texts(dialog);
      page_size_dialog_fill(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      if (is_cancel(id)) p::end_dialog(dialog, kCancel);
      else if (is_ok(id)) page_size_dialog_read(dialog);
      else if (id == kPagedCheck || id == kWidthCheck) show_page_size_fields(dialog);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- The printer (99) ----

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // accented letters can have in a plain char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void fill_printer_list(p::WindowHandle dialog) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kPrinterList);
  std::vector<char> keys(256, '\0');
  // Without a key name the call returns all key names of the section, each ended by a zero
  // character. The loop steps past each one: for "A", "BC" it starts at 0, then 2, and stops at 5.
  const std::size_t n = p::get_profile_string("devices", std::nullopt, "", keys);
  for (std::size_t at = 0; at < n && keys[at] != '\0';) {
    const std::string key(keys.data() + at);
    at += key.size() + 1;
    const std::string line = upper(key);
    // The list box answers a failed addition with a negative number. The filling then stops, and
    // no printer is selected.
    if (static_cast<int>(p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(line.c_str()))) < 0) {
      support::show_insufficient_memory();
      return;
    }
  }
  std::string wanted = chosen_printer_name();
  // The printer chosen earlier comes first, then the default one, then the device entry of the
  // profile. That entry holds name, driver and port separated by commas, so "LASER,DRV,LPT1:"
  // gives "LASER"; without a comma the whole text is used.
  if (wanted.empty()) wanted = default_printer_name();
  if (wanted.empty()) {
    std::vector<char> device(256, '\0');
    const std::size_t length = p::get_profile_string("windows", "device", "", device);
    wanted.assign(device.data(), length);
    wanted = wanted.substr(0, wanted.find(','));
    if (wanted.size() > kPrinterNameLimit) wanted.resize(kPrinterNameLimit);
  }
  wanted = upper(wanted);
  const int count = static_cast<int>(p::send_message(list, p::LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    // Both sides are in upper case by now, so case makes no difference. When nothing matches, no
    // line is selected and Ok beeps until one is.
    if (p::list_box_text(list, i).substr(0, kPrinterNameLimit) == wanted) {
      p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(i), 0);
      break;
    }
  }
}

void choose_printer(p::WindowHandle dialog) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kPrinterList);
  const auto at = static_cast<int>(p::send_message(list, p::LB_GETCURSEL, 0, 0));
  if (at < 0) {
    support::beep();
    return;
  }
  // The name is stored as the list shows it, in upper case and cut to 40 characters, which is the
  // form the next filling compares with.
  set_chosen_printer_name(p::list_box_text(list, at).substr(0, kPrinterNameLimit));
  calc::set_procedure_flag(true);
  p::end_dialog(dialog, kOk);
}

int printer_dialog_event(shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      calc::set_procedure_flag(false);
      run_dialog(kPrinterDialog, shell::main_window());
      return 1;
    case shell::EventKind::created:
      set_button_texts(dialog);
      fill_printer_list(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      if (is_cancel(id)) p::end_dialog(dialog, kCancel);
      else if (is_ok(id) || (id == kPrinterList && record.lparam_high == p::LBN_DBLCLK)) choose_printer(dialog);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

// Returns 1 for an event that was handled and 0 for one left to the caller, which includes
// everything for a window number not listed here.
int report_destination_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  switch (number) {
    case kPrintFileDialog:
    case kImportFileDialog: return file_name_dialog_event(number, kind, record);
    case kPageSizeDialog: return page_size_dialog_event(kind, record);
    case kPrinterDialog: return printer_dialog_event(kind, record);
    case kDestinationDialog: return destination_dialog_event(kind, record);
    default: return 0;
  }
}

}  // namespace z5::reports
