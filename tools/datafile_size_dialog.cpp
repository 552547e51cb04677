// "Change data file size" (dialog 1420): see datafile_size_dialog.h.
#include "tools/datafile_size_dialog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/datafile/header_block.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/dos_files.h"
#include "core/support/texts.h"
#include "platform/os/paths.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "shell/app/fatal.h"
#include "shell/app/window_table.h"
#include "tools/datafile_segments.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;
namespace pf = z5::platform;

namespace {

constexpr shell::WindowNumber kSizeDialog = 1420;
constexpr shell::WindowNumber kFolderDialog = 1430;
constexpr std::uint16_t kCancelItem = 42;
constexpr std::uint16_t kListDoubleClickStep = 5;
constexpr int kTextCancel = 710;
constexpr std::size_t kLongestFolderVariable = 254;
constexpr std::uint16_t kListItem = 1;
constexpr std::uint16_t kSizeItem = 10;
constexpr std::uint16_t kAddButton = 20;
constexpr std::uint16_t kDeleteButton = 21;
constexpr std::uint16_t kOkItem = 41;
constexpr std::uint16_t kButtonStep = 4;
constexpr int kTextSegmentLine = 14008;
constexpr int kTextValidSizes = 14009;
constexpr int kTextOk = 709;
constexpr std::size_t kLongestSizeText = 15;

// The handle is 0 while dialog 1420 is closed. The created event sets it and the closing event
// clears it, and the folder dialog tests it before filling the segment list.
pf::WindowHandle& dialog() {
  static pf::WindowHandle d = 0;
  return d;
}

// A line number in the list box is used directly as an index into the folders, so the list and the
// vector must be filled together and in the same order.
struct FolderDialog {
  pf::WindowHandle window = 0;
  std::vector<std::string> folders;  // in list order
};

FolderDialog& folder_dialog() {
  static FolderDialog d;
  return d;
}

// Padding keeps the columns aligned: segment 3 becomes "3 " and a size of 20 gets four leading
// spaces. Six places are enough for the largest size a segment may grow to, 524288.
std::string segment_line(int segment, std::int32_t size) {
  std::string number = std::to_string(segment);
  if (number.size() < 2) number += ' ';
  std::string blocks = std::to_string(size);
  if (blocks.size() < 6) blocks.insert(0, 6 - blocks.size(), ' ');
  sp::get_resource_text(kTextSegmentLine);
  sp::insert_at_dollar(number);
  sp::insert_at_dollar(blocks);
  return sp::resource_text_buffer();
}

int selected_segment() {
  const auto line = pf::send_message(pf::get_dlg_item(dialog(), kListItem), pf::LB_GETCURSEL, 0, 0);
  return line < 0 ? 1 : static_cast<int>(line) + 1;
}

// The size comes from the header and replaces whatever was typed in the edit.
void show_size_of(int segment) {
  pf::set_window_text(pf::get_dlg_item(dialog(), kSizeItem), std::to_string(df::data_file_header().size_of(segment)));
}

// The list afresh from the header, `select` chosen and its size in the edit.
void fill_segment_list(int select) {
  const pf::WindowHandle list = pf::get_dlg_item(dialog(), kListItem);
  pf::send_message(list, pf::LB_RESETCONTENT, 0, 0);
  const df::DataFileHeader& h = df::data_file_header();
  int last = 1;
  // Stopping at the first missing segment keeps the rule that line number plus 1 is the segment
  // number.
  for (int s = 1; s <= df::kSegmentCount && h.size_of(s) > 0; ++s) {
    std::string line = segment_line(s, h.size_of(s));
    pf::send_message(list, pf::LB_ADDSTRING, 0, reinterpret_cast<pf::LParam>(line.c_str()));
    last = s;
  }
  // Only the upper end is limited here, so callers must pass at least 1.
  if (select > last) select = last;
  pf::send_message(list, pf::LB_SETCURSEL, static_cast<pf::WParam>(select - 1), 0);
  show_size_of(select);
}

// OK: the chosen segment grown to the size typed; false (with the valid sizes told) when the
// size is below the present one, above the largest, or not a number.
bool grow_to_typed_size() {
  const int segment = selected_segment();
  const std::int32_t now = df::data_file_header().size_of(segment);
  std::string typed = pf::get_window_text(pf::get_dlg_item(dialog(), kSizeItem));
  if (typed.size() > kLongestSizeText) typed.resize(kLongestSizeText);
  // -1 stands for "not a number". It lies below the size of an existing segment, so the range test
  // below refuses it without a case of its own.
  double value = -1;
  int decimals = 0;
  if (!sp::text_to_number(typed, value, decimals)) value = -1;
  // A fraction of a block asks for the whole block it starts.
  value = std::ceil(value);
  // The comparison is made on the double, before the conversion to 32 bits, so a huge number is
  // refused and not wrapped. With a present size of 100, "120.2" asks for 121, "99.5" becomes 100
  // and passes as no change, and "99" is refused.
  if (value < now || value > kLongestSegment) {
    sp::get_resource_text(kTextValidSizes);
    sp::insert_at_dollar(std::to_string(now));
    sp::show_error(0);
    return false;
  }
  // Typing the present size is accepted without taking the data file.
  if (value > now) {
    sp::set_cursor_kind(sp::kCursorWait);
    // The result is dropped because grow_segment shows its own messages when blocks cannot be
    // written. The dialog closes even if the segment grew only part of the way.
    static_cast<void>(grow_segment(segment, static_cast<std::int32_t>(value)));
    sp::set_cursor_kind(sp::kCursorArrow);
  }
  return true;
}

std::string with_separator(std::string folder) {
  if (folder.empty()) return folder;
  // Normalising makes different spellings of one folder compare equal: "/data/./zp" and
  // "/data/zp/" both end as "/data/zp/". A path that is not empty never normalises to an empty
  // one, so back() below has a character to look at.
  folder = std::filesystem::path(folder).lexically_normal().string();
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The folders a new segment may go to: the data file's own first, then the current folder,
// then each folder the ZELPA5 variable names (separated by ";"), each once.
std::vector<std::string> segment_folders() {
  std::vector<std::string> out;
  const auto add = [&out](std::string folder) {
    // Empty entries and repeats are dropped while the order of arrival is kept, so the data file's
    // own folder, added first, is the line selected when the dialog opens.
    folder = with_separator(std::move(folder));
    if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  };
  // The slot keeps the name the program opened the file by; the folder shown is the one on disk.
  const std::string first = platform::host_path(sp::file_slot(sp::kFirstSegmentSlot).name);
  std::error_code ec;
  // A relative file name is completed from the current folder first, as its parent path could
  // otherwise be empty. On an error an empty string is passed on, which add drops.
  const std::filesystem::path own = std::filesystem::absolute(first, ec).parent_path();
  add(ec ? std::string() : own.string());
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (!ec) add(current.string());
  const std::string value = sp::saved_environment_text("ZELPA5");
  const std::optional<std::string> variable = value.empty() ? std::nullopt : std::optional<std::string>(value);
  // A value longer than 254 characters is ignored as a whole; cutting it could leave half a folder
  // name at the end.
  if (variable && variable->size() <= kLongestFolderVariable) {
    std::size_t from = 0;
    // The part after the last ";" ends at the size of the text, and from then becomes size + 1,
    // which ends the loop. "a;;b" gives "a", an empty part that add drops, and "b".
    while (from <= variable->size()) {
      std::size_t to = variable->find(';', from);
      if (to == std::string::npos) to = variable->size();
      add(variable->substr(from, to - from));
      from = to + 1;
    }
  }
  return out;
}

void fill_folder_list() {
  FolderDialog& d = folder_dialog();
  d.folders = segment_folders();
  const pf::WindowHandle list = pf::get_dlg_item(d.window, kListItem);
  pf::send_message(list, pf::LB_RESETCONTENT, 0, 0);
  for (const std::string& f : d.folders) pf::send_message(list, pf::LB_ADDSTRING, 0, reinterpret_cast<pf::LParam>(f.c_str()));
  pf::send_message(list, pf::LB_SETCURSEL, 0, 0);
}

// OK in dialog 1430: the new segment made in the chosen folder; the dialog stays when that
// failed (the failure was told).
void create_segment_in_chosen_folder() {
  FolderDialog& d = folder_dialog();
  const auto line = pf::send_message(pf::get_dlg_item(d.window, kListItem), pf::LB_GETCURSEL, 0, 0);
  // The line is checked against the vector as well as for "none selected", because it is used as
  // an index below.
  if (line < 0 || static_cast<std::size_t>(line) >= d.folders.size()) {
    sp::beep();
    return;
  }
  sp::set_cursor_kind(sp::kCursorWait);
  const int added = add_segment(d.folders[static_cast<std::size_t>(line)]);
  sp::set_cursor_kind(sp::kCursorArrow);
  // After a failure the dialog stays open with its selection, so another folder can be tried.
  if (added == 0) return;
  // The size dialog shows the new segment at once, selected, with its size in the edit.
  if (dialog() != 0) fill_segment_list(added);
  shell::close_window(d.window);
}

}  // namespace

int new_segment_dialog_message(shell::EventKind kind, shell::EventRecord& record, int owner) {
  FolderDialog& d = folder_dialog();
  switch (kind) {
    case shell::EventKind::command: {
      // At most one folder dialog is open; asking again brings the open one to the front.
      if (const int open = shell::find_window_slot(kFolderDialog, 0); open != 0) {
        shell::activate_window_slot(open);
        return 0;
      }
      const pf::DialogTemplate* tmpl = resources::dialog(kFolderDialog);
      if (tmpl == nullptr) return 0;
      // The number, argument and owner must be set before create_dialog, which makes the window
      // they are meant for.
      shell::set_next_window_params(kFolderDialog, 0, owner);
      if (pf::create_dialog(*tmpl, shell::main_window(), shell::format_dialog_proc) == 0) shell::report_out_of_memory();
      return 0;
    }
    case shell::EventKind::created: {
      // The handle is stored first because fill_folder_list finds its list box through it.
      d.window = shell::window_table()[record.slot].window;
      std::string text;
      sp::copy_resource_text(kTextOk, text);
      pf::set_window_text(pf::get_dlg_item(d.window, kOkItem), text);
      sp::copy_resource_text(kTextCancel, text);
      pf::set_window_text(pf::get_dlg_item(d.window, kCancelItem), text);
      fill_folder_list();
      record.answer = 0;
      return 0;
    }
    case shell::EventKind::field_event: {
      const shell::FieldEntryRequest& q = shell::field_entry_request();
      // A double click on a folder does the same as selecting it and pressing OK.
      if ((q.event_code == kButtonStep && q.field == kOkItem) || (q.event_code == kListDoubleClickStep && q.field == kListItem)) {
        create_segment_in_chosen_folder();
      } else if (q.event_code == kButtonStep && q.field == kCancelItem) {
        shell::close_window(d.window);
      }
      return 0;
    }
    case shell::EventKind::closing:
      // The cleared handle tells the size dialog that there is no folder dialog left to close.
      d.window = 0;
      d.folders.clear();
      return 0;
    default:
      return 0;
  }
}

// Opens, fills and serves dialog 1420. The list and the edit are filled from the header when the
// dialog is created and after a segment is added or deleted, so the lines do not go stale through
// the dialog's own buttons.
int data_file_size_dialog_message(shell::EventKind kind, shell::EventRecord& record, int owner) {
  switch (kind) {
    case shell::EventKind::command: {
      if (const int open = shell::find_window_slot(kSizeDialog, 0); open != 0) {
        shell::activate_window_slot(open);
        return 0;
      }
      const pf::DialogTemplate* tmpl = resources::dialog(kSizeDialog);
      if (tmpl == nullptr) return 0;
      shell::set_next_window_params(kSizeDialog, 0, owner);
      if (pf::create_dialog(*tmpl, shell::main_window(), shell::format_dialog_proc) == 0) shell::report_out_of_memory();
      return 0;
    }
    case shell::EventKind::created: {
      dialog() = shell::window_table()[record.slot].window;
      std::string ok;
      sp::copy_resource_text(kTextOk, ok);
      pf::set_window_text(pf::get_dlg_item(dialog(), kOkItem), ok);
      fill_segment_list(1);
      record.answer = 0;
      return 0;
    }
    case shell::EventKind::field_event: {
      const shell::FieldEntryRequest& q = shell::field_entry_request();
      if (q.event_code != kButtonStep) return 0;
      if (q.field == kOkItem) {
        // A refused size leaves the dialog open with the typed text in place for correction.
        if (grow_to_typed_size()) shell::close_window(dialog());
      } else if (q.field == kAddButton) {
        // An empty name means that no segment number is left. Asking for a folder would then be
        // pointless, so add_segment is called just for its message.
        if (new_segment_name().empty()) {
          static_cast<void>(add_segment());  // says that ten segments are all there may be
        } else {
          // The folder dialog is opened by handing its handler a command event directly, with this
          // dialog's slot as the owner.
          shell::EventRecord open{};
          static_cast<void>(new_segment_dialog_message(shell::EventKind::command, open, shell::find_window_slot(kSizeDialog, 0)));
        }
      } else if (q.field == kDeleteButton) {
        // The segment below the deleted one is selected. Segment 1 is never deleted, so this is at
        // least 1.
        if (const int deleted = delete_last_segment(); deleted != 0) fill_segment_list(deleted - 1);
      } else if (q.field == kListItem) {
        show_size_of(selected_segment());
      }
      return 0;
    }
    case shell::EventKind::closing:
      // The folder dialog goes first, while the dialog it belongs to is still known by its handle.
      if (folder_dialog().window != 0) shell::close_window(folder_dialog().window);
      dialog() = 0;
      return 0;
    default:
      return 0;
  }
}

}  // namespace z5::tools
