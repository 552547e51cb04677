// The working message (window 800) and the interruption check.
//
// A long operation (a report, a sort, an export, a find over many records) runs inside a
// handler or a procedure and stays responsive only by polling: it opens the working message,
// a small window with a text, a blinking indicator and optionally a Cancel button and a
// count, and calls check_interruption from time to time. The check empties the queue, lets
// harmless messages through, swallows user input so that no command starts meanwhile, and
// recognises Esc, Ctrl+Break and the Cancel button.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/message.h"
#include "shell/app/dispatcher.h"

namespace z5::shell {

inline constexpr int kWorkingMessageWindow = 800;
inline constexpr std::uint16_t kWorkingTextItem = 900;
inline constexpr std::uint16_t kWorkingCancelItem = 901;
inline constexpr std::uint16_t kWorkingCountItem = 902;

// check_interruption flag bit 0: a Ctrl+Break seen earlier in this pass of the main loop
// counts, and Ctrl+Break without a Cancel button interrupts at once.
inline constexpr unsigned kBreakCounts = 1;
// Flag bit 1: Esc interrupts without a Cancel button too. The record searches, the list
// sorts and builds and the semaphore waits open no working message of their own, so without
// it Esc could never stop them; the procedures' own loop tests leave it off and keep Esc for
// the Cancel button.
inline constexpr unsigned kEscapeCounts = 2;

// What the check needs of windows not built yet; an empty hook takes the stand-in beside it.
struct WorkingMessageHooks {
  // The program's main window (owner and placing reference). Stand-in: none (the screen).
  std::function<platform::WindowHandle()> main_window;
  // The report window (900) is the current window; a report is printing; the report's own
  // message loop. Stand-ins: false, false, nothing.
  std::function<bool()> report_window_current;
  std::function<bool()> report_printing;
  std::function<void()> pump_report_messages;
  // The working message is the current window. Stand-in: whenever it is open.
  std::function<bool()> working_message_current;
  // After the working message closed: the front open window becomes current without being
  // shown. Stand-in: nothing.
  std::function<void()> activate_front_window;
};

WorkingMessageHooks& working_message_hooks();

// The box's size: large (300 by 50 dialog units) or small (220 by 30).
enum class WorkingSize : std::uint8_t { large, small };
// Where it stands: 10 pixels above the bottom of the main window, or where its template puts it.
enum class WorkingPlace : std::uint8_t { above_main_bottom, template_place };
// Whether it has a Cancel button, and a count of the records done.
enum class CancelButton : std::uint8_t { no, yes };
enum class RecordCount : std::uint8_t { no, yes };

// `text_id` 0 keeps the text already in the resource-text buffer. The tag is the opener's
// (high and low words), for the message commands that count repeated openings.
void open_working_message(WorkingSize size, WorkingPlace place, CancelButton cancel, RecordCount count,
                          std::uint16_t tag_high, std::uint16_t tag_low, int text_id);
void close_working_message();
// The dispatcher's handler for window 800.
int working_message_event(WindowNumber number, EventKind kind, EventRecord& record);
bool working_message_open();
platform::WindowHandle working_message_window();
std::uint32_t working_message_tag();

// The text item takes the resource-text buffer, each "//" becoming CR LF.
void set_working_message_text(platform::WindowHandle dialog);
// Adds to the count and shows it (when the message has a count box).
void show_working_count(std::int32_t increment);
std::int32_t working_count();
// The count box's text: empty for 0, else right-aligned in 7 characters; a longer number
// shows its first 7 digits.
std::string format_working_count(std::int32_t count);

// The indicator: painted in the phase it has, inverted to flip it.
void paint_working_message(std::uint16_t dc);
void invert_working_indicator(std::uint16_t dc);
int working_indicator_phase();

bool check_interruption(unsigned flags);
// The private number a DDE message is dispatched under while the program is busy:
// 1134 + its distance from WM_DDE_INITIATE. Other messages keep their number.
std::uint16_t recode_busy_dde_message(std::uint16_t message);

// The pending-break mark: a Ctrl+Break seen in this pass of the main loop that did not
// interrupt at once.
bool pending_break();
void clear_pending_break();
// Whether the last interruption made the Cancel button the default one (the visible answer).
bool working_cancel_is_default();

// Whether the message is open with its Cancel button (the procedures then show no wait
// cursor).
bool working_message_cancellable();
// The dispatcher's events of the working message's window.
void install_working_message_hooks();

// The program's character cell in pixels (default 8 × 12), which sizes the window parts.
void set_working_character_cell(int width, int height);

void reset_working_message_state();

}  // namespace z5::shell
