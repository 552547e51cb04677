/*
 * Turns message box calls into requests, records them and finds their answers. message_box
 * translates MB_ flags into a request and hands it to show_message_box, which logs it and then
 * asks the presenter or, without one, the queue of prepared answers. Log, queue and presenter live
 * in one shared state that lasts until it is cleared or reset.
 */
#include "platform/ui/msgbox.h"

#include <deque>

namespace z5::platform {
namespace {

struct MsgBoxState {
  std::vector<MessageBoxRequest> log;
  std::deque<MessageBoxAnswer> answers;
  std::function<int(const MessageBoxRequest&)> presenter;
};

MsgBoxState& state() {
  static MsgBoxState s;
  return s;
}

// An index past the end falls back to the first button, and a request without buttons answers
// IDOK.
int default_id(const MessageBoxRequest& r) {
  if (r.buttons.empty()) return IDOK;
  return r.buttons[r.default_button < r.buttons.size() ? r.default_button : 0].id;
}

bool has_button(const MessageBoxRequest& r, int id) {
  for (const auto& b : r.buttons)
    if (b.id == id) return true;
  return false;
}

}  // namespace

int refusing_answer(const MessageBoxRequest& r) {
  if (r.escape_id) return *r.escape_id;
  // For a Yes/No box, which message_box gives no escape_id, this yields IDNO even when Yes is the
  // default; Abort/Retry/Ignore yields IDABORT.
  for (const int id : {IDCANCEL, IDNO, IDABORT})
    if (has_button(r, id)) return id;
  return default_id(r);
}

std::optional<int> take_message_box_answer(const MessageBoxRequest& r) {
  auto& q = state().answers;
  // A break below leaves only the switch, so an unusable answer is dropped and the next one tried.
  // With escape, IDNO and enter queued, a Yes/No box drops escape, returns IDNO and leaves enter
  // for the next box.
  while (!q.empty()) {
    MessageBoxAnswer a = q.front();
    q.pop_front();
    switch (a.kind) {
      case MessageBoxAnswer::enter:
        return default_id(r);
      case MessageBoxAnswer::escape:
        if (r.escape_id) return *r.escape_id;
        break;
      case MessageBoxAnswer::button:
        if (has_button(r, a.id)) return a.id;
        break;
    }
  }
  return std::nullopt;
}

namespace {

int headless_answer(const MessageBoxRequest& r) { return take_message_box_answer(r).value_or(default_id(r)); }

}  // namespace

int show_message_box(const MessageBoxRequest& request) {
  auto& s = state();
  // Logged before it is answered, so a box opened by the presenter appears after this one.
  s.log.push_back(request);
  if (s.presenter) return s.presenter(request);
  return headless_answer(request);
}

int message_box(std::string_view text, std::string_view caption, unsigned style) {
  MessageBoxRequest r;
  r.text = std::string(text);
  r.caption = std::string(caption);
  const MessageButton ok{"OK", IDOK}, cancel{"Cancel", IDCANCEL}, abort{"&Abort", IDABORT},
      retry{"&Retry", IDRETRY}, ignore{"&Ignore", IDIGNORE}, yes{"&Yes", IDYES}, no{"&No", IDNO};
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: r.buttons = {ok, cancel}, r.escape_id = IDCANCEL; break;
    case MB_ABORTRETRYIGNORE: r.buttons = {abort, retry, ignore}; break;
    case MB_YESNOCANCEL: r.buttons = {yes, no, cancel}, r.escape_id = IDCANCEL; break;
    case MB_YESNO: r.buttons = {yes, no}; break;
    case MB_RETRYCANCEL: r.buttons = {retry, cancel}, r.escape_id = IDCANCEL; break;
    default: r.buttons = {ok}, r.escape_id = IDOK; break;
  }
  // The default button bits become a zero-based index: MB_DEFBUTTON3 is 0x0200 and gives 2. An
  // OK/Cancel box has no such button, so its first one is the default.
  std::size_t def = (style & MB_DEFMASK) >> 8;
  r.default_button = def < r.buttons.size() ? def : 0;
  switch (style & MB_ICONMASK) {
    case MB_ICONHAND: r.icon = MessageIcon::stop; break;
    case MB_ICONQUESTION: r.icon = MessageIcon::question; break;
    case MB_ICONEXCLAMATION: r.icon = MessageIcon::exclamation; break;
    case MB_ICONASTERISK: r.icon = MessageIcon::information; break;
    default: r.icon = MessageIcon::none; break;
  }
  r.system_modal = (style & MB_SYSTEMMODAL) != 0;
  return show_message_box(r);
}

void queue_message_box_answer(MessageBoxAnswer answer) { state().answers.push_back(answer); }
std::size_t queued_message_box_answers() { return state().answers.size(); }
// Refers to the live log, which later boxes extend and clearing empties; copy what must outlast
// that.
const std::vector<MessageBoxRequest>& message_box_log() { return state().log; }
void clear_message_box_log() { state().log.clear(); }

void set_message_box_presenter(std::function<int(const MessageBoxRequest&)> presenter) {
  state().presenter = std::move(presenter);
}

// This drops the presenter too, so boxes are headless until one is set again.
void reset_msgbox_state() { state() = MsgBoxState{}; }

}  // namespace z5::platform
