/*
 * Gives data entry and the menus a slot-numbered view of the open user windows, and scans the
 * stored window formats for the indexes their fields ask to be unique. Calls on a slot go through
 * data_of, so slot 0 or a slot without window data is ignored or answered with an empty value.
 * Entry modes, field states and control procedures live in the window's own data, while the
 * waiting marks and the front-to-back order live in the shared window table.
 */
#include "shell/app/enter_data_windows.h"

#include <vector>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/appfile/layout.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "shell/app/user_window_events.h"
#include "shell/app/window_table.h"
#include "shell/windows/user_window.h"
#include "shell/windows/window_format.h"
#include "shell/windows/window_values.h"

namespace z5::shell {
namespace {

constexpr int kHighestIndex = 25;

windows::WindowData* data_of(int slot) { return slot > 0 ? windows::user_window_data(slot) : nullptr; }

}  // namespace

// The bounds are tested before the table is indexed, and a slot without user-window data counts as
// not waiting even if its mark is set.
bool user_window_waiting(int slot) {
  return slot > 0 && slot <= kWindowSlots && data_of(slot) != nullptr && window_table()[slot].opened_by_procedure;
}

int UserWindowsForEnterData::front_window() {
  // Follows the links from the front, where 0 ends the chain. The 0 returned for no window can be
  // passed on to the slot methods, which take it as a slot without data.
  OpenWindowTable& t = window_table();
  for (int s = t.front; s != 0; s = t[s].next)
    if (t[s].open && is_user_window(s) && data_of(s) != nullptr) return s;
  return 0;
}

void UserWindowsForEnterData::forget_entry_modes() {
  for (int s = 1; s <= windows::kUserWindowSlots; ++s)
    if (windows::WindowData* d = data_of(s)) d->mode = windows::kModeForced;
}

int UserWindowsForEnterData::entry_mode(int window) {
  const windows::WindowData* d = data_of(window);
  return d ? d->mode : 0;
}

void UserWindowsForEnterData::set_entry_mode(int window, int mode) {
  if (data_of(window)) set_window_entry_mode(window, mode);
}

void UserWindowsForEnterData::clear_visited_marks(int window) {
  // Just the visited bit goes; the other bits of each field's state stay as they are.
  if (windows::WindowData* d = data_of(window))
    for (auto& state : d->field_states) state = static_cast<std::uint8_t>(state & ~windows::kStateVisited);
}

// The waiting mark is the slot's opened-by-procedure mark: the main loop holds the run base while
// the current window has it, so the data-entry level waits for the user instead of running
// again (and entering the field anew) at every idle pass.
void UserWindowsForEnterData::set_waiting(int window, bool waiting) {
  if (window > 0 && window <= kWindowSlots && data_of(window)) window_table()[window].opened_by_procedure = waiting;
}

void UserWindowsForEnterData::clear_waiting_marks() {
  // Going through set_waiting leaves the opened-by-procedure mark of slots without user-window
  // data untouched.
  for (int s = 1; s <= kWindowSlots; ++s) set_waiting(s, false);
}

void UserWindowsForEnterData::activate(int window) {
  if (data_of(window)) activate_window_slot(window);
}

void UserWindowsForEnterData::show_default_button(int window, bool ok) {
  const windows::WindowData* d = data_of(window);
  if (!d) return;
  const int id = ok ? d->default_button : d->cancel_button;
  // With an id of 0 or less the window's present default button stays.
  if (id > 0) support::set_default_button(d->window, id);
}

void UserWindowsForEnterData::redraw_fields(int window) {
  if (data_of(window)) windows::redraw_user_window_fields(window, 1, windows::kMaxWindowFields, windows::RedrawMode::range);
}

proc::WindowProcedure UserWindowsForEnterData::window_control_procedure(int window) {
  const windows::WindowData* d = data_of(window);
  return d ? proc::WindowProcedure{d->control_procedure, d->control_argument} : proc::WindowProcedure{};
}

void UserWindowsForEnterData::set_window_control_procedure(int window, proc::WindowProcedure procedure) {
  if (windows::WindowData* d = data_of(window)) {
    d->control_procedure = static_cast<std::uint16_t>(procedure.level);
    d->control_argument = procedure.format;
  }
}

// In the result bit n stands for index n: unique fields on indexes 3 and 5 give 8 + 32 = 40.
// Indexes below 2 or above 25 are left out.
std::uint32_t UserWindowsForEnterData::unique_indexes(int file) {
  std::vector<std::uint16_t> blocks;
  appfile::for_each_format_of_kind(windows::kWindowFormatKind, [&](const std::string& name, const std::string&) {
    const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
    if (found.first_block != 0) blocks.push_back(found.first_block);
  });
  std::uint32_t indexes = 0;
  for (std::uint16_t block : blocks) {
    const appfile::FormatUse use(block);
    const windows::WindowFormatReading reading = windows::read_window_format(use.image());
    // A damaged format asks for nothing; opening it shows what is wrong with it.
    if (!reading.format) continue;
    const windows::WindowFormat& format = *reading.format;
    // Fields count from 1; the second limit keeps object(n) inside the objects really read when
    // the format declares more fields than that.
    for (int n = 1; n <= format.field_count() && n <= static_cast<int>(format.objects.size()); ++n) {
      const windows::WindowObject& o = format.object(n);
      if (o.kind != windows::kEntryField || (o.flags & windows::kEntryUniqueIndex) == 0 || o.file != file) continue;
      const int index = datafile::index_number_of_field(file, o.field);
      if (index >= 2 && index <= kHighestIndex) indexes |= 1u << index;
    }
  }
  return indexes;
}

}  // namespace z5::shell
