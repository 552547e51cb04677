/*
 * Builds message boxes, chooses the pointer shape and keeps the small program-wide flags behind
 * them. A numbered message goes through the shared resource-text buffer, is copied into a
 * MessageRequest and handed to the presenter, whose answer is reduced to 0, 1 or 2. Windows,
 * pointer, timers and dialog controls are reached only through service slots, so those must be
 * installed before the functions that use them are called. One MessagesState holds what outlasts a
 * call: the beep flag, the cursor kinds, the procedure timer and the last default button.
 */
#include "core/support/messages.h"

#include <cmath>
#include <string>

#include "core/support/texts.h"
#include "platform/os/sound.h"
#include "resources/text_names.h"

namespace z5::support {
namespace {

namespace pf = z5::platform;

// Button ids of the numbered message dialogs; they are also the answers of kinds 1 and 2.
constexpr int kYesId = 1;
constexpr int kNoId = 2;
constexpr int kOkId = 1;

// What the pointer should look like, kept apart from what is on screen. `arrow_current` is not the
// same as `current == arrow`: the first request sets `current` to the arrow without showing it,
// and the flag stays false until the shape has really been chosen.
struct CursorKindState {
  PointerShape current = PointerShape::none;
  PointerShape saved = PointerShape::none;
  bool saved_wait = false;
  bool arrow_current = false;
  bool wait_kind = false;
  // Without a mouse: whether this module has shown the cursor.
  bool shown = false;
};

struct MessagesState {
  // Set after ask_yes_no and show_error, not by message_dialog itself; show_error beeps only when
  // it is already true.
  bool message_shown = false;
  bool runtime = false;
  TimerProcedure timer;
  CursorKindState cursor;
  platform::WindowHandle default_button = 0;
};

// Built on the first call, so it does not depend on the order in which static objects of other
// files are initialised.
MessagesState& state() {
  static MessagesState s;
  return s;
}

bool set_main_timer(int id, int ms) { return main_window_services().set_timer(id, ms); }

void kill_main_timer(int id) { main_window_services().kill_timer(id); }

// Puts the message named by `text` into the resource-text buffer.
void load_message_text(int text) {
  if (text > 0) {
    get_resource_text(text);
  } else if (text < 0) {
    // Widened before the sign is turned, since negating the lowest int would overflow. Zero takes
    // neither branch and leaves the buffer alone.
    string_to_text_buffer(std::to_string(-static_cast<long long>(text)));
  }
}

// Each pair of slashes becomes one line feed, read from the left: "a//b" gives two lines, "a///b"
// gives a second line that starts with a slash, and a single slash stays.
std::string with_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A resource text that leaves the shared buffer as it was: the message in it must survive
// the building of the box.
std::string resource_label(int number) {
  std::string kept = resource_text_buffer();
  std::string label;
  copy_resource_text(number, label);
  resource_text_buffer() = std::move(kept);
  return label;
}

void apply_cursor() {
  // The pointer over another program's window keeps that window's cursor.
  if (pointer_display().pointer_over_program()) pointer_display().show_shape(state().cursor.current);
}

// Records the shape even when the pointer is over another program's window and nothing is shown; a
// later kCursorAgain can then apply it.
void choose_cursor(PointerShape shape, bool wait_kind) {
  auto& c = state().cursor;
  c.current = shape;
  c.wait_kind = wait_kind;
  c.arrow_current = shape == PointerShape::arrow;
  apply_cursor();
}

// The platform counts shows and hides, so a repeated request must not reach it: two shows would
// need two hides. `shown` lets only real changes through.
void show_pointer(bool show) {
  auto& c = state().cursor;
  if (c.shown == show) return;
  c.shown = show;
  pointer_display().show_pointer(show);
}

}  // namespace

// ---- Messages ----

int message_dialog(int layout, int position, int kind, bool beep_first, int text) {
  // The wait dispatches window messages, so the numbered text is loaded after it and not before.
  wait_while_minimised();
  load_message_text(text);
  const bool small = layout != 0;
  const bool yes_no = kind != 0;

  MessageRequest r;
  r.text = with_line_breaks(resource_text_buffer());
  r.layout = small ? 1 : 0;
  // Out-of-range positions go to the nearest end: -1 becomes 0 and 7 becomes 2.
  r.position = position < 0 ? 0 : position > 2 ? 2 : position;
  if (yes_no) {
    r.buttons = {{resource_label(texts::kTextYes), kYesId}, {resource_label(texts::kTextNo), kNoId}};
    // An index into `buttons`, not a button id: 0 is YES and 1 is NO. A kind other than 0 and 1
    // therefore falls to NO.
    r.default_button = kind == 1 ? 0 : 1;
    r.escape_id = kNoId;  // a question has no Cancel: Esc declines
    r.icon = small ? MessageIcon::none : MessageIcon::question;
  } else {
    r.buttons = {{resource_label(texts::kTextOk), kOkId}};
    r.escape_id = kOkId;
    r.icon = small ? MessageIcon::none : MessageIcon::exclamation;
  }
  r.numbered = true;
  r.drop_pending_keys = true;
  if (beep_first) beep();
  int answer = message_presenter().present_message(r);
  if (!yes_no) return 0;
  // Whatever is not the YES id counts as No, so an unexpected answer from the presenter declines.
  return answer == kYesId ? 1 : 2;
}

bool ask_yes_no(int text, bool default_yes) {
  int answer = message_dialog(1, 0, default_yes ? 1 : 2, false, text);
  state().message_shown = true;
  return answer == 1;
}

void show_error(int text) {
  // The first error is silent and later ones beep, until set_message_shown(false) starts the
  // sequence again. The flag is read before the box and set after it.
  message_dialog(1, 0, 0, state().message_shown, text);
  state().message_shown = true;
}

void warning_box(int text) {
  load_message_text(text);
  std::string message = resource_text_buffer();
  std::string caption = resource_label(texts::kTextProgramTitle);
  beep();
  system_message_box(message, caption, MessageIcon::exclamation);
}

void system_message_box(const std::string& text, const std::string& caption, MessageIcon icon) {
  MessageRequest r;
  r.text = text;
  r.caption = caption;
  // The label is a literal and no resource text is loaded, so the box leaves the resource-text
  // buffer untouched. No line breaks are made from slashes here either.
  r.buttons = {{"OK", kOkId}};
  r.escape_id = kOkId;
  r.icon = icon;
  r.system_modal = true;
  message_presenter().present_message(r);
}

// Returns at once when the window is not minimised; otherwise timer 1 ticks each second to wake
// the wait, and is killed once the window is restored.
void wait_while_minimised() {
  MainWindowServices& window = main_window_services();
  if (!window.minimised()) return;
  // Without a timer there is nothing to wake the wait: show the message at once.
  if (!set_main_timer(kMinimisedWaitTimer, 1000)) return;
  while (window.minimised()) window.wait_one_tick();
  kill_main_timer(kMinimisedWaitTimer);
}

void beep() { pf::beep(); }
bool message_shown() { return state().message_shown; }
void set_message_shown(bool shown) { state().message_shown = shown; }

// ---- Cursors ----

void set_cursor_kind(int kind) {
  // Before the first request nothing is current. Taking the arrow for both slots gives an early
  // kCursorRestore a real shape to go back to.
  auto& c = state().cursor;
  if (c.current == PointerShape::none) {
    c.current = c.saved = PointerShape::arrow;
  }
  switch (kind) {
    case kCursorText: choose_cursor(PointerShape::text, false); break;
    case kCursorWait: choose_cursor(PointerShape::wait, true); break;
    case kCursorLock: choose_cursor(PointerShape::lock, true); break;
    case kCursorArrow:
      if (!c.arrow_current) choose_cursor(PointerShape::arrow, false);
      break;
    case kCursorAgain: apply_cursor(); break;
    // One slot, not a stack: a second save overwrites the first. The wait flag travels with the
    // shape, so kCursorShowIfWaiting still works after a restore.
    case kCursorSave:
      c.saved = c.current;
      c.saved_wait = c.wait_kind;
      break;
    case kCursorRestore: choose_cursor(c.saved, c.saved_wait); break;
    default: break;
  }
  if (pointer_display().mouse_present()) return;
  // Without a mouse the pointer is only a busy sign: shown while waiting, hidden for typing.
  switch (kind) {
    case kCursorWait: case kCursorLock: show_pointer(true); break;
    case kCursorShowIfWaiting: if (c.wait_kind) show_pointer(true); break;
    case kCursorHide: case kCursorText: case kCursorIdle: show_pointer(false); break;
    default: break;
  }
}

// ---- Small utilities ----

bool main_file_has_record() { return current_record_query().main_file_has_record(); }

// The old timer and its record go first, so a zero format block or a timer that cannot be set
// leaves no procedure pending. On success the countdown starts at the full interval.
void set_countdown_timer(std::uint32_t format_first_block, int procedure_number, int interval_seconds) {
  auto& s = state();
  kill_main_timer(kProcedureTimer);
  s.timer = TimerProcedure{};
  if (format_first_block == 0 || !set_main_timer(kProcedureTimer, 1000)) return;
  s.timer = TimerProcedure{format_first_block, procedure_number, interval_seconds, interval_seconds};
}

void set_runtime_mode() { state().runtime = true; }
bool runtime_mode() { return state().runtime; }

// Packs two words: twice the type in the high one, its kind in the low one. Type 9 gives 18 and 1,
// 0x00120001. A type outside the table fills both words unchanged, so 20 gives 0x00140014.
std::uint32_t field_type_kind(int type) {
  auto word = [](int v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)); };
  int kind;
  switch (type) {
    case 0: case 8: kind = 0; break;
    case 1: case 9: case 10: case 12: kind = 1; break;
    case 2: kind = 2; break;
    case 3: case 7: case 11: kind = 3; break;
    case 4: kind = 4; break;
    case 5: case 13: kind = 5; break;
    case 6: kind = 6; break;
    case 14: kind = 14; break;
    default: return word(type) << 16 | word(type);
  }
  return word(type * 2) << 16 | word(kind);
}

// Classes overlap: type 13 belongs to 0, 5 and 8, and class 4 is class 1 plus type 4. A class
// without its own case accepts just the type of the same number.
bool field_type_in_class(int type, int field_class) {
  switch (field_class) {
    case 0: return type == 0 || type == 5 || type == 8 || type == 13;
    case 1: return type == 1 || type == 9 || type == 10 || type == 12;
    case 3: return type == 3 || type == 7 || type == 11;
    case 4: return type == 1 || type == 4 || type == 9 || type == 10 || type == 12;
    case 5: return type == 5 || type == 13;
    case 8: return type == 8 || type == 13;
    case 9: return type == 9;
    case 12: return type == 4 || type == 12;
    default: return type == field_class;
  }
}

int real_sign(double value, int decimal_places) {
  // Up to nine decimal places, rounding residue counts as zero: 5e-13 gives 0 at two places but 1
  // at ten.
  if (decimal_places <= 9 && std::fabs(value) <= 1e-12) return 0;
  if (value > 0) return 1;
  if (value < 0) return -1;
  return 0;  // zero, and NaN, which has no sign to speak of
}

// Multiplies by 10^(exponent_a - exponent_b) in steps of at most 10^6, so a power of 8 is 1e6 and
// then 1e2. Negative powers divide, because 0.1 and its powers have no exact binary form: 2675
// with exponents 0 and 3 is 2675 / 1000.
void scale_by_power_of_ten(double& value, int exponent_a, int exponent_b) {
  static constexpr double kPowers[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  long long power = static_cast<long long>(exponent_a) - exponent_b;
  if (value == 0 || power == 0) return;
  // Once the value has run to infinity or to zero, further steps change nothing.
  while (power > 0 && std::isfinite(value) && value != 0) {
    long long step = power < 6 ? power : 6;
    value *= kPowers[step - 1];
    power -= step;
  }
  while (power < 0 && std::isfinite(value) && value != 0) {
    long long step = -power < 6 ? -power : 6;
    value /= kPowers[step - 1];
    power += step;
  }
}

// ---- Dialog helpers ----

void set_default_button(platform::WindowHandle dialog, int id) {
  DialogControls& controls = dialog_controls();
  platform::WindowHandle& previous = state().default_button;
  // The previous default button may have gone with its dialog.
  if (previous != 0 && !controls.is_button(previous)) previous = 0;
  // The old button is told before the new one is looked up, so a missing control leaves the dialog
  // without a default and the record at 0.
  if (previous != 0) controls.send(previous, kDefaultButtonMessage, 0);
  previous = 0;
  if (dialog == 0 || id == 0) return;
  const platform::WindowHandle button = controls.control(dialog, id);
  if (button == 0) return;
  controls.send(button, kDefaultButtonMessage, 1);
  previous = button;
}

void fit_prompt_to_text(platform::WindowHandle dialog, int id) {
  DialogControls& controls = dialog_controls();
  const int control_id = id < 0 ? -id : id;
  const platform::WindowHandle prompt = controls.control(dialog, control_id + kPromptIdOffset);
  if (prompt == 0) return;
  if (id > 0) {
    controls.set_text(prompt, resource_text_buffer());
  } else {
    string_to_text_buffer(controls.text(prompt));
  }
  const int width = controls.character_width(prompt);
  ControlPlacement at = controls.placement(prompt);
  // The text is read back from the prompt, which serves both directions. Ten characters of width 8
  // give 82; with the prompt at x = 5 the control then starts at 5 + 82 + 4 = 91.
  at.width = static_cast<int>(controls.text(prompt).size()) * width + 2;
  controls.place(prompt, at);
  const platform::WindowHandle control = controls.control(dialog, control_id);
  if (control == 0) return;
  ControlPlacement moved = controls.placement(control);
  moved.x = at.x + at.width + width / 2;
  controls.place(control, moved);
}

bool left_button_released() {
  DialogControls& controls = dialog_controls();
  // The queue is asked first so that a waiting release is removed even when the button is already
  // up; the other order would leave it for the next reader.
  return controls.take_left_button_up() || !controls.left_button_down();
}

// ---- Services and state ----

ServiceSlot<MainWindowServices> main_window_services{"support.main_window"};
ServiceSlot<MessagePresenter> message_presenter{"support.message_presenter"};
ServiceSlot<PointerDisplay> pointer_display{"support.pointer_display"};
ServiceSlot<CurrentRecordQuery> current_record_query{"support.current_record_query"};
ServiceSlot<DialogControls> dialog_controls{"support.dialog_controls"};

TimerProcedure& timer_procedure() { return state().timer; }

void reset_messages_state() { state() = MessagesState{}; }

}  // namespace z5::support
