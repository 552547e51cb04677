/*
 * Runs two modal dialogs that edit one report format's stored settings, the layout parameters and
 * the sort fields. A command event resets that dialog's static record, notes the format's first
 * block and opens the dialog; the created event then fills the controls from the decoded settings,
 * and control events check input and update the record. Ok checks everything once more, tests the
 * user's right to change the format and passes a change function to store_settings, which patches
 * the cached format image and reloads the report settings. The static records carry the state
 * between events, so they must be set before the dialog opens.
 */
#include "reports/parameter_dialogs.h"

#include <array>
#include <cmath>
#include <span>
#include <string>

#include "core/appfile/directory.h"
#include "core/appfile/format_cache.h"
#include "core/datafile/control_block.h"
#include "core/support/messages.h"
#include "core/support/numbers.h"
#include "core/support/texts.h"
#include "lang/calc/field_names.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/listbox.h"
#include "platform/ui/window.h"
#include "reports/report_records.h"
#include "resources/resources.h"
#include "shell/app/menu_bar.h"
#include "shell/app/passwords.h"
#include "shell/app/window_table.h"

namespace z5::reports {

namespace p = platform;
namespace df = datafile;

namespace {

constexpr int kParametersDialog = 610;
constexpr int kSortFieldsDialog = 620;
constexpr int kReportEditor = 500;

constexpr std::uint16_t kOk = 254;
constexpr std::uint16_t kCancel = 255;
// What the dialog manager sends for Enter and Esc, without a control.
constexpr std::uint16_t kEnter = 1;
constexpr std::uint16_t kEscape = 2;

constexpr int kTextOk = 709;
constexpr int kTextCancel = 710;
constexpr int kTextAccessDenied = 228;
constexpr int kTextProtected = 1551;
// Bit 3 of the user's access mask takes away the Modify reports right.
constexpr unsigned kModifyReportsDenied = 1u << 3;

// Enter counts as Ok only when lparam_low is 0, meaning no control sent it. The test matters
// because number 1 is also the sort list's control number; the Ok button itself needs no such
// test.
bool is_ok(const shell::EventRecord& record) {
  return record.wparam == kOk || (record.wparam == kEnter && record.lparam_low == 0);
}
// Same rule as is_ok: 255 is the Cancel button, while 2 counts only when it came without a
// control.
bool is_cancel(const shell::EventRecord& record) {
  return record.wparam == kCancel || (record.wparam == kEscape && record.lparam_low == 0);
}

void show(p::WindowHandle dialog, std::uint16_t id, bool shown) {
  p::show_window(p::get_dlg_item(dialog, id), shown ? p::SW_SHOWNORMAL : p::SW_HIDE);
}

// The resource text is prepared in a shared buffer: get_resource_text loads it, insert_at_dollar
// puts the format's name in, resource_text_buffer reads it back. The title is therefore set before
// the button texts are loaded.
void set_title(p::WindowHandle dialog, int text, std::uint16_t first_block) {
  support::get_resource_text(text);
  support::insert_at_dollar(appfile::find_format_by_block(first_block).name);
  p::set_window_text(dialog, support::resource_text_buffer());
  p::set_dlg_item_text(dialog, kOk, support::get_resource_text(kTextOk));
  p::set_dlg_item_text(dialog, kCancel, support::get_resource_text(kTextCancel));
}

// Error number 0 makes show_error tell the text just prepared in the buffer, not one looked up by
// number, so nothing may load another text in between.
void show_with_name(int text, std::uint16_t first_block) {
  support::get_resource_text(text);
  support::insert_at_dollar(appfile::find_format_by_block(first_block).name);
  support::show_error(0);
}

// A user without the Modify reports right, and a protected format, keep the stored settings:
// the dialog shows them but its Ok changes nothing (told why).
bool may_change(std::uint16_t first_block) {
  // The user's right is tested before the format's protection, so someone who fails both gets one
  // message, not two.
  if ((shell::current_access_mask() & kModifyReportsDenied) != 0) {
    show_with_name(kTextAccessDenied, first_block);
    return false;
  }
  // The hook is optional: while none is installed, no format counts as protected here.
  auto& protected_format = shell::menu_bar_hooks().format_protected;
  if (protected_format && protected_format(first_block)) {
    show_with_name(kTextProtected, first_block);
    return false;
  }
  return true;
}

ReportSettings settings_of(std::uint16_t first_block) {
  appfile::FormatUse use(first_block);
  const std::vector<std::uint8_t>& image = use.image();
  std::array<std::uint8_t, kSettingsSize> bytes{};
  // An image that ends inside the settings block gives the bytes it has and zeros for the rest, so
  // decode gets a full-sized block. With only 10 bytes after kSettingsOffset, bytes 0 to 9 are
  // real and the others stay 0.
  for (std::size_t i = 0; i < kSettingsSize && kSettingsOffset + i < image.size(); ++i) bytes[i] = image[kSettingsOffset + i];
  return ReportSettings::decode(bytes);
}

// The settings changed by `change` written back into the format, saved (unless the report
// editor has the format open: its own save comes later) and made the current report.
template <typename Change>
void store_settings(std::uint16_t first_block, Change change) {
  {
    // The inner block ends this use of the cached format before load_report_settings below asks
    // for the same format again.
    appfile::FormatUse use(first_block);
    std::vector<std::uint8_t>& image = use.image();
    // An image too short for the whole block is left alone: writing would run past its end.
    // Nothing is saved or reloaded then.
    if (image.size() < kSettingsOffset + kSettingsSize) return;
    const std::span<std::uint8_t, kSettingsSize> bytes(image.data() + kSettingsOffset, kSettingsSize);
    // Decoding the block, changing it and encoding it back keeps the settings that `change` does
    // not touch, so each dialog can write its own part without knowing the other's.
    ReportSettings s = ReportSettings::decode(bytes);
    change(s);
    s.encode(bytes);
    if (shell::find_window_slot(kReportEditor, first_block) == 0) appfile::save_cached_format(use.slot());
  }
  load_report_settings(first_block);
}

// Runs dialog `number` modally for the report format `first_block`.
void open_dialog(int number, std::uint16_t first_block) {
  // The parameters are set ahead of dialog_box because that call returns only when the dialog has
  // closed; the created and control events arrive while it runs.
  shell::set_next_window_params(number, first_block, 0);
  const p::DialogTemplate* form = resources::dialog(number);
  // A missing template and a dialog that could not be created (-1) end in the same message. The
  // null test must come first, as the template is dereferenced in the call.
  if (form == nullptr || p::dialog_box(*form, shell::main_window(), shell::modal_dialog_proc) == -1)
    support::show_insufficient_memory();
}

// ---- The parameters (610) ----

constexpr std::uint16_t kLabelWidth = 10;
constexpr std::uint16_t kLabelsAcross = 11;
constexpr std::uint16_t kRepeatFactor = 12;
constexpr std::uint16_t kRecordSpacing = 14;
constexpr std::uint16_t kLeftMargin = 15;
constexpr std::uint16_t kTopMargin = 16;
constexpr std::uint16_t kBottomMargin = 17;
constexpr std::uint16_t kPrintAsExport = 29;
constexpr std::uint16_t kExportFormatList = 30;
constexpr std::uint16_t kLabelReport = 40;
constexpr std::uint16_t kInches = 50;
constexpr std::uint16_t kCentimetres = 51;

constexpr int kTextParametersTitle = 6100;
constexpr int kTextValidRange = 6101;
constexpr int kTextValidInches = 5070;
constexpr int kTextValidCentimetres = 5071;
constexpr int kTextFirstExportFormat = 10001;
constexpr std::size_t kValueLimit = 14;

constexpr std::array<std::uint16_t, 7> kValueControls = {kLabelWidth, kLabelsAcross, kRepeatFactor, kRecordSpacing,
                                                         kLeftMargin, kTopMargin, kBottomMargin};
// The value controls without the two counts. These are the ones whose text depends on the unit, so
// change_unit rewrites only them.
constexpr std::array<std::uint16_t, 5> kMeasureControls = {kLabelWidth, kRecordSpacing, kLeftMargin, kTopMargin, kBottomMargin};

// The values as the checks left them: measures in thousandths of an inch, counts as counts,
// by control number.
struct ParametersRecord {
  std::uint16_t first_block = 0;
  // The highest value control is 17, so 18 places let a control number index directly. Places of
  // numbers that are no value control, such as 13, stay 0.
  std::array<int, kBottomMargin + 1> values{};
  std::array<std::string, kBottomMargin + 1> shown;  // the text each edit was given
};

ParametersRecord& parameters() {
  static ParametersRecord r;
  return r;
}

bool is_count(std::uint16_t id) { return id == kLabelsAcross || id == kRepeatFactor; }

// Writes the record's value to the edit: a count as a plain number, a measure converted from
// thousandths of an inch to the unit in use. The value itself is not changed by being shown.
void show_value(p::WindowHandle dialog, std::uint16_t id) {
  const int v = parameters().values[id];
  std::string text;
  if (is_count(id)) text = std::to_string(v);
  else support::measure_to_text(v, false, static_cast<int>(kValueLimit), text);
  p::set_dlg_item_text(dialog, id, text);
  parameters().shown[id] = text;
}

// Shows the controls that fit the two check boxes. Hiding does not clear an edit: store_parameters
// still checks and stores the values of hidden ones.
void show_parameter_fields(p::WindowHandle dialog) {
  const bool as_export = p::is_dlg_button_checked(dialog, kPrintAsExport) != 0;
  const bool labels = p::is_dlg_button_checked(dialog, kLabelReport) != 0;
  show(dialog, kExportFormatList, as_export);
  for (std::uint16_t id : {991, 915, 916, 917, 15, 16, 17, 992, 40, 12, 14, 912, 914, 950, 50, 51}) show(dialog, id, !as_export);
  // The label measures need both conditions: with export on they stay hidden even when the label
  // box is checked, since that box is then hidden too.
  for (std::uint16_t id : {10, 11, 910, 911}) show(dialog, id, !as_export && labels);
}

// The edit's value into the record when it reads and is in range; otherwise the range is
// told, the record keeps its value and false. An edit left as it was shown keeps the record's
// value: read back from two decimals of the other unit it would drift.
bool check_value(p::WindowHandle dialog, std::uint16_t id) {
  std::string text = p::get_dlg_item_text(dialog, id);
  if (text == parameters().shown[id]) return true;
  if (text.size() > kValueLimit) text.resize(kValueLimit);
  if (is_count(id)) {
    // Labels across go from 1 to 6, the repeat factor from 0 to 999, so a repeat factor of 0 is
    // accepted but a report with 0 labels across is not.
    const int low = id == kLabelsAcross ? 1 : 0;
    const int high = id == kLabelsAcross ? 6 : 999;
    double value = 0;
    int places = 0;
    const bool read = support::text_to_number(text, value, places);
    // Fractions are cut before the range test. For labels across, 6.9 becomes 6 and passes, while
    // 0.5 becomes 0 and is refused; for the repeat factor, -0.5 becomes -1 and is refused.
    const double whole = std::floor(value);
    if (!read || whole < low || whole > high) {
      support::get_resource_text(kTextValidRange);
      // The message has two places to fill: the first call puts in the lower limit, the second the
      // upper one, so their order matters.
      support::insert_at_dollar(std::to_string(low));
      support::insert_at_dollar(std::to_string(high));
      support::show_error(0);
      return false;
    }
    parameters().values[id] = static_cast<int>(whole);
    return true;
  }
  int thousandths = 0;
  if (!support::text_to_measure(text, thousandths)) {
    support::show_error(support::measure_in_centimetres() ? kTextValidCentimetres : kTextValidInches);
    return false;
  }
  parameters().values[id] = thousandths;
  return true;
}

// Fills the dialog once, when it is created. The values go into the record first, because
// show_value reads them from there.
void fill_parameters(p::WindowHandle dialog) {
  ParametersRecord& r = parameters();
  set_title(dialog, kTextParametersTitle, r.first_block);
  const p::WindowHandle list = p::get_dlg_item(dialog, kExportFormatList);
  // The export format names are consecutive resource texts from 10001, and the first empty one
  // ends the list. List position 2 is thus text 10003, which the settings keep as export format 3.
  for (int n = kTextFirstExportFormat;; ++n) {
    const std::string text = support::get_resource_text(n);
    if (text.empty()) break;
    p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(text.c_str()));
  }
  p::check_radio_button(dialog, kInches, kCentimetres, support::measure_in_centimetres() ? kCentimetres : kInches);
  const ReportSettings s = settings_of(r.first_block);
  r.values[kLabelWidth] = s.label_width;
  r.values[kLabelsAcross] = s.labels_across;
  r.values[kRepeatFactor] = s.repeat_factor;
  r.values[kRecordSpacing] = s.record_spacing;
  r.values[kLeftMargin] = s.left_margin;
  r.values[kTopMargin] = s.top_margin;
  r.values[kBottomMargin] = s.bottom_margin;
  for (std::uint16_t id : kValueControls) show_value(dialog, id);
  p::check_dlg_button(dialog, kPrintAsExport, s.print_as_export != 0 ? 1 : 0);
  p::check_dlg_button(dialog, kLabelReport, s.label_report != 0 ? 1 : 0);
  // A format that never chose an export format shows the first one.
  const int format = s.export_format == 0 ? 1 : s.export_format;
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(format - 1), 0);
  // Comes last because it reads the two check boxes set just above.
  show_parameter_fields(dialog);
}

// Ok: every value checked (the first refused keeps the dialog, its edit focused), then the
// settings saved into the format.
void store_parameters(p::WindowHandle dialog) {
  // All values are checked again here, since Enter can reach this point while an edit still has
  // the focus and has not sent its kill-focus note. Nothing is written until every one has passed.
  for (std::uint16_t id : kValueControls) {
    if (!check_value(dialog, id)) {
      p::set_focus(p::get_dlg_item(dialog, id));
      return;
    }
  }
  // A copy of the record, so the values saved are those just checked.
  const ParametersRecord r = parameters();
  // When the change is not allowed the user has been told why, and the dialog still closes,
  // without saving.
  if (may_change(r.first_block)) {
    const bool labels = p::is_dlg_button_checked(dialog, kLabelReport) != 0;
    const bool as_export = p::is_dlg_button_checked(dialog, kPrintAsExport) != 0;
    const auto at = static_cast<int>(p::send_dlg_item_message(dialog, kExportFormatList, p::LB_GETCURSEL, 0, 0));
    store_settings(r.first_block, [&](ReportSettings& s) {
      s.label_width = static_cast<std::uint16_t>(r.values[kLabelWidth]);
      // The narrowing loses nothing: the value is either one that check_value let through, 1 to 6,
      // or the stored byte itself.
      s.labels_across = static_cast<std::uint8_t>(r.values[kLabelsAcross]);
      s.repeat_factor = static_cast<std::uint16_t>(r.values[kRepeatFactor]);
      s.record_spacing = static_cast<std::uint16_t>(r.values[kRecordSpacing]);
      s.left_margin = static_cast<std::uint16_t>(r.values[kLeftMargin]);
      s.top_margin = static_cast<std::uint16_t>(r.values[kTopMargin]);
      s.bottom_margin = static_cast<std::uint16_t>(r.values[kBottomMargin]);
      s.label_report = labels ? 1 : 0;
      s.print_as_export = as_export ? 1 : 0;
      // List positions count from 0 and stored formats from 1. Without a selection the position is
      // negative; the stored format is then kept, or set to 1 if none was ever chosen.
      if (at >= 0) s.export_format = static_cast<std::uint8_t>(at + 1);
      else if (s.export_format == 0) s.export_format = 1;
    });
  }
  p::end_dialog(dialog, kOk);
}

// Switches the unit for showing and reading measures. The record stays in thousandths of an inch,
// so only the texts in the edits are rewritten, with no conversion of the values.
void change_unit(p::WindowHandle dialog, bool centimetres) {
  p::check_radio_button(dialog, kInches, kCentimetres, centimetres ? kCentimetres : kInches);
  // The unit already in use needs no work, and stopping here leaves text still being typed in the
  // edits untouched.
  if (centimetres == support::measure_in_centimetres()) return;
  support::set_measure_in_centimetres(centimetres);
  for (std::uint16_t id : kMeasureControls) show_value(dialog, id);
}

bool is_value_control(std::uint16_t id) {
  for (std::uint16_t v : kValueControls)
    if (v == id) return true;
  return false;
}

// ---- The sort fields (620) ----

constexpr std::uint16_t kSortList = 1;
constexpr std::uint16_t kDescendingCheck = 10;
constexpr std::uint16_t kUpperCaseCheck = 11;
constexpr std::uint16_t kSubtotalsCheck = 12;
constexpr std::uint16_t kNewPageCheck = 13;
constexpr std::uint16_t kSortFieldEdit = 20;
constexpr std::uint16_t kMainFileEdit = 30;
constexpr std::uint16_t kClearButton = 40;

constexpr int kTextSortTitle = 6200;
constexpr int kTextFileNameNotFound = 6201;
constexpr int kTextOptionLetters = 6202;
constexpr std::size_t kNameLimit = 15;
// Wider than the 15 characters of a name: the last four places, 16 to 19 counted from 0, hold the
// option letters, and place 15 stays blank between them.
constexpr std::size_t kListNameWidth = 20;
// Variables (files 100 and up) are kept as file 100.
constexpr int kVariablesFile = 100;

struct SortRecord {
  std::uint16_t first_block = 0;
  // Counts from 1, while `fields` counts from 0, hence the `- 1` at each access. It names the line
  // whose values the edit and boxes now show, which can differ from the list's selection while the
  // user is moving to another line.
  int current = 0;  // 0: no line yet
  std::array<SortField, kSortFieldCount> fields{};
  std::uint16_t main_file = 0;  // the format's, kept when the edit names no open file
  std::string letters;
};

SortRecord& sorting() {
  static SortRecord r;
  return r;
}

// A name in an edit, at most 15 characters: trailing blanks do not count.
std::string edit_name(p::WindowHandle dialog, std::uint16_t id) {
  std::string text = p::get_dlg_item_text(dialog, id);
  // Cutting comes before trimming, so a blank that the cut leaves at the end goes as well.
  if (text.size() > kNameLimit) text.resize(kNameLimit);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Names are compared and resolved in upper case. The cast to unsigned char is needed because
  // toupper is undefined for negative values, which a plain char may hold for letters outside
  // ASCII.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Field 0 marks an unused sort line and gives an empty name, which resolve_sort_name turns back
// into file 0, field 0.
std::string sort_field_name(const SortField& f) {
  return f.field == 0 ? std::string{} : calc::field_name_of_reference(f.file, f.field, static_cast<int>(kNameLimit));
}

// Builds a list line from the record: number, blank, then the name padded to 20 characters with a
// letter for each option set. With descending and new page set, the first letter lands at place 16
// of the padded name and the fourth at place 19.
std::string sort_line_text(int line) {
  const SortRecord& r = sorting();
  const SortField& f = r.fields[static_cast<std::size_t>(line - 1)];
  std::string name = sort_field_name(f);
  name.resize(kListNameWidth, ' ');
  const std::array<bool, 4> set = {f.descending != 0, f.upper_case != 0, f.subtotals != 0, f.new_page != 0};
  // The second bound covers a resource text with fewer than four letters: the missing options are
  // just not marked.
  for (std::size_t i = 0; i < set.size() && i < r.letters.size(); ++i)
    if (set[i]) name[kListNameWidth - 4 + i] = r.letters[i];
  return std::to_string(line) + " " + name;
}

// Rebuilds the whole list from the record. `selected` is a line number from 1; the list box wants
// a position from 0.
void fill_sort_list(p::WindowHandle dialog, int selected) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kSortList);
  p::send_message(list, p::LB_RESETCONTENT, 0, 0);
  for (int line = 1; line <= kSortFieldCount; ++line) {
    const std::string text = sort_line_text(line);
    p::send_message(list, p::LB_ADDSTRING, 0, p::pointer_lparam(text.c_str()));
  }
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(selected - 1), 0);
}

// Replaces one line in place, as a list box has no call to change a string. Deleting the selected
// line loses the selection, so it is read first and set again at the end. It may be another line
// than the rewritten one, when the user has just clicked elsewhere.
void rewrite_sort_line(p::WindowHandle dialog, int line) {
  const p::WindowHandle list = p::get_dlg_item(dialog, kSortList);
  const auto selected = p::send_message(list, p::LB_GETCURSEL, 0, 0);
  const std::string text = sort_line_text(line);
  p::send_message(list, p::LB_DELETESTRING, static_cast<p::WParam>(line - 1), 0);
  p::send_message(list, p::LB_INSERTSTRING, static_cast<p::WParam>(line - 1), p::pointer_lparam(text.c_str()));
  p::send_message(list, p::LB_SETCURSEL, static_cast<p::WParam>(selected), 0);
}

// The name typed resolved; a name not found is told and false.
bool resolve_sort_name(const std::string& name, SortField& into) {
  // Zeroed first, so an empty name leaves a valid unused line and a refused name leaves no
  // half-filled reference.
  into.file = 0;
  into.field = 0;
  if (name.empty()) return true;
  const calc::NameResolution found = calc::resolve_field_name(name);
  if (found.error != 0) {
    support::show_error(found.error);
    return false;
  }
  // The reference is kept in a byte, so files above 100 are brought down to 100: variable file 103
  // is stored as 100.
  into.file = static_cast<std::uint8_t>(found.file > kVariablesFile ? kVariablesFile : found.file);
  into.field = static_cast<std::uint8_t>(found.field);
  return true;
}

// The current line read back from the edit and the boxes; false (told) when its name is not
// found, the line then keeping what it had.
bool read_current_sort_field(p::WindowHandle dialog) {
  SortRecord& r = sorting();
  // No line is shown yet, so the edit and boxes hold nothing that belongs to the record. Filling
  // and clearing rely on this by setting `current` to 0.
  if (r.current == 0) return true;
  // Collected in a local and copied to the record only after the name resolves, so a failure
  // leaves the line whole. The options start at 0 and are then read from the boxes.
  SortField f{};
  if (!resolve_sort_name(edit_name(dialog, kSortFieldEdit), f)) return false;
  f.descending = p::is_dlg_button_checked(dialog, kDescendingCheck) != 0 ? 1 : 0;
  f.upper_case = p::is_dlg_button_checked(dialog, kUpperCaseCheck) != 0 ? 1 : 0;
  f.subtotals = p::is_dlg_button_checked(dialog, kSubtotalsCheck) != 0 ? 1 : 0;
  f.new_page = p::is_dlg_button_checked(dialog, kNewPageCheck) != 0 ? 1 : 0;
  r.fields[static_cast<std::size_t>(r.current - 1)] = f;
  rewrite_sort_line(dialog, r.current);
  return true;
}

void show_sort_field(p::WindowHandle dialog, int line) {
  SortRecord& r = sorting();
  // When the typed name is refused the move is called off: the selection goes back to the line
  // being edited, so the list and the edit still agree.
  if (!read_current_sort_field(dialog)) {
    p::send_dlg_item_message(dialog, kSortList, p::LB_SETCURSEL, static_cast<p::WParam>(r.current - 1), 0);
    return;
  }
  // The line is already shown, and the read above has just stored it.
  if (line == r.current) return;
  r.current = line;
  const SortField& f = r.fields[static_cast<std::size_t>(line - 1)];
  p::set_dlg_item_text(dialog, kSortFieldEdit, sort_field_name(f));
  p::check_dlg_button(dialog, kDescendingCheck, f.descending != 0 ? 1 : 0);
  p::check_dlg_button(dialog, kUpperCaseCheck, f.upper_case != 0 ? 1 : 0);
  p::check_dlg_button(dialog, kSubtotalsCheck, f.subtotals != 0 ? 1 : 0);
  p::check_dlg_button(dialog, kNewPageCheck, f.new_page != 0 ? 1 : 0);
}

// The first open file named exactly so, 0 none.
int open_file_named(const std::string& name) {
  for (int f = 1; f <= df::highest_file_number(); ++f) {
    const df::FileEntry& e = df::file_entry(f);
    // Entries without a format block are passed over: they are not open files. Names must match in
    // full, so an edit's text has to come through edit_name first.
    if (e.format_block != 0 && e.name == name) return f;
  }
  return 0;
}

// An empty name is valid and means no main file. Any other must belong to an open file, or the
// user is told.
bool main_file_known(p::WindowHandle dialog) {
  const std::string name = edit_name(dialog, kMainFileEdit);
  if (name.empty() || open_file_named(name) != 0) return true;
  support::show_error(kTextFileNameNotFound);
  return false;
}

void fill_sort_fields(p::WindowHandle dialog) {
  SortRecord& r = sorting();
  // Loaded before the list is filled, because sort_line_text takes the option letters from the
  // record.
  r.letters = support::get_resource_text(kTextOptionLetters);
  set_title(dialog, kTextSortTitle, r.first_block);
  const ReportSettings s = settings_of(r.first_block);
  r.fields = s.sort;
  r.main_file = s.main_file;
  std::string main_name;
  // The stored number is tested against the files now present before it is used as an index; one
  // outside that range leaves the edit empty.
  if (s.main_file >= 1 && s.main_file <= df::highest_file_number()) main_name = df::file_entry(s.main_file).name;
  if (main_name.size() > kNameLimit) main_name.resize(kNameLimit);
  p::set_dlg_item_text(dialog, kMainFileEdit, main_name);
  r.current = 0;
  fill_sort_list(dialog, 1);
  show_sort_field(dialog, 1);
}

void store_sort_fields(p::WindowHandle dialog) {
  // The shown line is read here because Enter can arrive before its edit has lost the focus. If
  // either check fails, the dialog stays open and nothing is saved.
  if (!read_current_sort_field(dialog) || !main_file_known(dialog)) return;
  const SortRecord r = sorting();
  if (may_change(r.first_block)) {
    const std::string name = edit_name(dialog, kMainFileEdit);
    const int named = name.empty() ? 0 : open_file_named(name);
    store_settings(r.first_block, [&](ReportSettings& s) {
      s.sort = r.fields;
      s.main_file = name.empty() ? 0 : named != 0 ? static_cast<std::uint16_t>(named) : r.main_file;
    });
  }
  p::end_dialog(dialog, kOk);
}

// Empties every sort line in the record, not yet in the format: that waits for Ok, so Cancel still
// brings the old lines back. The main file edit is left as it is.
void clear_sort_fields(p::WindowHandle dialog) {
  SortRecord& r = sorting();
  r.fields = {};
  r.current = 0;
  fill_sort_list(dialog, 1);
  show_sort_field(dialog, 1);
}

}  // namespace

// Returns 1 for an event it has dealt with and 0 for one it leaves alone, such as another
// window's.
int report_parameters_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number != kParametersDialog) return 0;
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      // For a command, wparam is the format's first block; 0 names no format, so nothing opens,
      // but the event counts as handled.
      if (record.wparam == 0) return 1;
      // Each opening edits the format it names, whichever was edited before.
      parameters() = ParametersRecord{};
      parameters().first_block = record.wparam;
      open_dialog(kParametersDialog, record.wparam);
      return 1;
    case shell::EventKind::created:
      fill_parameters(dialog);
      return 1;
    case shell::EventKind::control: {
      // For a control event, wparam is instead the control number and the high half of lparam says
      // what happened to it.
      const std::uint16_t id = record.wparam;
      const std::uint16_t note = record.lparam_high;
      if (is_cancel(record)) {
        p::end_dialog(dialog, kCancel);
      } else if (is_ok(record)) {
        store_parameters(dialog);
      } else if (id == kPrintAsExport || id == kLabelReport) {
        show_parameter_fields(dialog);
      } else if (id == kInches || id == kCentimetres) {
        change_unit(dialog, id == kCentimetres);
      } else if (id == kExportFormatList && note == p::LBN_DBLCLK) {
        store_parameters(dialog);
      } else if (is_value_control(id) && note == p::EN_KILLFOCUS) {
        // The result is not needed here: a wrong value is told at once, and Ok checks again and
        // refuses to close.
        check_value(dialog, id);
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Works like the parameters dialog's handler, with the same return values and the same two
// meanings of wparam.
int sort_fields_dialog_event(shell::WindowNumber number, shell::EventKind kind, shell::EventRecord& record) {
  if (number != kSortFieldsDialog) return 0;
  const auto dialog = static_cast<p::WindowHandle>(record.window);
  switch (kind) {
    case shell::EventKind::command:
      if (record.wparam == 0) return 1;
      // Starts from an empty record with no current line, so nothing from a format edited earlier
      // can reach this one.
      sorting() = SortRecord{};
      sorting().first_block = record.wparam;
      open_dialog(kSortFieldsDialog, record.wparam);
      return 1;
    case shell::EventKind::created:
      fill_sort_fields(dialog);
      return 1;
    case shell::EventKind::control: {
      const std::uint16_t id = record.wparam;
      const std::uint16_t note = record.lparam_high;
      const bool from_control = record.lparam_low != 0;
      if (is_cancel(record)) {
        p::end_dialog(dialog, kCancel);
      } else if (id == kSortList && from_control) {
        // The list is tested before Ok because both can arrive as number 1; Enter comes without a
        // control and so passes on to the Ok test. A double click stores and closes like Ok.
        if (note == p::LBN_DBLCLK) {
          store_sort_fields(dialog);
        } else if (note == p::LBN_SELCHANGE) {
          const auto at = static_cast<int>(p::send_dlg_item_message(dialog, kSortList, p::LB_GETCURSEL, 0, 0));
          // The position is negative when nothing is selected; otherwise it counts from 0, and
          // lines count from 1.
          if (at >= 0) show_sort_field(dialog, at + 1);
        }
      } else if (is_ok(record)) {
        store_sort_fields(dialog);
      } else if (id >= kDescendingCheck && id <= kNewPageCheck) {
        // The four option boxes have consecutive numbers, 10 to 13. Each click stores the whole
        // shown line, so its letters in the list change at once.
        read_current_sort_field(dialog);
      } else if (id == kSortFieldEdit && note == p::EN_KILLFOCUS) {
        read_current_sort_field(dialog);
      } else if (id == kMainFileEdit && note == p::EN_KILLFOCUS) {
        // Only tells the user about an unknown name; store_sort_fields makes the same test again
        // before it saves.
        main_file_known(dialog);
      } else if (id == kClearButton) {
        clear_sort_fields(dialog);
      }
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace z5::reports
