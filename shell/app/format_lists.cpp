/*
 * Runs the windows that list an application's formats of one kind, the dialogs that name or rename
 * a format, and the dialog that picks the main file. Events enter through
 * format_list_window_message, which splits the window number into a kind and a flavour and picks
 * the routine by them. A list button starts a name dialog by pushing its window number as a
 * procedure level; the dialog then finds the open list again through the window table. The current
 * format has to be set before a list is refilled with -1, because that refill selects it.
 */
#include "shell/app/format_lists.h"

#include <array>
#include <optional>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/current_search.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/data_entry.h"
#include "shell/app/fatal.h"
#include "shell/app/format_actions.h"
#include "shell/app/menu_bar.h"
#include "shell/app/passwords.h"
#include "shell/app/window_table.h"
#include "shell/controls/button.h"
#include "shell/controls/list_control.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace sp = z5::support;
namespace df = z5::datafile;

namespace {

constexpr int kFormatListTemplate = 150;
constexpr int kNameDialogTemplate = 151;
constexpr std::uint16_t kFormatList = 20;
constexpr std::uint16_t kNameField = 3;
constexpr std::uint16_t kMainFileList = 1;
constexpr std::uint16_t kDefaultButton = 254;
constexpr std::uint16_t kCancelButtonId = 255;
constexpr std::uint16_t kNoArgument = 0xFFFF;  // a list names no format
// Names typed in a dialog or read back from a list line are cut to this length before they are
// looked up.
constexpr int kLongestName = 15;

constexpr int kListFlavour = 0;
constexpr int kCreateDialog = 1;
constexpr int kRenameDialog = 2;
constexpr int kChooser = 4;

// The button identifiers double as commands. From 5 up, the identifier less 5 is the action handed
// to act_on_format, so renumbering a button changes what it does: 6 gives action 1, the editor.
constexpr int kNewButton = 2;
constexpr int kRenameButton = 3;
constexpr int kDeleteButton = 4;
constexpr int kFirstActionButton = 5;
constexpr int kModifyButton = 6;
constexpr int kClearSearchButton = 7;

// The kind is added to this base and the next, so the five texts of each have to stay consecutive:
// the caption for kind 3 is text 1503.
constexpr int kTextCaption = 1500;      // + kind: "File Formats" ... "Menus"
constexpr int kTextKindName = 1510;     // + kind: "file format" ... "menu"
constexpr int kTextRename = 1543;
constexpr int kTextCreate = 1544;
constexpr int kTextNameInUse = 1547;
constexpr int kTextDeleteQuestion = 1542;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;

// The buttons' texts by kind (1-5) and identifier (2-9); 0 none.
constexpr std::array<std::array<int, 10>, 6> kButtonTexts{{
    {},
    {0, 0, 1520, 0, 0, 0, 1524, 0, 0, 0},
    {0, 0, 1520, 1521, 1522, 1528, 1524, 1537, 1538, 0},
    {0, 0, 1520, 1521, 1522, 1529, 1524, 1525, 1526, 0},
    {0, 0, 1520, 1521, 1522, 1530, 1524, 1539, 0, 0},
    {0, 0, 1520, 1521, 1522, 1531, 1524, 1534, 1535, 1536},
}};
// The highest button identifier by kind; index 0 is unused. It has to stop at the last non-zero
// text in the kind's row above, or a button would be made with text 0.
constexpr std::array<int, 6> kLastButton{0, 6, 8, 8, 7, 9};
constexpr int kTextAcceptReport = 1530;

// For window 134 this gives 34 / 10 = 3, and flavour_of gives 4: the chooser for reports.
int kind_of(WindowNumber n) { return (n - 100) / 10; }
int flavour_of(WindowNumber n) { return n % 10; }
// File formats have no button 5, so Enter or a double click on their list means Modify; the other
// kinds take their first action.
int default_command(int kind) { return kind == kFileFormatKind ? kModifyButton : kFirstActionButton; }

// Slot 0 means that no slot was found, so it yields window 0 and the table is not read.
pf::WindowHandle window_of(int slot) { return slot == 0 ? 0 : window_table()[slot].window; }

bool slot_open(int slot) { return slot != 0 && window_table()[slot].open; }

// The open list of a kind: the list itself or, when there is none, its chooser.
int list_slot(int kind) {
  const WindowNumber list = 100 + 10 * kind;
  // The list is preferred to the chooser. A slot that is taken but not yet open does not count, so
  // the answer can be 0 while a list is being created.
  if (const int s = find_window_slot(list, 0); slot_open(s)) return s;
  if (const int s = find_window_slot(list + kChooser, 0); slot_open(s)) return s;
  return 0;
}

pf::WindowHandle list_control(int slot) { return pf::get_dlg_item(window_of(slot), kFormatList); }

// Search formats are let through first, so even their chooser keeps New, Rename and Modify. A set
// bit in the access mask denies the kind: for reports that is 1 << 3, the value 8.
bool restricted_list(int kind, bool chooser) {
  if (kind == kSearchKind) return false;
  return chooser || sp::runtime_mode() || (current_access_mask() & (1u << kind)) != 0;
}

// The parameters are for the next window created, so they have to be set before create_dialog
// runs. A missing template and a failed creation are reported alike, as lack of memory.
void open_from_template(WindowNumber number, int template_number) {
  set_next_window_params(number, template_number == kFormatListTemplate ? kNoArgument : 0, 0);
  const pf::DialogTemplate* form = resources::dialog(template_number);
  if (form == nullptr || pf::create_dialog(*form, main_window(), format_dialog_proc) == 0) report_out_of_memory();
}

// Does nothing for slot 0 or a slot without a window, so callers can pass the result of list_slot
// unchecked.
void close_slot(int slot) {
  if (slot != 0 && window_table()[slot].window != 0) close_window(window_table()[slot].window);
}

// Works in the shared text buffer: the text is loaded first, then the name replaces its dollar
// sign. The result is returned as a string, because the next text loaded overwrites the buffer.
std::string text_with_name(int text, std::string name) {
  sp::get_resource_text(text);
  sp::insert_at_dollar(name);
  return sp::resource_text_buffer();
}

// ---- The list ----

void refill_format_list(int slot, int kind, int select) {
  // Rebuilds the list from the directory. A negative `select` picks the kind's current format;
  // otherwise `select` is the line to choose, or no line when the list has become too short for
  // it.
  const pf::WindowHandle list = list_control(slot);
  if (list == 0) return;
  // Redrawing stays off while the lines change and is turned on again below. Nothing is painted in
  // between, so the whole list has to be invalidated at the end.
  pf::send_message(list, pf::WM_SETREDRAW, 0, 0);
  while (pf::send_message(list, controls::kListGetCount, 0, 0) > 0) pf::send_message(list, controls::kListDelete, 0, 0);
  const std::uint16_t current = current_format(kind);
  std::string kept;
  ap::for_each_format_of_kind(kind, [&](const std::string& name, const std::string&) {
    if (select < 0 && current != 0 && ap::find_format_by_name(name).first_block == current) {
      kept = name;
      return;
    }
    pf::send_message(list, controls::kListAdd, 0, pf::pointer_lparam(name.c_str()));
  });
  if (select < 0) {
    int line = 0;
    if (!kept.empty()) line = static_cast<int>(pf::send_message(list, controls::kListAdd, 0, pf::pointer_lparam(kept.c_str())));
    if (pf::send_message(list, controls::kListGetCount, 0, 0) > 0) controls::list_set_current(list, line, true, false);
  } else if (select < pf::send_message(list, controls::kListGetCount, 0, 0)) {
    controls::list_set_current(list, select, true, false);
  } else {
    controls::list_set_current(list, -1, true, false);
  }
  pf::send_message(list, pf::WM_SETREDRAW, 1, 0);
  pf::invalidate_rect(list, nullptr, true);
}

// What selected_format found. A first_block of 0 is the callers' test for having nothing to act
// on: no list, no chosen line, or a name no longer in the directory.
struct Selected {
  int index = -1;
  std::uint16_t first_block = 0;
  std::string name;
};

Selected selected_format(int slot) {
  Selected out;
  const pf::WindowHandle list = list_control(slot);
  if (list == 0) return out;
  // Narrowing to 16 bits makes an answer of 0xFFFF read as -1, which the next line takes as no
  // selection.
  out.index = static_cast<std::int16_t>(pf::send_message(list, controls::kListGetCurrent, 0, 0));
  if (out.index < 0) return out;
  out.name = controls::list_line_text(list, out.index);
  if (out.name.size() > kLongestName) out.name.resize(kLongestName);
  // The list holds names alone, so the format is looked up again at the moment of use. That also
  // notices a format that has gone since the list was filled.
  if (!out.name.empty()) out.first_block = ap::find_format_by_name(out.name).first_block;
  return out;
}

// Places the buttons in a column to the right of the list, in units of the system font. With a
// cell of 8 by 16 pixels a button starts at x 205, is 160 wide and 28 high, and a top of 4 eighths
// lies at y 8.
void create_list_buttons(int slot, int kind, bool chooser) {
  const pf::WindowHandle window = window_of(slot);
  const pf::Size cell = pf::get_dialog_base_units();
  const bool multi_user = sp::dos_multi_user_mode();
  for (const FormatListButton& b : format_list_buttons(kind, restricted_list(kind, chooser), multi_user, chooser)) {
    std::uint32_t style = pf::WS_CHILD | pf::WS_VISIBLE | pf::WS_TABSTOP;
    if (b.id == kDefaultButton) style |= pf::BS_DEFPUSHBUTTON;
    const pf::WindowHandle button =
        pf::create_window(controls::kButtonClassName, sp::get_resource_text(b.text), style, 205 * cell.cx / 8,
                          b.top_eighths * cell.cy / 8, 20 * cell.cx, 7 * cell.cy / 4, window, b.id);
    if (button == 0) report_out_of_memory();
    // A new child goes on top of its siblings; Tab goes from the list down the buttons.
    pf::set_window_pos(button, pf::HWND_BOTTOM, 0, 0, 0, 0,
                       pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE | pf::SWP_NOREDRAW);
  }
}

// The refusal is looked for before the question, so the user is not asked to confirm a deletion
// that cannot happen.
void delete_chosen_format(int slot, int kind) {
  const Selected chosen = selected_format(slot);
  if (chosen.first_block == 0) {
    sp::beep();
    return;
  }
  if (const int refusal = format_deletion_refusal(kind, chosen.first_block); refusal != 0) {
    sp::show_error(refusal);
    return;
  }
  sp::get_resource_text(kTextDeleteQuestion);
  sp::insert_at_dollar(chosen.name);
  if (!sp::ask_yes_no(0, false)) return;
  // Repaints what the question covered before the deletion begins.
  pf::update_window(window_of(slot));
  // The question has been answered above, so delete_format is told not to ask. When it fails the
  // list is left as it was.
  if (!delete_format(kind, chosen.first_block, false)) return;
  refill_format_list(slot, kind, chosen.index);
}

void format_list_command(int slot, int kind, bool chooser, int command) {
  // The default button carries 254 in place of its own number, so it is turned back into the real
  // command before anything is compared.
  if (command == kDefaultButton) command = default_command(kind);
  if (command == kNewButton) {
    // The name dialog is not opened here. Its number goes on the procedure stack, for example 131
    // for a new report, and name_dialog_event creates the window when that level runs.
    proc::push_procedure_level(100 + 10 * kind + kCreateDialog, 0);
    return;
  }
  if (command == kRenameButton) {
    if (selected_format(slot).first_block == 0)
      sp::beep();
    else
      proc::push_procedure_level(100 + 10 * kind + kRenameDialog, 0);
    return;
  }
  if (command == kDeleteButton) {
    delete_chosen_format(slot, kind);
    return;
  }
  // For search formats button 7 drops the current search, so it needs no chosen line and is taken
  // before the selection is read. For the other kinds 7 is an ordinary action.
  if (command == kClearSearchButton && kind == kSearchKind) {
    calc::free_current_search();
    set_current_format(kSearchKind, 0);
    calc::set_procedure_flag(false);
    close_slot(slot);
    return;
  }
  // A click on the list itself arrives here as command 20, its control number, and is dropped by
  // this test.
  if (command < kFirstActionButton || command > 9) return;
  const Selected chosen = selected_format(slot);
  if (chosen.first_block == 0) {
    sp::beep();
    return;
  }
  calc::set_procedure_flag(true);
  set_current_format(kind, chosen.first_block);
  // In the report chooser the default button accepts: the report's settings are loaded and the
  // list closes. Passed on to act_on_format it would be action 0, which prints.
  if (chooser && kind == kReportKind && command == kFirstActionButton) {
    calc::report_services().load_report_settings(chosen.first_block);
    close_slot(slot);
    return;
  }
  const bool pushed = act_on_format(command - kFirstActionButton, kind, chosen.first_block);
  // A search list closes after any action. The others stay open for further use unless the action
  // pushed a level that replaces this window.
  if (kind == kSearchKind || pushed) close_slot(slot);
}

int list_event(int slot, int kind, bool chooser, EventKind event, EventRecord& record) {
  switch (event) {
    case EventKind::created: {
      // The search is installed again from the current search format when it is next needed.
      if (kind == kSearchKind) calc::free_current_search();
      pf::set_window_text(window_of(slot), sp::get_resource_text(kTextCaption + kind));
      create_list_buttons(slot, kind, chooser);
      refill_format_list(slot, kind, -1);
      return 0;
    }
    case EventKind::field_event: {
      FieldEntryRequest& r = field_entry_request();
      if (r.reason == kReasonCancel) {
        close_slot(slot);
      } else if (r.reason == kReasonOk) {
        format_list_command(slot, kind, chooser, kDefaultButton);
        // The OK has been used up by the command, so it is cleared from the shared request while
        // the list stays open.
        r.reason = kReasonNone;
      } else if (r.event_code == kEventClick) {
        format_list_command(slot, kind, chooser, r.field);
      } else if (r.event_code == kEventDoubleClick && r.field == kFormatList) {
        sp::set_default_button(window_of(slot), kDefaultButton);
        format_list_command(slot, kind, chooser, kDefaultButton);
      }
      return 0;
    }
    case EventKind::menu_owner:
      // Another window took the menus.
      if (record.wparam == 0) close_slot(slot);
      return 0;
    default: return 0;
  }
}

// ---- The name dialogs ----

// The OK of a name dialog; false when it stays open.
bool take_format_name(int dialog_slot, int list, int kind, bool rename) {
  std::string name = pf::get_dlg_item_text(window_of(dialog_slot), kNameField);
  if (name.size() > kLongestName) name.resize(kLongestName);
  if (name.empty()) {
    sp::beep();
    return false;
  }
  // The semaphore is held from before the check for a name in use until the directory has been
  // written. Otherwise another holder could add the same name in between. The guard below releases
  // it on every return.
  if (!ap::take_app_semaphore()) {
    sp::show_error(texts::kTextSemaphoreInterrupted);
    return false;
  }
  struct Release {
    ~Release() { ap::release_app_semaphore(); }
  } release;
  const Selected chosen = list == 0 ? Selected{} : selected_format(list);
  if (rename) {
    // The chosen format is gone or nothing is selected. The list is refreshed, and true closes the
    // dialog, since no name could help.
    if (chosen.first_block == 0) {
      if (list != 0) refill_format_list(list, kind, -1);
      sp::beep();
      return true;
    }
    // An unchanged name has to be accepted here, or the search below would find the format itself
    // and report its name as in use.
    if (name == chosen.name) return true;
  }
  if (ap::find_format_by_name(name).first_block != 0) {
    if (list != 0) refill_format_list(list, kind, -1);
    sp::show_error(kTextNameInUse);
    return false;
  }
  ap::DirectoryRequest request;
  request.name = name;
  if (rename) {
    request.first_block = chosen.first_block;
    ap::format_directory(ap::kDirRename, request);
    set_current_format(kind, chosen.first_block);
    if (list != 0) refill_format_list(list, kind, -1);
    return true;
  }
  request.kind = static_cast<std::uint8_t>(kind);
  ap::format_directory(ap::kDirAdd, request);
  // The directory answers a failed add with first block 0 and leaves the number of the text to
  // show in file_number.
  if (request.first_block == 0) {
    sp::show_error(request.file_number);
    return false;
  }
  set_current_format(kind, request.first_block);
  if (list != 0) refill_format_list(list, kind, -1);
  // Action 1 opens the editor on the new format. The list closes when the editor takes over;
  // otherwise it stays, already showing the new format.
  if (act_on_format(1, kind, request.first_block)) {
    calc::set_procedure_flag(true);
    close_slot(list);
  }
  return true;
}

int name_dialog_event(WindowNumber number, EventKind event, EventRecord& record) {
  const int kind = kind_of(number);
  const bool rename = flavour_of(number) == kRenameDialog;
  const int slot = record.slot != 0 ? record.slot : find_window_slot(number, 0);
  // A pushed level first arrives here without an open window, and that is what creates the dialog.
  // The second lookup prevents another one while a slot is taken but not yet open.
  if (!slot_open(slot) && event != EventKind::created) {
    if (find_window_slot(number, 0) == 0) open_from_template(number, kNameDialogTemplate);
    return 0;
  }
  const int list = list_slot(kind);
  switch (event) {
    case EventKind::created: {
      window_table()[slot].modal = true;
      const pf::WindowHandle dialog = window_of(slot);
      if (rename) {
        // The old name comes from the list's present selection; without an open list the field and
        // the name in the caption are empty.
        const std::string old = list == 0 ? std::string() : selected_format(list).name;
        pf::set_window_text(dialog, text_with_name(kTextRename, old));
        pf::set_dlg_item_text(dialog, kNameField, old);
      } else {
        const std::string kind_name = sp::get_resource_text(kTextKindName + kind);
        pf::set_window_text(dialog, text_with_name(kTextCreate, kind_name));
      }
      return 0;
    }
    case EventKind::field_entry:
      field_input().max_length = kLongestName;
      return 0;
    case EventKind::field_event: {
      FieldEntryRequest& r = field_entry_request();
      if (r.reason == kReasonCancel) {
        close_slot(slot);
      } else if (r.reason == kReasonOk) {
        if (take_format_name(slot, list, kind, rename))
          close_slot(slot);
        else
          r.reason = kReasonNone;
      }
      return 0;
    }
    default: return 0;
  }
}

// ---- Set main file ----

void fill_main_file_list(pf::WindowHandle dialog) {
  const pf::WindowHandle list = pf::get_dlg_item(dialog, kMainFileList);
  if (list == 0) return;
  pf::send_message(list, pf::WM_SETREDRAW, 0, 0);
  const int main = df::main_file();
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    // Leaves out files without a format and files whose mode is above read-only. The main file is
    // skipped here and added after the loop, whatever its mode, so that its line is known and can
    // be selected.
    if (f == main || e.format_block == 0 || e.mode > df::kModeReadOnly) continue;
    const std::string name = e.name.substr(0, kLongestName);
    if (pf::send_message(list, controls::kListAdd, 0, pf::pointer_lparam(name.c_str())) < 0) report_out_of_memory();
  }
  if (main != 0 && df::file_entry(main).format_block != 0) {
    const std::string name = df::file_entry(main).name.substr(0, kLongestName);
    const auto line = static_cast<std::int16_t>(pf::send_message(list, controls::kListAdd, 0, pf::pointer_lparam(name.c_str())));
    if (line < 0) report_out_of_memory();
    controls::list_set_current(list, line, true, false);
  }
  pf::send_message(list, pf::WM_SETREDRAW, 1, 0);
  pf::invalidate_rect(list, nullptr, true);
}

// Turns the chosen line back into a file number by comparing names cut to the same length as in
// the list. Without a selection the main file is left as it is.
void take_main_file_choice(pf::WindowHandle dialog) {
  const pf::WindowHandle list = pf::get_dlg_item(dialog, kMainFileList);
  const int line = list == 0 ? -1 : static_cast<std::int16_t>(pf::send_message(list, controls::kListGetCurrent, 0, 0));
  if (line < 0) return;
  std::string name = controls::list_line_text(list, line);
  if (name.size() > kLongestName) name.resize(kLongestName);
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    if (df::file_entry(f).format_block == 0) continue;
    if (sp::compare_strings(df::file_entry(f).name.substr(0, kLongestName), name) == 0) {
      df::set_main_file(f);
      return;
    }
  }
}

int set_main_file_dialog(EventKind event, EventRecord& record) {
  const int slot = record.slot != 0 ? record.slot : find_window_slot(kSetMainFileDialog, 0);
  // A closing event is let through although the slot is no longer open; treated like the other
  // events it would create the dialog again.
  if (!slot_open(slot) && event != EventKind::created && event != EventKind::closing) {
    if (find_window_slot(kSetMainFileDialog, 0) == 0) {
      set_next_window_params(kSetMainFileDialog, 0, 0);
      const pf::DialogTemplate* form = resources::dialog(kSetMainFileDialog);
      if (form == nullptr || pf::create_dialog(*form, main_window(), format_dialog_proc) == 0) report_out_of_memory();
    }
    return 0;
  }
  const pf::WindowHandle dialog = window_of(slot);
  switch (event) {
    case EventKind::created:
      proc::release_all_semaphores();
      pf::set_dlg_item_text(dialog, kDefaultButton, sp::get_resource_text(kTextOk));
      pf::set_dlg_item_text(dialog, kCancelButtonId, sp::get_resource_text(kTextCancel));
      fill_main_file_list(dialog);
      return 0;
    case EventKind::field_event: {
      FieldEntryRequest& r = field_entry_request();
      if (r.reason == kReasonCancel) {
        // No closing event follows: nothing is taken.
        window_table()[slot].open = false;
        close_window(dialog);
      } else if (r.reason == kReasonOk || (r.event_code == kEventDoubleClick && r.field == kMainFileList)) {
        take_main_file_choice(dialog);
        // The choice has been taken already. Marking the slot as not open first keeps the closing
        // branch below from taking it a second time.
        window_table()[slot].open = false;
        close_window(dialog);
      }
      return 0;
    }
    case EventKind::closing:
      // A window closed in some other way than by its buttons or a double click still takes the
      // selected line.
      if (slot_open(slot)) take_main_file_choice(dialog);
      return 0;
    default: return 0;
  }
}

}  // namespace

std::vector<FormatListButton> format_list_buttons(int kind, bool restricted, bool multi_user, bool chooser) {
  std::vector<FormatListButton> out;
  if (kind < kFileFormatKind || kind > kMenuKind) return out;
  // The start of -12 and the step of 16 put the first button at 4. For windows with all buttons
  // the tops are 4, 20, 36, then 58 after a gap of 6, then 74, 90 and 106. Restricted, they are 5,
  // 21 and 37.
  int y = -12;
  for (int i = 2; i <= kLastButton[static_cast<std::size_t>(kind)]; ++i) {
    const bool left_out = (kind == kFileFormatKind && i >= 3 && i <= 5) || (i == kDeleteButton && multi_user) ||
                          (restricted && (i == 2 || i == 3 || i == 4 || i == 6));
    if (i == kFirstActionButton) y += restricted ? 1 : 6;
    // A button left out does not advance y, so the column closes up. For a restricted list of file
    // formats nothing is left and the result is empty.
    if (left_out) continue;
    y += 16;
    int text = kButtonTexts[static_cast<std::size_t>(kind)][static_cast<std::size_t>(i)];
    if (chooser && kind == kReportKind && i == kFirstActionButton) text = kTextAcceptReport;
    const bool is_default = i == default_command(kind);
    out.push_back({static_cast<std::uint16_t>(is_default ? kDefaultButton : i), text, y});
  }
  return out;
}

bool format_number_changed(std::uint16_t first_block) {
  // Without a stored stamp the format counts as unprotected, so a block where no format starts
  // gives false.
  const std::optional<std::uint16_t> stored = ap::stored_alteration_stamp(first_block);
  return stored.has_value() && *stored != ap::format_alteration_stamp(first_block);
}

int format_list_window_message(WindowNumber number, EventKind event, EventRecord& record) {
  // This number has to be tested first: 101 would give kind 0 below and be dropped.
  if (number == kSetMainFileDialog) return set_main_file_dialog(event, record);
  const int kind = kind_of(number);
  const int flavour = flavour_of(number);
  if (kind < kFileFormatKind || kind > kMenuKind) return 0;
  if (flavour == kCreateDialog || flavour == kRenameDialog) return name_dialog_event(number, event, record);
  if (flavour != kListFlavour && flavour != kChooser) return 0;
  const int slot = record.slot != 0 ? record.slot : list_slot(kind);
  if (event == EventKind::command) {
    // A command for an open list of the kind does nothing.
    if (list_slot(kind) == 0) open_from_template(number, kFormatListTemplate);
    return 0;
  }
  if (slot == 0) return 0;
  // The flavour is read from the slot, not from the number received, because list_slot may have
  // returned the chooser when the number was that of the list.
  return list_event(slot, kind, window_table()[slot].number % 10 == kChooser, event, record);
}

void install_format_list_hooks() {
  auto& d = dispatcher_hooks();
  // A hook that is already set is kept, so calling this again changes nothing.
  if (!d.format_list_window_message) d.format_list_window_message = format_list_window_message;
  auto& m = menu_bar_hooks();
  if (!m.format_protected) m.format_protected = format_number_changed;
}

}  // namespace z5::shell
