// "Data file $" (window 1400): see datafile_window.h.
#include "tools/datafile_window.h"

#include <algorithm>
#include <optional>

#include "core/datafile/control_block.h"
#include "core/datafile/data_pointer.h"
#include "core/datafile/file_header.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/blocks.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/printed_listing.h"
#include "resources/resources.h"
#include "shell/app/fatal.h"
#include "shell/app/menu_bar.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "tools/datafile_rebuild.h"
#include "tools/datafile_size_dialog.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;
namespace pf = z5::platform;

namespace {

constexpr shell::WindowNumber kDataFileWindow = 1400;
// The window's own argument: it is its own owner, out of reach of the closing of windows by
// number.
constexpr std::uint16_t kOwnArgument = static_cast<std::uint16_t>(-136);
constexpr std::uint16_t kHeadingItem = 850;
constexpr std::uint16_t kListItem = 1;
constexpr int kTextCaption = 14000;
constexpr int kTextAskCheckFreeBlocks = 14003;
constexpr int kTextCheckingComplete = 14005;
constexpr int kTextHeading = 14021;
constexpr int kTextColumns = 14022;
constexpr int kTextCheckingFreeBlocks = 13004;
constexpr int kTextAskDelete = 14001;
constexpr int kTextDeleting = 14002;
constexpr int kTextConnectedFile = 14015;
constexpr std::uint16_t kRenameButton = 20;
constexpr std::uint16_t kDeleteButton = 21;
constexpr shell::WindowNumber kRenameDialog = 1410;
constexpr shell::WindowNumber kSizeDialog = 1420;
constexpr int kChangeSizeCommand = 2;
constexpr std::uint16_t kNewNameItem = 1;
constexpr std::uint16_t kRenameOkItem = 41;
constexpr std::uint16_t kRenameCancelItem = 42;
constexpr int kTextNewNameFor = 14006;
constexpr std::size_t kLongestDataName = 15;
constexpr int kTextNameInUse = 14007;
constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr std::uint16_t kButtonStep = 4;
constexpr int kDataFileMenu = 14100;
constexpr int kCheckFreeBlocksCommand = 1;
constexpr int kPrintFileListCommand = 3;
constexpr int kTextListingTitle = 14020;
constexpr int kTextTotalBlocks = 14023;
constexpr int kTextBlocksInUse = 14024;
constexpr int kTextBlocksAvailable = 14025;
constexpr std::size_t kLongestLine = 255;
constexpr std::size_t kLongestBaseName = 15;

// The data file's name without its folder and extension, at most 15 characters.
std::string base_name() {
  // The folder is removed before the dot is looked for, so a dot in a folder name does no harm:
  // "C:\ZP.NEW\STOCK.ZD1" gives "STOCK".
  std::string name = sp::file_slot(sp::kFirstSegmentSlot).name;
  const std::size_t cut = name.find_last_of("\\/:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  if (name.size() > kLongestBaseName) name.resize(kLongestBaseName);
  return name;
}

// The positions of the six columns, from the "$" signs of the columns text.
std::array<std::size_t, 6> column_positions() {
  std::array<std::size_t, 6> at{};
  // The positions start as 5, 10, 15 up to 30, so a columns text with fewer than six signs still
  // leaves a usable place for the remaining columns.
  for (std::size_t c = 0; c < at.size(); ++c) at[c] = 5 * (c + 1);
  std::string columns;
  sp::copy_resource_text(kTextColumns, columns);
  std::size_t c = 0;
  // Positions count from 1: a "$" at index 5 gives column 6. Signs after the sixth are ignored.
  for (std::size_t k = 0; k < columns.size() && c < at.size(); ++k)
    if (columns[k] == '$') at[c++] = k + 1;
  return at;
}

// Writes over the line from a 1-based position, after lengthening it with spaces where needed.
// Nothing already there is shifted: "7" put at 5 into "AB" gives "AB", two spaces and "7".
void put_at(std::string& line, std::size_t from, const std::string& text) {
  if (from == 0) from = 1;
  if (line.size() < from - 1 + text.size()) line.resize(from - 1 + text.size(), ' ');
  line.replace(from - 1, text.size(), text);
}
// A number ending at 1-based position `end`.
void put_number_ending_at(std::string& line, std::size_t end, std::uint32_t value) {
  const std::string text = std::to_string(value);
  // The value 1234 ending at 20 starts at 17. A number too long for its column starts at position
  // 1, which keeps the unsigned subtraction from going below zero.
  put_at(line, end >= text.size() ? end - text.size() + 1 : 1, text);
}

// The first FileHeader block of a slot, when it can be read and carries the slot; empty
// otherwise (its numbers then show 0).
std::array<std::uint8_t, sp::kBlockSize> header_block_of(int slot, bool& present) {
  std::array<std::uint8_t, sp::kBlockSize> out{};
  present = false;
  // The pointer is checked in steps before anything is read: it must not be empty, its segment
  // must be in range, since it selects the header entries tested next, and its block must lie
  // below both the never-used mark and the segment's size.
  const df::DataLocation at = df::read_file_header_pointer(slot);
  if (at.empty()) return out;
  const df::DataFileHeader& h = df::data_file_header();
  if (at.segment > df::kSegmentCount || static_cast<std::int32_t>(at.block) >= h.never_used_of(at.segment)) return out;
  if (static_cast<std::int32_t>(at.block) >= h.size_of(at.segment)) return out;
  int buffer = 0;
  const auto b = sp::peek_block(at.segment, static_cast<std::int32_t>(at.block), buffer);
  // The block is copied out because the statistics keep one header per file while further blocks
  // are being read.
  std::copy(b.begin(), b.end(), out.begin());
  // A header block carries its own slot number. Another number means the pointer leads to some
  // other block, whose contents must not be shown as counts.
  if (out[df::kFhSlot] != slot) {
    out.fill(0);
    return out;
  }
  present = true;
  return out;
}

// The lines stand in the same order as those of the list box, so that index k means the same file
// in both. Reading the selection and replacing a renamed line depend on this.
struct WindowState {
  pf::WindowHandle window = 0;
  std::vector<DataFileListLine> lines;
};

WindowState& state() {
  static WindowState s;
  return s;
}

void fill_list() {
  WindowState& s = state();
  // The lines are replaced even when the list box is not found. Filling the list box anew also
  // drops the selection.
  s.lines = data_file_statistics();
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  if (list == 0) return;
  pf::send_message(list, pf::LB_RESETCONTENT, 0, 0);
  for (const DataFileListLine& line : s.lines) {
    std::string text = line.text;
    pf::send_message(list, pf::LB_ADDSTRING, 0, reinterpret_cast<pf::LParam>(text.c_str()));
  }
}

// Every file format loses its binding to the data file while the window is open.
void detach_file_formats() {
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    df::FileEntry& e = df::file_entry(f);
    if (e.format_block == 0) continue;
    // The control block is discarded before the fields tying the file to the data file are
    // cleared. Closing the window undoes the detaching through bind_data_file_formats.
    if (e.mode <= df::kModeReadOnly && e.control_block) df::discard_file_control_block(f);
    e.data_file_slot = 0;
    e.header = df::DataLocation{};
    e.current = df::DataLocation{};
  }
}

void refresh_window() {
  WindowState& s = state();
  // Detaching comes first, so no file format is bound to the data file by the time its files are
  // listed and can be deleted or renamed.
  detach_file_formats();
  sp::get_resource_text(kTextCaption);
  sp::insert_name_at_dollar(base_name());
  pf::set_window_text(s.window, sp::resource_text_buffer());
  std::string heading;
  sp::copy_resource_text(kTextHeading, heading);
  pf::set_window_text(pf::get_dlg_item(s.window, kHeadingItem), heading);
  fill_list();
}

void check_free_blocks_command() {
  if (!sp::ask_yes_no(kTextAskCheckFreeBlocks, true)) return;
  shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, kDataFileWindow, kTextCheckingFreeBlocks);
  sp::set_cursor_kind(sp::kCursorWait);
  std::optional<RebuildCounts> counts;
  // The working message and the wait cursor must not outlive an exception, so both are put back
  // before it is passed on.
  try {
    // The callback shows the count and gives the interruption check its turn during the work.
    counts = check_free_blocks([](std::int32_t done) {
      shell::show_working_count(done);
      static_cast<void>(shell::check_interruption(0));
    });
  } catch (...) {
    shell::close_working_message();
    sp::set_cursor_kind(sp::kCursorArrow);
    throw;
  }
  fill_list();
  shell::close_working_message();
  sp::set_cursor_kind(sp::kCursorArrow);
  // No counts means the check did not take place, so no completion message is shown. The list has
  // been rebuilt all the same.
  if (!counts) return;
  sp::get_resource_text(kTextCheckingComplete);
  sp::insert_at_dollar(std::to_string(counts->free_blocks));
  sp::show_error(0);
}

// The DataFileSlots another file's header connects to (its connection indexes).
std::vector<int> connected_slots(int slot) {
  std::vector<int> out;
  bool present = false;
  const auto b = header_block_of(slot, present);
  if (!present) return out;
  // In the current layout the connections begin at index 2 and lie 8 bytes apart: a count of 3
  // reads bytes 56, 64 and 72. The limit kMaxIndexes stops a wrong count from reading on beyond
  // the index entries.
  if (b[df::kFhLayout] != 0) {
    for (int m = 2; m <= b[df::kFhConnectionCount] + 1 && m <= df::kMaxIndexes; ++m) out.push_back(b[40 + 8 * static_cast<std::size_t>(m)]);
  } else {
    // The older layout has twelve fixed places, 16-bit numbers at bytes 130 to 152. They are all
    // returned as stored, since the caller only searches them for a particular slot number.
    for (int m = 2; m <= 13; ++m) out.push_back(static_cast<std::int16_t>(df::get_le16(b, 126 + 2 * static_cast<std::size_t>(m))));
  }
  return out;
}

std::string name_of_slot(int slot) {
  // A slot outside the directory gives an empty name, so callers need no range check of their own.
  const auto names = df::load_directory_names();
  return slot >= 1 && slot <= df::kFileSlotCount ? names[static_cast<std::size_t>(slot - 1)] : std::string();
}

void delete_data_command() {
  WindowState& s = state();
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  std::vector<int> chosen;
  // The list box is asked line by line, and the slot is taken from the line at the same index.
  for (std::size_t k = 0; k < s.lines.size(); ++k)
    if (pf::send_message(list, pf::LB_GETSEL, static_cast<pf::WParam>(k), 0) > 0) chosen.push_back(s.lines[k].slot);
  if (chosen.empty()) {
    sp::beep();
    return;
  }
  std::sort(chosen.begin(), chosen.end());
  // A file another file connects to goes only together with it.
  bool conflict = false;
  // Each chosen file is held against the files that are not chosen. If file 5 connects to file 3,
  // choosing 3 alone is refused, while choosing 3 and 5 together passes.
  for (const int k : chosen) {
    for (const DataFileListLine& line : s.lines) {
      if (std::find(chosen.begin(), chosen.end(), line.slot) != chosen.end()) continue;
      const auto connected = connected_slots(line.slot);
      if (std::find(connected.begin(), connected.end(), k) == connected.end()) continue;
      sp::get_resource_text(kTextConnectedFile);
      sp::insert_name_at_dollar(name_of_slot(k));
      sp::insert_name_at_dollar(name_of_slot(line.slot));
      sp::show_error(0);
      conflict = true;
      // One connecting file is enough to refuse this one, so there is a single message for it. The
      // remaining chosen files are still checked, and the user learns of all conflicts in one go.
      break;
    }
  }
  if (conflict) return;
  sp::get_resource_text(kTextAskDelete);
  sp::insert_at_dollar(std::to_string(chosen.size()));
  // The number 0 asks with the text prepared just above, which already contains the count of
  // files.
  if (!sp::ask_yes_no(0, false)) return;
  shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, kDataFileWindow, kTextDeleting);
  try {
    // The result is not used: the list is built again from the data file afterwards and shows what
    // is really there.
    static_cast<void>(delete_data_of(chosen, [](std::int32_t done) {
      shell::show_working_count(done);
      static_cast<void>(shell::check_interruption(0));
    }));
  } catch (...) {
    shell::close_working_message();
    throw;
  }
  shell::close_working_message();
  fill_list();
}

// A totals line of the printed list: its text with `value` at the "$".
bool print_total(int text, std::int64_t value) {
  // The result of the print call is passed on so that the caller can stop at the first line that
  // fails.
  sp::get_resource_text(text);
  sp::insert_at_dollar(std::to_string(value));
  return reports::print_list_line(sp::resource_text_buffer());
}

// The blocks the data file keeps for its own bookkeeping: three always, one more for the
// workstation block and one for a second block of the name directory.
std::int64_t system_blocks() {
  const df::DataFileHeader& h = df::data_file_header();
  std::int64_t blocks = 3;
  if (h.workstation_block.segment > 0) ++blocks;
  // The directory pointer gets the same range checks as a file's header pointer before its block
  // is read.
  if (!h.directory.empty() && h.directory.segment <= df::kSegmentCount &&
      static_cast<std::int32_t>(h.directory.block) < h.never_used_of(h.directory.segment)) {
    int buffer = 0;
    const auto b = sp::peek_block(h.directory.segment, static_cast<std::int32_t>(h.directory.block), buffer);
    std::array<std::uint8_t, 4> link{};
    // Bytes 506 to 509 hold the pointer to the next directory block, in the pointer layout the
    // data file uses. A segment of 0 means that there is none.
    std::copy(b.begin() + 506, b.begin() + 510, link.begin());
    if (df::decode_data_pointer(link, h.pointer_layout()).segment > 0) ++blocks;
  }
  return blocks;
}

void print_file_list_command() {
  if (!reports::begin_printed_list(reports::kListingNamed, kTextListingTitle, base_name())) return;
  // The figures are taken anew, not from the window's lines, so the listing and the totals below
  // it come from one reading.
  const std::vector<DataFileListLine> lines = data_file_statistics();
  // The bookkeeping blocks belong to no file and are counted first. With 4 of them and two files
  // of 30 and 12 blocks, 46 are in use.
  std::int64_t in_use = system_blocks();
  for (const DataFileListLine& line : lines) {
    // A line of four characters or fewer is not printed, but its blocks still go into the total. A
    // failed print leaves the command at once, without ending the list.
    if (line.text.size() > 4 && !reports::print_list_line(line.text)) return;
    in_use += line.blocks;
  }
  const df::DataFileHeader& h = df::data_file_header();
  std::int64_t within = 0;
  // A missing segment may have a size below 0, which must not reduce the total.
  for (int segment = 1; segment <= df::kSegmentCount; ++segment) within += std::max(0, h.size_of(segment));
  if (!reports::print_list_line("") || !reports::print_list_line("")) return;
  if (!print_total(kTextTotalBlocks, within) || !print_total(kTextBlocksInUse, in_use) ||
      !print_total(kTextBlocksAvailable, h.free_count))
    return;
  reports::end_printed_list();
}

// ---- Renaming (dialog 1410): the chosen files one after the other, in slot order ----

struct RenameState {
  pf::WindowHandle dialog = 0;
  std::vector<int> chosen;  // ascending
  // The slot itself marks the place in the chosen files, so no separate index has to be kept in
  // step with them.
  int current = 0;          // the slot being renamed, 0 before the first
  std::string shown;        // its name as it was when the dialog came to it
};

RenameState& rename_state() {
  static RenameState r;
  return r;
}

std::vector<int> selected_slots() {
  WindowState& s = state();
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  std::vector<int> chosen;
  for (std::size_t k = 0; k < s.lines.size(); ++k)
    if (pf::send_message(list, pf::LB_GETSEL, static_cast<pf::WParam>(k), 0) > 0) chosen.push_back(s.lines[k].slot);
  // next_rename_slot searches with upper_bound, which needs ascending slots. The list box order,
  // by name, would not do.
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void set_rename_prompt(const std::string& name) {
  sp::get_resource_text(kTextNewNameFor);
  sp::insert_name_at_dollar(name);
  pf::set_window_text(pf::get_dlg_item(rename_state().dialog, 901), sp::resource_text_buffer());
}

// The next chosen slot above the current one; false when there is none.
bool next_rename_slot() {
  RenameState& r = rename_state();
  // The search is for a slot strictly above the current one. With 2, 5 and 9 chosen, 0 leads to 2,
  // then 2 to 5, and after 9 there is none.
  const auto next = std::upper_bound(r.chosen.begin(), r.chosen.end(), r.current);
  if (next == r.chosen.end()) return false;
  r.current = *next;
  // The name is read from the directory at this moment, so it includes renames stored earlier in
  // the same round.
  r.shown = name_of_slot(r.current);
  set_rename_prompt(r.shown);
  const pf::WindowHandle edit = pf::get_dlg_item(r.dialog, kNewNameItem);
  pf::set_window_text(edit, r.shown);
  pf::set_focus(edit);
  return true;
}

// The typed name, when it may be stored: not empty, and not the name of another file (the
// name as shown may be stored again as it is).
std::optional<std::string> checked_new_name() {
  RenameState& r = rename_state();
  std::string typed = pf::get_window_text(pf::get_dlg_item(r.dialog, kNewNameItem));
  // The name is cut before it is compared, so the test is made on exactly the text that would be
  // stored.
  if (typed.size() > kLongestDataName) typed.resize(kLongestDataName);
  if (typed.empty()) {
    sp::beep();
    return std::nullopt;
  }
  // This must come before the search below, where the file's own unchanged name would be found and
  // reported as in use.
  if (typed == r.shown) return typed;
  const auto names = df::load_directory_names();
  for (const std::string& name : names) {
    // Empty entries are slots without a file. The comparison is exact, so names that differ in
    // case count as different.
    if (!name.empty() && name == typed) {
      sp::show_error(kTextNameInUse);
      return std::nullopt;
    }
  }
  return typed;
}

void store_new_name(const std::string& name) {
  RenameState& r = rename_state();
  // The directory is loaded again just before saving and one entry is changed, so the other names
  // are written back as they are stored now.
  auto names = df::load_directory_names();
  // A current slot of 0 would index before the array. The dialog closes itself when it finds no
  // slot, so OK is handled with a slot of at least 1.
  names[static_cast<std::size_t>(r.current - 1)] = name;
  df::save_directory_names(names);
  sp::flush_all_blocks();
  // Only the renamed line changes; the list keeps its order until it is built again.
  WindowState& s = state();
  // The line's text is composed by the statistics, columns included, so it is taken from there.
  // The new name may sort elsewhere in the fresh lines, hence the search by slot and not by index.
  const auto fresh = data_file_statistics();
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    if (s.lines[k].slot != r.current) continue;
    for (const DataFileListLine& f : fresh) {
      if (f.slot != r.current) continue;
      s.lines[k] = f;
      // Deleting the line loses its selection, so it is read first and set again after the
      // insertion.
      const bool selected = pf::send_message(list, pf::LB_GETSEL, static_cast<pf::WParam>(k), 0) > 0;
      pf::send_message(list, pf::LB_DELETESTRING, static_cast<pf::WParam>(k), 0);
      std::string text = f.text;
      // The line goes back in at the same index, which keeps the list box and the stored lines
      // parallel.
      pf::send_message(list, pf::LB_INSERTSTRING, static_cast<pf::WParam>(k), reinterpret_cast<pf::LParam>(text.c_str()));
      if (selected) pf::send_message(list, pf::LB_SETSEL, 1, static_cast<pf::LParam>(k));
    }
  }
}

void open_rename_dialog() {
  const pf::DialogTemplate* tmpl = resources::dialog(kRenameDialog);
  if (tmpl == nullptr) return;
  // Window 1400 is made the owner, so the dialog is among those closed when that window closes or
  // starts one of its menu commands.
  shell::set_next_window_params(kRenameDialog, 0, shell::find_window_slot(kDataFileWindow, kOwnArgument));
  if (pf::create_dialog(*tmpl, shell::main_window(), shell::format_dialog_proc) == 0) shell::report_out_of_memory();
}

int rename_dialog_message(shell::EventKind kind, shell::EventRecord& record) {
  RenameState& r = rename_state();
  switch (kind) {
    case shell::EventKind::command:
      if (const int open = shell::find_window_slot(kRenameDialog, 0); open != 0) {
        shell::activate_window_slot(open);
        return 0;
      }
      open_rename_dialog();
      return 0;
    case shell::EventKind::created: {
      // The state is emptied first, so a new round starts from slot 0 with no files left over from
      // an earlier one.
      r = RenameState{};
      r.dialog = shell::window_table()[record.slot].window;
      std::string text;
      sp::copy_resource_text(kTextOk, text);
      pf::set_window_text(pf::get_dlg_item(r.dialog, kRenameOkItem), text);
      sp::copy_resource_text(kTextCancel, text);
      pf::set_window_text(pf::get_dlg_item(r.dialog, kRenameCancelItem), text);
      // The prompt is sized once, for the longest name; the edit stands right of it.
      sp::get_resource_text(kTextNewNameFor);
      sp::insert_at_dollar(std::string(kLongestDataName, 'x'));
      sp::fit_prompt_to_text(r.dialog, kNewNameItem);
      // The selection is read once, here. Changes made in the list while the dialog is open do not
      // affect the files being renamed.
      r.chosen = selected_slots();
      // With nothing selected there is nothing to rename: the dialog closes itself while it is
      // being created and gives a different answer from the normal one.
      if (!next_rename_slot()) {
        sp::beep();
        shell::close_window(r.dialog);
        record.answer = 3;
        return 0;
      }
      record.answer = 0;
      return 0;
    }
    case shell::EventKind::field_event: {
      const shell::FieldEntryRequest& q = shell::field_entry_request();
      if (q.event_code != kButtonStep) return 0;
      if (q.field == kRenameOkItem) {
        const auto name = checked_new_name();
        // A refused name keeps the dialog on the same file, with the typed text still in the edit.
        if (!name) return 0;
        store_new_name(*name);
      } else if (q.field != kRenameCancelItem) {
        return 0;
      }
      // OK and Cancel both arrive here, so Cancel skips just the current file. The dialog closes
      // after the last one.
      if (!next_rename_slot()) shell::close_window(r.dialog);
      return 0;
    }
    case shell::EventKind::closing:
      r = RenameState{};
      return 0;
    default:
      return 0;
  }
}

int data_file_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  // The numbers are tested from the highest down, because the test for 1420 and above would also
  // catch 1430. Each handler gets the slot of its owner window, looked up afresh for the event.
  if (number >= kSizeDialog + 10) return new_segment_dialog_message(kind, record, shell::find_window_slot(kSizeDialog, 0));
  if (number >= kSizeDialog) return data_file_size_dialog_message(kind, record, shell::find_window_slot(kDataFileWindow, kOwnArgument));
  if (number >= kRenameDialog && number < kRenameDialog + 10) return rename_dialog_message(kind, record);
  if (number != kDataFileWindow) return 0;
  WindowState& s = state();
  const int open_slot = shell::find_window_slot(kDataFileWindow, kOwnArgument);
  switch (kind) {
    case shell::EventKind::command: {
      if (open_slot != 0) {
        shell::activate_window_slot(open_slot);
        return 0;
      }
      // Without an open data file there is nothing to list, and the window is not created.
      if (!df::data_files_open()) return 0;
      const pf::DialogTemplate* tmpl = resources::dialog(kDataFileWindow);
      if (tmpl == nullptr) return 0;
      shell::set_next_window_params(kDataFileWindow, kOwnArgument, 0);
      if (pf::create_dialog(*tmpl, shell::main_window(), shell::format_dialog_proc) == 0) shell::report_out_of_memory();
      return 0;
    }
    case shell::EventKind::created:
      // The handle must be stored before refresh_window, which sets the caption and finds the list
      // through it.
      s.window = shell::window_table()[record.slot].window;
      refresh_window();
      record.answer = 0;
      return 0;
    case shell::EventKind::closing:
      // The dialogs that work on this window's list are closed while its handle and lines still
      // exist.
      shell::close_owned_tool_windows(record.slot);
      s.window = 0;
      s.lines.clear();
      // The file formats detached when the window opened are bound again, provided the data file
      // is still open. They are matched to the files as the window leaves them.
      if (df::data_files_open()) df::bind_data_file_formats();
      return 0;
    case shell::EventKind::menu: {
      // A message of 0 is the request to build the menu; other messages apart from a menu command
      // are ignored.
      if (record.message != pf::WM_COMMAND) {
        if (record.message == 0) shell::build_standard_menu(kDataFileMenu);
        return 0;
      }
      // The last two digits are the command: 14103 gives 3.
      const int command = record.wparam % 100;
      // A rename dialog still open would work on a list the command is about to change.
      if (command >= 1 && command <= 3 && open_slot != 0) shell::close_owned_tool_windows(open_slot);
      if (command == kCheckFreeBlocksCommand) check_free_blocks_command();
      if (command == kPrintFileListCommand) print_file_list_command();
      if (command == kChangeSizeCommand) {
        // The size dialog is opened through its own handler with an empty command event, and this
        // window's slot as the owner.
        shell::EventRecord open{};
        static_cast<void>(data_file_size_dialog_message(shell::EventKind::command, open, open_slot));
      }
      return 0;
    }
    case shell::EventKind::field_event: {
      // A button's click comes as a field step on the button.
      const shell::FieldEntryRequest& r = shell::field_entry_request();
      if (r.event_code == kButtonStep && r.field == kDeleteButton) delete_data_command();
      if (r.event_code == kButtonStep && r.field == kRenameButton) {
        shell::EventRecord open{};
        static_cast<void>(rename_dialog_message(shell::EventKind::command, open));
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Splits the record blocks, which the files use jointly, in proportion to each file's bytes. With
// 10 blocks and totals of 6000, 0 and 3000, one block stands for 900 bytes: the shares are 6, 0
// and 3, and the block left over goes to the last file with bytes, making it 4.
std::vector<std::uint32_t> share_record_blocks(std::uint32_t record_blocks, const std::vector<std::uint32_t>& totals) {
  std::vector<std::uint32_t> shares(totals.size(), 0);
  // Totals of 32 bits can exceed 32 bits when added up, so the sum has 64.
  std::uint64_t sum = 0;
  for (const std::uint32_t t : totals) sum += t;
  // With no blocks or no bytes all shares stay 0, which also keeps the division below from
  // dividing by zero.
  if (record_blocks == 0 || sum == 0) return shares;
  // At least one byte per block, as a sum smaller than the block count would give 0 and then
  // divide by it. 5 bytes in 10 blocks give a share of 5, and the remaining 5 are added at the
  // end.
  const std::uint64_t per = std::max<std::uint64_t>(1, sum / record_blocks);
  std::uint64_t given = 0;
  std::size_t last = totals.size();
  for (std::size_t k = 0; k < totals.size(); ++k) {
    // Files without bytes are passed over, so the remainder never lands on one of them.
    if (totals[k] == 0) continue;
    shares[k] = static_cast<std::uint32_t>(totals[k] / per);
    given += shares[k];
    last = k;
  }
  // Because the bytes per block are rounded down, the shares can add up to more than there are
  // blocks: 7 bytes in 4 blocks give a share of 7. The minimum makes the remainder 0 then, where a
  // plain subtraction would wrap around.
  if (last < totals.size()) shares[last] += static_cast<std::uint32_t>(record_blocks - std::min<std::uint64_t>(given, record_blocks));
  return shares;
}

std::vector<DataFileListLine> data_file_statistics() {
  std::vector<DataFileListLine> lines;
  if (!df::data_files_open()) return lines;
  const auto names = df::load_directory_names();
  const df::DataFileHeader& h = df::data_file_header();
  // The work takes two passes, because a file's share of the record blocks depends on the totals
  // of all files. Totals, headers, presence and lines share one index from here on, so the lines
  // may be sorted only after the second pass.
  std::vector<std::uint32_t> totals;
  std::vector<std::array<std::uint8_t, sp::kBlockSize>> headers;
  std::vector<bool> present;
  for (int slot = 1; slot <= df::kFileSlotCount; ++slot) {
    const std::string& name = names[static_cast<std::size_t>(slot - 1)];
    if (name.empty()) continue;
    bool here = false;
    headers.push_back(header_block_of(slot, here));
    present.push_back(here);
    const auto& b = headers.back();
    const bool chunked = here && b[df::kFhLayout] != 0;
    // A file in the older layout counts its blocks in its own header, so it enters the sharing
    // with 0 and receives nothing.
    totals.push_back(chunked ? df::get_be32(b, df::kFhTotalBytes) : 0);
    DataFileListLine line;
    line.slot = slot;
    line.name = name;
    lines.push_back(line);
  }
  // A negative count becomes 0 before the conversion to unsigned, where it would turn into a huge
  // number.
  const auto shares = share_record_blocks(static_cast<std::uint32_t>(std::max(0, h.record_block_count)), totals);
  const auto at = column_positions();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    DataFileListLine& line = lines[k];
    const auto& b = headers[k];
    line.share = shares[k];
    std::uint32_t fields = 0, records = 0, average = 0, longest = 0, blocks = 0;
    if (present[k] && b[df::kFhLayout] != 0) {
      fields = b[df::kFhFieldCount];
      records = df::get_be32(b, df::kFhRecordCount);
      const std::uint32_t total = df::get_be32(b, df::kFhTotalBytes);
      // The average is rounded up: 1001 bytes in 10 records give 101. A file without records shows
      // 0.
      average = records == 0 ? 0 : (total + records - 1) / records;
      longest = df::get_be32(b, df::kFhLongestLength);
      // The blocks the file owns alone are added to its estimated part of the joint record blocks.
      blocks = df::get_be32(b, df::kFhBlocksOwned) + line.share;
    } else {
      // The older layout, or a zero-filled block for a header that is not there.
      fields = df::get_le16(b, df::kF0FieldCount);
      records = df::get_be32(b, df::kF0RecordCount);
      average = df::get_le16(b, df::kF0RecordLength);
      // The older layout stores one record length for the whole file, so the longest record equals
      // the average.
      longest = average;
      blocks = df::get_be32(b, df::kF0BlocksOwned);
    }
    line.blocks = blocks;
    std::string text;
    // The name starts at its column while the numbers end at theirs. They are put in after the
    // name and write over the end of one that reaches into their columns.
    put_at(text, at[0], line.name);
    put_number_ending_at(text, at[1], fields);
    put_number_ending_at(text, at[2], records);
    put_number_ending_at(text, at[3], average);
    put_number_ending_at(text, at[4], longest);
    put_number_ending_at(text, at[5], blocks);
    if (text.size() > kLongestLine) text.resize(kLongestLine);
    line.text = text;
  }
  // Names are compared over their common length and the shorter goes first on a tie, so "AB" comes
  // before "ABC". The stable sort leaves files of the same name in slot order.
  std::stable_sort(lines.begin(), lines.end(), [](const DataFileListLine& a, const DataFileListLine& b) {
    const std::size_t n = std::min(a.name.size(), b.name.size());
    const int c = a.name.compare(0, n, b.name, 0, n);
    if (c != 0) return c < 0;
    return a.name.size() < b.name.size();
  });
  return lines;
}

void install_data_file_window(shell::DispatcherHooks& hooks) {
  // The handler is local to this file, so the hook is the way the dispatcher reaches it. Until
  // this has run, events of window 1400 and its dialogs do not arrive here.
  hooks.data_file_window_message = data_file_window_message;
  hooks.check_data_window_message = check_data_window_message;
}

}  // namespace z5::tools
