// "Check data file $" (window 1250): the files of the data file listed, those whose stored
// definition no longer matches their file format marked "*" and chosen, and the chosen ones
// reorganised (optionally optimized), reindexed or, for files of the older fixed-length layout,
// their record chains checked, optionally with the free-block check, or the free blocks
// checked alone.
#include <algorithm>
#include <string>
#include <vector>

#include "core/datafile/control_block.h"
#include "core/datafile/header_block.h"
#include "core/datafile/open_datafile.h"
#include "core/datafile/record_buffer.h"
#include "core/support/dos_files.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "resources/resources.h"
#include "shell/app/fatal.h"
#include "shell/app/window_table.h"
#include "shell/app/working_message.h"
#include "tools/datafile_chain_check.h"
#include "tools/datafile_rebuild.h"
#include "tools/datafile_reorganize.h"
#include "tools/datafile_window.h"

namespace z5::tools {

namespace df = z5::datafile;
namespace sp = z5::support;
namespace pf = z5::platform;

namespace {

// Handles the window's shell events: a command opens the dialog or brings the open one forward,
// the created event titles and fills it, field events start a run or close it, and closing
// discards control blocks. One static state holds the window handle and two parallel vectors that
// a list row number indexes. A run turns the selected rows into file numbers, asks for
// confirmation, hands them to the reorganising, chain or rebuild routines, then fills the list
// again, because the work can change what each file needs.
constexpr shell::WindowNumber kCheckDataWindow = 1250;
constexpr std::uint16_t kListItem = 1;
constexpr std::uint16_t kReorganizeButton = 30;
constexpr std::uint16_t kOptimizeButton = 31;
constexpr std::uint16_t kReindexButton = 32;
constexpr std::uint16_t kChainButton = 33;
constexpr std::uint16_t kFreeBlocksBox = 40;
// Start and Cancel are plain buttons whose clicks come as steps onto them: the shell keeps
// 254 and 255 for the OK and Cancel of data entry, which a tool window never sees.
constexpr std::uint16_t kStartItem = 41;
constexpr std::uint16_t kCancelItem = 42;
constexpr std::uint16_t kButtonStep = 4;
constexpr std::uint16_t kListDoubleClickStep = 5;
constexpr int kTextCaption = 12500;
constexpr int kTextNoFiles = 12502;
constexpr int kTextQuestion = 12520;
constexpr int kTextReorganizeFiles = 12521;
constexpr int kTextOptimizeFiles = 12522;
constexpr int kTextReorganizing = 12541;
constexpr int kTextOptimizing = 12542;
constexpr int kTextReorganized = 12003;
constexpr int kTextReindexFiles = 12523;
constexpr int kTextChainFiles = 12524;
constexpr int kTextCheckingChains = 12544;
constexpr int kTextCheckFreeBlocks = 12525;
constexpr int kTextReindexing = 12543;
constexpr int kTextCheckingFreeBlocks = 12545;
constexpr int kTextReindexed = 12550;
constexpr int kTextCancel = 710;
constexpr std::size_t kLongestQuestionPart = 79;
constexpr std::size_t kListedName = 15;

// Row k of the list box, files[k] and levels[k] all describe the same file, so the rows must stay
// in the order in which fill_list adds them.
struct CheckWindowState {
  pf::WindowHandle window = 0;
  std::vector<int> files;  // file numbers in list order
  std::vector<int> levels;  // the level each needs (or was last done at), in list order
};

CheckWindowState& state() {
  static CheckWindowState s;
  return s;
}

// The directory part goes first, so that a dot in a directory name cannot end the result early;
// then everything from the first dot on. "D:\A.B\STOCK.OLD.DAT" gives "STOCK".
std::string base_name() {
  std::string name = sp::file_slot(sp::kFirstSegmentSlot).name;
  const std::size_t cut = name.find_last_of("\\/:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

// The file formats whose data the data file holds, sorted by name.
void fill_list() {
  CheckWindowState& s = state();
  s.files.clear();
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    // A file is listed only if it has a format block, a slot in the data file and a stored header
    // there.
    if (e.format_block == 0 || e.data_file_slot == 0 || e.header.empty()) continue;
    s.files.push_back(f);
  }
  // The common length is compared first and the shorter name wins a tie, so "ART" comes before
  // "ARTICLE". Equal names stay in file number order because the sort is stable.
  std::stable_sort(s.files.begin(), s.files.end(), [](int a, int b) {
    const std::string& x = df::file_entry(a).name;
    const std::string& y = df::file_entry(b).name;
    const std::size_t n = std::min(x.size(), y.size());
    const int c = x.compare(0, n, y, 0, n);
    return c != 0 ? c < 0 : x.size() < y.size();
  });
  // Filled only after the sort, so that both vectors share one order. A negative answer becomes 0,
  // which leaves "above 0" as the one test for a file that needs work.
  s.levels.clear();
  for (const int f : s.files) s.levels.push_back(std::max(reorganize_level_needed(f), 0));
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  pf::send_message(list, pf::LB_RESETCONTENT, 0, 0);
  for (std::size_t k = 0; k < s.files.size(); ++k) {
    const df::FileEntry& e = df::file_entry(s.files[k]);
    // Three columns stand before the name: a blank, the "*" and the "+". A fixed-length file that
    // needs reorganising shows as " *+NAME", and one that is neither marked nor fixed-length keeps
    // three blanks.
    std::string line = "   ";
    if (s.levels[k] > 0) line[1] = '*';
    // "+" marks the fixed-length layout (the header pointer's offset repeats its layout byte).
    if (e.header.offset == 0) line[2] = '+';
    std::string name = e.name;
    if (name.size() > kListedName) name.resize(kListedName);
    line += name;
    pf::send_message(list, pf::LB_ADDSTRING, 0, reinterpret_cast<pf::LParam>(line.c_str()));
  }
  // The files that need reorganising are chosen already.
  for (std::size_t k = 0; k < s.files.size(); ++k)
    if (s.levels[k] > 0) pf::send_message(list, pf::LB_SETSEL, 1, static_cast<pf::LParam>(k));
}

void init_window() {
  CheckWindowState& s = state();
  sp::get_resource_text(kTextCaption);
  sp::insert_name_at_dollar(base_name());
  pf::set_window_text(s.window, sp::resource_text_buffer());
  std::string cancel;
  sp::copy_resource_text(kTextCancel, cancel);
  pf::set_window_text(pf::get_dlg_item(s.window, kCancelItem), cancel);
  // Checking one button clears the others from 30 to 33, so these numbers must stay consecutive.
  // The free-blocks box, 40, lies outside the range and can be combined with any of them.
  pf::check_radio_button(s.window, kReorganizeButton, kChainButton, kReorganizeButton);
  fill_list();
}

// Works in a string of its own, because the caller has already loaded the question into the shared
// text buffer. The first "$" becomes the count; a text without one ignores it. The cut to 79
// characters comes last, so it covers the inserted digits too.
std::string question_part(int text, std::size_t count) {
  std::string part;
  sp::copy_resource_text(text, part);
  if (const std::size_t d = part.find('$'); d != std::string::npos) part.replace(d, 1, std::to_string(count));
  if (part.size() > kLongestQuestionPart) part.resize(kLongestQuestionPart);
  return part;
}

void run_check_data_operation() {
  CheckWindowState& s = state();
  const pf::WindowHandle list = pf::get_dlg_item(s.window, kListItem);
  std::vector<int> chosen;
  // Only a positive answer means selected: 0 is an unselected row and LB_ERR is negative.
  for (std::size_t k = 0; k < s.files.size(); ++k)
    if (pf::send_message(list, pf::LB_GETSEL, static_cast<pf::WParam>(k), 0) > 0) chosen.push_back(s.files[k]);
  const bool free_blocks = pf::is_dlg_button_checked(s.window, kFreeBlocksBox) != 0;
  const bool chains = pf::is_dlg_button_checked(s.window, kChainButton) != 0;
  // Only files of the older layout have record chains.
  if (chains) std::erase_if(chosen, [](int f) { return df::file_entry(f).header.offset != 0; });
  // Tested after the chain filter, which may have removed every selected file. With the
  // free-blocks box checked an empty choice is still valid and leads to the free-block check
  // alone.
  if (chosen.empty() && !free_blocks) {
    sp::show_error(kTextNoFiles);
    return;
  }
  const bool optimize = pf::is_dlg_button_checked(s.window, kOptimizeButton) != 0;
  // Optimizing is a reorganisation at another level, so it sets this flag too. With files chosen,
  // exactly one of reorganize, chain_check and reindex is true; with none, all three are false.
  const bool reorganize = !chosen.empty() && (optimize || pf::is_dlg_button_checked(s.window, kReorganizeButton) != 0);
  const bool chain_check = !chosen.empty() && chains;
  const bool reindex = !chosen.empty() && !reorganize && !chain_check;
  sp::get_resource_text(kTextQuestion);
  sp::insert_at_dollar(chosen.empty() ? question_part(kTextCheckFreeBlocks, 0)
                                      : question_part(optimize      ? kTextOptimizeFiles
                                                      : reorganize  ? kTextReorganizeFiles
                                                      : chain_check ? kTextChainFiles
                                                                    : kTextReindexFiles,
                                                      chosen.size()));
  // The number 0 asks with the text just assembled in the buffer. No data has been changed yet, so
  // a "no" simply returns.
  if (!sp::ask_yes_no(0, false)) return;
  shell::open_working_message(shell::WorkingSize::small, shell::WorkingPlace::above_main_bottom, shell::CancelButton::no,
                              shell::RecordCount::yes, 0, kCheckDataWindow,
                              optimize      ? kTextOptimizing
                              : reorganize  ? kTextReorganizing
                              : chain_check ? kTextCheckingChains
                              : reindex     ? kTextReindexing
                                            : kTextCheckingFreeBlocks);
  sp::set_cursor_kind(sp::kCursorWait);
  // The rebuild routines report the steps made since their last report, in batches of at least ten
  // except for the final remainder, not a running total. The result of the interruption check is
  // dropped, so it does not stop the work.
  const RebuildProgress progress = [](std::int32_t done) {
    shell::show_working_count(done);
    static_cast<void>(shell::check_interruption(0));
  };
  // Stays empty when the work was not carried out, for example because another workstation has the
  // data file in use; no closing message follows then.
  std::optional<RebuildCounts> counts;
  try {
    if (reorganize) {
      // Each file at the level found for it (a file that needs nothing is converted all the
      // same), or optimized; the free blocks after all of them when asked.
      bool ran = true;
      for (const int f : chosen) {
        // The level is looked up by position; the search always succeeds, since chosen was drawn
        // from s.files.
        const auto at = std::find(s.files.begin(), s.files.end(), f) - s.files.begin();
        const int found = s.levels[static_cast<std::size_t>(at)];
        // Optimizing overrides the level found. Otherwise a found level of 2 is passed on as 2,
        // and 0 becomes kReorganizeRecords.
        const int level = optimize ? kReorganizeOptimize : found > 0 ? found : kReorganizeRecords;
        const auto done = reorganize_files({f}, level, progress);
        if (!done) {
          ran = false;
          break;
        }
      }
      if (ran && free_blocks) counts = check_free_blocks(progress);
      // After a reorganisation counts only signals success and its numbers are not shown, so a
      // default value is enough.
      if (ran && !counts) counts = RebuildCounts{};
    } else if (chain_check) {
      if (const auto done = check_record_chains(chosen, free_blocks, progress)) counts = done->rebuild;
    } else {
      // Reindexing takes the free-block check along as a flag, because it must run between
      // clearing the old indexes and building the new ones.
      counts = reindex ? reindex_files(chosen, free_blocks, progress) : check_free_blocks(progress);
    }
  } catch (...) {
    // The working message and wait cursor must not outlast a failed run; the exception then
    // travels on unchanged.
    shell::close_working_message();
    sp::set_cursor_kind(sp::kCursorArrow);
    throw;
  }
  shell::close_working_message();
  sp::set_cursor_kind(sp::kCursorArrow);
  // Works out the levels afresh, whether or not the run succeeded. Rows selected by hand lose
  // their selection; those that still need reorganising are selected again.
  fill_list();
  if (counts && reorganize) {
    sp::show_error(kTextReorganized);
    return;
  }
  if (!counts || !reindex) return;
  sp::get_resource_text(kTextReindexed);
  // The three numbers go in one after the other, so the order of these calls must match the order
  // of the "$" places in the text.
  sp::insert_at_dollar(std::to_string(counts->records_indexed));
  sp::insert_at_dollar(std::to_string(counts->records_dropped));
  sp::insert_at_dollar(std::to_string(counts->bad_blocks));
  sp::show_error(0);
}

// Unlike its namesake in the rebuild code, this leaves alone files whose mode is above
// kModeReadOnly, the same ones reindex_files passes over. The current record is reset along with
// the block.
void drop_control_blocks() {
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    df::FileEntry& e = df::file_entry(f);
    if (!e.control_block || e.mode > df::kModeReadOnly) continue;
    e.current = df::DataLocation{};
    df::discard_file_control_block(f);
  }
}

}  // namespace

int check_data_window_message(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number != kCheckDataWindow) return 0;
  CheckWindowState& s = state();
  switch (kind) {
    case shell::EventKind::command: {
      // The state has room for one window, so a second command activates the open one instead of
      // creating another.
      if (const int open = shell::find_window_slot(kCheckDataWindow, 0); open != 0) {
        shell::activate_window_slot(open);
        return 0;
      }
      if (!df::data_files_open()) return 0;
      const pf::DialogTemplate* tmpl = resources::dialog(kCheckDataWindow);
      if (tmpl == nullptr) return 0;
      shell::set_next_window_params(kCheckDataWindow, static_cast<std::uint16_t>(-1), 0);
      if (pf::create_dialog(*tmpl, shell::main_window(), shell::format_dialog_proc) == 0) shell::report_out_of_memory();
      return 0;
    }
    case shell::EventKind::created:
      // The handle must be stored before init_window runs, since that reaches every control
      // through it.
      s.window = shell::window_table()[record.slot].window;
      init_window();
      record.answer = 0;
      return 0;
    case shell::EventKind::field_event: {
      const shell::FieldEntryRequest& r = shell::field_entry_request();
      // A double click works like Start: it runs the checked operation on all selected rows, not
      // just the one clicked.
      if ((r.event_code == kButtonStep && r.field == kStartItem) || (r.event_code == kListDoubleClickStep && r.field == kListItem)) {
        run_check_data_operation();
      } else if (r.event_code == kButtonStep && r.field == kCancelItem) {
        shell::close_window(s.window);
      }
      return 0;
    }
    case shell::EventKind::closing:
      drop_control_blocks();
      s.window = 0;
      s.files.clear();
      return 0;
    default:
      return 0;
  }
}

}  // namespace z5::tools
