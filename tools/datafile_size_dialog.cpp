// "Change data file size" (dialog 1420): see datafile_size_dialog.h.
#include "tools/datafile_size_dialog.h"

#include <cmath>
#include <string>

#include "core/datafile/header_block.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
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

pf::WindowHandle& dialog() {
  static pf::WindowHandle d = 0;
  return d;
}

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

void show_size_of(int segment) {
  pf::set_window_text(pf::get_dlg_item(dialog(), kSizeItem), std::to_string(df::data_file_header().size_of(segment)));
}

// The list afresh from the header, `select` chosen and its size in the edit.
void fill_segment_list(int select) {
  const pf::WindowHandle list = pf::get_dlg_item(dialog(), kListItem);
  pf::send_message(list, pf::LB_RESETCONTENT, 0, 0);
  const df::DataFileHeader& h = df::data_file_header();
  int last = 1;
  for (int s = 1; s <= df::kSegmentCount && h.size_of(s) > 0; ++s) {
    std::string line = segment_line(s, h.size_of(s));
    pf::send_message(list, pf::LB_ADDSTRING, 0, reinterpret_cast<pf::LParam>(line.c_str()));
    last = s;
  }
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
  double value = -1;
  int decimals = 0;
  if (!sp::text_to_number(typed, value, decimals)) value = -1;
  // A fraction of a block asks for the whole block it starts.
  value = std::ceil(value);
  if (value < now || value > kLongestSegment) {
    sp::get_resource_text(kTextValidSizes);
    sp::insert_at_dollar(std::to_string(now));
    sp::show_error(0);
    return false;
  }
  if (value > now) {
    sp::set_cursor_kind(sp::kCursorWait);
    static_cast<void>(grow_segment(segment, static_cast<std::int32_t>(value)));
    sp::set_cursor_kind(sp::kCursorArrow);
  }
  return true;
}

}  // namespace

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
        if (grow_to_typed_size()) shell::close_window(dialog());
      } else if (q.field == kAddButton) {
        if (const int added = add_segment(); added != 0) fill_segment_list(added);
      } else if (q.field == kDeleteButton) {
        if (const int deleted = delete_last_segment(); deleted != 0) fill_segment_list(deleted - 1);
      } else if (q.field == kListItem) {
        show_size_of(selected_segment());
      }
      return 0;
    }
    case shell::EventKind::closing:
      dialog() = 0;
      return 0;
    default:
      return 0;
  }
}

}  // namespace z5::tools
