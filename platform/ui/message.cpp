/*
 * Picks the next message for a window program from several places and blocks while none of them
 * has one. peek_message first lets the display pump and the wait sources deliver, then looks
 * through posted messages, the quit flag, input, painting and timers. get_message and wait_message
 * alternate that look with wait_once, which sleeps in poll() or, under the virtual clock, moves
 * time forward. They share one MessageState without a lock, so calls belong on a single thread.
 * Callbacks run from here may call back in, which is why flags and copies guard the loops.
 */
#include "platform/ui/message.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/os/clock.h"
#include "platform/ui/input.h"
#include "platform/ui/window_internal.h"

namespace z5::platform {
namespace {

struct Source {
  int id = 0;
  int fd = -1;
  short events = 0;
  std::function<void(short)> ready;
};

struct MessageState {
  std::deque<Message> posted;
  bool quit = false;
  int quit_code = 0;
  int send_depth = 0;
  std::uint32_t last_time = 0;
  Point last_pos;
  std::vector<Source> sources;
  int next_source_id = 1;
  std::function<void()> pump;
  bool in_pump = false;
  std::function<bool(std::optional<std::uint64_t>)> wait_hook;
  bool in_hook = false;
  std::uint64_t wait_limit = 24ull * 3600 * 1000;
  // Start of the stretch that wait_limit measures. Taking a posted message or input moves it;
  // painting and timers do not.
  std::uint64_t idle_since = 0;
};

MessageState& state() {
  static MessageState s;
  return s;
}

// Only the pair 0, 0 means no filter; 0 to 5 is an ordinary range that includes both ends.
bool in_range(std::uint16_t m, std::uint16_t first, std::uint16_t last) {
  return (first == 0 && last == 0) || (m >= first && m <= last);
}

// Runs the display pump and the ready callbacks of the wait sources, waiting at most
// `timeout_ms` (-1: until one is ready).
void poll_sources(int timeout_ms) {
  auto& s = state();
  std::vector<pollfd> fds;
  std::vector<int> ids;
  // The descriptors and ids are copied because a ready callback may add or remove sources, which
  // changes the vector.
  for (auto& src : s.sources) {
    fds.push_back({src.fd, src.events, 0});
    ids.push_back(src.id);
  }
  int n;
  do {
    n = ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // Looked up again by id, since an earlier callback in this round may have removed the source;
    // then it is skipped. The break after the call matters too: the callback may have invalidated
    // this loop's iterators.
    for (auto& src : s.sources) {
      if (src.id != ids[i]) continue;
      auto ready = src.ready;  // the callback may remove its own source
      if (ready) ready(fds[i].revents);
      break;
    }
  }
}

void run_pump() {
  auto& s = state();
  // A pump or ready callback that peeks at the queue comes back here and must not start a second
  // round. Reset clears the flag even when a callback throws.
  if (s.in_pump) return;
  s.in_pump = true;
  struct Reset {
    bool& f;
    ~Reset() { f = false; }
  } reset{s.in_pump};
  if (s.pump) s.pump();
  if (!s.sources.empty()) poll_sources(0);
}

// Runs the wait hook once, unless there is none or the wait comes from within the hook (it is
// never entered twice); true when it did something.
bool run_wait_hook(std::optional<std::uint64_t> deadline) {
  auto& s = state();
  if (!s.wait_hook || s.in_hook) return false;
  s.in_hook = true;
  bool did = false;
  try {
    did = s.wait_hook(deadline);
  } catch (...) {
    s.in_hook = false;
    throw;
  }
  s.in_hook = false;
  return did;
}

std::optional<std::uint64_t> wake_deadline() {
  std::optional<std::uint64_t> d = detail::next_timer_due();
  // Caret blinks wake only a real wait. Under the virtual clock they would count as something to
  // wait for, and QueueStopped would not be reached while a caret blinks.
  if (!virtual_clock_active()) {
    auto blink = detail::caret_next_blink();
    if (blink && (!d || *blink < *d)) d = blink;
  }
  return d;
}

// One wait of get_message. Under the virtual clock: the hook first, then the next timer
// (within the wait limit); nothing at all throws QueueStopped.
void wait_once() {
  auto& s = state();
  auto deadline = wake_deadline();
  if (virtual_clock_active()) {
    if (run_wait_hook(deadline)) return;
    const std::uint64_t now = monotonic_ms();
    // Keeps the unsigned subtraction below from wrapping when the clock now reads earlier than the
    // recorded idle start.
    if (s.idle_since > now) s.idle_since = now;
    // With idle_since 1000 and the default limit of 86400000, a timer due at 86401000 is still
    // reached, while one due a millisecond later is not. A program with nothing but a repeating
    // timer therefore stops in the end.
    if (deadline && *deadline >= s.idle_since && *deadline - s.idle_since <= s.wait_limit) {
      if (*deadline > now) advance_virtual_clock(*deadline - now);
      return;
    }
    // The timer is already due, so the clock stays put and the caller's next peek can take it.
    if (deadline && *deadline <= now) return;
    throw QueueStopped{};
  }
  int timeout = -1;
  if (deadline) {
    const std::uint64_t now = monotonic_ms();
    // Capped before the cast so that it fits an int. Waking early is harmless, as the caller looks
    // again and waits anew.
    timeout = *deadline <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*deadline - now, 1000000));
  }
  // A display with no descriptor of its own (e.g. Wayland) is woken now and then to pump it.
  if (s.pump && s.sources.empty() && (timeout < 0 || timeout > 10)) timeout = 10;
  poll_sources(timeout);
}

}  // namespace

namespace detail {

std::uint64_t now_ms() { return monotonic_ms(); }

void note_activity() { state().idle_since = monotonic_ms(); }

void purge_posted(WindowHandle h) {
  auto& q = state().posted;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const Message& m) { return m.hwnd == h; }), q.end());
}

// Under the real clock this returns true after at most 50 ms, input or not, so the caller has to
// loop and test its own condition. A deadline 20 ms away gives a timeout of 20, one 400 ms away
// gives 50.
bool wait_for_events(std::optional<std::uint64_t> deadline) {
  if (virtual_clock_active()) return run_wait_hook(deadline);
  int timeout = 50;
  if (deadline) {
    const std::uint64_t now = monotonic_ms();
    timeout = *deadline <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(*deadline - now, 50));
  }
  // Pumping comes before the poll because input may already be queued, and poll() would not report
  // it.
  run_pump();
  if (input_queued()) return true;
  poll_sources(timeout);
  return true;
}

}  // namespace detail

using namespace detail;

LResult send_message(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam) {
  WindowObj* w = find(hwnd);
  if (w == nullptr || !w->proc) return 0;
  WindowProc proc = w->proc;  // the call may replace or destroy what it runs in
  auto& s = state();
  // Counted down by a destructor, so a procedure that throws does not leave in_send_message true.
  ++s.send_depth;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{s.send_depth};
  return proc(hwnd, message, wparam, lparam);
}

bool post_message(WindowHandle hwnd, std::uint16_t message, WParam wparam, LParam lparam) {
  if (hwnd != 0 && !is_window(hwnd)) return false;
  Message m;
  m.hwnd = hwnd;
  m.message = message;
  m.wparam = wparam;
  m.lparam = lparam;
  // Time and position are fixed at posting; get_message_time later reports these, not the moment
  // of taking.
  m.time = tick_count();
  m.pt = get_cursor_pos();
  state().posted.push_back(m);
  return true;
}

void post_quit_message(int exit_code) {
  // A flag rather than a queue entry, so messages posted after this call still go first. A second
  // call replaces the exit code.
  state().quit = true;
  state().quit_code = exit_code;
}

bool in_send_message() { return state().send_depth > 0; }

bool peek_message(Message& msg, WindowHandle hwnd, std::uint16_t first, std::uint16_t last, unsigned flags) {
  auto& s = state();
  const bool remove = flags & PM_REMOVE;
  run_pump();
  caret_blink(now_ms());
  for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
    if (hwnd != 0 && it->hwnd != hwnd) continue;
    if (!in_range(it->message, first, last)) continue;
    msg = *it;
    if (remove) s.posted.erase(it);
    s.last_time = msg.time;
    s.last_pos = msg.pt;
    if (remove) note_activity();
    return true;
  }
  // Reached when no posted message matched the filters, though others may remain queued. The hwnd
  // filter does not apply, and the exit code is cut to 16 bits: -1 arrives as 65535.
  if (s.quit && in_range(WM_QUIT, first, last)) {
    msg = {};
    msg.message = WM_QUIT;
    msg.wparam = static_cast<WParam>(s.quit_code);
    msg.time = tick_count();
    msg.pt = get_cursor_pos();
    if (remove) s.quit = false;
    return true;
  }
  if (take_input(hwnd, first, last, remove, msg)) {
    s.last_time = msg.time;
    s.last_pos = msg.pt;
    if (remove) note_activity();
    return true;
  }
  if (in_range(WM_PAINT, first, last)) {
    // Nothing is taken out here, whatever the flags say. While a window is reported, the timers
    // below are not reached.
    if (WindowHandle h = next_paint_window(hwnd)) {
      msg = {};
      msg.hwnd = h;
      msg.message = WM_PAINT;
      msg.time = tick_count();
      msg.pt = get_cursor_pos();
      s.last_time = msg.time;
      s.last_pos = msg.pt;
      return true;
    }
  }
  // No note_activity here: a repeating timer would otherwise push the virtual wait limit ahead of
  // itself for ever.
  if (in_range(WM_TIMER, first, last) && take_timer(hwnd, remove, msg)) {
    msg.pt = get_cursor_pos();
    s.last_time = msg.time;
    s.last_pos = msg.pt;
    return true;
  }
  return false;
}

bool get_message(Message& msg, WindowHandle hwnd, std::uint16_t first, std::uint16_t last) {
  for (;;) {
    if (peek_message(msg, hwnd, first, last, PM_REMOVE)) return msg.message != WM_QUIT;
    wait_once();
  }
}

void wait_message() {
  Message m;
  while (!peek_message(m, 0, 0, 0, PM_NOREMOVE)) wait_once();
}

bool wait_for_input(std::optional<std::uint64_t> deadline) { return wait_for_events(deadline); }

LResult dispatch_message(const Message& msg) {
  // When run_timer_proc returns false, the message goes on to the window's procedure.
  if (msg.message == WM_TIMER && msg.lparam != 0 && run_timer_proc(msg)) return 0;
  if (msg.hwnd == 0) return 0;
  WindowObj* w = find(msg.hwnd);
  // A window without a parent gets nothing here, though send_message would call its procedure.
  // Dispatching does not raise send_depth either.
  if (w == nullptr || w->parent == 0 || !w->proc) return 0;
  WindowProc proc = w->proc;
  return proc(msg.hwnd, msg.message, msg.wparam, msg.lparam);
}

std::uint32_t get_message_time() { return state().last_time; }
Point get_message_pos() { return state().last_pos; }

bool queue_has_messages() {
  Message m;
  // Looking is not passive: it runs the pump and ready callbacks, and a match changes what
  // get_message_time and get_message_pos return.
  return peek_message(m, 0, 0, 0, PM_NOREMOVE);
}

std::size_t posted_message_count() { return state().posted.size(); }

int add_wait_source(int fd, short events, std::function<void(short)> ready) {
  auto& s = state();
  // Ids count up and are not reused before a reset, so a stale id cannot remove a newer source.
  int id = s.next_source_id++;
  s.sources.push_back({id, fd, events, std::move(ready)});
  return id;
}

void remove_wait_source(int id) {
  auto& v = state().sources;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Source& src) { return src.id == id; }), v.end());
}

void set_event_pump(std::function<void()> pump) { state().pump = std::move(pump); }

void set_wait_hook(std::function<bool(std::optional<std::uint64_t>)> hook) { state().wait_hook = std::move(hook); }

void set_virtual_wait_limit(std::uint64_t ms) { state().wait_limit = ms; }

void reset_message_state() {
  state() = MessageState{};
  // The fresh state has idle_since 0, which would charge all the time already on the clock against
  // the wait limit.
  state().idle_since = monotonic_ms();
}

}  // namespace z5::platform
