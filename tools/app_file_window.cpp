/*
 * Runs the window in which the user maintains the stored formats of the open application file,
 * together with its names, copy, size and master password dialogs. Events come in by window number
 * through application_file_window_message and go to one handler per dialog. A button click copies
 * the selected list lines into the shared WindowState, and the dialog it opens works through that
 * copy by calling the operations of app_file_formats. Opening the tool window first takes the
 * running application back to a state where nothing uses the formats; closing it reloads the file
 * slots and binds the data file again. The dialogs are owned by the tool window, and its list is
 * reread after changes.
 */
#include "tools/app_file_window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/appfile/application.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "lang/calc/current_search.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "resources/text_names.h"
#include "shell/app/data_entry.h"
#include "shell/app/format_actions.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/passwords.h"
#include "shell/app/window_table.h"
#include "shell/controls/drawing.h"
#include "shell/controls/fonts.h"
#include "tools/app_file_check.h"
#include "tools/app_file_formats.h"

namespace z5::tools {

namespace p = platform;
namespace ap = appfile;
namespace sp = support;

namespace {

constexpr int kToolWindow = 1300;
// The three names dialogs must keep consecutive numbers: names_dialog_message subtracts
// kRenameDialog to get the mode, so 1310 gives 0 (rename), 1311 gives 1 (duplicate) and 1312 gives
// 2 (copy to the destination).
constexpr int kRenameDialog = 1310;
constexpr int kDuplicateDialog = 1311;
constexpr int kCopyNamesDialog = 1312;
constexpr int kSizeDialog = 1320;
constexpr int kCopyDialog = 1330;
constexpr int kPasswordDialog = 1340;

constexpr std::uint16_t kHeading = 850;
constexpr std::uint16_t kFormatList = 1;
// The five buttons must stay consecutive, 20 to 24: the click test and the layout loop both run
// from kRenameButton to kProtectButton.
constexpr std::uint16_t kRenameButton = 20;
constexpr std::uint16_t kDeleteButton = 21;
constexpr std::uint16_t kDuplicateButton = 22;
constexpr std::uint16_t kCopyButton = 23;
constexpr std::uint16_t kProtectButton = 24;
constexpr std::uint16_t kNameEdit = 1;
constexpr std::uint16_t kPrompt = 901;
constexpr std::uint16_t kOk = 254;
constexpr std::uint16_t kCancel = 255;
constexpr std::uint16_t kSizeEdit = 10;
// The two modes form one radio group, passed as a range to check_radio_button, so they must stay
// neighbours.
constexpr std::uint16_t kPromptMode = 30;
constexpr std::uint16_t kOverwriteMode = 31;
constexpr std::uint16_t kDestinationEdit = 10;
constexpr std::uint16_t kDestinationPrompt = 910;
constexpr std::uint16_t kDestinationList = 20;
constexpr std::uint16_t kCurrentFolder = 901;
constexpr std::uint16_t kPasswordEdit = 10;
constexpr std::uint16_t kPasswordPrompt = 910;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextNamePrompt = 225;
constexpr const char* kApplicationPattern = "*.DAP";
constexpr std::size_t kLongestDestination = 255;
constexpr int kNumberField = 1;  // the value type of a number
constexpr int kLongestSizeText = 15;

struct WindowState {
  // Zero while the tool window is closed; fill_format_list then does nothing.
  p::WindowHandle window = 0;
  // Entry i describes line i of the list box. gather_selected_formats relies on this, so the two
  // are refilled together in fill_format_list.
  std::vector<ListedFormat> shown;   // the list's lines, in order
  // These are copies, so a dialog can go on through them after `shown` has been refilled.
  std::vector<ListedFormat> chosen;  // taken when a button was clicked
  // The mode last used for copying, offered again when the copy dialog reopens; opening the tool
  // window sets it back to false.
  bool overwrite = false;
  std::string application_name;
  // The names dialog.
  int names_mode = 0;
  std::size_t names_at = 0;  // the chosen format shown (index + 1; 0 before the first)
  // Set by a rename or duplicate, so that the list is reread once at the end of the walk and not
  // after each format.
  bool list_changed = false;
  // The master password question.
  shell::PasswordTable passwords;
  // Set by the dialog procedure only after the typed password matched; ask_master_password clears
  // it before asking.
  bool password_given = false;
  std::string password_caption;
};

WindowState& state() {
  static WindowState s;
  return s;
}

// The text is loaded, completed and shown through one shared resource text buffer, so no other
// text may be fetched between these calls.
void show_with_name(int text, const std::string& name) {
  sp::get_resource_text(text);
  sp::insert_at_dollar(name);
  sp::show_error(0);
}

// The duplicate and copy names dialogs use the rename dialog's template. The template therefore
// cannot tell which one is opening; the number set just before the creation does.
void open_modeless(int number, int owner_slot) {
  const p::DialogTemplate* form = resources::dialog(number == kDuplicateDialog || number == kCopyNamesDialog ? kRenameDialog : number);
  shell::set_next_window_params(number, 0, owner_slot);
  if (form == nullptr || p::create_dialog(*form, shell::main_window(), shell::format_dialog_proc) == 0)
    shell::report_out_of_memory();
}

int tool_slot() { return shell::find_window_slot(kToolWindow, 0); }

// Rereads the formats from the file and rebuilds the box, which also drops the user's selection.
// Callers that need the selection take it into `chosen` first.
void fill_format_list() {
  WindowState& s = state();
  if (s.window == 0) return;
  const p::WindowHandle list = p::get_dlg_item(s.window, kFormatList);
  p::send_message(list, p::LB_RESETCONTENT, 0, 0);
  s.shown = list_application_formats();
  for (const ListedFormat& f : s.shown) {
    const std::string line = format_list_line(f);
    // LB_ADDSTRING answers the new line's index, or a negative value when the line could not be
    // added.
    if (p::send_message(list, p::LB_ADDSTRING, 0, reinterpret_cast<p::LParam>(line.c_str())) < 0)
      shell::report_out_of_memory();
  }
  p::invalidate_rect(list, nullptr, true);
}

// The chosen lines; protected formats are left out (and deselected) when `exclude` is set.
void gather_selected_formats(bool exclude) {
  // The previous choice is dropped even when nothing is selected now, so an empty `chosen` tells
  // the caller that there is nothing to work on.
  WindowState& s = state();
  s.chosen.clear();
  const p::WindowHandle list = p::get_dlg_item(s.window, kFormatList);
  bool left_out = false;
  for (std::size_t i = 0; i < s.shown.size(); ++i) {
    // LB_GETSEL answers a positive value for a selected line, 0 for an unselected one and a
    // negative value on error; the last two are skipped alike.
    if (p::send_message(list, p::LB_GETSEL, static_cast<p::WParam>(i), 0) <= 0) continue;
    if (exclude && s.shown[i].protected_format) {
      // For LB_SETSEL the first parameter is the new state (0 deselects) and the second the line.
      p::send_message(list, p::LB_SETSEL, 0, static_cast<p::LParam>(i));
      left_out = true;
      continue;
    }
    s.chosen.push_back(s.shown[i]);
  }
  // One message after the loop, however many formats were left out.
  if (left_out) sp::show_error(texts::kTextProtectedFormatsLeftOut);
}

// The tool works on the stored formats, so nothing of the running application may go on
// using what it changes: the application goes back to how its opening left it, with no
// procedure, no user window, no installed menu and no file bound to the data file. The data
// file itself stays open for the binding when the window closes.
void reset_application_run_state() {
  // Only user windows are closed. The tool window and its dialogs have to survive, since this runs
  // while the tool window is being created.
  for (int slot = 1; slot <= shell::kWindowSlots; ++slot)
    if (shell::is_user_window(slot) && shell::window_table()[slot].open) shell::close_window_slot(slot);
  if (proc::stack_depth() > 0) proc::pop_procedure_stack(1);
  ap::reset_format_cache();
  calc::free_current_search();
  for (int buffer = 1; buffer <= 4; ++buffer) sp::release_scratch_buffer(buffer, false);
  for (int list = 1; list <= proc::kListTotal; ++list) proc::clear_list(list, true);
  proc::set_current_list(1);
  shell::clear_installed_menus();
  shell::MenuOptions& options = shell::menu_options();
  options.file_on = options.edit_on = true;
  sp::set_countdown_timer(0, 0, 0);
  // The loop covers the current format of each kind from file format to menu, and needs those kind
  // numbers to be consecutive.
  for (int kind = shell::kFileFormatKind; kind <= shell::kMenuKind; ++kind) shell::set_current_format(kind, 0);
  // What the files hold is written before they forget where it lies.
  sp::flush_all_blocks();
  // From here on the files lose their binding: no main file, no data file slot, an empty header
  // location and no control block. A block still unwritten at this point could no longer be
  // placed, which is why the flush comes first.
  datafile::set_main_file(0);
  for (int file = 1; file <= datafile::highest_file_number(); ++file) {
    datafile::FileEntry& e = datafile::file_entry(file);
    e.data_file_slot = 0;
    e.header = datafile::DataLocation{};
    datafile::discard_file_control_block(file);
  }
  options.rebuild_wanted = true;
}

// The running application is reset before the list is read, so the list shows the stored formats
// after pending blocks were written. A destination left from earlier use is closed too.
void set_up_tool_window(p::WindowHandle window) {
  WindowState& s = state();
  s.window = window;
  reset_application_run_state();
  close_destination_application();
  std::string part;
  sp::file_name_part(sp::file_slot(sp::kApplicationSlot).name, sp::kDisplayNameLimit, part);
  // The name is kept for the format list's printout as well as for the caption.
  s.application_name = ap::application_name_of(part);
  sp::get_resource_text(texts::kTextAppFileCaption);
  sp::insert_at_dollar(s.application_name);
  p::set_window_text(window, sp::resource_text_buffer());
  p::set_dlg_item_text(window, kHeading, sp::get_resource_text(texts::kTextAppFileColumnHeading));
  s.overwrite = false;
  fill_format_list();
}

// The names, size and copy dialogs. The window owns itself as well, so the table's closing of
// owned windows would close it too.
void close_owned_windows() {
  // Each number is looked up afresh in its own turn, because closing one dialog can close another:
  // a names dialog takes the copy dialog with it. A slot of 0 means the dialog is not open.
  for (const int number : {kRenameDialog, kDuplicateDialog, kCopyNamesDialog, kSizeDialog, kCopyDialog})
    if (const int slot = shell::find_window_slot(number, 0); slot != 0) shell::close_window_slot(slot);
}

// After the window closed: the file table and the data file's binding from the formats as
// they now are.
void reopen_application_after_change() {
  // The destination and the cached formats go first, so that the reload below reads the open
  // application's formats as they are stored now.
  close_destination_application();
  ap::reset_format_cache();
  // The window can also close when no application is open any more; then there is nothing to load
  // or bind.
  if (ap::application_open() && ap::application_file_table.installed()) {
    // The file slots are loaded before the binding, which works on the files they describe.
    ap::application_file_table().load_file_slots();
    if (datafile::data_files_open()) datafile::bind_data_file_formats();
  }
  shell::menu_options().rebuild_wanted = true;
  // From now on fill_format_list returns at once, so a late refresh cannot reach a window that is
  // gone.
  state().window = 0;
  state().shown.clear();
}

// ---- The names dialog ----

void put_names_prompt(p::WindowHandle dialog) {
  // Needs names_at to be at least 1, as next_selected_format leaves it. Modes 1 and 2 share the
  // prompt for a copy's name. The edit starts with the present name, so a copy to the destination
  // can keep it by a plain Ok.
  WindowState& s = state();
  const ListedFormat& f = s.chosen[s.names_at - 1];
  sp::get_resource_text(s.names_mode == 0 ? texts::kTextNewNameForFormat : texts::kTextNameForCopyOfFormat);
  sp::insert_at_dollar(f.name);
  p::set_dlg_item_text(dialog, kPrompt, sp::resource_text_buffer());
  p::set_dlg_item_text(dialog, kNameEdit, f.name);
  p::set_focus(p::get_dlg_item(dialog, kNameEdit));
}

// Moves to the next chosen format; false when there is none (the list refilled if it changed).
bool next_selected_format(p::WindowHandle dialog) {
  // Advances names_at before looking, so the format just handled is never offered again. In rename
  // mode a name containing "#" gets a message and is passed over. With A, #B and C chosen, Ok on A
  // moves names_at from 1 to 2, reports #B, goes on to 3 and prompts for C; the next call answers
  // false, and the caller closes the dialog.
  WindowState& s = state();
  while (s.names_at < s.chosen.size()) {
    ++s.names_at;
    const ListedFormat& f = s.chosen[s.names_at - 1];
    if (s.names_mode == 0 && f.name.find('#') != std::string::npos) {
      show_with_name(texts::kTextFormatCannotBeRenamed, f.name);
      continue;
    }
    put_names_prompt(dialog);
    return true;
  }
  // Only at the end of the walk is the list reread, once for all the changes made.
  if (s.list_changed) {
    sp::set_cursor_kind(sp::kCursorWait);
    fill_format_list();
    sp::set_cursor_kind(sp::kCursorIdle);
    s.list_changed = false;
  }
  return false;
}

// Carries out the mode's operation on the format shown. On success it moves on to the next one; on
// an empty name, a No or a failed operation the dialog stays where it is, and the user can type
// another name or skip the format with Cancel.
void names_ok(p::WindowHandle dialog) {
  WindowState& s = state();
  if (s.names_at == 0 || s.names_at > s.chosen.size()) return;
  const ListedFormat f = s.chosen[s.names_at - 1];
  // A longer entry is cut to the longest name a format can have; the cut name is then the one
  // checked and stored.
  std::string name = p::get_dlg_item_text(dialog, kNameEdit).substr(0, ap::kMaxNameLength);
  if (name.empty()) {
    sp::beep();
    return;
  }
  bool done = false;
  if (s.names_mode == 0) {
    done = rename_application_format(f, name);
  } else if (s.names_mode == 1) {
    sp::set_cursor_kind(sp::kCursorWait);
    done = duplicate_application_format(f, name);
    sp::set_cursor_kind(sp::kCursorText);
  } else {
    // A kind of 0 means the destination has no format of that name. An existing one must be
    // removed here, after a Yes, because copy_format_to_destination does not replace it.
    if (destination_format(name).kind != 0) {
      if (!sp::ask_yes_no(texts::kTextFormatNameInUseDelete, false)) return;
      if (!delete_destination_format(name)) return;
    }
    sp::set_cursor_kind(sp::kCursorWait);
    done = copy_format_to_destination(f, name);
    sp::set_cursor_kind(sp::kCursorText);
  }
  if (!done) return;  // the dialog stays on the format
  // Mode 2 changes only the destination, so the tool window's own list stays valid. An earlier
  // change in the same walk is not forgotten.
  s.list_changed = s.list_changed || s.names_mode != 2;
  if (!next_selected_format(dialog)) shell::close_window(dialog);
}

// A command event asks for the dialog to be opened; the created event of the new window then
// starts the walk through `chosen`.
int names_dialog_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  WindowState& s = state();
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      open_modeless(number, tool_slot());
      return 0;
    case shell::EventKind::created:
      s.names_mode = number - kRenameDialog;
      s.names_at = 0;
      s.list_changed = false;
      // The prompt is sized for the longest name, the edit placed after it.
      sp::get_resource_text(s.names_mode == 0 ? texts::kTextNewNameForFormat : texts::kTextNameForCopyOfFormat);
      // A name of the greatest length stands in for the real one while the prompt is measured; the
      // first real prompt is put in by next_selected_format below.
      sp::insert_at_dollar(std::string(ap::kMaxNameLength, 'x'));
      sp::fit_prompt_to_text(dialog, kNameEdit);
      p::set_dlg_item_text(dialog, kOk, sp::get_resource_text(kTextOk));
      p::set_dlg_item_text(dialog, kCancel, sp::get_resource_text(kTextCancel));
      // The caption texts lie one after another in the order of the modes, so the mode is the
      // offset from the rename caption.
      p::set_window_text(dialog, sp::get_resource_text(texts::kTextRenameFormatsCaption + s.names_mode));
      // In rename mode each chosen format may have been passed over for its "#"; the dialog then
      // closes without asking anything.
      if (!next_selected_format(dialog)) {
        sp::beep();
        shell::close_window(dialog);
      }
      return 0;
    case shell::EventKind::field_event: {
      // Ok and Cancel reach the window as the pending command of field entry.
      shell::FieldEntryRequest& r = shell::field_entry_request();
      const int reason = r.reason;
      if (reason != shell::kReasonOk && reason != shell::kReasonCancel) return 0;
      // The pending reason is put back to kReasonEnter before acting, so the same Ok or Cancel is
      // not taken a second time.
      r.reason = shell::kReasonEnter;
      record.answer = 1;
      if (reason == shell::kReasonOk) {
        // Cancel skips just the format shown and goes on to the next; what was done for earlier
        // formats stays. The dialog closes when the last one is passed.
        names_ok(dialog);
      } else if (!next_selected_format(dialog)) {
        shell::close_window(dialog);
      }
      return 0;
    }
    case shell::EventKind::closing:
      // In copy mode the copy dialog stays open behind this one, and it ends together with it.
      if (const int copy = shell::find_window_slot(kCopyDialog, 0); copy != 0)
        shell::close_window(shell::window_table()[copy].window);
      return 0;
    default:
      return 0;
  }
}

// ---- The copy dialog ----

void list_destinations(p::WindowHandle dialog, std::string pattern) {
  p::dlg_dir_list(dialog, pattern, kDestinationList, kCurrentFolder, p::DDL_READWRITE | p::DDL_DIRECTORY | p::DDL_DRIVES);
}

// The typed text decides: empty beeps, a pattern lists files, anything else is opened as the
// destination. In overwrite mode the copying runs at once and the dialog closes; in prompt mode
// the names dialog takes over, with the destination left open for it.
void choose_destination_application(p::WindowHandle dialog) {
  WindowState& s = state();
  const std::string text = p::get_dlg_item_text(dialog, kDestinationEdit).substr(0, kLongestDestination);
  if (text.empty()) {
    sp::beep();
    return;
  }
  // A wildcard makes the text a pattern and not a name. "*.DAP" after a folder's path, as
  // take_listed_destination writes it, therefore lists that folder when the user presses Ok.
  if (text.find_first_of("*?") != std::string::npos) {
    list_destinations(dialog, text);
    p::set_dlg_item_text(dialog, kDestinationEdit, "");
    return;
  }
  // The name keeps its case: Linux names are case-sensitive.
  if (!open_destination_application(text)) {
    // The reason was already shown by the failed opening. The list is refreshed, and the typed
    // name stays in the edit for correction.
    list_destinations(dialog, kApplicationPattern);
    return;
  }
  s.overwrite = p::is_dlg_button_checked(dialog, kOverwriteMode) != 0;
  if (s.overwrite) {
    copy_formats_overwriting(s.chosen);
    shell::close_window(dialog);
    return;
  }
  bool file_format = false;
  // One file format among the chosen is enough to bring up the recommendation to overwrite. On No
  // the destination is closed and the dialog stays, so that the user can switch the mode and start
  // again.
  for (const ListedFormat& f : s.chosen) file_format = file_format || f.kind == ap::kKindFileFormat;
  if (file_format && !sp::ask_yes_no(texts::kTextOverwriteRecommended, false)) {
    close_destination_application();
    list_destinations(dialog, kApplicationPattern);
    return;
  }
  open_modeless(kCopyNamesDialog, tool_slot());
}

// The line chosen in the list goes into the edit: a file as its name, a folder or drive as
// its path followed by the pattern.
void take_listed_destination(p::WindowHandle dialog) {
  std::string selected;
  // The answer is true for a folder or drive. Its path gets the pattern added, so a following Ok
  // lists its application files instead of trying to open it.
  const bool folder = p::dlg_dir_select(dialog, selected, kDestinationList);
  p::set_dlg_item_text(dialog, kDestinationEdit, folder ? selected + kApplicationPattern : selected);
}

// The same actions can arrive as control events or through field entry, so both cases lead to the
// same helpers and must be kept in step.
int copy_dialog_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  WindowState& s = state();
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      open_modeless(number, tool_slot());
      return 0;
    case shell::EventKind::created:
      sp::get_resource_text(kTextNamePrompt);
      sp::fit_prompt_to_text(dialog, kDestinationEdit);
      p::check_radio_button(dialog, kPromptMode, kOverwriteMode, s.overwrite ? kOverwriteMode : kPromptMode);
      list_destinations(dialog, kApplicationPattern);
      // A destination still open from an earlier round is offered again by its name.
      p::set_dlg_item_text(dialog, kDestinationEdit, destination_open() ? sp::file_slot(sp::kInputSlot).name : "");
      p::set_dlg_item_text(dialog, kOk, sp::get_resource_text(kTextOk));
      p::set_dlg_item_text(dialog, kCancel, sp::get_resource_text(kTextCancel));
      return 0;
    case shell::EventKind::control:
      switch (record.wparam) {
        case kOk: case p::IDOK: choose_destination_application(dialog); return 0;
        case kCancel: case p::IDCANCEL: shell::close_window(dialog); return 0;
        case kPromptMode: case kOverwriteMode:
          p::check_radio_button(dialog, kPromptMode, kOverwriteMode, record.wparam);
          return 0;
        case kDestinationList:
          if (record.lparam_high == p::LBN_SELCHANGE) {
            take_listed_destination(dialog);
          } else if (record.lparam_high == p::LBN_DBLCLK) {
            take_listed_destination(dialog);
            choose_destination_application(dialog);
          }
          return 0;
        default: return 0;
      }
    case shell::EventKind::field_event: {
      shell::FieldEntryRequest& r = shell::field_entry_request();
      // Clicks on a mode and on the list reach the dialog through field entry, the control as
      // its field.
      const bool click = r.event_code == shell::kEventClick || r.event_code == shell::kEventDoubleClick;
      if (click && (r.field == kPromptMode || r.field == kOverwriteMode || r.field == kDestinationList)) {
        // The click's kind and field are read out before the request is put back to its resting
        // values; the dialogs opened below go through field entry too.
        const bool twice = r.event_code == shell::kEventDoubleClick;
        const std::uint16_t field = r.field;
        r.event_code = shell::kEventBefore;
        r.reason = shell::kReasonEnter;
        record.answer = 1;
        if (field != kDestinationList) {
          p::check_radio_button(dialog, kPromptMode, kOverwriteMode, field);
          return 0;
        }
        take_listed_destination(dialog);
        if (twice) choose_destination_application(dialog);
        return 0;
      }
      const int reason = r.reason;
      if (reason != shell::kReasonOk && reason != shell::kReasonCancel) return 0;
      r.reason = shell::kReasonEnter;
      record.answer = 1;
      if (reason == shell::kReasonOk) {
        choose_destination_application(dialog);
      } else {
        shell::close_window(dialog);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// ---- The size dialog ----

void size_ok(p::WindowHandle dialog) {
  // The size in blocks may stay or grow but not shrink. With a file of 200 blocks, 150 brings the
  // message and leaves the dialog open, while 200 and 201 pass as long as they do not exceed the
  // upper limit.
  const std::uint16_t current = application_file_blocks();
  double value = -1;
  int places = 0;
  // Text that is not a number becomes -1, which is below any block count and so fails the same
  // range test.
  if (!sp::text_to_number(p::get_dlg_item_text(dialog, kSizeEdit).substr(0, 15), value, places)) value = -1;
  if (value < current || value > kLargestApplicationFile) {
    sp::get_resource_text(texts::kTextAppFileValidSizes);
    sp::insert_at_dollar(std::to_string(current));
    sp::show_error(0);
    return;
  }
  // The conversion to 16 bits comes only after the range test.
  extend_application_file(static_cast<std::uint16_t>(value));
  shell::close_window(dialog);
}

int size_dialog_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      open_modeless(number, tool_slot());
      return 0;
    case shell::EventKind::created:
      sp::fit_prompt_to_text(dialog, -kSizeEdit);  // the template's prompt stays
      p::set_dlg_item_text(dialog, kOk, sp::get_resource_text(kTextOk));
      // Starting from the present size gives the user the smallest value that is accepted.
      p::set_dlg_item_text(dialog, kSizeEdit, std::to_string(application_file_blocks()));
      return 0;
    case shell::EventKind::field_entry: {
      // The size is a whole number: field entry takes digits only into it.
      shell::FieldInput input;
      input.value_type = kNumberField;
      input.max_length = kLongestSizeText;
      shell::set_field_input_of_window(input);
      return 0;
    }
    case shell::EventKind::field_event: {
      shell::FieldEntryRequest& r = shell::field_entry_request();
      const int reason = r.reason;
      if (reason != shell::kReasonOk && reason != shell::kReasonCancel) return 0;
      r.reason = shell::kReasonEnter;
      record.answer = 1;
      if (reason == shell::kReasonOk) {
        size_ok(dialog);
      } else {
        shell::close_window(dialog);
      }
      return 0;
    }
    case shell::EventKind::control:
      if (record.wparam == kOk || record.wparam == p::IDOK) {
        size_ok(dialog);
      } else if (record.wparam == p::IDCANCEL) {
        shell::close_window(dialog);
      }
      return 0;
    default:
      return 0;
  }
}

// ---- The master password ----

// The question's own procedure: it is modal and answers through end_dialog (1 given, 0 not).
p::LResult password_dialog_proc(p::WindowHandle dialog, std::uint16_t message, p::WParam wparam, p::LParam) {
  WindowState& s = state();
  if (message == p::WM_INITDIALOG) {
    p::set_window_text(dialog, s.password_caption);
    p::set_dlg_item_text(dialog, kPasswordPrompt, sp::get_resource_text(texts::kTextMasterPasswordPrompt));
    p::set_dlg_item_text(dialog, kOk, sp::get_resource_text(kTextOk));
    p::set_dlg_item_text(dialog, kCancel, sp::get_resource_text(kTextCancel));
    p::set_focus(p::get_dlg_item(dialog, kPasswordEdit));
    // In the Windows convention, 0 here keeps the focus that was just set, where a nonzero answer
    // would let the dialog choose the first control.
    return 0;
  }
  if (message != p::WM_COMMAND) return 0;
  // The low 16 bits hold the control's number; the rest of the parameter is notification detail
  // and is dropped.
  const auto id = static_cast<std::uint16_t>(wparam);
  if (id == kOk || id == p::IDOK) {
    const std::string typed = p::get_dlg_item_text(dialog, kPasswordEdit);
    // Slot 0 is the master password's. The typed text is tested together with the table's stamp
    // modulus and the master user, so both must come from the same password table.
    if (shell::slot_holds(s.passwords.slots[0], typed, s.passwords.stamp_modulus, shell::kMasterUser)) {
      s.password_given = true;
      p::end_dialog(dialog, 1);
    } else {
      sp::show_error(texts::kTextMasterPasswordWrong);
      p::set_dlg_item_text(dialog, kPasswordEdit, "");
    }
    return 1;
  }
  if (id == kCancel || id == p::IDCANCEL) {
    p::end_dialog(dialog, 0);
    return 1;
  }
  return 0;
}

// ---- Window 1300 ----

// A child's place in its parent's client coordinates.
p::Rect child_place(p::WindowHandle parent, p::WindowHandle child) {
  const p::Rect r = p::get_window_rect(child);
  const p::Point top_left = p::screen_to_client(parent, {r.left, r.top});
  return p::Rect::from_size(top_left.x, top_left.y, r.width(), r.height());
}

// The list and the heading keep their left and top edges and follow the right edge, the list
// and the note under it the bottom; the buttons stay a column at the right. All in 16 bits,
// as the template's dialog units are.
void layout_application_file_window(p::WindowHandle window, int client_width, int client_height) {
  // Horizontal dialog units are quarters of the cell width, vertical ones eighths of its height.
  // With an 8 by 16 cell and a 640 by 400 client area, the list ends at 640 - 180 = 460 and 400 -
  // 24 = 376, the note starts at 380 and the buttons at 640 - 168 = 472.
  const auto w = static_cast<std::int16_t>(controls::display_cell().width);
  const auto h = static_cast<std::int16_t>(controls::display_cell().height);
  const auto wc = static_cast<std::int16_t>(client_width);
  const auto hc = static_cast<std::int16_t>(client_height);
  const std::int16_t right = static_cast<std::int16_t>(wc - w * 90 / 4);
  const std::int16_t list_bottom = static_cast<std::int16_t>(hc - ((h * 12) >> 3));
  const std::int16_t note_top = static_cast<std::int16_t>(hc - ((h * 10) >> 3));
  const std::int16_t buttons_left = static_cast<std::int16_t>(wc - w * 84 / 4);
  if (const p::WindowHandle list = p::get_dlg_item(window, kFormatList); list != 0) {
    const p::Rect r = child_place(window, list);
    // In a window smaller than the margins the difference turns negative; the size is then held at
    // 0. The heading's width is treated the same way.
    p::move_window(list, r.left, r.top, std::max(0, right - r.left), std::max(0, list_bottom - r.top), true);
  }
  if (const p::WindowHandle heading = p::get_dlg_item(window, kHeading); heading != 0) {
    const p::Rect r = child_place(window, heading);
    p::move_window(heading, r.left, r.top, std::max(0, right - r.left), r.height(), true);
  }
  if (const p::WindowHandle note = p::get_dlg_item(window, kPrompt); note != 0) {
    const p::Rect r = child_place(window, note);
    p::move_window(note, r.left, note_top, r.width(), r.height(), true);
  }
  {
    p::WindowDc dc(window);
    for (std::uint16_t id = kRenameButton; id <= kProtectButton; ++id) {
      const p::WindowHandle button = p::get_dlg_item(window, id);
      if (button == 0) continue;
      const p::Rect r = child_place(window, button);
      // The button's old place is painted over before the move, which itself does not repaint; the
      // invalidation at the end redraws the whole client area once.
      controls::fill_background(r, dc.dc());
      p::move_window(button, buttons_left, r.top, r.width(), r.height(), false);
    }
  }
  shell::invalidate_client(window);
}

// Open dialogs are closed first, because a menu action may change the list or the file they are
// working on.
void menu_command(int code) {
  WindowState& s = state();
  close_owned_windows();
  switch (code) {
    case 1:
      // The check is followed by a fresh reading of the list, so the window shows the file as the
      // check left it.
      check_application_free_blocks();
      fill_format_list();
      break;
    case 2: open_modeless(kSizeDialog, tool_slot()); break;
    case 3: print_format_list(s.shown, s.application_name); break;
    case 4: lock_application_file(); break;
    default: break;
  }
}

void button_clicked(std::uint16_t id) {
  WindowState& s = state();
  // Duplicate and copy leave protected formats out beforehand. Rename, delete and protect receive
  // them as well, and the operations deal with them one by one.
  gather_selected_formats(id == kDuplicateButton || id == kCopyButton);
  // Also reached when all the selected formats were protected and left out; the beep then follows
  // the message.
  if (s.chosen.empty()) {
    sp::beep();
    return;
  }
  switch (id) {
    case kRenameButton: open_modeless(kRenameDialog, tool_slot()); break;
    case kDeleteButton:
      // A count of 0 passes too, so the list is reread, and its selection cleared, even when
      // nothing was deleted.
      if (delete_application_formats(s.chosen) >= 0) {
        sp::set_cursor_kind(sp::kCursorWait);
        fill_format_list();
        sp::set_cursor_kind(sp::kCursorIdle);
      }
      break;
    case kDuplicateButton: open_modeless(kDuplicateDialog, tool_slot()); break;
    case kCopyButton: open_modeless(kCopyDialog, tool_slot()); break;
    case kProtectButton:
      // After a No nothing changed, and the list keeps its selection.
      if (protect_application_formats(s.chosen)) fill_format_list();
      break;
    default: break;
  }
}

int tool_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  const auto window = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      open_modeless(number, 0);
      return 0;
    case shell::EventKind::created:
      set_up_tool_window(window);
      shell::set_menu_owner(record.slot);
      shell::menu_options().rebuild_wanted = true;
      return 0;
    case shell::EventKind::activation:
      // Another window may have taken the menu bar over in the meantime, so activation claims it
      // again.
      if (record.wparam == 1) shell::set_menu_owner(record.slot);
      return 0;
    case shell::EventKind::closing:
      // The dialogs must be gone before the application is restored, since they work on the
      // destination and the list that the restoring clears.
      close_owned_windows();
      reopen_application_after_change();
      return 0;
    case shell::EventKind::message:
      // WM_SIZE carries the client width in the low half and the height in the high half.
      if (record.message == p::WM_SIZE) layout_application_file_window(window, record.lparam_low, record.lparam_high);
      return 0;
    case shell::EventKind::menu:
      // A message of 0 asks for the menu to be built, WM_COMMAND reports a chosen item. The last
      // two digits of the item's number select the action, so a number ending in 02 opens the size
      // dialog.
      if (record.message == 0) {
        shell::set_side_window(0);
        shell::build_standard_menu(texts::kTextAppFileMenu);
      } else if (record.message == p::WM_COMMAND) {
        menu_command(record.wparam % 100);
      }
      return 0;
    case shell::EventKind::field_event: {
      // A click on a button reaches the window through field entry, the button as its field.
      shell::FieldEntryRequest& r = shell::field_entry_request();
      if (r.event_code != shell::kEventClick || r.field < kRenameButton || r.field > kProtectButton) return 0;
      const std::uint16_t button = r.field;
      r.event_code = shell::kEventBefore;
      r.reason = shell::kReasonEnter;
      record.answer = 1;
      button_clicked(button);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Reads the settings format through whichever application file is current for format access, so
// the caller must have switched to the right one. The image is taken and the slot discarded at
// once, before any question is shown.
bool ask_master_password(const std::string& application) {
  WindowState& s = state();
  {
    const int slot = ap::load_format(ap::kSettingsFirstBlock);
    const std::vector<std::uint8_t> image = ap::format_image(slot);
    ap::discard_format(slot);
    // An image too short to reach the settings' first part holds no complete password table; the
    // answer is then a refusal and not "no password".
    if (image.size() < ap::kSettingsPart0Offset) return false;
    s.passwords = shell::read_password_table(image);
  }
  // An empty master slot means that no master password was set, and the user is not asked.
  if (shell::password_slot_state(s.passwords.slots[0]) == shell::PasswordSlotState::empty) return true;
  s.password_given = false;
  const p::DialogTemplate* form = resources::dialog(kPasswordDialog);
  if (form == nullptr) return false;
  sp::get_resource_text(texts::kTextMasterPasswordCaption);
  sp::insert_at_dollar(application);
  s.password_caption = sp::resource_text_buffer();
  // dialog_box waits until the question is ended. An answer of -1 means it could not be shown;
  // this counts as refused after the message, as does a Cancel.
  const int answer = p::dialog_box(*form, shell::main_window(), password_dialog_proc);
  if (answer == -1) sp::show_error(texts::kTextInsufficientMemory);
  return answer == 1 && s.password_given;
}

// Window numbers that do not belong to this tool are answered with 0.
int application_file_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  switch (number) {
    case kToolWindow: return tool_window_message(number, kind, record);
    case kRenameDialog: case kDuplicateDialog: case kCopyNamesDialog: return names_dialog_message(number, kind, record);
    case kSizeDialog: return size_dialog_message(number, kind, record);
    case kCopyDialog: return copy_dialog_message(number, kind, record);
    default: return 0;
  }
}

// Until this has run, the dispatcher has no way to reach the handlers here.
void install_application_file_window(shell::DispatcherHooks& hooks) {
  hooks.application_file_window_message = application_file_window_message;
}

// A fresh state also drops the chosen formats and the password table last read. It closes no
// window, it only forgets the handle.
void reset_application_file_window_state() {
  state() = WindowState{};
  reset_app_file_formats_state();
}

}  // namespace z5::tools
