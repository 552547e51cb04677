// The numbered message dialogs, the cursor kinds and small shell utilities.
//
// A `text` argument names what to show: a positive number loads that resource text, a
// negative number -n shows the decimal n, and 0 shows the resource-text buffer as it stands
// (a caller prepares it with get_resource_text and insert_at_dollar).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/support/services.h"
#include "platform/os/message_box_request.h"
#include "platform/os/window_handle.h"

namespace z5::support {

// ---- Messages ----

// Kind 0: one "Ok" button, returns 0. Kinds 1 and 2: "YES" and "NO" (1 makes YES the
// default, 2 makes NO the default); returns 1 for Yes, 2 for No. Layout 0 large, 1 small;
// position 0-2.
int message_dialog(int layout, int position, int kind, bool beep_first, int text);
bool ask_yes_no(int text, bool default_yes);
void show_error(int text);
void warning_box(int text);
void wait_while_minimised();
void beep();
bool message_shown();
void set_message_shown(bool shown);

// ---- Cursors ----

// The requests of set_cursor_kind. Without a mouse the pointer is only a busy sign: the wait
// kinds show it, kCursorShowIfWaiting shows it while a wait kind is current, kCursorHide,
// kCursorText and kCursorIdle hide it.
enum CursorKind : int {
  kCursorHide = 0,
  kCursorText = 1,    // I-beam
  kCursorWait = 2,    // hour-glass
  kCursorLock = 3,    // the "LOCK" cursor (the cross when it cannot be loaded)
  kCursorIdle = 4,    // only the visibility rule
  kCursorShowIfWaiting = 5,
  kCursorArrow = 10,  // nothing happens when the arrow is already current
  kCursorAgain = 11,  // the current cursor set again
  kCursorSave = 12,
  kCursorRestore = 13,
};

void set_cursor_kind(int kind);

// ---- Small utilities ----

bool main_file_has_record();
void set_countdown_timer(std::uint32_t format_first_block, int procedure_number, int interval_seconds);
void set_runtime_mode();
bool runtime_mode();
std::uint32_t field_type_kind(int type);
bool field_type_in_class(int type, int field_class);
int real_sign(double value, int decimal_places);
void scale_by_power_of_ten(double& value, int exponent_a, int exponent_b);

// ---- What the messages need of the windows (services, installed by the program's wiring) ----

// The main window's timers and its minimised state.
class MainWindowServices {
 public:
  virtual ~MainWindowServices() = default;
  // True when the timer could be set.
  virtual bool set_timer(int timer_id, int milliseconds) = 0;
  virtual void kill_timer(int timer_id) = 0;
  virtual bool minimised() = 0;
  // One tick of the wait while minimised: flash the caption, dispatch the main window's
  // messages until the next timer 1 tick.
  virtual void wait_one_tick() = 0;
};
extern ServiceSlot<MainWindowServices> main_window_services;

// A message box as the numbered message dialogs and the warnings build it: the window
// system's own request, so that the presenter shows it as it is.
using MessageIcon = platform::MessageIcon;
using MessageButton = platform::MessageButton;
struct MessageRequest : platform::MessageBoxRequest {
  // Keys typed ahead must not answer the box: the pending keyboard messages are removed
  // before it is shown.
  bool drop_pending_keys = false;
};

// Shows a box and waits for the answer: the id of the button chosen.
class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  virtual int present_message(const MessageRequest& request) = 0;
};
extern ServiceSlot<MessagePresenter> message_presenter;

// The mouse pointer: the shapes the program chooses between.
enum class PointerShape { none, arrow, text, wait, lock };
class PointerDisplay {
 public:
  virtual ~PointerDisplay() = default;
  virtual bool mouse_present() = 0;
  // Whether the pointer lies over one of this program's windows (elsewhere it keeps the
  // other program's shape).
  virtual bool pointer_over_program() = 0;
  virtual void show_shape(PointerShape shape) = 0;
  // Shows or hides the pointer (a display count, as the platform keeps it).
  virtual void show_pointer(bool show) = 0;
};
extern ServiceSlot<PointerDisplay> pointer_display;

// Whether the main file has a current record (the data files answer).
class CurrentRecordQuery {
 public:
  virtual ~CurrentRecordQuery() = default;
  virtual bool main_file_has_record() = 0;
};
extern ServiceSlot<CurrentRecordQuery> current_record_query;

// The dialogs' controls, as the dialog helpers below need them (the window system answers).
struct ControlPlacement {
  int x = 0, y = 0, width = 0, height = 0;  // in the parent's client area
};
class DialogControls {
 public:
  virtual ~DialogControls() = default;
  // The child of `dialog` with identifier `id`; 0 when there is none.
  virtual platform::WindowHandle control(platform::WindowHandle dialog, int id) = 0;
  // Still a window, and one of a button class.
  virtual bool is_button(platform::WindowHandle window) = 0;
  virtual void send(platform::WindowHandle window, std::uint16_t message, std::uint16_t wparam) = 0;
  virtual std::string text(platform::WindowHandle window) = 0;
  virtual void set_text(platform::WindowHandle window, const std::string& text) = 0;
  // The average character width of the font the window shows its text in.
  virtual int character_width(platform::WindowHandle window) = 0;
  virtual ControlPlacement placement(platform::WindowHandle window) = 0;
  virtual void place(platform::WindowHandle window, const ControlPlacement& at) = 0;
  // Removes a left-button-up message (client or non-client area) waiting in the queue; true
  // when there was one.
  virtual bool take_left_button_up() = 0;
  virtual bool left_button_down() = 0;
};
extern ServiceSlot<DialogControls> dialog_controls;

// ---- Dialog helpers ----

// The message a button is told with that it is the default button (1) or no longer (0).
inline constexpr std::uint16_t kDefaultButtonMessage = 0x0400 + 3;  // WM_USER + 3
// A prompt's identifier is its control's plus this.
inline constexpr int kPromptIdOffset = 900;

// Control `id` of `dialog` becomes the default button; the previous one (while it is still a
// button) is told it no longer is. Control 0 or no dialog only clears.
void set_default_button(platform::WindowHandle dialog, int id);
// A positive id puts the resource-text buffer into the prompt of control id (id + 900); a
// negative one reads that prompt into the buffer. The prompt is then sized to its text and
// the control moved to start half a character after it.
void fit_prompt_to_text(platform::WindowHandle dialog, int id);
// True when a left-button release was waiting (it is removed) or the button is not down.
bool left_button_released();

// A system-modal box with one "OK" button (Esc chooses it too), this caption and icon.
void system_message_box(const std::string& text, const std::string& caption, MessageIcon icon);

// The procedure timer 2 runs; all zero when none is set. The countdown code lowers
// seconds_left.
struct TimerProcedure {
  std::uint32_t format_first_block = 0;
  int procedure_number = 0;
  int interval_seconds = 0;
  int seconds_left = 0;
};
TimerProcedure& timer_procedure();

// The timer the message-box waits and the procedure timer use.
inline constexpr int kMinimisedWaitTimer = 1;
inline constexpr int kProcedureTimer = 2;

void reset_messages_state();

}  // namespace z5::support
