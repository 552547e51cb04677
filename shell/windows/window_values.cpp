/*
 * Takes values from the record buffer, from calculations and from lists into a window's controls,
 * and sets those controls for an entry mode. A redraw request first drops any old hold and notes
 * the current list, then shows the fields it selects, and ends by releasing the hold and bringing
 * the caption up to date. Values are read through a WorkingValue and a text block shared by all
 * fields, so a result must be used before the next field is read. List-line fields also need an
 * order: their list has to be held at its current line before they are shown.
 */
#include "shell/windows/window_values.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "lang/calc/bracket_text.h"
#include "lang/calc/working_value.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/lists.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "shell/windows/field_controls.h"
#include "shell/windows/field_modes.h"
#include "shell/windows/field_values.h"

namespace z5::windows {

namespace p = platform;

namespace {

// File numbers from here on stand for variables, which have no records: shows_empty passes them
// by, a file redraw treats them all as one file, and prompted find cannot search by them.
constexpr int kFirstVariableFile = 100;

struct HeldList {
  int list = 0;  // 0: none
};

// There is one hold for the whole program, not one for each window, so holding a list for one
// window ends a hold made for another.
HeldList& held() {
  static HeldList h;
  return h;
}

// Keeps the procedures' current list across a drawing pass.
struct CurrentListKept {
  // The number is read as the guard is built, so the guard must stand before the first call that
  // sets another list. It is restored on every way out of the scope.
  int list = proc::current_list();
  ~CurrentListKept() { proc::set_current_list(list); }
};

// A field's control has the field number as its dialog item id, so no table from fields to
// controls is kept.
p::WindowHandle control_of(const WindowData& data, int field) {
  return p::get_dlg_item(data.window, static_cast<std::uint16_t>(field));
}

bool is_list_line(const WindowData& data, int field) { return (data.state(field) & kStateListLine) != 0; }

// A data field whose file has no current record, is not changed and keeps its records shows
// no value: the record buffer holds whatever the last record left there.
bool shows_empty(int file, int field) {
  // Field 0 and the variables have no record that could be missing. The number is checked here and
  // by valid_file_number before file_entry is asked for it.
  if (field == 0 || file < 1 || file >= kFirstVariableFile || file > datafile::highest_file_number()) return false;
  if (!datafile::valid_file_number(file)) return false;
  const datafile::FileEntry& e = datafile::file_entry(file);
  if (e.format_block == 0) return false;
  // All three conditions count: a changed buffer holds new values even without a record, and a
  // memory-only file has its values nowhere else.
  return !e.has_record && !e.changed && e.mode != datafile::kModeMemoryOnly;
}

// The zero setting belongs to the shared descriptor, so it is put back to 0 after this one read.
// Left at 1, it would also blank the zeros of fields read later.
std::string value_text(const WindowObject& o) {
  calc::WorkingValue& wv = calc::working_value();
  wv.descriptor.zero_shows_empty = (o.flags & kEntryInputOption) ? 1 : 0;
  calc::field_value(calc::kAsText, o.file, o.field);
  wv.descriptor.zero_shows_empty = 0;
  return wv.full_text();
}

// A look-up field among a list line's fields names, through its index, the record of its
// file that the line stands for: in display mode that record is fetched before the field's
// value is read, so that the fields after it show the record's other values. While data is
// entered the look-up is made as the field is left instead, and the record in hand stays.
void fetch_looked_up_record(const WindowData& data, int n, const WindowObject& o) {
  if (!(o.flags & kEntryLookUp) || !is_list_line(data, n) || data.mode > controls::kDisplayMode) return;
  const int index = datafile::index_number_of_field(o.file, o.field);
  // Without an index on the field there is nothing to find the record by, and the record in hand
  // stays.
  if (index == 0) return;
  (void)proc::data_entry_services().load_and_lock_record(o.file, o.field, index, true, proc::wait_for_semaphores());
}

// The text comes from a bracket text expanded to a pattern, from a whole calculation, or from the
// field itself. With a pattern, a data field's own value is still read, and display_pattern_text
// joins the two; for field 0 the pattern meets an empty value.
void show_entry_field(WindowData& data, int n, const WindowObject& o, bool justify) {
  // A calculated field that is enabled can be typed into, so it shows its stored value and its
  // calculation is not run here.
  const bool calculated = (o.flags & kEntryCalculated) && (data.state(n) & kStateDisabled);
  const std::string source = calculated ? std::string(o.value.begin(), o.value.end()) : std::string();
  calc::WorkingValue& wv = calc::working_value();
  // Empties the shared value, so that text from the field shown before cannot turn up as this
  // field's result.
  wv.set_text("");
  std::string shown;
  bool have_data = o.field != 0;
  std::optional<std::string> pattern;
  if (calculated && !(o.flags & kEntryWholeCalculation)) {
    pattern = calc::expanded_bracket_text(source, true);
  } else if (calculated) {
    // One calculation evaluated as a whole: into the WorkingValue for field 0, else into the
    // field, which then shows as a data field.
    calc::expand_bracket_text(source, o.field == 0 ? 1 : o.file, o.field, true);
    // Nothing below replaces this text, because have_data is false for field 0.
    if (o.field == 0) shown = wv.full_text();
  }
  // This test comes before the look-up, so a file with no record in hand does not start a search
  // with leftover bytes.
  if (have_data && shows_empty(o.file, o.field)) {
    shown.clear();
  } else if (have_data) {
    fetch_looked_up_record(data, n, o);
    shown = value_text(o);
  }
  if (pattern) shown = display_pattern_text(*pattern, shown);
  if (shown.size() > kLongestShownText && pattern) shown.resize(kLongestShownText);
  const int justification = justify ? entry_field_justification(o.justification()) : 0;
  show_entry_text(control_of(data, n), shown, justification);
}

// The place of a radio button in its group, from 0.
int radio_position(const WindowData& data, int n) {
  // Counts back to the button marked as first of its group and passes over other kinds of object.
  // With radio buttons at fields 4 (first), 5 and 7, field 7 counts itself and 5 and stops at 4,
  // so its place is 2; field 4 itself gives 0.
  int position = 0;
  for (int k = n; k >= 1; --k) {
    const WindowObject& o = data.format->object(k);
    if (o.kind != kRadioButton) continue;
    if (data.state(k) & kStateFirstOfGroup) break;
    ++position;
  }
  return position;
}

// The stored number is judged alone for a check box, but together with the button's place in its
// group for a radio button.
void show_choice_field(WindowData& data, int n, const WindowObject& o) {
  calc::field_value(calc::kAsNumber, o.file, o.field);
  const int number = choice_number(calc::working_value().real);
  const bool checked =
      o.kind == kCheckBox ? check_box_checked(number) : radio_button_checked(number, radio_position(data, n));
  show_choice(control_of(data, n), checked);
}

void show_list_field(WindowData& data, int n, const WindowObject& o, bool redraw) {
  const int list = o.list_number();
  proc::set_current_list(list);
  // The column fields get their own values back before the list is drawn; the new hold is made
  // only after that.
  release_held_list();
  const int current = proc::list_descriptor(list).current_line;
  show_list_line(control_of(data, n), current == 0 ? -1 : current - 1, redraw);
  // This hold is left standing on purpose for the list-line fields that follow the list.
  hold_list_line(list, current);
}

void show_picture_field(WindowData& data, int n, const WindowObject& o) {
  calc::field_value(calc::kWithBlock, o.file, o.field);
  // The view points at the text block's own bytes, so the picture must be handed over before
  // another field is read.
  const std::string_view bytes = support::text_block_text();
  show_picture(control_of(data, n),
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The same condition as in show_entry_field; the two must agree, or a field would be redrawn here
// without being recalculated.
bool is_calculated_field(const WindowData& data, int n) {
  const WindowObject& o = data.format->object(n);
  return o.kind == kEntryField && (o.flags & kEntryCalculated) && (data.state(n) & kStateDisabled);
}

// The fields whose calculations may read what a redraw shows anew: every calculated field
// outside the fields just shown.
void show_calculated_fields(WindowData& data, const std::vector<bool>& shown) {
  for (int n = 1; n <= data.field_count; ++n) {
    if (shown[static_cast<std::size_t>(n)] || !is_calculated_field(data, n)) continue;
    // Does nothing for a field outside a list, where show_field_values then releases the hold. For
    // a list-line field it makes the calculation read the list's current line.
    load_line_of_list_field(data, n, true);
    show_field_values(data, n, n, true);
  }
}

// The caption follows the record in hand as the fields do, unless a procedure has given the
// window another title (Set top window title): that one stays.
void refresh_caption(WindowData& data) {
  const std::string& title = data.format->title;
  // A title without a bracket has no calculation in it, so it cannot change with the record.
  if (title.find('[') == std::string::npos) return;
  if (p::get_window_text(data.window) != data.caption) return;
  std::string now = calc::expanded_bracket_text(title);
  if (now == data.caption) return;
  data.caption = std::move(now);
  p::set_window_text(data.window, data.caption);
}

}  // namespace

// ---- The held list ----

void hold_list_line(int list, int line) {
  // Releasing first matters when the same list is held twice: the second save would otherwise
  // store the held line as the fields' own values, and those would be lost. A list or line out of
  // range leaves nothing held.
  release_held_list();
  if (list < 1 || list > proc::kListTotal) return;
  const proc::ListDescriptor& d = proc::list_descriptor(list);
  if (line < 1 || line > d.line_count) return;
  // Save first, then load: the load overwrites the column fields.
  proc::store_list_line(list, proc::kScratchListLine);
  proc::load_list_line(list, line);
  held().list = list;
}

void release_held_list() {
  const int list = held().list;
  if (list == 0) return;
  // Cleared before the load, so that a release reached again meanwhile finds nothing to do.
  held().list = 0;
  proc::load_list_line(list, proc::kScratchListLine);
}

// The column fields keep what they hold now. A release would load the saved values over them, even
// if they have been given new ones since the hold.
void forget_held_list() { held().list = 0; }

// ---- Showing values ----

std::string field_text_of_object(const WindowData& data, int object) {
  // The bound is the number of all objects, not field_count, so background objects can be asked
  // for too.
  if (object < 1 || object > static_cast<int>(data.format->objects.size())) return {};
  const WindowObject& o = data.format->object(object);
  return std::string(o.value.begin(), o.value.end());
}

void show_field_values(WindowData& data, int first, int last, bool justify) {
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(data.field_count));
  for (int n = first; n <= last; ++n) {
    // Other fields must read the column fields' own values, so the hold ends here. List-line
    // fields leave it alone, which means that a caller starting among them has to hold the list
    // first.
    if (!is_list_line(data, n)) release_held_list();
    const WindowObject& o = data.format->object(n);
    switch (o.kind) {
      case kEntryField: show_entry_field(data, n, o, justify); break;
      case kCheckBox:
      case kRadioButton: show_choice_field(data, n, o); break;
      case kListField: show_list_field(data, n, o, true); break;
      case kPictureField: show_picture_field(data, n, o); break;
      default: break;  // push and user buttons show no value
    }
  }
}

int load_line_of_list_field(WindowData& data, int field, bool load) {
  if (field < 1 || field > data.field_count || !is_list_line(data, field)) return 0;
  // Walks back over list-line fields to their list: with a list at 3 and list lines at 4 and 5,
  // field 5 passes 4 and returns 3. Were 4 an ordinary field, the result would be 0.
  for (int k = field - 1; k >= 1; --k) {
    const WindowObject& o = data.format->object(k);
    if (o.kind == kListField) {
      const int list = o.list_number();
      proc::set_current_list(list);
      if (load) hold_list_line(list, proc::list_descriptor(list).current_line);
      return k;
    }
    if (!is_list_line(data, k)) return 0;
  }
  return 0;
}

// Does not hold the list itself; the caller must have left it held at the line to be shown.
void show_list_line_fields(WindowData& data, int field) {
  int n = field + 1;
  if (field >= 1 && field <= data.field_count && data.format->object(field).kind == kRadioButton) {
    // The rest of the radio group shows with its first button.
    while (n <= data.field_count && data.format->object(n).kind == kRadioButton &&
           !(data.state(n) & kStateFirstOfGroup))
      ++n;
  }
  int last = n - 1;
  while (last + 1 <= data.field_count && is_list_line(data, last + 1)) ++last;
  // When no list-line field follows, last is still n - 1 and nothing is drawn.
  if (last >= n) show_field_values(data, n, last, true);
}

void redraw_user_window_fields(int slot, int from, int to, RedrawMode mode) {
  WindowData* data = user_window_data(slot);
  if (!data) return;
  forget_held_list();
  CurrentListKept kept;
  const int count = data->field_count;
  switch (mode) {
    case RedrawMode::range:
      if (from >= 1 && from <= count && is_list_line(*data, from)) load_line_of_list_field(*data, from, true);
      show_field_values(*data, from, to, true);
      break;
    case RedrawMode::file_fields: {
      std::vector<bool> shown(static_cast<std::size_t>(count) + 1, false);
      // For example, from 0x0302 and to 0x0005 mean fields 2 to 5 of file 3. Numbers above 100 are
      // brought down to 100 here and in matches, so one request covers all variables.
      const int file = std::min((from >> 8) & 0xFF, kFirstVariableFile);
      const int low = from & 0xFF, high = to & 0xFF;
      const auto matches = [&](int n) {
        const WindowObject& o = data->format->object(n);
        // Lists and buttons are left out by kind, since their file byte need not be a file: for a
        // button it is the button byte that set_window_entry_mode passes on.
        if (o.kind != kEntryField && o.kind != kCheckBox && o.kind != kRadioButton && o.kind != kPictureField)
          return false;
        return std::min<int>(o.file, kFirstVariableFile) == file && o.field >= low && o.field <= high;
      };
      for (int n = 1; n <= count; ++n) {
        if (!matches(n)) continue;
        int end = n;
        while (end + 1 <= count && matches(end + 1)) ++end;
        // Each run of neighbouring matches is drawn in one call, so the line is held once, for the
        // field the run starts with.
        load_line_of_list_field(*data, n, true);
        show_field_values(*data, n, end, true);
        std::fill(shown.begin() + n, shown.begin() + end + 1, true);
        n = end;
      }
      show_calculated_fields(*data, shown);
      break;
    }
    case RedrawMode::lists:
      for (int n = 1; n <= count; ++n) {
        const WindowObject& o = data->format->object(n);
        if (o.kind != kListField || o.list_number() < from || o.list_number() > to) continue;
        // Showing the list leaves it held at its current line, which the next call relies on.
        show_field_values(*data, n, n, true);
        show_list_line_fields(*data, n);
      }
      break;
    case RedrawMode::visibility:
      for (int n = std::max(from, 1); n <= std::min(to, count); ++n) {
        const p::WindowHandle c = control_of(*data, n);
        if (!c) continue;
        // A field hidden by a procedure leaves the screen as well; one made hidden never showed.
        show_field_control(c, data->format->object(n).kind, !(data->state(n) & kStateHidden));
        if (data->state(n) & kStateFramed) {
          const p::Rect s = p::get_window_rect(c);
          const p::Point a = p::screen_to_client(data->window, {s.left, s.top});
          const p::Point b = p::screen_to_client(data->window, {s.right, s.bottom});
          // The frame lies in the parent window, one pixel outside the control, and so is not
          // redrawn with it. A control from 10, 20 to 110, 40 invalidates 9, 19 to 111, 41.
          const p::Rect r{a.x - 1, a.y - 1, b.x + 1, b.y + 1};
          p::invalidate_rect(data->window, &r, true);
        }
      }
      break;
  }
  // Released before the caption is expanded, so that a column field named in the title gives its
  // own value and not the list line's.
  release_held_list();
  refresh_caption(*data);
  if (p::WindowHandle main = p::get_parent(data->window)) p::update_window(main);
}

// ---- Entry modes ----

int set_window_entry_mode(WindowData& data, int mode, int remembered) {
  // Stands before the early return below, so the marks are cleared even when the window is in this
  // mode already.
  if (mode == controls::kEnterDataMode)
    // A new entry visits every field afresh.
    for (int n = 1; n <= data.field_count; ++n) data.state(n) &= static_cast<std::uint8_t>(~kStateVisited);
  set_current_entry_mode(mode);
  const bool has_record = support::main_file_has_record();
  // Gaining or losing the main record changes what field_mode_outcome answers, so the pass over
  // the controls must run although the mode is the same.
  if (mode == controls::kDisplayMode && has_record != data.has_record) data.mode = kModeForced;
  data.has_record = has_record;
  if (data.mode == mode) return -1;
  data.mode = static_cast<std::int16_t>(mode);
  data.default_button = data.cancel_button = 0;
  const int main = datafile::main_file();
  int focus = 0;
  for (int n = 1; n <= data.field_count; ++n) {
    if (data.state(n) & kStateHidden) continue;
    const WindowObject& o = data.format->object(n);
    const p::WindowHandle c = control_of(data, n);
    if (!c) continue;
    FieldModeCase f;
    f.kind = o.kind;
    f.flags = o.flags;
    f.state = data.state(n);
    f.button_byte = o.file;
    f.main_has_record = has_record;
    // A field can be searched by only when it is an indexed data field of the main file or of a
    // file connected to it.
    if (mode == controls::kPromptedFindMode)
      f.findable = o.file < kFirstVariableFile && o.field != 0 && datafile::valid_file_number(o.file) &&
                   (o.file == main || datafile::connection_of(o.file) != 0) &&
                   datafile::index_number_of_field(o.file, o.field) != 0;
    const FieldModeOutcome out = field_mode_outcome(mode, f);
    if (out.role == ButtonRole::kDefault) data.default_button = static_cast<std::uint16_t>(n);
    if (out.role == ButtonRole::kCancel) data.cancel_button = static_cast<std::uint16_t>(n);
    apply_field_mode(c, o.kind, out);
    const bool takes_focus =
        !out.disabled && (o.kind == kEntryField || o.kind == kListField || o.kind == kPictureField);
    // The first field able to take the focus wins unless the remembered one comes later: with 2, 5
    // and 7 able and 5 remembered, focus goes from 2 to 5 and 7 leaves it. With 0 remembered it
    // stays 2.
    if (takes_focus && (focus == 0 || n == remembered)) focus = n;
  }
  return mode == controls::kDisplayMode ? 0 : focus;
}

}  // namespace z5::windows
