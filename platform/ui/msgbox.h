// Message boxes.
//
// A request says everything the box shows; the answer is the id of the button chosen. Until
// windows are drawn the box is headless: every request is recorded for tests to read, and the
// answer is the next one a test queued, or the default button when nothing is queued. A drawn
// box is installed later through set_message_box_presenter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/message_box_request.h"
#include "platform/os/window_handle.h"

namespace z5::platform {

// Windows' numbers, for code that speaks in them.
inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr unsigned MB_YESNOCANCEL = 0x0003;
inline constexpr unsigned MB_YESNO = 0x0004;
inline constexpr unsigned MB_RETRYCANCEL = 0x0005;
inline constexpr unsigned MB_TYPEMASK = 0x000F;
inline constexpr unsigned MB_ICONHAND = 0x0010;
inline constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
inline constexpr unsigned MB_ICONQUESTION = 0x0020;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x0030;
inline constexpr unsigned MB_ICONASTERISK = 0x0040;
inline constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr unsigned MB_ICONMASK = 0x00F0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x0000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x0100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x0200;
inline constexpr unsigned MB_DEFMASK = 0x0F00;
inline constexpr unsigned MB_APPLMODAL = 0x0000;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows the box and returns the id of the button chosen.
int show_message_box(const MessageBoxRequest& request);

// The answer of a box that cannot be shown or that nobody can answer: the button Esc chooses,
// else its Cancel, No or Abort, else its only or default button (an OK). Never the default
// of a question, which may be Yes ("Delete the existing file ?").
int refusing_answer(const MessageBoxRequest& request);

// The Windows call: buttons, icon, default and modality from MB_ flags; returns an ID value.
int message_box(std::string_view text, std::string_view caption, unsigned style);

// ---- Headless answers (tests) ----

struct MessageBoxAnswer {
  enum Kind { button, enter, escape } kind = enter;
  int id = 0;  // for `button`
  static MessageBoxAnswer press(int id) { return {button, id}; }
  static MessageBoxAnswer press_enter() { return {enter, 0}; }
  static MessageBoxAnswer press_escape() { return {escape, 0}; }
};

// Queued answers are taken in order, by headless and drawn boxes alike (a drawn box replays
// the answer as a press of its button). An answer the box cannot take (Esc without an Esc
// button, an id it does not have) is used up like a key that does nothing, and the next one
// is tried; with none left the default button answers.
void queue_message_box_answer(MessageBoxAnswer answer);
std::size_t queued_message_box_answers();
// Takes queued answers, as a headless box would, until one this box can take, and gives its
// button's id; nullopt when the queue runs out first (a drawn box then waits for input).
std::optional<int> take_message_box_answer(const MessageBoxRequest& request);
const std::vector<MessageBoxRequest>& message_box_log();
void clear_message_box_log();

// A presenter that shows the box and returns the answer (the drawn dialog). Requests are still
// recorded. An empty function returns to the headless answers.
void set_message_box_presenter(std::function<int(const MessageBoxRequest&)> presenter);

void reset_msgbox_state();

}  // namespace z5::platform
