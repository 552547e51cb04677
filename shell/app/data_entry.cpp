/*
 * Drives data entry in windows: it moves the user between fields, reads and stores what was typed,
 * and lets procedures react to the steps. The engine works in rounds on one shared request of
 * event code, reason and field. In a round the field is left, the window's field event stores and
 * tests the value, and the remaining reason picks what is entered next. When procedures are pushed
 * the engine returns, and a later run goes on from the same request. Import walks a window's
 * fields by the same reason codes. The typed value travels in the WorkingValue.
 */
#include "shell/app/data_entry.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/appfile/directory.h"
#include "core/datafile/connections.h"
#include "core/datafile/control_block.h"
#include "core/datafile/fproc.h"
#include "core/datafile/index_keys.h"
#include "core/support/messages.h"
#include "core/support/texts.h"
#include "lang/calc/field_names.h"
#include "lang/calc/field_ref.h"
#include "lang/calc/services.h"
#include "lang/calc/special_variables.h"
#include "lang/calc/value_text.h"
#include "lang/calc/working_value.h"
#include "lang/calc/bracket_text.h"
#include "lang/proc/data_commands.h"
#include "lang/proc/enter_data.h"
#include "lang/proc/field_events.h"
#include "lang/proc/lists.h"
#include "lang/proc/procedure_stack.h"
#include "platform/ui/controls.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "resources/text_names.h"
#include "shell/app/main_loop.h"
#include "shell/app/menu_bar.h"
#include "shell/app/message_filter.h"
#include "shell/app/window_table.h"
#include "shell/controls/edit_control.h"
#include "shell/controls/list_control.h"
#include "shell/windows/field_modes.h"
#include "shell/windows/window_values.h"

namespace z5::shell {

namespace pf = z5::platform;
namespace df = z5::datafile;

namespace {

constexpr int kUserWindowFieldLength = 255;
constexpr std::size_t kLongestControlText = 255;
constexpr std::size_t kLongestWholeText = 32000;
constexpr std::uint16_t kOkButtonId = 254;
constexpr std::uint16_t kCancelButtonId = 255;
// Child windows with this id or a higher one are no tab stops, so the OK and Cancel ids 254 and
// 255 just fit below it.
constexpr std::uint16_t kTabOrderFilter = 256;
// Sent to the window before a channel value is taken; any answer but 0 refuses the value.
constexpr std::uint16_t kChannelValueQuery = pf::WM_USER + 120;
constexpr int kFloatingDecimals = 24;
// Files 1 to 99 are data files that can have indexes and connections; the tests below stop short
// of this number.
constexpr int kVariablesFile = 100;
constexpr int kInterruptedSearch = 100;
// Bounds the engine's rounds, so that reasons which keep leading to one another cannot hold the
// program in the loop.
constexpr int kMaxRounds = 64;
constexpr int kTextNoMatchingRecord = 8202;

// The words of the field-input description.
enum InputWord : std::size_t { kWordType, kWordDecimals, kWordLength, kWordFlags };
// Each flag is a bit of its own, since they are combined in one word: upper case with Return
// accepted is 1 + 4 = 5.
constexpr std::uint16_t kInputUpper = 1;
constexpr std::uint16_t kInputMinus = 2;
constexpr std::uint16_t kInputReturn = 4;
constexpr std::uint16_t kInputOption = 8;
constexpr std::uint16_t kInputExponent = 16;

// The values that run from the engine's leaving a field to the window's field event.
enum class Prepared { nothing, value, picture };

// One instance serves the whole program and outlives each engine run, because a run ends whenever
// procedures have to be executed and the next one goes on from here.
struct EntryState {
  std::uint16_t current_field = 0;
  // Makes the next entering of an edit control select its text or move the caret to the end;
  // cleared once a control has been entered.
  bool newly_started = false;
  // Set by the leaving of an entry field: what handle_field_event stores.
  Prepared prepared = Prepared::nothing;
  // The format name of the window that was clicked. It is kept from the click event until the
  // window is activated, since procedures may run in between.
  std::string event_name;
  // The event of the last field event that pushed procedures.
  int saved_code = 0, saved_reason = 0, saved_field = 0;
  // The field Import data's walk stands on, 0 none.
  int import_field = 0;
};

EntryState& state() {
  static EntryState s;
  return s;
}

// The types for which a minus sign can be refused.
bool numeric_type(int type) {
  return type == calc::kNumber || type == calc::kSequence || type == calc::kRealNumber ||
         type == calc::kShortNumber || type == calc::kInteger;
}

bool text_type(int type) { return calc::value_kind(type) == calc::kKindText || calc::value_kind(type) == calc::kKindNational; }

// Strips spaces only, no tabs or line ends. For " 12 " first is 1 and last is 2, which gives "12";
// a text of nothing but spaces gives an empty one.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

int current_slot() {
  const OpenWindowTable& t = window_table();
  return t.current;
}

// Slots count from 1; any other number gives 0, which callers take as no window.
pf::WindowHandle slot_window(int s) { return s >= 1 && s <= kWindowSlots ? window_table()[s].window : 0; }

// `s` must be a valid slot, as the table is indexed with it. The handler's return value and its
// answer are two things: the field event returns 0 even when it has pushed procedures, and reports
// that in `answer`.
int dispatch_to(int s, EventKind kind, std::uint16_t wparam, std::uint16_t* answer = nullptr) {
  EventRecord rec;
  rec.window = slot_window(s);
  rec.wparam = wparam;
  rec.slot = static_cast<std::uint16_t>(s);
  const int r = dispatch_window_event(window_table()[s].number, kind, rec);
  if (answer) *answer = rec.answer;
  return r;
}

void give_focus(pf::WindowHandle w) {
  if (auto& f = window_table_hooks().set_focus_window)
    f(w);
  else
    pf::set_focus(w);
}

// Keeps the order in which the child windows are listed, and next_tab_position relies on it being
// the tab order.
std::vector<TabControl> tab_controls(pf::WindowHandle window) {
  std::vector<TabControl> out;
  for (const ChildWindowEntry& c : list_child_windows(window, kTabOrderFilter)) {
    if (c.id >= kTabOrderFilter) continue;  // program windows among the children are no stops
    TabControl t;
    t.id = c.id;
    t.radio = control_kind_of_window(c.window) == kKindRadioButton;
    t.first_of_group = (pf::get_style(c.window) & pf::WS_GROUP) != 0;
    out.push_back(t);
  }
  return out;
}

// ---- Leaving a field ----

// The control's text read into the WorkingValue and converted as the field-input description
// says; false when the value is not valid.
bool read_edit_control(pf::WindowHandle control, int reason) {
  const FieldInput in = field_input_of_window();
  calc::WorkingValue& wv = calc::working_value();
  std::string text;
  if (reason == kReasonChannel) {
    // A channel value is already in the WorkingValue, not in the control. It is cut to the field's
    // longest input, a negative maximum counting as 0.
    text = wv.full_text().substr(0, static_cast<std::size_t>(std::max(in.max_length, 0)));
  } else {
    text = pf::get_window_text(control);
    if (text.size() > kLongestControlText) {
      // Only a multi-line control on a text type may keep more than 255 characters, and then at
      // most 32000; a text of 300 characters typed for a number is cut to 255.
      const bool whole = control_kind_of_window(control) == kKindMultiLineEdit && text_type(in.value_type);
      if (!whole) text.resize(kLongestControlText);
      if (text.size() > kLongestWholeText) text.resize(kLongestWholeText);
    }
  }
  if (text.size() > calc::kMaxShortText && control_kind_of_window(control) == kKindMultiLineEdit &&
      text_type(in.value_type)) {
    // A long text does not go through convert_typed_text, which would trim it and cut it to
    // kMaxShortText. The descriptor and the status are therefore set here by hand, as the
    // conversion would leave them.
    wv.descriptor.type = static_cast<std::uint16_t>(in.value_type);
    wv.descriptor.decimals = static_cast<std::uint16_t>(in.decimals);
    wv.descriptor.length = static_cast<std::uint16_t>(in.length);
    wv.set_text(text);
    wv.conversion_status = calc::kConversionValid;
    return true;
  }
  return convert_typed_text(text, in.value_type, in.decimals, in.length, in.minus_allowed);
}

// Step "leave" of the engine for an after event; `reason` may become 2 (stay).
void leave_field(int s, FieldEntryRequest& r) {
  // Moves the control's content into the WorkingValue and notes in `prepared` what the field event
  // has to store. Clearing `prepared` first means that a missing control, a button or a list
  // leaves nothing from an earlier field to be stored.
  EntryState& st = state();
  st.prepared = Prepared::nothing;
  const pf::WindowHandle window = slot_window(s);
  const bool user = is_user_window(s);
  if (r.reason == kReasonChannel) {
    const pf::LResult answer = pf::send_message(window, kChannelValueQuery, r.field, 0);
    if (answer != 0) {
      r.reason = kReasonStay;
      return;
    }
  }
  const pf::WindowHandle control = pf::get_dlg_item(window, r.field);
  if (control == 0) return;
  const int kind = control_kind_of_window(control);
  if (kind == kKindEdit || kind == kKindMultiLineEdit) {
    // The window describes its field here, which read_edit_control needs for type, length and
    // minus sign. The 0 asks for the description alone: enter_user_field shows the stored value
    // only for 1, so the typed text is not overwritten before it is read.
    dispatch_to(s, EventKind::field_entry, 0);
    const std::string typed = pf::get_window_text(control);
    const bool valid = read_edit_control(control, r.reason);
    if (valid) {
      st.prepared = Prepared::value;
      // A program window gets its converted text back in the control at once. In a user window the
      // field event stores the value first and then shows it.
      if (!user) {
        calc::text_to_value(1);
        pf::set_window_text(control, calc::working_value().text);
      }
      return;
    }
    // Cancel may leave a field whose text is not valid, and so may closing a program window.
    // `prepared` is still nothing, so the bad text is not stored.
    if (r.reason == kReasonCancel || (r.reason == kReasonClose && !user)) return;
    pf::set_window_text(control, typed);
    r.reason = kReasonStay;
    return;
  }
  // A picture field keeps its text as the control's window text; the field event stores it from
  // the WorkingValue.
  if (kind == kKindPicture && r.reason != kReasonChannel) {
    calc::working_value().set_text(pf::get_window_text(control));
    st.prepared = Prepared::picture;
  }
}

// ---- Entering a field ----

void enter_current_field(int s, int reason) {
  // Gives the current field the focus and ends an engine run. A control that is missing, hidden or
  // disabled is left alone, and `newly_started` then stays set for the next field.
  EntryState& st = state();
  const pf::WindowHandle window = slot_window(s);
  support::set_default_button(0, 0);
  const pf::WindowHandle control = st.current_field ? pf::get_dlg_item(window, st.current_field) : 0;
  if (control == 0 || !pf::is_window_visible(control) || !pf::is_window_enabled(control)) return;
  // 1 makes a user window show the stored value. After a refused value 2 is sent instead, so the
  // user finds the typed text still there to correct.
  dispatch_to(s, EventKind::field_entry, reason == kReasonStay ? 2 : 1);
  give_focus(control);
  if (reason == kReasonEnterByClick) {
    // The click that chose the field goes on to its control, as if it had gone there itself.
    const FieldClick click = field_entry_click();
    // The click was recorded in the window's coordinates, so it goes by way of the screen to the
    // control's own. If it belonged to another control, a point just inside this one is used.
    pf::Point at{5, 5};
    if (click.control == control) at = pf::screen_to_client(control, pf::client_to_screen(window, click.point));
    pf::send_message(control, pf::WM_LBUTTONDOWN, 0, pf::point_to_lparam(at));
    // A control that took the capture waits for the real release of the button; one that did not
    // gets the release here, so that the click is complete.
    if (pf::get_capture() != control) pf::send_message(control, pf::WM_LBUTTONUP, 0, pf::point_to_lparam(at));
  }
  const int kind = control_kind_of_window(control);
  if (st.newly_started && (kind == kKindEdit || kind == kKindMultiLineEdit)) {
    if (kind == kKindEdit)
      pf::send_message(control, controls::EM_SETSEL, 0, controls::kEditSelectAll);
    else {
      // Start and end are the same, so nothing is selected and the caret stands behind the last
      // character; a long text is not wiped out by the first key.
      const int end = pf::get_window_text_length(control);
      pf::send_message(control, controls::EM_SETSEL, 0, pf::make_lparam(static_cast<std::uint16_t>(end), static_cast<std::uint16_t>(end)));
    }
  }
  st.newly_started = false;
  if (reason == kReasonStay) support::beep();
}

// ---- Navigation ----

// Next or previous field in tab order; false when the window has none.
bool tab_to(int s, int reason) {
  // Positions count from 1. With no reason, or with a current field that is not among the stops,
  // position stays 0, and the next stop is the first one going forward and the last one going
  // back.
  EntryState& st = state();
  const pf::WindowHandle window = slot_window(s);
  const std::vector<TabControl> controls = tab_controls(window);
  if (controls.empty()) return false;
  int position = 0;
  if (reason != kReasonNone)
    for (std::size_t i = 0; i < controls.size(); ++i)
      if (controls[i].id == st.current_field) position = static_cast<int>(i) + 1;
  int to = next_tab_position(controls, position, reason != kReasonShiftTab);
  if (controls[static_cast<std::size_t>(to - 1)].radio) {
    // The tab lands on the button of the group that is checked. A user window first redraws the
    // group from the stored values, which is why the state is read again; with none checked the
    // button first reached is kept.
    const ButtonState group = button_state(window, controls[static_cast<std::size_t>(to - 1)].id);
    if (windows::user_window_data(s) != nullptr && !group.buttons.empty())
      windows::redraw_user_window_fields(s, group.first, group.last, windows::RedrawMode::range);
    const ButtonState again = button_state(window, controls[static_cast<std::size_t>(to - 1)].id);
    if (again.checked != 0)
      for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i].id == again.checked) to = static_cast<int>(i) + 1;
  }
  st.current_field = controls[static_cast<std::size_t>(to - 1)].id;
  st.newly_started = true;
  return true;
}

std::string format_name_of_slot(int slot) {
  const windows::WindowData* data = windows::user_window_data(slot);
  if (data == nullptr) return {};
  appfile::DirectoryRequest request;
  request.first_block = data->format_block;
  const appfile::DirectoryRequest found = appfile::find_format_by_block(data->format_block);
  return found.name;
}

// Goes from the name to the format's first block and from there to the slot, so a window that has
// been closed since the click is not found and nothing happens. The click is replayed only after
// the window is active.
void activate_window_of_name(const std::string& name) {
  const appfile::DirectoryRequest found = appfile::find_format_by_name(name);
  if (found.first_block == 0) return;
  const int s = find_window_slot(windows::kUserWindowNumber, found.first_block);
  if (s == 0 || !window_table()[s].open) return;
  activate_window_slot(s);
  pf::send_message(window_table()[s].window, kMsgReplayClick, 0, 0);
}

// Each round either ends the run or rewrites the request and goes round again. A start takes its
// reason from the event_reason special variable and skips leaving and the field event in its first
// round, because no field has been entered yet.
void run_engine(bool start) {
  EntryState& st = state();
  FieldEntryRequest& r = field_entry_request();
  bool skip_leave = start;
  if (start) {
    r.reason = static_cast<std::uint16_t>(calc::special_variables_state().event_reason);
    st.newly_started = true;
  }
  for (int round = 0; round < kMaxRounds; ++round) {
    // Read anew in every round: a field event or its handlers can open, close or change the
    // current window.
    const int s = current_slot();
    const pf::WindowHandle window = slot_window(s);
    if (window == 0 || !window_table()[s].open) return;
    give_focus(window);
    if (skip_leave) {
      r.field = st.current_field;
      skip_leave = false;
    } else {
      // Event codes below kEventClick concern the field the user stands in. Click codes bring the
      // number of the clicked field in the request, which must not be overwritten.
      if (r.event_code < kEventClick) r.field = st.current_field;
      if (r.event_code == kEventAfter && r.field > 0) leave_field(s, r);
      // When leaving was refused the field event is not sent, so neither storing nor procedures
      // follow; the round goes straight to entering the field again.
      if (r.reason != kReasonStay) {
        std::uint16_t answer = 0;
        dispatch_to(s, EventKind::field_event, 0, &answer);
        // Procedures were pushed or the window is finished. The request stays as it is, for the
        // next run to go on from.
        if (answer > 0) return;
      }
    }
    // Taken only after the field event, which may have changed the reason. The ranges lie one
    // above another, so they are tested from the highest down.
    const int reason = r.reason;
    if (reason >= kReasonMenuRequest) {
      // The request is reset before the menu command runs, so the next run simply enters the
      // current field again.
      r.event_code = kEventBefore;
      r.reason = kReasonEnter;
      route_menu_command(reason - kReasonMenuRequest, 0, false);
      return;
    }
    if (reason >= kReasonWindowClick) {
      const int clicked = reason - kReasonWindowClick;
      r.event_code = kEventWindowClick;
      // The click is first reported as an event. The window is activated in a later round, when
      // this new reason comes up, so procedures can run before the switch.
      r.reason = kReasonWindowOfClick;
      r.field = 0;
      st.event_name = clicked >= 1 && clicked <= kWindowSlots ? format_name_of_slot(clicked) : std::string();
      continue;
    }
    if (reason >= kReasonGoToField) {
      // The remainder drops the base of the range and leaves the field number. A number without a
      // control in this window becomes 0.
      int n = reason % kReasonGoToField;
      if (pf::get_dlg_item(window, static_cast<std::uint16_t>(n)) == 0) n = 0;
      if (reason >= kReasonClickOn) {
        r.field = static_cast<std::uint16_t>(n);
        r.event_code = reason >= kReasonDoubleClickOn ? kEventReasonDoubleClick : kEventReasonClick;
        // The event is about the clicked field, but the user stays where he was: the next reason
        // leads back to the current field.
        r.reason = static_cast<std::uint16_t>(kReasonGoToField + st.current_field);
      } else {
        st.current_field = static_cast<std::uint16_t>(n);
        st.newly_started = true;
        r.event_code = kEventBefore;
        r.reason = reason >= kReasonGoToFieldByClick ? kReasonEnterByClick : kReasonEnter;
      }
      continue;
    }
    switch (reason) {
      case kReasonNone:
        if (is_user_window(s)) {
          st.newly_started = true;
          r.event_code = kEventBefore;
          r.reason = kReasonEnter;
          // A user window that already has a current field keeps it; otherwise the first tab stop
          // is taken. Without any stop there is nothing to give the focus to and the run ends.
          if (st.current_field == 0 && !tab_to(s, kReasonNone)) {
            enter_current_field(s, kReasonEnter);
            return;
          }
        } else {
          r.reason = kReasonTab;
        }
        continue;
      case kReasonEnter:
      // The usual end of a run: the control has the focus and the program waits for the user.
      case kReasonStay:
      case kReasonEnterByClick:
        enter_current_field(s, reason);
        return;
      case kReasonOk:
      case kReasonCancel: {
        const std::uint16_t button = reason == kReasonOk ? kOkButtonId : kCancelButtonId;
        // OK and Cancel move to their button when the window has one, and the round after that
        // sends the button its before event.
        if (pf::get_dlg_item(window, button) != 0) st.current_field = button;
        r.event_code = kEventBefore;
        r.reason = kReasonEnter;
        st.newly_started = true;
        continue;
      }
      case kReasonChannel:
        r.event_code = kEventChannel;
        // The event names the field the channel value went to, and the reason then brings the user
        // back to the field he was in.
        r.field = r.channel_field;
        r.reason = static_cast<std::uint16_t>(kReasonGoToField + st.current_field);
        continue;
      case kReasonWindowOfClick: {
        r.event_code = kEventBefore;
        r.reason = kReasonEnter;
        // A copy, because activating the window sends messages during which the shared state may
        // change.
        const std::string name = st.event_name;
        if (!name.empty()) activate_window_of_name(name);
        return;
      }
      case kReasonClose:
        // Reset before the close message is sent, so that whatever handles it finds a plain
        // request to enter the current field.
        r.event_code = kEventBefore;
        r.reason = kReasonEnter;
        pf::send_message(window, pf::WM_CLOSE, 0, 0);
        return;
      // Tab, Shift+Tab and any other reason move along the tab order; next_tab_position goes back
      // only for Shift+Tab.
      default:
        if (!tab_to(s, reason)) {
          enter_current_field(s, kReasonEnter);
          return;
        }
        r.event_code = kEventBefore;
        r.reason = kReasonEnter;
        continue;
    }
  }
}

// ---- The field events of user windows ----

struct EventContext {
  int slot = 0;
  windows::WindowData* data = nullptr;
  int mode = 0;
  // `pushed` tells that some procedure level is waiting, and decides whether the engine is
  // stopped. The two flags after it keep control procedures away from an OK or Cancel level and
  // the resume level from being pushed twice.
  bool pushed = false;
  bool ok_or_cancel_pushed = false;
  bool display_level_pushed = false;
};

// In display mode the resume level goes on the stack before the first procedure of the event, so
// it comes up again only when the procedures above it are done.
void push_field_event_level(EventContext& e, int level, std::uint16_t argument) {
  if (e.mode == controls::kDisplayMode && !e.display_level_pushed) {
    proc::push_procedure_level(kFieldEventResumeLevel, 0);
    e.display_level_pushed = true;
  }
  proc::push_procedure_level(level, argument);
  e.pushed = true;
}

bool is_list_line(const windows::WindowData& data, int field) { return (data.state(field) & windows::kStateListLine) != 0; }

// The field can guide the search only if it has an index and belongs to the main file or to a file
// connected to it; otherwise the find target stays as it was.
void set_prompted_find_field(int file, int field) {
  const int main = df::main_file();
  if (main < 1 || file < 1 || file >= kVariablesFile) return;
  if (file != main && df::connection_of(file) == 0) return;
  const int index = df::index_number_of_field(file, field);
  if (index == 0) return;
  proc::set_find_target(main, {file, index});
}

// The look-up of an entry field in its connected file: false when the user must stay.
// `typed` is what the user left in the field: an empty one (a number field shows 0 once
// stored) has nothing to look up and no message.
bool look_up(const windows::WindowObject& o, int field_number, windows::WindowData& data, int& reason, bool quiet,
             const std::string& typed) {
  const int index = df::index_number_of_field(o.file, o.field);
  if (index == 0) return true;
  const int result =
      proc::data_entry_services().load_and_lock_record(o.file, o.field, index, true, proc::wait_for_semaphores());
  if (result == df::kRecordDone) {
    // The found record brings new values for the whole file, so all of its fields in the window
    // are redrawn. The file stands in the high byte: file 3 gives 0x0301.
    windows::redraw_user_window_fields(data.slot, (o.file << 8) | 1, 255, windows::RedrawMode::file_fields);
    return true;
  }
  if (!typed.empty()) {
    // The failed search may have changed the field, so the typed text is stored again and shown. A
    // negative mode of field_value stores the WorkingValue, a positive one loads it.
    calc::working_value().set_text(typed);
    calc::field_value(-calc::kAsText, o.file, o.field);
    windows::show_field_values(data, field_number, field_number, false);
  }
  if (reason == kReasonCancel || quiet) return true;
  if (typed.empty()) return true;
  // An interrupted search says nothing about whether the record exists, so it gives no message;
  // the user stays in the field all the same.
  if (result != kInterruptedSearch) support::show_error(kTextNoMatchingRecord);
  reason = kReasonEnter;
  return false;
}

// The unique-index test: false when the value is there already.
bool unique_value(const windows::WindowObject& o, int reason) {
  if (reason == kReasonCancel || o.file < 1 || o.file >= kVariablesFile) return true;
  const int index = df::index_number_of_field(o.file, o.field);
  // Index 0 means the field has none, and index 1 is not tested here.
  if (index < 2) return true;
  df::FileEntry& e = df::file_entry(o.file);
  if (e.has_record && e.control_block) {
    df::FileControlBlock& cb = *e.control_block;
    const df::IndexEntry& ix = cb.index(index);
    std::vector<std::uint8_t> key(ix.entry_size + df::kSequenceBytes);
    df::build_index_key(cb, index, key);
    // The key's last kSequenceBytes bytes are left out of the comparison, so that only the value
    // counts.
    const std::size_t compared = ix.entry_size > df::kSequenceBytes ? ix.entry_size - df::kSequenceBytes : 0;
    // Changing a field back to the record's own value is no duplicate.
    if (df::compare_keys(df::index_key_type(cb, index), df::index_key_subtype(cb, index), key, cb.kept_key(index),
                         compared) == 0)
      return true;
  }
  const int result = df::call_record_operation(df::kRecordTest, o.file, index);
  // The test operation reports done when it finds the value; any other result counts as unique.
  if (result != df::kRecordDone) return true;
  support::show_error(texts::kTextDuplicateUniqueKey);
  return false;
}

// Step "after" for entry fields, check boxes and radio buttons; false when the user stays
// (nothing else happens).
bool after_field(EventContext& e, int n, const windows::WindowObject& o, FieldEntryRequest& r) {
  // The order matters: the list line is held, the value is stored, shown and tested, and only then
  // is the line written back. Each way out releases the held list, which gives the column fields
  // their former values again.
  windows::WindowData& data = *e.data;
  EntryState& st = state();
  int held_list = 0;
  if (is_list_line(data, n)) {
    // Loading the line goes through the WorkingValue, which at this point holds what the user
    // typed, so that is kept aside and put back.
    const calc::WorkingValue kept = calc::working_value();
    held_list = windows::load_line_of_list_field(data, n, true);
    calc::working_value() = kept;
  }
  int reason = r.reason;
  // The text the field was left with, before storing it and showing it again change the
  // WorkingValue.
  std::optional<std::string> left_text;
  if (reason == kReasonChannel || st.prepared == Prepared::value) left_text = calc::working_value().full_text();
  if (reason == kReasonChannel) {
    // A channel value is stored as text right here, so the storing step for entry fields below
    // passes it over.
    calc::field_value(-calc::kAsText, o.file, o.field);
    windows::show_field_values(data, n, n, false);
  }
  if (o.kind == windows::kEntryField) {
    // Nothing was prepared, for instance after Cancel with a text that was not valid: the stored
    // value stands in for the typed one.
    if (!left_text) {
      calc::field_value(calc::kAsText, o.file, o.field);
      left_text = calc::working_value().full_text();
    }
    const std::string typed = *left_text;
    if (reason != kReasonChannel && st.prepared == Prepared::value && o.field != 0)
      calc::field_value(-calc::kOwnType, o.file, o.field);
    st.prepared = Prepared::nothing;
    if (e.mode == controls::kPromptedFindMode) {
      // In a prompted find the field only names what to search by. An empty field becomes the
      // target only when the user chose OK; the calculation, look-up and unique tests are not
      // made.
      calc::field_value(calc::kAsText, o.file, o.field);
      if (reason == kReasonOk || !calc::working_value().full_text().empty()) set_prompted_find_field(o.file, o.field);
      windows::release_held_list();
      return true;
    }
    windows::show_field_values(data, n, n, true);
    if (e.mode == controls::kDisplayMode) {
      windows::release_held_list();
      return true;
    }
    // A whole calculation on a field that is not itself calculated is a condition for the value: a
    // result of 0 keeps the user in the field. Cancel skips the test.
    if ((o.flags & windows::kEntryWholeCalculation) && !(o.flags & windows::kEntryCalculated) &&
        reason != kReasonCancel && !o.value.empty()) {
      calc::expand_bracket_text(std::string(o.value.begin(), o.value.end()), 0, 0, true);
      if (calc::working_value().real == 0) {
        // The line is stored before the hold is released, so the refused value is still in it when
        // the field is entered again.
        if (held_list != 0) proc::store_current_list_line(proc::current_list());
        r.reason = kReasonStay;
        windows::release_held_list();
        return false;
      }
    }
    // A field with the look-up flag on a connected file is looked up; only the others are tested
    // for a unique value.
    if ((o.flags & windows::kEntryLookUp) && o.file != df::main_file() && o.file >= 1 && o.file < kVariablesFile) {
      if (!look_up(o, n, data, reason, false, typed)) {
        r.reason = static_cast<std::uint16_t>(reason);
        windows::release_held_list();
        return false;
      }
    } else if (o.flags & windows::kEntryUniqueIndex) {
      if (!unique_value(o, reason)) {
        r.reason = kReasonEnter;
        windows::release_held_list();
        return false;
      }
    }
  } else if (o.kind == windows::kCheckBox || o.kind == windows::kRadioButton) {
    // Whether the value changed does not matter here, since the steps below run either way.
    store_button_value(data, n);
    if (e.mode == controls::kPromptedFindMode) set_prompted_find_field(o.file, o.field);
  }
  if (o.kind == windows::kEntryField && o.file == kVariablesFile && o.field == calc::kListLine && held_list != 0) {
    // The list follows the line the field was given: its list field is entered again.
    windows::release_held_list();
    r.reason = static_cast<std::uint16_t>(kReasonGoToField + held_list);
    return true;
  }
  windows::show_list_line_fields(data, n);
  if (held_list != 0) {
    // The line takes the values before the held list gives the column fields back theirs.
    const int list = proc::current_list();
    const int line = proc::list_descriptor(list).current_line;
    proc::store_list_line(list, line);
    windows::release_held_list();
    if (const pf::WindowHandle lc = pf::get_dlg_item(data.window, static_cast<std::uint16_t>(held_list)))
      pf::send_message(lc, controls::kListPutLine, static_cast<pf::WParam>(line), 0);
  } else {
    windows::release_held_list();
  }
  return true;
}

// Runs the field's own step for the event code, then pushes the procedures that are to react. An
// answer of 1 stops the engine so that they can run; without it the engine carries on with the
// reason in the request, which after_field may have changed.
int handle_user_field_event(EventRecord& record) {
  EntryState& st = state();
  FieldEntryRequest& r = field_entry_request();
  EventContext e;
  e.slot = record.slot;
  e.data = windows::user_window_data(record.slot);
  if (e.data == nullptr) return 0;
  windows::WindowData& data = *e.data;
  e.mode = windows::current_entry_mode();
  const bool entering = e.mode == controls::kEnterDataMode;
  int code = r.event_code;
  bool field_procedure_due = false;
  // A number beyond the format's fields, such as 254 for an OK button, counts as no field, since
  // the format has no object for it.
  if (r.field > data.field_count) r.field = 0;
  const int n = r.field;
  if (code != kEventChannel && n != 0) {
    const windows::WindowObject& o = data.format->object(n);
    switch (code) {
      case kEventBefore:
      case kEventBeforeAgain:
        field_procedure_due = entering && o.kind == windows::kEntryField;
        if (o.kind == windows::kCheckBox) {
          windows::load_line_of_list_field(data, n, true);
          windows::show_field_values(data, n, n, true);
          windows::release_held_list();
        }
        break;
      case kEventAfter:
        if (o.kind == windows::kEntryField || o.kind == windows::kCheckBox || o.kind == windows::kRadioButton) {
          // The user stays: no procedures are pushed, and the engine acts on the reason
          // after_field has set.
          if (!after_field(e, n, o, r)) return 0;
        } else if (o.kind == windows::kPictureField && st.prepared == Prepared::picture) {
          calc::field_value(-calc::kWithBlock, o.file, o.field);
        }
        st.prepared = Prepared::nothing;
        break;
      case kEventClick:
        data.state(n) |= windows::kStateVisited;
        if (o.kind == windows::kCheckBox || o.kind == windows::kRadioButton) {
          // A click that leaves the stored value as it was, such as one on the radio button
          // already chosen, is no event for procedures.
          if (!store_button_value(data, n)) return 0;
          field_procedure_due = true;
          windows::show_list_line_fields(data, n);
        } else if (o.kind == windows::kPushButton || o.kind == windows::kUserButton) {
          if (o.file == windows::kDefaultButtonByte || o.file == windows::kCancelButtonByte) {
            // The level on top of the stack is replaced by the OK or Cancel level instead of being
            // resumed after it.
            if (proc::stack_depth() > 0) proc::pop_procedure_stack(1);
            proc::push_procedure_level(o.file == windows::kDefaultButtonByte ? kOkLevel : kCancelLevel, 0);
            e.pushed = true;
            e.ok_or_cancel_pushed = true;
          } else {
            field_procedure_due = true;
          }
        } else if (o.kind == windows::kListField) {
          field_procedure_due = true;
          const int list = o.list_number();
          const pf::WindowHandle lc = pf::get_dlg_item(data.window, static_cast<std::uint16_t>(n));
          const int line = lc ? static_cast<int>(static_cast<std::int16_t>(pf::send_message(lc, controls::kListGetCurrent, 0, 0))) + 1 : 0;
          if (line >= 1 && line != proc::list_descriptor(list).current_line) proc::list_descriptor(list).current_line = static_cast<std::uint16_t>(line);
          windows::show_list_line_fields(data, n);
        } else if (o.kind == windows::kPictureField) {
          field_procedure_due = true;
        }
        break;
      case kEventDoubleClick:
        field_procedure_due = o.kind == windows::kListField || o.kind == windows::kPictureField;
        break;
      case kEventReasonClick:
      case kEventReasonDoubleClick:
        field_procedure_due = entering && o.kind != windows::kPushButton && o.kind != windows::kUserButton;
        break;
      default: break;
    }
    // While data is entered, the first before event of a field marks it as visited and later ones
    // become before-again, so a procedure can tell the two apart. In the other modes the code
    // stays as it is.
    if (entering && code == kEventBefore && (data.state(n) & windows::kStateVisited)) code = kEventBeforeAgain;
    else if (code == kEventBefore || code == kEventBeforeAgain) data.state(n) |= windows::kStateVisited;
    r.event_code = static_cast<std::uint16_t>(code);
  }
  const bool find_mode = e.mode == controls::kPromptedFindMode;
  // An OK or Cancel level runs without control procedures. In a prompted find they are pushed only
  // for closing, a click on another window or the to-top event.
  const bool control_procedures =
      !e.ok_or_cancel_pushed && (!find_mode || r.reason == kReasonClose || code == kEventWindowClick || code == kEventToTop);
  if (control_procedures) {
    // The stack gives back the last level first: the field's procedure runs before the window's
    // control procedure, and that one before the application's.
    const proc::WindowProcedure app = proc::application_procedure();
    if (app.level != 0) push_field_event_level(e, app.level, app.format);
    if (data.control_procedure != 0) push_field_event_level(e, data.control_procedure, data.control_argument);
  }
  if (!find_mode && field_procedure_due && n != 0 && windows::window_has_procedure(data, n))
    push_field_event_level(e, proc::kFirstProcedureLevel + n, data.format_block);
  bool taken = e.pushed;
  // With no procedure to decide about it, OK or Cancel finishes the window here: its button
  // becomes the default one and the procedure flag is true for OK and false for Cancel.
  if (!e.pushed && e.mode != controls::kDisplayMode && (r.reason == kReasonOk || r.reason == kReasonCancel)) {
    const std::uint16_t button = r.reason == kReasonOk ? data.default_button : data.cancel_button;
    if (button != 0) support::set_default_button(data.window, button);
    calc::set_procedure_flag(r.reason == kReasonOk);
    taken = true;
  }
  if (!taken) return 0;
  st.saved_code = r.event_code;
  st.saved_reason = r.reason;
  st.saved_field = r.field;
  // Read before set_field_event and put back after it, so that a channel event keeps the item name
  // it came with.
  const std::string channel_item = calc::exchange_services().channel_event_item_name();
  calc::set_field_event(r.event_code, r.reason, r.field);
  if (r.reason == kReasonChannel || r.event_code == kEventChannel) {
    calc::exchange_services().set_channel_event_item_name(channel_item);
  } else {
    std::string name = r.event_code == kEventWindowClick ? st.event_name : std::string();
    if (r.field != 0) {
      const windows::WindowObject& o = data.format->object(r.field);
      // A list field is reported by its list number, any other field by its name in its file.
      name = o.kind == windows::kListField ? std::to_string(o.list_number())
                                           : calc::field_name_of_reference(o.file, o.field);
    }
    calc::exchange_services().set_channel_event_item_name(name);
  }
  // This answer makes run_engine return, and the main loop request then has the pushed procedures
  // run.
  record.answer = 1;
  proc::set_run_base(0);
  proc::set_main_loop_request(proc::kRequestRunAfterFieldExit);
  return 0;
}

// ---- Import into a window ----

// The calculated list-line fields after field n that hold one calculation for their field
// are worked out again: the imported value may be what they are calculated from.
void recalculate_list_line_fields(windows::WindowData& data, int n) {
  // The walk ends at the first field that is no list line, so only the columns directly after `n`
  // are worked out again.
  for (int k = n + 1; k <= data.field_count && is_list_line(data, k); ++k) {
    const windows::WindowObject& o = data.format->object(k);
    if (o.kind != windows::kEntryField || o.field == 0 || o.value.empty()) continue;
    if (!(o.flags & windows::kEntryWholeCalculation) || !(o.flags & windows::kEntryCalculated) ||
        !(data.state(k) & windows::kStateDisabled))
      continue;
    calc::expand_bracket_text(std::string(o.value.begin(), o.value.end()), o.file, o.field, true);
  }
}

// The last field of the radio group that starts at n (n itself for any other field).
int last_of_group(const windows::WindowData& data, int n) {
  if (data.format->object(n).kind != windows::kRadioButton) return n;
  int last = n;
  // Buttons 4, 5 and 6 with the next group starting at 7 give 6; the first-of-group mark separates
  // groups that lie next to each other.
  while (last + 1 <= data.field_count && data.format->object(last + 1).kind == windows::kRadioButton &&
         !(data.state(last + 1) & windows::kStateFirstOfGroup))
    ++last;
  return last;
}

// The current import field takes the record's next value: the reason the walk goes on with.
int import_into_field(windows::WindowData& data, const proc::ImportTarget& target) {
  const int n = target.object;
  // A list-line field takes its value into its list's current line: the line is held first,
  // so that the other columns keep the line's values.
  const int held_list = is_list_line(data, n) ? windows::load_line_of_list_field(data, n, true) : 0;
  const int taken = proc::take_imported_field_value(target);
  // Anything but a value is itself the reason the walk goes on with; the line is released
  // unchanged.
  if (taken != proc::kImportedValue) {
    windows::release_held_list();
    return taken;
  }
  const windows::WindowObject& o = data.format->object(n);
  if (o.kind == windows::kEntryField && (o.flags & windows::kEntryLookUp) && o.file != df::main_file() && o.file >= 1 &&
      o.file < kVariablesFile) {
    calc::field_value(calc::kAsText, o.file, o.field);
    const std::string typed = calc::working_value().full_text();
    int reason = kReasonTab;
    // No message: nobody typed the value to be told that it has no record.
    look_up(o, n, data, reason, true, typed);
  }
  recalculate_list_line_fields(data, n);
  // A radio button's value decides the whole group, so all its buttons are shown again.
  windows::show_field_values(data, n, last_of_group(data, n), true);
  windows::show_list_line_fields(data, n);
  if (held_list != 0) {
    const int list = proc::current_list();
    const int line = proc::list_descriptor(list).current_line;
    if (line >= 1) {
      // As in after_field, the line takes the new value before the hold is released, or the value
      // would be lost when the columns get theirs back.
      proc::store_list_line(list, line);
      if (const pf::WindowHandle lc = pf::get_dlg_item(data.window, static_cast<std::uint16_t>(held_list)))
        pf::send_message(lc, controls::kListPutLine, static_cast<pf::WParam>(line), 0);
    }
  }
  windows::release_held_list();
  return kReasonTab;
}

}  // namespace

// Returns 0 when procedures were pushed; the caller lets them run and calls again with the reason
// that holds then, while the field is kept in the shared state. OK or Cancel comes back when the
// record is finished. A window that is gone or a walk that runs out of rounds counts as Cancel.
int walk_import_fields(int slot, int reason, const std::vector<proc::ImportTarget>& stops) {
  windows::WindowData* data = windows::user_window_data(slot);
  if (data == nullptr) return proc::kEntryResultCancel;
  int& field = state().import_field;
  const auto position_of = [&](int n) {
    for (std::size_t i = 0; i < stops.size(); ++i)
      if (stops[i].object == n) return static_cast<int>(i);
    return -1;
  };
  // Each round is one step; without control procedures the walk goes on until the record
  // ends, and a field taking a value moves on, so the rounds are bounded by the fields.
  const int rounds = 4 * static_cast<int>(stops.size()) + 8;
  for (int round = 0; round < rounds; ++round) {
    if (reason == kReasonOk || reason == kReasonCancel) return reason;
    int code = kEventBefore;
    int event_field = 0;
    if (reason >= kReasonGoToField && reason < kReasonWindowClick) {
      const int n = reason % kReasonGoToField;
      const bool known = n >= 1 && n <= data->field_count;
      if (reason >= kReasonClickOn) {
        code = reason >= kReasonDoubleClickOn ? kEventReasonDoubleClick : kEventReasonClick;
        event_field = known ? n : 0;
        // As in the engine, the event is about the clicked field and the walk returns to its own.
        reason = kReasonGoToField + field;
      } else {
        field = known ? n : 0;
        event_field = field;
        reason = kReasonEnter;
      }
    } else if (reason == kReasonNone) {
      field = stops.empty() ? 0 : stops.front().object;
      event_field = field;
      reason = field != 0 ? kReasonEnter : kReasonOk;
    } else if (reason == kReasonTab || reason == kReasonShiftTab) {
      // The fields are in tab order; from a field that takes no value (a procedure may have
      // sent the walk there) the next one is the next that does.
      int to = -1;
      if (reason == kReasonTab) {
        for (std::size_t i = 0; i < stops.size() && to < 0; ++i)
          if (stops[i].object > field) to = static_cast<int>(i);
      } else {
        for (std::size_t i = 0; i < stops.size(); ++i)
          if (stops[i].object < field) to = static_cast<int>(i);
        // Going back from the first stop leads round to the last one, whereas going forward past
        // the last ends the record.
        if (to < 0) to = static_cast<int>(stops.size()) - 1;
      }
      if (to < 0) {
        // Past the last field the record is done.
        field = 0;
        // OK is not returned in this round: the procedures first get an event with it and no
        // field, and the next round or call returns it.
        reason = kReasonOk;
      } else {
        field = stops[static_cast<std::size_t>(to)].object;
        reason = kReasonEnter;
      }
      event_field = field;
    } else {
      // A field that is no stop takes no value and simply passes on to the next; with no field at
      // all the record is done.
      const int p = position_of(field);
      code = kEventAfter;
      event_field = field;
      if (p >= 0)
        reason = import_into_field(*data, stops[static_cast<std::size_t>(p)]);
      else
        reason = field == 0 ? kReasonOk : kReasonTab;
    }
    if (code == kEventBefore && event_field >= 1 && event_field <= data->field_count) {
      if (data->state(event_field) & windows::kStateVisited) code = kEventBeforeAgain;
      data->state(event_field) |= windows::kStateVisited;
    }
    calc::set_field_event(code, reason, event_field);
    calc::exchange_services().set_channel_event_item_name(
        event_field >= 1 && event_field <= data->field_count
            ? calc::field_name_of_reference(data->format->object(event_field).file, data->format->object(event_field).field)
            : std::string());
    bool pushed = false;
    const proc::WindowProcedure app = proc::application_procedure();
    if (app.level != 0) {
      proc::push_procedure_level(app.level, app.format);
      pushed = true;
    }
    if (data->control_procedure != 0) {
      proc::push_procedure_level(data->control_procedure, data->control_argument);
      pushed = true;
    }
    // Only the application's and the window's control procedures are pushed during import. Without
    // either, the loop goes on to the next step by itself.
    if (pushed) return 0;
  }
  return proc::kEntryResultCancel;
}

// ---- The field-input description ----

FieldInput field_input_of_window() {
  // Unpacks the shared description; set_field_input_of_window packs it in the same word order, so
  // the two must be changed together.
  const FieldInputDescription& d = field_input();
  FieldInput in;
  in.value_type = d.words[kWordType];
  in.decimals = d.words[kWordDecimals];
  in.length = d.words[kWordLength];
  const std::uint16_t f = d.words[kWordFlags];
  in.upper_case = f & kInputUpper;
  in.minus_allowed = f & kInputMinus;
  in.accepts_return = f & kInputReturn;
  in.option = f & kInputOption;
  in.exponent = f & kInputExponent;
  in.max_length = d.max_length;
  return in;
}

void set_field_input_of_window(const FieldInput& in) {
  FieldInputDescription& d = field_input();
  d.words[kWordType] = static_cast<std::uint16_t>(in.value_type);
  d.words[kWordDecimals] = static_cast<std::uint16_t>(in.decimals);
  d.words[kWordLength] = static_cast<std::uint16_t>(in.length);
  d.words[kWordFlags] = static_cast<std::uint16_t>((in.upper_case ? kInputUpper : 0) | (in.minus_allowed ? kInputMinus : 0) |
                                                   (in.accepts_return ? kInputReturn : 0) | (in.option ? kInputOption : 0) |
                                                   (in.exponent ? kInputExponent : 0));
  d.max_length = static_cast<std::uint16_t>(in.max_length);
}

// ---- Pieces ----

bool convert_typed_text(std::string_view typed, int type, int decimals, int length, bool minus_allowed) {
  // The result stays in the WorkingValue with its conversion status, which callers read after this
  // returns. The descriptor has to be filled before text_to_value, as it says what to convert to.
  calc::WorkingValue& wv = calc::working_value();
  std::string text = trimmed(typed);
  if (text.size() > calc::kMaxShortText) text.resize(calc::kMaxShortText);
  wv.descriptor.type = static_cast<std::uint16_t>(type);
  wv.descriptor.decimals = static_cast<std::uint16_t>(decimals);
  wv.descriptor.length = static_cast<std::uint16_t>(length);
  wv.text = text;
  calc::text_to_value(0);
  if (wv.conversion_status != calc::kConversionValid) return false;
  // The minus sign is judged by the converted number, not by the text: -5 is refused where no
  // minus is allowed. Text types pass, whatever they begin with.
  if (numeric_type(type) && wv.real < 0 && !minus_allowed) {
    wv.conversion_status = calc::kConversionNotValid;
    return false;
  }
  return true;
}

// A radio group counts as one stop. With a field at 1, a group at 2 to 4 and a button at 5, going
// forward from 2 first moves to 4 and gives 5, and going back from 4 moves to 2 and gives 1. Both
// ends wrap round. 0 is returned only for an empty list.
int next_tab_position(const std::vector<TabControl>& controls, int from, bool forward) {
  const int c = static_cast<int>(controls.size());
  if (c == 0) return 0;
  auto at = [&](int p) -> const TabControl& { return controls[static_cast<std::size_t>(p - 1)]; };
  int p = from;
  if (p >= 1 && p <= c && at(p).radio) {
    if (forward) {
      while (p < c && at(p + 1).radio && !at(p + 1).first_of_group) ++p;
    } else {
      while (p > 1 && !at(p).first_of_group && at(p - 1).radio) --p;
    }
  }
  if (forward) return p >= c || p < 1 ? 1 : p + 1;
  return p <= 1 ? c : p - 1;
}

std::uint16_t current_entry_field() { return state().current_field; }
void set_current_entry_field(std::uint16_t field) { state().current_field = field; }

void run_field_entry() { run_engine(false); }
void start_field_entry() { run_engine(true); }

// True only when the stored value has changed; a click that changes nothing is told apart by this.
// A check box stores 0 or 1, a radio group the place of its checked button counted from 0: with
// buttons 4 to 6 and 6 checked it stores 2.
bool store_button_value(windows::WindowData& data, int field) {
  if (field < 1 || field > data.field_count) return false;
  const windows::WindowObject& o = data.format->object(field);
  int value = 0;
  if (o.kind == windows::kCheckBox) {
    const pf::WindowHandle c = pf::get_dlg_item(data.window, static_cast<std::uint16_t>(field));
    value = c && pf::send_message(c, pf::BM_GETCHECK, 0, 0) ? 1 : 0;
  } else if (o.kind == windows::kRadioButton) {
    int first = field;
    // Goes back to the start of the group, since any of its buttons may be the one that was
    // clicked.
    while (first > 1 && !(data.state(first) & windows::kStateFirstOfGroup) &&
           data.format->object(first - 1).kind == windows::kRadioButton)
      --first;
    value = -1;
    for (int k = first; k <= data.field_count && data.format->object(k).kind == windows::kRadioButton; ++k) {
      if (k > first && (data.state(k) & windows::kStateFirstOfGroup)) break;
      const pf::WindowHandle c = pf::get_dlg_item(data.window, static_cast<std::uint16_t>(k));
      if (c && pf::send_message(c, pf::BM_GETCHECK, 0, 0)) {
        value = k - first;
        break;
      }
    }
    // No button of the group is checked, so the stored value is left alone.
    if (value < 0) return false;
  } else {
    return false;
  }
  // Loading the field first sets up the WorkingValue for it and gives the old value to compare
  // with; then only the number is replaced before storing.
  calc::field_value(calc::kAsNumber, o.file, o.field);
  if (calc::working_value().real == value) return false;
  calc::working_value().real = value;
  calc::field_value(-calc::kAsNumber, o.file, o.field);
  return true;
}

// The wparam says why it is called: 0 before a field is read, 1 on entering it, 2 when the user
// has to stay. The input description is set up for all three, but values are shown only for 1.
int enter_user_field(WindowNumber, EventKind, EventRecord& record) {
  windows::WindowData* data = windows::user_window_data(record.slot);
  const FieldEntryRequest& r = field_entry_request();
  const int n = r.field;
  if (data == nullptr || n < 1 || n >= windows::kUserWindowNumber || n > data->field_count) return 0;
  const windows::WindowObject& o = data->format->object(n);
  if (o.kind == windows::kEntryField) {
    // Fills in type, decimals and length without the need for a value.
    calc::field_value(calc::kDescribeOnly, o.file, o.field);
    const calc::ValueDescriptor& d = calc::working_value().descriptor;
    FieldInput in;
    in.value_type = d.type;
    in.decimals = d.decimals;
    in.length = d.length;
    in.max_length = kUserWindowFieldLength;
    in.option = o.flags & windows::kEntryInputOption;
    in.upper_case = o.flags & windows::kEntryUpperCase;
    if (d.type == calc::kNumber || d.type == calc::kRealNumber || d.type == calc::kShortNumber) {
      in.minus_allowed = o.flags & windows::kEntryMinusAllowed;
      in.exponent = d.decimals == kFloatingDecimals;
    }
    set_field_input_of_window(in);
    if (record.wparam == 1 && is_list_line(*data, n)) {
      // A list column shows the value of the list's current line, which must be loaded into the
      // field before it is shown and released afterwards.
      windows::load_line_of_list_field(*data, n, true);
      windows::show_field_values(*data, n, n, false);
      windows::release_held_list();
    } else if (record.wparam == 1) {
      windows::show_field_values(*data, n, n, false);
    }
  } else if (o.kind == windows::kListField && record.wparam == 1 && r.reason != kReasonEnterByClick) {
    const int list = o.list_number();
    const int line = proc::list_descriptor(list).current_line;
    const pf::WindowHandle lc = pf::get_dlg_item(data->window, static_cast<std::uint16_t>(n));
    if (line >= 1 && lc != 0) {
      const int shown = static_cast<std::int16_t>(pf::send_message(lc, controls::kListGetCurrent, 0, 0)) + 1;
      if (shown != line) {
        pf::send_message(lc, controls::kListSetCurrent, static_cast<pf::WParam>(line - 1), 0);
        windows::hold_list_line(list, line);
        windows::show_list_line_fields(*data, n);
        windows::release_held_list();
      }
    }
  }
  return 0;
}

int handle_field_event(WindowNumber, EventKind, EventRecord& record) {
  // Handling the event can make another list current, so the one that was current is put back for
  // the code that runs next.
  const int list = proc::current_list();
  const int result = handle_user_field_event(record);
  proc::set_current_list(list);
  return result;
}

// Has to run before the window table and the dispatcher can reach any of this code, since they
// call it through these hooks.
void install_data_entry() {
  auto& t = window_table_hooks();
  t.run_field_entry = run_field_entry;
  t.start_field_entry = start_field_entry;
  t.current_field = current_entry_field;
  t.set_current_field = set_current_entry_field;
  t.data_entry_running = [] { return windows::current_entry_mode() != controls::kDisplayMode; };
  // Gives OK and Cancel buttons of a user window the common ids 254 and 255, whatever their field
  // numbers are; other ids come back unchanged.
  t.object_button_code = [](int slot, std::uint16_t id) -> std::uint16_t {
    const windows::WindowData* data = windows::user_window_data(slot);
    if (data == nullptr || id < 1 || id > data->field_count) return id;
    const windows::WindowObject& o = data->format->object(id);
    // Byte 8 marks OK and Cancel only on push and user buttons: on a check box or a radio
    // button it is the field's file.
    if (o.kind != windows::kPushButton && o.kind != windows::kUserButton) return id;
    if (o.file == windows::kDefaultButtonByte) return kOkButtonId;
    if (o.file == windows::kCancelButtonByte) return kCancelButtonId;
    return id;
  };
  auto& d = dispatcher_hooks();
  d.handle_field_event = handle_field_event;
  // The handler installed earlier is kept and gets every event but field_entry, so it must be in
  // place before this runs; with none installed the answer is 0.
  const EventHandler others = d.user_window_event;
  d.user_window_event = [others](WindowNumber number, EventKind kind, EventRecord& record) {
    if (kind == EventKind::field_entry) return enter_user_field(number, kind, record);
    return others ? others(number, kind, record) : 0;
  };
  message_filter_hooks().field_input = []() -> std::optional<FieldFilterInput> {
    // Read at each call, so the filter follows the description of the field entered last.
    const FieldInput in = field_input_of_window();
    FieldFilterInput f;
    f.value_type = in.value_type;
    f.decimals = in.decimals;
    f.upper_case = in.upper_case;
    f.minus_allowed = in.minus_allowed;
    f.accepts_return = in.accepts_return;
    f.exponent_allowed = in.exponent;
    return f;
  };
}

// Drops the current field, a prepared value and the place of an import walk together, so nothing
// carries over into the next entry.
void reset_data_entry_state() { state() = EntryState{}; }

}  // namespace z5::shell
