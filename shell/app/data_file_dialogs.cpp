// Select data file (50, and 53 as 50), the remembered data file (51), Name of new data file
// (55) and the new data file.
#include <array>

#include "core/appfile/format_cache.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/special_variables.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "resources/resources.h"
#include "resources/text_names.h"
#include "shell/app/file_dialogs.h"
#include "shell/app/file_dialogs_internal.h"
#include "shell/app/program_main.h"
#include "shell/app/window_table.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace ap = z5::appfile;
namespace df = z5::datafile;
namespace sp = z5::support;

using namespace file_dialogs;

namespace {

constexpr WindowNumber kSelectDataFile = 50;
constexpr WindowNumber kRememberedDataFile = 51;
constexpr WindowNumber kNewDataFile = 55;
constexpr std::uint16_t kNewDataFileButton = 22;
// Names on Linux, with their folders, run longer than the 35 characters of a DOS name.
constexpr std::size_t kLongestTypedName = 255;
constexpr std::size_t kLongestRememberedName = 75;
// The stored name takes bytes 46 to 126 of the directory image (46 + 81 = 127), so
// default_data_file_name reads nothing from an image shorter than 127 bytes.
constexpr std::size_t kRememberedNameAt = 46;
constexpr std::size_t kRememberedNameSize = 81;
constexpr std::string_view kDataFilePattern = "*.ZD1";
constexpr std::string_view kDataFileExtension = ".ZD1";

// Shared by dialogs 50 and 55, since 55 can open a file while 50 is still on screen. Only
// run_select_data_file clears it, before the dialog starts.
struct DataFileDialogState {
  bool opened = false;  // data files were opened through the dialog
};

DataFileDialogState& state() {
  static DataFileDialogState s;
  return s;
}

// Where the file part of a name starts: folders may hold points of their own.
std::size_t file_part_at(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// Expects the file already open in the first segment slot, because open_data_files takes no
// argument. On failure everything is closed again, so no half-opened set of data files stays
// behind.
bool open_slot_as_data_file() {
  if (df::open_data_files()) return true;
  df::close_data_files();
  return false;
}

// Opens (or creates) the data file the name field names; true when the dialog may end.
bool open_named_data_file(pf::WindowHandle dialog, bool create) {
  std::string name = upper(pf::get_dlg_item_text(dialog, kNameField).substr(0, kLongestTypedName));
  // A pattern has to skip completion, which would treat it as a file name. Completion answers an
  // empty text for an extension it refuses, and the beep below then keeps the dialog open.
  if (!is_pattern(name)) name = complete_data_file_name(name);
  if (name.empty()) {
    sp::beep();
    return false;
  }
  // A pattern only refills the list. This happens before close_data_files, so browsing folders
  // closes nothing.
  if (is_pattern(name)) {
    fill_folder_list(dialog, name);
    pf::set_dlg_item_text(dialog, kNameField, "");
    return false;
  }
  // From here on the former data files are closed, even when the new name turns out not to open.
  df::close_data_files();
  sp::set_cursor_kind(sp::kCursorWait);
  bool opened = false;
  if (create) {
    // The order matters: the slot must be open before create_data_file writes the first blocks
    // through it, and those must exist before the file can be opened as a data file. The first
    // step that fails stops the others.
    opened = sp::open_file_slot(sp::kFirstSegmentSlot, name, sp::SlotOpen::kCreate, sp::DosAccess::kReadWrite) &&
             create_data_file(name) && open_slot_as_data_file();
  } else {
    opened = sp::open_file_slot(sp::kFirstSegmentSlot, name, sp::SlotOpen::kExisting, sp::DosAccess::kReadWrite) &&
             open_slot_as_data_file();
  }
  sp::set_cursor_kind(sp::kCursorIdle);
  if (!opened) {
    df::close_data_files();
    fill_folder_list(dialog, kDataFilePattern);
    return false;
  }
  state().opened = true;
  return true;
}

// Window 51: the remembered data file, opened without asking when it is there.
bool open_remembered_data_file() {
  df::close_data_files();
  const std::string name = default_data_file_name();
  sp::DosHandle handle = 0;
  if (name.empty() ||
      sp::open_dos_file(handle, name, sp::DosAccess::kReadWrite, sp::DosSharing::kUsual) != 0)
    return false;
  // open_dos_file works outside the slot table, so the handle and the name are entered by hand
  // here. Without them open_slot_as_data_file would not find this file in the slot.
  sp::file_slot(sp::kFirstSegmentSlot).handle = handle;
  sp::record_file_name(sp::kFirstSegmentSlot, sp::last_opened_name());
  if (open_slot_as_data_file()) return true;
  df::close_data_files();
  return false;
}

void prepare_name_dialog(pf::WindowHandle dialog) {
  set_common_texts(dialog);
  fill_folder_list(dialog, kDataFilePattern);
  pf::set_focus(pf::get_dlg_item(dialog, kNameField));
  // Selects the text from 0 to 32767, which means all of it, so that typing replaces the proposed
  // name. A caller that proposes a name must set it first.
  pf::send_message(pf::get_dlg_item(dialog, kNameField), pf::EM_SETSEL, 0, pf::make_lparam(0, 0x7FFF));
}

void list_event(const EventRecord& record, bool create) {
  const pf::WindowHandle dialog = dialog_of(record);
  if (notification_of(record) == pf::LBN_SELCHANGE) take_list_selection(dialog, kDataFilePattern);
  if (notification_of(record) != pf::LBN_DBLCLK) return;
  std::string selected;
  if (pf::dlg_dir_select(dialog, selected, kFolderList)) {
    pf::set_dlg_item_text(dialog, kNameField, selected + std::string(kDataFilePattern));
    open_named_data_file(dialog, create);
  } else if (!selected.empty()) {
    pf::set_dlg_item_text(dialog, kNameField, selected);
    if (open_named_data_file(dialog, create)) end(record, kOk);
  }
}

int select_data_file_event(EventKind kind, EventRecord& record) {
  const pf::WindowHandle dialog = dialog_of(record);
  switch (kind) {
    case EventKind::created:
      // The data files are closed as soon as the dialog appears, so leaving it with Cancel does
      // not bring the former ones back.
      df::close_data_files();
      pf::set_window_text(dialog, sp::get_resource_text(texts::kTextChangeDataFiles));
      pf::set_dlg_item_text(dialog, kNewDataFileButton, sp::get_resource_text(texts::kTextCreateNewDataFiles));
      pf::set_dlg_item_text(dialog, kNameField, default_data_file_name());
      prepare_name_dialog(dialog);
      return 1;
    case EventKind::control: {
      const std::uint16_t control = control_of(record);
      if (is_ok(control)) {
        if (open_named_data_file(dialog, false)) end(record, kOk);
      } else if (is_cancel(control)) {
        end(record, kCancel);
      } else if (control == kFolderList) {
        list_event(record, false);
      } else if (control == kNewDataFileButton) {
        // The number must be set before dialog_box, as modal_dialog_proc takes it during
        // WM_INITDIALOG to find the handler for dialog 55.
        set_next_window_params(kNewDataFile, 0, 0);
        const pf::DialogTemplate* form = resources::dialog(kNewDataFile);
        // Of the inner dialog's result only -1, a dialog that could not be made, is looked at.
        // Whether a file was created is read from the shared state, and in that case dialog 50
        // ends as well.
        if (form == nullptr || pf::dialog_box(*form, dialog, modal_dialog_proc) == -1)
          sp::show_insufficient_memory();
        else if (state().opened)
          end(record, kOk);
      }
      return 1;
    }
    default:
      return 0;
  }
}

int new_data_file_event(EventKind kind, EventRecord& record) {
  switch (kind) {
    case EventKind::command:
      run_dialog(kNewDataFile, record.wparam);
      return 1;
    case EventKind::created:
      prepare_name_dialog(dialog_of(record));
      return 1;
    case EventKind::control: {
      const std::uint16_t control = control_of(record);
      if (is_ok(control)) {
        if (open_named_data_file(dialog_of(record), true)) end(record, kOk);
      } else if (is_cancel(control)) {
        end(record, kCancel);
      } else if (control == kFolderList) {
        list_event(record, true);
      }
      return 1;
    }
    default:
      return 0;
  }
}

void run_select_data_file() {
  state().opened = false;
  if (!run_dialog(kSelectDataFile, 0)) return;
  // Reached only when the dialog ended with a result other than 0. Cancelling returns earlier when
  // that result is 0, leaving the procedure flag and the main file as they were.
  if (state().opened)
    calc::set_procedure_flag(true);
  else
    df::set_main_file(0);
}

}  // namespace

// SALES becomes SALES.ZD1 and SALES.AB1 stays, because its third extension character is 1.
// SALES.DAT and SALES.X give an empty text, meaning refused. Only a point in the file part counts,
// so A.B/SALES becomes A.B/SALES.ZD1. The comparison is case-sensitive, which is why both callers
// here apply upper first.
std::string complete_data_file_name(std::string_view name) {
  std::string out(name);
  if (out.find(kDataFileExtension) != std::string::npos) return out;
  const std::size_t point = out.find('.', file_part_at(out));
  if (point == std::string::npos) return out + std::string(kDataFileExtension);
  if (point + 3 >= out.size() || out[point + 3] != '1') return {};
  return out;
}

// Takes the name stored in the application's directory, cut to 75 characters, or else the
// application's own name without its extension: APPS.X/STOCK.ABC leads to APPS.X/STOCK.ZD1. The
// result may be empty when completion refuses the stored extension.
std::string default_data_file_name() {
  std::string name;
  {
    ap::FormatUse use(ap::kDirectory);
    const auto& image = use.image();
    if (image.size() >= kRememberedNameAt + kRememberedNameSize)
      name = sp::read_stored_text(std::span<const std::uint8_t>(image).subspan(kRememberedNameAt, kRememberedNameSize));
  }
  if (name.size() > kLongestRememberedName) name.resize(kLongestRememberedName);
  name = upper(name);
  if (name.empty()) {
    const std::string& application = sp::file_slot(sp::kApplicationSlot).name;
    const std::size_t start = file_part_at(application);
    const std::size_t point = application.find('.', start);
    name = upper(application.substr(0, point));
  }
  return complete_data_file_name(name);
}

// Needs the new file open in the first segment slot. Two blocks are taken from the start, the
// header and the directory, hence kNewFileBlocks - 2 free blocks and 2 as the next block not used
// yet.
bool create_data_file(std::string_view name) {
  if (!zero_new_file(sp::kFirstSegmentSlot, name, texts::kTextNoRoomForNewDataFile)) return false;
  df::DataFileHeader header;
  header.directory = df::DataLocation{0, 1, 1};
  header.free_count = kNewFileBlocks - 2;
  header.segment_size[0] = kNewFileBlocks;
  header.next_never_used[0] = 2;
  std::array<std::uint8_t, sp::kBlockSize> first{};
  df::store_data_file_header(header, first);
  // These bytes are set after store_data_file_header has filled the block, so they hold whatever
  // it wrote at their places.
  first[df::kHeaderPointerByteOrder] = 0;
  first[df::kHeaderSignature] = df::kSignatureCurrent;
  first[df::kOwnerByte] = df::kOwnerSystem;
  first[df::kKindByte] = df::kOwnerSystem;
  std::array<std::uint8_t, sp::kBlockSize> directory{};
  directory[df::kOwnerByte] = df::kOwnerSystem;
  directory[df::kKindByte] = df::kKindDirectory;
  return finish_new_file(sp::kFirstSegmentSlot, first, directory);
}

// Number 55 handles its own command. A command for 51 tries the remembered file and falls through
// to dialog 50 when that fails. Commands answer 1 even if the user cancelled, so the answer does
// not tell whether a data file is open.
int select_data_file_window_message(WindowNumber number, EventKind kind, EventRecord& record) {
  if (number == kNewDataFile) return new_data_file_event(kind, record);
  if (kind == EventKind::command) {
    if (number == kRememberedDataFile && open_remembered_data_file()) return 1;
    run_select_data_file();
    return 1;
  }
  return select_data_file_event(kind, record);
}

}  // namespace z5::shell
