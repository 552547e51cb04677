// Select application (20), Close Application (24), Name of new application (25) and the new
// application file; the pieces every file dialog shares.
#include <algorithm>
#include <array>
#include <cctype>

#include "core/appfile/application.h"
#include "core/appfile/layout.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/handles.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/file_dialogs.h"
#include "platform/ui/edit.h"
#include "shell/app/file_dialogs_internal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace sp = z5::support;

namespace file_dialogs {

// The window number and argument are set first because dialog_box returns only after the dialog
// has ended. A missing template and a result of -1 get the same message about memory. True means
// only that the dialog ran: one ended by Cancel returns true as well.
bool run_dialog(WindowNumber number, std::uint16_t argument) {
  set_next_window_params(number, argument, 0);
  const pf::DialogTemplate* form = resources::dialog(number);
  if (form == nullptr || pf::dialog_box(*form, main_window(), modal_dialog_proc) == -1) {
    sp::show_insufficient_memory();
    return false;
  }
  return true;
}

pf::WindowHandle dialog_of(const EventRecord& record) { return static_cast<pf::WindowHandle>(record.window); }

void end(const EventRecord& record, int result) { pf::end_dialog(dialog_of(record), result); }

void set_common_texts(pf::WindowHandle dialog) {
  pf::set_dlg_item_text(dialog, kPrompt, sp::get_resource_text(texts::kTextNamePrompt));
  pf::set_dlg_item_text(dialog, kOk, sp::get_resource_text(texts::kTextOk));
  pf::set_dlg_item_text(dialog, kCancel, sp::get_resource_text(texts::kTextCancel));
}

// Folders and drives are listed beside the matching files, so the user can move about whatever the
// pattern is.
void fill_folder_list(pf::WindowHandle dialog, std::string_view pattern) {
  std::string spec(pattern);
  pf::dlg_dir_list(dialog, spec, kFolderList, kFolderText, pf::DDL_READWRITE | pf::DDL_DIRECTORY | pf::DDL_DRIVES);
}

// A folder goes into the name field with the pattern behind it, so that OK finds a wildcard there
// and lists that folder instead of trying to open it. With nothing selected the field keeps its
// text.
void take_list_selection(pf::WindowHandle dialog, std::string_view pattern) {
  std::string selected;
  const bool folder = pf::dlg_dir_select(dialog, selected, kFolderList);
  if (selected.empty()) return;
  if (folder) selected += pattern;
  pf::set_dlg_item_text(dialog, kNameField, selected);
}

bool is_pattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::string upper(std::string_view text) {
  std::string out(text);
  sp::string_upper(out);
  return out;
}

bool is_ok(std::uint16_t control) { return control == kOk || control == kEnter; }
bool is_cancel(std::uint16_t control) { return control == kCancel || control == kEscape; }

// The slot must already be open on the new file. Writing every block as zeros makes a lack of room
// show before any real content is written. After a failed write the slot is closed before the file
// is deleted, and `no_room` is the number of the message shown.
bool zero_new_file(int slot, std::string_view name, int no_room) {
  const sp::DosHandle handle = sp::slot_handle(slot);
  const std::array<std::uint8_t, sp::kBlockSize> zero{};
  for (int block = 0; block < kNewFileBlocks; ++block) {
    if (sp::write_raw_block(handle, zero, block) != 0) {
      sp::close_file_slot(slot);
      static_cast<void>(sp::delete_dos_file(name));
      sp::show_error(no_room);
      return false;
    }
  }
  return true;
}

// The commit comes after the flush so that it covers both blocks. For a single user the result is
// true; with several users the slot is closed and opened again as an existing file, and false
// means that this reopening failed.
bool finish_new_file(int slot, sp::ConstBlockSpan block0, sp::ConstBlockSpan block1) {
  sp::write_block(slot, 0, block0);
  sp::write_block(slot, 1, block1);
  sp::flush_all_blocks();
  sp::commit_dos_file(sp::slot_handle(slot));
  if (program_values().multi_user) {
    // A copy of its own, so the name does not depend on what closing does to the slot's entry.
    const std::string full = sp::file_slot(slot).name;
    sp::close_file_slot(slot);
    return sp::open_file_slot(slot, full, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite);
  }
  return true;
}

}  // namespace file_dialogs

using namespace file_dialogs;

namespace {

constexpr WindowNumber kSelectApplication = 20;
constexpr WindowNumber kCloseApplication = 24;
constexpr WindowNumber kNewApplication = 25;
constexpr std::uint16_t kConvertButton = 23;
constexpr int kConvertLevel = 1900;
constexpr std::uint16_t kSingleUserBox = 100;
// Names on Linux, with their folders, run longer than DOS's 80 characters.
constexpr std::size_t kLongestName = 255;
constexpr std::string_view kApplicationPattern = "*.DAP";
constexpr std::string_view kApplicationExtension = ".DAP";
constexpr std::uint32_t kModulusBits = 0x70000001;

// The windows and menus go while the application is still open; closing it comes last.
void close_everything() {
  close_all_windows();
  clear_installed_menus();
  ap::close_application(false);
}

void put16(ap::Block& b, std::size_t at, std::uint16_t v) { ap::put16(b, at, v); }
// Lowest byte first: 0x70123457 is stored as 57 34 12 70.
void put32(ap::Block& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The first 24 bytes of a format: level 3, its kind, a chain of one block, part 0 at `part0`,
// parts 1 and 3 one byte each.
void format_header(ap::Block& b, std::uint8_t kind, std::uint16_t last_block, std::uint16_t part0) {
  b[ap::kHdrLevel] = ap::kCurrentLevel;
  b[ap::kHdrKind] = kind;
  put16(b, ap::kHdrChainLength, 1);
  put16(b, ap::kHdrLastBlock, last_block);
  put16(b, ap::kHdrPart0Offset, part0);
  put32(b, ap::kHdrPartSize0, 0);
  put32(b, ap::kHdrPartSize0 + 4, 1);
  put32(b, ap::kHdrPartSize0 + 8, 0);
  put32(b, ap::kHdrPartSize0 + 12, 1);
  // The kind is written a second time, from the same argument as the header byte, so the two
  // agree.
  b[ap::kKindOffset] = kind;
  b[ap::kFirstMarkOffset] = 1;
}

std::uint32_t new_stamp_modulus() {
  // The OR sets bit 0 and bits 28 to 30, and the mask clears bit 31, so the result is odd and lies
  // from 0x70000001 to 0x7FFFFFFF. A time of 0x00123456 gives 0x70123457.
  return (static_cast<std::uint32_t>(sp::time_hundredths()) | kModulusBits) & 0x7FFFFFFF;
}

// Opens (or creates) the application the name field names; true when the dialog may end.
bool open_named_application(pf::WindowHandle dialog, bool create) {
  std::string name = pf::get_dlg_item_text(dialog, kNameField).substr(0, kLongestName);
  if (name.empty()) {
    sp::beep();
    return false;
  }
  // A name with a wildcard is a request to list: the field is emptied for the next name and the
  // dialog stays open.
  if (is_pattern(name)) {
    fill_folder_list(dialog, name);
    pf::set_dlg_item_text(dialog, kNameField, "");
    return false;
  }
  name = complete_application_name(name);
  // The application has one fixed slot, so whatever it holds is closed before the new file is
  // opened in it.
  sp::close_file_slot(sp::kApplicationSlot);
  sp::set_cursor_kind(sp::kCursorWait);
  bool opened = false;
  if (create) {
    // Each step runs only if the one before it succeeded: the slot is opened on a new file, the
    // first blocks are written, and then the file is opened as an application like one that
    // already existed.
    opened = sp::open_file_slot(sp::kApplicationSlot, name, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite) &&
             create_application_file(name) && ap::open_application_file();
  } else {
    opened = ap::open_application(name);
  }
  sp::set_cursor_kind(sp::kCursorIdle);
  if (!opened) {
    sp::close_file_slot(sp::kApplicationSlot);
    fill_folder_list(dialog, kApplicationPattern);
    return false;
  }
  if (auto& mark = dispatcher_hooks().mark_menu_bar_for_rebuild) mark();
  return true;
}

void show_application_name(pf::WindowHandle dialog) {
  std::string last = sp::read_stored_text(std::span<const std::uint8_t>(ap::settings_record())
                                              .subspan(ap::kRecLastApplication, ap::kRecLastApplicationSize));
  // With no last application stored the field shows ZELPA5.DAP; a stored name "stock" shows as
  // STOCK.DAP.
  if (last.empty()) last = "ZELPA5";
  pf::set_dlg_item_text(dialog, kNameField, upper(last + std::string(kApplicationExtension)));
}

// Serves both Select application and Name of new application, told apart by the window number. The
// command event runs the modal dialog; the created and control events fill it and answer its
// controls. 1 means the event was handled.
int select_application_event(WindowNumber number, EventKind kind, EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  const bool create = number == kNewApplication;
  switch (kind) {
    case EventKind::command:
      run_dialog(number, record.wparam);
      return 1;
    case EventKind::created:
      // For a new application everything is closed as soon as the dialog opens, so Cancel leaves
      // no application open.
      if (create) close_everything();
      set_common_texts(dialog);
      if (!create) {
        // Older applications are converted by one user alone; the program runs one user or
        // several as it was started.
        pf::enable_dlg_item(dialog, kConvertButton, !program_values().multi_user);
        pf::check_dlg_button(dialog, kSingleUserBox, program_values().multi_user ? 0 : 1);
        pf::enable_dlg_item(dialog, kSingleUserBox, false);
        show_application_name(dialog);
      }
      fill_folder_list(dialog, kApplicationPattern);
      pf::set_focus(pf::get_dlg_item(dialog, kNameField));
      // Selects the whole name, so that typing replaces it.
      pf::send_message(pf::get_dlg_item(dialog, kNameField), pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
      return 1;
    case EventKind::control: {
      const std::uint16_t control = control_of(record);
      if (is_ok(control)) {
        if (open_named_application(dialog, create)) end(record, kOk);
      } else if (is_cancel(control)) {
        end(record, kCancel);
      } else if (control == kConvertButton && !create && !program_values().multi_user) {
        // This dialog is ended first; the conversion is only pushed as a procedure level here and
        // does not run inside the dialog.
        end(record, kCancel);
        proc::push_procedure_level(kConvertLevel, 0);
      } else if (control == kFolderList) {
        if (notification_of(record) == pf::LBN_SELCHANGE) take_list_selection(dialog, kApplicationPattern);
        if (notification_of(record) == pf::LBN_DBLCLK) {
          std::string selected;
          if (pf::dlg_dir_select(dialog, selected, kFolderList)) {
            pf::set_dlg_item_text(dialog, kNameField, selected + std::string(kApplicationPattern));
            // The name now ends in a pattern, so this call only lists the folder and returns
            // false; the dialog stays open and the result is not needed.
            open_named_application(dialog, create);
          } else if (!selected.empty()) {
            pf::set_dlg_item_text(dialog, kNameField, selected);
            if (open_named_application(dialog, create)) end(record, kOk);
          }
        }
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

// Turns "stock" into STOCK.DAP and leaves "stock.dap" as STOCK.DAP, with no second extension.
std::string complete_application_name(std::string_view typed) {
  std::string name = upper(typed.substr(0, kLongestName));
  if (name.find(kApplicationExtension) == std::string::npos) name += kApplicationExtension;
  return name;
}

bool create_application_file(std::string_view name) {
  // On failure the file has already been closed and deleted and the message shown, so false is all
  // that is left to return.
  if (!zero_new_file(sp::kApplicationSlot, name, texts::kTextNoRoomForNewApplication)) return false;
  ap::Block directory{};
  format_header(directory, ap::kKindDirectory, 0, ap::kDirectoryPart0Offset);
  put16(directory, ap::kAppTotalBlocks, kNewFileBlocks);
  // Blocks 0 and 1 are taken by the directory and the settings, so the first unused block is 2 and
  // two fewer than the total are free.
  put16(directory, ap::kAppNextUnused, 2);
  put16(directory, ap::kAppFreeCount, kNewFileBlocks - 2);
  ap::Block settings{};
  format_header(settings, ap::kKindSettings, 1, ap::kSettingsPart0Offset);
  put32(settings, ap::kSetStampModulus, new_stamp_modulus());
  sp::set_settings_block_slot(sp::kApplicationSlot);
  return finish_new_file(sp::kApplicationSlot, directory, settings);
}

// Close Application has no dialog: its command does the work at once. The other two numbers share
// one handler, and any other number is answered with 0.
int select_application_window_message(WindowNumber number, EventKind kind, EventRecord& record) {
  if (number == kCloseApplication) {
    if (kind == EventKind::command) close_everything();
    return 0;
  }
  if (number == kSelectApplication || number == kNewApplication) return select_application_event(number, kind, record);
  return 0;
}

}  // namespace z5::shell

